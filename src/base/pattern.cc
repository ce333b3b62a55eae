#include "base/pattern.h"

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

}  // namespace

Pattern::Pattern(std::string_view pattern, bool unicode_classes) {
  uint32_t options = PCRE2_UTF | PCRE2_DOLLAR_ENDONLY;
  if (unicode_classes) options |= PCRE2_UCP;
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   options, &error, &error_offset, nullptr);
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
    out = ovector[1] - ovector[0];
  } else if (found == PCRE2_ERROR_NOMATCH) {
    out = std::nullopt;
  } else {
    out = std::unexpected(match_error(found));
  }
  pcre2_match_data_free(data);
  return out;
}

}  // namespace tovel::pattern
