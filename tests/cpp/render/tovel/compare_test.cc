/*
 * Checks how two trees are judged equal once details that writing cannot keep are set aside.
 * Parsed documents are compared through comparable_document, each time after one change to a copy,
 * to show which fields count. The other tests build small inline trees by hand and run the
 * normalising steps on them: joining escaped with plain text, flattening rubies into text, and
 * pairing the nodes of a copy with those of its original. The normalising steps rewrite the tree
 * they are given, so results are read from that same tree afterwards.
 */
#include <gtest/gtest.h>

#include "parse/driver.h"
#include "render/tovel/compare.h"

namespace tovel::render_tovel {
namespace {

ast::Document parse_plain(std::string_view source) {
  return parse::parse_with_steps(source, Options{})
      .document;
}

ast::InlineNode run_text(std::string value) {
  return ast::InlineNode(ast::Text{std::move(value), {}});
}
ast::InlineNode escaped_text(std::string value) {
  return ast::InlineNode(ast::EscapedText{std::move(value), {}});
}

TEST(TovelCompare, ComparableFormsIgnoreWhatWritingCannotKeep) {
  // One source with front matter, emphasis, an escape, a list and a footnote, so that stripping
  // has several kinds of node to work on.
  const std::string source =
      "---\ntitle: x\n---\n# A *b* \\*c\n\nText.\n\n- item [^n]\n\n[^n]: note\n";
  ast::Document document = parse_plain(source);
  ast::Document stripped = document;
  Strip strip;
  strip.blocks(stripped.children);
  // Strip is given only the block children; the footnote positions hang on the document and have
  // to be cleared separately.
  stripped.footnote_positions.clear();
  EXPECT_EQ(comparable_document(document), comparable_document(stripped));
  // The front matter's content still counts.
  ast::Document other = document;
  other.frontmatter->content = "title: y";
  EXPECT_NE(comparable_document(document), comparable_document(other));
  // The paragraph flag the AST JSON does not carry takes no part.
  ast::Document unflagged = document;
  for (auto& block : unflagged.children) {
    if (auto* paragraph = std::get_if<ast::Paragraph>(&block)) paragraph->starts_unindented = false;
  }
  EXPECT_EQ(comparable_document(document), comparable_document(unflagged));
  // A tree read from AST JSON never equals one read back from text.
  ast::Document from_json = document;
  from_json.json_byte_length = 10;
  EXPECT_NE(comparable_document(document), comparable_document(from_json));
}

TEST(TovelCompare, EscapedAndPlainRunsBecomeOneText) {
  ast::Paragraph paragraph;
  paragraph.children.push_back(run_text("a"));
  paragraph.children.push_back(escaped_text("*"));
  paragraph.children.push_back(run_text("b"));
  // The link repeats the mix of plain and escaped runs one level down, which shows that the
  // joining goes into containers.
  ast::Link link;
  link.children.push_back(run_text("x"));
  link.children.push_back(escaped_text("["));
  paragraph.children.push_back(ast::InlineNode(std::move(link)));
  ast::BlockNode block(std::move(paragraph));
  normalize_escapes_block(block);
  const auto& children = std::get<ast::Paragraph>(block).children;
  // Four children become two: the three runs join into one text, and the link ends the run and
  // stays a node.
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(std::get<ast::Text>(children[0]).value, "a*b");
  const auto& inside = std::get<ast::Link>(children[1]).children;
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(std::get<ast::Text>(inside[0]).value, "x[");
}

TEST(TovelCompare, TextRunsAndRubies) {
  ast::Ruby inner;
  inner.pairs.push_back({ast::InlineList{run_text("b")}, ast::InlineList{run_text("r")}});
  ast::Ruby outer;
  // The base of the outer ruby is itself a ruby. Flattening works from the inside out: b with r
  // gives "b(r)", then s gives "b(r)(s)", and the preceding "a" joins in front.
  outer.pairs.push_back({ast::InlineList{ast::InlineNode(inner)}, ast::InlineList{run_text("s")}});
  ast::InlineList list{run_text("a"), ast::InlineNode(outer)};
  // A ruby counts as a split even when it stands alone, because flattening turns it into text; a
  // single text node does not.
  EXPECT_TRUE(text_as_one_run::splits(list));
  EXPECT_TRUE(text_as_one_run::splits(ast::InlineList{ast::InlineNode(inner)}));
  EXPECT_FALSE(text_as_one_run::splits(ast::InlineList{run_text("a")}));

  text_as_one_run::merge_inlines(list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(std::get<ast::Text>(list[0]).value, "ab(r)(s)");

  // A ruby with attributes becomes a span holding the flattened content.
  ast::Ruby with_attrs = inner;
  with_attrs.attrs = ast::Attrs{};
  with_attrs.attrs->classes.push_back("c");
  ast::InlineList spanned{ast::InlineNode(with_attrs)};
  text_as_one_run::merge_inlines(spanned);
  ASSERT_EQ(spanned.size(), 1u);
  const auto& span = std::get<ast::Span>(spanned[0]);
  EXPECT_EQ(span.attrs->classes, std::vector<std::string>{"c"});
  ASSERT_EQ(span.children.size(), 1u);
  EXPECT_EQ(std::get<ast::Text>(span.children[0]).value, "b(r)");
}

TEST(TovelCompare, AliasesPairUpToTheShorterList) {
  // The original has three children and the copy two. Pairs are made by position, so "c" has no
  // partner and order ends with two entries.
  ast::Emphasis three;
  three.children = ast::InlineList{run_text("a"), run_text("b"), run_text("c")};
  ast::Emphasis two;
  two.children = ast::InlineList{run_text("a"), run_text("b")};
  ast::InlineNode original(three), copy(two);
  std::unordered_map<NodeId, NodeId> map;
  std::vector<NodeId> order;
  alias_flattened::same(original, copy, map, order);
  ASSERT_EQ(order.size(), 2u);
  const auto& copies = std::get<ast::Emphasis>(copy).children;
  const auto& originals = std::get<ast::Emphasis>(original).children;
  // The map leads from the copy's node id to the original's, not the other way round.
  EXPECT_EQ(map.at(node_id(copies[1])), node_id(originals[1]));
}

}  // namespace
}  // namespace tovel::render_tovel
