/*
 * Checks the inline writer by building small trees by hand and comparing the written source with
 * exact strings. The local write helper gives each list a fresh RenderSession, so counters and
 * tokens do not carry over from one expectation to the next. What does carry over is UNSPELLABLE,
 * a slot outside the session where a refused node leaves its type while its text is still written.
 * Tests that read the slot therefore reset it before the writes they judge and again at the end.
 */
#include <gtest/gtest.h>

#include "render/tovel/context.h"
#include "render/tovel/errors.h"
#include "render/tovel/inlines.h"
#include "render/tovel/session.h"

namespace tovel::render_tovel {
namespace {

ast::InlineNode word(std::string value) { return ast::InlineNode(ast::Text{std::move(value), {}}); }

ast::InlineNode mark(ast::EmphasisKind kind, ast::InlineList children) {
  ast::Emphasis emphasis;
  emphasis.kind = kind;
  emphasis.children = std::move(children);
  return ast::InlineNode(std::move(emphasis));
}

std::string write(const ast::InlineList& list, TovelContext context = {}) {
  RenderSession session;
  return render_inlines_with_caption(session, list, context, false);
}

TEST(TovelInlineWriter, MarksChooseThePlainOrTheBracedForm) {
  using K = ast::EmphasisKind;
  UNSPELLABLE.reset();
  // Blanks on both sides let the star stand plain; letters touching it, as in the next line, force
  // the braces.
  EXPECT_EQ(write({word("x "), mark(K::Strong, {word("a")}), word(" y")}), "x *a* y");
  EXPECT_EQ(write({word("x"), mark(K::Strong, {word("a")}), word("y")}), "x{*a*}y");
  // The blank just inside the mark forces the braces here, though nothing stands outside.
  EXPECT_EQ(write({mark(K::Emphasis, {word(" a")})}), "{/ a/}");
  EXPECT_EQ(write({mark(K::Superscript, {word("2")})}), "{^2^}");
  EXPECT_EQ(write({mark(K::Subscript, {word("2")})}), "{,2,}");
  EXPECT_EQ(write({mark(K::BoldItalic, {word("a")})}), "/*a*/");
  // A strong inside a strong: both are braced (the inner stands inside an open "*", the outer
  // saw the count for "*" rise).
  EXPECT_EQ(write({mark(K::Strong, {word("a "), mark(K::Strong, {word("b")}), word(" c")})}),
            "{*a {*b*} c*}");
  // Small capitals have no mark of their own, so the children are written bare, and the check
  // below shows that this is no refusal.
  EXPECT_EQ(write({mark(K::SmallCaps, {word("a")})}), "a");
  EXPECT_FALSE(UNSPELLABLE);
  EXPECT_EQ(write({mark(K::Emphasis, {})}), "");
  ASSERT_TRUE(UNSPELLABLE);
  EXPECT_EQ(UNSPELLABLE->node_type, "emphasis");
  UNSPELLABLE.reset();
}

// Bracket pairs next to each other read as a full reference: with only the escapes the syntax
// requires, every second pair counted back from the last of a chain is escaped, in one pass.
TEST(TovelInlineWriter, ReferenceRunsOfPlainTextAreEscaped) {
  // Counted back from the end of [a][b][c][d], d stays, c is escaped, b stays and a is escaped. In
  // the nested case the outer pair forms the chain with [b], and the inner [a] is left alone.
  const std::pair<const char*, const char*> cases[] = {
      {"[][]", "\\[\\][]"},
      {"[][][]", "[]\\[\\][]"},
      {"x [a][b][c][d] y", "x \\[a\\][b]\\[c\\][d] y"},
      {"[[a]][b]", "\\[[a]\\][b]"},
      // A line feed between the pairs, a space, or a note reference second: no reference.
      {"[a]\n[b]", "[a]\n[b]"},
      {"[a] [b]", "[a] [b]"},
      {"[a][^b]", "[a][^b]"},
  };
  for (const auto& [text, written] : cases) EXPECT_EQ(write({word(text)}), written) << text;
}

TEST(TovelInlineWriter, NodeSpellings) {
  UNSPELLABLE.reset();
  ast::Span span;
  span.children = ast::InlineList{word("x")};
  EXPECT_EQ(write({ast::InlineNode(span)}), "[x]{}");
  ast::Symbol symbol;
  symbol.name = "a:b";
  // The colon would end the symbol early, so it is dropped from the name.
  EXPECT_EQ(write({ast::InlineNode(symbol)}), ":ab:");
  ast::AutoLink autolink;
  autolink.text = "a\\b<c>";
  EXPECT_EQ(write({ast::InlineNode(autolink)}), "<a\\\\b\\<c\\>>");
  ast::RawInline raw;
  raw.format = "!!";
  raw.content = "x";
  // The format name loses its characters: written, and refused.
  EXPECT_EQ(write({ast::InlineNode(raw)}), "`x`{=text}");
  // The slot keeps its first refusal, so finding raw_inline also shows that the span, symbol and
  // autolink above were accepted.
  ASSERT_TRUE(UNSPELLABLE);
  EXPECT_EQ(UNSPELLABLE->node_type, "raw_inline");
  UNSPELLABLE.reset();
  ast::Comment delimited;
  delimited.content = "x";
  delimited.delimited = true;
  EXPECT_EQ(write({ast::InlineNode(delimited)}), "{% x %}");
  ast::Comment line;
  line.content = "%x";
  EXPECT_EQ(write({ast::InlineNode(line)}), "%%%x");
  ast::CriticSubstitute substitute;
  EXPECT_EQ(write({ast::InlineNode(substitute)}), "{~~>~}");
  EXPECT_FALSE(UNSPELLABLE);
  ast::CriticComment comment;
  comment.value = "a#}b";
  // The content holds the comment's own closing mark, which has no escape here: it is written
  // unchanged and refused.
  EXPECT_EQ(write({ast::InlineNode(comment)}), "{#a#}b#}");
  ASSERT_TRUE(UNSPELLABLE);
  EXPECT_EQ(UNSPELLABLE->node_type, "critic_comment");
  UNSPELLABLE.reset();

  TovelContext cell;
  cell.table_cell_depth = 1;
  ast::CellWrap wrap;
  wrap.row = 2;
  wrap.line = 1;
  // The literal is split because a hex escape takes every hex digit after it, so \x02 followed
  // directly by 2 would be read as one escape.
  EXPECT_EQ(write({ast::InlineNode(wrap)}, cell),
            "\x02"
            "2,1,0\x03");
  EXPECT_EQ(write({word("a"), ast::InlineNode(ast::HardBreak{}), word("b")}, cell), "a b");
  EXPECT_EQ(write({word("a"), ast::InlineNode(ast::HardBreak{}), word("b")}), "a\\\nb");
}

TEST(TovelInlineWriter, EmptyCodeSpansGetAFreeBacktickRun) {
  // A zero byte marks the empty span. It is appended as a char because a string literal would end
  // at it.
  EXPECT_EQ(resolve_empty_code_fences(std::string("a ") + '\0'), "a ``");
  EXPECT_EQ(resolve_empty_code_fences(std::string(1, '\0') + " x ``"), "``` x ``");
  // Two backticks are taken, so the span gets three, and these join the two that follow to make
  // five.
  EXPECT_EQ(resolve_empty_code_fences(std::string(1, '\0') + "``"), "`````");
}

TEST(TovelInlineWriter, MentionsAgainstWordsAreRefused) {
  UNSPELLABLE.reset();
  ast::Mention mention;
  mention.user = "bob";
  // The written text is ignored; only the refusal caused by the letter touching the mention
  // counts.
  write({word("x"), ast::InlineNode(mention)});
  ASSERT_TRUE(UNSPELLABLE);
  EXPECT_EQ(UNSPELLABLE->node_type, "mention");
  UNSPELLABLE.reset();
  ast::Tag tag;
  tag.name = "t";
  write({ast::InlineNode(tag), word("a")});
  ASSERT_TRUE(UNSPELLABLE);
  EXPECT_EQ(UNSPELLABLE->node_type, "tag");
  UNSPELLABLE.reset();
}

}  // namespace
}  // namespace tovel::render_tovel
