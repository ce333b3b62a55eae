/*
 * Finds a form of a multi-line code or formula text that survives being written and read back, by
 * trying it out. spellable_verbatim_lines gives the text to writer_keeps, which builds a tiny
 * document around it, renders and parses that, and has probe_inlines locate the inline again. On
 * failure strip_line_edges trims the text for a second probe, and after another failure the line
 * feeds become spaces. join_line_breaks stands apart and joins without probing.
 */
#include "import/html/verbatim_lines.h"

#include "model/ast.h"
#include "model/options.h"
#include "parse/driver.h"
#include "render/tovel/writer.h"

namespace tovel::html_import {
namespace {

// The inlines of a probe read back: those of the document's only paragraph, of the only
// paragraph of the only description of its definition list, or of its only table's or figure's
// caption.
const ast::InlineList* probe_inlines(const ast::Document& parsed, VerbatimPlace place,
                                     InItem in_item) {
  // A line of the text that opens a block of its own leaves a second block here or a different
  // block type below, so each count and type check is part of the test. The result points into
  // `parsed`, which must outlive it.
  if (parsed.children.size() != 1) return nullptr;
  const ast::BlockNode* outer = &parsed.children.front();
  if (in_item == InItem::Yes) {
    const auto* list = std::get_if<ast::List>(outer);
    if (list == nullptr || list->items.size() != 1 || list->items.front().children.size() != 1) {
      return nullptr;
    }
    outer = &list->items.front().children.front();
  }
  const ast::BlockNode& block = *outer;
  if (place == VerbatimPlace::TableCaption) {
    const auto* table = std::get_if<ast::Table>(&block);
    return table != nullptr && table->caption ? &*table->caption : nullptr;
  }
  if (place == VerbatimPlace::FigureCaption) {
    const auto* figure = std::get_if<ast::Figure>(&block);
    return figure != nullptr ? &figure->caption : nullptr;
  }
  const ast::Paragraph* paragraph = nullptr;
  if (place == VerbatimPlace::Paragraph) {
    paragraph = std::get_if<ast::Paragraph>(&block);
  } else {
    const auto* list = std::get_if<ast::DefinitionList>(&block);
    if (list == nullptr || list->items.size() != 1 ||
        list->items.front().definitions.size() != 1) {
      return nullptr;
    }
    const ast::BlockList& blocks = list->items.front().definitions.front().children;
    if (blocks.size() == 1) paragraph = std::get_if<ast::Paragraph>(&blocks.front());
  }
  return paragraph != nullptr ? &paragraph->children : nullptr;
}

// The probe: "x", the inline, "x" where the inline stands, written and read back.
bool writer_keeps(const std::string& text, VerbatimKind kind, VerbatimPlace place,
                  InItem in_item) {
  ast::InlineList inlines;
  // Text on both sides keeps the inline away from the start and end of the paragraph or caption,
  // so the result depends on the lines inside it.
  inlines.push_back(ast::Text{"x ", {}});
  if (kind == VerbatimKind::Code) {
    ast::Code code;
    code.value = text;
    inlines.push_back(std::move(code));
  } else {
    ast::Math math;
    math.content = text;
    math.display = kind == VerbatimKind::DisplayMath;
    inlines.push_back(std::move(math));
  }
  inlines.push_back(ast::Text{" x", {}});
  ast::Document probe;
  if (place == VerbatimPlace::TableCaption) {
    ast::TableCell cell;
    cell.children.push_back(ast::Text{"x", {}});
    ast::TableRow row;
    row.cells.push_back(std::move(cell));
    ast::Table table;
    table.rows.push_back(std::move(row));
    table.caption = std::move(inlines);
    probe.children.push_back(std::move(table));
  } else if (place == VerbatimPlace::FigureCaption) {
    ast::Image image;
    image.src = "x.png";
    ast::Figure figure;
    figure.target = ast::FigureTarget(std::move(image));
    figure.caption = std::move(inlines);
    probe.children.push_back(std::move(figure));
  } else {
    ast::Paragraph paragraph;
    paragraph.children = std::move(inlines);
    if (place == VerbatimPlace::Description) {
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
  }
  if (in_item == InItem::Yes) {
    ast::ListItem item;
    item.children = std::move(probe.children);
    ast::List list;
    list.items.push_back(std::move(item));
    // The move above leaves the list in an unspecified state, so it is cleared before reuse.
    probe.children.clear();
    probe.children.push_back(std::move(list));
  }
  auto written = render_tovel::render_tovel(probe);
  if (!written) return false;
  const ast::Document parsed =
      parse::parse_with_steps(*written, Options{})
          .document;
  const ast::InlineList* read = probe_inlines(parsed, place, in_item);
  if (read == nullptr) return false;
  // The first code or math node decides: a node of the wrong type or with a changed value means
  // failure. Reaching the end means the inline came back as something else, such as plain text.
  for (const ast::InlineNode& node : *read) {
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
  // Blanks before a break are already in `out` and get popped; those after it are skipped in the
  // input, so "a \r\n  b" becomes "a\nb". Blank lines survive: "a\n \nb" gives "a\n\nb". Blanks at
  // either end of the text stay unless a break is next to them.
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

bool join_line_breaks(std::string& text) {
  if (text.find_first_of("\n\r") == std::string::npos) return false;
  std::string joined;
  joined.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // For a pair the index moves on to the line feed, which then gives the one space: "a\r\nb"
    // becomes "a b".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    joined += is_line_break(text[i]) ? ' ' : text[i];
  }
  text = std::move(joined);
  return true;
}

VerbatimLines spellable_verbatim_lines(std::string_view text, VerbatimKind kind,
                                       VerbatimPlace place, InItem in_item) {
  // Only a caption's lines differ in an item: a paragraph's marker-like lines are guarded there.
  if (place != VerbatimPlace::TableCaption && place != VerbatimPlace::FigureCaption) {
    in_item = InItem::No;
  }
  VerbatimLines out{std::string(text), false};
  // The break test comes first, so a text on one line never costs a render and a parse.
  if (text.find_first_of("\n\r") == std::string_view::npos ||
      writer_keeps(out.text, kind, place, in_item)) {
    return out;
  }
  out.text = strip_line_edges(text);
  if (writer_keeps(out.text, kind, place, in_item)) return out;
  // strip_line_edges has turned carriage returns into line feeds, so '\n' is the only break left
  // to replace; a blank line gives two spaces. The result is not probed, as a text without breaks
  // is accepted unprobed above too.
  for (char& c : out.text) {
    if (c == '\n') c = ' ';
  }
  out.joined = true;
  return out;
}

}  // namespace tovel::html_import
