/*
 * Checks three line detectors against tables of literal input, then the path that open_frame
 * records down a block tree. Accepted shapes stand beside near misses, and rejected ones give
 * std::nullopt or false. The frame cases follow the last child at each level and compare the
 * recorded counts, levels and kinds.
 */
#include "parse/prepass_columns.h"

#include <gtest/gtest.h>

#include "ast.h"
#include "parse_test_support.h"

namespace tovel::parse {
namespace {

// The result is the number of bytes before the "::", so a tab counts as 1 and not as the columns
// it spans. A space has to follow the marker, where a tab does not do, and a term of blanks alone
// is rejected.
TEST(PrepassDefTerm, CountsLeadingBlankBytes) {
  EXPECT_EQ(detect_prepass_def_term(":: Term"), 0u);
  EXPECT_EQ(detect_prepass_def_term("  :: Term"), 2u);
  EXPECT_EQ(detect_prepass_def_term("\t:: Term"), 1u);
  EXPECT_EQ(detect_prepass_def_term("::Term"), std::nullopt);
  EXPECT_EQ(detect_prepass_def_term("::\tTerm"), std::nullopt);
  EXPECT_EQ(detect_prepass_def_term(":: \t "), std::nullopt);
  EXPECT_EQ(detect_prepass_def_term("::"), std::nullopt);
}

// M holds the indent in bytes and the offset where the content starts. For "  12) word" that is 2,
// then 2 + 3 for "12)" + 1 space = 6. Attributes in braces belong to the marker, so "-{.c} word"
// has its content at 6.
TEST(PrepassListMarker, Shapes) {
  using M = PrepassListMarker;
  struct Case {
    const char* line;
    std::optional<M> marker;
  };
  const Case cases[] = {
      {"- word", M{0, 2}},       {"  12) word", M{2, 6}},     {"iv. word", M{0, 4}},
      {"b) word", M{0, 3}},      {"ivx. word", M{0, 5}},  // the numeral itself is not checked
      {"IV) word", M{0, 4}},     {". word", M{0, 2}},         {"*   word", M{0, 4}},
      {"-{.c} word", M{0, 6}},   {"ab. word", std::nullopt},  {"-word", std::nullopt},
      {"-\tword", std::nullopt}, {"- \tword", std::nullopt},  {"-", std::nullopt},
      {"- ", std::nullopt},      {"-{.c word", std::nullopt}, {"12", std::nullopt},
      {"12 word", std::nullopt}, {"+ word", std::nullopt},    {"   ", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detect_prepass_list_marker(c.line), c.marker) << c.line;
  }
}

// Two markers need a space between them, so "> > " passes and ">> " fails. A second space after
// the last marker, or any indent before the bracket, moves the definition off the column.
TEST(DefinitionAtQuoteDocumentColumn, OnlyPlainQuoteMarkersLeadUpToIt) {
  struct Case {
    const char* prefix;
    const char* rest;
    bool at_column;
  };
  const Case cases[] = {
      {"", "[^a]: x", true},     {"> ", "[^a]: x", true},  {"> > ", "[^a]: x", true},
      {">", "[^a]: x", true},    {" > ", "[^a]: x", true}, {">  ", "[^a]: x", false},
      {"> ", " [^a]: x", false}, {"", "\t[^a]: x", false}, {"  ", "[^a]: x", false},
      {">x", "[^a]: x", false},  {"- ", "[^a]: x", false}, {">> ", "[^a]: x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(definition_at_quote_document_column(c.prefix, c.rest), c.at_column)
        << '"' << c.prefix << "\" \"" << c.rest << '"';
  }
}

TEST(OpenFrame, FollowsTheLastBlockDownToTheInnermost) {
  {
    const OpenFrame frame = open_frame(testing::parse_doc("# h\n\npara\n"));
    ASSERT_EQ(frame.steps.size(), 1u);
    EXPECT_EQ(frame.steps[0].count, 2u);
    EXPECT_EQ(frame.steps[0].block_kind, ast::BlockNode(ast::Paragraph{}).index());
    EXPECT_TRUE(frame.last_is_paragraph);
    EXPECT_FALSE(frame.inside_quote);
  }
  {
    // A quote holding a list whose last item holds a paragraph, built by hand.
    ast::ListItem item;
    item.children.push_back(ast::Paragraph{});
    ast::List list;
    list.items.push_back(ast::ListItem{});
    // The filled item goes in behind an empty one, so a walk into the first item would find no
    // paragraph.
    list.items.push_back(std::move(item));
    ast::BlockQuote quote;
    quote.children.push_back(std::move(list));
    ast::BlockList blocks;
    blocks.push_back(ast::Paragraph{});
    blocks.push_back(std::move(quote));
    const OpenFrame frame = open_frame(blocks);
    // Four lists lie on the path: the top-level blocks, the quote's blocks, the list's items and
    // the last item's blocks.
    ASSERT_EQ(frame.steps.size(), 4u);
    EXPECT_EQ(frame.steps[1],
              (OpenFrameStep{ProbeLevel::kInBlock, 1, ast::BlockNode(ast::List{}).index()}));
    EXPECT_EQ(frame.steps[2], (OpenFrameStep{ProbeLevel::kInListItem, 2, 0}));
    EXPECT_TRUE(frame.last_is_paragraph);
    EXPECT_TRUE(frame.inside_quote);

    // One more item changes the path; an empty list ends it and is no paragraph.
    OpenFrame other = frame;
    other.steps[2].count = 3;
    EXPECT_FALSE(frame.same_path(other));
    ast::BlockList empty_list;
    empty_list.push_back(ast::List{});
    const OpenFrame stop = open_frame(empty_list);
    // The list still gets its own step; with no item to enter, the walk stops there.
    EXPECT_EQ(stop.steps.size(), 1u);
    EXPECT_FALSE(stop.last_is_paragraph);
  }
  {
    ast::DefinitionItem item;
    item.definitions.push_back(ast::DefinitionDef{});
    item.definitions.back().children.push_back(ast::Paragraph{});
    ast::DefinitionList list;
    list.items.push_back(std::move(item));
    ast::BlockList blocks;
    blocks.push_back(std::move(list));
    const OpenFrame frame = open_frame(blocks);
    ASSERT_EQ(frame.steps.size(), 3u);
    EXPECT_EQ(frame.steps[1].level, ProbeLevel::kInDefinitionItem);
    EXPECT_TRUE(frame.last_is_paragraph);
  }
  EXPECT_TRUE(open_frame({}).steps.empty());
}

}  // namespace
}  // namespace tovel::parse
