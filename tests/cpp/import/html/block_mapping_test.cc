// The HTML importer's block-side internals that `from_html` cannot reach directly: caption
// lines, the admonition title index and the helpers of the block mappings. What a user sees of
// the mapping is tested through `from_html` (tests/python/test_from_html_blocks.py).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "html5/parser.h"
#include "import/html/admonition_titles.h"
#include "import/html/captions.h"
#include "import/html/importer.h"
#include "tree_builders.h"

namespace tovel::html_import {
namespace {

using import::HtmlImportMode;
using testing::inlines;

// The first element named `name` in document order.
Node* find_element(const html5::Document& dom, std::string_view name) {
  std::vector<Node*> stack{dom.root()};
  while (!stack.empty()) {
    Node* top = stack.back();
    stack.pop_back();
    if (local_name(top) == name) return top;
    for (Node* child = top->last_child(); child != nullptr; child = child->previous_sibling()) {
      stack.push_back(child);
    }
  }
  return nullptr;
}

// A caption is one line: its edges are trimmed, its attributes reported as dropped, and the
// element is charged like any other.
TEST(HtmlCaptions, TrimmedChargedAndAttributesDropped) {
  HtmlImportOptions options;
  Importer importer(options, true,
                    html5::parse("<figcaption class=c>\n  Cap  tion\n</figcaption>"));
  Node* caption = find_element(importer.dom, "figcaption");
  ASSERT_NE(caption, nullptr);
  auto run = importer.caption_inlines(caption, "/figcaption[1]", 1, "figcaption");
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(*run, inlines(testing::text("Cap tion")));
  EXPECT_EQ(importer.visited, 2u);  // the element and its text
  ASSERT_EQ(importer.diagnostics.size(), 1u);
  EXPECT_EQ(importer.diagnostics[0].message,
            "Dropped class=\"c\" on <figcaption>: a caption line carries no attributes");

  auto too_deep = importer.caption_inlines(caption, "/figcaption[1]", 129, "figcaption");
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error(), HtmlImportError::DepthLimit);
}

// The engine's HTML for an admonition: its title carries the id the writer numbered.
std::string admonition(std::string_view id) {
  return fmt::format(
      "<aside class='admonition note' aria-labelledby='{0}'><p class=admonition-title "
      "id='{0}'>T</p><p>x</p></aside>",
      id);
}

std::vector<const Node*> titles_of(const html5::Document& dom) {
  std::vector<const Node*> found;
  std::vector<const Node*> stack{dom.root()};
  while (!stack.empty()) {
    const Node* top = stack.back();
    stack.pop_back();
    if (is_counted_admonition_title(top)) found.push_back(top);
    for (const Node* child = top->last_child(); child != nullptr;
         child = child->previous_sibling()) {
      stack.push_back(child);
    }
  }
  return found;
}

TEST(HtmlAdmonitionTitles, RanksFollowRemovals) {
  html5::Document dom =
      html5::parse(admonition("adm-1") + admonition("adm-2") + admonition("adm-3"));
  std::vector<const Node*> titles = titles_of(dom);
  ASSERT_EQ(titles.size(), 3u);
  auto index = AdmonitionTitleIndex::build(titles[1], {});
  EXPECT_EQ(index.title_id(titles[0]), "adm-1");
  EXPECT_EQ(index.title_id(titles[2]), "adm-3");
  index.remove_subtree(titles[0]->parent());
  EXPECT_EQ(index.title_id(titles[0]), std::nullopt);
  EXPECT_EQ(index.title_id(titles[1]), "adm-1");
  EXPECT_EQ(index.title_id(titles[2]), "adm-2");
  // A node taken before the build is left out.
  auto without_first = AdmonitionTitleIndex::build(titles[1], {titles[0]->parent()});
  EXPECT_EQ(without_first.title_id(titles[2]), "adm-2");
}

TEST(HtmlAdmonitionTitles, TakenIdsGetSuffixes) {
  html5::Document dom =
      html5::parse("<p id=adm-1>a</p><p id=adm-1-2>b</p><p id=adm->c</p>" + admonition("adm-1"));
  std::vector<const Node*> titles = titles_of(dom);
  ASSERT_EQ(titles.size(), 1u);
  auto index = AdmonitionTitleIndex::build(titles[0], {});
  EXPECT_EQ(index.id_counts.count("adm-"), 1u);  // four bytes are enough
  EXPECT_EQ(index.title_id(titles[0]), "adm-1-3");
  // Removing the holder of "adm-1-2" frees that suffix for the next query.
  const Node* second = titles[0]->parent()->previous_sibling()->previous_sibling();
  ASSERT_EQ(attribute(second, "id"), "adm-1-2");
  index.remove_node(second);
  EXPECT_EQ(index.title_id(titles[0]), "adm-1-2");
}

TEST(HtmlAdmonitionTitles, OnlyTitlesTheAsidePointsAtCount) {
  html5::Document dom = html5::parse(
      "<aside class='admonition note'><p class=admonition-title id=adm-1>T</p></aside>"
      "<aside class='admonition note' aria-labelledby=other><p class=admonition-title "
      "id=adm-1>T</p></aside>");
  EXPECT_TRUE(titles_of(dom).empty());
}

// MathML: where the TeX comes from, the fallback image it consumes, and linear text.
TEST(HtmlMath, TexSourcesAndFallbackImages) {
  struct Case {
    std::string_view html;
    std::optional<Importer::TexSource> source;
    std::string_view tex;
    bool consumes_image;
  };
  const Case cases[] = {
      {"<math><semantics><mi>x</mi><annotation encoding=' Application/X-TeX '>x^2</annotation>"
       "</semantics></math>",
       Importer::TexSource::Annotation, "x^2", false},
      {"<math><semantics><annotation encoding=mathml>no</annotation></semantics></math>",
       std::nullopt, "", false},
      {"<math alttext=' a+b '><mi>a</mi></math>", Importer::TexSource::Alttext, "a+b", false},
      {"<span style='display: none !important'><math></math></span> <img alt='y'>",
       Importer::TexSource::FallbackAlt, "y", true},
      {"<span><math></math></span><img alt='y'>", std::nullopt, "", false},
      {"<math alttext=q></math><!--c--><img alt=q>", Importer::TexSource::Alttext, "q", true},
      {"<math alttext=q></math><b>x</b><img alt=q>", Importer::TexSource::Alttext, "q", false},
  };
  for (const Case& item : cases) {
    HtmlImportOptions options;
    Importer importer(options, true, html5::parse(item.html));
    Node* math = find_element(importer.dom, "math");
    ASSERT_NE(math, nullptr) << item.html;
    auto tex = importer.math_tex(math);
    EXPECT_EQ(tex.has_value(), item.source.has_value()) << item.html;
    if (!tex || !item.source) continue;
    EXPECT_EQ(tex->first, *item.source) << item.html;
    EXPECT_EQ(tex->second, item.tex) << item.html;
    auto mapped = importer.inline_math(math, "/math[1]", 1);
    ASSERT_TRUE(mapped.has_value() && mapped->has_value()) << item.html;
    EXPECT_EQ(importer.consumed_fallback_images.size(), item.consumes_image ? 1u : 0u) << item.html;
  }
}

TEST(HtmlMath, LinearText) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"<math><mrow><mi>x</mi><mo>+</mo><mn>1</mn></mrow></math>", "x+1"},
      {"<math><mi>a</mi><mspace></mspace><mi>b</mi></math>", "a b"},
      {"<math><mi>a</mi><mspace></mspace><mo>+</mo></math>", "a+"},
      {"<math><mfrac><mi>a</mi><mi>b</mi></mfrac></math>", std::nullopt},
      {"<math><semantics><mi>x</mi><annotation>t</annotation></semantics></math>", "x"},
      {"<math>text</math>", std::nullopt},
      {"<math><mi></mi></math>", std::nullopt},
  };
  for (const auto& [html, expected] : cases) {
    html5::Document dom = html5::parse(html);
    EXPECT_EQ(linear_math_text(find_element(dom, "math")), expected) << html;
  }
}

// In roundtrip mode a formula without TeX goes on to the general rules, except in a table
// cell where its HTML would break the row's line.
TEST(HtmlMath, RoundtripWithoutTex) {
  HtmlImportOptions options;
  options.mode = HtmlImportMode::kRoundtrip;
  Importer importer(options, true, html5::parse("<math><mi>x</mi>\n<mi>y</mi></math>"));
  Node* math = find_element(importer.dom, "math");
  auto general = importer.inline_math(math, "/math[1]", 1);
  ASSERT_TRUE(general.has_value());
  EXPECT_FALSE(general->has_value());
  importer.open_table_cells = 1;
  auto dropped = importer.inline_math(math, "/math[1]", 1);
  ASSERT_TRUE(dropped.has_value() && dropped->has_value());
  EXPECT_TRUE((*dropped)->empty());
  ASSERT_EQ(importer.diagnostics.size(), 1u);
  EXPECT_EQ(importer.diagnostics[0].code, HtmlImportDiagnosticCode::ElementDropped);
}

}  // namespace
}  // namespace tovel::html_import
