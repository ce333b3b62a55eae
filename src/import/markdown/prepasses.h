// The source passes the Markdown import runs before its one parse, and the event repairs that
// go with them: the heading tab and table e-mail repairs, the GFM bare-autolink preparation,
// the native destinations the parser refuses, and the single-tilde strikethrough separators.
//
// These passes do not rewrite anything yet: each gives the answer it gives for a text in which
// it finds nothing to do (the text unchanged, no bare links, no recorded destinations, no
// separators, no resolved references). The driver calls them exactly where their work belongs,
// so filling one in changes only this file's implementation.
//
// Invariants (kept by every future implementation too): the bare-link, destination and strike
// passes keep every byte offset of their input, apart from the 7-byte separators the strike
// pass inserts at the offsets it lists; nothing here fails.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commonmark/parser.h"

namespace tovel::import::markdown {

// ATX headings whose closing "#" run has tabs around it: those tabs as spaces. None when the
// text needs no repair.
std::optional<std::string> repair_heading_tabs(std::string_view text);

// Angle-bracket e-mail autolinks with an escaped pipe in their local part, inside table cells,
// as bracketed links. None when the text needs no repair.
std::optional<std::string> normalize_table_email_autolinks(std::string_view text);

// One bare web link of the text.
struct BareLink {
  std::string prefix;  // what goes before the link text in its destination
  std::size_t start = 0;
  std::size_t end = 0;
  bool in_table_cell = false;
};

struct PreparedUrls {
  std::string text;  // same length as the input
  std::vector<BareLink> links;
  bool placed = true;  // every link fell inside one text event of a parse of `text`
};

// The bare-link preparation; none when the text holds no bare web link.
std::optional<PreparedUrls> prepare_urls(std::string_view text, commonmark::Options options);

struct NativeDestinations {
  std::string text;                                 // same length as the input
  std::map<std::size_t, std::string> destinations;  // link start offset -> destination
};
NativeDestinations prepare_native_destinations(std::string_view text, commonmark::Options options);

// A reference the strike pass resolved itself, by the link's (start, end) range.
struct StrikeReference {
  std::string destination;
  std::string title;
  bool explicit_title = false;
};

struct PreparedStrikes {
  std::string text;                   // the text the parser reads
  std::vector<std::size_t> inserted;  // ascending offsets of "<!---->" in `text`
  std::map<std::pair<std::size_t, std::size_t>, StrikeReference> references;

  // The broken-link callback's answer for an unresolved reference.
  std::optional<commonmark::LinkAnswer> reference(const commonmark::BrokenLink& link) const;
};
PreparedStrikes prepare_strikes(std::string_view text, commonmark::Options options);

// A range of the base text that an event standing for a literal underscore run becomes, or
// none for every other event.
std::optional<std::pair<std::size_t, std::size_t>> literal_underscore(
    std::string_view base, const commonmark::Event& event, std::size_t start, std::size_t end);

}  // namespace tovel::import::markdown
