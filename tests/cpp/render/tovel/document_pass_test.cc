#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "parse/driver.h"
#include "render/tovel/context.h"
#include "render/tovel/document_pass.h"
#include "render/tovel/errors.h"
#include "render/tovel/footnote_defs.h"
#include "render/tovel/session.h"

namespace tovel::render_tovel {
namespace {

ast::Document parse_source(std::string_view source) {
  Options options;
  options.positions = true;
  return parse::parse_with_steps(source, options, parse::kAsWritten)
      .document;
}

std::string pass(const ast::Document& document) {
  RenderSession session;
  return render_with_escapes(session, document, EscapeMode::Required);
}

ast::BlockNode paragraph_at(uint64_t line, std::string text) {
  ast::Paragraph paragraph;
  paragraph.children.push_back(ast::InlineNode(ast::Text{std::move(text), {}}));
  ast::Pos pos;
  pos.start_line = pos.end_line = line;
  paragraph.pos = pos;
  return ast::BlockNode(std::move(paragraph));
}

TEST(TovelDocumentPass, LayoutOfTheWholeText) {
  EXPECT_EQ(pass(ast::Document{}), "\n");
  EXPECT_EQ(pass(parse_source("a\nb\n\n\n\nc  \n")), "a\nb\n\nc\n");
  ast::Document keys;
  keys.frontmatter_values["title"] = "A";
  keys.children.push_back(paragraph_at(1, "x"));
  EXPECT_EQ(pass(keys), "---\ntitle: A\n---\n\nx\n");
}

TEST(TovelDocumentPass, SentinelsAndBoundaries) {
  RenderSession session;
  EXPECT_EQ(hard_list_boundary(session, "- b"), "\xEE\x80\x83\n\xEE\x80\x83\n- b");
  EXPECT_EQ(session.written_counts[token_index(Token::EmptyLine)], 2u);
  // A non-breaking space at the end of a line becomes a lone backslash.
  RenderSession finishing;
  EXPECT_EQ(finish_pass_text(finishing, "a" + finishing.token(Token::Nbsp) + "\nb " +
                                            finishing.token(Token::Nbsp) + "c"),
            "a\\\nb \\ c\n");
  EXPECT_EQ(finishing.seen_counts[token_index(Token::Nbsp)], 2u);
  // Trailing blanks stay only before a line with text; blank-only lines empty; runs of empty
  // lines collapse to one.
  EXPECT_EQ(finish_pass_text(finishing, "a  \nb  \n\nc\n \t\n\n\n\nd  "), "a  \nb\n\nc\n\nd\n");
}

TEST(TovelFootnoteDefinitions, Spellings) {
  UNSPELLABLE.reset();
  RenderSession session;
  TovelContext context;
  EXPECT_EQ(render_footnote_def_source(session, "a", {}, context), "[^a]: {empty}");
  ast::BlockList body;
  body.push_back(paragraph_at(1, "one"));
  body.push_back(paragraph_at(3, "two"));
  EXPECT_EQ(render_footnote_def_source(session, "n", body, context), "[^n]: one\n  \n  two");
  EXPECT_FALSE(UNSPELLABLE);
  // A label the reader cannot take back is refused; the definition is still written.
  for (std::string_view label : {"a]b", "a\nb", "", "^x"}) {
    UNSPELLABLE.reset();
    render_footnote_def_source(session, label, body, context);
    ASSERT_TRUE(UNSPELLABLE) << label;
    EXPECT_EQ(UNSPELLABLE->node_type, "footnote");
  }
  UNSPELLABLE.reset();
}

TEST(TovelFootnoteDefinitions, DefinitionsGoBackWhereTheyStood) {
  // A definition cut from between two blocks of a nested item is written at its line once,
  // and left out at the top level.
  const ast::Document document =
      parse_source("- a\n\n  - b\n\n    [r]: /u\n\n    c\n\nSee [x][r].\n");
  const std::map<uint64_t, DefinitionAtLine> definitions = build_definitions_at_line(document);
  TovelContext context;
  context.definitions_at_line = &definitions;
  ASSERT_EQ(definitions.size(), 1u);
  const uint64_t line = definitions.begin()->first;
  EXPECT_EQ(line, 5u);
  RenderSession session;
  EXPECT_EQ(definition_at_line(session, line, context), "[r]: /u");
  EXPECT_EQ(definition_at_line(session, line, context), std::nullopt);
  EXPECT_EQ(definition_at_line(session, line + 1, context), std::nullopt);
}

TEST(TovelFootnoteDefinitions, FarApartPositionsCostNothing) {
  // Two blocks of one item at line 1 and at the last line a 64-bit number can hold: the
  // emptied lines between them are one range, never enumerated.
  ast::ListItem item;
  item.children.push_back(paragraph_at(1, "a"));
  item.children.push_back(paragraph_at(std::numeric_limits<uint64_t>::max(), "b"));
  ast::List list;
  list.items.push_back(std::move(item));
  ast::Document document;
  document.children.push_back(ast::BlockNode(std::move(list)));
  ast::LinkReferenceDefinition definition;
  definition.label = "r";
  definition.href = "/u";
  ast::Pos pos;
  pos.start_line = pos.end_line = 1u << 20;
  definition.pos = pos;
  document.children.push_back(ast::BlockNode(std::move(definition)));
  const auto table = build_definitions_at_line(document);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_TRUE(table.contains(1u << 20));
}

}  // namespace
}  // namespace tovel::render_tovel
