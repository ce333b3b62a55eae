/*
 * Exercises the splitter that cuts a leading metadata block off a text and the helpers that judge
 * its parts: the rest of the opener line, the key and value lines, and the shape of the content.
 * The split tests check the block, its parsed values and the remaining body together, since a
 * refused opener must leave the whole text in the body. The position test runs the source through
 * normalisation first, because positions refer to the normalised text.
 */
#include "parse/frontmatter.h"

#include <gtest/gtest.h>

#include "parse/normalize.h"

namespace tovel::parse::frontmatter_tests {
namespace {

TEST(SplitFrontmatter, SplitsYamlWithItsMapAndPosition) {
  const std::string text = "---\ntitle: A\n---\nBody\n";
  const FrontmatterSplit split = split_frontmatter(text, true);
  // The fatal assertion ends the test here, before an empty optional would be dereferenced below.
  ASSERT_TRUE(split.frontmatter);
  EXPECT_EQ(split.frontmatter->format, "yaml");
  EXPECT_EQ(split.frontmatter->content, "title: A");
  EXPECT_EQ(split.values, (FrontmatterMap{{"title", "A"}}));
  EXPECT_EQ(split.body, "Body\n");
  ASSERT_TRUE(split.frontmatter->pos);
  const ast::Pos& pos = *split.frontmatter->pos;
  EXPECT_EQ(pos.start_line, 1u);
  EXPECT_EQ(pos.start_column, 1u);
  EXPECT_EQ(pos.start_offset, 0u);
  EXPECT_EQ(pos.end_line, 3u);
  EXPECT_EQ(pos.end_column, 4u);
  // Lines and columns start at 1, offsets at 0, and the end is exclusive: the closer's hyphens sit
  // at offsets 13 to 15, so the end is offset 16, column 4.
  EXPECT_EQ(pos.end_offset, 16u);

  // The second argument only asks for the position; without it the block is still split off.
  EXPECT_FALSE(split_frontmatter(text, false).frontmatter->pos);
}

TEST(SplitFrontmatter, FormatsClosersAndEmptyContent) {
  {
    const FrontmatterSplit s = split_frontmatter("---\n---\n", false);
    ASSERT_TRUE(s.frontmatter);
    EXPECT_EQ(s.frontmatter->content, "");
    EXPECT_TRUE(s.values.empty());
    EXPECT_EQ(s.body, "");
  }
  {
    // One space may stand before the format word. The content of a toml block is kept as text, but
    // no values are read from it.
    const FrontmatterSplit s = split_frontmatter("--- toml\na = 1\n---\nx", false);
    ASSERT_TRUE(s.frontmatter);
    EXPECT_EQ(s.frontmatter->format, "toml");
    EXPECT_EQ(s.frontmatter->content, "a = 1");
    EXPECT_TRUE(s.values.empty());
    EXPECT_EQ(s.body, "x");
  }
  {
    // No final line feed after the closer; the format keeps its capitals and is read.
    const FrontmatterSplit s = split_frontmatter("---YAML\nk: v\n---  ", false);
    ASSERT_TRUE(s.frontmatter);
    EXPECT_EQ(s.frontmatter->format, "YAML");
    EXPECT_EQ(s.values, (FrontmatterMap{{"k", "v"}}));
    EXPECT_EQ(s.body, "");
  }
  {
    // Trailing line feeds of the content go; a four-hyphen line does not close.
    const FrontmatterSplit s = split_frontmatter("---\na\n----\n\n\n---\nb", false);
    ASSERT_TRUE(s.frontmatter);
    EXPECT_EQ(s.frontmatter->content, "a\n----");
    EXPECT_EQ(s.body, "b");
  }
}

TEST(SplitFrontmatter, RefusedOpenersStayInTheBody) {
  const char* texts[] = {
      "---\ntitle: A\n",       // no closer
      "---",                   // no line feed
      "----\n---\n",           // a fourth hyphen
      "---  yaml\n---\n",      // two spaces before the word
      "---\tyaml\n---\n",      // a tab before the word
      "--- two words\n---\n",  // a second word
      "--- yaml!\n---\n",      // punctuation after the word
      " ---\n---\n",           // not at the start
  };
  for (const char* text : texts) {
    const FrontmatterSplit s = split_frontmatter(text, true);
    EXPECT_FALSE(s.frontmatter) << text;
    // Nothing is consumed on refusal, not even the opener line.
    EXPECT_EQ(s.body, text);
  }
}

// The two failures to find a word differ: an empty string means a bare opener, which is accepted,
// while nullopt means the line is no opener at all.
TEST(FrontmatterFormatToken, ReadsTheOpenerRest) {
  EXPECT_EQ(frontmatter_format_token(""), "");
  EXPECT_EQ(frontmatter_format_token(" \t "), "");
  EXPECT_EQ(frontmatter_format_token("json"), "json");
  EXPECT_EQ(frontmatter_format_token(" json \t"), "json");
  EXPECT_EQ(frontmatter_format_token("  json"), std::nullopt);
  EXPECT_EQ(frontmatter_format_token("-"), std::nullopt);
}

TEST(FrontmatterMap, KeysAndValuesAreTrimmedAndLaterKeysWin) {
  // Each line splits at its first colon, so the url value keeps its own. A line without a colon is
  // skipped, an empty key is kept, and trimming also removes U+00A0 and U+3000.
  const FrontmatterMap map = frontmatter_map("",
                                             "  title : A\nurl: http://x: y\n: empty key\nno "
                                             "colon\nk: 1\r\nk: 2\n\xC2\xA0z\xE3\x80\x80: w\n");
  EXPECT_EQ(
      map, (FrontmatterMap{
               {"title", "A"}, {"url", "http://x: y"}, {"", "empty key"}, {"k", "2"}, {"z", "w"}}));
  EXPECT_TRUE(frontmatter_map("toml", "a: b").empty());
  // An empty format is read like yaml, and the name is compared without regard to case.
  EXPECT_EQ(frontmatter_map("Yaml", "a: b").size(), 1u);
}

TEST(FrontmatterPosition, CountsTheNormalisedText) {
  // The parser drops a leading U+FEFF before splitting; the position then does not count it.
  const std::string source = "\xEF\xBB\xBF---\r\nk: \xC3\xA9\r\n---\r\nbody";
  EXPECT_TRUE(opens_frontmatter(source));
  const NormalizedSource normalized = normalize_source(source);
  const FrontmatterSplit s = split_frontmatter(normalized.view(), true);
  ASSERT_TRUE(s.frontmatter && s.frontmatter->pos);
  // The accented letter is two bytes but counts as one: 4 for the opener line, 5 for the key line
  // with its line feed, 3 for the closer, making 12.
  EXPECT_EQ(s.frontmatter->pos->end_offset, 12u);
  EXPECT_EQ(s.frontmatter->pos->end_line, 3u);
  EXPECT_EQ(s.values.at("k"), "\xC3\xA9");
  EXPECT_FALSE(opens_frontmatter("--- a b\n---\n"));
}

// Blank lines and comments are skipped, then one line decides. A key must start unindented, and
// its colon needs a space or the line's end after it; a quoted key must also be closed.
TEST(HasMappingShape, JudgesTheFirstMeaningfulLine) {
  struct Case {
    const char* content;
    bool mapping;
  };
  const Case cases[] = {
      {"\n  \n# comment\n  # indented comment\nkey: value", true},
      {"key:", true},
      {"\"a key\": v", true},
      {"'a key':", true},
      {"\"a key\":v", false},
      {"\"unclosed: v", false},
      {"- item", false},
      {"  key: value", false},
      {"key:value", false},
      {"{a: b}", false},
      {"[a]", false},
      {"plain text", false},
      {": x: y", true},
      {":x", false},
      {"", false},
      {"# only a comment", false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_mapping_shape(c.content), c.mapping) << c.content;
}

}  // namespace
}  // namespace tovel::parse::frontmatter_tests
