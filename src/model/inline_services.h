// The inline parser and HTML renderer entries that the extension contexts call.
//
// The extension contexts sit below the inline parser and the HTML renderer: a matcher's
// nested parse runs the inline parser, and a carrier's title and label lines are written by
// the renderer. Both reach those entries only through this table, which the parser and the
// renderer fill once, at start-up, before any document is processed; a missing entry is a
// defect and stops the engine with a message that names it.
//
// Invariants:
// - The table is process-wide and written only by `install_inline_services`, which runs
//   before any call reads it; afterwards it is read-only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/ast.h"
#include "model/options.h"

namespace tovel {

struct InlineServices {
  // The inline parser's entry, run with no position map and no pair state: the text's
  // inlines with the caption and nested (footnote content) flags and the base offset given.
  ast::InlineList (*parse_inline_context_with_pairs)(std::string_view text,
                                                     const Options& options, bool in_caption,
                                                     bool in_note, std::uint64_t base) = nullptr;
  // The HTML of an inline list written on a fresh render state whose link depth starts at
  // `link_depth`; no line feed added.
  std::string (*render_inlines_at_link_depth)(const ast::InlineList& inlines,
                                              const Options& options,
                                              std::uint64_t link_depth) = nullptr;
  // A container label's inline markup, parsed and written as HTML.
  std::string (*render_container_label)(std::string_view label,
                                        const Options& options) = nullptr;
};

const InlineServices& inline_services();

// Replaces the table and returns the one it replaces.
InlineServices install_inline_services(InlineServices services);

}  // namespace tovel
