// The Markdown import's passes over finished runs and documents: code text preservation,
// imported reference links, the dissolving of protected spans, and the unwrapping of marks and
// escaping of texts nested past what the Tovel reader nests.
#include <gtest/gtest.h>

#include <string>

#include "base/unicode.h"
#include "import/markdown/builder_support.h"
#include "import/markdown/deep_marks.h"
#include "import/markdown/deep_text.h"
#include "import/markdown/emails.h"
#include "import/markdown/preserve_code.h"
#include "import/markdown/reference_links.h"
#include "test_support.h"
#include "tree_builders.h"

namespace tovel::import::markdown::testing {
namespace {

// The text "x" inside `depth` emphasis nodes, one in the other.
ast::InlineList emphasis_around_x(int depth) {
  ast::InlineList run{tovel::testing::text("x")};
  for (int i = 0; i < depth; ++i) {
    ast::InlineList outer;
    outer.push_back(ast::Emphasis{.children = std::move(run)});
    run = std::move(outer);
  }
  return run;
}

ast::InlineNode raw(std::string html) {
  return ast::RawInline{.format = "html", .content = std::move(html)};
}

TEST(PreserveCodeText, OutsideAndInsideRawCode) {
  using tovel::testing::inlines;
  using tovel::testing::text;
  // Outside code: soft breaks stay, texts merge, line ends in text become one space each.
  ast::InlineList outside = inlines(text("a"), text("b\r\nc\rd"), ast::SoftBreak{}, text("e"));
  preserve_code_text_at_depth(outside, 0);
  EXPECT_EQ(outside, inlines(text("ab c d"), ast::SoftBreak{}, text("e")));
  // Inside code: text and line breaks are frozen into escaped raw HTML.
  ast::InlineList inside = inlines(raw("<code>"), text("x < y"), ast::SoftBreak{}, text("z"),
                                   raw("</code>"), text("\nw"));
  preserve_code_text_at_depth(inside, 0);
  EXPECT_EQ(inside, inlines(raw("<code>"), raw("x &lt; y<!---->&#10;<!---->z"), raw("</code>"),
                            text(" w")));
  // A self-closing start tag opens nothing.
  ast::InlineList self_closed = inlines(raw("<code/>"), text("a"), ast::SoftBreak{});
  preserve_code_text_at_depth(self_closed, 0);
  EXPECT_EQ(self_closed, inlines(raw("<code/>"), text("a"), ast::SoftBreak{}));
  // At depth 1 the tail is frozen without an end tag; an end tag at depth 0 stays at 0.
  ast::InlineList tail = inlines(text("a&b"));
  preserve_code_text_at_depth(tail, 1);
  EXPECT_EQ(tail, inlines(raw("a&amp;b")));
  ast::InlineList closing = inlines(raw("</code>"), text("a\nb"));
  preserve_code_text_at_depth(closing, 0);
  EXPECT_EQ(closing, inlines(raw("</code>"), text("a b")));
  // Tags inside an emphasis count for the text after it.
  ast::InlineList nested = inlines(ast::Emphasis{.children = inlines(raw("<code>"), text("a"))},
                                   text("b\nc"), raw("</code>"));
  preserve_code_text_at_depth(nested, 0);
  EXPECT_EQ(nested, inlines(ast::Emphasis{.children = inlines(raw("<code>"), raw("a"))},
                            raw("b<!---->&#10;<!---->c"), raw("</code>")));
}

TEST(PreserveCodeText, DeepNestingOnASmallStack) {
  tovel::testing::run_on_small_stack([] {
    ast::InlineList run = emphasis_around_x(100000);
    preserve_code_text_at_depth(run, 1);
  });
}

TEST(ReferenceKey, CaseAndSpacesFold) {
  EXPECT_EQ(reference_key("  Stra\xC3\x9F"
                          "e  x "),
            "STRASSE X");
  EXPECT_EQ(reference_key("a"), reference_key("A"));
  EXPECT_EQ(unicode::to_uppercase("\xEF\xAC\x80"), "FF");  // the ff ligature
}

// The import's reference-link steps in order, on a text without source passes.
std::string imported(std::string_view markdown) {
  Builder builder({}, markdown, {}, std::nullopt, false, 1);
  commonmark::Parser parser(markdown, import_options());
  std::vector<std::string> used;
  while (const commonmark::Event* event = parser.next()) {
    const bool reference = event->link_type == commonmark::LinkType::kReference ||
                           event->link_type == commonmark::LinkType::kReferenceUnknown ||
                           event->link_type == commonmark::LinkType::kCollapsed ||
                           event->link_type == commonmark::LinkType::kCollapsedUnknown ||
                           event->link_type == commonmark::LinkType::kShortcut ||
                           event->link_type == commonmark::LinkType::kShortcutUnknown;
    if (event->kind == commonmark::EventKind::kStart && event->tag == commonmark::Tag::kLink &&
        reference && !event->id.empty() &&
        std::find(used.begin(), used.end(), event->id) == used.end()) {
      used.emplace_back(event->id);
    }
    builder.push(*event, markdown.substr(event->start, event->end - event->start), false);
  }
  auto definitions = collect_used_definitions(used, parser.reference_definitions(), markdown);
  builder.finish();
  ast::Document document = builder.take_document();
  append_definitions(document, std::move(definitions));
  normalize_imported_reference_links(document);
  link_email_text(document);
  return tovel_of(document);
}

TEST(ImportedReferenceLinks, KeepTheFormOnlyWhereItSaysTheSame) {
  struct Case {
    std::string_view markdown;
    std::string_view tovel;
  };
  const Case cases[] = {
      {"[a][Def]\n\n[def]: /u\n", "[a][def]\n\n[def]: /u\n"},
      {"[def][]\n\n[def]: /u\n", "[def][]\n\n[def]: /u\n"},
      // Matching ignores letter case and space runs; the definition's spelling wins.
      {"[Def][]\n\n[dEF]: /u\n", "[Def][dEF]\n\n[dEF]: /u\n"},
      {"[a][x  Y]\n\n[X y]: /u\n", "[a][X y]\n\n[X y]: /u\n"},
      {"[a][ss]\n\n[\xC3\x9F]: /u\n", "[a][\xC3\x9F]\n\n[\xC3\x9F]: /u\n"},
      {"[x]\n\n[x]: /u\n", "[x](/u)\n"},
      {"[*a*][d]\n\n[d]: /u\n", "[/a/](/u)\n"},
      {"[a][d] [b][d]\n\n[d]: /u \"t\"\n", "[a][d] [b][d]\n\n[d]: /u \"t\"\n"},
      {"[a|b][d]\n\n[d]: /u\n", "[a|b](/u)\n"},
      {"[a][d|e]\n\n[d|e]: /u\n", "[a](/u)\n"},
      {"[a][d]\n\n[d]: <>\n", "a\n"},
      // A backtick or "{#" in a label would open a code span or a comment in Tovel, whether
      // or not its partner follows; "<" and "$" open nothing before the link.
      {"[a][x`y]`b`\n\n[x`y]: /u\n", "[a](/u)`b`\n"},
      {"[a][x`y]\n\n[x`y]: /u\n", "[a](/u)\n"},
      {"[a][x{#y]\n\n[x{#y]: /u\n", "[a](/u)\n"},
      {"[a][x<y]\n\n[x<y]: /u\n", "[a][x<y]\n\n[x<y]: /u\n"},
      {"[a][x$y]\n\n[x$y]: /u\n", "[a][x$y]\n\n[x$y]: /u\n"},
      // Two labels reaching one definition make one block, spelled by the first.
      {"[a][X] [b][x]\n\n[x]: /u\n", "[a][x] [b][x]\n\n[x]: /u\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(imported(c.markdown), c.tovel) << c.markdown;
}

TEST(ImportedReferenceLinks, FootnoteBodiesKeepNoReferenceForm) {
  // The definition is removed, so a reference form there would read back unresolved.
  EXPECT_EQ(imported("x[^n]\n\n[^n]: see [x][d]\n\n[d]: /u\n"), "x[^n]\n\n[^n]: see [x](/u)\n");
}

TEST(LinkEmailText, DissolvesProtectedSpans) {
  EXPECT_EQ(imported("a [b](<>) ![c]() d\n"), "a b c d\n");
  // A mark that held only an empty link would be an empty mark, which has no spelling.
  EXPECT_EQ(imported("a *[]()* **_[]()_** *[b]()* c\n"), "a   /b/ c\n");
}


// Blocks quoted `depth` times around one paragraph of `run`.
ast::BlockList quoted(std::size_t depth, ast::InlineList run) {
  ast::BlockList blocks = tovel::testing::blocks(tovel::testing::paragraph(std::move(run)));
  for (std::size_t i = 0; i < depth; ++i) {
    blocks = tovel::testing::blocks(tovel::testing::quote(std::move(blocks)));
  }
  return blocks;
}

const ast::InlineList& quoted_run(const ast::BlockList& blocks) {
  const ast::BlockNode* block = &blocks.front();
  while (const auto* quote = std::get_if<ast::BlockQuote>(block)) block = &quote->children.front();
  return std::get<ast::Paragraph>(*block).children;
}

TEST(DeepMarks, UnwrapOnlyWhatTheWriterRefuses) {
  using tovel::testing::inlines;
  using tovel::testing::text;
  const auto mark = [](ast::EmphasisKind kind, ast::InlineList children, std::uint64_t line) {
    return ast::InlineNode(ast::Emphasis{
        .kind = kind, .children = std::move(children), .pos = opening_line_position(line)});
  };
  // At 197 the mark stays, without its line; at 198 it goes, and its texts join the run's.
  ast::Document shallow;
  shallow.children = quoted(197, inlines(mark(ast::EmphasisKind::Strong, inlines(text("x")), 4)));
  EXPECT_TRUE(unwrap_marks_past_nesting_cap(shallow).empty());
  EXPECT_EQ(quoted_run(shallow.children),
            inlines(ast::Emphasis{.kind = ast::EmphasisKind::Strong,
                                  .children = inlines(text("x"))}));

  ast::Document deep;
  ast::InlineList inner =
      inlines(text("b "), mark(ast::EmphasisKind::Strike, inlines(text("c")), 0));
  deep.children = quoted(
      198, inlines(text("a "), mark(ast::EmphasisKind::Emphasis, std::move(inner), 2), text(" d")));
  const std::vector<MarkdownImportLoss> losses = unwrap_marks_past_nesting_cap(deep);
  ASSERT_EQ(losses.size(), 2u);
  EXPECT_EQ(losses[0],
            (MarkdownImportLoss{2,
                                "Unwrapped emphasis nested past the 200 levels Tovel reads: a mark "
                                "that deep has no Tovel spelling, so its content is written as "
                                "plain text",
                                MarkdownImportLossKind::StructureUnspellable}));
  EXPECT_EQ(losses[1].line, std::nullopt);
  EXPECT_TRUE(losses[1].message.starts_with("Unwrapped strikethrough nested past"));
  EXPECT_EQ(quoted_run(deep.children), inlines(text("a b c d")));

  // A footnote body is written one level deeper than the document's body.
  ast::Document note;
  note.footnotes["n"] =
      quoted(197, inlines(mark(ast::EmphasisKind::Strong, inlines(text("x")), 1)));
  EXPECT_EQ(unwrap_marks_past_nesting_cap(note).size(), 1u);
  EXPECT_EQ(quoted_run(note.footnotes["n"]), inlines(text("x")));
}

TEST(DeepText, EscapesOnlyTextsTheWriterWritesAsTheyAre) {
  using tovel::testing::inlines;
  using tovel::testing::text;
  const auto link = [](ast::InlineList children) {
    return ast::InlineNode(ast::Link{.href = "/u", .children = std::move(children)});
  };
  const auto link_text = [](const ast::BlockList& blocks, std::size_t index) {
    return std::get<ast::Link>(quoted_run(blocks)[index]).children;
  };
  // A link's text at the writer's level 199 and deeper; one level up, and beside a code span,
  // it is written with escapes already.
  ast::Document document;
  document.children = quoted(
      198, inlines(text("a`b[c]\\"), link(inlines(text("`"), text("x]"))),
                   link(inlines(text("`"), ast::Code{.value = "c"})), link(inlines(text("y")))));
  const std::vector<MarkdownImportLoss> losses = escape_texts_past_nesting_cap(document);
  ASSERT_EQ(losses.size(), 1u);
  EXPECT_EQ(losses[0],
            (MarkdownImportLoss{std::nullopt,
                                "Escaped the backslashes, brackets and backticks of a text nested "
                                "past the 200 levels Tovel reads: that deep the text is written "
                                "as it is, and these would read as markup around it, so each "
                                "keeps a backslash",
                                MarkdownImportLossKind::StructureUnspellable}));
  EXPECT_EQ(std::get<ast::Text>(quoted_run(document.children)[0]).value, "a`b[c]\\");
  EXPECT_EQ(link_text(document.children, 1), inlines(text("\\`"), text("x\\]")));
  EXPECT_EQ(link_text(document.children, 2), inlines(text("`"), ast::Code{.value = "c"}));
  EXPECT_EQ(link_text(document.children, 3), inlines(text("y")));

  // A paragraph's own text at 199; at 198 it is escaped when written.
  ast::Document shallow;
  shallow.children = quoted(198, inlines(text("`")));
  EXPECT_TRUE(escape_texts_past_nesting_cap(shallow).empty());
  ast::Document deep;
  deep.children = quoted(199, inlines(text("`")));
  EXPECT_EQ(escape_texts_past_nesting_cap(deep).size(), 1u);
  EXPECT_EQ(quoted_run(deep.children), inlines(text("\\`")));

  // A footnote body is written one level deeper than the document's body.
  ast::Document note;
  note.footnotes["n"] = quoted(198, inlines(text("[")));
  EXPECT_EQ(escape_texts_past_nesting_cap(note).size(), 1u);
  EXPECT_EQ(quoted_run(note.footnotes["n"]), inlines(text("\\[")));
}

TEST(DeepMarks, DeepNestingOnASmallStack) {
  tovel::testing::run_on_small_stack([] {
    ast::InlineList run = emphasis_around_x(100000);
    ast::Document document;
    document.children = tovel::testing::blocks(tovel::testing::paragraph(std::move(run)));
    EXPECT_EQ(unwrap_marks_past_nesting_cap(document).size(), 100000u - 198u);
    // The marks at levels 0 to 197 stay, the deepest holding the text alone.
    const ast::InlineList* list = &std::get<ast::Paragraph>(document.children.front()).children;
    for (int level = 0; level < 198; ++level) {
      ASSERT_EQ(list->size(), 1u);
      list = &std::get<ast::Emphasis>(list->front()).children;
    }
    EXPECT_EQ(*list, tovel::testing::inlines(tovel::testing::text("x")));
  });
}

}  // namespace
}  // namespace tovel::import::markdown::testing
