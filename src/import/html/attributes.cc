#include "import/html/attributes.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "base/chars.h"
#include "import/html/admonition_titles.h"
#include "import/html/carriers.h"
#include "import/html/style_mapping.h"
#include "model/extension.h"
#include "passes/slug.h"
#include "common/escape.h"
#include "render/html/attrs.h"
#include "common/plain_flatten.h"
#include "render/tovel/attrs.h"

namespace tovel::html_import {
namespace {

std::string_view tag_of(const html5::Node* node) {
  const html5::Element* element = node != nullptr ? node->as_element() : nullptr;
  return element != nullptr ? element->local_name() : std::string_view();
}

std::string label_of(const Importer& importer, std::string_view key) {
  auto found = importer.options.labels.find(std::string(key));
  if (found != importer.options.labels.end()) return found->second;
  return std::string(extension::label_default(key));
}

bool ascii_starts_with_on(std::string_view name) {
  return name.size() >= 2 && parse::ascii_lowered(name[0]) == 'o' &&
         parse::ascii_lowered(name[1]) == 'n';
}

bool is_semantic_span_tag(std::string_view tag) {
  return tag == "abbr" || tag == "time" || tag == "samp" || tag == "cite" || tag == "var" ||
         tag == "kbd" || tag == "dfn";
}

// The refusal of a "style" attribute that reaches `refusal` (raw HTML reporting; the mapping
// itself reads styles through the style step).
AttributeRefusal style_refusal(std::string_view value) {
  std::string decoded = common::decoded_style_value(value);
  std::string lowered = decoded;
  for (char& c : lowered) c = parse::ascii_lowered(c);
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
  };
  std::size_t from = 0;
  while (true) {
    std::size_t open = lowered.find("url(", from);
    if (open == std::string::npos) break;
    std::size_t start = open + 4;
    while (start < lowered.size() && is_space(lowered[start])) ++start;
    std::size_t end;
    if (start < lowered.size() && (lowered[start] == '"' || lowered[start] == '\'')) {
      char quote = lowered[start];
      ++start;
      end = lowered.find(quote, start);
    } else {
      end = lowered.find(')', start);
    }
    if (end == std::string::npos) break;
    std::string_view url(decoded.data() + start, end - start);
    while (!url.empty() && is_space(url.front())) url.remove_prefix(1);
    while (!url.empty() && is_space(url.back())) url.remove_suffix(1);
    if (common::has_denied_url_scheme(url)) {
      return {"style with a denied URL scheme in a declaration value", "", true,
              MigrationSeverity::kError};
    }
    from = end + 1;
  }
  if (common::sanitize_attr_value("style", value) != value) {
    return {"style with a construct the CSS sanitizer refuses", "", true,
            MigrationSeverity::kError};
  }
  return {"style", "", false, MigrationSeverity::kInfo};
}

// One entry of the derived-attribute list: an attribute the HTML writer generates, with the
// values it would write.
struct Derived {
  std::string_view name;
  std::vector<std::string> accepted;
};

const Importer::Backrefs& backrefs_of(Importer& importer, const html5::Node* parent) {
  auto found = importer.backrefs.find(parent);
  if (found != importer.backrefs.end()) return found->second;
  Importer::Backrefs entry;
  std::string text;
  std::size_t ordinal = 0;
  for (const html5::Node* child : parent->children()) {
    if (tag_of(child) == "a" && has_class(child, "index-backref")) {
      entry.ordinals.emplace(child, ++ordinal);
    } else {
      text += flat_text(child);
    }
  }
  entry.term = std::string(parse::trim_unicode_white_space(text));
  return importer.backrefs.emplace(parent, std::move(entry)).first->second;
}

// The element nearest before `node` among its parent's children.
const html5::Node* previous_element(const html5::Node* node) {
  for (const html5::Node* before = node->previous_sibling(); before != nullptr;
       before = before->previous_sibling()) {
    if (before->is_element()) return before;
  }
  return nullptr;
}

std::vector<Derived> derived_attributes(Importer& importer, const html5::Node* node,
                                        std::string_view tag, const ast::Attrs& mapped) {
  std::vector<Derived> list;
  auto mapped_class = [&](std::string_view name) {
    return std::find(mapped.classes.begin(), mapped.classes.end(), name) != mapped.classes.end();
  };
  if (tag == "a" && mapped_class("index-backref")) {
    const html5::Node* parent = node->parent();
    if (parent != nullptr) {
      const Importer::Backrefs& backrefs = backrefs_of(importer, parent);
      auto ordinal = backrefs.ordinals.find(node);
      if (ordinal != backrefs.ordinals.end() && !backrefs.term.empty()) {
        std::string label = label_of(importer, "indexBackref");
        list.push_back({"aria-label",
                        {label + " " + backrefs.term,
                         label + " " + backrefs.term + " " + std::to_string(ordinal->second)}});
      }
    }
  } else if (tag == "pre") {
    if (attribute(node, "role") == "img" && !mapped.classes.empty()) {
      list.push_back({"role", {"img"}});
      list.push_back({"aria-label", {mapped.classes.front()}});
    }
  } else if (tag == "div") {
    if (mapped_class("tabs")) {
      list.push_back({"role", {"group", "tablist"}});
      list.push_back({"aria-label", {label_of(importer, "tabsGroup")}});
    } else if (mapped_class("code-group")) {
      list.push_back({"role", {"group"}});
      list.push_back({"aria-label", {label_of(importer, "codeGroup")}});
    } else if (mapped_class("tabs-panel") || mapped_class("code-group-panel")) {
      list.push_back({"role", {"group"}});
      std::string_view label_class = mapped_class("tabs-panel") ? "tabs-label" : "code-group-label";
      const html5::Node* before = previous_element(node);
      if (before != nullptr && has_class(before, label_class)) {
        list.push_back({"aria-label", {flat_text(before)}});
      }
    }
  } else if (tag == "section") {
    if (attribute(node, "role") == "doc-endnotes") {
      list.push_back({"role", {"doc-endnotes"}});
      list.push_back({"aria-label", {label_of(importer, "endnotes")}});
    }
  } else if (tag == "aside" && mapped_class("admonition")) {
    static constexpr std::string_view kKinds[] = {"tip",    "note",    "info",    "quote",
                                                  "danger", "warning", "success", "example"};
    for (const std::string& name : mapped.classes) {
      if (std::find(std::begin(kKinds), std::end(kKinds), name) == std::end(kKinds)) continue;
      std::string key = "admonition" + name;
      key[10] = static_cast<char>(key[10] - ('a' - 'A'));
      std::string_view label = extension::label_default(key);
      if (!label.empty()) list.push_back({"aria-label", {std::string(label)}});
      break;
    }
    // The writer labels the admonition by its generated title paragraph.
    for (const html5::Node* child : node->children()) {
      if (!is_counted_admonition_title(child)) continue;
      if (auto id = attribute(child, "id")) list.push_back({"aria-labelledby", {std::string(*id)}});
      break;
    }
  } else if (tag == "p" && mapped_class("admonition-title") && is_counted_admonition_title(node)) {
    if (auto id = predicted_title_id(importer, node)) list.push_back({"id", {std::move(*id)}});
  }
  return list;
}

void apply_derived(const std::vector<Derived>& list, ast::Attrs& attrs) {
  for (const Derived& entry : list) {
    auto accepted = [&](std::string_view value) {
      return std::find(entry.accepted.begin(), entry.accepted.end(), value) != entry.accepted.end();
    };
    if (entry.name == "id") {
      if (attrs.id && accepted(*attrs.id)) {
        attrs.id.reset();
        std::erase_if(attrs.order, [](const ast::AttrSlot& slot) { return slot.is_id(); });
      }
      continue;
    }
    for (auto it = attrs.key_values.begin(); it != attrs.key_values.end(); ++it) {
      if (!parse::ascii_lowered_equals(it->first, entry.name)) continue;
      if (accepted(it->second)) attrs.key_values.erase(it);
      break;
    }
  }
}

}  // namespace

std::vector<std::string_view> class_pieces(std::string_view value) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < value.size()) {
    parse::DecodedChar decoded = parse::decode_char_at(value, i);
    std::size_t width = decoded.width == 0 ? 1 : decoded.width;
    if (parse::is_unicode_white_space(decoded.cp)) {
      if (start != std::string_view::npos) pieces.push_back(value.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += width;
  }
  if (start != std::string_view::npos) pieces.push_back(value.substr(start));
  return pieces;
}

bool has_class(const html5::Node* node, std::string_view name) {
  auto value = attribute(node, "class");
  if (!value) return false;
  for (std::string_view piece : class_pieces(*value)) {
    if (piece == name) return true;
  }
  return false;
}

std::optional<std::string> first_class(const html5::Node* node) {
  auto value = attribute(node, "class");
  if (!value) return std::nullopt;
  auto pieces = class_pieces(*value);
  if (pieces.empty()) return std::nullopt;
  return std::string(pieces.front());
}

std::vector<std::string> attr_names(const ast::Attrs& attrs) {
  std::vector<std::string> names;
  if (attrs.id) names.emplace_back("id");
  if (!attrs.classes.empty()) names.emplace_back("class");
  for (const auto& [key, value] : attrs.key_values) names.push_back(key);
  return names;
}

ast::OptAttrs without_structural_class(ast::OptAttrs attrs, std::string_view name) {
  if (!attrs) return attrs;
  std::erase(attrs->classes, name);
  if (attrs->classes.empty() && !attrs->id && attrs->key_values.empty()) return ast::OptAttrs();
  return attrs;
}

std::vector<ast::AttrSlot> slot_order_from_element(const html5::Node* element,
                                                   const ast::Attrs& attrs) {
  std::vector<ast::AttrSlot> slots;
  // Many keys make the linear duplicate test quadratic; a set keeps it linear.
  bool hashed = attrs.key_values.size() >= 7;
  std::unordered_set<ast::AttrSlot> seen;
  auto add = [&](ast::AttrSlot slot) {
    if (hashed) {
      if (!seen.insert(slot).second) return;
    } else if (std::find(slots.begin(), slots.end(), slot) != slots.end()) {
      return;
    }
    slots.push_back(std::move(slot));
  };
  if (const html5::Element* node = element != nullptr ? element->as_element() : nullptr) {
    for (const html5::Attribute& attribute : node->attributes()) {
      if (attribute.local_name == "id") {
        if (attrs.id) add(ast::AttrSlot::id());
      } else if (attribute.local_name == "class") {
        if (!attrs.classes.empty()) add(ast::AttrSlot::class_());
      } else if (attrs.key_values.contains(std::string(attribute.local_name))) {
        add(ast::AttrSlot::key(std::string(attribute.local_name)));
      }
    }
  }
  if (attrs.id) add(ast::AttrSlot::id());
  if (!attrs.classes.empty()) add(ast::AttrSlot::class_());
  for (const auto& [key, value] : attrs.key_values) add(ast::AttrSlot::key(key));
  return slots;
}

bool is_consumed_attribute(const html5::Node* node, std::string_view tag, std::string_view name,
                           HtmlImportMode mode) {
  if (tag == "img" && (name == "src" || name == "alt" || name == "title")) return true;
  if (tag == "a" && (name == "href" || name == "title")) return true;
  if ((tag == "td" || tag == "th") && (name == "rowspan" || name == "colspan")) return true;
  if (tag == "ol" && (name == "type" || name == "start")) return true;
  if (tag == "ol" && name == "data-delim" && attribute(node, "data-delim") == ")") return true;
  if (tag == "li" && name == "data-task-state" && reads_task_state(node)) return true;
  if (tag == "math" && (name == "xmlns" || name == "display" || name == "alttext")) return true;

  auto canonical = reserved_carrier_name(name);
  if (!canonical) return false;
  if (auto pair = contradictory_carriers(node, tag, mode)) {
    if (pair->first == *canonical || pair->second == *canonical) return true;
  }
  std::string_view carrier_name = *canonical;
  bool heading_or_section = is_heading_tag(tag) || tag == "section";
  if (carrier_name == "data-char") return tag == "hr" && reads_break_char(node).has_value();
  if (carrier_name == "data-marker") {
    if (tag == "ul") return reads_bullet_char(node).has_value();
    if (tag == "ol") return reads_ordered_marker(node);
    return false;
  }
  if (carrier_name == "data-tovel-ref") {
    auto value = attribute(node, name);
    if (!value || value->empty()) return false;
    if (tag == "a") return !reads_autolink(node);
    return tag == "img";
  }
  if (carrier_name == "data-tovel-raw") {
    return tag == "span" && reads_raw_format(node, mode).has_value();
  }
  if (carrier_name == "data-tovel-div") {
    return tag == "div" && !carrier(node, "data-tovel-line-block").has_value();
  }
  if (carrier_name == "data-tovel-xref") return tag == "a" && reads_xref(node);
  if (carrier_name == "data-tovel-label") {
    return tag == "pre" && reads_code_label(node).has_value();
  }
  if (carrier_name == "data-tovel-tight") return (tag == "ul" || tag == "ol") && reads_tight(node);
  if (carrier_name == "data-tovel-escaped") {
    return tag == "span" && reads_escaped(node, mode).has_value();
  }
  if (carrier_name == "data-tovel-id-slot") {
    return tag == "section" && reads_explicit_id(node) && reads_id_slot(node).has_value();
  }
  if (carrier_name == "data-tovel-autolink") return tag == "a" && reads_autolink(node);
  if (carrier_name == "data-tovel-line-block") return tag == "div";
  if (carrier_name == "data-tovel-col-widths") {
    return tag == "table" && reads_separator_widths(node).has_value();
  }
  if (carrier_name == "data-tovel-explicit-id")
    return heading_or_section && reads_explicit_id(node);
  if (carrier_name == "data-tovel-generated-id") {
    return heading_or_section && reads_generated_section(node);
  }
  if (carrier_name == "data-tovel-substitution") return tag == "span" && reads_substitution(node);
  if (carrier_name == "data-tovel-caption-number") {
    return tag == "span" && reads_caption_number(node);
  }
  return false;
}

std::optional<AttributeRefusal> attribute_refusal(const html5::Node* node, std::string_view tag,
                                                  std::string_view name, std::string_view value,
                                                  const std::vector<std::string>& filled,
                                                  HtmlImportMode mode) {
  if (common::is_dangerous_attr_name(name)) {
    std::string subject = ascii_starts_with_on(name) ? "event-handler" : "injection-sink";
    subject += " attribute ";
    subject += name;
    return AttributeRefusal{std::move(subject), "", true, MigrationSeverity::kWarning};
  }
  const bool spans_line_break = value.find_first_of("\n\r") != std::string_view::npos;
  constexpr std::string_view kSpansLineBreak =
      ": its value spans a line break, which a Tovel attribute value cannot";
  if (name == "id" && spans_line_break) {
    return AttributeRefusal{std::string(name), std::string(kSpansLineBreak), false,
                            MigrationSeverity::kWarning};
  }
  if (name == "id" || name == "class") return std::nullopt;
  if (render::html::semantic_value_target(tag) == name) return std::nullopt;
  if (name == "style") return style_refusal(value);
  if (std::find(filled.begin(), filled.end(), name) != filled.end()) {
    return AttributeRefusal{std::string(name), ": a mapped CSS declaration already sets it", false,
                            MigrationSeverity::kInfo};
  }
  if (is_consumed_attribute(node, tag, name, mode)) return std::nullopt;
  if (auto canonical = reserved_carrier_name(name)) {
    return AttributeRefusal{"round-trip carrier attribute " + std::string(*canonical), "", false,
                            MigrationSeverity::kInfo};
  }
  if (is_semantic_span_tag(tag) && name == tag) {
    return AttributeRefusal{std::string(name), ": the semantic span's marker owns that key", false,
                            MigrationSeverity::kWarning};
  }
  if (!render_tovel::is_attr_identifier(name)) {
    bool dangerous = !value.empty() && common::sanitize_attr_value(name, value).empty();
    return AttributeRefusal{"unsupported attribute " + std::string(name),
                            ": not spellable as a Tovel attribute name", dangerous,
                            MigrationSeverity::kInfo};
  }
  if (spans_line_break) {
    return AttributeRefusal{std::string(name), std::string(kSpansLineBreak), false,
                            MigrationSeverity::kWarning};
  }
  return std::nullopt;
}

bool is_generated_heading_id(std::string_view id, std::string_view text) {
  std::string slug = passes::slugify_parse(text, HeadingIdSettings{});
  if (id == slug) return true;
  if (!id.starts_with(slug) || id.size() < slug.size() + 2 || id[slug.size()] != '-') return false;
  std::string_view number = id.substr(slug.size() + 1);
  if (number[0] == '0' || number == "1") return false;
  return std::all_of(number.begin(), number.end(), parse::is_ascii_digit);
}

void restore_hoisted_section_id(Importer& importer, const Node* section, std::string_view tag,
                                ast::OptAttrs& section_attrs, ast::BlockList& blocks,
                                std::string_view path) {
  if (tag != "section" || !section_attrs || !section_attrs->id || blocks.empty()) return;
  auto* heading = std::get_if<ast::Heading>(&blocks.front());
  if (heading == nullptr || (heading->attrs && heading->attrs->id)) return;
  std::string id = std::move(*section_attrs->id);
  section_attrs->id.reset();

  if (reads_explicit_id(section)) {
    if (!heading->attrs) heading->attrs = ast::Attrs();
    ast::Attrs& attrs = *heading->attrs;
    attrs.id = id;
    const Node* element = nullptr;
    for (const Node* child : section->children()) {
      if (child->is_element() && is_heading_tag(local_name(child))) {
        element = child;
        break;
      }
    }
    std::vector<ast::AttrSlot> order =
        element != nullptr ? slot_order_from_element(element, attrs) : attrs.order;
    std::erase_if(order, [](const ast::AttrSlot& slot) { return slot.is_id(); });
    if (element == nullptr && order.empty()) {
      if (!attrs.classes.empty()) order.push_back(ast::AttrSlot::class_());
      for (const auto& [key, value] : attrs.key_values) order.push_back(ast::AttrSlot::key(key));
    }
    std::size_t slot = reads_id_slot(section).value_or(0);
    if (slot > order.size()) {
      importer.diag(HtmlImportDiagnosticCode::AttributeDropped,
                    "Dropped data-tovel-id-slot beyond the heading's surviving attribute count",
                    MigrationSeverity::kInfo, path, section);
      slot = 0;
    }
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(slot), ast::AttrSlot::id());
    attrs.order = std::move(order);
    return;
  }
  std::string text =
      common::plain_inlines_typography_at(heading->children, Typography::Glyphs, 0);
  if (!reads_generated_section(section) && !is_generated_heading_id(id, text)) {
    if (!heading->attrs) heading->attrs = ast::Attrs();
    heading->attrs->id = std::move(id);
  }
  // Otherwise the id was generated: the parser makes it again from the heading's text.
}

std::optional<AttributeRefusal> Importer::refusal(const Node* node, std::string_view element_name,
                                                  std::string_view name, std::string_view value,
                                                  const std::vector<std::string>& filled_names) {
  return attribute_refusal(node, element_name, name, value, filled_names, options.mode);
}

std::vector<std::string> Importer::style_filled_attribute_names(const Node* node,
                                                                std::string_view element_name) {
  return filled_attribute_names(options.mode, element_name, attribute(node, "style").value_or(""));
}

ast::OptAttrs Importer::attrs(const Node* node, std::string_view path) {
  const html5::Element* element = node != nullptr ? node->as_element() : nullptr;
  if (element == nullptr) return ast::OptAttrs();
  std::string_view tag = element->local_name();
  HtmlImportMode mode = options.mode;
  // A report about one of the element's attributes names the element, so that keeping the
  // element as raw HTML can withdraw it; at the cap the last record is the truncation record,
  // which names nothing.
  auto report_on_element = [&](HtmlImportDiagnosticCode code, std::string message,
                               MigrationSeverity severity) {
    diag(code, std::move(message), severity, path, node);
    if (!diagnostics.empty() && diagnostics.back().code == code) diagnostics.back().node = node;
  };

  if (auto pair = contradictory_carriers(node, tag, mode)) {
    diag(HtmlImportDiagnosticCode::AttributeDropped,
         fmt::format("Dropped contradictory {} and {} carriers on <{}>", pair->first, pair->second,
                     tag),
         MigrationSeverity::kWarning, path, node);
  }
  std::vector<std::string> filled = style_filled_attribute_names(node, tag);

  ast::Attrs mapped;
  std::vector<std::string_view> seen;
  auto semantic = render::html::semantic_value_target(tag);
  for (const html5::Attribute& item : element->attributes()) {
    std::string_view name = item.local_name;
    std::string_view value = item.value;
    if (name != "id" && name != "class") seen.push_back(name);
    if (name == "style") {
      for (std::string& property : apply_style(mode, tag, value, mapped.key_values)) {
        report_on_element(HtmlImportDiagnosticCode::StyleUnmapped,
                          fmt::format("CSS declaration {} was not mapped", property),
                          MigrationSeverity::kInfo);
      }
      continue;
    }
    if (auto refused = attribute_refusal(node, tag, name, value, filled, mode)) {
      report_on_element(HtmlImportDiagnosticCode::AttributeDropped,
                        fmt::format("Dropped {} on <{}>{}", refused->subject, tag, refused->reason),
                        refused->severity);
      continue;
    }
    if (name == "id") {
      mapped.id = std::string(value);
    } else if (name == "class") {
      for (std::string_view piece : class_pieces(value)) mapped.classes.emplace_back(piece);
    } else if (semantic != name && !is_consumed_attribute(node, tag, name, mode)) {
      mapped.key_values[std::string(name)] = std::string(value);
    }
  }

  apply_derived(derived_attributes(*this, node, tag, mapped), mapped);

  // The order records where the author wrote each slot, so that the writer can put the keys
  // back where they stood; it is only worth keeping when there are keys to place. Names whose
  // attribute did not survive leave slots without a value, which the writer passes over.
  if (for_source && !mapped.key_values.empty()) {
    mapped.order.push_back(ast::AttrSlot::id());
    mapped.order.push_back(ast::AttrSlot::class_());
    for (std::string_view name : seen)
      mapped.order.push_back(ast::AttrSlot::key(std::string(name)));
  }
  if (mapped.empty()) return ast::OptAttrs();
  return ast::OptAttrs(std::move(mapped));
}

}  // namespace tovel::html_import
