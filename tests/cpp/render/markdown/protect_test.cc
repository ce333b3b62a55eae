#include "render/markdown/protect.h"

#include <gtest/gtest.h>

#include <string>

#include "render/markdown/tokens.h"

namespace tovel::render_markdown {
namespace {

TEST(MarkdownLineStarts, BlockMarkersAtLineStartsAreEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"- a", "\\- a"},
      {"+ a", "\\+ a"},
      {"> a", "\\> a"},
      {"1. a", "1\\. a"},
      {"12) a", "12\\) a"},
      {"1234567890. a", "1234567890. a"},
      {"a\n-", "a\n\\-"},
      {"a\n+", "a\n+"},
      {"+", "\\+"},
      {"a\n1.", "a\n1."},
      {"1.", "1\\."},
      {"a\n===", "a\n\\==="},
      {"===", "==="},
      {"* * *", "\\* * *"},
      {"**", "**"},
      {"_ _ _", "\\_ _ _"},
      {"a\n- - -", "a\n\\- - -"},
      {"a\n---", "a\n\\---"},
      {"a\n   \nb", "a\nb"},
      {"   - a", "\\- a"},
      {"a   \nb", "a\nb"},
      {"a  \\\nb", "a\\\nb"},
      {"", ""},
      // A line that begins inside a code span is left alone.
      {"x `a\n- b` y", "x `a\n- b` y"},
      {"x `a\n  - b` y", "x `a\n  - b` y"},
      // Inside a span a backslash is content: the run after it closes the span.
      {"``a\\``\n- b", "``a\\``\n\\- b"},
  };
  for (const auto& [text, protected_text] : cases) {
    EXPECT_EQ(protect_paragraph_list_markers(text), protected_text) << text;
  }
}

TEST(MarkdownLineStarts, AStartingTokenIsReplacedByItsEscapedCharacter) {
  const std::string underscore = *carriers()[0];
  const std::string stop = *carriers()[7];
  const TokenCountsScope counts;
  EXPECT_EQ(protect_paragraph_list_markers(underscore + " _ _"), "\\_ _ _");
  EXPECT_EQ(protect_paragraph_list_markers("1" + stop + " a"), "1\\. a");
  // Each replaced token is counted as seen, so the writer's collision check stays balanced.
  EXPECT_EQ(SEEN[0], 1u);
  EXPECT_EQ(SEEN[7], 1u);
}

}  // namespace
}  // namespace tovel::render_markdown
