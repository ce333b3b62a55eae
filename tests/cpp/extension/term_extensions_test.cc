// Internals of the index and colour-swatch extensions that the Python API cannot reach: an
// index budget smaller than the first entry, and the reading of colour values.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "extension/color_swatch.h"
#include "extension/index_terms.h"
#include "extension/registry.h"
#include "model/ast.h"
#include "model/extension.h"
#include "model/options.h"
#include "common/budgets.h"
#include "tree_builders.h"

namespace tovel::extension::term_extension_tests {
namespace {

using testing::blocks;
using testing::inlines;
using testing::paragraph;
using testing::text;

TEST(Index, ABudgetSmallerThanTheFirstEntryWritesAnEmptyList) {
  Index index;
  Options options;
  ast::Document document;
  document.children = blocks(
      paragraph(inlines(ast::InlineExtension{.name = "index", .content = inlines(text("Apple"))})));
  // This pass has to come before rendering, since it records the occurrences the list is built
  // from. The key is the lower-cased "apple", while the list below still shows "Apple".
  document = index.before_render(std::move(document), {options});
  EXPECT_EQ(index.occurrences().at("apple"), 1u);
  const ast::ExtensionContainer carrier{.kind = "tovel-index-list"};
  {
    // Five is less than the single entry needs, so the entry is left out but the list element is
    // still written. The remaining budget then reads 0, not 5. The context's 1 indents the closing
    // tag by two spaces; with 0 below it has no indent.
    const common::index_budget::IndexBudgetGuard budget(5);
    EXPECT_EQ(index.render_extension_carrier(carrier, RenderContext{options, 1}),
              "<ul class=\"index\">\n\n  </ul>");
    EXPECT_EQ(common::index_budget::REMAINING, 0u);
  }
  {
    // A new guard gives this scope its own budget, as the previous one was used up. The same index
    // object is rendered again without another before_render, so rendering must not consume the
    // recorded occurrences.
    const common::index_budget::IndexBudgetGuard budget(1'000'000);
    Options labelled;
    // The literal is split because a hex escape takes in as many hex digits as follow, and the "c"
    // of "ck" would become part of it.
    labelled.labels.emplace("indexBackref",
                            "Zur\xC3\xBC"
                            "ck zu");
    const auto html = index.render_extension_carrier(carrier, RenderContext{labelled, 0});
    EXPECT_NE(html->find("aria-label=\"Zur\xC3\xBC"
                         "ck zu Apple\""),
              std::string::npos)
        << *html;
  }
  {
    const common::index_budget::IndexBudgetGuard budget(1'000'000);
    EXPECT_EQ(index.render_extension_carrier(carrier, RenderContext{options, 0}),
              "<ul class=\"index\">\n  <li>Apple <a href=\"#idx-apple-1\" class=\"index-backref\" "
              "aria-label=\"Back to Apple\">\xE2\x86\xA9</a></li>\n</ul>");
  }
}

TEST(ColorSwatch, ChannelsReadPlainIntegersAndSkipTransparency) {
  using Channels = std::optional<std::array<std::uint8_t, 3>>;
  // Recognising a value and reading its channels are separate steps: every row counts as a colour,
  // even where the channels are nullopt. In short hex each digit is doubled, so #f80 gives ff, 88,
  // 00, or 255, 136, 0. Zero alpha yields no channels, but alpha 01 does. Integers above 255 are
  // clamped up to 65535, while 65536 fails to parse.
  const struct {
    std::string_view value;
    Channels channels;
  } cases[] = {
      {"#f80", std::array<std::uint8_t, 3>{255, 136, 0}},
      {"#f808", std::array<std::uint8_t, 3>{255, 136, 0}},
      {"#f800", std::nullopt},
      {"#FF8800", std::array<std::uint8_t, 3>{255, 136, 0}},
      {"#ff880001", std::array<std::uint8_t, 3>{255, 136, 0}},
      {"#ff880000", std::nullopt},
      {"rgb(1,2,3)", std::array<std::uint8_t, 3>{1, 2, 3}},
      {"rgba(1 2 3 / 50%)", std::array<std::uint8_t, 3>{1, 2, 3}},
      {"rgb(300, 65535, 0)", std::array<std::uint8_t, 3>{255, 255, 0}},
      {"rgb(65536, 0, 0)", std::nullopt},
      {"rgb(1, 2)", std::nullopt},
      {"rgb(1.5, 2, 3)", std::nullopt},
      {"hsl(1, 2%, 3%)", std::nullopt},
      {"red", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(is_colour_value(c.value)) << c.value;
    EXPECT_EQ(colour_channels(c.value), c.channels) << c.value;
  }
  // None of these is a colour at all: wrong digit counts, missing arguments, an upper-case
  // function name, a space before the bracket, an unclosed bracket, a negative number or an
  // unknown word.
  for (std::string_view other : {"#12345", "rgb()", "rgb(,)", "RGB(1,2,3)", "rgb (1,2,3)",
                                 "rgb(1,2,3", "rgb(-1,2,3)", "reed", "", "#", "# 123"}) {
    EXPECT_FALSE(is_colour_value(other)) << other;
  }
  // Leading zeros are accepted, but a sign or an empty string is not.
  EXPECT_EQ(parse_integer_byte("007"), 7);
  EXPECT_EQ(parse_integer_byte("+7"), std::nullopt);
  EXPECT_EQ(parse_integer_byte(""), std::nullopt);
}

// Every document extension of the engine at once, over one document that gives each of them
// work, nested in the places their walks enter; run under the sanitizers in CI.
TEST(DocumentExtensions, AllTogetherOverNestedMarkup) {
  // The options hold plain pointers, so this vector owns the extensions and must outlive the
  // conversion. Growing it moves the owners, not the objects, so pointers already handed out stay
  // valid.
  std::vector<std::unique_ptr<TovelExtension>> owned;
  Options options;
  for (std::string_view key :
       {"heading-reference", "heading-level-shift", "toc", "table-of-contents", "heading-numbers",
        "heading-permalinks", "external-links", "glossary", "index", "color-swatch"}) {
    owned.push_back(by_key(key));
    options.extensions.push_back(owned.back().get());
  }
  // Index terms and heading references sit in a paragraph, a quoted heading, an inline note, a
  // table cell, a caption and a glossary entry, and one contents container is nested in another.
  // "Alpha" and "alpha" share a key, so the quoted one is the second occurrence and gives
  // #idx-alpha-2. [[Gone]] matches no heading and must stay as typed.
  const std::string source =
      "# Intro\n\n:index[Alpha] [x](https://x.org)\n\n::: toc \"Contents [[Intro]]\"\nBody.\n\n::: "
      "toc\n:::\n:::\n\n"
      "## Setup\n\nSee </#Setup>, [[Setup]], [[Gone]] and :term[API] "
      ":color[#f80]{contrast=1} ^[note [[Intro]] :index[Beta]] {+[[Setup]]+}.\n\n"
      "> ### Quoted :index[alpha]\n\n::: glossary\n:: API\n: Interface [[Setup]].\n:::\n\n"
      "| a |\n|---|\n| :index[Cell] [[Intro]] |\n^ Caption [[Intro]] :index[Cap]\n\n"
      "::: index \"Index\"\n:::\n\n[^n]: # Note heading\n\n    ::: index\n    :::\n";
  const auto html = engine::try_to_html_with_options(source, options);
  ASSERT_TRUE(html.has_value());
  for (std::string_view expected :
       {"<nav class=\"toc\" aria-labelledby=\"adm-1\">",
        "<span class=\"section-number\">1.1</span>",
        "<a href=\"#Setup\" class=\"heading-ref\">Setup</a>", "[[Gone]]", "class=\"permalink\"",
        "target=\"_blank\"", "<dt id=\"gloss-API\">", "href=\"#idx-alpha-2\"",
        "class=\"swatch-label\""}) {
    EXPECT_NE(html->find(expected), std::string::npos) << expected << "\n" << *html;
  }
  // No data-heading-ref attribute may be left in the output, not even for the reference that could
  // not be resolved.
  EXPECT_EQ(html->find("data-heading-ref"), std::string::npos);
}

}  // namespace
}  // namespace tovel::extension::term_extension_tests
