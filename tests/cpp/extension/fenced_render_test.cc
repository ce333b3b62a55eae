// The fenced diagram renderer's presets and the target rule of the block rewrites, seen on
// trees built here.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "extension/details.h"
#include "extension/fenced_render.h"
#include "extension/math_block.h"
#include "extension/registry.h"
#include "model/ast.h"
#include "model/options.h"
#include "tree_builders.h"

namespace tovel::extension::fenced_render_tests {
namespace {

using testing::blocks;
using testing::paragraph;

// All the presets are one class under one name(), and diagram_key() tells them apart. In this
// table the JSON presets use a div and the text presets a pre.
TEST(FencedRender, RegistryPresets) {
  const struct {
    const char* key;
    std::vector<std::string> languages;
    const char* css_class;
    const char* tag;
    ContentMode mode;
  } cases[] = {
      {"fenced-render", {"mermaid"}, "mermaid", "pre", ContentMode::Text},
      {"fenced-render-abc", {"abc"}, "abc", "pre", ContentMode::Text},
      {"fenced-render-chart", {"chart"}, "chart", "div", ContentMode::Json},
      {"fenced-render-d2", {"d2"}, "d2", "pre", ContentMode::Text},
      {"fenced-render-graphviz", {"dot", "graphviz"}, "graphviz", "pre", ContentMode::Text},
      {"fenced-render-plantuml", {"plantuml", "puml"}, "plantuml", "pre", ContentMode::Text},
      {"fenced-render-vega-lite", {"vega-lite"}, "vega-lite", "div", ContentMode::Json},
      {"fenced-render-wavedrom", {"wavedrom"}, "wavedrom", "pre", ContentMode::Text},
  };
  for (const auto& c : cases) {
    // The returned owner is kept in a local because the pointer below refers into it and is used
    // until the end of the loop body.
    const auto object = by_key(c.key);
    // The cast gives null when a key leads to another extension, and the assertion then ends the
    // test before the pointer is used.
    const auto* fenced = dynamic_cast<const FencedRender*>(object.get());
    ASSERT_NE(fenced, nullptr) << c.key;
    EXPECT_EQ(fenced->name(), "fenced-render");
    EXPECT_EQ(fenced->diagram_key(), c.css_class);
    const FencedRenderOptions& options = fenced->options();
    EXPECT_EQ(options.languages, c.languages) << c.key;
    EXPECT_EQ(options.css_class, c.css_class);
    // A preset sets no label or figure class of its own: both derive from the CSS class, so "abc"
    // gives the label "abc" and the figure class "abc-figure".
    EXPECT_EQ(options.accessible_label, c.css_class);
    EXPECT_EQ(options.figure_class, std::string(c.css_class) + "-figure");
    EXPECT_EQ(options.tag, c.tag);
    EXPECT_EQ(options.content_mode, c.mode);
    EXPECT_FALSE(options.wrap_in_figure);
  }
  // No language and no class: an empty class, label and key.
  const FencedRender bare(
      FencedRenderOptions::make({}, std::nullopt, std::nullopt, ContentMode::Text));
  EXPECT_EQ(bare.diagram_key(), "");
  EXPECT_EQ(bare.options().figure_class, "-figure");
}

TEST(FencedRender, WithoutALabelNoRoleIsAdded) {
  // An empty class makes the label empty too, and then class, role and aria-label are all left
  // out. The final newline of the code is dropped as well.
  FencedRenderOptions options =
      FencedRenderOptions::make({"x"}, "", std::nullopt, ContentMode::Text);
  const ast::CodeBlock code{.content = "a\n", .lang = std::string("x")};
  EXPECT_EQ(rendered_html(code, options, nullptr, false), "<pre>a</pre>");
}

// The fenced rewrites leave other targets alone; the container rewrites run for every target.
TEST(BlockExtensions, OnlyTheFencedRewritesDependOnTheTarget) {
  ast::Document document;
  document.children =
      blocks(ast::CodeBlock{.content = "x\n", .lang = std::string("mermaid")},
             ast::CodeBlock{.content = "y\n", .lang = std::string("math")},
             ast::Admonition{.kind = "details", .children = blocks(paragraph("z"))});
  const Options options;
  // The last flag is what differs from the html context further down. While it is false, the
  // fenced rewrites must hand back their code blocks untouched.
  const BeforeRenderContext plain{options, false, false};
  document = by_key("fenced-render")->before_render(std::move(document), plain);
  document = MathBlock().before_render(std::move(document), plain);
  document = Details().before_render(std::move(document), plain);
  EXPECT_TRUE(std::holds_alternative<ast::CodeBlock>(document.children[0].as_variant()));
  EXPECT_TRUE(std::holds_alternative<ast::CodeBlock>(document.children[1].as_variant()));
  // The container rewrite has already happened for this target, in contrast to the two code
  // blocks.
  EXPECT_EQ(std::get<ast::ExtensionContainer>(document.children[2]).kind, "tovel-details");

  // The second round works on the same tree, which is possible only because the first left both
  // code blocks as they were. Details is not run again, since its block is already a carrier.
  const BeforeRenderContext html{options, false, true};
  document = by_key("fenced-render")->before_render(std::move(document), html);
  document = MathBlock().before_render(std::move(document), html);
  // Now the code blocks are replaced by raw HTML, each without the newline that ended its content.
  // The diagram carries the role and label that the test with an empty class does without.
  EXPECT_EQ(std::get<ast::RawBlock>(document.children[0]).content,
            "<pre class=\"mermaid\" role=\"img\" aria-label=\"mermaid\">x</pre>");
  EXPECT_EQ(std::get<ast::RawBlock>(document.children[1]).content,
            "<div class=\"math display\">\\[y\\]</div>");
}

}  // namespace
}  // namespace tovel::extension::fenced_render_tests
