// Smart quotes in other languages than the registry's English, and where the walk goes.
#include "extension/smart_quotes.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"
#include "extension/citations.h"
#include "model/options.h"
#include "test_support.h"

namespace tovel::extension::smart_quotes_tests {
namespace {

// A failed render is recorded as a test failure and gives an empty string, so the optional is not
// dereferenced when empty and the caller's own checks still run.
std::string html_of(std::string_view source, const Options& options) {
  auto html = engine::try_to_html_with_options(source, options);
  EXPECT_TRUE(html.has_value());
  return html ? *html : std::string();
}

// Case matters in both parts of a tag: "de-CH" has its own set, while "de-ch" gets the same
// opening quote as plain "de", and "EN" finds nothing. The language part must match whole, so
// "deu" does not count as "de".
TEST(SmartQuotesLocales, LookupIsExactAfterUnderscoresBecomeHyphens) {
  const struct {
    const char* tag;
    const char* left_double;  // nullptr: no set
  } cases[] = {
      {"en", "\u201C"},    {"de", "\u201E"},    {"de_CH", "\u00AB"}, {"de-CH", "\u00AB"},
      {"de-ch", "\u201E"}, {"de-AT", "\u201E"}, {"pt-BR", "\u00AB"}, {"fr", "\u00AB\u00A0"},
      {"ja_JP", "\u300C"}, {"EN", nullptr},     {"", nullptr},       {"xx", nullptr},
      {"-de", nullptr},    {"deu", nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<LocaleQuotes> quotes = lookup_locale(c.tag);
    if (c.left_double == nullptr) {
      EXPECT_FALSE(quotes.has_value()) << c.tag;
    } else {
      ASSERT_TRUE(quotes.has_value()) << c.tag;
      EXPECT_EQ(quotes->left_double, c.left_double) << c.tag;
    }
  }
  // Reached only when the loop has found a set for "fr", since a failed ASSERT leaves the test.
  // The no-break space belongs to the glyph and stands on its inner side, before the closing mark.
  const LocaleQuotes french = *lookup_locale("fr");
  EXPECT_EQ(french.right_single, "\u00A0\u203A");
}

// The German closing single quote is U+2018 and the apostrophe stays U+2019, so the expected text
// shows which rule each mark went through.
TEST(SmartQuotesGlyphs, ApostrophesKeepTheirGlyphOtherQuotesTakeTheLocales) {
  const SmartQuotes german(*lookup_locale("de"));
  const Options options = Options().with_extension(german);
  // "don't" is an apostrophe; the quotes before a space, before "!" and at the end of the
  // text close.
  EXPECT_EQ(html_of("\"Hi\" 'a' don't ('b')! 'c'", options),
            "<p>\u201EHi\u201C \u201Aa\u2018 don\u2019t (\u201Ab\u2018)! \u201Ac\u2018</p>");
}

// The nodes are built by hand with a straight "'" as their glyph, so a mark left alone can be told
// from one set to the German U+2018. Quotes directly before "s", "9" and "é" keep theirs, and so
// does the one spelled with braces, though no text follows it. Those before a space, before a soft
// break and at the end of the list become closing quotes.
TEST(SmartQuotesGlyphs, WhatMakesARightSingleQuoteAnApostrophe) {
  const auto quote = [](const char* spelling) {
    return ast::InlineNode(ast::SmartPunctuation{"right_single_quote", spelling, "'", {}});
  };
  const auto text = [](const char* value) { return ast::InlineNode(ast::Text{value, {}}); };
  ast::InlineList inlines = {quote("'"),
                             text("s"),
                             quote("'"),
                             text("9"),
                             quote("'"),
                             text(" x"),
                             quote("'"),
                             text("\u00E9t\u00E9"),
                             quote("{'}"),
                             quote("'"),
                             ast::InlineNode(ast::SoftBreak{}),
                             quote("'")};
  const SmartQuotes german(*lookup_locale("de"));
  // Changes the list in place, which is why the glyphs are read back from the same nodes
  // afterwards.
  german.visit_inlines(inlines);
  std::vector<std::string> glyphs;
  for (const ast::InlineNode& node : inlines) {
    if (const auto* smart = std::get_if<ast::SmartPunctuation>(&node))
      glyphs.push_back(*smart->glyph);
  }
  EXPECT_EQ(glyphs, (std::vector<std::string>{"'", "'", "\u2018", "'", "'", "\u2018", "\u2018"}));
}

TEST(SmartQuotesGlyphs, NotesAreSetCitationItemsAreNot) {
  const SmartQuotes german(*lookup_locale("de"));
  const Citations citations;
  const Options options = Options().with_extension(citations).with_extension(german);
  // The inline note uses single quotes and the footnote definition double ones, so each of the
  // first two searches points to one kind of note.
  const std::string html = html_of("A^['in'] [see 'x' @k].[^1]\n\n[^1]: \"n\"\n\n[@k]: K", options);
  EXPECT_NE(html.find("\u201Ain\u2018"), std::string::npos) << html;
  EXPECT_NE(html.find("\u201En\u201C"), std::string::npos) << html;
  // The prefix keeps the English glyphs the parser gave it.
  EXPECT_NE(html.find("see \u2018x\u2019 <a"), std::string::npos) << html;
}

// Puts one quoted word inside 190 nested block quotes. Parsing, the quote walk and rendering all
// happen within the lambda, so each has to manage that depth on the small stack; the result is
// written to a string outside it and checked afterwards.
TEST(SmartQuotesGlyphs, DeepNestingOnASmallStack) {
  std::string source;
  for (int i = 0; i < 190; ++i) source += "> ";
  source += "\"q\"";
  const SmartQuotes german(*lookup_locale("de"));
  const Options options = Options().with_extension(german);
  std::string html;
  tovel::testing::run_on_small_stack([&] { html = html_of(source, options); });
  EXPECT_NE(html.find("\u201Eq\u201C"), std::string::npos);
}

}  // namespace
}  // namespace tovel::extension::smart_quotes_tests
