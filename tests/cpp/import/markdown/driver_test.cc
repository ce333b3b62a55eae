#include "import/markdown/driver.h"

#include <gtest/gtest.h>

#include <string>

namespace tovel::import::markdown {
namespace {

TEST(MarkdownDriver, FrontMatterMapsByRoad) {
  // Untyped: read as a metadata block, its lines as "key: value" pairs.
  auto untyped =
      markdown_to_ast_with_code_lines("---\ntitle: x\n# c: y\ntitle: z\n---\nbody\n", nullptr, "");
  ASSERT_TRUE(untyped);
  ASSERT_TRUE(untyped->document.frontmatter);
  EXPECT_EQ(untyped->document.frontmatter->format, "yaml");
  EXPECT_EQ(untyped->document.frontmatter_values,
            (std::map<std::string, std::string>{{"title", "z"}}));
  ASSERT_EQ(untyped->notices.size(), 1u);
  EXPECT_FALSE(untyped->notices[0].typed_opener);
  // Typed: cut off before the parse; only YAML has a map.
  auto typed = markdown_to_ast_with_code_lines("---toml\na = 1\n---\nbody\n", nullptr, "");
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->document.frontmatter->format, "toml");
  EXPECT_EQ(typed->document.frontmatter->content, "a = 1");
  EXPECT_TRUE(typed->document.frontmatter_values.empty());
  ASSERT_EQ(typed->notices.size(), 1u);
  EXPECT_TRUE(typed->notices[0].typed_opener);
  // A metadata-shaped block after the start is Markdown, not front matter.
  auto later = markdown_to_ast_with_code_lines("para\n\n---\nnote: x\n---\n", nullptr, "");
  ASSERT_TRUE(later);
  EXPECT_FALSE(later->document.frontmatter);
  EXPECT_TRUE(later->notices.empty());
}

TEST(MarkdownDriver, NulReadsAsReplacementCharacter) {
  auto imported = markdown_to_ast_with_code_lines(std::string("a\0b", 3), nullptr, "");
  ASSERT_TRUE(imported);
  auto plain = markdown_to_ast_with_code_lines(
      "a\xEF\xBF\xBD"
      "b",
      nullptr, "");
  EXPECT_EQ(imported->document, plain->document);
}

TEST(MarkdownDriver, CodeLinesBodyFirstThenFootnotesByLabel) {
  CodeLines lines = {99};
  auto imported = markdown_to_ast_with_code_lines(
      "`a` x[^b] y[^a]\n\n[^b]: `in b`\n\n[^a]: text\n  `in a`\n\n`c`\n", &lines, "");
  ASSERT_TRUE(imported);
  EXPECT_EQ(lines, (CodeLines{1, 8, 6, 3}));
}

TEST(MarkdownDriver, DepthRefusalLeavesCodeLinesAlone) {
  const std::string deep = std::string(435, '>') + " `x`\n";
  CodeLines lines = {7};
  auto refused = markdown_to_ast_with_code_lines(deep, &lines, "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "the tovel renderer refused: the tree is deeper than its ceiling of 432 levels");
  EXPECT_EQ(lines, (CodeLines{7}));
  // 433 levels build, and the final check refuses what lies past the ceiling.
  EXPECT_FALSE(markdown_to_ast_with_code_lines(std::string(434, '>') + " x\n", nullptr, ""));
  EXPECT_TRUE(markdown_to_ast_with_code_lines(std::string(432, '>') + " x\n", nullptr, ""));
}

}  // namespace
}  // namespace tovel::import::markdown
