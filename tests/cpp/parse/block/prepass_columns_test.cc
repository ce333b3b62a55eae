#include "parse/block/prepass_columns.h"

#include <gtest/gtest.h>

#include "model/ast.h"
#include "parse_test_support.h"

namespace tovel::parse::prepass_columns_tests {
namespace {

TEST(PrepassDefTerm, CountsLeadingBlankBytes) {
  EXPECT_EQ(detect_prepass_def_term(":: Term"), 0u);
  EXPECT_EQ(detect_prepass_def_term("  :: Term"), 2u);
  EXPECT_EQ(detect_prepass_def_term("\t:: Term"), 1u);
  EXPECT_EQ(detect_prepass_def_term("::Term"), std::nullopt);
  EXPECT_EQ(detect_prepass_def_term("::\tTerm"), std::nullopt);
  EXPECT_EQ(detect_prepass_def_term(":: \t "), std::nullopt);
  EXPECT_EQ(detect_prepass_def_term("::"), std::nullopt);
}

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
    list.items.push_back(std::move(item));
    ast::BlockQuote quote;
    quote.children.push_back(std::move(list));
    ast::BlockList blocks;
    blocks.push_back(ast::Paragraph{});
    blocks.push_back(std::move(quote));
    const OpenFrame frame = open_frame(blocks);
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
}  // namespace tovel::parse::prepass_columns_tests

namespace tovel::parse::prepass_columns_tests {
namespace {

// Observes each line in turn and returns the columns returned for the last one.
struct Model {
  ContentColumns columns;
  std::uint64_t feed(std::initializer_list<std::string_view> lines) {
    std::uint64_t last = 0;
    std::uint64_t index = 0;
    for (std::string_view line : lines) last = columns.observe_indexed(line, {}, index++);
    return last;
  }
  std::size_t depth() const { return columns.frames().size() - 1; }
  std::vector<std::uint64_t> cols(std::size_t d) const { return columns.frames()[d].columns; }
};

TEST(ContentColumns, BlankLinesAndQuoteDepth) {
  Model m;
  EXPECT_EQ(m.feed({"> - a"}), 2u);
  EXPECT_EQ(m.depth(), 1u);
  // A bare quote marker keeps the depth and its columns.
  EXPECT_EQ(m.feed({"> "}), 2u);
  EXPECT_EQ(m.depth(), 1u);
  // A line of spaces closes every quote.
  EXPECT_EQ(m.feed({"   "}), 0u);
  EXPECT_EQ(m.depth(), 0u);
  EXPECT_TRUE(m.columns.previous_blank());
}

TEST(ContentColumns, QuoteNestedInListContent) {
  {
    Model m;
    m.feed({"- item", "  > quoted"});
    EXPECT_EQ(m.depth(), 1u);
    EXPECT_EQ(m.cols(0), std::vector<std::uint64_t>{2});
  }
  {
    // Only spaces may lead up to the content column.
    Model m;
    m.feed({"- item", "\t > quoted"});
    EXPECT_EQ(m.depth(), 0u);
  }
  {
    // Without an open item the indented ">" is a closing line of frame 0.
    Model m;
    m.feed({"  > quoted"});
    EXPECT_EQ(m.depth(), 0u);
    EXPECT_TRUE(m.cols(0).empty());
  }
  {
    // ">" without a space counts no marker: the same frame sees ">quoted", which closes.
    Model m;
    m.feed({"- item", "  >quoted"});
    EXPECT_EQ(m.depth(), 0u);
    EXPECT_TRUE(m.cols(0).empty());
  }
  {
    Model m;
    m.feed({"> - > text"});
    EXPECT_EQ(m.depth(), 2u);
    EXPECT_EQ(m.cols(1), std::vector<std::uint64_t>{2});
    EXPECT_EQ(m.columns.frames()[1].marker_pairs,
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 2}}));
  }
}

TEST(ContentColumns, ClosingAndLazyLines) {
  struct Case {
    std::initializer_list<std::string_view> lines;
    std::vector<std::uint64_t> columns;
  };
  const Case cases[] = {
      {{"- item", "text"}, {2}},     // a lazy continuation keeps the item
      {{"- item", "", "text"}, {}},  // after a blank line it closes
      // Spaced stars do not close on their own account: they read as nested markers.
      {{"- item", "* * *"}, {2, 4}},
      {{"- item", "***"}, {}},
      {{"- item", "#######"}, {2}},  // seven is no heading
      {{"- item", "#"}, {}},
      {{"- - item"}, {2, 4}},
      {{":: Term", ": text"}, {2}},  // the description column
      {{":: Term", ":text"}, {}},
      {{":: Term", ":   text"}, {4}},
  };
  for (const Case& c : cases) {
    Model m;
    m.feed(c.lines);
    EXPECT_EQ(m.cols(0), c.columns) << *(c.lines.end() - 1);
  }
}

TEST(ContentColumns, SkippedLinesOnlyTrackBlankness) {
  ContentColumns columns;
  columns.observe_indexed("- item", {}, 0);
  EXPECT_EQ(columns.observe_indexed("", {.skip = true}, 1), 2u);
  EXPECT_TRUE(columns.previous_blank());
  EXPECT_EQ(columns.frames()[0].columns, std::vector<std::uint64_t>{2});
}

TEST(ContentColumns, TermModeItemRecord) {
  ContentColumns columns;
  columns.observe_indexed("- item", {.term_mode = true}, 7);
  ASSERT_TRUE(columns.frames()[0].item.has_value());
  EXPECT_EQ(*columns.frames()[0].item, (ColumnItem{0, 2, true, 7}));
  // In term mode a line indented short of the content that is no marker line drops it.
  columns.observe_indexed(" x", {.term_mode = true}, 8);
  EXPECT_FALSE(columns.frames()[0].item.has_value());
}

TEST(ParaOpen, Answers) {
  ParaOpen none(std::nullopt, false);
  EXPECT_EQ(none.resolve(), (ParaOpen::Answer{false, false}));
  EXPECT_FALSE(none.decided());

  struct Case {
    const char* line;
    bool colon_mode;
    ParaOpen::Answer answer;
  };
  const Case cases[] = {
      {"text", false, {true, false}},       {"> text", false, {true, false}},
      {"   ", false, {false, false}},       {"%% note", false, {false, false}},
      {"# Heading", false, {false, false}}, {"::: note", false, {false, false}},
      {":::", true, {true, false}},
  };
  for (const Case& c : cases) {
    ParaOpen question(std::string_view(c.line), c.colon_mode);
    EXPECT_EQ(question.resolve(), c.answer) << c.line;
    EXPECT_TRUE(question.decided());
  }
}

}  // namespace
}  // namespace tovel::parse::prepass_columns_tests
