// The seeding walk over real document trees: which attribute sets count, the walk order,
// headings, citations, and the functions that give the heading-id rule without a render.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "passes/heading_ids.h"
#include "render/html/document_ids.h"
#include "test_support.h"
#include "tree_builders.h"

namespace tovel::document_ids_tree_tests {
namespace {

using namespace passes;

using namespace ast;
using testing::blocks;
using testing::emphasis;
using testing::heading;
using testing::id_attrs;
using testing::inlines;
using testing::paragraph;
using testing::quote;
using testing::text;

// Stands in for the parser's heading slug: spaces become "-", lower-cased when asked, and "~"
// plus the mode appended for a mode other than 0, so that tests see the options arrive.
std::string test_slug(std::string_view text, HeadingIdSettings settings) {
  std::string slug(text);
  for (char& c : slug) {
    if (c == ' ') c = '-';
    if (settings.lowercase_heading_ids) {
      // The cast matters because std::tolower is undefined for a negative char, and the bytes of a
      // character such as "…" are negative where char is signed. In the "C" locale those bytes
      // come back unchanged, so "Wait…" gives "wait…".
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  // The suffix goes on after the case change and carries the enumerator's number, so "A" in
  // AsciiOnly mode gives "A~2".
  if (settings.heading_id_mode != HeadingIdMode::Unicode) {
    slug += "~" + std::to_string(static_cast<int>(settings.heading_id_mode));
  }
  return slug;
}
// Shared by the tests that pass a slug themselves. The last test leaves the argument out to reach
// the default slug.
const HeadingSlug kSlug = test_slug;

// Fills in the body and nothing else; a test that needs footnotes adds them to the returned
// document.
Document document_of(BlockList body) {
  Document document;
  document.children = std::move(body);
  return document;
}

// The group converts to an InlineNode on return, so the result can go straight into inlines().
InlineNode citation_group(std::vector<Citation> citations) {
  CitationGroup group;
  group.items = std::move(citations);
  return group;
}
// The defaults make a citation that has both a use number and display text. Passing nullopt for
// `rendered` makes one without a label, which keeps its whole group from being counted.
Citation cited(std::string key, std::optional<uint64_t> use_index = 1,
               std::optional<std::string> rendered = "label") {
  Citation citation;
  citation.key = std::move(key);
  citation.use_index = use_index;
  citation.rendered = std::move(rendered);
  return citation;
}

using Ids = std::vector<std::string>;

// Each case puts the id "x" in one kind of place and states whether it counts as the author's. The
// loop at the end checks that in two ways: through the guard and through authored_ids.
TEST(DocumentIdsTree, WhichAttributeSetsAreAuthoredIds) {
  // The row and the cell exist before `setup` runs, so a case can index rows[0].cells[0] directly.
  auto table_with = [](auto&& setup) {
    Table table;
    table.rows.emplace_back();
    table.rows[0].cells.emplace_back();
    setup(table);
    return table;
  };
  auto figure_with = [](FigureTarget target) {
    Figure figure;
    figure.target = std::move(target);
    return figure;
  };
  auto in_paragraph = [](InlineNode node) { return paragraph(inlines(std::move(node))); };
  const Attrs x = id_attrs("x");
  // `name` is printed when a check fails, since all cases share the same expectations. `authored`
  // says whether "x" must be reserved.
  struct Case {
    const char* name;
    BlockNode block;
    bool authored;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, BlockNode block, bool authored) {
    cases.push_back({name, std::move(block), authored});
  };
  add("paragraph", Paragraph{.attrs = x}, true);
  add("code block", CodeBlock{.content = "c", .attrs = x}, true);
  add("list", List{.attrs = x}, true);
  {
    List list;
    list.items.push_back(ListItem{.attrs = x});
    add("list item", std::move(list), true);
  }
  add("block quote", BlockQuote{.attrs = x}, true);
  add("table", Table{.attrs = x}, true);
  add("table row", table_with([&](Table& t) { t.rows[0].attrs = x; }), true);
  add("table cell", table_with([&](Table& t) { t.rows[0].cells[0].attrs = x; }), true);
  add("admonition", Admonition{.kind = "note", .attrs = x}, true);
  add("directive", Directive{.kind = "toc", .attrs = x}, true);
  add("div", Div{.attrs = x}, true);
  add("section", Section{.attrs = x}, true);
  add("line block", LineBlock{.attrs = x}, true);
  add("definition list", DefinitionList{.attrs = x}, true);
  add("figure", Figure{.attrs = x}, true);
  add("figure image target", figure_with(Image{.src = "i", .attrs = x}), true);
  add("figure quote target", figure_with(BlockQuote{.attrs = x}), true);
  add("figure table target", figure_with(Table{.attrs = x}), true);
  add("figure table target cell",
      figure_with(table_with([&](Table& t) { t.rows[0].cells[0].attrs = x; })), true);
  add("figure code target", figure_with(CodeBlock{.attrs = x}), true);
  add("figure paragraph target", figure_with(Paragraph{.attrs = x}), true);
  add("figure group", FigureGroup{.attrs = x}, true);
  add("citation definition", CitationDefinition{.key = "k", .attrs = x}, true);
  add("raw block", RawBlock{.format = "html", .attrs = x}, true);
  add("block image", Image{.src = "i", .attrs = x}, true);
  add("block extension", BlockExtension{.name = "e", .attrs = x}, true);
  add("extension container", ExtensionContainer{.kind = "k", .attrs = x}, true);
  add("thematic break", ThematicBreak{.attrs = x}, true);
  // The id is present in the tree but does not count, so "x" stays free and unique_id must return
  // it without a suffix.
  add("link reference definition", LinkReferenceDefinition{.label = "l", .attrs = x}, false);
  // Two ids are set here, one on the body group and one in head_attrs. The case holds only if
  // neither counts.
  add("table body group", table_with([&](Table& t) {
        t.row_groups = TableRowGroups{.bodies = {TableBodyGroup{.attrs = x}}, .head_attrs = x};
      }),
      false);
  {
    // The term and the definition both carry the id, so one case covers both places.
    DefinitionItem item;
    item.terms.push_back(DefinitionTerm{.attrs = x});
    item.definitions.push_back(DefinitionDef{.attrs = x});
    DefinitionList list;
    list.items.push_back(std::move(item));
    add("definition term and definition", std::move(list), false);
  }
  add("emphasis", in_paragraph(Emphasis{.attrs = x}), true);
  add("code", in_paragraph(Code{.value = "c", .attrs = x}), true);
  add("link", in_paragraph(Link{.href = "/", .attrs = x}), true);
  add("image", in_paragraph(Image{.src = "i", .attrs = x}), true);
  add("span", in_paragraph(Span{.attrs = x}), true);
  add("ruby", in_paragraph(Ruby{.attrs = x}), true);
  add("math", in_paragraph(Math{.content = "m", .attrs = x}), true);
  add("literal", in_paragraph(LiteralInline{.content = "l", .attrs = x}), true);
  add("autolink", in_paragraph(AutoLink{.href = "h", .attrs = x}), true);
  add("inline extension", in_paragraph(InlineExtension{.name = "e", .attrs = x}), true);
  add("footnote", in_paragraph(Footnote{.label = "n", .attrs = x}), true);
  add("symbol", in_paragraph(Symbol{.name = "s", .attrs = x}), false);
  add("mention", in_paragraph(Mention{.user = "u", .attrs = x}), false);
  add("tag", in_paragraph(Tag{.name = "t", .attrs = x}), false);
  add("non-breaking space", in_paragraph(NonBreakingSpace{.attrs = x}), false);
  // This concerns the node's own attributes. The critic substitute case below shows an id being
  // found among the children of a critic node.
  add("critic insert", in_paragraph(CriticInsert{.attrs = x}), false);
  // Where the walk descends, and where it does not.
  add("inside emphasis, link and span",
      in_paragraph(emphasis(inlines(Link{.children = inlines(Span{.children = inlines(
                                                                    Code{.attrs = x})})}))),
      true);
  add("inside ruby annotation",
      in_paragraph(Ruby{.pairs = {RubyPair{.annotation = inlines(Code{.attrs = x})}}}), true);
  // The note has content but no label, so the id is found by walking `inline_` in place in the
  // paragraph.
  add("inside an inline note", in_paragraph(Footnote{.inline_ = inlines(Code{.attrs = x})}),
      true);
  add("inside critic substitute",
      in_paragraph(CriticSubstitute{.new_ = inlines(Code{.attrs = x})}), true);
  add("inside inline extension",
      in_paragraph(InlineExtension{.name = "e", .content = inlines(Code{.attrs = x})}), true);
  add("in a heading", heading(inlines(Code{.attrs = x})), true);
  add("in a table caption", Table{.caption = inlines(Code{.attrs = x})}, true);
  // Unlike the full caption in the case above, the short caption is not walked. The two figure
  // caption cases further down follow the same rule.
  add("in a table short caption", Table{.short_caption = inlines(Code{.attrs = x})}, false);
  add("in a cell's blocks", table_with([&](Table& t) {
        t.rows[0].cells[0].blocks = blocks(BlockNode(Paragraph{.attrs = x}));
      }),
      true);
  add("in an admonition title", Admonition{.kind = "n", .title = inlines(Code{.attrs = x})},
      true);
  add("in a figure caption", Figure{.caption = inlines(Code{.attrs = x})}, true);
  add("in a figure short caption", Figure{.short_caption = inlines(Code{.attrs = x})}, false);
  add("in a figure group caption", FigureGroup{.caption = inlines(Code{.attrs = x})}, true);
  // A container's title is not walked, although an admonition's title is. The container's children
  // are, as the next case shows.
  add("in an extension container label",
      ExtensionContainer{.kind = "k", .title = inlines(Code{.attrs = x})}, false);
  add("in an extension container", ExtensionContainer{.kind = "k", .children = blocks(
                                                                        Paragraph{.attrs = x})},
      true);
  {
    // The fallback blocks are walked even though this test registers no extension.
    BlockExtension extension{.name = "e"};
    extension.fallback = BlockNode(Paragraph{.attrs = x});
    add("in a block extension fallback", std::move(extension), true);
  }
  // The citation has neither a use number nor display text, so its group is not counted for
  // citation ids. The id in its prefix must still be found.
  add("in a citation prefix", in_paragraph(citation_group({[&] {
        Citation c = cited("k", std::nullopt, std::nullopt);
        c.prefix = inlines(Code{.attrs = x});
        return c;
      }()})),
      true);

  // Every case gets a fresh document, so an id reserved by one case cannot change the result of
  // the next.
  for (const Case& c : cases) {
    Document document = document_of(blocks(c.block));
    {
      // is_explicit_id and unique_id take no document; they answer from what the guard set up. The
      // inner block ends the guard before authored_ids is called, which needs none.
      DocumentIdsGuard guard(document, HeadingIdSettings{}, kSlug);
      EXPECT_EQ(is_explicit_id("x"), c.authored) << c.name;
      // A reserved "x" pushes the generated id on to "x-2". An id that does not count leaves "x"
      // itself available.
      EXPECT_EQ(unique_id("x"), c.authored ? "x-2" : "x") << c.name;
    }
    // authored_ids takes pointers to block lists, not a document, so a caller chooses which lists
    // are searched.
    const BlockList* lists[] = {&document.children};
    EXPECT_EQ(authored_ids(lists).contains("x"), c.authored) << c.name;
  }
}

TEST(DocumentIdsTree, UniqueIdsAfterAuthoredHeadingAndCitationIds) {
  Document document = document_of(blocks(
      heading("Intro"), paragraph(inlines(text("see "), citation_group({cited("smith")}))),
      heading("Intro"),
      // An authored id after the headings still pushes their slugs on.
      BlockNode(Div{.attrs = id_attrs("Setup")}), heading("Setup"),
      paragraph(inlines(citation_group({cited("smith"), cited("doe")}))),
      BlockNode(Paragraph{.attrs = id_attrs("ref-doe")}),
      // Not counted: one citation of the group has no label.
      paragraph(inlines(citation_group({cited("lee"), cited("doe", 1, std::nullopt)})))));
  // The notes are added as "b" and then "a", but the walk takes the body first, then "a", then
  // "b". That is why "Note" comes before "Intro-3" in the expected list.
  document.footnotes["b"] = blocks(heading("Intro"));
  // The empty id in this note is still an authored id, which the is_explicit_id("") check below
  // relies on.
  document.footnotes["a"] = blocks(heading("Note"), BlockNode(Paragraph{.attrs = id_attrs("")}));

  // The two body headings take "Intro" and "Intro-2", so the one in note "b" gets "Intro-3". The
  // div's "Setup" is the author's, so the heading of that text starts at "Setup-2".
  EXPECT_EQ(assigned_heading_ids(document, HeadingIdSettings{}, kSlug),
            (Ids{"Intro", "Intro-2", "Setup-2", "Note", "Intro-3"}));

  // The guard does its own seeding. The ids handed out by assigned_heading_ids above do not carry
  // over, or the numbers below would be higher.
  DocumentIdsGuard guard(document, HeadingIdSettings{}, kSlug);
  EXPECT_TRUE(is_explicit_id("Setup"));
  EXPECT_TRUE(is_explicit_id(""));
  // "Intro" is taken, but by a heading's generated id, and is therefore not explicit.
  EXPECT_FALSE(is_explicit_id("Intro"));
  // Generated ids: past the headings' and authored ids.
  EXPECT_EQ(unique_id("Intro"), "Intro-4");
  // The div holds "Setup" and the heading holds "Setup-2", so the next free number is 3.
  EXPECT_EQ(unique_id("Setup"), "Setup-3");
  EXPECT_EQ(unique_id("tab"), "tab");
  // The first call recorded "tab", so asking again moves on. unique_id changes state, and the
  // order of these calls matters.
  EXPECT_EQ(unique_id("tab"), "tab-2");
  // An empty id comes back empty, with no "-2", although a paragraph already has an empty id.
  EXPECT_EQ(unique_id(""), "");
  // Citation anchors and reference ids, in first-citation order.
  EXPECT_EQ(cite_id("smith", 1), "cite-smith-1");
  // The second argument picks the occurrence. Both smith citations were built with use_index 1, so
  // the 2 comes from the walk's own count and not from that field.
  EXPECT_EQ(cite_id("smith", 2), "cite-smith-2");
  EXPECT_EQ(cite_id("doe", 1), "cite-doe-1");
  // The text cites doe twice, but the second time is in the group that is not counted.
  EXPECT_EQ(cite_id("doe", 2), std::nullopt);
  EXPECT_EQ(ref_id("smith"), "ref-smith");
  // The author's paragraph has "ref-doe", so the reference moves to "ref-doe-2", even though that
  // paragraph comes after the citation.
  EXPECT_EQ(ref_id("doe"), "ref-doe-2");
  // This citation has a label of its own. It gets no id because its neighbour in the group has
  // none.
  EXPECT_EQ(ref_id("lee"), std::nullopt);
}

// The first heading flattens to "Wait… now": the ellipsis node gives one character instead of its
// "..." value, and the emphasis gives its text.
TEST(DocumentIdsTree, HeadingIdsFromFlattenedTextAndSlugOptions) {
  Document document = document_of(blocks(
      heading(inlines(text("Wait"), SmartPunctuation{.kind = "ellipsis", .value = "..."},
                      emphasis(inlines(text(" now"))))),
      heading("A-2"), heading("A"), heading("A"), heading("B", id_attrs("own", false)),
      quote(blocks(heading("b")))));
  // "A-2" takes "a-2" first, so the second "A" finds "a" and "a-2" both in use and gets "a-3". The
  // heading with the id "own" keeps it, which leaves "b" free for the one in the quote.
  EXPECT_EQ(assigned_heading_ids(document, {.lowercase_heading_ids = true}, kSlug),
            (Ids{"wait…-now", "a-2", "a", "a-3", "own", "b"}));
  // The mode suffix belongs to the slug, and the number is added behind it. "A-2~2" therefore does
  // not collide with the second "A", which becomes "A~2-2".
  EXPECT_EQ(assigned_heading_ids(document, {.heading_id_mode = HeadingIdMode::AsciiOnly}, kSlug),
            (Ids{"Wait…-now~2", "A-2~2", "A~2", "A~2-2", "own", "b~2"}));
}

TEST(DocumentIdsTree, CitationContentIsReservedWhenTheSecondPassReachesIt) {
  // The id sits on a span inside the citation's prefix, so it is found only when the citation's
  // own content is walked.
  auto group_with_prefix_id = [] {
    Citation citation = cited("k");
    citation.prefix = inlines(Span{.children = inlines(text("p")), .attrs = id_attrs("Intro")});
    return paragraph(inlines(citation_group({std::move(citation)})));
  };
  // The heading before the citation has its id before the citation's id is known.
  Document before = document_of(blocks(heading("Intro"), group_with_prefix_id()));
  EXPECT_EQ(assigned_heading_ids(before, HeadingIdSettings{}, kSlug), (Ids{"Intro"}));
  // The heading after it sees the id as the author's.
  Document after = document_of(blocks(group_with_prefix_id(), heading("Intro")));
  EXPECT_EQ(assigned_heading_ids(after, HeadingIdSettings{}, kSlug), (Ids{"Intro-2"}));
  // The heading has moved to "Intro-2", and "Intro" itself is still reported as the author's.
  DocumentIdsGuard guard(after, HeadingIdSettings{}, kSlug);
  EXPECT_TRUE(is_explicit_id("Intro"));
}

// Recomputing gives the three Intro headings "Intro", "Intro-2" and "Intro-3". The first and last
// already carry those ids, and the fourth heading has none to compare. "stale" differs from
// "Other" and is left out, while the author's "mine" is in the set although the slug of its text
// is "Mine".
TEST(DocumentIdsTree, RedundantHeadingIds) {
  Document document = document_of(blocks(
      heading("Intro", id_attrs("Intro", false)),     // the parser's id, as a re-parse gives it
      heading("Other", id_attrs("stale", false)),     // the parser's id, the text changed since
      heading("Mine", id_attrs("mine", true)),        // the author's id
      heading("Intro"), heading("Intro", id_attrs("Intro-3", false))));
  // The generated ids are recomputed: the fifth heading gets "Intro-3" back.
  EXPECT_EQ(redundant_heading_ids(document, kSlug), (IdSet{"Intro", "Intro-3", "mine"}));

  // Redundancy is judged without lowercasing and in heading id mode 0.
  Document upper = document_of(blocks(heading("Intro", id_attrs("intro", false))));
  // The slug of the text is "Intro", which differs from the stored "intro".
  EXPECT_EQ(redundant_heading_ids(upper, kSlug), IdSet{});

  // Without an id missing from its heading's order nothing is redundant.
  Document slotted = document_of(blocks(heading("Mine", id_attrs("Mine", true)), heading("x")));
  // The id here equals the slug of its text and still is not reported, and the other heading has
  // no id.
  EXPECT_EQ(redundant_heading_ids(slotted, kSlug), IdSet{});
}

// The second argument of id_attrs separates an id the parser generated (false) from one the author
// wrote (true). "generated" is therefore missing from the result, while the empty id is kept and
// the one nested in a quote is found.
TEST(DocumentIdsTree, AuthoredIdsOfSeveralLists) {
  BlockList body = blocks(heading("A", id_attrs("generated", false)),
                          heading("B", id_attrs("written", true)),
                          paragraph(inlines(Code{.value = "c", .attrs = id_attrs("")})));
  BlockList note = blocks(quote(blocks(BlockNode(Paragraph{.attrs = id_attrs("in-note")}))));
  const BlockList* lists[] = {&body, &note};
  EXPECT_EQ(authored_ids(lists), (IdSet{"", "in-note", "written"}));
  EXPECT_EQ(authored_ids({}), IdSet{});
}

// The walk keeps its pending nodes on the heap: a tree far deeper than any renderer accepts
// is walked on a small stack.
TEST(DocumentIdsTree, DeepTreesOnASmallStack) {
  // The lambda also builds and destroys the trees on the small stack, so moving and freeing such
  // deep nodes must not recurse per level either.
  tovel::testing::run_on_small_stack([] {
    BlockNode leaf = BlockNode(Paragraph{.attrs = id_attrs("bottom")});
    // The tree grows from the inside out. Each round moves the previous tree into a list item
    // inside a quote, so no round copies what is already built.
    for (int i = 0; i < 100'000; ++i) {
      List list;
      list.items.push_back(ListItem{.children = blocks(std::move(leaf))});
      leaf = quote(blocks(std::move(list)));
    }
    InlineList deep_inlines = inlines(Code{.value = "c", .attrs = id_attrs("inner")});
    for (int i = 0; i < 100'000; ++i) deep_inlines = inlines(emphasis(std::move(deep_inlines)));
    Document document = document_of(blocks(std::move(leaf), heading("Top"),
                                           paragraph(std::move(deep_inlines))));
    DocumentIdsGuard guard(document, HeadingIdSettings{}, kSlug);
    EXPECT_TRUE(is_explicit_id("bottom"));
    EXPECT_TRUE(is_explicit_id("inner"));
    // The heading stands between the two deep trees and has already taken "Top".
    EXPECT_EQ(unique_id("Top"), "Top-2");
  });
}

}  // namespace
}  // namespace tovel::document_ids_tree_tests

namespace tovel::document_ids_tree_tests {
namespace {

using namespace passes;

// These calls omit the slug argument. A slug that would start with a digit gets the prefix "s-",
// so "2024 Plans" gives "s-2024-Plans", and "Straße" is kept as it is in the default mode.
TEST(DocumentIdsTree, DefaultSlugIsTheParsersHeadingSlug) {
  Document document = document_of(blocks(heading("Hello World"), heading("Hello World"),
                                         heading("2024 Plans"), heading("Straße")));
  EXPECT_EQ(assigned_heading_ids(document, HeadingIdSettings{}),
            (std::vector<std::string>{"Hello-World", "Hello-World-2", "s-2024-Plans", "Straße"}));
  // The braces fill lowercase_heading_ids first and the mode second. Transliteration turns "ß"
  // into "ss", so the result is "strasse".
  EXPECT_EQ(assigned_heading_ids(document, {true, HeadingIdMode::Transliterate}),
            (std::vector<std::string>{"hello-world", "hello-world-2", "s-2024-plans", "strasse"}));
}

}  // namespace
}  // namespace tovel::document_ids_tree_tests
