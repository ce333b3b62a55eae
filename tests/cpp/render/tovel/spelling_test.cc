// The canonical writer's spelling pieces that need a session: text escaping in both modes,
// verbatim spans and bodies, line guards and the inline writing pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/tovel/context.h"
#include "render/tovel/errors.h"
#include "render/tovel/inline_pieces.h"
#include "render/tovel/line_guards.h"
#include "render/tovel/session.h"
#include "render/tovel/text_escape.h"
#include "render/tovel/verbatim.h"

namespace tovel::render_tovel {
namespace {

// Escapes one run as unit 1 in a fresh session, so no forced set, log or relaxed occurrence
// affects the result. The text is filled in here, which lets the table rows give just the
// surroundings of the run.
std::string escaped(std::string_view text, EscapeMode mode, TextRun run = {}) {
  RenderSession session;
  TovelContext context;
  run.text = text;
  bool link_opening = false;
  return escape_text(session, context, run, link_opening, mode, 1);
}

TEST(TovelEscapeText, ModesAndGuards) {
  struct Case {
    std::string text;
    EscapeMode mode;
    // Describes what stands around the text. The guards tell what is written next, since a
    // harmless ending such as $$ or ! can join a verbatim span that follows. The after character
    // does the same for a colon fence: before a blank it is escaped, before a star it is not.
    TextRun run;
    std::string expected;
  };
  // The required mode leaves a star between letters alone but escapes quotes, backticks and
  // backslashes. The other mode escapes the star as well, yet keeps a:b, where the colon stands
  // between letters. Repeated stars get a backslash each, while two percent signs and a colon
  // fence need just one in front. A caret followed by a blank is escaped when the run is at a line
  // start and caret_space is set.
  const Case cases[] = {
      {"a*b", EscapeMode::Required, {}, "a*b"},
      {"a*b", EscapeMode::All, {}, "a\\*b"},
      {"a**b", EscapeMode::All, {}, "a\\*\\*b"},
      {"it's", EscapeMode::Required, {}, "it\\'s"},
      {"say \"x\" `y` \\z", EscapeMode::Required, {}, "say \\\"x\\\" \\`y\\` \\\\z"},
      {"a:b", EscapeMode::All, {}, "a:b"},
      {"x :a: y", EscapeMode::All, {}, "x \\:a: y"},
      {":x", EscapeMode::All, {.at_line_start = true}, "\\:x"},
      {"50%%", EscapeMode::All, {}, "50\\%%"},
      {"costs $$", EscapeMode::Required, {.guards = kNextIsVerbatimSpan}, "costs \\$\\$"},
      {"wow!", EscapeMode::Required, {.guards = kNextIsVerbatimSpan}, "wow\\!"},
      {"see :name", EscapeMode::Required, {.guards = kNextOpensBracketRun}, "see \\:name"},
      {"^ caption",
       EscapeMode::Required,
       {.at_line_start = true, .caret_space = true},
       "\\^ caption"},
      {"^ caption", EscapeMode::Required, {.at_line_start = true}, "^ caption"},
      {"a|b", EscapeMode::Required, {.in_table_cell = true}, "a\\|b"},
      {"caf\u00E9 #1", EscapeMode::All, {}, "caf\u00E9 \\#1"},
      // A colon fence at a line start is escaped in both modes: it would end the paragraph
      // or close the container around it. Two colons, or a name glued on, open nothing.
      {"::: note", EscapeMode::Required, {.at_line_start = true}, "\\::: note"},
      {"a\n::::\nb", EscapeMode::Required, {}, "a\n\\::::\nb"},
      {":::", EscapeMode::Required, {.after = ' ', .at_line_start = true}, "\\:::"},
      {":::", EscapeMode::Required, {.after = '*', .at_line_start = true}, ":::"},
      {":::note", EscapeMode::Required, {.at_line_start = true}, ":::note"},
      {":: x", EscapeMode::Required, {.at_line_start = true}, ":: x"},
      {"a ::: b", EscapeMode::Required, {}, "a ::: b"},
  };
  for (const Case& c : cases) EXPECT_EQ(escaped(c.text, c.mode, c.run), c.expected) << c.text;
}

TEST(TovelEscapeText, OccurrencesAreLoggedAndRelaxedLastFirst) {
  RenderSession session;
  TovelContext context;
  // Occurrences are noted once the log holds a value, so it has to be created before the call.
  session.occurrence_log.emplace();
  bool link_opening = false;
  TextRun run{.text = "a*b#c"};
  EXPECT_EQ(escape_text(session, context, run, link_opening, EscapeMode::All, 3), "a\\*b\\#c");
  ASSERT_EQ(session.occurrence_log->size(), 2u);
  // An occurrence is the unit, the ordinal of the run within the unit, and the offset in the
  // unescaped text: the number sign in a*b#c is at 3, whatever backslashes were added before it.
  EXPECT_EQ((*session.occurrence_log)[1], (EscapeOccurrence{3, 0, 3}));
  // A second run of the same unit is the unit's next ordinal; a relaxed occurrence loses its
  // backslash, and the repeated character after it follows it.
  session.relaxed_occurrences.emplace();
  // Names the first star of x**y at offset 1. The second star, at offset 2, is not in the set and
  // still loses its backslash; without the entry both would be escaped.
  session.relaxed_occurrences->insert(EscapeOccurrence{3, 1, 1});
  run.text = "x**y";
  EXPECT_EQ(escape_text(session, context, run, link_opening, EscapeMode::All, 3), "x**y");
}

TEST(TovelVerbatim, FencesAndPadding) {
  EXPECT_EQ(code_span_fence(""), "`");
  // On one line the fence is one longer than the longest run inside, so two backticks ask for
  // three.
  EXPECT_EQ(code_span_fence("a``b"), "```");
  EXPECT_EQ(code_span_fence("a`b"), "``");
  // With a line feed in the content the shortest free length is taken: both runs here are two
  // long, so one is free. In the next case one and two are both used, which leaves three.
  EXPECT_EQ(code_span_fence("a``\nb``"), "`");
  EXPECT_EQ(code_span_fence("a`\nb``"), "```");
  EXPECT_EQ(spell_verbatim("`", "x y", VerbatimPadding::Yes), "` x y `");
  EXPECT_EQ(spell_verbatim("`", "x y", VerbatimPadding::No), "`x y`");
}

TEST(TovelVerbatim, CellWrapsBecomeSentinels) {
  struct Case {
    std::string content;
    // Each wrap gives the offset in the content at which the cell's source line was broken.
    std::vector<ast::VerbatimCellWrap> wraps;
    std::string expected;
    bool refused;
  };
  // A wrap on a blank replaces it, so the blank of x y is gone from the result. A wrap at either
  // end of the content leaves it whole and adds a blank at the opposite end. Two wraps at one
  // offset, a wrap inside a word and a wrap in empty content are refused, and the span is then
  // written without any sentinel.
  const Case cases[] = {
      {"x y",
       {{.offset = 1, .line = 1}},
       "`x\x02"
       "0,1,0\x03y`",
       false},
      {"xy",
       {{.offset = 0, .line = 2, .col = 1}},
       "`\x02"
       "0,2,1\x03xy `",
       false},
      {"xy",
       {{.offset = 2, .line = 1}},
       "` xy\x02"
       "0,1,0\x03`",
       false},
      {"x y z", {{.offset = 1, .line = 1}, {.offset = 1, .line = 2}}, "`x y z`", true},
      {"xyz", {{.offset = 1, .line = 1}}, "`xyz`", true},
      {"", {{.offset = 0, .line = 1}}, "``", true},
  };
  RenderSession session;
  for (const Case& c : cases) {
    UNSPELLABLE.reset();
    const ast::CellWraps wraps = c.wraps;
    // The wraps reach spell_verbatim through the VERBATIM_WRAPS slot and not through its
    // parameters, so the spelling has to run inside this callback.
    const std::string spelled = with_verbatim_wraps(session, "code", wraps, true, [&] {
      return spell_verbatim("`", c.content, VerbatimPadding::No);
    });
    EXPECT_EQ(spelled, c.expected) << c.content;
    EXPECT_EQ(UNSPELLABLE.has_value(), c.refused) << c.content;
    // The slot must be empty again after a refusal too, or the next verbatim span would take over
    // these wraps.
    EXPECT_FALSE(VERBATIM_WRAPS.has_value());
  }
  UNSPELLABLE.reset();
}

TEST(TovelVerbatim, ProtectAndRestoreLines) {
  RenderSession session;
  const std::string blank = session.token(Token::EmptyLine);
  const std::string space = session.token(Token::Space);
  const std::string protected_text = protect_verbatim(session, "a  \n\nb");
  // Each trailing blank becomes its own token and the empty line gets one as well, so that
  // trimming and line prefixes cannot change the content before it is restored.
  EXPECT_EQ(protected_text, "a" + space + space + "\n" + blank + "\nb");
  EXPECT_EQ(session.written_counts[token_index(Token::Space)], 2u);
  EXPECT_EQ(restore_verbatim_blanks(session, "  " + protected_text), "  a  \n\nb");
  // The blank after the quote marker goes together with the token, so an empty quoted line ends
  // right after its marker.
  EXPECT_EQ(restore_verbatim_blanks(session, "> " + blank + "\n> x"), ">\n> x");
  // At a line start the rule guard turns into one blank, which keeps the hyphens from starting the
  // line.
  EXPECT_EQ(restore_verbatim_blanks(session, session.token(Token::RuleGuard) + "---"), " ---");
  const std::string guard = session.token(Token::CodeGuard);
  EXPECT_EQ(restore_verbatim_guards(session, guard + "> q"), " > q");
  // A code guard after a container prefix still counts as being at the start of its line and
  // becomes a blank.
  EXPECT_EQ(restore_verbatim_guards(session, "> " + guard + "> q"), ">  > q");
  // In the middle of a line there is nothing to guard, so the token vanishes without leaving a
  // blank.
  EXPECT_EQ(restore_verbatim_guards(session, "x" + guard + "y"), "xy");
}

TEST(TovelLineGuards, RuleLinesAndCodeLines) {
  RenderSession session;
  const std::string rule = session.token(Token::RuleGuard);
  // Three or more hyphens are guarded, with or without trailing blanks. Two hyphens, or hyphens
  // with blanks between them, stay as they are.
  EXPECT_EQ(guard_thematic_break_lines(session, "--\n---\n----\n---  \n- - -",
                                       ContinuationGuard::IndentedLine),
            "--\n" + rule + "---\n" + rule + "----\n" + rule + "---  \n- - -");
  // In an item the continuation lines become lazy lines; the first line stays behind its
  // marker.
  const std::string guard = session.token(Token::CodeGuard);
  EXPECT_EQ(guard_thematic_break_lines(session, "---\na\n---", ContinuationGuard::LazyLine),
            rule + "---\na\n" + guard + "---");

  TovelContext context;
  // The first line follows the opening fence and needs no guard. Later lines get one when they
  // would open or close a block: a quote, three colons, or a label whose colon is followed by a
  // blank. Two bare colons, 1. x and [l]:x stay.
  EXPECT_EQ(guard_code_lines(session, "> a\n> b\n:::\n::\n1. x\n[l]: x\n[l]:x", context, "math"),
            "> a\n" + guard + "> b\n" + guard + ":::\n::\n1. x\n" + guard + "[l]: x\n[l]:x");
  // The last line's label may close, or its colon and blank come, after the span.
  for (const char* last : {"[l", "[l]", "[l]:", "*[l", "[^l]"}) {
    EXPECT_EQ(guard_code_lines(session, std::string("a\n") + last, context, "code"),
              "a\n" + guard + last);
  }
  // The same open label is left alone when another line follows it, because the text after the
  // span can no longer complete it.
  EXPECT_EQ(guard_code_lines(session, "a\n[l\nb", context, "code"), "a\n[l\nb");
  // A bar line inside the span is a row only when it ends with a bar; the last line goes on
  // past the span.
  EXPECT_EQ(guard_code_lines(session, "a\n|x\n|x|\n# h\n#h\n{.c\n*\n***\n__\n___\n:: t\n|x",
                             context, "math"),
            "a\n|x\n" + guard + "|x|\n" + guard + "# h\n#h\n" + guard + "{.c\n*\n" + guard +
                "***\n__\n" + guard + "___\n" + guard + ":: t\n" + guard + "|x");
  UNSPELLABLE.reset();
  // Blanks followed by two percent signs get no guard: the text is written unchanged and the
  // refusal is recorded.
  EXPECT_EQ(guard_code_lines(session, "a\n \t%%", context, "math"), "a\n \t%%");
  EXPECT_TRUE(UNSPELLABLE.has_value());
  UNSPELLABLE.reset();
  // Inside an item a numbered line needs the guard, while the earlier case outside an item left 1.
  // x bare.
  context.item_paragraph = true;
  EXPECT_EQ(guard_code_lines(session, "a\n1. x", context, "literal_inline"),
            "a\n" + guard + "1. x");
  context.item_paragraph = false;
  context.line_block_depth = 1;
  // Within a line block the quote line is left without the guard it would get elsewhere.
  EXPECT_EQ(guard_code_lines(session, "a\n> b", context, "math"), "a\n> b");
  context.line_block_depth = 0;
  context.in_definition_term = true;
  UNSPELLABLE.reset();
  // In a definition term the line is not guarded either, but here the writer refuses it.
  EXPECT_EQ(guard_code_lines(session, "a\n> b", context, "math"), "a\n> b");
  EXPECT_TRUE(UNSPELLABLE.has_value());
  UNSPELLABLE.reset();
}

TEST(TovelLineGuards, BreakLayoutInCells) {
  ast::InlineList cell{ast::Text{.value = "a "}, ast::HardBreak{}, ast::Text{.value = "  b"}};
  // Blanks next to the break are removed on both sides, before and after, and the result tells
  // whether anything changed.
  EXPECT_TRUE(trim_break_layout(cell));
  EXPECT_EQ(cell,
            (ast::InlineList{ast::Text{.value = "a"}, ast::HardBreak{}, ast::Text{.value = "b"}}));
  ast::InlineList lone{ast::Text{.value = " "}, ast::HardBreak{}};
  EXPECT_TRUE(trim_break_layout(lone));
  // A text that held nothing but blanks is taken out of the list and not left behind empty.
  EXPECT_EQ(lone, (ast::InlineList{ast::HardBreak{}}));
  ast::InlineList plain{ast::Text{.value = "a b"}};
  EXPECT_FALSE(trim_break_layout(plain));
}

TEST(TovelInlinePieces, EmphasisAndTitles) {
  RenderSession session;
  EXPECT_EQ(render_emphasis(session, '*', "x", ' ', ' '), "*x*");
  // The letter before the opening mark forces the braces, though a blank follows the closing one.
  EXPECT_EQ(render_emphasis(session, '*', "x", 'b', ' '), "{*x*}");
  // With 0 on both sides the braces come from the content alone: a mark character at its edge, a
  // blank, or no content at all.
  EXPECT_EQ(render_emphasis(session, '/', "*a", 0, 0), "{/*a/}");
  EXPECT_EQ(render_emphasis(session, '/', " x", 0, 0), "{/ x/}");
  EXPECT_EQ(render_emphasis(session, '/', "", 0, 0), "{//}");
  EXPECT_EQ(render_emphasis(session, '_', "a_", 0, 0), "{_a__}");
  // The token stands for a blank although its bytes are not one, so at the edge of the content it
  // has to force the braces as a blank does.
  EXPECT_EQ(render_emphasis(session, '*', "a" + session.token(Token::Nbsp), 0, 0),
            "{*a" + session.token(Token::Nbsp) + "*}");

  // The result brings its own leading blank and quotes, so it can be put straight after the link
  // target.
  EXPECT_EQ(link_title_spelling("link", "say \"hi\"", false, TitleLines::AsTheyStand),
            " \"say \\\"hi\\\"\"");
  // With the third argument set, bars and backticks are escaped as well; the next case shows the
  // bar staying without it.
  EXPECT_EQ(link_title_spelling("link", "a|b`c", true, TitleLines::AsTheyStand), " \"a\\|b\\`c\"");
  EXPECT_EQ(link_title_spelling("link", "a|b", false, TitleLines::AsTheyStand), " \"a|b\"");
  // Guarded: a continuation line's first character after its blanks, when it is punctuation
  // the quoting left bare.
  EXPECT_EQ(link_title_spelling("link", "a\n# h\n  [b]: c\n\\d\n\"e", false, TitleLines::Guarded),
            " \"a\n\\# h\n  \\[b]: c\n\\d\n\\\"e\"");
}

TEST(TovelInlinePieces, DelimiterSafetyRubyAndReferences) {
  DelimiterState state;
  EXPECT_FALSE(delimiter_unsafe(state, '*'));
  // Slot 1 counts the star, so one rise since the fresh state is enough to make that mark unsafe.
  state.counts_now[1] = 1;
  EXPECT_TRUE(delimiter_unsafe(state, '*'));
  EXPECT_FALSE(any_delimiter_unsafe(state, "/*"));
  // The count for the star did not make the pair unsafe above; the pending slash does.
  state.pending = {{'/', true}};
  EXPECT_TRUE(any_delimiter_unsafe(state, "/*"));

  ast::Ruby ruby;
  ruby.pairs.push_back(
      {.base = {ast::Text{.value = "漢"}}, .annotation = {ast::Text{.value = "kan"}}});
  ruby.attrs = ast::Attrs{.classes = {"r"}};
  const ast::InlineList expanded = expand_ruby({ast::Text{.value = "x"}, ruby});
  // The ruby turns into one span in place, so the text before it stays and the list keeps two
  // entries.
  ASSERT_EQ(expanded.size(), 2u);
  const auto* span = std::get_if<ast::Span>(&expanded[1]);
  ASSERT_NE(span, nullptr);
  EXPECT_EQ(span->attrs->classes, std::vector<std::string>{"r"});
  // One pair gives four children, more than the base and the annotation alone. Code that walks the
  // span must not expect two per pair.
  EXPECT_EQ(span->children.size(), 4u);

  const std::vector<std::pair<char, std::optional<uint64_t>>> markers{
      {'*', 3}, {'/', 7}, {'*', std::nullopt}};
  // Markers of the other kind are dropped, so 7 is missing, but a star without a position keeps
  // its empty entry and the results stay in marker order.
  EXPECT_EQ(braced_span_positions(markers, "*"),
            (std::vector<std::optional<uint64_t>>{3, std::nullopt}));

  // The match goes one way: each entry of the first set must be in the second with the same value,
  // while extra entries in the second, such as b, do no harm.
  EXPECT_TRUE(reference_attrs_match({{"a", "1"}}, {{"a", "1"}, {"b", "2"}}));
  EXPECT_FALSE(reference_attrs_match({{"a", "1"}}, {{"a", "2"}}));
}

}  // namespace
}  // namespace tovel::render_tovel
