/*
 * Reads captions, whose first line starts with "^ ", and decides when an image or a display
 * equation stands as a block of its own. An equation line goes through the inline parser and must
 * come back as a single display-math node; consume_caption then looks for a caption after it, and
 * finding one turns the paragraph into a figure. A reader that returns nothing leaves the cursor
 * where it was, so the caller can still read the same line another way.
 */
#include "parse/block/captions.h"

#include <string>
#include <vector>

#include "parse/block/paragraph.h"
#include "parse/inline/inline.h"
#include "parse/inline/inline_bounds.h"
#include "parse/inline/inline_positions.h"
#include "parse/inline/links.h"
#include "parse/scan/lines.h"

namespace tovel::parse {

namespace {

// The one display-math node of an inline list, or null.
const ast::Math* lone_display_math(const ast::InlineList& inlines) {
  if (inlines.size() != 1) return nullptr;
  const auto* math = std::get_if<ast::Math>(&inlines[0]);
  return math != nullptr && math->display ? math : nullptr;
}

bool opens_equation(std::string_view text) { return text.size() > 2 && text.starts_with("$$`"); }

}  // namespace

std::optional<std::size_t> caption_content(std::string_view line) {
  if (line.size() < 2 || !line.starts_with("^ ")) return std::nullopt;
  // Starts at the space after "^" and yields a byte offset: "^  Fig" gives 3. A marker with only
  // blanks after it is no caption.
  std::size_t i = 1;
  while (i < line.size() && line[i] == ' ') ++i;
  if (trim_ascii_end(line.substr(i)).empty()) return std::nullopt;
  return i;
}

std::optional<ast::InlineList> consume_caption(LineCursor& cursor, const Options& options) {
  const std::size_t p = cursor.pos;
  if (cursor.at_end()) return std::nullopt;
  std::size_t at = p;
  // At most one blank line may stand between a block and its caption. The cursor moves only once
  // the marker is found, so a failed attempt does not consume the blank line.
  if (is_blank_line(cursor.lines.at(at))) ++at;
  if (at >= cursor.lines.size()) return std::nullopt;
  const std::string_view first = cursor.lines.at(at);
  const std::optional<std::size_t> begin = caption_content(first);
  if (!begin) return std::nullopt;

  std::vector<std::string_view> pieces{first.substr(*begin)};
  // One anchor per caption line; normalising below trims only line ends and lazy markers,
  // which the anchors already account for, so text line k still starts where anchor k says.
  InlineAnchor anchor;
  if (options.positions) anchor.lines.push_back(inline_anchor_for_line(cursor, at, pieces[0]));
  cursor.pos = at + 1;
  while (!cursor.at_end()) {
    const std::string_view line = cursor.lines.at(cursor.pos);
    // A new caption line ends this caption, so the two are not merged. The cursor stands on the
    // tested line when interrupts_paragraph is called, as it does in image_is_block.
    if (is_blank_line(line) || is_caption_line(line) || interrupts_paragraph(cursor, line)) break;
    pieces.push_back(line);
    if (options.positions) anchor.lines.push_back(inline_anchor_for_line(cursor, cursor.pos, line));
    ++cursor.pos;
  }

  std::string text;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (k > 0) text.push_back('\n');
    std::string_view piece = pieces[k];
    if (piece.starts_with(LAZY_LINE_MARKER)) piece = strip_lazy_marker(piece);
    text.append(trim_ascii_end(piece));
  }
  // A last piece left empty by trimming would leave a line feed at the end. It goes before the
  // position map is built, so the map sees the final text.
  text.resize(trim_ascii_end(text).size());
  // The caption flag tells the inline parser that a caption number marker may stand here.
  if (!options.positions)
    return parse_inline_context_with_pairs(text, options, {.in_caption = true}, 0);
  const InlinePositionMap map(text, anchor);
  return parse_inline_context_with_pairs(text, options, {.in_caption = true}, &map, 0);
}

std::optional<ast::Image> detect_block_image(std::string_view line) {
  if (!line.starts_with("![")) return std::nullopt;
  // The same bounds an inline run of this line would compute, so that the image read here is
  // exactly the one the inline parser would read at the start of the line.
  const InlineBounds bounds = prescan_inline_bounds(line);
  std::optional<ImageParts> parts = parse_image_at(line, 0, bounds);
  // Text after the image on the same line means it is not a block image.
  if (!parts || !is_blank_line(line.substr(parts->consumed))) return std::nullopt;
  ast::Image image;
  image.src = std::move(parts->destination);
  image.rare.mut().alt = std::move(parts->alt);
  image.rare.mut().title = std::move(parts->title);
  image.attrs = std::move(parts->attrs);
  return image;
}

bool image_is_block(LineCursor& cursor) {
  const std::size_t p = cursor.pos;
  if (p + 1 >= cursor.lines.size()) return true;
  const std::string_view next = cursor.lines.at(p + 1);
  if (is_blank_line(next) || is_caption_line(next)) return true;
  // interrupts_paragraph takes the cursor along with the line, so the cursor is put on the next
  // line for the call and set back before the result is returned.
  cursor.pos = p + 1;
  const bool interrupts = interrupts_paragraph(cursor, next);
  cursor.pos = p;
  return interrupts;
}

std::optional<ast::BlockNode> parse_equation_block(LineCursor& cursor, const Options& options) {
  if (cursor.at_end()) return std::nullopt;
  const std::size_t start = cursor.pos;
  const std::string_view line = cursor.lines.at(start);
  const std::string_view text = trim_ascii_start(line);

  ast::InlineList inlines;
  if (options.positions) {
    InlineAnchor anchor;
    anchor.lines.push_back(inline_anchor_for_line(cursor, start, text));
    inlines = parse_inline_with_anchor(text, options, anchor);
  } else {
    inlines = parse_inline_context_with_pairs(text, options, {}, 0);
  }
  if (lone_display_math(inlines) == nullptr) return std::nullopt;
  if (start + 1 < cursor.lines.size()) {
    const std::string_view next = cursor.lines.at(start + 1);
    // Any other text on the next line refuses the equation, even a line that would interrupt a
    // paragraph, which image_is_block accepts.
    if (!is_blank_line(next) && !is_caption_line(next)) return std::nullopt;
  }

  ++cursor.pos;
  ast::Paragraph paragraph;
  paragraph.children = std::move(inlines);
  // Taken before the caption is read, so the paragraph's span ends with the equation line, while
  // the figure's span also covers the caption.
  paragraph.pos = span_of(cursor, start, cursor.pos, options.positions);
  std::optional<ast::InlineList> caption = consume_caption(cursor, options);
  if (!caption) return ast::BlockNode(std::move(paragraph));
  ast::Figure figure;
  figure.target = ast::FigureTarget(std::move(paragraph));
  figure.caption = std::move(*caption);
  figure.pos = span_of(cursor, start, cursor.pos, options.positions);
  return ast::BlockNode(std::move(figure));
}

bool marker_content_is_captioned_equation(std::string_view content, const LineCursor& cursor,
                                          std::size_t column, const Options& options) {
  if (!opens_equation(content)) return false;
  // The cursor must already be past the line that holds the content, as its line is tested here as
  // the possible caption. It is not moved.
  std::size_t at = cursor.pos;
  if (at >= cursor.lines.size()) return false;
  if (is_blank_line(cursor.lines.at(at))) {
    if (++at >= cursor.lines.size()) return false;
  }
  const std::string_view line = cursor.lines.at(at);
  // The match is exact: for content at column 2, a caption indented by 2 is accepted and one
  // indented by 3 is not.
  if (indentation_width(line) != column) return false;
  if (!is_caption_line(slice_columns_mapped(line, column, false).text)) return false;
  // The inline parse is the costly step, so it comes last, after the prefix and the caption line
  // have both matched.
  return lone_display_math(parse_inline_context_with_pairs(content, options, {}, 0)) != nullptr;
}

}  // namespace tovel::parse
