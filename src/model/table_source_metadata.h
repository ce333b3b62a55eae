// Table row-group metadata: the division of a table's rows into a head, bodies and a foot,
// as Tovel source writes it in five attribute keys of the table.
//
//   "header-rows"       one count: rows of the head (a bare key means 1)
//   "footer-rows"       one count: rows of the foot (a bare key means 1)
//   "body-rows"         counts separated by ",": rows of each body, in order
//   "body-header-rows"  one count per body: its leading header rows
//   "body-header-cols"  one count or an empty item per body: its row-header columns
//
// `row_groups` reads the keys (the block parser, the HTML table writer and the HTML importer);
// `add_row_groups` writes groups back as keys (the canonical writer and the HTML importer).
//
// Invariants:
// - A count is a text of ASCII digits only, white space around it aside, below 2^53 (so that
//   every reader of the exchange format holds it exactly). Signs, inner spaces and larger
//   values are refused.
// - `row_groups` either describes every row exactly once (head + bodies + foot = the row
//   count) or gives nothing; the groups it builds carry no attributes.
// - `add_row_groups` only ever adds keys that are missing, each with a key slot at the end of
//   the authored order; it never changes a value that is there, and writes nothing when the
//   keys already read back as the given groups.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "model/ast.h"

namespace tovel::table_source_metadata {

inline constexpr std::string_view kHeaderRowsKey = "header-rows";
inline constexpr std::string_view kFooterRowsKey = "footer-rows";
inline constexpr std::string_view kBodyRowsKey = "body-rows";
inline constexpr std::string_view kBodyHeaderRowsKey = "body-header-rows";
inline constexpr std::string_view kBodyHeaderColsKey = "body-header-cols";

// The row groups that the keys of `attrs` describe for a table of `row_count` rows; absent
// when no key is present, a value is malformed, or the groups do not cover exactly the rows.
std::optional<ast::TableRowGroups> row_groups(const ast::Attrs& attrs, uint64_t row_count);

// Adds the keys that make `row_groups` read `groups` back (attributes of the groups aside),
// unless the keys already do.
void add_row_groups(ast::Attrs& attrs, const ast::TableRowGroups& groups);

}  // namespace tovel::table_source_metadata
