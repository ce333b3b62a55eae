/*
 * Checks how footnote definitions are cut out of a source text. The extraction gives back two
 * halves that have to fit together: the remaining text, where one placeholder line stands for each
 * definition cut, and the note bodies by label, with maps from their lines and columns to the
 * source. Most tests run a single pass, which leaves a footnote definition inside a body as text;
 * the NestedFootnotes tests run the document pass, which follows those too.
 */
#include "parse/prepass/footnote_prepass.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "parse/scan/slots.h"
#include "parse/scan/lines.h"
#include "parse/scan/placeholder_lines.h"
#include "base/slot_guard.h"

namespace tovel::parse::footnote_prepass_tests {
namespace {

FootnoteExtraction extract(std::string_view text, bool positions = false, bool nested = false) {
  static const Options options;
  return extract_footnote_defs(text, 1, {.positions = positions, .nested = nested}, options);
}

TEST(FootnotePrepass, TextWithoutDefinitions) {
  const FootnoteExtraction result = extract("a\n[^x] not a definition\n");
  EXPECT_EQ(result.remaining.text, "a\n[^x] not a definition\n");
  EXPECT_EQ(result.remaining.line_origins, (std::vector<std::optional<std::uint64_t>>{1, 2}));
  EXPECT_TRUE(result.note_bodies.empty());
}

// Continuation lines lose two columns and keep the rest, so "    three" becomes "  three". The
// remaining count is one placeholder for the whole note plus the lines left alone: in the fourth
// case the blank line and "next" stay, which makes 3.
TEST(FootnotePrepass, BodyLines) {
  struct Case {
    const char* text;
    const char* body;
    std::size_t remaining_lines;
  };
  const Case cases[] = {
      {"[^a]: one\nnext\n", "one", 2},  // column 0 ends the note
      {"[^a]: one\n  two\n    three\n", "one\ntwo\n  three", 1},
      {"[^a]: one\n\n  two\n", "one\n\ntwo", 1},          // blank then indented stays
      {"[^a]: one\n\nnext\n", "one", 3},                  // blank then margin ends it
      {"[^a]: one\nlazy\n", "one", 2},                    // no text line open yet
      {"[^a]: one\n  two\nlazy\n", "one\ntwo\nlazy", 1},  // lazy after a text line
  };
  for (const Case& c : cases) {
    const FootnoteExtraction result = extract(c.text);
    ASSERT_TRUE(result.note_bodies.contains("a")) << c.text;
    EXPECT_EQ(result.note_bodies.at("a").text, c.body) << c.text;
    EXPECT_EQ(split_lines(result.remaining.text).size(), c.remaining_lines) << c.text;
  }
}

TEST(FootnotePrepass, PlaceholderAndBodyMap) {
  const FootnoteExtraction result = extract("x\n[^note]: first\n  second\n", true);
  const auto lines = split_lines(result.remaining.text);
  ASSERT_EQ(lines.size(), 2u);
  // The placeholder is as wide as the line it replaces, 14 characters here.
  EXPECT_EQ(char_count(lines[1]), char_count("[^note]: first"));
  // A definition at the margin stands at the document column: the second kind.
  EXPECT_EQ(placeholder_kind(lines[1]), 1);
  EXPECT_EQ(result.remaining.line_origins, (std::vector<std::optional<std::uint64_t>>{1, 2}));
  const MappedSource& body = result.note_bodies.at("note");
  EXPECT_EQ(body.line_origins, (std::vector<std::optional<std::uint64_t>>{2, 3}));
  // The first line's text starts after the nine characters of "[^note]: ", the second's after its
  // two spaces.
  EXPECT_EQ(body.line_columns, (std::vector<std::optional<std::uint64_t>>{9, 2}));
  EXPECT_EQ(body.line_flags, (std::vector<std::uint8_t>{1, 1}));
  EXPECT_TRUE(body.body_flags[3]);
}

// Spaces inside the brackets do not count, so "[^ a ]" is the label "a" again. The first
// definition supplies both the body and the position.
TEST(FootnotePrepass, DuplicateLabelsKeepTheFirstBody) {
  const FootnoteExtraction result = extract("[^a]: first\n\n[^ a ]: second\n", true);
  ASSERT_EQ(result.note_bodies.size(), 1u);
  EXPECT_EQ(result.note_bodies.at("a").text, "first");
  const auto lines = split_lines(result.remaining.text);
  EXPECT_EQ(placeholder_kind(lines[2]), 1);  // the duplicate is cut too
  ASSERT_EQ(result.definition_positions.size(), 1u);
  // Followed by a blank line, the position ends at column 1 of that line.
  const ast::Pos& pos = result.definition_positions.at("a");
  EXPECT_EQ(pos.start_line, 1u);
  EXPECT_EQ(pos.start_column, 1u);
  EXPECT_EQ(pos.end_line, 2u);
  EXPECT_EQ(pos.end_column, 1u);
}

TEST(FootnotePrepass, LinkDefinitionsInsideANote) {
  const FootnoteExtraction result =
      extract("[^a]: text\n  [Ref]: /u\n  [^b]: stays\n  [@c]: stays\n");
  ASSERT_TRUE(result.note_link_definitions.contains("Ref"));
  // Counted from 0 within the body, so it is also the index of the placeholder checked below.
  EXPECT_EQ(result.note_link_definitions.at("Ref").line, 1u);
  const auto body = split_lines(result.note_bodies.at("a").text);
  ASSERT_EQ(body.size(), 4u);
  EXPECT_EQ(placeholder_kind(body[1]), 0);
  EXPECT_EQ(body[3], "[@c]: stays");
}

// Inside a code fence or a percent block the line is content and gives no note.
TEST(FootnotePrepass, DefinitionsThatStayText) {
  for (const char* text : {"```\n[^a]: x\n```\n", "%%%\n[^a]: x\n%%%\n"}) {
    EXPECT_TRUE(extract(text).note_bodies.empty()) << text;
  }
}

// The note starts at column 2, so its continuation needs four spaces and loses them all. After the
// blank line, "after" at the note's own column ends it.
TEST(FootnotePrepass, NestedRunsAcceptIndentation) {
  const FootnoteExtraction result = extract("  [^b]: inner\n    more\n\n  after\n", false, true);
  ASSERT_TRUE(result.note_bodies.contains("b"));
  EXPECT_EQ(result.note_bodies.at("b").text, "inner\nmore");
}

// Indentation is measured inside the container: in the item, two spaces reach its content and two
// more the note's. In the quote, "out" right after "two" ends the note, where BodyLines takes such
// a line as lazy.
TEST(FootnotePrepass, DefinitionsInContainers) {
  const FootnoteExtraction quoted = extract("> [^a]: one\n>   two\n> out\n");
  ASSERT_TRUE(quoted.note_bodies.contains("a"));
  EXPECT_EQ(quoted.note_bodies.at("a").text, "one\ntwo");
  const FootnoteExtraction item = extract("- [^a]: one\n    two\n");
  ASSERT_TRUE(item.note_bodies.contains("a"));
  EXPECT_EQ(item.note_bodies.at("a").text, "one\ntwo");
}

TEST(NestedFootnotes, BodiesMapToSourceLines) {
  const Options options;
  const FootnoteExtraction result = extract_document_footnote_defs(
      "[^a]: outer\n    [^b]: inner\n      deeper\n", 1, true, options);
  ASSERT_TRUE(result.note_bodies.contains("a"));
  ASSERT_TRUE(result.note_bodies.contains("b"));
  const MappedSource& b = result.note_bodies.at("b");
  EXPECT_EQ(b.text, "inner\ndeeper");
  EXPECT_EQ(b.line_origins, (std::vector<std::optional<std::uint64_t>>{2, 3}));
  // The column offsets add up through both bodies.
  EXPECT_EQ(b.line_columns, (std::vector<std::optional<std::uint64_t>>{10, 6}));
  EXPECT_TRUE(result.definition_positions.contains("b"));
  EXPECT_EQ(result.definition_positions.at("b").start_line, 2u);
}

TEST(NestedFootnotes, BodyWithoutNotesHasTheIdentityMap) {
  const Options options;
  const FootnoteExtraction result = extract_document_footnote_defs("a\nb\n", 3, true, options);
  EXPECT_EQ(result.remaining.text, "a\nb\n");
  EXPECT_EQ(result.remaining.line_origins, (std::vector<std::optional<std::uint64_t>>{3, 4}));
  EXPECT_EQ(result.remaining.line_columns, (std::vector<std::optional<std::uint64_t>>{0, 0}));
}

// Reading order decides, not depth: the nested definition stands before the one at the margin and
// wins.
TEST(NestedFootnotes, EarlierNestedDefinitionReplacesALaterOne) {
  const Options options;
  const FootnoteExtraction result = extract_document_footnote_defs(
      "[^a]: outer\n    [^b]: nested\n\n[^b]: top\n", 1, false, options);
  EXPECT_EQ(result.note_bodies.at("b").text, "nested");
}

TEST(NestedFootnotes, DefinitionsAreFollowedAsDeepAsBlocksNest) {
  // A chain of definitions, each opening the body of the one before: followed to the nesting
  // cap, past which a body keeps the definitions it holds as its text. A label that a deeper
  // definition replaces takes the deeper level.
  const Options options;
  for (const std::size_t links : {kNestingCap, kNestingCap + 2}) {
    std::string source;
    for (std::size_t d = 0; d < links; ++d) source += fmt::format("[^n{}]: ", d);
    source += "x\n";
    const FootnoteExtraction result = extract_document_footnote_defs(source, 1, false, options);
    // Two links past the cap add no notes; the definitions left over stay as text in the last
    // body.
    EXPECT_EQ(result.note_bodies.size(), kNestingCap) << links;
    const std::string& last = result.note_bodies.at(fmt::format("n{}", kNestingCap - 1)).text;
    EXPECT_EQ(last, links == kNestingCap ? "x" : fmt::format("[^n{}]: [^n{}]: x", kNestingCap,
                                                               kNestingCap + 1));
  }
  const FootnoteExtraction replaced = extract_document_footnote_defs(
      "[^a]: [^b]: one\n\n[^b]: two\n", 1, false, options);
  EXPECT_EQ(replaced.note_bodies.at("b").text, "one");
}

TEST(FootnotePrepass, ProbesNeverNest) {
  // Inside a probe parse a list-item definition is taken without a probe of its own.
  {
    // Held to this block, so the large text below starts outside a probe.
    const SlotGuard<bool> probing(PROBING, true);
    EXPECT_TRUE(extract("para\n- [^a]: note\n").note_bodies.contains("a"));
  }
  // Many such lines under one paragraph: each probe's text holds the lines above, which
  // must not start probes again (that recursion grew without bound).
  std::string text = "para\n";
  for (int i = 0; i < 3000; ++i) text += "- [^n" + std::to_string(i) + "]: note\n";
  // The paragraph plus one placeholder for each of the 3000 items.
  EXPECT_EQ(split_lines(extract(text).remaining.text).size(), 3001u);
}

TEST(FootnotePrepass, PlusFormsAttachABlockAsWritten) {
  {
    const FootnoteExtraction result = extract("[^a]: +\n```\ncode\n```\nafter\n");
    const MappedSource& body = result.note_bodies.at("a");
    EXPECT_EQ(body.text, "\n```\ncode\n```\n");
    EXPECT_EQ(body.line_origins,
              (std::vector<std::optional<std::uint64_t>>{std::nullopt, 2, 3, 4, std::nullopt}));
    EXPECT_EQ(split_lines(result.remaining.text).back(), "after");
  }
  {
    const FootnoteExtraction result = extract("[^a]: text\n+\n```\nx\n```\n");
    // A "+" on its own line becomes the blank line before the block, and all five source lines
    // shrink to one placeholder.
    EXPECT_EQ(result.note_bodies.at("a").text, "text\n\n```\nx\n```");
    EXPECT_EQ(split_lines(result.remaining.text).size(), 1u);
  }
}

// Verse keeps the line as text at the margin and also within a quote, a list item or another
// block.
TEST(FootnotePrepass, DefinitionsInsideVerseStayText) {
  const char* texts[] = {
      "::: |\n[^a]: verse\n:::\n",
      "> ::: |\n> [^a]: verse\n> :::\n",
      "- ::: |\n  [^a]: verse\n  :::\n",
      "::: >\n::: |\n[^a]: verse\n:::\n:::\n",
  };
  for (const char* text : texts) {
    const FootnoteExtraction result = extract(text);
    EXPECT_EQ(result.remaining.text, text);
    EXPECT_TRUE(result.note_bodies.empty()) << text;
  }
  // The same line after the verse block has closed is a definition again.
  const FootnoteExtraction after = extract("::: |\n[^a]: verse\n:::\n\n[^a]: note\n");
  ASSERT_TRUE(after.note_bodies.contains("a"));
  // The body is "note", so the line in the verse did not claim the label first.
  EXPECT_EQ(after.note_bodies.at("a").text, "note");
}

}  // namespace
}  // namespace tovel::parse::footnote_prepass_tests
