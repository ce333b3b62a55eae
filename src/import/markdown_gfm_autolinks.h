// GFM bare autolinks: URLs written without angle brackets ("https://", "http://", "ftp://",
// "www.") and bare e-mail addresses, which the pull parser leaves as text.
//
// `scan_links` finds them in a text. `prepare_urls` finds the bare URLs in the inline content
// of a Markdown source and returns a copy of the source in which every Markdown-active byte
// inside each URL is an apostrophe, so that the main parse reads no emphasis, strikethrough or
// escape inside a URL; the caller builds each link from the unchanged source bytes of its
// range. The Markdown import and the Markdown assessment share both.
//
// Invariants:
// - The prepared text has the input's byte length, and only ASCII bytes are replaced by ASCII
//   bytes, so it stays well-formed UTF-8 and every offset means the same in both texts.
// - `scan_links` results ascend, do not overlap and lie inside the scanned text.
// - Linear: raw HTML terminators are searched once per scan (a failed search stays failed),
//   code spans are paired by one map, a URL's end is reused by later candidates before it,
//   e-mail rewinds stop at the last rejected scan or link, and the domain walk stops once its
//   verdict is known.
// - Texts without a trigger ("://" or "www." for URLs, "@" for addresses) cost one search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commonmark/parser.h"

namespace tovel::import {

// One bare link. `prefix` is one of three constants: "http://" for a "www." link, "mailto:"
// for an address that names no scheme itself, else empty.
struct BareLink {
  std::string_view prefix;
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive
  bool in_table_cell = false;
  friend bool operator==(const BareLink&, const BareLink&) = default;
};

enum class LinkScanKind : std::uint8_t { Urls, EmailAddresses };

// A byte range [first, second) that a scan jumps over whole.
using SkipRange = std::pair<std::size_t, std::size_t>;

enum class MarkdownAware : bool { No = false, Yes = true };

// The bare links of `text`, ascending and disjoint. A Markdown-aware scan does not look inside
// code spans, raw HTML, angle-bracket autolinks or inline links; every scan skips `skip`
// (sorted by start) and takes no URL after a "[" that is still open.
std::vector<BareLink> scan_links(std::string_view text, LinkScanKind kind, MarkdownAware aware,
                                 const std::vector<SkipRange>& skip = {});

struct PreparedUrls {
  std::string text;             // the prepared source; an unchanged copy when not `placed`
  std::vector<BareLink> links;  // relative to the source; empty when not `placed`
  bool placed = false;          // every link fell inside one text event of a parse of `text`
};

// The bare-URL preparation of a Markdown source, parsed with `options`; none when the source
// holds no bare URL.
std::optional<PreparedUrls> prepare_urls(std::string_view source, commonmark::Options options);

// Whether the character at byte `at` of `text` is a host character: not white space, not
// Unicode punctuation, not an ASCII punctuation or symbol byte.
bool host_character(std::string_view text, std::size_t at);

}  // namespace tovel::import
