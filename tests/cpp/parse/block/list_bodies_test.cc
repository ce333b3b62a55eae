// Item bodies that hold more than paragraphs: definition lists inside items, code spans that
// run over body lines, wrapped attribute blocks in item paragraphs, and comment fences inside
// line blocks opened on the marker line. Read through a compact spelling of the parsed tree.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "parse/block/deferred_bodies.h"
#include "parse_test_support.h"

namespace tovel::parse::list_bodies_tests {
namespace {

std::string inlines(const ast::InlineList& list) {
  std::string out;
  for (const ast::InlineNode& node : list) {
    if (const auto* code = std::get_if<ast::Code>(&node)) {
      out += "`" + code->value + "`";
    } else {
      out += testing::text_of(ast::InlineList{node});
    }
  }
  return out;
}

std::string shape(const ast::BlockList& blocks);

// p(text) code(content) h1(text) hr comment verse[...] quote[...] note[...] (an admonition by
// its kind) list[item[...] ...]
// dl[t(term) d[...] ; ...] other.
std::string shape(const ast::BlockNode& block) {
  if (const auto* p = std::get_if<ast::Paragraph>(&block)) return "p(" + inlines(p->children) + ")";
  if (const auto* c = std::get_if<ast::CodeBlock>(&block)) return "code(" + c->content + ")";
  if (const auto* h = std::get_if<ast::Heading>(&block)) {
    return "h" + std::to_string(h->level) + "(" + inlines(h->children) + ")";
  }
  if (std::holds_alternative<ast::ThematicBreak>(block)) return "hr";
  if (std::holds_alternative<ast::Comment>(block)) return "comment";
  if (const auto* v = std::get_if<ast::LineBlock>(&block))
    return "verse[" + shape(v->children) + "]";
  if (const auto* q = std::get_if<ast::BlockQuote>(&block))
    return "quote[" + shape(q->children) + "]";
  if (const auto* a = std::get_if<ast::Admonition>(&block))
    return a->kind + "[" + shape(a->children) + "]";
  if (const auto* l = std::get_if<ast::List>(&block)) {
    std::string out = "list[";
    for (std::size_t i = 0; i < l->items.size(); ++i) {
      if (i > 0) out += ' ';
      out += "item[" + shape(l->items[i].children) + "]";
    }
    return out + "]";
  }
  if (const auto* dl = std::get_if<ast::DefinitionList>(&block)) {
    std::string out = "dl[";
    for (std::size_t i = 0; i < dl->items.size(); ++i) {
      if (i > 0) out += " ; ";
      std::string entry;
      for (const ast::DefinitionTerm& term : dl->items[i].terms) {
        if (!entry.empty()) entry += ' ';
        entry += "t(" + inlines(term.children) + ")";
      }
      for (const ast::DefinitionDef& def : dl->items[i].definitions) {
        if (!entry.empty()) entry += ' ';
        entry += "d[" + shape(def.children) + "]";
      }
      out += entry;
    }
    return out + "]";
  }
  return "other" + std::to_string(block.index());
}

std::string shape(const ast::BlockList& blocks) {
  std::string out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) out += ' ';
    out += shape(blocks[i]);
  }
  return out;
}

struct Case {
  const char* text;
  const char* expected;
};

// Each case is parsed without and with positions: both roads must give one tree.
template <std::size_t N>
void expect_shapes(const Case (&cases)[N]) {
  for (const Case& c : cases) {
    EXPECT_EQ(shape(testing::parse_doc(c.text)), c.expected) << c.text;
    Options positioned;
    positioned.positions = true;
    EXPECT_EQ(shape(testing::parse_doc(c.text, positioned)), c.expected) << "positions: " << c.text;
  }
}

TEST(ParseListItemBodies, DefinitionListInsideAnItem) {
  const Case cases[] = {
      {"- :: term\n  : desc", "list[item[dl[t(term) d[p(desc)]]]]"},
      {"- :: one\n  :: two\n  : d", "list[item[dl[t(one) t(two) d[p(d)]]]]"},
      {"- :: term\n  : a\n  : b", "list[item[dl[t(term) d[p(a)] d[p(b)]]]]"},
      // A description line left of the content column starts a description of the item's
      // term; it is no lazy continuation of the one above.
      {"- :: term\n  : desc\n : second", "list[item[dl[t(term) d[p(desc)] d[p(second)]]]]"},
      // A term line there starts a further entry of the item's definition list.
      {"- :: one\n  : d1\n :: two\n  : d2", "list[item[dl[t(one) d[p(d1)] ; t(two) d[p(d2)]]]]"},
      {"- :: one\n  : d1\n  :: two\n  : d2", "list[item[dl[t(one) d[p(d1)] ; t(two) d[p(d2)]]]]"},
      // Plain text left of the content column continues an open description paragraph.
      {"- :: term\n  : text\n lazy", "list[item[dl[t(term) d[p(text\nlazy)]]]]"},
      // A list item inside the description closes its paragraph: a dedented line after it
      // ends the item.
      {"- :: term\n  : desc\n  more\n  - item\n lazy",
       "list[item[dl[t(term) d[p(desc\nmore)]] list[item[p(item)]]]] p(lazy)"},
      // So does an attribute line at the content column.
      {"- :: term\n  : desc\n  {.x}\n lazy", "list[item[dl[t(term) d[p(desc)]]]] p(lazy)"},
      // A comment line ending the description closes the item to lazy lines.
      {"- :: term\n  : desc\n  %% note\nlazy",
       "list[item[dl[t(term) d[p(desc) comment]]]] p(lazy)"},
      {"- :: term\n  : ```\n    code\n    ```\n- next",
       "list[item[dl[t(term) d[code(code\n)]]] item[p(next)]]"},
      // Before the first description a quote line keeps a deeper fence below it from opening:
      // the fence lines continue the quote's paragraph.
      {"- :: term\n  > q\n    ```\n    code\n    ```",
       "list[item[dl[t(term)] quote[p(q\n`\ncode\n`)]]]"},
      {"- :: term\n  text\n    ```\n    code\n    ```",
       "list[item[dl[t(term\ntext)] code(code\n)]]"},
  };
  expect_shapes(cases);
}

TEST(ParseListItemBodies, CodeSpanRunningOverBodyLines) {
  const Case cases[] = {
      // A line comment inside a code span that closes below it is span text.
      {"- a\n\n  b `x\n %% c`", "list[item[p(a) p(b `x\n%% c`)]]"},
      // Without the closing run there is no span over the lines: the comment stays one.
      {"- a\n\n  b `x\n %% c", "list[item[p(a) p(b `x`) comment]]"},
      // A comment fence line inside a span opens no comment that would swallow the lines
      // down to a closer far below the item.
      {"- # H\n  b `x\n  %%%\n  y`\n\nafter\n%%%",
       "list[item[h1(H) p(b `x`) comment p(y``)]] p(after) comment"},
      // Backslash-escaped backticks open nothing; a longer run needs a run of its own length.
      {"- a\n\n  b \\`x\n %% c`", "list[item[p(a) p(b \\`x) comment]]"},
      {"- a\n\n  b ``x `\n %% c`` d", "list[item[p(a) p(b `x `\n%% c` d)]]"},
  };
  expect_shapes(cases);
}

TEST(ParseListItemBodies, UnclosedWrappedAttributeBlockInAnItemParagraph) {
  const Case cases[] = {
      {"- text\n  {#a\n  .b", "list[item[p(text\n{#a\n.b)]]"},
      {"- text\n  {#a\n  .b\n  {#c\n  .d\n  more", "list[item[p(text\n{#a\n.b\n{#c\n.d\nmore)]]"},
      // A closed one ends the paragraph and goes to the next block.
      {"- text\n  {#a\n  .b}\n  more", "list[item[p(text) p(more)]]"},
  };
  expect_shapes(cases);
}

TEST(ParseListItemBodies, CommentFenceInsideAVerseOpenedOnTheMarkerLine) {
  // Inside the item the verse reads its comment fence as it does outside a list.
  const std::string top = shape(testing::parse_doc("::: |\nline one\n%%%\nhidden\n%%%\n:::"));
  const ast::BlockList item =
      testing::parse_doc("- ::: |\n  line one\n  %%%\n  hidden\n  %%%\n  :::");
  EXPECT_EQ(shape(item), "list[item[" + top + "]]");

  const Case cases[] = {
      // A closer found only after the item ends opens no comment: the item stops at the
      // first line left of its content column.
      {"- ::: |\n  line one\n  %%%\n  still\n  :::\ntext\n%%%",
       "list[item[verse[p(line one\\\n\\\nstill)]]] p(text) comment"},
      {"- ::: |\n  %%%\n  a\n- b\n%%%", "list[item[verse[p(\\\na)]] item[p(b) comment]]"},
  };
  expect_shapes(cases);
}

TEST(ParseListItemBodies, ContinuationChunkKeepsFencesWhole) {
  const Case cases[] = {
      // A comment fence opened in a chunk runs to its closer over blank and flush lines.
      {"- a\n\n  %%%\n  x\n\nflush inside comment\n%%%\nafter",
       "list[item[p(a) comment]] p(after)"},
      {"- a\n\n  b\n  %%%\n  x\n\nflush\n  %%%\nafter", "list[item[p(a) p(b) comment]] p(after)"},
      // A deeper code fence after a blank line of a chunk runs to its closer: a comment fence
      // line inside it opens nothing, so the lines after the code are not swallowed.
      {"- a\n\n  b\n\n    ```\n    %%%\n    ```\nc\n%%%",
       "list[item[p(a) p(b) code(%%%\n)]] p(c) comment"},
      {"- a\n\n  b\n\n    ```\n    x\n\n    y\n    ```\n- c",
       "list[item[p(a) p(b) code(x\n\ny\n)] item[p(c)]]"},
  };
  expect_shapes(cases);
}

TEST(ParseListItemBodies, CodeFenceOpenedOnTheMarkerLine) {
  const Case cases[] = {
      // The closer at the content column closes the fence: a sibling marker after it starts
      // the next item, and a flush line after it is no code.
      {"- ```\nflush\n  ```\n- b", "list[item[code(flush\n)] item[p(b)]]"},
      {"- ```\nflush\n  ```\nmore", "list[item[code(flush\n)]] p(more)"},
      {"- ```\n  a\n  ```\nmore", "list[item[code(a\n)]] p(more)"},
      // A fence opened by the innermost content of a nested marker takes its lines up to its
      // closer, flush ones included, as it does in the nested item's own body.
      {"- - ```\nflush code\n    ```", "list[item[list[item[code(flush code\n)]]]]"},
      {"- - ```\nflush code\n    ```\n  more",
       "list[item[list[item[code(flush code\n)]] p(more)]]"},
      {"- 1. ~~~\n     a\n\n     b\n     ~~~\n- c",
       "list[item[list[item[code(a\n\nb\n)]]] item[p(c)]]"},
      // A sibling marker before the closer ends the item: the fence stays open in it.
      {"- - ```\n    a\n- b\n    ```", "list[item[list[item[code(a\n)]]] item[p(b\n``)]]"},
  };
  expect_shapes(cases);
}

TEST(ParseListItemBodies, FenceAtAColumnOfTheMarkerLine) {
  // The lines below a line of nested markers compare its content columns with their own
  // indentation: a fence at one of those columns opens inside the item whose column it is, and
  // the last column (here past every line below) decides for a fence after the lines between.
  const Case cases[] = {
      {"a. a. a. a\n   x\n      ```\n      ```",
       "list[item[list[item[list[item[p(a\nx)]] code()]]]]"},
      {"a. a. a. a. a. a. a\n   x\n      ```\n      ```",
       "list[item[list[item[list[item[list[item[list[item[list[item[p(a\nx)]]]]]]]] code()]]]]"},
      {"a. a. a. a\n   x\n         ```\n         ```",
       "list[item[list[item[list[item[p(a\nx)]]]] code()]]"},
  };
  expect_shapes(cases);
}

// A colon container in an item body, holding a list whose first item goes on past its marker
// line: the later items keep their indented blocks, after a blank line or directly below.
TEST(ParseListItemBodies, LaterItemsOfAListInAContainerInAnItem) {
  const Case cases[] = {
      {"1. a\n   ::: note\n   - b\n     x\n   - c\n     ```\n     ```\n   :::",
       "list[item[p(a) note[list[item[p(b\nx)] item[p(c) code()]]]]]"},
      {"1. a\n   ::: note\n   - b\n     x\n   - c\n\n     ```\n     ```\n   :::",
       "list[item[p(a) note[list[item[p(b\nx)] item[p(c) code()]]]]]"},
      {"- ::: note\n  - b\n  lazy\n  - c\n\n    ~~~\n    y\n    ~~~\n  :::",
       "list[item[note[list[item[p(b\nlazy)] item[p(c) code(y\n)]]]]]"},
      {"1. a\n   ::: note\n   - b\n     x\n   - c\n\n     > q\n   :::",
       "list[item[p(a) note[list[item[p(b\nx)] item[p(c) quote[p(q)]]]]]]"},
  };
  expect_shapes(cases);
}

// An attribute block alone in a continuation chunk parses to nothing: the blank line before it
// still stands between the item and its sibling. A blank line inside a closed colon block or a
// definition entry of a chunk separates nothing of the item.
TEST(ParseListItemBodies, TightnessAcrossChunks) {
  const struct {
    const char* text;
    bool tight;
  } cases[] = {
      {"- a\n\n  {.x}\n- b", false},       {"- a\n  {.x}\n- b", true},
      {"- a\n\n  {.x}\n  c\n- b", false},  {"- a\n  ::: note\n  x\n\n  y\n  :::\n- b", true},
      {"- a\n  :: t\n\n  : d\n- b", true}, {"- a\n  ::: note\n  x\n  :::\n\n  y\n- b", false},
  };
  for (const auto& c : cases) {
    const ast::BlockList blocks = testing::parse_doc(c.text);
    ASSERT_FALSE(blocks.empty()) << c.text;
    const auto* list = std::get_if<ast::List>(&blocks.front());
    ASSERT_NE(list, nullptr) << c.text;
    EXPECT_EQ(list->tight, c.tight) << c.text;
  }
}

// The body's first-line hint says where the innermost content of a nested-marker item on its
// first line begins.
TEST(ParseListItemBodies, FirstLineHintGivesTheInnermostContent) {
  const char* text = "- - x +\n## Heading";
  struct HintCase {
    std::optional<std::uint64_t> hint;
    const char* expected;
  };
  const HintCase cases[] = {
      {std::nullopt, "list[item[list[item[p(x +)]]]] h2(Heading)"},
      {0, "list[item[list[item[p(x +)]]]] h2(Heading)"},
      // Past the content's start: the innermost content is "+", which attaches the flush
      // line below.
      {6, "list[item[list[item[p(x +)]] h2(Heading)]]"},
      {99, "list[item[list[item[p(x +)]]]] h2(Heading)"},
  };
  for (const HintCase& c : cases) {
    MappedSource source;
    source.text = text;
    source.body_value = c.hint;
    Options options;
    EXPECT_EQ(shape(testing::parse_mapped_body(source, options, testing::BodyLevel::Nested)),
              c.expected)
        << c.hint.value_or(1000);
    options.positions = true;
    source.line_origins = {1, 2};
    source.line_columns = {0, 0};
    EXPECT_EQ(shape(testing::parse_mapped_body(source, options, testing::BodyLevel::Nested)),
              c.expected)
        << "positions " << c.hint.value_or(1000);
  }
}

}  // namespace
}  // namespace tovel::parse::list_bodies_tests
