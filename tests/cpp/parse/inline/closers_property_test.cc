// The closer search for "+", "-" and "#" three ways on random texts: the memoised search the
// index answers with, the dense table it falls back to, and a plain recursive reference written
// here from the search rules. And the answers nested slices of a text borrow from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "parse/inline/braced_closers.h"
#include "parse/inline/inline_bounds.h"
#include "parse/inline/links.h"
#include "parse/scan/brackets.h"
#include "test_support.h"

namespace tovel::parse::closers_property_tests {
namespace {

constexpr std::string_view kOpeners = "+-~/*_^,=";

// The reference: the search rules followed literally, recursion and all. A search is a function
// of its marker, start and depth alone, so results are kept by those three (deep chains whose
// nested searches fail would otherwise take exponential time).
class ReferenceSearch {
 public:
  explicit ReferenceSearch(std::string_view text) : text_(text) {
    const InlineBounds bounds = prescan_inline_bounds(text);
    for (std::size_t i = 0; i < text.size(); ++i) {
      const std::size_t c = bounds.brackets.closer(i);
      if (text[i] == '[' && c != kNoBracket && c > i) hosts_[i] = c + 1;
    }
    // Link targets after "](", read with the target grammar itself.
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
      if (text[i] != '(' || text[i - 1] != ']') continue;
      const std::size_t b = bounds.brackets.opener(i - 1);
      if (b == kNoBracket || text[b + 1] == '^' || (b > 0 && text[b - 1] == '^')) continue;
      if (const auto target = read_link_target(text, i + 1, bounds.last_paren)) {
        hosts_[i] = target->end;
      }
    }
  }

  std::optional<std::size_t> close(std::size_t opener, char marker) const {
    const Result r = search(marker, opener + 2, 0);
    if (!r.found) return std::nullopt;
    return r.raw ? raw_close(r.pos, marker) : std::optional(r.pos);
  }

 private:
  struct Result {
    bool found = false;
    std::size_t pos = 0;
    bool raw = false;
  };

  std::optional<std::size_t> raw_close(std::size_t from, char marker) const {
    for (std::size_t p = from; p + 1 < text_.size(); ++p) {
      if (text_[p] == marker && text_[p + 1] == '}') return p;
    }
    return std::nullopt;
  }

  // The end of the code span whose opening run is taken from `p`, or none.
  std::optional<std::size_t> code_span_end(std::size_t p) const {
    std::size_t run_end = p;
    while (run_end < text_.size() && text_[run_end] == '`') ++run_end;
    const std::size_t length = run_end - p;
    std::size_t q = run_end;
    while (q < text_.size()) {
      if (text_[q] != '`') {
        ++q;
        continue;
      }
      std::size_t e = q;
      while (e < text_.size() && text_[e] == '`') ++e;
      if (e - q == length) return e;
      q = e;
    }
    return std::nullopt;
  }

  Result search(char k, std::size_t s, std::size_t d) const {
    const auto key = std::make_tuple(k, s, d);
    if (const auto kept = results_.find(key); kept != results_.end()) return kept->second;
    const Result result = walk(k, s, d);
    results_.emplace(key, result);
    return result;
  }

  Result walk(char k, std::size_t s, std::size_t d) const {
    std::size_t p = s;
    while (p + 1 < text_.size()) {
      if (const auto host = hosts_.find(p); host != hosts_.end()) {
        p = host->second;
        continue;
      }
      const char c = text_[p];
      if (c == '\\') {
        p += 2;
        continue;
      }
      if (c == '`') {
        if (const auto end = code_span_end(p)) {
          p = *end;
          continue;
        }
        return {raw_close(p, k).has_value(), p, true};
      }
      if (c == k && text_[p + 1] == '}') return {true, p, false};
      const char j = text_[p + 1];
      if (c == '{' && j != k && kOpeners.find(j) != std::string_view::npos && d <= 199 &&
          raw_close(p + 2, j)) {
        const Result inner = search(j, p + 2, d + 1);
        std::optional<std::size_t> closer;
        if (inner.found) closer = inner.raw ? raw_close(inner.pos, j) : inner.pos;
        p = closer && *closer > p + 2 ? *closer + 2 : p + 1;
        continue;
      }
      ++p;
    }
    return {};
  }

  std::string_view text_;
  std::map<std::size_t, std::size_t> hosts_;
  mutable std::map<std::tuple<char, std::size_t, std::size_t>, Result> results_;
};

// `n` bytes drawn from `alphabet`, with an opener of "+", "-", "*" or "_" where a draw of the
// alphabet's index falls below `openers`.
std::string random_braced_text(std::mt19937& random, std::size_t n, std::string_view alphabet,
                               std::size_t openers) {
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string text;
  for (std::size_t k = 0; k < n; ++k) {
    if (k + 1 < n && pick(random) < openers) {
      text += '{';
      text += "+-*_"[pick(random) % 4];
      ++k;
    } else {
      text += alphabet[pick(random)];
    }
  }
  return text;
}

// Every "{+", "{-" and "{#" of the text, asked of the memoised index (in order, so later
// queries reuse the memo), of the dense table, and of the reference.
void check_all_openers(const std::string& text) {
  InlineBounds memo_bounds = prescan_inline_bounds(text);
  BracedClosers& memoised = memo_bounds.braced_closer_index(text);
  InlineBounds dense_bounds = prescan_inline_bounds(text);
  BracedClosers& dense = dense_bounds.braced_closer_index(text);
  const ReferenceSearch reference(text);
  for (std::size_t o = 0; o + 1 < text.size(); ++o) {
    const char marker = text[o + 1];
    if (text[o] != '{' || (marker != '+' && marker != '-' && marker != '#')) continue;
    const std::optional<std::size_t> expected = reference.close(o, marker);
    ASSERT_EQ(memoised.close(text, o, marker), expected) << "memo at " << o << " in " << text;
    ASSERT_EQ(dense.dense_close(text, o, marker), expected) << "dense at " << o << " in " << text;
  }
}

// Every "{+" and "{-" of `slice` (a slice of `whole` starting at `offset`) asked of an index that
// may borrow answers from the dense table of `whole`, against the reference over the slice.
void check_lent_answers(std::string_view whole, const std::shared_ptr<BracedClosers>& lender,
                        std::size_t offset, std::size_t length) {
  const std::string_view slice = whole.substr(offset, length);
  InlineBounds bounds = prescan_inline_bounds(slice);
  bounds.lender = SearchLender{lender, whole, offset};
  BracedClosers& index = bounds.braced_closer_index(slice);
  const ReferenceSearch reference(slice);
  for (std::size_t o = 0; o + 1 < slice.size(); ++o) {
    const char marker = slice[o + 1];
    if (slice[o] != '{' || (marker != '+' && marker != '-')) continue;
    ASSERT_EQ(index.close(slice, o, marker), reference.close(o, marker))
        << "lent at " << o << " in [" << offset << ", " << offset + length << ") of " << whole;
  }
}

TEST(BracedCloserSearch, RandomTextsAgreeThreeWays) {
  static constexpr std::string_view kAlphabet = "{}+-*_~#`\\[]() a";
  std::mt19937 random(20261216);
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::uniform_int_distribution<std::size_t> length(1, 48);
  for (int round = 0; round < tovel::testing::scaled_rounds(2000); ++round) {
    std::string text;
    const std::size_t n = length(random);
    for (std::size_t k = 0; k < n; ++k) {
      // Openers come in pairs often enough to nest.
      if (k + 1 < n && pick(random) < 3) {
        text += '{';
        text += "+-#*_"[pick(random) % 5];
        ++k;
      } else {
        text += kAlphabet[pick(random)];
      }
    }
    check_all_openers(text);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(BracedCloserSearch, DeepNestingPastTheCap) {
  // 250 nested openers of alternating markers: below 200 levels the nested openers are plain,
  // and past the budget the dense table takes over; all three agree.
  for (const std::string_view pair : {std::string_view("+-"), std::string_view("+*")}) {
    std::string text;
    for (int k = 0; k < 250; ++k) (text += '{') += pair[k % 2];
    text += "x";
    for (int k = 249; k >= 0; --k) (text += pair[k % 2]) += '}';
    check_all_openers(text);
    // And with every closer missing once: the answers shift, the agreement must not.
    for (std::size_t cut = 251 * 2; cut < text.size(); cut += 37) {
      std::string holed = text;
      holed.erase(cut, 1);
      check_all_openers(holed);
    }
  }
}

TEST(BracedCloserSearch, RepeatedUnitsNestedPastTheCap) {
  // Units nested past the cap, one after another: the dense table's nesting changes in every
  // unit up to the last layer, while the entries after the deepest opener settle early. One
  // marker, two markers, text between the units, and "{#" that opens nothing; then with
  // closers missing.
  struct Unit {
    std::string_view markers;  // one per level, repeated
    std::string_view between;
  };
  const Unit units[] = {{"+", ""}, {"+-", ""}, {"+-", " a "}, {"-+#", ""}};
  for (const Unit& unit : units) {
    std::string one;
    for (std::size_t k = 0; k < 220; ++k) (one += '{') += unit.markers[k % unit.markers.size()];
    one += 'x';
    for (std::size_t k = 220; k-- > 0;) (one += unit.markers[k % unit.markers.size()]) += '}';
    const std::string text = one + std::string(unit.between) + one;
    check_all_openers(text);
    for (const std::size_t cut : {std::size_t{445}, std::size_t{700}, text.size() - 3}) {
      std::string holed = text;
      holed.erase(cut, 1);
      check_all_openers(holed);
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(BracedCloserSearch, ASliceBorrowsNoAnswerThatANestedSearchPastItsEndDecided) {
  // Searches from inside the slice that find nothing in the enclosing text, but only after a
  // nested search of theirs went its way on text past the slice's end: the slice's own nested
  // search may go another way, so such answers are not lent, though they found nothing.
  const std::string text = R"x({*{*\\{-_{+[)}{--[ ]{_({+[{_{--}[}**+} _-] {*-_`)x";
  InlineBounds bounds = prescan_inline_bounds(text);
  BracedClosers& whole = bounds.braced_closer_index(text);
  whole.dense_close(text, 0, '+');
  check_lent_answers(text, bounds.closers_index, 3, 38);
  check_lent_answers(text, bounds.closers_index, 2, 39);
}

TEST(BracedCloserSearch, NestedSlicesBorrowOnlyExactAnswers) {
  // Slices of a text ask the text's dense table first; it answers only where its search stays
  // inside the slice, so every answer must still be the slice's own. Construct contents and
  // arbitrary cuts (through code spans, brackets and escapes) alike.
  std::mt19937 random(20261217);
  std::uniform_int_distribution<std::size_t> length(2, 60);
  for (int round = 0; round < tovel::testing::scaled_rounds(400); ++round) {
    const std::string text = random_braced_text(random, length(random), "{}+-*_~`\\[]() a", 4);
    InlineBounds bounds = prescan_inline_bounds(text);
    BracedClosers& whole = bounds.braced_closer_index(text);
    for (std::size_t o = 0; o + 1 < text.size(); ++o) {
      if (text[o] == '{' && (text[o + 1] == '+' || text[o + 1] == '-')) {
        whole.dense_close(text, o, text[o + 1]);
        if (const auto c = whole.close(text, o, text[o + 1]); c && *c > o + 2) {
          check_lent_answers(text, bounds.closers_index, o + 2, *c - o - 2);
        }
      }
    }
    std::uniform_int_distribution<std::size_t> cut(0, text.size());
    for (int k = 0; k < 4; ++k) {
      std::size_t a = cut(random);
      std::size_t b = cut(random);
      if (a > b) std::swap(a, b);
      whole.dense_close(text, 0, '+');
      check_lent_answers(text, bounds.closers_index, a, b - a);
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Deep nesting: the slices inside the constructs of a text nested past the cap.
  std::string deep;
  for (int k = 0; k < 260; ++k) deep += k % 2 == 0 ? "{+" : "{-";
  deep += "x";
  for (int k = 259; k >= 0; --k) deep += k % 2 == 0 ? "+}" : "-}";
  InlineBounds bounds = prescan_inline_bounds(deep);
  BracedClosers& whole = bounds.braced_closer_index(deep);
  whole.dense_close(deep, 0, '+');
  for (std::size_t o = 0; o < 40; o += 2) {
    if (const auto c = whole.close(deep, o, deep[o + 1]); c && *c > o + 2) {
      check_lent_answers(deep, bounds.closers_index, o + 2, *c - o - 2);
    }
  }
}

TEST(BracedCloserSearch, SlicesOfPlainTextsBorrowEmphasisAnswers) {
  // Emphasis closers and substitution separators of slices of a text, asked of an index that
  // may borrow from the text's emphasis pairing, against an index of the slice alone. Most
  // texts are plain for the pairing; a few hold a bracket or a backtick and lend nothing.
  static constexpr std::string_view kAlphabet = "{}~*_=+->a {}~}";
  std::mt19937 random(20261218);
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::uniform_int_distribution<std::size_t> length(2, 50);
  for (int round = 0; round < tovel::testing::scaled_rounds(400); ++round) {
    std::string text;
    const std::size_t n = length(random);
    for (std::size_t k = 0; k < n; ++k) text += kAlphabet[pick(random)];
    if (round % 5 == 0) {
      // A code span or a bracket pair that a cut may split.
      const std::string_view pair = round % 10 == 0 ? "[]" : "``";
      text.insert(pick(random) % text.size(), 1, pair[1]);
      text.insert(pick(random) % text.size(), 1, pair[0]);
    }
    InlineBounds bounds = prescan_inline_bounds(text);
    BracedClosers& whole = bounds.braced_closer_index(text);
    whole.build_emphasis_pairs(text);
    std::uniform_int_distribution<std::size_t> cut(0, text.size());
    for (int k = 0; k < 6; ++k) {
      std::size_t a = cut(random);
      std::size_t b = cut(random);
      if (a > b) std::swap(a, b);
      const std::string_view slice = std::string_view(text).substr(a, b - a);
      InlineBounds lent_bounds = prescan_inline_bounds(slice);
      lent_bounds.lender = SearchLender{bounds.closers_index, text, a};
      BracedClosers& lent = lent_bounds.braced_closer_index(slice);
      InlineBounds own_bounds = prescan_inline_bounds(slice);
      BracedClosers& own = own_bounds.braced_closer_index(slice);
      for (std::size_t o = 0; o + 1 < slice.size(); ++o) {
        const char marker = slice[o + 1];
        if (slice[o] != '{' || !is_braced_emphasis_marker(marker)) continue;
        ASSERT_EQ(lent.close(slice, o, marker), own.close(slice, o, marker))
            << "close at " << o << " of [" << a << ", " << b << ") in " << text;
        if (marker == '~') {
          ASSERT_EQ(lent.substitution(slice, o), own.substitution(slice, o))
              << "substitution at " << o << " of [" << a << ", " << b << ") in " << text;
        }
      }
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(BracedCloserSearch, SlicesAnswerBareAttributesAsTheirOwnPass) {
  // The attribute questions of bare emphasis and the emphasis closers asked of every slice of a
  // text, through an index that may read its lender's text and so skip the emphasis pass,
  // against an index of the same slice that ran the pass: the same answer at every position.
  // Blocks stand right after marks, after other blocks and at the cuts, so that a mark or the
  // byte after a "{" falls just outside a slice.
  static constexpr std::string_view kAlphabet = "*_/=~{}.#c a[]`\\%";
  static constexpr std::string_view kBlocks[] = {"{.c}", "{#i}", "{c=d}", "{:x}",
                                                 "{.c",  "{*",   "*}"};
  std::mt19937 random(20261219);
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::uniform_int_distribution<std::size_t> length(2, 24);
  for (int round = 0; round < tovel::testing::scaled_rounds(300); ++round) {
    std::string text;
    const std::size_t n = length(random);
    for (std::size_t k = 0; k < n; ++k) {
      if (pick(random) < 4) {
        text += kBlocks[pick(random) % std::size(kBlocks)];
      } else {
        text += kAlphabet[pick(random)];
      }
    }
    InlineBounds bounds = prescan_inline_bounds(text);
    bounds.braced_closer_index(text);
    for (std::size_t a = 0; a < text.size(); ++a) {
      for (std::size_t b = a + 1; b <= text.size(); ++b) {
        const std::string_view slice = std::string_view(text).substr(a, b - a);
        InlineBounds lent_bounds = prescan_inline_bounds(slice);
        lent_bounds.lender = SearchLender{bounds.closers_index, text, a};
        BracedClosers& lent = lent_bounds.braced_closer_index(slice);
        InlineBounds own_bounds = prescan_inline_bounds(slice);
        BracedClosers& own = own_bounds.braced_closer_index(slice);
        own.build_emphasis_pairs(slice);
        for (std::size_t p = 0; p <= slice.size(); ++p) {
          if (p < slice.size()) {
            ASSERT_EQ(lent.bare_attributes(slice, p), own.bare_attributes(slice, p))
                << "bare attributes at " << p << " of [" << a << ", " << b << ") in " << text;
          }
          ASSERT_EQ(lent.after_attributes(slice, p), own.after_attributes(slice, p))
              << "after attributes at " << p << " of [" << a << ", " << b << ") in " << text;
          if (p + 1 < slice.size() && slice[p] == '{' && is_braced_emphasis_marker(slice[p + 1])) {
            ASSERT_EQ(lent.close(slice, p, slice[p + 1]), own.close(slice, p, slice[p + 1]))
                << "close at " << p << " of [" << a << ", " << b << ") in " << text;
            ASSERT_EQ(lent.last_raw(), own.last_raw()) << p << " of [" << a << ", " << b << ")";
          }
        }
      }
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(BracedCloserSearch, LongRunsOfOpenersAgreeWithTheDenseTable) {
  // Long runs of openers whose markers repeat, or that hold two markers in any order: once the
  // search has walked enough, it passes over the bulk of such a run at once. Its answers must
  // stay those of the dense table, which walks every opener, whatever the period, the text
  // between the openers, the depth around the cap and the closers that follow; a run broken by
  // a closer, a backtick or an escape in its middle included.
  struct Shape {
    std::string_view markers;  // one per level, repeated
    std::string_view between;  // after every opener
    std::size_t levels;
    bool shuffled = false;  // each level takes one of the markers at random instead
  };
  const Shape shapes[] = {
      {"+-", "", 199},        {"+-", "", 200},       {"+-", "", 201},        {"-+", "", 700},
      {"+-", "a", 500},       {"+-~", "", 600},      {"+*", " b ", 450},     {"+", "", 300},
      {"+-+-~", "", 650},     {"+-*_", "", 520},     {"++-", "", 480},       {"+-", "", 600, true},
      {"+-", "a", 420, true}, {"+*", "", 380, true}, {"+-~", "", 500, true},
  };
  std::mt19937 random(20261219);
  // The three shapes at the cap always run; the others, in a fixed random order, as many as the
  // scale asks (all of them from TOVEL_TEST_SCALE=6).
  std::vector<const Shape*> chosen;
  for (const Shape& shape : shapes) chosen.push_back(&shape);
  std::shuffle(chosen.begin() + 3, chosen.end(), std::mt19937(20261220));
  chosen.resize(std::min(chosen.size(), 3 + std::size_t(tovel::testing::scaled_rounds(2))));
  for (const Shape* chosen_shape : chosen) {
    const Shape& shape = *chosen_shape;
    std::string opens;
    std::string closes;
    std::uniform_int_distribution<std::size_t> any(0, shape.markers.size() - 1);
    for (std::size_t k = 0; k < shape.levels; ++k) {
      const char m = shape.markers[shape.shuffled ? any(random) : k % shape.markers.size()];
      ((opens += '{') += m) += shape.between;
      closes.insert(0, std::string{m, '}'});
    }
    std::uniform_int_distribution<std::size_t> at(0, opens.size());
    const std::string variants[] = {
        opens + "x" + closes,
        opens + "x" + closes.substr(0, closes.size() / 2),
        opens + "x" + closes + closes.substr(0, 40),
        opens + "x" + closes.substr(closes.size() / 3),
        std::string(opens).insert(at(random), "+}") + "x" + closes,
        std::string(opens).insert(at(random), "`") + "x`" + closes,
        std::string(opens).insert(at(random), "\\{") + "x" + closes,
    };
    for (const std::string& text : variants) {
      InlineBounds memo_bounds = prescan_inline_bounds(text);
      BracedClosers& memoised = memo_bounds.braced_closer_index(text);
      InlineBounds dense_bounds = prescan_inline_bounds(text);
      BracedClosers& dense = dense_bounds.braced_closer_index(text);
      for (std::size_t o = 0; o + 1 < text.size(); ++o) {
        const char marker = text[o + 1];
        if (text[o] != '{' || (marker != '+' && marker != '-')) continue;
        ASSERT_EQ(memoised.close(text, o, marker), dense.dense_close(text, o, marker))
            << "at " << o << " of a text of " << shape.levels << " levels of " << shape.markers;
      }
      // The contents of the first constructs, as nested runs see them, and slices cut inside
      // the openers: they take the runs of openers from the enclosing text, cut at their end.
      std::vector<std::pair<std::size_t, std::size_t>> cuts;
      for (std::size_t o = 0; o + 1 < text.size() && cuts.size() < 6; ++o) {
        const char marker = text[o + 1];
        if (text[o] != '{' || (marker != '+' && marker != '-')) continue;
        const std::optional<std::size_t> c = memoised.close(text, o, marker);
        if (c && *c > o + 2) cuts.emplace_back(o + 2, *c);
      }
      for (std::size_t k = 1; k <= 3; ++k) cuts.emplace_back(2 * k + 1, opens.size() * k / 4 + k);
      for (const auto& [from, to] : cuts) {
        const std::string_view slice = std::string_view(text).substr(from, to - from);
        InlineBounds lent_bounds = prescan_inline_bounds(slice);
        lent_bounds.lender = SearchLender{memo_bounds.closers_index, text, from};
        BracedClosers& lent = lent_bounds.braced_closer_index(slice);
        InlineBounds own_bounds = prescan_inline_bounds(slice);
        BracedClosers& own = own_bounds.braced_closer_index(slice);
        for (std::size_t q = 0; q + 1 < slice.size(); ++q) {
          const char inner = slice[q + 1];
          if (slice[q] != '{' || (inner != '+' && inner != '-')) continue;
          ASSERT_EQ(lent.close(slice, q, inner), own.dense_close(slice, q, inner))
              << "at " << q << " of [" << from << ", " << to << ") in a text of " << shape.levels
              << " levels of " << shape.markers;
        }
      }
    }
  }
}

TEST(BracedCloserSearch, BudgetFallbackKeepsAnswers) {
  // A text long enough for the memo to pass its budget: the index rebuilds its answers from
  // the dense table and keeps agreeing with the reference.
  std::string text;
  for (int k = 0; k < 1500; ++k) text += k % 3 == 0 ? "{+a " : (k % 3 == 1 ? "{-b " : "`c` ");
  for (int k = 0; k < 700; ++k) text += k % 2 == 0 ? "-}" : "+}";
  check_all_openers(text);
}

TEST(BracedCloserSearch, DenseTableFollowsEmphasisOpenersAmongDeepOpeners) {
  // The dense table keeps the columns of emphasis markers only from their first opener on; a
  // chain nested past the cap with a few emphasis openers (one of a marker that never closes)
  // and their closers among the others still answers every "+" and "-" as the reference does.
  for (const std::size_t first : {std::size_t{3}, std::size_t{120}, std::size_t{240}}) {
    std::string text;
    for (std::size_t k = 0; k < 260; ++k) {
      if (k == first) text += "{*";
      if (k == first + 7) text += "{~a ";
      if (k == first + 9) text += "{^";
      text += k % 2 == 0 ? "{+" : "{-";
      if (k % 41 == 40) text += "\\";
    }
    text += "x~}";
    for (std::size_t k = 260; k-- > 0;) {
      text += k % 2 == 0 ? "+}" : "-}";
      if (k == 130) text += "*}";
    }
    check_all_openers(text);
  }
}

TEST(BracedCloserSearch, ANestedRunWithATableOfItsOwnGivesBackItsLenders) {
  // Openers nested past the cap with escapes among them: a slice's answers differ from the
  // enclosing text's nearly everywhere, so it builds a table of its own. One holding more than
  // half of the enclosing text makes the enclosing table be given back (built again when asked);
  // a smaller one leaves it. Every answer stays the reference's.
  std::string deep;
  for (int k = 0; k < 300; ++k) {
    deep += k % 2 == 0 ? "{+" : "{-";
    if (k % 37 == 5) deep += "\\";
  }
  deep += "x";
  for (int k = 299; k >= 0; --k) deep += k % 2 == 0 ? "+}" : "-}";
  for (const bool most : {true, false}) {
    InlineBounds bounds = prescan_inline_bounds(deep);
    BracedClosers& whole = bounds.braced_closer_index(deep);
    whole.dense_close(deep, 0, '+');
    const std::size_t start = 2;
    const std::size_t length = most ? deep.size() - 4 : deep.size() / 2 - 4;
    const std::string_view slice = std::string_view(deep).substr(start, length);
    InlineBounds slice_bounds = prescan_inline_bounds(slice);
    slice_bounds.lender = SearchLender{bounds.closers_index, deep, start};
    BracedClosers& own = slice_bounds.braced_closer_index(slice);
    own.dense_close(slice, 0, slice[1]);
    EXPECT_EQ(whole.has_dense_table(), !most);
    const ReferenceSearch slice_reference(slice);
    const ReferenceSearch whole_reference(deep);
    for (std::size_t o = 0; o + 1 < deep.size(); ++o) {
      const char marker = deep[o + 1];
      if (deep[o] != '{' || (marker != '+' && marker != '-')) continue;
      if (o >= start && o + 2 <= start + length) {
        ASSERT_EQ(own.close(slice, o - start, marker), slice_reference.close(o - start, marker))
            << "slice at " << o - start;
      }
      ASSERT_EQ(whole.close(deep, o, marker), whole_reference.close(o, marker)) << "whole at " << o;
    }
  }
}

TEST(BracedCloserSearch, NestedRunsBuildingFromTheirLendersLayersAnswerAsTheReference) {
  // Each level is the content of the first construct of the level around it, as the inline
  // parser cuts it, borrowing from that level's index: its table starts from a layer the
  // enclosing build kept wherever the searches there stay inside it. Every answer of every level
  // stays the reference's, with escapes, stray closers and emphasis openers among the openers.
  std::vector<std::string> texts;
  for (const int variant : {0, 1}) {
    std::string deep;
    for (int k = 0; k < 260; ++k) {
      deep += k % 2 == 0 ? "{+" : "{-";
      if (k % 37 == 36) deep += "\\";
      if (variant == 1 && k % 53 == 20) deep += "-}";
      if (variant == 1 && k == 90) deep += "{*";
    }
    deep += "x";
    for (int k = 259; k >= 0; --k) {
      deep += k % 2 == 0 ? "+}" : "-}";
      if (variant == 1 && k == 70) deep += "*}";
    }
    texts.push_back(deep);
  }
  // A chain of three markers whose searches from a kept layer look past a level's end only
  // through a nested search that finds nothing.
  texts.push_back(
      "{+{-{~{+{-{~{-{~{+{-{~{+{~{+{~{-{+{-{~{-{~{+{-{~{-{~{+{-{+{~{+{-{~{-{+{-{+{-{+{-{~{+{-{~{+"
      "{-{+{~{+{-{+{-{+{-{~{-{+{-{~{-{~{+{-{~{+{~{+{~{+{-{+{-{+{-{~{+{~{+{-{~{+{-{~{+{-{~{+{-{~{-"
      "{~{+{-{+{-{~{-{+{-{~{-{+{-{~{+{~{-{+{-{~{+{-{~{-{~{+{~{-{+{-{+{-{+{-{~{+{-{+{-{~{-{+{-{~{+"
      "{-{+{-{+{-{~{-{+{-{~{+{-{+{~{+{-{~{+{~{-{+{~{-{+{~{+{-{+{~{+{-{+{-{~{+{~{-{+{-{~{+{~{+{-{+"
      "{~{+{~{+{-{+{-{~{+{-{+{-{+{-{~{+{-{~{-{~{+{^+}~}-}~}-}+}~}-}+}-}+}-}+}~}-}+}-}+}~}+}~}+}-}"
      "+}~}+}~}-}+}-}~}+}~}-}+}-}+}~}+}-}+}~}+}-}~}+}-}~}+}~}-}+}~}+}-}+}~}-}+}-}~}-}+}-}+}-}+}~}"
      "-}+}-}~}-}+}-}+}~}-}+}-}+}-}+}-}~}+}~}-}~}-}+}~}-}+}-}~}+}~}-}+}-}~}-}+}-}~}-}+}-}+}~}-}~}"
      "-}+}~}-}+}~}-}+}~}-}+}~}+}~}-}+}-}+}-}+}~}+}~}+}~}-}+}~}-}~}-}+}-}~}-}+}-}+}-}+}~}+}-}+}~}"
      "-}+}~}-}+}-}+}-}+}-}~}-}+}~}+}-}+}~}-}~}-}+}~}-}~}-}+}-}~}+}~}+}~}-}+}~}-}~}-}+}~}-}+}^}");
  for (std::size_t variant = 0; variant < texts.size(); ++variant) {
    std::deque<InlineBounds> levels;
    std::vector<std::string_view> cuts{texts[variant]};
    levels.push_back(prescan_inline_bounds(cuts.back()));
    for (int level = 0; level < 40; ++level) {
      const std::string_view text = cuts.back();
      BracedClosers& index = levels.back().braced_closer_index(text);
      index.dense_close(text, 0, '+');
      const ReferenceSearch reference(text);
      for (std::size_t o = 0; o + 1 < text.size(); ++o) {
        const char marker = text[o + 1];
        if (text[o] != '{' || (marker != '+' && marker != '-')) continue;
        ASSERT_EQ(index.close(text, o, marker), reference.close(o, marker))
            << "variant " << variant << ", level " << level << ", opener " << o;
      }
      const std::optional<std::size_t> closer = index.close(text, 0, text[1]);
      if (!closer || *closer <= 2) break;
      const std::string_view inner = text.substr(2, *closer - 2);
      const std::shared_ptr<BracedClosers> lender = levels.back().closers_index;
      levels.push_back(prescan_inline_bounds(inner));
      levels.back().lender = SearchLender{lender, text, 2};
      cuts.push_back(inner);
    }
    EXPECT_GE(cuts.size(), variant == 1 ? 3u : 12u) << "variant " << variant;
  }
}

TEST(BracedCloserSearch, TableHistoriesHoldEveryLayer) {
  // A build from layer 0 keeps every layer as shared histories: read at each kept layer and at
  // the last one, they give exactly the cells the build kept and its final table.
  std::mt19937 random(16);
  for (int round = 0; round < 6; ++round) {
    std::string text;
    const int depth = 200 + round * 60;
    for (int k = 0; k < depth; ++k) {
      text += k % 2 == 0 ? "{+" : "{-";
      if (random() % 29 == 0) text += "\\";
      if (random() % 53 == 0) text += "{*";
      if (random() % 61 == 0) text += "-}";
    }
    text += "x";
    for (int k = depth; k-- > 0;) {
      text += k % 2 == 0 ? "+}" : "-}";
      if (random() % 47 == 0) text += "{+";
    }
    InlineBounds bounds = prescan_inline_bounds(text);
    BracedClosers& index = bounds.braced_closer_index(text);
    index.build_in_layers_only();
    index.dense_close(text, 0, '+');
    const std::optional<std::size_t> mismatches = index.history_mismatches();
    ASSERT_TRUE(mismatches.has_value()) << "round " << round;
    EXPECT_EQ(*mismatches, 0u) << "round " << round;
  }
}

// The dense table of `slice` (cut out of `whole` at `offset`) built with `whole`'s index as its
// lender, against the same text's table built on its own: the same entries, and the same reach
// of every search. Returns whether the lent build took the enclosing build's histories.
// The dense table `index` built for `text`, against the table of an index of the same text
// built on its own: the same entries, and the same reach of every search.
void expect_own_table(std::string_view text, const BracedClosers& index, const std::string& label) {
  InlineBounds own_bounds = prescan_inline_bounds(text);
  BracedClosers& own = own_bounds.braced_closer_index(text);
  own.dense_close(text, 0, '+');
  ASSERT_NE(index.dense_table(), nullptr) << label;
  EXPECT_EQ(index.dense_table()->events, own.dense_table()->events) << label;
  for (const char marker : {'+', '-', '#'}) {
    const std::size_t kind = *braced_kind(marker);
    EXPECT_EQ(index.dense_table()->tables[kind], own.dense_table()->tables[kind])
        << label << ", marker " << marker;
    EXPECT_EQ(index.dense_reach(marker), own.dense_reach(marker)) << label << ", marker " << marker;
  }
}

bool tables_agree(std::string_view whole, const std::shared_ptr<BracedClosers>& lender,
                  std::size_t offset, std::size_t length, const std::string& label) {
  const std::string_view slice = whole.substr(offset, length);
  InlineBounds lent_bounds = prescan_inline_bounds(slice);
  lent_bounds.lender = SearchLender{lender, whole, offset};
  BracedClosers& lent = lent_bounds.braced_closer_index(slice);
  lent.build_in_layers_only();
  lent.dense_close(slice, 0, '+');
  expect_own_table(slice, lent, label);
  return lent.dense_table_overlaid();
}

TEST(BracedCloserSearch, TablesFromTheEnclosingHistoriesEqualTheirOwnBuilds) {
  // A nested run whose lender hands on the histories of a build over the outermost text computes
  // only the cells whose searches reach its end; every other cell is the root's at each layer.
  // Its final table (entries and reach) must be exactly its own plain build's, for arbitrary
  // cuts (through code spans, brackets and escapes) and for the contents of deep constructs with
  // stray markers among them.
  static constexpr std::string_view kAlphabet = "{}+-*_~`\\[]() a#";
  std::mt19937 random(20261217);
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::size_t overlaid = 0;
  const int rounds = tovel::testing::scaled_rounds(90);
  for (int round = 0; round < rounds; ++round) {
    std::string text;
    const bool deep = round % 3 == 2;
    if (deep) {
      const int depth = 20 + static_cast<int>(random() % 240);
      for (int k = 0; k < depth; ++k) {
        text += k % 2 == 0 ? "{+" : "{-";
        if (random() % 20 == 0) text += kAlphabet[pick(random)];
        if (random() % 30 == 0) text += "{*";
      }
      text += "x";
      for (int k = depth; k-- > 0;) {
        text += k % 2 == 0 ? "+}" : "-}";
        if (random() % 20 == 0) text += kAlphabet[pick(random)];
        if (random() % 40 == 0) text += "*}";
      }
    } else {
      text = random_braced_text(random, 2 + random() % 80, kAlphabet, 5);
    }
    InlineBounds bounds = prescan_inline_bounds(text);
    bounds.braced_closer_index(text).build_in_layers_only();
    bounds.braced_closer_index(text).dense_close(text, 0, '+');
    for (int k = 0; k < 6; ++k) {
      std::size_t a = random() % (text.size() / 3 + 1);
      std::size_t b = text.size() - random() % (text.size() / 3 + 1);
      if (deep && k < 3) {
        a = 2 * (k + 1);
        b = text.size() - 2 * (k + 1);
      }
      if (b <= a + 1) continue;
      const std::string label = "[" + std::to_string(a) + ", " + std::to_string(b) + ") of " + text;
      if (tables_agree(text, bounds.closers_index, a, b - a, label)) ++overlaid;
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GT(overlaid, static_cast<std::size_t>(rounds) * 10 / 9);  // the histories are taken often
}

TEST(BracedCloserSearch, ChainsOfNestedRunsWithStrayMarkersBuildFromTheOutermostHistories) {
  // Nested insertions and deletions with markers changed here and there, cut level by level as
  // the inline parser cuts them: each level's table comes from the outermost build's histories
  // (handed on from level to level), or from a build of its own where those are too far from
  // it, and equals its own plain build either way.
  static constexpr std::string_view kAlphabet = "{}+-*_~`\\[]() a#";
  std::mt19937 random(1712);
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::size_t levels = 0;
  std::size_t overlaid = 0;
  for (int round = 0; round < tovel::testing::scaled_rounds(4); ++round) {
    std::string text;
    const int depth = 30 + static_cast<int>(random() % 300);
    const unsigned rate = 5 + random() % 60;
    for (int k = 0; k < depth; ++k) {
      text += k % 2 == 0 ? "{+" : "{-";
      if (random() % rate == 0) text += kAlphabet[pick(random)];
      if (random() % (3 * rate) == 0) text += "{*";
      if (random() % (3 * rate) == 0) text += "-}";
    }
    text += "x";
    for (int k = depth; k-- > 0;) {
      text += k % 2 == 0 ? "+}" : "-}";
      if (random() % rate == 0) text += kAlphabet[pick(random)];
      if (random() % (3 * rate) == 0) text += "*}";
      if (random() % (3 * rate) == 0) text += "{+";
    }
    std::deque<InlineBounds> chain;
    std::vector<std::string_view> cuts{text};
    chain.push_back(prescan_inline_bounds(cuts.back()));
    for (int level = 0; level < 400; ++level) {
      const std::string_view t = cuts.back();
      BracedClosers& index = chain.back().braced_closer_index(t);
      index.build_in_layers_only();
      index.dense_close(t, 0, '+');
      ++levels;
      if (index.dense_table_overlaid()) {
        ++overlaid;
        expect_own_table(t, index,
                         "round " + std::to_string(round) + ", level " + std::to_string(level));
        if (::testing::Test::HasFailure()) return;
      }
      if (t.size() < 2 || t[0] != '{' || (t[1] != '+' && t[1] != '-')) break;
      const std::optional<std::size_t> closer = index.close(t, 0, t[1]);
      if (!closer || *closer <= 2) break;
      const std::shared_ptr<BracedClosers> lender = chain.back().closers_index;
      chain.push_back(prescan_inline_bounds(t.substr(2, *closer - 2)));
      chain.back().lender = SearchLender{lender, t, 2};
      cuts.push_back(t.substr(2, *closer - 2));
    }
  }
  EXPECT_GT(overlaid, levels / 2);
}

TEST(BracedCloserSearch, OnePassTableEqualsTheLayeredBuild) {
  // The table built in one pass without the nesting cap, where no search nests past it, or
  // from that pass and the searches the cap cuts short, against the layered build: the same
  // entries and the same reach of every search. Deep texts nest past the cap here and there;
  // a long run of random openers cuts its searches short a level or two below the top (those
  // are settled one by one, where the rest of the text is long); one deep nest cuts every
  // search short at every level, which the layers build at less cost.
  static constexpr std::string_view kAlphabet = "{}+-*_~`\\[]() a#";
  std::mt19937 random(1812);
  std::size_t direct = 0;
  std::size_t settled = 0;
  std::size_t layered = 0;
  const int rounds = tovel::testing::scaled_rounds(60);
  for (int round = 0; round < rounds; ++round) {
    std::string text;
    if (round % 4 == 3) {
      const int depth = 150 + static_cast<int>(random() % 120);
      for (int k = 0; k < depth; ++k) text += k % 3 == 0 ? "{+" : (k % 3 == 1 ? "{-" : "{*");
      text += random_braced_text(random, 20, kAlphabet, 5);
      for (int k = depth; k-- > 0;) text += k % 3 == 0 ? "+}" : (k % 3 == 1 ? "-}" : "*}");
    } else if (round % 4 == 1) {
      // Openers of many markers well ahead of their closers, as random markup has them, in
      // front of a long text whose searches end soon.
      static constexpr std::string_view kMarkers = "+-*_/^,=~";
      for (int k = 0; k < 500; ++k) {
        const std::size_t draw = random() % 16;
        if (draw < 9) {
          (text += '{') += kMarkers[draw];
        } else if (draw < 11) {
          (text += kMarkers[random() % kMarkers.size()]) += '}';
        } else {
          text += " a`\\[]#"[draw - 11 + random() % 3];
        }
      }
      static constexpr std::string_view kTail[] = {"+}", "-}", "*}", "a", " ", "{+"};
      for (int k = 0; k < 3000; ++k) text += kTail[random() % 6];
    } else {
      text = random_braced_text(random, 2 + random() % 400, kAlphabet, 5);
    }
    InlineBounds layers_bounds = prescan_inline_bounds(text);
    BracedClosers& layers = layers_bounds.braced_closer_index(text);
    layers.build_in_layers_only();
    layers.dense_close(text, 0, '+');
    InlineBounds bounds = prescan_inline_bounds(text);
    BracedClosers& index = bounds.braced_closer_index(text);
    index.dense_close(text, 0, '+');
    (index.dense_table_direct() ? direct : index.dense_table_settled() ? settled : layered) += 1;
    ASSERT_NE(index.dense_table(), nullptr) << text;
    EXPECT_EQ(index.dense_table()->events, layers.dense_table()->events) << text;
    for (const char marker : {'+', '-', '#'}) {
      const std::size_t kind = *braced_kind(marker);
      EXPECT_EQ(index.dense_table()->tables[kind], layers.dense_table()->tables[kind])
          << text << ", marker " << marker;
      EXPECT_EQ(index.dense_reach(marker), layers.dense_reach(marker))
          << text << ", marker " << marker;
    }
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(direct, 0u);
  EXPECT_GT(settled, 0u);
  EXPECT_GT(layered, 0u);
}

TEST(BracedCloserSearch, TablesKeptFromAPositionAnswerAsTheWholePass) {
  // An index whose emphasis pass keeps only the answers from a cut on (as while a nested run
  // holds the text before it) against an index that keeps the whole pass: the same closers,
  // raw marks, bare attribute spans, attribute runs, substitution separators and pair state lent
  // to nested runs from the cut on, and again before it, where the pass is built anew. Texts hold every span the pass jumps over
  // or stops at.
  static constexpr std::string_view kPieces[] = {
      "{*", "*}", "{_", "_}", "{=", "=}", "{~", "~}", "~>", "{+", "+}", "[", "]", "](u)", "`",
      "``", "\\", "{#c#}", "{.c}", "{#i}", "{c=d}", "%%", "\n", "<http://a>", "{% x %}", "*",
      "_", "=", "a", " ", "{", "}"};
  std::mt19937 random(20261220);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<std::size_t> length(3, 40);
  const auto ask = [](BracedClosers& index, std::string_view text, std::size_t p) {
    std::string out;
    const auto put = [&](std::optional<std::size_t> v) {
      out += v ? std::to_string(*v) : "-";
      out += ' ';
    };
    if (const auto bare = index.bare_attributes(text, p)) {
      put(bare->first);
      put(bare->second);
    } else {
      out += "no-bare ";
    }
    put(index.after_attributes(text, p));
    if (p + 1 < text.size() && text[p] == '{' && is_braced_emphasis_marker(text[p + 1])) {
      put(index.close(text, p, text[p + 1]));
      out += index.last_raw() ? "raw " + std::to_string(index.last_raw_pos()) : "plain";
    }
    if (p + 1 < text.size() && text[p] == '{' && text[p + 1] == '~') {
      const auto sub = index.substitution(text, p);
      out += sub ? " sub " + std::to_string(sub->first) + " " + std::to_string(sub->second)
                 : " no-sub";
    }
    return out;
  };
  // What a view from `start` on reads of the pair state.
  const auto lent_from = [](BracedClosers& index, std::string_view text, std::size_t start) {
    const BorrowedView view = index.view(text, start, text.size() - start);
    std::map<std::size_t, std::string> out;
    for (const auto& [p, c] : view.data->emphasis_closers) {
      if (p >= start)
        out[p] += "c" + std::to_string(c.closer) + (c.raw ? "r" + std::to_string(c.raw_pos) : "");
    }
    for (const auto& [p, e] : view.data->separators) {
      if (p >= start) out[p] += " s" + std::to_string(e);
    }
    for (const auto& [p, e] : view.data->after_attributes) {
      if (p >= start) out[p] += " a" + std::to_string(e);
    }
    for (const auto& [p, e] : view.data->bare_attributes) {
      if (p >= start) out[p] += " b" + std::to_string(e.first) + "," + std::to_string(e.second);
    }
    return out;
  };
  std::size_t kept = 0;
  for (int round = 0; round < tovel::testing::scaled_rounds(300); ++round) {
    std::string text;
    const std::size_t n = length(random);
    for (std::size_t k = 0; k < n; ++k) text += kPieces[pick(random)];
    InlineBounds whole_bounds = prescan_inline_bounds(text);
    BracedClosers& whole = whole_bounds.braced_closer_index(text);
    whole.build_emphasis_pairs(text);
    std::uniform_int_distribution<std::size_t> cut(1, text.size());
    for (int k = 0; k < 3; ++k) {
      const std::size_t from = cut(random);
      InlineBounds bounds = prescan_inline_bounds(text);
      BracedClosers& index = bounds.braced_closer_index(text);
      index.build_emphasis_pairs(text);
      index.set_aside_tables(/*lent=*/true, from);
      for (std::size_t p = from; p < text.size(); ++p) {
        ASSERT_EQ(ask(index, text, p), ask(whole, text, p))
            << "at " << p << " kept from " << from << " in " << text;
      }
      ASSERT_EQ(lent_from(index, text, from), lent_from(whole, text, from))
          << "view kept from " << from << " in " << text;
      if (index.emphasis_kept_from() == from) ++kept;
      for (std::size_t p = 0; p < text.size(); ++p) {
        ASSERT_EQ(ask(index, text, p), ask(whole, text, p))
            << "at " << p << " after the cut " << from << " in " << text;
      }
      ASSERT_EQ(lent_from(index, text, 0), lent_from(whole, text, 0))
          << "view after the cut " << from << " in " << text;
    }
  }
  EXPECT_GT(kept, 100u);
}

}  // namespace
}  // namespace tovel::parse::closers_property_tests
