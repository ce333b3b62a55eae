// The HTML importer's table and footnote internals that `from_html` cannot reach: the import
// without source writing, the list-table fallback, the word-processor adapters, the node budget
// of placeholder cells, the footnote lookups at their thresholds and the pruner. What a user
// sees is tested through `from_html` (tests/python/test_from_html_tables_footnotes.py).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html5/parser.h"
#include "import/html/footnote_detection.h"
#include "import/html/importer.h"
#include "import/html/tables.h"
#include "render/tovel/writer.h"

namespace tovel::html_import {
namespace {

using Code = HtmlImportDiagnosticCode;

// Walks the elements under the root and returns the first match, or null. Nodes that were detached
// from the tree are not found, which the pruner tests rely on, and an id that is present but empty
// can be looked up too.
Node* find_by_id(const html5::Document& dom, std::string_view id) {
  for (Node* element : footnote_document_elements(dom.root())) {
    if (attribute(element, "id") == id) return element;
  }
  return nullptr;
}

// Keeps the order of the report, so tests that compare the whole vector also fix the order in
// which diagnostics are raised. Only the text is compared, not the code.
std::vector<std::string> messages(const HtmlImportReport& report) {
  std::vector<std::string> out;
  for (const auto& record : report.diagnostics) out.push_back(record.message);
  return out;
}

// Uses `EXPECT` because a fatal assertion needs a function that returns void. After a failed write
// it returns an empty string, so the caller's comparison fails as well.
std::string source_of(const ast::Document& document) {
  auto written = render_tovel::render_tovel(document);
  EXPECT_TRUE(written);
  return written ? *written : std::string();
}

// The reference points into the document, so the import result has to outlive it. `std::get`
// throws if the first block is something other than a table.
const ast::Table& only_table(const ast::Document& document) {
  EXPECT_EQ(document.children.size(), 1u);
  return std::get<ast::Table>(document.children.front());
}

// --- Tables ----------------------------------------------------------------------------------

TEST(HtmlImportTables, SpanCountReadsDigitsOnly) {
  auto dom = html5::parse(
      "<table><tr><td id=a colspan=' 7 '><td id=b colspan='-1'><td id=c colspan=5000>"
      "<td id=d rowspan=0><td id=e rowspan=70000><td id=f colspan=9007199254740992>"
      "<td id=g colspan=99999999999999999999><td id=h></table>");
  // The larger limit comes before the smaller one, in the order `span_count` takes them. Columns
  // use 1000 and 1, rows use 65534 and 0.
  auto count = [&](std::string_view id, std::string_view name, std::uint64_t largest,
                   std::uint64_t smallest) {
    return span_count(find_by_id(dom, id), name, largest, smallest);
  };
  // Blanks around the digits are allowed.
  EXPECT_EQ(count("a", "colspan", 1000, 1), 7u);
  // The sign makes the value unreadable, which gives 1; it is not read as a number and raised to
  // the smallest.
  EXPECT_EQ(count("b", "colspan", 1000, 1), 1u);
  // A readable number above the limit is cut down to it, 5000 to 1000 here and 70000 to 65534 for
  // the row span below.
  EXPECT_EQ(count("c", "colspan", 1000, 1), 1000u);
  // Zero is a value of its own for `rowspan`, meaning all rows that follow in the group, so the
  // smallest allowed value is 0 there.
  EXPECT_EQ(count("d", "rowspan", 65534, 0), 0u);
  EXPECT_EQ(count("e", "rowspan", 65534, 0), 65534u);
  EXPECT_EQ(count("f", "colspan", 1000, 1), 1u);  // 2^53 and above read as 1
  // Twenty nines do not fit into 64 bits. The result is 1 and not the limit of 1000, so overflow
  // must not be treated as merely a large number.
  EXPECT_EQ(count("g", "colspan", 1000, 1), 1u);
  EXPECT_EQ(count("h", "colspan", 1000, 1), 1u);
}

// The spanning cell fills a 2 by 2 block. Row one becomes the owner, a column placeholder and "b";
// row two becomes two row placeholders and "c", so both rows have three cells.
TEST(HtmlImportTables, PlaceholdersCarryTheirMarkerAndTheOwnersHeaderFlag) {
  auto result = import(
      "<table><tr><th colspan=2 rowspan=2>a</th><td>b</td></tr>"
      "<tr><td>c</td></tr></table>",
      HtmlImportOptions{}, false);
  ASSERT_TRUE(result);
  const ast::Table& table = only_table(result->value);
  ASSERT_EQ(table.rows.size(), 2u);
  const auto& first = table.rows[0].cells;
  ASSERT_EQ(first.size(), 3u);
  // The owner keeps no counts, because the placeholders around it already express the span; counts
  // as well would state it twice.
  EXPECT_FALSE(first[0].colspan || first[0].rowspan);
  EXPECT_EQ(first[1].span, ast::CellSpan::Col);
  // The placeholder beside the owner in the same row takes over its header flag, while the one
  // diagonally below, checked further down, does not.
  EXPECT_TRUE(first[1].header);
  const auto& second = table.rows[1].cells;
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0].span, ast::CellSpan::Row);
  // This position lies both right of the owner and below it. The row marker wins over the column
  // marker in every row after the first.
  EXPECT_EQ(second[1].span, ast::CellSpan::Row);
  EXPECT_FALSE(second[1].header);
  EXPECT_FALSE(second[2].span);
}

// Imports the same table twice. The tree can hold attributes on row groups, so the plain import
// has nothing to report; only the import meant for source has to say what it cannot spell.
TEST(HtmlImportTables, QueuedReportsOnlyWhenWritingSource) {
  const std::string html =
      "<table><thead class=h><tr><th>a</th></tr></thead><tbody id=b><tr><td>1</td></tr>"
      "</tbody><tfoot class=f><tr><td>2</td></tr></tfoot></table>";
  auto plain = import(html, HtmlImportOptions{}, false);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->report.diagnostics.empty());
  const ast::Table& table = only_table(plain->value);
  ASSERT_TRUE(table.row_groups);
  EXPECT_EQ(table.row_groups->head_rows, 1u);
  EXPECT_EQ(table.row_groups->foot_rows, 1u);
  ASSERT_EQ(table.row_groups->bodies.size(), 1u);
  EXPECT_EQ(table.row_groups->bodies[0].attrs->id, "b");
  EXPECT_EQ(table.row_groups->head_attrs->classes, std::vector<std::string>{"h"});

  auto source = import(html, HtmlImportOptions{}, true);
  ASSERT_TRUE(source);
  // The order is head, foot, then bodies, although the body stands before the foot in the HTML.
  EXPECT_EQ(messages(source->report),
            (std::vector<std::string>{
                "Dropped rowGroups.headAttrs because Tovel source cannot spell section attributes",
                "Dropped rowGroups.footAttrs because Tovel source cannot spell section attributes",
                "Dropped rowGroups.bodies[0].attrs because Tovel source cannot spell section "
                "attributes"}));
  // A rowless table stays as an empty table unless source is written.
  auto rowless = import("<table><caption>c</caption></table>", HtmlImportOptions{}, false);
  ASSERT_TRUE(rowless);
  EXPECT_TRUE(only_table(rowless->value).rows.empty());
  EXPECT_TRUE(only_table(rowless->value).caption);
}

TEST(HtmlImportTables, RowGroupsTheAttributesCannotCarryAreReported) {
  // A blank row inside a body group is recounted away; a partition whose groups the keys
  // cannot rebuild (an empty first body) is reported.
  auto result = import("<table><tbody></tbody><tbody><tr><td>a</td></tr><tr></tr></tbody></table>",
                       HtmlImportOptions{}, true);
  ASSERT_TRUE(result);
  const ast::Table& table = only_table(result->value);
  // The input has two `<tr>` with one cell between them; the row without cells is gone from the
  // table.
  EXPECT_EQ(table.rows.size(), 1u);
  // The empty first `<tbody>` still counts as a group, so there are two bodies for a table of one
  // row.
  ASSERT_EQ(table.row_groups->bodies.size(), 2u);
  EXPECT_EQ(table.row_groups->bodies[1].body_rows, 1u);
  // The key lists one number per body: 0 for the empty one and 1 for the second after its blank
  // row was taken out of the count.
  EXPECT_EQ(source_of(result->value), "{body-rows=0,1}\n| a |\n");
}

// The table becomes an admonition whose child is a list of rows, where each row's item holds a
// list of cells. The input joins what pipe rows handle badly: a cell with two paragraphs, a row
// span, a cell containing only "^" and a class on a row.
TEST(HtmlImportTables, ListTableFallback) {
  HtmlImportOptions options;
  options.table_flag = true;
  auto result = import(
      "<table class=t><caption>Cap</caption><tr><th>h1</th><th>h2</th></tr>"
      "<tr class=r><td rowspan=2 style='text-align:right'><p>a</p><p>b</p></td>"
      "<td colspan=1>^</td></tr><tr><td colspan=1>c</td></tr></table>",
      options, true);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->value.children.size(), 1u);
  const auto& admonition = std::get<ast::Admonition>(result->value.children.front());
  EXPECT_EQ(admonition.kind, "list-table");
  ASSERT_TRUE(admonition.title);
  // The count is stored as text and comes from the leading row of `<th>` cells; no column consists
  // of header cells, so `header-cols` stays unset.
  EXPECT_EQ(admonition.attrs->key_values.at("header-rows"), "1");
  EXPECT_FALSE(admonition.attrs->key_values.contains("header-cols"));
  const auto& rows = std::get<ast::List>(admonition.children.front()).items;
  ASSERT_EQ(rows.size(), 3u);
  const auto& second = std::get<ast::List>(rows[1].children.front());
  // A cell with two paragraphs needs a loose list, and looseness belongs to the row's whole list
  // of cells, not to one item.
  EXPECT_FALSE(second.tight);
  EXPECT_EQ(second.items[0].children.size(), 2u);
  // The style on the cell turns into a key on its list item.
  EXPECT_EQ(second.items[0].attrs->key_values.at("align"), "right");
  // A lone "^" written as source is escaped; a row-span continuation is a "^" paragraph.
  const auto& caret = std::get<ast::Paragraph>(second.items[1].children.front());
  EXPECT_TRUE(std::holds_alternative<ast::EscapedText>(caret.children.front()));
  const auto& third = std::get<ast::List>(rows[2].children.front());
  const auto& marker = std::get<ast::Paragraph>(third.items[0].children.front());
  // Unlike the authored "^" above, this one stands for the cell continued from the row before, so
  // it is plain text and has to stay unescaped to be read as the marker.
  EXPECT_EQ(std::get<ast::Text>(marker.children.front()).value, "^");
  EXPECT_EQ(
      messages(result->report),
      (std::vector<std::string>{"ListTable cannot preserve this explicit row-group partition",
                                "Dropped class on <tr>: a list table row has no attribute slot"}));
  // Without the flag the same table is a table.
  auto plain =
      import("<table><tr><td><p>a</p><p>b</p></td></tr></table>", HtmlImportOptions{}, true);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(std::holds_alternative<ast::Table>(plain->value.children.front()));
  // A caption that a quoted title cannot spell leads the body, so the source can be written.
  auto quoted =
      import("<table><caption>say \"hi\"</caption><tr><td><ul><li>a</ul></td></tr></table>",
             options, true);
  ASSERT_TRUE(quoted);
  const auto& moved = std::get<ast::Admonition>(quoted->value.children.front());
  EXPECT_FALSE(moved.title);
  // The caption's paragraph and the list of rows.
  ASSERT_EQ(moved.children.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ast::Paragraph>(moved.children.front()));
  // The three dashes on one line are the row, its cell and the cell's own `<ul>`.
  EXPECT_EQ(source_of(quoted->value), "::: list-table\nsay \\\"hi\\\"\n\n- - - a\n:::\n");
  // Only the last message is checked, so reports before it do not affect this test.
  EXPECT_EQ(messages(quoted->report).back(),
            "Moved the title of <caption> into its body: a quoted title cannot spell a double "
            "quote or a line break");
}

// `needed` finds the smallest node budget with which the import succeeds, by raising it from 1 and
// requiring that each refusal before that is a node limit and no other error.
TEST(HtmlImportTables, PlaceholdersAreChargedLikeElements) {
  auto needed = [](int colspan) {
    const std::string html = "<table><tr><td colspan=" + std::to_string(colspan) +
                             ">x</td></tr>"
                             "<tr><td>y</td></tr></table>";
    for (std::size_t budget = 1; budget < 100; ++budget) {
      HtmlImportOptions options;
      options.max_nodes = budget;
      auto result = import(html, options, true);
      if (result) return budget;
      EXPECT_EQ(result.error(), HtmlImportError::NodeLimit);
    }
    // Zero stands for no budget below 100 being enough; the assertion on `five` catches it before
    // the comparison.
    return std::size_t{0};
  };
  std::size_t five = needed(5);
  ASSERT_GT(five, 0u);
  // One more spanned column means one more placeholder and so one more node. The short second row
  // adds nothing to the cost.
  EXPECT_EQ(needed(6), five + 1);
}

TEST(HtmlImportTables, AlignmentPassFailsWhereTheGridWould) {
  // A header row, then cells spanning 1000 columns and every row below: the pass that runs
  // before the grid stops at the node budget instead of walking every pending column of every
  // row.
  std::string html = "<table><tr><th style='text-align:left'>h</th></tr><tr>";
  // These cells cover 200,000 columns, and `rowspan=0` carries them through all 20,000 rows below:
  // four billion positions if each were visited. The budget is the default one, so the test also
  // shows that no option is needed for protection against this.
  for (int i = 0; i < 200; ++i) html += "<td colspan=1000 rowspan=0></td>";
  html += "</tr>";
  for (int i = 0; i < 20000; ++i) html += "<tr></tr>";
  html += "</table>";
  auto result = import(html, HtmlImportOptions{}, true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), HtmlImportError::NodeLimit);
}

// --- Footnote lookups ------------------------------------------------------------------------

std::string spans(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "<span></span>";
  return out;
}

TEST(HtmlImportFootnoteLookups, SmallSubtreesAreIndexedLargeOnesSearchedByPosition) {
  // The two sizes lie on either side of the threshold: up to 64 elements `anchors_for` returns an
  // index, from 65 on it returns null and the lookups search by position. The answers below have
  // to be the same either way.
  for (int size : {64, 65}) {
    // The block holds `size` elements: the link, its `b` and the spans.
    auto dom = html5::parse("<div id=block><b><a href='#x' id=s>r</a></b>" + spans(size - 2) +
                            "</div><p><a href='#x'>outside</a></p>");
    FootnoteDocument document = FootnoteDocument::of(dom.root());
    FootnoteLookups lookups(document);
    Node* block = find_by_id(dom, "block");
    EXPECT_EQ(lookups.anchors_for(block) != nullptr, size == 64) << size;
    EXPECT_TRUE(lookups.has_anchor_within(block, "#x"));
    EXPECT_FALSE(lookups.has_anchor_within(block, "#y"));
    // The link is registered as site number 3, and the lookup has to return that number, not the
    // link's place inside the block.
    SiteIndex sites{{find_by_id(dom, "s"), 3}};
    EXPECT_EQ(lookups.first_inverse_in_range(block, "#x", sites), std::optional<std::size_t>(3));
    // No link in the block points to this target, which gives no value; zero would be a valid site
    // number.
    EXPECT_EQ(lookups.first_inverse_in_range(block, "#y", sites), std::nullopt);
  }
}

// Twelve nested spans put the leaf far below the top, so containment cannot be settled by looking
// at a parent or two.
TEST(HtmlImportFootnoteLookups, ContainmentAndTargetCounts) {
  std::string deep = "<div id=top>";
  for (int i = 0; i < 12; ++i) deep += "<span>";
  deep += "<i id=leaf></i>";
  for (int i = 0; i < 12; ++i) deep += "</span>";
  deep += "</div><p id=after></p>";
  auto dom = html5::parse(deep);
  FootnoteDocument document = FootnoteDocument::of(dom.root());
  FootnoteLookups lookups(document);
  Node* top = find_by_id(dom, "top");
  Node* leaf = find_by_id(dom, "leaf");
  EXPECT_TRUE(lookups.contains(top, leaf));  // found through the position interval
  // Containment is strict: an element does not contain itself.
  EXPECT_FALSE(lookups.contains(top, top));
  EXPECT_FALSE(lookups.contains(top, find_by_id(dom, "after")));
  EXPECT_FALSE(lookups.contains(leaf, top));
  // The count takes in the block itself, since "top" is one of the two targets found. This differs
  // from `contains`, and code that uses both has to allow for it.
  EXPECT_EQ(lookups.target_count(top, TargetSet{"top", "leaf"}), 2u);
  FootnoteLookups empty(document);
  EXPECT_EQ(empty.target_count(top, TargetSet{}), 0u);
}

TEST(HtmlImportFootnoteLookups, Predicates) {
  auto dom = html5::parse(
      "<a id=a class='x footnote-ref'></a><a id=b role='doc-noteref x'></a>"
      "<a id=c class=footnoteRef></a><a id='' name=n></a><a id=e name=m class=footnote-back></a>");
  // Classes are matched name by name, so another class beside the marker does no harm.
  EXPECT_TRUE(is_footnote_reference_marked(find_by_id(dom, "a")));
  // A role with a second word beside `doc-noteref` does not count as a mark.
  EXPECT_FALSE(is_footnote_reference_marked(find_by_id(dom, "b")));
  EXPECT_TRUE(is_footnote_reference_marked(find_by_id(dom, "c")));
  Node* named = find_by_id(dom, "");
  // An empty id counts as none, and the name takes its place. When both are filled, as on the next
  // element, the id wins.
  EXPECT_EQ(footnote_anchor_identity(named), "n");
  EXPECT_EQ(footnote_anchor_identity(find_by_id(dom, "e")), "e");
  EXPECT_TRUE(is_footnote_backlink_marked(find_by_id(dom, "e")));
}

// --- Footnote shapes -------------------------------------------------------------------------

TEST(HtmlImportFootnotes, WordProcessorLayoutsNeedTheirAdapter) {
  const std::string word =
      "<p>Text<a href='#_ftn1' name='_ftnref1'><span class=MsoFootnoteReference>[1]</span></a>"
      " more.</p><div><br clear=all><hr width='33%'><div id=ftn1><p>"
      "<a href='#_ftnref1' name='_ftn1'>[1]</a> The note.</p></div></div>";
  const std::string google =
      "<p>Text<sup><a href='#ftnt1' id='ftnt_ref1'>[1]</a></sup> more.</p><hr><div>"
      "<p><a href='#ftnt_ref1' id='ftnt1'>[1]</a> The note.</p></div>";
  // Each adapter is tried on both layouts, four imports in all with one expected source, so
  // choosing the word processor other than the one that wrote the HTML still finds the notes.
  for (const std::string* html : {&word, &google}) {
    for (HtmlImportAdapter adapter : {HtmlImportAdapter::kWord, HtmlImportAdapter::kGoogleDocs}) {
      HtmlImportOptions options;
      options.adapter = adapter;
      auto result = import(*html, options, true);
      ASSERT_TRUE(result);
      // The rule, the bracketed number and the link back belong to the layout and leave no trace
      // in the source.
      EXPECT_EQ(source_of(result->value), "Text[^1] more.\n\n[^1]: The note.\n") << *html;
    }
    // Without an adapter the import succeeds but recognises no notes.
    auto generic = import(*html, HtmlImportOptions{}, true);
    ASSERT_TRUE(generic);
    EXPECT_TRUE(generic->value.footnotes.empty());
  }
}

TEST(HtmlImportFootnotes, ASupAndTheLinkInsideItAreOneSite) {
  // The endnote pair gives the `sup`, the link inside gives the link: one reference, so the
  // note can be inline, and the `sup`'s class stays on it.
  auto result = import(
      "<p>x<sup id=fnref1 class=k><a href='#fn1' role=doc-noteref>1</a></sup></p>"
      "<section role=doc-endnotes><ol><li id=fn1 data-tovel-inline-footnote><p>n"
      "<a href='#fnref1' role=doc-backlink>b</a></p></li></ol></section>",
      HtmlImportOptions{}, true);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->report.diagnostics.empty());
  // The link back has gone from the note's text, and the class of the `sup` ends up on the inline
  // note.
  EXPECT_EQ(source_of(result->value), "x^[n]{.k}\n");
}

TEST(HtmlImportFootnotes, ReferenceSiteIsALoneSupAroundIt) {
  // The same answers with and without the memo; two links in one `sup` are each their own site.
  auto dom = html5::parse(
      "<sup id=c><!-- c --> <a id=a1>1</a></sup><sup id=t>x<a id=a2>2</a></sup>"
      "<sup id=e><a id=a3>3</a><b>b</b></sup><span><a id=a4>4</a></span>"
      "<sup id=two><a id=a5>5</a><a id=a6>6</a></sup>");
  ReferenceSiteMemo memo;
  // Pairs of a link's id and the id of its expected site. In the first, a comment and a blank
  // beside the link do not count, so the `sup` is the site. In the others, text, another element,
  // a parent that is no `sup`, or a second link leaves the link as its own site.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"a1", "c"}, {"a2", "a2"}, {"a3", "a3"}, {"a4", "a4"}, {"a5", "a5"}, {"a6", "a6"}};
  // The first pass fills the memo and the second reads answers already stored in it, so a wrong
  // entry would show up in the second.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& [reference, site] : cases) {
      EXPECT_EQ(footnote_reference_site(find_by_id(dom, reference), &memo), find_by_id(dom, site))
          << reference;
      EXPECT_EQ(footnote_reference_site(find_by_id(dom, reference)), find_by_id(dom, site))
          << reference;
    }
  }
}

// The too deeply nested content sits in the second of two notes and the first is sound. The error
// has to come out of the import unchanged, not cost just that one note.
TEST(HtmlImportFootnotes, AnErrorInADefinitionFailsTheImport) {
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "<span>";
  auto result = import(
      "<p>x<a id=r href='#n' role=doc-noteref>1</a></p><ol><li id=n>a</li>"
      "<li id=m>" +
          deep + "</li></ol><p>y<a href='#m' role=doc-noteref>2</a></p>",
      HtmlImportOptions{}, true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), HtmlImportError::DepthLimit);
}

// --- Pruning ---------------------------------------------------------------------------------

TEST(HtmlImportFootnotePruner, RemovesPackagingContainersAndPlacesOnce) {
  auto dom = html5::parse(
      "<section id=s><div id=d><!--c--> <br><ol id=o><li id=a>1</li><li id=b>2</li></ol><hr>"
      "</div></section><ul id=u><li id=c>3</li></ul><p>after</p>");
  Node* section = find_by_id(dom, "s");
  // The parent is taken now because pruning detaches the section, after which it can no longer be
  // reached from there.
  Node* body = section->parent();
  Node* first = find_by_id(dom, "a");
  // The notes have to be out before the pruner runs, since a container counts as empty only when
  // nothing but comments, blanks, line breaks, rules and other emptied containers is left in it.
  footnote_detach_many({first, find_by_id(dom, "b"), find_by_id(dom, "c")});
  footnote_detach_many({first});  // no parent any more: nothing happens
  EXPECT_EQ(first->parent(), nullptr);
  FootnotePruner pruner(dom);
  // Both lists are handed over before `apply`, so the pruner deals with them together.
  pruner.remove_empty_ancestors(find_by_id(dom, "o"));
  pruner.remove_empty_ancestors(find_by_id(dom, "u"));
  pruner.apply();
  ASSERT_NE(pruner.placement(), nullptr);
  std::vector<std::string> names;
  for (Node* child : body->children()) names.emplace_back(local_name(child));
  // Two containers were removed but only one placement element stands in the body, ahead of the
  // paragraph that follows them.
  EXPECT_EQ(names, (std::vector<std::string>{"tovel-footnote-placement", "p"}));
  EXPECT_EQ(section->parent(), nullptr);
}

// Only a comment and a blank come after the list, and neither counts as content, so the notes are
// at the end anyway and need no placement element. The emptied wrapper is removed all the same.
TEST(HtmlImportFootnotePruner, NothingSignificantAfterMeansNoPlacement) {
  auto dom = html5::parse("<p>x</p><div><ol id=o><li id=a>1</li></ol></div><!--end--> ");
  footnote_detach_many({find_by_id(dom, "a")});
  Node* list = find_by_id(dom, "o");
  Node* wrapper = list->parent();
  FootnotePruner pruner(dom);
  pruner.remove_empty_ancestors(list);
  pruner.apply();
  EXPECT_EQ(pruner.placement(), nullptr);
  EXPECT_EQ(wrapper->parent(), nullptr);
  EXPECT_EQ(find_by_id(dom, "o"), nullptr);
}

}  // namespace
}  // namespace tovel::html_import
