#include "import/markdown/prepasses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commonmark/parser.h"

namespace tovel::import::markdown {
namespace {

namespace cm = commonmark;

const cm::Options kImportOptions = cm::Option::kTables | cm::Option::kFootnotes |
                                   cm::Option::kStrikethrough | cm::Option::kTaskLists;

// The parser's events of a text, each as "kind:tag:text" with the link type for links.
std::vector<const cm::Event*> events_of(cm::Parser& parser, std::vector<cm::Event>& store) {
  store = cm::parse_all(parser);
  std::vector<const cm::Event*> out;
  for (const cm::Event& e : store) out.push_back(&e);
  return out;
}

bool has_link(std::string_view text, cm::LinkType type) {
  cm::Parser parser(text, kImportOptions);
  while (const cm::Event* e = parser.next()) {
    if (e->kind == cm::EventKind::kStart && e->tag == cm::Tag::kLink && e->link_type == type) {
      return true;
    }
  }
  return false;
}

std::string heading_text(std::string_view text) {
  cm::Parser parser(text, kImportOptions);
  std::string out;
  bool in_heading = false;
  while (const cm::Event* e = parser.next()) {
    if (e->tag == cm::Tag::kHeading && e->kind != cm::EventKind::kText) {
      in_heading = e->kind == cm::EventKind::kStart;
    } else if (in_heading && e->kind == cm::EventKind::kText) {
      out += e->text;
    }
  }
  return out;
}

// Each pass corrects one reading of the parser; these pins show when a parser change makes a
// pass a no-op or a misfire.
TEST(MarkdownPrepasses, ParserReadingsThePassesCorrect) {
  // A tab before the closing run keeps the run as heading text.
  EXPECT_EQ(heading_text("# a\t#\n"), "a\t#");
  EXPECT_EQ(heading_text("# a #\n"), "a");
  // In a cell, an e-mail autolink holding "\|" is text.
  EXPECT_FALSE(has_link("| h |\n|---|\n| <a\\|b@c.de> |\n", cm::LinkType::kEmail));
  EXPECT_TRUE(has_link("| h |\n|---|\n| <http://a\\|b> |\n", cm::LinkType::kAutolink));
  // Refused destinations are text.
  EXPECT_FALSE(has_link("[a](foo(bar )\n", cm::LinkType::kInline));
  EXPECT_FALSE(has_link("[a](<b\\\nc>)\n", cm::LinkType::kInline));
  EXPECT_TRUE(has_link("[a](<uuuuuu>)\n", cm::LinkType::kInline));
  // Only angle-bracket autolinks are links.
  EXPECT_FALSE(has_link("http://a.com\n", cm::LinkType::kAutolink));
  // Single tildes pair only where both sides flank.
  std::vector<cm::Event> store;
  const auto strikes = [&](std::string_view text) {
    cm::Parser parser(text, kImportOptions);
    int n = 0;
    for (const cm::Event* e : events_of(parser, store)) {
      n += e->kind == cm::EventKind::kStart && e->tag == cm::Tag::kStrikethrough;
    }
    return n;
  };
  EXPECT_EQ(strikes("a~b~c"), 0);
  EXPECT_EQ(strikes("a<!---->~<!---->b<!---->~<!---->c"), 1);
}

TEST(MarkdownPrepasses, HeadingTabRepair) {
  const auto repaired = [](std::string_view text) {
    return repair_heading_tabs(text, kImportOptions).value_or("(none)");
  };
  EXPECT_EQ(repaired("# a\t#\t\n"), "# a # \n");
  EXPECT_EQ(repaired("# a #\t\n"), "# a # \n");
  EXPECT_EQ(repaired("# a\t##\t \t\nb\tc\n"), "# a ##   \nb\tc\n");
  // A "#" glued to a word, a heading of "#" only, tabs elsewhere, and no tab at all.
  EXPECT_EQ(repaired("# a#\t\n"), "(none)");
  EXPECT_EQ(repaired("##\t\n"), "(none)");
  EXPECT_EQ(repaired("a\t#\n"), "(none)");
  EXPECT_EQ(repaired("# a #\n"), "(none)");
}

TEST(MarkdownPrepasses, TableEmailAutolinkRepair) {
  const auto repaired = [](std::string_view text) {
    return normalize_table_email_autolinks(text, kImportOptions).value_or("(none)");
  };
  EXPECT_EQ(repaired("| h |\n|---|\n| <a\\|b@c.de> |\n"),
            "| h |\n|---|\n| [a\\|b\\@c\\.de](mailto:a%7Cb@c.de) |\n");
  EXPECT_EQ(repaired("| h |\n|---|\n| <a&\\|b@c.de> |\n"),
            "| h |\n|---|\n| [a\\&\\|b\\@c\\.de](mailto:a%26%7Cb@c.de) |\n");
  // Outside a table, without "\|", after an escaping backslash, inside a code span.
  EXPECT_EQ(repaired("<a\\|b@c.de> x | y\n"), "(none)");
  EXPECT_EQ(repaired("| h |\n|---|\n| <ab@c.de> \\| |\n"), "(none)");
  EXPECT_EQ(repaired("| h |\n|---|\n| \\<a\\|b@c.de> |\n"), "(none)");
  EXPECT_EQ(repaired("| h |\n|---|\n| `x <a\\|b@c.de>` |\n"), "(none)");
}

TEST(MarkdownPrepasses, NativeDestinations) {
  EXPECT_FALSE(prepare_native_destinations("no links", kImportOptions).text);
  // Cut off at the space with a parenthesis open.
  const NativeDestinations raw = prepare_native_destinations("[a](foo(bar )", kImportOptions);
  ASSERT_TRUE(raw.text);
  EXPECT_EQ(*raw.text, "[a](uuuuuuu )");
  EXPECT_EQ(raw.destinations.at(0), "foo(bar");
  EXPECT_FALSE(prepare_native_destinations("[a](foo(bar))", kImportOptions).text);
  // Images are keyed at their "!"; an escaped "!" makes a link.
  const NativeDestinations image = prepare_native_destinations("x ![a](f(b )", kImportOptions);
  EXPECT_EQ(image.destinations.count(2), 1u);
  const NativeDestinations escaped = prepare_native_destinations("x \\![a](f(b )", kImportOptions);
  EXPECT_EQ(escaped.destinations.count(4), 1u);
  // An angle destination continued in a list item keeps the backslash and the line feed and
  // loses the continuation indentation; the filled lines join.
  const std::string item = "- [a](<x\\\n  y>)\n";
  const NativeDestinations angle = prepare_native_destinations(item, kImportOptions);
  ASSERT_TRUE(angle.text);
  EXPECT_EQ(angle.destinations.at(2), "x\\\ny");
  EXPECT_EQ(angle.text->size(), item.size());
  EXPECT_EQ(*angle.text, "- [a](uuuuuuuu)\n");
  const NativeDestinations quoted =
      prepare_native_destinations("> [a](<x\\\n> y>)\n", kImportOptions);
  EXPECT_EQ(quoted.destinations.at(2), "x\\\ny");
  // Code, raw HTML, a blank line between "[" and "](", and an inactive outer bracket.
  for (const char* text :
       {"`[a](foo(bar )`", "```\n[a](foo(bar )\n```\n", "<div>\n[a](foo(bar )\n</div>\n",
        "[a\n\n](foo(bar )", "[[b](c) x](foo(bar )"}) {
    EXPECT_TRUE(prepare_native_destinations(text, kImportOptions).destinations.empty()) << text;
  }
  // A rewrite that still gives no inline link is undone.
  EXPECT_FALSE(prepare_native_destinations("[a](f(b\n\nc )", kImportOptions).text);
}

}  // namespace
}  // namespace tovel::import::markdown
