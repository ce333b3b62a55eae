#include <gtest/gtest.h>

#include "render/tovel/brackets.h"
#include "render/tovel/compare.h"
#include "render/tovel/errors.h"
#include "render/tovel/images.h"
#include "render/tovel/line_blocks.h"

namespace tovel::render_tovel {
namespace {

ast::InlineNode piece_text(std::string value) { return ast::InlineNode(ast::Text{std::move(value), {}}); }

const std::string kSpace = "\xEE\x80\x91";  // U+E011
const std::string kNbsp = "\xEE\x80\x90";   // U+E010

TEST(TovelLineBlocks, StagingAndRestoring) {
  RenderSession session;
  const std::string nul(1, '\0');
  EXPECT_EQ(stage_line_block_layout(session, nul + nul + "a"), kSpace + kSpace + "a");
  EXPECT_EQ(stage_line_block_layout(session, "a" + nul + "b"), "a" + kNbsp + "b");
  EXPECT_EQ(stage_line_block_layout(session, "a" + nul + nul), "a" + kSpace + kSpace);
  EXPECT_EQ(stage_line_block_layout(session, nul), kSpace);
  EXPECT_EQ(session.written_counts[token_index(Token::Space)], 5u);
  EXPECT_EQ(session.written_counts[token_index(Token::Nbsp)], 1u);

  const std::string tab = "\xEE\x80\x92";
  EXPECT_EQ(restore_staged_runs("a" + kSpace + "b", kSpace, tab), "a" + kSpace + "b");
  EXPECT_EQ(restore_staged_runs("> " + kSpace + kSpace + "x", kSpace, tab), ">   x");
  EXPECT_EQ(restore_staged_runs("x" + tab, kSpace, tab), "x\t");
  EXPECT_EQ(restore_staged_runs(kSpace + "x", kSpace, tab), " x");
}

TEST(TovelLineBlocks, VerseLinesAndClosers) {
  EXPECT_EQ(spell_verse_empty_lines("a\n\nb", true), "a\n%%\nb");
  EXPECT_EQ(spell_verse_empty_lines("a\n\nb", false), "a\n\nb");
  EXPECT_EQ(spell_verse_empty_lines("a\r\n\r\nb\n", true), "a\n%%\nb\n");
  EXPECT_EQ(spell_verse_empty_lines("", true), "");

  TovelContext context;
  EXPECT_FALSE(line_block_closer_in("::: \nx", context));
  context.line_block_depth = 1;
  context.container_depth = 1;
  EXPECT_TRUE(line_block_closer_in("a\n::: \nx", context));
  EXPECT_FALSE(line_block_closer_in("a\n:::", context));
}

TEST(TovelImages, Forms) {
  UNSPELLABLE.reset();
  TovelContext context;
  ast::Image image;
  image.src = "a b.png";
  image.rare.mut().alt = "alt";
  EXPECT_EQ(render_image_with_attrs(image, "{.x}", InTableCell::No, context),
            "![alt](a%20b.png){.x}");
  image.rare.mut().title = std::string("t|`");
  EXPECT_EQ(render_image_with_attrs(image, "", InTableCell::Yes, context),
            "![alt](a%20b.png \"t\\|\\`\")");

  // A reference image whose definition contributes one class and which has one of its own.
  ast::Image reference;
  reference.src = "u";
  reference.rare.mut().alt = "a";
  reference.rare.mut().ref = std::string("lab");
  reference.attrs = ast::Attrs{};
  reference.attrs->classes = {"def", "own"};
  ast::Attrs definition_attrs;
  definition_attrs.classes = {"def"};
  context.link_definitions["lab"] = LinkDefinitionTarget{"u", std::nullopt, definition_attrs};
  EXPECT_EQ(render_image_with_attrs(reference, "{.def .own}", InTableCell::No, context),
            "![a][lab]{.own}");
  EXPECT_FALSE(UNSPELLABLE);

  // The definition changed: refused, written inline with the caller's block.
  context.link_definitions["lab"].href = "v";
  EXPECT_EQ(render_image_with_attrs(reference, "{.def .own}", InTableCell::No, context),
            "![a](u){.def .own}");
  ASSERT_TRUE(UNSPELLABLE);
  EXPECT_EQ(UNSPELLABLE->reason, "reference fields have no faithful source spelling");
  UNSPELLABLE.reset();

  reference.rare.mut().raw_ref = std::string("![a] [lab]");
  EXPECT_EQ(render_image_with_attrs(reference, "{.z}", InTableCell::No, context), "![a] [lab]");
}

TEST(TovelBrackets, PairingAcrossMarks) {
  // "[a" then an emphasis holding "b]": the "]" ends up unmatched, the "[" neither paired
  // nor unmatched.
  ast::Emphasis emphasis;
  emphasis.children = ast::InlineList{piece_text("b]")};
  ast::InlineList list{piece_text("[a"), ast::InlineNode(emphasis)};
  BracketScope scope = bracket_scope::prepare(list);
  ASSERT_TRUE(scope.prepared);
  const NodeId opener_node = node_id(list[0]);
  const NodeId closer_node = node_id(std::get<ast::Emphasis>(list[1]).children[0]);
  EXPECT_TRUE(scope.unmatched_closers.contains({closer_node, 0}));
  EXPECT_TRUE(scope.unpairable_openers.contains({opener_node, 0}));
  EXPECT_TRUE(scope.partners.empty());

  // A reference run with nothing else pending makes nothing unpairable.
  ast::InlineList run{piece_text("x [a][b] y")};
  BracketScope plain = bracket_scope::prepare(run);
  EXPECT_TRUE(plain.unpairable_openers.empty());
  EXPECT_EQ(plain.local_closers.size(), 2u);

  // An empty code span cannot be analysed.
  ast::InlineList with_code{piece_text("[a"), ast::InlineNode(ast::Code{})};
  EXPECT_FALSE(bracket_scope::prepare(with_code).prepared);
}

TEST(TovelBrackets, LeadingRuns) {
  ast::Link blank;
  blank.children = ast::InlineList{piece_text("  ")};
  EXPECT_EQ(leading_bracket_run(ast::InlineNode(blank)), "[]");
  ast::Link worded;
  worded.children = ast::InlineList{piece_text("a")};
  EXPECT_EQ(leading_bracket_run(ast::InlineNode(worded)), "[x]");
  EXPECT_EQ(leading_bracket_run(ast::InlineNode(ast::Footnote{})), "[^x]");
  EXPECT_EQ(leading_bracket_run(piece_text("a")), std::nullopt);
}

}  // namespace
}  // namespace tovel::render_tovel
