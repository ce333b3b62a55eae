#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse_inline_test_support.h"

namespace tovel::parse::inline_notes_tests {
namespace {

using testing::describe;
using testing::parsed;

struct Case {
  std::string text;
  std::string expected;
};

TEST(InlineNotes, FootnoteReferencesNotesAndDirectives) {
  const std::vector<Case> cases = {
      {"a[^1]", "\"a\" fnref(1)"},
      {"[^note label]", "fnref(note label)"},
      {"[^]", "\"[^]\""},
      {"[^a\nb]", "\"[^a\" sb \"b]\""},
      {"[^n]{.c}", "fnref(n){.c}"},
      {"[^n]{.c}{#i}", "fnref(n){#i .c}"},
      {"[^a", "\"[^a\""},
      {"x^[a [b] c]", "\"x\" note[\"a [b] c\"]"},
      {"^[*a*]{.c}", "note[strong[\"a\"]]{.c}"},
      {"^[ ]", "\"^[ ]\""},
      {"^[a", "\"^[a\""},
      {"^[a `]` b]", "note[\"a \" code(]) \" b\"]"},
      // Notes never nest.
      {"^[x [^a] ^[b]]", "note[\"x [^a] ^[b]\"]"},
      {":kbd[Ctrl]", "ext(kbd)[\"Ctrl\"]"},
      {":kbd[a]b]", "ext(kbd)[\"a\"] \"b]\""},
      // Nothing is opaque inside directive brackets: the first "]" ends them.
      {":kbd[a `]` b]", "ext(kbd)[\"a \" code()] code( b])"},
      {":my_dir-2[x]{.c}", "ext(my_dir-2)[\"x\"]{.c}"},
      {":9x[a]", "\":9x[a]\""},
      {":kbd [a]", "\":kbd [a]\""},
      {":kbd[a", "\":kbd[a\""},
      {"see :a[^1]", "\"see \" ext(a)[\"^1\"]"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(InlineNotes, NoteContentIsParsedAsANote) {
  // Inside a note (and every run nested in it) references and notes are text.
  EXPECT_EQ(describe(testing::parse_inline_run("[^a] ^[b]", Options(),
                                               {.run = testing::InlineRun::Note})),
            "\"[^a] ^[b]\"");
  EXPECT_EQ(parsed("^[[x [^a]]{}]"), "note[span[\"x [^a]\"]{}]");
  // Quotes in a note pair only inside it; the paragraph's own pending quote survives it.
  EXPECT_EQ(parsed("'a ^['b] c"),
            "sp(left_single_quote:\xE2\x80\x98) \"a \" note[sp(left_single_quote:\xE2\x80\x98) "
            "\"b\"] \" c\"");
  EXPECT_EQ(parsed("x 'a ^[b'] c"),
            "\"x \" sp(right_single_quote:\xE2\x80\x99) \"a \" "
            "note[\"b\" sp(right_single_quote:\xE2\x80\x99)] \" c\"");
}

TEST(InlineNotes, UnclosedReferencesStayLinear) {
  // Every "[^" scans to the same stop: the scans are remembered, not repeated.
  std::string text;
  for (int k = 0; k < 20000; ++k) text += "[^a";
  text += "\n]";
  const ast::InlineList nodes = testing::inlines(text);
  ASSERT_EQ(nodes.size(), 3u);
}

}  // namespace
}  // namespace tovel::parse::inline_notes_tests
