/*
 * Runs documents through apply_profile_with_typography and checks both results: the rewritten tree
 * and the recorded violations. Documents come from the parser or are built by hand; filtered
 * unwraps the result, shape turns the tree into a compact string and summary does the same for the
 * violations. The profile's mode decides what becomes of a refused node: Fallback puts its text in
 * its place, Strip removes it and Reject returns an error. Later tests cover nesting limits, link
 * rules, state held by the thread, author styles, deep trees and the engine's own raw markup.
 */
#include "profile/profile_filter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "parse/driver.h"
#include "profile/profile_test_support.h"
#include "common/budgets.h"
#include "test_support.h"
#include "tree_builders.h"

namespace tovel::profile {
namespace {

using testing::shape;
using tovel::testing::blocks;
using tovel::testing::emphasis;
using tovel::testing::inlines;
using tovel::testing::paragraph;
using tovel::testing::text;

// The document is taken by value and used up by the filter, so a test that filters twice needs a
// copy or a new one. On an error this records a failure and returns an empty result, which lets
// the caller go on without touching a missing value.
FilteredDocument filtered(ast::Document document, const Profile& profile,
                          Typography typography = Typography::Glyphs,
                          std::optional<std::string_view> base_host = std::nullopt) {
  auto result = apply_profile_with_typography(std::move(document), profile, base_host, typography);
  if (!result) ADD_FAILURE() << result.error().message();
  return result ? std::move(*result) : FilteredDocument{};
}

// Parses the source first, then uses the overload above with glyph typography and no base host.
FilteredDocument filtered(std::string_view source, const Profile& profile) {
  return filtered(parse::parse(source), profile);
}

ast::Document document_of(ast::BlockList body) {
  ast::Document document;
  document.children = std::move(body);
  return document;
}

// "node_type rule" for each violation, and the reason where there is one.
std::vector<std::string> summary(const std::vector<ProfileViolation>& violations) {
  std::vector<std::string> out;
  for (const ProfileViolation& v : violations) {
    out.push_back(v.node_type + " " + v.rule + (v.reason ? " (" + *v.reason + ")" : ""));
  }
  return out;
}

using Lines = std::vector<std::string>;

// Each refused block leaves a paragraph that still reads like its source: the heading keeps its
// "##", table cells are joined by " | " and rows by line breaks, and the image shows its alt text.
// The image is an inline inside a paragraph, so it is replaced within that paragraph.
TEST(ProfileFilter, CommentTurnsRefusedBlocksIntoTextInDocumentOrder) {
  const FilteredDocument result =
      filtered("## Title\n\n| a | b |\n| c | d |\n\n![logo](x.png)\n\n---\n\nkept\n", comment());
  EXPECT_EQ(shape(result.document.children),
            "p(## Title) p(a | b<br>c | d) p([img: logo]) p(---) p(kept)");
  EXPECT_EQ(summary(result.violations),
            (Lines{
                "heading element_not_allowed (Headings are disabled in comments to prevent "
                "disrupting page structure.)",
                "table element_not_allowed (Tables are disabled as they are too complex for "
                "comment formatting.)",
                "image element_not_allowed (Images are disabled to prevent spam, inappropriate "
                "content, and bandwidth abuse.)",
                "thematic_break element_not_allowed (Horizontal rules are disabled in comments.)",
            }));
}

// A refused raw block turns into a code block that takes the raw format as its language and keeps
// the content with its final newline. As a paragraph it loses that newline.
TEST(ProfileFilter, RawMarkupBecomesCodeWhereCodeIsAllowed) {
  const FilteredDocument article_result = filtered("```=html\n<b>x</b>\n```\n", article());
  EXPECT_EQ(shape(article_result.document.children), "code[html](<b>x</b>\n)");
  ASSERT_EQ(article_result.violations.size(), 1u);
  EXPECT_EQ(article_result.violations[0].message(),
            "'raw_block' is not allowed: element_not_allowed (Raw HTML blocks are disabled to "
            "prevent XSS attacks. Use Tovel markup instead.)");
  // "minimal" refuses code blocks too: the raw content becomes a paragraph.
  EXPECT_EQ(shape(filtered("```=html\n<b>x</b>\n```\n", minimal()).document.children),
            "p(<b>x</b>)");
  // The inline form becomes plain text between its neighbours.
  EXPECT_EQ(shape(filtered("x `<b>`{=html} y", article()).document.children), "p(x <b> y)");
}

// The prefix "> " is put before the text of each paragraph, and the blank line between them leaves
// no line of its own. The quote is recorded once; its paragraphs are not listed, because they went
// into the text with it.
TEST(ProfileFilter, QuotesUnderMinimal) {
  const FilteredDocument result = filtered("> x\n>\n> y\n", minimal());
  EXPECT_EQ(shape(result.document.children), "p(> x<br>> y)");
  EXPECT_EQ(summary(result.violations),
            (Lines{"block_quote element_not_allowed (Only basic text formatting and lists are "
                   "allowed in this context.)"}));
}

TEST(ProfileFilter, NestingLevelsOfLists) {
  // "comment" allows level 4: the second list's items sit at 3 and their paragraphs at 4, so
  // those paragraphs' inlines (5) break the limit; the third list's items (5) do too.
  const FilteredDocument comment_result = filtered("- a\n  - b\n    - c\n      - d\n", comment());
  // The text "b" is past the limit and is replaced by the same text, so the tree looks untouched
  // there although a violation is recorded.
  EXPECT_EQ(shape(comment_result.document.children),
            "list[item(p(a) list[item(p(b) list[item(p(c - d))])])]");
  // The item with "d" has no record of its own: it became part of the text "c - d" when the item
  // around it was refused.
  EXPECT_EQ(summary(comment_result.violations),
            (Lines{"text max_nesting_exceeded", "list_item max_nesting_exceeded"}));

  // "minimal" allows level 2: a list item's paragraph inlines sit at 3 and become text.
  const FilteredDocument minimal_result = filtered("- a _b_\n", minimal());
  EXPECT_EQ(shape(minimal_result.document.children), "list[item(p(a b))]");
  // The text and the underline are siblings at level 3, so each is recorded.
  EXPECT_EQ(summary(minimal_result.violations),
            (Lines{"text max_nesting_exceeded", "underline max_nesting_exceeded"}));
}

// The deepest level each construct puts its text at: a limit of that level keeps everything,
// one less refuses something.
TEST(ProfileFilter, LevelsPerKind) {
  const auto p = [] { return paragraph("x"); };
  const auto cell_table = [](ast::TableCell cell) {
    ast::Table table;
    table.rows.push_back(ast::TableRow{.cells = {std::move(cell)}});
    return table;
  };
  ast::Table captioned;
  captioned.caption = inlines(text("c"));
  ast::List list;
  list.items.push_back(ast::ListItem{.children = blocks(p())});
  ast::DefinitionList terms;
  terms.items.push_back(
      ast::DefinitionItem{.terms = {ast::DefinitionTerm{.children = inlines(text("t"))}}});
  ast::DefinitionList definitions;
  definitions.items.push_back(
      ast::DefinitionItem{.definitions = {ast::DefinitionDef{.children = blocks(p())}}});
  ast::Ruby ruby;
  ruby.pairs.push_back(ast::RubyPair{.base = inlines(text("b"))});
  ast::CitationGroup citations;
  citations.items.push_back(ast::Citation{.prefix = inlines(text("see"))});

  // The level is that of the deepest text in the document, counted with top-level blocks at 0.
  struct Case {
    const char* name;
    ast::Document document;
    std::uint64_t level;
  };
  // Footnote bodies live beside the block list in a map of their own, so this document cannot be
  // made by document_of.
  ast::Document footnote_body;
  footnote_body.footnotes["n"] = blocks(p());
  // In a list the list is at 0, the item at 1, its paragraph at 2 and the text at 3. In a quote
  // the paragraph is at 1 and the text at 2. Inline text in a table cell comes out at 2, and a
  // paragraph in a cell adds one more.
  Case cases[] = {
      {"paragraph", document_of(blocks(p())), 1},
      {"quote", document_of(blocks(ast::BlockQuote{.children = blocks(p())})), 2},
      {"list", document_of(blocks(std::move(list))), 3},
      {"table caption", document_of(blocks(std::move(captioned))), 1},
      {"table cell",
       document_of(blocks(cell_table(ast::TableCell{.children = inlines(text("x"))}))), 2},
      {"table cell blocks", document_of(blocks(cell_table(ast::TableCell{.blocks = blocks(p())}))),
       3},
      {"definition term", document_of(blocks(std::move(terms))), 2},
      {"definition", document_of(blocks(std::move(definitions))), 3},
      {"figure caption",
       document_of(blocks(ast::Figure{.target = ast::FigureTarget(ast::Image{.src = "i"}),
                                      .caption = inlines(text("c"))})),
       2},
      {"figure target",
       document_of(blocks(ast::Figure{
           .target = ast::FigureTarget(ast::Paragraph{.children = inlines(text("x"))})})),
       3},
      {"figure group member", document_of(blocks(ast::FigureGroup{.children = blocks(p())})), 2},
      {"figure group caption", document_of(blocks(ast::FigureGroup{.caption = inlines(text("c"))})),
       2},
      {"admonition title",
       document_of(blocks(ast::Admonition{.kind = "note", .title = inlines(text("t"))})), 1},
      {"admonition body",
       document_of(blocks(ast::Admonition{.kind = "note", .children = blocks(p())})), 2},
      {"block extension fallback", document_of(blocks(ast::BlockExtension{.fallback = p()})), 2},
      {"footnote body", std::move(footnote_body), 2},
      {"emphasis", document_of(blocks(paragraph(inlines(emphasis(inlines(text("x"))))))), 2},
      {"ruby base", document_of(blocks(paragraph(inlines(std::move(ruby))))), 2},
      {"citation prefix", document_of(blocks(paragraph(inlines(std::move(citations))))), 2},
  };
  for (Case& c : cases) {
    // The full preset adds no nesting limit of its own, so the limit set here is what causes the
    // violations.
    Profile limited = full();
    limited.max_nesting = c.level;
    // Passes a copy, because the same document is filtered again below with the tighter limit.
    EXPECT_TRUE(filtered(c.document, limited).violations.empty()) << c.name;
    // A limit of 0 is no limit.
    if (c.level == 1) continue;
    limited.max_nesting = c.level - 1;
    EXPECT_FALSE(filtered(c.document, limited).violations.empty()) << c.name;
  }
}

TEST(ProfileFilter, RefusedListItems) {
  // Returns a new document on each call, as it is filtered under two modes. The second item holds
  // nothing but a comment, which has no text to fall back on.
  const auto document = [] {
    ast::List list;
    list.items.push_back(
        ast::ListItem{.children = blocks(paragraph("a"), paragraph("b")), .checked = true});
    list.items.push_back(ast::ListItem{.children = blocks(ast::Comment{.content = "c"})});
    return document_of(blocks(std::move(list)));
  };
  Profile no_items = full();
  no_items.denied_block_types = {"list_item"};
  // An item's text is its blocks' texts joined by spaces; an item that gives none is removed.
  const FilteredDocument result = filtered(document(), no_items);
  EXPECT_EQ(shape(result.document.children), "list[item(p(a b))]");
  // The refused item is replaced by a plain one, so its tick box is lost with it.
  EXPECT_FALSE(std::get<ast::List>(result.document.children[0]).items[0].checked.has_value());
  // Both items are recorded, also the one that was removed for giving no text.
  EXPECT_EQ(summary(result.violations),
            (Lines{"list_item element_not_allowed", "list_item element_not_allowed"}));

  // Stripped items leave an empty list, which the clean-up removes.
  no_items.violation_mode = ViolationMode::Strip;
  EXPECT_TRUE(filtered(document(), no_items).document.children.empty());
}

// The limit of "minimal" is 2. The paragraph is at 0, so the three emphases sit at 1, 2 and 3 and
// the text at 4.
TEST(ProfileFilter, NestingLevelsOfInlines) {
  const ast::InlineNode three_deep =
      emphasis(inlines(emphasis(inlines(emphasis(inlines(text("x")))))));
  const FilteredDocument result =
      filtered(document_of(blocks(paragraph(inlines(three_deep)))), minimal());
  // Levels 1 and 2 stay; the third emphasis (level 3) becomes its text.
  EXPECT_EQ(shape(result.document.children), "p(emphasis(emphasis(x)))");
  // The text below the third emphasis is not recorded separately, since it was taken over as that
  // emphasis's text.
  EXPECT_EQ(summary(result.violations), (Lines{"emphasis max_nesting_exceeded"}));
}

// The link with the script scheme is replaced by its content, the https link stays and receives
// the policy's rel values, and the autolink passes unchanged.
TEST(ProfileFilter, LinkPolicyUnderComment) {
  const FilteredDocument result =
      filtered("[a](javascript:x) [b](https://ok.com) <https://auto.com>", comment());
  EXPECT_EQ(shape(result.document.children), "p(a link(b) autolink)");
  EXPECT_EQ(summary(result.violations), (Lines{"link link_not_allowed"}));
  const auto& paragraph_node = std::get<ast::Paragraph>(result.document.children[0]);
  // The replaced link's "a" and the space after it remain separate nodes, so the kept link is
  // child 2 and the autolink child 4.
  const auto& kept = std::get<ast::Link>(paragraph_node.children[2]);
  ASSERT_TRUE(kept.attrs);
  EXPECT_EQ(kept.attrs->key_values.at("rel"), "nofollow ugc");
  // An autolink gets no rel values.
  EXPECT_FALSE(std::get<ast::AutoLink>(paragraph_node.children[4]).attrs);
}

// An autolink has no label, so its text is the address.
TEST(ProfileFilter, AutolinksAndImagesRefused) {
  const FilteredDocument minimal_result = filtered("<https://a.com>", minimal());
  EXPECT_EQ(shape(minimal_result.document.children), "p(https://a.com)");
  EXPECT_EQ(summary(minimal_result.violations),
            (Lines{"autolink element_not_allowed (Only basic text formatting and lists are "
                   "allowed in this context.)"}));

  // Allowed images whose source the policy refuses.
  Profile guarded = article();
  // Image nodes stay allowed by type; the default policy now refuses the javascript and data
  // sources and lets the relative one through.
  guarded.link_policy = LinkPolicy{};
  const FilteredDocument images =
      filtered("![logo](javascript:x)\n\nx ![](data:x) ![ok](ok.png)\n", guarded);
  // The first image shows its alt text as "[img: logo]"; the second has none and shows "[img]".
  EXPECT_EQ(shape(images.document.children), "p([img: logo]) p(x [img] image)");
  EXPECT_EQ(summary(images.violations),
            (Lines{"image image_not_allowed", "image image_not_allowed"}));
}

// Covers inline kinds built by hand, among them two that have no text at all. Those leave their
// kind in brackets and a second record, to_text_yielded_nothing, after the one for the refusal.
TEST(ProfileFilter, InlineKindsRefusedUnderComment) {
  ast::Ruby ruby;
  ruby.pairs.push_back(
      ast::RubyPair{.base = inlines(text("\u6F22")), .annotation = inlines(text("kan"))});
  ast::CitationGroup citations{.raw = "[@doe; @roe]"};
  // Citations are judged one by one, so two items give two records. The group's text is taken
  // once, from its raw source.
  citations.items.resize(2);
  ast::Document document = document_of(blocks(paragraph(inlines(
      ast::Symbol{.name = "smile"}, text(" "), ast::Tag{.name = "t"}, text(" "), std::move(ruby),
      text(" "), std::move(citations), text(" "), ast::CaptionNumber{.n = 1}, ast::Comment{}))));
  const FilteredDocument result = filtered(std::move(document), comment());
  // Tags count as mentions, which "comment" allows.
  EXPECT_EQ(shape(result.document.children),
            "p(:smile: mention \u6F22(kan) [@doe; @roe] [caption_number][comment])");
  // The records follow document order, and the tag between the symbol and the ruby adds none.
  EXPECT_EQ(summary(result.violations),
            (Lines{
                "symbol element_not_allowed (Symbol markup is disabled in comments.)",
                "ruby element_not_allowed",
                "citation element_not_allowed",
                "citation element_not_allowed",
                "caption_number element_not_allowed",
                "caption_number to_text_yielded_nothing",
                "comment element_not_allowed",
                "comment to_text_yielded_nothing",
            }));
}

TEST(ProfileFilter, TypographyModeOfTheText) {
  // The mark carries both forms: the character as typed in value and the curly one in glyph. The
  // typography argument decides which of them goes into the text of the refused span.
  const ast::SmartPunctuation quote{
      .kind = "left_double_quote", .value = "\"", .glyph = std::string("\u201C")};
  const auto refused_span = [&] {
    return document_of(
        blocks(paragraph(inlines(ast::Span{.children = inlines(quote, text("q"))}))));
  };
  EXPECT_EQ(shape(filtered(refused_span(), comment(), Typography::AsTyped).document.children),
            "p(\"q)");
  EXPECT_EQ(shape(filtered(refused_span(), comment(), Typography::Glyphs).document.children),
            "p(\u201Cq)");
}

// Front matter, references and footnote bodies lie in different parts of the document, so this
// checks that each part is cleared and in what order the records come.
TEST(ProfileFilter, FootnotesAndFrontMatter) {
  ast::Document document = parse::parse("---\ntitle: x\n---\nsee [^n] and^[aside]\n");
  // Adds the body by hand, and its heading is something "comment" refuses by itself.
  document.footnotes["n"] = blocks(ast::Heading{.level = 1, .children = inlines(text("H"))});
  const FilteredDocument result = filtered(std::move(document), comment());
  EXPECT_FALSE(result.document.frontmatter);
  EXPECT_TRUE(result.document.frontmatter_values.empty());
  EXPECT_TRUE(result.document.footnotes.empty());
  // The reference keeps its source form. The inline footnote is replaced by its content with no
  // space added, and the source had none before it, hence "andaside".
  EXPECT_EQ(shape(result.document.children), "p(see [^n] andaside)");
  const std::string footnotes = " (Footnotes are disabled as they are unnecessary for comments.)";
  // The footnote's heading is recorded before the footnote itself, so a body is filtered first and
  // dropped afterwards.
  EXPECT_EQ(summary(result.violations),
            (Lines{
                "frontmatter element_not_allowed",
                "footnote_ref element_not_allowed" + footnotes,
                "inline_footnote element_not_allowed" + footnotes,
                "heading element_not_allowed (Headings are disabled in comments to prevent "
                "disrupting page structure.)",
                "footnote element_not_allowed" + footnotes,
            }));
}

// The two headings under Reject give an error that names just the first, so the filter stops at
// the first violation in that mode.
TEST(ProfileFilter, ModesRejectAndStrip) {
  Profile reject = comment();
  reject.violation_mode = ViolationMode::Reject;
  // Calls the filter directly, because filtered would report the expected error as a test failure.
  const auto refused =
      apply_profile_with_typography(parse::parse("# One\n\n# Two\n"), reject, std::nullopt,
                                    Typography::Glyphs);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Profile violations: 'heading' is not allowed: element_not_allowed (Headings are "
            "disabled in comments to prevent disrupting page structure.)");

  Profile strip = comment();
  strip.violation_mode = ViolationMode::Strip;
  const FilteredDocument stripped = filtered("# One\n\nkept [x](javascript:y)\n", strip);
  // Strip takes the refused link away together with its label. The space in front of it belongs to
  // the text node and stays.
  EXPECT_EQ(shape(stripped.document.children), "p(kept )");
  EXPECT_EQ(summary(stripped.violations).size(), 2u);
}

// The clean-up is not tied to violations: the empty code block goes although the profile refuses
// nothing. The section stays even though its one paragraph is blank.
TEST(ProfileFilter, FullRecordsNothingButStillCleansUp) {
  ast::Document document = document_of(
      blocks(ast::CodeBlock{}, paragraph("x"), ast::Section{.children = blocks(paragraph(""))}));
  const FilteredDocument result = filtered(std::move(document), full());
  EXPECT_TRUE(result.violations.empty());
  EXPECT_EQ(shape(result.document.children), "p(x) section");
}

TEST(ProfileFilter, FigureTargetsAndExtensionFallbacksStayInShape) {
  ast::Table table;
  table.rows.push_back(ast::TableRow{.cells = {ast::TableCell{.children = inlines(text("a"))},
                                               ast::TableCell{.children = inlines(text("b"))}}});
  // Copies the table into the figure on each call, so the document can be built again for the
  // second mode.
  const auto document = [&] {
    return document_of(blocks(
        ast::Figure{.target = ast::FigureTarget(table), .caption = inlines(text("Cap"))},
        ast::BlockExtension{.fallback = ast::Heading{.level = 1, .children = inlines(text("H"))}}));
  };
  Profile no_tables = full();
  no_tables.denied_block_types = {"table", "heading"};
  const FilteredDocument result = filtered(document(), no_tables);
  // A refused target becomes a paragraph target; a refused fallback a paragraph fallback.
  const auto& figure = std::get<ast::Figure>(result.document.children[0]);
  // Gives null when the target is of another kind, so it is checked before use.
  const auto* target = std::get_if<ast::Paragraph>(figure.target.get());
  ASSERT_TRUE(target);
  EXPECT_EQ(shape(target->children), "a | b");
  const auto& extension = std::get<ast::BlockExtension>(result.document.children[1]);
  EXPECT_EQ(shape(*extension.fallback), "p(# H)");
  // The figure and the extension are not recorded themselves; the refusal concerns what they hold.
  EXPECT_EQ(summary(result.violations),
            (Lines{"table element_not_allowed", "heading element_not_allowed"}));

  no_tables.violation_mode = ViolationMode::Strip;
  const FilteredDocument stripped = filtered(document(), no_tables);
  const auto& stripped_figure = std::get<ast::Figure>(stripped.document.children[0]);
  // A figure keeps a target even under Strip: an empty paragraph stands in for the removed table.
  EXPECT_EQ(*stripped_figure.target, ast::FigureTarget(ast::Paragraph{}));
  // The empty paragraph fallback makes the extension empty, so the clean-up removes it.
  EXPECT_EQ(stripped.document.children.size(), 1u);
}

TEST(ProfileFilter, RefusedRowsAndCellsBecomeTheirText) {
  // The first cell holds inline content and the second holds blocks, which are stored in different
  // fields and turned into text in different ways.
  const auto document = [] {
    ast::Table table;
    table.rows.push_back(ast::TableRow{
        .cells = {
            ast::TableCell{.header = true, .children = inlines(emphasis(inlines(text("a"))))},
            ast::TableCell{
                .blocks = blocks(
                    paragraph("x"),
                    paragraph(inlines(text("y"), ast::Footnote{.label = std::string("n")})))},
        }});
    ast::Document out = document_of(blocks(std::move(table)));
    // Defines the label that the second cell refers to.
    out.footnotes["n"] = blocks(paragraph("note"));
    return out;
  };
  Profile no_cells = full();
  no_cells.denied_block_types = {"table_cell"};
  const FilteredDocument cells = filtered(document(), no_cells);
  // A cell's blocks are written as the plain-text writer writes a cell, reading this document's
  // footnote labels.
  EXPECT_EQ(shape(cells.document.children), "table[row(a|x y[n])]");
  const auto& row = std::get<ast::Table>(cells.document.children[0]).rows[0];
  // The cell keeps its place and its header flag. Its blocks are replaced by inline text, so that
  // field is unset afterwards.
  EXPECT_TRUE(row.cells[0].header);
  EXPECT_FALSE(row.cells[1].blocks);
  EXPECT_EQ(summary(cells.violations),
            (Lines{"table_cell element_not_allowed", "table_cell element_not_allowed"}));

  Profile no_rows = full();
  no_rows.denied_block_types = {"table_row"};
  const FilteredDocument rows = filtered(document(), no_rows);
  // A row's text reads the cells' inline content only.
  EXPECT_EQ(shape(rows.document.children), "table[row(a | )]");
  // The row is recorded once, and its cells are not judged after it.
  EXPECT_EQ(summary(rows.violations), (Lines{"table_row element_not_allowed"}));
}

// A refused cell's text is made from this document alone: an exhausted budget and a label
// cost left on the thread by an earlier render change nothing, and are there again afterwards.
TEST(ProfileFilter, RefusedCellTextIgnoresWhatTheThreadHolds) {
  // The cell needs both kinds of thread state: the abbreviation draws on the budget and the
  // cross-reference on the cost of the label "intro".
  const auto document = [] {
    ast::Table table;
    table.rows.push_back(ast::TableRow{
        .cells = {ast::TableCell{
            .blocks = blocks(
                paragraph(inlines(ast::Abbreviation{.abbr = "HTML", .expansion = "Hyper Text"})),
                paragraph(inlines(ast::CrossRef{.target = "intro"})))}}});
    ast::Document out = document_of(blocks(
        tovel::testing::heading("Intro", tovel::testing::id_attrs("intro")), std::move(table)));
    out.src_byte_length = 40;
    return out;
  };
  Profile no_cells = full();
  no_cells.denied_block_types = {"table_cell"};
  // Has to run before the thread's state is changed, because it is the baseline for the second
  // run.
  const std::string clean = shape(filtered(document(), no_cells).document.children);
  EXPECT_EQ(clean, "h1(Intro) table[row(HTML (Hyper Text) Intro)]");

  // Must stay alive until the last check, so that the budget is still the exhausted one when it is
  // read again.
  common::abbr_budget::AbbrBudgetGuard leftover(0);
  // Uses the label the cross-reference points to, so a filter that read this entry would meet the
  // huge cost.
  common::abbr_budget::LABEL_COST["intro"] = 1'000'000'000;
  EXPECT_EQ(shape(filtered(document(), no_cells).document.children), clean);
  EXPECT_EQ(common::abbr_budget::REMAINING, 0u);
  EXPECT_EQ(common::abbr_budget::LABEL_COST.size(), 1u);
  // The map belongs to the thread and outlives this test, so the entry is removed before another
  // test can meet it.
  common::abbr_budget::LABEL_COST.clear();
}

// The untrusted presets drop every author style, in any letter case, wherever the tree holds
// attributes (an extension container's title too, which the generic walk does not visit);
// nothing is recorded for them. The trusted presets keep them.
TEST(ProfileFilter, AuthorStylesDroppedUnderTheUntrustedPresets) {
  const auto attrs_of = [](std::vector<std::string> keys) {
    ast::Attrs attrs;
    for (std::string& key : keys) {
      // The key is copied into the map first, because the next line moves it into the order list.
      attrs.key_values.emplace(key, "v");
      attrs.order.push_back(ast::AttrSlot::key(std::move(key)));
    }
    return attrs;
  };
  // An empty style builds the same document without the attribute, which gives the counterpart to
  // compare with.
  const auto document_with = [&](std::string style) {
    // Puts the style, when there is one, in front of the other keys. Called with an empty list it
    // yields a set with the style alone, the case in which the whole set has to go.
    const auto keys = [&](std::vector<std::string> more) {
      if (!style.empty()) more.insert(more.begin(), style);
      return more;
    };
    ast::List list;
    list.items.push_back(
        ast::ListItem{.children = blocks(paragraph("i")), .attrs = attrs_of(keys({}))});
    return document_of(blocks(
        ast::Paragraph{.children = inlines(ast::Emphasis{.children = inlines(text("x")),
                                                         .attrs = attrs_of(keys({"title"}))}),
                       .attrs = attrs_of(keys({}))},
        ast::BlockNode(std::move(list)),
        ast::ExtensionContainer{.kind = "tovel-code-group",
                                .title = inlines(ast::Emphasis{.children = inlines(text("t")),
                                                               .attrs = attrs_of(keys({"title"}))}),
                                .children = blocks(paragraph("y")),
                                .attrs = attrs_of(keys({"title"}))}));
  };
  // Runs each of the four presets with three spellings of the key.
  for (const Profile& profile : {comment(), minimal(), full(), article()}) {
    SCOPED_TRACE(profile.name);
    const bool trusted = profile.name == "full" || profile.name == "article";
    for (const std::string style : {"style", "STYLE", "Style"}) {
      const FilteredDocument with = filtered(document_with(style), profile);
      const FilteredDocument without = filtered(document_with(""), profile);
      // The presets may refuse parts of this tree for other reasons, so the records are compared
      // with those of the document without styles and not with an empty list.
      EXPECT_EQ(summary(with.violations), summary(without.violations));
      if (trusted) {
        // Under these presets the filtered tree must equal the input as built.
        EXPECT_EQ(with.document.children, document_with(style).children);
      } else {
        // An attribute set that held nothing but the style is gone.
        EXPECT_EQ(with.document.children, without.document.children);
      }
    }
  }
}

// Past the ceiling of levels the whole subtree of a refused node becomes text at once; the
// filter and the text it makes recurse once per level, which a small stack survives at the
// parser's nesting cap.
TEST(ProfileFilter, DeepTreesOnASmallStack) {
  constexpr int kDepth = 200;
  // The tree is built from the inside out: 200 emphases around the text, then 200 quotes around
  // the paragraph, which makes 400 containers above the text besides that paragraph.
  ast::InlineList deep_inlines = inlines(text("x"));
  for (int i = 0; i < kDepth; ++i) deep_inlines = inlines(emphasis(std::move(deep_inlines)));
  ast::BlockList deep = blocks(paragraph(std::move(deep_inlines)));
  for (int i = 0; i < kDepth; ++i) deep = blocks(ast::BlockQuote{.children = std::move(deep)});
  // Stays const and is copied for each profile, because the filter takes its document by value.
  const ast::Document document = document_of(std::move(deep));
  tovel::testing::run_on_small_stack([&] {
    // The full preset has no nesting limit, so the filter walks the whole depth. The other two cut
    // the tree early and test the making of text from a deep subtree.
    for (const Profile& profile : {full(), comment(), minimal()}) {
      auto result =
          apply_profile_with_typography(document, profile, std::nullopt, Typography::Glyphs);
      // Inside the lambda a failed ASSERT returns from the lambda, which skips the remaining
      // profiles.
      ASSERT_TRUE(result) << profile.name;
    }
  });
}

namespace trusted_raw {

// Format and content are the same for each origin, so a difference in the outcome can come from
// the origin alone.
ast::BlockNode raw(ast::RawOrigin origin) {
  return ast::RawBlock{.format = "html", .content = "<b>x</b>", .origin = origin};
}

// The engine's raw markup is judged as the construct it shows; the author's as raw markup.
TEST(ProfileFilter, EngineRawMarkupIsJudgedAsWhatItShows) {
  // The violations are given as "type rule" without the reason, so the wording of a preset's
  // reasons can change without touching the table.
  struct Case {
    const char* profile;
    ast::RawOrigin origin;
    const char* shape;
    Lines violations;
  };
  // The engine's markup is not shown as text when it is refused. Under "comment" an engine image
  // leaves "[image]" and two records, one for the refusal and one for the missing text, while the
  // author's raw block under "minimal" leaves its source as a paragraph.
  const std::vector<Case> cases = {
      {"full", ast::RawOrigin::Author, "raw_block", {}},
      {"article",
       ast::RawOrigin::Author,
       "code[html](<b>x</b>)",
       {"raw_block element_not_allowed"}},
      {"article", ast::RawOrigin::EngineImage, "image", {}},
      {"article", ast::RawOrigin::EngineMath, "math", {}},
      {"article", ast::RawOrigin::EngineCode, "code_block", {}},
      {"comment", ast::RawOrigin::EngineCode, "code_block", {}},
      {"comment",
       ast::RawOrigin::EngineImage,
       "p([image])",
       {"image element_not_allowed", "image to_text_yielded_nothing"}},
      {"comment",
       ast::RawOrigin::EngineMath,
       "p([math])",
       {"math element_not_allowed", "math to_text_yielded_nothing"}},
      {"minimal",
       ast::RawOrigin::EngineCode,
       "p([code_block])",
       {"code_block element_not_allowed", "code_block to_text_yielded_nothing"}},
      {"minimal", ast::RawOrigin::Author, "p(<b>x</b>)", {"raw_block element_not_allowed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " " + std::to_string(static_cast<int>(c.origin)));
    // A name other than the first three falls through to minimal, so a misspelt one would pick
    // that preset without notice.
    const Profile profile = std::string_view(c.profile) == "full"      ? full()
                            : std::string_view(c.profile) == "article" ? article()
                            : std::string_view(c.profile) == "comment" ? comment()
                                                                       : minimal();
    const FilteredDocument result = filtered(document_of(blocks(raw(c.origin))), profile);
    EXPECT_EQ(shape(result.document.children), c.shape);
    // Built by hand, since summary would add the reasons.
    Lines got;
    for (const ProfileViolation& v : result.violations) got.push_back(v.node_type + " " + v.rule);
    EXPECT_EQ(got, c.violations);
  }
}

// A figure's rendered target is judged like the same markup outside the figure: refused, it
// goes and the figure shows its (filtered) target.
TEST(ProfileFilter, AFiguresRenderedTargetIsJudgedAsWhatItShows) {
  // The article preset already refuses the author's raw blocks. With images refused as well, both
  // origins in the loop below are turned down, one as an image and the other as a raw block.
  Profile no_images = article();
  no_images.denied_inline_types.push_back("image");
  for (ast::RawOrigin origin : {ast::RawOrigin::EngineImage, ast::RawOrigin::Author}) {
    ast::Figure figure;
    figure.target = ast::FigureTarget(ast::CodeBlock{.content = "<svg/>"});
    figure.rendered = ast::RawBlock{.format = "html", .content = "<img>", .origin = origin};
    const FilteredDocument result = filtered(document_of(blocks(std::move(figure))), no_images);
    const auto& kept = std::get<ast::Figure>(result.document.children.front().as_variant());
    // The rendered form is removed and no text is put in its place, because the figure still has
    // its target to show. That makes one record and no to_text_yielded_nothing.
    EXPECT_FALSE(kept.rendered);
    EXPECT_EQ(summary(result.violations).size(), 1u);
  }
  // Counterpart with the unchanged article preset: images are allowed there, so the engine's
  // rendering is kept and nothing is recorded.
  ast::Figure figure;
  figure.target = ast::FigureTarget(ast::CodeBlock{.content = "<svg/>"});
  figure.rendered =
      ast::RawBlock{.format = "html", .content = "<img>", .origin = ast::RawOrigin::EngineImage};
  const FilteredDocument result = filtered(document_of(blocks(std::move(figure))), article());
  EXPECT_TRUE(std::get<ast::Figure>(result.document.children.front().as_variant()).rendered);
  EXPECT_TRUE(result.violations.empty());
}

}  // namespace trusted_raw

}  // namespace
}  // namespace tovel::profile
