// Item kinds, item continuation, lazy folding and attached blocks, read through the shape of
// the parsed tree.
#include <gtest/gtest.h>

#include <string>

#include "parse/driver.h"
#include "parse/scan/lines.h"
#include "parse/block/list.h"
#include "parse/block/list_continuation.h"
#include "parse_test_support.h"
#include "base/slot_guard.h"

namespace tovel::parse::list_items_tests {
namespace {

// A compact rendering of blocks: p"text", h1"text", code"text", hr, comment, and lists as
// ul{...} or ol{...} (with "loose" when not tight), items separated by "|".
std::string render(const ast::BlockList& blocks);

std::string render_block(const ast::BlockNode& block) {
  if (const auto* p = std::get_if<ast::Paragraph>(&block)) {
    return "p\"" + testing::text_of(p->children) + "\"";
  }
  if (const auto* h = std::get_if<ast::Heading>(&block)) {
    return "h" + std::to_string(h->level) + "\"" + testing::text_of(h->children) + "\"";
  }
  if (const auto* code = std::get_if<ast::CodeBlock>(&block))
    return "code\"" + code->content + "\"";
  if (std::holds_alternative<ast::ThematicBreak>(block)) return "hr";
  if (std::holds_alternative<ast::Comment>(block)) return "comment";
  if (const auto* list = std::get_if<ast::List>(&block)) {
    std::string out = list->ordered ? "ol" : "ul";
    if (!list->tight) out += "(loose)";
    out += "{";
    for (std::size_t k = 0; k < list->items.size(); ++k) {
      if (k > 0) out += "|";
      out += render(list->items[k].children);
    }
    return out + "}";
  }
  return "other" + std::to_string(block.index());
}

std::string render(const ast::BlockList& blocks) {
  std::string out;
  for (const ast::BlockNode& block : blocks) {
    if (!out.empty()) out += " ";
    out += render_block(block);
  }
  return out;
}

struct Case {
  std::string text;
  std::string expected;
};

template <std::size_t N>
void expect_rendered(const Case (&cases)[N]) {
  for (const Case& c : cases) {
    EXPECT_EQ(render(testing::parse_doc(c.text)), c.expected) << c.text;
    Options positioned;
    positioned.positions = true;
    EXPECT_EQ(render(testing::parse_doc(c.text, positioned)), c.expected)
        << "positions: " << c.text;
  }
}

TEST(ParseListItems, FirstLineContentDecidesTheItemKind) {
  const Case cases[] = {
      {"- # title", "ul{h1\"title\"}"},
      {"- #title", "ul{p\"#title\"}"},
      {"- ---", "ul{hr}"},
      {"- - x", "ul{ul{p\"x\"}}"},
      {"- 1. x\n     y", "ul{ol{p\"x\ny\"}}"},
      {"- ```\n  code\n  ```\n- b", "ul{code\"code\n\"|p\"b\"}"},
      {"- +\nflush text", "ul{p\"flush text\"}"},
      // A "+" item keeps no band line: one indented less than its content column ends the list,
      // while a line at the content column continues the item as any other item.
      {"- +\n indented", "ul{} p\"indented\""},
      {"- +\n  indented", "ul{p\"indented\"}"},
      {"- %% note\n- b", "ul{comment|p\"b\"}"},
  };
  expect_rendered(cases);
}

TEST(ParseListItems, ParagraphItemsContinueAndEnd) {
  const Case cases[] = {
      // Lines at the content column and lazy lines continue the paragraph.
      {"- a\n  b\n c\nd", "ul{p\"a\nb\nc\nd\"}"},
      // A marker between the marker column and the content column is paragraph text.
      {"10. a\n  - b", "ol{p\"a\n- b\"}"},
      // A blank line, a heading and a sibling marker end it.
      {"- a\n\nb", "ul{p\"a\"} p\"b\""},
      {"- a\n# b", "ul{p\"a\"} h1\"b\""},
      {"- a\n- b", "ul{p\"a\"|p\"b\"}"},
  };
  expect_rendered(cases);
}

TEST(ParseListItems, ContinuationChunksAndNestedLists) {
  const Case cases[] = {
      // A second paragraph indented to the content column after a blank line: a loose list.
      {"- a\n\n  b\n- c", "ul(loose){p\"a\" p\"b\"|p\"c\"}"},
      // A nested list under a paragraph item stays tight.
      {"- a\n  - b\n  - c\n- d", "ul{p\"a\" ul{p\"b\"|p\"c\"}|p\"d\"}"},
      // A lazy line after a nested item continues the nested item's paragraph.
      {"- a\n  - b\nc", "ul{p\"a\" ul{p\"b\nc\"}}"},
      // A nested list after a blank line; the outer list stays tight when nothing follows.
      {"- a\n\n  - b", "ul{p\"a\" ul{p\"b\"}}"},
      // After a blank line a line in the band between marker and content column ends the list.
      {"- a\n\n b", "ul{p\"a\"} p\"b\""},
      // A marker left of the content column after a nested item's open text stays in the item
      // as text.
      {"- - a\n - b", "ul{ul{p\"a\"} p\"- b\"}"},
      // A code block continuing an item after a blank line.
      {"- a\n\n  ```\n  x\n  ```", "ul{p\"a\" code\"x\n\"}"},
  };
  expect_rendered(cases);
}

TEST(ParseListItems, PlusLinesAttachTheNextBlock) {
  const Case cases[] = {
      {"- a\n+\n```\ncode\n```", "ul{p\"a\" code\"code\n\"}"},
      {"- a\n+\nflush\ntwo\n+\nthree", "ul{p\"a\" p\"flush\ntwo\" p\"three\"}"},
      // A sibling marker after "+" attaches nothing; the list goes on.
      {"- a\n+\n- b", "ul{p\"a\"|p\"b\"}"},
      // A deeper marker after "+" attaches a nested list.
      {"- a\n+\n  - b", "ul{p\"a\" ul{p\"b\"}}"},
      // A "+" line with nothing flush after it is dropped from the paragraph.
      {"- a\n+\n  b", "ul{p\"a\nb\"}"},
  };
  expect_rendered(cases);
}

TEST(ParseListItems, PlusLineAttributesGoToTheAttachedBlock) {
  const ast::BlockList blocks = testing::parse_doc("- a\n+\n{.note}\ntext");
  const ast::ListItem& item = std::get<ast::List>(blocks.at(0)).items.at(0);
  ASSERT_EQ(item.children.size(), 2u);
  const auto& paragraph = std::get<ast::Paragraph>(item.children[1]);
  ASSERT_TRUE(paragraph.attrs);
  EXPECT_EQ(paragraph.attrs->classes, std::vector<std::string>{"note"});
}

TEST(ParseListItems, TrailingBlankLinesOfADeferredBodyCountTowardsTheListEnd) {
  const Case cases[] = {
      {"- # a\n\n\n- b", "ul(loose){h1\"a\"|p\"b\"}"},
      {"- # a\n\n\n\n- b", "ul{h1\"a\"} ul{p\"b\"}"},
  };
  expect_rendered(cases);
}

TEST(ParseListItems, SourceLinesStampItemsAndTheirParagraphs) {
  Options options;
  options.source_lines = true;
  const ast::BlockList blocks = testing::parse_doc("intro\n\n- a\n- # b", options);
  const ast::List& list = std::get<ast::List>(blocks.at(1));
  const auto& paragraph = std::get<ast::Paragraph>(list.items.at(0).children.at(0));
  ASSERT_TRUE(paragraph.attrs);
  EXPECT_EQ(paragraph.attrs->key_values.at("data-source-line"), "3");
  const auto& heading = std::get<ast::Heading>(list.items.at(1).children.at(0));
  ASSERT_TRUE(heading.attrs);
  EXPECT_EQ(heading.attrs->key_values.at("data-source-line"), "4");
}

TEST(ParseListItems, ItemPositionsCoverTheirBodies) {
  Options options;
  options.positions = true;
  const ast::BlockList blocks = testing::parse_doc("- a\n  b\n- ```\n  x\n  ```", options);
  const ast::List& list = std::get<ast::List>(blocks.at(0));
  ASSERT_TRUE(list.pos && list.items.at(0).pos && list.items.at(1).pos);
  EXPECT_EQ(list.items[0].pos->start_line, 1u);
  EXPECT_EQ(list.items[0].pos->end_line, 2u);
  EXPECT_EQ(list.items[1].pos->start_line, 3u);
  EXPECT_EQ(list.items[1].pos->end_line, 5u);
  EXPECT_EQ(list.pos->end_line, 5u);
  const auto& code = std::get<ast::CodeBlock>(list.items[1].children.at(0));
  ASSERT_TRUE(code.pos);
  EXPECT_EQ(code.pos->start_line, 3u);
}

TEST(ParseListItems, ChunkAttributesWaitForTheItemsNextBlock) {
  const ast::BlockList blocks = testing::parse_doc("- a\n\n  b\n  {.x}\n\n  c");
  const ast::ListItem& item = std::get<ast::List>(blocks.at(0)).items.at(0);
  ASSERT_EQ(item.children.size(), 3u);
  EXPECT_FALSE(std::get<ast::Paragraph>(item.children[1]).attrs);
  const auto& last = std::get<ast::Paragraph>(item.children[2]);
  ASSERT_TRUE(last.attrs);
  EXPECT_EQ(last.attrs->classes, std::vector<std::string>{"x"});

  // With no block after them, they are reported as attached to nothing.
  SlotGuard<std::optional<std::vector<ast::Pos>>> collector(UNATTACHED_BLOCK_ATTRS,
                                                            std::vector<ast::Pos>{});
  Options options;
  options.positions = true;
  MappedSource source;
  source.text = "- a\n\n  b\n  {.x}";
  for (std::uint64_t line = 1; line <= 4; ++line) {
    source.line_origins.emplace_back(line);
    source.line_columns.emplace_back(0);
  }
  testing::parse_mapped_body(source, options, testing::BodyLevel::Document);
  ASSERT_EQ(UNATTACHED_BLOCK_ATTRS->size(), 1u);
  EXPECT_EQ(UNATTACHED_BLOCK_ATTRS->front().start_line, 4u);
}

TEST(ParseListItems, KeptOpenCommentsAndTaskItems) {
  const Case cases[] = {
      // A flush line comment after open text stays in the item, and so does the lazy line
      // after it.
      {"- a\n%% c\nb", "ul{p\"a\" comment p\"b\"}"},
      // After a blank line it ends the list.
      {"- a\n\n%% c", "ul{p\"a\"} comment"},
      {"- [ ] a\n  more\n- [x] b", "ul{p\"a\nmore\"|p\"b\"}"},
  };
  expect_rendered(cases);
}

TEST(ParseListAttached, ItemBlockOpeners) {
  const std::pair<std::string, bool> cases[] = {
      {"---", true},    {"***  ", true}, {"## x", true}, {"> q", true}, {">", true},
      {"- - -", false}, {"##", false},   {"#x", false},  {">q", false}, {"plain", false},
  };
  for (const auto& [line, opens] : cases) {
    EXPECT_EQ(item_block_opener_with_invisible_arms(line, false), opens) << line;
  }
  EXPECT_FALSE(item_block_opener_with_invisible_arms("[^1]: text", false));
  EXPECT_TRUE(item_block_opener_with_invisible_arms("[^1]: text", true));
}

TEST(ParseListAttached, BandLinesEndTheChunk) {
  struct BandCase {
    std::string text;
    bool ends;
  };
  const BandCase cases[] = {
      {"  x\n y", true},      // a line in the band
      {"  x\ny", false},      // a flush line
      {"  x\n\n y", false},   // a blank line first
      {"  x\n %% c", false},  // a line comment
      {"  x", false},         // out of lines
  };
  for (const BandCase& c : cases) {
    LineCursor cursor;
    cursor.lines = CursorLines(split_lines(c.text));
    EXPECT_EQ(a_band_line_ends_the_chunk(cursor, 0, 2), c.ends) << c.text;
  }
}

TEST(ParseListAttached, AttachedBlockLines) {
  const std::string text = "para\nmore\n\n  indented\n```\nx\n\n```\nafter";
  const CursorLines lines(split_lines(text));
  std::optional<CommentCloserLastIndex> comments;
  std::optional<CodeCloserLastIndex> codes;
  const AttachedEnd never = [](std::string_view, std::size_t) { return false; };
  // A paragraph attaches up to its blank line; a fence runs to its closer across a blank line.
  EXPECT_EQ(attached_block_lines(lines, 0, comments, codes, Options(), false, 0, never), 2u);
  EXPECT_EQ(attached_block_lines(lines, 4, comments, codes, Options(), false, 0, never), 8u);
  // An indented start, or a start whose source column is not 0, attaches nothing.
  EXPECT_EQ(attached_block_lines(lines, 3, comments, codes, Options(), false, 0, never), 3u);
  EXPECT_EQ(attached_block_lines(lines, 0, comments, codes, Options(), true, 3, never), 0u);
  EXPECT_EQ(attached_block_end(lines, 4, comments, codes, never), lines.size());
  EXPECT_FALSE(MEASURING_ATTACHED_BLOCK);
}

TEST(ParseListAttached, DefinitionsBelowTheItem) {
  EXPECT_TRUE(below_item_definition(" [a]: /url", 0, 3));
  EXPECT_TRUE(below_item_definition(" [^a]: note", 0, 3));
  EXPECT_FALSE(below_item_definition("[a]: /url", 0, 3));
  EXPECT_FALSE(below_item_definition("   [a]: /url", 0, 3));
  EXPECT_FALSE(below_item_definition(" text", 0, 3));
}

}  // namespace
}  // namespace tovel::parse::list_items_tests
