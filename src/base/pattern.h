// The engine's one wrapper around PCRE2 (8-bit, UTF): fixed patterns compiled once and shared
// process-wide, matched anchored at the start of a subject.
//
// Invariants:
// - A `Pattern` is immutable once built, so one value may be matched from any thread; each
//   match makes its own match data.
// - A fixed pattern that does not compile is a defect and stops the engine with the pattern
//   and PCRE2's message.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tovel::pattern {

class Pattern {
 public:
  // Compiles `pattern` as UTF; with `unicode_classes`, \p, \w, \d and the POSIX classes use
  // Unicode properties (PCRE2_UCP). "$" matches only at the very end of the subject.
  Pattern(std::string_view pattern, bool unicode_classes);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // The length of the match that starts at the first byte of `subject`, or none.
  std::optional<std::size_t> match_prefix(std::string_view subject) const;

 private:
  void* code_;  // pcre2_code_8
};

}  // namespace tovel::pattern
