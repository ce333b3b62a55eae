/*
 * The terminal writer is checked at two depths: render_inlines, render_block and render_table are
 * called directly with a hand-made context, and render_ansi is run on whole documents. The direct
 * calls show the raw pieces, where styles open with escape sequences and one reset closes them;
 * the full run adds the trimming, the depth refusal and the loss messages. The budget for
 * expansions, the collector of losses and the record of a reached ceiling are shared state, so the
 * tests set them through guards and scopes that must outlive the rendering.
 */
#include "render/text/ansi_writer.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "common/budgets.h"
#include "common/render_depth.h"
#include "common/render_loss.h"
#include "test_support.h"
#include "tree_builders.h"

namespace tovel::render_ansi {
namespace {

using namespace std::string_literals;
using tovel::testing::blocks;
using tovel::testing::inlines;
using tovel::testing::paragraph;
using tovel::testing::text;

// The reset sequence ends a styled piece. One reset clears every style opened before it, so nested
// styles need no closing of their own.
const std::string R = "\x1b[0m";

std::string ansi(const ast::Document& document) {
  // As the result is returned, only a non-fatal EXPECT can be used here; a refusal gives an empty
  // string.
  auto out = render_ansi(document);
  EXPECT_TRUE(out.has_value());
  return out.value_or("");
}

ast::Document document_of(ast::BlockList body) {
  ast::Document document;
  document.children = std::move(body);
  return document;
}

TEST(AnsiStyle, WidthStripAndScriptMaps) {
  struct Case {
    const char* name;
    std::string got;
    std::string expected;
  };
  // A sequence runs from the escape and its bracket up to the letter m. In the unterminated case
  // the b is not taken as an end, so everything after the a is hidden. Characters without a raised
  // or lowered form stay as they are, such as the x and m in the superscript, or the i and n in
  // the subscript.
  const Case cases[] = {
      {"strip a sequence", strip_ansi("\x1b[1mab" + R), "ab"},
      {"an unterminated sequence hides the rest", strip_ansi("a\x1b[1b c"), "a"},
      {"an escape without a bracket stays", strip_ansi("a\x1b]b"), "a\x1b]b"},
      {"superscript", to_superscript("x2 (i+n)-m="), "x² ⁽ⁱ⁺ⁿ⁾⁻m⁼"},
      {"subscript", to_subscript("10 (i+n)"), "₁₀ ₍i₊n₎"},
      // The sequences of styled pieces inside stay sequences a terminal reads.
      {"superscript keeps sequences", to_superscript("\x1b[1m12" + R + "3"), "\x1b[1m¹²" + R + "³"},
      {"subscript keeps sequences", to_subscript("\x1b[93m1" + R), "\x1b[93m₁" + R},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
  // A wide character takes two columns and a sequence none, which is what keeps styled table cells
  // aligned.
  EXPECT_EQ(width("a漢"), 3u);
  EXPECT_EQ(width("\x1b[1mab" + R), 2u);
  EXPECT_EQ(width("ab\x1b[1m"), 2u);
  EXPECT_EQ(width("\U0001F600\u0301"), 3u);  // a pictograph and a combining mark
}

TEST(AnsiInlines, KindsTheParserRarelyMakes) {
  AnsiContext context;
  context.crossref_index.titles["intro"] = "Intro";
  context.footnote_labels.insert("n");
  ast::Ruby ruby;
  ruby.pairs.push_back(ast::RubyPair{.base = inlines(text("b")), .annotation = inlines(text("a"))});
  struct Case {
    const char* name;
    ast::InlineNode node;
    std::string expected;
  };
  // A cross reference without a known title is written in its source shape, and one with a title
  // shows that title styled as a link. A non-breaking space is a NUL byte at this stage; the s
  // suffix is needed because a plain literal would end at that byte and compare as empty.
  const Case cases[] = {
      {"bold italic",
       ast::Emphasis{.kind = ast::EmphasisKind::BoldItalic, .children = inlines(text("x"))},
       "\x1b[1m\x1b[3mx" + R},
      {"small caps unstyled",
       ast::Emphasis{.kind = ast::EmphasisKind::SmallCaps, .children = inlines(text("x"))}, "x"},
      {"ruby", std::move(ruby), "b(a)"},
      {"math with label and number",
       ast::Math{.content = "x", .rare = ast::MathRare{.label = "eq"s, .number = 3}},
       "\x1b[95mx" + R + " eq 3"},
      {"caption number", ast::CaptionNumber{.n = 3}, "3"},
      {"caption number without number", ast::CaptionNumber{}, "#"},
      {"citation group", ast::CitationGroup{.raw = "[@k, p. 4]"}, "[@k, p. 4]"},
      {"literal", ast::LiteralInline{.content = "lit"}, "lit"},
      {"inline extension", ast::InlineExtension{.name = "x", .content = inlines(text("c"))}, "c"},
      {"unknown cross reference", ast::CrossRef{.target = "nope"}, "</#nope>"},
      {"known cross reference", ast::CrossRef{.target = "intro"}, "\x1b[4m\x1b[34mIntro" + R},
      {"abbreviation with an empty expansion", ast::Abbreviation{.abbr = "A"}, "A\x1b[2m ()" + R},
      {"non-breaking space", ast::NonBreakingSpace{}, "\0"s},
      {"cell wrap", ast::CellWrap{}, " "},
      {"comment", ast::Comment{.content = "c"}, ""},
  };
  // render_inlines is called directly, so the budget that cross references draw on has to be set
  // here.
  common::abbr_budget::AbbrBudgetGuard budget(common::abbr_budget::kUnsetAmount);
  for (const Case& c : cases) {
    EXPECT_EQ(render_inlines(context, inlines(c.node), 0), c.expected) << c.name;
  }
}

TEST(AnsiInlines, CrossReferencesStopWhenTheBudgetRunsOut) {
  AnsiContext context;
  context.crossref_index.titles["a"] = "Title";
  const ast::InlineList refs =
      inlines(ast::CrossRef{.target = "a"}, text(" "), ast::CrossRef{.target = "a"});
  // The title has five characters, so the first reference leaves 7 - 5 = 2, which is too little
  // for the second.
  common::abbr_budget::AbbrBudgetGuard budget(7);
  // The recorded cost of the title no longer fits: the target stands in at once, and nothing
  // more is charged.
  EXPECT_EQ(render_inlines(context, refs, 0), "\x1b[4m\x1b[34mTitle" + R + " \x1b[4m\x1b[34ma" + R);
  EXPECT_EQ(common::abbr_budget::REMAINING, 2u);
}

TEST(AnsiWriter, BlockKindsTheParserRarelyMakes) {
  struct Case {
    const char* name;
    ast::BlockNode block;
    std::string expected;
  };
  // Each expected text ends in a single line feed because the whole document is trimmed, and a
  // block that writes nothing leaves just that line feed. A language that is set but empty still
  // draws the header line, and a figure without a caption still writes the caption's styles around
  // nothing.
  const Case cases[] = {
      {"block extension writes its fallback",
       ast::BlockExtension{.name = "x", .fallback = paragraph("fallback")}, "fallback\n"},
      {"extension container writes its children only",
       ast::ExtensionContainer{.kind = "k", .label = "L"s, .children = blocks(paragraph("c"))},
       "c\n"},
      {"directive", ast::Directive{.kind = "toc", .children = blocks(paragraph("d"))}, "d\n"},
      {"citation definition", ast::CitationDefinition{.key = "k", .children = inlines(text("x"))},
       "\n"},
      {"code block label", ast::CodeBlock{.content = "x", .label = "L"s},
       "\x1b[1mL" + R + "\n\n\x1b[97m  x" + R + "\n"},
      {"code block with an empty language", ast::CodeBlock{.content = "", .lang = ""s},
       "\x1b[2m┌──  " + R + "\n"},
      {"raw block of line feeds only", ast::RawBlock{.format = "tex", .content = "\n\n"},
       "\x1b[2m[raw:tex] \n\n" + R + "\n"},
      {"block image", ast::Image{.src = "a.png", .rare = ast::ImageRare{.alt = "logo"}},
       "\x1b[35m[img:" + R + " logo\x1b[35m]" + R + "\n"},
      {"figure of code", ast::Figure{.target = ast::CodeBlock{.content = "x"}},
       "\x1b[97m  x" + R + "\n\x1b[3m\x1b[2m" + R + "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ansi(document_of(blocks(c.block))), c.expected) << c.name;
}

TEST(AnsiTables, CellsStayOnOneLine) {
  ast::Table table;
  ast::TableRow head;
  head.cells.push_back(ast::TableCell{.header = true, .children = inlines(text("h"))});
  head.cells.push_back(ast::TableCell{.header = false, .children = inlines(text("i"))});
  ast::TableRow body;
  // A hard break in the cell's own inlines, nested in emphasis: a space, never a line feed.
  body.cells.push_back(ast::TableCell{
      .children = inlines(ast::CellWrap{}, text("a"),
                          ast::Emphasis{.children = inlines(ast::HardBreak{}, text("b"))})});
  // A cell that holds blocks is flattened too: the two paragraphs are joined by a space.
  body.cells.push_back(ast::TableCell{.blocks = blocks(paragraph("p"), paragraph("q"))});
  table.rows = {std::move(head), std::move(body)};
  AnsiContext context;
  // Both columns are three wide: the first holds a, a space and b, once the leading space from the
  // cell wrap is trimmed, and the second holds p q. One space of padding on each side makes the
  // rules five dashes long. The italic sequence inside the cell adds nothing to the width.
  const std::string bar = "\x1b[2m│" + R;
  // A row where only some cells are header cells is no header row: not bold, no middle rule.
  EXPECT_EQ(render_table(context, table),
            "\x1b[2m┌─────┬─────┐" + R + "\n" +                               //
                bar + " h   " + bar + " i   " + bar + "\n" +                  //
                bar + " a\x1b[3m b" + R + " " + bar + " p q " + bar + "\n" +  //
                "\x1b[2m└─────┴─────┘" + R + "\n\n");
}

TEST(AnsiTables, TablesWithoutRows) {
  AnsiContext context;
  // Without rows no frame is drawn, not even an empty one, but a caption is still written.
  EXPECT_EQ(render_table(context, ast::Table{}), "\n");
  EXPECT_EQ(render_table(context, ast::Table{.caption = inlines(text("c"))}),
            "\x1b[3m\x1b[2mc" + R + "\n\n\n");
}

TEST(AnsiTables, AGridPastTheLimitIsDrawnUnpadded) {
  ast::Table table;
  for (const char* cell : {"wide", "a"}) {
    ast::TableRow row;
    row.cells.push_back(ast::TableCell{.children = inlines(text(cell))});
    table.rows.push_back(std::move(row));
  }
  // Only the second row gets a second cell, so the table is ragged and the first row has a column
  // to fill.
  table.rows.back().cells.push_back(ast::TableCell{.children = inlines(text("b"))});
  const std::string bar = "\x1b[2m│" + R;
  AnsiContext context;
  // Two rows of 1 + (4 + 3) + (1 + 3) characters fill a limit of 24 exactly.
  context.table_grid_limit = 24;
  EXPECT_EQ(render_table(context, table), "\x1b[2m┌──────┬───┐" + R + "\n" +               //
                                              bar + " wide " + bar + "   " + bar + "\n" +  //
                                              bar + " a    " + bar + " b " + bar + "\n" +  //
                                              "\x1b[2m└──────┴───┘" + R + "\n\n");
  // One character less and the cells are no longer padded, nor is the missing cell filled in. The
  // outer rules keep their full width, so the text stays whole while the columns no longer line
  // up.
  context.table_grid_limit = 23;
  EXPECT_EQ(render_table(context, table), "\x1b[2m┌──────┬───┐" + R + "\n" +            //
                                              bar + " wide " + bar + "\n" +             //
                                              bar + " a " + bar + " b " + bar + "\n" +  //
                                              "\x1b[2m└──────┴───┘" + R + "\n\n");
}

TEST(AnsiWriter, ContainersAtTheCeiling) {
  AnsiContext context;
  // Two items are used so that the output shows the numbering going on after the first body was
  // cut.
  const ast::BlockNode list =
      ast::List{.ordered = true,
                .items = {ast::ListItem{.children = blocks(paragraph("a"))},
                          ast::ListItem{.children = blocks(paragraph("b"))}}};
  {
    common::render_depth::ReachedScope scope;
    // The items' blocks would lie at 433: the markers stay, the bodies go.
    EXPECT_EQ(render_block(context, list, 431), "\x1b[33m1." + R + " \n\x1b[33m2." + R + " \n\n");
    EXPECT_EQ(scope.reached(), "ansi");
  }
  {
    // A fresh scope is opened, so the ceiling recorded by the block above can't satisfy the check
    // at the end of this one.
    common::render_depth::ReachedScope scope;
    // One level further down even the markers are gone, because the items themselves would lie
    // past the ceiling.
    EXPECT_EQ(render_block(context, list, 432), "");
    EXPECT_EQ(render_block(context, tovel::testing::quote(blocks(paragraph("q"))), 432), "");
    // A labelled division keeps its label line.
    const ast::BlockNode div = ast::Div{.children = blocks(paragraph("x")), .label = "L"s};
    EXPECT_EQ(render_block(context, div, 432), "\x1b[1mL" + R + "\n\n");
    // A paragraph exactly at the ceiling is written in full: the cut falls on what would lie below
    // it. Called directly, render_block shortens its output and records the renderer's name,
    // whereas render_ansi refuses the document, as the depth test further down shows.
    EXPECT_EQ(render_block(context, paragraph("deep"), 432), "deep\n\n");
    EXPECT_EQ(scope.reached(), "ansi");
  }
}

ast::BlockList nested_quotes(std::size_t levels) {
  ast::BlockList body = blocks(paragraph("x"));
  // Each turn wraps the whole list so far in one more quote, so the paragraph ends up inside
  // exactly as many quotes as asked for.
  for (std::size_t i = 0; i < levels; ++i) body = blocks(tovel::testing::quote(std::move(body)));
  return body;
}

TEST(AnsiWriter, DepthRefusalAndDeepTreesOnASmallStack) {
  const ast::Document too_deep = document_of(nested_quotes(433));
  auto refused = render_ansi(too_deep);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "the ansi renderer refused: the tree is deeper than its ceiling of 432 levels");

  // The tree is built outside the lambda and captured by reference, so that building and
  // destroying it takes place on the normal stack and only the rendering has to manage with the
  // small one.
  const ast::Document deepest = document_of(nested_quotes(432));
  tovel::testing::run_on_small_stack([&] {
    auto out = render_ansi(deepest);
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->ends_with("│" + R + " x\n"));
  });
}

TEST(AnsiWriter, NoControlCharacterOfTheDocumentReachesTheTerminal) {
  // The text gathers the control characters below the space, NUL included, then the delete
  // character, two controls from the range above ASCII, two that change text direction, and a
  // complete colour sequence. The line feed is left out because the writer uses it for its own
  // lines and the check below accepts it.
  std::string c;
  for (int b = 0; b < 0x20; ++b) {
    if (b != '\n') c += static_cast<char>(b);
  }
  c += "\x7f\u0085\u009b\u202e\u2066\x1b[31mforged";
  ast::Document document;
  document.src_byte_length = 1000;
  // The same text goes into many string fields, as each kind of node may write its fields by a
  // different path: content, labels, languages, titles, destinations and keys.
  document.children = blocks(
      ast::Heading{.level = 1, .children = inlines(text("h" + c))},
      paragraph(inlines(
          text(c), ast::Code{.value = c}, ast::Symbol{.name = c}, ast::Mention{.user = c},
          ast::Tag{.name = c}, ast::CitationGroup{.raw = c}, ast::CrossRef{.target = c},
          ast::Abbreviation{.abbr = c, .expansion = c},
          ast::Link{.href = "http://e/" + c, .children = inlines(text(c))},
          ast::Link{.rare = ast::LinkRare{.ref = c, .raw_ref = c}},
          ast::Image{.src = "p", .rare = ast::ImageRare{.alt = c}},
          ast::Math{.content = c, .rare = ast::MathRare{.label = c, .number = 1}},
          ast::AutoLink{.href = c, .text = c}, ast::CriticComment{.value = c},
          ast::Footnote{.label = c},
          ast::Emphasis{.kind = ast::EmphasisKind::Superscript, .children = inlines(text(c))})),
      ast::CodeBlock{.content = c, .lang = c, .header = c, .label = c},
      ast::RawBlock{.format = c, .content = c}, ast::AbbreviationDef{.abbr = c, .expansion = c},
      ast::Div{.children = blocks(paragraph("d")), .label = c},
      ast::Admonition{.kind = c, .title = inlines(text(c)), .children = blocks(paragraph("a"))});
  // The key equals the label of the footnote inline above, so the reference and its body belong
  // together.
  document.footnotes[c] = blocks(paragraph(c));
  const std::string out = ansi(document);

  // Only the style codes listed here are removed. An escape character in any other sequence stays
  // in the text and fails the byte check below.
  static const std::regex own_sequence(
      "\x1b\\[(0|1|2|3|4|7|9|31|32|33|34|35|36|90|92|93|94|95|96|97)m");
  const std::string visible = std::regex_replace(out, own_sequence, "");
  for (std::size_t i = 0; i < visible.size(); ++i) {
    // Plain char may be signed, in which case the bytes of multi-byte characters would be negative
    // and fail the comparison with 0x20.
    const unsigned char b = static_cast<unsigned char>(visible[i]);
    // Tabs are kept: they move the cursor and nothing else.
    EXPECT_TRUE(b >= 0x20 || b == '\n' || b == '\t') << "byte " << int(b) << " at " << i;
    // The delete character lies above 0x20 and would pass the comparison before, so it is tested
    // by itself.
    EXPECT_NE(b, 0x7F);
  }
  // In UTF-8 these characters consist of bytes from 0x80 up, which the loop lets through, so each
  // is searched for as a whole.
  EXPECT_EQ(visible.find("\u0085"), std::string::npos);
  EXPECT_EQ(visible.find("\u009b"), std::string::npos);
  EXPECT_EQ(visible.find("\u202e"), std::string::npos);
  EXPECT_EQ(visible.find("\u2066"), std::string::npos);
  // The forged colour code is also one that the pattern removes. Had its escape character come
  // through, the pattern would have taken the sequence out and the byte check would have seen
  // nothing. Finding the bracket and the rest still there shows that just the escape character was
  // dropped.
  EXPECT_NE(visible.find("[31mforged"), std::string::npos);
}

TEST(AnsiWriter, RecordsLossesAndLeavesTheBudgetAsItWas) {
  ast::Ruby ruby;
  ruby.pairs.push_back(ast::RubyPair{.base = inlines(text("b")), .annotation = inlines(text("a"))});
  const ast::Document document = document_of(blocks(
      paragraph(inlines(ast::RawInline{.format = "tex", .content = "x"}, std::move(ruby),
                        ast::CriticComment{.value = "c"},
                        ast::Link{.href = "javascript:x", .children = inlines(text("l"))}))));
  // The outer budget stands in for a caller that is already partway through its own, and this
  // guard is still alive when the value is read at the end.
  common::abbr_budget::AbbrBudgetGuard outer(5);
  common::render_loss::CollectorGuard collector(common::render_loss::Renderer::Ansi, 10);
  // The raw inline leaves nothing, the ruby and the comment are reduced to text, and the link
  // keeps its text with empty parentheses where the denied destination would be.
  EXPECT_EQ(ansi(document), "b(a)c\x1b[4m\x1b[34ml" + R + "\x1b[2m ()" + R + "\n");
  ASSERT_TRUE(collector.collector());
  std::vector<std::string> messages;
  for (const common::render_loss::RenderLoss& loss : collector.collector()->entries) {
    messages.push_back(loss.message);
  }
  // The messages come in document order, one for each of the four inlines.
  EXPECT_EQ(messages,
            (std::vector<std::string>{"Dropped inline raw format \"tex\" while rendering ansi",
                                      "Flattened ruby annotation",
                                      "Flattened an editorial comment into the surrounding text",
                                      "Blanked a denied destination scheme"}));
  EXPECT_EQ(common::abbr_budget::REMAINING, 5u);
}

}  // namespace
}  // namespace tovel::render_ansi
