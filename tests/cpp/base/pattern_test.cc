// The pattern wrapper tells a match, no match and a match it could not decide apart.
#include "base/pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace tovel::pattern {
namespace {

TEST(Pattern, MatchesAnchoredAtTheStart) {
  const Pattern digits("[0-9]+", false);
  EXPECT_EQ(digits.match_prefix("123ab"), PrefixMatch(std::optional<std::size_t>(3)));
  EXPECT_EQ(digits.match_prefix("a123"), PrefixMatch(std::nullopt));
  EXPECT_EQ(digits.match_prefix(""), PrefixMatch(std::nullopt));
  // "$" is the very end, not the end before a final line feed.
  const Pattern word_to_end("a+$", false);
  EXPECT_EQ(word_to_end.match_prefix("aa\n"), PrefixMatch(std::nullopt));
  EXPECT_EQ(word_to_end.match_prefix("aa"), PrefixMatch(std::optional<std::size_t>(2)));
}

TEST(Pattern, UndecidedMatchesAreErrorsNotMisses) {
  // Nested repetition over a subject that finally fails backtracks past the match limit.
  const Pattern backtracking("(\\w+\\s?)*$", false);
  EXPECT_EQ(backtracking.match_prefix(std::string(30, 'a') + "!"),
            PrefixMatch(std::unexpected(MatchError::Limit)));
  const Pattern any(".", false);
  EXPECT_EQ(any.match_prefix("\xFF"), PrefixMatch(std::unexpected(MatchError::BadUtf)));
  EXPECT_EQ(any.match_prefix("a\xC3"), PrefixMatch(std::unexpected(MatchError::BadUtf)));
}

}  // namespace
}  // namespace tovel::pattern
