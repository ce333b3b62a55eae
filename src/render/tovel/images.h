// Images of the canonical writer, inline and block.
//
// An image is written as its recorded raw reference text, as a reference to a definition that
// still describes it faithfully ("![alt][label]"), or inline ("![alt](src "title")"); the
// attribute block follows the two written forms.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/ast.h"
#include "render/tovel/alt_escape.h"
#include "render/tovel/context.h"
#include "render/tovel/text_escape.h"

namespace tovel::render_tovel {

// The image's source; `attrs_text` is the caller's attribute block for the inline form, and
// `title_lines` says how the title's continuation lines are written.
std::string render_image_with_attrs(const ast::Image& image, std::string_view attrs_text,
                                    InTableCell in_table_cell, TitleLines title_lines,
                                    const TovelContext& context);

// The attributes written on a reference-style node itself: a copy of its attributes without
// the leading classes its definition contributed.
std::optional<ast::Attrs> reference_source_attrs(const ast::OptAttrs& attrs,
                                                 const LinkDefinitionTarget* definition);

// The definition stored under the label's key, or null.
const LinkDefinitionTarget* find_link_definition(const TovelContext& context,
                                                 std::string_view label);

// ` "title"` for a destination's title, its continuation lines as `lines` says; inside a table
// cell backticks and "|" are escaped too.
std::string destination_title_part(const std::optional<std::string>& title,
                                   InTableCell in_table_cell, TitleLines lines);

}  // namespace tovel::render_tovel
