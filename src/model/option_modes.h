// The typed choices of the option record that travel on their own, past the record, into
// the parser's passes, the writers, the profile filter and the extensions: how smart
// punctuation is spelled, and how generated heading ids are made.
//
// Invariants:
// - Each enumerator keeps the number it has always had as its value, so a record built by
//   an older caller (or written into a test table) means the same thing.
// - A function that makes heading ids takes both heading id choices as one
//   `HeadingIdSettings`, never as a flag and a mode side by side.
#pragma once

#include <cstdint>
#include <string_view>

namespace tovel {

// How writers spell a smart punctuation node (and how the profile filter spells the text it
// makes of the nodes it flattens).
enum class Typography : std::uint8_t {
  // Every node as its typographic glyph.
  Glyphs = 0,
  // Every node as the author typed it.
  AsTyped = 1,
  // The four quote kinds as the author typed them, the others as glyphs.
  QuotesAsTyped = 2,
};

// Whether a smart punctuation node of `kind` is written with the author's spelling (its
// value) under `typography` rather than as its glyph. The kind is looked at only when the
// quote kinds are the question, so the glyph mode costs no string comparison.
constexpr bool keeps_typed_spelling(Typography typography, std::string_view kind) {
  if (typography == Typography::AsTyped) return true;
  if (typography != Typography::QuotesAsTyped) return false;
  return kind == "left_single_quote" || kind == "right_single_quote" ||
         kind == "left_double_quote" || kind == "right_double_quote";
}

// How a generated heading id spells the characters outside ASCII.
enum class HeadingIdMode : std::uint8_t {
  // Non-ASCII letters are kept as they are.
  Unicode = 0,
  // Characters the transliteration table knows become their ASCII spelling; the rest stay.
  Transliterate = 1,
  // Transliterated, and whatever is still outside ASCII is dropped.
  AsciiOnly = 2,
};

// How the document's generated heading ids are made: the option record's lowercase flag and
// heading id mode, carried together because every slug reads both.
struct HeadingIdSettings {
  bool lowercase_heading_ids = false;
  HeadingIdMode heading_id_mode = HeadingIdMode::Unicode;
  friend bool operator==(const HeadingIdSettings&, const HeadingIdSettings&) = default;
};

}  // namespace tovel
