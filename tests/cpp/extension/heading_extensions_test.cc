// Internals of the heading extensions that the Python API cannot reach: heading ids that
// follow the writer's renaming of headings without a stored id, the nested list builder, the
// reference matcher, and the level shift on carriers built by other extensions.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "extension/heading_level_shift.h"
#include "extension/heading_permalinks.h"
#include "extension/heading_reference.h"
#include "extension/table_of_contents.h"
#include "model/ast.h"
#include "model/extension.h"
#include "model/options.h"
#include "render/html/pass.h"
#include "tree_builders.h"

namespace tovel::extension::heading_extension_tests {
namespace {

using testing::blocks;
using testing::heading;
using testing::id_attrs;
using testing::inlines;
using testing::paragraph;
using testing::text;

// Returns the first capture group of every match in order, so the pattern needs at least one
// group. The regex is a named local because the iterators keep referring to it.
std::vector<std::string> all_matches(const std::string& html, const std::string& pattern) {
  std::vector<std::string> out;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator();
       ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

// Headings without a stored id (a tree not made by the parser) get the slug the writer gives
// them, kept clear of ids the author wrote elsewhere; the links must agree with the writer.
TEST(HeadingLinkIds, LinksFollowTheIdsTheWriterGivesHeadingsWithoutOne) {
  // The paragraph owns "Intro", so the first heading becomes "Intro-2". The next one skips
  // "Intro-3", which a later heading has stored, and gets "Intro-4"; the last gets "Intro-5". Ids
  // written further down must therefore be known before the first slug is given out.
  ast::Document document;
  ast::Paragraph authored{.children = inlines(text("taken"))};
  authored.attrs = id_attrs("Intro");
  document.children = blocks(heading("Intro"), std::move(authored), heading("Intro"),
                             heading("Other", id_attrs("Intro-3")), heading("Intro"));
  TableOfContents toc;
  HeadingPermalinks permalinks;
  Options options;
  options.sections = false;
  // The options hold pointers to these two objects, so both must live until the rendering is done.
  options.extensions = {&toc, &permalinks};
  const BeforeRenderContext context{options, false, true};
  // Both steps run by hand before the writer, so they have to work out the ids without seeing the
  // HTML.
  document = toc.before_render(std::move(document), context);
  document = permalinks.before_render(std::move(document), context);
  const auto html = render::html::render_html_owned_with_options(std::move(document), options);
  ASSERT_TRUE(html.has_value());
  const std::vector<std::string> written = all_matches(*html, "<h1 id=\"([^\"]*)\"");
  EXPECT_EQ(written, (std::vector<std::string>{"Intro-2", "Intro-4", "Intro-3", "Intro-5"}));
  // Contents links are recognised by the list item before them and permalinks by their class, so
  // each list is compared with the heading ids separately.
  EXPECT_EQ(all_matches(*html, "<li><a href=\"#([^\"]*)\""), written);
  EXPECT_EQ(all_matches(*html, "href=\"#([^\"]*)\" class=\"permalink\""), written);
}

// A deeper entry opens a list inside the item before it, and that item is closed only after the
// nested list ends. The size of the jump does not matter: from level 1 to level 6 opens a single
// list.
TEST(TableOfContents, NestedListsOpenOnePerDeeperLevel) {
  const auto entry = [](std::string id, std::uint8_t level) {
    return TocEntry{inlines(text(id)), id, level};
  };
  const auto plain = [](const ast::InlineList& title) {
    return std::get<ast::Text>(title.front()).value;
  };
  const std::vector<TocEntry> spec = {entry("a", 2), entry("b", 3), entry("c", 3), entry("d", 2)};
  EXPECT_EQ(build_list(spec, "ul", plain),
            "<ul>\n<li><a href=\"#a\">a</a>\n<ul>\n<li><a href=\"#b\">b</a></li>\n"
            "<li><a href=\"#c\">c</a></li>\n</ul>\n</li>\n<li><a href=\"#d\">d</a></li>\n</ul>\n");
  // "y" is shallower than the first entry, but there is no outer list to return to, so it
  // continues the same one.
  const std::vector<TocEntry> shallower = {entry("x", 3), entry("y", 1), entry("z", 6)};
  EXPECT_EQ(build_list(shallower, "ol", plain),
            "<ol>\n<li><a href=\"#x\">x</a></li>\n<li><a href=\"#y\">y</a>\n<ol>\n"
            "<li><a href=\"#z\">z</a></li>\n</ol>\n</li>\n</ol>\n");
  EXPECT_EQ(build_list({}, "ul", plain), "");
}

TEST(TableOfContents, TitlesLoseBidirectionalControlsAndOuterSpace) {
  const std::vector<TocEntry> entries = {TocEntry{{}, "a", 1}};
  const auto title = [](const ast::InlineList&) {
    // The literal is split because a hex escape takes in all hex digits that follow it, and the
    // "e" of "evil" would count as one.
    return std::string(
        " \xE2\x80\xAE"
        "evil\xE2\x81\xA6 ");  // U+202E ... U+2066
  };
  EXPECT_EQ(build_list(entries, "ul", title), "<ul>\n<li><a href=\"#a\">evil</a></li>\n</ul>\n");
}

// An absent label falls back to the default text, but an empty one removes the aria-label
// altogether, so the two must stay distinct.
TEST(TableOfContents, TheLabelMapNamesTheNavigation) {
  const TableOfContents toc;
  const struct {
    std::optional<std::string> label;
    std::string opening;
  } cases[] = {
      {std::nullopt, "<nav class=\"toc\" aria-label=\"Table of contents\">\n"},
      {"Contents & more", "<nav class=\"toc\" aria-label=\"Contents &amp; more\">\n"},
      {"", "<nav class=\"toc\">\n"},
  };
  for (const auto& c : cases) {
    Options options;
    if (c.label) options.labels.emplace("tocNav", *c.label);
    ast::Document document;
    document.children = blocks(heading("A"));
    document = toc.before_render(std::move(document), {options});
    // The navigation is placed ahead of the heading, so it is the front block.
    const auto& raw = std::get<ast::RawBlock>(document.children.front());
    EXPECT_TRUE(raw.content.starts_with(c.opening)) << raw.content;
  }
}

// The closing brackets are the first "]]", so "[[a]]]" ends at 5 and leaves one bracket over. A
// single "]" is allowed in the display text but not in the target. Both parts are trimmed; an
// empty display falls back to the target, while an empty target or one starting with "#" gives no
// match.
TEST(HeadingReference, MatchesDoubleBracketsWithATarget) {
  const HeadingReference extension;
  Options options;
  BracketPairCell pairs;
  const MatcherContext context{options, std::nullopt, pairs};
  const struct {
    std::string_view text;
    std::optional<std::string> target;
    std::string display;
    std::size_t end;
  } cases[] = {
      {"[[Intro]] x", "Intro", "Intro", 9},
      {"[[ Intro | the start ]]", "Intro", "the start", 23},
      {"[[Intro|]]", "Intro", "Intro", 10},
      {"[[a|b]c]]", "a", "b]c", 9},
      {"[[a]]]", "a", "a", 5},
      {"[[#intro]]", std::nullopt, "", 0},
      {"[[]]", std::nullopt, "", 0},
      {"[[|x]]", std::nullopt, "", 0},
      {"[[a]b]]", std::nullopt, "", 0},
      {"[[  |x]]", std::nullopt, "", 0},
      {"[[open", std::nullopt, "", 0},
      {"[x]]", std::nullopt, "", 0},
  };
  for (const auto& c : cases) {
    const auto found = extension.match_inline(c.text, 0, context);
    ASSERT_EQ(found.has_value(), c.target.has_value()) << c.text;
    if (!found) continue;
    // The end is the offset just past the closing brackets: "[[Intro]]" is nine characters long,
    // so matching stops before " x".
    EXPECT_EQ(found->end, c.end) << c.text;
    const auto& link = std::get<ast::Link>(found->node);
    // The match leaves the address empty and stores the target only in the data attribute.
    EXPECT_EQ(link.href, "");
    EXPECT_EQ(std::get<ast::Text>(link.children.front()).value, c.display) << c.text;
    EXPECT_EQ(link.attrs->key_values.at("data-heading-ref"), *c.target) << c.text;
    EXPECT_EQ(link.attrs->classes, std::vector<std::string>{"heading-ref"});
  }
}

// A shift of 9 takes level 1 far past the limit, so the result is held at 6. The shift reaches a
// heading in a quote that is a figure's target, but does not enter the foreign carrier, whose
// heading stays at 1.
TEST(HeadingLevelShift, LeavesCarriersOfOtherExtensionsAlone) {
  ast::Document document;
  document.children = blocks(
      heading("a"), ast::ExtensionContainer{.kind = "tovel-x", .children = blocks(heading("b"))},
      ast::Figure{.target = ast::BlockQuote{.children = blocks(heading("c"))}});
  Options options;
  document = HeadingLevelShift(9).before_render(std::move(document), {options});
  EXPECT_EQ(std::get<ast::Heading>(document.children[0]).level, 6);
  const auto& carrier = std::get<ast::ExtensionContainer>(document.children[1]);
  EXPECT_EQ(std::get<ast::Heading>(carrier.children[0]).level, 1);
  const auto& figure = std::get<ast::Figure>(document.children[2]);
  const auto& quote = std::get<ast::BlockQuote>(*figure.target);
  EXPECT_EQ(std::get<ast::Heading>(quote.children[0]).level, 6);
}

}  // namespace
}  // namespace tovel::extension::heading_extension_tests
