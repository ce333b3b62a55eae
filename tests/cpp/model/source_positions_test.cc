/*
 * Checks the types that tie parsed content to its source: line starts counted in code points, file
 * names in shared storage, and positions compared by value. Copying a SourceFile shares its name,
 * while equality looks at the text alone. Pos equality builds on that through its optional file,
 * so two positions match even when their names are stored separately.
 */
#include "model/source_positions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovel::ast::source_positions_tests {
namespace {

TEST(CodepointLineStarts, CountsCodePointsAndEveryKindOfLineBreak) {
  struct Case {
    std::string text;
    std::vector<uint64_t> starts;
  };
  // Each break adds one start after it, and "\r\n" is a single break: "\r\r\n\n" breaks at 1, 3
  // and 4. A leading byte order mark takes offset 0, so the first line starts at 1.
  const std::vector<Case> cases = {
      {"", {0}},
      {"a\nb", {0, 2}},
      {"ab\ncd\n", {0, 3, 6}},
      {"a\r\nb", {0, 3}},
      {"a\rb", {0, 2}},
      {"\xEF\xBB\xBF"
       "ab\ncd",
       {1, 4}},
      {"\xEF\xBB\xBF", {1}},
      {"\r\n\r\n", {0, 2, 4}},
      {"\r\r\n\n", {0, 1, 3, 4}},
      {"\n", {0, 1}},
      {"\r", {0, 1}},
      // Multi-byte characters count once: "é" (2 bytes), "€" (3 bytes), "😀" (4 bytes).
      {"\xC3\xA9\n\xE2\x82\xAC\xF0\x9F\x98\x80\nx", {0, 2, 5}},
      // A mark that is not at the start is an ordinary code point.
      {"a\xEF\xBB\xBF\nb", {0, 3}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodepointLineStarts::original(c.text).starts, c.starts)
        << "text: " << ::testing::PrintToString(c.text);
  }
}

TEST(SourceFile, CopiesShareTheNameAndEqualityComparesText) {
  SourceFile a("chapter.tov");
  SourceFile copy = a;
  SourceFile b("chapter.tov");
  SourceFile other("appendix.tov");
  EXPECT_TRUE(copy.shares_name_with(a));
  // Counts a and copy; b was built from its own string and adds nothing.
  EXPECT_EQ(a.use_count(), 2);
  EXPECT_FALSE(b.shares_name_with(a));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, other);
  EXPECT_EQ(a.name(), "chapter.tov");
}

TEST(Pos, EqualityComparesFilesByTextAndPresence) {
  Pos with_a{.start_line = 1,
             .end_line = 2,
             .start_column = 3,
             .end_column = 4,
             .start_offset = 5,
             .end_offset = 6,
             .file = SourceFile("x.tov")};
  Pos with_b = with_a;
  with_b.file = SourceFile("x.tov");  // a different shared object with the same text
  EXPECT_FALSE(with_a.file->shares_name_with(*with_b.file));
  EXPECT_EQ(with_a, with_b);

  Pos without = with_a;
  without.file.reset();
  EXPECT_NE(with_a, without);

  Pos moved = with_a;
  moved.end_offset = 7;
  EXPECT_NE(with_a, moved);

  Pos renamed = with_a;
  renamed.file = SourceFile("y.tov");
  EXPECT_NE(with_a, renamed);
}

}  // namespace
}  // namespace tovel::ast::source_positions_tests
