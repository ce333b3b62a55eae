// The writing context of one document pass of the canonical writer.
//
// A fresh `TovelContext` is made for every document pass and handed by mutable reference to
// every block and inline writer. It carries the pass's escape mode, the link definitions the
// pass may write references against, the definitions to put back where they stood inside
// containers, and the counters and flags through which the writers tell nested writers where
// they stand (inside a table cell, a definition term, a footnote body, a mark ...).
//
// Invariants:
// - Every counter starts at 0 and every flag false; a writer that changes one for its nested
//   content puts the saved value back before it returns.
// - `escape_mode_for` is the only way a writer learns a unit's escape mode: it honours the
//   escape search's forced set and records consulted units (see session.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "common/document_order.h"
#include "model/ast.h"
#include "render/tovel/brackets.h"
#include "render/tovel/session.h"

namespace tovel::render_tovel {

// Mode 0 writes only the escapes the syntax requires where they stand; mode 1 every escape.
enum class EscapeMode : uint8_t { Required = 0, All = 1 };

// A link reference definition as links are compared against it.
struct LinkDefinitionTarget {
  std::string href;
  std::optional<std::string> title;
  std::optional<ast::Attrs> attrs;
};

// A footnote definition to be written back at the line it was cut from.
struct FootnoteAtLine {
  std::string label;
  ast::BlockList body;
};
// A definition to be written back at an emptied line inside a container.
using DefinitionAtLine = std::variant<ast::LinkReferenceDefinition, FootnoteAtLine>;

// What every document pass reads of the document alone: the same for every pass over one
// document, whatever its escapes, so the session builds it once (`RenderSession::
// document_facts`). The entries point into the document, which outlives the session.
struct DocumentFacts {
  const ast::Document* document = nullptr;
  // Label key -> target, from the top-level definitions a pass may reference.
  std::unordered_map<std::string, LinkDefinitionTarget> link_definitions;
  // Source line -> definition cut out of a container there.
  std::map<uint64_t, DefinitionAtLine> definitions_at_line;
  // The top level in writing order: its blocks, and the footnote definitions in source order.
  std::vector<common::DocEntry> entries;
};

inline const std::unordered_map<std::string, LinkDefinitionTarget> kNoLinkDefinitions;
inline const std::map<uint64_t, DefinitionAtLine> kNoDefinitionsAtLine;

// The seven delimiters whose braced marks `brace_counts` counts, in this order.
inline constexpr std::string_view kBraceDelimiters = "/*_~^,=";

struct TovelContext {
  EscapeMode escape_mode = EscapeMode::Required;

  // The document's definitions (see `DocumentFacts`), set by the pass before any writer runs
  // (none until then); the lines of `definitions_at_line` already written back.
  const std::unordered_map<std::string, LinkDefinitionTarget>* link_definitions =
      &kNoLinkDefinitions;
  const std::map<uint64_t, DefinitionAtLine>* definitions_at_line = &kNoDefinitionsAtLine;
  std::set<uint64_t> written_definition_lines;

  // The escape unit being written.
  uint64_t escape_unit = 0;

  // The previous sibling block can take a caption / the block being written follows one.
  bool caption_capable = false;
  bool after_caption_capable = false;
  // The blocks of a list item body or a definition description are being written; the
  // block being written is a paragraph standing directly in one.
  bool in_item_body = false;
  bool item_paragraph = false;
  // The block being written, of any kind, stands directly in such a body.
  bool item_block = false;
  // The body being written (while `in_item_body`) is a description's, where a list marker
  // continues a paragraph, rather than an item's, where it opens a nested list.
  bool description_body = false;
  // A footnote body is being written; the node types of the verbatim lines that a code-line
  // guard (plain or bracket) protected meanwhile, one per guard, in writing order.
  bool in_footnote_body = false;
  std::vector<std::string_view> guarded_lines;
  bool in_definition_term = false;
  // How many definition descriptions enclose the block being written with no quote marker
  // between: a guarded verbatim line (one space in place of the whole prefix) is then a lazy
  // line of each, and a description ends at such a line when it would interrupt a paragraph.
  uint64_t lazy_in_description = 0;
  // A list item's body is the outermost one between the block being written and the nearest
  // quote marker (or the document): a guarded line is then taken by that item's lazy-line
  // rule first, which keeps it from opening a block in the bodies inside the item.
  bool lazy_item_outside = false;

  // Block nesting.
  uint64_t block_depth = 0;
  uint64_t container_depth = 0;  // a colon fence at depth d has d + 3 colons
  uint64_t line_block_depth = 0;
  // The line comments that follow the verbatim span being written in a line block, one per empty
  // line of its text: each empty line is spelt as its comment, which the reader takes out of the
  // span again and places after it.
  std::vector<std::string_view> verse_comment_lines;
  uint64_t list_depth = 0;

  // Inline nesting.
  uint64_t inline_depth = 0;
  uint64_t depth_high_water = 0;
  uint64_t table_cell_depth = 0;
  uint64_t inline_footnote_depth = 0;
  uint64_t bracketed_depth = 0;

  // Delimiter characters of the enclosing open marks (reserved in inline attribute blocks).
  std::string open_delimiters;
  // (delimiter, source start offset) of the enclosing spans.
  std::vector<std::pair<char, std::optional<uint64_t>>> span_markers;
  BracketScope bracket_scope;
  // Per delimiter, how many inline attribute blocks written inside its mark hold it.
  std::unordered_map<char, uint64_t> attr_hazards;
  // Node of a flattened copy -> node of the list it was copied from.
  std::unordered_map<NodeId, NodeId> flattened_aliases;
  // Braced marks written, per delimiter of `kBraceDelimiters`.
  std::array<uint64_t, 7> brace_counts{};
  // Footnote references written whose label holds a backtick: a bare mark's closer search
  // takes that backtick for a code run, so a mark around one may not close where written.
  uint64_t backtick_labels = 0;
  // Of those, the comments holding a backtick, which closer searches read as labels.
  uint64_t backtick_comments = 0;
  // The source start offsets of those comments that carry a position, in writing order: a
  // mark they leave open names them when it is refused, so an importer can drop just those.
  std::vector<uint64_t> backtick_comment_offsets;
  // The same for link targets holding a backtick, which a bare mark's search may walk into
  // (a braced mark's jumps over them).
  uint64_t backtick_targets = 0;
  // Bit n: a braced mark written earlier in this top-level list holds a backtick run of
  // length n (from such a label) that nothing in the mark closes. Its closer search pairs that
  // run with the next run of length n, wherever it stands, so the verbatim spans written after
  // the mark keep their fences off those lengths.
  uint64_t open_label_runs = 0;
  // Bit n: a footnote label written inside the marks open around the node being written holds
  // a backtick run of length n. Should such a mark be braced, its closer search pairs that run
  // with the next run of length n inside it, so the verbatim spans written there keep their
  // fences off those lengths as well.
  uint64_t label_runs_in_marks = 0;
  // Bit n: a footnote label or link target written earlier in this inline text, outside marks,
  // holds a backtick run of length n. The bracket pairing takes such a run with the next run of
  // length n for a code span, which hides the brackets between them, so the verbatim spans
  // written after it keep their fences off those lengths.
  uint64_t top_label_runs = 0;
  // Editorial marks (insert, delete, substitute) open around the node being written.
  uint64_t open_critic_marks = 0;
  // One serial per mark open around the node being written, outermost first, and the next
  // serial to hand out.
  std::vector<uint64_t> open_mark_serials;
  uint64_t next_mark_serial = 0;
  // The marks open around a footnote reference written earlier in this top-level list whose
  // label leaves the reference's "[" open: the next "]" closes that bracket, and a mark
  // opened or closed between the two no longer finds its closer.
  std::optional<std::vector<uint64_t>> open_reference_marks;
  // Reference links written as read whose label leaves a bracket open around an open mark's
  // delimiter: the reader's closer search may stop at that delimiter, so a mark around one is
  // kept bare only when it reads back.
  uint64_t open_reference_labels = 0;

  bool in_caption = false;
  bool cell_follows = false;
  bool text_continues = false;
  bool ends_in_verbatim_fence = false;

  // The escape mode of `unit`: while the session's forced set is present, mode 1 exactly for
  // the units in it; otherwise the pass's own mode. Notes the unit in the consulted set when
  // that set is present.
  EscapeMode escape_mode_for(RenderSession& session, uint64_t unit) const;

  // What the bracket analysis of the list being written says about one bracket.
  BracketRole bracket_role(NodeId node, uint64_t ordinal) const;

  // The counter of a braced delimiter, or null for another character.
  uint64_t* brace_count(char delimiter);
};

}  // namespace tovel::render_tovel
