// Braced constructs and their closer index: insertions, deletions, substitutions, editorial
// comments and braced emphasis.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse/scan/slots.h"
#include "parse/inline/braced_closers.h"
#include "parse/inline/inline.h"
#include "parse/inline/inline_bounds.h"
#include "parse_inline_test_support.h"
#include "base/slot_guard.h"
#include "test_support.h"

namespace tovel::parse::braced_tests {
namespace {

using testing::parsed;

struct Case {
  std::string text;
  std::string expected;
};

// The closer answer of the run's index for the opener at `opener`.
std::optional<std::size_t> close_at(std::string_view text, std::size_t opener) {
  InlineBounds bounds = prescan_inline_bounds(text);
  return bounds.braced_closer_index(text).close(text, opener, text[opener + 1]);
}

TEST(BracedConstructs, EditorialMarks) {
  const std::vector<Case> cases = {
      {"{+new+}", "ins[\"new\"]"},
      {"{++}", "\"{++}\""},
      {"{-old-}", "del[\"old\"]"},
      {"{#note *x*#}", "ccomment(note *x*)"},
      {"{##}", "\"{##}\""},
      {"a {+b *c*+} d", "\"a \" ins[\"b \" strong[\"c\"]] \" d\""},
      {"{+a+}{.c}", "ins[\"a\"]{.c}"},
      // The search leaves the bracket group, but the pair must share one.
      {"[a {+b] c+}", "\"[a {+b] c+}\""},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(BracedConstructs, BracedEmphasis) {
  const std::vector<Case> cases = {
      {"{*strong*}", "strong[\"strong\"]"},
      {"{*strong*}{.c}", "strong[\"strong\"]{.c}"},
      {"{**}", "\"{**}\""},
      {"{/a/} {_b_} {^c^} {,d,} {=e=} {~f~}",
       "em[\"a\"] \" \" u[\"b\"] \" \" sup[\"c\"] \" \" sub[\"d\"] \" \" mark[\"e\"] \" \" "
       "s[\"f\"]"},
      // Strong is open inside braced strong, so the bare marks stay text there.
      {"{*a *b* c*}", "strong[\"a *b* c\"]"},
      {"{_a *b* c_}", "u[\"a \" strong[\"b\"] \" c\"]"},
      {"{*a {*b*} c*}", "strong[\"a \" strong[\"b\"] \" c\"]"},
      {"{*a {.cls} b*}", "strong[\"a {.cls} b\"]"},
      {"{*a {# x*} #} b*}", "strong[\"a \" ccomment( x*} ) \" b\"]"},
      {"[x {*y] z*}", "\"[x {*y] z*}\""},
      {"{*word with spaces and a `*}` code*}",
       "strong[\"word with spaces and a \" code(*}) \" code\"]"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(BracedConstructs, NestedRunsBorrowTheOuterAnswers) {
  // The inner runs answer from the outer run's view; the result matches fresh parses.
  EXPECT_EQ(parsed("{_a {*b {/c/} d*} e_}"), "u[\"a \" strong[\"b \" em[\"c\"] \" d\"] \" e\"]");
  EXPECT_EQ(parsed("{*a {~x~>y~} b*}"), "strong[\"a \" subst[\"x\"|\"y\"] \" b\"]");
  EXPECT_EQ(parsed("{*x *y*{.c} z*} {_a _b_{.d} c_}"),
            "strong[\"x *y*{.c} z\"] \" \" u[\"a _b_{.d} c\"]");
}

TEST(BracedClosers, CloseQueries) {
  const std::string code_hides = "{+ `+}` +}";
  const std::string raw = "{+ ``x +}";
  const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
      {"{+a {+b+} c+}", 7},             // an opener of the searched marker is plain
      {"{+a {*b+} c*}", std::nullopt},  // a nested construct is passed over whole
      {code_hides, 8},                  // a code span hides its closer
      {raw, 7},                         // an unclosed run: the first closer after it
      {"{++}", 2},                      // empty content is the caller's to refuse
      {"{*a {*b*} c*}", 11},            // emphasis: the same marker nests
      {"{*a {_b*} c_}", std::nullopt},  // ... and a crossing pair finds nothing
      {"{*a %% note*} b", 11},          // a closer inside a line comment still counts
      {"{*a \\*} b*}", 9},              // an escape hides a closer
      // A backslash that ends the text escapes nothing and never sends the search past it.
      {"{*a %% b*} c\\", 8},
      {"{*b c*} d\\", 5},
      {"{*a b\\", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(close_at(text, 0), expected) << text;

  InlineBounds bounds = prescan_inline_bounds(raw);
  BracedClosers& index = bounds.braced_closer_index(raw);
  ASSERT_EQ(index.close(raw, 0, '+'), 7u);
  EXPECT_TRUE(index.last_raw());
  EXPECT_EQ(index.last_raw_pos(), 3u);
}

TEST(BracedClosers, AttributeMaps) {
  const std::string text = "*x*{.c}";
  InlineBounds bounds = prescan_inline_bounds(text);
  BracedClosers& index = bounds.braced_closer_index(text);
  EXPECT_EQ(index.bare_attributes(text, 0), (std::pair<std::size_t, std::size_t>{2, 7}));
  EXPECT_EQ(index.after_attributes(text, 3), 7u);
  for (const std::string other : {"a*x*{.c}", "=>x={.c}"}) {
    InlineBounds b = prescan_inline_bounds(other);
    const std::size_t mark = other[0] == 'a' ? 1 : 0;
    EXPECT_EQ(b.braced_closer_index(other).bare_attributes(other, mark), std::nullopt) << other;
  }
  const std::string runs = "[a]{.b}{#c} x";
  InlineBounds r = prescan_inline_bounds(runs);
  EXPECT_EQ(r.braced_closer_index(runs).after_attributes(runs, 3), 11u);
}

TEST(BracedClosers, FindSeqAndCodeSpans) {
  EXPECT_EQ(find_seq("abc", 0, ""), std::nullopt);
  EXPECT_EQ(find_seq("abc", 2, "cd"), std::nullopt);
  EXPECT_EQ(find_seq("abcbc", 2, "bc"), 3u);
  const CodeSpanIndex spans("```a``");
  EXPECT_EQ(spans.end(1), 6u);
  EXPECT_EQ(spans.end(0), std::nullopt);
  EXPECT_EQ(spans.end(3), std::nullopt);
}

TEST(BracedClosers, SliceOfCodeSpanIndexAnswersAsItsOwn) {
  // Every slice whose ends cut no backtick run: the index read through the whole text's gives
  // the slice's own answers at every offset (closers inside it, none past its end).
  const std::vector<std::string> texts = {"a`b``c`d``e```f`g", "``x`y``z`", "`a`` `b` ``c`",
                                          "x```y``z```w`"};
  for (const std::string& text : texts) {
    const CodeSpanIndex whole(text);
    for (std::size_t start = 0; start < text.size(); ++start) {
      for (std::size_t end = start + 1; end <= text.size(); ++end) {
        if (start > 0 && text[start - 1] == '`' && text[start] == '`') continue;
        if (end < text.size() && text[end - 1] == '`' && text[end] == '`') continue;
        const std::string_view slice = std::string_view(text).substr(start, end - start);
        const CodeSpanIndex own(slice);
        const CodeSpanIndex lent(nullptr, whole, start, slice.size());
        for (std::size_t p = 0; p < slice.size(); ++p) {
          EXPECT_EQ(lent.end(p), own.end(p)) << text << " [" << start << ", " << end << ") " << p;
        }
      }
    }
  }
}

// The sanitizers put red zones around every local, which makes frames several times larger
// than in the built module; the stack grows with them.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kSmallStack = 4 * 512 * 1024;
#else
constexpr std::size_t kSmallStack = 512 * 1024;
#endif

TEST(BracedConstructs, NestingCap) {
  // Braced emphasis nested far past the cap returns, on a small stack, without parsing past it.
  std::string deep;
  for (int k = 0; k < 400; ++k) deep += "{*";
  deep += "x";
  for (int k = 0; k < 400; ++k) deep += "*}";
  std::string alternating;
  for (int k = 0; k < 400; ++k) alternating += k % 2 == 0 ? "{*" : "{_";
  alternating += "x";
  for (int k = 399; k >= 0; --k) alternating += k % 2 == 0 ? "*}" : "_}";
  std::string unclosed;
  for (int k = 0; k < 400; ++k) unclosed += "{*";
  tovel::testing::run_on_small_stack(
      [&] {
        for (const std::string& text : {deep, alternating, unclosed}) {
          const ast::InlineList nodes = testing::inlines(text);
          EXPECT_FALSE(nodes.empty());
          EXPECT_EQ(NESTING_DEPTH, 0u);
        }
      },
      kSmallStack);

  // A run entered one level below the cap keeps "{*x*}" as typed.
  SlotGuard<std::size_t> depth(NESTING_DEPTH, kNestingCap - 1);
  EXPECT_EQ(parsed("{*x*}"), "\"{*x*}\"");
}

}  // namespace
}  // namespace tovel::parse::braced_tests
