#include "common/referenced_labels.h"

#include <gtest/gtest.h>

#include "model/ast.h"
#include "parse/driver.h"
#include "tree_builders.h"

namespace tovel::common {
namespace {

TEST(ReferencedLinkLabels, KeysOfLinksAndImagesAtAnyDepthAndInNotes) {
  const ast::Document document = parse::parse(
      "Note[^n], *[e][ two  words ]* and ![i][Img].\n"
      "\n"
      "[^n]: In a note, [b][Bar].\n"
      "\n"
      "> - [q][Deep]\n"
      "\n"
      "Unresolved [u][Missing].\n"
      "\n"
      "[Bar]: /b\n"
      "[two words]: /t\n"
      "[Deep]: /d\n"
      "[Img]: /i.png\n"
      "[Unused]: /u\n");
  // Label keys collapse spaces but keep case; an unresolved reference (empty destination) and
  // an unused definition add nothing.
  EXPECT_EQ(referenced_link_labels(document), (LabelSet{"Bar", "Deep", "Img", "two words"}));
}

TEST(ReferencedLinkLabels, EmptyWithoutATopLevelDefinition) {
  // Links that carry reference labels, but no definition stands at the top level.
  ast::Document document;
  ast::Link link{.href = "/x"};
  link.rare.mut().ref = std::string("a");
  ast::Image image{.src = "/i.png"};
  image.rare.mut().ref = std::string("b");
  document.children = testing::blocks(testing::paragraph(testing::inlines(link, image)));
  EXPECT_TRUE(referenced_link_labels(document).empty());

  document.children.push_back(ast::LinkReferenceDefinition{.label = "other", .href = "/o"});
  EXPECT_EQ(referenced_link_labels(document), (LabelSet{"a", "b"}));
}

}  // namespace
}  // namespace tovel::common
