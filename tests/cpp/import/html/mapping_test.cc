// The HTML importer's element, attribute and style mapping, seen through `html_to_tovel` (the
// source written and the report) and, for the passes and readers, directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html5/parser.h"
#include "import/html/attributes.h"
#include "import/html/block_mapping.h"
#include "import/html/carriers.h"
#include "import/html/importer.h"
#include "import/html/run_passes.h"
#include "import/html/style_mapping.h"
#include "tree_builders.h"

namespace tovel::html_import {
namespace {

using import::HtmlImportMode;
using testing::inlines;
using testing::text;

struct Imported {
  std::string source;
  std::vector<std::string> reports;  // "code: message @path"
};

Imported convert(std::string_view html, HtmlImportMode mode = HtmlImportMode::kSafe) {
  HtmlImportOptions options;
  options.mode = mode;
  auto result = html_to_tovel(html, options);
  EXPECT_TRUE(result.has_value()) << html;
  if (!result) return {"<" + std::string(name(result.error())) + ">", {}};
  Imported out{result->value, {}};
  for (const HtmlImportDiagnostic& record : result->report.diagnostics) {
    out.reports.push_back(std::string(spelling(record.code)) + ": " + record.message + " @" +
                          record.path.value_or("-"));
  }
  return out;
}

struct Case {
  std::string_view html;
  std::string_view source;
  std::vector<std::string> reports;
};

void expect_cases(const std::vector<Case>& cases, HtmlImportMode mode = HtmlImportMode::kSafe) {
  for (const Case& item : cases) {
    Imported got = convert(item.html, mode);
    EXPECT_EQ(got.source, item.source) << item.html;
    EXPECT_EQ(got.reports, item.reports) << item.html;
  }
}

TEST(HtmlBlockMapping, ParagraphsAndHeadings) {
  expect_cases({
      {"<p>a</p>", "a\n", {}},
      {"<p></p>", "\n", {}},
      {"<p id=a></p>", "\n", {"element-dropped: Dropped <p> holding no content @/p[1]"}},
      {"<p> \n</p>",
       "\n",
       {"element-dropped: Dropped whitespace-only <p> holding no content character @/p[1]"}},
      {"<p id=a> \n</p>",
       "\n",
       {"element-dropped: Dropped whitespace-only <p> holding no content character @/p[1]"}},
      {"<h2></h2>", "\n", {"element-dropped: Dropped <h2> holding no content @/h2[1]"}},
      {"<h3> </h3>",
       "\n",
       {"element-dropped: Dropped whitespace-only <h3> holding no content character @/h3[1]"}},
      // Heading runs are trimmed like paragraphs: untrimmed edges would not read back.
      {"<h1>\n  Title\n</h1>", "# Title\n", {}},
      {"<h2 id=s class=c>T</h2>", "{#s .c}\n## T\n", {}},
      // A generated-id carrier drops the id: the parser makes it again.
      {"<h2 id=t data-tovel-generated-id>T</h2>", "## T\n", {}},
      {"<hr>", "---\n", {}},
      {"<hr data-char=_>", "___\n", {}},
      {"<blockquote id=q><p>a</p><p>b</p></blockquote>", "{#q}\n> a\n>\n> b\n", {}},
      // The placement carries nothing of its own: its attributes go without a report.
      {"<tovel-footnote-placement class=x></tovel-footnote-placement>",
       "::: footnotes\n\n:::\n",
       {}},
  });
}

TEST(HtmlBlockMapping, DivsSectionsAndUnwrapping) {
  expect_cases({
      {"<div><p>a</p><p>b</p></div>", "a\n\nb\n", {}},
      {"<div id=d><p>a</p></div>", "{#d}\n:::\na\n:::\n", {}},
      {"<div data-tovel-div><p>a</p></div>", ":::\na\n:::\n", {}},
      {"a<div>b</div>c", "a\n\nb\n\nc\n", {}},
      {"<section role=doc-endnotes id=e><p>n</p></section>",
       "n\n",
       {"attribute-dropped: Dropped id=\"e\" on <section>: the element was unwrapped and has no "
        "node to carry it @/section[1]"}},
      {"<nav><script>x</script></nav>",
       "\n",
       {"element-dropped: Dropped empty <nav> element @/nav[1]",
        "element-dropped: Dropped active <script> element @/nav[1]/script[1]"}},
      {"<article class=k><p>a</p></article>",
       "a\n",
       {"element-unwrapped: Unwrapped unsupported <article> element @/article[1]",
        "attribute-dropped: Dropped class=\"k\" on <article>: the element was unwrapped and has no "
        "node to carry it @/article[1]"}},
      {"<center>x<p>y</p></center>",
       "x\n\ny\n",
       {"element-unwrapped: Unwrapped unsupported <center> element @/center[1]"}},
      {"<video><p>fallback</p></video>",
       "fallback\n",
       {"element-unwrapped: Unwrapped unsupported <video> element @/video[1]"}},
  });
}

TEST(HtmlBlockMapping, SectionIdsGoBackToTheirHeading) {
  expect_cases({
      // An id the parser would generate from the heading is dropped; any other one moves.
      {"<section id=Intro-text><h2>Intro text</h2></section>",
       "## Intro text\n",
       {"element-unwrapped: Unwrapped unsupported <section> element @/section[1]"}},
      {"<section id=Intro-2><h2>Intro</h2></section>",
       "## Intro\n",
       {"element-unwrapped: Unwrapped unsupported <section> element @/section[1]"}},
      {"<section id=Intro-1><h2>Intro</h2></section>",
       "{#Intro-1}\n## Intro\n",
       {"element-unwrapped: Unwrapped unsupported <section> element @/section[1]"}},
      {"<section id=s data-tovel-explicit-id data-tovel-id-slot=1><h2 class=c>T</h2></section>",
       "{.c #s}\n## T\n",
       {"element-unwrapped: Unwrapped unsupported <section> element @/section[1]"}},
      {"<section id=s data-tovel-explicit-id data-tovel-id-slot=2><h2 class=c onload=x>T</h2>"
       "</section>",
       "{#s .c}\n## T\n",
       {"element-unwrapped: Unwrapped unsupported <section> element @/section[1]",
        "attribute-dropped: Dropped data-tovel-id-slot beyond the heading's surviving attribute "
        "count @/section[1]",
        "attribute-dropped: Dropped event-handler attribute onload on <h2> @/section[1]/h2[1]"}},
  });
  EXPECT_TRUE(is_generated_heading_id("A-b", "A b"));
  EXPECT_TRUE(is_generated_heading_id("A-10", "A"));
  EXPECT_FALSE(is_generated_heading_id("A-01", "A"));
  EXPECT_FALSE(is_generated_heading_id("A-", "A"));
}

TEST(HtmlBlockMapping, RoundtripKeepsUnknownBlocksRaw) {
  Imported got = convert("<form><p>a</p></form>", HtmlImportMode::kRoundtrip);
  EXPECT_EQ(got.source, "```=html\n<form><p>a</p></form>\n```\n");
  EXPECT_EQ(got.reports, std::vector<std::string>{
                             "raw-preserved: Preserved unsupported <form> element as raw HTML "
                             "@/form[1]"});
  // Outside roundtrip mode the walk never sends a "form" to the block mapping.
  EXPECT_EQ(convert("<form><p>a</p></form>").source, "a\n");
}

TEST(HtmlBlockMapping, AbbreviationCarrier) {
  Imported valid = convert(
      "<p>HTML</p><template data-tovel-abbreviations>*[HTML]: Hyper Text Markup "
      "Language</template>");
  EXPECT_EQ(valid.source, "HTML\n\n*[HTML]: Hyper Text Markup Language\n");
  for (std::string_view html : {
           "<template data-tovel-abbreviations><b>x</b></template>",
           "<template data-tovel-abbreviations>*[A]: B\n\ntext</template>",
       }) {
    Imported invalid = convert(html);
    EXPECT_EQ(invalid.source, "\n") << html;
    ASSERT_FALSE(invalid.reports.empty()) << html;
    EXPECT_EQ(invalid.reports.back(),
              "attribute-dropped: Dropped invalid abbreviation carrier @/template[1]");
  }
}

// Each element level counts once: 128 nested divs import, 129 fail, and so does a text
// inside the 128th, which the inline mapping charges one level deeper.
TEST(HtmlBlockMapping, DepthLimitCountsEachLevelOnce) {
  auto nested = [](int levels, std::string_view inner) {
    std::string html;
    for (int i = 0; i < levels; ++i) html += "<div>";
    html += inner;
    for (int i = 0; i < levels; ++i) html += "</div>";
    return html;
  };
  HtmlImportOptions options;
  EXPECT_TRUE(import(nested(128, ""), options, true).has_value());
  auto too_deep = import(nested(129, ""), options, true);
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error(), HtmlImportError::DepthLimit);
  auto text_too_deep = import(nested(128, "x"), options, true);
  ASSERT_FALSE(text_too_deep.has_value());
  EXPECT_EQ(text_too_deep.error(), HtmlImportError::DepthLimit);
  EXPECT_TRUE(import(nested(126, "<p>x</p>"), options, true).has_value());
  EXPECT_FALSE(import(nested(127, "<p>x</p>"), options, true).has_value());
  options.max_depth = 1000;
  EXPECT_FALSE(import(nested(129, ""), options, true).has_value());
}

TEST(HtmlInlineMapping, TextsCommentsAndUnmappedElements) {
  expect_cases({
      {"<p>a <!-- c --> b</p>", "a {%  c  %} b\n", {}},
      {"<p>a<!-- x %} y -->b</p>",
       "ab\n",
       {"element-dropped: Dropped an HTML comment: its text holds the comment closer, which ends "
        "a Tovel inline comment early, and the comment is not moved out of the run to make it "
        "spellable @/p[1]/comment()[2]"}},
      {"<p>a<!--1\n\n3\n4-->b</p>",
       "ab\n",
       {"element-dropped: Dropped an HTML comment: its text holds a blank line, which ends a "
        "Tovel inline comment early, and the comment is not moved out of the run to make it "
        "spellable @/p[1]/comment()[2]"}},
      {"<h1>a<!--x\ny-->b</h1>",
       "# ab\n",
       {"element-dropped: Dropped an HTML comment in a heading: its text holds a line break, and "
        "a heading is one line @/h1[1]/comment()[2]"}},
      {"<!-- one --><!-- two -->", "%%%\n one \n%%%\n\n%%%\n two \n%%%\n", {}},
      {"<p>a<script>x()</script>b</p>",
       "ab\n",
       {"element-dropped: Dropped active <script> element @/p[1]/script[2]"}},
      {"<p>x <font color=red>y</font> z</p>",
       "x y z\n",
       {"element-unwrapped: Unwrapped unsupported <font> element @/p[1]/font[2]",
        "attribute-dropped: Dropped color on <font>: the element was unwrapped and has no node "
        "to carry it @/p[1]/font[2]"}},
      // Text beside a flattened block gets a space between.
      {"<p>x<small>y</small></p>",
       "xy\n",
       {"element-unwrapped: Unwrapped unsupported <small> element @/p[1]/small[2]"}},
      {"<p>  lots   of\n\tspace  </p>", "lots of \tspace\n", {}},
  });
  // Roundtrip mode keeps an unmapped inline element as raw HTML, except in a heading when its
  // HTML holds a line break (a heading is one line).
  EXPECT_EQ(convert("<p>a<font>b</font></p>", HtmlImportMode::kRoundtrip).source,
            "a`<font>b</font>`{=html}\n");
  Imported heading = convert("<h1>a<font>b\nc</font></h1>", HtmlImportMode::kRoundtrip);
  EXPECT_EQ(heading.source, "# ab c\n");
}

TEST(HtmlInlineMapping, FlattenedBlocksReadApart) {
  // Content of a block-like element flattened into a run reads apart from its neighbours.
  Imported spaced = convert("<h1>x<dt>y</dt></h1>");
  EXPECT_EQ(spaced.source, "# x y\n");
  Imported kept = convert("<h1>x <dt> y</dt></h1>");
  EXPECT_EQ(kept.source, "# x y\n");
}

TEST(HtmlAttributeMapping, RefusalsAndReports) {
  expect_cases({
      {"<p onclick=x data-x=1>y</p>",
       "{data-x=1}\ny\n",
       {"attribute-dropped: Dropped event-handler attribute onclick on <p> @/p[1]"}},
      {"<p formaction=x>y</p>",
       "y\n",
       {"attribute-dropped: Dropped injection-sink attribute formaction on <p> @/p[1]"}},
      {"<p data-a=\"1\n2\">y</p>",
       "y\n",
       {"attribute-dropped: Dropped data-a on <p>: its value spans a line break, which a Tovel "
        "attribute value cannot @/p[1]"}},
      {"<p x:y=\"1\n2\">y</p>",
       "y\n",
       {"attribute-dropped: Dropped unsupported attribute x:y on <p>: not spellable as a Tovel "
        "attribute name @/p[1]"}},
      {"<p data-tovel-tight>y</p>",
       "y\n",
       {"attribute-dropped: Dropped round-trip carrier attribute data-tovel-tight on <p> @/p[1]"}},
      // The "data-djot-" spelling is no reserved name: it stays an ordinary key.
      {"<p data-djot-tight>y</p>", "{data-djot-tight}\ny\n", {}},
      {"<p id=\"\" class=\"\">y</p>", "{id=\"\"}\ny\n", {}},
      {"<p class=\"a a\">y</p>", "{.a .a}\ny\n", {}},
      {"<h1 data-tovel-generated-id data-tovel-explicit-id id=x>T</h1>",
       "{#x}\n# T\n",
       {"attribute-dropped: Dropped contradictory data-tovel-generated-id and "
        "data-tovel-explicit-id carriers on <h1> @/h1[1]"}},
      {"<div class=tabs role=tablist aria-label=Tabs><p>a</p></div>", "{.tabs}\n:::\na\n:::\n", {}},
      {"<div class=tabs role=tablist aria-label=Other><p>a</p></div>",
       "{.tabs aria-label=Other}\n:::\na\n:::\n",
       {}},
      {"<section role=doc-endnotes aria-label=Footnotes><p>n</p></section>", "n\n", {}},
  });
}

TEST(HtmlAttributeMapping, AuthoredOrderOnlyForSource) {
  HtmlImportOptions options;
  auto source = import("<p title=t id=i lang=l>x</p>", options, true);
  ASSERT_TRUE(source.has_value());
  const auto& paragraph = std::get<ast::Paragraph>(source->value.children.at(0));
  ASSERT_TRUE(paragraph.attrs);
  std::vector<ast::AttrSlot> expected = {ast::AttrSlot::id(), ast::AttrSlot::class_(),
                                         ast::AttrSlot::key("title"), ast::AttrSlot::key("lang")};
  EXPECT_EQ(paragraph.attrs->order, expected);
  EXPECT_EQ(paragraph.attrs->key_values.begin()->first, "lang");
  auto carried = import("<p title=t id=i lang=l>x</p>", options, false);
  ASSERT_TRUE(carried.has_value());
  EXPECT_TRUE(std::get<ast::Paragraph>(carried->value.children.at(0)).attrs->order.empty());
}

TEST(HtmlAttributeMapping, SlotOrderAndClassHelpers) {
  html5::Document dom = html5::parse("<h2 data-k=1 class=c id=i>T</h2>");
  const Node* heading = dom.root()->first_child()->last_child()->first_child();
  ASSERT_EQ(local_name(heading), "h2");
  ast::Attrs attrs;
  attrs.id = "i";
  attrs.classes = {"c"};
  attrs.key_values = {{"data-k", "1"}, {"z", "2"}};
  std::vector<ast::AttrSlot> expected = {ast::AttrSlot::key("data-k"), ast::AttrSlot::class_(),
                                         ast::AttrSlot::id(), ast::AttrSlot::key("z")};
  EXPECT_EQ(slot_order_from_element(heading, attrs), expected);
  EXPECT_EQ(attr_names(attrs), (std::vector<std::string>{"id", "class", "data-k", "z"}));
  EXPECT_EQ(first_class(heading), "c");

  ast::Attrs only_class;
  only_class.classes = {"note", "note"};
  only_class.order = {ast::AttrSlot::class_()};
  EXPECT_FALSE(without_structural_class(only_class, "note"));
  ast::Attrs with_id = only_class;
  with_id.id = "x";
  auto kept = without_structural_class(with_id, "note");
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->classes.empty());
  EXPECT_EQ(class_pieces("a\u3000b  c"), (std::vector<std::string_view>{"a", "b", "c"}));
}

TEST(HtmlStyleMapping, DeclarationsAndSlots) {
  EXPECT_EQ(style_declarations(" Text-Align : CENTER ;;color:;x;:y"),
            (std::vector<StyleDeclaration>{{"text-align", "center"}, {"color", ""}}));
  struct SlotCase {
    HtmlImportMode mode;
    std::string_view element, property, value;
    std::optional<std::string_view> attribute;
  };
  std::vector<SlotCase> cases = {
      {HtmlImportMode::kSafe, "p", "text-align", "center", std::nullopt},
      {HtmlImportMode::kSemantic, "p", "text-align", "center", "align"},
      {HtmlImportMode::kRoundtrip, "p", "text-align", "right", "align"},
      {HtmlImportMode::kSafe, "td", "text-align", "left", "align"},
      {HtmlImportMode::kSafe, "td", "vertical-align", "middle", std::nullopt},
      {HtmlImportMode::kSemantic, "td", "vertical-align", "middle", "valign"},
      {HtmlImportMode::kSemantic, "p", "vertical-align", "middle", std::nullopt},
      {HtmlImportMode::kSemantic, "p", "text-align", "center !important", std::nullopt},
  };
  for (const SlotCase& item : cases) {
    auto slot = style_slot(item.mode, item.element, item.property, item.value);
    std::optional<std::string_view> got;
    if (slot) got = style_slot_attribute_name(*slot);
    EXPECT_EQ(got, item.attribute) << item.element << " " << item.property << ":" << item.value;
  }
}

TEST(HtmlStyleMapping, StyleStepOfTheAttributeMapping) {
  expect_cases({
      {"<p style=\"text-align:center;color:red\">x</p>",
       "x\n",
       {"style-unmapped: CSS declaration text-align was not mapped @/p[1]",
        "style-unmapped: CSS declaration color was not mapped @/p[1]"}},
      {"<p style=\";;\">x</p><p style=\"no colon\">y</p>", "x\n\ny\n", {}},
  });
  expect_cases({{"<p style=\"text-align:left;text-align:center\">x</p>", "{align=center}\nx\n", {}},
                {"<p style=\"vertical-align:middle\">x</p>",
                 "x\n",
                 {"style-unmapped: CSS declaration vertical-align was not mapped @/p[1]"}},
                {"<p align=left style=\"text-align:center\">x</p>",
                 "{align=center}\nx\n",
                 {"attribute-dropped: Dropped align on <p>: a mapped CSS declaration already sets "
                  "it @/p[1]"}}},
               HtmlImportMode::kSemantic);
}

TEST(HtmlCarrierReaders, Values) {
  auto first = [](html5::Document& dom) {
    return dom.root()->first_child()->last_child()->first_child();
  };
  struct ReaderCase {
    std::string_view html;
    bool expected;
    bool (*reader)(const Node*);
  };
  std::vector<ReaderCase> cases = {
      {"<ul data-djot-tight><li>a</li></ul>", true, reads_tight},
      {"<a href=#x data-tovel-xref>a</a>", true, reads_xref},
      {"<a href=# data-tovel-xref>a</a>", false, reads_xref},
      {"<a href='# x' data-tovel-xref>a</a>", false, reads_xref},
      {"<a href=#x data-tovel-xref data-tovel-autolink>a</a>", false, reads_xref},
      {"<a href=#x data-tovel-xref data-tovel-autolink>a</a>", false, reads_autolink},
      {"<a href=x data-tovel-autolink>a</a>", true, reads_autolink},
      {"<span data-tovel-substitution><del>a</del><ins>b</ins></span>", true, reads_substitution},
      {"<span data-tovel-substitution><del>a</del> <ins>b</ins></span>", false, reads_substitution},
      {"<span data-tovel-substitution class=k><del>a</del><ins>b</ins></span>", false,
       reads_substitution},
      {"<span data-djot-substitution><del>a</del><ins>b</ins></span>", false, reads_substitution},
      {"<span data-tovel-caption-number>1</span>", true, reads_caption_number},
      {"<span data-tovel-caption-number><b>1</b></span>", false, reads_caption_number},
  };
  for (const ReaderCase& item : cases) {
    html5::Document dom = html5::parse(item.html);
    EXPECT_EQ(item.reader(first(dom)), item.expected) << item.html;
  }
  auto widths = [&](std::string_view value) {
    html5::Document dom =
        html5::parse("<table data-tovel-col-widths=\"" + std::string(value) + "\"></table>");
    return reads_separator_widths(first(dom));
  };
  EXPECT_EQ(widths(" 1, 2 ,3"), (std::vector<std::uint64_t>{1, 2, 3}));
  for (std::string_view bad : {"1,,2", ",1", "1,", "0", "1001", "+1", ""}) {
    EXPECT_FALSE(widths(bad)) << bad;
  }
  html5::Document raw = html5::parse("<span data-tovel-raw=HTML>x</span>");
  EXPECT_FALSE(reads_raw_format(first(raw), HtmlImportMode::kSemantic));
  EXPECT_EQ(reads_raw_format(first(raw), HtmlImportMode::kRoundtrip), "HTML");
  html5::Document escaped = html5::parse("<span data-tovel-escaped>\xC3\xA9</span>");
  EXPECT_EQ(reads_escaped(first(escaped), HtmlImportMode::kSafe), "\xC3\xA9");
  html5::Document task = html5::parse(
      "<ul><li data-task-state=x><input type=checkbox><input type=CHECKBOX checked>a</li></ul>");
  EXPECT_TRUE(reads_task_state(first(task)->first_child()));
}

TEST(HtmlRunPasses, CollapseAndCoalesce) {
  EXPECT_EQ(collapse(" a\n\nb "), " a b ");
  EXPECT_EQ(collapse("\n"), " ");
  EXPECT_EQ(collapse(""), "");
  EXPECT_EQ(collapse("\t"), "\t");
  EXPECT_EQ(collapse("a\tb"), "a\tb");
  ast::InlineList run = inlines(text("a"), text("b"), ast::EscapedText{.value = "c"}, text("d"));
  EXPECT_EQ(coalesce(run), inlines(text("ab"), ast::EscapedText{.value = "c"}, text("d")));
}

TEST(HtmlRunPasses, HoistAndTrimEdges) {
  auto link = [](ast::InlineList children) {
    ast::Link node;
    node.href = "u";
    node.children = std::move(children);
    return node;
  };
  auto strong = [](ast::InlineList children) {
    ast::Emphasis node;
    node.kind = ast::EmphasisKind::Strong;
    node.children = std::move(children);
    return node;
  };
  EXPECT_EQ(coalesce(hoist_nested_edge_space(
                inlines(text("x"), link(inlines(text(" y "))), text("z")), false)),
            inlines(text("x "), link(inlines(text("y"))), text(" z")));
  EXPECT_EQ(
      coalesce(hoist_nested_edge_space(inlines(text("x "), link(inlines(text(" y")))), false)),
      inlines(text("x "), link(inlines(text("y")))));
  EXPECT_EQ(hoist_nested_edge_space(inlines(link(inlines(text(" ")))), false),
            inlines(link(inlines(text(" ")))));
  EXPECT_EQ(hoist_nested_edge_space(inlines(strong(inlines(text(" b ")))), false),
            inlines(strong(inlines(text(" b ")))));

  EXPECT_EQ(trim_formatting_edges(inlines(text(" a "), strong(inlines(text(" b "))), text(" c ")),
                                  true, true),
            inlines(text("a "), strong(inlines(text("b"))), text(" c")));
  EXPECT_EQ(trim_formatting_edges(inlines(text("a"), strong(inlines(text(" b")))), false, true),
            inlines(text("a"), strong(inlines(text(" b")))));
  ast::Span span;
  span.children = inlines(text(" b"));
  EXPECT_EQ(trim_formatting_edges(inlines(span), true, true), inlines(span));
  EXPECT_EQ(trim_formatting_edges(inlines(text("a"), ast::HardBreak{}, strong(inlines(text(" b")))),
                                  false, false),
            inlines(text("a"), ast::HardBreak{}, strong(inlines(text("b")))));
}

TEST(HtmlBlockTests, LayoutAndHiddenStyle) {
  EXPECT_FALSE(is_layout_only(inlines()));
  EXPECT_FALSE(is_layout_only(inlines(text(""))));
  EXPECT_TRUE(is_layout_only(inlines(text(" "), text("\n"))));
  struct HiddenCase {
    std::string_view style;
    bool hidden;
  };
  for (const HiddenCase& item : std::vector<HiddenCase>{{"display:none", true},
                                                        {"DISPLAY: NONE !IMPORTANT", true},
                                                        {"display:none; display:block", false},
                                                        {"display:block;display:none", true},
                                                        {"display none", false},
                                                        {"visibility:hidden", false}}) {
    html5::Document dom = html5::parse("<span style=\"" + std::string(item.style) + "\">x</span>");
    const Node* span = dom.root()->first_child()->last_child()->first_child();
    EXPECT_EQ(hidden_by_style(span), item.hidden) << item.style;
  }
}

}  // namespace
}  // namespace tovel::html_import
