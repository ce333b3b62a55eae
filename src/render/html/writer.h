// The HTML writer: blocks, inlines and tables written from the events of the tree walk.
//
// The writer is one state struct (`HtmlWriter`) and one switch over the walk's events
// (`on_event`). Each event goes to a handler chosen by the node's kind through overloads:
// `open` and `close` for a container node or record entered and left, `leaf` for a node
// without children, and `open_list` / `close_list` for the child lists whose boundaries carry
// markup (a figure's caption, a ruby annotation, a critic substitution's two texts). A kind
// without a handler of its own falls to a template that fails to compile, so a new kind of
// node cannot be forgotten. Simple kinds are one line; longer ones call named helpers.
//
// Context that the Parts pass down a recursion is walk state here: each open node, record and
// list has a `Frame` that remembers its indentation, where its output began (so a child that
// wrote nothing can take its separator back) and what kind-specific choices were made when it
// was entered (a tight list, a compact quote, a table's row roles).
//
// Invariants:
// - The tree is never recursed into natively: one walk carries any depth, and a writer
//   entered again (an extension hook rendering nested content, an endnote body, a
//   cross-reference title) starts a walk of its own over a list that is not below the node
//   being written, so nesting of walks is bounded by the document's constructs, not its depth.
// - Block indentation is two spaces per level; a block whose indentation plus
//   `block_depth_base` exceeds 432, and an inline list met while `inline_depth` exceeds 432,
//   are left out and "html" is recorded in REACHED (render_depth.h); the render entries turn
//   that into a `RenderDepthError`.
// - Nothing is allocated per ordinary node: output goes to one caller-owned string, frames to
//   one vector reserved up front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ast.h"
#include "model/options.h"
#include "model/walk.h"
#include "render/html/render_state.h"
#include "render/html/table_layout.h"

namespace tovel::render::html {

// How the blocks of a list are joined, chosen by the list's owner when it is entered.
enum class BlockJoin : std::uint8_t {
  // The list a walk starts from: the caller wrote whatever precedes the block.
  Root,
  // A line feed before each block, taken back when the block wrote nothing.
  LineFeedEach,
  // Blocks are written directly until one writes text; after that as `LineFeedEach`.
  DirectUntilText,
  // The blocks of a list item, with the item's paragraph rules (see the list helpers).
  ListItem,
  // A line feed between blocks, kept even when a block wrote nothing; definitions and
  // comments take none (a table cell's blocks).
  LineFeedBetween,
};

// Which boundary of a child list an edge handler is called for.
enum class ListEdge : std::uint8_t { Enter, Exit };

class HtmlWriter {
 public:
  HtmlWriter(std::string& out, const Options& options, RenderState& state);

  // One block at indentation `level` (the Parts' `render_block`).
  void write_block(const ast::BlockNode& block, std::size_t level);
  // Each block of `blocks` after a line feed, taking the line feed back when the block wrote
  // nothing (`render_children`); true when some block wrote text.
  bool write_children(std::span<const ast::BlockNode> blocks, std::size_t level);
  // An inline list through the inline ceiling (`render_inlines`).
  void write_inlines(std::span<const ast::InlineNode> inlines);
  // The blocks at `level`, one line feed between two of them, a block that writes nothing
  // keeping its separator; definitions of abbreviations, links and citations and comments
  // take no place (`render_blocks`). Each block is a walk of its own.
  void write_blocks(std::span<const ast::BlockNode> blocks, std::size_t level);

  std::string& out;
  const Options& options;
  RenderState& state;

 private:
  // What the writer keeps for each open node, record or list of a walk.
  struct Frame {
    walk::Step step = walk::Step::Enter;  // Enter for nodes and records, EnterList for lists
    std::size_t level = 0;                // nodes: indentation of the node's own markup
    std::size_t child_level = 0;          // indentation of the blocks below (set by the owner)
    BlockJoin child_join = BlockJoin::LineFeedEach;  // how the blocks below are joined
    std::size_t mark = 0;                 // output size when the frame was opened
    std::size_t child_mark = 0;           // block lists: output size before the current block
    bool wrote = false;                   // some child (or item content) wrote text
    bool left_out = false;                // nothing more of it is written (ceiling, or whole)
    bool entered_inline_list = false;     // inline lists: `inline_depth` was raised
    bool top_level = false;               // blocks: stood at the top level when entered
    std::uint32_t count = 0;              // kind-specific counter
    std::uint32_t flags = 0;              // kind-specific choices made on entry
  };

  // Runs a walk to its end, its root list standing at `level` and joined by `join`.
  void run(walk::TreeWalk& walk, std::size_t level, BlockJoin join);
  void on_event(const walk::WalkEvent& event);

  // The innermost open frame (the node, record or list that holds what comes next), and the
  // frame under it.
  Frame& top() { return frames_.back(); }
  Frame& below_top() { return frames_[frames_.size() - 2]; }

  // Blocks: the separator before a block in its list and the bookkeeping after it; the
  // ceiling and the top-level flag on entry.
  void before_block(const ast::BlockNode& block);
  void after_block();
  void enter_node(const walk::WalkEvent& event);
  void exit_node(const walk::WalkEvent& event);
  void enter_list(const walk::WalkEvent& event);
  void exit_list(const walk::WalkEvent& event);

  // Indentation of `level` (two spaces each).
  void indent(std::size_t level);
  // Leaves out everything below the node or list just entered. A second call for the same
  // event does nothing (a list the inline ceiling left out may also be left out by its owner).
  void skip_children();

  // ---- Per-kind handlers: `open` when a container node or record is entered, `close` when
  // it is left, `leaf` for a node without children. The same struct serves a block and an
  // inline kind where the model shares it (`Image`, `Comment`): `event.block()` tells which.
  // Blocks (blocks.cc, containers.cc).
  void open(const walk::WalkEvent& event, const ast::Heading& node);
  void close(const walk::WalkEvent& event, const ast::Heading& node);
  void open(const walk::WalkEvent& event, const ast::Paragraph& node);
  void close(const walk::WalkEvent& event, const ast::Paragraph& node);
  void open(const walk::WalkEvent& event, const ast::List& node);
  void close(const walk::WalkEvent& event, const ast::List& node);
  void open(const walk::WalkEvent& event, const ast::BlockQuote& node);
  void close(const walk::WalkEvent& event, const ast::BlockQuote& node);
  void open(const walk::WalkEvent& event, const ast::Table& node);
  void close(const walk::WalkEvent& event, const ast::Table& node);
  void open(const walk::WalkEvent& event, const ast::Admonition& node);
  void close(const walk::WalkEvent& event, const ast::Admonition& node);
  void open(const walk::WalkEvent& event, const ast::Directive& node);
  void close(const walk::WalkEvent& event, const ast::Directive& node);
  void open(const walk::WalkEvent& event, const ast::Div& node);
  void close(const walk::WalkEvent& event, const ast::Div& node);
  void open(const walk::WalkEvent& event, const ast::Section& node);
  void close(const walk::WalkEvent& event, const ast::Section& node);
  void open(const walk::WalkEvent& event, const ast::LineBlock& node);
  void close(const walk::WalkEvent& event, const ast::LineBlock& node);
  void open(const walk::WalkEvent& event, const ast::DefinitionList& node);
  void close(const walk::WalkEvent& event, const ast::DefinitionList& node);
  void open(const walk::WalkEvent& event, const ast::Figure& node);
  void close(const walk::WalkEvent& event, const ast::Figure& node);
  void open(const walk::WalkEvent& event, const ast::FigureGroup& node);
  void close(const walk::WalkEvent& event, const ast::FigureGroup& node);
  void open(const walk::WalkEvent& event, const ast::CitationDefinition& node);
  void close(const walk::WalkEvent& event, const ast::CitationDefinition& node);
  void open(const walk::WalkEvent& event, const ast::BlockExtension& node);
  void close(const walk::WalkEvent& event, const ast::BlockExtension& node);
  void open(const walk::WalkEvent& event, const ast::ExtensionContainer& node);
  void close(const walk::WalkEvent& event, const ast::ExtensionContainer& node);
  void leaf(const walk::WalkEvent& event, const ast::CodeBlock& node);
  void leaf(const walk::WalkEvent& event, const ast::AbbreviationDef& node);
  void leaf(const walk::WalkEvent& event, const ast::LinkReferenceDefinition& node);
  void leaf(const walk::WalkEvent& event, const ast::RawBlock& node);
  void leaf(const walk::WalkEvent& event, const ast::Comment& node);
  void leaf(const walk::WalkEvent& event, const ast::Image& node);
  void leaf(const walk::WalkEvent& event, const ast::ThematicBreak& node);
  // Shared by the block kinds and the kinds a figure shows (blocks.cc, containers.cc).
  void open_paragraph(const walk::WalkEvent& event, const ast::Paragraph& node);
  void close_paragraph();
  void open_blockquote(const ast::BlockQuote& node);
  void close_blockquote();
  void write_raw_block(const ast::RawBlock& node, std::size_t level);
  // `render_code_block`, from the parts of a code block (a raw block shown as code has no
  // header and no label).
  void write_code_block(std::size_t level, std::string_view content, const std::string* lang,
                        const std::string* header, const std::string* label,
                        const ast::OptAttrs& attrs, bool carriers);
  void open_named_container(const ast::OptAttrs& attrs, std::string_view kind,
                            const ast::InlineList* title, const std::string* label);
  void close_named_container();
  void write_footnotes_placement(const ast::Directive& node);
  // A line feed, the indentation of `level` and a label paragraph ("div-label").
  void write_container_label(std::string_view label, std::size_t level);
  // A line feed, a second one unless `compact`, the indentation of `level`, "</{element}>".
  void close_block_container(std::size_t level, std::string_view element, bool compact);
  // True when the node just entered is a panel of a figure group.
  bool is_figure_group_panel(const walk::WalkEvent& event) const;
  // Leaves out the inline list whose Enter edge is being handled (a short caption, an
  // unanswered carrier's title).
  void skip_list_on_entry();
  // A table that is a panel of a figure group stands in a panel figure of its own: the table
  // writer calls the first as the first thing it does on entering a table and the second as
  // the last thing on leaving it (both do nothing for any other table).
  void open_table_panel(const walk::WalkEvent& event);
  void close_table_panel(const walk::WalkEvent& event);
  // What a block owner records in its frame's `flags` for the blocks below it, and what a
  // block keeps there for its own close (blocks.cc, containers.cc).
  static constexpr std::uint32_t kTightList = 1u << 0;            // List: tight
  static constexpr std::uint32_t kItemRole = 1u << 1;             // ListItem
  static constexpr std::uint32_t kItemTight = 1u << 2;            // ListItem of a tight list
  static constexpr std::uint32_t kItemDirectParagraph = 1u << 3;  // ListItem: see blocks.cc
  static constexpr std::uint32_t kParagraphBare = 1u << 4;        // Paragraph: no wrapper
  static constexpr std::uint32_t kParagraphDirect = 1u << 5;      // Paragraph: after the <li>
  static constexpr std::uint32_t kLooseDefinitions = 1u << 6;     // DefinitionList: loose
  static constexpr std::uint32_t kFigureGroupRole = 1u << 7;      // FigureGroup
  static constexpr std::uint32_t kFigureRendered = 1u << 8;       // Figure: target pre-rendered
  static constexpr std::uint32_t kAsideElement = 1u << 9;         // named container: <aside>
  static constexpr std::uint32_t kContainerCompact = 1u << 10;    // title or label written
  // Records (blocks.cc for list items, definitions and figure targets; table.cc for rows and
  // cells; inlines.cc for ruby pairs and citations).
  void open(const walk::WalkEvent& event, const ast::ListItem& node);
  void close(const walk::WalkEvent& event, const ast::ListItem& node);
  void open(const walk::WalkEvent& event, const ast::TableRow& node);
  void close(const walk::WalkEvent& event, const ast::TableRow& node);
  void open(const walk::WalkEvent& event, const ast::TableCell& node);
  void close(const walk::WalkEvent& event, const ast::TableCell& node);
  void open(const walk::WalkEvent& event, const ast::DefinitionItem& node);
  void close(const walk::WalkEvent& event, const ast::DefinitionItem& node);
  void open(const walk::WalkEvent& event, const ast::DefinitionTerm& node);
  void close(const walk::WalkEvent& event, const ast::DefinitionTerm& node);
  void open(const walk::WalkEvent& event, const ast::DefinitionDef& node);
  void close(const walk::WalkEvent& event, const ast::DefinitionDef& node);
  void open(const walk::WalkEvent& event, const ast::FigureTarget& node);
  void close(const walk::WalkEvent& event, const ast::FigureTarget& node);
  void open(const walk::WalkEvent& event, const ast::RubyPair& node);
  void close(const walk::WalkEvent& event, const ast::RubyPair& node);
  void open(const walk::WalkEvent& event, const ast::Citation& node);
  void close(const walk::WalkEvent& event, const ast::Citation& node);
  // Inlines (inlines.cc, inline_refs.cc, inline_spans.cc, citations_html.cc).
  void open(const walk::WalkEvent& event, const ast::Emphasis& node);
  void close(const walk::WalkEvent& event, const ast::Emphasis& node);
  void open(const walk::WalkEvent& event, const ast::Link& node);
  void close(const walk::WalkEvent& event, const ast::Link& node);
  void open(const walk::WalkEvent& event, const ast::Span& node);
  void close(const walk::WalkEvent& event, const ast::Span& node);
  void open(const walk::WalkEvent& event, const ast::Ruby& node);
  void close(const walk::WalkEvent& event, const ast::Ruby& node);
  void open(const walk::WalkEvent& event, const ast::CitationGroup& node);
  void close(const walk::WalkEvent& event, const ast::CitationGroup& node);
  void open(const walk::WalkEvent& event, const ast::InlineExtension& node);
  void close(const walk::WalkEvent& event, const ast::InlineExtension& node);
  void open(const walk::WalkEvent& event, const ast::Footnote& node);
  void close(const walk::WalkEvent& event, const ast::Footnote& node);
  void open(const walk::WalkEvent& event, const ast::CriticInsert& node);
  void close(const walk::WalkEvent& event, const ast::CriticInsert& node);
  void open(const walk::WalkEvent& event, const ast::CriticDelete& node);
  void close(const walk::WalkEvent& event, const ast::CriticDelete& node);
  void open(const walk::WalkEvent& event, const ast::CriticSubstitute& node);
  void close(const walk::WalkEvent& event, const ast::CriticSubstitute& node);
  void leaf(const walk::WalkEvent& event, const ast::Text& node);
  void leaf(const walk::WalkEvent& event, const ast::EscapedText& node);
  void leaf(const walk::WalkEvent& event, const ast::SmartPunctuation& node);
  void leaf(const walk::WalkEvent& event, const ast::Code& node);
  void leaf(const walk::WalkEvent& event, const ast::Math& node);
  void leaf(const walk::WalkEvent& event, const ast::RawInline& node);
  void leaf(const walk::WalkEvent& event, const ast::LiteralInline& node);
  void leaf(const walk::WalkEvent& event, const ast::Symbol& node);
  void leaf(const walk::WalkEvent& event, const ast::AutoLink& node);
  void leaf(const walk::WalkEvent& event, const ast::CrossRef& node);
  void leaf(const walk::WalkEvent& event, const ast::CaptionNumber& node);
  void leaf(const walk::WalkEvent& event, const ast::Mention& node);
  void leaf(const walk::WalkEvent& event, const ast::Tag& node);
  void leaf(const walk::WalkEvent& event, const ast::Abbreviation& node);
  void leaf(const walk::WalkEvent& event, const ast::NonBreakingSpace& node);
  void leaf(const walk::WalkEvent& event, const ast::SoftBreak& node);
  void leaf(const walk::WalkEvent& event, const ast::CellWrap& node);
  void leaf(const walk::WalkEvent& event, const ast::HardBreak& node);
  void leaf(const walk::WalkEvent& event, const ast::CriticComment& node);
  // The boundaries of a node's or record's child lists (`event.tag` says which list, the
  // owner is `event.node`), for the kinds that write markup between their lists: a figure's
  // caption, a ruby annotation, a critic substitution's two texts, a citation's parts.
  // `ListEdge::Enter` comes before the list's frame is opened, `Exit` after it is closed.
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Heading& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Paragraph& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::List& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::BlockQuote& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Table& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Admonition& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Directive& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Div& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Section& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::LineBlock& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::DefinitionList& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Figure& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::FigureGroup& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::CitationDefinition& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::BlockExtension& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::ExtensionContainer& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::ListItem& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::TableRow& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::TableCell& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::DefinitionItem& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::DefinitionTerm& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::DefinitionDef& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::FigureTarget& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::RubyPair& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Citation& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Emphasis& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Link& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Span& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Ruby& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::CitationGroup& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::InlineExtension& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Footnote& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::CriticInsert& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::CriticDelete& owner);
  void list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::CriticSubstitute& owner);
  void open_list_markup(const walk::WalkEvent& event);
  void close_list_markup(const walk::WalkEvent& event);

  // Every kind without a handler: a compile error names it.
  template <class Kind>
  void open(const walk::WalkEvent&, const Kind&);
  template <class Kind>
  void close(const walk::WalkEvent&, const Kind&);
  template <class Kind>
  void leaf(const walk::WalkEvent&, const Kind&);

  // ---- Inline helpers (inlines.cc, inline_refs.cc, inline_spans.cc, citations_html.cc).
  // A citation's anchor, between its prefix and its locator.
  void write_citation_anchor(const ast::Citation& node);
  // The title text of a cross-reference to a known target, written in place.
  void write_crossref_title(const passes::CrossrefIndex& index, const std::string& target,
                            std::string_view plain_title);

  // Cross-reference titles written so far in this render, by target and the inline depth they
  // were written at. A title costs budget only for the text it writes, and one that writes
  // little (raw inlines of another format write nothing) would otherwise be walked whole for
  // every reference to it; a title is written again from here instead. Only titles whose text
  // depends on their nodes alone are kept, and each was paid for once, so what is kept is
  // bounded by the budget. A title written from here makes no loss records again (a dropped
  // raw inline, a denied destination); no HTML entry installs a collector for them.
  std::map<std::pair<std::string, std::size_t>, std::string> crossref_titles_;
  // Counts writes whose text depends on more than the node: the abbreviation budget, the
  // cross-reference index and budget, the extensions and the caller's math renderer. A title
  // during which the count did not move writes the same text every time.
  std::uint64_t state_dependent_writes_ = 0;

  // ---- Tables (table.cc). A table is laid out whole when it is entered (its span plan, row
  // groups and column alignments, `TableLayout`); its rows and cells are written as the walk
  // reaches them. A figure whose target is a table hands the target's events to these three.
  void open_table(const ast::Table& table, std::size_t level);
  void close_table();
  void table_list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Table& table);
  // Closes the row groups that end before row `row` and opens the one it starts, if any;
  // false when no group writes the row.
  bool advance_table_groups(TableLayout& layout, std::size_t row);
  void write_colgroup(const TableLayout& layout);

  // The tables being written, innermost last (a cell's blocks may hold tables).
  std::vector<TableLayout> tables_;
  // A cell's leading wrap, which the cell writer leaves out.
  const ast::InlineNode* skipped_cell_wrap_ = nullptr;

  walk::TreeWalk* walk_ = nullptr;  // the walk being run, for `skip_children`
  bool children_skipped_ = false;   // `skip_children` was called for the current event
  std::vector<Frame> frames_;
  // Where the root list of the walk being started stands, and how its blocks are joined.
  std::size_t root_level_ = 0;
  BlockJoin root_join_ = BlockJoin::Root;
};

// `<img ...>` of an image, inline or block (the block writer writes the indentation first).
void render_image(std::string& out, const ast::Image& image, bool carriers);

}  // namespace tovel::render::html
