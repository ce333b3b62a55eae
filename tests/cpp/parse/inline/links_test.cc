/*
 * Checks links, images, reference forms and bracketed spans, first through rendered parses and
 * then through the functions that read a link target. The plain target reader serves as the
 * yardstick for an indexed reader, which must give the same answer at each offset of random texts
 * and of windows cut from them. Other tests watch a shared slot that records whether a reference
 * was seen, check source positions, and parse nesting deeper than the cap on a small stack.
 */
#include "parse/inline/links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/chars.h"
#include "base/slot_guard.h"
#include "parse/scan/attrs.h"
#include "parse/scan/slots.h"
#include "parse_inline_test_support.h"
#include "passes/reference_resolution.h"
#include "test_support.h"

namespace tovel::parse::links_tests {
namespace {

using testing::inlines;
using testing::parsed;

struct Case {
  std::string text;
  std::string expected;
};

TEST(Links, InlineLinksAndTargets) {
  // A title must follow the destination after exactly one space and be followed at once by ")". In
  // a destination the backslash goes from "\)" but stays in "\_". A code span hides a "]" inside
  // it, and an unclosed backtick swallows the rest, including the would-be target.
  const std::vector<Case> cases = {
      {"[a](b)", "link(b)[\"a\"]"},
      {"x [a](b) y", "\"x \" link(b)[\"a\"] \" y\""},
      {"[a](b c)", "\"[a](b c)\""},
      {"[a](b \"t\")", "link(b title=t)[\"a\"]"},
      // Quotes that no target took are typographic.
      {"[a](b  \"t\")",
       "\"[a](b  \" sp(left_double_quote:\xE2\x80\x9C) \"t\" sp(right_double_quote:\xE2\x80\x9D) "
       "\")\""},
      {"[a](b \"t\" )",
       "\"[a](b \" sp(left_double_quote:\xE2\x80\x9C) \"t\" sp(right_double_quote:\xE2\x80\x9D) \" "
       ")\""},
      {"[a](b )", "\"[a](b )\""},
      {"[a](<b>)", "link(<b>)[\"a\"]"},
      {"[a]()", "\"[a]()\""},
      {"[a]( )", "\"[a]( )\""},
      {"[a](x(y)z)", "link(x(y)z)[\"a\"]"},
      {"[a](x(y)", "\"[a](x(y)\""},
      {"[a](x\\)y)", "link(x)y)[\"a\"]"},
      {"[a](x\\_y)", "link(x\\_y)[\"a\"]"},
      {"[a](x\xC2\xA0y)", "\"[a](x\xC2\xA0y)\""},
      {"[a](x\ry)", "\"[a](x\ry)\""},
      {"[a](b \"t\\\"u\")", "link(b title=t\"u)[\"a\"]"},
      {"[a](b 't')", "link(b title=t)[\"a\"]"},
      {"[a](b \"t)", "\"[a](b \" sp(left_double_quote:\xE2\x80\x9C) \"t)\""},
      {"[a `]` b](u)", "link(u)[\"a \" code(]) \" b\"]"},
      {"[a ` b](u)", "\"[a \" code( b](u))"},
      {"[a](u){.c}", "link(u)[\"a\"]{.c}"},
      {"[a](u){.c}{#i}", "link(u)[\"a\"]{#i .c}"},
      {"[a \\*b\\*](u)", "link(u)[\"a \" esc(*) \"b\" esc(*)]"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(Links, ReferenceLinksImagesAndSpans) {
  // Reference forms leave the destination empty and keep the label and the raw source, attribute
  // blocks included. An image's alt text drops escape backslashes while its label keeps them:
  // "![a\*b][]" has alt "a*b" but ref "a\*b". With an empty alt the "!" stays text and the
  // brackets form a link.
  const std::vector<Case> cases = {
      {"[t][r]", "link( ref=r raw=[t][r])[\"t\"]"},
      {"[t][]", "link( ref=t raw=[t][])[\"t\"]"},
      {"[t][]{.c}", "link( ref=t raw=[t][]{.c})[\"t\"]{.c}"},
      {"[][]", "link( ref= raw=[][])[]"},
      {"[t]", "\"[t]\""},
      {"[t] (u)", "\"[t] (u)\""},
      {"[t]{}", "span[\"t\"]{}"},
      {"[t]{ }", "span[\"t\"]{}"},
      {"[t]{.a}{#b}", "span[\"t\"]{#b .a}"},
      {"[t]{", "\"[t]{\""},
      {"[t]{x", "\"[t]{x\""},
      {"![a](i.png)", "img(i.png alt=a)"},
      {"![a\\*b](i.png)", "img(i.png alt=a*b)"},
      {"![*a*](i.png \"t\"){.c}", "img(i.png alt=*a* title=t){.c}"},
      {"![x][]", "img( alt=x ref=x raw=![x][])"},
      {"![a\\*b][]", "img( alt=a*b ref=a\\*b raw=![a\\*b][])"},
      {"![a][r]{.c}", "img( alt=a ref=r raw=![a][r]{.c}){.c}"},
      {"![][]", "\"!\" link( ref= raw=[][])[]"},
      {"![a]", "\"![a]\""},
      {"[a [b](c) d](e)", "link(e)[\"a \" link(c)[\"b\"] \" d\"]"},
      {"[x [y] z]", "\"[x [y] z]\""},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(Links, ReferencesAreReportedToTheInstalledDefinitions) {
  using passes::reference_resolution::ACTIVE_LINK_DEFS;
  // Two sets of definitions are installed, to show which of them is told about a reference.
  const SlotGuard<std::vector<passes::reference_resolution::ActiveLinkDefs>> installed(
      ACTIVE_LINK_DEFS, {{}, {}});
  inlines("[a](b) ![c](d)");
  // Links and images with a written destination are not references, so the flag stays clear.
  EXPECT_FALSE(ACTIVE_LINK_DEFS[1].reference_seen);
  inlines("x [a][undefined]");
  // An undefined label still counts as a reference. It is noted on the last set in the list and
  // not on the first.
  EXPECT_TRUE(ACTIVE_LINK_DEFS[1].reference_seen);
  EXPECT_FALSE(ACTIVE_LINK_DEFS[0].reference_seen);
  // Cleared by hand, since the flag would otherwise still be set from the link and the image check
  // would prove nothing.
  ACTIVE_LINK_DEFS[1].reference_seen = false;
  inlines("![a][]");
  EXPECT_TRUE(ACTIVE_LINK_DEFS[1].reference_seen);
}

TEST(Links, TargetReaders) {
  // The third argument is the offset of the last ")" in the text. Without one, or with a start
  // beyond it, there can be no target.
  EXPECT_FALSE(read_link_target("x)", 0, std::nullopt));
  EXPECT_FALSE(read_link_target("a)b", 2, 1));
  const auto target = read_link_target("u 'a\\'b')", 0, 8);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->destination, "u");
  EXPECT_EQ(target->title, "a'b");
  // The closing parenthesis is at offset 8, and the end lies just past it.
  EXPECT_EQ(target->end, 9u);
  // The inner pair is balanced and the escaped parenthesis does not count, so the walk stops at
  // the space, offset 7. The returned text has lost the backslash.
  EXPECT_EQ(scan_balanced_destination("a(b\\)c) x", 0),
            (std::pair<std::string, std::size_t>{"a(b)c)", 7}));
  // An unmatched ")" ends the destination and is not consumed. A backslash before a letter is
  // kept.
  EXPECT_EQ(scan_balanced_destination("a\\b)", 0),
            (std::pair<std::string, std::size_t>{"a\\b", 3}));
  // The text ends with a parenthesis still open, so there is no destination at all.
  EXPECT_EQ(scan_balanced_destination("(a", 0), std::nullopt);
  // The backslash before punctuation goes; the one before a letter and the one at the very end
  // stay.
  EXPECT_EQ(unescape_title("a\\*b\\x\\"), "a*b\\x\\");
  EXPECT_TRUE(opens_inline_link_target("(u)"));
  EXPECT_TRUE(opens_inline_link_target("(u \"t\") and more"));
  EXPECT_FALSE(opens_inline_link_target("(u v)"));
  // The opening parenthesis has to be part of the argument.
  EXPECT_FALSE(opens_inline_link_target("u)"));
  // Only the first 4096 bytes count.
  EXPECT_FALSE(opens_inline_link_target("(" + std::string(5000, 'u') + ")"));
}

TEST(Links, TargetReaderAnswersAsTheTargetGrammar) {
  // Every offset of many small texts over the bytes the grammar cares about.
  constexpr std::string_view kAlphabet = "()\\ \"'a)\n\xC2\xA0";
  // A fixed seed gives the same texts on each run, so a failure can be reproduced.
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    // The upper bits are used because the low bits of such a generator repeat with short periods.
    return (seed >> 16) & 0x7FFF;
  };
  for (int round = 0; round < tovel::testing::scaled_rounds(300); ++round) {
    std::string text;
    const std::size_t length = next() % 24;
    for (std::size_t k = 0; k < length; ++k) {
      // The alphabet holds the two bytes of a no-break space separately. Drawing the first appends
      // the whole character and drawing the second appends nothing, so the text stays valid UTF-8
      // and may come out shorter than the drawn length.
      const char c = kAlphabet[next() % kAlphabet.size()];
      if (c == '\xC2') {
        text += "\xC2\xA0";
      } else if (c != '\xA0') {
        text += c;
      }
    }
    // The reader of the text, and windows on it that share its tables (built first by the
    // whole or by a window), answer as the grammar over their own text.
    const auto check = [](LinkTargetReader& reader, std::string_view text) {
      // Recomputed from the text handed in, because a window needs the offset within itself and
      // may lack a ")" that the whole text has.
      const std::size_t last = text.rfind(')');
      const std::optional<std::size_t> last_paren =
          last == std::string::npos ? std::nullopt : std::optional<std::size_t>(last);
      // The offset equal to the size is included, so reading at the very end is covered.
      for (std::size_t d = 0; d <= text.size(); ++d) {
        const auto expected = read_link_target(text, d, last_paren);
        const auto indexed = reader.indexed_target_end(d, last_paren);
        const auto got = reader.read(d, last_paren);
        // A mismatch ends the check here, before either optional is dereferenced.
        ASSERT_EQ(expected.has_value(), got.has_value()) << text << " at " << d;
        ASSERT_EQ(expected.has_value(), indexed.has_value()) << text << " at " << d;
        if (!expected) continue;
        EXPECT_EQ(expected->destination, got->destination) << text << " at " << d;
        EXPECT_EQ(expected->title, got->title) << text << " at " << d;
        EXPECT_EQ(expected->end, got->end) << text << " at " << d;
        EXPECT_EQ(expected->end, *indexed) << text << " at " << d;
      }
    };
    LinkTargetReader reader(text);
    // Even rounds query the whole text first and odd rounds the windows, so the shared tables get
    // built from either side.
    const bool whole_first = round % 2 == 0;
    if (whole_first) check(reader, text);
    for (int cut = 0; cut < 3 && !text.empty(); ++cut) {
      std::size_t start = next() % text.size();
      // The end may equal the start, so empty windows occur. Moving the start back and the end
      // forward to character boundaries can only widen the window.
      std::size_t end = start + next() % (text.size() - start + 1);
      while (!is_char_boundary(text, start)) --start;
      while (!is_char_boundary(text, end)) ++end;
      LinkTargetReader window = reader.window(start, end - start);
      check(window, std::string_view(text).substr(start, end - start));
    }
    if (!whole_first) check(reader, text);
  }
}

TEST(Links, CollapsedReferences) {
  const ast::InlineList collapsed = inlines("[t][]{.c}");
  // The attribute block is part of the link's raw text, so "[]" is not at its end, and the link
  // must still count as collapsed.
  EXPECT_TRUE(is_collapsed_reference(std::get<ast::Link>(collapsed[0])));
  const ast::InlineList full = inlines("[t][r]");
  EXPECT_FALSE(is_collapsed_reference(std::get<ast::Link>(full[0])));
  const ast::InlineList plain = inlines("[t](u)");
  EXPECT_FALSE(is_collapsed_reference(std::get<ast::Link>(plain[0])));
}

TEST(Links, PositionsCoverTheWholeConstruct) {
  Options options;
  options.positions = true;
  const InlineAnchor anchor{{AnchorLine{1, 0}}, {}, {}};
  const ast::InlineList nodes =
      testing::parse_anchored_inline_run("x [ab](u){.c} y", options, anchor);
  ASSERT_EQ(nodes.size(), 3u);
  const auto& link = std::get<ast::Link>(nodes[1]);
  EXPECT_EQ(link.pos->start_column, 3u);
  // The brackets start at offset 2 and the attribute block ends at 13, which gives columns 3 and
  // 14.
  EXPECT_EQ(link.pos->end_column, 14u);
  // The link text is a nested run at its own offset.
  EXPECT_EQ(link.children[0].pos()->start_column, 4u);
  EXPECT_EQ(link.children[0].pos()->end_column, 6u);
}

// The sanitizers put red zones around every local, which makes frames several times larger
// than in the built module; the stack grows with them.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kSmallStack = 4 * 512 * 1024;
#else
// Small enough that stack use per nesting level matters, which is what the test is about.
constexpr std::size_t kSmallStack = 512 * 1024;
#endif

TEST(Links, NestingCapOnASmallStack) {
  // 250 nested spans: the runs below the cap parse, the innermost text stays one text node.
  std::string text;
  // The depth has to exceed the cap by at least two, or the text left over would not begin with
  // the "[[" expected below.
  for (int k = 0; k < 250; ++k) text += "[";
  text += "*x*";
  for (int k = 0; k < 250; ++k) text += "]{}";
  tovel::testing::run_on_small_stack(
      [&] {
        const SlotGuard<std::size_t> depth(NESTING_DEPTH, 0);
        ast::InlineList nodes = inlines(text);
        EXPECT_EQ(NESTING_DEPTH, 0u);
        std::size_t levels = 0;
        const ast::InlineList* list = &nodes;
        // Follows the chain of lone spans down to the first list that holds something else; the
        // number of steps is the depth that was really parsed.
        while (list->size() == 1 && std::holds_alternative<ast::Span>((*list)[0])) {
          list = &std::get<ast::Span>((*list)[0]).children;
          ++levels;
        }
        // One span is built per run below the cap, and the run that reaches it keeps its source as
        // text.
        EXPECT_EQ(levels, kNestingCap);
        ASSERT_EQ(list->size(), 1u);
        const auto& rest = std::get<ast::Text>((*list)[0]);
        EXPECT_TRUE(rest.value.starts_with("[[")) << rest.value.substr(0, 10);
      },
      kSmallStack);
}

}  // namespace
}  // namespace tovel::parse::links_tests
