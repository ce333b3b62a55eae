// Spans, semantic spans and inline extensions.
#include "render/html/inline_spans.h"

#include <algorithm>
#include <optional>
#include <string>

#include "model/extension.h"
#include "common/escape.h"
#include "render/html/attrs.h"
#include "render/html/writer.h"

namespace tovel::render::html {
namespace {

constexpr std::array<std::string_view, 7> kSemanticMasterOrder = {"abbr", "time", "samp", "var",
                                                                  "kbd",  "cite", "dfn"};

bool always_semantic(std::string_view name) {
  return name == "abbr" || name == "time" || name == "kbd";
}

bool is_semantic_element_name(std::string_view name) {
  return std::find(kSemanticMasterOrder.begin(), kSemanticMasterOrder.end(), name) !=
         kSemanticMasterOrder.end();
}

// The first extension that lists semantic span names, if any.
bool some_extension_lists_names(const Options& options) {
  return std::any_of(options.extensions.begin(), options.extensions.end(),
                     [](const extension::TovelExtension* extension) {
                       return !extension->semantic_span_names().empty();
                     });
}

bool some_extension_lists(const Options& options, std::string_view name) {
  return std::any_of(options.extensions.begin(), options.extensions.end(),
                     [&](const extension::TovelExtension* extension) {
                       const auto names = extension->semantic_span_names();
                       return std::find(names.begin(), names.end(), name) != names.end();
                     });
}

// Span flags kept in the span's frame: the matched names (bit i for master name i), and
// whether the abbreviation flag was raised and what it held before.
constexpr std::uint32_t kMatchedMask = 0x7f;
constexpr std::uint32_t kRaisedSuppress = 1u << 8;
constexpr std::uint32_t kPreviousSuppress = 1u << 9;
// Inline extension flags: written as a semantic element rather than a span.
constexpr std::uint32_t kExtensionElement = 1;

std::size_t master_index(std::string_view name) {
  return static_cast<std::size_t>(
      std::find(kSemanticMasterOrder.begin(), kSemanticMasterOrder.end(), name) -
      kSemanticMasterOrder.begin());
}

// The attribute that carries a semantic element's value.
std::optional<std::string_view> value_attribute(std::string_view name) {
  if (name == "abbr" || name == "dfn") return "title";
  if (name == "time") return "datetime";
  return std::nullopt;
}

// The attributes of the outermost element: the span's own attributes without the candidate
// names (R), its value attribute first unless R carries one already.
ast::Attrs outer_semantic_attrs(const ast::Attrs& attrs, const SemanticNames& order,
                                std::string_view name) {
  ast::Attrs outer = attrs;
  const auto candidate = [&](std::string_view key) {
    return std::find(order.begin(), order.end(), key) != order.end();
  };
  std::erase_if(outer.key_values, [&](const auto& entry) { return candidate(entry.first); });
  std::erase_if(outer.order, [&](const ast::AttrSlot& slot) {
    const std::string* key = slot.key_name();
    return key != nullptr && candidate(*key);
  });
  const std::optional<std::string_view> value_name = value_attribute(name);
  const auto value = attrs.key_values.find(std::string(name));
  if (value_name && !value->second.empty() &&
      !outer.key_values.contains(std::string(*value_name))) {
    outer.key_values.emplace(std::string(*value_name), value->second);
    outer.order.insert(outer.order.begin(), ast::AttrSlot::key(std::string(*value_name)));
  }
  return outer;
}

// The attributes of an inner element: its value attribute alone.
void write_inner_semantic_attrs(std::string& out, const ast::Attrs& attrs, std::string_view name) {
  const std::optional<std::string_view> value_name = value_attribute(name);
  if (!value_name) return;
  const auto value = attrs.key_values.find(std::string(name));
  if (value->second.empty()) return;
  write_attr_key_value(out, *value_name, value->second);
}

}  // namespace

SemanticNames semantic_span_order(const Options& options) {
  SemanticNames order;
  const bool extended = some_extension_lists_names(options);
  for (std::string_view name : kSemanticMasterOrder) {
    if (always_semantic(name) || (extended && some_extension_lists(options, name))) {
      order.names[order.count++] = name;
    }
  }
  return order;
}

// A span whose keys name semantic elements is written as those elements, the first matched
// name innermost; only the outermost carries the author's other attributes. The wrappers do
// not depend on the content, so they are written around it as the walk passes.
void HtmlWriter::open(const walk::WalkEvent& event, const ast::Span& node) {
  top().flags = 0;
  if (!node.attrs) {
    out += "<span>";
    return;
  }
  const ast::Attrs& attrs = *node.attrs;
  const SemanticNames order = semantic_span_order(options);
  std::uint32_t matched = 0;
  std::size_t outermost = 0;
  for (std::size_t i = 0; i < order.count; ++i) {
    if (attrs.key_values.contains(std::string(order.names[i]))) {
      matched |= 1u << master_index(order.names[i]);
      outermost = i;
    }
  }
  if (matched == 0) {
    out += "<span";
    write_attrs(out, attrs);
    out += '>';
    return;
  }
  // Opening tags from the outermost in.
  for (std::size_t i = outermost + 1; i-- > 0;) {
    const std::string_view name = order.names[i];
    if ((matched & (1u << master_index(name))) == 0) continue;
    out += '<';
    out += name;
    if (i == outermost) {
      write_attrs(out, outer_semantic_attrs(attrs, order, name));
    } else {
      write_inner_semantic_attrs(out, attrs, name);
    }
    out += '>';
  }
  top().flags = matched;
  // Applied abbreviations inside an abbreviation span are plain text.
  if (attrs.key_values.contains("abbr")) {
    top().flags |= kRaisedSuppress | (state.suppress_abbreviation ? kPreviousSuppress : 0);
    state.suppress_abbreviation = true;
  }
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::Span& node) {
  const std::uint32_t flags = top().flags;
  if ((flags & kRaisedSuppress) != 0) {
    state.suppress_abbreviation = (flags & kPreviousSuppress) != 0;
  }
  const std::uint32_t matched = flags & kMatchedMask;
  if (matched == 0) {
    out += "</span>";
    return;
  }
  // Closing tags from the innermost out: master order is nesting order.
  for (std::size_t i = 0; i < kSemanticMasterOrder.size(); ++i) {
    if ((matched & (1u << i)) == 0) continue;
    out += "</";
    out += kSemanticMasterOrder[i];
    out += '>';
  }
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Span& owner) {}

// An inline extension node: the first extension that renders it, else a semantic element
// (when some extension lists semantic names) or a span with the class "ext-{name}".
void HtmlWriter::open(const walk::WalkEvent& event, const ast::InlineExtension& node) {
  if (!options.extensions.empty()) ++state_dependent_writes_;  // the extensions answer
  const extension::RenderContext context{options, 0, nullptr};
  for (const extension::TovelExtension* extension : options.extensions) {
    if (std::optional<std::string> html = extension->render_inline_extension(node, context)) {
      out += *html;
      skip_children();
      top().left_out = true;
      return;
    }
  }
  if (some_extension_lists_names(options) && is_semantic_element_name(node.name)) {
    out += '<';
    out += node.name;
    write_attrs(out, node.attrs);
    out += '>';
    top().flags = kExtensionElement;
    return;
  }
  out += "<span";
  out += render_attrs_with_base_class(node.attrs, "ext-" + node.name);
  out += '>';
  top().flags = 0;
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::InlineExtension& node) {
  if ((top().flags & kExtensionElement) != 0) {
    out += "</";
    out += node.name;
    out += '>';
  } else {
    out += "</span>";
  }
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge,
                           const ast::InlineExtension& owner) {}

}  // namespace tovel::render::html
