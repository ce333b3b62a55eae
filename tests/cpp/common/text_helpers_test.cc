/*
 * Checks three helpers: one pair strips control characters, one puts link reference definitions
 * back at their source positions, and one collects the abbreviations a document consumes. The
 * ordering tests build block lists with chosen start offsets and flatten the result into a short
 * string, with definitions in brackets, so that a whole order can be compared at once.
 */
#include "common/text_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree_builders.h"

namespace tovel::common {
namespace {

using tovel::testing::blocks;
using tovel::testing::inlines;
using tovel::testing::paragraph;
using tovel::testing::text;

TEST(TextHelpers, StripControls) {
  using namespace std::string_literals;
  struct Case {
    std::string in;
    std::string high;
    std::string terminal;
  };
  // Tab and line feed survive both functions, while carriage return, DEL, the C1 controls and the
  // bidirectional controls are removed by both. NUL and ESC separate the two: only the terminal
  // variant drops them, and it leaves the printable rest of an escape sequence, such as "[31m", in
  // place.
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"a\tb\nc"s + '\0' + "d", "a\tb\nc"s + '\0' + "d", "a\tb\ncd"},
      {"a\r\nb", "a\nb", "a\nb"},
      {"\x1B[31mred", "\x1B[31mred", "[31mred"},
      {"x\x7F\u0085\u009Fy", "xy", "xy"},
      {"\u202Aa\u202Eb\u2066c\u2069", "abc", "abc"},
      // Neighbours of the removed ranges stay.
      {"\u00A0\u2029\u202F\u2065\u206A", "\u00A0\u2029\u202F\u2065\u206A",
       "\u00A0\u2029\u202F\u2065\u206A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strip_high_controls(c.in), c.high);
    EXPECT_EQ(strip_terminal_controls(c.in), c.terminal);
  }
}

// Replaces the whole position, so the start offset is the only field set explicitly.
ast::BlockNode at(ast::BlockNode block, std::uint64_t offset) {
  ast::block_pos(block) = ast::Pos{.start_offset = offset};
  return block;
}

ast::BlockNode definition(std::string label, std::optional<std::uint64_t> offset) {
  ast::LinkReferenceDefinition out{.label = std::move(label), .href = "/u"};
  if (offset) out.pos = ast::Pos{.start_offset = *offset};
  return out;
}

// Reads through the pointers, so the blocks must still be alive; the tests keep each list in a
// named constant. A block that is not a definition must be a paragraph whose first child is text,
// otherwise std::get throws.
std::string order_of(const std::vector<const ast::BlockNode*>& ordered) {
  std::string out;
  for (const ast::BlockNode* block : ordered) {
    if (const auto* d = std::get_if<ast::LinkReferenceDefinition>(block)) {
      out += "[" + d->label + "]";
    } else {
      out += std::get<ast::Text>(std::get<ast::Paragraph>(*block).children[0]).value;
    }
  }
  return out;
}

TEST(TextHelpers, LinkDefinitionsGoBackWhereTheyWereWritten) {
  // Written between a and b (two in one gap, stored in reverse), and after c.
  const ast::BlockList stored =
      blocks(at(paragraph("a"), 0), at(paragraph("b"), 40), at(paragraph("c"), 60),
             definition("late", 70), definition("second", 20), definition("first", 10));
  // By offset the order is a 0, first 10, second 20, b 40, c 60, late 70, which differs from the
  // stored order of all three definitions.
  EXPECT_EQ(order_of(blocks_with_link_definitions_in_source_order(stored)),
            "a[first][second]bc[late]");

  // Without positioned neighbours nothing can be placed: definitions stay where stored.
  const ast::BlockList unpositioned =
      blocks(paragraph("a"), paragraph("b"), definition("d", 5), paragraph("c"));
  EXPECT_EQ(order_of(blocks_with_link_definitions_in_source_order(unpositioned)), "ab[d]c");

  // Neighbours out of order give no unambiguous gap.
  const ast::BlockList shuffled =
      blocks(at(paragraph("a"), 50), at(paragraph("b"), 0), definition("d", 10));
  EXPECT_EQ(order_of(blocks_with_link_definitions_in_source_order(shuffled)), "ab[d]");

  // Before the first block.
  const ast::BlockList leading = blocks(at(paragraph("a"), 10), definition("d", 0));
  EXPECT_EQ(order_of(blocks_with_link_definitions_in_source_order(leading)), "[d]a");
}

TEST(TextHelpers, ConsumedAbbreviations) {
  const ast::Abbreviation html{.abbr = "HTML", .expansion = "Hyper Text"};
  const ast::Abbreviation css{.abbr = "CSS", .expansion = "Style"};
  const ast::Abbreviation xml{.abbr = "XML", .expansion = "Markup"};
  const ast::Abbreviation svg{.abbr = "SVG", .expansion = "Vectors"};
  ast::Attrs abbr_attrs;
  abbr_attrs.key_values["abbr"] = "given";
  ast::Document document;
  document.children = blocks(paragraph(inlines(
      html, ast::Span{.children = inlines(css), .attrs = abbr_attrs},
      ast::Link{.children = inlines(xml), .rare = ast::LinkRare{.ref = std::string("missing")}})));
  document.footnotes["n"] = blocks(paragraph(inlines(svg)));
  // CSS is left out because its span already carries an abbr attribute, and XML because it sits in
  // a link with the reference "missing". SVG shows that footnote bodies are searched as well as
  // the main text.
  const AbbreviationPairs expected = {{"HTML", "Hyper Text"}, {"SVG", "Vectors"}};
  EXPECT_EQ(consumed_abbreviation_definitions(document), expected);
}

}  // namespace
}  // namespace tovel::common
