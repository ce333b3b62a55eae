// Heading id slugs, the text-lookup key of heading titles, and the stamping of chosen ids
// into a tree.
//
// `slugify_parse` is the one slug function of the engine: the parser's heading index, the
// HTML renderer's id assignment, the fast path, the writers, the extensions, include
// expansion, the HTML importer and the linter all call it, so a heading gets the same id
// whoever asks.
//
// Invariants:
// - `slugify_parse` is pure and total: the same text, flag and mode always give the same
//   slug, and the slug is never empty.
// - A slug holds ASCII letters and digits, single "-" separators between them (never
//   leading or trailing) and, unless the mode asks for ASCII only, non-ASCII characters.
//   Case changes only when lower-casing is asked for.
// - Text that is all ASCII never reaches NFC, the typographic replacements or the
//   transliteration table: none of them changes ASCII.
// - Nothing allocates per character; the slug is built in one or two passes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "model/ast.h"
#include "model/option_modes.h"

namespace tovel::passes {

// The heading id slug of a plain title, lower-cased and transliterated as `settings` ask.
std::string slugify_parse(std::string_view text, HeadingIdSettings settings);

// What `slug_run` does with characters outside ASCII.
enum class NonAscii : std::uint8_t { Keep, Drop };

// The separator-collapsing core of `slugify_parse`: ASCII letters and digits are kept,
// non-ASCII characters as `non_ascii` asks, and every run of other characters becomes one "-"
// between kept ones. Case is never changed.
std::string slug_run(std::string_view text, NonAscii non_ascii);

// The text in NFC with the invisible characters that would split or hide parts of an id
// removed: soft hyphen, zero-width space and joiners, word joiner, byte order mark, and the
// bidirectional embeddings, overrides and isolates. The left-to-right and right-to-left marks
// stay.
std::string sanitize_id_source(std::string_view text);

// The key under which heading titles are looked up by text: runs of U+0020 collapsed to one,
// none at either end, then NFC. Other white space and case are kept.
std::string normalize_heading_label(std::string_view text);

// Writes ids into the headings of `blocks`, taking them from the front of `ids` in visiting
// order: the blocks in order, and inside list items, block quotes, divs, figure groups,
// admonitions, directives, definitions and figures that show a block quote. A heading that
// already has an id keeps it; the id taken for it is dropped. When `ids` runs out the walk
// stops. `ids` is left holding the ids not taken, so one list can be spread over several
// block lists (the body, then each footnote body).
void stamp_heading_ids_in(ast::BlockList& blocks, std::span<std::string>& ids);

}  // namespace tovel::passes
