/*
 * Checks the encoding of whole documents through try_to_json and to_json, and the ordering
 * functions in common that place footnotes and link definitions among the blocks. Documents are
 * built by hand with small helpers; to_json_ok and to_json_error then run the encoder, assert the
 * outcome and hand back the text or the error. Validation errors are expected ahead of depth
 * errors, and the depth tests pin the limit: a checked node at depth 607 is written, one at 608 is
 * refused. A refusal sets the flag behind encode_refused(), which a test that encodes without
 * try_to_json must clear itself.
 */
#include "ast_json/writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/document_order.h"
#include "ast_json/encoder.h"
#include "ast_json_test_support.h"
#include "base/panic.h"
#include "test_support.h"

namespace tovel::ast_json::writer_tests {
namespace {

using testing::inlines;
using testing::is_json;
using testing::paragraph;
using testing::span;
using testing::span_json;

// These texts are compared exactly, so rewording a message in the encoder means changing it here
// too. The depth message is also spelled out in ToJsonTreatsARefusalAsADefect.
constexpr const char* kTooDeep = "JSON nests deeper than the encoder's depth budget";
constexpr const char* kSectionLevel = "section.level must be between 1 and 6";
constexpr const char* kCellContent = "table_cell cannot carry both children and blocks";

// A failed encoding is recorded as a test failure and yields an empty string, so the caller
// carries on without reading a result that is not there. Some tests ignore the return value and
// rely on the checks made here.
std::string to_json_ok(const ast::Document& document) {
  auto result = try_to_json(document);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message());
  if (!result) return {};
  EXPECT_TRUE(is_json(*result));
  return *result;
}

// Besides returning the error, this requires that it carries neither a path nor a source. If the
// document is written after all, a made-up error is returned, because reading error() from a
// successful result is not allowed; its text matches no expected message.
AstJsonError to_json_error(const ast::Document& document) {
  auto result = try_to_json(document);
  EXPECT_FALSE(result.has_value());
  if (result) return AstJsonError("unexpectedly written");
  EXPECT_FALSE(result.error().path().has_value());
  EXPECT_EQ(result.error().source(), nullptr);
  return result.error();
}

ast::BlockNode positioned_paragraph(const char* text, ast::Pos pos) {
  ast::Paragraph p = testing::paragraph_record(text);
  p.pos = pos;
  return p;
}

// Passing std::nullopt leaves the definition without a position, which the ordering tests use for
// entries that have no offset to sort by.
ast::BlockNode link_definition(const char* label, std::optional<ast::Pos> pos) {
  ast::LinkReferenceDefinition def;
  def.label = label;
  def.href = "/";
  if (pos) def.pos = *pos;
  return def;
}

// --- Envelope ---------------------------------------------------------------------------------

TEST(AstJsonDocument, Envelope) {
  ast::Document empty;
  EXPECT_EQ(to_json_ok(empty), R"({"type":"document","children":[],"srcByteLength":0})");

  ast::Document front;
  // Frontmatter is kept apart from the children in the document but is written as the first
  // element of "children". Without a position its "pos" member is left out.
  front.frontmatter = ast::Frontmatter{.format = "yaml", .content = "a: 1\n", .pos = std::nullopt};
  // This is the largest 64-bit value. It must appear digit for digit, which a detour through a
  // double would not preserve.
  front.src_byte_length = 18446744073709551615u;
  EXPECT_EQ(to_json_ok(front),
            R"({"type":"document","children":[{"type":"frontmatter","format":"yaml",)"
            R"("content":"a: 1\n"}],"srcByteLength":18446744073709551615})");

  front.frontmatter->pos = span(0, 12);
  front.children.push_back(paragraph("p"));
  front.src_byte_length = 14;
  EXPECT_EQ(to_json_ok(front),
            R"({"type":"document","children":[{"type":"frontmatter","format":"yaml",)"
            R"("content":"a: 1\n","pos":)" +
                span_json(0, 12) +
                R"(},{"type":"paragraph","children":[{"type":"text","value":"p"}]}],)"
                R"("srcByteLength":14})");
}

TEST(AstJsonDocument, FootnoteDefinitionPositions) {
  ast::Document document;
  // Neither the footnote nor its paragraph has a position, so the footnote object ends after
  // "children" with no "pos" member.
  document.footnotes["none"].push_back(paragraph("x"));
  // A recorded position is written unchanged, file included.
  document.footnotes["rec"].push_back(positioned_paragraph("r", span(3, 4)));
  // The recorded position disagrees with the body's span of 3 to 4 on purpose of the check: the
  // output must show 90 to 97, so the record wins over the blocks.
  document.footnote_positions["rec"] = testing::pos(9, 9, 1, 8, 90, 97, "inc.tov");
  // Otherwise from the first positioned block's start (and file) to the last one's end.
  ast::BlockList three;
  three.push_back(paragraph("unpositioned"));
  three.push_back(positioned_paragraph("a", testing::pos(2, 2, 3, 4, 20, 21, "f.tov")));
  three.push_back(positioned_paragraph("b", testing::pos(3, 3, 1, 2, 30, 31)));
  three.push_back(positioned_paragraph("c", testing::pos(5, 6, 7, 8, 50, 61)));
  document.footnotes["three"] = three;

  const std::string json = to_json_ok(document);
  EXPECT_NE(json.find(R"({"type":"footnote","label":"none","children":[{"type":"paragraph",)"
      R"("children":[{"type":"text","value":"x"}]}]})"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"(],"pos":{"startLine":9,"endLine":9,"startColumn":1,"endColumn":8,)"
      R"("startOffset":90,"endOffset":97,"file":"inc.tov"}})"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"(,"pos":{"startLine":2,"endLine":6,"startColumn":3,"endColumn":8,)"
      R"("startOffset":20,"endOffset":61,"file":"f.tov"}})"),
            std::string::npos)
      << json;
}

// --- Document order ---------------------------------------------------------------------------

// The labels or texts of the entries, for comparing orders.
std::vector<std::string> entry_names(const ast::Document& document) {
  // Marks tell the kinds apart in the expected lists: "^label" is a footnote, "[label]" a link
  // definition, bare text a paragraph, and "?" any other block.
  std::vector<std::string> names;
  // The footnotes are sorted first and handed to the merge, the two steps that turn the separate
  // footnote map and child list into one sequence.
  for (const common::DocEntry& entry :
       common::ordered_document_entries(document, common::footnote_defs_in_source_order(document))) {
    if (const auto* footnote = std::get_if<common::DocEntry::Footnote>(&entry)) {
      names.push_back("^" + *footnote->label);
      continue;
    }
    const ast::BlockNode& block = *std::get<common::DocEntry::Block>(entry).block;
    if (const auto* def = std::get_if<ast::LinkReferenceDefinition>(&block)) {
      names.push_back("[" + def->label + "]");
    } else if (const auto* p = std::get_if<ast::Paragraph>(&block)) {
      // Precondition: a paragraph used with this helper has at least one child, and the first is
      // plain text. Another kind of inline would make std::get throw.
      names.push_back(std::get<ast::Text>(p->children[0]).value);
    } else {
      names.push_back("?");
    }
  }
  return names;
}

using Names = std::vector<std::string>;

TEST(AstJsonDocumentOrder, DefinitionsReturnToTheirSourceOffsets) {
  ast::Document document;
  document.children.push_back(positioned_paragraph("p1", span(0, 5)));
  document.children.push_back(link_definition("d", span(50, 60)));
  document.children.push_back(positioned_paragraph("p2", span(70, 80)));
  document.footnotes["a"].push_back(paragraph("x"));
  // "a" is placed by its recorded position, since its body has none, while "b" below has no record
  // and is placed by its paragraph's span. So "a" at 10 follows "p1" and "b" at 100 comes last.
  document.footnote_positions["a"] = span(10, 20);
  document.footnotes["b"].push_back(positioned_paragraph("y", span(100, 110)));
  EXPECT_EQ(entry_names(document), (Names{"p1", "^a", "p2", "[d]", "^b"}));

  const std::string json = to_json_ok(document);
  const size_t a = json.find(R"("label":"a")");
  const size_t p2 = json.find(R"("value":"p2")");
  const size_t d = json.find(R"("label":"d")");
  const size_t b = json.find(R"("label":"b")");
  EXPECT_TRUE(a < p2 && p2 < d && d < b) << json;
}

TEST(AstJsonDocumentOrder, WithoutIncludedFiles) {
  ast::Document document;
  document.children.push_back(link_definition("late", span(90, 95)));
  document.children.push_back(link_definition("unpositioned", std::nullopt));
  document.children.push_back(link_definition("early", span(5, 8)));
  // A footnote without any position sorts after every positioned definition; equal keys keep
  // label order.
  document.footnotes["n2"].push_back(paragraph("x"));
  document.footnotes["n1"].push_back(paragraph("x"));
  document.footnotes["t2"].push_back(positioned_paragraph("y", span(40, 41)));
  document.footnotes["t1"].push_back(positioned_paragraph("y", span(40, 41)));
  // Start offsets give 5, 40, 40 and 90. Of the entries without a position the link definition
  // comes before the footnotes. "t2" and "n2" are added before "t1" and "n1", yet the labels
  // decide.
  EXPECT_EQ(entry_names(document), (Names{"[early]", "^t1", "^t2", "[late]", "[unpositioned]",
                                          "^n1", "^n2"}));

  std::vector<std::string> labels;
  // The footnotes sorted on their own keep the same relative order as in the merged list above.
  for (const common::FootnoteDef& def : common::footnote_defs_in_source_order(document))
    labels.push_back(*def.label);
  EXPECT_EQ(labels, (Names{"t1", "t2", "n1", "n2"}));
}

TEST(AstJsonDocumentOrder, IncludedFilesRankByFirstAppearance) {
  ast::Document document;
  // The walk meets "b.tov" first (inside a block quote), then "a.tov".
  ast::BlockQuote quote;
  quote.children.push_back(positioned_paragraph("qb", span(0, 1, "b.tov")));
  document.children.push_back(quote);
  document.children.push_back(link_definition("main-late", span(500, 501)));
  document.children.push_back(link_definition("a-def", span(1, 2, "a.tov")));
  document.children.push_back(link_definition("b-def", span(300, 301, "b.tov")));
  document.footnotes["a-note"].push_back(positioned_paragraph("x", span(0, 1, "a.tov")));
  document.footnotes["main-note"].push_back(positioned_paragraph("x", span(900, 901)));
  // "c.tov" occurs only in footnote bodies, so it ranks after every file.
  document.footnotes["c-note"].push_back(positioned_paragraph("x", span(0, 1, "c.tov")));

  const std::optional<common::FileAppearance> files = common::file_appearance_order(document.children);
  // The checks below dereference the optional, so the test has to stop here if it is empty.
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(files->at("b.tov"), 1u);
  EXPECT_EQ(files->at("a.tov"), 2u);
  // Only the document's children were walked, so "c.tov", which occurs in a footnote body, has no
  // entry.
  EXPECT_EQ(files->size(), 2u);

  // File rank counts before offset. Entries without a file have rank 0 and come first, so
  // "main-note" at 900 precedes "b-def" at 300. Within "a.tov" the offsets decide: "a-note" at 0,
  // then "a-def" at 1.
  EXPECT_EQ(entry_names(document), (Names{"?", "[main-late]", "^main-note", "[b-def]", "^a-note",
                                          "[a-def]", "^c-note"}));
  // The quote has no position of its own and ranks 0, although the paragraph inside it comes from
  // "b.tov".
  EXPECT_EQ(common::definition_file_rank(common::DocEntry::Block{&document.children[0]}, files), 0u);
}

TEST(AstJsonDocumentOrder, FileWalkSkipsOpaqueContainers) {
  ast::BlockList blocks;
  ast::LineBlock verse;
  verse.children.push_back(positioned_paragraph("v", span(0, 1, "verse.tov")));
  blocks.push_back(verse);
  ast::BlockExtension extension;
  extension.name = "x";
  extension.fallback = positioned_paragraph("f", span(0, 1, "fallback.tov"));
  blocks.push_back(extension);
  ast::FigureGroup group;
  group.children.push_back(positioned_paragraph("g", span(0, 1, "group.tov")));
  blocks.push_back(group);
  // Each of the three blocks holds a paragraph with a file name, but the walk enters none of them.
  // With no file found the result is empty, not an empty map.
  EXPECT_FALSE(common::file_appearance_order(blocks).has_value());

  // Descends into list items, table cell blocks, definition descriptions and figure targets.
  ast::List list;
  ast::ListItem item;
  item.children.push_back(positioned_paragraph("l", span(0, 1, "list.tov")));
  list.items.push_back(item);
  ast::Table table;
  ast::TableRow row;
  ast::TableCell cell;
  // The cell's block list is optional, so it must be given a list before anything can be pushed
  // into it.
  cell.blocks = ast::BlockList{};
  cell.blocks->push_back(positioned_paragraph("c", span(0, 1, "cell.tov")));
  row.cells.push_back(cell);
  table.rows.push_back(row);
  ast::DefinitionList definitions;
  ast::DefinitionItem def_item;
  ast::DefinitionDef description;
  description.children.push_back(positioned_paragraph("d", span(0, 1, "dd.tov")));
  def_item.definitions.push_back(description);
  definitions.items.push_back(def_item);
  ast::Figure figure;
  ast::BlockQuote target;
  target.children.push_back(positioned_paragraph("t", span(0, 1, "figure.tov")));
  figure.target = ast::FigureTarget(target);
  ast::BlockList walked;
  // The blocks are added in the reverse of the order they were built, and the expected ranks 1 to
  // 4 follow the order in this list.
  walked.push_back(figure);
  walked.push_back(definitions);
  walked.push_back(table);
  walked.push_back(list);
  const auto files = common::file_appearance_order(walked);
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(*files, (common::FileAppearance{{"figure.tov", 1}, {"dd.tov", 2}, {"cell.tov", 3},
                                    {"list.tov", 4}}));
}

// --- Validation -------------------------------------------------------------------------------

ast::BlockNode section(std::optional<uint8_t> level) {
  ast::Section s;
  s.level = level;
  return s;
}

// The cell always carries blocks. Adding inline children as well makes it break the rule that a
// cell holds one or the other, which is what the validation tests need.
ast::Table table_with_cell(bool with_inline) {
  ast::TableCell cell;
  cell.blocks = ast::BlockList{};
  cell.blocks->push_back(paragraph("p"));
  if (with_inline) cell.children = inlines({"i"});
  ast::TableRow row;
  row.cells.push_back(cell);
  ast::Table table;
  table.rows.push_back(row);
  return table;
}

TEST(AstJsonValidation, SectionLevels) {
  // 0 and 7 lie just outside the allowed range of 1 to 6, and 255 is the largest value the field's
  // type can hold. Each is tried at the top level, in a footnote body and inside a figure's
  // target.
  for (const uint8_t level : {0, 7, 255}) {
    ast::Document top;
    top.children.push_back(section(level));
    EXPECT_EQ(to_json_error(top), AstJsonError(kSectionLevel));

    ast::Document in_footnote;
    in_footnote.footnotes["n"].push_back(section(level));
    EXPECT_EQ(to_json_error(in_footnote), AstJsonError(kSectionLevel));

    ast::Document in_figure;
    ast::BlockQuote quote;
    quote.children.push_back(section(level));
    ast::Figure figure;
    figure.target = ast::FigureTarget(quote);
    in_figure.children.push_back(figure);
    EXPECT_EQ(to_json_error(in_figure), AstJsonError(kSectionLevel));
  }
  // A section without a level is accepted, as are both ends of the range.
  ast::Document fine;
  fine.children.push_back(section(std::nullopt));
  fine.children.push_back(section(1));
  fine.children.push_back(section(6));
  to_json_ok(fine);
}

TEST(AstJsonValidation, CellsWithBothContents) {
  ast::Document fine;
  fine.children.push_back(table_with_cell(false));
  to_json_ok(fine);

  ast::Document top;
  top.children.push_back(table_with_cell(true));
  EXPECT_EQ(to_json_error(top), AstJsonError(kCellContent));

  ast::Document figure_target;
  ast::Figure figure;
  figure.target = ast::FigureTarget(table_with_cell(true));
  figure_target.children.push_back(figure);
  EXPECT_EQ(to_json_error(figure_target), AstJsonError(kCellContent));

  // Found however deep it sits: inside a cell, a fallback, a list, a description.
  ast::Table outer = table_with_cell(false);
  // The pieces are copied into one another, so the nest has to be built from the inside out: a
  // change to outer after it has been copied into the extension would not reach the document.
  outer.rows[0].cells[0].blocks->push_back(table_with_cell(true));
  ast::BlockExtension extension;
  extension.name = "e";
  extension.fallback = ast::BlockNode(outer);
  ast::ListItem item;
  item.children.push_back(extension);
  ast::List list;
  list.items.push_back(item);
  ast::DefinitionDef description;
  description.children.push_back(list);
  ast::DefinitionItem def_item;
  def_item.definitions.push_back(description);
  ast::DefinitionList definitions;
  definitions.items.push_back(def_item);
  ast::Document nested;
  nested.children.push_back(definitions);
  EXPECT_EQ(to_json_error(nested), AstJsonError(kCellContent));
}

// A chain of `depth` block quotes around `inner`, built by moves only.
ast::BlockNode quotes_around(ast::BlockNode inner, size_t depth) {
  // Each round puts the current node into a new quote, and that quote becomes the current node.
  // Copying instead would duplicate the whole chain in every round. A depth of 0 returns inner
  // unchanged.
  for (size_t i = 0; i < depth; ++i) {
    ast::BlockQuote quote;
    quote.children.push_back(std::move(inner));
    inner = std::move(quote);
  }
  return inner;
}

TEST(AstJsonValidation, ComesBeforeTheDepthBudget) {
  ast::Document document;
  // This chain alone would be refused for its depth, and it stands before the bad section. The
  // section error is still the one reported, so validation must cover the whole document before
  // encoding can fail.
  document.children.push_back(quotes_around(paragraph("deep"), 2000));
  document.children.push_back(section(0));
  EXPECT_EQ(to_json_error(document), AstJsonError(kSectionLevel));
}

// --- Depth budget -----------------------------------------------------------------------------

TEST(AstJsonDepth, BlockQuoteChainBoundary) {
  // 606 quotes put the paragraph at 606 and its text at 607: written.
  ast::Document fits;
  fits.children.push_back(quotes_around(paragraph("leaf"), 606));
  const std::string json = to_json_ok(fits);
  EXPECT_NE(json.find(R"({"type":"text","value":"leaf"})"), std::string::npos);
  // The document's object and its "children" array make 2. The 606 quotes and the paragraph add an
  // object and an array each, 2 * 607, and the text object adds 1: 1217 in all.
  EXPECT_EQ(testing::bracket_depth(json), 2 + 2 * 607 + 1);

  ast::Document too_deep;
  // One more quote moves the paragraph to 607 and its text to 608, which is over the limit.
  too_deep.children.push_back(quotes_around(paragraph("leaf"), 607));
  const AstJsonError error = to_json_error(too_deep);
  EXPECT_EQ(error.message(), kTooDeep);
  EXPECT_EQ(error.kind(), AstJsonErrorKind::DepthLimit);

  // Footnote bodies start again at depth 0.
  ast::Document in_footnote;
  in_footnote.footnotes["n"].push_back(quotes_around(paragraph("leaf"), 606));
  to_json_ok(in_footnote);
  in_footnote.footnotes["n"].push_back(quotes_around(paragraph("leaf"), 607));
  EXPECT_EQ(to_json_error(in_footnote).kind(), AstJsonErrorKind::DepthLimit);
}

TEST(AstJsonDepth, ListsAddNoDepth) {
  ast::BlockNode node = paragraph("leaf");
  // A thousand nested lists would pass the limit of 607 if every list or item counted as a level,
  // yet the document must be written.
  for (int i = 0; i < 1000; ++i) {
    ast::ListItem item;
    item.children.push_back(std::move(node));
    ast::List list;
    list.items.push_back(std::move(item));
    node = std::move(list);
  }
  ast::Document document;
  document.children.push_back(std::move(node));
  const std::string json = to_json_ok(document);
  EXPECT_NE(json.find(R"("value":"leaf")"), std::string::npos);
}

ast::BlockNode admonition_with_one_empty_paragraph(bool titled) {
  ast::Admonition admonition;
  admonition.kind = "note";
  // An empty title is still a title: it is written as "title":[] and counts for the depth rule
  // tested below.
  if (titled) admonition.title = ast::InlineList{};
  // The paragraph is left without text, so the depth of the body itself is tested and not that of
  // an inline one level further down.
  admonition.children.push_back(ast::Paragraph{});
  return admonition;
}

TEST(AstJsonDepth, AdmonitionTitleDecidesTheBodyDepth) {
  // The admonition sits at 607. With a title its body stays at 607; without one it is at 608.
  ast::Document titled;
  titled.children.push_back(quotes_around(admonition_with_one_empty_paragraph(true), 607));
  const std::string json = to_json_ok(titled);
  EXPECT_NE(json.find(R"({"type":"admonition","kind":"note","title":[],)"
      R"("children":[{"type":"paragraph","children":[]}]})"),
            std::string::npos);

  ast::Document untitled;
  untitled.children.push_back(quotes_around(admonition_with_one_empty_paragraph(false), 607));
  EXPECT_EQ(to_json_error(untitled).kind(), AstJsonErrorKind::DepthLimit);
  // One quote fewer puts the admonition at 606 and its untitled body at 607, which just fits.
  untitled.children[0] = quotes_around(admonition_with_one_empty_paragraph(false), 606);
  to_json_ok(untitled);
}

TEST(AstJsonDepth, RecordsPassTheirDepthOn) {
  // A figure at 607: its target is not checked, but the target paragraph's inlines are.
  ast::Figure figure;
  figure.target = ast::FigureTarget(ast::Paragraph{});
  ast::Document document;
  document.children.push_back(quotes_around(figure, 607));
  to_json_ok(document);
  // The document holds a copy of the figure, so the changed one has to be wrapped again. The new
  // text sits one level below the target, at 608, and that is what gets refused.
  std::get<ast::Paragraph>(*figure.target).children = inlines({"t"});
  document.children[0] = quotes_around(figure, 607);
  EXPECT_EQ(to_json_error(document).kind(), AstJsonErrorKind::DepthLimit);

  // A table at 607 writes its cells' inlines and captions at 607 too.
  ast::Table table;
  ast::TableRow row;
  row.cells.push_back(ast::TableCell{});
  row.cells[0].children = inlines({"c"});
  table.rows.push_back(row);
  table.caption = inlines({"caption"});
  document.children[0] = quotes_around(table, 607);
  to_json_ok(document);

  // A citation group at 607 writes its citations' inline fields at 607.
  ast::Citation citation;
  citation.key = "k";
  citation.prefix = inlines({"see"});
  ast::CitationGroup group;
  group.items.push_back(citation);
  ast::Paragraph p;
  p.children.push_back(group);
  // 606 quotes put the paragraph at 606 and the group at 607. The prefix text fits only because it
  // shares the group's depth and does not add a level.
  document.children[0] = quotes_around(p, 606);
  to_json_ok(document);
  // A span there puts its children at 608.
  ast::Span span_node;
  span_node.children = inlines({"x"});
  p.children.push_back(span_node);
  document.children[0] = quotes_around(p, 606);
  EXPECT_EQ(to_json_error(document).kind(), AstJsonErrorKind::DepthLimit);
}

TEST(AstJsonDepth, RefusalSkipsOnlyTheTooDeepNode) {
  // The too-deep text is left out, its sibling after it is still written, and the flag is set.
  ast::Emphasis inner;
  inner.children = inlines({"deep"});
  ast::InlineNode node = inner;
  // With the inner one this makes 608 nested emphases, enough to push the innermost past the
  // limit.
  for (int i = 0; i < 607; ++i) {
    ast::Emphasis outer;
    outer.children.push_back(std::move(node));
    node = std::move(outer);
  }
  ast::Paragraph p;
  p.children.push_back(std::move(node));
  p.children.push_back(testing::text("sibling"));
  // The flag outlives a single encoding, so it is cleared here to keep an earlier refusal from
  // counting, and again at the end so that this one does not leak into later tests.
  encode_refused() = false;
  const std::string out = testing::json_of(ast::BlockNode(std::move(p)));
  EXPECT_TRUE(encode_refused());
  EXPECT_EQ(out.find("deep"), std::string::npos);
  EXPECT_NE(out.find(R"({"type":"text","value":"sibling"})"), std::string::npos);
  encode_refused() = false;
}

TEST(AstJsonDepth, ToJsonTreatsARefusalAsADefect) {
  ast::Document document;
  document.children.push_back(quotes_around(paragraph("leaf"), 700));
  // The hook is replaced by one that does nothing while the defect is provoked, and the previous
  // hook is put back after the catch.
  const PanicHook previous = set_panic_hook([](const PanicInfo&) {});
  try {
    to_json(document);
    // Reaching this line means the 700 quotes did not raise a defect, so the test must fail
    // instead of skipping the check in the handler.
    ADD_FAILURE() << "to_json returned";
  } catch (const EngineDefect& defect) {
    EXPECT_EQ(defect.message(),
              "AST JSON encoding failed: AstJsonError { message: \"JSON nests deeper than the "
              "encoder's depth budget\", kind: DepthLimit, path: None, source: None }");
  }
  set_panic_hook(previous);

  ast::Document fine;
  fine.children.push_back(paragraph("p"));
  EXPECT_EQ(to_json(fine), *try_to_json(fine));
}

TEST(AstJsonDepth, VeryDeepTreesOnASmallStack) {
  // The documents are local to this function, so building, encoding and destroying them all happen
  // on the small stack. Recursion once per level at 100,000 levels would exhaust it.
  tovel::testing::run_on_small_stack([] {
    constexpr size_t kDeep = 100'000;
    // Too deep to write: refused, with the whole tree walked and dropped without recursion.
    ast::Document quotes;
    quotes.children.push_back(quotes_around(paragraph("leaf"), kDeep));
    quotes.footnotes["n"].push_back(quotes_around(paragraph("leaf"), kDeep));
    EXPECT_EQ(to_json_error(quotes).kind(), AstJsonErrorKind::DepthLimit);

    ast::InlineNode node = testing::text("leaf");
    for (size_t i = 0; i < kDeep; ++i) {
      ast::Link link;
      link.href = "/";
      link.children.push_back(std::move(node));
      node = std::move(link);
    }
    ast::Paragraph p;
    p.children.push_back(std::move(node));
    ast::Document links;
    links.children.push_back(std::move(p));
    EXPECT_EQ(to_json_error(links).kind(), AstJsonErrorKind::DepthLimit);

    // Deep but written: lists and definition lists add no depth.
    ast::BlockNode block = paragraph("leaf");
    for (size_t i = 0; i < kDeep; ++i) {
      // Even rounds wrap the node in a list and odd rounds in a definition list, so the two kinds
      // alternate all the way down. Neither adds depth, so the encoder has to write the whole
      // chain.
      if (i % 2 == 0) {
        ast::ListItem item;
        item.children.push_back(std::move(block));
        ast::List list;
        list.items.push_back(std::move(item));
        block = std::move(list);
      } else {
        ast::DefinitionDef description;
        description.children.push_back(std::move(block));
        ast::DefinitionItem item;
        item.definitions.push_back(std::move(description));
        ast::DefinitionList list;
        list.items.push_back(std::move(item));
        block = std::move(list);
      }
    }
    ast::Document lists;
    lists.children.push_back(std::move(block));
    const auto json = try_to_json(lists);
    ASSERT_TRUE(json.has_value());
    EXPECT_TRUE(is_json(*json));
    EXPECT_NE(json->find(R"("value":"leaf")"), std::string::npos);
    // No block here has a position, so no file is found, but the walk still has to reach the
    // bottom of the chain to know that.
    EXPECT_EQ(common::file_appearance_order(lists.children), std::nullopt);
  });
}

// --- A mixed document -------------------------------------------------------------------------

TEST(AstJsonDocument, EveryKindTogetherIsWellFormed) {
  ast::Document document;
  ast::Paragraph p;
  ast::Emphasis bold_italic;
  bold_italic.kind = ast::EmphasisKind::BoldItalic;
  bold_italic.children = inlines({"bi"});
  bold_italic.pos = span(0, 6);
  p.children.push_back(bold_italic);
  ast::Ruby ruby;
  ruby.pairs.push_back(ast::RubyPair{.base = inlines({"b"}), .annotation = inlines({"a"})});
  p.children.push_back(ruby);
  ast::CriticSubstitute substitution;
  substitution.old = inlines({"o"});
  substitution.new_ = inlines({"n"});
  p.children.push_back(substitution);
  ast::Citation citation;
  citation.key = "k";
  citation.locator = inlines({"l"});
  ast::CitationGroup group;
  // The same citation appears twice, so the group needs a separator between items as well as the
  // inline locator inside each.
  group.items = {citation, citation};
  p.children.push_back(group);
  ast::Footnote note;
  note.inline_ = inlines({"n"});
  p.children.push_back(note);

  ast::Admonition admonition;
  admonition.kind = "tip";
  admonition.title = inlines({"T"});
  admonition.children.push_back(p);
  ast::Figure figure;
  figure.target = ast::FigureTarget(table_with_cell(false));
  figure.caption = inlines({"c"});
  figure.short_caption = inlines({"s"});
  admonition.children.push_back(figure);
  document.children.push_back(admonition);
  // The paragraph was copied into the admonition above, so the same mix of inlines is encoded once
  // inside nested blocks and once in a footnote body.
  document.footnotes["f"].push_back(p);
  document.frontmatter = ast::Frontmatter{.format = "", .content = "", .pos = std::nullopt};
  // No exact text is compared here; the helper only requires that encoding succeeds and that the
  // result parses as JSON.
  to_json_ok(document);
}

}  // namespace
}  // namespace tovel::ast_json::writer_tests
