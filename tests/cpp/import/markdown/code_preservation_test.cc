#include "import/markdown/code_preservation.h"

#include <gtest/gtest.h>

#include <string>

#include "tree_builders.h"

namespace tovel::import::markdown {
namespace {

using tovel::testing::blocks;
using tovel::testing::inlines;
using tovel::testing::paragraph;
using tovel::testing::text;

ast::InlineNode code(std::string value) { return ast::Code{.value = std::move(value)}; }

const ast::RawInline* raw_at(const ast::InlineList& list, std::size_t i) {
  return std::get_if<ast::RawInline>(&list[i]);
}

TEST(RawHtmlCode, CarriesEveryCharacterExactly) {
  struct Case {
    std::string_view code;
    std::string_view html;
  };
  const Case cases[] = {
      {"a-b", "<code>a&#45;b</code>"},
      {"a\r\nb", "<code>a<!---->&#10;<!---->b</code>"},
      {"a\rb", "<code>a<!---->&#10;<!---->b</code>"},
      {"x@y", "<code>x&#64;<!---->y</code>"},
      {" \t~", "<code>&#32;&#9;&#126;</code>"},
      {"\xC3\xA9"
       "9\x01",
       "<code>\xC3\xA9"
       "9\x01</code>"},
      {"", "<code></code>"},
  };
  for (const Case& c : cases) EXPECT_EQ(raw_html_code(c.code), c.html) << c.code;
}

TEST(PreserveHtmlCode, LevelZeroRewritesOnlySuspectSpansThatNeedIt) {
  // A plain span stays; an empty one alone in its paragraph is probed; one with a line break
  // inside a link is rewritten without a probe; a span with attributes is never touched.
  ast::Document document;
  ast::Link link{.href = "u", .children = inlines(code("a\nb"))};
  ast::Code with_attrs{.value = "", .attrs = tovel::testing::id_attrs("k")};
  document.children =
      blocks(paragraph(inlines(code("plain"), text(" "), ast::InlineNode(std::move(link)),
                               ast::InlineNode(std::move(with_attrs)))));
  CodeLines lines = {1, 2, 3};
  const auto losses = preserve_html_code_for_writing(document, 0, lines);
  ASSERT_EQ(losses.size(), 1u);
  EXPECT_EQ(losses[0].line, 2u);
  EXPECT_EQ(losses[0].kind, MarkdownImportLossKind::RawCodeFallback);
  EXPECT_EQ(losses[0].message,
            "Preserved a code payload as raw HTML; targets and profiles that escape or omit raw "
            "HTML change its code structure and content");
  EXPECT_EQ(lines, (CodeLines{1, 3}));
  const auto& run = std::get<ast::Paragraph>(document.children[0]).children;
  EXPECT_TRUE(std::holds_alternative<ast::Code>(run[0]));
  const auto& in_link = std::get<ast::Link>(run[2]).children;
  ASSERT_NE(raw_at(in_link, 0), nullptr);
  EXPECT_EQ(raw_at(in_link, 0)->content, "<code>a<!---->&#10;<!---->b</code>");
  EXPECT_TRUE(std::holds_alternative<ast::Code>(run[3]));
}

TEST(PreserveHtmlCode, LevelOneRewritesEverySpanWithoutAttributes) {
  ast::Document document;
  document.children = blocks(paragraph(inlines(code("a-b"), text(" x"))));
  document.footnotes["n"] = blocks(paragraph(inlines(code("y"))));
  CodeLines lines = {std::nullopt};  // shorter than the spans: the rest count as lineless
  const auto losses = preserve_html_code_for_writing(document, 1, lines);
  ASSERT_EQ(losses.size(), 2u);
  EXPECT_FALSE(losses[0].line);
  EXPECT_FALSE(losses[1].line);
  EXPECT_TRUE(lines.empty());
  const auto& body = std::get<ast::Paragraph>(document.children[0]).children;
  EXPECT_EQ(raw_at(body, 0)->content, "<code>a&#45;b</code>");
  EXPECT_EQ(raw_at(body, 0)->format, "html");
  const auto& note = std::get<ast::Paragraph>(document.footnotes["n"][0]).children;
  EXPECT_EQ(raw_at(note, 0)->content, "<code>y</code>");
}

TEST(PreserveHtmlCode, ProbedSpanStaysOnlyWhenItReadsBackAlone) {
  // Whatever the writer can do with a line break in code, the outcome is consistent: a span
  // that stays is one the probe wrote and read back; a rewritten one has its loss.
  for (const bool heading : {false, true}) {
    ast::Document document;
    ast::InlineList run = inlines(text("x "), code("a\nb"));
    if (heading) {
      document.children = blocks(tovel::testing::heading(std::move(run)));
    } else {
      document.children = blocks(paragraph(std::move(run)));
    }
    CodeLines lines = {7};
    const auto losses = preserve_html_code_for_writing(document, 0, lines);
    EXPECT_EQ(losses.size() + lines.size(), 1u);
  }
}

}  // namespace
}  // namespace tovel::import::markdown
