/*
 * Checks the scanners that look through quote and list prefixes to find definition terms and their
 * text. Most tests pass one literal line and compare the returned content, prefix or column. Where
 * markers sit at recorded columns, the test also supplies those columns, either as one frame per
 * depth or as a plain list. The first test also holds a cheap screen against the marker tests it
 * stands in front of.
 */
#include "parse/block/term_scanners.h"

#include <gtest/gtest.h>

#include "parse/block/list_marker.h"
#include "parse/block/prepass_columns.h"

namespace tovel::parse::term_scanners_tests {
namespace {

// Builds one frame per inner list, so the position in the outer list is the container depth.
// Fields other than `columns` keep their defaults.
std::vector<ColumnFrame> frames_with(std::vector<std::vector<std::uint64_t>> columns) {
  std::vector<ColumnFrame> frames(columns.size());
  for (std::size_t d = 0; d < columns.size(); ++d) frames[d].columns = columns[d];
  return frames;
}

// A line the container screen answers for must be one no marker test reads a marker in; the
// screen may only err towards asking.
TEST(TermScanners, ContainerScreenAnswersOnlyForLinesWithoutMarkers) {
  const struct {
    std::string_view line;
    bool may_open;
  } cases[] = {
      {"Lorem ipsum", false},   {"  word, more", false}, {"\tx:: y", false},
      {"{.a} text", false},     {"#1 heading", false},   {"word. more", true},
      {"1. item", true},        {"iv) item", true},      {"- item", true},
      {"*  item", true},        {"-{.a} item", true},    {"> quote", true},
      {"  >quote", true},       {": desc", true},        {":: Term", true},
      {". bare", true},         {"", true},              {"   ", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(may_open_container(c.line), c.may_open) << c.line;
    if (c.may_open) continue;
    EXPECT_FALSE(list_marker_test(c.line).has_value()) << c.line;
    EXPECT_FALSE(detect_prepass_list_marker(c.line).has_value()) << c.line;
    EXPECT_FALSE(detect_prepass_def_term(c.line).has_value()) << c.line;
  }
}

TEST(TermScanners, OpensDefinitionEntry) {
  // The scan passes through the quote and the list marker before it looks for the colon. One or
  // two colons count, three do not, and a space must follow: ": " passes, ":" fails.
  EXPECT_TRUE(opens_definition_entry("> - : word"));
  EXPECT_TRUE(opens_definition_entry(": "));
  EXPECT_TRUE(opens_definition_entry(":: Term"));
  EXPECT_FALSE(opens_definition_entry("::: word"));
  EXPECT_FALSE(opens_definition_entry("::word"));
  EXPECT_FALSE(opens_definition_entry(":"));
  EXPECT_FALSE(opens_definition_entry("text"));
}

TEST(TermScanners, StripContainerPrefixes) {
  {
    const auto s = strip_container_prefixes("> > text", false);
    EXPECT_EQ(s.content, "text");
    EXPECT_EQ(s.prefix, "> > ");
    EXPECT_FALSE(s.in_item);
  }
  {
    const auto s = strip_container_prefixes("> - item", false);
    EXPECT_EQ(s.content, "item");
    EXPECT_TRUE(s.in_item);
  }
  {
    const auto s = strip_container_prefixes("  > text", false);
    // The indentation before ">" stops the stripping at once, so the line comes back whole with an
    // empty prefix.
    EXPECT_EQ(s.content, "  > text");
    EXPECT_TRUE(s.prefix.empty());
  }
  {
    // With the flag set, the description marker is taken off too, and `stripped_description`
    // reports it.
    const auto s = strip_container_prefixes("- : word", true);
    EXPECT_EQ(s.content, "word");
    EXPECT_TRUE(s.in_item);
    EXPECT_TRUE(s.stripped_description);
  }
}

TEST(TermScanners, StripContainerPrefixesAtRecordedColumns) {
  const std::string_view line = ">    > word";
  // The outer "> " is removed first. Three spaces then stand before the inner marker, which
  // matches the 3 recorded at depth 1. Without that column the stripping ends after the outer
  // quote.
  const auto at = strip_container_prefixes_at(line, frames_with({{}, {3}}), false);
  EXPECT_EQ(at.content, "word");
  EXPECT_EQ(at.prefix, ">    > ");
  const auto without = strip_container_prefixes_at(line, frames_with({{}, {}}), false);
  EXPECT_EQ(without.content, "   > word");
  EXPECT_EQ(without.prefix, "> ");
}

TEST(TermScanners, ViewUpto) {
  // The limit counts quote levels. A list marker is passed only to reach a quote behind it, so "-
  // word" keeps its marker and has depth 0.
  const QuoteView behind = view_upto("- > word", 1);
  EXPECT_EQ(behind.text, "word");
  EXPECT_EQ(behind.depth, 1u);
  EXPECT_TRUE(behind.behind_container);
  const QuoteView plain = view_upto("- word", 1);
  EXPECT_EQ(plain.text, "- word");
  EXPECT_EQ(plain.depth, 0u);
  EXPECT_EQ(view_upto("> > a", 0).text, "> > a");
  EXPECT_EQ(view_upto("> > a", 1).text, "> a");
}

TEST(TermScanners, TermStartColumn) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> column;
  };
  const Case cases[] = {
      {":: word", 0},   {"- :: word", 2},      {": :: word", 2},
      {"\t:: word", 4}, {":: ", std::nullopt}, {"text", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(term_start_column(c.text), c.column) << c.text;
}

TEST(TermScanners, StripTermQuotePrefixes) {
  const std::uint64_t two[] = {2};
  // The recorded column is a minimum: a quote marker at column 2 or 4 is accepted, one at column 1
  // is not. The marker must be followed by a space or the end of the line, so "  >" gives empty
  // text and "  >a" gives nothing.
  EXPECT_EQ(strip_term_quote_prefixes("  > word", two), "word");
  EXPECT_EQ(strip_term_quote_prefixes("    > word", two), "word");
  EXPECT_EQ(strip_term_quote_prefixes(" > word", two), std::nullopt);
  EXPECT_EQ(strip_term_quote_prefixes("  >", two), "");
  EXPECT_EQ(strip_term_quote_prefixes("  >a", two), std::nullopt);
  EXPECT_EQ(strip_term_quote_prefixes("any", {}), "any");
}

TEST(TermScanners, QuoteColumnsAndContainerContent) {
  // Each column is measured from the end of the quote prefix before it, which gives 0 twice. A
  // list marker is not a quote, so its width of 2 counts towards the column.
  EXPECT_EQ(term_quote_columns_for("> > :: T", {}), (std::vector<std::uint64_t>{0, 0}));
  EXPECT_EQ(term_quote_columns_for("- > :: T", {}), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(term_container_content("- a"), "a");
  EXPECT_EQ(term_container_content("  :  word"), "word");
  // The colon needs a space after it and then some text; a tab does not serve as that space.
  EXPECT_EQ(term_container_content(":\tword"), std::nullopt);
  EXPECT_EQ(term_container_content(":word"), std::nullopt);
  EXPECT_EQ(term_container_content(":  "), std::nullopt);
}

}  // namespace
}  // namespace tovel::parse::term_scanners_tests
