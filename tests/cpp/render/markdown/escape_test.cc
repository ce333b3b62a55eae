/*
 * The character-level escapes of the Markdown writer are pinned down here: text, raw text,
 * destinations, titles, character references and images. Where a character is only sometimes
 * special, escape_text leaves a token that normalize later resolves by its surroundings; elsewhere
 * it writes the backslash at once. Expected strings are built with tok, so they follow the tokens
 * in force. Being within link text is shared state that changes the result for some characters.
 */
#include "render/markdown/escape.h"

#include <gtest/gtest.h>

#include <string>

#include "markdown_test_support.h"
#include "render/markdown/tokens.h"

namespace tovel::render_markdown {
namespace {

using md_testing::tok;

TEST(MarkdownEscapeText, TokensWhereSurroundingsDecideBackslashesWhereAlwaysNeeded) {
  struct Case {
    const char* text;
    std::string outside;
    std::string inside;  // within link text
  };
  // As these cases show, the token indices stand for: 0 underscore, 1 opening bracket, 2 number
  // sign, 3 less-than, 4 ampersand, 5 exclamation mark, 6 colon, 7 full stop, 8 at sign.
  const Case cases[] = {
      {"a_b", "a" + tok(0) + "b", "a" + tok(0) + "b"},
      {"[x]", tok(1) + "x\\]", "\\[x\\]"},
      {"*\\`~", "\\*\\\\\\`\\~", "\\*\\\\\\`\\~"},
      {"#<&!", tok(2) + tok(3) + tok(4) + tok(5), tok(2) + tok(3) + tok(4) + tok(5)},
      {"a@b", "a" + tok(8) + "b", "a@b"},
      // A colon that may end a URL scheme.
      {"ab://x", "ab" + tok(6) + "//x", "ab://x"},
      {"ab:/", "ab" + tok(6) + "/", "ab:/"},
      {"ab:", "ab" + tok(6), "ab:"},
      {"ab:/x", "ab:/x", "ab:/x"},
      {"note: see", "note: see", "note: see"},
      {"ab1:", "ab1:", "ab1:"},
      {"x-ftp:", "x-ftp" + tok(6), "x-ftp:"},
      {"a1xftp:", "a1xftp:", "a1xftp:"},
      // A full stop that may follow "www".
      {".x", tok(7) + "x", ".x"},
      {"ww.x", "ww" + tok(7) + "x", "ww.x"},
      {"aww.x", "aww.x", "aww.x"},
      {"a www.x", "a www" + tok(7) + "x", "a www.x"},
      {"a.b", "a.b", "a.b"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_text(c.text), c.outside) << c.text;
    // The scope opens after the first check and ends with the turn of the loop, so the next case
    // starts outside link text again.
    LinkTextScope scope;
    EXPECT_EQ(escape_text(c.text), c.inside) << c.text;
  }
}

TEST(MarkdownEscapeText, CountsTheTokensItWrites) {
  const TokenCountsScope counts;
  // The call is made for its effect on the counters alone: two underscores, one opening bracket
  // and no number sign.
  escape_text("a_b_c [x");
  EXPECT_EQ(INSERTED[0], 2u);
  EXPECT_EQ(INSERTED[1], 1u);
  EXPECT_EQ(INSERTED[2], 0u);
}

TEST(MarkdownEscapeRawText, EntitiesForHtmlAndEscapesForMarkdown) {
  // Unlike escape_text, this writes angle brackets and ampersands as entities straight away, while
  // the opening square bracket still becomes a token.
  EXPECT_EQ(escape_raw_text("<b>*x*</b> & [a](u)"),
            "&lt;b&gt;\\*x\\*&lt;/b&gt; &amp; " + tok(1) + "a\\](u)");
}

TEST(MarkdownDestinations, EncodedWithoutAngleBrackets) {
  // An ampersand is escaped only where a reader would decode a reference: nine digits are too many
  // for one, so that case stays. A denied scheme gives an empty destination, also behind a space
  // and in mixed case.
  const std::pair<const char*, const char*> cases[] = {
      {"a b(c)", "a%20b%28c%29"},
      {"a\\b|c", "a%5Cb%7Cc"},
      {"a\\b", "a\\b"},
      {"<x>", "%3Cx%3E"},
      {"&amp;x", "&amp;amp;x"},
      {"&x", "&x"},
      {"&#123456789;", "&#123456789;"},
      {"javascript:alert(1)", ""},
      {" JavaScript:x", ""},
      {"a\rb\u202Ec", "abc"},
  };
  for (const auto& [destination, encoded] : cases) {
    EXPECT_EQ(encode_markdown_destination(destination, nullptr, false), encoded) << destination;
  }
  // Without the empty angle brackets, a title that follows an empty destination would itself be
  // read as the destination.
  EXPECT_EQ(destination_before_title(""), "<>");
  EXPECT_EQ(destination_before_title("u"), "u");
}

TEST(MarkdownTitles, QuotesAndBackslashesEscapedReferencesNeutralised) {
  EXPECT_EQ(escape_md_title("a \"q\" \\ &amp; &b"), "a \\\"q\\\" \\\\ &amp;amp; &b");
}

TEST(MarkdownCharacterReferences, OnlyWellFormedBodiesOpenOne) {
  // The argument is the text after the ampersand, and the closing semicolon is required.
  const std::pair<const char*, bool> cases[] = {
      {"amp;", true},
      {"#123;", true},
      {"#x1F;", true},
      {"#X1f;", true},
      {"#12345678;", true},
      {"#123456789;", false},
      {"#x;", false},
      {"#;", false},
      {"", false},
      {"amp", false},
      {"1a;", false},
      {"a1b2;", true},
      // A name of 32 characters opens one; 33 do not.
      {"abcdefghijklmnopqrstuvwxyzabcdef;", true},
      {"abcdefghijklmnopqrstuvwxyzabcdefg;", false},
  };
  for (const auto& [rest, opens] : cases) EXPECT_EQ(opens_char_ref(rest), opens) << rest;
  EXPECT_EQ(neutralize_char_refs("a &lt; & &#1; b"), "a &amp;lt; & &amp;#1; b");
}

TEST(MarkdownImages, UnresolvedReferenceTitleAndBlankedSource) {
  // With no resolved source the image is written as its raw reference text, escaped so that it
  // can't form an image.
  ast::Image unresolved;
  unresolved.rare.mut().ref = std::string("b");
  unresolved.rare.mut().raw_ref = std::string("![a][b]");
  EXPECT_EQ(render_image(unresolved), tok(5) + tok(1) + "a\\]" + tok(1) + "b\\]");

  // The source is blanked but a title follows, so the empty angle brackets hold its place.
  ast::Image titled{.src = "data:x"};
  titled.rare.mut().alt = "a[b]";
  titled.rare.mut().title = std::string("T \"q\"");
  EXPECT_EQ(render_image(titled), "![a\\[b\\]](<> \"T \\\"q\\\"\")");
}

}  // namespace
}  // namespace tovel::render_markdown
