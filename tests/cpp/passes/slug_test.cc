/*
 * Pins down how heading text turns into an id and how a ready list of ids is written onto the
 * headings of a tree. The text tests feed strings to slugify_parse, slug_run, sanitize_id_source
 * and normalize_heading_label and compare exact strings. The tree tests build blocks with heading,
 * pass a span over a vector of ids to stamp_heading_ids_in and read the outcome with id_of. That
 * call shrinks the caller's span from the front, so the rest can serve the next body, and call
 * order decides which heading gets which id.
 */
#include "passes/slug.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "model/ast.h"
#include "test_support.h"

namespace tovel::parse::slug_tests {
namespace {

using namespace passes;

using namespace std::string_literals;

TEST(SlugifyParse, Cases) {
  // The mode is kept as the plain number of a HeadingIdMode value so that rows stay short; the
  // loop below casts it back.
  struct Case {
    std::string text;
    bool lowercase;
    int mode;
    std::string slug;
  };
  // Runs of separators become one hyphen and the ends are trimmed, so "Q&A: a + b" gives
  // "Q-A-a-b". A slug with nothing left becomes "s", and one that would start with a number gets
  // "s-" in front: "2024 Plans" gives "s-2024-Plans". Some symbols are spelled out even in mode 0,
  // as the trade mark sign is by "tm". The rows with a NUL need the s suffix, because a plain
  // literal would end at that byte when converted to std::string.
  const Case cases[] = {
      {"Hello World", false, 0, "Hello-World"},
      {"Hello World", true, 0, "hello-world"},
      {"  --Hello--  ", false, 0, "Hello"},
      {"foo_bar", false, 0, "foo-bar"},
      {"Q&A: a + b", false, 0, "Q-A-a-b"},
      {"", false, 0, "s"},
      {"!!!", false, 0, "s"},
      {"!!!", false, 2, "s"},
      {"2024 Plans", false, 0, "s-2024-Plans"},
      {"2024 Plans", true, 2, "s-2024-plans"},
      {"\u00BD cup", false, 0, "s-\u00BD-cup"},
      // In mode 1 the fraction spells " 1/2", so the slug starts with an ASCII digit.
      {"\u00BD cup", false, 1, "s-1-2-cup"},
      {"\u00DCn\u00EFcode", false, 0, "\u00DCn\u00EFcode"},
      {"\u00DCn\u00EFcode", false, 1, "Unicode"},
      {"\u00DCn\u00EFcode", false, 2, "Unicode"},
      // Decomposed input is composed first, so it slugs like the composed text.
      {"U\u0308ni\u0308code", false, 0, "\u00DCn\u00EFcode"},
      {"U\u0308ni\u0308code", true, 1, "unicode"},
      {"\u65E5\u672C\u8A9E", false, 0, "\u65E5\u672C\u8A9E"},
      {"\u65E5\u672C\u8A9E", false, 1, "\u65E5\u672C\u8A9E"},
      {"\u65E5\u672C\u8A9E", false, 2, "s"},
      // Non-ASCII punctuation is kept in mode 0; in mode 1 U+00BF spells "?".
      {"\u00BFQu\u00E9?", false, 0, "\u00BFQu\u00E9"},
      {"\u00BFQu\u00E9?", false, 1, "Que"},
      {"A \u2192 B", false, 0, "A-B"},
      {"Fish & Chips\u2122", false, 0, "Fish-Chips-tm"},
      {"\u00A9 2024 \u2014 Caf\u00E9", false, 0, "c-2024-Caf\u00E9"},
      {"x \u2260 y \u2264 z", false, 0, "x-y-z"},
      {"\u201CQuoted\u201D \u2018too\u2019", false, 0, "Quoted-too"},
      {"a\u200Bb", false, 0, "ab"},
      // Every invisible character goes; the directional marks stay.
      {"\u00ADa\u200C\u200Db\u2060\uFEFFc\u202Ad\u202Ee\u2066f\u2069", false, 0, "abcdef"},
      {"a\u200Eb\u200F", false, 0, "a\u200Eb\u200F"},
      {"\u0416", false, 0, "\u0416"},
      {"\u0416", false, 1, "Z"},
      {"\u0416", false, 2, "Z"},
      {"\u0416", true, 0, "\u0436"},
      {"Stra\u00DFe", false, 0, "Stra\u00DFe"},
      {"Stra\u00DFe", false, 1, "Strasse"},
      {"\u041F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440", true, 1, "privet-mir"},
      // Characters the table does not know stay in mode 1 and separate in mode 2.
      {"Caf\u00E9 \u65E5 bar", false, 1, "Cafe-\u65E5-bar"},
      {"Caf\u00E9 \u65E5 bar", false, 2, "Cafe-bar"},
      // Full lower-casing: one character may become two.
      {"\u0130stanbul", true, 0, "i\u0307stanbul"},
      {"\u0130stanbul", true, 2, "istanbul"},
      {"\u00C9T\u00C9", true, 0, "\u00E9t\u00E9"},
      // Numeric first characters of every numeric category get the prefix; others do not.
      {"\u0663 items", false, 0, "s-\u0663-items"},
      {"\u2167 chapter", false, 0, "s-\u2167-chapter"},
      {"\u00B2nd", false, 0, "s-\u00B2nd"},
      {"\u00B1 tolerance", false, 0, "tolerance"},
      {"\u00C0 2", false, 0, "\u00C0-2"},
      // Controls and NUL bytes are separators.
      {"a\0b\tc\nd"s, false, 0, "a-b-c-d"},
      {"\u00E9\0\u00E9"s, false, 0, "\u00E9-\u00E9"},
  };
  for (const Case& c : cases) {
    // The settings are filled by position: the lower-casing flag first, then the mode.
    EXPECT_EQ(slugify_parse(c.text, {c.lowercase, static_cast<HeadingIdMode>(c.mode)}), c.slug)
        << "text '" << c.text << "' lowercase " << c.lowercase << " mode " << c.mode;
  }
}

// A lone lead byte is read as U+FFFD, which then follows the rules for any other non-ASCII
// character: kept under the default settings, a separator under AsciiOnly.
TEST(SlugifyParse, IllFormedBytesNeverEscapeIntoTheSlug) {
  // A cut-off sequence is one replacement character, not raw bytes.
  EXPECT_EQ(slugify_parse("caf\xC3", HeadingIdSettings{}), "caf\uFFFD");
  // The replacement character and the space after it fall into one separator run, hence a single
  // hyphen.
  EXPECT_EQ(slugify_parse("caf\xC3 x", {.heading_id_mode = HeadingIdMode::AsciiOnly}), "caf-x");
}

// This step has no "s" fallback: text that holds nothing but separators gives an empty string
// here, where slugify_parse gives "s".
TEST(SlugRun, CollapsesSeparatorsAndKeepsCase) {
  struct Case {
    std::string text;
    NonAscii non_ascii;
    std::string out;
  };
  const Case cases[] = {
      {"", NonAscii::Keep, ""},
      {"---", NonAscii::Keep, ""},
      {"-a--B-", NonAscii::Keep, "a-B"},
      {"a \u00E9 b", NonAscii::Keep, "a-\u00E9-b"},
      {"a \u00E9 b", NonAscii::Drop, "a-b"},
      {"\u00E9\u00E9a", NonAscii::Drop, "a"},
      {"a\u00E9", NonAscii::Drop, "a"},
      {"Mixed_Case 42", NonAscii::Keep, "Mixed-Case-42"},
  };
  for (const Case& c : cases) EXPECT_EQ(slug_run(c.text, c.non_ascii), c.out) << c.text;
}

// Punctuation and NUL pass through unchanged, so turning them into separators is left to the
// slugging. The last case needs the s suffix on both sides, or the two strings would be compared
// without their NUL.
TEST(SanitizeIdSource, ComposesAndDropsInvisibles) {
  EXPECT_EQ(sanitize_id_source("e\u0301\u200B!"), "\u00E9!");
  EXPECT_EQ(sanitize_id_source("\uFEFFplain"), "plain");
  EXPECT_EQ(sanitize_id_source("a\u200Eb"), "a\u200Eb");
  EXPECT_EQ(sanitize_id_source("nul\0"s), "nul\0"s);
}

// The space character alone is collapsed and trimmed. Tabs and newlines are kept and split runs of
// spaces, so " a \n  b " loses its outer spaces and one of the two after the newline, but keeps
// one space on each side of it.
TEST(NormalizeHeadingLabel, CollapsesSpacesOnlyAndComposes) {
  EXPECT_EQ(normalize_heading_label("  Getting   started "), "Getting started");
  EXPECT_EQ(normalize_heading_label("a\tb"), "a\tb");
  EXPECT_EQ(normalize_heading_label(" a \n  b "), "a \n b");
  // The letter e and the combining accent after it are composed into one character, and the two
  // spaces become one.
  EXPECT_EQ(normalize_heading_label("Caf\u0065\u0301  Menu"), "Caf\u00E9 Menu");
  EXPECT_EQ(normalize_heading_label("   "), "");
  EXPECT_EQ(normalize_heading_label("Case KEPT"), "Case KEPT");
}

// Builds one of three shapes: no attribute set, a set with the class "c" alone, or that class and
// an explicit id. Giving an id implies a set, whatever with_attrs says.
ast::Heading heading(std::optional<std::string> id = std::nullopt, bool with_attrs = false) {
  ast::Heading h;
  h.level = 1;
  if (id || with_attrs) {
    ast::Attrs attrs;
    attrs.classes.push_back("c");
    if (id) attrs.id = *id;
    h.attrs = std::move(attrs);
  }
  return h;
}

// A heading without attributes and one whose attributes lack an id both give nullopt. A node of
// another kind makes std::get throw, which fails the test.
std::optional<std::string> id_of(const ast::BlockNode& node) {
  const auto& h = std::get<ast::Heading>(node);
  if (!h.attrs || !h.attrs->id) return std::nullopt;
  return *h.attrs->id;
}

// A heading takes one id from the list even when it has its own. The second heading keeps "mine"
// and uses up "second", so the third still gets "third" and the list stays in step with the
// headings.
TEST(StampHeadingIds, ExplicitIdsKeptAndTheTakenIdDropped) {
  ast::BlockList blocks;
  blocks.push_back(heading());
  blocks.push_back(heading("mine"));
  blocks.push_back(heading(std::nullopt, /*with_attrs=*/true));
  std::vector<std::string> list = {"first", "second", "third", "spare"};
  // The span owns nothing; the vector must outlive it and must not be resized while it is in use.
  std::span<std::string> ids(list);
  stamp_heading_ids_in(blocks, ids);
  EXPECT_EQ(id_of(blocks[0]), "first");
  EXPECT_EQ(id_of(blocks[1]), "mine");
  EXPECT_EQ(id_of(blocks[2]), "third");
  // Attributes the heading had are kept beside the new id; a heading without any gets
  // attributes that hold the id alone.
  EXPECT_EQ(std::get<ast::Heading>(blocks[2]).attrs->classes, std::vector<std::string>{"c"});
  ast::Attrs only_id;
  only_id.id = "first";
  EXPECT_EQ(*std::get<ast::Heading>(blocks[0]).attrs, only_id);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids.front(), "spare");
}

TEST(StampHeadingIds, VisitsContainersInOrderAndSpreadsOneListOverSeveralBodies) {
  // body: H, list[item(H), item(quote(H))], definitions[def(H)], figure(quote(H)),
  //       table-less paragraph, section(H) (not visited), div(H)
  ast::BlockList body;
  body.push_back(heading());
  {
    // One heading sits directly in an item and one a level deeper in a quote, so h2 and h3 show
    // that the walk goes down before it moves on.
    ast::List list;
    ast::ListItem a;
    a.children.push_back(heading());
    ast::ListItem b;
    ast::BlockQuote quote;
    quote.children.push_back(heading());
    b.children.push_back(std::move(quote));
    list.items.push_back(std::move(a));
    list.items.push_back(std::move(b));
    body.push_back(std::move(list));
  }
  {
    ast::DefinitionList definitions;
    ast::DefinitionItem item;
    ast::DefinitionDef def;
    def.children.push_back(heading());
    item.definitions.push_back(std::move(def));
    definitions.items.push_back(std::move(item));
    body.push_back(std::move(definitions));
  }
  {
    ast::Figure figure;
    ast::BlockQuote quote;
    quote.children.push_back(heading());
    figure.target = ast::FigureTarget(std::move(quote));
    body.push_back(std::move(figure));
  }
  {
    // The heading in the section must not use up an id. If it did, it would take h6, the div's
    // heading would get f1 and the footnote would be left without one.
    ast::Section section;
    section.children.push_back(heading());
    body.push_back(std::move(section));
  }
  {
    // Four containers are nested around one heading, so a single id, h6, shows that the walk
    // enters each of them.
    ast::Admonition admonition;
    ast::Directive directive;
    ast::FigureGroup group;
    ast::Div div;
    div.children.push_back(heading());
    group.children.push_back(std::move(div));
    directive.children.push_back(std::move(group));
    admonition.children.push_back(std::move(directive));
    body.push_back(std::move(admonition));
  }
  ast::BlockList footnote;
  footnote.push_back(heading());

  std::vector<std::string> list = {"h1", "h2", "h3", "h4", "h5", "h6", "f1"};
  std::span<std::string> ids(list);
  // The body must come before the footnote: the first call takes h1 to h6 and leaves a span of
  // one, f1, for the second.
  stamp_heading_ids_in(body, ids);
  stamp_heading_ids_in(footnote, ids);
  EXPECT_TRUE(ids.empty());

  EXPECT_EQ(id_of(body[0]), "h1");
  const auto& items = std::get<ast::List>(body[1]).items;
  EXPECT_EQ(id_of(items[0].children[0]), "h2");
  EXPECT_EQ(id_of(std::get<ast::BlockQuote>(items[1].children[0]).children[0]), "h3");
  EXPECT_EQ(id_of(std::get<ast::DefinitionList>(body[2]).items[0].definitions[0].children[0]),
            "h4");
  EXPECT_EQ(id_of(std::get<ast::BlockQuote>(*std::get<ast::Figure>(body[3]).target).children[0]),
            "h5");
  EXPECT_EQ(id_of(std::get<ast::Section>(body[4]).children[0]), std::nullopt);
  const auto& admonition = std::get<ast::Admonition>(body[5]);
  const auto& directive = std::get<ast::Directive>(admonition.children[0]);
  const auto& group = std::get<ast::FigureGroup>(directive.children[0]);
  EXPECT_EQ(id_of(std::get<ast::Div>(group.children[0]).children[0]), "h6");
  EXPECT_EQ(id_of(footnote[0]), "f1");
}

// Four headings share two ids. The list runs dry inside the quote, after "a" and "b", and the
// remaining headings, in the quote and after it, stay without an id and raise no error.
TEST(StampHeadingIds, StopsWhenTheIdsRunOut) {
  ast::BlockList blocks;
  blocks.push_back(heading());
  ast::BlockQuote quote;
  quote.children.push_back(heading());
  quote.children.push_back(heading());
  blocks.push_back(std::move(quote));
  blocks.push_back(heading());
  std::vector<std::string> list = {"a", "b"};
  std::span<std::string> ids(list);
  stamp_heading_ids_in(blocks, ids);
  EXPECT_TRUE(ids.empty());
  const auto& inner = std::get<ast::BlockQuote>(blocks[1]).children;
  EXPECT_EQ(id_of(inner[0]), "b");
  EXPECT_EQ(id_of(inner[1]), std::nullopt);
  EXPECT_EQ(id_of(blocks[2]), std::nullopt);
}

TEST(StampHeadingIds, DeepNestingOnASmallStack) {
  ast::BlockList blocks;
  blocks.push_back(heading());
  for (int depth = 0; depth < 5000; ++depth) {
    ast::BlockQuote quote;
    quote.children = std::move(blocks);
    // Starts a fresh list, so nothing depends on the state the move left behind.
    blocks = ast::BlockList();
    blocks.push_back(std::move(quote));
  }
  std::vector<std::string> list = {"deep"};
  std::span<std::string> ids(list);
  // Just the walk runs on the small stack; building the tree and destroying it happen outside. An
  // empty span afterwards shows that the heading under 5000 quotes was reached.
  tovel::testing::run_on_small_stack([&] { stamp_heading_ids_in(blocks, ids); });
  EXPECT_TRUE(ids.empty());
}

}  // namespace
}  // namespace tovel::parse::slug_tests
