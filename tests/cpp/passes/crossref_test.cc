/*
 * Exercises the passes that record a title for headings, figures and tables under their ids, and
 * that point cross references at those titles. The tests build small trees by hand, run one pass
 * and compare the result with an expected tree or map. heading_index walks the body and the
 * footnotes and yields a CrossrefIndex, whose contents depend on the switches passed in;
 * crossref_index_for_document adds titles taken from captions, with letters for the panels of a
 * figure group. fill_crossref_hrefs reads such an index and changes the tree in place, so the
 * index has to exist first.
 */
#include "passes/crossref.h"

#include <gtest/gtest.h>

#include <string>

#include "model/ast.h"
#include "parse_passes_test_support.h"
#include "test_support.h"

namespace tovel::parse::crossref_tests {
namespace {

using namespace passes;

using namespace pass_testing;

TEST(PlainInlinesParse, EveryKindContributesItsText) {
  ast::CitationGroup group{.raw = "[@doe]"};
  const ast::InlineList list = inlines(
      ast::Emphasis{.children = inlines(text("a"))}, ast::SoftBreak{}, ast::Mention{.user = "bob"},
      ast::HardBreak{}, ast::Tag{.name = "t"}, ast::EscapedText{.value = "*"},
      ast::Code{.value = "c"}, ast::LiteralInline{.content = "l"},
      ast::SmartPunctuation{.kind = "ellipsis", .value = "..."},
      ast::Link{.href = "u", .children = inlines(text("k"))},
      ast::InlineExtension{.content = inlines(text("x"))},
      ast::Span{.children = inlines(text("s"))},
      ast::Span{.children = inlines(text("generated")), .generated = true},
      ast::Image{.src = "i.png", .rare = ast::ImageRare{.alt = "alt"}}, ast::Math{.content = "m"},
      ast::AutoLink{.href = "mailto:a@b", .text = "a@b"}, ast::CaptionNumber{.n = 12},
      ast::CaptionNumber{}, std::move(group), ast::Abbreviation{.abbr = "HTML", .expansion = "e"},
      ast::NonBreakingSpace{}, ast::Ruby{.pairs = {ast::RubyPair{.base = inlines(text("r"))}}},
      ast::RawInline{.content = "raw"}, ast::Symbol{.name = "sym"}, ast::CrossRef{.target = "t"},
      ast::Footnote{.inline_ = inlines(text("note"))},
      ast::CriticInsert{.children = inlines(text("ins"))}, ast::Comment{.content = "c"});
  // Both breaks become one space, the ellipsis becomes the single character U+2026, and the image
  // gives its alt text. The generated span, the caption number without a value, and everything
  // from the ruby node on add nothing, so the string ends with the non-breaking space (C2 A0).
  EXPECT_EQ(plain_inlines_parse(list), "a @bob #t*cl\xE2\x80\xA6kxsaltma@b12[@doe]HTML\xC2\xA0");
  EXPECT_EQ(plain_inlines_parse(inlines(ast::Emphasis{.children = inlines(text("a"))},
                                        ast::SoftBreak{}, ast::Mention{.user = "bob"})),
            "a @bob");
}

TEST(RegisterPanelTitles, LettersCountOnlyTablesAndFigures) {
  ast::BlockList panels;
  for (int k = 0; k < 28; ++k) {
    ast::Table table;
    table.attrs = id_attrs("t" + std::to_string(k));
    panels.push_back(std::move(table));
    // Sits between t0 and t1 but takes no letter: t0 is "a" and t2 is still "c".
    if (k == 0) panels.push_back(paragraph(inlines(text("not a panel"))));
  }
  panels.push_back(ast::Table{});  // a panel without an id still counts
  ast::Figure figure;
  figure.attrs = id_attrs("last");
  panels.push_back(std::move(figure));
  // A title that is already there wins over the panel title, yet t1 still uses up the letter "b".
  TitleMap titles{{"t1", "kept"}};
  register_panel_titles(panels, "Figure", 2, titles);
  EXPECT_EQ(titles.at("t0"), "Figure 2a");
  EXPECT_EQ(titles.at("t1"), "kept");
  EXPECT_EQ(titles.at("t2"), "Figure 2c");
  EXPECT_EQ(titles.at("t25"), "Figure 2z");
  // Letters run past "z" as in spreadsheet columns: index 25 is "z", 26 is "aa", 27 is "ab". The
  // table without an id takes index 28, "ac", which leaves "ad" for the figure.
  EXPECT_EQ(titles.at("t26"), "Figure 2aa");
  EXPECT_EQ(titles.at("t27"), "Figure 2ab");
  EXPECT_EQ(titles.at("last"), "Figure 2ad");
  // 28 numbered tables plus the figure; the table without an id adds no entry.
  EXPECT_EQ(titles.size(), 29u);
}

// Without attrs the heading has no explicit id, so heading_index has to derive one from the title.
ast::BlockNode heading(std::string title, ast::OptAttrs attrs = std::nullopt) {
  return ast::Heading{
      .level = 2, .children = inlines(text(std::move(title))), .attrs = std::move(attrs)};
}

// Returns the ids in the iteration order of the title map; the vectors they are compared with are
// position sensitive.
std::vector<std::string> ids_of(const CrossrefIndex& index) {
  std::vector<std::string> ids;
  for (const auto& [id, title] : index.titles) ids.push_back(id);
  return ids;
}

TEST(HeadingIndex, RepeatedTitlesCountOnInDocumentOrder) {
  ast::List list;
  list.items.push_back(ast::ListItem{.children = blocks(heading("Intro"))});
  const ast::BlockList body =
      blocks(heading("Intro"), std::move(list), ast::Div{.children = blocks(heading("Other"))},
             heading("Intro"));
  // One count covers the whole tree: the heading inside the list item gets "Intro-2", so the last
  // one at top level gets "Intro-3".
  CrossrefIndex index =
      heading_index(body, {}, HeadingIdSettings{}, {.text_lookups = true, .title_inlines = true});
  EXPECT_EQ(ids_of(index), (std::vector<std::string>{"Intro", "Intro-2", "Intro-3", "Other"}));
  // The heading in the list item came second, so its text key is not the one that wins.
  EXPECT_EQ(index.ids_by_text,
            (std::map<std::string, std::string>{{"Intro", "Intro"}, {"Other", "Other"}}));
  // Lowercasing changes the ids only; the repeated titles are counted just as before.
  index = heading_index(body, {}, {.lowercase_heading_ids = true}, {.text_lookups = true});
  EXPECT_EQ(ids_of(index), (std::vector<std::string>{"intro", "intro-2", "intro-3", "other"}));
}

TEST(HeadingIndex, ExplicitIdsOfHeadingsAndParagraphsAreAvoided) {
  ast::BlockNode notes = paragraph(inlines(text("p")));
  std::get<ast::Paragraph>(notes).attrs = id_attrs("notes");
  // The paragraph's explicit "notes" comes after the heading "Notes" but still blocks that id, so
  // explicit ids must be known before the first one is generated. The last heading would get "x",
  // which two headings claim, and moves on to "x-2".
  const ast::BlockList body =
      blocks(heading("Notes"), std::move(notes), heading("First", id_attrs("x")),
             heading("Second", id_attrs("x")), heading("x"));
  std::map<std::string, ast::BlockList> footnotes;
  // Explicit ids of footnote bodies count too, and their headings continue the count.
  footnotes["a"] = blocks(heading("Intro", id_attrs("y")));
  // "Notes" goes on from the body's "notes-2" to "notes-3", and "y" gives way to the explicit id
  // in footnote "a".
  footnotes["b"] = blocks(heading("Notes"), heading("y"));
  const CrossrefIndex index =
      heading_index(body, footnotes, {.lowercase_heading_ids = true}, {.title_inlines = true});
  // Where two headings share the explicit id "x", the later title, "Second", is the one kept. The
  // paragraph's id is reserved but has no title, so "notes" is absent.
  EXPECT_EQ(index.titles, (TitleMap{{"notes-2", "Notes"},
                                    {"x", "Second"},
                                    {"x-2", "x"},
                                    {"y", "Intro"},
                                    {"notes-3", "Notes"},
                                    {"y-2", "y"}}));
  EXPECT_TRUE(index.ids_by_text.empty());
  EXPECT_TRUE(index.refused_ids.empty());
}

TEST(HeadingIndex, TextLookupsRefuseHeadingsInsideBlockQuotes) {
  // A figure whose target is a block quote: a heading in there counts as quoted, just like one in
  // a plain quote.
  ast::BlockNode quote_figure = ast::Figure{};
  std::get<ast::Figure>(quote_figure).target =
      ast::FigureTarget(ast::BlockQuote{.children = blocks(heading("In figure"))});
  const ast::BlockList body =
      blocks(heading("Getting started"),
             ast::BlockQuote{.children = blocks(ast::Div{.children = blocks(heading("Quoted"))})},
             heading("Getting started"), std::move(quote_figure), heading("Quoted"));
  const CrossrefIndex index = heading_index(body, {}, HeadingIdSettings{}, {.text_lookups = true});
  // Runs of blanks are collapsed and the ends trimmed before the lookup. The answer is a pair of
  // id and title, and the first of the two equal headings wins.
  const auto found = index.resolve_ref("  Getting   started ");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, "Getting-started");
  EXPECT_EQ(found->second, "Getting started");
  EXPECT_TRUE(index.answers_by_text("Getting started"));
  EXPECT_FALSE(index.answers_by_text("In figure"));
  // Matching by text is case sensitive.
  EXPECT_FALSE(index.answers_by_text("getting started"));
  // Quoted headings still get ids and use up numbers, but these ids are listed as refused. A quote
  // is recognised through the Div between it and the heading.
  EXPECT_EQ(index.refused_ids, (std::set<std::string>{"In-figure", "Quoted"}));
  // The later "Quoted" outside the quote got "Quoted-2"; its text key is still the first
  // heading outside any quote with that text.
  EXPECT_EQ(index.resolve_ref("Quoted")->first, "Quoted-2");
  EXPECT_EQ(index.heading_texts(), (std::vector<std::string>{"Getting started", "Quoted"}));
  // Titles are kept only when a switch asks for them; lookups then answer nothing.
  const CrossrefIndex bare = heading_index(body, {}, HeadingIdSettings{}, {});
  EXPECT_TRUE(bare.titles.empty());
  EXPECT_FALSE(bare.answers_by_text("Getting started"));
}

TEST(HeadingIndex, TitleInlinesAreCleanedForUseInsideALink) {
  const ast::BlockList body = blocks(ast::Heading{
      .level = 1,
      .children =
          inlines(text("See "), ast::Link{.href = "u", .children = inlines(text("docs"))},
                  ast::Footnote{.label = std::string("1")}, ast::CrossRef{.target = "other"},
                  ast::Abbreviation{.abbr = "HTML", .expansion = "h"})});
  const CrossrefIndex index = heading_index(body, {}, HeadingIdSettings{}, {.title_inlines = true});
  // The id comes from the plain text, with the space turned into a hyphen; the footnote and the
  // cross reference add nothing to it.
  const auto title = index.label("See-docsHTML");
  ASSERT_TRUE(title);
  // Five nodes become four: the link is replaced by its children and the abbreviation by its short
  // form, while the footnote and the cross reference together leave one empty text. No link may
  // remain, since the title is itself placed inside one.
  EXPECT_EQ(*title, inlines(text("See "), text("docs"), text(""), text("HTML")));
  EXPECT_EQ(index.label("See-docsHTML"), title);  // shared, not copied
  EXPECT_EQ(index.label("missing"), nullptr);
}

TEST(CrossrefIndexForDocument, CaptionAndPanelTitlesFillMissingIds) {
  ast::Figure fig;
  fig.target = ast::FigureTarget(ast::Image{.src = "a.png"});
  // The title stops at the number, so " of the data" must not show up in "Figure 3".
  fig.caption = inlines(text("Figure"), ast::CaptionNumber{.n = 3}, text(" of the data"));
  fig.attrs = id_attrs("fig");
  auto panel = [](std::string id) {
    ast::Table table;
    table.attrs = id_attrs(std::move(id));
    return table;
  };
  // The two blanks after "Figure" shrink to one in the panel titles, and the paragraph between p1
  // and p2 takes no letter.
  ast::FigureGroup group{
      .children = blocks(panel("p1"), paragraph(inlines(text("x"))), panel("p2"), panel("p3")),
      .caption = inlines(text("Figure  "), ast::CaptionNumber{.n = 2})};
  ast::Table unnumbered;
  // A caption number without a value gives no title, so "t" stays out of the index even though it
  // has an id.
  unnumbered.caption = inlines(text("Table"), ast::CaptionNumber{});
  unnumbered.attrs = id_attrs("t");
  ast::Table no_id;
  no_id.caption = inlines(text("Table"), ast::CaptionNumber{.n = 1});
  ast::Table same_as_heading;
  same_as_heading.caption = inlines(text("Table"), ast::CaptionNumber{.n = 2});
  // The same id as the one generated for the heading "Intro": the heading's title is kept and
  // "Table 2" is dropped.
  same_as_heading.attrs = id_attrs("Intro");
  ast::Document document;
  document.children = blocks(heading("Intro"), std::move(fig), std::move(group),
                             std::move(unnumbered), std::move(no_id), std::move(same_as_heading));
  ast::Figure in_note;
  in_note.caption = inlines(text("Figure"), ast::CaptionNumber{.n = 4});
  in_note.attrs = id_attrs("note-fig");
  document.footnotes["n"] =
      blocks(ast::BlockQuote{.children = blocks(heading("Noted"), std::move(in_note))});

  const CrossrefIndex index = crossref_index_for_document(document, HeadingIdSettings{});
  EXPECT_EQ(index.titles, (TitleMap{{"Intro", "Intro"},
                                    {"fig", "Figure 3"},
                                    {"p1", "Figure 2a"},
                                    {"p2", "Figure 2b"},
                                    {"p3", "Figure 2c"},
                                    {"Noted", "Noted"},
                                    {"note-fig", "Figure 4"}}));
  // Only the two headings, "Intro" and "Noted", have title inlines; titles made from captions
  // exist as plain strings.
  EXPECT_EQ(index.title_inlines.size(), 2u);
  EXPECT_TRUE(index.ids_by_text.empty());
  // "Noted" stands in a block quote, yet nothing is refused here: this index is keyed by id and
  // holds no text keys.
  EXPECT_TRUE(index.refused_ids.empty());
}

TEST(FillCrossrefHrefs, TitledTargetsGetTheirAnchorOthersNone) {
  CrossrefIndex index;
  // Titles alone are filled in, which is enough for fill_crossref_hrefs to decide.
  index.titles = {{"known", "Known"}};
  // A function rather than one shared list, so that each place in the tree and the later
  // comparison get a fresh, untouched pair.
  auto refs = [] {
    return inlines(ast::CrossRef{.target = "known"},
                   ast::CrossRef{.target = "unknown", .href = std::string("#stale")});
  };
  ast::Table table;
  table.rows.push_back(ast::TableRow{});
  table.rows[0].cells.push_back(ast::TableCell{.children = refs()});
  table.caption = refs();
  ast::List list;
  list.items.push_back(ast::ListItem{.children = blocks(paragraph(refs()))});
  ast::DefinitionList dl;
  dl.items.push_back(ast::DefinitionItem{});
  dl.items[0].terms.push_back(ast::DefinitionTerm{.children = refs()});
  ast::BlockList body =
      blocks(paragraph(inlines(ast::Emphasis{.children = refs()}, ast::Link{.children = refs()},
                               ast::Footnote{.inline_ = refs()})),
             std::move(table), std::move(list), std::move(dl),
             ast::Admonition{.children = blocks(paragraph(refs()))},
             ast::FigureGroup{.children = blocks(paragraph(refs())), .caption = refs()});
  fill_crossref_hrefs(body, index);

  // A known target gets "#" plus its id. For an unknown one the old "#stale" has to be removed,
  // not merely left alone.
  const ast::InlineList filled =
      inlines(ast::CrossRef{.target = "known", .href = std::string("#known")},
              ast::CrossRef{.target = "unknown"});
  const auto& para = std::get<ast::Paragraph>(body[0]).children;
  EXPECT_EQ(std::get<ast::Emphasis>(para[0]).children, filled);
  EXPECT_EQ(std::get<ast::Link>(para[1]).children, filled);
  EXPECT_EQ(*std::get<ast::Footnote>(para[2]).inline_, filled);
  const auto& tab = std::get<ast::Table>(body[1]);
  EXPECT_EQ(tab.rows[0].cells[0].children, filled);
  EXPECT_EQ(*tab.caption, filled);
  EXPECT_EQ(std::get<ast::List>(body[2]).items[0].children[0], paragraph(filled));
  EXPECT_EQ(std::get<ast::DefinitionList>(body[3]).items[0].terms[0].children, filled);
  // Heading references inside admonitions are left as they were.
  EXPECT_EQ(std::get<ast::Admonition>(body[4]).children[0], paragraph(refs()));
  EXPECT_EQ(*std::get<ast::FigureGroup>(body[5]).caption, filled);
  EXPECT_EQ(std::get<ast::FigureGroup>(body[5]).children[0], paragraph(filled));
}

// References are replaced one for one, so the number of nodes in a list does not change.
// Extensions and critic marks are entered, but the inline content of a footnote is not, unlike in
// fill_crossref_hrefs.
TEST(FlattenNestedCrossrefs, ReplacesHeadingReferencesByEmptyText) {
  ast::InlineList list =
      inlines(ast::CrossRef{.target = "a", .pos = span(1, 1, 1, 5)},
              ast::Emphasis{.children = inlines(ast::CrossRef{.target = "b"})},
              ast::InlineExtension{.content = inlines(ast::CrossRef{.target = "c"})},
              ast::CriticSubstitute{.old = inlines(ast::CrossRef{.target = "d"})},
              ast::Footnote{.inline_ = inlines(ast::CrossRef{.target = "e"})});
  flatten_nested_crossrefs(list);
  EXPECT_EQ(list, inlines(text(""), ast::Emphasis{.children = inlines(text(""))},
                          ast::InlineExtension{.content = inlines(text(""))},
                          ast::CriticSubstitute{.old = inlines(text(""))},
                          ast::Footnote{.inline_ = inlines(ast::CrossRef{.target = "e"})}));
}

TEST(HeadingIndex, DeepNestingUsesNoRecursion) {
  // With 20000 levels, a walk that used a stack frame per level would overflow here. The tree is
  // also destroyed inside this function, so its teardown has to fit as well.
  tovel::testing::run_on_small_stack([] {
    ast::BlockList body = blocks(heading("Deep"));
    for (int depth = 0; depth < 20000; ++depth) {
      ast::List list;
      // Moving the body keeps each round cheap; a copy would duplicate the whole tree built so
      // far.
      list.items.push_back(ast::ListItem{.children = std::move(body)});
      body = blocks(std::move(list), heading("Deep"));
    }
    const CrossrefIndex index =
        heading_index(body, {}, HeadingIdSettings{}, {.text_lookups = true});
    // Document order: the innermost heading comes first.
    EXPECT_EQ(index.resolve_ref("Deep")->first, "Deep");
    // One heading to start with plus one per round. With two rounds the ids would be "Deep",
    // "Deep-2" and "Deep-3" from the inside out, so the outermost heading here is "Deep-20001".
    EXPECT_EQ(index.titles.size(), 20001u);
    EXPECT_TRUE(index.titles.contains("Deep-20001"));
  });
}

}  // namespace
}  // namespace tovel::parse::crossref_tests
