#include "parse/prepass/link_ref_prepass.h"

#include <gtest/gtest.h>

#include "parse/scan/lines.h"
#include "parse/scan/placeholder_lines.h"

namespace tovel::parse::link_ref_prepass_tests {
namespace {

LinkExtraction extract(std::string_view text, std::uint64_t* budget = nullptr) {
  static const Options options;
  return extract_link_defs_with_guard(text, options, budget);
}

// Which lines of the result are placeholders (true) and which were kept.
std::vector<bool> cut_lines(const LinkExtraction& result) {
  std::vector<bool> cut;
  for (std::string_view line : split_lines(result.text)) {
    cut.push_back(trim_ascii(line).find("%%") != std::string_view::npos &&
                  placeholder_kind(trim_ascii(line).substr(trim_ascii(line).find("%%"))));
  }
  return cut;
}

TEST(LinkRefPrepass, TextWithoutDefinitionsComesBackLineByLine) {
  const LinkExtraction result = extract("a\nb");
  EXPECT_EQ(result.text, "a\nb\n");
  EXPECT_TRUE(result.definitions.empty());
  EXPECT_EQ(extract("").text, "");
}

TEST(LinkRefPrepass, CutsDefinitionsAndKeepsTheLastOfAKey) {
  const LinkExtraction result = extract("text\n[Foo  Bar]: /one\n[Foo Bar]: /two 'T'\n");
  EXPECT_EQ(cut_lines(result), (std::vector<bool>{false, true, true}));
  ASSERT_EQ(result.definitions.size(), 1u);
  const auto& def = result.definitions.at("Foo Bar");
  EXPECT_EQ(def.destination, "/two");
  EXPECT_EQ(def.title, "T");
  EXPECT_EQ(def.label, "Foo Bar");
  EXPECT_EQ(def.line, 2u);
  // The placeholder has as many characters as the line it replaces.
  const auto lines = split_lines(result.text);
  EXPECT_EQ(char_count(lines[1]), char_count("[Foo  Bar]: /one"));
}

TEST(LinkRefPrepass, WhereADefinitionMayStand) {
  struct Case {
    const char* text;
    std::vector<bool> cut;
  };
  const Case cases[] = {
      {" [a]: /u\n", {false}},  // indented outside any container
      {"> [a]: /u\n", {true}},
      {">  [a]: /u\n", {false}},  // two spaces after the marker
      {"- [a]: /u\n", {true}},
      {"- item\n\n  [a]: /u\n", {false, false, true}},
      {"```\n[a]: /u\n```\n", {false, false, false}},  // inside a code fence
      {"%%%\n[a]: /u\n%%%\n", {false, false, false}},  // inside a closed comment
      {"%%%\n[a]: /u\n", {false, true}},               // the comment never closes
  };
  for (const Case& c : cases) {
    const LinkExtraction result = extract(c.text);
    EXPECT_EQ(cut_lines(result), c.cut) << c.text;
  }
}

TEST(LinkRefPrepass, PlaceholderKeepsTheContainerPrefix) {
  const LinkExtraction result = extract("> [a]: /u\n- [b]: /v\n");
  const auto lines = split_lines(result.text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("> %%"));
  EXPECT_EQ(placeholder_kind(trim_ascii(lines[0].substr(2))), 1);  // at the quote's column
  EXPECT_TRUE(lines[1].starts_with("- %%"));
  EXPECT_EQ(char_count(lines[1]), char_count("- [b]: /v"));
}

TEST(LinkRefPrepass, LazyListItemDefinitionsAndTheBudget) {
  const char* text = "- item\n  text\n- [a]: /u\n";
  // Without a budget nothing is probed and the line is cut.
  EXPECT_EQ(cut_lines(extract(text)).back(), true);
  // With an empty budget the line stays text.
  std::uint64_t empty = 0;
  EXPECT_EQ(cut_lines(extract(text, &empty)).back(), false);
  EXPECT_EQ(empty, 0u);
  // A probe is charged twice the paragraph run plus the line.
  std::uint64_t budget = prepass_work_budget(std::string_view(text).size());
  const std::uint64_t before = budget;
  extract(text, &budget);
  EXPECT_EQ(before - budget, 2 * (7 + 7) + 9);
  // The probe's verdict: a sibling item is a new block, so its definition is cut; a marker
  // line that the paragraph above absorbs stays text.
  EXPECT_EQ(cut_lines(extract(text, &budget)).back(), true);
  budget = 10000;
  EXPECT_EQ(cut_lines(extract("para\n2. [a]: /u\n", &budget)).back(), false);
  // After a blank line there is no paragraph to continue: no probe, no charge.
  budget = 0;
  EXPECT_EQ(cut_lines(extract("text\n\n- [a]: /u\n", &budget)).back(), true);
}

TEST(LinkRefPrepass, TermFoldedDefinitionStaysText) {
  const LinkExtraction result = extract(":: Term\n  [a]: /u\n");
  EXPECT_EQ(cut_lines(result), (std::vector<bool>{false, false}));
  EXPECT_TRUE(result.definitions.empty());
}

TEST(LinkRefPrepass, ProbeTextReduction) {
  const Options options;
  EXPECT_EQ(reduce_frame_probe_links("a", options), "a\n");
  EXPECT_EQ(reduce_frame_probe_links("", options), "");
  EXPECT_NE(reduce_frame_probe_links("[a]: /u", options), "[a]: /u\n");
  EXPECT_EQ(joined_source(std::vector<std::string_view>{"a", "b"}), "a\nb\n");
  EXPECT_EQ(prepass_work_budget(UINT64_MAX / 2), UINT64_MAX);
}

TEST(LinkRefPrepass, DefinitionsInsideVerseStayText) {
  const char* texts[] = {
      "::: |\n[x]: /u\n:::\n",
      "> ::: |\n> [x]: /u\n> :::\n",
      "- ::: |\n  [x]: /u\n  :::\n",
      "::: >\n::: |\n[x]: /u\n:::\n:::\n",
  };
  for (const char* text : texts) {
    const LinkExtraction result = extract(text);
    EXPECT_EQ(result.text, text);
    EXPECT_TRUE(result.definitions.empty()) << text;
  }
  const LinkExtraction after = extract("::: |\n[x]: /u\n:::\n\n[x]: /v\n");
  ASSERT_EQ(after.definitions.size(), 1u);
  EXPECT_EQ(after.definitions.begin()->second.destination, "/v");
}

}  // namespace
}  // namespace tovel::parse::link_ref_prepass_tests
