#include "html5/serialize.h"

#include <gtest/gtest.h>

#include <string>

#include "html5/parser.h"

namespace tovel::html5::serialize_tests {
namespace {

const Node* first_in_body(const Document& d) {
  return d.root()->last_child()->last_child()->first_child();
}

std::string html_of_first(std::string_view text) {
  const Document d = parse(text);
  return html(*first_in_body(d));
}

TEST(Serialize, ElementsAreWrittenWithStartTagInnerHtmlAndEndTag) {
  struct Case {
    std::string_view source;
    std::string_view html;
  };
  const Case cases[] = {
      // A kept form: start tag, the serialised paragraph, end tag.
      {"<form action=x><p class=a>one &amp; two</p></form>",
       "<form action=\"x\"><p class=\"a\">one &amp; two</p></form>"},
      // The node's own start tag escapes &, " and < (in that order); > stays. Void: no end.
      {"<img alt='a\"<b>&amp;'>", "<img alt=\"a&quot;&lt;b>&amp;\">"},
      // Inside, the standard's escapes: &nbsp; and &gt; too, and < and > in attribute values.
      {"<div><span title='a\"<>&amp;&nbsp;'>1 &lt; 2 &gt; 0&nbsp;</span></div>",
       "<div><span title=\"a&quot;&lt;&gt;&amp;&nbsp;\">1 &lt; 2 &gt; 0&nbsp;</span></div>"},
      // Raw text elements write their text as it is; scripting is on, so noscript too.
      {"<div><script>a<b && c</script><style>p>q</style><xmp>&</xmp><noscript><b></noscript>"
       "<iframe><i></iframe><noembed><u></noembed></div>",
       "<div><script>a<b && c</script><style>p>q</style><xmp>&</xmp><noscript><b></noscript>"
       "<iframe><i></iframe><noembed><u></noembed></div>"},
      // ... but not inside SVG, whose style is an ordinary element.
      {"<svg><style>a&lt;b</style></svg>", "<svg><style>a&lt;b</style></svg>"},
      // Comments, void elements inside, foreign names and namespaced attributes.
      {"<div><!--c--><br><keygen><input value=1><svg viewbox=0 "
       "xlink:href=u><clipPath/></svg></div>",
       "<div><!--c--><br><keygen><input value=\"1\"><svg viewBox=\"0\" xlink:href=\"u\">"
       "<clipPath></clipPath></svg></div>"},
      // The node itself: attributes by local name alone; keygen is not void here.
      {"<svg xlink:href=u xml:lang=en></svg>", "<svg href=\"u\" lang=\"en\"></svg>"},
      {"<keygen>", "<keygen></keygen>"},
      // Template contents are written in place of the (empty) children, nested ones too.
      {"<div><template><p>inside</p></template>after</div>",
       "<div><template><p>inside</p></template>after</div>"},
      {"<body><template><p>inside</p></template>", "<template><p>inside</p></template>"},
      {"<form><template><template>a&amp;</template><!--c--></template></form>",
       "<form><template><template>a&amp;</template><!--c--></template></form>"},
      // No extra line feed after <pre>.
      {"<pre>\n\nx</pre>", "<pre>\nx</pre>"},
  };
  for (const Case& c : cases) EXPECT_EQ(html_of_first(c.source), c.html) << c.source;
}

TEST(Serialize, OtherNodesAreTheirChildren) {
  const Document d = parse("<!DOCTYPE html><!--top--><p>a</p>");
  EXPECT_EQ(html(*d.root()),
            "<!DOCTYPE html><!--top--><html><head></head><body><p>a</p></body></html>");
  const Node* text = first_in_body(d)->first_child();
  EXPECT_EQ(html(*text), "");  // a text has no children
}

TEST(Serialize, TemplateContentsCanBeWrittenFromTheFragment) {
  const Document d = parse("<template><b>y</b>&amp;</template>");
  const Element* t = d.root()->last_child()->first_child()->first_child()->as_element();
  ASSERT_TRUE(t->is_html(Tag::template_));
  EXPECT_EQ(html(*t->template_contents()), "<b>y</b>&amp;");
}

}  // namespace
}  // namespace tovel::html5::serialize_tests
