/*
 * Feeds assess pairs of texts, a Markdown source and the Tovel source an import would make of it,
 * and checks the records that come back. A complete verdict carries one record per assessed
 * construct, with its line, code and fidelity; an incomplete one carries none. Most tests shorten
 * the records to strings through brief and compare the whole list, so an extra, absent or
 * reordered record fails as well as a wrong one. Severity, message and confidence are checked
 * apart, on single records. The last test covers is_atx_heading, which takes only a text and needs
 * no assessment.
 */
#include "import/markdown_assessment.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tovel::import {
namespace {

// Each record as "{line} {code} {fidelity}", in result order.
std::vector<std::string> brief(const MarkdownAssessment& assessment) {
  std::vector<std::string> out;
  for (const MigrationDiagnostic& d : assessment.diagnostics) {
    // Paths have the form "line:N", and dropping the first five characters leaves the number:
    // "line:13" becomes "13".
    out.push_back(d.path.value_or("-").substr(5) + " " + d.code + " " +
                  std::string(spelling(d.fidelity)));
  }
  return out;
}

using Lines = std::vector<std::string>;

// A document of most constructs, with the Tovel source an import would make of it.
constexpr std::string_view kMarkdown =
    "# Title\n"
    "\n"
    "Some *em* and **strong** with `code`, [a](/u) and ![i](p.png).\n"
    "\n"
    "- one\n"
    "- two\n"
    "\n"
    "> quote\n"
    "\n"
    "1) x\n"
    "2) y\n"
    "\n"
    "***\n";
// Differs from kMarkdown in the third line only: emphasis is /em/ here and *em* there, strong is
// *strong* here and **strong** there. Single asterisks therefore mean strong on this side and
// emphasis on the other.
constexpr std::string_view kTovel =
    "# Title\n"
    "\n"
    "Some /em/ and *strong* with `code`, [a](/u) and ![i](p.png).\n"
    "\n"
    "- one\n"
    "- two\n"
    "\n"
    "> quote\n"
    "\n"
    "1) x\n"
    "2) y\n"
    "\n"
    "***\n";

TEST(MarkdownAssessment, CompleteDocumentGivesOneRecordPerConstructInLineOrder) {
  const MarkdownAssessment result = assess(kMarkdown, kTovel);
  // Fatal on purpose: an incomplete result has no records, and front() below needs at least one.
  ASSERT_TRUE(result.complete);
  EXPECT_EQ(brief(result), (Lines{
                               "1 markdown-atx-heading preserved",
                               "3 markdown-paragraph preserved",
                               "3 markdown-emphasis preserved",
                               "3 markdown-strong preserved",
                               "3 markdown-code-span preserved",
                               "3 markdown-link preserved",
                               "3 markdown-image preserved",
                               "5 markdown-bullet-list preserved",
                               "5 markdown-list-item preserved",
                               "6 markdown-list-item preserved",
                               "8 markdown-block-quote preserved",
                               "8 markdown-paragraph preserved",
                               "10 markdown-ordered-list preserved",
                               "10 markdown-list-item preserved",
                               "11 markdown-list-item preserved",
                               "13 markdown-thematic-break preserved",
                           }));
  // One record is enough to look at the fields that brief leaves out, and at the path before its
  // "line:" is cut off.
  const MigrationDiagnostic& first = result.diagnostics.front();
  EXPECT_EQ(first.message, "Assessed Markdown atx-heading.");
  EXPECT_EQ(first.path, "line:1");
  EXPECT_EQ(first.severity, MigrationSeverity::kInfo);
  EXPECT_EQ(first.confidence, MigrationConfidence::kExact);
}

TEST(MarkdownAssessment, CarriageReturnLineEndsReadAsLineFeeds) {
  const MarkdownAssessment lf = assess(kMarkdown, kTovel);
  // Only the Markdown side is rewritten; the Tovel text keeps its line feeds, so the two sides are
  // compared across different line ends.
  for (const std::string_view end : {"\r\n", "\r"}) {
    std::string markdown;
    for (const char c : kMarkdown) {
      if (c == '\n')
        markdown += end;
      else
        markdown += c;
    }
    const MarkdownAssessment other = assess(markdown, kTovel);
    EXPECT_TRUE(other.complete);
    EXPECT_EQ(other.diagnostics, lf.diagnostics) << (end.size() == 2 ? "CR LF" : "CR");
  }
}

TEST(MarkdownAssessment, RecordsPerConstruct) {
  struct Case {
    std::string_view markdown;
    std::string_view tovel;
    Lines want;
  };
  const Case cases[] = {
      {"a\\*b \\q\n",
       "a\\*b \\q\n",
       {"1 markdown-paragraph preserved", "1 markdown-escape normalized"}},
      {"A &amp; B &#35;\n",
       "A & B #\n",
       {"1 markdown-paragraph preserved", "1 markdown-entity normalized",
        "1 markdown-entity normalized"}},
      {"Title\n===\n", "# Title\n", {"1 markdown-setext-heading normalized"}},
      {"```\ncode\n```\n", "```\ncode\n```\n", {"1 markdown-fenced-code preserved"}},
      {"    code\n", "```\ncode\n```\n", {"1 markdown-indented-code normalized"}},
      {"[x][a]\n\n[a]: /u\n",
       "[x][a]\n\n[a]: /u\n",
       {"1 markdown-paragraph preserved", "1 markdown-reference-link normalized",
        "3 markdown-reference-definition normalized"}},
      {"<https://e.com>\n",
       "<https://e.com>\n",
       {"1 markdown-paragraph preserved", "1 markdown-autolink normalized"}},
      {"a\nb  \nc\n",
       "a\nb\\\nc\n",
       {"1 markdown-paragraph preserved", "1 markdown-soft-break preserved",
        "2 markdown-hard-break normalized"}},
      {"- [x] done\n- [ ] open\n",
       "- [x] done\n- [ ] open\n",
       {"1 markdown-bullet-list preserved", "1 markdown-list-item preserved",
        "1 markdown-bullet-task preserved", "2 markdown-list-item preserved",
        "2 markdown-bullet-task preserved"}},
      {"1. [x] done\n",
       "1. [x] done\n",
       {"1 markdown-ordered-list preserved", "1 markdown-list-item preserved",
        "1 structure-unspellable dropped"}},
      {"- [x]\n  b\n",
       "- [x]\n  b\n",
       {"1 markdown-bullet-list preserved", "1 markdown-list-item preserved"}},
      {"x <kbd>y</kbd>\n",
       "x `<kbd>`{=html}y`</kbd>`{=html}\n",
       {"1 markdown-paragraph preserved", "1 raw-preserved degraded", "1 raw-preserved degraded"}},
      {"<div>\nx\n</div>\n", "``` =html\n<div>\nx\n</div>\n```\n", {"1 raw-preserved degraded"}},
  };
  for (const Case& c : cases) {
    const MarkdownAssessment result = assess(c.markdown, c.tovel);
    EXPECT_TRUE(result.complete) << c.markdown;
    EXPECT_EQ(brief(result), c.want) << c.markdown;
  }
  // The table compares only line, code and fidelity, so the ordered task item is assessed again
  // for its severity and message. Its record follows those of the list and the item, hence index
  // 2, and the size check keeps that index in range.
  const MarkdownAssessment ordered = assess("1. [x] done\n", "1. [x] done\n");
  ASSERT_EQ(ordered.diagnostics.size(), 3u);
  EXPECT_EQ(ordered.diagnostics[2].severity, MigrationSeverity::kWarning);
  EXPECT_EQ(ordered.diagnostics[2].message,
            "An ordered task item is not spellable as a Tovel task item; the checkbox marker was "
            "kept as text");
}

TEST(MarkdownAssessment, EachCauseOfAnIncompleteVerdictDropsEveryRecord) {
  std::string many_tags = "x";
  std::string many_tags_tovel = "x";
  // 129 tags is one more than the 128 allowed. Each tag has its raw HTML span on the Tovel side,
  // so the count alone, and not a lost tag, makes the verdict incomplete.
  for (int i = 0; i < 129; ++i) {
    many_tags += " <b>";
    many_tags_tovel += " `<b>`{=html}";
  }
  many_tags += "\n";
  many_tags_tovel += "\n";
  // These fields own their text, unlike the views in the table above: some inputs are temporaries
  // built in the initializer, and a view of one would dangle once the array is set up.
  struct Case {
    std::string markdown;
    std::string tovel;
    const char* why;
  };
  // Each pair is meant to fail for the one reason given in its last field. The NUL case passes the
  // length 3 explicitly, because a string built from the bare literal would end at the NUL and
  // hold only "a".
  const Case cases[] = {
      {"a[^1]\n\n[^1]: n\n", "a[^1]\n\n[^1]: n\n", "footnotes are not assessed"},
      {"---\nk: v\n---\n\nx\n", "x\n", "a metadata block"},
      {many_tags, many_tags_tovel, "more than 128 HTML events"},
      {"x <kbd>y</kbd>\n", "x y\n", "HTML that the Tovel source does not hold verbatim"},
      {"x <input type=checkbox>\n", "x `<input type=checkbox>`{=html}\n", "an input in HTML"},
      {"<H2>t</H2>\n", "``` =html\n<H2>t</H2>\n```\n", "a heading in HTML, any case"},
      {"[x][a]\n\n[a]: /u\n[a]: /v\n", "[x][a]\n\n[a]: /u\n", "a second definition, uncovered"},
      {"1) a\n", "1. a\n", "ordered-list delimiters differ"},
      {"a *b*\n", "a b\n", "the structure differs"},
      {"```\ncode\n```\n", "", "nothing rendered on the Tovel side"},
      {std::string("a\0b", 3), "a b", "a NUL byte"},
      {std::string(1'000'001, 'a'), std::string(1'000'001, 'a'), "over the byte guard"},
  };
  for (const Case& c : cases) {
    const MarkdownAssessment result = assess(c.markdown, c.tovel);
    // The reason is printed instead of the Markdown, which in the last case is over a million
    // bytes long.
    EXPECT_FALSE(result.complete) << c.why;
    // Nothing partial is handed out: constructs read before the cause was met leave no records
    // either.
    EXPECT_TRUE(result.diagnostics.empty()) << c.why;
  }
}

TEST(MarkdownAssessment, TableRowsAndCells) {
  const MarkdownAssessment result = assess("| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n",
                                           "| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n");
  EXPECT_TRUE(result.complete);
  EXPECT_EQ(brief(result),
            (Lines{"1 markdown-table preserved", "1 markdown-table-row preserved",
                   "1 markdown-table-cell preserved", "1 markdown-table-cell preserved",
                   "3 markdown-table-row preserved", "3 markdown-table-cell preserved",
                   "3 markdown-table-cell preserved", "4 markdown-table-row preserved",
                   "4 markdown-table-cell preserved", "4 markdown-table-cell preserved"}));
  // The CommonMark writer's "text-align: left" and the engine's "text-align: left;" differ.
  const MarkdownAssessment aligned = assess("| a |\n|:--|\n| 1 |\n", "| a |\n|:--|\n| 1 |\n");
  // One aligned column is enough to make the whole verdict incomplete.
  EXPECT_FALSE(aligned.complete);
  EXPECT_TRUE(aligned.diagnostics.empty());
}

// The delimiter marker is chosen free of both texts, so a source naming the first marker still
// gets its ")" list compared.
TEST(MarkdownAssessment, DelimiterMarkerAvoidsTheTexts) {
  // The first line spells out marker 0 with a ")" after it as ordinary text on both sides; the
  // list below it is the one whose delimiter has to be compared.
  const std::string markdown = "tovel-migration-list-delimiter-0:)\n\n1) a\n";
  const std::string tovel = "tovel-migration-list-delimiter-0:)\n\n1) a\n";
  EXPECT_TRUE(assess(markdown, tovel).complete);
}

// One to six "#" count, after optional spaces, and a space, a tab or the end of the line must
// follow. "  ######\r\nx" passes with no heading text, since the CR ends the line. Seven "#", or
// "#a" with nothing between, fail, and so does a heading that starts on the second line.
TEST(IsAtxHeading, FirstLineOnly) {
  EXPECT_TRUE(is_atx_heading("# a"));
  EXPECT_TRUE(is_atx_heading("  ######\r\nx"));
  EXPECT_TRUE(is_atx_heading("##\tb"));
  EXPECT_FALSE(is_atx_heading("####### a"));
  EXPECT_FALSE(is_atx_heading("#a"));
  EXPECT_FALSE(is_atx_heading(""));
  EXPECT_FALSE(is_atx_heading("a\n# b"));
}

}  // namespace
}  // namespace tovel::import
