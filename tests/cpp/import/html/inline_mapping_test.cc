// The HTML importer's inline mapping where Python cannot reach it: imports that are not written
// as source (the carrier code's road), the label of an empty code kept there, destinations
// read as a URL parser reads them, and the sibling-position cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ast_json/writer.h"
#include "html5/parser.h"
#include "import/html/importer.h"
#include "import/html/inline_mapping.h"
#include "parse/driver.h"
#include "render/html/pass.h"

namespace tovel::html_import {
namespace {

const ast::InlineList& first_run(const ast::Document& document) {
  return std::get<ast::Paragraph>(document.children.front()).children;
}

TEST(HtmlInlineMapping, NotForSourceKeepsEmptyCodesBreaksAndNoMarks) {
  auto result = import("<p>a<code id=i></code>b</p><h1>x<br>y</h1>", HtmlImportOptions{}, false);
  ASSERT_TRUE(result);
  const ast::InlineList& run = first_run(result->value);
  ASSERT_EQ(run.size(), 3u);
  const auto& code = std::get<ast::Code>(run[1]);
  EXPECT_TRUE(code.value.empty());
  EXPECT_TRUE(code.attrs && code.attrs->id);
  EXPECT_FALSE(code.pos);  // the mark is gone
  // A heading keeps its break when nothing will be written: no report either.
  const auto& heading = std::get<ast::Heading>(result->value.children[1]);
  EXPECT_TRUE(std::holds_alternative<ast::HardBreak>(heading.children[1]));
  EXPECT_TRUE(result->report.diagnostics.empty());
}

TEST(HtmlInlineMapping, FormattingSpansLeaveTheImportWithoutMarks) {
  auto result = import("<p><b>a</b><del>b</del><ins>c</ins></p>", HtmlImportOptions{}, true);
  ASSERT_TRUE(result);
  for (const ast::InlineNode& node : first_run(result->value)) {
    std::visit(
        [](const auto& span) {
          if constexpr (requires { span.pos; }) EXPECT_FALSE(span.pos);
        },
        static_cast<const ast::InlineVariant&>(node));
  }
}

TEST(HtmlInlineMapping, UrlDestinations) {
  struct Case {
    std::string_view value;
    std::string_view expected;
  };
  for (const Case& item : std::vector<Case>{
           {" \x01http://x\x1F ", "http://x"},
           {"my file.pdf", "my%20file.pdf"},
           {"a\tb\nc\rd", "abcd"},
           {"a\fb", "a%0Cb"},
           {"a\xC2\xA0"
            "b",
            "a%C2%A0b"},
           {"\xC3\xA9", "\xC3\xA9"},
           {"  ", ""},
       }) {
    EXPECT_EQ(url_destination(item.value), item.expected) << item.value;
  }
}

TEST(HtmlInlineMapping, SiblingPositionsRebuildWhenTheListChanged) {
  html5::Document dom = html5::parse("<p>a<b>b</b>c</p>");
  Node* p = dom.root()->first_child()->last_child()->first_child();
  std::vector<Node*> children(p->children().begin(), p->children().end());
  SiblingCache cache;
  EXPECT_EQ(sibling_position(cache, p, children, children[2]), 2u);
  EXPECT_EQ(sibling_position(cache, p, children, children[1]), 1u);
  // A stale entry is not trusted: the list given is what counts.
  std::vector<Node*> shorter{children[2]};
  EXPECT_EQ(sibling_position(cache, p, shorter, children[2]), 0u);
  EXPECT_EQ(sibling_position(cache, p, shorter, children[0]), std::nullopt);
}

// The tree as JSON, without the source length (the written source may end differently).
std::string structure(const ast::Document& document) {
  std::string json = ast_json::to_json(document);
  return json.substr(0, json.rfind(",\"srcByteLength\""));
}

// HTML the engine wrote with its carriers imports back to the same inline structure.
TEST(HtmlInlineMapping, CarriedInlinesImportBackToTheirSource) {
  Options carriers;
  carriers.carriers = true;
  Options plain;
  plain.positions = false;
  for (std::string_view source : {
           "a\\*b *s* /e/ _u_ ~t~ {^p^} {,b,} =h= {+i+} {-d-} {~a~>b~}",
           "[x][r] and ![i][r]\n\n[r]: /u \"T\"",
           "<https://a.b> <a@b.c> [t](/v){.c}",
           "`co de` `a`{#i} [k]{kbd=\"\"} line\\\nbreak",
           "`\\x`{=latex} [span]{.c data-x=1}",
       }) {
    ast::Document original = parse::parse_with_options(source, plain);
    auto html = render::html::render_html_owned_with_options(
        parse::parse_with_options(source, carriers), carriers);
    ASSERT_TRUE(html) << source;
    for (auto mode : {HtmlImportMode::kSafe, HtmlImportMode::kRoundtrip}) {
      HtmlImportOptions options;
      options.mode = mode;
      auto written = html_to_tovel(*html, options);
      ASSERT_TRUE(written) << source << "\n" << *html;
      ast::Document back = parse::parse_with_options(written->value, plain);
      EXPECT_EQ(structure(back), structure(original)) << source << "\n"
                                                      << *html << "\n"
                                                      << written->value;
    }
  }
}

}  // namespace
}  // namespace tovel::html_import
