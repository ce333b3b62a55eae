// Block image promotion: a paragraph that holds nothing but an image becomes a block image,
// and an image followed on the next line by a "^ " caption becomes a figure.
//
// The parse runs the promotion twice (once for figures only, once for lone images whose
// paragraph starts unindented); the HTML renderer runs it once more with no restriction just
// before writing, so an indented lone image still renders as a block image while the parsed
// tree keeps the author's paragraph.
//
// Invariants:
// - An image is usable when it is not an unresolved reference (a reference label with an
//   empty source); only usable images are promoted or counted as lone.
// - Only paragraphs change; a promoted paragraph is no longer a paragraph, so a later run
//   leaves it alone. Every paragraph left in place has its `block_image` flag rewritten.
// - Nested block lists are reached through a work list, never by recursion.
#pragma once

#include <cstddef>

#include "model/ast.h"

namespace tovel::passes {

// Promotes lone images and captioned images in the blocks and in the block lists of list
// items, block quotes, admonitions, directives, divs, definitions and figure groups.
// `captions_only` leaves lone images as flagged paragraphs; `unindented_only` promotes a lone
// image only when its paragraph's first line starts unindented. Returns how many paragraphs
// became block images or figures.
// With `dry_run` nothing changes: the count is of the paragraphs the run would change, in kind
// or in their `block_image` flag.
struct ImagePromotion {
  bool captions_only = false;
  bool unindented_only = false;
  bool dry_run = false;
};
std::size_t promote_block_images(ast::BlockList& blocks, ImagePromotion promotion);

// The dry run of `promotion` over blocks that may not change.
std::size_t count_promotions(const ast::BlockList& blocks, ImagePromotion promotion);

// The render-time run: both restrictions off, over the body and then each footnote body.
// Returns whether any paragraph changed kind; when none did, the tree is the one the parse
// left (flags included), so what was derived from it still holds.
bool collapse_lone_image_paragraphs(ast::Document& document);

}  // namespace tovel::passes
