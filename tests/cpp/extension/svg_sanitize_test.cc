// The SVG sanitizer: structure it refuses, what it drops, how it writes what it keeps.
#include "extension/svg_sanitize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovel::extension::svg_sanitize_tests {
namespace {

constexpr std::string_view kNs = "<svg xmlns=\"http://www.w3.org/2000/svg\"";

std::string cleaned(std::string_view source, SvgPermissions permissions = {}) {
  const SanitizedSvg result = sanitize_svg(source, permissions);
  if (result.verdict != SvgVerdict::Accepted) {
    EXPECT_TRUE(result.text.empty());
    return "REFUSED";
  }
  return result.text;
}

std::string ns(std::string_view rest) { return std::string(kNs) + std::string(rest); }

TEST(SvgSanitize, StructuralFaultsRefuseThePicture) {
  for (std::string_view source : {
           "", "  \n ",
           "<SVG></SVG>",              // the root is exactly "svg"
           "<g></g>",                  // another root
           "text<svg></svg>",          // text before the root
           "<svg></svg><svg></svg>",   // a second top-level element
           "<svg><g></svg>",           // an unclosed g
           "<svg><rect></g></svg>",    // a g close that closes a rect
           "<svg></svg></g>",          // a close with nothing open
           "<svg><script></g></svg>",  // a dropped element closed by another name
           "<svg></svg>tail",          // text after the root
           "<svg>",                    // left open
           "<!-- only a comment -->",  // no root
       }) {
    SCOPED_TRACE(source);
    EXPECT_EQ(cleaned(source), "REFUSED");
  }
}

TEST(SvgSanitize, AcceptedPicturesAreCleaned) {
  struct Case {
    std::string_view source;
    std::string expected;
    SvgPermissions permissions = {};
  };
  SvgPermissions style;
  style.allow_style = true;
  SvgPermissions links;
  links.allow_links = true;
  SvgPermissions animation;
  animation.allow_animation = true;
  const std::vector<Case> cases = {
      // Declarations, instructions and comments before the root go; white space after stays.
      {"<?xml version=\"1.0\"?><!DOCTYPE svg><!-- c --><svg/>\n", ns("/>")},
      {"<svg><!----></svg>", ns("></svg>")},
      // The root's own namespace is replaced; xmlns:xlink stays.
      {"<svg XMLNS=\"evil\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"></svg>",
       ns(" xmlns:xlink=\"http://www.w3.org/1999/xlink\"></svg>")},
      // A script goes with its text; the rect after it stays. Lower-case names match in any
      // case, camel-case ones only as written.
      {"<svg><script>alert(1)</script><RECT/><LINEARGRADIENT>x</LINEARGRADIENT>"
       "<linearGradient/></svg>",
       ns("><RECT/><linearGradient/></svg>")},
      // Event attributes, filter attributes and unknown names go; the filter element stays.
      {"<svg><filter id=\"f\" onload=\"x\" filter=\"url(#f)\" bogus=\"1\"/></svg>",
       ns("><filter id=\"f\"/></svg>")},
      // Paint references: local kept, any other document dropped, quoted or not.
      {"<svg><rect fill=\"url(#grad)\"/><rect fill=\"url(other.svg#g)\"/>"
       "<rect fill=\"url( 'http://x/#g')\"/><rect stroke='URL( \"x\")'/></svg>",
       ns("><rect fill=\"url(#grad)\"/><rect/><rect/><rect/></svg>")},
      // Only the first of two fills is judged.
      {"<svg><rect fill=\"url(x)\" fill=\"red\"/></svg>", ns("><rect/></svg>")},
      // href: "#" on use; anything else only on a permitted link.
      {"<svg><use href=\"#a\"/><use xlink:href=\"http://x/\"/></svg>",
       ns("><use href=\"#a\"/><use/></svg>")},
      {"<svg><a href=\"https://example.com/\">t</a><a href=\"JaVa\tScRiPt:alert(1)\">u</a>"
       "<a href=\"&#106;avascript:alert(1)\">v</a><a href=\"\\6a avascript:x\">w</a></svg>",
       ns("><a href=\"https://example.com/\">t</a><a>u</a><a>v</a><a>w</a></svg>"), links},
      // Without the permission an a element goes with its content.
      {"<svg><a href=\"https://example.com/\">t</a></svg>", ns("></svg>")},
      // Animation values naming a scheme or a path go.
      {"<svg><set to=\"javascript:x\"/><set to=\"/p\"/><set to=\"http:x\"/><set to=\"red\"/></svg>",
       ns("><set/><set/><set/><set to=\"red\"/></svg>"), animation},
      // Style: dropped without the permission; with it, dangerous CSS in any spelling goes.
      {"<svg><rect style=\"fill:red\"/></svg>", ns("><rect/></svg>")},
      {"<svg><rect style=\"fill:red\"/><rect style=\"background:u/**/rl(#x)\"/>"
       "<rect style=\"x:\\65 xpression(1)\"/><rect style=\"X:EXPRESSION(1)\"/></svg>",
       ns("><rect style=\"fill:red\"/><rect/><rect/><rect/></svg>"), style},
      // Written values: a lone "&" escaped, decimal references kept, "&#X" escaped; quotes and
      // angle brackets as entities.
      {"<svg><text class=\"a&b &#38; &#X26; &lt;\" id='q\"<>'>1 &amp; 2 & 3 > 0</text></svg>",
       ns("><text class=\"a&amp;b &#38; &amp;#X26; &lt;\" id=\"q&quot;&lt;&gt;\">1 &amp; 2 &amp; 3 "
          "&gt; 0</text></svg>")},
      // A "<" that starts no token stays in the text, escaped.
      {"<svg><text>a < b</text></svg>", ns("><text>a &lt; b</text></svg>")},
      // So does a tag whose quote never closes.
      {"<svg><rect x='1></svg>", ns(">&lt;rect x='1&gt;</svg>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(cleaned(c.source, c.permissions), c.expected);
  }
}

TEST(SvgSanitize, ValueChecksDecodeBeforeJudging) {
  EXPECT_EQ(normalize_for_check("&#106;&#x61;&#X76;&colon;&NEWLINE;&bogus;&#xD800;"),
            "jav:\n&bogus;&#xD800;");
  EXPECT_EQ(normalize_for_check("\\6a \\61v\\\\"), "jav\\");
  // A CSS escape of a surrogate produces nothing.
  EXPECT_EQ(normalize_for_check("ja\\D800 va"), "java");
  EXPECT_FALSE(
      scheme_is_safe(" j\ta\nv\x01"
                     "ascript:x"));
  EXPECT_FALSE(scheme_is_safe("VSCODE-INSIDERS:x"));
  EXPECT_TRUE(scheme_is_safe("https://x"));
  EXPECT_TRUE(scheme_is_safe("a:x"));
  EXPECT_TRUE(has_nonlocal_url("url( \" x\")"));
  EXPECT_FALSE(has_nonlocal_url("url( ' #x')"));
  EXPECT_FALSE(has_nonlocal_url("url"));
  EXPECT_TRUE(style_is_dangerous("@IMPORT 'x'"));
  EXPECT_TRUE(style_is_dangerous("-moz-binding /* */ :x"));
  EXPECT_FALSE(style_is_dangerous("fill: red"));
  EXPECT_EQ(escape_amp("&amp; &lt &#12; &#x1F; &#x; &"),
            "&amp; &amp;lt &#12; &#x1F; &amp;#x; &amp;");
}

// Unterminated constructs in long inputs: each "<" is looked at once (the benchmark measures
// the time); the results must still follow the rules.
TEST(SvgSanitize, UnterminatedConstructsStayText) {
  std::string many_comments;
  for (int i = 0; i < 1000; ++i) many_comments += "<!--";
  EXPECT_EQ(
      cleaned("<svg><text>" + many_comments + "</text></svg>"), ns("><text>") + [&] {
        std::string out;
        for (int i = 0; i < 1000; ++i) out += "&lt;!--";
        return out;
      }() + "</text></svg>");
  // A quote left open inside one tag does not hide a later tag.
  EXPECT_EQ(cleaned("<svg><text>x=\"<tspan>a</tspan></text></svg>"),
            ns("><text>x=\"<tspan>a</tspan></text></svg>"));
  EXPECT_EQ(cleaned("<svg><a x=\"<a y='<b/></svg>"), ns(">&lt;a x=\"&lt;a y='</svg>"));
}

}  // namespace
}  // namespace tovel::extension::svg_sanitize_tests
