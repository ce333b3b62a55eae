// Heading ids and link titles for the extensions that link to headings before the HTML writer
// runs (tables of contents, heading numbers, permalinks).
//
// No document id registry exists while extensions prepare a document, so these extensions
// work out the id the writer will give each heading themselves: the id the heading carries
// (the parser stores one on every heading it makes), else the slug of its text made unique
// in walk order. A generated slug is also kept clear of every id the author wrote anywhere
// in the document, as the writer's registry does, so that a link never points at another
// element that happens to carry the slug (the writer then numbers the heading "-2" and the
// link follows).
//
// Invariants:
// - One allocator serves one walk; every heading the walk meets must be passed to `next_id`,
//   listed or not, so that repeated slugs count up as they do in the writer.
// - A carried id is returned unchanged, even when another heading carries it too.
// - The authored ids are collected on the first heading that carries no id, at most once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/ast.h"
#include "model/option_modes.h"
#include "passes/heading_ids.h"

namespace tovel::extension {

class HeadingIdAllocator {
 public:
  HeadingIdAllocator(const ast::Document& document, HeadingIdSettings settings)
      : document_(document), settings_(settings) {}

  // The id the HTML writer gives `heading`, as the next heading of the walk.
  std::string next_id(const ast::Heading& heading);

 private:
  const ast::Document& document_;
  HeadingIdSettings settings_;
  passes::IdCounters used_;
  std::optional<passes::IdSet> authored_;
};

// A copy of a heading's content for use as the text of a link to it: without what the engine
// generated (numbers, permalink anchors, index markers), nested cross-references emptied,
// and no anchor of its own.
ast::InlineList title_for_link(const ast::InlineList& content);

}  // namespace tovel::extension
