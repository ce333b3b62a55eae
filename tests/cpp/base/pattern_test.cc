// The pattern wrapper tells a match, no match and a match it could not decide apart, and
// searches with capture groups from any offset.
#include "base/pattern.h"

#include <gtest/gtest.h>

#include <string>

#include "base/panic.h"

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


TEST(PatternSearch, CapturesGroupsAndLeavesAbsentOnesEmpty) {
  const Pattern pattern(R"((a)|(b)(c)?)", false);
  const std::string subject = "xxbz";
  const auto found = pattern.search(subject);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->start(), 2u);
  EXPECT_EQ(found->end(), 3u);
  ASSERT_EQ(found->groups.size(), 4u);
  EXPECT_FALSE(found->groups[1]);
  EXPECT_EQ(found->text(subject, 2), "b");
  EXPECT_FALSE(found->groups[3]);
  EXPECT_EQ(found->text(subject, 3), "");
}

TEST(PatternSearch, TheTextBeforeTheOffsetStaysVisible) {
  // "^" alone never matches at a non-zero offset; in multi-line mode it does after a line
  // feed, and never after a lone carriage return.
  const Pattern start("^x", false);
  const Pattern line_start("(?m)^x", false);
  EXPECT_FALSE(start.search("ax", 1));
  EXPECT_FALSE(line_start.search("ax", 1));
  EXPECT_EQ(line_start.search("a\nx", 1)->start(), 2u);
  EXPECT_EQ(line_start.search("a\r\nx", 0)->start(), 3u);
  EXPECT_FALSE(line_start.search("a\rx", 0));
  // A look-behind reads bytes before the offset; the match starts at or after it.
  const Pattern behind("(?<=a)b", false);
  EXPECT_EQ(behind.search("ab", 1)->start(), 1u);
  EXPECT_FALSE(behind.search("abab", 4));
  EXPECT_EQ(Pattern("b", false).search("bab", 1)->start(), 2u);
}

TEST(PatternSearch, DollarIsTheEndOfTheSubjectAndAnchoringHoldsAtTheOffset) {
  const Pattern end("x$", false);
  EXPECT_FALSE(end.search("x\n"));
  EXPECT_TRUE(end.search("ax"));
  const Pattern word("b+", false);
  EXPECT_FALSE(word.match_at("abbb", 0));
  const auto at = word.match_at("abbb", 1);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->end(), 4u);
}

TEST(PatternSearch, UnicodeClassesWhenAsked) {
  const std::string subject = "a\u3000\u00e9";
  EXPECT_EQ(Pattern(R"(\s)", true).search(subject)->start(), 1u);
  EXPECT_FALSE(Pattern(R"(\s)", false).search(subject));
  EXPECT_EQ(Pattern(R"(\w$)", true).search(subject)->text(subject), "\u00e9");
  // An offset inside a character moves on to the next character.
  EXPECT_EQ(Pattern("\u00e9|a", false).search("\u00e9a", 1)->start(), 2u);
}

TEST(PatternSearch, AFailedMatchIsADefectNotANoMatch) {
  // Nested repetition over a long run that finally fails exhausts PCRE2's match limit.
  const Pattern pattern(R"(^(a|aa)+$)", false);
  const std::string subject = std::string(200, 'a') + "b";
  EXPECT_THROW(pattern.search(subject), EngineDefect);
}

}  // namespace
}  // namespace tovel::pattern
