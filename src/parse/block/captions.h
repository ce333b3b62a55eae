// Captions, and the two block kinds that exist mainly to be captioned: block images and
// display equations.
//
// A caption is one or more lines that begin with "^" and a space, written directly below a
// block (one blank line may come between). Each captionable block's parser calls
// `consume_caption` right after its own lines and decides what the caption becomes.
//
// A block image is a flush line holding exactly one inline image and nothing else, standing
// apart from paragraph text; the dispatcher makes it an `Image` block, or a figure of it when
// a caption follows. A display equation is a line whose whole text is one display-math
// inline; it becomes a paragraph holding that node, or a figure of it when a caption follows.
//
// Every test here is pure: a refusal is an absent answer, and the cursor moves only past
// lines that were taken (or not at all).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "model/ast.h"
#include "model/options.h"
#include "parse/block/line_cursor.h"

namespace tovel::parse {

// Where the caption text begins (after "^" and its spaces) when the line is a caption line:
// "^", a space, then text that is not blank.
std::optional<std::size_t> caption_content(std::string_view line);

// The caption's inlines when one follows the block that ends before the cursor; the cursor
// then stands after the last caption line, else it is left where it was.
std::optional<ast::InlineList> consume_caption(LineCursor& cursor, const Options& options);

// The image when the whole line, from its first byte and up to trailing blanks, is one
// inline image "![alt](target)" with an optional attribute block; else nothing.
std::optional<ast::Image> detect_block_image(std::string_view line);

// Whether the image on the cursor's line stands as a block: nothing follows it that would
// continue a paragraph. The cursor is left where it was.
bool image_is_block(LineCursor& cursor);

// The display equation on the cursor's line (a `Paragraph`, or a `Figure` of it with a
// caption), or nothing with the cursor unchanged.
std::optional<ast::BlockNode> parse_equation_block(LineCursor& cursor, const Options& options);

// Whether a list item's content is a display equation followed by a caption line at exactly
// the item's content column (one blank line allowed between); the cursor stands on the line
// after the marker line.
bool marker_content_is_captioned_equation(std::string_view content, const LineCursor& cursor,
                                          std::size_t column, const Options& options);

}  // namespace tovel::parse
