#include <gtest/gtest.h>

#include <string>
#include <string_view>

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

// One word inside `depth` inline containers, the kinds taken in turn from `kinds`
// ("e" emphasis, "l" link, "s" span, "i" insertion, "n" inline note, "x" extension).
ast::Document nested_inlines(std::string_view kinds, std::size_t depth) {
  ast::InlineList inner{ast::InlineNode(ast::Text{"x", {}})};
  for (std::size_t i = 0; i < depth; ++i) {
    ast::InlineNode node;
    switch (kinds[i % kinds.size()]) {
      case 'e': {
        ast::Emphasis emphasis;
        emphasis.children = std::move(inner);
        node = ast::InlineNode(std::move(emphasis));
        break;
      }
      case 'l': {
        ast::Link link;
        link.href = "u";
        link.children = std::move(inner);
        node = ast::InlineNode(std::move(link));
        break;
      }
      case 'i': {
        ast::CriticInsert insert;
        insert.children = std::move(inner);
        node = ast::InlineNode(std::move(insert));
        break;
      }
      case 'n': {
        ast::Footnote note;
        note.inline_ = std::move(inner);
        node = ast::InlineNode(std::move(note));
        break;
      }
      case 'x': {
        ast::InlineExtension extension;
        extension.name = "k";
        extension.content = std::move(inner);
        node = ast::InlineNode(std::move(extension));
        break;
      }
      default: {
        ast::Span span;
        span.children = std::move(inner);
        node = ast::InlineNode(std::move(span));
        break;
      }
    }
    // Moved in, not copied from an initializer list: a copy per level would copy the tree.
    inner = ast::InlineList();
    inner.push_back(std::move(node));
  }
  ast::Paragraph paragraph;
  paragraph.children = std::move(inner);
  ast::Document document;
  document.children.push_back(ast::BlockNode(std::move(paragraph)));
  return document;
}

// The inline writer walks its nesting: every container kind, alone and mixed, as deep as the
// ceiling lets a tree be and far past it, on a small stack. Up to the ceiling the text is
// written or refused with a message; past it the depth refusal is the answer.
TEST(TovelDeepTrees, InlineNestingNeverRecurses) {
  testing::run_on_small_stack([] {
    for (std::string_view kinds : {"e", "l", "s", "i", "n", "x", "elsinx"}) {
      SCOPED_TRACE(std::string(kinds));
      const auto written = render_tovel(nested_inlines(kinds, 431));
      if (written) {
        EXPECT_NE(written->find('x'), std::string::npos);
      } else {
        EXPECT_FALSE(written.error().message().empty());
      }
      const auto refused = render_tovel(nested_inlines(kinds, 100000));
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message(),
                "the tovel renderer refused: the tree is deeper than its ceiling of 432 levels");
    }
  });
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
