#include "commonmark/parser.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commonmark/html_writer.h"
#include "test_support.h"

namespace tovel::commonmark::parser_tests {
namespace {

using tovel::testing::run_on_small_stack;

std::vector<Event> events_of(std::string_view text, Options options = {},
                             BrokenLinkCallback callback = {}) {
  Parser parser(text, options, std::move(callback));
  return parse_all(parser);
}

TEST(ReferenceDefinitions, LookUpByTheParsersOwnLabelMatching) {
  const std::string text =
      "[Foo  Bar]: /a 'A'\n[foo bar]: /second\n[ẞ]: /sharp\n[e]: /e \"\"\n[n]: </n x>\n\n"
      "[x]\n";
  Parser parser(text, {});
  const ReferenceDefinitions& defs = parser.reference_definitions();
  // The first definition of a label wins; later ones are not collected.
  ASSERT_EQ(defs.all().size(), 4u);
  const ReferenceDefinition* foo = defs.find("FOO\n  bar");
  ASSERT_NE(foo, nullptr);
  EXPECT_EQ(foo->label, "Foo  Bar");
  EXPECT_EQ(foo->destination, "/a");
  ASSERT_TRUE(foo->title.has_value());
  EXPECT_EQ(*foo->title, "A");
  EXPECT_EQ(text.substr(foo->start, foo->end - foo->start), "[Foo  Bar]: /a 'A'");
  // Unicode case folding: "ẞ" matches "ss".
  ASSERT_NE(defs.find("SS"), nullptr);
  EXPECT_EQ(defs.find("SS")->destination, "/sharp");
  // An empty title is present; no title is absent.
  ASSERT_NE(defs.find("e"), nullptr);
  ASSERT_TRUE(defs.find("e")->title.has_value());
  EXPECT_EQ(*defs.find("e")->title, "");
  ASSERT_NE(defs.find("n"), nullptr);
  EXPECT_FALSE(defs.find("n")->title.has_value());
  EXPECT_EQ(defs.find("n")->destination, "/n x");
  EXPECT_EQ(defs.find("missing"), nullptr);
}

TEST(Parser, HandsOutEventsOneAtATime) {
  Parser parser("# a\n\nb *c*\n", {});
  std::vector<EventKind> kinds;
  while (const Event* e = parser.next()) kinds.push_back(e->kind);
  // Heading (start, text, end), paragraph (start, text, emphasis start, text, end, end).
  EXPECT_EQ(kinds.size(), 9u);
  EXPECT_EQ(parser.next(), nullptr);
}

// A reader may take the events a run at a time (`next_run`) or one by one, and mix the two:
// the stream is the same, across leaves long enough to be handed out in several chunks.
TEST(Parser, RunsHandOutTheSameStreamAsSingleEvents) {
  std::string text = "# h {#i .c k=v}\n\n| a | b |\n|:-|-:|\n| x | [l](/u 't') |\n\n3. n\n\n";
  for (int i = 0; i < 700; ++i) text += "*e* `c` ";
  text += "\n\n> q\n";
  const Options options = Option::kTables | Option::kHeadingAttributes;
  // Both parsers stay alive: the events' payloads live in them.
  Parser one_by_one(text, options);
  const std::vector<Event> single = parse_all(one_by_one);
  Parser parser(text, options);
  std::vector<Event> mixed;
  bool by_run = true;
  for (;;) {
    if (by_run) {
      const std::span<const Event> run = parser.next_run();
      if (run.empty()) break;
      mixed.insert(mixed.end(), run.begin(), run.end());
    } else {
      const Event* e = parser.next();
      if (e == nullptr) break;
      mixed.push_back(*e);
    }
    by_run = !by_run;
  }
  EXPECT_TRUE(parser.next_run().empty());
  ASSERT_EQ(mixed.size(), single.size());
  ASSERT_GT(single.size(), 3000u);
  for (std::size_t i = 0; i < single.size(); ++i) {
    const Event& a = single[i];
    const Event& b = mixed[i];
    ASSERT_EQ(a.kind, b.kind) << i;
    ASSERT_EQ(a.tag, b.tag) << i;
    ASSERT_EQ(a.start, b.start) << i;
    ASSERT_EQ(a.end, b.end) << i;
    ASSERT_EQ(a.text, b.text) << i;
  }
}

// The payloads of different tags share storage; each reads as written on its own tag, and
// every one reads empty on an event that has none.
TEST(Parser, EachTagReadsItsOwnPayload) {
  const std::string text = "# h {#i .c k=v}\n\n| a | b |\n|:-|-:|\n| x | [l](/u 't') |\n\n3. n\n";
  Parser parser(text, Option::kTables | Option::kHeadingAttributes);
  const auto events = parse_all(parser);
  std::size_t checked = 0;
  for (const Event& e : events) {
    if (e.kind != EventKind::kStart) continue;
    switch (e.tag) {
      case Tag::kHeading:
        EXPECT_EQ(e.id, "i");
        ASSERT_EQ(e.classes.size(), 1u);
        EXPECT_EQ(e.classes[0], "c");
        ASSERT_EQ(e.attributes.size(), 1u);
        EXPECT_EQ(e.attributes[0].key, "k");
        EXPECT_EQ(e.attributes[0].value, "v");
        ++checked;
        break;
      case Tag::kTable: {
        const std::span<const Alignment> aligns = e.alignments;
        EXPECT_EQ(std::vector<Alignment>(aligns.begin(), aligns.end()),
                  (std::vector<Alignment>{Alignment::kLeft, Alignment::kRight}));
        ++checked;
        break;
      }
      case Tag::kLink:
        EXPECT_EQ(e.destination, "/u");
        EXPECT_EQ(e.title, "t");
        ++checked;
        break;
      case Tag::kList:
        EXPECT_TRUE(e.has_number);
        EXPECT_EQ(e.number, 3u);
        ++checked;
        break;
      default:
        EXPECT_TRUE(e.destination.empty());
        EXPECT_TRUE(e.title.empty());
        EXPECT_TRUE(e.classes.empty());
        EXPECT_TRUE(e.attributes.empty());
        EXPECT_TRUE(e.alignments.empty());
        EXPECT_EQ(e.number, 0u);
        break;
    }
  }
  EXPECT_EQ(checked, 4u);
}

// The inline events of a table's cells grow the event queue while the row and cell starts
// wait for their ends; every end must still match its start (this read freed memory once).
TEST(Parser, EndsMatchTheirStartsAcrossLongTableRows) {
  std::string text = "| a | b |\n|---|---|\n";
  for (int row = 0; row < 3; ++row) {
    text += "|";
    for (int cell = 0; cell < 2; ++cell) {
      for (int i = 0; i < 40; ++i) text += " *e* `c` x";
      text += " |";
    }
    text += "\n";
  }
  std::vector<Event> open;
  std::size_t ends = 0;
  for (const Event& e : events_of(text, Option::kTables)) {
    if (e.kind == EventKind::kStart) open.push_back(e);
    if (e.kind != EventKind::kEnd) continue;
    ASSERT_FALSE(open.empty());
    EXPECT_EQ(e.tag, open.back().tag);
    EXPECT_EQ(e.start, open.back().start);
    EXPECT_EQ(e.end, open.back().end);
    open.pop_back();
    ++ends;
  }
  EXPECT_TRUE(open.empty());
  EXPECT_GT(ends, 240u);  // 40 emphasis spans in each of 6 cells, and the cells and rows
}

TEST(Parser, CallbackSpanEqualsTheLinkStartRange) {
  std::vector<BrokenLink> seen;
  const std::string text = "[e][] and [x][y]\n";
  // The parser stays alive: the events' payloads live in it.
  Parser parser(text, {}, [&](const BrokenLink& link) {
    seen.push_back(link);
    return std::optional<LinkAnswer>(LinkAnswer{"/to", ""});
  });
  const auto events = parse_all(parser);
  ASSERT_EQ(seen.size(), 2u);
  std::vector<const Event*> starts;
  for (const Event& e : events) {
    if (e.kind == EventKind::kStart && e.tag == Tag::kLink) starts.push_back(&e);
  }
  ASSERT_EQ(starts.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(starts[i]->start, seen[i].start);
    EXPECT_EQ(starts[i]->end, seen[i].end);
    EXPECT_EQ(starts[i]->destination, "/to");
  }
  EXPECT_EQ(text.substr(seen[0].start, seen[0].end - seen[0].start), "[e]");
  EXPECT_EQ(starts[0]->link_type, LinkType::kCollapsedUnknown);
  EXPECT_EQ(seen[1].reference, "y");
  EXPECT_EQ(starts[1]->link_type, LinkType::kReferenceUnknown);
}

TEST(Parser, PayloadsOutliveTheCallsThatMadeThem) {
  Parser parser("&amp; [a](/u \"t&amp;\") `b\nc`\n", {});
  std::vector<Event> events;
  while (const Event* e = parser.next()) events.push_back(*e);
  bool seen_title = false;
  for (const Event& e : events) {
    if (e.kind == EventKind::kStart && e.tag == Tag::kLink) {
      EXPECT_EQ(e.title, "t&");
      seen_title = true;
    }
    if (e.kind == EventKind::kCode) EXPECT_EQ(e.text, "b c");
  }
  EXPECT_TRUE(seen_title);
  EXPECT_EQ(events[1].text, "&");
}

TEST(Parser, DeepNestingRunsOnASmallStack) {
  for (const std::string& unit : {std::string(">"), std::string("- "), std::string("1. ")}) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += unit;
    text += "x\n";
    run_on_small_stack([&] {
      Parser parser(text, Option::kTables | Option::kFootnotes);
      std::size_t depth = 0;
      std::size_t deepest = 0;
      while (const Event* e = parser.next()) {
        if (e->kind == EventKind::kStart) deepest = std::max(deepest, ++depth);
        if (e->kind == EventKind::kEnd) --depth;
      }
      EXPECT_EQ(depth, 0u);
      EXPECT_GE(deepest, 100000u);
      EXPECT_FALSE(markdown_to_html(text, {}).empty());
    });
  }
}

TEST(HtmlWriter, WritesARewrittenSequence) {
  // Events a caller made up or rewrote: the writer needs no parser behind them.
  std::vector<Event> events;
  Event p;
  p.kind = EventKind::kStart;
  p.tag = Tag::kParagraph;
  events.push_back(p);
  Event text;
  text.kind = EventKind::kText;
  text.text = "a < b";
  events.push_back(text);
  Event link = p;
  link.tag = Tag::kLink;
  link.link_type = LinkType::kEmail;
  link.destination = "x@y";
  events.push_back(link);
  text.text = "mail";
  events.push_back(text);
  Event end_link = link;
  end_link.kind = EventKind::kEnd;
  events.push_back(end_link);
  Event end_p = p;
  end_p.kind = EventKind::kEnd;
  events.push_back(end_p);
  std::string html;
  write_html(events, html);
  EXPECT_EQ(html, "<p>a &lt; b<a href=\"mailto:x@y\">mail</a></p>\n");
  // Unbalanced and truncated sequences still write what they hold.
  std::string partial;
  write_html(std::span<const Event>(events.data(), 3), partial);
  EXPECT_EQ(partial, "<p>a &lt; b<a href=\"mailto:x@y\">");
  std::string ends;
  write_html(std::span<const Event>(events.data() + 4, 2), ends);
  EXPECT_EQ(ends, "</a></p>\n");
}

TEST(HtmlWriter, ImageAltTextAndFootnoteNumbers) {
  EXPECT_EQ(markdown_to_html("![a *b* `c`](/i \"t\")\n", {}),
            "<p><img src=\"/i\" alt=\"a b c\" title=\"t\" /></p>\n");
  EXPECT_EQ(markdown_to_html("x[^b] y[^a]\n\n[^a]: A\n[^b]: B\n", Option::kFootnotes),
            "<p>x<sup class=\"footnote-reference\"><a href=\"#b\">1</a></sup> "
            "y<sup class=\"footnote-reference\"><a href=\"#a\">2</a></sup></p>\n"
            "<div class=\"footnote-definition\" id=\"a\"><sup "
            "class=\"footnote-definition-label\">2</sup>\n<p>A</p>\n</div>\n"
            "<div class=\"footnote-definition\" id=\"b\"><sup "
            "class=\"footnote-definition-label\">1</sup>\n<p>B</p>\n</div>\n");
}

TEST(Options, UnknownBitsAreIgnored) {
  const Options options = Options::from_bits(0xFFFFFFFFu);
  EXPECT_TRUE(options.has(Option::kTables));
  EXPECT_EQ(options.bits(), Options::kKnownBits);
  EXPECT_EQ(Options::none().bits(), 0u);
}

}  // namespace
}  // namespace tovel::commonmark::parser_tests
