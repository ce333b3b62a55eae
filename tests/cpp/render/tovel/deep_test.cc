#include <gtest/gtest.h>

#include <string>

#include "engine/tovel_entries.h"
#include "render/tovel/writer.h"
#include "test_support.h"

namespace tovel::render_tovel {
namespace {

// Spans nested `depth` levels around one word.
ast::Document nested_spans(std::size_t depth) {
  ast::InlineList inner{ast::InlineNode(ast::Text{"x", {}})};
  for (std::size_t i = 0; i < depth; ++i) {
    ast::Span span;
    span.children = std::move(inner);
    inner = ast::InlineList{ast::InlineNode(std::move(span))};
  }
  ast::Paragraph paragraph;
  paragraph.children = std::move(inner);
  ast::Document document;
  document.children.push_back(ast::BlockNode(std::move(paragraph)));
  return document;
}

TEST(TovelDeepTrees, TheWriterFitsASmallStack) {
  testing::run_on_small_stack([] {
    // As deep as the parser nests, through the formatter.
    std::string source(190, '[');
    source += "x";
    for (int i = 0; i < 190; ++i) source += "]{}";
    EXPECT_FALSE(engine::to_tovel(source).empty());
    std::string marks;
    for (int i = 0; i < 190; ++i) marks += "{*";
    marks += "x";
    for (int i = 0; i < 190; ++i) marks += "*}";
    EXPECT_FALSE(engine::to_tovel(marks).empty());
    // As deep as the render ceiling lets a built tree be: written or refused, never a crash.
    const auto written = render_tovel(nested_spans(431));
    if (!written) EXPECT_FALSE(written.error().message().empty());
    // Past the ceiling: the depth refusal.
    const auto refused = render_tovel(nested_spans(440));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "the tovel renderer refused: the tree is deeper than its ceiling of 432 levels");
  });
}

}  // namespace
}  // namespace tovel::render_tovel
