// The image fence's rewrite: which targets and blocks it touches, and the inline form, which
// no Python entry turns on.
#include "extension/img_fence.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "model/options.h"
#include "tree_builders.h"

namespace tovel::extension::img_fence_tests {
namespace {

using tovel::testing::blocks;

// Builds the fence that every test here starts from: a code block whose language is exactly "img",
// holding the picture source as its content. Leaving out attrs gives an empty optional, not an
// empty attribute set.
ast::CodeBlock picture_block(std::string content, ast::OptAttrs attrs = {}) {
  ast::CodeBlock code;
  code.content = std::move(content);
  code.lang = std::string("img");
  code.attrs = std::move(attrs);
  return code;
}

// Calls the hook directly on a fresh ImgFence with default permissions, so no parser or renderer
// takes part. The document is taken by value: a caller that passes an lvalue keeps its own for a
// second run.
ast::Document rewritten(ast::Document document, bool html) {
  const Options options;
  const BeforeRenderContext context{.options = options, .html = html};
  return ImgFence().before_render(std::move(document), context);
}

TEST(ImgFence, OnlyAnHtmlRenderRewritesAndFootnoteBodiesAreIncluded) {
  ast::Document document;
  document.children = blocks(picture_block("<svg/>"));
  document.footnotes["n"] = blocks(picture_block("<svg/>"));
  // Passes a copy, because the same tree is rewritten again below, where it is finally moved.
  const ast::Document other = rewritten(document, false);
  EXPECT_TRUE(std::holds_alternative<ast::CodeBlock>(other.children.front()));
  const ast::Document html = rewritten(std::move(document), true);
  // Both pointers refer into html, which outlives the loop. The at("n") lookup throws if the
  // rewrite lost the footnote.
  for (const ast::BlockNode* block : {&html.children.front(), &html.footnotes.at("n").front()}) {
    const auto* raw = std::get_if<ast::RawBlock>(block);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->format, "html");
    EXPECT_EQ(raw->origin, ast::RawOrigin::EngineImage);
    EXPECT_TRUE(raw->content.starts_with("<img src=\"data:image/svg+xml,"));
  }
}

TEST(ImgFence, RefusedPicturesAreCodeAndFigureQuotesAreEntered) {
  ast::Figure figure;
  ast::BlockQuote quote;
  quote.children = blocks(picture_block("<svg/>"));
  // The picture now sits two levels down, in a quote that is itself the target of a figure, so the
  // rewrite has to descend through both to reach it.
  figure.target = ast::FigureTarget(std::move(quote));
  ast::Document document;
  document.children = blocks(picture_block("<p>no</p>"), std::move(figure));
  const ast::Document html = rewritten(std::move(document), true);
  // std::get throws when the node is still a CodeBlock, so this also checks that a refused picture
  // is turned into raw output and not left alone.
  const auto& refused = std::get<ast::RawBlock>(html.children[0]);
  EXPECT_EQ(refused.origin, ast::RawOrigin::EngineCode);
  EXPECT_EQ(refused.content,
            "<pre><code class=\"language-img\">&lt;p&gt;no&lt;/p&gt;</code></pre>");
  const auto& kept = std::get<ast::Figure>(html.children[1]);
  // The figure itself stays a node that is yet to be rendered; only the block inside its quote is
  // replaced.
  EXPECT_FALSE(kept.rendered);
  const auto& inner = std::get<ast::BlockQuote>(*kept.target);
  EXPECT_TRUE(std::holds_alternative<ast::RawBlock>(inner.children.front()));
}

TEST(ImgFence, InlineFormPutsTheAuthorsAttributesFirstInPlaceOfThePicturesOwn) {
  SvgPermissions permissions;
  permissions.allow_inline_svg = true;
  const ImgFence fence(permissions);
  ast::Attrs attrs;
  attrs.id = std::string("pic");
  // Each key meets a different fate in the expected text: "inline" selects the form and is not
  // written, width 50 replaces the picture's 10, and onclick is dropped. The picture's height
  // survives because no key here overrides it.
  attrs.key_values = {{"inline", ""}, {"width", "50"}, {"onclick", "x"}};
  const ast::CodeBlock block =
      picture_block("<svg width=\"10\" height='5'><rect/></svg>", ast::OptAttrs(attrs));
  // The second pass puts the namespace back in front of everything.
  EXPECT_EQ(img_fence::render_code_block(block, fence),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"pic\" width=\"50\" "
            "height=\"5\"><rect/></svg>");
  // Without the permission the "inline" attribute is ignored and still left out.
  const std::string image = img_fence::render_code_block(block, ImgFence());
  EXPECT_TRUE(image.starts_with("<img src="));
  // The picture source does not contain the word "inline", so a hit could come only from the
  // attribute.
  EXPECT_EQ(image.find("inline"), std::string::npos);
}

}  // namespace
}  // namespace tovel::extension::img_fence_tests
