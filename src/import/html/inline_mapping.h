// Free helpers of the inline mapping (the mapping itself is `Importer::inline_`,
// `Importer::inlines_at` and `Importer::flush_inline_run`, declared in importer.h).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "import/html/importer.h"

namespace tovel::html_import {

// The content itself without attributes, else one `Span` holding it and carrying them.
ast::InlineList unwrapped_content(ast::OptAttrs attributes, ast::InlineList content);

// "b", "i", "s", "u", "em", "ins", "del", "sub", "sup", "mark", "strong", "strike": the
// elements whose empty form has no meaning of its own.
bool is_braced_pair_tag(std::string_view name);

// A destination read as a browser's URL parser reads an attribute value: C0 controls and
// spaces stripped at both ends, tabs, line feeds and carriage returns dropped, and every other
// white-space character left percent-encoded byte by byte.
std::string url_destination(std::string_view value);

// The 0-based index of `child` among `children`, the children of `parent`, memoised per parent in
// `cache` (the importer's `sibling_positions`): a cached index is trusted only while the list
// still holds that node there; otherwise the parent's map is rebuilt in one pass.
using SiblingCache = std::unordered_map<const Node*, std::unordered_map<const Node*, std::size_t>>;
std::optional<std::size_t> sibling_position(SiblingCache& cache, const Node* parent,
                                            std::span<Node* const> children, const Node* child);

}  // namespace tovel::html_import
