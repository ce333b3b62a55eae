#include "html5/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "html5/serialize.h"
#include "html5/test_format.h"
#include "html5/tokenizer.h"
#include "test_support.h"

namespace tovel::html5::parser_tests {
namespace {

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

Node* body_of(const Document& d) { return d.root()->last_child()->last_child(); }

// The depth of the deepest node and the number of elements, walked with an explicit stack
// through children and template contents.
std::pair<std::size_t, std::size_t> depth_and_elements(const Document& d) {
  std::size_t deepest = 0;
  std::size_t elements = 0;
  std::vector<std::pair<const Node*, std::size_t>> stack{{d.root(), 0}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    if (node->is_element()) ++elements;
    for (const Node* c : node->children()) stack.push_back({c, depth + 1});
    if (node->is_element() && node->as_element()->template_contents() != nullptr)
      stack.push_back({node->as_element()->template_contents(), depth + 1});
  }
  return {deepest, elements};
}

TEST(Parser, InputIsPreparedAsADecoderWould) {
  EXPECT_EQ(prepare_input("\xEF\xBB\xBF"
                          "a\r\nb\rc\n"),
            "a\nb\nc\n");
  EXPECT_EQ(prepare_input("x\xEF\xBB\xBF"), "x\xEF\xBB\xBF");  // only a leading mark goes
  EXPECT_EQ(prepare_input("a\xFF"
                          "b\xC3"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_EQ(prepare_input("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(prepare_input("\xEF\xBF\xBD\xE2\x82\xAC"), "\xEF\xBF\xBD\xE2\x82\xAC");
  // Not valid UTF-8, yet parsed: the tree holds the replacements.
  EXPECT_EQ(body_of(parse("a\xFF\r\nb"))->first_child()->data(), "a\xEF\xBF\xBD\nb");
}

TEST(Parser, NamedReferencesMatchTheLongestName) {
  struct Case {
    std::string_view text;
    std::size_t length;
    std::string_view value;
  };
  const Case cases[] = {
      {"amp;x", 4, "&"},
      {"ampx", 3, "&"},
      {"notin;", 6, "\xE2\x88\x89"},
      {"notit;", 3, "\xC2\xAC"},
      {"unknown;", 0, ""},
      {"CounterClockwiseContourIntegral;", 32, "\xE2\x88\xB3"},
      {"acE;", 4, "\xE2\x88\xBE\xCC\xB3"},
      {"", 0, ""},
      {"a", 0, ""},
  };
  for (const Case& c : cases) {
    const NamedReference found = match_named_reference(c.text);
    EXPECT_EQ(found.length, c.length) << c.text;
    EXPECT_EQ(found.value, c.value) << c.text;
  }
}

TEST(Parser, EveryDocumentHasHtmlHeadAndBody) {
  for (std::string_view text : {"", "x", "<frameset>", "</html>", "<!--a-->", "\0"}) {
    const Document d = parse(text);
    const Node* html = d.root()->last_child();
    if (html->kind() == NodeKind::comment) html = html->previous_sibling();
    ASSERT_TRUE(html->is_html(Tag::html)) << text;
    EXPECT_TRUE(html->first_child()->is_html(Tag::head)) << text;
    EXPECT_TRUE(html->last_child()->is_html(Tag::body) ||
                html->last_child()->is_html(Tag::frameset))
        << text;
  }
}

TEST(Parser, DepthIsExactBelowTheLimitAndCappedAboveIt) {
  // What the HTML import needs: 129 levels of div below body stay nested as written.
  const Document shallow = parse(repeat("<div>", 129) + "x");
  EXPECT_EQ(depth_and_elements(shallow).first, 2 + 129 + 1);  // html, body, the divs, the text

  // Far past the limit nothing is lost: every element and the text are there, as siblings
  // at the deepest level.
  const std::size_t n = 5000;
  const Document deep = parse(repeat("<div>", n) + "x" + repeat("</div>", n) + "after");
  const auto [depth, elements] = depth_and_elements(deep);
  EXPECT_LE(depth, kMaxTreeDepth + 1);
  EXPECT_GE(depth, kMaxTreeDepth - 1);
  EXPECT_EQ(elements, n + 3);
  EXPECT_EQ(body_of(deep)->last_child()->data(), "after");
}

TEST(Parser, DeepDocumentsParseWalkAndSerialiseOnASmallStack) {
  const std::string text = repeat("<div><span><b><table><tr><td><svg><g>", 30000);
  testing::run_on_small_stack([&] {
    const Document d = parse(text);
    EXPECT_FALSE(html(*d.root()).empty());
    EXPECT_FALSE(test_format(d).empty());
  });
}

TEST(Parser, TheListOfActiveFormattingElementsIsBounded) {
  // Twenty distinct formatting elements open in a paragraph, then closed by its end: the next
  // paragraph's text reopens only the most recent sixteen.
  std::string text = "<p>";
  for (int i = 0; i < 20; ++i) text += "<b id=" + std::to_string(i) + ">";
  text += "</p>x";
  const Document d = parse(text);
  std::size_t reopened = 0;
  const Node* n = body_of(d)->last_child();
  for (; n != nullptr && n->is_element(); n = n->first_child()) {
    ++reopened;
    if (reopened == 1) {
      EXPECT_EQ(n->as_element()->attribute("id"), "4");
    }
  }
  EXPECT_EQ(reopened, kMaxFormattingElements);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->data(), "x");

  // Noah's Ark keeps three of one kind: the fourth identical b drops the first.
  const Document ark = parse("<p><b><b><b><b></p>x");
  std::size_t bs = 0;
  for (const Node* m = body_of(ark)->last_child(); m->is_element(); m = m->first_child()) ++bs;
  EXPECT_EQ(bs, 3u);
}

TEST(Parser, ManyAttributesKeepTheFirstOfEachName) {
  std::string text = "<p";
  for (int i = 0; i < 3000; ++i) text += " a" + std::to_string(i % 1000) + "=" + std::to_string(i);
  text += "><body x=1><body y=2 x=3>";
  for (int i = 0; i < 500; ++i)
    text += "<body z" + std::to_string(i) + "=" + std::to_string(i) + ">";
  const Document d = parse(text);
  const Element* p = body_of(d)->first_child()->as_element();
  ASSERT_EQ(p->attributes().size(), 1000u);
  EXPECT_EQ(p->attributes()[999].local_name, "a999");
  EXPECT_EQ(p->attributes()[999].value, "999");
  // Repeated body tags add the attributes the body lacks, in order, first value winning.
  const Element* body = body_of(d)->as_element();
  ASSERT_EQ(body->attributes().size(), 502u);
  EXPECT_EQ(body->attribute("x"), "1");
  EXPECT_EQ(body->attribute("y"), "2");
  EXPECT_EQ(body->attributes()[501].local_name, "z499");
}

TEST(Parser, ClonedFormattingElementsShareTheirAttributes) {
  const Document d = parse("<p><b id=k class=c></p><p>x</p>");
  const Element* first = body_of(d)->first_child()->first_child()->as_element();
  const Element* reopened = body_of(d)->last_child()->first_child()->as_element();
  ASSERT_NE(first, reopened);
  EXPECT_EQ(first->attributes().data(), reopened->attributes().data());
  EXPECT_EQ(reopened->attribute("class"), "c");
}

}  // namespace
}  // namespace tovel::html5::parser_tests
