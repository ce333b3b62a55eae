/*
 * Checks that a text built, joined or rewritten line by line keeps per-line lists of source line,
 * column and flags in step with it. MappedSource grows by pushes and appends, LineBuffer collects
 * lines and turns into a MappedSource, and remap_source lays the lists of an old text over a new
 * one. The last test runs the whole path, from buffer through remap to parsed blocks, and reads
 * the source position off a heading.
 */
#include "parse/scan/source_map.h"

#include <gtest/gtest.h>

#include <variant>

#include "model/ast.h"
#include "model/options.h"
#include "parse_entry.h"

namespace tovel::parse::source_map_tests {
namespace {

using Origins = std::vector<std::optional<std::uint64_t>>;
using Flags = std::vector<std::uint8_t>;

TEST(MappedSource, PushPadsOriginsOnlyOnceTheFirstOriginArrives) {
  MappedSource source = MappedSource::new_line_at("a", std::nullopt, 4);
  EXPECT_TRUE(source.line_origins.empty());
  EXPECT_EQ(source.line_flags, Flags{0});
  source.push_newline_at("b", 7, 2);
  EXPECT_EQ(source.text, "a\nb");
  EXPECT_EQ(source.line_origins, (Origins{std::nullopt, 7}));
  EXPECT_EQ(source.line_columns, (Origins{4, 2}));
  // Once the list has started, a line of unknown origin takes an entry too, which keeps index and
  // line number aligned.
  source.push_newline_at("c", std::nullopt, std::nullopt);
  EXPECT_EQ(source.line_origins, (Origins{std::nullopt, 7, std::nullopt}));
  EXPECT_EQ(source.line_flags, (Flags{0, 0, 0}));

  // Without any origin the list stays empty.
  MappedSource plain;
  plain.push_newline_at("x", std::nullopt, 0);
  plain.push_newline_at("y", std::nullopt, 0);
  EXPECT_TRUE(plain.line_origins.empty());

  // An empty push onto an empty source records its column, yet adds neither a line feed nor a
  // flag.
  MappedSource empty;
  empty.push_newline_at("", std::nullopt, 3);
  EXPECT_EQ(empty.text, "");
  EXPECT_EQ(empty.line_columns, (Origins{3}));
  EXPECT_TRUE(empty.line_flags.empty());
}

TEST(MappedSource, AppendJoinsListsAndCarriesTheBodyDescription) {
  MappedSource base = MappedSource::new_line_at("one", 1, 0);
  MappedSource before = base;
  base.append(MappedSource{});
  EXPECT_EQ(base, before);  // an empty text changes nothing

  MappedSource other;
  other.text = "two\nthree";
  other.line_origins = {5, 6};
  other.line_columns = {2, 2};
  other.line_flags = {3};  // shorter than its lines: padded with 0
  other.body_value = 9;
  other.body_flags = {true, true, true, true};
  base.append(other);
  EXPECT_EQ(base.text, "one\ntwo\nthree");
  EXPECT_EQ(base.line_origins, (Origins{1, 5, 6}));
  EXPECT_EQ(base.line_flags, (Flags{0, 3, 0}));
  EXPECT_EQ(base.body_value, std::nullopt);  // only taken onto an empty text

  // The fourth flag is the telling one: it is set in `other` and still comes out false here.
  MappedSource empty;
  empty.body_flags[0] = true;
  empty.append(other);
  EXPECT_EQ(empty.text, "two\nthree");  // no line feed in front
  EXPECT_EQ(empty.body_value, 9u);
  // The second and third flags come with the text; the others stay.
  EXPECT_EQ(empty.body_flags, (decltype(empty.body_flags){true, true, true, false, false}));
}

TEST(MappedSource, AppendManyMatchesAppendInTurn) {
  MappedSource a = MappedSource::new_line_at("a", 1, 0);
  a.line_flags = {1, 1, 1};  // longer than its lines: cut to one entry
  std::vector<MappedSource> parts = {MappedSource::new_line_at("b", 2, 1), MappedSource{},
                                     MappedSource::new_line_at("c", 3, 2)};
  // Copied after the overlong flags are set and before `a` changes, so both ways start from the
  // same state. The literal checks below catch a mistake that both ways share.
  MappedSource one_by_one = a;
  for (const MappedSource& part : parts) one_by_one.append(part);
  a.append_many(parts);
  EXPECT_EQ(a, one_by_one);
  EXPECT_EQ(a.text, "a\nb\nc");
  EXPECT_EQ(a.line_flags, (Flags{1, 0, 0}));
}

// A final line feed starts no line, so a real empty last line needs a line feed of its own: "a"
// and "" give "a\n\n". A synthetic blank at the end gets none, giving "a\n", though it still has
// its entry in both lists.
TEST(LineBuffer, IntoSourceCountsEmptyAndSyntheticLastLines) {
  {
    LineBuffer buffer;
    buffer.push_at("a", 3, 1);
    buffer.push_at("", 4, 0);
    const MappedSource source = std::move(buffer).into_source();
    EXPECT_EQ(source.text, "a\n\n");
    EXPECT_EQ(source.line_origins, (Origins{3, 4}));
    EXPECT_EQ(source.line_columns, (Origins{1, 0}));
    EXPECT_TRUE(source.line_flags.empty());
  }
  {
    LineBuffer buffer;
    buffer.push_at("a", 3, 1);
    buffer.push_synthetic_blank();
    const MappedSource source = std::move(buffer).into_source();
    EXPECT_EQ(source.text, "a\n");
    EXPECT_EQ(source.line_origins, (Origins{3, std::nullopt}));
    EXPECT_EQ(source.line_columns, (Origins{1, std::nullopt}));
  }
  {
    LineBuffer buffer;
    buffer.push_at("a", std::nullopt, 0);
    buffer.push_synthetic_blank();
    buffer.push_at("b", std::nullopt, 0);
    const MappedSource source = std::move(buffer).into_source();
    EXPECT_EQ(source.text, "a\n\nb");
    EXPECT_TRUE(source.line_origins.empty());
  }
}

// With no more lines than the base, the new text takes the base's entries from the front. With
// more (four against three), no base entry is used: lines number themselves from 1 at column 0,
// and flags are dropped.
TEST(RemapSource, KeepsTheBaseOrFallsBackToIdentity) {
  MappedSource base;
  base.text = "x\ny\nz";
  base.line_origins = {10, std::nullopt, 12};
  base.line_columns = {1, 2};
  base.line_flags = {7, 0, 0};
  base.body_value = 3;
  base.body_flags = {false, true, false, true};

  const MappedSource two = remap_source("X\nY\n", base);  // the final LF starts no line
  EXPECT_EQ(two.line_origins, (Origins{10, std::nullopt}));
  EXPECT_EQ(two.line_columns, (Origins{1, 2}));
  EXPECT_EQ(two.line_flags, (Flags{7, 0}));
  EXPECT_EQ(two.body_flags, base.body_flags);
  EXPECT_EQ(two.body_value, std::nullopt);

  const MappedSource three = remap_source("X\nY\nZ", base);
  EXPECT_EQ(three.line_columns, (Origins{1, 2}));  // all the base has

  const MappedSource four = remap_source("a\nb\nc\nd", base);
  EXPECT_EQ(four.line_origins, (Origins{1, 2, 3, 4}));
  EXPECT_EQ(four.line_columns, (Origins{0, 0, 0, 0}));
  EXPECT_TRUE(four.line_flags.empty());
  EXPECT_EQ(four.body_flags, decltype(four.body_flags){});
}

TEST(MappedSource, BlocksParsedFromACutOutBodyPointAtTheirSourceLines) {
  // A body cut out of source lines 5 and 7, the second re-indented, then rewritten line for
  // line: the heading still points at line 7.
  LineBuffer buffer;
  buffer.push_at("para", 5, 4);
  buffer.push_synthetic_blank();
  buffer.push_at("# Title", 7, 6);
  MappedSource body = std::move(buffer).into_source();
  MappedSource rewritten = remap_source("para\n\n# Title\n", body);

  Options options;
  options.positions = true;
  const ast::BlockList blocks =
      testing::parse_mapped_body(rewritten, options, testing::BodyLevel::Document);
  ASSERT_EQ(blocks.size(), 2u);
  const auto* heading = std::get_if<ast::Heading>(&blocks[1]);
  ASSERT_NE(heading, nullptr);
  ASSERT_TRUE(heading->pos);
  EXPECT_EQ(heading->pos->start_line, 7u);
  EXPECT_EQ(heading->pos->start_column, 7u);
}

}  // namespace
}  // namespace tovel::parse::source_map_tests
