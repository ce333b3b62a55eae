// The HTML importer: a whole HTML text, parsed by the engine's own HTML5 parser, turned into a
// document tree and a report of what the conversion lost, ordered by document position.
//
// One `Importer` lives for one import. It owns the parsed DOM, the lists and caches that the
// mapping steps fill, and the budgets that bound the work:
// - Depth: every element level is counted once. The top-level nodes of the walk sit at depth 1;
//   `blocks_at` and `block_item` get the depth of the parent of the nodes they handle, every
//   other mapping step (`block`, `inline`, ...) the node's own depth, and hands its children
//   `depth + 1`. So `block` hands its children to `blocks_at` with its own depth and to
//   `inlines_at` (which takes the siblings' depth) with `depth + 1`. A depth above min(max_depth,
//   128) fails with `DepthLimit`, so 128 nested `div` import and 129 fail, whichever mapper meets
//   them.
// - Nodes: the visited-element counter is raised once per charged node; above `max_nodes` the
//   import fails with `NodeLimit`. The depth test always comes first.
// - Table grids: the positions of every table's span grid, placeholders included, are paid for
//   in written bytes from one output budget per import: the larger of 1,000,000 bytes and 8
//   times the HTML text, less the text's own length, which stays for what the rest of the page
//   writes. A grid the budget does not cover fails with `NodeLimit` as well. A few bytes of
//   spans would otherwise ask for a grid thousands of times larger than the page.
// - The first failure ends the import: no document, no report.
//
// Invariants:
// - The DOM is never changed, except that footnote detection may detach nodes before the walk.
//   A node's identity is its address; nodes live as long as the importer.
// - Nodes reached from the document node through children are numbered in preorder before the
//   walk (the document 0); `template` contents are not numbered. A node created or detached
//   later is placed by its nearest numbered ancestor, or last when it has none.
// - The lists below only grow during the walk, except that a trial mapping cuts them back to
//   noted lengths and `keep_raw` withdraws the entries about a subtree kept as raw HTML.
// - Report paths are built only when a report needs them: the walk hands `NodePath`s around,
//   which hold the parent's path once and the node's index.
// - Every walk over a whole subtree (numbering, `charge_subtree`, `text`, `flat_text`,
//   `keep_raw`, the serialiser) uses an explicit stack; only the mapping recurses, bounded by
//   the 128-level depth limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/budgets.h"
#include "html5/dom.h"
#include "import/migration.h"
#include "model/ast.h"

namespace tovel::html_import {

using html5::Node;
using import::HtmlImportAdapter;
using import::HtmlImportMode;
using import::MigrationConfidence;
using import::MigrationFidelity;
using import::MigrationSeverity;

// ---------------------------------------------------------------------------------------------
// Options, errors, results.

// The mode named exactly "safe", "semantic" or "roundtrip"; none for any other text.
std::optional<HtmlImportMode> html_import_mode_from_name(std::string_view name);

// Why an import produced nothing. The display text is the variant's name.
enum class HtmlImportError : std::uint8_t { DepthLimit, NodeLimit, RenderDepth, SourceUnspellable };
// "DepthLimit", "NodeLimit", "RenderDepth", "SourceUnspellable".
std::string_view name(HtmlImportError error);

template <class T>
using ImportResult = std::expected<T, HtmlImportError>;
using ImportStatus = std::expected<void, HtmlImportError>;

// The caller's options; never changed by the import. The defaults are what every caller passes.
struct HtmlImportOptions {
  std::size_t max_depth = 128;  // every check uses min(max_depth, 128)
  std::size_t max_nodes = 1000000;
  std::size_t max_diagnostics = 1000;
  std::map<std::string, std::string> labels;  // UI label overrides the HTML was rendered with
  HtmlImportAdapter adapter = HtmlImportAdapter::kGeneric;
  HtmlImportMode mode = HtmlImportMode::kSafe;
  bool table_flag = false;  // read only by the table mapping
};

// The ten report codes; each fixes its confidence and fidelity.
enum class HtmlImportDiagnosticCode : std::uint8_t {
  ElementDropped,
  ElementUnwrapped,
  AttributeDropped,
  AttributePreserved,
  StyleUnmapped,
  TableDegraded,
  RawPreserved,
  StructureUnspellable,
  EncodingAssumed,
  DiagnosticsTruncated,
};
// "element-dropped", ..., "diagnostics-truncated".
std::string_view spelling(HtmlImportDiagnosticCode code);
MigrationConfidence confidence_of(HtmlImportDiagnosticCode code);
MigrationFidelity fidelity_of(HtmlImportDiagnosticCode code);

// One record of the report as the caller sees it.
struct HtmlImportDiagnostic {
  std::string message;
  std::optional<std::string> path;  // absent only for the truncation record
  MigrationSeverity severity = MigrationSeverity::kInfo;
  MigrationConfidence confidence = MigrationConfidence::kExact;
  MigrationFidelity fidelity = MigrationFidelity::kPreserved;
  HtmlImportDiagnosticCode code = HtmlImportDiagnosticCode::ElementDropped;
  friend bool operator==(const HtmlImportDiagnostic&, const HtmlImportDiagnostic&) = default;
};

struct HtmlImportReport {
  std::vector<HtmlImportDiagnostic> diagnostics;  // in document order
};

template <class T>
struct HtmlImportResult {
  T value;
  HtmlImportReport report;
  HtmlImportMode mode = HtmlImportMode::kSafe;
  HtmlImportAdapter adapter = HtmlImportAdapter::kGeneric;
};

// The import of a whole HTML text into a document. `for_source` tells whether the document
// will be written as canonical source (the end-of-walk reports depend on it).
ImportResult<HtmlImportResult<ast::Document>> import(std::string_view html,
                                                     const HtmlImportOptions& options,
                                                     bool for_source);

// The import written as canonical Tovel source. A writer refusal becomes `RenderDepth` (its
// depth refusal) or `SourceUnspellable` (any other), and the report is dropped.
ImportResult<HtmlImportResult<std::string>> html_to_tovel(std::string_view html,
                                                          const HtmlImportOptions& options);

// ---------------------------------------------------------------------------------------------
// Report records and working lists.

// One recorded loss, in the importer's diagnostics list.
struct DiagnosticEntry {
  std::string message;
  std::optional<std::string> path;
  MigrationSeverity severity = MigrationSeverity::kInfo;
  MigrationConfidence confidence = MigrationConfidence::kExact;
  MigrationFidelity fidelity = MigrationFidelity::kPreserved;
  HtmlImportDiagnosticCode code = HtmlImportDiagnosticCode::ElementDropped;
  // The preorder number of the node concerned; the largest value for the truncation record.
  std::size_t position = 0;
  // Set by `attrs` on its attribute reports, so that `keep_raw` can withdraw them.
  const Node* node = nullptr;
};

// Why an attribute cannot be kept (the answer of `refusal`).
struct AttributeRefusal {
  std::string subject;  // first part of the report message
  std::string reason;   // appended to the message; often empty
  bool dangerous = false;
  MigrationSeverity severity = MigrationSeverity::kInfo;
};

// A paragraph whose whole content is one image; the paragraph carries a mark naming this record.
struct LoneImageParagraph {
  std::string path;
  std::vector<std::string> overwritten;  // "id" when both carry one, then keys present in both
  const Node* node = nullptr;            // the `p` element
  bool carried_attributes = false;
};

// A report made after the walk, when the document is written as source.
struct DeferredReport {
  const Node* node = nullptr;
  std::string path;
  std::string message;
  HtmlImportDiagnosticCode code = HtmlImportDiagnosticCode::ElementDropped;
};

struct FigureConflict {
  const Node* node = nullptr;  // the figure element
  std::string path;
  std::string attribute;
};

// An element and its path, named by a mark position on the node built from it.
struct MarkedElement {
  const Node* element = nullptr;
  std::string path;
};

// A piece of raw HTML the mapping kept, named by the mark position of the raw node built for
// it: the kept element itself (`keep_raw`), or the content of a raw-format carrier `span`.
struct RawPiece {
  enum class Source : std::uint8_t { KeptElement, CarrierContent };
  const Node* element = nullptr;  // the kept element, or the carrier span
  std::string path;
  std::string name;  // the name the kept element's reports use
  Source source = Source::KeptElement;
};

// A report path built on demand: a whole text, or a parent's path with the node and its 0-based
// index among the siblings the walk was given ("{parent}/{name}[{index + 1}]").
class NodePath {
 public:
  NodePath() = default;
  NodePath(std::string text) : parent_(std::make_shared<const std::string>(std::move(text))) {}
  NodePath(std::shared_ptr<const std::string> parent, const Node* node, std::size_t index)
      : parent_(std::move(parent)), node_(node), index_(index) {}
  std::string text() const;

 private:
  std::shared_ptr<const std::string> parent_;
  const Node* node_ = nullptr;  // null: `parent_` is the whole path
  std::size_t index_ = 0;
};

// "{parent}/{name}[{index + 1}]", the name being the element's local name, "comment()" for a
// comment and "text()" for any other node.
std::string child_path(std::string_view parent_path, const Node* node, std::size_t index);

// ---------------------------------------------------------------------------------------------
// DOM utilities.

// The nodes of the walk's top level: doctypes skipped, `html`, `head` and `body` replaced by
// their own top level, everything else as it is.
std::vector<Node*> fragment_top_level(Node* node);
// The node's parent while it is attached; none for the document and detached nodes.
Node* parent_handle(const Node* node);
// True for a comment, and for a text that is empty or holds only layout white space.
bool is_blank_or_comment(const Node* node);
// The local name of an element; the empty text for other nodes.
std::string_view local_name(const Node* node);
// The element's attribute with this local name, byte for byte, in any namespace.
std::optional<std::string_view> attribute(const Node* node, std::string_view name);
// Whether an element holds content as `report_unsupported_element` counts it: a text or
// comment with a character other than layout white space, or an element other than `style`,
// `script`, `template` and `noscript`.
bool has_unsupported_content(const Node* node);
// Space, tab, line feed, form feed, carriage return.
bool is_layout_space(char c);
bool is_layout_space_only(std::string_view text);

// ---------------------------------------------------------------------------------------------
// The importer.

struct AdmonitionTitleIndex;  // built on first use by the attribute mapping

struct Importer {
  Importer(const HtmlImportOptions& options, bool for_source, html5::Document dom);
  Importer(const Importer&) = delete;
  Importer& operator=(const Importer&) = delete;
  ~Importer();

  const HtmlImportOptions& options;
  bool for_source;
  html5::Document dom;

  std::unordered_map<const Node*, std::size_t> node_index;  // preorder numbers
  // Each `template` contents fragment and its element, so that reports about nodes in the
  // contents are placed with the template.
  std::unordered_map<const Node*, const Node*> template_hosts;
  std::vector<DiagnosticEntry> diagnostics;
  std::optional<std::pair<std::size_t, std::size_t>> suppressed;  // (lowest, highest) position
  std::size_t visited = 0;                                        // visited-element counter
  std::size_t open_table_cells = 0;
  std::size_t open_headings = 0;
  // Line blocks being mapped: a kept raw element there may not hold a line of colons alone,
  // which the line block would read as its closer.
  std::size_t open_line_blocks = 0;
  std::size_t open_terms = 0;  // above zero while a definition term's content is mapped
  std::size_t open_descriptions = 0;  // above zero while a definition's content is mapped
  std::size_t open_captions = 0;  // above zero while a table's or figure's caption line is mapped
  std::size_t open_list_items = 0;  // above zero while a list item's content is mapped
  std::size_t quotation_depth = 0;
  ast::BlockList document_blocks;  // reference and abbreviation definitions, appended at the end
  std::unordered_map<std::string, std::size_t> reference_labels;  // label key -> index above
  std::vector<DeferredReport> deferred_reports;
  std::vector<FigureConflict> figure_conflicts;
  std::vector<LoneImageParagraph> lone_image_paragraphs;
  std::vector<MarkedElement> empty_codes;
  std::vector<MarkedElement> span_marks;
  std::vector<MarkedElement> comment_marks;  // the inline comments that run over lines
  std::vector<RawPiece> raw_pieces;  // only grows: a discarded raw node leaves its entry unread
  // Written bytes left for table grids; `import` sets it from the HTML text's length.
  common::abbr_budget::ExpansionBudget grid_bytes{common::abbr_budget::kUnsetAmount};
  std::unordered_map<const Node*, ast::InlineNode> footnote_references;  // node -> `Footnote`
  std::unordered_set<const Node*> footnotes_taken;
  std::unordered_set<const Node*> consumed_fallback_images;
  // Per candidate wrapper `div`: its only element child, or null when it is no wrapper.
  std::unordered_map<const Node*, const Node*> code_language_memo;
  std::unique_ptr<AdmonitionTitleIndex> admonition_titles;
  std::unordered_map<const Node*, std::unordered_map<const Node*, std::size_t>> sibling_positions;
  struct Backrefs {
    std::string term;
    std::unordered_map<const Node*, std::size_t> ordinals;  // 1-based
  };
  std::unordered_map<const Node*, Backrefs> backrefs;

  // min(max_depth, 128).
  std::size_t depth_limit() const;
  bool roundtrip() const { return options.mode == HtmlImportMode::kRoundtrip; }
  // Inside a table cell, a heading or a definition term: content that must stay on one line.
  bool one_line() const { return open_table_cells > 0 || open_headings > 0 || open_terms > 0; }
  // The budget step of one node at `depth`: `DepthLimit` above the depth limit, else the
  // counter is raised and `NodeLimit` is given when it passes `max_nodes`.
  ImportStatus charge(std::size_t depth);

  // --- Driver ---------------------------------------------------------------------------------
  // The blocks of a sibling list; `paths` (one per node) replaces the paths built from
  // `parent_path` and each node's index. `depth` is the parent's depth.
  ImportResult<ast::BlockList> blocks_at(std::span<Node* const> nodes,
                                         std::span<const NodePath> paths,
                                         std::string_view parent_path, std::size_t depth);
  ImportResult<ast::BlockList> blocks_at(std::span<Node* const> nodes, std::string_view parent_path,
                                         std::size_t depth) {
    return blocks_at(nodes, {}, parent_path, depth);
  }
  // One node in block position: unmapped and media elements are unwrapped in place, block
  // elements go to `block` after the pending run is flushed, anything else joins the run.
  ImportStatus block_item(Node* node, const NodePath& path, std::string_view parent_path,
                          std::size_t depth, ast::BlockList& out, std::vector<Node*>& pending_nodes,
                          std::vector<NodePath>& pending_paths);
  // Charges every descendant of a node that is dropped or kept whole (the node itself is
  // charged by its caller); `depth` is the node's own depth.
  ImportStatus charge_subtree(const Node* node, std::size_t depth);
  // A new, parentless text node holding a copy of the text.
  Node* text_node(std::string_view text);

  // --- Loss report ----------------------------------------------------------------------------
  void diag(HtmlImportDiagnosticCode code, std::string message, MigrationSeverity severity,
            std::string_view path, const Node* node);
  std::size_t position_of(const Node* node) const;
  // Element-unwrapped (true) when the element has content, else element-dropped (false).
  bool report_unsupported_element(const Node* node, std::string_view name, std::string_view path);
  void report_unplaceable_attrs(const Node* node, ast::OptAttrs attributes, std::string_view name,
                                std::string_view reason, std::string_view path);
  void report_kept_attributes(const Node* node, std::string_view path, std::string_view name,
                              std::optional<std::string_view> context);
  // What `report_kept_attributes` reports about each attribute of an element, before the
  // context phrase is put between subject and reason.
  struct KeptAttribute {
    std::string subject;
    std::string reason;
    MigrationSeverity severity = MigrationSeverity::kInfo;
  };
  std::vector<KeptAttribute> kept_attributes(const Node* node, std::string_view name);
  // The entries in report order, as the caller's records.
  std::vector<HtmlImportDiagnostic> take_report();

  // --- Raw HTML -------------------------------------------------------------------------------
  // The lengths of the lists that `keep_raw` withdraws from, noted where an element's mapping
  // begins (before its `attrs`).
  struct ListMarks {
    std::size_t diagnostics = 0;
    std::size_t deferred_reports = 0;
    std::size_t figure_conflicts = 0;
  };
  ListMarks list_marks() const {
    return {diagnostics.size(), deferred_reports.size(), figure_conflicts.size()};
  }
  // Records that the element is kept whole as raw HTML: withdraws the reports about its content
  // and attributes, reports what the raw HTML keeps. Only the entries recorded since `since`
  // (taken when the element's mapping began) are looked at, so nested kept elements cost no
  // scan of the whole report.
  void keep_raw(const Node* element, std::string_view path, std::string_view name,
                const ListMarks& since);
  // The node's HTML text (an element with its start and end tags); a `template`'s contents
  // are written as its content.
  std::string html(const Node* node) const;
  // An error report for a `script`, `iframe`, `object` or `embed` element that raw HTML keeps;
  // `context` names the kept element it lies in, none when it is that element.
  void report_active_element(const Node* node, std::string_view path,
                             std::optional<std::string_view> context);
  // Records a raw HTML piece built for `element` and gives the mark position its raw node
  // carries until `report_reparsed_raw_html` (raw_html.cc) reads it after the walk.
  ast::Pos mark_raw_piece(const Node* element, std::string_view path, std::string_view name,
                          RawPiece::Source source);

  // --- Block mapping (owned by the block mapping files) ---------------------------------------
  // The blocks of one element in block position at its own `depth`.
  ImportResult<ast::BlockList> block(Node* element, const std::string& path, std::size_t depth);
  bool is_unmapped_element(const Node* node) const;
  bool is_block_tag(std::string_view name) const;
  bool is_media_fallback_tag(std::string_view name) const;
  bool is_active_tag(const Node* node) const;

  // --- Tables (owned by the table mapping files) ---------------------------------------------
  // One `table` element at its own `depth`, with the attributes its block rule read: a
  // `Table`, or the list-table admonition when the table flag is set and a cell holds blocks.
  ImportResult<ast::BlockNode> table(Node* element, const std::string& path, std::size_t depth,
                                     ast::OptAttrs attributes);

  // --- Lists, definition lists, line blocks (lists.cc) ---------------------------------------
  // A `ul` or `ol` at its own `depth`: the stray content ahead of the list, then the list.
  ImportResult<ast::BlockList> list(Node* element, const std::string& path, std::size_t depth,
                                    ast::OptAttrs attributes);
  // The marker type of an `ol`, or none; a `type` no marker spells is kept as a key, reported.
  std::optional<ast::OrderedListType> ordered_list_type(const Node* list, std::uint64_t start,
                                                        std::size_t items,
                                                        ast::OptAttrs& attributes,
                                                        std::string_view path);
  ImportResult<ast::BlockList> definition_list(Node* element, const std::string& path,
                                               std::size_t depth, ast::OptAttrs attributes,
                                               const ListMarks& since);
  // Rewrites the verbatim spans of a line block's blocks whose blanks the line block would read
  // as non-breaking spaces, one warning at the line block's element for each.
  void settle_line_block_blanks(ast::BlockList& blocks, Node* element, const std::string& path);
  ImportResult<ast::BlockList> carried_line_block(Node* element, const std::string& path,
                                                  std::size_t depth, ast::OptAttrs attributes);
  // A `p`, or an unmapped element holding one at any depth.
  bool holds_paragraph(const Node* node) const;

  // --- Containers, details, admonitions (containers.cc) ---------------------------------------
  // The children of a container still to be mapped, their report paths, and what was taken
  // out of them.
  struct ContainerParts {
    std::vector<Node*> children;
    std::vector<NodePath> paths;
    std::optional<ast::InlineList> title;
    std::optional<std::string> label;
  };
  // The blocks of a named container (`div` with a kind, `aside` admonition) at its own depth.
  ImportResult<ast::BlockList> container(Node* element, const std::string& path, std::size_t depth,
                                         std::string kind, ast::OptAttrs attributes);
  ImportResult<ContainerParts> admonition_title(Node* element, const std::string& path,
                                                std::size_t depth);
  ImportResult<ContainerParts> container_label(ContainerParts parts, std::size_t depth);
  ImportResult<ast::Admonition> details(Node* element, const std::string& path, std::size_t depth,
                                        ast::OptAttrs attributes);
  void keep_title_spellable(ast::HeapOptional<ast::InlineList>& title, ast::BlockList& blocks,
                            std::string_view path, const Node* element);

  // --- Figures (figures.cc) -------------------------------------------------------------------
  struct FigureOutcome {
    ast::BlockList blocks;
    bool caption_taken = false;
  };
  // Any `figure` at its own depth (groups, panels and plain figures).
  ImportResult<ast::BlockList> figure(Node* element, const std::string& path, std::size_t depth,
                                      ast::OptAttrs attributes, const ListMarks& since);
  void caption_code_as_paragraph(ast::InlineList& caption, Node* figure, const std::string& path,
                                 std::size_t caption_index);
  ImportResult<FigureOutcome> figure_panel_captioned(Node* element, const std::string& path,
                                                     std::size_t depth, ast::OptAttrs attributes,
                                                     bool panel);
  ImportResult<ast::BlockList> figure_group(Node* element, const std::string& path,
                                            std::size_t depth, ast::OptAttrs attributes);

  // --- Code (code_blocks.cc) ------------------------------------------------------------------
  // The code block of a `pre` at its own depth.
  ImportResult<ast::BlockList> code_block(Node* pre, const std::string& path, std::size_t depth,
                                          ast::OptAttrs attributes);
  std::optional<std::string> code_language(const Node* pre, const Node* designated);
  bool code_language_wrapper(const Node* candidate, const Node* child);
  // The text of a `pre` (`block`) or of an inline `code` element, its children read at
  // `depth + 1`; everything in it that is not text is reported.
  ImportResult<std::string> code_text(Node* element, const std::string& path, std::size_t depth,
                                      bool block, const Node* designated,
                                      const std::optional<std::string>& language);

  // --- Math (math.cc) -------------------------------------------------------------------------
  enum class TexSource : std::uint8_t { Annotation, Alttext, FallbackAlt };
  std::optional<std::pair<TexSource, std::string>> math_tex(const Node* math);
  // A `math` element in inline position at its own depth: its inlines, or none when the
  // element goes on to the general inline rules (roundtrip mode without TeX).
  ImportResult<std::optional<ast::InlineList>> inline_math(Node* math, const std::string& path,
                                                           std::size_t depth);
  // The engine's own spelling of a formula on a `span` or `div`.
  std::optional<ast::Math> tovel_math(const Node* element, const ast::OptAttrs& attributes);

  // --- Inline mapping (owned by the inline mapping files) -------------------------------------
  // The inlines of one node at its own `depth`.
  ImportResult<ast::InlineList> inline_(Node* node, const NodePath& path, std::size_t depth);
  // One run from sibling nodes at `depth` (their own depth); `paths` as in `blocks_at`.
  ImportResult<ast::InlineList> inlines_at(std::span<Node* const> nodes,
                                           std::span<const NodePath> paths,
                                           std::string_view parent_path, std::size_t depth);
  // Turns the pending run into a paragraph, a block image or block comments appended to `out`;
  // `depth` is the parent's depth. Leaves both pending lists empty.
  ImportStatus flush_inline_run(ast::BlockList& out, std::vector<Node*>& pending_nodes,
                                std::vector<NodePath>& pending_paths, std::string_view parent_path,
                                std::size_t depth);
  // One `Code` for a `code` element at its own `depth`; an empty one carries an empty-code mark.
  ImportResult<ast::InlineList> code_span(Node* element, const std::string& path, std::size_t depth,
                                          ast::OptAttrs attributes);
  // The reference label a link or image was written under (its reference carrier), recording
  // the label's definition on first use; none when there is no usable carrier.
  std::optional<std::string> reference_label(const Node* element, std::string_view destination,
                                             std::optional<std::string_view> title,
                                             std::string_view path);
  // The attributes with the element's "title" attribute added as a key.
  ast::OptAttrs attrs_with_title(const Node* element, ast::OptAttrs attributes,
                                 const std::string& path);

  // --- Captions (captions.cc) -----------------------------------------------------------------
  // The inlines of a `caption` or `figcaption` at its own `depth`, trimmed at both edges; the
  // element is charged, its attributes reported as dropped under `element_name`.
  ImportResult<ast::InlineList> caption_inlines(Node* element, std::string_view path,
                                                std::size_t depth, std::string_view element_name);

  // --- Attribute and style mapping (owned by the attribute mapping files) ---------------------
  // All attributes of an element, mapped; none for other nodes. Never fails; may report.
  ast::OptAttrs attrs(const Node* node, std::string_view path);
  std::optional<AttributeRefusal> refusal(const Node* node, std::string_view element_name,
                                          std::string_view name, std::string_view value,
                                          const std::vector<std::string>& filled_names);
  // The attribute names that the element's style declarations would fill.
  std::vector<std::string> style_filled_attribute_names(const Node* node,
                                                        std::string_view element_name);
};

// The texts of a node: a text node's own text, else the concatenation of its children's
// (`template` contents not read).
std::string text(const Node* node);
// The texts of every text node of the subtree (the node included), in document order.
std::string flat_text(const Node* node);
// The engine's carrier attribute `name` ("data-tovel-..."), or its "data-djot-..." spelling.
std::optional<std::string_view> carrier(const Node* node, std::string_view name);

// Where a report of raw HTML places its element: "inside the raw HTML <{context}> is kept as",
// or "in the raw HTML this element is kept as" for the kept element itself (no context).
std::string kept_context_phrase(std::optional<std::string_view> context);
// "Preserved {subject} on <{name}> {phrase}{reason}": an attribute the raw HTML keeps.
std::string kept_attribute_message(const Importer::KeptAttribute& kept, std::string_view name,
                                   std::optional<std::string_view> context);

// The alternative text of an `img` standing in for it: one `Text` holding the "alt" with its
// white space collapsed, or nothing when "alt" is absent or empty.
ast::InlineList image_alt_content(const Node* img);
// The image shown in place of a formula: the first significant sibling after the node (or
// after its lone-child `span` wrapper) when it is an `img`.
const Node* fallback_image(const Node* node);
// A MathML formula of plain tokens read as text, or none.
std::optional<std::string> linear_math_text(const Node* math);
// The attributes a `Math` keeps of its element's.
ast::OptAttrs math_attrs(const ast::OptAttrs& attributes, bool display);
// The title paragraph the engine's HTML writer generates inside an admonition `aside`.
bool is_counted_admonition_title(const Node* node);

}  // namespace tovel::html_import
