/*
 * Checks the helpers that inline writing is built from, each called directly on small hand-made
 * input: line-block blanks, images, bracket pairing, code spans, carets and block comments. Blanks
 * that matter for layout travel as private-use characters, are counted in the session and become
 * real blanks in a later step. Helpers that meet something without a faithful spelling still
 * return text and record the refusal in UNSPELLABLE. That state is shared between calls, so it has
 * to be reset before a check that relies on it.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

#include "render/tovel/brackets.h"
#include "render/tovel/code_spans.h"
#include "render/tovel/compare.h"
#include "render/tovel/definition_lines.h"
#include "render/tovel/errors.h"
#include "render/tovel/images.h"
#include "render/tovel/inlines.h"
#include "render/tovel/line_blocks.h"

namespace tovel::render_tovel {
namespace {

ast::InlineNode piece_text(std::string value) {
  return ast::InlineNode(ast::Text{std::move(value), {}});
}

// The UTF-8 bytes a fresh session is expected to use for its Space and Nbsp tokens; the staging
// checks compare against them directly.
const std::string kSpace = "\xEE\x80\x91";  // U+E011
const std::string kNbsp = "\xEE\x80\x90";   // U+E010

TEST(TovelLineBlocks, StagingAndRestoring) {
  RenderSession session;
  // Built by count, since a "\0" literal would be read as an empty C string.
  const std::string nul(1, '\0');
  // NUL marks a staged blank. At the start or end of a line it becomes a Space token, and a single
  // one between words becomes Nbsp.
  EXPECT_EQ(stage_line_block_layout(session, nul + nul + "a"), kSpace + kSpace + "a");
  EXPECT_EQ(stage_line_block_layout(session, "a" + nul + "b"), "a" + kNbsp + "b");
  EXPECT_EQ(stage_line_block_layout(session, "a" + nul + nul), "a" + kSpace + kSpace);
  EXPECT_EQ(stage_line_block_layout(session, nul), kSpace);
  // The four calls share one session, so the counts add up: 2 + 2 + 1 Space tokens and one Nbsp.
  EXPECT_EQ(session.written_counts[token_index(Token::Space)], 5u);
  EXPECT_EQ(session.written_counts[token_index(Token::Nbsp)], 1u);

  const std::string tab = "\xEE\x80\x92";
  // Tokens turn into real blanks only at the edges of a line, where the start may follow a "> "
  // prefix. One between two words is left as it is.
  EXPECT_EQ(restore_staged_runs("a" + kSpace + "b", kSpace, tab), "a" + kSpace + "b");
  EXPECT_EQ(restore_staged_runs("> " + kSpace + kSpace + "x", kSpace, tab), ">   x");
  EXPECT_EQ(restore_staged_runs("x" + tab, kSpace, tab), "x\t");
  EXPECT_EQ(restore_staged_runs(kSpace + "x", kSpace, tab), " x");
}

TEST(TovelLineBlocks, VerseLinesAndClosers) {
  // With the flag set, "%%" stands in for an empty line between verses. The CRLF case also shows
  // that line ends become LF and that a final newline does not count as an empty line.
  EXPECT_EQ(spell_verse_empty_lines("a\n\nb", true), "a\n%%\nb");
  EXPECT_EQ(spell_verse_empty_lines("a\n\nb", false), "a\n\nb");
  EXPECT_EQ(spell_verse_empty_lines("a\r\n\r\nb\n", true), "a\n%%\nb\n");
  EXPECT_EQ(spell_verse_empty_lines("", true), "");

  TovelContext context;
  // At depth zero there is no line block to close, so the same kind of line is harmless.
  EXPECT_FALSE(line_block_closer_in("::: \nx", context));
  context.line_block_depth = 1;
  context.container_depth = 1;
  EXPECT_TRUE(line_block_closer_in("a\n::: \nx", context));
  // The depths are unchanged, but this colon line has no trailing blank and is not reported.
  EXPECT_FALSE(line_block_closer_in("a\n:::", context));
}

TEST(TovelImages, Forms) {
  UNSPELLABLE.reset();
  TovelContext context;
  ast::Image image;
  image.src = "a b.png";
  image.rare.mut().alt = "alt";
  EXPECT_EQ(render_image_with_attrs(image, "{.x}", InTableCell::No, TitleLines::AsTheyStand, context),
            "![alt](a%20b.png){.x}");
  image.rare.mut().title = std::string("t|`");
  // Inside a table cell the pipe and the backtick of the title are escaped, as they could
  // otherwise end the cell or open a code span. The space in the path is percent-encoded in either
  // place.
  EXPECT_EQ(render_image_with_attrs(image, "", InTableCell::Yes, TitleLines::AsTheyStand, context),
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
  std::unordered_map<std::string, LinkDefinitionTarget> definitions;
  definitions["lab"] = LinkDefinitionTarget{"u", std::nullopt, definition_attrs};
  // The context holds a pointer to the map, so the later change to "lab" is seen without setting
  // it again, and the map must outlive the calls.
  context.link_definitions = &definitions;
  // Classes the definition supplies are taken out of the block: {.def .own} less def leaves
  // {.own}.
  EXPECT_EQ(render_image_with_attrs(reference, "{.def .own}", InTableCell::No, TitleLines::AsTheyStand, context),
            "![a][lab]{.own}");
  EXPECT_FALSE(UNSPELLABLE);

  // The definition changed: refused, written inline with the caller's block.
  definitions["lab"].href = "v";
  EXPECT_EQ(render_image_with_attrs(reference, "{.def .own}", InTableCell::No, TitleLines::AsTheyStand, context),
            "![a](u){.def .own}");
  ASSERT_TRUE(UNSPELLABLE);
  EXPECT_EQ(UNSPELLABLE->reason, "reference fields have no faithful source spelling");
  UNSPELLABLE.reset();

  // A stored raw reference is written exactly as it stands. It takes precedence over the
  // mismatched definition still in the map, and the attribute block passed in does not appear.
  reference.rare.mut().raw_ref = std::string("![a] [lab]");
  EXPECT_EQ(render_image_with_attrs(reference, "{.z}", InTableCell::No, TitleLines::AsTheyStand, context), "![a] [lab]");
}

TEST(TovelBrackets, PairingAcrossMarks) {
  // "[a" then an emphasis holding "b]": the "]" ends up unmatched, the "[" neither paired
  // nor unmatched.
  ast::Emphasis emphasis;
  emphasis.children = ast::InlineList{piece_text("b]")};
  ast::InlineList list{piece_text("[a"), ast::InlineNode(emphasis)};
  BracketScope scope = bracket_scope::prepare(list);
  ASSERT_TRUE(scope.prepared);
  // Ids are read from the nodes inside the list, because the initialiser list copied emphasis into
  // it.
  const NodeId opener_node = node_id(list[0]);
  const NodeId closer_node = node_id(std::get<ast::Emphasis>(list[1]).children[0]);
  // Looks up a bracket by its text node and its position among that node's brackets. No slot gives
  // 0, so a bracket that was never recorded reads as having no class.
  auto classes = [](const BracketScope& of, NodeId node, uint64_t ordinal) -> uint16_t {
    const uint32_t slot = of.slot(node, ordinal);
    return slot == BracketScope::kNoSlot ? 0 : of.classes[slot];
  };
  EXPECT_TRUE(classes(scope, closer_node, 0) & kUnmatchedCloser);
  EXPECT_TRUE(classes(scope, opener_node, 0) & kUnpairableOpener);
  EXPECT_EQ(scope.partners[scope.slot(closer_node, 0)], BracketScope::kNoSlot);

  // A reference run with nothing else pending makes nothing unpairable; each closer is paired
  // with its own opener, which the partner names by node and ordinal.
  ast::InlineList run{piece_text("x [a][b] y")};
  BracketScope plain = bracket_scope::prepare(run);
  const NodeId text = node_id(run[0]);
  for (uint64_t ordinal = 0; ordinal < 4; ++ordinal) {
    EXPECT_FALSE(classes(plain, text, ordinal) & kUnpairableOpener) << ordinal;
    EXPECT_EQ((classes(plain, text, ordinal) & kLocalCloser) != 0, ordinal % 2 == 1) << ordinal;
  }
  EXPECT_EQ(plain.key_of(plain.partners[plain.slot(text, 3)]), (BracketKey{text, 2}));
  EXPECT_EQ(plain.slot(text, 4), BracketScope::kNoSlot);

  // An empty code span cannot be analysed.
  ast::InlineList with_code{piece_text("[a"), ast::InlineNode(ast::Code{})};
  EXPECT_FALSE(bracket_scope::prepare(with_code).prepared);
}

TEST(TovelBrackets, LeadingRuns) {
  ast::Link blank;
  blank.children = ast::InlineList{piece_text("  ")};
  // Only the shape of the label is reported: a blank one gives "[]", and worded ones give a fixed
  // "x" whatever they contain.
  EXPECT_EQ(leading_bracket_run(ast::InlineNode(blank)), "[]");
  ast::Link worded;
  worded.children = ast::InlineList{piece_text("a")};
  EXPECT_EQ(leading_bracket_run(ast::InlineNode(worded)), "[x]");
  EXPECT_EQ(leading_bracket_run(ast::InlineNode(ast::Footnote{})), "[^x]");
  EXPECT_EQ(leading_bracket_run(piece_text("a")), std::nullopt);
}

}  // namespace
}  // namespace tovel::render_tovel

namespace tovel::render_tovel {
namespace {

TEST(TovelCodeSpans, FencesPaddingAndRefusals) {
  struct Case {
    std::string_view value;
    CodeSpanPlace place;
    std::string expected;
    std::string_view refusal;  // empty: none
  };
  const CodeSpanPlace closed;
  // Allows the span to go without its closing fence, as in the expected "``\na`".
  const CodeSpanPlace open{OpenRun::Allowed, false, false, false};
  // The fence is longer than the backtick run inside, and a value ending in a backtick is padded
  // so that the two do not merge. A value with a blank at both ends gets an extra one on each
  // side, but one made only of blanks does not.
  const Case cases[] = {
      {"a\r\nb", closed, "`a\nb`", ""},
      {"a`", closed, "`` a` ``", ""},
      {"   ", closed, "`   `", ""},
      {" a ", closed, "`  a  `", ""},
      {"\na`", open, "``\na`", ""},
      {"\na`", closed, "`` \na` ``",
       "a leading newline loses its padding where the code span cannot run to the end"},
      {"a \nb", closed, "`a \nb`",
       "a line of the value ends in whitespace, which the block layer strips"},
      {"a\n b", closed, "`a\n b`",
       "a line of the value starts with whitespace, which the block layer strips"},
  };
  for (const Case& c : cases) {
    UNSPELLABLE.reset();
    EXPECT_EQ(render_code_with_unclosed(c.value, c.place), c.expected) << c.value;
    if (c.refusal.empty()) {
      EXPECT_FALSE(UNSPELLABLE) << c.value;
    } else {
      ASSERT_TRUE(UNSPELLABLE) << c.value;
      EXPECT_EQ(UNSPELLABLE->reason, c.refusal);
    }
  }
  UNSPELLABLE.reset();
  // Under a line-block closer: a fence of at least three, no-break spaces on the last blank
  // line made plain.
  const CodeSpanPlace closer{OpenRun::Forbidden, false, true, false};
  // The fence has three backticks although the value holds none, and the no-break space (bytes C2
  // A0) becomes a plain one.
  EXPECT_EQ(render_code_with_unclosed("a\n\xC2\xA0\t", closer), "```a\n \t```");
}

TEST(TovelCodeSpans, OpenRunsOnlyWhereNothingFollows) {
  ast::InlineList last{piece_text("a "), ast::InlineNode(ast::Code{})};
  // An empty code span can be written only as an open run, so it must come last. Text after it, or
  // an enclosing span that still has to close, rules that out.
  EXPECT_FALSE(holds_unspellable_empty_code(last, false, false, false));
  EXPECT_TRUE(holds_unspellable_empty_code(last, false, false, true));
  ast::InlineList followed{ast::InlineNode(ast::Code{}), piece_text("b")};
  EXPECT_TRUE(holds_unspellable_empty_code(followed, false, false, false));
  ast::Span span;
  span.children = ast::InlineList{ast::InlineNode(ast::Code{})};
  EXPECT_TRUE(
      holds_unspellable_empty_code(ast::InlineList{ast::InlineNode(span)}, false, false, false));
  EXPECT_TRUE(verbatim_needs_padding(" a "));
  EXPECT_FALSE(verbatim_needs_padding("   "));
  EXPECT_FALSE(verbatim_needs_padding(""));
}

TEST(TovelInlinePieces, CaretsAndBlockComments) {
  // Index 1 is the place just after the caret: the bracket in the first four calls, the end of the
  // text in the last.
  EXPECT_FALSE(caret_needs_its_escape("^[a]", 1, 1u, true));
  EXPECT_TRUE(caret_needs_its_escape("^[a]", 1, 0, false));
  EXPECT_FALSE(caret_needs_its_escape("^[ ]", 1, 0, true));
  EXPECT_TRUE(caret_needs_its_escape("^[a", 1, 0, true));
  EXPECT_TRUE(caret_needs_its_escape("^", 1, 1u << 8, false));
  RenderSession session;
  // The fence is one percent sign longer than the longest run in the text, 4 + 1 = 5, and never
  // shorter than three.
  EXPECT_EQ(render_block_comment(session, "a %%%% b"), "%%%%%\na %%%% b\n%%%%%");
  EXPECT_EQ(render_block_comment(session, "x"), "%%%\nx\n%%%");
}

}  // namespace
}  // namespace tovel::render_tovel
