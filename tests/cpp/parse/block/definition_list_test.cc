#include "parse/block/definition_list.h"

#include <gtest/gtest.h>

#include <random>
#include <ranges>
#include <string>
#include <vector>

#include "parse/scan/slots.h"
#include "parse/block/colon_body.h"
#include "parse/block/definition_list_body.h"
#include "parse/driver.h"
#include "parse/scan/lines.h"
#include "parse/block/list_probes.h"
#include "parse/block/prepass_columns.h"
#include "parse/block/standalone_attrs.h"
#include "parse_test_support.h"
#include "base/slot_guard.h"
#include "test_support.h"

namespace tovel::parse::definition_list_tests {
namespace {

using testing::parse_doc;
using testing::text_of;

// A compact picture of blocks: paragraphs as p(text), code as code(text), comments as %(text),
// lists as ul[...], definition lists as dl[item; item] with each item as
// "term|term: {def} {def}".
std::string describe(const ast::BlockList& blocks);

std::string describe(const ast::BlockNode& block) {
  if (const auto* p = std::get_if<ast::Paragraph>(&block)) return "p(" + text_of(p->children) + ")";
  if (const auto* c = std::get_if<ast::CodeBlock>(&block)) return "code(" + c->content + ")";
  if (const auto* c = std::get_if<ast::Comment>(&block)) return "%(" + c->content + ")";
  if (const auto* l = std::get_if<ast::List>(&block)) {
    std::string out = "ul[";
    for (std::size_t i = 0; i < l->items.size(); ++i) {
      if (i > 0) out += "; ";
      out += describe(l->items[i].children);
    }
    return out + "]";
  }
  if (const auto* dl = std::get_if<ast::DefinitionList>(&block)) {
    std::string out = "dl[";
    for (std::size_t i = 0; i < dl->items.size(); ++i) {
      if (i > 0) out += "; ";
      const ast::DefinitionItem& item = dl->items[i];
      for (std::size_t t = 0; t < item.terms.size(); ++t) {
        if (t > 0) out += "|";
        out += text_of(item.terms[t].children);
      }
      out += ":";
      for (const ast::DefinitionDef& def : item.definitions)
        out += " {" + describe(def.children) + "}";
    }
    return out + "]";
  }
  return "kind" + std::to_string(block.index());
}

std::string describe(const ast::BlockList& blocks) {
  std::string out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) out += " ";
    out += describe(blocks[i]);
  }
  return out;
}

struct Case {
  const char* source;
  const char* blocks;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(describe(parse_doc(c.source)), c.blocks) << c.source;
    Options positioned;
    positioned.positions = true;
    EXPECT_EQ(describe(parse_doc(c.source, positioned)), c.blocks) << "positions on: " << c.source;
  }
}

TEST(ParseDefinitionList, EntriesTermsAndDescriptions) {
  expect_cases({
      {":: Apple\n:: Pomme\n: A red fruit.", "dl[Apple|Pomme: {p(A red fruit.)}]"},
      {":: Apple\n\n:: Pomme\n: d", "dl[Apple:; Pomme: {p(d)}]"},
      {":: Apple\n\n: d\n\n: e", "dl[Apple: {p(d)} {p(e)}]"},
      {":: Apple\nmore\n: d", "dl[Apple\nmore: {p(d)}]"},
      // The reader wants a space after the colon; a tab after a blank line ends the entry.
      {":: Apple\n\n:\tTabbed", "dl[Apple:] p(:\tTabbed)"},
      {":: Apple\n\n::\n", "dl[Apple:] p(::)"},
      // Blank lines after the last entry stay with the caller.
      {":: A\n: d\n\nAfter.", "dl[A: {p(d)}] p(After.)"},
      {"Para\n:: A\n: d", "p(Para) dl[A: {p(d)}]"},
      {"::  \n: d", "p(::\n: d)"},
  });
}

TEST(ParseDefinitionList, DescriptionLinesAndTheirFirstPart) {
  expect_cases({
      // Three spaces after the colon make the content column 4.
      {":: T\n:   Three\n    four\n\n    next", "dl[T: {p(Three\nfour) p(next)}]"},
      {":: T\n:   Three\n\n   three", "dl[T: {p(Three)}] p(three)"},
      {":: T\n:    {empty}", "dl[T: {}]"},
      {":: T\n: {empty}  \n\n:: U", "dl[T: {}; U:]"},
      {":: T\n: {empty} more", "dl[T: {p({empty} more)}]"},
      {":: T\n: {empty}\n  more", "dl[T: {p(more)}]"},
      // A lone "+" attaches the block after it.
      {":: T\n: +\n```\ncode\n```", "dl[T: {code(code\n)}]"},
      {":: T\n: +\n\nafter", "dl[T: {}] p(after)"},
      {":: T\n: +x", "dl[T: {p(+x)}]"},
  });
}

TEST(ParseDefinitionList, BodyCollection) {
  expect_cases({
      {":: T\n: a\n\n  b", "dl[T: {p(a) p(b)}]"},
      {":: T\n: a\n\n b", "dl[T: {p(a)}] p(b)"},
      {":: T\n: a\nlazy", "dl[T: {p(a\nlazy)}]"},
      {":: T\n: a\n lazy", "dl[T: {p(a\nlazy)}]"},
      {":: T\n: a\n\nlazy", "dl[T: {p(a)}] p(lazy)"},
      {":: T\n: a\n: b", "dl[T: {p(a)} {p(b)}]"},
      {":: T\n: a\n:: U\n: b", "dl[T: {p(a)}; U: {p(b)}]"},
      // A fence opener at the content column right after paragraph text.
      {":: T\n: a\n  ```\n  code\n  ```", "dl[T: {p(a) code(code\n)}]"},
      {":: T\n: a\n  ~~~\n  more", "dl[T: {p(a\n~~~\nmore)}]"},
      // A fence on the description's own line keeps blank lines in the body.
      {":: T\n: ```\n  x\n\n  y\n  ```\nz", "dl[T: {code(x\n\ny\n)}] p(z)"},
      {":: T\n: ```\n  x\nout", "dl[T: {code(x\n)}] p(out)"},
      // A "+" line attaches a flush block; before an indented line it vanishes.
      {":: T\n: a\n+\n```\ncode\n```", "dl[T: {p(a) code(code\n)}]"},
      {":: T\n: a\n+\n  b", "dl[T: {p(a)}] p(b)"},
      // Comments below the content column.
      {":: T\n: a\n%% note", "dl[T: {p(a) %(note)}]"},
      {":: T\n: a\n %% note", "dl[T: {p(a) %(note)}]"},
      {":: T\n: a\n%%%\nx\n%%%", "dl[T: {p(a)}] %(x)"},
      // Indented lines alternating with lazy or comment lines: each lazy line continues the
      // paragraph, each comment line closes it.
      {":: T\n: a\n  b\nlazy\n  c\nlazy", "dl[T: {p(a\nb\nlazy\nc\nlazy)}]"},
      {":: T\n: a\n  b\n%% c\n  d\n%% e", "dl[T: {p(a\nb) %(c) p(d) %(e)}]"},
      {":: T\n: a\n  b\nlazy\n  ## H\nlazy", "dl[T: {p(a\nb\nlazy) kind0}] p(lazy)"},
      {":: T\n: a\n  b\nlazy\n\n  c\n%% x\n  ~~~\nlazy",
       "dl[T: {p(a\nb\nlazy) p(c) %(x) p(~~~\nlazy)}]"},
      // Constructs indented past the content column are re-based before the parse.
      {":: T\n: a\n\n    ```\n    code\n    ```", "dl[T: {p(a) code(code\n)}]"},
      {":: T\n: a\n\n    - x\n    - y", "dl[T: {p(a) ul[p(x); p(y)]}]"},
      // A fence opened in a list item of the lead lines ends the body at a lazy line.
      {":: T\n: - ```\n    code\nlazy", "dl[T: {ul[code(code\n)]}] p(lazy)"},
      // A list in a description, and a lazy line that a list item would not take.
      {":: T\n: - one\n  - two", "dl[T: {ul[p(one); p(two)]}]"},
  });
}

TEST(ParseDefinitionList, ACaptionLineEndsADescriptionOnlyAtDocumentLevel) {
  const ast::BlockList blocks = parse_doc(":: T\n: a\n^ Cap");
  ASSERT_FALSE(blocks.empty());
  const auto* dl = std::get_if<ast::DefinitionList>(&blocks[0]);
  ASSERT_NE(dl, nullptr);
  EXPECT_EQ(describe(dl->items[0].definitions[0].children), "p(a)");

  // In a nested body the same line is a lazy candidate.
  EXPECT_EQ(describe(parse_doc(":: T\n: :: U\n  : a\n  ^ Cap")), "dl[T: {dl[U: {p(a\n^ Cap)}]}]");
}

TEST(ParseDefinitionList, DescriptionsNest) {
  expect_cases({
      {":: A\n: :: B\n  : inner\n\n  outer", "dl[A: {dl[B: {p(inner)}] p(outer)}]"},
      {":: A\n: :: B\n  : :: C\n    : deep", "dl[A: {dl[B: {dl[C: {p(deep)}]}]}]"},
      {"- item\n\n  :: A\n  : d", "ul[p(item) dl[A: {p(d)}]]"},
      // Lazy lines below each level continue the innermost open paragraph.
      {":: T\n: a\n  :: U\n  : b\n  lazy\nlazy", "dl[T: {p(a) dl[U: {p(b\nlazy\nlazy)}]}]"},
  });
}

TEST(ParseDefinitionList, LazyLinesReadTheLastBlockThroughItemsAndDescriptions) {
  // A lazy line continues the paragraph that the chain of last blocks ends in, through list
  // items and descriptions alike; a last description or item with no block ends the chain
  // closed. A tab cut in two at a description's content column leaves the level below inside
  // the item that starts the description. Parsed whole, so that a link definition leaves its
  // description with no block.
  const std::vector<Case> cases = {
      {"- a\n  :: T\n  : [x]: /u\nlazy", "ul[p(a) dl[T: {}]] p(lazy) kind15"},
      {":: T\n: - a\n\t:: U\n\t: - b\nlazy\nmore",
       "dl[T: {ul[p(a) dl[U: {ul[p(b\nlazy\nmore)]}]]}]"},
      {":: T\n: - a\n\t:: U\n\t: [x]: /u\nlazy", "dl[T: {ul[p(a) dl[U: {}]]}] p(lazy) kind15"},
      {":: T\n: - a\n\t:: U\n\t: b\n\t\t:: V\n\t\t: - c\nlazy\nlazy",
       "dl[T: {ul[p(a) dl[U: {p(b) dl[V: {ul[p(c\nlazy\nlazy)]}]}]]}]"},
  };
  for (const Case& c : cases) {
    for (const bool positions : {false, true}) {
      Options options;
      options.positions = positions;
      EXPECT_EQ(describe(parse_with_options(c.source, options).children), c.blocks)
          << "positions " << positions << ": " << c.source;
    }
  }
}

TEST(ParseDefinitionList, SourceLinesAndPositions) {
  Options options;
  options.source_lines = true;
  options.positions = true;
  const ast::BlockList blocks = parse_doc("x\n\n:: A\n:: B\n: d\n\n  e\n\n\nafter", options);
  ASSERT_EQ(blocks.size(), 3u);
  const auto* dl = std::get_if<ast::DefinitionList>(&blocks[1]);
  ASSERT_NE(dl, nullptr);
  EXPECT_FALSE(dl->loose);
  // The block list loop stamps the list itself; the reader never stamps its entries.
  ASSERT_EQ(dl->items.size(), 1u);
  EXPECT_FALSE(dl->items[0].pos.has_value());
  const ast::DefinitionItem& item = dl->items[0];
  ASSERT_EQ(item.terms.size(), 2u);
  ASSERT_TRUE(item.terms[1].attrs.has_value());
  EXPECT_EQ(item.terms[1].attrs->key_values.at("data-source-line"), "4");
  ASSERT_EQ(item.definitions.size(), 1u);
  ASSERT_TRUE(item.definitions[0].attrs.has_value());
  EXPECT_EQ(item.definitions[0].attrs->key_values.at("data-source-line"), "5");

  ASSERT_TRUE(dl->pos.has_value());
  EXPECT_EQ(dl->pos->start_line, 3u);
  EXPECT_EQ(dl->pos->end_line, 7u);
  ASSERT_TRUE(item.terms[0].pos.has_value());
  EXPECT_EQ(item.terms[0].pos->start_line, 3u);
  EXPECT_EQ(item.terms[0].pos->end_line, 3u);
  // The description ends where its last block ends.
  const ast::Pos* def = item.definitions[0].pos.get();
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->start_line, 5u);
  EXPECT_EQ(def->start_column, 1u);
  EXPECT_EQ(def->end_line, 7u);
  EXPECT_EQ(def->end_column, 4u);
  // The re-based body keeps its characters' own columns.
  const auto* e = std::get_if<ast::Paragraph>(&item.definitions[0].children.at(1));
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->pos.has_value());
  EXPECT_EQ(e->pos->start_line, 7u);
  EXPECT_EQ(e->pos->start_column, 3u);

  Options bare;
  bare.positions = false;
  const ast::BlockList unpositioned = parse_doc(":: A\n: d", bare);
  const auto* plain = std::get_if<ast::DefinitionList>(&unpositioned.at(0));
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(plain->pos.has_value());
  EXPECT_FALSE(plain->items[0].terms[0].attrs.has_value());
  EXPECT_FALSE(plain->items[0].definitions[0].pos.has_value());
}

TEST(ParseDefinitionList, AttachmentStopLines) {
  using namespace std::string_literals;
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},          {"  ", true},         {"+", true},     {"+ \t", true},
      {":: x", true},      {"::  ", true},       {": d", true},   {":  d", true},
      {"\0L\0: d"s, true}, {"\0L\0:: x"s, true}, {":\td", false}, {":d", false},
      {": ", false},       {"+x", false},        {" +", false},   {"text", false},
  };
  for (const auto& [line, stops] : cases) EXPECT_EQ(attachment_stop_line(line, 0), stops) << line;
}

TEST(ParseDefinitionList, BodyFoldAnswers) {
  struct FoldCase {
    const char* body;
    bool may_continue;
    bool in_quote;
  };
  const std::vector<FoldCase> cases = {
      {"a", true, false},
      {"a\nb\n\n", true, false},
      {"a\n%% c", false, false},
      {"a\n  %% c\n\n", false, false},
      {"a\n{.x}", false, false},
      {"![i](u)", true, false},
      {"![i](u)\n%% c\n", false, false},
      {"> q", true, true},
      {"- > q", true, true},
      {"```\ncode\n```", false, false},
      {"# H", false, false},
      {"", false, false},
      // Nested definitions of plain text end open however deep they go; a term still waits
      // for its description.
      {"a\n:: T\n: a\n  :: U\n  : b\n  lazy\nlazy", true, false},
      {"a\n:: T\n: a\n  :: U", true, false},
      // One construct of another kind in the nesting decides the answer its own way.
      {"a\n:: T\n: a\n  :: U\n  : > q", true, true},
      {"a\n:: T\n: a\n  :: U\n  : b\n\n    ```\n    x\n    ```", false, false},
      {"a\n:: T\n: {empty}", false, false},
      {"a\n:: T\n: a\n  %% c", false, false},
  };
  for (const FoldCase& c : cases) {
    const auto [may_continue, in_quote] = definition_body_fold(c.body, Options());
    EXPECT_EQ(may_continue, c.may_continue) << c.body;
    EXPECT_EQ(in_quote, c.in_quote) << c.body;
  }
}

// What a trial parse of `body` says with every body in it parsed and placed, read as the fold
// reads it: the paragraph left open and whether a blockquote holds it, or a closing image.
std::pair<bool, bool> fold_by_full_parse(const std::string& body) {
  if (body_ends_with_an_attribute_line(body)) return {false, false};
  for (std::string_view line : split_lines(body) | std::views::reverse) {
    if (is_blank_line(line)) continue;
    if (trim_ascii_start(line).starts_with("%%")) return {false, false};
    break;
  }
  SlotGuard<bool> probing(PROBING, true);
  const ast::BlockList blocks = testing::parse_nested_text(body, Options());
  const ast::BlockNode* last = blocks.empty() ? nullptr : &blocks.back();
  if (block_ends_with_open_paragraph(last, colon_fences_left_open(body), false)) {
    const OpenFrame frame = open_frame(blocks);
    return {true, frame.last_is_paragraph && frame.inside_quote};
  }
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    if (std::holds_alternative<ast::Comment>(*it)) continue;
    return {std::holds_alternative<ast::Image>(*it) || std::holds_alternative<ast::Figure>(*it),
            false};
  }
  return {false, false};
}

// Indentation `width` columns wide: spaces, or with `tabs` tabs and spaces mixed at random (a tab
// reaches the next multiple of four), so that the levels' content columns cut tabs in two.
template <typename Pick>
std::string indentation_of(std::size_t width, bool tabs, Pick& pick) {
  if (!tabs) return std::string(width, ' ');
  std::string out;
  std::size_t column = 0;
  while (column < width) {
    const std::size_t stop = column - column % 4 + 4;
    if (stop <= width && pick(2) != 0) {
      out += '\t';
      column = stop;
    } else {
      out += ' ';
      ++column;
    }
  }
  return out;
}

// The fold parses only the bodies along the chain of last blocks and keeps each one's answer;
// it must answer as the parse with every body placed. Random chains of nested descriptions
// whose first lines are not plain text, with lines of other kinds at the levels' columns and
// below them, and lazy lines after, indented by spaces or (with `tabs`) by tabs and spaces. Every
// prefix of a body is asked in one memo scope, as a collection asks them line by line, so kept
// answers meet later questions.
void expect_folds_agree_with_the_full_parse(std::uint32_t seed, bool tabs) {
  const std::vector<std::string> firsts = {
      "[a",      "> a",  "- a",      "1. a",  "```",   "~~~", "%% c",    "+",     "{empty}",
      "![i](u)", "{.c}", "::: note", "> - a", "- > a", "# h", "a *b",    "^ cap", "| a |",
      "\ta",     ":: T", ": d",      "- ```", "a",     ">",   "- [ ] t", "$$",    "%%%",
  };
  const std::vector<std::string> others = {
      "lazy", "more [b", "> q", "- i",   "```",  "%% c", "+",   "{.c}",    ":::", "~~~",   "",
      "x",    "\tx",     "^ c", ":: T2", ": d2", "1. x", "# h", "![i](u)", "b]",  "  - j",
  };
  std::mt19937 random(seed);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n)(random);
  };
  int mismatches = 0;
  const int rounds = tovel::testing::scaled_rounds(10);
  for (int round = 0; round < rounds && mismatches < 5; ++round) {
    std::vector<std::string> lines;
    const std::size_t depth = 1 + pick(round % 4 == 0 ? 26 : 10);
    std::size_t indent = 0;
    std::vector<std::size_t> level_indents;
    lines.push_back(firsts[pick(firsts.size() - 1)]);
    for (std::size_t level = 0; level < depth; ++level) {
      level_indents.push_back(indent);
      const std::string pad = indentation_of(indent, tabs, pick);
      const std::string gap(1 + (pick(3) == 0 ? pick(2) : 0), ' ');
      lines.push_back(pad + ":: T");
      lines.push_back(pad + ":" + gap + firsts[pick(firsts.size() - 1)]);
      const std::size_t content = indent + 1 + gap.size();
      const std::size_t extra = pick(2) == 0 ? 1 + pick(1) : 0;
      for (std::size_t k = 0; k < extra; ++k) {
        const std::size_t at = pick(3) == 0 ? pick(content) : content;
        lines.push_back(indentation_of(at, tabs, pick) + others[pick(others.size() - 1)]);
      }
      indent = content + (pick(4) == 0 ? 1 : 0);
    }
    // Lazy lines flush, one per level from the innermost out (each at the indentation of its
    // level's term line), or anywhere.
    const std::size_t tail = pick(depth + 1);
    const std::size_t style = pick(2);
    for (std::size_t k = 0; k < tail; ++k) {
      const std::size_t at = style == 0   ? 0
                             : style == 1 ? level_indents[depth - 1 - std::min(k, depth - 1)]
                                          : 2 * pick(depth);
      lines.push_back(indentation_of(at, tabs, pick) +
                      (pick(2) == 0 ? others[pick(others.size() - 1)] : std::string("lazy")));
    }
    std::vector<std::string> prefixes;
    std::string body;
    for (const std::string& line : lines) {
      if (&line != &lines.front()) body += '\n';
      body += line;
      prefixes.push_back(body);
    }
    std::vector<std::pair<bool, bool>> expected;
    for (const std::string& prefix : prefixes) expected.push_back(fold_by_full_parse(prefix));
    BodyFoldMemoScope memo;
    for (std::size_t k = 0; k < prefixes.size() && mismatches < 5; ++k) {
      const std::pair<bool, bool> got = definition_body_fold(prefixes[k], Options());
      if (got != expected[k]) {
        ++mismatches;
        ADD_FAILURE() << "body \"" << prefixes[k] << "\": " << got.first << got.second
                      << ", the full parse says " << expected[k].first << expected[k].second;
      }
    }
  }
}

TEST(ParseDefinitionList, BodyFoldAnswersAgreeWithTheFullTrialParse) {
  expect_folds_agree_with_the_full_parse(20261217, false);
}

TEST(ParseDefinitionList, BodyFoldAnswersAgreeWithTheFullTrialParseWhenTabsIndentTheLevels) {
  // A tab cut in two at a content column leaves padding, so the levels below meet their bodies
  // with other columns and, inside a list item, as that item's lines.
  expect_folds_agree_with_the_full_parse(20261218, true);
}

TEST(ParseDefinitionList, KeptWalkAnswersLeaveChainsIndentedByTabsAsTheyWere) {
  // Chains of nested descriptions whose levels lie a tab, spaces, or both apart, with bodies of
  // items, quotes, fences, comments and "+" lines, lines of their own, and lazy lines after,
  // flush or indented. Parsed with the walks keeping each entered body's answer and again with
  // every walk reading its whole chain: with positions on, the same body meets the trials of
  // two levels with other columns, and the kept answers may change nothing.
  const std::vector<std::string> units = {"\t", "  ", " \t", "\t ", "   ", "\t\t", "  \t", "    "};
  const std::vector<std::string> bodies = {
      "a",   "- a",  "> a", "[a",  "1. a", "- > a", "> - a", "```", "~~~",   "%% c",     "+",
      "- +", "{.c}", ":::", "# h", "b]",   "- ```", "\ta",   "",    "* - a", "::: note",
  };
  const std::vector<std::string> lazies = {"lazy", "a b", "- a",  "> a", "```", "%% c",
                                           "+",    ": a", "{.c}", ":::", "x]",  "1. c"};
  std::mt19937 random(16122027);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n)(random);
  };
  int mismatches = 0;
  const int rounds = tovel::testing::scaled_rounds(40);
  for (int round = 0; round < rounds && mismatches < 3; ++round) {
    std::string text;
    std::string indent;
    const std::size_t depth = 1 + pick(round % 5 == 0 ? 40 : 10);
    for (std::size_t level = 0; level < depth; ++level) {
      text += indent + ":: T\n" + indent + ": " + bodies[pick(bodies.size() - 1)] + "\n";
      for (std::size_t k = pick(3) == 0 ? 1 + pick(1) : 0; k > 0; --k) {
        text += indent + units[pick(units.size() - 1)] + bodies[pick(bodies.size() - 1)] + "\n";
      }
      indent += units[pick(units.size() - 1)];
    }
    for (std::size_t k = pick(depth + 2); k > 0; --k) {
      text += (pick(2) == 0 ? std::string() : indent.substr(0, pick(indent.size()))) +
              (pick(2) == 0 ? std::string("lazy") : lazies[pick(lazies.size() - 1)]) + "\n";
    }
    Options options;
    options.positions = round % 2 == 0;
    const ast::Document kept = parse_with_options(text, options);
    keep_chain_answers(false);
    const ast::Document walked = parse_with_options(text, options);
    keep_chain_answers(true);
    if (kept != walked) {
      ++mismatches;
      ADD_FAILURE() << "positions " << options.positions << ", document \"" << text << "\"";
    }
  }
}

TEST(ParseDefinitionList, LazyLinesAfterOtherLinesKeepTheirReading) {
  // The trials of a chain share a level's answer over the lazy word lines that end its body,
  // never over other lines: here a comment and a "+" line taken below two levels decide where
  // the last lazy line lands (after the outer item's list, not in the innermost paragraph).
  const std::string source =
      ":: T\n: - a\n    :: T\n    : > a\n      :: T\n      : > a\n        :: T\n"
      "        : a\n          :: T\n          : a +\n            :: T\n            : a\n"
      "              :: T\n              : a +\n                :: T\n                : a\n"
      "                  :: T\n                  : > - a\n                  ~~~\n"
      "              %% c\n            +\n    1 2\n";
  EXPECT_EQ(describe(parse_doc(source)),
            "dl[T: {ul[p(a) dl[T: {kind4 dl[T: {kind4 dl[T: {p(a) dl[T: {p(a +) dl[T: {p(a) "
            "dl[T: {p(a +) dl[T: {p(a) dl[T: {kind4 %(c)}]}]}]}]}]}]}]}] p(1 2)]}]");
}

TEST(ParseDefinitionList, NestedLeadFenceTracker) {
  NestedLeadFence tracker;
  advance_nested_lead_fence(tracker, "```");  // no list marker: nothing opens
  EXPECT_FALSE(tracker.open.has_value());
  advance_nested_lead_fence(tracker, "1. ~~~~ x");
  ASSERT_TRUE(tracker.open.has_value());
  EXPECT_EQ(tracker.open->fence, '~');
  EXPECT_EQ(tracker.open->run, 4u);
  EXPECT_EQ(tracker.open->column, 3u);
  advance_nested_lead_fence(tracker, "~~~~");    // indented less than the column
  advance_nested_lead_fence(tracker, "   ~~~");  // a shorter run
  advance_nested_lead_fence(tracker, "   ");     // empty content
  EXPECT_TRUE(tracker.open.has_value());
  advance_nested_lead_fence(tracker, "   ~~~~~ ");
  EXPECT_FALSE(tracker.open.has_value());

  // A lazy-line marker is skipped; list markers nest.
  advance_nested_lead_fence(tracker, std::string("\0L\0  - - ```", 12));
  ASSERT_TRUE(tracker.open.has_value());
  EXPECT_EQ(tracker.open->column, 6u);
}

TEST(ParseDefinitionList, BodyAttachmentStopLines) {
  using namespace std::string_literals;
  // Unlike the entry's own test, the body's never skips a lazy-line marker.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},           {"+\t", true},         {":: ", true},   {": d", true},
      {"\0L\0: d"s, false}, {"\0L\0:: x"s, false}, {":\td", false}, {"text", false},
  };
  for (const auto& [line, stops] : cases) {
    EXPECT_EQ(body_attachment_stop_line(line, 0), stops) << line;
  }
}

// Description bodies wait for the worklist, so the depth costs no native stack: the sanitized
// build gets no larger allowance.
constexpr std::size_t kSmallStack = 512 * 1024;

TEST(ParseDefinitionList, DeepNestingParsesOnASmallStack) {
  // Each description holds the next list, indented to its content column.
  std::string source;
  std::string indent;
  for (int level = 0; level < 220; ++level) {
    source += indent + ":: T" + std::to_string(level) + "\n" + indent + ": d\n";
    indent += "  ";
  }
  ast::BlockList blocks;
  tovel::testing::run_on_small_stack(
      [&] {
        Options options;
        options.positions = true;
        blocks = parse_doc(source, options);
      },
      kSmallStack);

  // Follow the last description down: the body entered at the cap is one flat paragraph.
  std::size_t depth = 0;
  const ast::BlockList* level = &blocks;
  while (!level->empty()) {
    const auto* dl = std::get_if<ast::DefinitionList>(&level->back());
    if (dl == nullptr) break;
    ++depth;
    level = &dl->items.back().definitions.back().children;
  }
  EXPECT_EQ(depth, kNestingCap);
  ASSERT_FALSE(level->empty());
  EXPECT_TRUE(std::holds_alternative<ast::Paragraph>(level->back()));
}

TEST(ParseDefinitionList, LazyChainThroughNestedDescriptionsFitsASmallStack) {
  // Each level's description holds the next list; each level's lazy line, innermost first,
  // joins the innermost paragraph.
  constexpr int kDepth = 150;
  std::string source;
  std::string indent;
  for (int level = 0; level < kDepth; ++level) {
    source += indent + ":: T\n" + indent + ": a\n";
    indent += "  ";
  }
  for (int level = kDepth; level-- > 0;) source += std::string(2 * level, ' ') + "lazy\n";
  ast::BlockList blocks;
  tovel::testing::run_on_small_stack([&] { blocks = parse_doc(source); }, kSmallStack);

  int depth = 0;
  const ast::BlockList* level = &blocks;
  while (!level->empty()) {
    const auto* dl = std::get_if<ast::DefinitionList>(&level->back());
    if (dl == nullptr) break;
    ++depth;
    level = &dl->items.back().definitions.back().children;
  }
  EXPECT_EQ(depth, kDepth);
  ASSERT_EQ(level->size(), 1u);
  std::string expected = "a";
  for (int k = 0; k < kDepth; ++k) expected += "\nlazy";
  EXPECT_EQ(testing::paragraph_text(level->front()), expected);
}

// Every paragraph's text below `blocks`, descriptions and list items included, one per line.
void collect_paragraph_texts(const ast::BlockList& blocks, std::string& out) {
  std::vector<const ast::BlockList*> work{&blocks};
  while (!work.empty()) {
    const ast::BlockList* list = work.back();
    work.pop_back();
    for (const ast::BlockNode& block : *list) {
      if (const auto* p = std::get_if<ast::Paragraph>(&block)) out += text_of(p->children) + "\n";
      if (const auto* dl = std::get_if<ast::DefinitionList>(&block)) {
        for (const ast::DefinitionItem& item : dl->items) {
          for (const ast::DefinitionDef& def : item.definitions) work.push_back(&def.children);
        }
      }
    }
  }
}

TEST(ParseDefinitionList, LazyChainOfNonPlainDescriptionsFitsASmallStack) {
  // Descriptions whose text is not plain paragraph text are answered by trial parses, each of
  // which meets the levels below; however deep, the chain keeps every line and returns.
  constexpr int kDepth = 80;
  std::string source;
  std::string indent;
  for (int level = 0; level < kDepth; ++level) {
    source += indent + ":: T\n" + indent + ": [a]\n";
    indent += "  ";
  }
  for (int level = kDepth; level-- > 0;) source += std::string(2 * level, ' ') + "lazy\n";
  ast::BlockList blocks;
  tovel::testing::run_on_small_stack([&] { blocks = parse_doc(source); }, kSmallStack);
  EXPECT_EQ(NESTING_DEPTH, 0u);
  std::string texts;
  collect_paragraph_texts(blocks, texts);
  std::size_t lazy = 0;
  for (std::size_t at = texts.find("lazy"); at != std::string::npos;
       at = texts.find("lazy", at + 1))
    ++lazy;
  EXPECT_EQ(lazy, static_cast<std::size_t>(kDepth));
}

// The block list a container hands on to the next level: a description's, a list item's, a
// blockquote's; none for any other block.
const ast::BlockList* inner_blocks(const ast::BlockNode& block) {
  if (const auto* dl = std::get_if<ast::DefinitionList>(&block)) {
    if (dl->items.empty() || dl->items.back().definitions.empty()) return nullptr;
    return &dl->items.back().definitions.back().children;
  }
  if (const auto* list = std::get_if<ast::List>(&block)) {
    return list->items.empty() ? nullptr : &list->items.back().children;
  }
  if (const auto* quote = std::get_if<ast::BlockQuote>(&block)) return &quote->children;
  return nullptr;
}

TEST(ParseDefinitionList, DescriptionsInterleavedWithItemsQuotesAndNotesFitASmallStack) {
  // Level by level: a description, a list item, a blockquote, in turn, each holding the next
  // level; every fourth level also defines a footnote, which leaves its container for the
  // document's notes.
  constexpr int kLevels = 220;
  std::string source = "see[^n0]\n\n";
  std::string prefix;
  for (int level = 0; level < kLevels; ++level) {
    switch (level % 3) {
      case 0:
        source += prefix + ":: T" + std::to_string(level) + "\n" + prefix + ": d\n";
        prefix += "  ";
        break;
      case 1:
        source += prefix + "- item\n";
        prefix += "  ";
        break;
      default:
        source += prefix + "> q\n";
        prefix += "> ";
        break;
    }
    // A blank line (quote markers kept) lets the next level start a block of its own.
    const std::string blank = std::string(trim_ascii_end(prefix)) + "\n";
    source += blank;
    if (level % 4 == 0) source += prefix + "[^n" + std::to_string(level) + "]: note\n" + blank;
  }
  for (const bool positions : {false, true}) {
    ast::Document doc;
    tovel::testing::run_on_small_stack(
        [&] {
          Options options;
          options.positions = positions;
          doc = parse_with_options(source, options);
        },
        kSmallStack);
    EXPECT_EQ(NESTING_DEPTH, 0u);
    EXPECT_TRUE(doc.footnotes.contains("n0"));
    EXPECT_TRUE(doc.footnotes.contains("n100"));

    // Follow the last block down: every level nests until the cap, where the rest of the text
    // becomes one flat paragraph.
    std::size_t depth = 0;
    const ast::BlockList* level = &doc.children;
    while (!level->empty()) {
      const ast::BlockList* inner = inner_blocks(level->back());
      if (inner == nullptr) break;
      ++depth;
      level = inner;
    }
    EXPECT_EQ(depth, kNestingCap) << positions;
    ASSERT_FALSE(level->empty());
    EXPECT_TRUE(std::holds_alternative<ast::Paragraph>(level->back())) << positions;
  }
}

}  // namespace
}  // namespace tovel::parse::definition_list_tests
