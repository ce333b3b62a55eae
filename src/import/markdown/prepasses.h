// The source passes the Markdown import runs before its one parse, each correcting one
// reading of the pull parser so that its events say what the author wrote:
// - the heading tab repair: tabs around an ATX heading's closing "#" run read as spaces;
// - the table e-mail repair: an angle-bracket e-mail autolink whose local part holds "\|",
//   inside a table cell, becomes a bracketed link (the parser splits it at the cell's pipe);
// - the native destinations: inline links whose destination the parser refuses (a raw one cut
//   off with a parenthesis still open, an angle one continued after a backslash and a line
//   feed) get filler letters in its place and keep the real destination in a map;
// - the bare-URL preparation and the single-tilde strikethrough, shared with the Markdown
//   assessment (import/markdown_gfm_autolinks.h, import/markdown_strike.h).
//
// Invariants: the two repairs add no line feed, so line numbers hold; the native destinations
// keep the byte length and UTF-8 of their input, and every key of their map is the offset of a
// "[" or "!"; a text without a pass's trigger (a tab; "\|", "@" and "<"; "](") is returned
// without a parse or a copy; nothing here fails.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "commonmark/parser.h"
#include "import/markdown_gfm_autolinks.h"
#include "import/markdown_strike.h"

namespace tovel::import::markdown {

using import::BareLink;
using import::prepare_urls;
using import::PreparedUrls;
using markdown_strike::PreparedStrikes;

// ATX headings whose closing "#" run has tabs around it: those tabs as spaces. None when the
// text needs no repair.
std::optional<std::string> repair_heading_tabs(std::string_view text, commonmark::Options options);

// Angle-bracket e-mail autolinks with an escaped pipe in their local part, inside table cells,
// as bracketed links. None when the text needs no repair.
std::optional<std::string> normalize_table_email_autolinks(std::string_view text,
                                                           commonmark::Options options);

struct NativeDestinations {
  std::optional<std::string> text;  // same length as the input; absent when nothing changed
  std::unordered_map<std::size_t, std::string> destinations;  // "[" or "!" offset -> destination
};
NativeDestinations prepare_native_destinations(std::string_view text, commonmark::Options options);

}  // namespace tovel::import::markdown
