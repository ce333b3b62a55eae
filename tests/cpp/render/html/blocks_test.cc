// The HTML writer's blocks under the options a plain call does not set (sections off, source
// lines, carriers, raw HTML off), the attribute safety every element shares, extension
// containers, the nested-render entries and the depth ceilings.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/ast.h"
#include "model/extension.h"
#include "model/inline_services.h"
#include "model/options.h"
#include "parse/driver.h"
#include "common/footnotes.h"
#include "render/html/nested.h"
#include "render/html/pass.h"
#include "render/html/render_state.h"
#include "common/render_depth.h"
#include "test_support.h"
#include "tree_builders.h"

namespace tovel::render::html::blocks_tests {
namespace {

using tovel::testing::blocks;
using tovel::testing::inlines;
using tovel::testing::paragraph;
using tovel::testing::text;

// The HTML of a source parsed and rendered with the same options, through the option entry.
std::string html_of(std::string_view source, const Options& options) {
  ast::Document document =
      parse::parse_with_steps(source, options, render::html::kOwnParseSteps).document;
  auto html = render_html_owned_with_options(std::move(document), options);
  EXPECT_TRUE(html.has_value());
  return html.value_or("");
}

Options sections_off() {
  Options options;
  options.sections = false;
  return options;
}

Options with_carriers() {
  Options options;
  options.carriers = true;
  return options;
}

struct Case {
  std::string_view source;
  std::string_view html;
};

TEST(HtmlHeadings, WithoutSectionsHeadingsCarryTheirIds) {
  const Options options = sections_off();
  const Case cases[] = {
      {"# A\n## B\n# A\n", "<h1 id=\"A\">A</h1>\n<h2 id=\"B\">B</h2>\n<h1 id=\"A-2\">A</h1>"},
      // An authored id stands where the author wrote it among the attributes.
      {"{.c #x k=v}\n# T\n", "<h1 class=\"c\" id=\"x\" k=\"v\">T</h1>"},
      // A generated id follows the attributes.
      {"{.c}\n# T\n", "<h1 class=\"c\" id=\"T\">T</h1>"},
  };
  for (const Case& c : cases) EXPECT_EQ(html_of(c.source, options), c.html) << c.source;
}

TEST(HtmlHeadings, TheSourceLineFollowsTheId) {
  Options options = sections_off();
  options.source_lines = true;
  EXPECT_EQ(html_of("text\n\n# T\n", options),
            "<p data-source-line=\"1\">text</p>\n<h1 id=\"T\" data-source-line=\"3\">T</h1>");
  // In a section the heading keeps its attributes as they stand.
  options.sections = true;
  EXPECT_EQ(html_of("# T\n", options),
            "<section id=\"T\">\n  <h1 data-source-line=\"1\">T</h1>\n</section>");
}

TEST(HtmlCarriers, HeadingsAndSectionsTellAuthoredIdsFromGenerated) {
  Options options = with_carriers();
  EXPECT_EQ(html_of("{.c k=v #x}\n# T\n\n# U\n", options),
            "<section id=\"x\" data-tovel-explicit-id=\"1\" data-tovel-id-slot=\"2\">\n"
            "  <h1 class=\"c\" k=\"v\">T</h1>\n"
            "</section>\n"
            "<section id=\"U\" data-tovel-generated-id=\"1\">\n"
            "  <h1>U</h1>\n"
            "</section>");
  // Reserved names are never written back, so they do not count towards the id's place.
  EXPECT_EQ(html_of("{data-char=\"y\" .c #x}\n# T\n", options),
            "<section id=\"x\" data-tovel-explicit-id=\"1\" data-tovel-id-slot=\"1\">\n"
            "  <h1 class=\"c\">T</h1>\n"
            "</section>");
  options.sections = false;
  EXPECT_EQ(html_of("{#x .c}\n# T\n\n# U\n", options),
            "<h1 data-tovel-explicit-id=\"1\" id=\"x\" class=\"c\">T</h1>\n"
            "<h1 data-tovel-generated-id=\"1\" id=\"U\">U</h1>");
}

TEST(HtmlCarriers, BlocksCarryWhatHtmlCannotSay) {
  const Options options = with_carriers();
  const Case cases[] = {
      {"* a\n* b\n", "<ul data-marker=\"*\">\n  <li>a</li>\n  <li>b</li>\n</ul>"},
      // A tight list whose paragraph keeps its wrapper says it is tight.
      {"- {#p}\n  a\n- b\n",
       "<ul data-tovel-tight=\"1\">\n  <li><p id=\"p\">a</p></li>\n  <li>b</li>\n</ul>"},
      {"***\n", "<hr data-char=\"*\">"},
      {"---\n", "<hr>"},
      {":::\nx\n:::\n", "<div data-tovel-div>\n  <p>x</p>\n</div>"},
      {"::: |\nx\n:::\n", "<div data-tovel-line-block class=\"line-block\">\n  <p>x</p>\n</div>"},
      {"```py \"main.py\" [lst]\nx\n```\n",
       "<pre title=\"main.py\" data-tovel-label=\"lst\"><code class=\"language-py\">x\n"
       "</code></pre>"},
      // The author's title, in any case, wins over the header and is written once.
      {"{Title=\"Mine\" k=\"v\"}\n```py \"main.py\" [lst]\nx\n```\n",
       "<pre title=\"Mine\" data-tovel-label=\"lst\" k=\"v\"><code class=\"language-py\">x\n"
       "</code></pre>"},
      // Authored attributes under reserved names never pose as carriers.
      {"{data-tovel-raw=\"1\" data-char=\"x\" k=\"v\"}\nx\n", "<p k=\"v\">x</p>"},
      {"*[HTML]: Hypertext <Markup>\n\nx\n",
       "<p>x</p>\n<template data-tovel-abbreviations>*[HTML]: Hypertext &lt;Markup&gt;"
       "</template>"},
  };
  for (const Case& c : cases) EXPECT_EQ(html_of(c.source, options), c.html) << c.source;
  // Without carriers the same authored keys are ordinary attributes.
  EXPECT_EQ(html_of("{data-tovel-raw=\"1\"}\nx\n", Options{}), "<p data-tovel-raw=\"1\">x</p>");
}

TEST(HtmlBlocks, TheLabelMapNamesAdmonitionsAndEndnotes) {
  Options options;
  options.labels = {{"admonitionTip", "Hint"},
                    {"admonitionNote", ""},
                    {"endnotes", "Notes & refs"},
                    {"footnoteBacklink", "Up"}};
  // An empty label names nothing: no aria-label at all.
  EXPECT_EQ(html_of("::: tip\nx\n:::\n\n::: note\ny\n:::\n\nz^[n]\n", options),
            "<aside class=\"admonition tip\" aria-label=\"Hint\">\n  <p>x</p>\n</aside>\n"
            "<aside class=\"admonition note\">\n  <p>y</p>\n</aside>\n"
            "<p>z<a id=\"fnref1\" href=\"#fn1\" role=\"doc-noteref\"><sup>1</sup></a></p>\n"
            "<section role=\"doc-endnotes\" aria-label=\"Notes &amp; refs\">\n  <hr>\n  <ol>\n"
            "    <li id=\"fn1\">\n      <p>n<a href=\"#fnref1\" role=\"doc-backlink\" "
            "aria-label=\"Up\">↩</a></p>\n    </li>\n  </ol>\n</section>");
}

TEST(HtmlBlocks, RawHtmlOffShowsTheMarkupAsCode) {
  Options options;
  options.raw_html = false;
  EXPECT_EQ(html_of("```=html\n<b>x</b>\n```\n", options),
            "<pre><code class=\"language-html\">&lt;b&gt;x&lt;/b&gt;\n</code></pre>");
}

TEST(HtmlBlocks, DangerousAttributesAndDeniedSchemesAreNeverWritten) {
  const Case cases[] = {
      {"{onclick=\"x()\" ONLOAD=\"y\" srcdoc=\"z\" k=\"v\"}\ntext\n", "<p k=\"v\">text</p>"},
      {"{href=\"javascript:alert(1)\" data-u=\"ok\"}\n:::\nx\n:::\n",
       "<div href=\"\" data-u=\"ok\">\n  <p>x</p>\n</div>"},
      {"{style=\"background: url(x)\"}\n> q\n", "<blockquote style=\"\"><p>q</p></blockquote>"},
      {"![x](vbscript:y)\n", "<img src=\"\" alt=\"x\">"},
  };
  for (const Case& c : cases) EXPECT_EQ(html_of(c.source, Options{}), c.html) << c.source;
}

// A carrier a test can build without the parser: a tabs container with an id, classes, a title
// and a child paragraph.
ast::Document document_with_container(std::string kind) {
  ast::ExtensionContainer container;
  container.kind = std::move(kind);
  container.title = inlines(text("Title"));
  container.label = std::string("label");
  container.attrs.emplace();
  container.attrs->id = std::string("tabs-1");
  container.attrs->classes = {"wide"};
  container.children = blocks(paragraph("inside"));
  ast::Document document;
  document.children = blocks(std::move(container));
  return document;
}

TEST(HtmlExtensionContainers, AnUnansweredContainerIsADivisionKeepingItsId) {
  auto html = render_html_owned_with_options(document_with_container("tovel-tabs"), Options{});
  ASSERT_TRUE(html.has_value());
  EXPECT_EQ(*html, "<div class=\"tovel-tabs\" id=\"tabs-1\">\n  <p>inside</p>\n</div>");
}

class TabsExtension : public extension::TovelExtension {
 public:
  explicit TabsExtension(bool column_zero) : column_zero_(column_zero) {}
  std::string_view name() const override { return "tabs"; }
  std::optional<std::string> render_extension_carrier(
      const ast::ExtensionContainer& carrier,
      const extension::RenderContext& context) const override {
    if (carrier.kind != "tovel-tabs") return std::nullopt;
    // Its children written by the writer on the render's own state, one level in.
    const auto borrow = context.state->borrow();
    return "<tabs>\n" +
           render_blocks_at_with_state(carrier.children, context.options, context.indent + 1,
                                       *borrow.state()) +
           "</tabs>";
  }
  bool carrier_anchored_at_column_zero(const ast::ExtensionContainer&) const override {
    return column_zero_;
  }

 private:
  bool column_zero_;
};

TEST(HtmlExtensionContainers, TheFirstAnsweringExtensionWritesTheContainer) {
  ast::Document document;
  document.children =
      blocks(ast::Div{.children = std::move(document_with_container("tovel-tabs").children)});
  const TabsExtension indented(false);
  const TabsExtension anchored(true);
  Options options;
  options.extensions = {&indented, &anchored};
  auto html = render_html_owned_with_options(document, options);
  ASSERT_TRUE(html.has_value());
  EXPECT_EQ(*html, "<div>\n  <tabs>\n    <p>inside</p></tabs>\n</div>");
  options.extensions = {&anchored, &indented};
  html = render_html_owned_with_options(std::move(document), options);
  ASSERT_TRUE(html.has_value());
  EXPECT_EQ(*html, "<div>\n<tabs>\n    <p>inside</p></tabs>\n</div>");
}

TEST(HtmlBlocks, AnExtensionsRenderedTargetStandsInTheFiguresPlace) {
  ast::Figure figure;
  figure.target = ast::FigureTarget(ast::Image{.src = "a.png", .rare = ast::ImageRare{.alt = "a"}});
  figure.caption = inlines(text("c"));
  figure.rendered = ast::RawBlock{.format = "html", .content = "<svg></svg>\n"};
  ast::Document document;
  document.children = blocks(ast::Div{.children = blocks(std::move(figure))});
  auto html = render_html_owned_with_options(std::move(document), Options{});
  ASSERT_TRUE(html.has_value());
  EXPECT_EQ(*html,
            "<div>\n  <figure>\n    <svg></svg>\n    <figcaption>c</figcaption>\n  </figure>\n"
            "</div>");
}

TEST(HtmlBlocks, AFigureWritesItsCaptionElementEvenWhenTheCaptionIsEmpty) {
  ast::Figure figure;
  figure.target = ast::FigureTarget(ast::Image{.src = "a.png", .rare = ast::ImageRare{.alt = "a"}});
  ast::Document document;
  document.children = blocks(std::move(figure));
  auto html = render_html_owned_with_options(std::move(document), Options{});
  ASSERT_TRUE(html.has_value());
  EXPECT_EQ(*html,
            "<figure>\n  <img src=\"a.png\" alt=\"a\">\n  <figcaption></figcaption>\n</figure>");
}

TEST(HtmlBlocks, ABlockImageOfAnUnresolvedReferenceShowsWhatTheAuthorWrote) {
  ast::Document document;
  document.children = blocks(ast::Div{
      .children =
          blocks(ast::Image{.rare = ast::ImageRare{.alt = "a", .ref = "r", .raw_ref = "![a<][r]"}},
                 ast::Image{.src = "b.png", .rare = ast::ImageRare{.alt = "b", .ref = "s"}})});
  auto html = render_html_owned_with_options(std::move(document), Options{});
  ASSERT_TRUE(html.has_value());
  EXPECT_EQ(*html, "<div>\n  ![a&lt;][r]\n  <img src=\"b.png\" alt=\"b\">\n</div>");
}

TEST(HtmlBlocks, ABlockExtensionIsWrittenAsItsFallback) {
  // The fallback stands where the extension stands; a footnotes directive there does not place
  // the endnotes, since the extension, not the directive, stood at the top level.
  ast::Document document;
  ast::BlockExtension extension;
  extension.name = "x";
  extension.fallback =
      ast::BlockNode(ast::Directive{.kind = "footnotes", .children = blocks(paragraph("fb"))});
  document.children =
      blocks(std::move(extension), paragraph(inlines(ast::Footnote{.label = std::string("a")})));
  document.footnotes.emplace("a", blocks(paragraph("A")));
  auto html = render_html_owned_with_options(std::move(document), Options{});
  ASSERT_TRUE(html.has_value());
  EXPECT_TRUE(html->starts_with("<div class=\"footnotes\">\n  <p>fb</p>\n</div>\n<p>")) << *html;
  EXPECT_NE(html->find("<li id=\"fn1\">"), std::string::npos) << *html;
}

TEST(HtmlNestedRendering, BlocksAreJoinedAndDefinitionsSkipped) {
  const ast::BlockList content =
      blocks(paragraph("a"), ast::Comment{.content = "c", .block = true}, paragraph("b"));
  EXPECT_EQ(render_blocks_at_with_options(content, Options{}, 0), "<p>a</p>\n<p>b</p>");
  EXPECT_EQ(render_blocks_at_with_options(content, Options{}, 1), "  <p>a</p>\n  <p>b</p>");
}

TEST(HtmlNestedRendering, AFootnotesDirectiveOnAFreshStateIsAnOrdinaryContainer) {
  const ast::BlockList content =
      blocks(ast::Directive{.kind = "footnotes", .children = blocks(paragraph("x"))});
  PLACEMENTS_EMITTED = 5;
  EXPECT_EQ(render_blocks_at_with_options(content, Options{}, 0),
            "<div class=\"footnotes\">\n  <p>x</p>\n</div>");
  EXPECT_EQ(PLACEMENTS_EMITTED, 5u);
  PLACEMENTS_EMITTED = 0;
}

TEST(HtmlNestedRendering, InlineEntriesAreInstalledForTheExtensionContexts) {
  ASSERT_NE(inline_services().render_inlines_at_link_depth, nullptr);
  ASSERT_NE(inline_services().render_container_label, nullptr);
  EXPECT_EQ(inline_services().render_inlines_at_link_depth(inlines(text("a & b")), Options{}, 0),
            "a &amp; b");
  EXPECT_EQ(inline_services().render_container_label("x *y*", Options{}), "x <strong>y</strong>");
}

// ---- Depth.

enum class Nesting { Quotes, Divisions, Mixed };

// A tree `depth` blocks deep: containers of one kind or of five kinds in turn, a paragraph
// innermost.
ast::Document nested_document(std::size_t depth, Nesting nesting) {
  ast::BlockNode inner = paragraph("deep");
  for (std::size_t level = 0; level < depth; ++level) {
    ast::BlockList children;
    children.push_back(std::move(inner));
    switch (nesting == Nesting::Mixed ? level % 5 : nesting == Nesting::Quotes ? 0 : 1) {
      case 0:
        inner = ast::BlockQuote{.children = std::move(children)};
        break;
      case 1:
        inner = ast::Div{.children = std::move(children)};
        break;
      case 2: {
        ast::List list;
        list.items.push_back(ast::ListItem{.children = std::move(children)});
        inner = std::move(list);
        break;
      }
      case 3:
        inner = ast::Admonition{.kind = "note", .children = std::move(children)};
        break;
      default: {
        ast::DefinitionList definitions;
        ast::DefinitionItem item;
        item.terms.push_back(ast::DefinitionTerm{.children = inlines(text("t"))});
        item.definitions.push_back(ast::DefinitionDef{.children = std::move(children)});
        definitions.items.push_back(std::move(item));
        inner = std::move(definitions);
        break;
      }
    }
  }
  ast::Document document;
  document.children.push_back(std::move(inner));
  return document;
}

ast::Document deep_emphasis_document(std::size_t depth) {
  ast::InlineNode inner = text("x");
  for (std::size_t level = 0; level < depth; ++level) {
    inner = ast::Emphasis{.children = inlines(std::move(inner))};
  }
  ast::Document document;
  document.children = blocks(paragraph(inlines(std::move(inner))));
  return document;
}

TEST(HtmlDepth, ATenThousandDeepTreeStopsAtTheCeilingOnASmallStack) {
  tovel::testing::run_on_small_stack([] {
    // The option entry refuses it before writing.
    auto refused =
        render_html_owned_with_options(nested_document(10'000, Nesting::Mixed), Options{});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), (common::render_depth::RenderDepthError{"html", 432}));
    // Handed to the pass without the measurement, the writer stops at the ceiling and says so
    // (the preparation before the pass relies on the measurement, so it is left out here).
    for (const ast::Document& document :
         {nested_document(10'000, Nesting::Mixed), deep_emphasis_document(10'000)}) {
      common::render_depth::ReachedScope scope;
      render_prepared_html(document, {}, Options{}, passes::CrossrefIndex{},
                           IdRegistryUse::kRegistry);
      EXPECT_EQ(scope.error(), (common::render_depth::RenderDepthError{"html", 432}));
    }
  });
}

ast::InlineList deep_emphasis(std::size_t depth) {
  return std::get<ast::Paragraph>(deep_emphasis_document(depth).children.front()).children;
}

// Every road by which the writer reaches content of its own: heading sections and heading ids,
// a task item's accessible name, an admonition's title, the footnotes placement, the endnotes
// (an inline note and a definition's blocks), a figure's caption. Handed a tree that no
// measurement refused, each stops at the ceiling and says so, on a small stack.
TEST(HtmlDepth, EveryRoadOfTheWriterStopsAtTheCeilingOnASmallStack) {
  tovel::testing::run_on_small_stack([] {
    constexpr std::size_t kDeep = 10'000;
    std::vector<ast::Document> documents;
    documents.emplace_back().children =
        blocks(ast::Heading{.level = 1, .children = deep_emphasis(kDeep)}, paragraph("after"));
    {
      ast::List list;
      list.items.push_back(
          ast::ListItem{.children = blocks(paragraph(deep_emphasis(kDeep))), .checked = true});
      documents.emplace_back().children = blocks(std::move(list));
    }
    documents.emplace_back().children = blocks(
        ast::Admonition{.kind = "note",
                        .title = deep_emphasis(kDeep),
                        .children = std::move(nested_document(kDeep, Nesting::Mixed).children)});
    {
      ast::Document& notes = documents.emplace_back();
      notes.children = blocks(
          ast::Directive{.kind = "footnotes",
                         .title = deep_emphasis(kDeep),
                         .children = std::move(nested_document(kDeep, Nesting::Mixed).children)},
          paragraph(inlines(ast::Footnote{.inline_ = deep_emphasis(kDeep)},
                            ast::Footnote{.label = std::string("a")})));
      notes.footnotes.emplace("a", std::move(nested_document(kDeep, Nesting::Mixed).children));
    }
    {
      ast::Figure figure;
      figure.target =
          ast::FigureTarget(ast::Image{.src = "a.png", .rare = ast::ImageRare{.alt = "a"}});
      figure.caption = deep_emphasis(kDeep);
      documents.emplace_back().children = blocks(std::move(figure));
    }
    // The notes are numbered as a render numbers them; the cross-reference index is left
    // empty, since the passes that build it rely on the measurement the entries make first.
    for (ast::Document& document : documents) {
      const std::vector<common::FootnoteEntry> entries =
          common::collect_footnotes(document, common::NoteRefIds::Store);
      common::render_depth::ReachedScope scope;
      render_prepared_html(document, entries, Options{}, passes::CrossrefIndex{},
                           IdRegistryUse::kRegistry);
      EXPECT_EQ(scope.error(), (common::render_depth::RenderDepthError{"html", 432}));
    }
  });
}

TEST(HtmlDepth, ATreeAtTheCeilingRenders) {
  tovel::testing::run_on_small_stack([] {
    auto html = render_html_owned_with_options(nested_document(432, Nesting::Quotes), Options{});
    ASSERT_TRUE(html.has_value());
    EXPECT_NE(html->find(std::string(2 * 431, ' ') + "<blockquote><p>deep</p></blockquote>"),
              std::string::npos);
    auto emphasis = render_html_owned_with_options(deep_emphasis_document(432), Options{});
    ASSERT_TRUE(emphasis.has_value());
    EXPECT_FALSE(render_html_owned_with_options(nested_document(433, Nesting::Quotes), Options{}));
    // The writer's own block ceiling stands where the measurement's does.
    {
      common::render_depth::ReachedScope scope;
      render_prepared_html(nested_document(432, Nesting::Divisions), {}, Options{},
                           passes::CrossrefIndex{}, IdRegistryUse::kRegistry);
      EXPECT_EQ(scope.error(), std::nullopt);
    }
    common::render_depth::ReachedScope scope;
    render_prepared_html(nested_document(433, Nesting::Divisions), {}, Options{},
                         passes::CrossrefIndex{}, IdRegistryUse::kRegistry);
    EXPECT_EQ(scope.error(), (common::render_depth::RenderDepthError{"html", 432}));
  });
}

// The safe mode (raw HTML off) escapes the author's raw markup but passes the engine's own,
// in the body and in a figure's rendered target alike.
TEST(HtmlBlocks, SafeModeEscapesAuthorRawMarkupButPassesTheEnginesOwn) {
  const auto render = [](ast::RawOrigin origin, bool in_figure) {
    ast::RawBlock raw{.format = "html", .content = "<b>x</b>\n", .origin = origin};
    ast::Document document;
    if (in_figure) {
      ast::Figure figure;
      figure.target = ast::FigureTarget(ast::CodeBlock{.content = "x"});
      figure.rendered = std::move(raw);
      document.children = blocks(std::move(figure));
    } else {
      document.children = blocks(std::move(raw));
    }
    Options options;
    options.raw_html = false;
    auto html = render_html_owned_with_options(std::move(document), options);
    EXPECT_TRUE(html.has_value());
    return html.value_or("");
  };
  EXPECT_EQ(render(ast::RawOrigin::Author, false),
            "<pre><code class=\"language-html\">&lt;b&gt;x&lt;/b&gt;\n</code></pre>");
  for (ast::RawOrigin origin :
       {ast::RawOrigin::EngineImage, ast::RawOrigin::EngineMath, ast::RawOrigin::EngineCode}) {
    EXPECT_EQ(render(origin, false), "<b>x</b>");
    EXPECT_EQ(render(origin, true), "<figure>\n  <b>x</b>\n  <figcaption></figcaption>\n</figure>");
  }
}

}  // namespace
}  // namespace tovel::render::html::blocks_tests
