// The Markdown import's event tree builder: turns the pull parser's event stream into a
// document tree, one event at a time.
//
// The import driver creates one `Builder` per import, sets `line` before each event, hands
// every event to `push` (some leaf events it turns into direct `text` and `inline_node`
// calls), stops as soon as `too_deep` is set, and then finishes: `close_all` (or `finish`,
// which also relabels footnotes), then reads the collected fields and takes the document.
//
// The builder keeps one stack of open frames, one per construct whose end event has not come
// yet; a construct becomes a node when its frame is closed, and the node is placed into the
// frame below it or into the top-level block list. Inline HTML tags are paired here as well:
// the bare emphasis tags, `<ins>`, critic `<del>` and `<code>` open frames of their own, and
// whatever cannot become a node stays raw HTML.
//
// Invariants:
// - The builder makes no positions but one, and, apart from titled spans, no attributes: every
//   emphasis it makes carries the source line its mark opens on, as a position that holds
//   only that line (`opening_line_position`), for the import entry's records about marks it
//   cannot write; the entry takes these positions off before anything is written.
// - Depth: block containers (quotes, lists, tables) and inline containers (emphasis, links,
//   the four HTML tag frames) are each admitted up to 434 levels; a frame past that is
//   discarded with everything it holds and `too_deep` is set. A footnote definition restarts
//   both counts. Nothing the builder does recurses deeper than these levels, and its own
//   walks over finished runs use explicit stacks.
// - "A frame of kind K is open anywhere" is a counter lookup, never a stack walk.
// - Loss records are appended to `losses` in the order they are made; no event fails.
// - Every `Link` has a destination, except a reference link past the copy allowance, which
//   has its label and reference spelling and whose fields `elided_definitions` holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/budgets.h"
#include "commonmark/parser.h"
#include "model/ast.h"

namespace tovel::import::markdown {

// What one loss record is about; the value is the byte the migration report reads.
enum class MarkdownImportLossKind : std::uint8_t {
  StructureUnspellable = 0,      // "structure-unspellable"
  RawSpanWhitespaceTrimmed = 1,  // "raw-span-whitespace-trimmed"
  CarrierMarkersDamaged = 2,     // "carrier-markers-damaged"
  CarrierMarkerDropped = 3,      // "carrier-marker-dropped"
  RawCodeFallback = 4,           // "raw-code-fallback"
};

// One thing the import could not carry over.
struct MarkdownImportLoss {
  std::optional<std::uint64_t> line;  // 1-based source line; absent for the whole text
  std::string message;
  MarkdownImportLossKind kind = MarkdownImportLossKind::StructureUnspellable;
  friend bool operator==(const MarkdownImportLoss&, const MarkdownImportLoss&) = default;
};

// The deepest block and inline container nesting the builder admits.
inline constexpr std::size_t kBuilderDepthLimit = 434;

// The kinds of open frames, in the order of `Frame::Variant`.
enum class FrameKind : std::uint8_t {
  Paragraph,
  Heading,
  BlockQuote,
  List,
  Item,
  CodeBlock,
  HtmlBlock,
  HtmlEmphasis,
  HtmlCode,
  HtmlInsert,
  HtmlDelete,
  Emphasis,
  Link,
  Image,
  Table,
  TableRow,
  TableCell,
  FootnoteDefinition,
  Metadata,
};
inline constexpr std::size_t kFrameKindCount = 19;

// One open construct.
struct Frame {
  struct Paragraph {
    ast::InlineList run;
  };
  struct Heading {
    ast::InlineList run;
    std::uint8_t level = 1;
  };
  struct BlockQuote {
    ast::BlockList blocks;
  };
  struct List {
    bool ordered = false;
    std::uint64_t start = 1;
    std::vector<ast::ListItem> items;
    std::optional<char32_t> delimiter;
    std::optional<char32_t> bullet;
    bool tight = true;
  };
  struct Item {
    ast::BlockList blocks;
    ast::InlineList run;  // the pending inline run of a tight item
    bool loose = false;
    std::optional<bool> checked;
  };
  struct CodeBlock {
    std::string text;
    std::optional<std::string> language;
  };
  struct HtmlBlock {
    std::string html;
  };
  struct HtmlEmphasis {
    std::string name;  // lower-cased tag name
    ast::InlineList run;
    ast::EmphasisKind kind = ast::EmphasisKind::Emphasis;
    std::uint64_t line = 0;  // where the start tag stands
  };
  struct HtmlCode {
    std::string name;
    std::string start_tag;
    ast::InlineList run;
    std::uint64_t nested = 0;  // inner "<code>" start tags met while this frame is open
    std::uint64_t line = 0;
    bool bare = false;
  };
  struct HtmlInsert {
    std::string name;
    ast::InlineList run;
  };
  struct HtmlDelete {
    std::string name;
    std::string start_tag;
    ast::InlineList run;
  };
  struct Emphasis {
    ast::InlineList run;
    ast::EmphasisKind kind = ast::EmphasisKind::Emphasis;
    std::uint64_t line = 0;  // where the mark opens
  };
  struct Link {
    std::string destination;
    ast::InlineList run;
    std::optional<std::string> title;
    std::optional<std::string> ref;
    std::optional<std::string> raw_ref;
    // The destination and title were left out, the definition's own (`ElidedDefinition`).
    bool elided = false;
  };
  struct Image {
    std::string destination;
    std::string alt;
    std::optional<std::string> title;
  };
  struct Table {
    std::vector<commonmark::Alignment> alignments;
    std::vector<ast::TableRow> rows;
  };
  struct TableRow {
    std::vector<ast::TableCell> cells;
    bool head = false;
  };
  struct TableCell {
    ast::InlineList run;
  };
  struct FootnoteDefinition {
    std::string label;
    ast::BlockList blocks;
    std::size_t saved_block_depth = 0;
    std::size_t saved_inline_depth = 0;
  };
  struct Metadata {
    std::string text;
  };

  using Variant = std::variant<Paragraph, Heading, BlockQuote, List, Item, CodeBlock, HtmlBlock,
                               HtmlEmphasis, HtmlCode, HtmlInsert, HtmlDelete, Emphasis, Link,
                               Image, Table, TableRow, TableCell, FootnoteDefinition, Metadata>;
  Variant value;

  FrameKind kind() const noexcept { return static_cast<FrameKind>(value.index()); }
};

// What a reference link past the builder's copy allowance left out, by the link's label: the
// destination and title the parser gave it (views into the parser's definitions, valid while
// the parser lives) and whether its empty title was written explicitly.
struct ElidedDefinition {
  std::string_view destination;
  std::string_view title;
  bool explicit_empty_title = false;
};
using ElidedDefinitions = std::map<std::string, ElidedDefinition, std::less<>>;

// The bytes that inline links and images copy from link reference definitions, against the
// allowance a reading of the text has for such copies (`abbr_budget::amount_for_size` of the
// text). Once a charge passes it the import refuses the text, so nothing is copied any more.
struct DefinitionCopies {
  common::abbr_budget::ExpansionBudget allowance{common::abbr_budget::kUnsetAmount};
  bool over = false;
  // Charges `cost`: false once the allowance has been passed, by this charge or an earlier one.
  bool charge(std::size_t cost) noexcept {
    if (!over && !allowance.charge(cost)) over = true;
    return !over;
  }
};

// The destination and title a link would have copied from what it left out, as the builder
// spells them for any link.
std::pair<std::string, std::optional<std::string>> elided_link_fields(
    const ElidedDefinition& elided);

// Where a code span's source line is recorded: none is the body, else a footnote label.
using CodeLinesByLabel =
    std::map<std::optional<std::string>, std::vector<std::optional<std::uint64_t>>>;

class Builder {
 public:
  // `losses`: the records made before the event pass; `source`: the base text every event
  // range refers to (it must outlive the builder); `used_import_numbers`: the numbers the
  // source already uses after "tovel-import-footnote-"; `carrier_token`: the carrier
  // placeholder token, absent or empty for none; `record_code_lines`: whether the source line
  // of every inline code span is recorded; `line`: the current line.
  Builder(std::vector<MarkdownImportLoss> losses, std::string_view source,
          std::set<std::uint64_t> used_import_numbers, std::optional<std::string> carrier_token,
          bool record_code_lines, std::uint64_t line);

  // One parser event, the source text of its range, and whether a link or image start with an
  // empty title was written with an explicit empty title (false for every other event).
  void push(const commonmark::Event& event, std::string_view slice, bool explicit_empty_title);

  // Leaf operations the driver also calls directly.
  void text(std::string_view text);
  void inline_node(ast::InlineNode node);
  void block(ast::BlockNode node);

  // Pops the innermost frame and turns it into a node; nothing when no frame is open.
  void close();
  // Closes every open frame, innermost first.
  void close_all();
  // Relabels footnote references after `footnote_renames`, and turns references whose label
  // holds "|" or cannot be spelled in Tovel and was not relabelled into text; runs only when
  // that can change anything.
  void rename_footnotes();
  // `close_all`, then `rename_footnotes`.
  void finish();

  // The document made of the front matter, the top-level blocks and the footnote bodies; the
  // builder keeps none of them. Call once, after `finish`.
  ast::Document take_document();

  // --- The open frames, for the driver (kinds only, apart from the HTML block's text).
  const std::vector<Frame>& frames() const noexcept { return frames_; }
  // The innermost frame's kind, or none.
  std::optional<FrameKind> innermost_kind() const noexcept;
  // How many frames of the kind are open.
  std::size_t open_count(FrameKind kind) const noexcept {
    return open_frames_[static_cast<std::size_t>(kind)].size();
  }
  bool is_open(FrameKind kind) const noexcept { return open_count(kind) != 0; }
  // Whether the innermost open list is ordered; none when no list is open.
  std::optional<bool> innermost_list_ordered() const noexcept;
  // Appends to the innermost frame's HTML text when that frame is an HTML block.
  bool extend_html_block(std::string_view text);

  // --- Fields the driver sets or reads.
  std::uint64_t line = 0;  // the line of the event being handled; set before each event
  bool too_deep = false;   // a frame was refused by the depth guard
  // Some text held an at sign, or a protected span was made: the e-mail pass must run.
  bool saw_email = false;
  std::vector<MarkdownImportLoss> losses;
  std::optional<ast::Frontmatter> frontmatter;            // from a metadata block
  std::map<std::string, std::uint64_t> footnote_numbers;  // reference label -> number
  std::map<std::string, std::string> footnote_renames;    // definition label -> new label
  CodeLinesByLabel code_lines_by_label;
  // Reference links copy their definition's destination and title, so one long definition
  // used many times would fill the tree with copies. Past as many bytes of copies as a reading
  // of the text may make (`abbr_budget::amount_for_size` of the base text), a reference link
  // whose label always brought the same destination and title keeps neither: its `Link` has an
  // empty destination, its label and reference spelling, and the fields are kept here once per
  // label. The reference pass gives them back to every link that does not stay a reference.
  ElidedDefinitions elided_definitions;
  // The copies of definitions that links and images written inline make: images and links
  // that keep no reference label are charged here as they start (unless they stand in an
  // image's description, which keeps only text); past the allowance they copy nothing and the
  // import refuses the text. Reference links with a label are charged when they turn inline.
  DefinitionCopies inline_copies;

 private:
  bool elide_reference_copy(const commonmark::Event& event, bool explicit_empty_title);
  void push_start(const commonmark::Event& event, std::string_view slice,
                  bool explicit_empty_title);
  void push_end(commonmark::Tag tag);
  void push_inline_html(std::string_view html);
  void push_task_marker(bool checked);
  void push_frame(Frame frame);
  void before_block_start();
  void close_html_tag_frames();
  Frame pop_frame();
  void close_frame(Frame frame);
  // The steps of `close_frame` for the kinds that take more than a few lines.
  void close_link(Frame::Link& f);
  void close_image(Frame::Image& f);
  void close_table_row(Frame::TableRow& f);
  void close_table_cell(Frame::TableCell& f);
  void close_html_block(Frame::HtmlBlock frame);
  void close_unmatched_html(Frame frame);
  void close_matched_html(std::string_view end_tag);
  void close_html_code(Frame::HtmlCode frame, bool matched);
  void raw_inline(std::string html);
  void native_code(std::string code, std::uint64_t at_line);
  void flush_inline_run(ast::InlineList& run, ast::BlockList& blocks);
  void protected_empty_destination(ast::InlineList inlines);
  void finish_run(ast::InlineList& run);
  void emails(ast::InlineList& run);
  void place_run(ast::InlineList run);
  ast::InlineList* innermost_run() noexcept;
  template <class T>
  T* innermost_as() noexcept;
  template <class T>
  T* innermost_open() noexcept;
  std::string footnote_label(std::string_view label);

  std::string_view source_;
  std::set<std::uint64_t> used_import_numbers_;
  std::uint64_t next_import_number_ = 0;
  std::optional<std::string> carrier_token_;
  bool record_code_lines_ = false;
  std::vector<Frame> frames_;
  // Per kind, the stack indices of its open frames, innermost last.
  std::array<std::vector<std::size_t>, kFrameKindCount> open_frames_;
  std::size_t block_depth_ = 0;
  std::size_t inline_depth_ = 0;
  std::size_t raw_code_depth_ = 0;
  ast::BlockList blocks_;
  std::map<std::string, ast::BlockList> footnotes_;
  common::abbr_budget::ExpansionBudget reference_copies_;
};

// --- Services of the builder that other import steps share.

// The placeholder a carrier comment stands for: when the trimmed text is "<!-- ", the token,
// an optional "+", decimal digits that fit 64 bits, "Z", an optional " math", " -->", the
// inner text without " math" and whether " math" was there.
std::optional<std::pair<std::string, bool>> carrier_placeholder(
    std::string_view text, const std::optional<std::string>& token);

// The plain text of an inline: the value of text and code, the concatenated plain text of the
// children of emphasis, spans and links, an image's alternative text, and nothing for every
// other kind. Walks with an explicit stack.
std::string inline_text(const ast::InlineNode& node);

// The position an emphasis made by the builder carries: the 1-based source line its mark opens
// on as start and end line, every other field 0; none for line 0. `opening_line_of` reads the
// line back from such a position.
ast::OptPos opening_line_position(std::uint64_t line);
std::optional<std::uint64_t> opening_line_of(const ast::OptPos& pos);

// A span with the generated flag set and no attributes: what the import leaves of a link or
// image whose destination is empty.
bool is_protected_span(const ast::InlineNode& node) noexcept;

}  // namespace tovel::import::markdown
