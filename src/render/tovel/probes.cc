/*
 * Answers whether a label or title can be spelled by trying it: a small document is built around
 * the inlines or text, written with `render_tovel`, parsed, or both, and the result is inspected.
 * `container_label_source` gives the text of a label, which `container_label_reads_back` can then
 * test inside a real div; `quoted_title_is_spellable` does both steps itself. Nothing is kept
 * between calls.
 */
#include "render/tovel/probes.h"

#include "model/options.h"
#include "model/walk.h"
#include "parse/driver.h"
#include "render/tovel/writer.h"

namespace tovel::render_tovel {

namespace {

ast::Document parse_plain(std::string_view text) {
  return parse::parse_with_steps(text, Options{})
      .document;
}

// One link reference definition per reference-style link or image of the inlines, at any
// depth, in walk order.
std::vector<ast::BlockNode> probe_references(const ast::InlineList& inlines) {
  std::vector<ast::BlockNode> definitions;
  walk::TreeWalk walk(inlines);
  while (const walk::WalkEvent* event = walk.next()) {
    // Enter and Leaf together meet each node once; taking other steps as well could give one link
    // two definitions.
    if (event->step != walk::Step::Enter && event->step != walk::Step::Leaf) continue;
    const ast::InlineNode* node = event->inline_node();
    if (node == nullptr) continue;
    const std::string* label = nullptr;
    const std::string* href = nullptr;
    const ast::HeapOptional<std::string>* title = nullptr;
    if (const auto* link = std::get_if<ast::Link>(node)) {
      if (link->rare->ref) {
        label = &*link->rare->ref, href = &link->href, title = &link->rare->title;
      }
    } else if (const auto* image = std::get_if<ast::Image>(node)) {
      if (image->rare->ref) {
        label = &*image->rare->ref, href = &image->src, title = &image->rare->title;
      }
    }
    if (label) {
      ast::LinkReferenceDefinition definition;
      definition.label = *label;
      definition.href = *href;
      if (*title) definition.title = **title;
      definitions.push_back(ast::BlockNode(std::move(definition)));
    }
  }
  return definitions;
}

}  // namespace

std::optional<std::string> container_label_source(const ast::InlineList& inlines) {
  ast::Paragraph paragraph;
  paragraph.children = inlines;
  ast::Document document;
  document.children.push_back(ast::BlockNode(std::move(paragraph)));
  // No definitions are added here, so a reference-style link in the inlines has none to resolve
  // to.
  auto written = render_tovel(document);
  if (!written) return std::nullopt;
  std::string text = std::move(*written);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                           text.back() == '\r' || text.back() == '\f' || text.back() == '\v')) {
    text.pop_back();
  }
  return text;
}

bool container_label_reads_back(std::string_view label) {
  const ast::Document document = parse_plain("::: [" + std::string(label) + "]\nx\n:::\n");
  // A label that closes the bracket or the div early shows up as extra blocks or a different
  // label, so both are checked.
  if (document.children.size() != 1) return false;
  const auto* div = std::get_if<ast::Div>(&document.children.front());
  return div && div->label && *div->label == label;
}

bool quoted_title_is_spellable(const ast::InlineList& title) {
  std::vector<ast::BlockNode> definitions = probe_references(title);
  ast::Admonition admonition;
  admonition.kind = "note";
  admonition.title = title;
  ast::Paragraph body;
  body.children.push_back(ast::InlineNode(ast::Text{"x", {}}));
  admonition.children.push_back(ast::BlockNode(std::move(body)));
  ast::Document document;
  document.children.push_back(ast::BlockNode(std::move(admonition)));
  // Reference-style links in the title need definitions to resolve to. They go after the
  // admonition, so that it stays the first block when parsed.
  for (auto& definition : definitions) document.children.push_back(std::move(definition));
  auto written = render_tovel(document);
  // Any refusal counts: a title the writer cannot spell (a double quote, a line break) must
  // move out of the quotes, or the whole document fails to write.
  if (!written) return false;
  const ast::Document parsed = parse_plain(*written);
  if (parsed.children.empty()) return false;
  const auto* first = std::get_if<ast::Admonition>(&parsed.children.front());
  if (!first || !first->title) return false;
  for (std::size_t i = 1; i < parsed.children.size(); ++i) {
    // A title that broke out of its quotes could leave other blocks behind, so only definitions
    // may follow the admonition. The title is tested for presence, not compared with the input.
    if (!std::holds_alternative<ast::LinkReferenceDefinition>(parsed.children[i])) return false;
  }
  return true;
}

}  // namespace tovel::render_tovel
