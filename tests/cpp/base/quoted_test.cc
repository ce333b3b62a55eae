#include "base/quoted.h"

#include <gtest/gtest.h>

#include <string>

namespace tovel::quoted_tests {
namespace {

TEST(Quoted, EscapesQuotesBackslashesControlsAndUnprintables) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"Static", "\"Static\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
      // C1 control, zero-width space (format), no-break space, line separator, private use.
      {"\xC2\x85", "\"\\u{85}\""},
      {"a\xE2\x80\x8B" "b", "\"a\\u{200b}b\""},
      {"\xC2\xA0", "\"\\u{a0}\""},
      {"\xE2\x80\xA8", "\"\\u{2028}\""},
      {"\xEE\x80\x81", "\"\\u{e001}\""},
      // Letters, marks and symbols are shown as they are.
      {"Stra\xC3\x9F" "e \xE2\x84\xA2 e\xCC\x81", "\"Stra\xC3\x9F" "e \xE2\x84\xA2 e\xCC\x81\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quoted_form(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace tovel::quoted_tests
