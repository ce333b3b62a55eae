// The reference rules' building blocks: footnote definition lines, percent decoding, case
// hints and the case-only targets of a document.
#include "lint/reference_rules.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/panic.h"
#include "base/pattern.h"
#include "lint/reference_steps.h"
#include "model/options.h"
#include "parse/driver.h"
#include "test_support.h"

namespace tovel::lint::reference_rules {
namespace {

// The definition-line language as a pattern whose every quote marker ends at its ">": the blanks
// that may follow a marker belong to what comes next, so no two parts can share a blank.
constexpr std::string_view kDefinitionLine =
    R"(^(?:[ \t]*>)*[ \t]*(?:[-+*] |[0-9]+[.)] |: )*\[\^([^]\r\n]+)\]:)";
// The same language with an optional space after each ">": that space can also be taken by the
// blanks of the next marker, so a failing line is tried every way it can be split.
constexpr std::string_view kBacktrackingDefinitionLine =
    R"(^(?:[ \t]*>[ ]?)*[ \t]*(?:[-+*] |[0-9]+[.)] |: )*\[\^([^]\r\n]+)\]:)";

// The scanner's answer in the pattern's terms: the label and the end of the match.
std::optional<std::pair<std::string, std::size_t>> scanned(std::string_view line) {
  const auto found = match_definition_line(line);
  if (!found) return std::nullopt;
  EXPECT_EQ(line.substr(found->marker_start, 2), "[^");
  return std::make_pair(std::string(found->label), found->end);
}

std::optional<std::pair<std::string, std::size_t>> matched(const pattern::Pattern& pattern,
                                                           std::string_view line) {
  const auto found = pattern.match_at(line);
  if (!found) return std::nullopt;
  return std::make_pair(std::string(found->text(line, 1)), found->end());
}

TEST(DefinitionLines, TheScannerReadsTheLanguageOfThePattern) {
  const pattern::Pattern pattern(kDefinitionLine, true);
  const pattern::Pattern backtracking(kBacktrackingDefinitionLine, true);
  const std::string_view lines[] = {
      "[^a]: x",  " \t[^a]:",    "> [^a]:",   ">>[^a]:",    " > \t> [^a]:", ">  [^a]:",
      "- [^a]:",  "+ * - [^a]:", "12. [^a]:", "3) : [^a]:", "> - 1. [^a]:", "-  [^a]:",
      "-[^a]:",   "1.[^a]:",     "[^]]:",     "[^]:",       "[^a]",         "[^a] :",
      "[^a\rb]:", "[^a b]: x",   "> x [^a]:", "[^a]:]:",    "[^\u00e9]:",   ":[^a]:",
      "> > > x",  ">\t- [^a]:",  "[ ^a]:",    "[^a]b]:",
  };
  for (const std::string_view line : lines) {
    EXPECT_EQ(scanned(line), matched(pattern, line)) << line;
    EXPECT_EQ(scanned(line), matched(backtracking, line)) << line;
  }
  // Random lines over the pattern's own characters.
  std::mt19937 random(20240601);
  const std::string alphabet = " \t>-+*1.):[^]a\r";
  for (int round = 0; round < testing::scaled_rounds(3000); ++round) {
    std::string line;
    const int length = static_cast<int>(random() % 14);
    for (int i = 0; i < length; ++i) line += alphabet[random() % alphabet.size()];
    ASSERT_EQ(scanned(line), matched(pattern, line)) << line;
    ASSERT_EQ(scanned(line), matched(backtracking, line)) << line;
  }
}

TEST(DefinitionLines, AFailingLineOfQuoteMarkersCostsTheScannerOnePass) {
  // The label after the "x" keeps the pattern from failing early on a missing "]:".
  std::string line;
  for (int i = 0; i < 30; ++i) line += "> ";
  line += "x [^a]:";
  EXPECT_FALSE(match_definition_line(line));
  // The pattern that lets a space go either way exhausts its match limit on the same line.
  const pattern::Pattern backtracking(kBacktrackingDefinitionLine, true);
  EXPECT_THROW(backtracking.match_at(line), EngineDefect);
  EXPECT_FALSE(pattern::Pattern(kDefinitionLine, true).match_at(line));
  const std::string long_line = [] {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "> ";
    return text + "[^a]:";
  }();
  EXPECT_EQ(scanned(long_line), std::make_pair(std::string("a"), long_line.size()));
}

TEST(PercentDecode, DecodesEscapesAndRefusesMalformedOnes) {
  EXPECT_EQ(percent_decode(""), "");
  EXPECT_EQ(percent_decode("a%20b+c"), "a b+c");
  EXPECT_EQ(percent_decode("%C3%A9t%c3%a9"), "\u00e9t\u00e9");
  EXPECT_EQ(percent_decode("%"), std::nullopt);
  EXPECT_EQ(percent_decode("a%2"), std::nullopt);
  EXPECT_EQ(percent_decode("%zz"), std::nullopt);
  EXPECT_EQ(percent_decode("%FF"), std::nullopt);  // not UTF-8
}

TEST(CaseHints, OneManyAndMixedKinds) {
  using Kind = CaseMatch::Kind;
  EXPECT_EQ(differ_only_in_case({{Kind::Id, "intro"}}), "the id \"intro\" differs only in case");
  EXPECT_EQ(differ_only_in_case({{Kind::Label, "a"}, {Kind::Label, "b"}, {Kind::Label, "c"}}),
            "the labels \"a\" and \"b\" and \"c\" differ only in case");
  EXPECT_EQ(differ_only_in_case({{Kind::Label, "Foo"}, {Kind::Heading, "foo"}}),
            "the label \"Foo\" and the heading \"foo\" differ only in case");
}

TEST(CaseTargets, MatchesDifferInCaseOnlyUnderTheFullLowerCaseMapping) {
  Options options;
  options.positions = true;
  const ast::Document document = parse::parse_with_options(
      "# \u0130stanbul\n\n# Intro\n\n[B]: /b\n[b]: /c\n[ \u00c9T\u00c9 ]: /d\n", options);
  const CaseTargets targets(document, HeadingIdSettings{});
  // U+0130 lower-cases to two code points, "i" and U+0307.
  const auto ids = targets.crossref("i\u0307stanbul");
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0].text, "\u0130stanbul");
  EXPECT_TRUE(targets.crossref("Intro").empty());  // equal is no case-only match
  EXPECT_EQ(targets.crossref("intro").size(), 1u);
  const auto labels = targets.image_reference(" \u00e9t\u00e9");
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0].text, "\u00c9T\u00c9");
  EXPECT_TRUE(targets.image_reference("B").size() == 1 &&
              targets.image_reference("B")[0].text == "b");
}

TEST(FragmentLinks, TargetsAndWhenTheCheckRuns) {
  EXPECT_EQ(fragment_target("#intro"), "intro");
  EXPECT_EQ(fragment_target("#intro:~:text=x"), "intro");
  EXPECT_EQ(fragment_target("#:~:text=x"), "");
  EXPECT_EQ(fragment_target("#"), "");
}

// The decision for each link once the page's anchors are known.
TEST(FragmentLinks, ComparedWithTheRenderedAnchors) {
  RenderedAnchors anchors;
  anchors.ids = {"Intro", "\u00e9t\u00e9", "name-target"};
  anchors.targets = {"intro",    "Intro", "top",           "TOP",     "ref-x",
                     "cite-x-1", "a b",   "\u00c9t\u00e9", "missing", "name-target"};
  const std::vector<std::string> destinations = {
      "#Intro",          // an id
      "#intro",          // an id in another case
      "#a%20b",          // decoded, no such id
      "#%C3%89t%C3%A9",  // decoded, an id in another case
      "#top",
      "#TOP",  // the top of the page
      "#ref-x",
      "#cite-x-1",
      "#missing",  // no id at all
      "#dropped",  // the renderer wrote no anchor for it
      "#",
      "#:~:text=x",
      "#name-target",
  };
  const LintContext context("");
  for (const bool citations : {false, true}) {
    std::vector<FragmentLink> links;
    for (const std::string& destination : destinations) links.push_back({destination, nullptr});
    Warnings warnings;
    compare_fragment_links(links, anchors, citations, context, warnings);
    std::vector<std::string> messages;
    for (const LintWarning& warning : warnings) {
      EXPECT_EQ(warning.rule, "broken-fragment-link");
      messages.push_back(warning.message);
    }
    std::vector<std::string> expected = {
        "Link to \"#intro\" matches no id; the id \"Intro\" differs only in case, and fragment "
        "links are case-sensitive, so the link goes nowhere.",
        "Link to \"#a%20b\" matches no id in this document, so the link goes nowhere.",
        "Link to \"#%C3%89t%C3%A9\" matches no id; the id \"\u00e9t\u00e9\" differs only in "
        "case, and fragment links are case-sensitive, so the link goes nowhere.",
    };
    if (!citations) {
      expected.push_back(
          "Link to \"#ref-x\" matches no id in this document, so the link goes "
          "nowhere.");
      expected.push_back(
          "Link to \"#cite-x-1\" matches no id in this document, so the link "
          "goes nowhere.");
    }
    expected.push_back(
        "Link to \"#missing\" matches no id in this document, so the link goes "
        "nowhere.");
    EXPECT_EQ(messages, expected);
  }
}

}  // namespace
}  // namespace tovel::lint::reference_rules
