#include <gtest/gtest.h>

#include "render/tovel/probes.h"

namespace tovel::render_tovel {
namespace {

ast::InlineNode probe_text(std::string value) {
  return ast::InlineNode(ast::Text{std::move(value), {}});
}

TEST(TovelProbes, ContainerLabels) {
  EXPECT_EQ(container_label_source(ast::InlineList{probe_text("word")}), "word");
  ast::Emphasis empty;
  EXPECT_EQ(container_label_source(ast::InlineList{ast::InlineNode(empty)}), std::nullopt);
  EXPECT_TRUE(container_label_reads_back("word"));
  EXPECT_FALSE(container_label_reads_back("a]b"));
}

TEST(TovelProbes, QuotedTitles) {
  EXPECT_TRUE(quoted_title_is_spellable(ast::InlineList{probe_text("A title")}));
  // A reference link in the title travels with its definition.
  ast::Link link;
  link.href = "/u";
  link.children = ast::InlineList{probe_text("r")};
  link.rare.mut().ref = std::string("r");
  EXPECT_TRUE(
      quoted_title_is_spellable(ast::InlineList{probe_text("see "), ast::InlineNode(link)}));
  // Every refusal of the writer counts, not only the double quote.
  EXPECT_FALSE(quoted_title_is_spellable(ast::InlineList{probe_text("say \"hi\"")}));
  EXPECT_FALSE(quoted_title_is_spellable(
      ast::InlineList{probe_text("a"), ast::InlineNode(ast::HardBreak{}), probe_text("b")}));
}

}  // namespace
}  // namespace tovel::render_tovel
