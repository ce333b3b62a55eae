// The running state of one Markdown document pass, lent to every block and inline writer.
//
// Invariants:
// - One context per pass; it is built after the document's collections (referenced labels,
//   heading ids, footnote labels, cross-reference index) and dropped when the pass ends.
// - Node identities (addresses of nodes of the document being written) are compared, never
//   followed.
// - A writer that changes a field for the duration of a child does it through a scope
//   (`FieldScope`, `DelimiterScope`), which puts the field back on every exit path.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/ast.h"
#include "passes/crossref.h"
#include "common/referenced_labels.h"

namespace tovel::render_markdown {

// The pieces written for the children of one inline node (or one wrapping call), keyed by the
// node's address.
using RecordedPieces = std::unordered_map<const void*, std::vector<std::string>>;

struct MarkdownContext {
  // The list being written on the marker line of a list item, while the item is still empty.
  const ast::List* item_leading_list = nullptr;
  // Emphasis delimiter runs open around the inline being written, innermost last.
  std::vector<std::string_view> open_delimiters;
  // Kind and marker of the list written last at this level; no marker when no list is
  // adjacent.
  bool last_list_ordered = false;
  std::optional<char> last_list_marker;
  common::LabelSet referenced_labels;
  // With carriers on: the definitions Markdown can spell natively, by label key; empty
  // otherwise. They point into the document being written.
  std::map<std::string, const ast::LinkReferenceDefinition*> native_definitions;
  // Document heading id to the GitHub-style id of the written heading.
  std::map<std::string, std::string> gfm_heading_ids;
  // While a footnote body is written: its lists that do not stand first in it.
  std::unordered_set<const ast::List*> footnote_later_lists;
  RecordedPieces recorded_pieces;
  std::size_t list_depth = 0;
  std::set<std::string> footnote_labels;
  passes::CrossrefIndex crossref_index;
  std::size_t link_depth = 0;
  // Constructs open whose text must stay on one line (heading text, table cells).
  std::size_t single_line_depth = 0;
  // Carried containers open around the block being written.
  std::size_t carrier_depth = 0;
  std::size_t definition_depth = 0;
  bool in_abbreviation = false;
  // The other spelling of a thematic break, inside a tight list item.
  bool thematic_break_alt = false;
  bool in_footnote = false;
  // Whether round-trip carrier comments and inline carriers are written.
  bool carriers = false;
};

// Gives a field of the context a value for the scope's life; the previous value comes back when
// the scope ends, exceptions included:
//
//   FieldScope keep_depth(context.single_line_depth, context.single_line_depth + 1);
template <class T>
class [[nodiscard]] FieldScope {
 public:
  FieldScope(T& field, T value) : field_(field), saved_(std::exchange(field, std::move(value))) {}
  ~FieldScope() { field_ = std::move(saved_); }
  FieldScope(const FieldScope&) = delete;
  FieldScope& operator=(const FieldScope&) = delete;

 private:
  T& field_;
  T saved_;
};

// One emphasis run open around the inlines written in the scope.
class [[nodiscard]] DelimiterScope {
 public:
  DelimiterScope(MarkdownContext& context, std::string_view marker)
      : delimiters_(context.open_delimiters) {
    delimiters_.push_back(marker);
  }
  ~DelimiterScope() { delimiters_.pop_back(); }
  DelimiterScope(const DelimiterScope&) = delete;
  DelimiterScope& operator=(const DelimiterScope&) = delete;

 private:
  std::vector<std::string_view>& delimiters_;
};

}  // namespace tovel::render_markdown
