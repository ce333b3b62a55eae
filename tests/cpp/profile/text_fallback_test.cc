/*
 * Checks how document nodes are flattened to plain text, and how nodes left empty by filtering are
 * taken out of a block list. Two table-driven tests pass one node per case to extract_block_text
 * or extract_inline_text and compare the whole string. The remaining tests cover text_with_breaks,
 * cleanup_blocks, which edits its list in place, and is_empty_inline. Each test builds its own
 * trees, so none depends on another having run.
 */
#include "profile/text_fallback.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "profile/profile_test_support.h"
#include "tree_builders.h"

namespace tovel::profile {
namespace {

using testing::shape;
using tovel::testing::blocks;
using tovel::testing::emphasis;
using tovel::testing::inlines;
using tovel::testing::paragraph;
using tovel::testing::text;

// Each string becomes one cell holding a single text inline, in the order given.
ast::TableRow row(std::vector<std::string> cells) {
  ast::TableRow out;
  for (std::string& cell : cells)
    out.cells.push_back(ast::TableCell{.children = inlines(text(cell))});
  return out;
}

ast::ListItem item(ast::BlockList children) {
  return ast::ListItem{.children = std::move(children)};
}

TEST(TextFallback, BlockTexts) {
  ast::Table table;
  table.rows.push_back(row({"a", "b"}));
  table.rows.push_back(row({"c", "d"}));
  // The caption is set so that the table case proves it stays out of the text: only the two rows
  // appear.
  table.caption = inlines(text("not shown"));

  // Numbering starts at 3 and counts only items that give text. The comment item gives none and
  // uses up no number, so the item after it is 4, not 5, and its two paragraphs are joined by a
  // space.
  ast::List ordered{.ordered = true, .start = 3};
  ordered.items.push_back(item(blocks(paragraph("a"))));
  ordered.items.push_back(item(blocks(ast::Comment{.content = "gives nothing", .block = true})));
  ordered.items.push_back(item(blocks(paragraph("b"), paragraph("c"))));

  ast::DefinitionList definitions;
  definitions.items.push_back(ast::DefinitionItem{
      .terms = {ast::DefinitionTerm{.children = inlines(text("Term"))}},
      .definitions = {ast::DefinitionDef{.children = blocks(paragraph("one"), paragraph("two"))}},
  });

  // The children of a group go on lines of their own with the caption last, while a single figure
  // is joined to its caption by a space.
  ast::FigureGroup group{.children = blocks(paragraph("x"), paragraph("y")),
                         .caption = inlines(text("Both"))};

  struct Case {
    const char* name;
    ast::BlockNode block;
    std::string expected;
  };
  // Code without a line feed gets single backticks, and code with one gets a fence. The raw block
  // loses one trailing line feed, so two become one, but content made only of line feeds is kept
  // whole. In the div, the comment between the paragraphs leaves no second space behind.
  const Case cases[] = {
      {"heading", ast::Heading{.level = 2, .children = inlines(text("Title"))}, "## Title"},
      {"inline code", ast::CodeBlock{.content = "x = 1"}, "`x = 1`"},
      {"fenced code", ast::CodeBlock{.content = "a\nb"}, "```\na\nb\n```"},
      {"ordered list", ordered, "3. a\n4. b c"},
      {"quote", ast::BlockQuote{.children = blocks(paragraph("x"), paragraph("y"))}, "> x\n> y"},
      {"table", table, "a | b\nc | d"},
      {"div",
       ast::Div{.children = blocks(paragraph("a"), ast::Comment{}, paragraph("b")),
                .label = std::string("not shown")},
       "a b"},
      {"definition list", definitions, "Term\n- one two"},
      {"figure",
       ast::Figure{.target = ast::FigureTarget(
                       ast::Image{.src = "x.png", .rare = ast::ImageRare{.alt = "logo"}}),
                   .caption = inlines(text("Cap"))},
       "[img: logo] Cap"},
      {"figure group", group, "x\ny\nBoth"},
      {"raw block", ast::RawBlock{.format = "html", .content = "<b>\n\n"}, "<b>\n"},
      {"raw block of line feeds", ast::RawBlock{.format = "html", .content = "\n\n"}, "\n\n"},
      {"abbreviation definition", ast::AbbreviationDef{.abbr = "A", .expansion = "Aa"}, "Aa"},
      {"link definition", ast::LinkReferenceDefinition{.label = "l", .href = "u"}, ""},
      {"block image", ast::Image{.src = "x.png"}, "[img]"},
      {"thematic break", ast::ThematicBreak{}, "---"},
      {"block extension", ast::BlockExtension{.fallback = paragraph("fallback")}, "fallback"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extract_block_text(c.block, Typography::Glyphs), c.expected) << c.name;
  }
}

TEST(TextFallback, InlineTexts) {
  ast::Ruby ruby;
  ruby.pairs.push_back(
      ast::RubyPair{.base = inlines(text("\u6F22")), .annotation = inlines(text("kan"))});
  // This node brings its own glyph, which mode 0 uses; modes 1 and 2 fall back to the typed value.
  const ast::SmartPunctuation quote{
      .kind = "left_double_quote", .value = "\"", .glyph = std::string("\u201C")};
  const ast::SmartPunctuation ellipsis{.kind = "ellipsis", .value = "..."};
  struct Case {
    const char* name;
    ast::InlineNode node;
    std::uint8_t typography;
    std::string expected;
  };
  // A footnote with inline content gives that content, and one without gives a reference, even
  // when the label is missing. An autolink gives its address rather than its shown text. A
  // substitution gives old and new text with nothing between them. A soft break becomes a space
  // and a hard break a line feed.
  const Case cases[] = {
      {"symbol", ast::Symbol{.name = "smile"}, 0, ":smile:"},
      {"footnote reference", ast::Footnote{.label = std::string("note")}, 0, "[^note]"},
      {"footnote reference without label", ast::Footnote{}, 0, "[^]"},
      {"inline note", ast::Footnote{.inline_ = inlines(text("aside"))}, 0, "aside"},
      {"tag", ast::Tag{.name = "news"}, 0, "#news"},
      {"mention", ast::Mention{.user = "bob"}, 0, "@bob"},
      {"autolink", ast::AutoLink{.href = "https://a.com", .text = "a.com"}, 0, "https://a.com"},
      {"image", ast::Image{.src = "x", .rare = ast::ImageRare{.alt = "logo"}}, 0, "[img: logo]"},
      {"ruby", std::move(ruby), 0, "\u6F22(kan)"},
      {"caption number", ast::CaptionNumber{.n = 3}, 0, ""},
      {"citation group", ast::CitationGroup{.raw = "[@doe]"}, 0, "[@doe]"},
      {"abbreviation", ast::Abbreviation{.abbr = "HTML", .expansion = "Hyper Text"}, 0, "HTML"},
      {"cross-reference", ast::CrossRef{.target = "intro"}, 0, "intro"},
      {"non-breaking space", ast::NonBreakingSpace{}, 0, "\u00A0"},
      {"substitution",
       ast::CriticSubstitute{.old = inlines(text("old")), .new_ = inlines(text("new"))}, 0,
       "oldnew"},
      {"breaks", emphasis(inlines(text("a"), ast::SoftBreak{}, text("b"), ast::HardBreak{})), 0,
       "a b\n"},
      {"comment", ast::Comment{.content = "hidden"}, 0, ""},
      {"quote as glyph", quote, 0, "\u201C"},
      {"quote as typed", quote, 1, "\""},
      {"quote as typed in mode 2", quote, 2, "\""},
      {"ellipsis as glyph in mode 2", ellipsis, 2, "\u2026"},
  };
  for (const Case& c : cases) {
    // The plain number is cast to Typography, so renumbering the enumerators would change what
    // these cases test.
    EXPECT_EQ(extract_inline_text(c.node, static_cast<Typography>(c.typography)), c.expected)
        << c.name;
  }
}

TEST(TextFallback, TextWithBreaks) {
  EXPECT_EQ(shape(text_with_breaks("a\n\nb")), "a<br><br>b");
  // The count rules out an empty text node between the two breaks: text, break, break, text.
  EXPECT_EQ(text_with_breaks("a\n\nb").size(), 4u);
  EXPECT_EQ(shape(text_with_breaks("a\n")), "a<br>");
  // Empty input gives no nodes at all, not one empty text node.
  EXPECT_TRUE(text_with_breaks("").empty());
}

TEST(TextFallback, CleanupRemovesWhatFilteringEmptied) {
  ast::Ruby ruby;
  // Only the base is empty; the annotation still has text, and the ruby is expected to survive.
  ruby.pairs.push_back(ast::RubyPair{.base = inlines(text("")), .annotation = inlines(text("a"))});
  ast::List list;
  list.items.push_back(item(blocks(paragraph(""))));
  list.items.push_back(item(blocks(paragraph("kept"))));
  // Its only item holds an empty code block, so the item goes first and then the list that it
  // leaves empty.
  ast::List emptied;
  emptied.items.push_back(item(blocks(ast::CodeBlock{})));

  ast::BlockList list_blocks = blocks(
      paragraph(inlines(text(""), emphasis(inlines(text(""))))), ast::CodeBlock{}, std::move(list),
      std::move(emptied), ast::Directive{.kind = "toc"}, ast::Directive{.kind = "aside"},
      ast::Admonition{.kind = "note"}, ast::Admonition{.kind = "note", .label = std::string("L")},
      ast::Section{.children = blocks(paragraph(""))},
      ast::BlockExtension{.fallback = paragraph("")}, ast::ThematicBreak{},
      paragraph(inlines(std::move(ruby))));
  // Twelve blocks go in and six remain. The indexes used below are positions after this call: the
  // section is at 3 and the ruby paragraph at 5.
  cleanup_blocks(list_blocks);
  EXPECT_EQ(shape(list_blocks),
            "list[item(p(kept))] directive admonition section thematic_break p(ruby)");
  // The section was not entered; the ruby pair keeps an empty base.
  const auto& section = std::get<ast::Section>(list_blocks[3]);
  EXPECT_EQ(section.children.size(), 1u);
  const auto& kept_ruby = std::get<ast::Ruby>(std::get<ast::Paragraph>(list_blocks[5]).children[0]);
  EXPECT_EQ(kept_ruby.pairs[0].base, inlines(text("")));

  // A reference counts as content because of its label alone. An inline note is judged by its
  // inlines, and a link by its children, so an address without any text is still empty.
  EXPECT_FALSE(is_empty_inline(ast::Footnote{.label = std::string("n")}));
  EXPECT_TRUE(is_empty_inline(ast::Footnote{.inline_ = inlines(text(""))}));
  EXPECT_TRUE(is_empty_inline(ast::Link{.href = "https://a.com"}));
  EXPECT_FALSE(is_empty_inline(ast::HardBreak{}));
}

}  // namespace
}  // namespace tovel::profile
