// The engine's one wrapper around PCRE2 (8-bit, UTF): fixed patterns compiled once and shared
// process-wide, matched anchored at the start of a subject, or searched with capture groups
// from any offset of a subject.
//
// Every pattern is compiled with the newline convention LF, so "(?m)^" matches after a line
// feed and never after a lone carriage return, and "$" matches only at the very end of the
// subject (outside multi-line mode).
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
#include <vector>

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

  // The byte range [start, end) of a match or of one capture group in the subject.
  struct Range {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t size() const noexcept { return end - start; }
    friend bool operator==(const Range&, const Range&) = default;
  };
  // One match: entry 0 is the whole match, entry i capture group i, absent when the group took
  // no part in the match.
  struct Match {
    std::vector<std::optional<Range>> groups;

    std::size_t start() const noexcept { return groups[0]->start; }
    std::size_t end() const noexcept { return groups[0]->end; }
    // The text of group `i` in `subject`; empty when the group took no part.
    std::string_view text(std::string_view subject, std::size_t i = 0) const;
  };

  // The first match that starts at or after byte `from` of `subject`. The text before `from`
  // stays visible: "^" never matches at `from` itself unless `from` is 0 or, in multi-line
  // mode, follows a line feed, and look-behinds see the earlier bytes.
  //
  // `subject` must be well-formed UTF-8 (Python strings always are; other callers check
  // once with `unicode::is_well_formed_utf8`): PCRE2's own check would read the whole subject
  // on every call. A failure of the match itself (its match, depth or heap limit) is a defect
  // and stops the engine: it is never read as "no match".
  std::optional<Match> search(std::string_view subject, std::size_t from = 0) const;
  // The match that starts exactly at byte `from`, or none; as `search` otherwise.
  std::optional<Match> match_at(std::string_view subject, std::size_t from = 0) const;

 private:
  void* code_;  // pcre2_code_8
};

}  // namespace tovel::pattern
