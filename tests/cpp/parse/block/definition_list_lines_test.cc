#include "parse/block/definition_list_lines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace tovel::parse::definition_list_lines_tests {
namespace {

using namespace std::string_literals;

TEST(DefinitionListLines, TermLineNeedsFlushColonsSpaceAndText) {
  struct Case {
    std::string line;
    bool term;
  };
  const Case cases[] = {
      {":: Apple", true},
      {"::  Apple  ", true},
      {"::Apple", false},    // no space after the colons
      {"::\tApple", false},  // a tab in third place does not count
      {" :: Apple", false},  // no indentation
      {":: \t ", false},     // only blanks after the space
      {"::", false},
      {":: ", false},
      {"\0L\0:: Apple"s, false},  // the lazy-line marker is not skipped
  };
  for (const Case& c : cases) EXPECT_EQ(is_definition_list_start(c.line), c.term) << c.line;
}

TEST(DefinitionListLines, DescriptionPrefixIsLenientAndKeepsTrailingBlanks) {
  struct Case {
    std::string line;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {": text", "text"},
      {":   text  ", "text  "},   // trailing blanks are kept
      {"\t  :\ttext", "text"},    // any indentation; a tab after the colon counts
      {":: text", std::nullopt},  // two colons are a term shape, not a description
      {":text", std::nullopt},    // the colon must be followed by a blank
      {": \t ", std::nullopt},    // nothing but blanks after the colon
      {":", std::nullopt},
      {"text : x", std::nullopt},      // the first non-blank character must be the colon
      {"\0L\0: text"s, std::nullopt},  // the lazy-line marker is not skipped
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> got = strip_description_prefix(c.line);
    ASSERT_EQ(got.has_value(), c.text.has_value()) << c.line;
    if (got) {
      EXPECT_EQ(*got, *c.text) << c.line;
    }
  }
}

}  // namespace
}  // namespace tovel::parse::definition_list_lines_tests
