// What each referable id of a document is called.
//
// The plain text of inline lists, and the titles of figure group panels, which caption
// numbering and the cross-reference index share.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "ast.h"

namespace tovel::parse {

// Target id to plain title text, ordered bytewise.
using TitleMap = std::map<std::string, std::string>;

// The plain text of an inline list: texts, code, glyphs and alt texts, with line breaks as
// spaces; generated spans, raw output, symbols, heading references, notes and critic markup
// give nothing.
std::string plain_inlines_parse(std::span<const ast::InlineNode> inlines);

// Titles the table and figure panels of a numbered figure group: panel k (counting only
// tables and figures, from 0) with an id not yet titled becomes "{prefix} {number}{letters}",
// the letters being k + 1 in bijective base 26 ("a" ... "z", "aa", ...).
void register_panel_titles(const ast::BlockList& panels, std::string_view prefix,
                           std::uint64_t number, TitleMap& titles);

}  // namespace tovel::parse
