#include "parse/brackets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovel::parse {
namespace {

constexpr std::size_t N = kNoBracket;

std::size_t closer(std::string_view text, std::size_t open) {
  return compute_bracket_matches(text).closers[open];
}

TEST(BracketMatches, PairsAroundOpaqueConstructs) {
  struct Case {
    std::string text;
    std::size_t open;
    std::size_t expected;
  };
  const std::vector<Case> cases = {
      {"[a]", 0, 2},
      // The backtick run has no closing run: nothing opened before it closes after it.
      {"[a ` b](u)", 0, N},
      // The "]" inside the code span is passed over.
      {"[a `]` b]", 0, 8},
      {"\\[a]", 1, N},
      {"[a\\]", 0, N},
      {"[x {#]#} y]", 0, 10},
      // "{#" without "#}" is an ordinary byte.
      {"[x {#]", 0, 5},
      {"[x {#}]", 0, 6},
      {"[", 0, N},
  };
  for (const Case& c : cases) EXPECT_EQ(closer(c.text, c.open), c.expected) << c.text;
}

TEST(BracketMatches, EnclosingAndOpeners) {
  const BracketMatches m = compute_bracket_matches("[[a]b]");
  EXPECT_EQ(m.closers, (std::vector<std::size_t>{5, 3, N, N, N, N}));
  EXPECT_EQ(m.enclosing, (std::vector<std::size_t>{N, 0, 1, 0, 0, N, N}));
  EXPECT_EQ(compute_bracket_openers(m.closers), (std::vector<std::size_t>{N, N, N, 1, N, 0}));
  // An unmatched "]" leaves nothing open; an unclosed "[" stays open to the end.
  const BracketMatches open = compute_bracket_matches("][a");
  EXPECT_EQ(open.enclosing, (std::vector<std::size_t>{N, N, 1, N}));
}

TEST(BracketMatches, PairedOpenerAroundMatchesTheWalkOutward) {
  // Against the plain walk out along the enclosing openers, asked at every offset in two
  // orders (the kept answers must not depend on which offsets were asked first).
  for (const std::string_view text :
       {"[a [b [c] d", "[[[x]", "[ [ [ [", "a]b[c[d]e]f[", "[x [y] [z [w]] v", ""}) {
    const BracketMatches plain = compute_bracket_matches(text);
    auto walk = [&](std::size_t i) {
      std::size_t open = i < plain.enclosing.size() ? plain.enclosing[i] : N;
      while (open != N && plain.closers[open] == N) open = plain.enclosing[open];
      return open;
    };
    for (const bool backwards : {false, true}) {
      BracketMatches kept = compute_bracket_matches(text);
      for (std::size_t k = 0; k <= text.size() + 1; ++k) {
        const std::size_t i = backwards ? text.size() + 1 - k : k;
        EXPECT_EQ(paired_opener_around(kept, i), walk(i)) << text << " at " << i;
      }
    }
  }
}

TEST(BracketMatches, BracketsInsideCodeSpansGetTheirOwnPartners) {
  // The pass takes `` `a[b]` `` for a code span; the "[" inside still finds its "]".
  const std::string text = "x `a[b]` [c]";
  const BracketMatches m = compute_bracket_matches(text);
  EXPECT_EQ(m.closers[4], 6u);
  EXPECT_EQ(m.closers[9], 11u);
  EXPECT_FALSE(m.counted[4]);
  EXPECT_TRUE(m.counted[9]);
  // Inside the span, the enclosing bracket is the one outside it.
  EXPECT_EQ(compute_bracket_matches("[`[`]").enclosing[2], 0u);
}

TEST(BracketReaders, ReadBracketedAndLabels) {
  EXPECT_EQ(reference_label_close("[a[b]c]", 7, 0), 4u);
  EXPECT_EQ(read_bracketed("[a[b]c]", 0), (std::pair<std::string, std::size_t>{"a[b]c", 7}));
  EXPECT_EQ(read_bracketed("[", 0), std::nullopt);
  EXPECT_EQ(read_bracketed("[abc", 0), std::nullopt);
  EXPECT_EQ(read_bracketed("[`]`", 0), std::nullopt);
  EXPECT_EQ(read_bracketed("[`a`]", 0), (std::pair<std::string, std::size_t>{"`a`", 5}));
  EXPECT_EQ(read_bracketed("[a\\]b]", 0), (std::pair<std::string, std::size_t>{"a\\]b", 6}));
  EXPECT_EQ(read_bracketed("[{#]#}]", 0), (std::pair<std::string, std::size_t>{"{#]#}", 7}));
  // An unclosed code run stops the label; `end` bounds the search for its closing run.
  EXPECT_EQ(reference_label_close("[a`b]", 5, 0), std::nullopt);
  EXPECT_EQ(reference_label_close("[a`b]`]", 5, 0), std::nullopt);
  EXPECT_EQ(reference_label_close("[a`b]`]", 7, 0), 6u);
  EXPECT_EQ(reference_label_close("[a\\]b]", 6, 0), 5u);
  EXPECT_EQ(read_to_first_bracket("[a`]`]", 0), (std::pair<std::string, std::size_t>{"a`", 4}));
  EXPECT_EQ(read_to_first_bracket("[a", 0), std::nullopt);
}

TEST(BracketReaders, RunClosesAndStructuralOffsets) {
  EXPECT_FALSE(raw_bracket_run_closes("a]b"));
  EXPECT_TRUE(raw_bracket_run_closes("a[b]c"));
  EXPECT_EQ(structural_bracket_offsets("a [b] \\[c]"), (std::vector<std::size_t>{2, 4, 9}));
  EXPECT_EQ(structural_bracket_offsets("x\n  %% note\n"), std::nullopt);
  EXPECT_EQ(structural_bracket_offsets("a {% b %} [c]"), std::nullopt);
  EXPECT_EQ(structural_bracket_offsets("a `b"), std::nullopt);
  EXPECT_EQ(structural_bracket_offsets("a {# b"), std::nullopt);
  EXPECT_EQ(structural_bracket_offsets("[`]`] {#[#}"), (std::vector<std::size_t>{0, 4}));
}

TEST(BracketMatches, ManyCodeSpansWithBracketsStayWithinTheBudget) {
  // Every code span holds an unclosed "[": each rescan would run to the end of the text.
  std::string text;
  for (int k = 0; k < 20000; ++k) text += "`[` ";
  const BracketMatches m = compute_bracket_matches(text);
  EXPECT_EQ(m.closers[1], N);
}

}  // namespace
}  // namespace tovel::parse
