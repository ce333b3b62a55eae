// Reserved round-trip carrier attributes.
//
// With carriers on, the HTML writer records what HTML cannot express (explicit and generated
// ids, reference and footnote labels, column widths, raw and escaped text, ...) in reserved
// data attributes, and the HTML importer reads them back. An authored attribute under one of
// these names could pose as a carrier, so the attribute writers drop such names in that mode
// and the importer trusts only the names recognised here.
//
// Invariants:
// - The table holds 21 names, all lower case, in a fixed order.
// - Each of the 19 "data-tovel-" names also answers to its "data-djot-" spelling;
//   "data-marker" and "data-char" have no alias.
// - Names are compared whole, with ASCII letters folded to lower case and nothing else
//   folded.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "model/ast.h"

namespace tovel {

inline constexpr std::array<std::string_view, 21> kReservedCarrierAttributes = {
    "data-marker",
    "data-char",
    "data-tovel-explicit-id",
    "data-tovel-ref",
    "data-tovel-autolink",
    "data-tovel-footnote-label",
    "data-tovel-inline-footnote",
    "data-tovel-col-widths",
    "data-tovel-label",
    "data-tovel-raw",
    "data-tovel-escaped",
    "data-tovel-generated-id",
    "data-tovel-id-slot",
    "data-tovel-tight",
    "data-tovel-src",
    "data-tovel-abbreviations",
    "data-tovel-xref",
    "data-tovel-caption-number",
    "data-tovel-div",
    "data-tovel-line-block",
    "data-tovel-substitution",
};

// The reserved name that `name` stands for, spelled as in the table (a view of static
// storage), or nothing. DATA-DJOT-REF gives "data-tovel-ref"; "data-tovel-ref-x" and
// "data-tovel-" give nothing.
std::optional<std::string_view> canonical(std::string_view name);

// Records one render-loss record ("carrier-attribute-dropped") for every authored attribute
// key of the document that `canonical` recognises: the body, then each footnote body in
// label order, every block, inline, list item, row, cell, term, definition and row group.
// Ids and classes are never reported. Records reach only an installed collector. The walk
// changes nothing; it takes the tree mutably only because the slot walk does.
void report_reserved_attributes(ast::Document& document);

// The slots visitor behind `report_reserved_attributes`: remembers the last position offered
// (a node's position comes before its attributes) and reports each attribute set.
class Reporter {
 public:
  void position_slot(ast::OptPos& pos);
  void attributes(ast::OptAttrs& attrs, bool on_inline);

 private:
  std::optional<ast::Pos> current_position_;
};

}  // namespace tovel
