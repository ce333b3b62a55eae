// Attribute blocks of the canonical writer: "{#id .class key=value}".
//
// `render_attrs_with_markers` is the one writer of attribute blocks: block nodes, tables,
// images, link reference definitions, inline nodes, the bracket analysis, the carrier code and
// the Markdown writer (which reserves ">") all call it. It walks the authored order of the set
// and then the keys the order does not name; each entry is spelled by attr_pieces.
// `render_inline_attrs` is the inline form: the delimiters of the enclosing marks are
// reserved, and the block's hazards for those marks are counted in the context.
//
// Invariants:
// - Absent attributes, or a set that yields no entry, give the empty text (never "{}").
// - Each key is written at most once, however many slots name it.
// - An id or classes with no slot in a non-empty authored order are not written (the order
//   is the author's, and the reader never makes such a set).
#pragma once

#include <string>
#include <string_view>

#include "model/ast.h"
#include "render/tovel/attr_pieces.h"
#include "render/tovel/context.h"

namespace tovel::render_tovel {

// The attribute block of `attrs` (null: none) with the reserved characters (UTF-8) and bracket
// quoting; the empty text when nothing is written.
std::string render_attrs_with_markers(const ast::Attrs* attrs, std::string_view reserved,
                                      BracketQuoting brackets);
inline std::string render_attrs_with_markers(const ast::OptAttrs& attrs, std::string_view reserved,
                                             BracketQuoting brackets) {
  return render_attrs_with_markers(attrs ? &*attrs : nullptr, reserved, brackets);
}
// The block writer's form: nothing reserved, no bracket quoting.
inline std::string render_block_attrs(const ast::OptAttrs& attrs) {
  return render_attrs_with_markers(attrs, {}, BracketQuoting::Off);
}

// The inline form: reserves the enclosing marks' delimiters, quotes brackets inside bracketed
// content, and counts, per enclosing delimiter, a block that could end its mark early.
std::string render_inline_attrs(const ast::OptAttrs& attrs, TovelContext& context);

// A non-empty text: first an ASCII letter or "_", then ASCII letters, digits, "-" or "_".
bool is_attr_identifier(std::string_view text);
// A non-empty text: first an ASCII letter, digit or "_", then letters, digits, "-" or "_".
bool is_explicit_id_or_class_identifier(std::string_view text);
// The text with every character other than an ASCII letter, digit or "_" turned into "-".
std::string escape_attr_name_value(std::string_view text);

}  // namespace tovel::render_tovel
