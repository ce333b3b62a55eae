/*
 * Compiles fixed patterns with PCRE2 and runs them over UTF-8 subjects. The constructor compiles
 * the code once, and the matching methods then only read it through the untyped `code_` pointer.
 * Matching takes two paths: `match_prefix` leaves PCRE2's UTF-8 check on and hands failures back
 * as values, while `search` and `match_at` share `run_match`, which turns that check off and
 * panics on failure. Both paths allocate match data for the call and have to free it by hand.
 */
#include "base/pattern.h"

// Has to stand before the include: it makes the unsuffixed PCRE2 names stand for the 8-bit
// library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>

#include <fmt/format.h>

#include "base/panic.h"

namespace tovel::pattern {

namespace {

pcre2_code* as_code(void* code) { return static_cast<pcre2_code*>(code); }

MatchError match_error(int code) {
  switch (code) {
    case PCRE2_ERROR_MATCHLIMIT:
    case PCRE2_ERROR_DEPTHLIMIT:
    case PCRE2_ERROR_HEAPLIMIT:
    case PCRE2_ERROR_JIT_STACKLIMIT:
      return MatchError::Limit;
    case PCRE2_ERROR_BADUTFOFFSET:
      return MatchError::BadUtf;
    default:
      // The UTF-8 faults are numbered from PCRE2_ERROR_UTF8_ERR21 up to PCRE2_ERROR_UTF8_ERR1.
      if (code >= PCRE2_ERROR_UTF8_ERR21 && code <= PCRE2_ERROR_UTF8_ERR1)
        return MatchError::BadUtf;
      return MatchError::Other;
  }
}

// The compile context every pattern is built with: the newline convention LF, whatever PCRE2
// was configured with.
pcre2_compile_context* line_feed_context() {
  // Built on first use and kept for the life of the process, since every pattern shares it. If the
  // panic throws, the static stays uninitialized and the next call tries again.
  static pcre2_compile_context* const context = [] {
    pcre2_compile_context* made = pcre2_compile_context_create(nullptr);
    if (made == nullptr) panic("no memory for a pattern compile context");
    pcre2_set_newline(made, PCRE2_NEWLINE_LF);
    return made;
  }();
  return context;
}

}  // namespace

Pattern::Pattern(std::string_view pattern, bool unicode_classes) {
  // Without PCRE2_DOLLAR_ENDONLY, "$" would also match just before a line feed that ends the
  // subject.
  uint32_t options = PCRE2_UTF | PCRE2_DOLLAR_ENDONLY;
  if (unicode_classes) options |= PCRE2_UCP;
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   options, &error, &error_offset, line_feed_context());
  // The throw leaves the constructor, so the destructor does not run; there is no compiled code to
  // free at this point.
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    panic(fmt::format("fixed pattern {} does not compile: {}", pattern,
                      reinterpret_cast<const char*>(message)));
  }
  // Without JIT support matching still works, only slower.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  code_ = code;
}

Pattern::~Pattern() { pcre2_code_free(as_code(code_)); }

PrefixMatch Pattern::match_prefix(std::string_view subject) const {
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(as_code(code_), nullptr);
  if (data == nullptr) panic("no memory for a pattern match");
  const int found = pcre2_match(as_code(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                subject.size(), 0, PCRE2_ANCHORED, data, nullptr);
  PrefixMatch out;
  if (found >= 0) {
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    // An empty match gives length 0, which is distinct from the empty optional for no match. For
    // example, "\d+" on "42px" sets the pair to 0 and 2, giving 2.
    out = ovector[1] - ovector[0];
  } else if (found == PCRE2_ERROR_NOMATCH) {
    out = std::nullopt;
  } else {
    out = std::unexpected(match_error(found));
  }
  pcre2_match_data_free(data);
  return out;
}

std::string_view Pattern::Match::text(std::string_view subject, std::size_t i) const {
  if (i >= groups.size() || !groups[i]) return {};
  return subject.substr(groups[i]->start, groups[i]->size());
}

namespace {

// Runs one match of `code` from `from`; none on no match, a defect on any other failure.
std::optional<Pattern::Match> run_match(pcre2_code* code, std::string_view subject,
                                        std::size_t from, uint32_t options) {
  // `from` equal to the size is let through, because a pattern can still match the empty text at
  // the end.
  if (from > subject.size()) return std::nullopt;
  // PCRE2 reads from a character's first byte; an offset inside a character moves to the next.
  while (from < subject.size() && (static_cast<unsigned char>(subject[from]) & 0xC0) == 0x80) {
    // In "éa" (C3 A9 61) with `from` 1 this stops at 2, so an anchored match is then tried at byte
    // 2.
    ++from;
  }
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  if (data == nullptr) panic("no memory for a pattern match");
  const int found = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                                from, options | PCRE2_NO_UTF_CHECK, data, nullptr);
  if (found < 0 && found != PCRE2_ERROR_NOMATCH) {
    // Freed before the panic, because the throw would skip the release at the end. The message
    // needs only the error code.
    pcre2_match_data_free(data);
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(found, message, sizeof message);
    panic(fmt::format("a pattern match failed: {}", reinterpret_cast<const char*>(message)));
  }
  std::optional<Pattern::Match> out;
  if (found > 0) {
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    // The count comes from the pattern, not from `found`, so trailing groups that took no part
    // still get an entry.
    const uint32_t pairs = pcre2_get_ovector_count(data);
    out.emplace();
    out->groups.resize(pairs);
    for (uint32_t i = 0; i < pairs; ++i) {
      if (ovector[2 * i] == PCRE2_UNSET) continue;
      out->groups[i] = Pattern::Range{ovector[2 * i], ovector[2 * i + 1]};
    }
  }
  pcre2_match_data_free(data);
  return out;
}

}  // namespace

std::optional<Pattern::Match> Pattern::search(std::string_view subject, std::size_t from) const {
  return run_match(as_code(code_), subject, from, 0);
}

std::optional<Pattern::Match> Pattern::match_at(std::string_view subject, std::size_t from) const {
  return run_match(as_code(code_), subject, from, PCRE2_ANCHORED);
}

}  // namespace tovel::pattern
