/*
 * Pins what the builder makes of Markdown, mainly by writing its document as Tovel source and
 * comparing the text. Where that text would not show the point, the tests look at the tree, the
 * losses, the recorded code lines or the flags instead. The footnote test runs its own event loop,
 * because it starts the builder with numbers already in use and reads maps that `Built` does not
 * carry. The depth tests build texts close to the nesting limit on a small stack.
 */
#include "import/markdown/builder.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "import/inline_runs.h"
#include "import/markdown/builder_support.h"
#include "test_support.h"

namespace tovel::import::markdown::testing {
namespace {

// `tovel` leaves out the final line feed that the writer puts at the end; `expect_cases` adds it.
struct Case {
  std::string_view markdown;
  std::string_view tovel;
};

// A failed row prints its Markdown and the loop goes on, so one run shows all the rows that
// differ.
void expect_cases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(tovel_of(c.markdown), std::string(c.tovel) + "\n") << c.markdown;
  }
}

TEST(MarkdownBuilder, BlocksAndInlines) {
  // The same sign can change its meaning: Markdown's `*a*` is written `/a/`, and `**b**` becomes
  // `*b*`. A heading without text comes out as a raw HTML block that keeps its level, so `###`
  // gives `<h3></h3>`.
  const Case cases[] = {
      {"*a* **b** ~~c~~\n", "/a/ *b* ~c~"},
      // Line ends inside text become spaces; soft breaks stay.
      {"a\nb\n", "a\nb"},
      {"#\n", "```=html\n<h1></h1>\n```"},
      {"### \n", "```=html\n<h3></h3>\n```"},
      {"    code\n", "```\ncode\n```"},
      {"```\n```\n", "```\n```"},
      {"```py\nx\n```\n", "```py\nx\n```"},
      {"```{x}\na\n```\n", "```\na\n```"},
      {"1) a\n", "1) a"},
      {"3. a\n", "3. a"},
      {"1. a\n", "1. a"},
  };
  expect_cases(cases);
}

TEST(MarkdownBuilder, MetadataBlockBecomesFrontMatter) {
  const Built built = build("---\ntitle: x\n---\na\n");
  ASSERT_TRUE(built.document.frontmatter);
  EXPECT_EQ(built.document.frontmatter->format, "yaml");
  EXPECT_EQ(built.document.frontmatter->content, "title: x");
  EXPECT_FALSE(built.document.frontmatter->pos);
  EXPECT_EQ(built.document.children.size(), 1u);
}

TEST(MarkdownBuilder, AdjacentBulletListsGetDistinctBullets) {
  // A change of bullet starts a new list in Markdown, so neighbouring lists must still differ when
  // written. The source bullet is not always kept: `-`, `+`, `-` comes out as `-`, `*`, `-`, and a
  // `-` list after a `*` list stays as it is.
  const Case cases[] = {
      {"- a\n+ b\n", "- a\n\n* b"},
      {"- a\n+ b\n- c\n", "- a\n\n* b\n\n- c"},
      {"* a\n- b\n", "* a\n\n- b"},
  };
  expect_cases(cases);
}

TEST(MarkdownBuilder, TaskMarkers) {
  const Case cases[] = {
      {"- [ ] a\n- [x] b\n", "- [ ] a\n- [x] b"},
      // A loose list: the marker arrives inside the item's first paragraph.
      {"- [ ] a\n\n- [x] b\n", "- [ ] a\n\n- [x] b"},
      // Only the first paragraph of an item can carry its marker.
      {"- a\n\n  [x] b\n", "- a\n\n  [x] b"},
      // Markers the task reading does not reach stay text (with the blanks after them).
      {"1. [x] a\n", "1. [x] a"},
      {"- [x]\n", "- [x]"},
  };
  expect_cases(cases);
  const Built loose = build("- [ ] a\n\n- [x] b\n");
  // The tree is checked as well as the text, since looseness and the state of each item are fields
  // of their own.
  const auto& list = std::get<ast::List>(loose.document.children.at(0));
  EXPECT_FALSE(list.tight);
  EXPECT_EQ(list.items.at(0).checked, false);
  EXPECT_EQ(list.items.at(1).checked, true);
}

TEST(MarkdownBuilder, EmptyHeaderRowsAreDroppedWithALoss) {
  // Both header cells are empty and neither column is aligned, so the row goes, and the loss names
  // the number of cells it had.
  const Built dropped = build("| | |\n|-|-|\n|1|2|\n");
  EXPECT_EQ(tovel_of(dropped.document), "| 1 | 2 |\n");
  ASSERT_EQ(dropped.losses.size(), 1u);
  EXPECT_EQ(dropped.losses[0].message,
            "Dropped an empty header row of 2 cells; a headerless GFM table has no Tovel header");
  EXPECT_EQ(dropped.losses[0].kind, MarkdownImportLossKind::StructureUnspellable);
  // A single cell takes the singular form in the message.
  EXPECT_EQ(build("| |\n|-|\n|1|\n").losses.at(0).message,
            "Dropped an empty header row of 1 cell; a headerless GFM table has no Tovel header");
  // An aligned column keeps its header cell.
  const Built kept = build("| | |\n|:-|-|\n|1|2|\n");
  EXPECT_TRUE(kept.losses.empty());
  const auto& table = std::get<ast::Table>(kept.document.children.at(0));
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_TRUE(table.rows[0].cells[0].header);
  // The alignment is set in the delimiter row but has to reach the cells of the body rows as well.
  EXPECT_EQ(table.rows[1].cells[0].align, ast::TableAlign::Left);
  // A cell past the alignments gets none.
  const Built wide = build("|a|b|\n|-:|-|\n|1|2|3|\n");
  const auto& cells = std::get<ast::Table>(wide.document.children.at(0)).rows.at(1).cells;
  // The header sets two columns, so the `3` has no cell. `-:` aligns the first column to the
  // right, and the plain `-` of the second gives no alignment.
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0].align, ast::TableAlign::Right);
  EXPECT_EQ(cells[1].align, std::nullopt);
}

TEST(MarkdownBuilder, EmptyDestinationsLeaveProtectedSpans) {
  // A link without a destination keeps its text in a span with empty braces, and an image does the
  // same with its alternative text. A title needs a span of its own inside that one:
  // `[[a]{title=t}]{}`.
  const Case cases[] = {
      {"[a]()\n", "[a]{}"},         {"[a](<>)\n", "[a]{}"},
      {"x [](<>) y\n", "x []{} y"}, {"[a](<> \"t\")\n", "[[a]{title=t}]{}"},
      {"![alt]()\n", "[alt]{}"},    {"x ![]()\n", "x []{}"},
  };
  expect_cases(cases);
  // An empty link alone leaves an empty paragraph; an empty image alone leaves nothing.
  const Built alone = build("[]()\n");
  ASSERT_EQ(alone.document.children.size(), 1u);
  EXPECT_TRUE(std::get<ast::Paragraph>(alone.document.children[0]).children.empty());
  EXPECT_TRUE(alone.saw_email == false);
  // The flag does not need an address in the text: this link with an empty destination sets it,
  // while the bare `[]()` above does not.
  EXPECT_TRUE(build("x [a]()\n").saw_email);
}

TEST(MarkdownBuilder, ExplicitEmptyTitles) {
  // Tells an empty title from a missing one: `""` against `std::nullopt`. Only a link at the very
  // start of a run is looked at, so each text below begins its run with the link.
  const auto title_of = [](std::string_view markdown) {
    Built built = build(markdown);
    std::optional<std::string> title;
    for_each_inline_run(built.document.children, [&](ast::InlineList& run) {
      if (const auto* link = std::get_if<ast::Link>(&run.at(0))) title = link->rare->title;
    });
    return title;
  };
  EXPECT_EQ(title_of("[a](x \"\")\n"), std::optional<std::string>(""));
  EXPECT_EQ(title_of("[a](x  '' )\n"), std::optional<std::string>(""));
  EXPECT_EQ(title_of("[a](x)\n"), std::nullopt);
  EXPECT_EQ(title_of("[a](\"\")\n"), std::nullopt);  // the quotes are the destination
  // A line feed and the quote's own `> ` stand between destination and title here, and neither may
  // hide the title.
  EXPECT_EQ(title_of("> [a](x\n> \"\")\n"), std::optional<std::string>(""));
}

TEST(MarkdownBuilder, ImageTextBecomesAltText) {
  const Built built = build("![a *b* `c`\nd](x.png)\n", true);
  const auto& run = std::get<ast::Paragraph>(built.document.children.at(0)).children;
  // Emphasis and code leave only their text, and the line break adds nothing, so `c` and `d` meet:
  // "a b cd".
  EXPECT_EQ(std::get<ast::Image>(run.at(0)).rare->alt, "a b cd");
  // The code span has become part of the alternative text, so no line may be recorded for it. A
  // missing entry and an empty list both pass.
  EXPECT_TRUE(built.code_lines.empty() || built.code_lines.begin()->second.empty());
}

TEST(MarkdownBuilder, FootnoteLabels) {
  // Labels holding "|" are renamed, skipping numbers the source uses; references follow.
  Builder builder({}, "", {1, 3}, std::nullopt, false, 1);
  // "[^A|b]" reaches the definition of "a|b" by the parser's label matching, but is not the
  // label that was renamed.
  const std::string text =
      "[^a|b] [^c|d] [^A|b] [^b] [^a] [^b]\n\n[^a|b]: x\n\n[^c|d]: y\n\n[^a]: z\n\n[^b]: w\n";
  commonmark::Parser parser(text, import_options());
  while (const commonmark::Event* event = parser.next()) {
    // The text has no task markers or link titles, so this loop can do without those steps of
    // `build`.
    builder.push(*event, std::string_view(text).substr(event->start, event->end - event->start),
                 false);
  }
  builder.finish();
  // Each new name takes the next number that is free: 1 is in use, so `a|b` gets 2; 3 is in use,
  // so `c|d` gets 4.
  EXPECT_EQ(builder.footnote_renames,
            (std::map<std::string, std::string>{{"a|b", "tovel-import-footnote-2"},
                                                {"c|d", "tovel-import-footnote-4"}}));
  // Numbers follow the first reference to each exact label. `A|b` therefore counts apart from
  // `a|b`, and the second `[^b]` adds nothing.
  EXPECT_EQ(builder.footnote_numbers, (std::map<std::string, std::uint64_t>{
                                          {"a|b", 1}, {"c|d", 2}, {"A|b", 3}, {"b", 4}, {"a", 5}}));
  const ast::Document document = builder.take_document();
  // Definitions come out sorted by their final labels, not in source order, which puts `a` and `b`
  // ahead of the renamed ones. The reference `A|b` has no definition under its own spelling and
  // turns into escaped text.
  EXPECT_EQ(tovel_of(document),
            "[^tovel-import-footnote-2] [^tovel-import-footnote-4] \\[^A|b\\] [^b] [^a] [^b]\n\n"
            "[^a]: z\n\n[^b]: w\n\n"
            "[^tovel-import-footnote-2]: x\n\n[^tovel-import-footnote-4]: y\n");
  // A later definition of the same label wins.
  EXPECT_EQ(tovel_of("[^a]\n\n[^a]: x\n\n[^a]: y\n"), "[^a]\n\n[^a]: y\n");
}

TEST(MarkdownBuilder, InlineHtml) {
  // A plain pair of known tags becomes a Tovel span; a tag with an attribute or without a partner
  // stays raw. In `<b><i>a</b></i>` the `</b>` arrives while `<i>` is still open, so both `b` tags
  // stay raw, but the `i` pair still closes around them. The class `critic-delete` is an exception
  // among attributes: with an insertion right after it, the two make one substitution.
  const Case cases[] = {
      {"<em>a</em>\n", "/a/"},
      {"<EM>a</em>\n", "/a/"},
      {"<em class=x>a</em>\n", "`<em class=x>`{=html}a`</em>`{=html}"},
      {"<b>a\n", "`<b>`{=html}a"},
      {"<B>a\n", "`<b>`{=html}a"},
      {"<b><i>a</b></i>\n", "`<b>`{=html}/a`</b>`{=html}/"},
      {"a<br>b<br/>c\n", "a`<br>`{=html}b`<br/>`{=html}c"},
      {"![a<b>c](x.png)\n", "![a<b>c](x.png)"},
      {"<ins>a</ins>\n", "{+a+}"},
      {"<del class=\"critic-delete\">a</del><ins>b</ins>\n", "{~a~>b~}"},
      {"<del class=\"critic-delete\">{a}</del>\n",
       "`<del class=\"critic-delete\">`{=html}{a}`</del>`{=html}"},
      {"<sup>a</sup><sub>b</sub><mark>c</mark><s>d</s>\n", "{^a^}{,b,}=c=~d~"},
      // A pair around nothing would be an empty mark: both tags stay raw HTML.
      {"x <em></em> y\n", "x `<em>`{=html}`</em>`{=html} y"},
      {"<b></b><ins></ins>\n", "`<b>`{=html}`</b>`{=html}`<ins>`{=html}`</ins>`{=html}"},
  };
  expect_cases(cases);
}

TEST(MarkdownBuilder, HtmlCodeElements) {
  const Built plain = build("<code>a</code>\n", true);
  EXPECT_EQ(tovel_of(plain.document), "`a`\n");
  EXPECT_TRUE(plain.losses.empty());
  // The key `std::nullopt` stands for the main text, as opposed to a footnote's label.
  EXPECT_EQ(plain.code_lines.at(std::nullopt), (std::vector<std::optional<std::uint64_t>>{1}));
  // Four ways to miss a plain code span: an attribute, a tag inside, a nested code element and a
  // missing end tag. Each text reports one loss, even the nested one with its two start tags.
  const std::string_view fallbacks[] = {"<code class=x>b</code>\n", "<code><b>a</b></code>\n",
                                        "<code>a<code>b</code>c</code>\n", "x <code>a\n"};
  for (const std::string_view markdown : fallbacks) {
    const Built built = build(markdown);
    // Stops the test if the count is wrong, because the next lines read the first loss.
    ASSERT_EQ(built.losses.size(), 1u) << markdown;
    EXPECT_EQ(built.losses[0].kind, MarkdownImportLossKind::RawCodeFallback);
    EXPECT_EQ(built.losses[0].message,
              "Preserved HTML code markup as raw HTML; targets and profiles that escape or omit "
              "raw HTML change its code structure and content");
  }
  // Once the outer element falls back, its text is written as raw HTML too, piece by piece between
  // the tags.
  EXPECT_EQ(tovel_of("<code>a<code>b</code>c</code>\n"),
            "`<code>`{=html}`a`{=html}`<code>`{=html}`b`{=html}`</code>`{=html}`c`{=html}"
            "`</code>`{=html}\n");
  // Text inside raw code keeps its line breaks, escaped.
  EXPECT_EQ(tovel_of("<code class=x>x < y\nz</code>\n"),
            "`<code class=x>`{=html}`x &lt; y<!---->&#10;<!---->z`{=html}`</code>`{=html}\n");
}

TEST(MarkdownBuilder, CodeLinesPerDocumentPart) {
  const Built built = build("`a`\n\n[^n]\n\n[^n]: `b`\n\n  `c`\n", true);
  EXPECT_EQ(built.code_lines.at(std::nullopt), (std::vector<std::optional<std::uint64_t>>{1, 7}));
  EXPECT_EQ(built.code_lines.at("n"), (std::vector<std::optional<std::uint64_t>>{5}));
}

TEST(MarkdownBuilder, RawSpanLineEndsInWhitespace) {
  const Built built = build("x <span \nclass=a\t\ntitle=b >y\n");
  // Two lines inside the tag end in white space, the first in a blank and the second in a tab, and
  // each gives a loss with its own line. The blank before `>` does not end a line and reports
  // nothing.
  ASSERT_EQ(built.losses.size(), 2u);
  EXPECT_EQ(built.losses[0].line, 1u);
  EXPECT_EQ(built.losses[1].line, 2u);
  EXPECT_EQ(built.losses[0].kind, MarkdownImportLossKind::RawSpanWhitespaceTrimmed);
}

TEST(MarkdownBuilder, HtmlBlocks) {
  // The first-line indentation comes as an empty-range text event: it must not become a
  // paragraph of its own.
  const Built indented = build("  <div>\nx\n</div>\n");
  ASSERT_EQ(indented.document.children.size(), 1u);
  // The content has neither the indentation of the first line nor the final line feed.
  EXPECT_EQ(std::get<ast::RawBlock>(indented.document.children[0]).content, "<div>\nx\n</div>");
  // First content of a tight item: a raw inline of the item's paragraph.
  const Built tight = build("- <div>\n- b\n");
  const auto& items = std::get<ast::List>(tight.document.children.at(0)).items;
  EXPECT_TRUE(std::holds_alternative<ast::Paragraph>(items.at(0).children.at(0)));
  // The item already has a paragraph when the HTML arrives, so it stays a block of its own.
  const Built after = build("- a\n  <div>\n");
  const auto& later = std::get<ast::List>(after.document.children.at(0)).items;
  EXPECT_TRUE(std::holds_alternative<ast::RawBlock>(later.at(0).children.back()));
}

TEST(MarkdownBuilder, CarrierPlaceholders) {
  const Built built =
      build("<!-- TOK12Z -->\n\n<!-- TOK+3Z math -->\n\nx <!-- TOK4Z --> y\n", false, "TOK");
  ASSERT_EQ(built.document.children.size(), 3u);
  const auto& first = std::get<ast::Paragraph>(built.document.children[0]);
  // A comment that holds the token, a number and `Z` turns into text in a paragraph.
  EXPECT_EQ(std::get<ast::Text>(first.children.at(0)).value, "TOK12Z");
  // With a `+` before the number the placeholder stays a comment block, and the word after it is
  // cut.
  EXPECT_EQ(std::get<ast::Comment>(built.document.children[1]).content, "TOK+3Z");
  const std::optional<std::string> token("TOK");
  EXPECT_FALSE(carrier_placeholder("<!-- TOKZ -->", token));
  EXPECT_FALSE(carrier_placeholder("<!-- TOK+Z -->", token));
  EXPECT_FALSE(carrier_placeholder("<!-- TOK-1Z -->", token));
  // This number is 2 to the power of 64, one more than an unsigned 64-bit integer can hold. The
  // one accepted below is the largest that fits, and blanks around the comment do no harm there.
  EXPECT_FALSE(carrier_placeholder("<!-- TOK18446744073709551616Z -->", token));
  EXPECT_TRUE(carrier_placeholder(" <!-- TOK18446744073709551615Z -->\n", token));
  // Without a token no comment is a placeholder, whatever its form.
  EXPECT_FALSE(carrier_placeholder("<!-- TOK1Z -->", std::nullopt));
}

TEST(MarkdownBuilder, DepthLimits) {
  const auto repeat = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  // The trees are also released on this stack, since each `Built` is destroyed inside the lambda.
  tovel::testing::run_on_small_stack([&] {
    // For quotes the limit is exact: 434 levels pass and 435 do not.
    EXPECT_FALSE(build(repeat(">", 434) + " a\n").too_deep);
    EXPECT_TRUE(build(repeat(">", 435) + " a\n").too_deep);
    EXPECT_FALSE(build(repeat("<i>", 434) + "a\n").too_deep);
    // The unclosed tags are tested at 434 and 440 only, so the values between are left open.
    EXPECT_TRUE(build(repeat("<i>", 440) + "a\n").too_deep);
    // 400 lists and 400 tags make 800 levels, far beyond the 435 quotes refused above, yet the
    // text must pass: block and inline depth are not added up.
    const Built deep =
        build(repeat("- ", 400) + repeat("<b>", 400) + "x" + repeat("</b>", 400) + "\n");
    EXPECT_FALSE(deep.too_deep);
    // The same for 300 quotes around 300 images. Each image has an explicit empty title, so the
    // title check in `build` also runs at every level.
    const Built images =
        build(repeat("> ", 300) + repeat("![", 300) + "a" + repeat("](x \"\")", 300) + "\n");
    EXPECT_FALSE(images.too_deep);
  });
}

}  // namespace
}  // namespace tovel::import::markdown::testing
