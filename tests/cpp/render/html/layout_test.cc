// The direct-to-HTML fast path: which texts and lines it takes, the HTML it writes for the
// documents it accepts, and that every shape outside its subset is declined as a whole (no
// partial or wrong output).
#include "render/html/layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/extension.h"
#include "model/options.h"
#include "passes/reference_resolution.h"
#include "test_support.h"

namespace tovel::render::html::layout {
namespace {

// Runs the whole-document writer with default options. An empty optional means the text was
// declined, while an empty string is an accepted document that writes nothing, as for "" or
// "\n\n". The tests climb from single predicates and line splitters to entire documents, and a yes
// from a small piece does not settle the larger question: eligible_layout_text takes ASCII text
// holding a tab, yet a document with a tab is declined. Tests that vary the options call
// try_layout_html themselves.
std::optional<std::string> layout(std::string_view source) {
  return try_layout_html(source, Options{});
}

// ---------------------------------------------------------------------------------------------
// Whole-text eligibility.

struct EligibleCase {
  std::string_view text;
  // True only means this gate lets the text through; later stages may still decline it.
  bool eligible;
};

// The gate judges a text only once it holds a non-ASCII byte, and then by a much narrower rule
// than the one for ASCII. The same "# Title" that passes in pure ASCII would need the full set of
// line checks, so non-ASCII texts are limited to prose that cannot open a block or inline markup.
TEST(LayoutEligibility, NonAsciiTextIsOnlyEverPlainParagraphs) {
  // A list marker counts only at a line start: letters or digits, then a dot or parenthesis, then
  // a space. So "ab1. Café" is refused, "1.Café" passes for want of the space, and "Café 1. suite"
  // passes because the digit stands mid-line. The last two cases separate a cut-off UTF-8
  // sequence, where 0xC3 has no continuation byte, from EF BF BD, the valid encoding of the
  // replacement character U+FFFD.
  const EligibleCase cases[] = {
      // Pure ASCII is never judged here, whatever it holds.
      {"# Title\n- item\n\t> quote", true},
      {"", true},
      // Prose with the punctuation that starts no markup.
      {"Caf\u00e9 & cr\u00e8me (tr\u00e8s), bien; non? oui. a-b", true},
      {"Stra\u00dfe\n\nzweiter Absatz", true},
      // Any of the markup bytes.
      {"Caf\u00e9: ouvert", false},
      {"Caf\u00e9 \"ouvert\"", false},
      {"Caf\u00e9 *fort*", false},
      {"Caf\u00e9 l'ami", false},
      {"Caf\u00e9 100%", false},
      {"Caf\u00e9 + lait", false},
      // Separator, format and private-use characters.
      {"Caf\u00e9\u00a0ouvert", false},
      {"Caf\u00e9\u2028ouvert", false},
      {"\ufeffCaf\u00e9", false},
      {"Caf\u00e9 \u200b", false},
      {"Caf\u00e9 \ue005", false},
      // Line starts that could open a list or an indented line.
      {" Caf\u00e9", false},
      {"-Caf\u00e9", false},
      {".Caf\u00e9", false},
      {"1. Caf\u00e9", false},
      {"b) Caf\u00e9", false},
      {"ab1. Caf\u00e9", false},
      {"Caf\u00e9\n2. suite", false},
      {"Caf\u00e9\nx) suite", false},
      {"Caf\u00e9\n-suite", false},
      {"Caf\u00e9\n suite", false},
      // Not a marker: no space after it, or a final line feed.
      {"1.Caf\u00e9", true},
      {"Caf\u00e9\n", true},
      {"Caf\u00e9 1. suite", true},
      // A malformed byte is not taken on trust.
      {"Caf\xc3", false},
      {"Caf\xef\xbf\xbd", true},
  };
  for (const EligibleCase& c : cases) {
    // EXPECT rather than ASSERT lets one run report every failing text, with the text itself as
    // the message.
    EXPECT_EQ(eligible_layout_text(c.text), c.eligible) << c.text;
  }
}

// ---------------------------------------------------------------------------------------------
// Inline start.

TEST(LayoutInlineStart, RefusesTypographicSpellingsAndUnhandledSyntax) {
  // A refusal by layout_inline_start is not yet a refusal of the document. "it's", "wait..." and a
  // spaced double hyphen are all written by the document tests further down, while ":smile:" is
  // declined there too. Many entries turn on spacing: "x=1" and "a =b" are refused, but the
  // accepted list below holds " = " with a space on both sides.
  const std::string_view refused[] = {
      "two--hyphens",
      "plus+-minus",
      "wait...",
      ":smile:",
      "a :-1: b",
      "`a` :b_c:",
      "`a",
      "`a``",
      "a `b``c` d",
      "(c) 2024",
      "(r)",
      "(tm)",
      "it's",
      "say \"hi\"",
      "_a_",
      "a_ b",
      "a =b",
      "a->b",
      "a <- b",
      "a![b](c)",
      "a != b",
      "!`x`",
      "x=1",
      "#tag",
      "@name",
      "a\\b",
      "a^b",
      "{x}",
      "a~b",
      "$`x`",
      "$$`x`",
      "a<b",
      "a>b",
      "*/",
      "/*",
      "``",
      "a*/b",
      "a/*b",
      // A named inline directive, also when a link's destination follows it.
      ":ab[a](b)",
      "x :a-b2[y]",
  };
  for (const std::string_view text : refused) {
    // Only the absence of a value is checked, since a refusal carries no position or reason.
    EXPECT_FALSE(layout_inline_start(text).has_value()) << text;
  }
}

// The result is a byte offset, and a text without markup yields its own length, so a caller can
// treat everything before the offset as plain text in both cases. That is why the empty text gives
// 0 and not an empty optional.
TEST(LayoutInlineStart, ReportsTheFirstMarkupCharacter) {
  struct Case {
    std::string_view text;
    // Offset of the first markup byte, or the length of the text when there is none.
    std::size_t first;
  };
  // In "x :ab [a](b)" the space after the name keeps ":ab" from being a directive, and the bracket
  // is found at 6. In "x :1[a](b)" the name starts with a digit, so the bracket directly behind it
  // is still an ordinary link, at 4. "a -b +c" has no markup and gives its length, 7. Editing a
  // text here means counting its offset again.
  const Case cases[] = {
      {"a single: colon, nothing else", 29},
      {"x :1[a](b)", 4},
      {"x :ab [a](b)", 6},
      {"", 0},
      {"one *star*", 4},
      {"a/b", 1},
      {"see [x](y)", 4},
      {"`code`", 0},
      {"a: b: c `x_y:z:` d", 8},
      {"Hi! It costs $5 *now*", 16},
      {"snake_case = 1 > 0 ~ x *y*", 23},
      {"(C) (R) (TM) a - b. c.. d", 25},  // only the lower-case spellings are typographic
      {"a -b +c", 7},
  };
  for (const Case& c : cases) {
    const std::optional<std::size_t> first = layout_inline_start(c.text);
    // The check must be fatal because the next line dereferences the optional.
    ASSERT_TRUE(first.has_value()) << c.text;
    EXPECT_EQ(*first, c.first) << c.text;
  }
}

// ---------------------------------------------------------------------------------------------
// Numbered list items.

TEST(LayoutDecimalListItem, AcceptsDigitsDotOneSpaceAndText) {
  // The parser splits a line into its number and the text after exactly one space. It sees one
  // line only; whether the numbers of a list follow each other is settled at document level, where
  // "1. a", "2. b", "4. c" is declined.
  const std::optional<DecimalListItem> one = decimal_list_item("1. a");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->number, 1u);
  EXPECT_EQ(one->text, "a");

  // This is the largest 64-bit value, so the digits must be accumulated without wrapping; the same
  // number plus one is in the refused list below. Passing here does not make it a usable list: a
  // document with this item is declined, because the next number could not be counted.
  const std::optional<DecimalListItem> big = decimal_list_item("18446744073709551615. last");
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->number, UINT64_MAX);
  EXPECT_EQ(big->text, "last");

  // Leading zeros are dropped from the value, so "007" reads as 7. Only the first dot ends the
  // number, and the one in "x. y" stays in the text.
  const std::optional<DecimalListItem> padded = decimal_list_item("007. x. y");
  ASSERT_TRUE(padded.has_value());
  EXPECT_EQ(padded->number, 7u);
  EXPECT_EQ(padded->text, "x. y");

  // Zero is refused by value and not by spelling, since "0" and "00" fail while "007" above
  // passes. The space and the text are both required: "1.a" lacks the space, "1. " lacks the text,
  // and "1.  a" has one space too many.
  const std::string_view absent[] = {
      "+1. a",
      "-1. a",
      "0. a",
      "00. a",
      "1.  a",
      "1.",
      "1. ",
      "1.a",
      "a1. a",
      "1a. a",
      ". a",
      "1) a",
      "18446744073709551616. overflow",
      "no dot",
      "",
  };
  for (const std::string_view line : absent) {
    EXPECT_FALSE(decimal_list_item(line).has_value()) << line;
  }
}

// ---------------------------------------------------------------------------------------------
// Paragraph and quote lines.

TEST(LayoutLines, ParagraphLinesOpenNoOtherBlock) {
  // Each of these comes close to opening a block. A hyphen needs a space after it to be a bullet,
  // "1.5" has no space after its dot, and a leading star is fine when it opens strong text.
  const std::string_view paragraph[] = {"plain text", "-dash start", "1.5 apples", "x",
                                        "*bold* start"};
  for (const std::string_view line : paragraph) {
    EXPECT_TRUE(is_layout_paragraph_line(line)) << line;
  }
  // The empty line belongs here too, so a caller collecting paragraph lines stops at a blank line
  // without a separate test. A single leading space is enough for refusal, and so is a letter used
  // as a list marker, as in "a) item".
  const std::string_view other[] = {
      "",           " indented", "# heading", "* star",  "+ plus",   "> quote", "***",
      "*[abbr]: x", "**",        "| cell |",  "{.attr}", "---",      "___",     "- item",
      "1. item",    "a) item",   ":: term",   "```",     "~~~ code", "$$`x`",   "[a]: /url",
  };
  for (const std::string_view line : other) {
    EXPECT_FALSE(is_layout_paragraph_line(line)) << line;
  }
}

// The argument is a line's content with its own quote marker already removed, so "> nested" stands
// for a quote inside a quote. The test samples both answers; blocks inside a quote make the whole
// document decline, as "> - a" and "> > a" show below.
TEST(LayoutLines, QuoteLinesHoldOnlyParagraphText) {
  EXPECT_TRUE(is_layout_quote_line("text"));
  EXPECT_TRUE(is_layout_quote_line("-dash"));
  // "2. item" is here to show that the number does not matter: any list marker is refused, not
  // just one that would start a list at 1.
  const std::string_view other[] = {"> nested", "| cell |", "{.a}",   "## h",
                                    "```",      "***",      "- item", "2. item"};
  for (const std::string_view content : other) {
    EXPECT_FALSE(is_layout_quote_line(content)) << content;
  }
}

// ---------------------------------------------------------------------------------------------
// Pipe rows.

TEST(LayoutPipeCells, SplitsTrimmedCellsBetweenTheOuterBars) {
  // One vector serves all calls on purpose. The second call expects a single cell after the first
  // left three, so layout_pipe_cells has to replace the contents and not append. The cells are
  // views into the line passed in and must not outlive it.
  std::vector<std::string_view> cells;
  // Spaces outside the outer bars are tolerated by the splitter alone. A document with an indented
  // body or delimiter row is declined, so that check has to be made elsewhere.
  ASSERT_TRUE(layout_pipe_cells("  | a |b  |  c|  ", cells));
  EXPECT_EQ(cells, (std::vector<std::string_view>{"a", "b", "c"}));
  // A row with n bars has n - 1 cells, empty ones included: two bars give one empty cell, and the
  // three bars of the next row give two.
  ASSERT_TRUE(layout_pipe_cells("||", cells));
  EXPECT_EQ(cells, (std::vector<std::string_view>{""}));
  ASSERT_TRUE(layout_pipe_cells("| | |", cells));
  EXPECT_EQ(cells, (std::vector<std::string_view>{"", ""}));

  // Code spans hide no bar from the split unless one stands inside them.
  ASSERT_TRUE(layout_pipe_cells("| `a` | ``b`c`` | d` |", cells));
  // The last cell holds a backquote that never closes, which is harmless because no dividing bar
  // follows it. In the refused list, "| a` | b |" has the same stray backquote with a bar after
  // it.
  EXPECT_EQ(cells, (std::vector<std::string_view>{"`a`", "``b`c``", "d`"}));

  // A lone "|" fails because one bar cannot serve as both the opening and the closing one. In "|
  // ``a`|`` |" the single backquote does not close a span opened by two, so the bar is still
  // inside the code. The contents of the vector are not checked after a refusal.
  for (const std::string_view line :
       {"|", "| a", "a |", "| a \\| b |", "", "| `a|b` |", "| a` | b |", "| ``a`|`` |"}) {
    EXPECT_FALSE(layout_pipe_cells(line, cells)) << line;
  }
}

// ---------------------------------------------------------------------------------------------
// Link definitions.

std::vector<std::string_view> split(std::string_view text) {
  // The result holds views into the text, which must outlive it; every caller here passes a string
  // literal.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Each pass adds one line without its line feed. A text ending in a line feed gives a last empty
  // line, so "a\n" becomes "a" and "", and an empty text gives one empty line, never an empty
  // vector.
  for (;;) {
    const std::size_t end = text.find('\n', start);
    // On the last line end is npos, which substr takes as "up to the end"; subtracting start from
    // it would work only by accident of clamping.
    lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

TEST(LayoutLinkDefs, CollectsStandaloneDefinitionsLaterOnesWinning) {
  // The split gives six lines, numbered from 0: the prose, a blank, the three definitions at 2, 3
  // and 4, and the empty line after the final line feed.
  const auto lines = split("Text [a][x].\n\n[x]: /first\n[ y  z ]: /yz \"T\"\n[x]: /second\n");
  const std::optional<LayoutLinkDefs> defs = layout_link_defs(lines);
  ASSERT_TRUE(defs.has_value());
  // The overridden first definition of "x" keeps its place in the list. All three lines are
  // definitions and not prose, even though only two entries survive in the map.
  EXPECT_EQ(defs->lines, (std::vector<std::size_t>{2, 3, 4}));
  ASSERT_EQ(defs->defs.size(), 2u);
  // A later definition replaces an earlier one with the same key, so the order in which lines are
  // read decides the destination.
  EXPECT_EQ(defs->defs.at("x").destination, "/second");
  EXPECT_EQ(defs->defs.at("x").label, "x");
  // The key is the normalised label, trimmed and with inner runs of spaces reduced to one, while
  // the label field keeps the spelling between the brackets. Lookups must use the normalised form.
  const auto& yz = defs->defs.at("y z");
  EXPECT_EQ(yz.destination, "/yz");
  EXPECT_EQ(yz.title, "T");
  EXPECT_EQ(yz.label, " y  z ");
}

TEST(LayoutLinkDefs, DeclinesDefinitionsItCannotPlaceAndProseThatLooksLikeOne) {
  // One unsuitable line makes the whole collection return nothing; no partial set of definitions
  // comes back. Skipping just that line would leave a document whose references resolve
  // differently from what its text says.
  const std::string_view declined[] = {
      "[x]: /url {.cls}",           // attribute block
      "Para line\n[x]: /url",       // directly under a paragraph line
      "[x]: /url\nlazy text",       // a line that could continue it
      "A note]: not a definition",  // prose holding "]:"
      "[@key]: /url",               // a citation definition
      "```\ncode\n```\n[x]: /url",  // under a fence's closing line
  };
  for (const std::string_view text : declined) {
    EXPECT_FALSE(layout_link_defs(split(text)).has_value()) << text;
  }
  // Inside a fenced block the same prose is content.
  const std::optional<LayoutLinkDefs> fenced =
      layout_link_defs(split("```\nA note]: not a definition\n```"));
  // An engaged result with an empty map means there are no definitions, which is not the same as
  // declining.
  ASSERT_TRUE(fenced.has_value());
  EXPECT_TRUE(fenced->defs.empty());
  // So is everything after a fence that never closes.
  EXPECT_TRUE(layout_link_defs(split("~~~\nA note]: x")).has_value());
}

// ---------------------------------------------------------------------------------------------
// Whole documents: exact output.

struct DocCase {
  std::string_view name;
  // The complete input document.
  std::string_view source;
  // The exact expected output, without a final line feed. The table of declined documents leaves
  // it empty, and its loop never reads it.
  std::string_view html;
};

// Whole strings are compared, so indentation and line feeds are part of the contract. Nesting adds
// two spaces per element level, but the lines of a code block and the continuation lines of a
// paragraph get none, since padding there would alter the content of the block or the text.
TEST(LayoutHtml, WritesAcceptedDocuments) {
  // Nested items must sit exactly at their parent's content column. In "1. a" that is 3, the
  // bullet there adds 2 for a column of 5, and "10. c" adds 4, so the last bullet starts at 9.
  // Sections nest by order, not by number: in "# A", "### C", "## B", C goes one step inside A,
  // then B closes C but not A and becomes its sibling. Four dots give an ellipsis followed by one
  // dot.
  const DocCase cases[] = {
      {"empty", "", ""},
      {"blank lines only", "\n\n", ""},
      {"two paragraphs", "first\n\nsecond\n", "<p>first</p>\n<p>second</p>"},
      {"soft break", "one\ntwo", "<p>one\ntwo</p>"},
      {"escaping", "a & b", "<p>a &amp; b</p>"},
      {"non-ASCII prose", "Caf\u00e9 cr\u00e8me.\n\nSuite (fin).",
       "<p>Caf\u00e9 cr\u00e8me.</p>\n<p>Suite (fin).</p>"},
      {"trailing spaces in plain paragraphs", "one  \ntwo \n\nthree  ",
       "<p>one\ntwo</p>\n<p>three</p>"},
      {"sections", "# One\n\nIntro.\n\n## Two\n\nBody.\n\n# Three\n\nEnd.",
       "<section id=\"One\">\n"
       "  <h1>One</h1>\n"
       "  <p>Intro.</p>\n"
       "  <section id=\"Two\">\n"
       "    <h2>Two</h2>\n"
       "    <p>Body.</p>\n"
       "  </section>\n"
       "</section>\n"
       "<section id=\"Three\">\n"
       "  <h1>Three</h1>\n"
       "  <p>End.</p>\n"
       "</section>"},
      {"paragraph before the first heading", "Lead.\n\n# Head",
       "<p>Lead.</p>\n<section id=\"Head\">\n  <h1>Head</h1>\n</section>"},
      {"skipped heading levels nest one unit", "# A\n### C\n## B",
       "<section id=\"A\">\n  <h1>A</h1>\n  <section id=\"C\">\n    <h3>C</h3>\n  </section>\n"
       "  <section id=\"B\">\n    <h2>B</h2>\n  </section>\n</section>"},
      {"repeated heading ids", "# Same\n# Same\n# Same",
       "<section id=\"Same\">\n  <h1>Same</h1>\n</section>\n"
       "<section id=\"Same-2\">\n  <h1>Same</h1>\n</section>\n"
       "<section id=\"Same-3\">\n  <h1>Same</h1>\n</section>"},
      {"code fence", "```text\na & <b>\n\n```",
       "<pre><code class=\"language-text\">a &amp; &lt;b&gt;\n\n</code></pre>"},
      {"code fence without info, longer closer", "````\nx\n``````", "<pre><code>x\n</code></pre>"},
      {"empty code fence", "```\n```", "<pre><code></code></pre>"},
      {"code in a section", "# H\n```c-3\nint x;\n```",
       "<section id=\"H\">\n  <h1>H</h1>\n  <pre><code class=\"language-c-3\">int x;\n"
       "</code></pre>\n</section>"},
      {"thematic breaks", "a\n\n***\n\n___\n---", "<p>a</p>\n<hr>\n<hr>\n<hr>"},
      {"bullet list", "- a\n- b\n", "<ul>\n  <li>a</li>\n  <li>b</li>\n</ul>"},
      {"nested bullet list", "- a\n  - b\n  - c\n- d",
       "<ul>\n  <li>a\n    <ul>\n      <li>b</li>\n      <li>c</li>\n    </ul>\n  </li>\n"
       "  <li>d</li>\n</ul>"},
      {"two levels closing at once", "- a\n  - b\n    - c\n- d",
       "<ul>\n  <li>a\n    <ul>\n      <li>b\n        <ul>\n          <li>c</li>\n"
       "        </ul>\n      </li>\n    </ul>\n  </li>\n  <li>d</li>\n</ul>"},
      {"nested list ended by blank lines", "- a\n  - b\n\n\nx",
       "<ul>\n  <li>a\n    <ul>\n      <li>b</li>\n    </ul>\n  </li>\n</ul>\n<p>x</p>"},
      {"list in a section", "# H\n- a",
       "<section id=\"H\">\n  <h1>H</h1>\n  <ul>\n    <li>a</li>\n  </ul>\n</section>"},
      {"numbered list from 1", "1. a\n2. b", "<ol>\n  <li>a</li>\n  <li>b</li>\n</ol>"},
      {"numbered list from 3", "3. a\n4. b\n\nafter",
       "<ol start=\"3\">\n  <li>a</li>\n  <li>b</li>\n</ol>\n<p>after</p>"},
      {"block quote", "> one\n>   two\n\nafter",
       "<blockquote><p>one\ntwo</p></blockquote>\n<p>after</p>"},
      {"table with alignments", "| a | b | c | d |\n|:---|---:|:---:|---|\n| 1 | 2 | 3 | 4 |",
       "<table>\n  <thead>\n    <tr><th scope=\"col\" style=\"text-align: left;\">a</th>"
       "<th scope=\"col\" style=\"text-align: right;\">b</th>"
       "<th scope=\"col\" style=\"text-align: center;\">c</th><th scope=\"col\">d</th></tr>\n"
       "  </thead>\n  <tbody>\n    <tr><td style=\"text-align: left;\">1</td>"
       "<td style=\"text-align: right;\">2</td><td style=\"text-align: center;\">3</td>"
       "<td>4</td></tr>\n  </tbody>\n</table>"},
      {"table directly followed by a paragraph", "|a|\n|-----:|\n|1|\ntext",
       "<table>\n  <thead>\n    <tr><th scope=\"col\" style=\"text-align: right;\">a</th></tr>\n"
       "  </thead>\n  <tbody>\n    <tr><td style=\"text-align: right;\">1</td></tr>\n"
       "  </tbody>\n</table>\n<p>text</p>"},
      {"table rows end at a non-row line", "|a|\n|---|\n||\n\nafter",
       "<table>\n  <thead>\n    <tr><th scope=\"col\">a</th></tr>\n  </thead>\n  <tbody>\n"
       "    <tr><td></td></tr>\n  </tbody>\n</table>\n<p>after</p>"},
      {"strong, emphasis and code", "a *b* /c/ `a&b` *e /f/ g*",
       "<p>a <strong>b</strong> <em>c</em> <code>a&amp;b</code> "
       "<strong>e <em>f</em> g</strong></p>"},
      {"inline link", "see [the *site*](https://example.com/a?b&c) now",
       "<p>see <a href=\"https://example.com/a?b&amp;c\">the <strong>site</strong></a> now</p>"},
      {"reference link with a title", "[text][Ref  One]\n\n[ref one]: /x\n[Ref One]: /u \"T&\"",
       "<p><a href=\"/u\" title=\"T&amp;\">text</a></p>"},
      {"markup in items and cells", "- *a*\n\n|`x`|\n|---|\n|[y](z)|",
       "<ul>\n  <li><strong>a</strong></li>\n</ul>\n<table>\n  <thead>\n    <tr><th "
       "scope=\"col\"><code>x</code></th></tr>\n  </thead>\n  <tbody>\n    <tr><td><a "
       "href=\"z\">y</a></td></tr>\n  </tbody>\n</table>"},
      // A code span's content is verbatim: what the writer refuses in text may stand in it.
      {"code holding refused characters", "a `x_y = 'z' -- <b> :s: {c}` b",
       "<p>a <code>x_y = 'z' -- &lt;b&gt; :s: {c}</code> b</p>"},
      // Quotes the reader decides by their neighbours alone.
      {"apostrophes and double quotes", "it's 80's \"so,\" \"done.\"\n\"next\" line",
       "<p>it\u2019s 80\u2019s \u201Cso,\u201D \u201Cdone.\u201D\n\u201Cnext\u201D line</p>"},
      // An image inside text; the alternative text is the description as written.
      {"images and a badge", "see ![a -- *b*](i.png) and [![c & d](j.svg)](https://e.org)",
       "<p>see <img src=\"i.png\" alt=\"a -- *b*\"> and <a href=\"https://e.org\">"
       "<img src=\"j.svg\" alt=\"c &amp; d\"></a></p>"},
      {"image spelling in code", "`![x](y)`", "<p><code>![x](y)</code></p>"},
      {"hard breaks", "a\\\nb \\\nc\n\n> d\\\n> e",
       "<p>a<br>\nb <br>\nc</p>\n<blockquote><p>d<br>\ne</p></blockquote>"},
      {"autolinks", "<https://e.org/a?b&c> and <a@b.co>",
       "<p><a href=\"https://e.org/a?b&amp;c\">https://e.org/a?b&amp;c</a> and "
       "<a href=\"mailto:a@b.co\">a@b.co</a></p>"},
      {"block image", "# H\n\n![a *b*](c.png)\n\nx",
       "<section id=\"H\">\n  <h1>H</h1>\n  <img src=\"c.png\" alt=\"a *b*\">\n  <p>x</p>\n"
       "</section>"},
      {"dashes and ellipses", "a -- b --- c... d....", "<p>a \u2013 b \u2014 c\u2026 d\u2026.</p>"},
      {"colons that open nothing", "a: b: c 10:30 see: [x](https://e.org)",
       "<p>a: b: c 10:30 see: <a href=\"https://e.org\">x</a></p>"},
      // The section id comes from the title's plain text.
      {"heading with markup", "# a *b* [c](d) `e_f`",
       "<section id=\"a-b-c-e-f\">\n  <h1>a <strong>b</strong> <a href=\"d\">c</a> "
       "<code>e_f</code></h1>\n</section>"},
      {"lists nested at the content column", "1. a\n   - b\n     10. c\n         - d\n2. e",
       "<ol>\n  <li>a\n    <ul>\n      <li>b\n        <ol start=\"10\">\n"
       "          <li>c\n            <ul>\n              <li>d</li>\n            </ul>\n"
       "          </li>\n        </ol>\n      </li>\n    </ul>\n  </li>\n  <li>e</li>\n</ol>"},
  };
  for (const DocCase& c : cases) {
    const std::optional<std::string> html = layout(c.source);
    // This stops at the first declined document, since the next line needs a value; a mere
    // mismatch in the HTML lets the loop go on.
    ASSERT_TRUE(html.has_value()) << c.name;
    EXPECT_EQ(*html, c.html) << c.name;
  }
}

// With default options the id keeps the heading's case, as "One" does in the document cases above,
// so the lower-case id here can only come from the option.
TEST(LayoutHtml, HeadingIdsFollowTheOptions) {
  Options options;
  options.lowercase_heading_ids = true;
  // The optional is compared with the string directly, so a declined document fails the check
  // without being dereferenced.
  EXPECT_EQ(try_layout_html("# Big Title", options),
            "<section id=\"big-title\">\n  <h1>Big Title</h1>\n</section>");
  // A later heading whose slug is an earlier one's suffixed id pushes the suffix on.
  EXPECT_EQ(layout("# a-2\n# a\n# a"),
            "<section id=\"a-2\">\n  <h1>a-2</h1>\n</section>\n"
            "<section id=\"a\">\n  <h1>a</h1>\n</section>\n"
            "<section id=\"a-3\">\n  <h1>a</h1>\n</section>");
}

// ---------------------------------------------------------------------------------------------
// Whole documents: declines.

TEST(LayoutHtml, DeclinesEveryShapeOutsideTheSubset) {
  // The NUL case gives its length explicitly, because a string_view built from the literal alone
  // would stop at the NUL and hold just "a", an acceptable paragraph. Many entries are one step
  // away from an accepted one: a bullet under "- a" is taken at column 2 but declined at 1 and 3,
  // and a delimiter cell with three hyphens is taken while "|--|" is not.
  const DocCase cases[] = {
      // Whole-text gates.
      {"tab", "a\tb", ""},
      {"carriage return", "a\r\nb", ""},
      {"NUL", std::string_view("a\0b", 3), ""},
      {"form feed", "a\fb", ""},
      {"front matter", "---\ntitle: x\n---", ""},
      {"block image before a line", "![x](y)\n# h", ""},
      {"block image in an item", "- ![x](y)", ""},
      {"block image in a quote", "> ![x](y)", ""},
      {"image opening a line", "![x](y) z", ""},
      {"image with a title", "z ![x](y \"t\")", ""},
      {"autolink in a link's text", "[a <https://e.org>](b)", ""},
      {"backslash ending a paragraph", "a\\\n\nb", ""},
      {"escaped backslash ending a line", "a\\\\\nb", ""},
      {"autolink with a denied scheme", "a <javascript:alert(1)> b", ""},
      // The reader pairs the bracket in the body with the one after it, and the strong fails.
      {"bracket in an autolink", "x <http://a/[x> *e] g*", ""},
      {"angle brackets that link nothing", "a <b> c", ""},
      {"reference image", "z ![x][r]\n\n[r]: /u", ""},
      {"image description with brackets", "z ![x [w]](y)", ""},
      {"bracket in an image destination", "z [![x](y[)](w)", ""},
      {"footnote", "a[^1]", ""},
      {"citation", "[@key]", ""},
      {"comment", "%% note", ""},
      {"container", "::: note\nx\n:::", ""},
      {"closing cross-reference tag", "</#x>", ""},
      // Trailing spaces outside plain paragraphs.
      {"trailing spaces with a heading", "# H\n\npara  ", ""},
      {"trailing spaces with a list", "- a  ", ""},
      {"trailing spaces with markup", "a *b*  ", ""},
      // Link definitions.
      {"definition with attributes", "[x]: /u {.c}", ""},
      {"definition under a paragraph", "para\n[x]: /u", ""},
      {"prose with ]:", "a]: b", ""},
      // Block-level refusals.
      {"attribute line", "{.c}\npara", ""},
      {"definition list", "::term", ""},
      {"heading with a slash", "# a/b", ""},
      {"tilde fence", "~~~\nx\n~~~", ""},
      {"info string with a space", "``` a b\nx\n```", ""},
      {"info string with a brace", "```{.a}\nx\n```", ""},
      {"unclosed fence", "```\nx", ""},
      {"fence on the last line", "```", ""},
      {"numbered list with a gap", "1. a\n2. b\n4. c", ""},
      {"loose numbered list", "1. a\n\n2. b", ""},
      {"numbered list then text", "1. a\ntext", ""},
      {"numbered item holding a quote", "1. > q", ""},
      {"numbered item plus", "1. +", ""},
      // No item may carry the largest number: the next one could not be counted.
      {"numbered list at the top", "18446744073709551615. a", ""},
      {"bullet indented one", "- a\n - b", ""},
      {"bullet indented three", "- a\n   - b", ""},
      {"bullet nested under a gap", "- a\n\n  - b", ""},
      {"loose bullet list", "- a\n\n- b", ""},
      {"loose outer list after a nested one", "- a\n  - b\n\n\n- c", ""},
      {"loose nested list", "- a\n  - b\n\n  - c", ""},
      {"bullet list then text", "- a\ntext", ""},
      {"item with two spaces", "-  a", ""},
      {"task item", "- [ ] task", ""},
      {"item holding a heading", "- # h", ""},
      {"item holding a list", "- - a", ""},
      {"item holding a table", "- |a|", ""},
      {"nested list short of the content column", "1. a\n  - b", ""},
      {"nested list past the content column", "- a\n   - b", ""},
      {"numbered items of two lists after a gap", "1. a\n   - b\n\n   - c", ""},
      {"bullet after numbers", "1. a\n- b", ""},
      {"definition term in an item", "- :: term", ""},
      {"definition term in a quote", "> :: term", ""},
      {"star bullet", "* a", ""},
      {"quote then text", "> a\nlazy", ""},
      {"quote holding a list", "> - a", ""},
      {"nested quote", "> > a", ""},
      {"bare quote marker", "> a\n>", ""},
      {"table without body", "|a|\n|---|", ""},
      {"table with a short row", "|a|b|\n|---|---|\n|1|", ""},
      {"table with a span cell", "|a|b|\n|---|---|\n|1|<|", ""},
      {"header span cell", "|^|\n|---|\n|1|", ""},
      {"short delimiter", "|a|\n|--|\n|1|", ""},
      {"delimiter count differs", "|a|b|\n|---|\n|1|2|", ""},
      {"escaped bar", "|a\\|b|\n|---|\n|1|", ""},
      // The table reader keeps a bar after an unclosed backquote in its cell.
      {"bar after an open backquote", "|a|b|\n|---|---|\n|x`y|z|", ""},
      {"table alone", "|a|", ""},
      // The table reader takes rows only flush at the line start, at most one colon glued to
      // either end of a delimiter cell, no delimiter row under a first row that itself reads
      // as one, and "?v " at a cell's start as a vertical alignment.
      {"indented body row", "|a|\n|---|\n|1|\n  |2|", ""},
      {"only indented body rows", "|a|\n|---|\n |1|", ""},
      {"indented delimiter row", "|a|\n  |---|\n|1|", ""},
      {"spaced delimiter colons", "|a|\n|: --- :|\n|1|", ""},
      {"doubled leading colon", "|a|\n|::---|\n|1|", ""},
      {"doubled trailing colon", "|a|\n|---::|\n|1|", ""},
      {"header that reads as a delimiter row", "|:-|\n|---|\n|1|", ""},
      {"vertical alignment marker", "|a|\n|---|\n|?v x|", ""},
      {"vertical alignment marker in the header", "|?v a|\n|---|\n|x|", ""},
      {"indented paragraph", " a", ""},
      {"paragraph then heading line", "a\n# b", ""},
      {"paragraph then list line", "a\n- b", ""},
      {"ordered marker in a paragraph", "a\nb) c", ""},
      {"plus line", "+ a", ""},
      // Inline refusals.
      {"slash between letters", "and/or", ""},
      {"unclosed star", "a * b", ""},
      {"empty strong", "a ** b", ""},
      {"strong after a letter", "a*b*", ""},
      {"strong before a letter", "*b*a", ""},
      {"strong with inner space", "* b*", ""},
      {"unclosed code", "`a", ""},
      {"code with an outer space", "` a`", ""},
      {"quote opening a word", "'quoted' word", ""},
      {"quote after markup", "a \"*b*\" c", ""},
      {"quote opening strong", "*\"a\"*", ""},
      {"quote in a destination", "[a](x'y)", ""},
      {"double quote after a parenthesis", "(\"a\")", ""},
      {"symbol", "a :smile: b", ""},
      {"symbol-like name", "a :x+y_z: b", ""},
      {"backquote in a destination", "[a](x`y) `z`", ""},
      {"backquote in a label", "[a][x`y]\n\n[x`y]: /u", ""},
      // The reader pairs the label's bracket with a later one, and the strong fails.
      {"bracket in a label", "x [a][b[c] *e] g*\n\n[b[c]: /u", ""},
      {"double backquotes", "a ``b`` c", ""},
      {"code next to a backquote run", "`a``", ""},
      {"heading with a slash in code and text", "# a/b `c`", ""},
      {"dashes touching a word", "a-- b", ""},
      {"option dashes", "a --flag", ""},
      {"four hyphens", "a ---- b", ""},
      {"collapsed reference", "[x][]\n\n[x]: /u", ""},
      {"undefined reference", "[x][y]", ""},
      {"shortcut reference", "[x]\n\n[x]: /u", ""},
      {"link with a space", "[a](b c)", ""},
      {"link with a parenthesis", "[a](b(c))", ""},
      {"empty destination", "[a]()", ""},
      {"unclosed link", "[a](b", ""},
      {"denied scheme", "[a](javascript:alert)", ""},
      {"denied scheme by reference", "[a][x]\n\n[x]: javascript:alert", ""},
      {"nested link", "[a [b](c)](d)", ""},
  };
  for (const DocCase& c : cases) {
    // Declining means having no value at all; an empty string would count as accepted and fail
    // here. The name is the message, so it should be unique enough to find the case.
    EXPECT_FALSE(layout(c.source).has_value()) << c.name;
  }
}

// An extension that changes nothing: its presence alone makes the fast path decline.
class NamedExtension final : public extension::TovelExtension {
 public:
  // This is the only override, so the test depends on the extension being registered and not on
  // anything it does.
  std::string_view name() const override { return "named"; }
};

TEST(LayoutHtml, DeclinesForOptionsThatShapeTheOutput) {
  const std::string_view source = "# Plain\n\ntext";
  // The baseline matters: if the source were declined with default options too, every check in the
  // loop below would pass without proving anything.
  ASSERT_TRUE(layout(source).has_value());

  // Each entry changes one option from its default, so a failure points to that option alone. The
  // count has to match the assignments below: a surplus entry would stay at the defaults, be
  // accepted and fail the loop.
  std::vector<Options> declined(7);
  declined[0].source_lines = true;
  declined[1].carriers = true;
  declined[2].sections = false;
  declined[3].static_mode = true;
  declined[4].typography = Typography::AsTyped;
  // A default-constructed profile is enough; the writer declines because one is present.
  declined[5].profile.emplace();
  const NamedExtension extension;
  // The call is made on the moved element and its result goes back into the same slot, which is
  // not read in between. The extension is a local declared before this point and lives until the
  // test ends, past the last use of the options.
  declined[6] = std::move(declined[6]).with_extension(extension);
  for (std::size_t k = 0; k < declined.size(); ++k) {
    // The index in the message is the subscript used in the assignments above.
    EXPECT_FALSE(try_layout_html(source, declined[k]).has_value()) << k;
  }

  // Options the writer never reads, or that only shape heading ids.
  Options other;
  // All three options are set on one object, so a failure here does not tell which of them caused
  // it. Only acceptance is checked, not the ids that the heading mode produces.
  other.positions = true;
  other.raw_html = false;
  other.heading_id_mode = HeadingIdMode::AsciiOnly;
  EXPECT_TRUE(try_layout_html(source, other).has_value());
}

TEST(LayoutHtml, LeavesTheDefinitionStackAsItFoundIt) {
  // Comparing with the size on entry, and not with zero, keeps the test independent of whatever
  // the stack already holds.
  const std::size_t before = passes::reference_resolution::ACTIVE_LINK_DEFS.size();
  // The accepted path: the reference finds its definition, and the stack must be back to its old
  // size after the HTML is returned.
  EXPECT_TRUE(layout("[a][x]\n\n[x]: /u").has_value());
  EXPECT_EQ(passes::reference_resolution::ACTIVE_LINK_DEFS.size(), before);
  // The declined path: "x" is defined but "y" is not, so the refusal comes from the reference in a
  // document that does have definitions. An entry left behind on this early exit would show up as
  // a larger size below, and could then affect a later document.
  EXPECT_FALSE(layout("[a][y]\n\n[x]: /u").has_value());
  EXPECT_EQ(passes::reference_resolution::ACTIVE_LINK_DEFS.size(), before);
}

// Each level of a nested bullet list is one level of the writer's recursion; the deepest list
// it takes (200 levels, the item column bound) must fit a small thread stack, and one level
// more is declined.
TEST(LayoutHtml, DeepestNestedListFitsASmallStack) {
  std::string source;
  // Level k is indented by 2k spaces, the content column of the level above, so the 200 items end
  // with one at column 398.
  for (int level = 0; level < 200; ++level) source += std::string(2 * level, ' ') + "- x\n";
  std::optional<std::string> html;
  // The lambda writes to html by reference and the checks follow the call, so the assertions
  // themselves run outside the small stack.
  tovel::testing::run_on_small_stack([&] { html = layout(source); });
  ASSERT_TRUE(html.has_value());
  // Each list level adds four spaces, two for the list and two for the item, so an item at level k
  // stands at 4k + 2. For the deepest, k = 199, that is 798, or 2 * 399. Only this item closes on
  // its own line, because all the others hold a nested list.
  EXPECT_NE(html->find(std::string(2 * 399, ' ') + "<li>x</li>"), std::string::npos);
  // The added line is indented by 400 spaces, the next valid content column, so depth is the only
  // reason to decline it. The source already ends with a line feed, which puts the item on its own
  // line.
  EXPECT_FALSE(layout(source + std::string(400, ' ') + "- x").has_value());
}

// A refusal late in the document must not leave a half-written text behind, however much
// was written before it.
TEST(LayoutHtml, LateRefusalDeclinesTheWholeDocument) {
  std::string source;
  // Each round ends with a blank line, so the tail appended later starts a fresh line and does not
  // run into a list item. The repeated heading also makes the writer number the ids along the way.
  for (int k = 0; k < 200; ++k) source += "# Head\n\nSome *text* here.\n\n- a\n- b\n\n";
  // The long prefix has to be accepted by itself; otherwise the refusals below would say nothing
  // about the tails.
  ASSERT_TRUE(layout(source).has_value());
  // The tails cover different reasons to decline: a quote opening a word, a loose list, a fence
  // that never closes and a table without a body row. All of them leave the 200 rounds before them
  // valid.
  for (const std::string_view tail : {"'a'", "- a\n\n- b", "```\nopen", "|a|\n|---|"}) {
    // The tail is copied into a string because a string and a string_view cannot be joined with +
    // in the language versions in common use.
    EXPECT_FALSE(layout(source + std::string(tail)).has_value()) << tail;
  }
}

}  // namespace
}  // namespace tovel::render::html::layout
