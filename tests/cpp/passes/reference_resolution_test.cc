/*
 * Checks how reference links and images get their destination from link definitions and, for
 * collapsed references, from headings. Labels are first brought to a key by label_key. Definitions
 * can be looked up in two ways: through a stack of active sets, which with_active_link_defs pushes
 * for the length of a callback, or over a finished document with resolve_reference_links, which
 * also takes a heading index built beforehand.
 */
#include "passes/reference_resolution.h"

#include <gtest/gtest.h>

#include <string>

#include "model/ast.h"
#include "parse/inline/links.h"
#include "passes/crossref.h"
#include "parse_inline_test_support.h"
#include "parse_test_support.h"

namespace tovel::passes::reference_resolution::reference_resolution_tests {
namespace {

using parse::testing::describe;

TEST(LabelKey, CollapsesAndTrimsSpacesOnly) {
  struct Case {
    std::string_view label;
    std::string_view key;
  };
  // Only the space character is folded. In "a \n b" each space stands alone beside the line feed,
  // so nothing changes and the label is its own key.
  const Case cases[] = {
      {"  a   b  ", "a b"}, {"Ab", "Ab"}, {"a\tb", "a\tb"}, {"   ", ""}, {"", ""},
      {"a \n b", "a \n b"}, {" x", "x"},  {"x ", "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(label_key(c.label), c.key) << c.label;
    EXPECT_EQ(is_label_key(c.label), c.label == c.key) << c.label;
  }
}

LinkDef def(std::string destination, std::optional<std::string> title = std::nullopt,
            std::optional<ast::Attrs> attrs = std::nullopt) {
  return LinkDef{
      .destination = std::move(destination), .title = std::move(title), .attrs = std::move(attrs)};
}

TEST(ActiveLinkDefs, NestedSetsAreSeparateAndRestored) {
  EXPECT_FALSE(active_plain_link_destination("a"));
  ast::Attrs styled;
  styled.classes.push_back("c");
  const auto outer = with_active_link_defs(
      LinkDefMap{{"a", def("/outer", "T")}, {"s", def("/s", std::nullopt, styled)}}, [&] {
        // Lookups see the innermost set only: "a" from the outer set is not found here, and it can
        // be found again once the inner call has returned.
        const auto inner = with_active_link_defs(LinkDefMap{{"b", def("/inner")}}, [&] {
          EXPECT_FALSE(active_plain_link_destination("a"));
          // The result is dropped; the call matters because resolving a link with a reference sets
          // reference_seen, even if no definition matches.
          resolve_active_link(ast::Link{.rare = ast::LinkRare{.ref = std::string("nowhere")}});
          return active_plain_link_destination("  b ");
        });
        EXPECT_TRUE(inner.reference_seen);
        EXPECT_EQ(inner.result, (std::pair<std::string, std::optional<std::string>>{"/inner", {}}));
        EXPECT_EQ(inner.defs.size(), 1u);
        resolve_active_image(ast::Image{.src = "x"});
        // A definition with attributes is not plain.
        EXPECT_FALSE(active_plain_link_destination("s"));
        return active_plain_link_destination("a");
      });
  // The flag belongs to one set. The inner reference does not count for the outer set, and neither
  // does an image without a reference or a plain lookup.
  EXPECT_FALSE(outer.reference_seen);
  ASSERT_TRUE(outer.result);
  EXPECT_EQ(outer.result->first, "/outer");
  EXPECT_EQ(outer.result->second, "T");
  EXPECT_TRUE(ACTIVE_LINK_DEFS.empty());
}

TEST(ActiveLinkDefs, UnwindingPopsTheSet) {
  // The set has to be popped when the callback throws too, or later lookups would still find it on
  // top.
  EXPECT_THROW(with_active_link_defs(LinkDefMap{}, []() -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_TRUE(ACTIVE_LINK_DEFS.empty());
}

// A document of one paragraph holding the inlines of `text`, resolved against `defs` and the
// headings of `headings`.
std::string resolved(std::string_view text, const LinkDefMap& defs,
                     std::string_view headings = "") {
  ast::Document document;
  // The text goes last, so its paragraph is the last block, which the return statement relies on;
  // std::get throws if the text parses to another kind of block.
  document.children = parse::testing::parse_doc(std::string(headings) + "\n" + std::string(text));
  // The index is built from the parsed headings before any link is resolved, with text lookups on
  // so that a heading can be found by its wording.
  const CrossrefIndex index =
      heading_index(document.children, document.footnotes, HeadingIdSettings{},
                    {.text_lookups = true});
  resolve_reference_links(document, defs, index, parse::is_collapsed_reference);
  return describe(std::get<ast::Paragraph>(document.children.back()).children);
}

TEST(ResolveReferenceLinks, FillsFromDefinitions) {
  ast::Attrs attrs;
  attrs.id = "d";
  attrs.classes.push_back("base");
  const LinkDefMap defs{{"a b", def("/u", "T", attrs)}, {"p", def("/p")}};
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // "a  b" matches the key "a b", but ref keeps the label as written. Case and line feeds count,
  // so "A b" and "a\nb" find nothing and the destination stays empty. The link's own id wins over
  // the definition's, while classes are joined, the definition's first.
  const Case cases[] = {
      {"[x][a  b]", "link(/u title=T ref=a  b raw=[x][a  b])[\"x\"]{#d .base}"},
      {"[x][A b]", "link( ref=A b raw=[x][A b])[\"x\"]"},
      {"[x][a\nb]", "link( ref=a\nb raw=[x][a\nb])[\"x\"]"},
      {"[x][p]", "link(/p ref=p raw=[x][p])[\"x\"]"},
      {"[x][a b]{#mine .own}",
       "link(/u title=T ref=a b raw=[x][a b]{#mine .own})[\"x\"]{#mine .base .own}"},
      {"![i][a b]", "img(/u alt=i title=T ref=a b raw=![i][a b]){#d .base}"},
      {"![i][none]", "img( alt=i ref=none raw=![i][none])"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolved(c.text, defs), c.expected) << c.text;
}

TEST(ResolveReferenceLinks, CollapsedReferencesFallBackToHeadings) {
  const std::string headings = "# Intro\n\n# Other\n";
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // Only the collapsed form falls back to headings: "[Intro][Intro]" has the same label as
  // "[Intro][]" and still stays unresolved.
  const Case cases[] = {
      {"[Intro][]", "link(#Intro ref=Intro raw=[Intro][])[\"Intro\"]"},
      {"[Intro][Intro]", "link( ref=Intro raw=[Intro][Intro])[\"Intro\"]"},
      {"[`Intro`][]", "link(#Intro ref=Intro raw=[`Intro`][])[code(Intro)]"},
      {"[Nowhere][]", "link( ref=Nowhere raw=[Nowhere][])[\"Nowhere\"]"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolved(c.text, {}, headings), c.expected) << c.text;
  // A definition wins over a heading of the same text.
  EXPECT_EQ(resolved("[Intro][]", LinkDefMap{{"Intro", def("/def")}}, headings),
            "link(/def ref=Intro raw=[Intro][])[\"Intro\"]");
}

}  // namespace
}  // namespace tovel::passes::reference_resolution::reference_resolution_tests
