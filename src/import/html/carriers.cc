/*
 * Turns the carrier attributes of a DOM element back into the source detail they record, such as a
 * list marker, column widths or an id slot. A `carries_*` function tests one carrier by itself,
 * and the matching `reads_*` function also refuses it when a carrier that contradicts it holds as
 * well. `contradictory_carriers` is built from the same `carries_*` tests, so the two sides agree
 * on what a conflict is and have to be changed together. No state is kept between calls, so their
 * order does not matter.
 */
#include "import/html/carriers.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "base/chars.h"
#include "model/label_key.h"
#include "parse/label_spelling.h"
#include "render/html/roundtrip.h"

namespace tovel::html_import {
namespace {

constexpr std::string_view kDjotPrefix = "data-djot-";

bool present(const html5::Node* node, std::string_view name) {
  return carrier(node, name).has_value();
}

// ASCII digits only, fitting the type.
template <typename Number>
std::optional<Number> digits_value(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Signs, spaces and points are refused here, so "+5" and "5 " give nothing, while leading zeros
  // pass and "007" gives 7.
  for (char c : text) {
    if (!parse::is_ascii_digit(c)) return std::nullopt;
  }
  Number value = 0;
  // A number too large for the type comes back as an error, not as a wrapped value:
  // "99999999999999999999" gives nothing for a 64-bit type.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Looks at direct children only; a heading nested in a further element does not count as the
// heading of the section.
const html5::Node* first_heading_child(const html5::Node* section) {
  for (const html5::Node* child : section->children()) {
    const html5::Element* element = child->as_element();
    if (element != nullptr && is_heading_tag(element->local_name())) return child;
  }
  return nullptr;
}

bool has_valid_reference_carrier(const html5::Node* link) {
  auto ref = carrier(link, "data-tovel-ref");
  return ref && parse::reference_label_has_definition_spelling(*ref);
}

bool href_not_empty(const html5::Node* link) {
  auto href = attribute(link, "href");
  return href && !href->empty();
}

// Every attribute of the element is the named carrier in its canonical spelling.
bool only_own_carrier(const html5::Element* element, std::string_view name) {
  // An element without attributes passes this loop, so callers test separately that the carrier is
  // there. A "data-djot-" spelling fails it, because `reserved_carrier_name` gives nothing for
  // that prefix.
  for (const html5::Attribute& attribute : element->attributes()) {
    auto reserved = reserved_carrier_name(attribute.local_name);
    if (!reserved || *reserved != name) return false;
  }
  return true;
}

}  // namespace

bool is_heading_tag(std::string_view name) {
  return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

std::optional<std::string_view> reserved_carrier_name(std::string_view name) {
  if (name.size() >= kDjotPrefix.size() &&
      parse::ascii_lowered_equals(name.substr(0, kDjotPrefix.size()), kDjotPrefix)) {
    return std::nullopt;
  }
  return tovel::canonical(name);
}

bool valid_footnote_carrier_label(std::string_view label) {
  if (label_key(label).empty()) return false;
  return label.find_first_of("[]|\n\r") == std::string_view::npos;
}

bool reads_tight(const html5::Node* list) { return present(list, "data-tovel-tight"); }

// An absent attribute compares unequal to the text, so it reads as false without a test of its
// own; the marker readers below rely on the same comparison.
bool reads_delim(const html5::Node* list) { return attribute(list, "data-delim") == ")"; }

std::optional<char32_t> reads_bullet_char(const html5::Node* list) {
  if (carrier(list, "data-marker") == "*") return U'*';
  return std::nullopt;
}

bool reads_ordered_marker(const html5::Node* list) { return carrier(list, "data-marker") == ")"; }

std::optional<char32_t> reads_break_char(const html5::Node* rule) {
  auto value = carrier(rule, "data-char");
  if (value == "*") return U'*';
  if (value == "_") return U'_';
  return std::nullopt;
}

bool reads_task_state(const html5::Node* item) {
  auto state = attribute(item, "data-task-state");
  // The length is tested before the first character is taken, which keeps an empty value from
  // being indexed and refuses longer ones such as "xx".
  if (!state || state->size() != 1 ||
      std::string_view("x->?_").find((*state)[0]) == std::string_view::npos) {
    return false;
  }
  // Only "x" asks for a checked box; the other four states ask for an unchecked one.
  bool want_checked = *state == "x";
  for (const html5::Node* child : item->children()) {
    const html5::Element* element = child->as_element();
    if (element == nullptr || element->local_name() != "input") continue;
    auto type = attribute(child, "type");
    if (!type || !parse::ascii_lowered_equals(*type, "checkbox")) continue;
    // A checkbox in the wrong state does not end the search: with state "x", an unchecked box
    // followed by a checked one still gives true. Only direct children of the item are looked at.
    if (attribute(child, "checked").has_value() == want_checked) return true;
  }
  return false;
}

std::optional<std::string> reads_code_label(const html5::Node* pre) {
  auto value = carrier(pre, "data-tovel-label");
  if (!value || value->find_first_of("\n\r]") != std::string_view::npos) return std::nullopt;
  // The label is given only when the `pre` has a direct `code` child, whatever else stands beside
  // it.
  for (const html5::Node* child : pre->children()) {
    const html5::Element* element = child->as_element();
    if (element != nullptr && element->local_name() == "code") return std::string(*value);
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint64_t>> reads_separator_widths(const html5::Node* table) {
  auto value = carrier(table, "data-tovel-col-widths");
  if (!value || parse::trim_unicode_white_space(*value).empty()) return std::nullopt;
  std::vector<std::uint64_t> widths;
  std::string_view rest = *value;
  while (true) {
    std::size_t comma = rest.find(',');
    // When no comma is left, `comma` is npos and `substr` takes the whole rest, so the last piece
    // needs no special case.
    std::string_view piece = parse::trim_unicode_white_space(rest.substr(0, comma));
    auto width = digits_value<std::uint64_t>(piece);
    // One bad piece refuses the whole list. "3, 5" gives 3 and 5, but "3,,5" and "3," fail on
    // their empty piece, and 0 or 1001 fail on the range.
    if (!width || *width < 1 || *width > 1000) return std::nullopt;
    widths.push_back(*width);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return widths;
}

bool carries_explicit_id(const html5::Node* node) {
  auto id = attribute(node, "id");
  return present(node, "data-tovel-explicit-id") && id && !id->empty();
}

bool reads_explicit_id(const html5::Node* node) {
  // An element with both id carriers is read neither as explicit nor as generated, since each
  // reader refuses when the other carrier holds.
  return carries_explicit_id(node) && !present(node, "data-tovel-generated-id");
}

bool carries_generated_section(const html5::Node* node) {
  return present(node, "data-tovel-generated-id");
}

bool reads_generated_section(const html5::Node* node) {
  return carries_generated_section(node) && !carries_explicit_id(node);
}

std::optional<std::size_t> reads_id_slot(const html5::Node* section) {
  if (!reads_explicit_id(section)) return std::nullopt;
  auto value = carrier(section, "data-tovel-id-slot");
  if (!value) return std::nullopt;
  auto slot = digits_value<std::size_t>(*value);
  if (!slot) return std::nullopt;
  const html5::Node* heading = first_heading_child(section);
  if (heading == nullptr) return std::nullopt;
  std::size_t counted = 0;
  for (const html5::Attribute& attribute : heading->as_element()->attributes()) {
    // Counts the attributes among which the id can be placed, so the id itself and the reserved
    // carriers are left out.
    if (attribute.local_name != "id" && !reserved_carrier_name(attribute.local_name)) ++counted;
  }
  // A slot equal to the count is valid and means after the last attribute: a heading with `class`,
  // `title` and `id` counts 2, so slots 0 to 2 pass and 3 is refused.
  if (*slot > counted) return std::nullopt;
  return slot;
}

bool carries_xref(const html5::Node* link) {
  if (!present(link, "data-tovel-xref")) return false;
  auto href = attribute(link, "href");
  if (!href || href->size() < 2 || (*href)[0] != '#') return false;
  // The search starts after the "#", so the target is at least one character long and holds no
  // space, line break or ">": "#intro" passes, "#a b" does not.
  return href->find_first_of("\n\r >", 1) == std::string_view::npos;
}

bool reads_xref(const html5::Node* link) {
  // The mode passed here has no effect, because `contradictory_carriers` consults it for the
  // "span" tag alone.
  return carries_xref(link) && !contradictory_carriers(link, "a", HtmlImportMode::kSafe);
}

bool reads_autolink(const html5::Node* link) {
  if (!present(link, "data-tovel-autolink") || !href_not_empty(link)) return false;
  if (has_valid_reference_carrier(link)) return false;
  return !carries_xref(link);
}

std::optional<std::string> carries_escaped(const html5::Node* span) {
  if (!present(span, "data-tovel-escaped")) return std::nullopt;
  // The element's text read only as far as a second character: the carrier is read before the
  // element's content is charged to the budgets, so a large content must cost nothing here.
  std::string content;
  // The lead byte gives the width of the first character, and more bytes than that mean a second
  // one has begun: "é" and then "x" is 3 bytes against a width of 2.
  auto too_long = [&] {
    return !content.empty() && content.size() > parse::utf8_width(content[0]);
  };
  std::vector<const html5::Node*> stack{span};
  while (!stack.empty() && !too_long()) {
    const html5::Node* top = stack.back();
    stack.pop_back();
    if (top->kind() == html5::NodeKind::text) {
      std::string_view data = top->data();
      // A UTF-8 character has at most four bytes, so five are enough to show that a second one
      // follows, however long the text is.
      content.append(data.substr(0, std::min<std::size_t>(data.size(), 5)));
      continue;
    }
    // Children are pushed from last to first, so the stack gives them back in document order and
    // `content` begins with the first character of the element.
    for (const html5::Node* child = top->last_child(); child != nullptr;
         child = child->previous_sibling()) {
      stack.push_back(child);
    }
  }
  // The final comparison also refuses a character cut short, whose bytes are fewer than its lead
  // byte announces.
  if (content.empty() || too_long() || parse::utf8_width(content[0]) != content.size()) {
    return std::nullopt;
  }
  return content;
}

std::optional<std::string> carries_raw_format(const html5::Node* span, HtmlImportMode mode) {
  auto value = carrier(span, "data-tovel-raw");
  if (!value) return std::nullopt;
  std::string_view format = parse::trim_unicode_white_space(*value);
  if (format.empty()) return std::nullopt;
  for (char c : format) {
    if (!parse::is_ascii_alnum(c) && c != '-') return std::nullopt;
  }
  // Raw HTML is the one format that could smuggle markup past the safe modes.
  if (parse::ascii_lowered_equals(format, "html") && mode != HtmlImportMode::kRoundtrip) {
    return std::nullopt;
  }
  return std::string(format);
}

std::optional<std::string> reads_escaped(const html5::Node* span, HtmlImportMode mode) {
  // A raw format that the mode refuses does not stand in the way here: with "html" outside
  // kRoundtrip, `carries_raw_format` gives nothing and the escaped character is still read.
  if (carries_raw_format(span, mode)) return std::nullopt;
  return carries_escaped(span);
}

std::optional<std::string> reads_raw_format(const html5::Node* span, HtmlImportMode mode) {
  if (carries_escaped(span)) return std::nullopt;
  return carries_raw_format(span, mode);
}

bool reads_substitution(const html5::Node* span) {
  const html5::Element* element = span != nullptr ? span->as_element() : nullptr;
  if (element == nullptr || !only_own_carrier(element, "data-tovel-substitution")) return false;
  // Needed besides `only_own_carrier`, which is also true for a span with no attributes.
  if (!attribute(span, "data-tovel-substitution")) return false;
  const html5::Node* first = span->first_child();
  if (first == nullptr) return false;
  const html5::Node* second = first->next_sibling();
  // Exactly two child nodes are allowed, so even white space between the `del` and the `ins` makes
  // a third node and refuses the carrier.
  if (second == nullptr || second->next_sibling() != nullptr) return false;
  const html5::Element* del = first->as_element();
  const html5::Element* ins = second->as_element();
  return del != nullptr && ins != nullptr && del->local_name() == "del" &&
         ins->local_name() == "ins" && del->attributes().empty() && ins->attributes().empty();
}

bool reads_caption_number(const html5::Node* span) {
  const html5::Element* element = span != nullptr ? span->as_element() : nullptr;
  if (element == nullptr || !attribute(span, "data-tovel-caption-number")) return false;
  if (!only_own_carrier(element, "data-tovel-caption-number")) return false;
  // A comment refuses the carrier just as an element does, while a span with no children is
  // accepted.
  for (const html5::Node* child : span->children()) {
    if (child->kind() != html5::NodeKind::text) return false;
  }
  return true;
}

std::optional<std::pair<std::string_view, std::string_view>> contradictory_carriers(
    const html5::Node* node, std::string_view tag, HtmlImportMode mode) {
  if (tag == "a") {
    bool xref = carries_xref(node);
    // The order of the tests decides which pair is named: a link holding xref, reference and
    // autolink carriers gives the xref and reference pair.
    if (xref && has_valid_reference_carrier(node)) {
      return std::pair{std::string_view("data-tovel-xref"), std::string_view("data-tovel-ref")};
    }
    bool autolink = present(node, "data-tovel-autolink") && href_not_empty(node);
    if (xref && autolink) {
      return std::pair{std::string_view("data-tovel-xref"),
                       std::string_view("data-tovel-autolink")};
    }
    // A footnote label conflicts with the xref only; beside an autolink carrier it makes no pair.
    if (xref) {
      auto label = carrier(node, "data-tovel-footnote-label");
      if (label && valid_footnote_carrier_label(*label)) {
        return std::pair{std::string_view("data-tovel-xref"),
                         std::string_view("data-tovel-footnote-label")};
      }
    }
    if (autolink && has_valid_reference_carrier(node)) {
      return std::pair{std::string_view("data-tovel-autolink"), std::string_view("data-tovel-ref")};
    }
    return std::nullopt;
  }
  if (is_heading_tag(tag) || tag == "section") {
    if (present(node, "data-tovel-generated-id") && carries_explicit_id(node)) {
      return std::pair{std::string_view("data-tovel-generated-id"),
                       std::string_view("data-tovel-explicit-id")};
    }
    return std::nullopt;
  }
  if (tag == "span" && carries_escaped(node) && carries_raw_format(node, mode)) {
    return std::pair{std::string_view("data-tovel-escaped"), std::string_view("data-tovel-raw")};
  }
  return std::nullopt;
}

}  // namespace tovel::html_import
