/*
 * Pins how a leading `---` block is told apart from Markdown, how its lines become a map and which
 * notice reports the conversion. The decision comes first and works on the raw source: an untyped
 * block is left in place for the parser, while a typed one is cut off and the rest handed on as
 * separate text. The map and notice checks run on their own inputs, not on a decision's result.
 */
#include "import/markdown/frontmatter_import.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tovel::import::markdown {
namespace {

TEST(FrontmatterDecision, RoadsByOpenerAndShape) {
  struct Case {
    std::string_view source;
    // Also true for closed prose, so a present block alone does not mean front matter.
    bool block;
    bool metadata_blocks;
    bool parses_cut_body;
    // Opener, content and closer all count: `---toml`, `a = 1`, `---` give 3, and a second content
    // line gives 4.
    std::size_t line_offset;
  };
  const Case cases[] = {
      // Untyped with the mapping shape: left for the parser, which reads it as metadata.
      {"---\ntitle: x\n---\nbody\n", true, true, false, 0},
      {"---\ntitle: x\n...\nbody\n", true, true, false, 0},
      {"---\ntitle: x\n---  \t\nbody\n", true, true, false, 0},
      // Prose first: Markdown, with metadata blocks off so the parser cannot take it.
      {"---\nJust prose here\n---\n", true, false, false, 0},
      // Not closed: an indented closer does not count, nor does a missing one.
      {"---\ntitle: x\n ---\n", false, true, false, 0},
      {"---\ntitle: x\n", false, true, false, 0},
      {"para\n\n---\nnote: x\n---\n", false, true, false, 0},
      // Typed: cut here; the offset counts the lines before the body, CR LF or lone CR once.
      {"---toml\na = 1\n---\nbody\n", true, false, true, 3},
      {"---toml\r\na = 1\r\nb = 2\r\n---\r\nbody\r\n", true, false, true, 4},
      {"---toml\ra = 1\r---\rbody", true, false, true, 3},
  };
  for (const Case& c : cases) {
    const FrontmatterDecision d = decide_frontmatter(c.source);
    EXPECT_EQ(d.block.has_value(), c.block) << c.source;
    EXPECT_EQ(d.metadata_blocks, c.metadata_blocks) << c.source;
    EXPECT_EQ(d.text.has_value(), c.parses_cut_body) << c.source;
    EXPECT_EQ(d.line_offset, c.line_offset) << c.source;
  }
}

// The blank line before the closer is dropped from the content, and the body's CR LF becomes LF
// without a final line end being added. `mapping` holds here although the content line has no
// colon.
TEST(FrontmatterDecision, TypedBlockKeepsContentAndHandsOnAnLfBody) {
  const FrontmatterDecision d =
      decide_frontmatter("---toml\r\na = \"x\"\r\n\r\n---\r\nbody\r\nmore");
  ASSERT_TRUE(d.block);
  EXPECT_EQ(d.block->format, "toml");
  EXPECT_EQ(d.block->content, "a = \"x\"");
  EXPECT_EQ(*d.text, "body\nmore");
  EXPECT_TRUE(d.block->typed);
  EXPECT_TRUE(d.block->mapping);

  // With nothing after the closer the text is present but empty, which differs from no text at
  // all.
  const FrontmatterDecision empty = decide_frontmatter("---toml\n---\n");
  ASSERT_TRUE(empty.block);
  EXPECT_EQ(empty.block->content, "");
  EXPECT_EQ(*empty.text, "");
}

TEST(ParseFrontmatter, KeyValueLines) {
  const auto map = parse_frontmatter(
      "title: x\r\n: empty key\n# comment: no\nno colon\nkey:  spaced value \nkey: later\n"
      "url: http://a:b\n\xE3\x80\x80wide\xE3\x80\x80: \"quoted\"");
  const std::map<std::string, std::string> want = {
      {"title", "x"}, {"key", "later"}, {"url", "http://a:b"}, {"wide", "\"quoted\""}};
  EXPECT_EQ(map, want);
}

TEST(FrontmatterNotices, OneByOpenerKind) {
  ast::Document document;
  EXPECT_TRUE(frontmatter_notices(document, false).empty());
  document.frontmatter = ast::Frontmatter{"yaml", "title: x", {}};
  const auto untyped = frontmatter_notices(document, false);
  ASSERT_EQ(untyped.size(), 1u);
  // The format named here comes from the document, since an untyped opener carries none.
  EXPECT_EQ(untyped[0].message,
            "Converted the leading `---` block into `yaml` frontmatter; its first content line "
            "has the shape of a mapping");
  EXPECT_FALSE(untyped[0].typed_opener);
  document.frontmatter = ast::Frontmatter{"toml", "a = 1", {}};
  const auto typed = frontmatter_notices(document, true);
  ASSERT_EQ(typed.size(), 1u);
  EXPECT_EQ(typed[0].message,
            "Converted the leading `---toml` block into frontmatter; a typed opener names the "
            "block's format");
  EXPECT_TRUE(typed[0].typed_opener);
}

}  // namespace
}  // namespace tovel::import::markdown
