#include "passes/image_promotion.h"

#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/attach_attrs.h"
#include "model/walk.h"

namespace tovel::passes {
namespace {

using ast::BlockList;
using ast::BlockNode;
using ast::InlineNode;

bool is_usable(const ast::Image& image) { return !image.rare->ref || !image.src.empty(); }

bool holds_lone_image(const ast::Paragraph& paragraph) {
  if (paragraph.children.size() != 1) return false;
  const auto* image = std::get_if<ast::Image>(&paragraph.children[0]);
  return image && is_usable(*image);
}

bool is_caption_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool only_caption_space(std::string_view text) {
  for (char c : text) {
    if (!is_caption_space(c)) return false;
  }
  return true;
}

// Whether the caption line that starts at `children[2]` (a text opening with "^ ") has
// anything in it: a character other than white space, or a node other than such text, before
// the next soft break.
bool caption_line_has_content(const ast::InlineList& children) {
  const auto& first = std::get<ast::Text>(children[2]);
  if (!only_caption_space(std::string_view(first.value).substr(1))) return true;
  for (size_t i = 3; i < children.size(); ++i) {
    if (std::holds_alternative<ast::SoftBreak>(children[i])) break;
    const auto* text = std::get_if<ast::Text>(&children[i]);
    if (!text || !only_caption_space(text->value)) return true;
  }
  return false;
}

bool is_captioned_image(const ast::Paragraph& paragraph) {
  const ast::InlineList& children = paragraph.children;
  if (!paragraph.starts_unindented || children.size() < 3) return false;
  const auto* image = std::get_if<ast::Image>(&children[0]);
  if (!image || !is_usable(*image)) return false;
  if (!std::holds_alternative<ast::SoftBreak>(children[1])) return false;
  const auto* text = std::get_if<ast::Text>(&children[2]);
  if (!text || text->value.size() < 2 || !text->value.starts_with("^ ")) return false;
  return caption_line_has_content(children);
}

BlockNode block_image_of(ast::Paragraph& paragraph) {
  ast::Image image = std::get<ast::Image>(std::move(paragraph.children[0]));
  // The paragraph's set is the base: the image's id and keys win, its classes follow.
  ast::OptAttrs attrs = std::move(paragraph.attrs);
  if (image.attrs) {
    parse::SlotIndex index;
    parse::merge_attrs_indexed(attrs, std::move(*image.attrs), index);
  }
  image.attrs = std::move(attrs);
  return BlockNode(std::move(image));
}

BlockNode figure_of(ast::Paragraph& paragraph) {
  ast::InlineList& children = paragraph.children;
  ast::Figure figure;
  figure.target = ast::FigureTarget(std::get<ast::Image>(std::move(children[0])));
  auto& first = std::get<ast::Text>(children[2]);
  size_t removed = 1;
  while (removed < first.value.size() && first.value[removed] == ' ') ++removed;
  first.value.erase(0, removed);
  const bool first_left = !first.value.empty();
  if (first_left && first.pos) {
    first.pos->start_column += removed;
    first.pos->start_offset += removed;
  }
  figure.caption.reserve(children.size() - 2);
  for (size_t i = first_left ? 2 : 3; i < children.size(); ++i) {
    figure.caption.push_back(std::move(children[i]));
  }
  figure.attrs = std::move(paragraph.attrs);
  figure.pos = std::move(paragraph.pos);
  return BlockNode(std::move(figure));
}

// Whether the paragraph changed kind; on a dry run, whether it would change at all.
bool promote_paragraph(BlockNode& block, const ImagePromotion& promotion) {
  auto& paragraph = std::get<ast::Paragraph>(block);
  const bool lone = holds_lone_image(paragraph);
  if (!promotion.captions_only && lone &&
      (paragraph.starts_unindented || !promotion.unindented_only)) {
    if (!promotion.dry_run) block = block_image_of(paragraph);
    return true;
  }
  if (is_captioned_image(paragraph)) {
    if (!promotion.dry_run) block = figure_of(paragraph);
    return true;
  }
  if (promotion.dry_run) return paragraph.block_image != lone;
  paragraph.block_image = lone;
  return false;
}

}  // namespace

std::size_t promote_block_images(BlockList& blocks, ImagePromotion promotion) {
  // The paragraphs of the list and of the blocks of list items, quotes, admonitions,
  // directives, divisions, figure groups and definitions; not those of sections, line blocks,
  // tables, figures, extension containers or block extensions.
  static constexpr walk::WalkFilter kImageLists = walk::WalkFilter{}
                                                      .leave_out_inlines()
                                                      .leave_out<ast::Section>()
                                                      .leave_out<ast::LineBlock>()
                                                      .leave_out<ast::Table>()
                                                      .leave_out<ast::Figure>()
                                                      .leave_out<ast::ExtensionContainer>()
                                                      .leave_out<ast::BlockExtension>();
  std::size_t promoted = 0;
  walk::MutableTreeWalk walk(blocks, {.filter = &kImageLists});
  while (const walk::MutableWalkEvent* event = walk.next()) {
    if (event->step != walk::Step::Enter || event->block_as<ast::Paragraph>() == nullptr) {
      continue;
    }
    // The paragraph may be replaced by its image or figure: it is not walked.
    ast::BlockNode* paragraph = event->block();
    walk.skip_children();
    if (promote_paragraph(*paragraph, promotion)) ++promoted;
  }
  return promoted;
}

std::size_t count_promotions(const BlockList& blocks, ImagePromotion promotion) {
  promotion.dry_run = true;
  // A dry run writes nothing, so the blocks stay as they are.
  return promote_block_images(const_cast<BlockList&>(blocks), promotion);
}

bool collapse_lone_image_paragraphs(ast::Document& document) {
  std::size_t promoted = promote_block_images(document.children, {});
  for (auto& [label, body] : document.footnotes) promoted += promote_block_images(body, {});
  return promoted != 0;
}

}  // namespace tovel::passes
