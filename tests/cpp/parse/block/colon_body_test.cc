#include "parse/block/colon_body.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "parse/scan/lines.h"
#include "parse/block/scoped_fence_closers.h"

namespace tovel::parse::colon_body_tests {
namespace {

std::size_t container_end(std::vector<std::string_view> lines, std::size_t opener,
                          std::size_t run) {
  return find_colon_container_end(CursorLines(std::move(lines)), opener, run);
}

std::size_t flat_end(std::vector<std::string_view> lines, std::size_t run) {
  std::optional<CodeCloserLastIndex> code;
  std::optional<CommentCloserLastIndex> comment;
  return find_colon_fence_end(CursorLines(std::move(lines)), 0, run, true, code, comment);
}

TEST(ParseColonBody, ContainerExtents) {
  EXPECT_EQ(container_end({":::", "a", ":::"}, 0, 3), 3u);
  EXPECT_EQ(container_end({":::", "a", ":::  \t", "b"}, 0, 3), 3u);
  // Only exactly the run closes; other bare lines open nested fences.
  EXPECT_EQ(container_end({":::: a", "x", ":::", "y", "::::", "z"}, 0, 4), 6u);
  EXPECT_EQ(container_end({":::: a", ":::", "x", ":::", "::::", "z"}, 0, 4), 5u);
  // An indented colon line closes nothing.
  EXPECT_EQ(container_end({":::", "  :::", "b"}, 0, 3), 3u);
  // A colon line inside a code fence that closes does not close the container.
  EXPECT_EQ(container_end({":::", "```", ":::", "```", ":::", "b"}, 0, 3), 5u);
  EXPECT_EQ(container_end({":::", "```", ":::", "b"}, 0, 3), 3u);
  EXPECT_EQ(container_end({":::", "%%%", ":::", "%%%", ":::", "b"}, 0, 3), 5u);
  EXPECT_EQ(container_end({":::", "%%%", ":::", "b"}, 0, 3), 3u);
  EXPECT_EQ(container_end({":::"}, 0, 3), 1u);
}

TEST(ParseColonBody, IndentedFenceLineDoesNotSwallowTheCloser) {
  // The code fence inside has no closer at column 0, so it is no code fence for the walk: the
  // container still closes at its own fence.
  EXPECT_EQ(container_end({"::: a", "```", "x", "  ```", ":::", "after"}, 0, 3), 5u);
  EXPECT_EQ(build_colon_code_closer_index(std::vector<std::string_view>{"```", "  ```"}, false)
                .closer_after(0, '`', 3),
            false);
  EXPECT_EQ(build_colon_code_closer_index(std::vector<std::string_view>{"```", "  ```"}, true)
                .closer_after(0, '`', 3),
            true);
}

TEST(ParseColonBody, FlatSearches) {
  EXPECT_EQ(flat_end({":::", ":::: x", ":::", "b"}, 3), 3u);
  EXPECT_EQ(container_end({":::", ":::: x", ":::", "b"}, 0, 3), 4u);
  // Flat searches see indented code fences.
  EXPECT_EQ(flat_end({":::", "  ```", ":::", "  ```", ":::"}, 3), 5u);
  // A lazy line between a comment fence's opener and closer keeps the fence from hiding
  // lines in a flat search.
  const std::string lazy = std::string(LAZY_LINE_MARKER) + "x";
  EXPECT_EQ(flat_end({":::", "%%%", lazy, ":::", "%%%"}, 3), 4u);
}

TEST(ParseColonBody, NestingDeeperThanTheCapIsText) {
  std::vector<std::string> owned;
  for (std::size_t i = 0; i < 201; ++i) owned.push_back(":::: n");
  std::vector<std::string_view> lines(owned.begin(), owned.end());
  lines.insert(lines.begin(), ":::");
  lines.push_back(":::");
  // 199 nested fences fit under the outer one and the rest are ordinary lines; the final
  // ":::" matches none of the open runs, so the outer fence stays open to the end.
  EXPECT_EQ(container_end(lines, 0, 3), lines.size());
}

TEST(ParseColonBody, FencesLeftOpen) {
  struct Case {
    std::string_view text;
    std::size_t open;
  };
  const Case cases[] = {
      {"", 0},
      {"::: a\nx", 1},
      {"::: a\nx\n:::", 0},
      {"::: a\n:::: b\nx", 2},
      {"::: a\n:::: b\nx\n::::", 1},
      // A bare line of another run at the top's column opens a nameless container.
      {"::: a\nx\n::::", 2},
      // A colon line at a column of no open container is passed over.
      {"::: a\n  :::", 1},
      // Opened in a list item and closed at the item's content column.
      {"- ::: a\n  x\n  :::", 0},
      {"- ::: a\n  x", 1},
      // Quote prefixes are stripped before looking.
      {"> ::: a\n> x\n> :::", 0},
      {"> ::: a\n> x", 1},
      // A code fence with a closer hides its colon lines; one without a closer does not.
      {"::: a\n```\n:::\n```", 1},
      {"::: a\n```\n:::", 0},
      // An unclosed line block counts once on top of the open containers.
      {"::: a\n::: |\nx", 2},
      {"::: |\nx", 1},
      {"::: |\nx\n:::", 0},
      {"::: |\nx\n:::\n::: b", 1},
      // Hard-break and quote openers are not counted.
      {"::: >\nx", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(colon_fences_left_open(c.text), c.open) << c.text;
  }
}

LineCursor cursor_over(const std::vector<std::string_view>& lines, std::size_t pos) {
  LineCursor cursor;
  cursor.lines = CursorLines(lines);
  cursor.pos = pos;
  return cursor;
}

TEST(ParseColonBody, CollectsOnceAndSharesNestedBodies) {
  const std::vector<std::string_view> lines = {"::: a", ":::: b", "x", "::::", "y", ":::", "after"};
  LineCursor cursor = cursor_over(lines, 1);
  const ColonBody body = collect_shared_colon_body(cursor, 3);
  EXPECT_TRUE(body.closed);
  EXPECT_EQ(cursor.pos, 6u);
  ASSERT_EQ(body.source->size(), 4u);
  EXPECT_EQ(body.source->line(3).text, "y");
  EXPECT_EQ(body.end, 4u);
  EXPECT_EQ(body.source->nested_at(0), (NestedExtent{2, NestedExtent::kClosed}));
  EXPECT_EQ(body.source->nested_at(1).state, NestedExtent::kNone);

  // A window of that body: the nested body is a sub-window of the same store.
  LineCursor inner;
  inner.lines = CursorLines(body.source, body.start, body.end);
  EXPECT_EQ(find_colon_container_end(inner.lines, 0, 4), 3u);
  inner.pos = 1;
  const ColonBody nested = collect_shared_colon_body(inner, 4);
  EXPECT_EQ(nested.source.get(), body.source.get());
  EXPECT_EQ(nested.start, 1u);
  EXPECT_EQ(nested.end, 2u);
  EXPECT_TRUE(nested.closed);
  EXPECT_EQ(inner.pos, 3u);
}

TEST(ParseColonBody, UnclosedAndIndentedFenceBodies) {
  const std::vector<std::string_view> open = {"::: a", "x", "::: b", ""};
  LineCursor cursor = cursor_over(open, 1);
  const ColonBody body = collect_shared_colon_body(cursor, 3);
  EXPECT_FALSE(body.closed);
  EXPECT_EQ(cursor.pos, 4u);
  EXPECT_EQ(body.source->nested_at(1), (NestedExtent{3, NestedExtent::kOpen}));

  const std::vector<std::string_view> fenced = {"::: a", "```", "x", "  ```", ":::", "after"};
  LineCursor code = cursor_over(fenced, 1);
  const ColonBody kept = collect_shared_colon_body(code, 3);
  EXPECT_TRUE(kept.closed);
  EXPECT_EQ(kept.end, 3u);
  EXPECT_EQ(code.pos, 5u);
}

TEST(ParseColonBody, CopiedLinesKeepTheirOrigins) {
  const std::vector<std::string_view> lines = {"::: a", "  x", ":::"};
  LineCursor cursor = cursor_over(lines, 1);
  cursor.line_numbers = LineNumbers{5, 6, 7};
  cursor.line_columns = LineNumbers{0, 2, 0};
  const ColonBody body = collect_shared_colon_body(cursor, 3);
  ASSERT_EQ(body.source->size(), 1u);
  EXPECT_EQ(body.source->line(0).origin, LineOrigin::source(6));
  EXPECT_EQ(body.source->line(0).column, 2u);

  // A window cursor reads its anchors from those records when anchors are wanted.
  LineCursor view;
  view.lines = CursorLines(body.source, 0, 1);
  EXPECT_FALSE(view.source_line(0));
  view.line_numbers.emplace();
  view.line_columns.emplace();
  EXPECT_EQ(view.source_line(0), 6u);
  EXPECT_EQ(view.source_col(0), 2u);
}

TEST(ParseColonBody, CloserIndexesAskUnderTheWalksRule) {
  struct Case {
    std::string_view line;
    bool any_indent, flush, after_blanks;
  };
  const Case cases[] = {
      {"```", true, true, true},
      {"~~~  \t", true, true, true},
      {"  ```", true, false, true},
      {"\t~~~", true, false, true},
      {"\xe3\x80\x80```", true, false, false},  // ideographic space
      {"``` x", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(closer_shape(c.line, CloserRule::kAnyIndent).has_value(), c.any_indent) << c.line;
    EXPECT_EQ(closer_shape(c.line, CloserRule::kFlush).has_value(), c.flush) << c.line;
    EXPECT_EQ(closer_shape(c.line, CloserRule::kAfterBlanks).has_value(), c.after_blanks) << c.line;
  }
  const std::vector<std::string_view> lines = {"```", "x", "  ````", "y"};
  EXPECT_TRUE(ScopedFenceClosers(lines).code_in(1, 4, '`', 3));
  EXPECT_FALSE(ScopedFenceClosers(lines, CloserRule::kFlush).code_in(1, 4, '`', 3));
  EXPECT_TRUE(ScopedFenceClosers(lines, CloserRule::kAfterBlanks).code_in(1, 4, '`', 4));
}

// A body read as a window of a collected source whose nested record is empty (as after more
// nested fences than are tracked): the window's collector and extent search ask the source's
// index, which must not count the indented fence line as a closer.
TEST(ParseColonBody, WindowsAskTheSourceIndexUnderTheWalksRule) {
  auto source = std::make_shared<ColonSource>();
  for (std::string_view text : {"before", "::: a", "```", "x", "  ```", ":::", "after", "```"}) {
    source->push_line(SourceLine{std::nullopt, LineOrigin::none(), std::string(text)});
  }
  // The flush closer on the last line lies outside this window, the indented one inside.
  LineCursor cursor;
  cursor.lines = CursorLines(source, 1, 7);
  cursor.pos = 1;
  const ColonBody body = collect_shared_colon_body(cursor, 3);
  EXPECT_TRUE(body.closed);
  EXPECT_EQ(body.end, 3u);
  EXPECT_EQ(cursor.pos, 5u);
  EXPECT_EQ(find_colon_container_end(cursor.lines, 0, 3), 5u);

  // With the flush closer inside the window the code fence does hide the colon line.
  LineCursor wider;
  wider.lines = CursorLines(source, 1, 8);
  wider.pos = 1;
  EXPECT_FALSE(collect_shared_colon_body(wider, 3).closed);
  EXPECT_EQ(find_colon_container_end(wider.lines, 0, 3), 7u);
}

// A body collected again from a window (its record missing, as past the tracked fences) reads
// the window's store rather than a copy of it, with the records and columns a copy would hold.
TEST(ParseColonBody, BodiesCollectedFromAWindowShareItsStore) {
  for (const bool columns : {false, true}) {
    auto source = std::make_shared<ColonSource>();
    for (std::string_view text : {"::: a", ":::: b", "x", "::::", "y", ":::", "after"}) {
      source->push_line(SourceLine{columns ? std::optional<std::uint64_t>(4) : std::nullopt,
                                   LineOrigin::none(), std::string(text)});
    }
    for (const bool wants_columns : {false, true}) {
      LineCursor cursor;
      cursor.lines = CursorLines(source, 0, 7);
      cursor.pos = 1;
      if (wants_columns) cursor.line_columns.emplace();
      const ColonBody body = collect_shared_colon_body(cursor, 3);
      const std::string label = std::string(columns ? "columns" : "none") +
                                (wants_columns ? ", wanted" : "");
      EXPECT_TRUE(body.closed) << label;
      EXPECT_EQ(cursor.pos, 6u) << label;
      ASSERT_EQ(body.source->size(), 4u) << label;
      EXPECT_EQ(body.source->line(0).text, ":::: b") << label;
      EXPECT_EQ(body.source->line(3).text, "y") << label;
      EXPECT_EQ(body.source->nested_at(0), (NestedExtent{2, NestedExtent::kClosed})) << label;
      // A copy keeps a column only where the cursor wants columns.
      EXPECT_EQ(body.source->line(0).column.has_value(), columns && wants_columns) << label;
      const bool shared = !columns || wants_columns;
      EXPECT_EQ(body.source->texts().data() == source->texts().data() + 1, shared) << label;
      EXPECT_EQ(body.source->facts(2).exact_colons, 4u) << label;
      EXPECT_EQ(body.source->facts(0).opener_run, 4u) << label;
    }
  }
}

}  // namespace
}  // namespace tovel::parse::colon_body_tests
