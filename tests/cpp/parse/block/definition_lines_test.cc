/*
 * Calls the recognisers for footnote, link and abbreviation definitions directly on text, without
 * running a parse. Most of the checks are about refusals, because a line that misses the grammar
 * by one blank or bracket must not be taken as a definition. The later tests cover helpers that
 * look for definitions behind indentation or container markers. The placeholder test changes
 * shared state, swapping PLACEHOLDERS under a guard and checking that the first pair returns.
 */
#include "parse/block/definition_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "base/panic.h"
#include "parse/driver.h"
#include "base/slot_guard.h"

namespace tovel::parse::definition_lines_tests {
namespace {

TEST(FootnoteDefLine, RecognisesLabelAndContent) {
  struct Case {
    const char* line;
    std::optional<FootnoteDefLine> expected;
  };
  // The label may hold spaces and "[^" but neither be empty nor contain a closing bracket. A space
  // must follow the colon. Further blanks before the content are skipped while trailing ones are
  // kept, so "[^1]: \t Text  " yields "Text  ". Content made of blanks alone refuses the line.
  const Case cases[] = {
      {"[^1]: Text", FootnoteDefLine{"1", "Text"}},
      {"[^1]: \t Text  ", FootnoteDefLine{"1", "Text  "}},
      {"[^a b]: x ]: y", FootnoteDefLine{"a b", "x ]: y"}},  // only the first "]: " ends it
      {"[^[^x]: y", FootnoteDefLine{"[^x", "y"}},
      {"[^1]: ", std::nullopt},
      {"[^1]:  \t", std::nullopt},
      {"[^1]:Text", std::nullopt},
      {" [^1]: Text", std::nullopt},
      {"[^]: Text", std::nullopt},
      {"[^a]b]: Text", std::nullopt},
      {"[^", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_footnote_def_line(c.line), c.expected) << c.line;
}

TEST(AtContentColumn, FindsDefinitionsBehindQuoteAndBlankPrefixesOnly) {
  // A definition loses all its indentation, whether that is less than the column (2 of 4), equal
  // to it or beyond it (7).
  EXPECT_EQ(at_content_column("  [^a]: x", "", 4), "[^a]: x");
  EXPECT_EQ(at_content_column("    [^a]: x", "> ", 4), "[^a]: x");
  EXPECT_EQ(at_content_column("       [^a]: x", "", 4), "[^a]: x");
  // Ordinary text loses exactly the column's width, so six spaces less four leave two. With fewer
  // spaces than that, the line comes back unchanged.
  EXPECT_EQ(at_content_column("      text", "", 4), "  text");
  EXPECT_EQ(at_content_column("  text", "", 4), "  text");
  EXPECT_EQ(at_content_column("    ", "", 4), "");
  // Column 0 or a list marker in the prefix turns the definition handling off, and the line keeps
  // its indentation.
  EXPECT_EQ(at_content_column("  [^a]: x", "", 0), "  [^a]: x");
  EXPECT_EQ(at_content_column("  [^a]: x", "- ", 4), "  [^a]: x");
}

TEST(AttachedBlockStops, BlankPlusAndDefinitionLines) {
  struct Case {
    const char* line;
    bool blank_or_plus;
    bool with_definition;
  };
  // The plus must stand first on the line, with only blanks after it. The second test accepts
  // whatever the first does and adds definitions, but only unindented ones.
  const Case cases[] = {
      {"", true, true},         {" \t", true, true},         {"+", true, true},
      {"+ \t", true, true},     {" +", false, false},        {"+x", false, false},
      {"[^n]: t", false, true}, {"  [^n]: t", false, false}, {"text", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blank_or_plus_line(c.line, 0), c.blank_or_plus) << c.line;
    EXPECT_EQ(blank_plus_or_definition_line(c.line, 7), c.with_definition) << c.line;
  }
}

TEST(Placeholders, FollowThePerParsePair) {
  // The placeholder is two percent signs followed by the first character of the pair in UTF-8:
  // U+E005 is the bytes EE 80 85.
  EXPECT_EQ(definition_placeholder(), "%%\xEE\x80\x85");
  EXPECT_EQ(placeholder_char(1), U'\uE006');
  {
    // The braces around this guard matter: the pair is restored when it goes out of scope, which
    // the check after the block relies on.
    SlotGuard<std::array<char32_t, 2>> guard(PLACEHOLDERS, {0xF0000, 0xF0001});
    EXPECT_EQ(definition_placeholder(), "%%\xF3\xB0\x80\x80");
  }
  EXPECT_EQ(placeholder_char(0), U'\uE005');
  // The pair has indexes 0 and 1, so 2 must throw and not read past the end.
  EXPECT_THROW(placeholder_char(2), std::exception);
}

struct LinkCase {
  const char* line;
  const char* destination;  // nullptr: refused
  // An absent title and an empty one are different results: the row with "" expects a title that
  // is present but empty.
  std::optional<std::string> title = std::nullopt;
  bool attrs = false;
};

TEST(LinkDefLine, GrammarOfDestinationTitleAndAttributes) {
  // Any number of spaces may follow the colon, but a tab among them refuses the line. A title or
  // attribute block must be separated by a space, and two spaces before a title refuse it.
  // Parentheses in a destination must balance: "/u(x)y" closes what it opens, while "/u)x" closes
  // one that was never opened. A backslash takes the parenthesis out of that count and is itself
  // removed, so "/u\)x" becomes "/u)x".
  const LinkCase cases[] = {
      {"[a]: /url", "/url"},
      {"[a]:    /url \t ", "/url"},
      {"[a b\t[c]: /url", "/url"},
      {"[a]:\t/url", nullptr},
      {"[a]: \t/url", nullptr},
      {"[@key]: /url", nullptr},
      {"[]: /url", nullptr},
      {"[a]b]: /url", nullptr},
      {"[a]:/url", nullptr},
      {"[a]: ", nullptr},
      {"a]: /url", nullptr},
      // Balanced destinations.
      {"[a]: /u(x)y", "/u(x)y"},
      {"[a]: /u(x", nullptr},
      {"[a]: /u)x", nullptr},
      {"[a]: /u\\)x", "/u)x"},
      {"[a]: /u\\", nullptr},
      {"[a]: <x>", "<x>"},
      {"[a]: /u\xC2\xA0more", nullptr},  // a no-break space ends the token, then refuses
      // Titles.
      {"[a]: /u 'T'", "/u", "T"},
      {"[a]: /u \"T t\"", "/u", "T t"},
      {"[a]: /u \"\"", "/u", ""},
      {"[a]: /u 'it\\'s'", "/u", "it's"},
      {"[a]: /u \"open", nullptr},
      {"[a]: /u \"T\"x", nullptr},
      {"[a]: /u  \"T\"", nullptr},
      // Attribute blocks.
      {"[a]: /u {.c}", "/u", std::nullopt, true},
      {"[a]: /u 'T' {#i}  ", "/u", "T", true},
      {"[a]: /u 'T'{#i}", nullptr},
      {"[a]: /u {.c} x", nullptr},
      {"[a]: /u {.c", nullptr},
      {"[a]: /u {k=\"v\tw\"}", "/u", std::nullopt, true},
      {"[a]: /u {k=v\tw}", nullptr},  // strict: a tab outside quotes refuses
      {"[a]: /u \"", nullptr},
  };
  for (const LinkCase& c : cases) {
    const auto parsed = parse_link_def_line_with_value(c.line);
    // Both entry points must refuse the same lines, so neither can accept a definition that the
    // other rejects.
    if (c.destination == nullptr) {
      EXPECT_FALSE(parsed) << c.line;
      EXPECT_FALSE(parse_link_def_line(c.line)) << c.line;
      continue;
    }
    ASSERT_TRUE(parsed) << c.line;
    EXPECT_EQ(parsed->definition.destination, c.destination) << c.line;
    EXPECT_EQ(parsed->definition.title, c.title) << c.line;
    EXPECT_EQ(parsed->definition.attrs.has_value(), c.attrs) << c.line;
    // Parsing a single line leaves line and label unset, even though the line did carry a label.
    EXPECT_EQ(parsed->definition.line, std::nullopt);
    EXPECT_EQ(parsed->definition.label, std::nullopt);
  }
}

TEST(LinkDefLine, LabelAndValueAreSlicesAsWritten) {
  const std::string line = "[ Foo  Bar ]:   /url  ";
  const auto parsed = parse_link_def_line(line);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->first, " Foo  Bar ");
  // The value starts after the colon and one space, so two of the three spaces remain, as do the
  // trailing ones. The label is not trimmed or folded either.
  EXPECT_EQ(parsed->second, "  /url  ");
  const auto with_attrs = parse_link_def_line_with_value("[a]: /u {#x .y}");
  // Checks both the result and its attributes, since the next line reads through the two
  // optionals.
  ASSERT_TRUE(with_attrs && with_attrs->definition.attrs);
  EXPECT_EQ(with_attrs->definition.attrs->id, "x");
}

TEST(AbbreviationDefLine, Grammar) {
  using Abbr = AbbreviationDefLine;
  EXPECT_EQ(detect_abbreviation_def("*[HTML]: Hyper Text"), (Abbr{"HTML", "Hyper Text"}));
  EXPECT_EQ(detect_abbreviation_def("*[W3C]:    World  \t"), (Abbr{"W3C", "World"}));
  // A tab after the spaces is enough for the line to be accepted, and it is then trimmed to an
  // empty expansion. Spaces alone are refused, as "*[H]:   " below shows.
  EXPECT_EQ(detect_abbreviation_def("*[A]:  \t"), (Abbr{"A", ""}));
  const char* refused[] = {"*[H T]: x", "*[H-T]: x", "*[]: x", "*[H]:x", "*[H]:   ", "[H]: x"};
  for (const char* line : refused) EXPECT_FALSE(detect_abbreviation_def(line)) << line;
}

TEST(PrepassDefinitionLine, AnyOfTheThreeKindsAfterIndentation) {
  EXPECT_TRUE(prepass_definition_line("   [a]: /url"));
  EXPECT_TRUE(prepass_definition_line("\t[^n]: note"));
  EXPECT_TRUE(prepass_definition_line("*[A]: b"));
  // The opening bracket pattern is not enough: without a destination the line is no definition.
  EXPECT_FALSE(prepass_definition_line("[a]: "));
  EXPECT_FALSE(prepass_definition_line("plain [a]: text"));
}

TEST(MarkerLineMayBeLazy, QuotedAndOrderedItems) {
  EXPECT_TRUE(marker_line_may_be_lazy("> - [a]: /u"));
  EXPECT_TRUE(marker_line_may_be_lazy("1. [a]: /u"));
  // Differs from the first line only by the missing space after the quote sign.
  EXPECT_FALSE(marker_line_may_be_lazy(">- [a]: /u"));
  EXPECT_FALSE(marker_line_may_be_lazy("[a]: /u"));
}

TEST(OpensBlockForTermLint, Openers) {
  EXPECT_TRUE(opens_block_for_term_lint(":::"));
  EXPECT_TRUE(opens_block_for_term_lint("::: note"));
  EXPECT_TRUE(opens_block_for_term_lint("[a]: /u"));
  EXPECT_TRUE(opens_block_for_term_lint("[^a]: text"));
  // Two colons are too short a run, whereas a bare run of three counts even without a name.
  EXPECT_FALSE(opens_block_for_term_lint("::a"));
  EXPECT_FALSE(opens_block_for_term_lint("plain text"));
}

TEST(SourceMayContainLinkDefinition, LooksThroughContainers) {
  EXPECT_FALSE(source_may_contain_link_definition("no definition [a]:/u\n"));
  // Takes a whole source, not one line, and finds the definition on the second line behind a quote
  // and a list marker.
  EXPECT_TRUE(source_may_contain_link_definition("text\n> - [a]: /u\n"));
  EXPECT_TRUE(source_may_contain_link_definition("- : [a]: /u"));
  // The bracket must come first once container markers are passed; here ordinary words stand
  // before it.
  EXPECT_FALSE(source_may_contain_link_definition("see [a]: it is here\n"));
}

}  // namespace
}  // namespace tovel::parse::definition_lines_tests
