/*
 * Checks how a prepass remembers the paragraph on the line above and uses it to decide whether a
 * quoted or lazy line folds into that paragraph. A walk helper feeds lines through the folding
 * question, the container columns and the record in turn, and the tests read the folds and records
 * it leaves. Paragraph continuation without a record and the recognition of placeholder lines are
 * checked directly.
 */
#include "parse/prepass/prepass_paragraph.h"

#include <gtest/gtest.h>

#include "parse/scan/placeholder_lines.h"
#include "base/unicode.h"

namespace tovel::parse::prepass_paragraph_tests {
namespace {

// Walks the lines as a prepass does and returns the ownership record.
struct Walk {
  std::vector<std::string_view> lines;
  TermLineOwnership ownership;
  ContentColumns columns;
  std::vector<bool> folded;

  explicit Walk(std::vector<std::string_view> input) : lines(std::move(input)) {
    // The quote flag has to be known before the walk starts, since a text without quote lines gets
    // no paragraph records. A ">" anywhere in a line is enough to set it here.
    for (auto l : lines) {
      if (l.find('>') != std::string_view::npos) ownership.has_quote_lines = true;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The order matters: folding is judged from the record of the lines above, the columns then
      // learn whether to skip this line, and the record is written last with the updated frames.
      const bool fold = prepass_quote_line_is_folded(ownership, i, lines[i]);
      folded.push_back(fold);
      columns.observe_indexed(lines[i], {.skip = fold}, i);
      remember_prepass_paragraph_line(
          ownership, i, lines[i], strip_container_prefixes_at(lines[i], columns.frames(), false),
          columns.frames());
    }
  }
};

TEST(PrepassParagraph, LazyAndMarkerLinesFoldIntoQuotedParagraph) {
  EXPECT_EQ(Walk({"> text", "lazy text"}).folded, (std::vector<bool>{false, true}));
  EXPECT_EQ(Walk({"> text", "> - item"}).folded, (std::vector<bool>{false, true}));
}

TEST(PrepassParagraph, ItemsInsideAQuote) {
  const Walk first({"> - a"});
  const auto recorded = previous_prepass_paragraph(first.ownership, 1);
  ASSERT_TRUE(recorded.has_value());
  // The pair holds the item's marker column and content column, counted inside the quote. Below, a
  // marker at column 0 is a sibling and one at column 2 is nested, but one at column 1 fits
  // neither and folds as text.
  EXPECT_EQ(std::vector(recorded->pairs().begin(), recorded->pairs().end()),
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 2}}));
  EXPECT_FALSE(Walk({"> - a", "> - b"}).folded[1]);    // a sibling
  EXPECT_FALSE(Walk({"> - a", ">   - b"}).folded[1]);  // a nested item
  EXPECT_TRUE(Walk({"> - a", ">  - b"}).folded[1]);    // between marker and content
}

TEST(PrepassParagraph, PlusLineAtMarginEndsTheParagraph) {
  EXPECT_FALSE(previous_prepass_paragraph(Walk({"> text", "+"}).ownership, 2).has_value());
  EXPECT_TRUE(previous_prepass_paragraph(Walk({"> text", "  +"}).ownership, 2).has_value());
}

TEST(PrepassParagraph, NothingRecordedWithoutQuotes) {
  const Walk walk({"text", "more"});
  EXPECT_FALSE(previous_prepass_paragraph(walk.ownership, 1).has_value());
  EXPECT_TRUE(walk.ownership.paragraphs.empty());
}

TEST(PrepassParagraph, MemoryHoldsTheTwoLinesWrittenLast) {
  PrepassParagraphMemory memory;
  memory[3] = PrepassParagraph{};
  memory[4] = std::nullopt;
  memory[5] = PrepassParagraph{.colon_paragraph = true};
  EXPECT_EQ(memory.find(3), nullptr);
  ASSERT_NE(memory.find(4), nullptr);
  EXPECT_FALSE(memory.find(4)->has_value());
  memory[5] = PrepassParagraph{};  // written again: line 4 stays
  ASSERT_NE(memory.find(4), nullptr);
  ASSERT_TRUE(memory.find(5)->has_value());
  EXPECT_FALSE((*memory.find(5))->colon_paragraph);
  memory.clear();
  EXPECT_TRUE(memory.empty());
}

TEST(PrepassParagraph, OpenAbove) {
  const TermLineOwnership none;
  struct Case {
    std::vector<std::string_view> lines;
    bool open;
  };
  const Case cases[] = {
      {{"text"}, false},             // the first line
      {{"", "text"}, false},         // after a blank line
      {{"%% note", "text"}, false},  // after a line comment
      {{"  text", "x"}, false},      // indented less than the line above
      {{"[a]: /u", "x"}, false},     // after a definition line
      {{"text", "x"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prepass_paragraph_open_above(c.lines, c.lines.size() - 1, {}, none), c.open)
        << c.lines.front();
  }
}

TEST(PlaceholderKind, Lines) {
  std::string second = "  %%";
  unicode::append_utf8(second, 0xE006);
  second += "  ";
  EXPECT_EQ(placeholder_kind(second), 1);
  std::string first = "%%";
  unicode::append_utf8(first, 0xE005);
  // The private-use character after the percent signs selects the kind: U+E005 gives 0 and U+E006
  // gives 1. Blanks around the placeholder are ignored, but other trailing text or a split "%%"
  // disqualifies the line.
  EXPECT_EQ(placeholder_kind(first), 0);
  EXPECT_EQ(placeholder_kind("%%"), std::nullopt);
  EXPECT_EQ(placeholder_kind(first + "Y"), std::nullopt);
  EXPECT_EQ(placeholder_kind("% %" + first.substr(2)), std::nullopt);
}

}  // namespace
}  // namespace tovel::parse::prepass_paragraph_tests
