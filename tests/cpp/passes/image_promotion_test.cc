/*
 * Exercises the pass that lifts an image standing alone in a paragraph to block level, or turns an
 * image with a "^ " caption line into a figure. promote_block_images rewrites a block list in
 * place under two flags, and collapse_lone_image_paragraphs does the same work for a document and
 * its footnotes. The tests build paragraphs with image() and image_paragraph(), whose fixed
 * positions differ, so that a result shows which node its position came from. Paragraphs that are
 * not converted stay paragraphs, and their block_image flag is set anew.
 */
#include "passes/image_promotion.h"

#include <gtest/gtest.h>

#include <string>

#include "model/ast.h"
#include "parse_passes_test_support.h"
#include "test_support.h"

namespace tovel::parse::image_promotion_tests {
namespace {

using namespace passes;

using namespace pass_testing;

// Calls with the same source give equal nodes, so tests can compare a promoted block with a fresh
// image(). An empty source stands for a reference that did not resolve.
ast::Image image(std::string src = "a.png") {
  return ast::Image{
      .src = std::move(src), .rare = ast::ImageRare{.alt = "alt"}, .pos = span(1, 1, 1, 12, 0, 11)};
}

ast::BlockNode image_paragraph(ast::InlineList children, bool unindented = true) {
  return ast::Paragraph{.children = std::move(children),
                        .starts_unindented = unindented,
                        .pos = span(1, 1, 2, 9, 0, 20)};
}

TEST(PromoteBlockImages, LoneImagesByIndentationAndFlags) {
  struct Case {
    const char* name;
    bool unindented;
    bool captions_only;
    bool unindented_only;
    bool promoted;
  };
  // A lone image is promoted when captions_only is off and the paragraph is either unindented or
  // unindented_only is off. The second row fails on indentation alone, the fourth on captions_only
  // alone.
  const Case cases[] = {
      {"unindented, parse-time run", true, false, true, true},
      {"indented, parse-time run", false, false, true, false},
      {"indented, render-time run", false, false, false, true},
      {"unindented, captions only", true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ast::BlockList body = blocks(image_paragraph(inlines(image()), c.unindented));
    promote_block_images(
        body, {.captions_only = c.captions_only, .unindented_only = c.unindented_only});
    if (c.promoted) {
      // The block image keeps the image's own position.
      EXPECT_EQ(body[0], ast::BlockNode(image()));
    } else {
      const auto& para = std::get<ast::Paragraph>(body[0]);
      // A lone image that stays in its paragraph is still marked, so the flag tells it apart from
      // an image within running text.
      EXPECT_TRUE(para.block_image);
      EXPECT_EQ(para.children, inlines(image()));
    }
  }
}

TEST(PromoteBlockImages, ParagraphsThatAreNotLoneImages) {
  ast::Image unresolved = image("");
  // The reference is set but the source is empty, so there is no image to show yet.
  unresolved.rare.mut().ref = std::string("logo");
  ast::BlockList body = blocks(image_paragraph(inlines(image(), text(" and text"))),
                               image_paragraph(inlines(unresolved)));
  std::get<ast::Paragraph>(body[0]).block_image = true;  // a stale flag is rewritten
  promote_block_images(body, {});
  EXPECT_FALSE(std::get<ast::Paragraph>(body[0]).block_image);
  // This paragraph holds nothing but an image, yet without a source it neither moves up nor gets
  // the flag.
  EXPECT_FALSE(std::get<ast::Paragraph>(body[1]).block_image);

  // A reference that resolved (its source is filled) is usable.
  ast::Image resolved = image();
  resolved.rare.mut().ref = std::string("logo");
  ast::BlockList ok = blocks(image_paragraph(inlines(resolved)));
  promote_block_images(ok, {.unindented_only = true});
  EXPECT_TRUE(std::holds_alternative<ast::Image>(ok[0]));
}

TEST(PromoteBlockImages, MergesTheParagraphsAttributesUnderTheImages) {
  ast::Attrs outer;
  outer.classes = {"a"};
  outer.key_values = {{"k", "outer"}, {"p", "1"}};
  outer.order = {ast::AttrSlot::class_(), ast::AttrSlot::key("k"), ast::AttrSlot::key("p")};
  ast::Attrs own;
  own.id = std::string("x");
  own.classes = {"b"};
  own.key_values = {{"k", "own"}};
  own.order = {ast::AttrSlot::id(), ast::AttrSlot::class_(), ast::AttrSlot::key("k")};
  ast::Image img = image();
  img.attrs = own;
  ast::BlockNode para = image_paragraph(inlines(img));
  std::get<ast::Paragraph>(para).attrs = outer;
  ast::BlockList body = blocks(std::move(para));
  promote_block_images(body, {.unindented_only = true});
  const auto& promoted = std::get<ast::Image>(body[0]);
  EXPECT_EQ(*promoted.attrs->id, "x");
  // Classes are joined with the paragraph's first. For a key that both set, such as "k", the
  // image's value wins, while "p" comes over from the paragraph.
  EXPECT_EQ(promoted.attrs->classes, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(promoted.attrs->key_values,
            (std::map<std::string, std::string>{{"k", "own"}, {"p", "1"}}));
  // The paragraph's slots come first, then those of the image that are not there yet. Class and
  // "k" are already present, so only the id is appended.
  EXPECT_EQ(promoted.attrs->order,
            (std::vector<ast::AttrSlot>{ast::AttrSlot::class_(), ast::AttrSlot::key("k"),
                                        ast::AttrSlot::key("p"), ast::AttrSlot::id()}));

  // Only the paragraph has attributes: the image takes them.
  ast::BlockNode only_outer = image_paragraph(inlines(image()));
  std::get<ast::Paragraph>(only_outer).attrs = outer;
  ast::BlockList second = blocks(std::move(only_outer));
  promote_block_images(second, {.unindented_only = true});
  EXPECT_EQ(*std::get<ast::Image>(second[0]).attrs, outer);
}

TEST(PromoteBlockImages, CaptionedImagesBecomeFigures) {
  // The caption text covers columns 1 to 15 and offsets 12 to 26 of the second line.
  ast::BlockNode para =
      image_paragraph(inlines(image(), ast::SoftBreak{.pos = span(1, 12, 2, 1, 11, 12)},
                              text("^  The caption", span(2, 1, 2, 15, 12, 26))));
  std::get<ast::Paragraph>(para).attrs = id_attrs("fig");
  ast::BlockList body = blocks(std::move(para));
  // Figures are made in the captions-only run too.
  promote_block_images(body, {.captions_only = true, .unindented_only = true});
  const auto& figure = std::get<ast::Figure>(body[0]);
  // The image inside stays as it was: the paragraph's attributes and position go to the figure,
  // not to its target.
  EXPECT_EQ(std::get<ast::Image>(*figure.target), image());
  // The caret and both blanks are cut, three characters in all, so the start moves from column 1
  // to 4 and from offset 12 to 15 while the end stays.
  EXPECT_EQ(figure.caption, inlines(text("The caption", span(2, 4, 2, 15, 15, 26))));
  EXPECT_EQ(*figure.attrs, id_attrs("fig"));
  EXPECT_EQ(*figure.pos, span(1, 1, 2, 9, 0, 20));
  EXPECT_FALSE(figure.short_caption);

  // "^ " and nothing more on its line, then an emphasised word: the caption holds the emphasis.
  ast::Emphasis word{.children = inlines(text("word"))};
  ast::BlockList emphasised = blocks(
      image_paragraph(inlines(image(), ast::SoftBreak{}, text("^ ", span(2, 1, 2, 3)), word)));
  promote_block_images(emphasised, {.unindented_only = true});
  // Nothing is left of the "^ " text once the marker is cut, and no empty text node may remain
  // before the emphasis.
  EXPECT_EQ(std::get<ast::Figure>(emphasised[0]).caption, inlines(word));
}

TEST(PromoteBlockImages, CaptionLinesThatMakeNoFigure) {
  struct Case {
    const char* name;
    ast::InlineList children;
    bool unindented;
  };
  // Something other than blanks must follow "^ " on the same line; words after the next soft break
  // do not count. The line must also be separated from the image by a soft break, not a hard one.
  Case cases[] = {
      {"no space after the caret", inlines(image(), ast::SoftBreak{}, text("^words")), true},
      {"only blanks after the caret",
       inlines(image(), ast::SoftBreak{}, text("^ \t "), text("  "), ast::SoftBreak{},
               text("next line")),
       true},
      {"indented paragraph", inlines(image(), ast::SoftBreak{}, text("^ words")), false},
      {"hard break", inlines(image(), ast::HardBreak{}, text("^ words")), true},
      {"text before the image", inlines(text("x"), ast::SoftBreak{}, text("^ words")), true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The children are copied, not moved, because they are compared with the result below.
    ast::BlockList body = blocks(image_paragraph(c.children, c.unindented));
    // unindented_only is off here, and still the indented paragraph makes no figure: captions need
    // an unindented paragraph whatever the flag says, unlike lone images.
    promote_block_images(body, {});
    ASSERT_TRUE(std::holds_alternative<ast::Paragraph>(body[0]));
    EXPECT_EQ(std::get<ast::Paragraph>(body[0]).children, c.children);
  }
}

TEST(PromoteBlockImages, EntersContainersButNotTablesOrLineBlocks) {
  auto lone = [] { return image_paragraph(inlines(image())); };
  ast::List list;
  list.items.push_back(ast::ListItem{.children = blocks(lone())});
  ast::DefinitionList dl;
  dl.items.push_back(ast::DefinitionItem{});
  dl.items[0].definitions.push_back(ast::DefinitionDef{.children = blocks(lone())});
  ast::Table table;
  table.rows.push_back(ast::TableRow{});
  table.rows[0].cells.push_back(ast::TableCell{.blocks = blocks(lone())});
  // The checks below use the positions in this list: 0 to 5 are entered, while 6 (table), 7 (line
  // block) and 8 (section) are not.
  ast::BlockList body = blocks(
      std::move(list), ast::BlockQuote{.children = blocks(ast::Div{.children = blocks(lone())})},
      ast::Admonition{.children = blocks(lone())}, ast::Directive{.children = blocks(lone())},
      ast::FigureGroup{.children = blocks(lone())}, std::move(dl), std::move(table),
      ast::LineBlock{.children = blocks(lone())}, ast::Section{.children = blocks(lone())});
  ast::Document document;
  document.children = std::move(body);
  document.footnotes["n"] = blocks(lone());
  collapse_lone_image_paragraphs(document);

  // Wrapped as a block node once, since the children it is compared with are block nodes.
  const ast::BlockNode promoted(image());
  const auto& out = document.children;
  EXPECT_EQ(std::get<ast::List>(out[0]).items[0].children[0], promoted);
  EXPECT_EQ(std::get<ast::Div>(std::get<ast::BlockQuote>(out[1]).children[0]).children[0],
            promoted);
  EXPECT_EQ(std::get<ast::Admonition>(out[2]).children[0], promoted);
  EXPECT_EQ(std::get<ast::Directive>(out[3]).children[0], promoted);
  EXPECT_EQ(std::get<ast::FigureGroup>(out[4]).children[0], promoted);
  EXPECT_EQ(std::get<ast::DefinitionList>(out[5]).items[0].definitions[0].children[0], promoted);
  // The paragraph in the cell must equal a fresh one, so the pass leaves the cell's blocks as they
  // are.
  EXPECT_EQ((*std::get<ast::Table>(out[6]).rows[0].cells[0].blocks)[0], lone());
  EXPECT_EQ(std::get<ast::LineBlock>(out[7]).children[0], lone());
  EXPECT_EQ(std::get<ast::Section>(out[8]).children[0], lone());
  // Footnote bodies live outside the document's children, so they need a visit of their own.
  EXPECT_EQ(document.footnotes["n"][0], promoted);
}

TEST(PromoteBlockImages, DeeplyNestedListsUseNoRecursion) {
  tovel::testing::run_on_small_stack([] {
    ast::BlockList body = blocks(image_paragraph(inlines(image())));
    for (int depth = 0; depth < 20000; ++depth) {
      // Each round wraps the body in one more quote, moving it so that the tree is never copied.
      body = blocks(ast::BlockQuote{.children = std::move(body)});
    }
    promote_block_images(body, {.unindented_only = true});
    // Steps down with a pointer instead of recursing, because the check runs on the same small
    // stack. The loop ends at the first node that is not a quote, which has to be the promoted
    // image.
    const ast::BlockNode* at = &body[0];
    while (const auto* quote = std::get_if<ast::BlockQuote>(at)) at = &quote->children[0];
    EXPECT_TRUE(std::holds_alternative<ast::Image>(*at));
  });
}

}  // namespace
}  // namespace tovel::parse::image_promotion_tests
