// The provenance stamp: the language version (and optionally the tool) under which a document
// was last written, read from the end of its source.
//
// Two spellings are read. A last line "%%", optional blanks, "tovel-version:" and the version
// up to the first ";", optionally followed by "generated-by:" and the generator; or a trailing
// block closed by a line of three or more "%" whose "tovel-version:" and "generated-by:" lines
// set the fields, read upwards to an opening line of "%" or to the top of the source (the
// uppermost line of each key wins). Nothing in the engine writes stamps.
//
// Invariants:
// - Both functions are pure and total: a missing, misspelt or unreadable stamp is no stamp,
//   and an unreadable version component reads as 0. Nothing here fails.
// - The source is read once from its end; only the two values are copied out of it.
// - Line feeds (each with a carriage return right before it) at the very end of the source
//   are not part of the last line, so a stamp reads the same under LF and CR LF endings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovel::import {

// What a stamp declares. `version` is trimmed of White_Space and never empty in the one-line
// form (the block form allows an empty version); `generated_by` is trimmed, absent when the
// stamp names no generator, and may be empty in the block form.
struct Stamp {
  std::string version;
  std::optional<std::string> generated_by;

  friend bool operator==(const Stamp&, const Stamp&) = default;
};

// The stamp that ends `source`, or none.
std::optional<Stamp> read_stamp(std::string_view source);

// Whether the document is worth reviewing under `current_version`: true without a stamp,
// else whether the stamp's version is lower. Versions compare component by component (split
// at "."), a missing component counting as 0, each read as an unsigned 64-bit decimal number
// with an optional leading "+"; anything else in a component (a sign, a blank, a letter, an
// overflow, nothing at all) reads as 0.
bool needs_review(std::string_view source, std::string_view current_version);

// The language version this engine targets, which `needs_review` compares against when the
// caller names none.
inline constexpr std::string_view kTargetLanguageVersion = "0.1";

}  // namespace tovel::import
