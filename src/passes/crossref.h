// What each referable id of a document is called: the cross-reference index.
//
// `CrossrefIndex` maps every heading id, numbered caption id and numbered panel id to its
// plain title, heading ids to their titles cleaned for use inside a link, and (for references
// written as heading text) normalised heading texts to ids, with the ids such lookups must
// refuse. The parse builds it twice: `heading_index` early for reference resolution, and
// `crossref_index_for_document` at the end; the renderers and the linter build their own.
// This module also holds the walkers the builders share and the pass that gives every
// heading reference its link target.
//
// Invariants:
// - All maps are ordered bytewise. Headings are collected before captions, and captions and
//   panels only fill ids that have no title yet, so a heading's title wins.
// - Heading ids are allocated in document order (the body, then each footnote body in label
//   order) by the HTML renderer's rule, against the ids authors wrote on headings and
//   paragraphs, so the index names the ids the renderer writes.
// - The id walks (`collect_explicit_ids`, `collect_heading_titles`) use explicit work stacks,
//   and filling and flattening references runs on the tree walk; the other walkers recurse
//   once per nesting level, which the parser's nesting cap bounds.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ast.h"
#include "passes/heading_ids.h"

namespace tovel::passes {

// Target id to plain title text, ordered bytewise.
using TitleMap = std::map<std::string, std::string>;

struct CrossrefIndex {
  // Target id to plain title: headings, numbered captions, numbered panels.
  TitleMap titles;
  // Heading id to its title cleaned for use inside a link; shared and read-only.
  std::map<std::string, std::shared_ptr<const ast::InlineList>> title_inlines;
  // Normalised heading text to the id of the first heading outside block quotes with it.
  std::map<std::string, std::string> ids_by_text;
  // Ids that a lookup by text must not find (headings inside block quotes).
  std::set<std::string> refused_ids;

  // The id and plain title of the heading a text names, borrowed from the index.
  std::optional<std::pair<std::string_view, std::string_view>> resolve_ref(
      std::string_view text) const;
  // Whether `resolve_ref` finds the text.
  bool answers_by_text(std::string_view text) const { return resolve_ref(text).has_value(); }
  // The cleaned title of an id, shared; null when there is none.
  std::shared_ptr<const ast::InlineList> label(std::string_view id) const;
  // The normalised texts (in key order) that lookups answer: not refused and titled.
  std::vector<std::string> heading_texts() const;

  friend bool operator==(const CrossrefIndex&, const CrossrefIndex&) = default;
};

// What `heading_index` and `collect_heading_titles` fill, and how.
struct HeadingTitleSwitches {
  bool text_lookups = false;
  bool title_inlines = false;
};

// The early index: heading titles and ids of the body and the footnote bodies (label order);
// `switches.title_inlines` fills `title_inlines`, `switches.text_lookups` fills `ids_by_text`
// and `refused_ids` (and titles are kept when either is on).
CrossrefIndex heading_index(const ast::BlockList& body,
                            const std::map<std::string, ast::BlockList>& footnotes,
                            HeadingIdSettings heading_ids, HeadingTitleSwitches switches);

// The full index of a document: heading titles and cleaned titles, then caption and panel
// titles; no text lookups.
CrossrefIndex crossref_index_for_document(const ast::Document& document,
                                          HeadingIdSettings heading_ids);

// Gives every heading reference in the blocks the link target "#" and its target when the
// index titles that target, and none otherwise. Admonitions are not entered.
void fill_crossref_hrefs(ast::BlockList& blocks, const CrossrefIndex& index);

// The plain text of an inline list: texts, code, glyphs and alt texts, with line breaks as
// spaces; generated spans, raw output, symbols, heading references, notes and critic markup
// give nothing.
std::string plain_inlines_parse(std::span<const ast::InlineNode> inlines);

// The plain text of a caption's inlines before its number placeholder, trailing White_Space
// removed: the caption's label ("Figure").
std::string caption_label(std::span<const ast::InlineNode> before_number);

// Replaces every heading reference (also inside emphasis, spans, links, extension content
// and critic markup) by an empty text.
void flatten_nested_crossrefs(ast::InlineList& inlines);

// Adds every id written on a heading or a paragraph in the blocks and their containers.
void collect_explicit_ids(const ast::BlockList& blocks, IdSet& ids);

// Allocates the id of every heading in the blocks (document order) and records its titles
// as the switches ask. Headings inside block quotes are marked nested: their ids are refused
// to text lookups.
void collect_heading_titles(const ast::BlockList& blocks, CrossrefIndex& index,
                            HeadingIdSettings heading_ids, const IdSet& explicit_ids,
                            IdCounters& used_ids,
                            HeadingTitleSwitches switches);

// Titles the numbered captions (and numbered group panels) of the blocks with ids.
void collect_caption_titles(const ast::BlockList& blocks, TitleMap& titles);

// Titles a block with an id by its caption's label and number, when the caption's first
// placeholder has a number and the id has no title yet.
void collect_caption_title(const ast::InlineList& caption, const ast::OptAttrs& attrs,
                           TitleMap& titles);

// Titles the table and figure panels of a numbered figure group: panel k (counting only
// tables and figures, from 0) with an id not yet titled becomes "{prefix} {number}{letters}",
// the letters being k + 1 in bijective base 26 ("a" ... "z", "aa", ...).
void register_panel_titles(const ast::BlockList& panels, std::string_view prefix,
                           std::uint64_t number, TitleMap& titles);

}  // namespace tovel::passes
