// Whole documents through the block dispatcher: which kind claims a line when several could,
// and which lines end an open paragraph.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "parse/block/block.h"
#include "parse/block/line_cursor.h"
#include "parse/block/paragraph.h"
#include "parse/scan/lines.h"
#include "parse_test_support.h"

namespace tovel::parse::dispatch_tests {
namespace {

using namespace std::string_literals;
using testing::parse_doc;

// One short name per block kind, in the order of the node variant.
std::string kind_of(const ast::BlockNode& block) {
  static const char* const kNames[] = {
      "heading", "para",    "code",    "list",    "quote",  "table", "admonition", "directive",
      "div",     "section", "lines",   "deflist", "figure", "group", "abbr",       "linkref",
      "cite",    "raw",     "comment", "ext",     "extbox", "image", "rule"};
  static_assert(std::size(kNames) == std::variant_size_v<ast::BlockVariant>);
  return kNames[block.index()];
}

// The kinds of the top-level blocks, joined with spaces.
std::string kinds(const ast::BlockList& blocks) {
  std::string out;
  for (const ast::BlockNode& block : blocks) {
    if (!out.empty()) out += ' ';
    out += kind_of(block);
  }
  return out;
}

struct Case {
  std::string text;
  std::string expected;
};

void expect_kinds(const std::vector<Case>& cases, bool document_level = true) {
  for (const Case& c : cases) {
    const ast::BlockList blocks =
        document_level ? parse_doc(c.text) : testing::parse_nested_text(c.text, Options());
    EXPECT_EQ(kinds(blocks), c.expected) << "input: " << c.text;
  }
}

TEST(ParseDispatch, EachLineGoesToTheFirstKindThatClaimsIt) {
  expect_kinds({
      // A fence outranks everything after it, even a line that reads as a list marker inside.
      {"```\n- item\n```", "code"},
      {"~~~ python\n# x\n~~~", "code"},
      // A run of one marker character is a rule, not a list; spaced markers are a list.
      {"---", "rule"},
      {"***", "rule"},
      {"- - -", "list"},
      {"* * *", "list"},
      {"--", "para"},
      // Headings need a space after one to six "#" and some text.
      {"# Head", "heading"},
      {"#Head", "para"},
      {"####### Head", "para"},
      {"#\tHead", "para"},
      {"#   ", "para"},
      // Blockquotes open on ">" alone or followed by a space.
      {"> quoted", "quote"},
      {">", "quote"},
      {">quoted", "para"},
      {" > quoted", "para"},
      // Lists, then tables (flush only).
      {"- item", "list"},
      {"1. item", "list"},
      {"|a|b|", "table"},
      {"  |a|b|", "para"},
      // Definition lists open on "::", a space and a term.
      {":: term\n: desc", "deflist"},
      {"::", "para"},
      {"::   ", "para"},
      // Colon fences: containers and the three verse-like blocks, flush only.
      {"::: note\nbody\n:::", "admonition"},
      {"::: |\nroses\n:::", "lines"},
      {"::: \\\none\ntwo\n:::", "div"},  // a hard-break block
      {"::: >\nquoted\n:::", "quote"},
      {"  ::: note\nx", "para"},
      // Abbreviation definitions at document level, before block images.
      {"*[HTML]: Hyper Text", "abbr"},
      {"![a](b.png)", "image"},
      {"![a](b.png)\n^ Caption", "figure"},
      {"![a](b.png)\nmore text", "para"},
      // Comments are blocks of their own, fenced or one line long.
      {"%%%\nhidden\n%%%", "comment"},
      {"%% note\npara", "comment para"},
      // Standalone attributes wait for the next block; indented ones are paragraph text.
      {"{.c}\n# Head", "heading"},
      {"  {.c}", "para"},
      {"{.c}", ""},
      {"\n \n\t\n", ""},
  });
}

TEST(ParseDispatch, DocumentLevelOnlyKinds) {
  // Below the document level an abbreviation definition is paragraph text.
  expect_kinds({{"*[HTML]: Hyper Text", "para"}, {"para\n*[A]: b", "para"}}, false);
  expect_kinds({{"para\n*[A]: b", "para abbr"}});
}

TEST(ParseDispatch, LinesThatInterruptAParagraph) {
  expect_kinds({
      {"para\n# Head", "para heading"},
      {"para\n#Head", "para"},
      {"para\n***", "para rule"},
      {"para\n- - -", "para"},
      {"para\n> quoted", "para quote"},
      {"para\n>quoted", "para"},
      {"para\n|a|b|", "para table"},
      {"para\n  |a|b|", "para"},
      {"para\n%%%\nx\n%%%", "para comment"},
      {"para\n  %% note\nmore", "para comment para"},
      {"para\n:: term", "para deflist"},
      {"para\n::: note\nx\n:::", "para admonition"},
      {"para\n::: |\nx\n:::", "para lines"},
      {"para\n  ::: note", "para"},
      // List markers do not interrupt at the top level.
      {"para\n- item", "para"},
      {"para\n1. item", "para"},
      // A flush attribute line ends the paragraph and waits for the next block.
      {"para\n{.c}\nnext", "para para"},
      {"para\n  {.c}\nnext", "para"},
      // A fence interrupts only when its closer follows.
      {"para\n```\ncode\n```", "para code"},
      {"para\n```\ncode", "para"},
      {"para\n  ```\n  code\nout\n```", "para"},
  });
}

TEST(ParseDispatch, InterruptionFollowsTheCursorFlags) {
  const std::vector<std::string_view> lines = {"para", "* item", "{.c}"};
  LineCursor cursor;
  cursor.lines = CursorLines(lines);
  cursor.pos = 1;
  EXPECT_FALSE(interrupts_paragraph(cursor, lines[1]));
  cursor.list_markers_interrupt = true;
  EXPECT_TRUE(interrupts_paragraph(cursor, lines[1]));
  EXPECT_FALSE(interrupts_paragraph(cursor, "  * item"));

  cursor.pos = 2;
  EXPECT_TRUE(interrupts_paragraph(cursor, lines[2]));
  cursor.attrs_interrupt = false;
  EXPECT_FALSE(interrupts_paragraph(cursor, lines[2]));

  EXPECT_FALSE(interrupts_paragraph(cursor, "*[A]: b"));
  cursor.document_level = true;
  EXPECT_TRUE(interrupts_paragraph(cursor, "*[A]: b"));
}

TEST(ParseDispatch, ListBodiesLetMarkersInterrupt) {
  // Inside an item a marker line after paragraph text starts a nested list; at the top level
  // the same line continues the paragraph.
  const ast::BlockList blocks = parse_doc("- para\n  * sub");
  ASSERT_EQ(kinds(blocks), "list");
  const auto& item = std::get<ast::List>(blocks[0]).items.at(0);
  EXPECT_EQ(kinds(item.children), "para list");
}

TEST(ParseDispatch, PendingAttributesSkipCommentsAndAbbreviations) {
  const ast::BlockList blocks = parse_doc("{.a}\n{#b}\n%%%\nc\n%%%\n*[X]: y\npara");
  ASSERT_EQ(kinds(blocks), "comment abbr para");
  const auto& attrs = std::get<ast::Paragraph>(blocks[2]).attrs;
  ASSERT_TRUE(attrs.has_value());
  ASSERT_TRUE(attrs->id);
  EXPECT_EQ(*attrs->id, "b");
  EXPECT_EQ(attrs->classes, std::vector<std::string>{"a"});
}

TEST(ParseDispatch, QuotesOfOneListShareTheirLookAhead) {
  // The comment look-ahead of quoted items is kept on the cursor for every quote of the list;
  // each quote must still read exactly as it does alone.
  const std::string first = "> - a\n>   %%%\nlazy\n>   %%%\n>   after";
  const std::string second = "> - b\n>   %%%\nlazy\n\nout";
  const std::string third = "> 1. c\n>    %%%\n>    x\n>    %%%";
  const ast::BlockList together = parse_doc(first + "\n\n" + second + "\n\n" + third);
  ast::BlockList alone;
  for (const std::string* text : {&first, &second, &third}) {
    for (ast::BlockNode& block : parse_doc(*text)) alone.push_back(std::move(block));
  }
  EXPECT_EQ(kinds(together), kinds(alone));
  EXPECT_TRUE(together == alone);
}

}  // namespace
}  // namespace tovel::parse::dispatch_tests
