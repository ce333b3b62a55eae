/*
 * Checks how closing fence lines are found ahead of time and how that decides whether a fence line
 * opens a block. The lines are first turned into closer tables, per character and per container
 * indentation. The opening decision then reads those tables along with the container frames and
 * the lines above, so tables and question must come from the same lines.
 */
#include "parse/prepass/prepass_fence_closers.h"

#include <gtest/gtest.h>

#include "parse/prepass/prepass_fences.h"

namespace tovel::parse::prepass_fence_closers_tests {
namespace {

using Runs = std::vector<std::uint64_t>;

TEST(FenceCloserMaxima, SuffixMaximaPerCharacter) {
  const std::string_view lines[] = {"x", "```", "y", "~~~~"};
  const auto closers = fence_closer_suffix_maxima(lines);
  EXPECT_EQ(closers.backtick, (Runs{3, 3, 0, 0, 0}));
  EXPECT_EQ(closers.tilde, (Runs{4, 4, 4, 4, 0}));
}

TEST(FenceCloserMaxima, ClosingLineShapes) {
  struct Case {
    const char* line;
    std::uint64_t run;
  };
  // Text after the run stops a line from closing, trailing blanks do not, and a quote marker
  // directly against the run hides it.
  const Case cases[] = {
      {"```js", 0}, {"``` \t", 3}, {">   ```", 3}, {">```", 0}, {"  ````", 4}, {"``", 0},
  };
  for (const Case& c : cases) {
    const std::string_view lines[] = {c.line};
    EXPECT_EQ(fence_closer_suffix_maxima(lines).backtick[0], c.run) << c.line;
  }
}

TEST(FenceCloserMaxima, ByKeyRecordsContainerIndentation) {
  const std::string_view lines[] = {"- ```", "    ```", "```"};
  const auto closers = fence_closer_suffix_maxima(lines);
  using Key = PrepassFenceClosers::Key;
  ASSERT_TRUE(closers.by_key.contains(Key{false, '`', 2}));
  ASSERT_TRUE(closers.by_key.contains(Key{true, '`', 2}));
  ASSERT_TRUE(closers.by_key.contains(Key{false, '`', 4}));

  const std::string_view unclosed[] = {"- ```js", "    ```js"};
  const auto none = fence_closer_suffix_maxima(unclosed);
  EXPECT_TRUE(none.by_key.empty());
  EXPECT_EQ(none.backtick, (Runs{0, 0, 0}));
}

TEST(FenceCloserMaxima, ClosesAfterAt) {
  const std::string_view lines[] = {"```", "text", "````", "``"};
  const auto closers = fence_closer_suffix_maxima(lines);
  const PrepassFence three{'`', 3, 0, false};
  EXPECT_TRUE(closers.closes_after_at(0, three, 0));   // a longer run closes
  EXPECT_FALSE(closers.closes_after_at(2, three, 0));  // only "``" follows
  EXPECT_FALSE(closers.closes_after_at(0, three, 2));  // no closer at that indentation
}

TEST(FenceCloserMaxima, KeepIndentStripper) {
  // An item marker turns into spaces of the same width, while a quote marker is dropped with its
  // space, so columns count from inside the quote.
  EXPECT_EQ(strip_container_prefixes_keep_indent("- text"), "  text");
  EXPECT_EQ(strip_container_prefixes_keep_indent("> - text"), "  text");
  EXPECT_EQ(strip_container_prefixes_keep_indent("plain"), "plain");
}

TEST(PrepassFenceOpens, UnclosedFenceUnderParagraph) {
  ContentColumns columns;
  TermLineOwnership ownership;
  const PrepassFence fence{'`', 3, 0, false};
  struct Case {
    std::vector<std::string_view> lines;
    bool opens;
  };
  const Case cases[] = {
      {{"text", "```"}, false},  // continues the paragraph
      {{"text", "", "```"}, true},
      {{"::: note", "```"}, true},     // a container opener above
      {{"```"}, true},                 // the first line continues nothing
      {{"text", "```", "```"}, true},  // a closer below always opens
  };
  for (const Case& c : cases) {
    const auto closers = fence_closer_suffix_maxima(c.lines);
    const std::uint64_t i = c.lines.size() == 3 && c.lines[1] == "```" ? 1 : c.lines.size() - 1;
    const FenceOpening opening =
        prepass_fence_opens(c.lines, i, fence, closers, ownership, columns.frames(), false);
    EXPECT_EQ(opening.opens, c.opens) << c.lines.front() << " / " << c.lines.size();
  }
}

TEST(PrepassFenceOpens, FenceInItemTakesItemColumn) {
  const std::vector<std::string_view> lines = {"- ```", "  code", "  ```"};
  ContentColumns columns;
  // The item has to be observed first, because the frames passed below tell that the fence stands
  // inside it.
  columns.observe_indexed(lines[0], {}, 0);
  const auto closers = fence_closer_suffix_maxima(lines);
  TermLineOwnership ownership;
  const FenceOpening opening = prepass_fence_opens(lines, 0, PrepassFence{'`', 3, 2, false},
                                                   closers, ownership, columns.frames(), false);
  EXPECT_TRUE(opening.opens);
  EXPECT_TRUE(opening.closes_later);
  EXPECT_GE(opening.content_column, 2u);
}

}  // namespace
}  // namespace tovel::parse::prepass_fence_closers_tests
