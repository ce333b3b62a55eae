/*
 * Classifies single lines for the prepasses and condenses a finished block tree into the path to
 * its last block. The line detectors measure the leading blanks first and then work on byte
 * offsets, so a tab moves an offset by one and is not expanded to a tab stop. marker_end judges
 * the marker itself, while detect_prepass_list_marker handles the attributes and the content after
 * it. open_frame is separate from these: it reads an already parsed ast::BlockList. No state is
 * kept between calls.
 */
#include "parse/prepass_columns.h"

#include "parse/lines.h"

namespace tovel::parse {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_roman_letter(char c) {
  // Setting bit 0x20 folds upper case onto lower case, so "IV" and "iv" pass alike. This is sound
  // because the caller has already checked for an ASCII letter.
  switch (c | 0x20) {
    case 'c':
    case 'd':
    case 'i':
    case 'l':
    case 'm':
    case 'v':
    case 'x':
      return true;
    default:
      return false;
  }
}

std::size_t leading_blank_bytes(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_blank_char(text[n])) ++n;
  return n;
}

// The offset just after the marker that starts at `m`, or nothing.
std::optional<std::size_t> marker_end(std::string_view line, std::size_t m) {
  // Reads line[m] unchecked, so the caller must rule out a blank line first.
  const char c = line[m];
  if (c == '*' || c == '-' || c == '.') return m + 1;
  std::size_t e = m;
  if (is_ascii_digit(c)) {
    while (e < line.size() && is_ascii_digit(line[e])) ++e;
  } else if (is_ascii_letter(c)) {
    bool roman = true;
    for (; e < line.size() && is_ascii_letter(line[e]); ++e) {
      if (!is_roman_letter(line[e])) roman = false;
    }
    // The roman rule applies to runs of two or more letters: "b." and "iv)" are markers, "ab." is
    // not.
    if (e - m > 1 && !roman) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // A run must be closed at once by "." or ")", so "12" at the end of the line and "1a." both fail
  // here.
  if (e == line.size() || (line[e] != '.' && line[e] != ')')) return std::nullopt;
  return e + 1;
}

}  // namespace

std::optional<std::uint64_t> detect_prepass_def_term(std::string_view line) {
  const std::size_t n = leading_blank_bytes(line);
  const std::string_view rest = line.substr(n);
  if (rest.size() < 3 || !rest.starts_with(":: ")) return std::nullopt;
  // Without this test ":: " followed by blanks alone would count as a term.
  if (trim_ascii(rest.substr(3)).empty()) return std::nullopt;
  return n;
}

// The end offset advances past the marker and then past any attribute block. For "  -{.a} x" the
// marker is at 2, the block closes at 6, the space is at 7 and the result is {2, 8}.
std::optional<PrepassListMarker> detect_prepass_list_marker(std::string_view line) {
  const std::size_t m = leading_blank_bytes(line);
  if (m == line.size()) return std::nullopt;
  std::optional<std::size_t> e = marker_end(line, m);
  if (!e) return std::nullopt;
  if (*e < line.size() && line[*e] == '{') {
    const std::size_t close = line.find('}', *e + 1);
    if (close == std::string_view::npos) return std::nullopt;
    e = close + 1;
  }
  if (*e >= line.size() || line[*e] != ' ') return std::nullopt;
  std::size_t content = *e;
  while (content < line.size() && line[content] == ' ') ++content;
  // A marker followed by nothing but spaces has no content offset to report, so it does not count;
  // the next test extends this to a tab or a leftover line-break character.
  if (content == line.size()) return std::nullopt;
  const char first = line[content];
  if (first == '\t' || first == '\n' || first == '\f' || first == '\r') return std::nullopt;
  return PrepassListMarker{m, content};
}

// Walks the prefix marker by marker and accepts it only if the walk ends exactly at its end. "> >
// " is consumed in steps of two up to 4 and passes; ">  " stops at 2 of 3 and fails, as does ">>",
// whose first marker lacks its space.
bool definition_at_quote_document_column(std::string_view prefix, std::string_view rest) {
  if (starts_with_blank(rest)) return false;
  if (prefix.empty()) return true;
  std::size_t i = leading_blank_bytes(prefix);
  // Each marker is a ">" after optional blanks, followed by one space unless it ends the
  // prefix. Blanks are taken only in front of a marker: blanks left over at the end (an
  // extra space after the last marker) put the definition off the quote's column.
  bool first = true;
  while (i < prefix.size()) {
    // On the first turn the leading blanks are already skipped, so they are measured again only
    // for later markers.
    const std::size_t marker = first ? i : i + leading_blank_bytes(prefix.substr(i));
    if (marker >= prefix.size() || prefix[marker] != '>') {
      if (first) return false;
      break;
    }
    i = marker + 1;
    if (i < prefix.size()) {
      if (prefix[i] != ' ') return false;
      ++i;
    }
    first = false;
  }
  if (first) return false;  // the prefix was blank
  return i == prefix.size();
}

// Descends through last children without copying nodes. For a list of two items whose last item
// holds one paragraph, the steps are the list block with count 1, the item step with count 2 and
// the paragraph with count 1, and last_is_paragraph is true.
OpenFrame open_frame(const ast::BlockList& blocks) {
  OpenFrame frame;
  // The block followed at this level and the length of the list it is the last of; a block
  // extension's fallback stands as a list of one.
  const ast::BlockNode* block = blocks.empty() ? nullptr : &blocks.back();
  std::size_t count = blocks.size();
  while (block != nullptr) {
    // The count separates a new sibling from a continued block: text added to the last paragraph
    // leaves the path unchanged, a second block raises the count.
    frame.steps.push_back({ProbeLevel::kInBlock, count, block->index()});
    // A quote stays noted for the rest of the walk, whereas last_is_paragraph is overwritten at
    // each level and so describes the final block.
    frame.inside_quote = frame.inside_quote || std::holds_alternative<ast::BlockQuote>(*block);
    frame.last_is_paragraph = std::holds_alternative<ast::Paragraph>(*block);
    const ast::BlockList* children = nullptr;
    const ast::BlockNode* fallback = nullptr;
    std::visit(
        [&](const auto& node) {
          using Node = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<Node, ast::List>) {
            frame.last_is_paragraph = false;
            if (node.items.empty()) return;
            frame.steps.push_back({ProbeLevel::kInListItem, node.items.size(), 0});
            children = &node.items.back().children;
          } else if constexpr (std::is_same_v<Node, ast::DefinitionList>) {
            frame.last_is_paragraph = false;
            if (node.items.empty()) return;
            frame.steps.push_back({ProbeLevel::kInDefinitionItem, node.items.size(), 0});
            // The item step is recorded even when the term has no definition yet; the walk then
            // ends there.
            if (node.items.back().definitions.empty()) return;
            children = &node.items.back().definitions.back().children;
          } else if constexpr (std::is_same_v<Node, ast::BlockQuote> ||
                               std::is_same_v<Node, ast::Div> ||
                               std::is_same_v<Node, ast::Section> ||
                               std::is_same_v<Node, ast::LineBlock> ||
                               std::is_same_v<Node, ast::FigureGroup> ||
                               std::is_same_v<Node, ast::Admonition> ||
                               std::is_same_v<Node, ast::Directive> ||
                               std::is_same_v<Node, ast::ExtensionContainer>) {
            children = &node.children;
          } else if constexpr (std::is_same_v<Node, ast::BlockExtension>) {
            fallback = &*node.fallback;
          }
        },
        *block);
    if (fallback != nullptr) {
      block = fallback;
      count = 1;
    } else if (children != nullptr && !children->empty()) {
      block = &children->back();
      count = children->size();
    } else {
      block = nullptr;
    }
  }
  return frame;
}

}  // namespace tovel::parse
