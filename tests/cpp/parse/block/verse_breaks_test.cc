/*
 * Checks the three passes that finish the inlines of a verse block. Hardening turns soft breaks
 * into hard ones and kept spaces into no-break spaces, break placement gives hard breaks their
 * source positions, and splicing puts comment lines back where they stood. The last two find their
 * place by counting line ends while they walk the tree, so code spans and nested inlines must be
 * counted as well. The deep nesting test runs the passes one after another in that order.
 */
#include "parse/block/verse_breaks.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "parse_inline_test_support.h"
#include "test_support.h"

namespace tovel::parse::verse_breaks_tests {
namespace {

using testing::describe;

ast::InlineNode text(std::string value) { return ast::InlineNode(ast::Text{std::move(value), {}}); }
ast::InlineNode soft() { return ast::InlineNode(ast::SoftBreak{}); }
ast::InlineNode hard() { return ast::InlineNode(ast::HardBreak{}); }
ast::InlineNode code(std::string value) {
  ast::Code node;
  node.value = std::move(value);
  return ast::InlineNode(std::move(node));
}
ast::InlineNode emphasis(ast::InlineList children) {
  ast::Emphasis node;
  node.children = std::move(children);
  return ast::InlineNode(std::move(node));
}
// `line` is the zero-based index of the comment within the stanza, which equals the number of line
// ends before it.
VerseComment comment(std::size_t line, std::string content) {
  ast::Comment c;
  c.content = std::move(content);
  return {line, std::move(c)};
}
ast::InlineList list(std::initializer_list<ast::InlineNode> nodes) {
  return ast::InlineList(nodes);
}

TEST(ParseVerseBreaks, HardenTurnsSoftBreaksAndKeptSpaces) {
  ast::Link link;
  // A NUL byte stands for a kept space in these inputs. The explicit length is needed because a
  // plain literal would be cut at the first NUL.
  link.href = std::string("a\0\0b", 4);
  link.children = list({text("x"), soft(), text("y")});
  ast::Attrs attrs;
  attrs.key_values[std::string("k\0", 2)] = std::string("v\0w", 3);
  attrs.classes.push_back(std::string("c\0", 2));
  link.attrs = attrs;
  ast::Ruby ruby;
  ruby.pairs.push_back(ast::RubyPair{list({text("b"), soft()}), list({soft()})});
  ast::Image image;
  image.rare.mut().alt = std::string("\0", 1);
  ast::InlineList out = harden_verse_breaks(
      list({text("a"), soft(), code(std::string("p\0\0q", 4)), ast::InlineNode(std::move(link)),
            ast::InlineNode(std::move(ruby)), ast::InlineNode(std::move(image))}));
  EXPECT_EQ(describe(ast::InlineList(out.begin(), out.begin() + 3)),
            "\"a\" hb code(p\xC2\xA0\xC2\xA0q)");
  const auto& hardened = std::get<ast::Link>(out[3]);
  // The literal is split in two because "b" is a hexadecimal digit and would otherwise be read as
  // part of the escape before it.
  EXPECT_EQ(hardened.href,
            "a\xC2\xA0\xC2\xA0"
            "b");
  EXPECT_EQ(describe(hardened.children), "\"x\" hb \"y\"");
  // Only the value is hardened; the key is still found under its NUL spelling.
  EXPECT_EQ(hardened.attrs->key_values.at(std::string("k\0", 2)), "v\xC2\xA0w");
  EXPECT_EQ(hardened.attrs->classes[0], "c\xC2\xA0");
  const auto& walked = std::get<ast::Ruby>(out[4]);
  EXPECT_EQ(describe(walked.pairs[0].base), "\"b\" hb");
  EXPECT_EQ(describe(walked.pairs[0].annotation), "hb");
  EXPECT_EQ(std::get<ast::Image>(out[5]).rare->alt, "\xC2\xA0");
}

TEST(ParseVerseBreaks, BreakPositionsRunFromLineEndToNextLineStart) {
  const std::vector<StanzaLine> lines = {{0, 1, "roses"}, {0, 2, ""}, {2, 3, "blue"}};
  // Each entry holds whether the column is known and the zero-based column itself. "blue" starts
  // at 2 and has four characters, so its line ends at 6.
  const std::vector<LineColumn> ends = {{true, 5}, {true, 0}, {true, 6}};
  const std::vector<LineColumn> starts = {{true, 0}, {true, 0}, {true, 2}};
  ast::HardBreak given;
  given.pos = ast::Pos{9, 9, 9, 9, 0, 0, {}};
  // Goes in and out of the call: it counts the line ends passed so far and so selects the entries
  // of `ends` and `starts`. It has to be back at 0 before another stanza is walked.
  std::size_t counter = 0;
  ast::InlineList out = place_line_block_breaks_into(
      list({text("roses"), hard(), ast::InlineNode(given), text("blue")}), lines, ends, starts, {1},
      counter);
  EXPECT_EQ(counter, 2u);
  const auto& first = std::get<ast::HardBreak>(out[1]);
  ASSERT_TRUE(first.pos);
  EXPECT_EQ(*first.pos, (ast::Pos{1, 2, 6, 1, 0, 0, {}}));
  // The break that ends the comment line is placed anew, whatever the parser gave it.
  const auto& second = std::get<ast::HardBreak>(out[2]);
  ASSERT_TRUE(second.pos);
  EXPECT_EQ(*second.pos, (ast::Pos{2, 3, 1, 3, 0, 0, {}}));

  // A break kept from the parser on an ordinary line stays; unknown anchors leave none.
  counter = 0;
  const std::vector<LineColumn> unknown = {{false, 0}, {false, 0}, {false, 0}};
  out = place_line_block_breaks_into(list({ast::InlineNode(given), hard()}), lines, unknown,
                                     unknown, {}, counter);
  EXPECT_EQ(*std::get<ast::HardBreak>(out[0]).pos, *given.pos);
  // With unknown columns no position can be worked out, so a break that came without one keeps
  // none.
  EXPECT_FALSE(std::get<ast::HardBreak>(out[1]).pos);

  // Line ends inside code spans and emphasis are counted too.
  counter = 0;
  out = place_line_block_breaks_into(list({emphasis(list({code("a\nb")})), hard()}), lines, ends,
                                     starts, {}, counter);
  EXPECT_EQ(*std::get<ast::HardBreak>(out[1]).pos, (ast::Pos{2, 3, 1, 3, 0, 0, {}}));
}

TEST(ParseVerseBreaks, CommentsLandAtTheirLines) {
  EXPECT_EQ(describe(splice_verse_comments(list({text("a"), hard(), hard(), text("b")}),
                                           {comment(1, "note")})),
            "\"a\" hb comment(note) hb \"b\"");
  // On the last line, after the last break.
  EXPECT_EQ(describe(splice_verse_comments(list({text("a"), hard()}), {comment(1, "end")})),
            "\"a\" hb comment(end)");
  // Only comment lines.
  EXPECT_EQ(describe(splice_verse_comments(list({hard()}), {comment(0, "x"), comment(1, "y")})),
            "comment(x) hb comment(y)");
  // Inside an emphasis that spans the comment's line.
  EXPECT_EQ(
      describe(splice_verse_comments(list({emphasis(list({text("a"), hard(), hard(), text("b")}))}),
                                     {comment(1, "mid")})),
      "em[\"a\" hb comment(mid) hb \"b\"]");
  EXPECT_EQ(describe(splice_verse_comments(list({text("a")}), {})), "\"a\"");
}

TEST(ParseVerseBreaks, CommentsPastAMultiLineCodeSpanAreKept) {
  // Lines: 0 "x `p", 1 comment, 2 "q` y", 3 comment, 4 "z". The code span counts lines 1 and
  // 2 at once; neither its inner comment nor any later one may be lost.
  EXPECT_EQ(describe(splice_verse_comments(
                list({text("x "), code("p\n\nq"), text(" y"), hard(), hard(), text("z")}),
                {comment(1, "inside"), comment(3, "after")})),
            "\"x \" code(p\n\nq) comment(inside) \" y\" hb comment(after) hb \"z\"");
  // A code span ending the stanza still leaves its comments in place.
  EXPECT_EQ(describe(splice_verse_comments(list({code("p\n\nq")}), {comment(1, "c")})),
            "code(p\n\nq) comment(c)");
}

TEST(ParseVerseBreaks, InlinesAsDeepAsTheNestingCapFitASmallStack) {
  tovel::testing::run_on_small_stack([] {
    ast::InlineList inlines = list({text("a"), soft(), text("b")});
    // Each turn wraps the whole list in one more emphasis, so the texts and the break end up 220
    // levels down. A pass that descends by recursion needs that many levels of frames on the small
    // stack.
    for (int depth = 0; depth < 220; ++depth) inlines = list({emphasis(std::move(inlines))});
    inlines = harden_verse_breaks(std::move(inlines));
    const std::vector<StanzaLine> lines = {{0, 1, "a"}, {0, 2, "b"}};
    const std::vector<LineColumn> columns = {{true, 1}, {true, 0}};
    std::size_t counter = 0;
    inlines =
        place_line_block_breaks_into(std::move(inlines), lines, columns, columns, {}, counter);
    EXPECT_EQ(counter, 1u);
    inlines = splice_verse_comments(std::move(inlines), {comment(1, "deep")});
    // Descends with a pointer in a loop, so finding the innermost list takes no stack depth of its
    // own. `describe` is then called on that flat list alone.
    const ast::InlineList* level = &inlines;
    for (int depth = 0; depth < 220; ++depth) {
      ASSERT_EQ(level->size(), 1u);
      level = &std::get<ast::Emphasis>((*level)[0]).children;
    }
    EXPECT_EQ(describe(*level), "\"a\" hb comment(deep) \"b\"");
  });
}

}  // namespace
}  // namespace tovel::parse::verse_breaks_tests
