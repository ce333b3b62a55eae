// The HTML importer's mapping internals: budgets, the authored attribute order, the helpers of
// the attribute and style mapping, the carrier readers and the run passes. What a user sees
// of the mapping is tested through `from_html` (tests/python/test_from_html_mapping.py).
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

// An id counts as generated when it is the heading text with its space turned into a hyphen, or
// that text plus a numeric suffix. The suffix starts at 2 and has no leading zero or trailing
// letters, so "A-2" and "A-10" pass for "A" while "A-1", "A-01" and "A-2x" do not.
TEST(HtmlBlockMapping, GeneratedHeadingIds) {
  EXPECT_TRUE(is_generated_heading_id("A-b", "A b"));
  EXPECT_TRUE(is_generated_heading_id("A-2", "A"));
  EXPECT_TRUE(is_generated_heading_id("A-10", "A"));
  for (std::string_view id : {"A-1", "A-01", "A-", "A-2x"}) {
    EXPECT_FALSE(is_generated_heading_id(id, "A")) << id;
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
  // The p is a level of its own and its text is charged one deeper: 126 + 1 + 1 = 128 fits, while
  // 127 + 1 + 1 = 129 does not.
  EXPECT_TRUE(import(nested(126, "<p>x</p>"), options, true).has_value());
  EXPECT_FALSE(import(nested(127, "<p>x</p>"), options, true).has_value());
  // Asking for more depth does not lift the limit: with max_depth at 1000, 129 levels still fail.
  options.max_depth = 1000;
  EXPECT_FALSE(import(nested(129, ""), options, true).has_value());
}

TEST(HtmlAttributeMapping, AuthoredOrderOnlyForSource) {
  HtmlImportOptions options;
  // The last argument says whether the tree will be written out as source; the authored attribute
  // order is recorded when it is true.
  auto source = import("<p title=t id=i lang=l>x</p>", options, true);
  ASSERT_TRUE(source.has_value());
  const auto& paragraph = std::get<ast::Paragraph>(source->value.children.at(0));
  ASSERT_TRUE(paragraph.attrs);
  // The id and class slots come before the keys although title was written first, and the class
  // slot is there although the element has no class. Only the keys, title then lang, follow the
  // markup.
  std::vector<ast::AttrSlot> expected = {ast::AttrSlot::id(), ast::AttrSlot::class_(),
                                         ast::AttrSlot::key("title"), ast::AttrSlot::key("lang")};
  EXPECT_EQ(paragraph.attrs->order, expected);
  // The key-value pairs do not keep the authored order themselves: lang comes first here, so the
  // order list is what remembers that title preceded it.
  EXPECT_EQ(paragraph.attrs->key_values.begin()->first, "lang");
  auto carried = import("<p title=t id=i lang=l>x</p>", options, false);
  ASSERT_TRUE(carried.has_value());
  EXPECT_TRUE(std::get<ast::Paragraph>(carried->value.children.at(0)).attrs->order.empty());
}

TEST(HtmlAttributeMapping, SlotOrderAndClassHelpers) {
  html5::Document dom = html5::parse("<h2 data-k=1 class=c id=i>T</h2>");
  // The parser supplies html, head and body around the fragment, so this walks document, html,
  // body (the last child, after head), then the heading.
  const Node* heading = dom.root()->first_child()->last_child()->first_child();
  ASSERT_EQ(local_name(heading), "h2");
  ast::Attrs attrs;
  attrs.id = "i";
  attrs.classes = {"c"};
  // The key z is not on the parsed element. It has no authored place, so its slot must land after
  // those found in the markup.
  attrs.key_values = {{"data-k", "1"}, {"z", "2"}};
  std::vector<ast::AttrSlot> expected = {ast::AttrSlot::key("data-k"), ast::AttrSlot::class_(),
                                         ast::AttrSlot::id(), ast::AttrSlot::key("z")};
  EXPECT_EQ(slot_order_from_element(heading, attrs), expected);
  // Without an element to consult, the names come as id, class, then the keys, whatever the markup
  // said.
  EXPECT_EQ(attr_names(attrs), (std::vector<std::string>{"id", "class", "data-k", "z"}));
  EXPECT_EQ(first_class(heading), "c");

  // Both copies of the duplicate class must go. Nothing is left then, so no attributes come back
  // at all, even though the order list still names a class slot.
  ast::Attrs only_class;
  only_class.classes = {"note", "note"};
  only_class.order = {ast::AttrSlot::class_()};
  EXPECT_FALSE(without_structural_class(only_class, "note"));
  // The id keeps the attributes alive once the class list has been emptied.
  ast::Attrs with_id = only_class;
  with_id.id = "x";
  auto kept = without_structural_class(with_id, "note");
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->classes.empty());
  // The ideographic space U+3000 separates classes just as an ASCII space does, and the double
  // space yields no empty piece.
  EXPECT_EQ(class_pieces("a\u3000b  c"), (std::vector<std::string_view>{"a", "b", "c"}));
}

TEST(HtmlStyleMapping, DeclarationsAndSlots) {
  // Names and values are trimmed and lowercased. An empty value after a colon is kept, as for
  // color, while empty pieces, a piece without a colon (x) and one without a name (:y) are
  // dropped.
  EXPECT_EQ(style_declarations(" Text-Align : CENTER ;;color:;x;:y"),
            (std::vector<StyleDeclaration>{{"text-align", "center"}, {"color", ""}}));
  struct SlotCase {
    HtmlImportMode mode;
    std::string_view element, property, value;
    std::optional<std::string_view> attribute;
  };
  // The same declaration maps differently by mode and element: in safe mode text-align is taken on
  // a td but not on a p, and vertical-align on a td needs a richer mode. A value carrying
  // !important gets no slot.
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
    // Stays empty when there is no slot, so one comparison checks both a refusal and the attribute
    // name.
    std::optional<std::string_view> got;
    if (slot) got = style_slot_attribute_name(*slot);
    EXPECT_EQ(got, item.attribute) << item.element << " " << item.property << ":" << item.value;
  }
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
  // The refusals matter as much as the matches. A cross-reference needs a non-empty fragment
  // without spaces, and an element marked as both xref and autolink is read as neither. A
  // substitution is refused once a space separates del from ins or a class is added. The data-djot
  // prefix works for tight lists but not for substitutions.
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
  // Spaces around the numbers are allowed. One bad piece below rejects the whole list rather than
  // being skipped: an empty piece, a zero, 1001 or a signed number.
  EXPECT_EQ(widths(" 1, 2 ,3"), (std::vector<std::uint64_t>{1, 2, 3}));
  for (std::string_view bad : {"1,,2", ",1", "1,", "0", "1001", "+1", ""}) {
    EXPECT_FALSE(widths(bad)) << bad;
  }
  html5::Document raw = html5::parse("<span data-tovel-raw=HTML>x</span>");
  // Raw content is honoured in roundtrip mode but not in semantic mode, and the format name keeps
  // the case it was written in.
  EXPECT_FALSE(reads_raw_format(first(raw), HtmlImportMode::kSemantic));
  EXPECT_EQ(reads_raw_format(first(raw), HtmlImportMode::kRoundtrip), "HTML");
  html5::Document escaped = html5::parse("<span data-tovel-escaped>\xC3\xA9</span>");
  // The escaped character here takes two bytes in UTF-8, so the reader must not assume one byte
  // per character. Unlike raw content, it is read in safe mode.
  EXPECT_EQ(reads_escaped(first(escaped), HtmlImportMode::kSafe), "\xC3\xA9");
  // A state must still be read when the item opens with two checkboxes, the second with its type
  // in capitals and the only one checked.
  html5::Document task = html5::parse(
      "<ul><li data-task-state=x><input type=checkbox><input type=CHECKBOX checked>a</li></ul>");
  EXPECT_TRUE(reads_task_state(first(task)->first_child()));
}

TEST(HtmlRunPasses, CollapseAndCoalesce) {
  // A run of newlines becomes one space, so the two between a and b leave a single one. Tabs are
  // not touched, alone or between letters.
  EXPECT_EQ(collapse(" a\n\nb "), " a b ");
  EXPECT_EQ(collapse("\n"), " ");
  EXPECT_EQ(collapse(""), "");
  EXPECT_EQ(collapse("\t"), "\t");
  EXPECT_EQ(collapse("a\tb"), "a\tb");
  // Only neighbouring plain texts merge. The escaped text stays a node of its own and keeps d from
  // joining a and b.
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
  // The link's edge spaces move outside it, to both sides. They may arrive as separate text nodes,
  // so the run is coalesced before the comparison: "x" and " " become "x ".
  EXPECT_EQ(coalesce(hoist_nested_edge_space(
                inlines(text("x"), link(inlines(text(" y "))), text("z")), false)),
            inlines(text("x "), link(inlines(text("y"))), text(" z")));
  // The text before the link already ends in a space, so the hoisted one is dropped instead of
  // doubling it.
  EXPECT_EQ(
      coalesce(hoist_nested_edge_space(inlines(text("x "), link(inlines(text(" y")))), false)),
      inlines(text("x "), link(inlines(text("y")))));
  // A link holding nothing but a space keeps it, since hoisting would leave the link empty.
  EXPECT_EQ(hoist_nested_edge_space(inlines(link(inlines(text(" ")))), false),
            inlines(link(inlines(text(" ")))));
  // Strong emphasis keeps its edge spaces in this pass; they are handled by the trimming below.
  EXPECT_EQ(hoist_nested_edge_space(inlines(strong(inlines(text(" b ")))), false),
            inlines(strong(inlines(text(" b ")))));

  // The spaces inside the strong go because the texts on both sides already supply one. The flags
  // trim the outer edges of the run, giving "a " at the start and " c" at the end.
  EXPECT_EQ(trim_formatting_edges(inlines(text(" a "), strong(inlines(text(" b "))), text(" c ")),
                                  true, true),
            inlines(text("a "), strong(inlines(text("b"))), text(" c")));
  // Here the space inside the strong is the only thing separating a from b, so it has to survive.
  EXPECT_EQ(trim_formatting_edges(inlines(text("a"), strong(inlines(text(" b")))), false, true),
            inlines(text("a"), strong(inlines(text(" b")))));
  // A span is not treated as formatting, so its leading space stays even at the trimmed start of
  // the run.
  ast::Span span;
  span.children = inlines(text(" b"));
  EXPECT_EQ(trim_formatting_edges(inlines(span), true, true), inlines(span));
  // A hard break acts as an edge of its own: the space after it is trimmed though both flags are
  // false.
  EXPECT_EQ(trim_formatting_edges(inlines(text("a"), ast::HardBreak{}, strong(inlines(text(" b")))),
                                  false, false),
            inlines(text("a"), ast::HardBreak{}, strong(inlines(text("b")))));
}

TEST(HtmlBlockTests, LayoutAndHiddenStyle) {
  // Having no content is not the same as being layout: an empty list and an empty text both answer
  // false, and real whitespace is required.
  EXPECT_FALSE(is_layout_only(inlines()));
  EXPECT_FALSE(is_layout_only(inlines(text(""))));
  EXPECT_TRUE(is_layout_only(inlines(text(" "), text("\n"))));
  struct HiddenCase {
    std::string_view style;
    bool hidden;
  };
  // The last display declaration wins, so none followed by block is visible and the reverse is
  // hidden. Case does not matter and !important is accepted, but a piece without a colon is no
  // declaration, and visibility is not considered.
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
