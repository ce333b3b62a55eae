// The element and text tests that the block walk, the inline mapping and several mappers
// share; `Importer::block` itself (one element in block position turned into blocks, by its
// local name) is defined beside them in block_mapping.cc.
//
// Invariants:
// - Names are compared exactly, as the HTML5 parser gives them.
// - Layout white space is space, tab, line feed, form feed and carriage return.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/html/importer.h"

namespace tovel::html_import {

// The reasons for the attributes of an element that was unwrapped, or dropped as empty.
inline constexpr std::string_view kReasonUnwrapped =
    "the element was unwrapped and has no node to carry it";
inline constexpr std::string_view kReasonDropped =
    "the empty element was dropped and has no node to carry it";

// Attribute names joined with ", ", as the reports list them.
inline std::string join_attr_names(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// The 28 block element names ("p", "h1" to "h6", "ul", ..., "tovel-footnote-placement").
bool is_block_tag_name(std::string_view name);

// True when the run is not empty and every node is a non-empty `Text` of layout white space.
bool is_layout_only(const ast::InlineList& run);

// True for a DOM text node that is empty or holds only layout white space.
bool dom_text_is_layout_only(const Node* node);

// True for an element whose last "display" declaration in its style is "none".
bool hidden_by_style(const Node* node);

// The attributes without every class `name`, and without the class slots of the authored
// order when no class is left; none when no id, class or key is left.
ast::OptAttrs without_class_and_slots(ast::OptAttrs attributes, std::string_view name);

// The container kind an element names through its mapped classes: the first class of a `div`
// when it is an identifier; the first admonition kind among the classes of an `aside` that has
// the class "admonition"; nothing for any other element.
std::optional<std::string> container_from(std::string_view name, const ast::OptAttrs& attributes);

}  // namespace tovel::html_import
