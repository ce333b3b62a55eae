/*
 * Links uses of glossary terms to their definitions, in two phases. The step before rendering
 * turns glossary directives into carriers and fills a table from term key to slug. The render
 * hooks then read that table to write each use, and write the carriers as definition lists. The
 * table and the set of ids already written live in mutable members, so the first step must run
 * before a document is rendered, and one object serves one document at a time.
 */
#include "extension/glossary.h"

#include <fmt/format.h>

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "extension/term_text.h"
#include "model/walk.h"
#include "passes/slug.h"
#include "common/escape.h"
#include "render/html/extension_services.h"
#include "extension/walk_filters.h"

namespace tovel::extension {
namespace {

// Ties the two phases together: the rewrite stamps this kind on a carrier, and the carrier hook
// answers for no other.
constexpr std::string_view kGlossaryGenerator = "tovel-glossary";

using GlossaryDefinitions = std::map<std::string, std::string, std::less<>>;

// Definitions and uses must both get their key here, or a use would miss its definition.
std::string glossary_key(const ast::InlineList& term) {
  return passes::normalize_heading_label(term_text(term, TermTextKind::Term));
}


// A glossary directive holding a definition list becomes the glossary's carrier, once the
// glossaries inside it are done (their terms are registered first).
void rewrite_glossary(ast::BlockNode& block, GlossaryDefinitions& definitions) {
  auto* directive = std::get_if<ast::Directive>(&block);
  if (directive == nullptr || directive->kind != "glossary") return;
  bool has_list = false;
  for (const ast::BlockNode& child : directive->children) {
    const auto* list = std::get_if<ast::DefinitionList>(&child);
    if (list == nullptr) continue;
    has_list = true;
    for (const ast::DefinitionItem& item : list->items) {
      for (const ast::DefinitionTerm& term : item.terms) {
        std::string key = glossary_key(term.children);
        // A repeated key is skipped before its slug is computed, so the first slug stays.
        if (definitions.contains(key)) continue;
        std::string slug = passes::slugify_parse(term_text(term.children, TermTextKind::Term),
                                                 HeadingIdSettings{});
        definitions.emplace(std::move(key), std::move(slug));
      }
    }
  }
  // The flag is set by the list itself, so an empty definition list still makes a carrier.
  if (!has_list) return;
  ast::ExtensionContainer carrier;
  carrier.kind = std::string(kGlossaryGenerator);
  carrier.children = std::move(directive->children);
  carrier.attrs = std::move(directive->attrs);
  carrier.title = std::move(directive->title);
  carrier.label = std::move(directive->label);
  // This assignment destroys the directive that `directive` points to, so its members are moved
  // out first and the pointer must not be used afterwards.
  block = std::move(carrier);
}

void rewrite_glossary_blocks(ast::BlockList& blocks, GlossaryDefinitions& definitions) {
  walk::MutableTreeWalk walk(blocks, {.filter = &kDirectiveBlocks});
  while (const walk::MutableWalkEvent* event = walk.next()) {
    // Replacing a block on exit means its children have already been walked, so nested glossaries
    // are done before their parent.
    if (event->step == walk::Step::Exit && event->block() != nullptr) {
      rewrite_glossary(*event->block(), definitions);
    }
  }
}

// Newlines stand only between pieces: "a" and "b" give "a\nb", and no pieces give an empty string.
std::string join_glossary_pieces(const std::vector<std::string>& pieces) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i != 0) out += '\n';
    out += pieces[i];
  }
  return out;
}

}  // namespace

ast::Document Glossary::before_render(ast::Document document,
                                      const BeforeRenderContext& /*context*/) const {
  GlossaryDefinitions definitions;
  rewrite_glossary_blocks(document.children, definitions);
  for (auto& [label, blocks] : document.footnotes) rewrite_glossary_blocks(blocks, definitions);
  // The whole table is replaced, so terms of a previously rendered document cannot match in this
  // one.
  definitions_ = std::move(definitions);
  written_ids_.clear();
  return document;
}

std::optional<std::string> Glossary::render_inline_extension(const ast::InlineExtension& node,
                                                             const RenderContext& context) const {
  if (node.name != "term") return std::nullopt;
  const std::string content =
      render::html::render_inlines_at_link_depth(node.content, context.options, 0);
  const ast::OptAttrs attrs = with_base_class(node.attrs, "term");
  const auto found = definitions_.find(glossary_key(node.content));
  if (found != definitions_.end()) {
    // An "href" among the author's attributes is left out, so the link carries only the generated
    // one.
    static constexpr std::string_view kHref[] = {"href"};
    return fmt::format("<a href=\"#gloss-{}\"{}>{}</a>", common::escape_attr(found->second),
                       render::html::render_attrs_without_keys(attrs, kHref), content);
  }
  std::string out = "<span";
  render::html::write_attrs(out, attrs);
  out += '>';
  out += content;
  out += "</span>";
  return out;
}

std::optional<std::string> Glossary::render_extension_carrier(
    const ast::ExtensionContainer& carrier, const RenderContext& context) const {
  if (carrier.kind != kGlossaryGenerator) return std::nullopt;
  const std::uint64_t level = context.indent;
  // At level 1 the list is indented by two spaces and its terms and definitions by four.
  const std::string outer_pad(2 * level, ' ');
  const std::string item_pad(2 * (level + 1), ' ');
  const Options& options = context.options;

  // The title lines wait for the first definition list.
  std::vector<std::string> title_lines = directive_tokens(carrier, context, level, std::nullopt);
  std::vector<std::string> pieces;
  bool first_list = true;
  for (const ast::BlockNode& child : carrier.children) {
    const auto* list = std::get_if<ast::DefinitionList>(&child);
    if (list == nullptr) {
      // A glossary nested among these blocks is a carrier too, and shares the set of written ids
      // with this one.
      pieces.push_back(render::html::render_blocks_in_context(std::span(&child, 1), context, level));
      continue;
    }
    std::string list_attrs;
    if (first_list) {
      for (std::string& line : title_lines) pieces.push_back(std::move(line));
      // The carrier's own attributes go on the first list only, so an id among them is not
      // repeated on later lists.
      render::html::write_attrs(list_attrs, with_base_class(carrier.attrs, "glossary"));
    } else {
      list_attrs = " class=\"glossary\"";
    }
    first_list = false;
    std::vector<std::string> lines;
    for (const ast::DefinitionItem& item : list->items) {
      for (const ast::DefinitionTerm& term : item.terms) {
        // The slug must be computed exactly as at registration, or links would point to anchors
        // that don't exist.
        const std::string slug = passes::slugify_parse(
            term_text(term.children, TermTextKind::Term), HeadingIdSettings{});
        std::string id;
        // Insertion succeeds only for a slug not yet written; a later term with the same slug gets
        // a "dt" without an id.
        if (written_ids_.insert(slug).second)
          id = fmt::format(" id=\"gloss-{}\"", common::escape_attr(slug));
        lines.push_back(
            fmt::format("{}<dt{}>{}</dt>", item_pad, id,
                        render::html::render_inlines_at_link_depth(term.children, options, 0)));
      }
      for (const ast::DefinitionDef& definition : item.definitions) {
        std::string html;
        // A definition made of a single paragraph is written inline, without a paragraph element.
        // Anything else is rendered as blocks on lines of their own, two levels deeper than the
        // list.
        const auto* paragraph = definition.children.size() == 1
                                    ? std::get_if<ast::Paragraph>(&definition.children.front())
                                    : nullptr;
        if (paragraph != nullptr) {
          html = render::html::render_inlines_at_link_depth(paragraph->children, options, 0);
        } else {
          html = fmt::format(
              "\n{}\n{}", render::html::render_blocks_in_context(definition.children, context, level + 2), item_pad);
        }
        lines.push_back(fmt::format("{}<dd>{}</dd>", item_pad, html));
      }
    }
    pieces.push_back(fmt::format("{}<dl{}>\n{}\n{}</dl>", outer_pad, list_attrs,
                                 join_glossary_pieces(lines), outer_pad));
  }
  return unpad_first_line(join_glossary_pieces(pieces), outer_pad);
}

}  // namespace tovel::extension
