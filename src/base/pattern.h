// The engine's one wrapper around PCRE2 (8-bit, UTF): fixed patterns compiled once and shared
// process-wide, matched anchored at the start of a subject.
//
// Invariants:
// - A `Pattern` is immutable once built, so one value may be matched from any thread; each
//   match makes its own match data.
// - A fixed pattern that does not compile is a defect and stops the engine with the pattern
//   and PCRE2's message.
// - A match that PCRE2 could not decide (a match or depth limit, a subject that is not UTF-8)
//   is an error, never "no match": each caller says what is sound for it.
// - PCRE2 checks the whole subject's UTF-8 before matching, so a match costs the subject's
//   length: callers that match at many places hand over a bounded piece (a line, a window).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace tovel::pattern {

// Why a match could not be decided.
enum class MatchError : uint8_t {
  Limit,   // the match, depth, heap or JIT stack limit stopped the search
  BadUtf,  // the subject is not valid UTF-8
  Other,   // any other failure PCRE2 reports (no memory for its work)
};

// The length of a match (none when the pattern does not match), or why no answer was found.
using PrefixMatch = std::expected<std::optional<std::size_t>, MatchError>;

class Pattern {
 public:
  // Compiles `pattern` as UTF; with `unicode_classes`, \p, \w, \d and the POSIX classes use
  // Unicode properties (PCRE2_UCP). "$" matches only at the very end of the subject.
  Pattern(std::string_view pattern, bool unicode_classes);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // The match that starts at the first byte of `subject`.
  PrefixMatch match_prefix(std::string_view subject) const;

 private:
  void* code_;  // pcre2_code_8
};

}  // namespace tovel::pattern
