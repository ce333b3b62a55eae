// List tables as ordinary tables: an admonition of kind "list-table" holding a two-level list
// (rows of cell lists) becomes a `Table`, which the Markdown writer writes as a pipe table.
//
// Invariants:
// - Only the exact shape converts: one child, a list, every item of which opens with a list.
//   Anything else stays the admonition it is, and nothing is reported.
// - The conversion depends on the admonition alone, so every walk that needs the table (ids,
//   heading ids, the block writer) gets the same one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/ast.h"

namespace tovel::render_markdown {

std::optional<ast::Table> list_table_as_table(const ast::Admonition& admonition);

// A count attribute: absent 0, empty or blank 1, else a positive leading integer or 0.
std::uint64_t list_table_count(const std::string* value);

}  // namespace tovel::render_markdown
