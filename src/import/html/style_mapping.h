// The HTML importer's reading of CSS: of a "style" attribute it keeps only the alignments
// that Tovel can spell ("align" everywhere, "valign" on table cells); every other declaration
// is a loss the caller reports.
//
// Invariants:
// - Declarations are (property, value) pairs, both trimmed of Unicode white space and
//   lower-cased in ASCII; nothing else of CSS is interpreted (no comments, escapes, quotes or
//   priority markers), so "center !important" is not "center".
// - Safe mode maps only "text-align" left, right or center on "td" and "th"; the other modes
//   map "text-align" on any element and "vertical-align" on cells.
// - Pure functions of their arguments.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "import/migration.h"
#include "model/ast.h"

namespace tovel::html_import {

using import::HtmlImportMode;

struct StyleDeclaration {
  std::string property;
  std::string value;
  friend bool operator==(const StyleDeclaration&, const StyleDeclaration&) = default;
};

// An alignment read from CSS: a horizontal one (the attribute "align") or, on table cells, a
// vertical one ("valign").
struct StyleSlot {
  enum class Kind : std::uint8_t { Align, VerticalAlign };
  Kind kind = Kind::Align;
  ast::TableAlign align = ast::TableAlign::Left;
  ast::TableVerticalAlign valign = ast::TableVerticalAlign::Top;
  friend bool operator==(const StyleSlot&, const StyleSlot&) = default;
};

// The declarations of a style text in the order written; a piece without ":" or with an
// empty property is skipped.
std::vector<StyleDeclaration> style_declarations(std::string_view style);

// The mode-free rule: "text-align" left/right/center on any element, "vertical-align"
// top/middle/bottom on "td" and "th".
std::optional<StyleSlot> mapped_style_slot(std::string_view element, std::string_view property,
                                           std::string_view value);

// The slot a declaration fills in this import mode.
std::optional<StyleSlot> style_slot(HtmlImportMode mode, std::string_view element,
                                    std::string_view property, std::string_view value);

// "align" or "valign".
std::string_view style_slot_attribute_name(const StyleSlot& slot);

// "left", "right" or "center".
std::string_view table_align_value(ast::TableAlign align);

// The attribute names that the declarations of a style text fill on this element
// (`Importer::style_filled_attribute_names` reads the element's "style" with it).
std::vector<std::string> filled_attribute_names(HtmlImportMode mode, std::string_view element,
                                                std::string_view style);

// The style step of the attribute mapping: sets "align" in `key_values` for a mapped
// horizontal alignment on an element that is not a table cell (the table mapping reads a
// cell's style itself), and gives the properties of the declarations no slot takes, in
// order, for the caller to report.
std::vector<std::string> apply_style(HtmlImportMode mode, std::string_view element,
                                     std::string_view style,
                                     std::map<std::string, std::string>& key_values);

}  // namespace tovel::html_import
