#include "import/markdown_strike.h"

#include <gtest/gtest.h>

#include <string>

#include "commonmark/parser.h"

namespace tovel::import::markdown_strike {
namespace {

namespace cm = commonmark;

const cm::Options kImportOptions = cm::Option::kTables | cm::Option::kFootnotes |
                                   cm::Option::kStrikethrough | cm::Option::kTaskLists;

TEST(MarkdownStrike, WrapsLoneTildesInsideWords) {
  const PreparedStrikes p = prepare("a~b", kImportOptions);
  EXPECT_EQ(p.text("a~b"), "a<!---->~<!---->b");
  EXPECT_EQ(p.comment_starts, (std::vector<std::size_t>{1, 9}));
  EXPECT_EQ(p.to_input(8), 1u);
  EXPECT_EQ(p.to_input(16), 2u);
  EXPECT_EQ(p.to_input(1), 1u);
  // A run of two, white space or punctuation beside it, an edge of the text, code, raw HTML
  // and autolinks: unchanged and not copied.
  for (const char* text :
       {"a~~b", "a ~b", "a~ b", "a~.b", "~a", "a~", "`a~b`", "```\na~b\n```\n",
        "<div>\na~b\n</div>\n", "x <span title=\"a~b\"> y", "<http://a.com/a~b>"}) {
    const PreparedStrikes kept = prepare(text, kImportOptions);
    EXPECT_FALSE(kept.inserted_text) << text;
    EXPECT_TRUE(kept.comment_starts.empty()) << text;
  }
  // Inside an ordinary link's text it is wrapped; non-ASCII letters count as word characters.
  EXPECT_TRUE(prepare("[a~b](c)", kImportOptions).inserted_text);
  EXPECT_TRUE(prepare("\xC3\xA9~\xC3\xA9", kImportOptions).inserted_text);
  EXPECT_FALSE(prepare("\xE2\x80\x94~a", kImportOptions).inserted_text);  // an em dash is P
}

TEST(MarkdownStrike, BrokenReferenceIsAnsweredFromTheFirstParse) {
  const std::string text = "[a~b] and ![a~b]\n\n[a~b]: /d \"\"\n";
  const PreparedStrikes p = prepare(text, kImportOptions);
  ASSERT_TRUE(p.inserted_text);
  const std::string_view parsed = p.text(text);
  cm::Parser parser(parsed, kImportOptions,
                    [&p](const cm::BrokenLink& link) { return p.reference(link); });
  int links = 0, images = 0;
  while (const cm::Event* e = parser.next()) {
    if (e->kind != cm::EventKind::kStart) continue;
    if (e->tag == cm::Tag::kLink || e->tag == cm::Tag::kImage) {
      EXPECT_EQ(e->destination, "/d");
      (e->tag == cm::Tag::kLink ? links : images)++;
    }
  }
  EXPECT_EQ(links, 1);
  EXPECT_EQ(images, 1);
  // The explicit empty title is known; an image is stored with and without its "!".
  const auto found = p.references.find({0, 5});
  ASSERT_NE(found, p.references.end());
  EXPECT_TRUE(found->second.title_written);
  EXPECT_TRUE(p.references.contains({10, 16}));
  EXPECT_TRUE(p.references.contains({11, 16}));
}

TEST(MarkdownStrike, LiteralUnderscores) {
  const auto answer = [](std::string_view text, cm::Tag tag, cm::EventKind kind, std::size_t s,
                         std::size_t e) {
    cm::Event event;
    event.kind = kind;
    event.tag = tag;
    LiteralUnderscores literal(text);
    return literal(event, s, e);
  };
  using R = std::optional<std::pair<std::size_t, std::size_t>>;
  // "a~_b_~c": the runs stand inside a word once the tildes are skipped.
  EXPECT_EQ(answer("a~_b_~c", cm::Tag::kEmphasis, cm::EventKind::kStart, 2, 5), R({2, 3}));
  EXPECT_EQ(answer("a~_b_~c", cm::Tag::kEmphasis, cm::EventKind::kEnd, 2, 5), R({4, 5}));
  EXPECT_EQ(answer("_b_", cm::Tag::kEmphasis, cm::EventKind::kStart, 0, 3), std::nullopt);
  EXPECT_EQ(answer("a~*b*~c", cm::Tag::kEmphasis, cm::EventKind::kStart, 2, 5), std::nullopt);
  EXPECT_EQ(answer(" ~__b__~ ", cm::Tag::kStrong, cm::EventKind::kStart, 2, 7), std::nullopt);
  EXPECT_EQ(answer("a~__b__~c", cm::Tag::kStrong, cm::EventKind::kEnd, 2, 7), R({5, 7}));
  EXPECT_EQ(answer("a~_b_~c", cm::Tag::kLink, cm::EventKind::kStart, 2, 5), std::nullopt);
}

}  // namespace
}  // namespace tovel::import::markdown_strike
