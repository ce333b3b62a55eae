// The Markdown writer with round-trip carriers on: carrier comment lines around what Markdown
// cannot spell, inline carriers kept invisible to the text tests, native reference links.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/engine.h"
#include "model/options.h"

namespace tovel::render_markdown {
namespace {

std::string carried_markdown(std::string_view source, bool carriers = true) {
  Options options;
  options.carriers = carriers;
  auto written = engine::try_to_markdown_with_options(source, options);
  EXPECT_TRUE(written.has_value());
  return written.value_or(std::string());
}

TEST(MarkdownCarriers, ContainersAreWrappedInTheirFenceLines) {
  // Attributes before the opener; a carried container inside another gets a longer fence.
  EXPECT_EQ(carried_markdown("{#d .wide}\n:::\nout\n\n::: |\none\ntwo\n:::\n\n:::\n"),
            "<!-- tovel: {#d .wide} -->\n"
            "<!-- tovel: ::: -->\n"
            "out\n\n"
            "<!-- tovel: :::: | -->\n"
            "one\\\ntwo\n\n"
            "<!-- tovel: :::: -->\n"
            "<!-- tovel: ::: -->\n");
  EXPECT_EQ(carried_markdown("::: warning \"Careful\" [Read first]\nbody\n:::\n"),
            "<!-- tovel: ::: warning \"Careful\" [Read first] -->\n"
            "**Careful**\n\n**Read first**\n\nbody\n\n"
            "<!-- tovel: ::: -->\n");
  // Carriers off: the flattened text alone.
  EXPECT_EQ(carried_markdown("::: warning \"Careful\"\nbody\n:::\n", false),
            "**Careful**\n\nbody\n");
}

TEST(MarkdownCarriers, CodeFenceOpenerIsCarriedOnlyWhenMarkdownLosesIt) {
  EXPECT_EQ(carried_markdown("```py \"main.py\"\nx\n```\n"),
            "<!-- tovel: ```py \"main.py\" -->\n```py \"main.py\"\nx\n```\n");
  EXPECT_EQ(carried_markdown("```py\nx\n```\n"), "```py\nx\n```\n");
}

TEST(MarkdownCarriers, DefinitionListPartsAreMarked) {
  EXPECT_EQ(carried_markdown(":: Apple\n: A fruit.\n"),
            "<!-- tovel: :: Apple -->\n**Apple**\n\n"
            "<!-- tovel: : -->\nA fruit.\n\n"
            "<!-- tovel: -->\n");
  // The term's source keeps its last character whole (U+00E0 ends in the byte of U+00A0).
  EXPECT_EQ(carried_markdown(":: Voil\u00E0\n: x\n"),
            "<!-- tovel: :: Voil\u00E0 -->\n**Voil\u00E0**\n\n<!-- tovel: : -->\nx\n\n<!-- tovel: "
            "-->\n");
}

// A line of a paragraph that holds inline carriers is tested on its visible text; a later line
// that reads as a setext underline must be protected, or the paragraph reads back as a heading.
TEST(MarkdownCarriers, MarkedLinesAreProtectedLikeAnyParagraphLine) {
  struct Case {
    const char* source;
    const char* expected;
  };
  const Case cases[] = {
      {"a\n[===]{.c}\n", "a\n<!-- tovel: [ -->\\===<!-- tovel: ]{.c} -->\n"},
      {"a\nb\n[=]{.c}\n", "a\nb\n<!-- tovel: [ -->\\=<!-- tovel: ]{.c} -->\n"},
      {"[- a]{.c} b\n", "<!-- tovel: [ -->\\- a<!-- tovel: ]{.c} --> b\n"},
      {"[1. a]{.c}\n", "<!-- tovel: [ -->1\\. a<!-- tovel: ]{.c} -->\n"},
      // Not a marker: nothing moves, the marks stay where they were.
      {"a\n[b]{.c} =\n", "a\n<!-- tovel: [ -->b<!-- tovel: ]{.c} --> =\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(carried_markdown(c.source), c.expected) << c.source;
}

// A caption is paragraph text like any other: no later line of it may start a list, a quote or
// a heading. Under an image it continues the image's paragraph (its first line could be a
// setext underline) unless its carrier line stands between; its carrier spans the caption's
// lines as its source does.
TEST(MarkdownCarriers, CaptionLinesAreProtectedLikeAnyParagraphLine) {
  struct Case {
    const char* source;
    bool carriers;
    const char* expected;
  };
  const Case cases[] = {
      {"```\nx\n```\n^ Cap\n- Alpha\n", true,
       "```\nx\n```\n<!-- tovel: ^ Cap\n- Alpha -->\nCap\n\\- Alpha\n"},
      {"```\nx\n```\n^ Cap\n- Alpha\n", false, "```\nx\n```\nCap\n\\- Alpha\n"},
      {"- x\n\n  ```\n  y\n  ```\n  ^ Cap\n     1. z\n", true,
       "- x\n\n  ```\n  y\n  ```\n  <!-- tovel: ^ Cap\n     1. z -->\n  Cap\n  1\\. z\n"},
      {"![a](b.png)\n^ Cap\n===\n", false, "![a](b.png)\nCap\n\\===\n"},
      {"![a](b.png)\n^ ===\n", false, "![a](b.png)\n\\===\n"},
      {"![a](b.png)\n^ ===\n", true, "![a](b.png)\n<!-- tovel: ^ === -->\n===\n"},
      {"| a |\n|---|\n| b |\n^ Cap\n  > x\n", false,
       "| a |\n| --- |\n| b |\n\nCap\n\\> x\n"},
      {"::: figure\n![a](b.png)\n^ One\n  - x\n:::\n^ Group\n  + y\n", false,
       "![a](b.png)\n\n*One\n\\- x*\n\n**Group\n\\+ y**\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(carried_markdown(c.source, c.carriers), c.expected) << c.source;
  }
}

// The marker that wraps inline carriers while the pass runs is one the document never holds,
// so the document's own text survives the unwrapping.
TEST(MarkdownCarriers, TheDocumentsOwnMarkerTextIsKept) {
  EXPECT_EQ(carried_markdown("\u00A7tovel-inline-0\u00A7 [a]{.c}\n"),
            "\u00A7tovel-inline-0\u00A7 <!-- tovel: [ -->a<!-- tovel: ]{.c} -->\n");
}

TEST(MarkdownCarriers, EmphasisDelimitersStayOutsideTheMarks) {
  EXPECT_EQ(carried_markdown("*[a]{.c}* b\n"), "**<!-- tovel: [ -->a<!-- tovel: ]{.c} -->** b\n");
  EXPECT_EQ(carried_markdown("*[ a ]{.c}*\n"), "**<!-- tovel: [ -->a<!-- tovel: ]{.c} -->**\n");
}

TEST(MarkdownCarriers, NativeReferencesKeepTheirForm) {
  EXPECT_EQ(carried_markdown("[x][]\n\n[x]: /u\n"), "[x][]\n\n[x]: /u\n");
  EXPECT_EQ(carried_markdown("[a][x]\n\n[x]: /u \"T\"\n"), "[a][x]\n\n[x]: /u \"T\"\n");
  // Carriers off: inline form, and the used definition is left out.
  EXPECT_EQ(carried_markdown("[x][]\n\n[x]: /u\n", false), "[x](/u)\n");
  // Labels equal but for case: neither definition is native; both are written.
  const std::string twice = carried_markdown("[a][x]\n\n[x]: /u\n[X]: /v\n");
  EXPECT_NE(twice.find("[a](/u)"), std::string::npos) << twice;
  EXPECT_NE(twice.find("[x]: /u"), std::string::npos) << twice;
  EXPECT_NE(twice.find("[X]: /v"), std::string::npos) << twice;
}

// What Markdown drops of a block or an inline rides in a carrier: attributes (never generated
// heading ids), an ordered-list style; a table cell is one line and carries nothing.
TEST(MarkdownCarriers, DroppedAttributesAndStylesAreCarried) {
  struct Case {
    const char* source;
    const char* expected;
  };
  const Case cases[] = {
      {"{#h}\n# Head\n", "<!-- tovel: {#h} -->\n# Head\n"},
      {"# Head\n", "# Head\n"},
      {"{.c}\nPara\n", "<!-- tovel: {.c} -->\nPara\n"},
      {"i. a\nii. b\n", "<!-- tovel: i. ii. -->\n1. a\n2. b\n"},
      {"b [l](/u){.x} c\n", "b [l](/u)<!-- tovel: {.x} --> c\n"},
      {"| a |\n|---|\n| [b]{.c} |\n", "| a |\n| --- |\n| b |\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(carried_markdown(c.source), c.expected) << c.source;
}

}  // namespace
}  // namespace tovel::render_markdown
