// The entries of a canonical attribute block ("{#id .class key=value}"), one spelling each,
// and the two block-level variants of a set that the block writer needs ("loose" put first,
// "title" dropped). The block itself (braces, authored order, the keys not in the order) is
// assembled by the attribute block writer, which calls the entry spellings here.
//
// Invariants:
// - A bare spelling is used only for a text the reader takes back unchanged as that entry;
//   everything else is quoted and escaped, so the value always reads back byte for byte.
// - A spelling is "marked" when the caller reserves characters or asks for bracket quoting
//   (inline attribute blocks, whose braces and brackets could close an enclosing construct);
//   marked spellings also quote values holding brackets, braces or backticks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ast.h"

namespace tovel::render_tovel {

// Whether values holding brackets, braces or backticks must be quoted even when no character
// is reserved (set for inline attribute blocks inside bracketed text).
enum class BracketQuoting : bool { Off, On };

// How the entries of one attribute block are spelled.
struct AttrMarkers {
  // Characters (UTF-8) that may not appear in a bare spelling.
  std::string_view reserved;
  BracketQuoting brackets = BracketQuoting::Off;

  bool marked() const noexcept { return !reserved.empty() || brackets == BracketQuoting::On; }
  // Some character of `reserved` occurs in `text`.
  bool holds_reserved(std::string_view text) const noexcept;
};

// A value as it stands after "=": bare when the reader keeps it whole, else double-quoted.
std::string attr_value_spelling(std::string_view value, const AttrMarkers& markers);

// "#id", or "id=" and the quoted id when the id is not a bare identifier; nothing without id.
void append_id_entry(const ast::Attrs& attrs, const AttrMarkers& markers,
                     std::vector<std::string>& entries);

// ".class" per class, or "class=" and the quoted class for one that is no bare identifier.
void append_class_entries(const ast::Attrs& attrs, const AttrMarkers& markers,
                          std::vector<std::string>& entries);

// The entry of key `key` ("k=v", a bare "k" for an empty value, ":tag" for a language tag);
// nothing when the set holds no value for the key.
void append_key_entry(const ast::Attrs& attrs, std::string_view key, const AttrMarkers& markers,
                      std::vector<std::string>& entries);

// A copy of the set (an empty one when absent) holding the key "loose" with the empty value,
// its slot first in the authored order.
ast::Attrs attrs_with_loose_key(const ast::OptAttrs& attrs);

// A copy without the key "title"; nothing when the copy holds nothing else.
std::optional<ast::Attrs> without_key(const ast::Attrs& attrs);

}  // namespace tovel::render_tovel
