// One HTML rendering of a document: the entries, the render pass and its endnotes.
//
// `render_html_with_options` and `render_html_owned_with_options` are the entries of every
// HTML road that starts from a document; the engine's plain `to_html` enters at
// `render_html_inner`. A render prepares the document (image promotion, footnote numbering,
// the cross-reference index) and runs `render_html_pass`, which writes the top-level blocks
// (grouped into sections when the option asks), the abbreviation carrier template and the
// endnotes section, placed at the first footnotes directive or after the body. A second pass
// with another placement marker runs only when the document's own text holds the first one.
//
// Invariants:
// - A pass installs its per-thread state (budgets, id registry, placement marker,
//   DROPS_RESERVED_NAME) in that order and restores it in reverse on every exit path.
// - No placement marker text is left in a result, and marker text of the document is never
//   replaced.
// - A tree nested past the 432-level ceiling is refused before writing (option entries) or
//   after (REACHED); the writer never descends past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sentinel_run.h"
#include "model/ast.h"
#include "model/options.h"
#include "parse/driver.h"
#include "passes/crossref.h"
#include "passes/heading_ids.h"
#include "common/footnotes.h"
#include "common/render_depth.h"

namespace tovel::render::html {

// What the HTML writer reads of a parse made for it alone, of a tree no extension or profile
// touches afterwards (the plain `to_html` road): no link definition blocks (it skips them at
// the top level), no coalescing (it writes neighbouring texts as one would be written) and no
// cross-reference hrefs (it looks the titles up in the index the parse hands back), the notes
// left for its own collection, and the registry of the parse's heading-id walk.
inline constexpr parse::ParseSteps kOwnParseSteps{
    .definitions = parse::DefinitionBlocks::kOmit,
    .notes = parse::NoteNumbers::kLeaveToCollector,
    .registry = parse::IdRegistry::kHandBack,
    .index = parse::IndexUse::kCrossrefTitles,
};

// What it reads of a parse with the caller's options but no extension or profile: the whole
// order, the index only when a cross reference is possible, the notes left for its collection
// (stamped when the index copies heading titles) and the heading-id walk's registry.
inline constexpr parse::ParseSteps kOptionParseSteps{
    .notes = parse::NoteNumbers::kLeaveToCollector,
    .registry = parse::IdRegistry::kHandBack,
    .index = parse::IndexUse::kCrossrefHrefs,
};

// The result of one pass.
struct HtmlPass {
  std::string html;
  // Markers the block writer wrote, and occurrences of the marker text in the body and the
  // endnotes section counted before placement.
  std::size_t placements_emitted = 0;
  std::size_t placements_seen = 0;
  // Present only when the two counts differ: the private-use code points U+E001..U+F8FF
  // in the body or the section.
  std::optional<OccupiedSet> occupied_code_points;
  // Present only when every one of them is taken: the numbers of numbered markers present.
  std::optional<NonceSet> marker_nonce_cores;
  // Handed back so that a second pass reuses it.
  passes::CrossrefIndex crossref_index;
};

// Whether a pass draws generated ids (notes, citations, containers) from a registry of every id
// of the document, which keeps them unique across the page, or from nothing (a tree whose
// nodes keep the ids they were built with).
enum class IdRegistryUse : std::uint8_t { kNone, kRegistry };

// With `IdRegistryUse::kRegistry` the pass installs an id registry: `seeded_ids` when given
// (the registry the seeding walk would build from this document), else one seeded here.
HtmlPass render_html_pass(const ast::Document& document,
                          const std::vector<common::FootnoteEntry>& entries,
                          const Options& options, passes::CrossrefIndex index, IdRegistryUse ids,
                          std::string_view marker,
                          std::optional<passes::DocumentIdRegistry> seeded_ids = std::nullopt);

// The first pass with U+E008, and a second one with a free marker when the document's text
// holds it. The first pass takes `seeded_ids`; a second one seeds its own registry.
std::string render_prepared_html(
    const ast::Document& document, const std::vector<common::FootnoteEntry>& entries,
    const Options& options, passes::CrossrefIndex index, IdRegistryUse ids,
    std::optional<passes::DocumentIdRegistry> seeded_ids = std::nullopt);

// Whether the render still promotes lone images to block images, or its caller has done so (or
// knows there is no image: none is parsed without "![").
enum class LoneImages : std::uint8_t { kPromote, kPromoted };

// Whether the render numbers and collects the notes for the endnotes section, or writes the
// tree's notes as they are numbered (none are collected: no endnotes section).
enum class NoteCollection : std::uint8_t { kCollect, kSkip };

// What a render does before its passes, and what its caller already has. The defaults do
// everything: a document straight from the option entries.
struct HtmlPreparation {
  // The cross-reference index; the render builds it when absent.
  std::optional<passes::CrossrefIndex> index;
  IdRegistryUse ids = IdRegistryUse::kRegistry;
  NoteCollection notes = NoteCollection::kCollect;
  LoneImages images = LoneImages::kPromote;
  // The registry the parse's heading-id walk built, dropped at once when no registry is used
  // or the image promotion changes the tree.
  std::optional<passes::DocumentIdRegistry> seeded_ids;
};

// Prepares the document (carrier report, image promotion, the index, footnote numbering, as
// `preparation` says) and renders it.
std::string render_html_inner(ast::Document document, const Options& options,
                              HtmlPreparation preparation = {});

// The option entries: the tree is measured first and refused past the ceiling; a ceiling met
// mid-render (REACHED) refuses it too.
std::expected<std::string, common::render_depth::RenderDepthError> render_html_owned_with_options(
    ast::Document document, const Options& options);
std::expected<std::string, common::render_depth::RenderDepthError> render_html_with_options(
    const ast::Document& document, const Options& options);

}  // namespace tovel::render::html
