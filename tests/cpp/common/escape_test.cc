/*
 * Exercises HTML escaping of text and attribute values, the refusal of URL schemes and CSS
 * constructs, and the rules for attribute names. Most tests are tables of inputs with the expected
 * result or verdict, and a mismatch prints the input. The scheme and style checks are first tested
 * on their own or through sanitize_attr_value, which picks between them by attribute name. Several
 * inputs carry cut-off or ill-formed UTF-8, which must neither be dropped nor swallow the byte
 * after it.
 */
#include "common/escape.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tovel::common::escape_tests {
namespace {

using namespace std::string_literals;

// U+202E RIGHT-TO-LEFT OVERRIDE and U+2066 LEFT-TO-RIGHT ISOLATE.
constexpr std::string_view kRlo = "\u202E";
constexpr std::string_view kLri = "\u2066";

// Each input goes through both escapers. Both replace &, < and >, but only escape_attr replaces
// the two quotes as well, and only escape_text drops the bidi controls.
TEST(EscapeText, EntitiesAndBidiControls) {
  struct Case {
    std::string input;
    std::string text;  // escape_text
    std::string attr;  // escape_attr
  };
  // The s suffix keeps the full length of a literal with a NUL in it; without it the text would
  // end at the NUL. The bytes E2 80 begin U+202A to U+202E, so at the end of the input they look
  // like a control until the third byte turns out to be absent.
  const Case cases[] = {
      {"", "", ""},
      {"plain words", "plain words", "plain words"},
      {"a<b>&c", "a&lt;b&gt;&amp;c", "a&lt;b&gt;&amp;c"},
      {"say \"hi\" it's", "say \"hi\" it's", "say &quot;hi&quot; it&apos;s"},
      {"x" + std::string(kRlo) + "<y", "x&lt;y", "x" + std::string(kRlo) + "&lt;y"},
      // All nine controls go, wherever they stand; no escapable byte is needed for that.
      {"\u202A\u202B\u202C\u202D\u202Ea\u2066\u2067\u2068\u2069", "a",
       "\u202A\u202B\u202C\u202D\u202Ea\u2066\u2067\u2068\u2069"},
      // Other directional marks and other characters led by 0xE2 stay.
      {"\u200E\u200F\u061C \u2014 \u20AC \u2065 \u206A \u2029", "\u200E\u200F\u061C \u2014 \u20AC "
                                                              "\u2065 \u206A \u2029",
       "\u200E\u200F\u061C \u2014 \u20AC \u2065 \u206A \u2029"},
      {"&" + std::string(kLri) + "&", "&amp;&amp;", "&amp;" + std::string(kLri) + "&amp;"},
      {"nul\0<"s, "nul\0&lt;"s, "nul\0&lt;"s},
      // A cut-off control at the very end is no control.
      {"tail\xE2\x80", "tail\xE2\x80", "tail\xE2\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_text(c.input), c.text) << c.input;
    EXPECT_EQ(escape_attr(c.input), c.attr) << c.input;
  }
}

TEST(EscapeText, WritersAppendAndInnerKeepsControls) {
  std::string out = "<p>";
  // The "<p>" already in the buffer must come through unescaped, since the writers append to it
  // and leave its contents alone.
  write_escaped_text(out, "a" + std::string(kRlo) + "<b");
  EXPECT_EQ(out, "<p>a&lt;b");

  out = "<p>";
  // The inner writer escapes < but leaves the bidi control in place, so a caller that needs
  // controls removed cannot swap it for write_escaped_text.
  write_escaped_text_inner(out, "a" + std::string(kRlo) + "<b\"");
  EXPECT_EQ(out, "<p>a" + std::string(kRlo) + "&lt;b\"");

  out = "x=\"";
  write_escaped_attr(out, "'&'");
  EXPECT_EQ(out, "x=\"&apos;&amp;&apos;");
}

TEST(EscapeText, NbspWriterMarksHardSpacesAndNul) {
  struct NbspCase {
    std::string input;
    std::string expected;
  };
  // NUL and U+00A0 both become &nbsp;, and bidi controls are removed. U+00A0 is the byte pair C2
  // A0, so a C2 followed by anything else is copied alone: in "\xC2<" the < must still be seen and
  // escaped.
  const NbspCase cases[] = {
      {"", ""},
      {"a&b<c>d\u00A0e", "a&amp;b&lt;c&gt;d&nbsp;e"},
      {"\u00A0\u00A0", "&nbsp;&nbsp;"},
      // The line-block parser's kept space.
      {"a\0\0b"s, "a&nbsp;&nbsp;b"},
      {"x" + std::string(kRlo) + "y" + std::string(kLri), "xy"},
      // Quotes stay; other characters led by 0xC2 stay; a cut-off U+00A0 is copied.
      {"\"'\u00A9\u00A1", "\"'\u00A9\u00A1"},
      {"end\xC2", "end\xC2"},
      {"\xC2<", "\xC2&lt;"},
  };
  for (const NbspCase& c : cases) {
    std::string out = "<p>";
    write_escaped_text_nbsp(out, c.input);
    EXPECT_EQ(out, "<p>" + c.expected) << c.input;
  }
  // The other text escapers leave both characters alone.
  EXPECT_EQ(escape_text("\u00A0\0"s), "\u00A0\0"s);
}

TEST(DeniedUrlScheme, DeniedSchemesAndWhatCannotHideThem) {
  // Case is ignored, control characters in front are skipped, and white space is dropped before,
  // within and after the name, so "java script:x" and "javascript\t:x" both read as javascript.
  // U+FEFF in front is skipped too, although it is not a White_Space character.
  const std::string denied[] = {
      "javascript:alert(1)",
      "JaVaScRiPt:alert(1)",
      "  \t\r\njavascript:x",
      "\u00A0javascript:x",
      "\uFEFFjavascript:x",
      "\u0085\u3000\u2007javascript:x",
      "\x01\x1F\x7Fjavascript:x",
      "java script:x",
      "java\nscript:x",
      "java\tscr\u00A0ipt:x",
      "javascript\t:x",
      "jar:x",
      "DATA:text/html,x",
      "file:///etc/passwd",
      "shell:x",
      "vscode:x",
      "vbscript:x",
      "ms-spd:x",
      "ms-cxh:x",
      "ms-msdt:x",
      "ms-word:x",
      "ms-excel:x",
      "ms-visio:x",
      "ms-office:x",
      "ms-access:x",
      "ms-search:x",
      "search-ms:x",
      "ms-project:x",
      "ms-infopath:x",
      "ms-cxh-full:x",
      "ms-publisher:x",
      "ms-powerpoint:x",
      "vscode-insiders:x",
  };
  for (const std::string& url : denied) EXPECT_TRUE(has_denied_url_scheme(url)) << url;
}

TEST(DeniedUrlScheme, AllowedUrls) {
  // The name before the first colon must match a denied one as a whole, so "xjavascript" and
  // "ms-word2" pass, and a colon later in an https URL does not count. Character references and
  // percent escapes are not decoded here. The longest denied name in the table above,
  // vscode-insiders, has 15 characters.
  const std::string allowed[] = {
      "",
      ":",
      ":javascript:x",  // an empty scheme
      "javascript",     // no colon
      "javascript&#58;alert(1)",
      "javascript%3Aalert(1)",
      "1javascript:x",
      "-javascript:x",
      "/javascript:x",
      "?javascript:x",
      "#javascript:x",
      "xjavascript:x",
      "https://example.com/javascript:x",
      "mailto:a@example.com",
      "data-x:y",
      "ms-word2:x",
      "vscode-insidersx:x",  // 16 characters: longer than any denied scheme
      "abcdefghijklmnopq:x",
      "j\u0430vascript:x",      // a Cyrillic letter in the name
      "\u200Bjavascript:x",     // U+200B is no White_Space character
      "\xFFjavascript:x",        // not UTF-8
      "\xE2\x80javascript:x",    // a cut-off sequence
  };
  for (const std::string& url : allowed) EXPECT_FALSE(has_denied_url_scheme(url)) << url;
}

TEST(SanitizeAttrValue, BlanksUnsafeValuesAndReturnsAViewOtherwise) {
  struct Case {
    std::string_view name;
    std::string value;
    bool kept;
  };
  // The name picks the check, whatever its case. Under srcset, "a.png 1x,data:x 2x" splits at the
  // comma and yields the item data:x, which blanks the whole value. Under ping a comma does not
  // split, so "word,data:x" is one item with the scheme "word,data" and is kept. The scheme check
  // also covers names that hold no URL, such as title, while url(x) is refused in style but kept
  // in class.
  const Case cases[] = {
      {"href", "https://example.com", true},
      {"href", "javascript:x", false},
      {"title", " javascript:x", false},
      {"data-a-very-long-name", "data:text/html,x", false},
      {"data-a-very-long-name", "url(x)", true},
      {"srcset", "a.png 1x, b.png 2x", true},
      {"SrcSet", "a.png 1x, data:image/png,x 2x", false},
      {"srcset", "a.png 1x,data:x 2x", false},
      {"imagesrcset", "a.png,,  ,b.png", true},
      {"imagesrcset", "a.png\tjavascript:x", false},
      // Vertical tab separates no items: "x\vdata:y" is one item whose scheme is "xdata".
      {"imagesrcset", "x\vdata:y", true},
      {"ping", "word,data:x", true},
      {"PING", "https://a.example data:x", false},
      {"attributionsrc", "https://a.example\fjavascript:x", false},
      {"attributionsrc", "https://a.example,javascript:x", true},
      {"style", "color: red; font-weight: bold", true},
      {"STYLE", "background: URL(x.png)", false},
      {"style", "background: url (x.png)", false},
      {"style", "width: expr/* split */ession(1)", false},
      {"style", "background: \\75 rl(x.png)", false},
      {"class", "url(x)", true},
  };
  for (const Case& c : cases) {
    std::string_view result = sanitize_attr_value(c.name, c.value);
    if (c.kept) {
      // Equal data pointers show that a kept value comes back as a view of the caller's own bytes,
      // so that string must outlive the result.
      EXPECT_EQ(result.data(), c.value.data()) << c.name << "=" << c.value;
      EXPECT_EQ(result.size(), c.value.size()) << c.name << "=" << c.value;
    } else {
      EXPECT_TRUE(result.empty()) << c.name << "=" << c.value;
    }
  }
}

TEST(StyleValue, DecodesCommentsAndEscapes) {
  struct Case {
    std::string input;
    std::string decoded;
  };
  // An escape takes up to six hex digits and then one white space character. In "\\41\r\nB" the CR
  // is that character, so the line feed stays. Surrogates and values above 10FFFF give nothing. A
  // backslash before a character that is no hex digit yields that character, so an escaped slash
  // opens no comment, and a backslash at the very end disappears.
  const Case cases[] = {
      {"", ""},
      {"color: red", "color: red"},
      {"a/*x*/b", "ab"},
      {"a/**/b", "ab"},
      {"a/*/b", "a"},  // the opening's "*" does not close it
      {"a/*x", "a"},
      {"a/b", "a/b"},
      {"a//*x*/b", "a/b"},
      {"\\41 B", "AB"},
      {"\\41  B", "A B"},
      {"\\000041B", "AB"},  // at most six digits
      {"\\41\u00A0B", "AB"},
      {"\\41\r\nB", "A\nB"},
      {"\\0", "\0"s},
      {"\\10FFFF.", "\U0010FFFF."},
      {"\\D800x", "x"},
      {"\\110000x", "x"},
      {"\\;\\\\\\g", ";\\g"},
      {"\\/* kept */", "/* kept */"},
      {"\\\u00E9t\u00E9", "\u00E9t\u00E9"},
      {"a\\", "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(decoded_style_value(c.input), c.decoded) << c.input;
}

TEST(StyleValue, DangerousCss) {
  // The check must see the value as decoded, with case and white space ignored. In "\\55RL(x)" the
  // escape ends at R, which is no hex digit, and 55 is the letter U, so the text reads "URL(x)".
  const std::string dangerous[] = {
      "background:url(x)",
      "BACKGROUND: URL(x)",
      "background: url\n(x)",
      "background: u\u3000rl(x)",
      "background: u/**/rl(x)",
      "background: \\55RL(x)",
      "background: ur\\l(x)",
      "width: expression(alert(1))",
      "width: Expr/* */Ession(1)",
      "@IMPORT 'x.css'",
      "behavior : url(x.htc)",
      "-MOZ-BINDING: x",
      "font-family: curl(x)",  // every "url(" counts, also inside another word
  };
  for (const std::string& style : dangerous) EXPECT_TRUE(has_dangerous_css(style)) << style;
  // Bare words pass: url and expression need the opening parenthesis, and import needs the @ sign.
  // U+200B is no white space, so it is not dropped and keeps "u" and "rl(" apart.
  const std::string harmless[] = {
      "", "color: red", "color: #fff; margin: 0 auto", "u\u200Brl(x)", "url", "expression",
      "behavior", "import",
  };
  for (const std::string& style : harmless) EXPECT_FALSE(has_dangerous_css(style)) << style;
}

TEST(AttributeNames, DangerousAndValidNames) {
  // Any name that begins with "on" is refused, even "on" by itself, while formaction and srcdoc
  // must match as a whole; "formactions" in the next list is therefore accepted.
  for (std::string_view name : {"onclick", "ONLOAD", "on", "On", "onanything", "formaction",
                                "FormAction", "srcdoc", "SRCDOC"}) {
    EXPECT_TRUE(is_dangerous_attr_name(name)) << name;
  }
  for (std::string_view name : {"", "o", "n", "src", "xonclick", "formactions", "title"}) {
    EXPECT_FALSE(is_dangerous_attr_name(name)) << name;
  }
  // A name starts with an ASCII letter, an underscore or a colon; digits, dots and hyphens may
  // only follow. Non-ASCII letters are refused in any position.
  for (std::string_view name : {"a", "Z", "_x", ":x.y-z", "data-x_1", "xml:lang"}) {
    EXPECT_TRUE(is_valid_attr_name(name)) << name;
  }
  for (std::string_view name : {"", "1a", "-a", ".a", "a b", "a=b", "a\"", "na\u00EFve",
                                "\u00E9"}) {
    EXPECT_FALSE(is_valid_attr_name(name)) << name;
  }
}

TEST(AttributeNames, UrlListSeparators) {
  // The result is a pointer to one of two predicates, compared here by address. It is null for a
  // name that holds no URL list, so a caller must test it before calling through it.
  EXPECT_EQ(url_list_separators("srcset"), &ascii_ws_or_comma);
  EXPECT_EQ(url_list_separators("ImageSrcSet"), &ascii_ws_or_comma);
  EXPECT_EQ(url_list_separators("ping"), &ascii_ws);
  EXPECT_EQ(url_list_separators("ATTRIBUTIONSRC"), &ascii_ws);
  EXPECT_EQ(url_list_separators("src"), nullptr);
  for (char32_t c : {U'\t', U'\n', U'\f', U'\r', U' '}) {
    EXPECT_TRUE(ascii_ws(c));
    EXPECT_TRUE(ascii_ws_or_comma(c));
  }
  EXPECT_FALSE(ascii_ws(U','));
  EXPECT_TRUE(ascii_ws_or_comma(U','));
  EXPECT_FALSE(ascii_ws(U'\v'));
  EXPECT_FALSE(ascii_ws_or_comma(U'\v'));
  // U+00A0 is dropped by the scheme check yet separates no list items, so the two notions of white
  // space must not be merged.
  EXPECT_FALSE(ascii_ws(U'\u00A0'));
}

}  // namespace
}  // namespace tovel::common::escape_tests
