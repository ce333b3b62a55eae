/*
 * Checks the small text helpers behind the import of links, task items and code fences, each
 * called directly with literal input and without a parser. They work on source bytes, so the
 * tables concentrate on boundaries: which bytes a destination may hold, what may stand around a
 * checkbox, and where a title begins.
 */
#include "import/markdown_links.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tovel::import {
namespace {

TEST(MarkdownDestination, PercentEncodesWhatALinkCannotHold) {
  struct Case {
    std::string_view text;
    bool email;
    std::string_view want;
  };
  // Blank text comes back unchanged, even as an email, so no bare "mailto:" arises. Encoding goes
  // byte by byte, which turns the two bytes of one accented letter into "%C3%A9". A "%" stays as
  // it is, so text that is already encoded is not encoded twice.
  const Case cases[] = {
      {"   ", false, "   "},
      {"", true, ""},
      {" \t\n", true, " \t\n"},
      {"a b", false, "a%20b"},
      {"\xC3\xA9", false, "%C3%A9"},
      {"100%", false, "100%"},
      {"x@y.z", true, "mailto:x@y.z"},
      {"a\"<>[\\]^`{|}\x7F", false, "a%22%3C%3E%5B%5C%5D%5E%60%7B%7C%7D%7F"},
      {"!#$&'()*+,-./:;=?@_~", false, "!#$&'()*+,-./:;=?@_~"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(markdown_destination(c.text, c.email), c.want) << c.text;
  }
}

TEST(TasklistExtensionReaches, OnlyAMarkerRightAfterOneListMarker) {
  struct Case {
    std::string_view source;
    bool want;
  };
  // The marker range is the first "[...]" of the text.
  const Case cases[] = {
      {"- [x] a", true},    {"* [ ] a", true},    {"+ [X]\ta", true}, {"  12) [x] a", true},
      {"3. [x] a", true},   {"-[x] a", false},    {"- [x]", false},   {"- [x]\n", false},
      {"> - [x] a", false}, {"- - [x] a", false}, {"- [y] a", false}, {"12[x] a", false},
      {"a\n- [x] b", true}, {"- x [x] a", false},
  };
  for (const Case& c : cases) {
    const std::size_t start = c.source.find('[');
    // The end is one past the "]", so "- [x] a" gives the range 2 to 5.
    const std::size_t end = c.source.find(']') + 1;
    EXPECT_EQ(tasklist_extension_reaches(c.source, start, end), c.want) << c.source;
  }
  EXPECT_FALSE(tasklist_extension_reaches("- a", 2, 3));  // no bracket in the range
}

// Only the first token matters, so the braces in "diff {.x}" do no harm. A brace inside that token
// rejects it whole: "py{x}" gives nothing, not "py".
TEST(FenceLanguage, OnlyTokensTovelCanSpell) {
  EXPECT_EQ(fence_language("  c++  x"), "c++");
  EXPECT_EQ(fence_language("diff {.x}"), "diff");
  EXPECT_EQ(fence_language("objective-c/x_1.#"), "objective-c/x_1.#");
  EXPECT_EQ(fence_language(" \t "), std::nullopt);
  EXPECT_EQ(fence_language("{python} x"), std::nullopt);
  EXPECT_EQ(fence_language("py{x}"), std::nullopt);
}

// The space is encoded in the href, while the visible child text keeps the source spelling without
// the prefix.
TEST(LiteralBareLink, PrefixJoinsTheDestinationOnly) {
  const ast::InlineNode node = literal_bare_link("a@b.c d", "mailto:");
  const auto& link = std::get<ast::Link>(node);
  EXPECT_EQ(link.href, "mailto:a@b.c%20d");
  ASSERT_EQ(link.children.size(), 1u);
  EXPECT_EQ(std::get<ast::Text>(link.children[0]).value, "a@b.c d");
  EXPECT_FALSE(link.rare->title);
  EXPECT_FALSE(link.rare->ref);
}

TEST(HasEmptyInlineTitle, AnEmptyTitleAfterADestination) {
  struct Case {
    std::string_view source;
    // How many ">" markers to pass over at the start of a continuation line before the title is
    // looked for.
    std::size_t quotes;
    bool want;
  };
  // White space must part the title from a destination. In [a]("") the quotes are themselves the
  // destination, and in [a](x"") they belong to it.
  const Case cases[] = {
      {"[a](x \"\")", 0, true},    {"[a](x '' )", 0, true},       {"[a](x\n()\n)", 0, true},
      {"[a](\"\")", 0, false},     {"[a](x\"\")", 0, false},      {"[a](x \"t\")", 0, false},
      {"[a]( \"\")", 0, false},    {"\"\")", 0, false},           {"[a](x)", 0, false},
      {"[a](x\n> \"\")", 1, true}, {"[a](x\n> > \"\")", 2, true}, {"[a](\n> \"\")", 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_empty_inline_title(c.source, c.quotes), c.want) << c.source;
  }
}

}  // namespace
}  // namespace tovel::import
