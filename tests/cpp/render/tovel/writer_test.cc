// The canonical writer's promise, end to end: what it returns reads back to the document, and
// what cannot be spelled faithfully is refused rather than written lossily.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "model/options.h"
#include "parse/driver.h"
#include "parse/scan/slots.h"
#include "render/tovel/writer.h"
#include "test_support.h"

namespace tovel::render_tovel {
namespace {

ast::Document parsed(std::string_view source) {
  return parse::parse_with_steps(source, Options{})
      .document;
}

// The text read back as a user's full parse reads it, in comparable form.
ast::Document read_back(std::string_view text) { return comparable_target(parsed(text)); }

// The text the writer returns for a parsed document parses back to the same document.
void expect_reads_back(std::string_view source) {
  const ast::Document document = parsed(source);
  const auto written = render_tovel(document);
  ASSERT_TRUE(written.has_value()) << source << "\n" << written.error().message();
  EXPECT_TRUE(read_back(*written) == comparable_target(document)) << source << "\n---\n"
                                                                  << *written;
}

TEST(TovelWriter, CorpusReadsBack) {
  const char* const sources[] = {
      "",
      "# Title\n\nA paragraph with *strong* and /emphasis/.\n",
      "###\n",
      "a*b and a**b, it's 50%% done: x :a: y\n",
      "```python\nprint(1)\n\n  \n```\n",
      "````\n```\n````\n",
      "```=html\n<b>x</b>\n```\n",
      "> quoted\n>\n> more\n",
      "::: note \"Title\"\nbody\n:::\n",
      "::: >\nfenced quote\n:::\n",
      "- one\n- two\n\n  more\n",
      "- [x] done\n- [ ] open\n",
      "9. nine\n10. ten\n",
      "c. third\nd. fourth\n",
      "XIV. fourteen\n",
      "- a\n\n\n- b\n",
      "- a\n* b\n",
      "* * *\n",
      "text\n\n---\n\nmore\n",
      "|= A |= B |\n| 1 | 2 |\n",
      "| a | b |\n|---|---|\n| 1 | 2 |\n",
      ":: term\n: definition\n",
      "*[HTML]: Hyper Text\n\nHTML here.\n",
      "[ref]: https://example.org \"T\"\n\nA [link][ref].\n",
      "%% a line comment\n",
      "{#top .lead key=\"two words\"}\nParagraph.\n",
      "Text with a footnote.[^n]\n\n[^n]: The note.\n",
  };
  for (const char* source : sources) expect_reads_back(source);
}

// Spellings that would lose what the author wrote: each is refused where it is spelled.
TEST(TovelWriter, LossySpellingsAreRefused) {
  struct Case {
    const char* name;
    std::string source;
    void (*edit)(ast::Document&);
  };
  const Case cases[] = {
      {"attribute key", "{k=v}\npara\n",
       [](ast::Document& d) {
         auto& attrs = *std::get<ast::Paragraph>(d.children[0]).attrs;
         attrs.key_values.clear();
         attrs.key_values["1st-key"] = "v";
         attrs.order = {ast::AttrSlot::key("1st-key")};
       }},
      {"raw format", "```=html\nx\n```\n",
       [](ast::Document& d) { std::get<ast::RawBlock>(d.children[0]).format = "=html5!"; }},
      {"code language", "```py\nx\n```\n",
       [](ast::Document& d) { std::get<ast::CodeBlock>(d.children[0]).lang = "py extra"; }},
      {"abbreviation expansion", "*[A]: b\n\nA\n",
       [](ast::Document& d) {
         for (ast::BlockNode& block : d.children) {
           if (auto* def = std::get_if<ast::AbbreviationDef>(&block)) def->expansion = "b\nc";
         }
       }},
      {"hard break in heading", "# a b\n",
       [](ast::Document& d) {
         auto& heading = std::get<ast::Heading>(d.children[0]);
         heading.children.clear();
         heading.children.push_back(ast::Text{.value = "a"});
         heading.children.push_back(ast::HardBreak{});
         heading.children.push_back(ast::Text{.value = "b"});
       }},
      {"letter start past z", "a. x\n",
       [](ast::Document& d) { std::get<ast::List>(d.children[0]).start = 27; }},
      {"roman start 0", "i. x\n",
       [](ast::Document& d) { std::get<ast::List>(d.children[0]).start = 0; }},
      {"roman start near 2^64", "i. x\n",
       [](ast::Document& d) {
         std::get<ast::List>(d.children[0]).start = 18446744073709551615ull;
       }},
  };
  for (const Case& c : cases) {
    ast::Document document = parsed(c.source);
    c.edit(document);
    const auto written = render_tovel(document);
    EXPECT_FALSE(written.has_value()) << c.name << ": " << written.value_or("");
  }
}

// Plain text that would read as markup: the light text fails, the full text holds, and the
// search keeps only the escapes the reader needs.
TEST(TovelWriter, RelaxationKeepsOnlyNeededEscapes) {
  for (std::string_view words : {"*a* and b. (c) #d -e", "x /y/ z", "_u_ and ~s~"}) {
    ast::Document document;
    document.children.push_back(
        ast::Paragraph{.children = {ast::Text{.value = std::string(words)}}});
    const auto written = render_tovel(document);
    ASSERT_TRUE(written.has_value()) << words;
    EXPECT_TRUE(read_back(*written) == comparable_target(document)) << *written;
    std::size_t punctuation = 0;
    for (char c : words) punctuation += c != ' ' && !std::isalnum(static_cast<unsigned char>(c));
    const auto backslashes = std::count(written->begin(), written->end(), '\\');
    EXPECT_GT(backslashes, 0) << *written;
    EXPECT_LT(static_cast<std::size_t>(backslashes), punctuation) << *written;
  }
}

// Of two escapes of one run the later is tried first, so an opener keeps its backslash and
// the closer that has nothing left to close goes bare.
TEST(TovelWriter, RelaxationTriesTheLastEscapeFirst) {
  struct Case {
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {"*a*", "\\*a*\n"},
      {"x /y/ z", "x \\/y/ z\n"},
      {"_u_ and ~s~", "\\_u_ and \\~s~\n"},
  };
  for (const Case& c : cases) {
    ast::Document document;
    document.children.push_back(ast::Paragraph{.children = {ast::Text{.value = c.text}}});
    EXPECT_EQ(render_tovel(document).value_or("refused"), c.written);
  }
}

// The escape search charges a probe by the inline work of its read-back where that passes its
// length: ordinary text costs about a unit per byte, critic marks nested 210 deep a hundred times
// that. Written as plain text, the nested marks still read back through the cut-short search.
TEST(TovelWriter, ReadBackWorkFollowsNesting) {
  std::string nested;
  for (int i = 0; i < 70; ++i) nested += "{+{-{~";
  nested += "w";
  for (int i = 0; i < 70; ++i) nested += "~}-}+}";
  const auto work_per_byte = [](std::string_view text) {
    const std::uint64_t before = parse::INLINE_WORK;
    EXPECT_TRUE(comparable_tree(text).has_value());
    return static_cast<double>(parse::INLINE_WORK - before) / static_cast<double>(text.size());
  };
  EXPECT_LT(work_per_byte("A paragraph with *strong* and /emphasis/, [a link](u) and `code`.\n"),
            2.0);
  EXPECT_GT(work_per_byte(nested + "\n"), 50.0);

  ast::Document document;
  document.children.push_back(ast::Paragraph{.children = {ast::Text{.value = nested}}});
  const auto written = render_tovel(document);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_TRUE(read_back(*written) == comparable_target(document)) << *written;
}

TEST(TovelWriter, TokenCollisionAndByteOrderMark) {
  // The document's own text holds the first private-use token; it comes back unchanged.
  expect_reads_back("a \xEE\x80\x83 b\n\n```\nx\n\ny\n```\n");
  // Text that starts with U+FEFF is written after one space, or the reader would drop it.
  ast::Document bom;
  bom.children.push_back(ast::Paragraph{.children = {ast::Text{.value = "\xEF\xBB\xBFx"}}});
  const auto written = render_tovel(bom);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(*written, " \xEF\xBB\xBFx\n");
}

// The tree the formatter writes: the source as written, read with positions.
ast::Document as_written(std::string_view source) {
  Options options;
  options.positions = true;
  return parse::parse_with_steps(source, options, parse::kAsWritten).document;
}

// Both escape modes agree on a text that reads back as another document (a link definition
// written back between a nested item and the next block takes that block into the item). An
// importer's tree may hold what no source spells, so the default keeps what the two texts
// agree on; the formatter's document is the reader's own, and is refused.
TEST(TovelWriter, DocumentReadBackRefusesWhatOnlyTheFullTextReadsAs) {
  const ast::Document document = as_written("- - c\n[r]: /\n#");
  EXPECT_TRUE(render_tovel(document).has_value());
  const auto refused = render_tovel(document, {.read_back = ReadBack::Document});
  ASSERT_FALSE(refused.has_value()) << *refused;
  EXPECT_EQ(refused.error().message(),
            "the Tovel renderer cannot spell document: the written source reads back as another "
            "document");
  // The text is read back as the caller gets it: after the space that keeps a leading U+FEFF.
  ast::Document bom;
  bom.children.push_back(ast::Paragraph{.children = {ast::Text{.value = "\xEF\xBB\xBFx"}}});
  EXPECT_EQ(render_tovel(bom, {.read_back = ReadBack::Document}).value_or("refused"),
            " \xEF\xBB\xBFx\n");
}

// What the formatter's read-back makes one, and what it keeps apart.
TEST(TovelWriter, ComparableReadingForgetsOnlyRespellings) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      // A flush lone image is a block image however it was spelled; an indented one stays a
      // paragraph.
      {"![a](b.png){.x}{#y}", "![a](b.png){.x #y}", true},
      {" ![](g)", "![](g)", false},
      // The front matter guard's rule of asterisks; a rule of underscores stays apart.
      {"a\n\n---", "a\n\n***", true},
      {"a\n\n***", "a\n\n___", false},
      // The plain separator row added under a header row that opens with a span marker.
      {"|= A |= ^ |\n| 1 | 2 |", "| A | ^ |\n|---|---|\n| 1 | 2 |", true},
      {"| A | B |\n|----|---|\n| 1 | 2 |", "| A | B |\n|---|---|\n| 1 | 2 |", false},
      // Terms stand together, with or without blank lines between them.
      {":: A\n\n:: B\n: d", ":: A\n:: B\n: d", true},
      {":: A\n: c\n:: B\n: d", ":: A\n:: B\n: c\n: d", false},
  };
  for (const Case& c : cases) {
    const auto a = comparable_reading(std::string_view(c.a));
    const auto b = comparable_reading(std::string_view(c.b));
    ASSERT_TRUE(a && b) << c.a;
    EXPECT_EQ(*a == *b, c.same) << c.a << " | " << c.b;
    EXPECT_TRUE(*a == comparable_reading(as_written(c.a))) << c.a;
  }
}

// Nesting just under the ceiling is written (or refused) without exhausting a small stack;
// past the ceiling the tree is refused before anything is written.
TEST(TovelWriter, DeepTreesOnASmallStack) {
  auto nested = [](std::size_t levels) {
    ast::BlockNode block = ast::Paragraph{.children = {ast::Text{.value = "x"}}};
    for (std::size_t k = 0; k < levels; ++k) {
      ast::BlockList children;
      children.push_back(std::move(block));
      block = ast::Div{.children = std::move(children)};
    }
    ast::Document document;
    document.children.push_back(std::move(block));
    return document;
  };
  testing::run_on_small_stack([&] {
    const auto deep = render_tovel(nested(430));
    EXPECT_TRUE(deep.has_value() || deep.error().as_unspellable()) << deep.error().message();
    const auto too_deep = render_tovel(nested(440));
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_TRUE(too_deep.error().as_depth());
  });
}

// Every container the block writer walks, nested just under the ceiling on a small stack:
// written or refused, never a crash; past the ceiling, the depth refusal. Quotes nested within
// the reader's cap come back exactly.
TEST(TovelWriter, DeepContainersOnASmallStack) {
  using Wrap = ast::BlockNode (*)(ast::BlockNode);
  static const Wrap kWraps[] = {
      [](ast::BlockNode b) -> ast::BlockNode {
        ast::BlockList c;
        c.push_back(std::move(b));
        return ast::BlockQuote{.children = std::move(c)};
      },
      [](ast::BlockNode b) -> ast::BlockNode {
        ast::BlockList c;
        c.push_back(std::move(b));
        ast::List list;
        list.tight = true;
        list.items.push_back(ast::ListItem{.children = std::move(c)});
        return list;
      },
      [](ast::BlockNode b) -> ast::BlockNode {
        ast::BlockList c;
        c.push_back(std::move(b));
        ast::List list;
        list.tight = false;
        list.items.push_back(ast::ListItem{.children = std::move(c)});
        list.items.push_back(ast::ListItem{});
        return list;
      },
      [](ast::BlockNode b) -> ast::BlockNode {
        ast::BlockList c;
        c.push_back(std::move(b));
        ast::DefinitionItem item;
        item.terms.push_back(ast::DefinitionTerm{.children = {ast::Text{.value = "t"}}});
        item.definitions.push_back(ast::DefinitionDef{.children = std::move(c)});
        ast::DefinitionList list;
        list.items.push_back(std::move(item));
        return list;
      },
      [](ast::BlockNode b) -> ast::BlockNode {
        ast::BlockList c;
        c.push_back(std::move(b));
        return ast::Section{.children = std::move(c)};
      },
      [](ast::BlockNode b) -> ast::BlockNode {
        ast::BlockList c;
        c.push_back(std::move(b));
        ast::Figure figure;
        figure.target = ast::FigureTarget(ast::BlockQuote{.children = std::move(c)});
        figure.caption.push_back(ast::Text{.value = "c"});
        return figure;
      },
  };
  auto nested = [](std::size_t levels, std::size_t first_wrap) {
    ast::BlockNode block = ast::Paragraph{.children = {ast::Text{.value = "x"}}};
    for (std::size_t k = 0; k < levels; ++k) {
      block = kWraps[(first_wrap + k) % std::size(kWraps)](std::move(block));
    }
    ast::Document document;
    document.children.push_back(std::move(block));
    return document;
  };
  testing::run_on_small_stack([&] {
    for (std::size_t wrap = 0; wrap < std::size(kWraps); ++wrap) {
      // Lists and definitions count two levels: 215 wraps stay under the ceiling.
      const auto deep = render_tovel(nested(215, wrap));
      EXPECT_TRUE(deep.has_value() || deep.error().as_unspellable()) << deep.error().message();
      const auto too_deep = render_tovel(nested(440, wrap));
      ASSERT_FALSE(too_deep.has_value()) << wrap;
      EXPECT_TRUE(too_deep.error().as_depth()) << wrap;
    }
  });
  ast::BlockNode quote = ast::Paragraph{.children = {ast::Text{.value = "x"}}};
  std::string expected;
  for (int k = 0; k < 40; ++k) {
    quote = kWraps[0](std::move(quote));
    expected += "> ";
  }
  expected += "x\n";
  ast::Document quotes;
  quotes.children.push_back(std::move(quote));
  EXPECT_EQ(render_tovel(quotes).value_or("refused"), expected);
}

TEST(TovelWriter, FreeSentinel) {
  std::array<TokenText, kTokenCount> tokens;
  for (std::size_t i = 0; i < kTokenCount; ++i) {
    std::string t;
    unicode::append_utf8(t, kDefaultTokenCodePoints[i]);
    tokens[i] = std::make_shared<const std::string>(t);
  }
  auto marks_of = [](std::string_view text) {
    WrittenMarks marks;
    marks.note(text);
    return marks;
  };
  EXPECT_EQ(free_sentinel(marks_of("plain"), tokens), "\xEE\x80\xA0");  // U+E020
  EXPECT_EQ(free_sentinel(marks_of("\xEE\x80\xA0"), tokens), "\xEE\x80\xA1");
  // Marks behind either lead byte are seen wherever they stand; U+FEFF is no mark.
  EXPECT_EQ(free_sentinel(marks_of("a\xEF\xBB\xBF b \xEE\x80\xA0\xEE\x80\xA1"), tokens),
            "\xEE\x80\xA2");
  std::string crowded;
  for (char32_t c = 0xE020; c <= 0xF8FF; ++c) unicode::append_utf8(crowded, c);
  EXPECT_EQ(free_sentinel(marks_of(crowded), tokens), "\xEE\x80\x89m0\xEE\x80\x8A");
  EXPECT_EQ(free_sentinel(marks_of(crowded + "\xEE\x80\x89m0\xEE\x80\x8A"), tokens),
            "\xEE\x80\x89m1\xEE\x80\x8A");
  // A number past 2^64 - 1 names no token in use.
  EXPECT_EQ(
      free_sentinel(marks_of(crowded + "\xEE\x80\x89m18446744073709551616\xEE\x80\x8A"), tokens),
      "\xEE\x80\x89m0\xEE\x80\x8A");
}

}  // namespace
}  // namespace tovel::render_tovel
