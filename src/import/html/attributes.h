// The HTML importer's attribute mapping: an element's HTML attributes become the `Attrs` of
// the node built for it. "id" gives the id, "class" the classes, every attribute Tovel can
// carry a key/value pair, and, when the result will be written as source, the authored order
// of the slots. Left out on the way: what the element's own mapping already expresses
// (consumed), what the engine's HTML writer generated and will generate again (derived), and
// what Tovel must not or cannot carry (refused, each reported).
//
// Invariants:
// - The DOM is only read. Attribute values are kept as the DOM holds them.
// - Every refused attribute and every CSS declaration that maps to nothing is reported once
//   per call, in attribute order; consumed and derived attributes go without a report.
// - The result is absent when it would hold no id, no class, no key and no order.
// - `Importer::attrs`, `Importer::refusal` and `Importer::style_filled_attribute_names` are
//   defined with these helpers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/html/importer.h"

namespace tovel::html_import {

// Why an attribute cannot be kept, or nothing (`Importer::refusal` with the import's mode).
// `filled` holds the attribute names the element's CSS fills.
std::optional<AttributeRefusal> attribute_refusal(const html5::Node* node, std::string_view tag,
                                                  std::string_view name, std::string_view value,
                                                  const std::vector<std::string>& filled,
                                                  HtmlImportMode mode);

// True when the element's own mapping or a carrier reader takes the attribute.
bool is_consumed_attribute(const html5::Node* node, std::string_view tag, std::string_view name,
                           HtmlImportMode mode);

// "id" when an id is set, "class" when there are classes, then every key in key order.
std::vector<std::string> attr_names(const ast::Attrs& attrs);

// The first class of the element's "class" attribute, split on Unicode white space.
std::optional<std::string> first_class(const html5::Node* node);

// True when the "class" attribute holds this class as one of its pieces.
bool has_class(const html5::Node* node, std::string_view name);

// The attributes without any class equal to `name`; none when nothing but the order is left.
ast::OptAttrs without_structural_class(ast::OptAttrs attrs, std::string_view name);

// The authored order of the slots `attrs` holds, as the element writes its attributes, then
// the slots it does not write (id, class, keys in key order).
std::vector<ast::AttrSlot> slot_order_from_element(const html5::Node* element,
                                                   const ast::Attrs& attrs);

// The HTML writer hoists a heading's id onto the `section` it wraps the heading in, marking
// how the id came about and where it stood among the heading's attributes. Moves that id back
// onto the leading heading of `blocks` (the section's mapped content), or drops it when the
// parser would generate it again. Acts only on a "section" with an id whose first block is a
// heading without one.
void restore_hoisted_section_id(Importer& importer, const Node* section, std::string_view tag,
                                ast::OptAttrs& section_attrs, ast::BlockList& blocks,
                                std::string_view path);

// True when the id is the one the parser would generate for a heading with this plain text:
// its slug, or the slug with "-" and a number from 2 up (no leading zero).
bool is_generated_heading_id(std::string_view id, std::string_view text);

// The pieces of a class attribute value, split on Unicode white space, empty pieces skipped.
std::vector<std::string_view> class_pieces(std::string_view value);

}  // namespace tovel::html_import
