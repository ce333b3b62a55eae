// The canonical writer's promise, end to end: what it returns reads back to the document, and
// what cannot be spelled faithfully is refused rather than written lossily.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "model/options.h"
#include "parse/driver.h"
#include "render/tovel/writer.h"

namespace tovel::render_tovel {
namespace {

ast::Document parsed(std::string_view source) {
  return parse::parse_with_options_mode_and_index(source, Options{}, parse::ParseMode::kPlain)
      .document;
}

// Every text the writer returns parses back to the comparable form of the document.
void expect_reads_back(std::string_view source) {
  const ast::Document document = parsed(source);
  const auto written = render_tovel(document);
  ASSERT_TRUE(written.has_value()) << source << "\n" << written.error().message();
  const std::optional<ast::Document> tree = read_back(*written);
  ASSERT_TRUE(tree.has_value()) << *written;
  EXPECT_TRUE(*tree == comparable_target(document)) << source << "\n---\n" << *written;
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

// Trees that no canonical text reproduces: each is refused, never written lossily.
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
    const std::optional<ast::Document> tree = read_back(*written);
    ASSERT_TRUE(tree.has_value());
    EXPECT_TRUE(*tree == comparable_target(document)) << *written;
    std::size_t punctuation = 0;
    for (char c : words) punctuation += c != ' ' && !std::isalnum(static_cast<unsigned char>(c));
    const auto backslashes = std::count(written->begin(), written->end(), '\\');
    EXPECT_GT(backslashes, 0) << *written;
    EXPECT_LT(static_cast<std::size_t>(backslashes), punctuation) << *written;
  }
}

TEST(TovelWriter, TokenCollisionAndByteOrderMark) {
  // The document's own text holds the first private-use token; it comes back unchanged.
  expect_reads_back("a \xEE\x80\x83 b\n\n```\nx\n\ny\n```\n");
  const auto bom = render_tovel(parsed("\xEF\xBB\xBFx\n"));
  if (bom) EXPECT_TRUE(bom->starts_with(" \xEF\xBB\xBF") || !bom->starts_with("\xEF\xBB\xBF"));
}

TEST(TovelWriter, FreeSentinel) {
  std::array<TokenText, kTokenCount> tokens;
  for (std::size_t i = 0; i < kTokenCount; ++i) {
    std::string t;
    unicode::append_utf8(t, kDefaultTokenCodePoints[i]);
    tokens[i] = std::make_shared<const std::string>(t);
  }
  EXPECT_EQ(free_sentinel("plain", tokens), "\xEE\x80\xA0");  // U+E020
  std::string crowded;
  for (char32_t c = 0xE020; c <= 0xF8FF; ++c) unicode::append_utf8(crowded, c);
  EXPECT_EQ(free_sentinel(crowded, tokens), "\xEE\x80\x89m0\xEE\x80\x8A");
  EXPECT_EQ(free_sentinel(crowded + "\xEE\x80\x89m0\xEE\x80\x8A", tokens),
            "\xEE\x80\x89m1\xEE\x80\x8A");
}

}  // namespace
}  // namespace tovel::render_tovel
