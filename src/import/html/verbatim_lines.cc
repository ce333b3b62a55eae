#include "import/html/verbatim_lines.h"

#include "model/ast.h"
#include "model/options.h"
#include "parse/driver.h"
#include "render/tovel/writer.h"

namespace tovel::html_import {
namespace {

// The paragraph of a probe read back: the document's only block, or with `in_description` the
// only block of the only description of its definition list.
const ast::Paragraph* probe_paragraph(const ast::Document& parsed, bool in_description) {
  if (parsed.children.size() != 1) return nullptr;
  if (!in_description) return std::get_if<ast::Paragraph>(&parsed.children.front());
  const auto* list = std::get_if<ast::DefinitionList>(&parsed.children.front());
  if (list == nullptr || list->items.size() != 1 || list->items.front().definitions.size() != 1) {
    return nullptr;
  }
  const ast::BlockList& blocks = list->items.front().definitions.front().children;
  return blocks.size() == 1 ? std::get_if<ast::Paragraph>(&blocks.front()) : nullptr;
}

// The probe: "x", the inline, "x" as one paragraph, written and read back.
bool writer_keeps(const std::string& text, VerbatimKind kind, bool in_description) {
  ast::Paragraph paragraph;
  paragraph.children.push_back(ast::Text{"x ", {}});
  if (kind == VerbatimKind::Code) {
    ast::Code code;
    code.value = text;
    paragraph.children.push_back(std::move(code));
  } else {
    ast::Math math;
    math.content = text;
    math.display = kind == VerbatimKind::DisplayMath;
    paragraph.children.push_back(std::move(math));
  }
  paragraph.children.push_back(ast::Text{" x", {}});
  ast::Document probe;
  if (in_description) {
    ast::DefinitionItem item;
    item.terms.push_back({{ast::Text{"x", {}}}, {}, {}});
    ast::DefinitionDef description;
    description.children.push_back(std::move(paragraph));
    item.definitions.push_back(std::move(description));
    ast::DefinitionList list;
    list.items.push_back(std::move(item));
    probe.children.push_back(std::move(list));
  } else {
    probe.children.push_back(std::move(paragraph));
  }
  auto written = render_tovel::render_tovel(probe);
  if (!written) return false;
  const ast::Document parsed =
      parse::parse_with_steps(*written, Options{})
          .document;
  const ast::Paragraph* read = probe_paragraph(parsed, in_description);
  if (read == nullptr) return false;
  for (const ast::InlineNode& node : read->children) {
    if (const auto* code = std::get_if<ast::Code>(&node)) {
      return kind == VerbatimKind::Code && code->value == text;
    }
    if (const auto* math = std::get_if<ast::Math>(&node)) {
      return kind != VerbatimKind::Code && math->content == text;
    }
  }
  return false;
}

bool is_line_break(char c) { return c == '\n' || c == '\r'; }
bool is_edge_blank(char c) { return c == ' ' || c == '\t'; }

// White space next to a line break removed; a carriage-return-line-feed pair and a lone
// carriage return become one line feed.
std::string strip_line_edges(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!is_line_break(c)) {
      out += c;
      continue;
    }
    while (!out.empty() && is_edge_blank(out.back())) out.pop_back();
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    out += '\n';
    while (i + 1 < text.size() && is_edge_blank(text[i + 1])) ++i;
  }
  return out;
}

}  // namespace

VerbatimLines spellable_verbatim_lines(std::string_view text, VerbatimKind kind,
                                       bool in_description) {
  VerbatimLines out{std::string(text), false};
  if (text.find_first_of("\n\r") == std::string_view::npos ||
      writer_keeps(out.text, kind, in_description)) {
    return out;
  }
  out.text = strip_line_edges(text);
  if (writer_keeps(out.text, kind, in_description)) return out;
  for (char& c : out.text) {
    if (c == '\n') c = ' ';
  }
  out.joined = true;
  return out;
}

}  // namespace tovel::html_import
