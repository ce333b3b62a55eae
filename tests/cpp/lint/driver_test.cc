// The lint entry as C++ callers see it: the options it reads, byte offsets, deep trees and
// sources that are not well-formed UTF-8.
#include "engine/lint_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lint/warning.h"
#include "model/options.h"
#include "test_support.h"

namespace tovel::lint {
namespace {

std::vector<std::string> rules(const Warnings& warnings) {
  std::vector<std::string> out;
  for (const LintWarning& warning : warnings) out.emplace_back(warning.rule);
  return out;
}

TEST(LintContext, CodePointsToBytes) {
  const LintContext ascii("abc");
  EXPECT_EQ(ascii.to_byte_offset(2), 2u);
  EXPECT_EQ(ascii.to_byte_offset(9), 3u);
  const LintContext wide("a\u00e9\U0001F600b");
  EXPECT_EQ(wide.to_byte_offset(1), 1u);
  EXPECT_EQ(wide.to_byte_offset(2), 3u);
  EXPECT_EQ(wide.to_byte_offset(3), 7u);
  EXPECT_EQ(wide.to_byte_offset(4), 8u);  // the extra entry: the source's length
  EXPECT_EQ(wide.to_byte_offset(5), 8u);
}

TEST(LintDriver, HeadingIdSettingsReachTheRulesAndOtherOptionsDoNot) {
  const std::string source = "# Intro\n\n{#intro}\nPara\n\n</#Intro>\n";
  Options options;
  // With lower-cased ids the heading's slug "intro" is taken by the paragraph: the heading gets
  // "intro-1", and the cross-reference finds the heading's id only in another case.
  EXPECT_EQ(rules(engine::lint_tovel_with_options(source, options)), std::vector<std::string>{});
  options.lowercase_heading_ids = true;
  const Warnings lowered = engine::lint_tovel_with_options(source, options);
  EXPECT_EQ(rules(lowered), (std::vector<std::string>{"duplicate-heading-id", "broken-crossref"}));
  // The ASCII-only mode drops the letters the slug cannot spell; two such headings collide.
  Options ascii;
  ascii.heading_id_mode = HeadingIdMode::AsciiOnly;
  EXPECT_EQ(rules(engine::lint_tovel_with_options("# \u65e5\u672c a\n\n# \u4e2d a\n", ascii)),
            std::vector<std::string>{"duplicate-heading-id"});
  EXPECT_EQ(rules(engine::lint_tovel_with_options("# \u65e5\u672c a\n\n# \u4e2d a\n", Options{})),
            std::vector<std::string>{});
  // Source lines, sections and positions of the caller change nothing.
  Options other;
  other.source_lines = true;
  other.sections = false;
  other.positions = false;
  const std::string mixed = "# A\n\n# A\n\n{#x}\n\n+ b\n";
  EXPECT_EQ(engine::lint_tovel_with_options(mixed, other),
            engine::lint_tovel_with_options(mixed, Options{}));
}

TEST(LintDriver, DeepTreesOnASmallStack) {
  std::vector<std::string> sources;
  std::string quotes;
  for (int i = 0; i < 250; ++i) quotes += "> ";
  sources.push_back(quotes + "{abbr=x}\n" + quotes + "**p**\n");
  std::string items;
  for (int i = 0; i < 250; ++i) items += std::string(2 * i, ' ') + "- {kbd=k}\n";
  sources.push_back(items);
  std::string spans;
  for (int i = 0; i < 250; ++i) spans += "[";
  spans += "x";
  for (int i = 0; i < 250; ++i) spans += "]{kbd=k}";
  sources.push_back(spans);
  std::string containers;
  for (int i = 0; i < 250; ++i) containers += std::string(250 + 3 - i, ':') + " note\n";
  sources.push_back(containers + "x\n");
  std::string terms;
  for (int i = 0; i < 220; ++i)
    terms += std::string(2 * i, ' ') + ":: t\n" + std::string(2 * i, ' ') + ": d\n";
  sources.push_back(terms);
  tovel::testing::run_on_small_stack([&] {
    for (const std::string& source : sources) {
      const Warnings warnings = engine::lint_tovel_with_options(source, Options{});
      for (const LintWarning& warning : warnings) {
        ASSERT_LE(warning.start, warning.end);
        ASSERT_LE(warning.end, source.size());
      }
    }
  });
}

// The page the fragment links are checked against is rendered with the caller's heading id
// settings, so a link to the id the caller's page holds is good.
TEST(LintDriver, FragmentLinksMeetTheIdsOfTheCallersPage) {
  const std::string source = "# Intro\n\n[x](#intro)\n";
  EXPECT_EQ(rules(engine::lint_tovel_with_options(source, Options{})),
            std::vector<std::string>{"broken-fragment-link"});
  Options lowered;
  lowered.lowercase_heading_ids = true;
  EXPECT_EQ(rules(engine::lint_tovel_with_options(source, lowered)), std::vector<std::string>{});
}

// Deep pages: blockquotes nested to the parse cap, and raw HTML nested past the HTML parser's
// depth limit with the id at the bottom, are read without recursion.
TEST(LintDriver, FragmentLinksOnDeepPagesOnASmallStack) {
  std::string quotes;
  for (int i = 0; i < 250; ++i) quotes += "> ";
  const std::string deep_quotes = quotes + "[x](#nope)\n";
  std::string deep_html = "```=html\n";
  for (int i = 0; i < 5000; ++i) deep_html += "<div>";
  deep_html += "<i id=\"deep\"></i>\n```\n\n[x](#deep) [y](#nope)\n";
  tovel::testing::run_on_small_stack([&] {
    const Warnings quoted = engine::lint_tovel_with_options(deep_quotes, Options{});
    EXPECT_EQ(rules(quoted), std::vector<std::string>{"broken-fragment-link"});
    const Warnings html = engine::lint_tovel_with_options(deep_html, Options{});
    ASSERT_EQ(rules(html), std::vector<std::string>{"broken-fragment-link"});
    EXPECT_EQ(html[0].message,
              "Link to \"#nope\" matches no id in this document, so the link goes nowhere.");
  });
}

TEST(LintDriver, MalformedUtf8IsLintedByteForByte) {
  const std::string source = "\xC3\n>x\xFF\n**a\xE2\x82**\n";
  const Warnings warnings = engine::lint_tovel_with_options(source, Options{});
  ASSERT_EQ(rules(warnings), (std::vector<std::string>{"blockquote-marker-without-space",
                                                       "markdown-strong-double-star"}));
  EXPECT_EQ(source.substr(warnings[0].start, warnings[0].end - warnings[0].start), ">x\xFF");
  EXPECT_EQ(source.substr(warnings[1].start, warnings[1].end - warnings[1].start), "**a\xE2\x82**");
}

}  // namespace
}  // namespace tovel::lint
