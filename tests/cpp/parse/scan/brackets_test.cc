#include "parse/scan/brackets.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace tovel::parse::brackets_tests {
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

TEST(BracketView, PairedOpenerAroundMatchesTheWalkOutward) {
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
      BracketView kept = BracketView::of(text);
      for (std::size_t k = 0; k <= text.size() + 1; ++k) {
        const std::size_t i = backwards ? text.size() + 1 - k : k;
        EXPECT_EQ(kept.paired_opener_around(i), walk(i)) << text << " at " << i;
      }
    }
  }
}

// Every answer of `view` over `text` against tables built over `text` alone.
void expect_same_answers(BracketView view, std::string_view text, const std::string& what) {
  BracketView own = BracketView::of(text);
  for (std::size_t i = 0; i <= text.size() + 1; ++i) {
    ASSERT_EQ(view.closer(i), own.closer(i)) << what << " closer at " << i;
    ASSERT_EQ(view.opener(i), own.opener(i)) << what << " opener at " << i;
    ASSERT_EQ(view.enclosing(i), own.enclosing(i)) << what << " enclosing at " << i;
    ASSERT_EQ(view.counted(i), own.counted(i)) << what << " counted at " << i;
  }
  for (std::size_t k = text.size() + 2; k-- > 0;) {
    ASSERT_EQ(view.paired_opener_around(k), own.paired_opener_around(k))
        << what << " paired opener around " << k;
  }
}

TEST(BracketView, WindowsAnswerAsTablesOfTheirOwnText) {
  // Random texts of brackets and of every construct the pass reads as one unit; every cut that
  // gets a window, and windows on windows, answer exactly as tables built over the cut.
  std::mt19937 random(7);
  const std::vector<std::string> pieces = {"[",  "]",  "[",  "]", "x", " ",    "`", "``",
                                           "\\", "{#", "#}", "{", "#", "](u)", "`["};
  std::size_t windows = 0;
  std::size_t inner_windows = 0;
  const int rounds = tovel::testing::scaled_rounds(150);
  for (int round = 0; round < rounds; ++round) {
    std::string text;
    const int count = 1 + static_cast<int>(random() % 24);
    for (int k = 0; k < count; ++k) text += pieces[random() % pieces.size()];
    const BracketView whole = BracketView::of(text);
    for (std::size_t start = 0; start <= text.size(); ++start) {
      for (std::size_t length = 0; start + length <= text.size(); ++length) {
        const std::optional<BracketView> window = whole.window(start, length);
        if (!window) continue;
        ++windows;
        const std::string cut = text.substr(start, length);
        const std::string what = "\"" + text + "\" cut at " + std::to_string(start);
        expect_same_answers(*window, cut, what);
        if (length < 3) continue;
        if (const auto inner = window->window(1, length - 2)) {
          ++inner_windows;
          expect_same_answers(*inner, cut.substr(1, length - 2), what + " and 1");
        }
      }
    }
  }
  // Cuts that get a window, and windows on them, are common in these texts.
  EXPECT_GT(windows, static_cast<std::size_t>(rounds) * 20 / 3);
  EXPECT_GT(inner_windows, static_cast<std::size_t>(rounds) * 2 / 3);
}

TEST(BracketView, WindowsOnlyWhereTheCutPairsAlike) {
  const std::string text = "[a `[` b] [c \\] d] [e `x] f` g]";
  const BracketView whole = BracketView::of(text);
  struct Case {
    std::size_t start;
    std::size_t length;
    bool window;
  };
  const std::vector<Case> cases = {
      {1, 7, true},    // holds a "[" inside a code span whose search ends further on
      {11, 6, true},   // a link text
      {11, 3, false},  // ends inside the escape
      {12, 5, true},          {23, 7, false},  // starts inside the code span
      {20, 10, true},                          // holds the code span whole
      {0, text.size(), true}, {0, 24, false},  // ends inside the second code span
  };
  for (const Case& c : cases) {
    const std::optional<BracketView> window = whole.window(c.start, c.length);
    EXPECT_EQ(window.has_value(), c.window) << c.start;
    if (window) expect_same_answers(*window, text.substr(c.start, c.length), "case");
  }
  // A "[" in a code span whose search reads past the cut finds no partner there, as in the
  // whole (none, or one past the cut); one that passes over a comment reaching past the cut
  // reads the comment's bytes there instead, and is searched again for the window.
  const BracketView link = BracketView::of("[a `[` b](u) `c`");
  ASSERT_TRUE(link.window(1, 7));
  expect_same_answers(*link.window(1, 7), "a `[` b", "link");
  const std::string commented = "`[ {# ] ` #} ]";
  const BracketView with_comment = BracketView::of(commented);
  EXPECT_EQ(with_comment.closer(1), 13u);
  const std::optional<BracketView> before_close = with_comment.window(0, 9);
  ASSERT_TRUE(before_close);
  EXPECT_EQ(before_close->closer(1), 6u);
  EXPECT_EQ(before_close->opener(6), 1u);
  expect_same_answers(*before_close, commented.substr(0, 9), "comment cut");
  const BracketView near = BracketView::of("[a `[b]` c](u) `d`");
  ASSERT_TRUE(near.window(1, 9));
  EXPECT_EQ(near.window(1, 9)->closer(3), 5u);
  // The searches from brackets inside code spans share a budget that grows with the text: in a
  // cut too short for all of them to end, they run out as they do over the cut alone.
  const std::string spans = "`" + std::string(40, '[') + "{#" + std::string(200, 'z') + "#}" +
                            std::string(40, ']') + "` ";
  const std::string padded_text = spans + std::string(4000, 'y');
  const BracketView padded = BracketView::of(padded_text);
  const BracketView alone = BracketView::of(spans);
  EXPECT_NE(padded.closer(40), N);
  EXPECT_EQ(alone.closer(40), N);
  const std::optional<BracketView> short_cut = padded.window(0, spans.size());
  ASSERT_TRUE(short_cut);
  EXPECT_EQ(short_cut->closer(40), N);
  expect_same_answers(*short_cut, spans, "short cut");
  // Tables given back answer nothing and grant no window until they are built again.
  BracketView view = BracketView::of(text);
  const std::optional<BracketView> cut = view.window(9, 9);
  ASSERT_TRUE(cut);
  view.set_aside();
  EXPECT_EQ(cut->closer(1), N);
  EXPECT_FALSE(view.window(9, 9));
  view.restore();
  EXPECT_EQ(cut->closer(1), 8u);
  expect_same_answers(*cut, text.substr(9, 9), "restored");
}

TEST(BracketView, WindowsWhereTheSearchesInsideCodeSpansRunOutOfBudget) {
  // Long texts dense in brackets inside code spans, whose searches run out of their shared
  // budget in the whole, in many cuts, or in both: every window, and windows on windows, answer
  // as tables built over the cut.
  std::mt19937 random(11);
  const std::vector<std::string> pieces = {"[", "]", "[", "`[", "`", "x ", "\\", "{#", "#}",
                                           "``", "[["};
  std::size_t windows = 0;
  std::size_t ran_out = 0;
  for (int round = 0; round < 12; ++round) {
    std::string text;
    while (text.size() < 1500) text += pieces[random() % pieces.size()];
    const BracketMatches whole_matches = compute_bracket_matches(text);
    bool whole_ran_out = false;
    for (const BracketInCode& code : whole_matches.in_code) whole_ran_out |= code.reach == N;
    ran_out += whole_ran_out ? 1 : 0;
    const BracketView whole = BracketView::of(text);
    // Cuts between the units of the pass, as nested runs are cut.
    std::vector<std::size_t> between;
    for (std::size_t p = 0; p < text.size(); ++p) {
      if (!whole_matches.inside_unit[p]) between.push_back(p);
    }
    between.push_back(text.size());
    for (int cut = 0; cut < 40; ++cut) {
      const std::size_t from = random() % (between.size() - 1);
      const std::size_t start = between[from];
      const std::size_t length =
          between[from + 1 + random() % (between.size() - from - 1)] - start;
      const std::optional<BracketView> window = whole.window(start, length);
      if (!window) continue;
      ++windows;
      const std::string what = "round " + std::to_string(round) + " cut at " +
                               std::to_string(start) + "+" + std::to_string(length);
      expect_same_answers(*window, text.substr(start, length), what);
      if (length < 40) continue;
      const std::size_t inner_start = random() % (length / 2);
      const std::size_t inner_length = 1 + random() % (length - inner_start);
      if (const auto inner = window->window(inner_start, inner_length)) {
        expect_same_answers(*inner, text.substr(start + inner_start, inner_length),
                            what + " and " + std::to_string(inner_start));
        // A third level: a window inside a window whose code spans were searched again takes
        // its answers from those searches.
        if (inner_length < 8) continue;
        const std::size_t third_start = inner_length / 4;
        const std::size_t third_length = inner_length / 2;
        if (const auto third = inner->window(third_start, third_length)) {
          expect_same_answers(*third,
                              text.substr(start + inner_start + third_start, third_length),
                              what + " and " + std::to_string(inner_start) + " and " +
                                  std::to_string(third_start));
        }
      }
    }
  }
  EXPECT_GT(ran_out, 6u);
  EXPECT_GT(windows, 100u);
}

TEST(BracketView, WindowsOverManyBracketsInsideCodeSpans) {
  // Past the few brackets inside code spans a window looks at one by one, it asks tables built
  // over all of them: a search among two hundred that passes over a comment reaching past the
  // cut is found there and searched again over the cut.
  std::string text;
  for (int k = 0; k < 100; ++k) text += "`[]` ";
  const std::size_t middle = text.size();
  text += "`[\\` x ]";  // the search passes the escaped backtick on to this "]"
  const std::size_t reach = text.size();
  text += "`[ {# ` x ] #} ]";  // the search passes over the comment on to the last "]"
  const std::size_t comment = text.size();
  for (int k = 0; k < 100; ++k) text += "`[]` ";
  const BracketView whole = BracketView::of(text);
  for (const std::size_t start : {std::size_t{0}, std::size_t{15}}) {
    for (const std::size_t end :
         {middle, middle + 5, reach - 1, reach, comment - 5, comment, text.size()}) {
      const std::optional<BracketView> window = whole.window(start, end - start);
      ASSERT_TRUE(window) << start << " " << end;
      expect_same_answers(*window, text.substr(start, end - start), "many in code");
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

// The searches from the "[" inside code spans, one by one, step by step, sharing the budget:
// what the pass must give however it shares work between them.
struct InCodeAnswer {
  std::size_t at, closer, reach, cost;
  bool operator==(const InCodeAnswer&) const = default;
};

std::vector<InCodeAnswer> searched_one_by_one(std::string_view text) {
  const BracketMatches m = compute_bracket_matches(text);
  const std::size_t n = text.size();
  const std::size_t last_comment_close = text.rfind("#}");
  const auto code_end = [&](std::size_t p, std::size_t r) -> std::optional<std::size_t> {
    for (std::size_t j = p + r; j < n;) {
      if (text[j] != '`') {
        ++j;
        continue;
      }
      std::size_t length = 0;
      while (j + length < n && text[j + length] == '`') ++length;
      if (length == r) return j + r;
      j += length;
    }
    return std::nullopt;
  };
  std::vector<InCodeAnswer> answers;
  std::size_t budget = 8 * n + 64;
  bool exhausted = false;
  for (const BracketInCode& code : m.in_code) {
    InCodeAnswer& answer = answers.emplace_back(InCodeAnswer{code.at, N, 0, 0});
    if (exhausted) {
      answer.reach = N;
      continue;
    }
    if (code.at + 1 >= n) continue;
    const std::size_t before = budget;
    std::size_t depth = 0;
    std::size_t p = code.at + 1;
    while (true) {
      if (budget == 0) {
        exhausted = true;
        break;
      }
      if (p >= n) break;
      --budget;
      const char b = text[p];
      std::optional<std::size_t> jump;
      if (b == '[') {
        ++depth;
      } else if (b == ']') {
        if (depth == 0) {
          answer.closer = p;
          break;
        }
        --depth;
      } else if (b == '\\') {
        p += p + 1 < n ? 1 : 0;
      } else if (b == '`') {
        std::size_t r = 0;
        while (p + r < n && text[p + r] == '`') ++r;
        jump = code_end(p, r);
        if (!jump) break;
      } else if (b == '{' && p + 3 < n && text[p + 1] == '#' &&
                 last_comment_close != std::string_view::npos && last_comment_close >= p + 2) {
        jump = text.find("#}", p + 2) + 2;
        answer.reach = std::max(answer.reach, *jump);
      }
      if (!jump) {
        ++p;
        continue;
      }
      if (*jump - p > budget) {
        budget = 0;
        exhausted = true;
        break;
      }
      budget -= *jump - p;
      p = *jump;
    }
    if (exhausted) {
      answer.closer = N;
      answer.reach = N;
    }
    answer.cost = before - budget;
  }
  return answers;
}

TEST(BracketMatches, BracketsInsideCodeSpansAnswerAsSearchedOneByOne) {
  // Texts dense in brackets, code spans, escapes and comments, long enough that the searches'
  // shared budget runs out in many of them: partners, reaches and costs all agree.
  std::mt19937 random(49);
  int ran_out = 0;
  const std::string_view pieces[] = {"[", "]", "`", "``", "\\", "{#", "#}", "a", " ", "[["};
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const std::size_t length = 1 + random() % (round < 300 ? 60 : 3000);
    while (text.size() < length) text += pieces[random() % std::size(pieces)];
    const BracketMatches m = compute_bracket_matches(text);
    std::vector<InCodeAnswer> pass;
    for (const BracketInCode& code : m.in_code) {
      pass.push_back(InCodeAnswer{code.at, m.closers[code.at], code.reach, code.cost});
    }
    ASSERT_EQ(pass, searched_one_by_one(text)) << text;
    if (!pass.empty() && pass.back().reach == N) ++ran_out;
  }
  EXPECT_GT(ran_out, 20);
}

}  // namespace
}  // namespace tovel::parse::brackets_tests
