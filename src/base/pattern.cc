#include "base/pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>

#include <fmt/format.h>

#include "base/panic.h"

namespace tovel::pattern {

namespace {

pcre2_code* as_code(void* code) { return static_cast<pcre2_code*>(code); }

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

std::optional<std::size_t> Pattern::match_prefix(std::string_view subject) const {
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(as_code(code_), nullptr);
  if (data == nullptr) panic("no memory for a pattern match");
  const int found = pcre2_match(as_code(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                subject.size(), 0, PCRE2_ANCHORED, data, nullptr);
  std::optional<std::size_t> out;
  if (found > 0) {
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    out = ovector[1] - ovector[0];
  }
  pcre2_match_data_free(data);
  return out;
}

}  // namespace tovel::pattern
