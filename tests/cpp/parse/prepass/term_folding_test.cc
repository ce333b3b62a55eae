/*
 * Checks which lines under a term belong to it, and the probe that decides whether a line starts a
 * block of its own. Folding takes the lines with their fence closer tables and yields folded line
 * numbers plus the fences a term hosts. The probe works on lines and their byte offsets, pays for
 * its work from a budget, and keeps a restart line in its state so that later probes can skip text
 * above it.
 */
#include "parse/prepass/term_folding.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "parse/prepass/prepass_fence_closers.h"

namespace tovel::parse::term_folding_tests {
namespace {

TermLineOwnership fold(const std::vector<std::string_view>& lines) {
  static const Options options;
  return term_folded_lines(lines, fence_closer_suffix_maxima(lines), options);
}

// The line numbers are sorted so that the comparison does not depend on the order in which the
// container yields them.
std::vector<std::uint64_t> folded(const std::vector<std::string_view>& lines) {
  const TermLineOwnership own = fold(lines);
  std::vector<std::uint64_t> out(own.folded.begin(), own.folded.end());
  std::sort(out.begin(), out.end());
  return out;
}

using Lines = std::vector<std::uint64_t>;

TEST(TermFolding, NoTermMeansNothingFolds) {
  const TermLineOwnership own = fold({"> quote", "  [^a]: x"});
  EXPECT_TRUE(own.folded.empty());
  EXPECT_TRUE(own.fence_hosts.empty());
  // The quote flag describes the whole text, so it is set even though there is no term to fold
  // under.
  EXPECT_TRUE(own.has_quote_lines);
}

TEST(TermFolding, WhatFoldsUnderATerm) {
  struct Case {
    std::vector<std::string_view> lines;
    Lines folded;
  };
  const Case cases[] = {
      {{":: Term", "  [^a]: note"}, {1}},
      // At the margin a footnote definition opens a block and ends the folding.
      {{":: Term", "[^a]: note", "  [^b]: x"}, {}},
      // Plain text continues the term without folding; indented lines still fold.
      {{":: Term", "text", "  [^b]: x"}, {2}},
      {{":: Term", "  - item", "  [^b]: x"}, {}},  // an item ends the folding
      {{":: Term", "  > quoted"}, {1}},
      {{":: Term", "  : desc"}, {1}},
      {{":: Term", "", "  [^b]: x"}, {}},  // a blank line ends the folding
      {{":: Term", "  %%%", "x", "%%%", "  y"}, {1, 2, 3, 4}},
      {{":: One", ":: Two", "  [a]: /u"}, {2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(folded(c.lines), c.folded) << c.lines[1];
  }
}

TEST(TermFolding, FenceAtTheTermColumnIsHosted) {
  const TermLineOwnership own = fold({":: Term", "```", "[a]: /u", "```"});
  ASSERT_TRUE(own.fence_hosts.contains(1));
  EXPECT_EQ(own.fence_hosts.at(1).column, 0u);
  EXPECT_EQ(own.fence_hosts.at(1).depth, 0u);
  EXPECT_TRUE(own.folded.empty());
  EXPECT_TRUE(own.paragraphs.empty());
}

TEST(TermFolding, TermsAtInnerColumns) {
  // Behind an item marker on its own line a term starts; at a bare indentation it does not.
  EXPECT_EQ(folded({"- :: Term", "    [^a]: x"}), (Lines{1}));
  EXPECT_EQ(folded({"  :: Term", "    [^a]: x"}), (Lines{}));
}

TEST(TermProbe, AnswersWithoutParsing) {
  const std::vector<std::string_view> lines = {"text", "", "more"};
  const std::vector<std::uint64_t> starts = {0, 5, 6, 11};
  const Options options;
  TermProbeState state;
  state.budget = 1000;
  const TermProbeInput input{lines, starts, &options};
  EXPECT_TRUE(term_probe(state, input, 0));
  EXPECT_TRUE(term_probe(state, input, 2));  // under a blank line
  // The first line and a line under a blank one have nothing above to continue, so they are
  // answered at no cost.
  EXPECT_EQ(state.budget, 1000u);
}

TEST(TermProbe, BudgetTooSmallAnswersNoAndChargesNothing) {
  const std::vector<std::string_view> lines = {"text", "more"};
  const std::vector<std::uint64_t> starts = {0, 5, 10};
  const Options options;
  TermProbeState state;
  // The probe costs twice the 5 bytes above plus the 4 of the line itself, 14 in all, and the
  // budget is one short of that. Both probes here answer no, so the remaining budget is what tells
  // a refusal from a real verdict.
  state.budget = 2 * 5 + 4 - 1;
  EXPECT_FALSE(term_probe(state, {lines, starts, &options}, 1));
  EXPECT_EQ(state.budget, 13u);
  state.budget = 100;
  // "more" continues the paragraph above it.
  EXPECT_FALSE(term_probe(state, {lines, starts, &options}, 1));
  EXPECT_EQ(state.budget, 100u - 14u);
}

struct ProbeText {
  std::vector<std::string_view> lines;
  std::vector<std::uint64_t> starts;
  explicit ProbeText(std::vector<std::string_view> l) : lines(std::move(l)) {
    starts.push_back(0);
    for (std::string_view line : lines) starts.push_back(starts.back() + line.size() + 1);
  }
};

TEST(TermProbe, RestartMemorySparesTheLinesAbove) {
  const ProbeText text({"para one", "", "para two", "more"});
  const Options options;
  const TermProbeInput input{text.lines, text.starts, &options};
  TermProbeState state;
  state.budget = 1000;
  // From the top: twice the 19 bytes above, plus the line.
  EXPECT_FALSE(term_probe(state, input, 3));
  EXPECT_EQ(state.budget, 1000u - 42u);
  EXPECT_EQ(state.restart_line, 2u);
  // The same probe again starts at the remembered paragraph.
  EXPECT_FALSE(term_probe(state, input, 3));
  EXPECT_EQ(state.budget, 1000u - 42u - 22u);
  // An invalidated memory probes from the top again.
  state.restart_valid = false;
  EXPECT_FALSE(term_probe(state, input, 3));
  EXPECT_EQ(state.budget, 1000u - 42u - 22u - 42u);
}

TEST(TermProbe, RestartMemoryGivesTheAnswersOfAProbeFromTheTop) {
  const std::vector<std::vector<std::string_view>> texts = {
      {"para", "", "- item", "  text", "- [^a]: x", "", "```", "", "code", "```", "tail", "1. one"},
      {"> quote", "", "::: note", "", "inner", ":::", "para", "- x", "", "text", ": desc"},
      {"a", "", "b", "", "    c", "- d", "", "e", "[x]: /u", "f", "1) g"},
  };
  const Options options;
  for (const auto& lines : texts) {
    const ProbeText text(lines);
    const TermProbeInput input{text.lines, text.starts, &options};
    TermProbeState remembering;
    remembering.budget = UINT64_MAX;
    // One state is carried down the text while the other starts anew for each line, and the huge
    // budgets keep a shortage from deciding an answer.
    for (std::uint64_t i = 0; i < lines.size(); ++i) {
      TermProbeState fresh;
      fresh.budget = UINT64_MAX;
      fresh.restart_valid = false;
      EXPECT_EQ(term_probe(remembering, input, i), term_probe(fresh, input, i))
          << lines[0] << " line " << i;
    }
    // Without a restart line that has moved, the loop above would have compared two probes from
    // the top and shown nothing about the memory.
    EXPECT_GT(remembering.restart_line, 0u) << lines[0];
  }
}

}  // namespace
}  // namespace tovel::parse::term_folding_tests
