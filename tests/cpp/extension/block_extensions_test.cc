// Internals of the code-callouts and tab-normalize extensions that the Python API cannot reach
// directly: marker and list-line parsing, and the tree walk on nodes the parser does not build.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "extension/code_callouts.h"
#include "extension/tab_normalize.h"
#include "model/ast.h"
#include "model/options.h"
#include "tree_builders.h"

namespace tovel::extension::block_extension_tests {
namespace {

using testing::blocks;
using testing::inlines;
using testing::paragraph;
using testing::text;

// Each row gives the three parts parse_marker must return, or nullopt for a line without a marker.
// Blanks before the marker go to the gap and blanks after it are dropped, so "x <1> \t " has the
// gap " ". The search settles on the last "<", which leaves "a <b" as the code of "a <b<2>". The
// number stays text, so "01" keeps its zero.
TEST(CodeCallouts, MarkersAreTheLastBracketedNumberOfALine) {
  const struct {
    const char* line;
    std::optional<std::vector<std::string>> parts;  // code, gap, number
  } cases[] = {
      {"x = 1  <1>", std::vector<std::string>{"x = 1", "  ", "1"}},
      {"f()<12>", std::vector<std::string>{"f()", "", "12"}},
      {"  <3>", std::vector<std::string>{"", "  ", "3"}},
      {"x <1> \t ", std::vector<std::string>{"x", " ", "1"}},
      {"a <b<2>", std::vector<std::string>{"a <b", "", "2"}},
      {"y\t<01>", std::vector<std::string>{"y", "\t", "01"}},
      {"x <1a>", std::nullopt},
      {"x <>", std::nullopt},
      {"x 1>", std::nullopt},
      {"", std::nullopt},
      {">", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<CalloutMarker> marker = parse_marker(c.line);
    // This has to stop the test on a mismatch, because the lines below dereference c.parts once a
    // marker was found.
    ASSERT_EQ(marker.has_value(), c.parts.has_value()) << c.line;
    if (!marker) continue;
    EXPECT_EQ(std::string(marker->code), (*c.parts)[0]) << c.line;
    EXPECT_EQ(std::string(marker->gap), (*c.parts)[1]) << c.line;
    EXPECT_EQ(std::string(marker->number), (*c.parts)[2]) << c.line;
  }
}

// The number counts only when a space follows the closing bracket, and it comes back as written,
// so "<01> a" yields "01".
TEST(CodeCallouts, ListLinesNeedANumberAndASpace) {
  EXPECT_EQ(item_number(inlines(text("<1> a"))), "1");
  EXPECT_EQ(item_number(inlines(text("<01> a"))), "01");
  EXPECT_EQ(item_number(inlines(text("<1>"))), std::nullopt);
  EXPECT_EQ(item_number(inlines(text("<1>a"))), std::nullopt);
  EXPECT_EQ(item_number(inlines(text("<> a"))), std::nullopt);
  // The prefix must stand in a leading text node; the same characters inside emphasis do not make
  // a list line.
  EXPECT_EQ(item_number(inlines(ast::Emphasis{.children = inlines(text("<1> a"))})), std::nullopt);
  EXPECT_EQ(item_number(inlines()), std::nullopt);
  // Just one space goes with the prefix, so the second space of "<1>  two" survives. Text without
  // a complete prefix comes back unchanged.
  EXPECT_EQ(strip_item_prefix("<1>  two"), " two");
  EXPECT_EQ(strip_item_prefix("plain"), "plain");
  EXPECT_EQ(strip_item_prefix("<open"), "<open");
}

TEST(CodeCallouts, LinesAreCutAtSoftBreaksOnly) {
  // The leading and the doubled soft breaks must not produce empty lines. The hard break stays
  // inside its line, so the first line holds three nodes: "<1> a", the break and "b".
  const ast::InlineList line = inlines(ast::SoftBreak{}, text("<1> a"), ast::HardBreak{}, text("b"),
                                       ast::SoftBreak{}, ast::SoftBreak{}, text("<2> c"));
  const std::vector<ast::InlineList> lines = split_lines(line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 3u);
  EXPECT_EQ(lines[1].size(), 1u);
}

// The tree walk has to reach code held in a fallback, a figure target and a caption, while the
// payload and ordinary text keep their tabs.
TEST(TabNormalize, BlockExtensionFallbackIsRewrittenButNotItsPayload) {
  ast::BlockExtension extension;
  extension.name = "x";
  extension.payload = ast::ExtensionPayload{.format = "text", .value = std::string("a\tb")};
  extension.fallback = ast::BlockNode(ast::CodeBlock{.content = "\tc"});
  ast::Figure figure;
  figure.target = ast::FigureTarget(ast::CodeBlock{.content = "\t\td"});
  figure.caption = inlines(ast::Code{.value = "e\tf"}, text("g\th"));
  ast::Document document;
  document.children = blocks(std::move(extension), std::move(figure));
  const Options options;
  // Each tab in code becomes this string whatever its column: "e\tf" gets two spaces, and "\t\td"
  // gets four.
  const TabNormalize normalize("  ");
  document = normalize.before_render(std::move(document), BeforeRenderContext{options});

  const auto& kept = std::get<ast::BlockExtension>(document.children[0]);
  EXPECT_EQ(*kept.payload->value, "a\tb");
  EXPECT_EQ(std::get<ast::CodeBlock>(*kept.fallback).content, "  c");
  const auto& shown = std::get<ast::Figure>(document.children[1]);
  EXPECT_EQ(std::get<ast::CodeBlock>(*shown.target).content, "    d");
  EXPECT_EQ(std::get<ast::Code>(shown.caption[0]).value, "e  f");
  EXPECT_EQ(std::get<ast::Text>(shown.caption[1]).value, "g\th");
}

// The language holds a quote and angle brackets. They must come out as entities, or the class
// attribute would end early and the rest would turn into markup.
TEST(CodeCallouts, TheLanguageCannotLeaveItsAttribute) {
  ast::ExtensionContainer carrier;
  // The carrier is built by hand and passed straight to the renderer, so no parse or before_render
  // step has touched the language.
  carrier.kind = "code-callouts-code";
  carrier.children = blocks(ast::CodeBlock{.content = "x <1>", .lang = std::string("a\"><b>")});
  const Options options;
  const RenderContext context{options};
  EXPECT_EQ(CodeCallouts().render_extension_carrier(carrier, context),
            "<pre><code class=\"language-a&quot;&gt;&lt;b&gt;\">x <b class=\"callout\" "
            "data-callout=\"1\">1</b></code></pre>");
}

}  // namespace
}  // namespace tovel::extension::block_extension_tests
