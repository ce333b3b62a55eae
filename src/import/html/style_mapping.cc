/*
 * Splits the text of a style attribute into lower-cased pairs and decides for each pair whether it
 * names an alignment. `style_slot` puts the rule of the import mode in front of the mode-free
 * lookup. `filled_attribute_names` and `apply_style` use the same parse and the same lookup, one
 * to name the attributes a style takes up, the other to write the value and hand back what found
 * no slot.
 */
#include "import/html/style_mapping.h"

#include "base/chars.h"

namespace tovel::html_import {
namespace {

std::string trimmed_lowered(std::string_view text) {
  std::string out(parse::trim_unicode_white_space(text));
  for (char& c : out) c = parse::ascii_lowered(c);
  return out;
}

bool is_cell(std::string_view element) { return element == "td" || element == "th"; }

std::optional<ast::TableAlign> horizontal(std::string_view value) {
  if (value == "left") return ast::TableAlign::Left;
  if (value == "right") return ast::TableAlign::Right;
  if (value == "center") return ast::TableAlign::Center;
  return std::nullopt;
}

StyleSlot align_slot(ast::TableAlign align) {
  StyleSlot slot;
  slot.kind = StyleSlot::Kind::Align;
  slot.align = align;
  return slot;
}

}  // namespace

std::vector<StyleDeclaration> style_declarations(std::string_view style) {
  std::vector<StyleDeclaration> out;
  std::size_t start = 0;
  // With `<=` a closing ";" yields one last empty piece, which has no colon and is skipped. For
  // "a:b;" the pieces start at 0 and 4, and `start` then becomes 5 and ends the loop.
  while (start <= style.size()) {
    std::size_t end = style.find(';', start);
    if (end == std::string_view::npos) end = style.size();
    std::string_view piece = style.substr(start, end - start);
    // The first colon divides the piece, so "a:b:c" gives the property "a" and the value "b:c".
    std::size_t colon = piece.find(':');
    if (colon != std::string_view::npos) {
      std::string property = trimmed_lowered(piece.substr(0, colon));
      if (!property.empty()) {
        // An empty value is kept. "text-align:" therefore yields a pair that maps to no slot, and
        // `apply_style` returns its property as unmapped.
        out.push_back({std::move(property), trimmed_lowered(piece.substr(colon + 1))});
      }
    }
    start = end + 1;
  }
  return out;
}

std::optional<StyleSlot> mapped_style_slot(std::string_view element, std::string_view property,
                                           std::string_view value) {
  if (property == "text-align") {
    if (auto align = horizontal(value)) return align_slot(*align);
    return std::nullopt;
  }
  // On other elements "vertical-align" falls through to the empty answer at the end, so a vertical
  // slot can arise only for a cell.
  if (property == "vertical-align" && is_cell(element)) {
    StyleSlot slot;
    slot.kind = StyleSlot::Kind::VerticalAlign;
    if (value == "top") {
      slot.valign = ast::TableVerticalAlign::Top;
    } else if (value == "middle") {
      slot.valign = ast::TableVerticalAlign::Middle;
    } else if (value == "bottom") {
      slot.valign = ast::TableVerticalAlign::Bottom;
    } else {
      return std::nullopt;
    }
    return slot;
  }
  return std::nullopt;
}

std::optional<StyleSlot> style_slot(HtmlImportMode mode, std::string_view element,
                                    std::string_view property, std::string_view value) {
  if (mode != HtmlImportMode::kSafe) return mapped_style_slot(element, property, value);
  if (!is_cell(element) || property != "text-align") return std::nullopt;
  if (auto align = horizontal(value)) return align_slot(*align);
  return std::nullopt;
}

std::string_view style_slot_attribute_name(const StyleSlot& slot) {
  return slot.kind == StyleSlot::Kind::Align ? "align" : "valign";
}

std::string_view table_align_value(ast::TableAlign align) {
  switch (align) {
    case ast::TableAlign::Left:
      return "left";
    case ast::TableAlign::Right:
      return "right";
    case ast::TableAlign::Center:
      return "center";
  }
  return "left";
}

std::vector<std::string> filled_attribute_names(HtmlImportMode mode, std::string_view element,
                                                std::string_view style) {
  std::vector<std::string> names;
  for (const StyleDeclaration& declaration : style_declarations(style)) {
    auto slot = style_slot(mode, element, declaration.property, declaration.value);
    if (!slot) continue;
    std::string_view name = style_slot_attribute_name(*slot);
    // Each name is listed once, in the order first filled, however often the style repeats the
    // property.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
  }
  return names;
}

std::vector<std::string> apply_style(HtmlImportMode mode, std::string_view element,
                                     std::string_view style,
                                     std::map<std::string, std::string>& key_values) {
  std::vector<std::string> unmapped;
  for (StyleDeclaration& declaration : style_declarations(style)) {
    auto slot = style_slot(mode, element, declaration.property, declaration.value);
    if (!slot) {
      unmapped.push_back(std::move(declaration.property));
      continue;
    }
    // A cell's alignment belongs to the cell record, which the table mapping fills.
    if (is_cell(element)) continue;
    // The last mapped declaration wins: "text-align:left;text-align:right" leaves "right". An
    // "align" that was in the map before the call is overwritten as well.
    if (slot->kind == StyleSlot::Kind::Align) {
      key_values["align"] = std::string(table_align_value(slot->align));
    }
  }
  return unmapped;
}

}  // namespace tovel::html_import
