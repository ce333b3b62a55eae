#include "parse/block/colon_container.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/slot_guard.h"
#include "parse/block/block.h"
#include "parse/scan/slots.h"
#include "parse_test_support.h"
#include "test_support.h"

namespace tovel::parse::colon_container_tests {
namespace {

using testing::paragraph_text;
using testing::parse_doc;
using testing::text_of;

const ast::BlockList& children_of(const ast::BlockNode& node) {
  if (const auto* div = std::get_if<ast::Div>(&node)) return div->children;
  if (const auto* admonition = std::get_if<ast::Admonition>(&node)) return admonition->children;
  if (const auto* directive = std::get_if<ast::Directive>(&node)) return directive->children;
  if (const auto* group = std::get_if<ast::FigureGroup>(&node)) return group->children;
  static const ast::BlockList none;
  ADD_FAILURE() << "block kind " << node.index() << " is no container";
  return none;
}

// How many containers the first-child chain passes through; `innermost` gets the first block
// on it that is no container (null when the chain ends in an empty container).
std::size_t container_depth(const ast::BlockNode& node, const ast::BlockNode** innermost) {
  std::size_t depth = 0;
  const ast::BlockNode* at = &node;
  while (std::holds_alternative<ast::Div>(*at) || std::holds_alternative<ast::Admonition>(*at) ||
         std::holds_alternative<ast::Directive>(*at) ||
         std::holds_alternative<ast::FigureGroup>(*at)) {
    ++depth;
    const ast::BlockList& children = children_of(*at);
    if (children.empty()) {
      at = nullptr;
      break;
    }
    at = &children.front();
  }
  *innermost = at;
  return depth;
}

TEST(ParseColonContainer, OpenersBecomeTheirKinds) {
  struct Case {
    std::string_view opener;
    std::size_t kind;  // BlockNode alternative
    std::string_view name;
  };
  const ast::BlockNode div{ast::Div{}};
  const ast::BlockNode admonition{ast::Admonition{}};
  const ast::BlockNode directive{ast::Directive{}};
  const ast::BlockNode group{ast::FigureGroup{}};
  const Case cases[] = {
      {":::", div.index(), ""},
      {"::: [see here]", div.index(), ""},
      {":::[see here]", div.index(), ""},
      {"::: figure", group.index(), ""},
      {"::: figure \"Title\"", admonition.index(), "figure"},
      {"::: figure [label]", admonition.index(), "figure"},
      {"::: figure {.wide}", admonition.index(), "figure"},  // metadata dropped
      {"::: Figure", admonition.index(), "Figure"},
      {"::: toc", directive.index(), "toc"},
      {"::: bibliography", directive.index(), "bibliography"},
      {"::: warning", admonition.index(), "warning"},
      {"::: 2-col_x", admonition.index(), "2-col_x"},
  };
  for (const Case& c : cases) {
    const ast::BlockList blocks = parse_doc(std::string(c.opener) + "\nbody\n:::\nafter");
    ASSERT_EQ(blocks.size(), 2u) << c.opener;
    EXPECT_EQ(blocks[0].index(), c.kind) << c.opener;
    const ast::BlockList& children = children_of(blocks[0]);
    ASSERT_EQ(children.size(), 1u) << c.opener;
    EXPECT_EQ(paragraph_text(children[0]), "body") << c.opener;
    EXPECT_EQ(paragraph_text(blocks[1]), "after") << c.opener;
    if (const auto* a = std::get_if<ast::Admonition>(&blocks[0])) EXPECT_EQ(a->kind, c.name);
    if (const auto* d = std::get_if<ast::Directive>(&blocks[0])) EXPECT_EQ(d->kind, c.name);
  }

  const ast::BlockList titled = parse_doc("::: note \"A `b`\" [x]\n:::");
  const auto& note = std::get<ast::Admonition>(titled.at(0));
  ASSERT_TRUE(note.title.has_value());
  ASSERT_EQ(note.title->size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ast::Code>(note.title->at(1)));
  EXPECT_EQ(*note.label, "x");
  EXPECT_TRUE(note.children.empty());
  EXPECT_EQ(*std::get<ast::Div>(parse_doc("::: [see here]\n:::").at(0)).label, "see here");

  // An indented opener is no container.
  EXPECT_TRUE(std::holds_alternative<ast::Paragraph>(parse_doc("  ::: note\nx").at(0)));
}

TEST(ParseColonContainer, LabelsLoseATrailingLineComment) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"see %% why", "see"}, {"see   %%  why  ", "see"}, {"%% only a comment", ""},
      {"%%only", ""},        {"`a %% b`", "`a %% b`"},   {"plain", "plain"},
  };
  for (const auto& [label, kept] : cases) {
    const std::optional<std::string> out = container_open_label(std::string(label), Options());
    ASSERT_TRUE(out.has_value()) << label;
    EXPECT_EQ(*out, kept) << label;
  }
  EXPECT_FALSE(container_open_label(std::nullopt, Options()).has_value());

  const ast::BlockList blocks = parse_doc("::: tip [see %% why]\n:::");
  EXPECT_EQ(*std::get<ast::Admonition>(blocks.at(0)).label, "see");
}

TEST(ParseColonContainer, NestedAndUnclosedFences) {
  // Four colons are closed only by four; the three-colon line inside opens a nested Div.
  ast::BlockList blocks = parse_doc(":::: outer\n:::\ninner\n:::\n::::\nafter");
  ASSERT_EQ(blocks.size(), 2u);
  const ast::BlockList& outer = children_of(blocks[0]);
  ASSERT_EQ(outer.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<ast::Div>(outer[0]));
  EXPECT_EQ(paragraph_text(children_of(outer[0]).at(0)), "inner");

  // Unclosed: the container takes every remaining line.
  blocks = parse_doc("::: a\nx\n\n::: b\ny");
  ASSERT_EQ(blocks.size(), 1u);
  const ast::BlockList& a = children_of(blocks[0]);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(paragraph_text(a[0]), "x");
  EXPECT_EQ(paragraph_text(children_of(a[1]).at(0)), "y");

  // A colon line inside a code fence that closes belongs to the code.
  blocks = parse_doc("::: a\n```\n:::\n```\n:::\nafter");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(std::get<ast::CodeBlock>(children_of(blocks[0]).at(0)).content, ":::\n");
}

TEST(ParseColonContainer, IndentedFenceLineDoesNotSwallowTheCloser) {
  // The code fence in the body has no closer at column 0; the indented fence line must not
  // make the container take its own closer and the rest of the document.
  const std::string text = "::: note\n```\nx\n  ```\n:::\nafter\n\n::: tip\ny\n:::";
  for (bool positions : {false, true}) {
    Options options;
    options.positions = positions;
    const ast::BlockList blocks = parse_doc(text, options);
    ASSERT_EQ(blocks.size(), 3u);
    const auto& note = std::get<ast::Admonition>(blocks[0]);
    ASSERT_EQ(note.children.size(), 1u);
    EXPECT_EQ(std::get<ast::CodeBlock>(note.children[0]).content, "x\n  ```\n");
    EXPECT_EQ(paragraph_text(blocks[1]), "after");
    EXPECT_EQ(std::get<ast::Admonition>(blocks[2]).kind, "tip");
    if (positions) {
      EXPECT_EQ(note.pos->start_line, 1u);
      EXPECT_EQ(note.pos->end_line, 5u);
    }
  }
}

TEST(ParseColonContainer, FigureGroups) {
  Options options;
  options.positions = true;
  // A figure inside a figure group is an admonition; the caption after the closing fence
  // belongs to the group and its span.
  ast::BlockList blocks =
      parse_doc("::: figure\n::: figure\n![a](a.png)\n:::\n:::\n^ Both panels\n\nafter", options);
  ASSERT_EQ(blocks.size(), 2u);
  const auto& group = std::get<ast::FigureGroup>(blocks[0]);
  ASSERT_TRUE(group.caption.has_value());
  EXPECT_EQ(text_of(*group.caption), "Both panels");
  EXPECT_EQ(group.pos->start_line, 1u);
  EXPECT_EQ(group.pos->end_line, 6u);
  ASSERT_EQ(group.children.size(), 1u);
  EXPECT_EQ(std::get<ast::Admonition>(group.children[0]).kind, "figure");

  // The group's flag travels with the deferred bodies below it.
  blocks = parse_doc("::: figure\n:::: note\n::: figure\nx\n:::\n::::\n:::\n::: figure\n:::");
  ASSERT_EQ(blocks.size(), 2u);
  const auto& outer = std::get<ast::FigureGroup>(blocks[0]);
  const auto& note = std::get<ast::Admonition>(outer.children.at(0));
  EXPECT_EQ(std::get<ast::Admonition>(note.children.at(0)).kind, "figure");
  EXPECT_TRUE(std::holds_alternative<ast::FigureGroup>(blocks[1]));

  // An unclosed group takes no caption: the caption line is body text.
  blocks = parse_doc("::: figure\npanel\n^ Not a caption");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_FALSE(std::get<ast::FigureGroup>(blocks[0]).caption.has_value());
}

TEST(ParseColonContainer, DispatcherParsesAContainerWithItsBodyAtOnce) {
  const std::vector<std::string_view> lines = {"::: figure", ":::: tip", "::: figure", "x",
                                               ":::",        "::::",     ":::",        "after"};
  LineCursor cursor;
  cursor.lines = CursorLines(lines);
  std::vector<ItemBody> bodies;
  std::optional<ast::BlockNode> block = parse_block(cursor, Options(), bodies);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(cursor.pos, 7u);
  EXPECT_TRUE(bodies.empty());
  const auto& group = std::get<ast::FigureGroup>(*block);
  const auto& tip = std::get<ast::Admonition>(group.children.at(0));
  const auto& figure = std::get<ast::Admonition>(tip.children.at(0));
  EXPECT_EQ(paragraph_text(figure.children.at(0)), "x");
  EXPECT_FALSE(IN_FIGURE_GROUP);
}

TEST(ParseColonContainer, CaptionStartIsReportedForAContainerOnTheFirstLine) {
  struct Case {
    std::string_view text;
    std::optional<std::size_t> caption_start;
  };
  const Case cases[] = {
      {"::: figure\nx\n:::\n^ Cap", 3},
      {"::: note\nx\n:::\nafter", 3},
      {"::: note\nx", std::nullopt},            // unclosed
      {"para\n\n::: note\n:::", std::nullopt},  // not on the first line
  };
  for (const Case& c : cases) {
    const ReachedBlocks reached =
        testing::parse_body(c.text, Options(), {.level = testing::BodyLevel::Nested});
    EXPECT_EQ(reached.caption_start, c.caption_start) << c.text;
  }
}

TEST(ParseColonContainer, Positions) {
  Options options;
  options.positions = true;
  ast::BlockList blocks = parse_doc("intro\n\n::: note \"Tip *x*\"\n  body\n:::", options);
  ASSERT_EQ(blocks.size(), 2u);
  const auto& note = std::get<ast::Admonition>(blocks[1]);
  ASSERT_TRUE(note.pos.has_value());
  EXPECT_EQ(note.pos->start_line, 3u);
  EXPECT_EQ(note.pos->end_line, 5u);
  EXPECT_EQ(note.pos->start_column, 1u);
  EXPECT_EQ(note.pos->end_column, 4u);
  // The title's inlines sit after the opening quote: column 10 is its first character.
  const auto& title_text = std::get<ast::Text>(note.title->at(0));
  ASSERT_TRUE(title_text.pos.has_value());
  EXPECT_EQ(title_text.pos->start_line, 3u);
  EXPECT_EQ(title_text.pos->start_column, 11u);
  const auto& body = std::get<ast::Paragraph>(note.children.at(0));
  EXPECT_EQ(body.pos->start_line, 4u);
  EXPECT_EQ(body.pos->start_column, 3u);

  // An unclosed container's span stops at its last non-blank line.
  blocks = parse_doc("::: note\nbody\n\n  \n", options);
  const auto& open = std::get<ast::Admonition>(blocks.at(0));
  EXPECT_EQ(open.pos->end_line, 2u);
  EXPECT_EQ(open.pos->end_column, 5u);

  // A literal block at the bottom of an unclosed body keeps the lines it took, blank ones
  // included, and the container's span reaches as far.
  blocks = parse_doc("::: note\n:::: [x]\n```\ncode\n\n", options);
  const auto& literal = std::get<ast::Admonition>(blocks.at(0));
  const auto& div = std::get<ast::Div>(literal.children.at(0));
  const auto& code = std::get<ast::CodeBlock>(div.children.at(0));
  EXPECT_EQ(code.pos->end_line, 5u);
  for (const ast::OptPos* pos : {&literal.pos, &div.pos}) {
    EXPECT_EQ((*pos)->end_line, code.pos->end_line);
    EXPECT_EQ((*pos)->end_column, code.pos->end_column);
  }

  // Attributes before the opener and the source-line stamp reach the container.
  options.source_lines = true;
  blocks = parse_doc("{#box}\n::: note\nx\n:::", options);
  const auto& stamped = std::get<ast::Admonition>(blocks.at(0));
  EXPECT_EQ(*stamped.attrs->id, "box");
  EXPECT_EQ(stamped.attrs->key_values.at("data-source-line"), "2");
  EXPECT_EQ(
      std::get<ast::Paragraph>(stamped.children.at(0)).attrs->key_values.at("data-source-line"),
      "3");
}

TEST(ParseColonContainer, BodiesPastTheCapAreFlatParagraphs) {
  Options options;
  options.positions = true;
  SlotGuard<std::size_t> depth(NESTING_DEPTH, kNestingCap - 1);
  const ast::BlockList blocks = parse_doc("::: a\n# x\n- y\n\n  ::: b\nz\n:::\nafter", options);
  EXPECT_EQ(NESTING_DEPTH, kNestingCap - 1);
  ASSERT_EQ(blocks.size(), 2u);
  const ast::BlockList& body = children_of(blocks[0]);
  ASSERT_EQ(body.size(), 2u);
  EXPECT_EQ(paragraph_text(body[0]), "# x\n- y");
  EXPECT_EQ(paragraph_text(body[1]), "  ::: b\nz");
  const auto& second = std::get<ast::Paragraph>(body[1]);
  EXPECT_EQ(second.pos->start_line, 5u);
  EXPECT_EQ(second.pos->start_column, 3u);
  EXPECT_EQ(second.pos->end_line, 6u);
  EXPECT_EQ(second.pos->end_column, 2u);

  const std::vector<std::string_view> blank = {"", "  "};
  EXPECT_TRUE(flattened_paragraphs(blank, {}, {}, options).empty());
}

// Opener lines [from, to) of a chain of notes with a figure now and then.
std::string openers(std::size_t to, std::size_t from = 0) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) {
    text += i % 7 == 3 ? "::: figure\n" : i % 2 ? "::: tip \"A `b`\" [c %% d]\n" : "::: note\n";
  }
  return text;
}

TEST(ParseColonContainer, LadderGivesTheTreeOfTheRegularPath) {
  struct Case {
    std::size_t openers;
    std::size_t depth;           // containers built
    std::string_view innermost;  // text of the innermost paragraph, opener lines aside
  };
  for (const Case c : {Case{150, 150, "text line"}, Case{250, 200, "text line"}}) {
    const std::string text = openers(c.openers) + std::string(c.innermost);
    const std::optional<ast::BlockList> ladder = parse_eof_closed_colon_ladder(text, Options());
    ASSERT_TRUE(ladder.has_value());
    ASSERT_EQ(ladder->size(), 1u);
    const ast::BlockNode* innermost = nullptr;
    EXPECT_EQ(container_depth(ladder->front(), &innermost), c.depth);
    ASSERT_NE(innermost, nullptr);
    // The openers past the budget and the text line make one flat paragraph.
    const std::string innermost_text = paragraph_text(*innermost);
    EXPECT_TRUE(innermost_text.ends_with("text line"));

    // The regular path over the same text, and over a closed version of the same nesting.
    EXPECT_TRUE(*ladder == parse_doc(text)) << c.openers;
    if (c.openers == c.depth) {
      std::string closed = text + "\n";
      for (std::size_t i = 0; i < c.depth; ++i) closed += ":::\n";
      EXPECT_TRUE(*ladder == parse_doc(closed)) << c.openers;
    }
  }

  // Unpositioned mapped bodies take the ladder; the tree is the same.
  {
    MappedSource source;
    source.text = openers(250) + "text line";
    EXPECT_TRUE(testing::parse_mapped_body(source, Options(), testing::BodyLevel::Document) ==
                parse_doc(source.text));
  }

  // Within a nested body, the budget is what is left below the cap. The innermost opener is
  // read at the cap, where its title and label are not inline-parsed.
  {
    SlotGuard<std::size_t> depth(NESTING_DEPTH, 120);
    const std::string text = openers(100) + "x";
    const std::optional<ast::BlockList> ladder = parse_eof_closed_colon_ladder(text, Options());
    ASSERT_TRUE(ladder.has_value());
    EXPECT_EQ(NESTING_DEPTH, 120u);
    const ast::BlockNode* innermost = nullptr;
    EXPECT_EQ(container_depth(ladder->front(), &innermost), 80u);
    EXPECT_TRUE(*ladder == parse_doc(text));
  }
  // Only blank lines after the openers: the innermost container is empty.
  const std::optional<ast::BlockList> empty =
      parse_eof_closed_colon_ladder("::: a\n:::b\n\n  ", {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(*empty == parse_doc("::: a\n:::b\n\n  "));
  // Titles, labels and invalid metadata are read as the regular path reads them.
  const std::string varied = "::: note \"T *x*\" [l %% c]\n::: [only]\n::: tip {x}\nbody";
  EXPECT_TRUE(*parse_eof_closed_colon_ladder(varied, Options()) == parse_doc(varied));
}

TEST(ParseColonContainer, LadderDeclinesTextsThatCouldClose) {
  const std::string_view declined[] = {
      "::: a\n::: b\nx\n:::",  // a closing line
      "::: a\n::: b\nx\n:",    // any line of colons alone
      "x\n::: a",              // does not start with an opener
      "  ::: a\nx",            // indented
      "::",                    // too short
      ":::: | \nx",            // no container opener on the first line
  };
  for (std::string_view text : declined) {
    EXPECT_FALSE(parse_eof_closed_colon_ladder(text, Options()).has_value()) << text;
  }
}

TEST(ParseColonContainer, DeepNestingOnASmallStack) {
  std::string text;
  for (int i = 0; i < 260; ++i) text += std::string(3 + i % 2, ':') + " note\n";
  text += "inner\n";
  for (int i = 260; i-- > 0;) text += std::string(3 + i % 2, ':') + "\n";
  text += "after\n";
  tovel::testing::run_on_small_stack([&] {
    for (bool positions : {false, true}) {
      Options options;
      options.positions = positions;
      const ast::BlockList blocks = parse_doc(text, options);
      ASSERT_FALSE(blocks.empty());
      const ast::BlockNode* innermost = nullptr;
      EXPECT_EQ(container_depth(blocks.front(), &innermost), 200u);
      EXPECT_EQ(NESTING_DEPTH, 0u);
      EXPECT_FALSE(IN_FIGURE_GROUP);
    }
  });
}

TEST(ParseColonContainer, LabelInlinesSetAndRestoreTheirCells) {
  SlotGuard<std::size_t> depth(NESTING_DEPTH, 42);
  const ast::InlineList inlines = parse_container_label_inlines("see `this`", Options());
  EXPECT_EQ(inlines.size(), 2u);
  EXPECT_EQ(NESTING_DEPTH, 42u);
  EXPECT_FALSE(IN_CONTAINER_LABEL);
}

}  // namespace
}  // namespace tovel::parse::colon_container_tests
