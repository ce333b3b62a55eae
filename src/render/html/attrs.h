// Writing an element's authored attributes.
//
// Every element the HTML writer produces carries the author's `Attrs` through the writers
// here. They decide the order of the id, the class and the key/value attributes, leave out
// names that are invalid, dangerous or (while carriers are written) reserved, clean class
// lists and values, and let element writers put a base class first or leave out what they
// write themselves. The small name tables of semantic spans, the alignment rewrite of
// paragraphs, headings and divisions and the table columns described by attributes live here
// too, because the attribute writers and the element writers share them.
//
// Invariants:
// - Every attribute is written as one space, the name, `="`, the value, `"`; the only
//   exception is the bare carrier ` data-tovel-escaped`.
// - An id is written as authored, only escaped (`escape_attr`). A class goes through
//   `sanitize_attr_value("class", ...)`, empties and repeats dropped. A key is written only
//   when it passes the key filter (`passes_key_filter`), its name escaped and its value
//   `escape_attr(sanitize_attr_value(name, value))`.
// - With an authored order (`Attrs::order` not empty) attributes come where the author wrote
//   them; each key is written at most once, at its first slot. Without an order: id, class,
//   then keys in key (byte) order.
// - No writer changes the caller's `Attrs`; variants that remove something work on a copy,
//   and the key-stripping writers copy only when a listed key is present.
// - Names given as "lower-case key names" are compared with keys whose A to Z are lowered, so
//   a listed "title" also removes "Title" and "TITLE".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/slot_guard.h"
#include "model/ast.h"
#include "model/options.h"

namespace tovel::render::html {

// True while an HTML pass runs with carriers on: authored keys whose names are reserved
// carrier names (`canonical`, ASCII case ignored, the "data-djot-" spellings included) are then
// left out, so an authored value never poses as a carrier. False outside a pass.
extern thread_local bool DROPS_RESERVED_NAME;

// Sets `DROPS_RESERVED_NAME` for one pass and restores the previous value when it ends.
class [[nodiscard]] DropsReservedNameGuard {
 public:
  explicit DropsReservedNameGuard(bool drops) : slot_(DROPS_RESERVED_NAME, drops) {}

 private:
  SlotGuard<bool> slot_;
};

// The key filter of every writer: a valid attribute name, not a dangerous one, and not a
// reserved carrier name while `DROPS_RESERVED_NAME` is set.
bool passes_key_filter(std::string_view name);

// ` {name}="{value}"` with the name escaped and the value sanitised for that name and escaped.
// Applies no key filter.
void write_attr_key_value(std::string& out, std::string_view key, std::string_view value);

// ` class="..."`: the sanitised classes joined by one space, escaped. A list whose classes are
// all dropped still writes ` class=""`.
void write_attr_class(std::string& out, const std::vector<std::string>& classes);

// The classes, each through `sanitize_attr_value("class", ...)`, empty results dropped and a
// class equal to an earlier kept one dropped. The views point into `classes`.
std::vector<std::string_view> sanitized_classes(const std::vector<std::string>& classes);

// The base (not cleaned), then one space and each sanitised class that is not byte-equal to
// the base. Not escaped.
std::string merge_base_class(std::string_view base, const std::vector<std::string>& classes);

// The base writer: appends the attributes (nothing for an absent set). With an authored order
// the slots are walked in order (`Id` writes the id, `Class` the class attribute when there
// are classes, `Key` the key when present and passing the filter), then the id, the class
// attribute and the keys that no slot named (keys in key order).
void write_attrs(std::string& out, const ast::OptAttrs& attrs);
void write_attrs(std::string& out, const ast::Attrs& attrs);
std::string render_attrs(const ast::OptAttrs& attrs);

// `write_attrs` of the `rewrite_text_align` copy for the element when there is one, else of
// the attributes.
void write_attrs_for(std::string& out, const ast::OptAttrs& attrs, std::string_view element);
std::string render_attrs_for(const ast::OptAttrs& attrs, std::string_view element);

// For a caller that wrote the class attribute itself: the id and keys, never the class. With
// an authored order only what the order names is written (no completion step); without one,
// the id, then the keys in key order.
std::string render_attrs_after_class(const ast::Attrs& attrs);

// ` class="{base}"` (escaped) for an absent set. Otherwise the class attribute holding
// `merge_base_class(base, classes)`, written once: at the first `Class` slot of an authored
// order, or before everything when the order has no `Class` slot; then only what the order
// names. Without an order: class, id, keys.
std::string render_attrs_with_base_class(const ast::OptAttrs& attrs, std::string_view base);

// ` class="..."` with the base alone (absent set or no classes) or merged with the classes,
// then `render_attrs_after_class`.
std::string class_first_attrs(std::string_view base, const ast::OptAttrs& attrs);

// The class text of `class_first_attrs` (not escaped) and the rest of its attributes, for a
// writer that puts them together itself. An absent set gives the base and "".
struct StructuralAttrs {
  std::string class_value;
  std::string rest;
};
StructuralAttrs structural_attrs(std::string_view base, const ast::OptAttrs& attrs);

// Absent stays absent. When a key whose A to Z are lowered equals a listed name, the copy
// loses every such key and every `Key` slot naming one (the `Id` and `Class` slots stay);
// otherwise it is an unchanged copy.
ast::OptAttrs strip_keys(const ast::OptAttrs& attrs, std::span<const std::string_view> lower_keys);

// `write_attrs` without the listed keys (see `strip_keys`); the set is copied only when one of
// them is present. "" for an absent set.
std::string render_attrs_without_keys(const ast::OptAttrs& attrs,
                                      std::span<const std::string_view> lower_keys);
// The same, for a table cell's own attributes without the names the cell writer wrote itself
// ("rowspan", "colspan", "style").
std::string render_cell_author_attrs(const ast::OptAttrs& attrs,
                                     std::span<const std::string_view> lower_keys);

// `render_attrs_for` of a copy without the id and its `Id` slots.
std::string render_attrs_without_id_for(const ast::OptAttrs& attrs, std::string_view element);

// `render_attrs_without_keys` of a copy without the id and its `Id` slots, leaving out the key
// "data-tovel-footnote-label". "" for an absent set.
std::string render_attrs_without_id_and_keys(const ast::OptAttrs& attrs);

// `render_attrs_after_class` of a copy without the key "href" (ASCII case ignored). "" for an
// absent set.
std::string render_attrs_after_class_without_keys(const ast::OptAttrs& attrs);

// For the elements "p", "h1" to "h6" and "div": when the first key (key order) equal to
// "align" ignoring ASCII case holds "left", "right" or "center" (trimmed, ASCII case ignored),
// a copy without it that carries "text-align: {value};" at the end of its style (an existing
// style key keeps its place, the align slot goes; without one, a key "style" takes the align
// key's slots). Nothing for any other element, an absent set or any other value.
std::optional<ast::Attrs> rewrite_text_align(const ast::OptAttrs& attrs,
                                             std::string_view element);

// The columns that the keys "aligns", "valigns" and "widths" describe: each value split at
// every "," (no trimming), one column per piece of the longest list; exact "left", "right",
// "center" / "top", "middle", "bottom" and `table_width::fraction` widths, else none.
std::vector<ast::TableColumn> columns_from_attrs(const ast::Attrs& attrs);

// ` {name}="{value}"` with the value escaped: a reserved carrier attribute the writer emits.
void write_carrier(std::string& out, std::string_view name, std::string_view value);
// ` data-tovel-escaped`, the escaped-text carrier (a name without a value).
void write_bare_carrier(std::string& out);

// The attribute that holds a semantic element's value: "title" for "dfn" and "abbr",
// "datetime" for "time" (names compared exactly); nothing for any other name.
std::optional<std::string_view> semantic_value_target(std::string_view element);

// True when a span class name makes the span a semantic element: "kbd", "abbr" and "time",
// or a name that an extension of the options lists in `semantic_span_names` (byte for byte).
bool is_semantic_name(std::string_view name, const Options& options);

}  // namespace tovel::render::html
