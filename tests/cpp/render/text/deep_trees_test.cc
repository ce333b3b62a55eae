// The plain-text and ANSI writers walk trees far deeper than their ceiling without recursing:
// on a small stack, everything below the ceiling is left out and the ceiling is recorded.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/render_depth.h"
#include "render/text/ansi_writer.h"
#include "render/text/plain_writer.h"
#include "test_support.h"
#include "tree_builders.h"

namespace tovel::render_text {
namespace {

using tovel::testing::blocks;
using tovel::testing::inlines;
using tovel::testing::paragraph;
using tovel::testing::text;

constexpr std::size_t kLevels = 3000;

std::size_t occurrences(std::string_view text, std::string_view piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string_view::npos;
       at = text.find(piece, at + piece.size())) {
    ++count;
  }
  return count;
}

// Lists nested in list items, each item a paragraph and the next list.
ast::Document nested_lists() {
  ast::BlockList body;
  for (std::size_t i = 0; i < kLevels; ++i) {
    ast::BlockList children = blocks(paragraph("x"));
    for (ast::BlockNode& block : body) children.push_back(std::move(block));
    ast::List list;
    list.items.push_back(ast::ListItem{.children = std::move(children)});
    body = blocks(std::move(list));
  }
  ast::Document document;
  document.children = std::move(body);
  return document;
}

// Emphasis nested in emphasis around one text.
ast::Document nested_emphasis() {
  ast::InlineList run = inlines(text("deep"));
  for (std::size_t i = 0; i < kLevels; ++i)
    run = inlines(ast::Emphasis{.children = std::move(run)});
  ast::Document document;
  document.children = blocks(paragraph(std::move(run)));
  return document;
}

TEST(TextWritersDeepTrees, PastTheCeilingOnASmallStack) {
  const ast::Document lists = nested_lists();
  const ast::Document emphasis = nested_emphasis();
  using Writer = std::function<std::string(const ast::Document&)>;
  const Writer plain = [](const ast::Document& document) {
    return render_plain::render_plain_text_inner(document, Typography::Glyphs, HeadingIdSettings{});
  };
  const Writer ansi = [](const ast::Document& document) {
    return render_ansi::render_ansi_inner(document, Typography::Glyphs, HeadingIdSettings{});
  };
  struct Case {
    const char* name;
    const Writer& writer;
    std::string_view reached;
    const ast::Document& document;
    std::string_view piece;
    std::size_t count;
  };
  // A list at block depth d holds its items' blocks at d + 2, and a list at 432 or deeper is
  // left out whole: the lists at 0, 2, ..., 430 are written, each with its one marker. Every
  // emphasis at inline level 0 to 432 is written; the runs below are left out.
  const Case cases[] = {
      {"plain lists", plain, "plain", lists, "- x", 216},
      {"ansi lists", ansi, "ansi", lists, "\x1b[36m•\x1b[0m x", 216},
      {"plain emphasis", plain, "plain", emphasis, "deep", 0},
      {"ansi emphasis", ansi, "ansi", emphasis, "\x1b[3m", 433},
  };
  for (const Case& c : cases) {
    tovel::testing::run_on_small_stack([&] {
      common::render_depth::ReachedScope scope;
      const std::string out = c.writer(c.document);
      EXPECT_EQ(occurrences(out, c.piece), c.count) << c.name;
      EXPECT_EQ(scope.reached(), c.reached) << c.name;
    });
  }
}

}  // namespace
}  // namespace tovel::render_text
