// The HTML importer's block-side internals that `from_html` cannot reach directly: caption
// lines, the admonition title index and the helpers of the block mappings. What a user sees of
// the mapping is tested through `from_html` (tests/python/test_from_html_blocks.py).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html5/parser.h"
#include "import/html/captions.h"
#include "import/html/importer.h"
#include "tree_builders.h"

namespace tovel::html_import {
namespace {

using testing::inlines;
using testing::text;

// The first element named `name` in document order.
Node* find_element(const html5::Document& dom, std::string_view name) {
  std::vector<Node*> stack{dom.root()};
  while (!stack.empty()) {
    Node* top = stack.back();
    stack.pop_back();
    if (local_name(top) == name) return top;
    for (Node* child = top->last_child(); child != nullptr; child = child->previous_sibling()) {
      stack.push_back(child);
    }
  }
  return nullptr;
}

// A caption is one line: its edges are trimmed, its attributes reported as dropped, and the
// element is charged like any other.
TEST(HtmlCaptions, TrimmedChargedAndAttributesDropped) {
  HtmlImportOptions options;
  Importer importer(options, true,
                    html5::parse("<figcaption class=c>\n  Cap  tion\n</figcaption>"));
  Node* caption = find_element(importer.dom, "figcaption");
  ASSERT_NE(caption, nullptr);
  auto run = importer.caption_inlines(caption, "/figcaption[1]", 1, "figcaption");
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(*run, inlines(text("Cap tion")));
  EXPECT_EQ(importer.visited, 2u);  // the element and its text
  ASSERT_EQ(importer.diagnostics.size(), 1u);
  EXPECT_EQ(importer.diagnostics[0].message,
            "Dropped class=\"c\" on <figcaption>: a caption line carries no attributes");

  auto too_deep = importer.caption_inlines(caption, "/figcaption[1]", 129, "figcaption");
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error(), HtmlImportError::DepthLimit);
}

}  // namespace
}  // namespace tovel::html_import
