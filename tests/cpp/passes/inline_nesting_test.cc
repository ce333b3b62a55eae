/*
 * Checks enforce_no_nesting_inline, which keeps links from nesting inside links. The flag passed
 * with a list says whether that list already sits inside an anchor: with true, a resolved link
 * gives way to its children and an autolink to a text node; with false, a link stays and its
 * children are treated as anchor content. Trees are built with the shared helpers and compared
 * whole, positions included, except in the last test, which walks a deep result level by level.
 */
#include "passes/inline_nesting.h"

#include <gtest/gtest.h>

#include <string>

#include "model/ast.h"
#include "parse_passes_test_support.h"
#include "test_support.h"

namespace tovel::parse::inline_nesting_tests {
namespace {

using namespace passes;

using namespace pass_testing;

// The position is one fixed span whatever the children hold, so a link that survives the pass
// compares equal to one built by a second call. It does not describe the real extent of the link.
ast::Link link(ast::InlineList children, std::string href = "https://a") {
  return ast::Link{
      .href = std::move(href), .children = std::move(children), .pos = span(1, 1, 1, 9, 0, 8)};
}

// No href is set and the label sits in rare; that is how the pass can tell this link from one with
// a destination.
ast::Link unresolved(ast::InlineList children) {
  return ast::Link{.children = std::move(children), .rare = ast::LinkRare{.ref = std::string("r")}};
}

TEST(EnforceNoNestingInline, LinksInsideAnAnchorGiveWayToTheirText) {
  // Inside an anchor: the link is replaced by its text, a link in that text too.
  EXPECT_EQ(enforce_no_nesting_inline(
                inlines(text("a "), link(inlines(text("b"), link(inlines(text("c")))))), true),
            inlines(text("a "), text("b"), text("c")));
  // Emphasis around a nested link stays; the link goes.
  EXPECT_EQ(enforce_no_nesting_inline(
                inlines(ast::Emphasis{.children = inlines(link(inlines(text("b"))))}), true),
            inlines(ast::Emphasis{.children = inlines(text("b"))}));
  // An unresolved reference is written as text and stays a link node.
  EXPECT_EQ(enforce_no_nesting_inline(inlines(unresolved(inlines(text("r")))), true),
            inlines(unresolved(inlines(text("r")))));
}

TEST(EnforceNoNestingInline, OutsideAnAnchorLinksStayButTheirTextIsFlattened) {
  // The outer link stays, but its children are handled as if the flag were true: the nested link
  // leaves "y" and the nested autolink "h". The second autolink has no link around it and is kept.
  ast::InlineList list =
      inlines(link(inlines(text("x"), link(inlines(text("y"))), ast::AutoLink{.href = "h"})),
              ast::AutoLink{.href = "https://b", .text = "https://b"});
  EXPECT_EQ(enforce_no_nesting_inline(list, false),
            inlines(link(inlines(text("x"), text("y"), text("h"))),
                    ast::AutoLink{.href = "https://b", .text = "https://b"}));
}

TEST(EnforceNoNestingInline, AutolinksBecomeTheirAddress) {
  struct Case {
    const char* name;
    std::string href;
    ast::OptPos pos;
    std::string value;
    ast::OptPos text_pos;
  };
  const Case cases[] = {
      {"bare address", "https://x.org", span(1, 5, 1, 18, 4, 17), "https://x.org",
       span(1, 5, 1, 18, 4, 17)},
      {"angle brackets", "https://x.org", span(1, 5, 1, 20, 4, 19), "https://x.org",
       span(1, 6, 1, 19, 5, 18)},
      {"angle brackets over two lines", "https://x.org", span(1, 5, 2, 20, 4, 19), "https://x.org",
       std::nullopt},
      {"mail", "mailto:a@b.c", span(1, 1, 1, 8, 0, 7), "a@b.c", span(1, 2, 1, 7, 1, 6)},
      {"non-ASCII counted in code points", "https://\xC3\xA9.fr", span(1, 1, 1, 13, 0, 12),
       "https://\xC3\xA9.fr", span(1, 1, 1, 13, 0, 12)},
      {"other span", "https://x.org", span(1, 5, 1, 30, 4, 29), "https://x.org", std::nullopt},
      {"end before start", "h", span(1, 5, 1, 2, 4, 1), "h", std::nullopt},
      {"no position", "h", std::nullopt, "h", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The autolink's own text "shown" must not appear in the result: the value comes from href,
    // less "mailto:" for a mail address.
    EXPECT_EQ(enforce_no_nesting_inline(
                  inlines(ast::AutoLink{.href = c.href, .text = "shown", .pos = c.pos}), true),
              inlines(text(c.value, c.text_pos)));
  }
}

TEST(EnforceNoNestingInline, RubiesNotesAndOtherContainers) {
  // Both sides of a ruby pair are entered. A link without children still leaves one empty text
  // node, so the base does not become an empty list.
  ast::Ruby ruby{.pairs = {ast::RubyPair{.base = inlines(link(inlines())),
                                         .annotation = inlines(link(inlines(text("a"))))}}};
  EXPECT_EQ(enforce_no_nesting_inline(inlines(ruby), true),
            inlines(ast::Ruby{.pairs = {ast::RubyPair{.base = inlines(text("")),
                                                      .annotation = inlines(text("a"))}}}));
  // A link inside an inline note stays a link, even inside link text.
  ast::Footnote note{.inline_ = inlines(link(inlines(text("n"))))};
  EXPECT_EQ(enforce_no_nesting_inline(inlines(note), true), inlines(note));
  // The outer link gives way to its only child, the note, whose content does not count as anchor
  // content.
  EXPECT_EQ(enforce_no_nesting_inline(inlines(link(inlines(note))), true), inlines(note));

  ast::InlineList containers =
      inlines(ast::Span{.children = inlines(link(inlines(text("s"))))},
              ast::InlineExtension{.content = inlines(link(inlines(text("e"))))},
              ast::CriticInsert{.children = inlines(link(inlines(text("i"))))},
              ast::CriticDelete{.children = inlines(link(inlines(text("d"))))});
  EXPECT_EQ(enforce_no_nesting_inline(containers, true),
            inlines(ast::Span{.children = inlines(text("s"))},
                    ast::InlineExtension{.content = inlines(text("e"))},
                    ast::CriticInsert{.children = inlines(text("i"))},
                    ast::CriticDelete{.children = inlines(text("d"))}));
  // Kinds that are not entered keep what they hold.
  ast::InlineList kept =
      inlines(ast::CriticSubstitute{.new_ = inlines(link(inlines(text("k"))))},
              ast::Mention{.user = "bob"}, ast::CrossRef{.target = "t", .href = std::string("#t")});
  EXPECT_EQ(enforce_no_nesting_inline(kept, true), kept);
}

TEST(EnforceNoNestingInline, DeepNestingRunsOnASmallStack) {
  tovel::testing::run_on_small_stack([] {
    ast::InlineList list = inlines(text("core"));
    for (int depth = 0; depth < 200; ++depth) {
      // Each round adds one emphasis and one link, so the list is 400 nodes deep around "core" and
      // 200 links have to go.
      list = inlines(ast::Emphasis{.children = inlines(link(std::move(list)))});
    }
    ast::InlineList out = enforce_no_nesting_inline(std::move(list), true);
    const ast::InlineList* at = &out;
    int levels = 0;
    // The walk ends at the first node that is not an emphasis. It reads element 0 unchecked, so it
    // relies on the list at each level holding at least one node.
    while (const auto* emphasis = std::get_if<ast::Emphasis>(&(*at)[0])) {
      at = &emphasis->children;
      ++levels;
    }
    EXPECT_EQ(levels, 200);
    EXPECT_EQ(*at, inlines(text("core")));
  });
}

}  // namespace
}  // namespace tovel::parse::inline_nesting_tests
