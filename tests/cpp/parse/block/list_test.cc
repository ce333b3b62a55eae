#include "parse/block/list.h"

#include <gtest/gtest.h>

#include <string>

#include "parse/scan/slots.h"
#include "parse/scan/lines.h"
#include "parse_test_support.h"

namespace tovel::parse::list_tests {
namespace {

using testing::parse_doc;

// Kinds of the top-level blocks, lists shown with their item counts.
std::string shape(std::string_view text) {
  std::string out;
  for (const ast::BlockNode& block : parse_doc(text)) {
    if (!out.empty()) out += " ";
    if (const auto* list = std::get_if<ast::List>(&block)) {
      out += "list(" + std::to_string(list->items.size()) + (list->tight ? "" : ",loose") + ")";
    } else {
      out += std::holds_alternative<ast::Paragraph>(block) ? "p" : "other";
    }
  }
  return out;
}

const ast::List& first_list(const ast::BlockList& blocks) {
  return std::get<ast::List>(blocks.at(0));
}

TEST(ParseList, SiblingMatchingAndSeparation) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"- a\n- b", "list(2)"},
      {"- a\n* b", "list(1) list(1)"},
      {"1. a\n2) b", "list(1) list(1)"},
      {"- a\n\n- b", "list(2,loose)"},
      {"- a\n\n\n- b", "list(2,loose)"},
      {"- a\n\n\n\n- b", "list(1) list(1)"},
      {"- [ ] a\n- b", "list(1) list(1)"},
      {"a. x\ni. y", "list(2)"},
      {"1. x\ni. y", "list(1) list(1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(shape(c.text), c.expected) << c.text;
}

TEST(ParseList, KindsAndStarts) {
  struct Case {
    std::string text;
    std::optional<ast::OrderedListType> type;
    std::optional<std::uint64_t> start;
  };
  using T = ast::OrderedListType;
  const Case cases[] = {
      {"i. a\nii. b", T::LowerRoman, std::nullopt},
      {"i. a\nj. b", T::LowerAlpha, 9},
      {"c. a\nd. b", T::LowerAlpha, 3},
      {"v. a\nvi. b", T::LowerRoman, 5},
      {"I. a\nii. b", T::UpperRoman, std::nullopt},
      {"3. a\n1. b", std::nullopt, 3},
      {"007. a", std::nullopt, 7},
      {"18446744073709551616. a\n2. b", std::nullopt, std::nullopt},
      {"1. a\n2. b", std::nullopt, std::nullopt},
      {"C. a\n\n\n  text\nD. b", T::UpperAlpha, 3},
  };
  for (const Case& c : cases) {
    const ast::BlockList blocks = parse_doc(c.text);
    const ast::List& list = first_list(blocks);
    EXPECT_EQ(list.ol_type, c.type) << c.text;
    EXPECT_EQ(list.start, c.start) << c.text;
  }
  const ast::BlockList bare = parse_doc(". a\n. b");
  EXPECT_TRUE(first_list(bare).bare_marker);
  EXPECT_EQ(first_list(bare).ol_type, std::nullopt);
  EXPECT_EQ(first_list(parse_doc("1) a")).delim, U')');
  EXPECT_EQ(first_list(parse_doc("1. a")).delim, std::nullopt);
  EXPECT_EQ(first_list(parse_doc("* a")).bullet_char, U'*');
  EXPECT_EQ(first_list(parse_doc("- a")).bullet_char, std::nullopt);
}

TEST(ParseList, ItemAttributesTasksAndStamps) {
  Options options;
  options.source_lines = true;
  const ast::BlockList blocks = parse_doc("text\n\n-{.a} [x] done\n- [?] maybe", options);
  const ast::List& list = std::get<ast::List>(blocks.at(1));
  ASSERT_EQ(list.items.size(), 2u);
  EXPECT_EQ(list.items[0].checked, true);
  EXPECT_EQ(list.items[1].checked, false);
  EXPECT_EQ(list.items[1].task_state, U'?');
  ASSERT_TRUE(list.items[0].attrs);
  EXPECT_EQ(list.items[0].attrs->classes, std::vector<std::string>{"a"});
  EXPECT_EQ(list.items[0].attrs->key_values.at("data-source-line"), "3");
  EXPECT_EQ(list.items[1].attrs->key_values.at("data-source-line"), "4");
}

TEST(ParseList, IndentedListPositionsLoseTheListIndentation) {
  Options options;
  options.positions = true;
  const ast::BlockList blocks = parse_doc("  - a\n  - b", options);
  const ast::List& list = first_list(blocks);
  ASSERT_TRUE(list.pos);
  EXPECT_EQ(list.pos->start_line, 1u);
  EXPECT_EQ(list.pos->start_column, 1u);
  ASSERT_TRUE(list.items[1].pos);
  EXPECT_EQ(list.items[1].pos->start_line, 2u);
  EXPECT_EQ(list.items[1].pos->start_column, 1u);
}

}  // namespace
}  // namespace tovel::parse::list_tests

namespace tovel::parse::list_tests {
namespace {

std::vector<std::string> item_texts(std::string_view text) {
  std::vector<std::string> out;
  const ast::BlockList blocks = testing::parse_doc(text);
  for (const ast::ListItem& item : std::get<ast::List>(blocks.at(0)).items) {
    out.push_back(item.children.empty() ? "<empty>" : testing::paragraph_text(item.children.at(0)));
  }
  return out;
}

TEST(ParseListItems, ParagraphItemsTakeTheirContinuationLines) {
  using V = std::vector<std::string>;
  EXPECT_EQ(item_texts("- a\n  b\n- c"), (V{"a\nb", "c"}));
  EXPECT_EQ(item_texts("- a\n b"), (V{"a\nb"}));  // a lazy line
  EXPECT_EQ(item_texts("- a\nb"), (V{"a\nb"}));
  EXPECT_EQ(item_texts("10. a\n  - b"), (V{"a\n- b"}));  // a marker inside the band is text
  EXPECT_EQ(item_texts("- a\n# b"), (V{"a"}));
  EXPECT_EQ(item_texts("- a\n+\nb"), (V{"a"}));
}

}  // namespace
}  // namespace tovel::parse::list_tests

#include "test_support.h"

namespace tovel::parse::list_tests {
namespace {

// Depth of the first item chain: each level's first item holds the next list.
std::size_t nesting_of(const ast::BlockList& blocks) {
  std::size_t depth = 0;
  const ast::BlockList* current = &blocks;
  while (true) {
    const ast::List* list = nullptr;
    for (const ast::BlockNode& block : *current) {
      if ((list = std::get_if<ast::List>(&block))) break;
    }
    if (list == nullptr || list->items.empty()) return depth;
    ++depth;
    current = &list->items.front().children;
  }
}

std::string nested_bullets(std::size_t levels) {
  std::string text;
  for (std::size_t k = 0; k < levels; ++k) text += std::string(2 * k, ' ') + "- item\n";
  return text;
}

TEST(ParseListBodies, NestedListsLandInTheirItemsInSourceOrder) {
  const ast::BlockList blocks = testing::parse_doc("- a\n  - b\n  - c\n- d\n  1. e");
  const ast::List& outer = std::get<ast::List>(blocks.at(0));
  ASSERT_EQ(outer.items.size(), 2u);
  ASSERT_EQ(outer.items[0].children.size(), 2u);
  EXPECT_EQ(testing::paragraph_text(outer.items[0].children[0]), "a");
  const ast::List& inner = std::get<ast::List>(outer.items[0].children[1]);
  ASSERT_EQ(inner.items.size(), 2u);
  EXPECT_EQ(testing::paragraph_text(inner.items[1].children.at(0)), "c");
  const ast::List& second = std::get<ast::List>(outer.items[1].children.at(1));
  EXPECT_TRUE(second.ordered);
}

// Nested bullets with a comment line after each nested list at its item's indentation: every
// level asks whether the level below still ends in open text, which a trial parse answers, and
// that trial meets the same question one level down.
std::string probing_bullets(std::size_t levels, std::string_view step) {
  std::string text;
  std::string indent;
  std::vector<std::string> indents;
  for (std::size_t k = 0; k < levels; ++k) {
    indents.push_back(indent);
    text += indent + "- item\n";
    indent += step;
  }
  for (std::size_t k = levels; k > 0; --k) text += indents[k - 1] + "%% note\n";
  return text;
}

TEST(ParseListBodies, DeepProbingFitsASmallStack) {
  // Tabs keep the levels' texts short, so the trial text budget does not stop the chain early.
  for (std::string_view step : {"\t"}) {
    ::tovel::testing::run_on_small_stack([step] {
      MappedSource source;
      source.text = probing_bullets(200, step);
      const ast::BlockList blocks =
          testing::parse_mapped_body(source, Options(), testing::BodyLevel::Document);
      EXPECT_GE(nesting_of(blocks), 99u);
      EXPECT_EQ(NESTING_DEPTH, 0u);
      EXPECT_FALSE(PROBING);
    });
  }
}

TEST(ParseListBodies, DeepNestingFitsASmallStack) {
  ::tovel::testing::run_on_small_stack([] {
    const ast::BlockList blocks = testing::parse_doc(nested_bullets(200));
    // The block lists of the deepest levels meet the nesting cap and become paragraphs.
    const std::size_t depth = nesting_of(blocks);
    EXPECT_GE(depth, 99u);
    EXPECT_LE(depth, 200u);
    EXPECT_EQ(NESTING_DEPTH, 0u);
  });
}

// Follows the last block of each level down through quotes and lists: the levels passed and
// the text of the paragraph at the bottom ("?" when the bottom is no paragraph).
std::pair<std::size_t, std::string> chain_bottom(const ast::BlockList& blocks) {
  std::size_t levels = 0;
  const ast::BlockList* current = &blocks;
  while (!current->empty()) {
    const ast::BlockNode& last = current->back();
    if (const auto* quote = std::get_if<ast::BlockQuote>(&last)) {
      current = &quote->children;
    } else if (const auto* list = std::get_if<ast::List>(&last)) {
      if (list->items.empty()) break;
      current = &list->items.back().children;
    } else if (std::holds_alternative<ast::Paragraph>(last)) {
      return {levels, testing::paragraph_text(last)};
    } else {
      break;
    }
    ++levels;
  }
  return {levels, "?"};
}

std::string repeated(std::string_view unit, std::size_t n) {
  std::string text;
  for (std::size_t k = 0; k < n; ++k) text += unit;
  return text;
}

TEST(ParseListBodies, OneLineOfNestedMarkersStopsAtTheCap) {
  // Every quote prefix and marker opens one level; the block list that meets the cap takes the
  // rest of the line as one paragraph, whatever it holds. A lazy line after it joins that
  // paragraph.
  struct Case {
    std::string_view unit;
    std::size_t levels_per_unit;
    std::string_view partial;  // the levels of a unit that the cap cuts through
  };
  const Case cases[] = {{"- ", 1, ""},
                        {"> - ", 2, ""},
                        {"- > ", 2, ""},
                        {"1. ", 1, ""},
                        {"a) ", 1, ""},
                        {"- [ ] ", 1, ""},
                        {"> 1. - [x] ", 3, "> 1. "}};
  ::tovel::testing::run_on_small_stack([&] {
    for (const Case& c : cases) {
      const std::size_t units = 300 / c.levels_per_unit;
      const std::size_t left = units - kNestingCap / c.levels_per_unit;
      const std::string line = repeated(c.unit, units) + "x";
      const std::string rest = repeated(c.unit, left).substr(c.partial.size()) + "x";
      EXPECT_EQ(chain_bottom(testing::parse_doc(line)), std::make_pair(kNestingCap, rest))
          << c.unit;
      EXPECT_EQ(chain_bottom(testing::parse_doc(line + "\nlazy")),
                std::make_pair(kNestingCap, rest + "\nlazy"))
          << c.unit;
      EXPECT_EQ(NESTING_DEPTH, 0u);
    }
  });
}

}  // namespace
}  // namespace tovel::parse::list_tests

#include "parse/block/list_body.h"
#include "parse/block/list_lazy.h"

namespace tovel::parse::list_tests {
namespace {

LineCursor anchored_cursor(const std::string& text) {
  LineCursor cursor;
  cursor.lines = CursorLines(split_lines(text));
  LineNumbers numbers, columns;
  for (std::size_t i = 0; i < cursor.lines.size(); ++i) {
    numbers.push_back(i + 1);
    columns.push_back(std::uint64_t{0});
  }
  cursor.line_numbers = numbers;
  cursor.line_columns = columns;
  return cursor;
}

TEST(ParseListBodies, TabCutsKeepTheirSourceColumns) {
  // A body line indented by one tab under content column 2 is cut with two spaces put in
  // front of its text; its column is 0 + 1 removed - 2 inserted (wrapping), so that the
  // first character after the spaces maps back to its own source column.
  const std::string text = "- a\n\tb";
  LineCursor cursor = anchored_cursor(text);
  cursor.pos = 1;
  ItemFenceState fence;
  const MappedSource body = collect_indented_block_mapped_with(cursor, 0, 2, fence, {});
  EXPECT_EQ(body.text, "  b");
  ASSERT_EQ(body.line_columns.size(), 1u);
  EXPECT_EQ(body.line_columns[0], std::uint64_t{0} + 1 - 2);
  EXPECT_EQ(body.line_flags, (std::vector<std::uint8_t>{1}));
}

TEST(ParseListBodies, BodyEndsAtBlankLinesBeforeAFlushLine) {
  const std::string text = "- a\n  b\n  c\n\nflush";
  LineCursor cursor = anchored_cursor(text);
  cursor.pos = 1;
  ItemFenceState fence;
  const MappedSource body = collect_indented_block_mapped_with(cursor, 0, 2, fence, {});
  EXPECT_EQ(body.text, "b\nc\n\n");
  EXPECT_EQ(cursor.pos, 3u);
}

struct Collected {
  std::string text;
  std::vector<std::uint8_t> flags;
  std::size_t pos = 0;
  bool starts_blank = false;
};

// Collects the body of the item whose marker line is line 0 of `text`.
Collected collect(const std::string& text, std::size_t outer_indent, std::size_t content_col) {
  LineCursor cursor = anchored_cursor(text);
  cursor.pos = 1;
  ItemFenceState fence;
  const MappedSource body =
      collect_indented_block_mapped_with(cursor, outer_indent, content_col, fence, {});
  // The column-tracking form collects the same body.
  LineCursor again = anchored_cursor(text);
  again.pos = 1;
  ItemFenceState fence_again;
  NestedItemColumns columns;
  EXPECT_EQ(collect_indented_block_mapped_with_columns(again, outer_indent, content_col,
                                                       fence_again, {}, columns),
            body);
  std::string shown;
  for (char c : body.text) shown += c == '\0' ? std::string("<0>") : std::string(1, c);
  return {shown, body.line_flags, cursor.pos, body.body_flags[kStartsBlankBodyFlag]};
}

TEST(ParseListBodies, CollectionByContentColumn) {
  struct Case {
    std::string text;
    std::size_t outer_indent;
    std::string body;
    std::size_t pos;
  };
  const Case cases[] = {
      // A blank line is kept when the body goes on after it.
      {"- a\n  b\n\n  c\nflush", 0, "b\n\nc", 4},
      // A dedented text line after body text is lazy; after a blank line it ends the body.
      {"- a\n  b\n c", 0, "b\n<0>L<0>c", 3},
      {"- a\n  b\n\n c", 0, "b\n\n", 2},
      // A dedented marker ends the body, even right after text.
      {"- a\n  b\n- c", 0, "b", 2},
      {"- a\n  b\n - c", 0, "b", 2},
      // A dedented line at or left of the lazy floor belongs to this list or an outer one.
      {"- a\n  b\nc", 0, "b", 2},
      {"- a\n  b\n c", 1, "b", 2},
      // A dedented line that could open a flush block keeps one column in front of it.
      {"- a\n  b\n |x|", 0, "b\n<0>L<0> |x|", 3},
  };
  for (const Case& c : cases) {
    const Collected body = collect(c.text, c.outer_indent, 2);
    EXPECT_EQ(body.text, c.body) << c.text;
    EXPECT_EQ(body.pos, c.pos) << c.text;
  }
  EXPECT_EQ(collect("- a\n  b\n c", 0, 2).flags, (std::vector<std::uint8_t>{1, 0}));
  EXPECT_TRUE(collect("- a\n\n  b", 0, 2).starts_blank);
  EXPECT_FALSE(collect("- a\n  b\n\n", 0, 2).starts_blank);
}

TEST(ParseListBodies, CommentFenceOnTheMarkerLineRunsToItsCloser) {
  const std::string text = "- %%%\nflush\n  more\n%%%\nafter";
  LineCursor cursor = anchored_cursor(text);
  cursor.pos = 1;
  ItemFenceState fence;
  const MappedSource body = collect_indented_block_mapped_with(cursor, 0, 2, fence, {});
  EXPECT_EQ(body.text, "flush\nmore\n%%%");
  EXPECT_EQ(cursor.pos, 4u);
  ASSERT_TRUE(cursor.indent_memo);
  EXPECT_EQ(cursor.indent_memo->first, 3u);
  EXPECT_EQ(cursor.indent_memo->second, 2u);
}

TEST(ParseListBodies, NestedItemFenceGetsASeparatorAndCarriesOver) {
  // The fence opens at the nested item's content column right after its paragraph; an empty
  // line (flag 1, no origin) keeps it from continuing that paragraph.
  const std::string closed = "- a\n  - b\n    ```\n    x\n    ```";
  LineCursor cursor = anchored_cursor(closed);
  cursor.pos = 1;
  ItemFenceState fence;
  NestedItemColumns columns;
  MappedSource body =
      collect_indented_block_mapped_with_columns(cursor, 0, 2, fence, {}, columns);
  EXPECT_EQ(body.text, "- b\n\n  ```\n  x\n  ```");
  EXPECT_EQ(body.line_flags, (std::vector<std::uint8_t>{1, 1, 1, 1, 1}));
  ASSERT_EQ(body.line_origins.size(), 5u);
  EXPECT_EQ(body.line_origins[1], std::nullopt);
  EXPECT_FALSE(fence);

  // Still open when a dedented line comes: the body ends there and hands the fence back.
  const std::string open = "- a\n  - b\n\n    ```\n    x\nout\n    ```";
  cursor = anchored_cursor(open);
  cursor.pos = 1;
  columns.clear();
  body = collect_indented_block_mapped_with_columns(cursor, 0, 2, fence, {}, columns);
  EXPECT_EQ(cursor.pos, 5u);
  ASSERT_TRUE(fence);
  EXPECT_EQ(fence->open.fence, '`');
  EXPECT_EQ(fence->indent, 4u);
}

TEST(ParseListBodies, BlockItemFollowedByABandLineEndsTheList) {
  const ast::BlockList blocks = testing::parse_doc("- # a\n b");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ast::List>(blocks[0]));
  EXPECT_EQ(testing::paragraph_text(blocks[1]), "b");
}

}  // namespace
}  // namespace tovel::parse::list_tests

namespace tovel::parse::list_tests {
namespace {

// The blocks of the deepest first item, by kind ("p", "code", "list", "other").
std::string deepest_item_blocks(std::string_view text, bool positions) {
  Options options;
  options.positions = positions;
  const ast::BlockList blocks = testing::parse_doc(text, options);
  const ast::BlockList* current = &blocks;
  for (const ast::List* list = nullptr;;) {
    list = nullptr;
    for (const ast::BlockNode& block : *current) {
      if ((list = std::get_if<ast::List>(&block))) break;
    }
    if (list == nullptr || list->items.empty()) break;
    current = &list->items.front().children;
  }
  std::string out;
  for (const ast::BlockNode& block : *current) {
    if (!out.empty()) out += " ";
    out += std::holds_alternative<ast::Paragraph>(block)  ? "p"
           : std::holds_alternative<ast::CodeBlock>(block) ? "code"
                                                           : "other";
  }
  return out;
}

// A "+" line of an item nested in another item's body attaches the block after it at the
// body's column whether positions are on or off: the body's lines start at a source column
// past the first, the column its "+" line was cut at.
TEST(ParseListItems, PlusInANestedBodyAttachesWithPositionsAsWithout) {
  struct Case {
    const char* text;
    const char* deepest;
  };
  const Case cases[] = {
      {"- - Alpha\n  +\n  ```py\n  x\n  ```\n", "p code"},
      {"- A\n  - - Alpha\n    +\n    X\n    +\n    ```py", "p p code"},
      {"- A\n  - Alpha\n  +\n  X\n", "p p"},
      {"- a\n+\nb\n", "p p"},
      // An item whose whole content is "+".
      {"- A\n  - +\n  X\n", "p"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(deepest_item_blocks(c.text, false), c.deepest) << c.text;
    EXPECT_EQ(deepest_item_blocks(c.text, true), c.deepest) << c.text;
  }
}

}  // namespace
}  // namespace tovel::parse::list_tests
