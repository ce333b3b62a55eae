/*
 * Turns an element's authored id, classes and key/value pairs into attribute text appended to a
 * string. `write_attrs` is the central path: it follows the authored order slot by slot and then
 * adds what the order left out. Authored keys go through `passes_key_filter` on the way to
 * `write_attr_key_value`, and class lists go through `sanitized_classes`. The variants either edit
 * a copy of the set and hand it to the same writers, or walk the slots themselves to place or skip
 * the class. The one piece of shared state is the thread-local flag that the key filter reads, so
 * it has to be set before any writing starts.
 */
#include "render/html/attrs.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <unordered_set>
#include <utility>

#include "base/chars.h"
#include "model/attach_attrs.h"
#include "model/extension.h"
#include "common/escape.h"
#include "render/html/roundtrip.h"

namespace tovel::render::html {

// Each thread has its own flag, so a pass on one thread leaves the filtering of another alone.
// Only `passes_key_filter` reads it here; a direct call to `write_attr_key_value` or
// `write_carrier` is not affected.
thread_local bool DROPS_RESERVED_NAME = false;

namespace {

using parse::ascii_lowered;
using parse::ascii_lowered_equals;

// A set of names for the duplicate tests of the writers: a linear scan while it is small (the
// usual attribute set has a handful of entries), a hash set beyond that, with the same answers.
class AttrNameSet {
 public:
  // Adds the name; false when it was in the set already.
  bool insert(std::string_view name) {
    if (contains(name)) return false;
    if (small_count_ < small_.size()) {
      small_[small_count_++] = name;
    } else {
      // The ninth distinct name moves the set over: the eight in the array are copied first,
      // because `contains` asks `large_` alone as soon as it is not empty. Without the copy the
      // first eight names would count as new again.
      if (large_.empty()) large_.insert(small_.begin(), small_.end());
      large_.insert(name);
    }
    return true;
  }

  bool contains(std::string_view name) const {
    if (!large_.empty()) return large_.contains(name);
    return std::find(small_.begin(), small_.begin() + small_count_, name) !=
           small_.begin() + small_count_;
  }

 private:
  // Both containers hold views, not copies, so the strings behind the names must outlive the set
  // and stay unmodified while it is in use.
  std::array<std::string_view, 8> small_;
  std::size_t small_count_ = 0;
  std::unordered_set<std::string_view> large_;
};

void write_id_attr(std::string& out, std::string_view id) {
  out += " id=\"";
  common::write_escaped_attr(out, id);
  out += '"';
}

void write_key_if_allowed(std::string& out, std::string_view key, std::string_view value) {
  if (passes_key_filter(key)) write_attr_key_value(out, key, value);
}

// Writes the key named by a `Key` slot the first time the order names it.
void write_key_slot(std::string& out, const ast::Attrs& attrs, const std::string& name,
                    AttrNameSet& named) {
  // The name is recorded before the lookup, so a slot whose key is missing or filtered out still
  // counts as named. Later slots with the same name are skipped, and so is the key in the
  // completion step of `write_attrs`. Names are matched byte for byte here.
  if (!named.insert(name)) return;
  const auto found = attrs.key_values.find(name);
  if (found != attrs.key_values.end()) write_key_if_allowed(out, found->first, found->second);
}

void write_all_keys(std::string& out, const ast::Attrs& attrs) {
  for (const auto& [key, value] : attrs.key_values) write_key_if_allowed(out, key, value);
}

void write_base_class_attr(std::string& out, std::string_view base,
                           const std::vector<std::string>& classes) {
  out += " class=\"";
  common::write_escaped_attr(out, merge_base_class(base, classes));
  out += '"';
}

bool lowered_key_listed(std::string_view key, std::span<const std::string_view> lower_keys) {
  return std::any_of(lower_keys.begin(), lower_keys.end(), [key](std::string_view listed) {
    // Only the authored key is lowered. The listed names must already be in lower case, since a
    // listed "Title" would match nothing.
    return ascii_lowered_equals(key, listed);
  });
}

bool has_listed_key(const ast::Attrs& attrs, std::span<const std::string_view> lower_keys) {
  return std::any_of(attrs.key_values.begin(), attrs.key_values.end(), [&](const auto& entry) {
    return lowered_key_listed(entry.first, lower_keys);
  });
}

// Removes the listed keys and the `Key` slots that name one of them.
void remove_listed_keys(ast::Attrs& attrs, std::span<const std::string_view> lower_keys) {
  std::erase_if(attrs.key_values,
                [&](const auto& entry) { return lowered_key_listed(entry.first, lower_keys); });
  // Slots are removed along with the entries so that the order names no key that is gone. If this
  // empties the order, the writers treat the set as one without an authored order.
  std::erase_if(attrs.order, [&](const ast::AttrSlot& slot) {
    const std::string* name = slot.key_name();
    return name != nullptr && lowered_key_listed(*name, lower_keys);
  });
}

ast::Attrs copy_without_id(const ast::Attrs& attrs) {
  ast::Attrs copy = attrs;
  copy.id = std::nullopt;
  // The slots go too, so the copy's order no longer mentions an id. An order that held nothing
  // else becomes empty and selects the unordered layout.
  std::erase_if(copy.order, [](const ast::AttrSlot& slot) { return slot.is_id(); });
  return copy;
}

bool takes_text_align(std::string_view element) {
  if (element == "p" || element == "div") return true;
  // The size test comes first and guards the two index reads. "h1" and "h6" pass, while "h7", "hr"
  // and "h10" do not.
  return element.size() == 2 && element[0] == 'h' && element[1] >= '1' && element[1] <= '6';
}

// The first key, in key order, equal to `lower` ignoring ASCII case.
std::map<std::string, std::string>::const_iterator first_key_like(const ast::Attrs& attrs,
                                                                  std::string_view lower) {
  // The map is sorted by bytes and capitals sort before small letters, so with both "Align" and
  // "align" present "Align" is the one found.
  return std::find_if(attrs.key_values.begin(), attrs.key_values.end(), [lower](const auto& entry) {
    return ascii_lowered_equals(entry.first, lower);
  });
}

}  // namespace

bool passes_key_filter(std::string_view name) {
  if (!common::is_valid_attr_name(name) || common::is_dangerous_attr_name(name)) return false;
  return !(DROPS_RESERVED_NAME && canonical(name).has_value());
}

void write_attr_key_value(std::string& out, std::string_view key, std::string_view value) {
  out += ' ';
  common::write_escaped_attr(out, key);
  out += "=\"";
  // The value is sanitised before it is escaped, so the sanitiser sees the author's characters and
  // not the entities that escaping puts in their place.
  common::write_escaped_attr(out, common::sanitize_attr_value(key, value));
  out += '"';
}

std::vector<std::string_view> sanitized_classes(const std::vector<std::string>& classes) {
  std::vector<std::string_view> kept;
  kept.reserve(classes.size());
  AttrNameSet seen;
  for (const std::string& name : classes) {
    const std::string_view clean = common::sanitize_attr_value("class", name);
    // Repeats are judged on the cleaned text, so two classes that differ as authored but clean to
    // the same name are kept once, at the place of the first. Empty results never enter the set.
    if (!clean.empty() && seen.insert(clean)) kept.push_back(clean);
  }
  return kept;
}

void write_attr_class(std::string& out, const std::vector<std::string>& classes) {
  out += " class=\"";
  bool first = true;
  for (std::string_view name : sanitized_classes(classes)) {
    if (!first) out += ' ';
    first = false;
    common::write_escaped_attr(out, name);
  }
  out += '"';
}

std::string merge_base_class(std::string_view base, const std::vector<std::string>& classes) {
  std::string merged(base);
  for (std::string_view name : sanitized_classes(classes)) {
    // With the base "task-list" and the classes "a", "task-list", "a", the result is "task-list
    // a": the repeated "a" is already gone from the list and the base's own name is skipped here.
    if (name == base) continue;
    merged += ' ';
    merged += name;
  }
  return merged;
}

void write_attrs(std::string& out, const ast::Attrs& attrs) {
  if (attrs.order.empty()) {
    if (attrs.id) write_id_attr(out, *attrs.id);
    if (!attrs.classes.empty()) write_attr_class(out, attrs.classes);
    write_all_keys(out, attrs);
    return;
  }
  // The authored order first ...
  bool id_slot_met = false;
  bool class_slot_met = false;
  AttrNameSet named;
  for (const ast::AttrSlot& slot : attrs.order) {
    if (slot.is_id()) {
      // The flag records that the order has a slot, whether or not an id was there to write; the
      // completion step below relies on it to avoid a second id.
      id_slot_met = true;
      if (attrs.id) write_id_attr(out, *attrs.id);
    } else if (slot.is_class()) {
      class_slot_met = true;
      if (!attrs.classes.empty()) write_attr_class(out, attrs.classes);
    } else {
      write_key_slot(out, attrs, *slot.key_name(), named);
    }
  }
  // ... then whatever it does not name, so that nothing the set holds is lost.
  if (attrs.id && !id_slot_met) write_id_attr(out, *attrs.id);
  if (!attrs.classes.empty() && !class_slot_met) write_attr_class(out, attrs.classes);
  // For an order of key "b" then class, on a set with id, class and keys "a" and "b", the loop
  // above writes "b" and the class, the two lines before this one add the id, and this loop adds
  // "a" last.
  for (const auto& [key, value] : attrs.key_values) {
    if (!named.contains(key)) write_key_if_allowed(out, key, value);
  }
}

void write_attrs(std::string& out, const ast::OptAttrs& attrs) {
  if (attrs) write_attrs(out, *attrs);
}

std::string render_attrs(const ast::OptAttrs& attrs) {
  std::string out;
  write_attrs(out, attrs);
  return out;
}

void write_attrs_for(std::string& out, const ast::OptAttrs& attrs, std::string_view element) {
  // The rewrite yields a value only when it changed something, so in the usual case the caller's
  // set is written directly, without a copy.
  if (std::optional<ast::Attrs> rewritten = rewrite_text_align(attrs, element)) {
    write_attrs(out, *rewritten);
  } else {
    write_attrs(out, attrs);
  }
}

std::string render_attrs_for(const ast::OptAttrs& attrs, std::string_view element) {
  std::string out;
  write_attrs_for(out, attrs, element);
  return out;
}

std::string render_attrs_after_class(const ast::Attrs& attrs) {
  std::string out;
  if (attrs.order.empty()) {
    if (attrs.id) write_id_attr(out, *attrs.id);
    write_all_keys(out, attrs);
    return out;
  }
  AttrNameSet named;
  // A `Class` slot has a null `key_name()` and so matches neither branch, which is how the class
  // stays out of the result.
  for (const ast::AttrSlot& slot : attrs.order) {
    if (slot.is_id()) {
      if (attrs.id) write_id_attr(out, *attrs.id);
    } else if (const std::string* key = slot.key_name()) {
      write_key_slot(out, attrs, *key, named);
    }
  }
  return out;
}

std::string render_attrs_with_base_class(const ast::OptAttrs& attrs, std::string_view base) {
  std::string out;
  if (!attrs) {
    out += " class=\"";
    common::write_escaped_attr(out, base);
    out += '"';
    return out;
  }
  if (attrs->order.empty()) {
    // The class comes before the id here, the reverse of what `write_attrs` does for a set without
    // an order.
    write_base_class_attr(out, base, attrs->classes);
    if (attrs->id) write_id_attr(out, *attrs->id);
    write_all_keys(out, *attrs);
    return out;
  }
  const bool has_class_slot =
      std::any_of(attrs->order.begin(), attrs->order.end(),
                  [](const ast::AttrSlot& slot) { return slot.is_class(); });
  bool class_written = false;
  // The order is searched beforehand because the base class must be written even when no slot asks
  // for it. An order of id then class gives the id first; an order of the id alone gives the class
  // first.
  if (!has_class_slot) {
    write_base_class_attr(out, base, attrs->classes);
    class_written = true;
  }
  AttrNameSet named;
  for (const ast::AttrSlot& slot : attrs->order) {
    if (slot.is_id()) {
      if (attrs->id) write_id_attr(out, *attrs->id);
    } else if (slot.is_class()) {
      // The flag keeps a second `Class` slot from writing the attribute again.
      if (!class_written) write_base_class_attr(out, base, attrs->classes);
      class_written = true;
    } else {
      write_key_slot(out, *attrs, *slot.key_name(), named);
    }
  }
  return out;
}

std::string class_first_attrs(std::string_view base, const ast::OptAttrs& attrs) {
  const StructuralAttrs parts = structural_attrs(base, attrs);
  std::string out = " class=\"";
  common::write_escaped_attr(out, parts.class_value);
  out += '"';
  // The rest is finished attribute text, already escaped by its writers, so it is appended as it
  // is; only the class value still needed escaping.
  out += parts.rest;
  return out;
}

StructuralAttrs structural_attrs(std::string_view base, const ast::OptAttrs& attrs) {
  if (!attrs) return {std::string(base), std::string()};
  std::string class_value =
      attrs->classes.empty() ? std::string(base) : merge_base_class(base, attrs->classes);
  return {std::move(class_value), render_attrs_after_class(*attrs)};
}

ast::OptAttrs strip_keys(const ast::OptAttrs& attrs, std::span<const std::string_view> lower_keys) {
  if (!attrs) return std::nullopt;
  ast::Attrs copy = *attrs;
  // The test looks at the entries alone. A slot naming a listed key that has no entry may
  // therefore stay in the order, where it writes nothing because `write_key_slot` finds no value.
  if (has_listed_key(copy, lower_keys)) remove_listed_keys(copy, lower_keys);
  return copy;
}

std::string render_attrs_without_keys(const ast::OptAttrs& attrs,
                                      std::span<const std::string_view> lower_keys) {
  if (!attrs) return {};
  std::string out;
  if (!has_listed_key(*attrs, lower_keys)) {
    write_attrs(out, *attrs);
    return out;
  }
  ast::Attrs copy = *attrs;
  remove_listed_keys(copy, lower_keys);
  write_attrs(out, copy);
  return out;
}

std::string render_cell_author_attrs(const ast::OptAttrs& attrs,
                                     std::span<const std::string_view> lower_keys) {
  return render_attrs_without_keys(attrs, lower_keys);
}

std::string render_attrs_without_id_for(const ast::OptAttrs& attrs, std::string_view element) {
  if (!attrs) return render_attrs_for(attrs, element);
  // The heading writer uses this when the order names no id: it writes the heading's id itself
  // afterwards, and an authored id left in the set would give the element two.
  return render_attrs_for(copy_without_id(*attrs), element);
}

std::string render_attrs_without_id_and_keys(const ast::OptAttrs& attrs) {
  if (!attrs) return {};
  static constexpr std::string_view kFootnoteLabel[] = {"data-tovel-footnote-label"};
  return render_attrs_without_keys(copy_without_id(*attrs), kFootnoteLabel);
}

std::string render_attrs_after_class_without_keys(const ast::OptAttrs& attrs) {
  if (!attrs) return {};
  static constexpr std::string_view kHref[] = {"href"};
  ast::Attrs copy = *attrs;
  remove_listed_keys(copy, kHref);
  return render_attrs_after_class(copy);
}

std::optional<ast::Attrs> rewrite_text_align(const ast::OptAttrs& attrs,
                                             std::string_view element) {
  if (!attrs || !takes_text_align(element)) return std::nullopt;
  const auto align = first_key_like(*attrs, "align");
  if (align == attrs->key_values.end()) return std::nullopt;

  // The cleaned value is what goes into the declaration, so " Center " becomes "text-align:
  // center;". Other values, such as "justify", return nothing, and the authored key is then
  // written unchanged.
  std::string value(parse::trim_unicode_white_space(align->second));
  for (char& c : value) c = ascii_lowered(c);
  if (value != "left" && value != "right" && value != "center") return std::nullopt;
  const std::string declaration = "text-align: " + value + ";";

  ast::Attrs copy = *attrs;
  // `align` points into the caller's map, so the entry is erased from the copy by its key and not
  // through the iterator. The authored spelling is kept because the slots are compared with it
  // byte for byte.
  const std::string align_key = align->first;
  copy.key_values.erase(align_key);
  const auto is_align_slot = [&align_key](const ast::AttrSlot& slot) {
    const std::string* name = slot.key_name();
    return name != nullptr && *name == align_key;
  };

  const auto style = first_key_like(copy, "style");
  if (style != copy.key_values.end()) {
    // The declaration joins the authored style at its end; the style keeps its place.
    const std::string_view authored = parse::trim_unicode_white_space(style->second);
    // The new text is built in a string of its own because `authored` is a view into the very
    // value that the assignment below replaces.
    std::string joined;
    if (authored.empty()) {
      joined = declaration;
    } else {
      // Both "color: red" and "color: red;" with a centred alignment become "color: red;
      // text-align: center;": the separator supplies the semicolon only when the author left it
      // out.
      joined = std::string(authored) + (authored.ends_with(';') ? " " : "; ") + declaration;
    }
    // Assigning under the key as found keeps the author's spelling, such as "Style", and so the
    // slot that names it still matches.
    copy.key_values[style->first] = std::move(joined);
    std::erase_if(copy.order, is_align_slot);
  } else {
    // A new style stands where the author wrote the alignment.
    copy.key_values.emplace("style", declaration);
    // Renaming every matching slot is harmless when there are several, since `write_key_slot`
    // writes a key only at its first slot. With no such slot the new key is left to the completion
    // step of `write_attrs`.
    for (ast::AttrSlot& slot : copy.order) {
      if (is_align_slot(slot)) slot = ast::AttrSlot::key("style");
    }
  }
  return copy;
}

std::vector<ast::TableColumn> columns_from_attrs(const ast::Attrs& attrs) {
  // The block parser reads the same keys into a table's columns; one rule serves both.
  return parse::table_columns_from_attrs(attrs);
}

// The name is neither filtered nor escaped and the value is not sanitised for it, so callers must
// pass a valid attribute name. Skipping the filter lets the writer emit reserved names while
// authored ones are being dropped.
void write_carrier(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  common::write_escaped_attr(out, value);
  out += '"';
}

void write_bare_carrier(std::string& out) { out += " data-tovel-escaped"; }

std::optional<std::string_view> semantic_value_target(std::string_view element) {
  if (element == "dfn" || element == "abbr") return "title";
  if (element == "time") return "datetime";
  return std::nullopt;
}

bool is_semantic_name(std::string_view name, const Options& options) {
  // "dfn" is not among the fixed names although `semantic_value_target` knows it; it counts as
  // semantic only when an extension lists it.
  if (name == "kbd" || name == "abbr" || name == "time") return true;
  for (const extension::TovelExtension* extension : options.extensions) {
    // The pointer is used without a test, so the options must not hold a null extension.
    const std::span<const std::string_view> names = extension->semantic_span_names();
    if (std::find(names.begin(), names.end(), name) != names.end()) return true;
  }
  return false;
}

}  // namespace tovel::render::html
