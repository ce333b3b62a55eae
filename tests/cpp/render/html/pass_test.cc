// The render pass: the endnotes section, its backlinks and placement, the second pass when the
// document's text holds the placement marker, and the footnote ids kept clear of the page's
// other ids.
//
// The references in the body are the inline writer's; these tests read the endnotes section
// and where it stands with the references taken out.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ast.h"
#include "model/options.h"
#include "parse/driver.h"
#include "common/footnotes.h"
#include "render/html/pass.h"
#include "render/html/render_state.h"
#include "common/render_depth.h"

namespace tovel::render::html::pass_tests {
namespace {

std::string html_of(std::string_view source, const Options& options = Options{}) {
  ast::Document document =
      parse::parse_with_steps(source, options, render::html::kOwnParseSteps).document;
  auto html = render_html_owned_with_options(std::move(document), options);
  EXPECT_TRUE(html.has_value());
  return html.value_or("");
}

constexpr std::string_view kSectionStart = "<section role=\"doc-endnotes\"";
constexpr std::string_view kSectionEnd = "\n  </ol>\n</section>";

// The page without its footnote references.
std::string without_references(std::string html) {
  for (std::size_t at = html.find("<a id=\"fnref"); at != std::string::npos;
       at = html.find("<a id=\"fnref", at)) {
    const std::size_t end = html.find("</sup></a>", at);
    if (end == std::string::npos) break;
    html.erase(at, end + std::string_view("</sup></a>").size() - at);
  }
  return html;
}

// The endnotes section of a page, and the page with it replaced by "[ENDNOTES]", both without
// the footnote references.
std::string endnotes_of(std::string html) {
  html = without_references(std::move(html));
  const std::size_t start = html.find(kSectionStart);
  if (start == std::string::npos) return "";
  const std::size_t end = html.find(kSectionEnd, start);
  if (end == std::string::npos) return "";
  return html.substr(start, end + kSectionEnd.size() - start);
}
std::string page_around_endnotes(std::string html) {
  html = without_references(std::move(html));
  const std::string section = endnotes_of(html);
  if (!section.empty()) html.replace(html.find(section), section.size(), "[ENDNOTES]");
  return html;
}

std::string backlink(std::string_view id, std::string_view label = "Back to reference") {
  return "<a href=\"#" + std::string(id) + "\" role=\"doc-backlink\" aria-label=\"" +
         std::string(label) + "\">↩</a>";
}
std::string backlink(std::string_view id, int k) {
  return "<a href=\"#" + std::string(id) +
         "\" role=\"doc-backlink\" aria-label=\"Back to reference " + std::to_string(k) +
         "\">↩<sup>" + std::to_string(k) + "</sup></a>";
}

TEST(HtmlEndnotes, FollowTheBodyWithABacklinkPerReference) {
  const std::string html = html_of("A[^x] B[^y] C[^x].\n\n[^x]: X.\n\n[^y]: Y.\n");
  EXPECT_EQ(endnotes_of(html),
            "<section role=\"doc-endnotes\" aria-label=\"Footnotes\">\n"
            "  <hr>\n"
            "  <ol>\n"
            "    <li id=\"fn1\">\n"
            "      <p>X." +
                backlink("fnref1", 1) + " " + backlink("fnref1-2", 2) +
                "</p>\n"
                "    </li>\n"
                "    <li id=\"fn2\">\n"
                "      <p>Y." +
                backlink("fnref2") +
                "</p>\n"
                "    </li>\n"
                "  </ol>\n"
                "</section>");
  // The section ends the page, one line feed after the body.
  EXPECT_TRUE(page_around_endnotes(html).ends_with("</p>\n[ENDNOTES]"));
}

TEST(HtmlEndnotes, BacklinksEndTheLastParagraphOrStandAfterTheLastBlock) {
  const std::string html = html_of(
      "A[^x] B[^y] C^[inline *note*].\n\n[^x]: X[^z]\n\n    - one\n\n[^y]: Y\n\n[^z]: Z\n\n"
      "    ```\n    code\n    ```\n");
  // The note referenced only from inside another note comes after every note of the body.
  EXPECT_EQ(endnotes_of(html),
            "<section role=\"doc-endnotes\" aria-label=\"Footnotes\">\n"
            "  <hr>\n"
            "  <ol>\n"
            "    <li id=\"fn1\">\n"
            "      <p>X</p>\n"
            "      <ul>\n"
            "        <li>one</li>\n"
            "      </ul>\n"
            "      <p>" +
                backlink("fnref1") +
                "</p>\n"
                "    </li>\n"
                "    <li id=\"fn2\">\n"
                "      <p>Y" +
                backlink("fnref2") +
                "</p>\n"
                "    </li>\n"
                "    <li id=\"fn3\">\n"
                "      <p>inline <strong>note</strong>" +
                backlink("fnref3") +
                "</p>\n"
                "    </li>\n"
                "    <li id=\"fn4\">\n"
                "      <p>Z</p>\n"
                "      <pre><code>code\n</code></pre>\n"
                "      <p>" +
                backlink("fnref4") +
                "</p>\n"
                "    </li>\n"
                "  </ol>\n"
                "</section>");
}

TEST(HtmlEndnotes, CarriersAndSourceLinesOnTheItems) {
  Options options;
  options.carriers = true;
  options.source_lines = true;
  const std::string html = html_of("A[^x] B^[n].\n\n[^x]: X.\n", options);
  const std::string section = endnotes_of(html);
  EXPECT_NE(section.find("<li id=\"fn1\" data-tovel-footnote-label=\"x\" data-source-line=\"3\">"),
            std::string::npos)
      << section;
  EXPECT_NE(section.find("<li id=\"fn2\" data-tovel-inline-footnote=\"1\">"), std::string::npos)
      << section;
}

// ---- Placement.

TEST(HtmlEndnotes, TheFirstTopLevelFootnotesDirectivePlacesThem) {
  const std::string html = html_of(
      "::: footnotes\nBefore.\n:::\n\nText[^a].\n\n::: footnotes\nSecond.\n:::\n\n[^a]: A.\n");
  EXPECT_TRUE(page_around_endnotes(html).starts_with("<p>Before.</p>\n[ENDNOTES]\n<p>Text"));
  EXPECT_TRUE(page_around_endnotes(html).ends_with(
      "</p>\n<div class=\"footnotes\">\n  <p>Second.</p>\n</div>"));
  EXPECT_EQ(html.find(kSectionStart, html.find(kSectionStart) + 1), std::string::npos);
}

TEST(HtmlEndnotes, APlacementTitleAndLabelHeadTheSection) {
  const std::string html = html_of(
      "::: note \"N\"\nx\n:::\n\n::: footnotes \"Notes\" [Read *me*]\n:::\n\nT[^a]\n\n[^a]: A\n");
  EXPECT_NE(page_around_endnotes(html).find("</aside>\n[ENDNOTES]\n<p>T"), std::string::npos);
  // The placement takes the next admonition number for its title.
  EXPECT_TRUE(endnotes_of(html).starts_with(
      "<section role=\"doc-endnotes\" aria-labelledby=\"adm-2\">\n"
      "  <p class=\"admonition-title\" id=\"adm-2\">Notes</p>\n"
      "  <p class=\"div-label\">Read <strong>me</strong></p>\n  <hr>\n"));
}

TEST(HtmlEndnotes, ADirectiveBelowTheTopLevelIsAnOrdinaryContainer) {
  const std::string quoted = html_of("> ::: footnotes\n> x\n> :::\n\nT[^a]\n\n[^a]: A\n");
  EXPECT_EQ(page_around_endnotes(quoted),
            "<blockquote>\n  <div class=\"footnotes\">\n    <p>x</p>\n  </div>\n</blockquote>\n"
            "<p>T</p>\n[ENDNOTES]");
  // Directly inside a heading section it still places them.
  const std::string sectioned = html_of("# H\n\n::: footnotes\n:::\n\nT[^a]\n\n[^a]: A\n");
  EXPECT_EQ(page_around_endnotes(sectioned),
            "<section id=\"H\">\n  <h1>H</h1>\n[ENDNOTES]\n  <p>T</p>\n</section>");
}

// ---- The placement marker in the document's own text.

TEST(HtmlEndnotes, TheDocumentsOwnMarkerTextIsKept) {
  const std::string marker = "\xEE\x80\x88";  // U+E008
  const std::string after = html_of("A" + marker + "B[^a].\n\n[^a]: N.\n");
  EXPECT_TRUE(page_around_endnotes(after).starts_with("<p>A" + marker + "B"));
  EXPECT_TRUE(page_around_endnotes(after).ends_with("</p>\n[ENDNOTES]"));
  const std::string placed =
      html_of("::: footnotes\n:::\n\nA" + marker + "B[^a].\n\n[^a]: N" + marker + ".\n");
  EXPECT_TRUE(page_around_endnotes(placed).starts_with("[ENDNOTES]\n<p>A" + marker + "B"));
  EXPECT_NE(endnotes_of(placed).find("<p>N" + marker + "."), std::string::npos);
  EXPECT_EQ(placed.find("<div class=\"footnotes\"></div>"), std::string::npos);
}

TEST(HtmlEndnotes, EveryPrivateUseCharacterTakenGivesANumberedMarker) {
  std::string text;
  for (char32_t c = 0xE001; c <= 0xF8FF; ++c) {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
  // The author's text also holds the first numbered marker, so the pass takes the next number.
  const std::string numbered = "\xEE\x80\x89m0:html\xEE\x80\x8A";
  const std::string html =
      html_of("::: footnotes\n:::\n\n" + text + numbered + "[^a]\n\n[^a]: N\n");
  EXPECT_EQ(page_around_endnotes(html), "[ENDNOTES]\n<p>" + text + numbered + "</p>");
}

// ---- Footnote ids and the page's other ids.

TEST(HtmlFootnoteIds, GeneratedIdsStepAsideForTheAuthorsAndHeadings) {
  Options options;
  options.sections = false;
  // An author's "fn1" elsewhere: the note's item moves, the references keep their ids.
  std::string html = html_of("{#fn1}\nPara.\n\nA[^x] and [^x].\n\n[^x]: X.\n", options);
  EXPECT_NE(endnotes_of(html).find("<li id=\"fn1-2\">\n      <p>X." + backlink("fnref1", 1) + " " +
                                   backlink("fnref1-2", 2) + "</p>"),
            std::string::npos)
      << html;
  // A heading whose id is "fnref1": the first reference moves, and the second steps past the
  // moved one.
  html = html_of("# fnref1\n\nA[^x] and [^x].\n\n[^x]: X.\n", options);
  EXPECT_NE(endnotes_of(html).find("<li id=\"fn1\">\n      <p>X." + backlink("fnref1-2", 1) + " " +
                                   backlink("fnref1-2-2", 2) + "</p>"),
            std::string::npos)
      << html;
  // Without a clash nothing moves.
  html = html_of("A[^x] and [^x].\n\n[^x]: X.\n", options);
  EXPECT_NE(endnotes_of(html).find("<li id=\"fn1\">\n      <p>X." + backlink("fnref1", 1) + " " +
                                   backlink("fnref1-2", 2) + "</p>"),
            std::string::npos)
      << html;
}

// The values of the attribute `name` in a page, in page order.
std::vector<std::string> attribute_values(std::string_view html, std::string_view name) {
  std::vector<std::string> values;
  const std::string opening = " " + std::string(name) + "=\"";
  for (std::size_t at = html.find(opening); at != std::string_view::npos;
       at = html.find(opening, at + 1)) {
    const std::size_t start = at + opening.size();
    values.emplace_back(html.substr(start, html.find('"', start) - start));
  }
  return values;
}

// Every id of the page appears once, and every in-page link lands on an element of the page.
void expect_ids_unique_and_links_landing(const std::string& html) {
  std::set<std::string> ids;
  for (const std::string& id : attribute_values(html, "id")) {
    EXPECT_TRUE(ids.insert(id).second) << "id \"" << id << "\" twice in\n" << html;
  }
  for (const std::string& href : attribute_values(html, "href")) {
    if (!href.starts_with('#')) continue;
    EXPECT_TRUE(ids.contains(href.substr(1))) << href << " lands nowhere in\n" << html;
  }
}

TEST(HtmlFootnoteIds, ReferencesAndEndnotesLinkToEachOtherPastTakenIds) {
  Options sections_off;
  sections_off.sections = false;
  // The note's item moved aside for the author's "fn1": the references link to where it went.
  std::string html = html_of("{#fn1}\nPara.\n\nA[^x] and [^x].\n\n[^x]: X.\n", sections_off);
  EXPECT_NE(html.find("<p>A<a id=\"fnref1\" href=\"#fn1-2\" role=\"doc-noteref\"><sup>1</sup>"
                      "</a> and <a id=\"fnref1-2\" href=\"#fn1-2\" role=\"doc-noteref\">"),
            std::string::npos)
      << html;
  // The references moved aside for a heading's "fnref1": they carry the ids the backlinks seek.
  html = html_of("# fnref1\n\nA[^x] and [^x].\n\n[^x]: X.\n", sections_off);
  EXPECT_NE(html.find("<p>A<a id=\"fnref1-2\" href=\"#fn1\" role=\"doc-noteref\"><sup>1</sup>"
                      "</a> and <a id=\"fnref1-2-2\" href=\"#fn1\" role=\"doc-noteref\">"),
            std::string::npos)
      << html;
  const std::string_view sources[] = {
      "{#fn1}\nPara.\n\nA[^x] and [^x].\n\n[^x]: X.\n",
      "# fnref1\n\nA[^x] and [^x] ^[inline].\n\n[^x]: X.\n",
      "# fn2\n\nA^[one] B^[two].\n",
      // An author's id on a reference is kept; the note whose generated id it took moves.
      "A[^x]{#fn2} ^[i]\n\n[^x]: X\n",
      "{#fnref1-2}\nP.\n\nA[^x] [^x] [^x]\n\n[^x]: X[^y]\n\n[^y]: Y {#fnref2}\n",
  };
  for (std::string_view source : sources) {
    expect_ids_unique_and_links_landing(html_of(source, sections_off));
    expect_ids_unique_and_links_landing(html_of(source));
  }
}

TEST(HtmlFootnoteIds, TheReferenceWriterReadsThePlan) {
  FootnoteIdPlan plan;
  plan.note_ids = {"fn1-2"};
  plan.generated_refs = {{"fnref1", "fnref1-3"}};
  RenderState state;
  ast::Footnote generated{.number = 1, .ref_id = std::string("fnref1")};
  ast::Footnote authored{.number = 1, .ref_id = std::string("fnref1")};
  authored.attrs.emplace();
  authored.attrs->id = std::string("fnref1");  // the author wrote the same text: it stays
  // Without a plan the collected ids are written.
  EXPECT_EQ(state.footnote_note_id(1), "fn1");
  EXPECT_EQ(state.footnote_ref_id(generated), "fnref1");
  state.footnote_ids = &plan;
  EXPECT_EQ(state.footnote_note_id(1), "fn1-2");
  EXPECT_EQ(state.footnote_note_id(2), "fn2");
  EXPECT_EQ(state.footnote_ref_id(generated), "fnref1-3");
  EXPECT_EQ(state.footnote_ref_id(authored), "fnref1");
  EXPECT_EQ(state.footnote_ref_id(ast::Footnote{}), "");
  const common::FootnoteEntry entry{.backrefs = {"fnref1", "fnref1"},
                                    .backref_generated = {true, false}};
  EXPECT_EQ(state.footnote_backref_id(entry, 0), "fnref1-3");
  EXPECT_EQ(state.footnote_backref_id(entry, 1), "fnref1");
}

// ---- The render entries.

ast::Document parsed(std::string_view source) {
  return parse::parse_with_steps(source, Options{}, render::html::kOwnParseSteps)
      .document;
}

// `depth` block quotes one inside the other around a paragraph with a footnote reference, and
// the note's definition.
ast::Document quotes_around_a_reference(std::size_t depth) {
  ast::InlineList reference;
  reference.emplace_back(ast::Footnote{.label = std::string("a")});
  ast::BlockNode inner = ast::Paragraph{.children = std::move(reference)};
  for (std::size_t level = 0; level < depth; ++level) {
    ast::BlockList children;
    children.push_back(std::move(inner));
    inner = ast::BlockQuote{.children = std::move(children)};
  }
  ast::Document document;
  document.children.push_back(std::move(inner));
  document.footnotes.emplace("a", parsed("A\n").children);
  return document;
}

TEST(HtmlRenderEntries, TheBorrowedEntryWritesWhatTheOwnedOneWritesAndLeavesTheDocument) {
  // Without notes or images the document is rendered as it stands; with them a copy is
  // prepared (numbered notes, a lone image promoted to a figure).
  const std::string_view sources[] = {
      "# T\n\nSome *text*.\n",
      "A[^x] B[^x].\n\n[^x]: X.\n",
      "![alt](a.png)\n",
  };
  for (std::string_view source : sources) {
    const ast::Document document = parsed(source);
    const ast::Document before = document;
    auto borrowed = render_html_with_options(document, Options{});
    ASSERT_TRUE(borrowed.has_value()) << source;
    EXPECT_EQ(*borrowed, html_of(source)) << source;
    EXPECT_TRUE(document.children == before.children && document.footnotes == before.footnotes)
        << source;
  }
}

TEST(HtmlRenderEntries, BothEntriesRefuseATreePastTheCeiling) {
  const common::render_depth::RenderDepthError refusal{"html", 432};
  for (const bool with_definition : {false, true}) {
    ast::Document deep = quotes_around_a_reference(433);
    if (!with_definition) deep.footnotes.clear();
    auto borrowed = render_html_with_options(deep, Options{});
    ASSERT_FALSE(borrowed.has_value());
    EXPECT_EQ(borrowed.error(), refusal);
    auto owned = render_html_owned_with_options(std::move(deep), Options{});
    ASSERT_FALSE(owned.has_value());
    EXPECT_EQ(owned.error(), refusal);
  }
  // At the ceiling both write the page, endnotes included.
  auto at_ceiling = render_html_with_options(quotes_around_a_reference(432), Options{});
  ASSERT_TRUE(at_ceiling.has_value());
  EXPECT_NE(at_ceiling->find("<li id=\"fn1\">"), std::string::npos);
}

TEST(HtmlRenderEntries, AnOuterRendersCeilingRecordIsNeitherReadNorLost) {
  common::render_depth::ReachedScope outer;
  common::render_depth::record_reached("plain");
  EXPECT_TRUE(render_html_with_options(parsed("x\n"), Options{}).has_value());
  EXPECT_TRUE(render_html_with_options(parsed("x[^a]\n\n[^a]: A\n"), Options{}).has_value());
  EXPECT_TRUE(render_html_owned_with_options(parsed("x\n"), Options{}).has_value());
  EXPECT_EQ(outer.reached(), std::optional<std::string_view>("plain"));
}

}  // namespace
}  // namespace tovel::render::html::pass_tests
