/*
 * Writes a document as terminal text styled with SGR sequences. The public entry points first
 * refuse trees that are too deep; render_ansi_inner then fills an AnsiContext with labels,
 * abbreviations and cross-reference titles, and sends blocks and footnote definitions through one
 * AnsiTextWriter into one TextSink. Open handlers write what comes before a node's content and
 * keep marks in its Frame; close handlers use those marks to trim, take back or finish it. A
 * handler that needs another run written pushes a walk with a Resume, and walk_ended completes the
 * job when that walk is done.
 */
#include "render/text/ansi_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/panic.h"
#include "common/text_sink.h"
#include "model/walk.h"
#include "passes/coalesce.h"
#include "passes/inline_nesting.h"
#include "common/budgets.h"
#include "common/cell_flatten.h"
#include "common/document_order.h"
#include "common/escape.h"
#include "common/render_loss.h"
#include "render/text/link_definitions.h"
#include "render/text/frame_walker.h"
#include "common/text_helpers.h"

namespace tovel::render_ansi {
namespace {

using common::TextSink;
using common::Trim;
using common::strip_terminal_controls;
using walk::ListTag;
using walk::WalkEvent;
using Mark = TextSink::Mark;

// Depends on T so that a static_assert in the last branch of a type switch fails only when some
// kind really lands there, which turns a forgotten kind into a compile error.
template <class>
inline constexpr bool kUnwrittenAnsiKind = false;

// Blocks.
constexpr std::string_view kBoldCode = "\x1b[1m";
constexpr std::string_view kDimBlockCode = "\x1b[2m";
constexpr std::string_view kNumberCode = "\x1b[33m";
constexpr std::string_view kBulletCode = "\x1b[36m";
constexpr std::string_view kOpenTaskCode = "\x1b[90m";
constexpr std::string_view kDoneTaskCode = "\x1b[32m";
// Sequences in a row add up, here cyan and dim, and a single kReset ends both.
constexpr std::string_view kQuoteBarCode = "\x1b[36m\x1b[2m";
constexpr std::string_view kNoteMarkerCode = "\x1b[36m\x1b[2m";
constexpr std::string_view kTermCode = "\x1b[1m\x1b[33m";
constexpr std::string_view kCodeLineCode = "\x1b[97m";
constexpr std::string_view kCaptionCode = "\x1b[3m\x1b[2m";
// Inlines.
constexpr std::string_view kEmphasisCode = "\x1b[3m";
constexpr std::string_view kStrongCode = "\x1b[1m";
constexpr std::string_view kUnderlineCode = "\x1b[4m";
constexpr std::string_view kStrikeCode = "\x1b[9m";
// Reverse video swaps foreground and background, so the yellow shows behind the text.
constexpr std::string_view kHighlightCode = "\x1b[7m\x1b[33m";
constexpr std::string_view kBoldItalicCode = "\x1b[1m\x1b[3m";
constexpr std::string_view kCodeSpanCode = "\x1b[93m";
constexpr std::string_view kMathCode = "\x1b[95m";
constexpr std::string_view kLinkCode = "\x1b[4m\x1b[34m";
constexpr std::string_view kDimCode = "\x1b[2m";
constexpr std::string_view kFootnoteCode = "\x1b[36m\x1b[1m";
constexpr std::string_view kInsertCode = "\x1b[32m\x1b[4m";
constexpr std::string_view kDeleteCode = "\x1b[9m\x1b[31m";

// Levels outside 1 to 5 share the default colour. Heading text and the rule under it both ask
// here, so they match.
std::string_view heading_colour(std::uint8_t level) {
  switch (level) {
    case 1:
      return "\x1b[95m";
    case 2:
      return "\x1b[96m";
    case 3:
      return "\x1b[94m";
    case 4:
      return "\x1b[92m";
    case 5:
      return "\x1b[93m";
    default:
      return "\x1b[97m";
  }
}

// The code an emphasis kind is styled with; empty for the kinds written otherwise.
std::string_view emphasis_code(ast::EmphasisKind kind) {
  // Without a default case a compiler can point out an enumerator the switch does not name; the
  // return after it covers a value that matches none.
  switch (kind) {
    case ast::EmphasisKind::Emphasis:
      return kEmphasisCode;
    case ast::EmphasisKind::Strong:
      return kStrongCode;
    case ast::EmphasisKind::Underline:
      return kUnderlineCode;
    case ast::EmphasisKind::Strike:
      return kStrikeCode;
    case ast::EmphasisKind::Highlight:
      return kHighlightCode;
    case ast::EmphasisKind::BoldItalic:
      return kBoldItalicCode;
    case ast::EmphasisKind::Superscript:
    // Nothing is opened for these: superscript and subscript are rewritten when the node closes,
    // and small caps are written as plain text.
    case ast::EmphasisKind::Subscript:
    case ast::EmphasisKind::SmallCaps:
      return {};
  }
  return {};
}

// What to do when a walk started from a handler ends.
enum class ResumeKind : std::uint8_t {
  // The walk's text stays as written; used for link children that were rewritten without inner
  // anchors.
  Nothing,
  Cell,           // a table cell's text: trimmed and taken into the table's rows
  TableCaption,   // a table's caption: trimmed, reset, the line feeds after it
  Title,          // an admonition's or directive's title: moved in front of its container
  GroupCaption,   // a figure group's caption, its first part: trimmed and reset
  MemberCaption,  // a member figure's caption: trimmed, reset, a line feed after it
  CrossrefTitle,  // a cross-reference's title: paid for, or the target instead
};

// What walk_ended needs once a pushed walk is done. The marks are positions in the sink, so text
// in front of them must not be cut while the walk runs, and `crossref` points into the document,
// which must stay alive that long.
struct Resume {
  ResumeKind kind = ResumeKind::Nothing;
  Mark mark = 0;   // where the walk's text starts
  Mark tail = 0;   // Title: where the title's part starts (`mark` is the container's start)
  Mark inner = 0;  // Title: where the title's text starts, after its style
  const ast::CrossRef* crossref = nullptr;
  bool styled = false;  // CrossrefTitle: the title is styled as a link
  // The walk ran from the Exit of the node on top of the frame stack, whose exit is then
  // finished once the walk is done.
  bool finishes_node = false;
};

// One open node, record or list of the walk: the shared fields, then the ANSI writer's own.
// `count` of a list frame is its list depth, and of a link or note frame the link depth to
// put back.
struct Frame : render_text::FrameFields {
  // Where the styled or trimmed text inside the node or list starts.
  Mark inner = 0;
  // Spans: the flag to put back. Links: a reference that found no definition.
  bool flag = false;
};

// One table being drawn: its cells, row by row.
struct TableCells {
  std::vector<std::vector<RenderedCell>> rows;
  // Belongs to the row being filled: open_record sets it, and each cell copies it when its walk
  // ends.
  bool header_row = false;
};

// The ANSI writer's state: one switch over the walk's events.
class AnsiTextWriter : public render_text::FrameWalker<AnsiTextWriter, Frame, Resume> {
 public:
  // Holds on to the context by reference and changes it while walking, so list and link state
  // carries over from one write call to the next.
  AnsiTextWriter(TextSink& sink, AnsiContext& context) : FrameWalker(sink), ctx_(context) {}

 private:
  // The base gets this class as its template argument and calls its handlers, which are private.
  friend FrameWalker;
  static constexpr std::string_view kReachedName = "ansi";
  static constexpr std::string_view kDisplayName = "ANSI";

  // For text the writer makes itself or has already stripped, since `append` takes it as it is.
  // Text straight from the document goes through styled_text.
  void styled(std::string_view code, std::string_view text) {
    sink_.append(code);
    sink_.append(text);
    sink_.append(kReset);
  }
  // Same shape as `styled`, but through append_text, the path for document text that still has to
  // lose its control characters.
  void styled_text(std::string_view code, std::string_view text) {
    sink_.append(code);
    sink_.append_text(text);
    sink_.append(kReset);
  }

  // ---- Inline lists.

  void open_inline_list(const WalkEvent& event, Frame& frame) {
    if (is_figure_caption(event)) {
      // A figure's caption, after its target, in dim italics.
      const auto* figure = event.block_as<ast::Figure>();
      // The target has no white space left at its end, so these line feeds alone set the gap: a
      // blank line after a quote, a plain line break after other objects.
      sink_.append(std::holds_alternative<ast::BlockQuote>(*figure->target) ? "\n\n" : "\n");
      sink_.append(kCaptionCode);
      frame.inner = sink_.mark();
      return;
    }
    switch (event.tag) {
      // The two halves of a substitution get the deletion and insertion styles separately;
      // close_inline_list resets each one.
      case ListTag::CriticOld:
        sink_.append(kDeleteCode);
        return;
      case ListTag::CriticNew:
        sink_.append(kInsertCode);
        return;
      default:
        return;
    }
  }

  void close_inline_list(const WalkEvent& event, const Frame& frame) {
    if (is_figure_caption(event)) {
      // Trimming comes before the reset: once an escape sequence follows them, the spaces are no
      // longer at the end of the text.
      sink_.trim(frame.inner, Trim::LineSpace);
      sink_.append(kReset);
      sink_.append("\n\n");
      return;
    }
    switch (event.tag) {
      case ListTag::CriticOld:
      case ListTag::CriticNew:
        sink_.append(kReset);
        return;
      // The brackets are written as the lists close: after base a comes "(", after annotation x
      // comes ")", which reads a(x).
      case ListTag::RubyBase:
        sink_.append('(');
        return;
      case ListTag::RubyAnnotation:
        sink_.append(')');
        return;
      default:
        return;
    }
  }

  // ---- The end of a walk pushed from a handler.

  void walk_ended(const Resume& done) {
    switch (done.kind) {
      case ResumeKind::Nothing:
        break;
      case ResumeKind::Cell: {
        sink_.trim(done.mark, Trim::LineSpace);
        // The cell leaves the sink and waits in the table, because the grid can be drawn only when
        // the width of every column is known.
        std::string text = sink_.take(done.mark);
        // The unstyled copy is what table_grid measures for the column widths. It has to be made
        // before `text` is moved away in the push below.
        std::string plain = strip_ansi(text);
        TableCells& table = tables_.back();
        table.rows.back().push_back({std::move(text), std::move(plain), table.header_row});
        break;
      }
      case ResumeKind::TableCaption:
        // Trimmed before the reset so that the spaces are still at the end; the three line feeds
        // end the caption line and leave two blank lines.
        sink_.trim(done.mark, Trim::LineSpace);
        sink_.append(kReset);
        sink_.append("\n\n\n");
        break;
      case ResumeKind::Title:
        // An empty title is cut back to `tail`, which lies before the bold code, so no stray
        // sequence is left behind.
        if (!sink_.wrote_since(done.inner)) {
          sink_.truncate(done.tail);
        } else {
          sink_.append(kReset);
          sink_.append("\n\n");
          // Moves everything from `tail` on to the container's start, with the reset and blank
          // line just added. Children "AB" followed by title "T" become "T", a blank line, then
          // "AB".
          sink_.move_to_front(done.mark, done.tail);
        }
        break;
      case ResumeKind::GroupCaption:
        sink_.trim(done.mark, Trim::LineSpace);
        sink_.append(kReset);
        break;
      case ResumeKind::MemberCaption:
        sink_.trim(done.mark, Trim::LineSpace);
        sink_.append(kReset);
        sink_.append('\n');
        break;
      case ResumeKind::CrossrefTitle:
        // The price is the size of the title as written, sequences included, so it is known only
        // now. If the budget refuses, the title is cut away and the target takes its place within
        // the same link style.
        if (!common::abbr_budget::try_spend_label(sink_.since(done.mark).size(), done.crossref->target)) {
          sink_.truncate(done.mark);
          sink_.append_text(done.crossref->target);
        }
        // Closes the link code that write_crossref wrote; inside another link none was written.
        if (done.styled) sink_.append(kReset);
        break;
    }
  }

  // ---- Blocks.

  template <class T>
  void open_block(const T& node) {
    Frame& frame = top();
    const std::size_t depth = frame.depth;
    if constexpr (std::is_same_v<T, ast::Heading>) {
      sink_.append(kBoldCode);
      sink_.append(heading_colour(node.level));
      frame.inner = sink_.mark();
    } else if constexpr (std::is_same_v<T, ast::Paragraph> || std::is_same_v<T, ast::Section> ||
                         std::is_same_v<T, ast::LineBlock> ||
                         std::is_same_v<T, ast::ExtensionContainer>) {
      // The children only.
    } else if constexpr (std::is_same_v<T, ast::List>) {
      // A list past the ceiling leaves list_depth untouched, so close_block has to skip its
      // decrement under the matching condition, or the indentation of later lists would shift.
      if (container_past_ceiling(depth)) return;
      const std::size_t d = ++ctx_.list_depth;
      frame.count = d;
      frame.list = &node;
      if (node.ordered) {
        // Index d must exist and entry 0 is unused, so the first ordered list, at depth 1, makes
        // the vector two long.
        if (ctx_.list_counters.size() <= d) ctx_.list_counters.resize(d + 1, 1);
        // Set anew for each ordered list, so a second sublist at the same depth does not go on
        // counting from the first. The outer list keeps its own entry meanwhile.
        ctx_.list_counters[d] = node.start.value_or(1);
      }
    } else if constexpr (std::is_same_v<T, ast::BlockQuote>) {
      // The bar stays in force until the prefix is popped in close_block; the push and the pop
      // must pair up.
      sink_.push_prefix(style(kQuoteBarCode, "│") + " ");
    } else if constexpr (std::is_same_v<T, ast::Admonition> || std::is_same_v<T, ast::Directive> ||
                         std::is_same_v<T, ast::Div>) {
      // The kind is not shown; the title (at the end) and label are, also past the ceiling.
      write_label(node.label.get());
    } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
      container_past_ceiling(depth);
    } else if constexpr (std::is_same_v<T, ast::Figure>) {
      if (frame.member) {
        // A member figure reads caption first, then the object under it.
        sink_.append(kCaptionCode);
        // The mark is taken after the style code, so the later trim works on the caption alone and
        // leaves the code in place.
        walks_.push(std::span<const ast::InlineNode>(node.caption), 0,
                    Resume{.kind = ResumeKind::MemberCaption, .mark = sink_.mark()});
        return;
      }
      container_past_ceiling(depth);
    } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
      if (container_past_ceiling(depth)) return;
      if (node.caption) {
        frame.count = 1;  // the caption is the first part, empty or not
        sink_.append(kCaptionCode);
        walks_.push(std::span<const ast::InlineNode>(*node.caption), 0,
                    Resume{.kind = ResumeKind::GroupCaption, .mark = sink_.mark()});
      }
    } else if constexpr (std::is_same_v<T, ast::Table>) {
      // Rows and cells collect in this new entry until close_table draws and removes it.
      tables_.emplace_back();
    } else if constexpr (std::is_same_v<T, ast::CitationDefinition>) {
      // Citation definitions put nothing into terminal output, so their children are not walked
      // either.
      walks_.skip_children();
    } else if constexpr (std::is_same_v<T, ast::BlockExtension>) {
      // The fallback stands in the extension block's place; it is no level of its own.
    } else if constexpr (walk::kLeafBlockKind<T>) {
      panic("a leaf block kind has no Enter event");
    } else {
      // A block kind added to the tree without a branch above stops the build here instead of
      // vanishing from the output.
      static_assert(kUnwrittenAnsiKind<T>, "every block kind has a terminal spelling");
    }
  }

  // True when a walk was started that finishes the node's exit.
  template <class T>
  bool close_block(const T& node) {
    Frame& frame = top();
    if constexpr (std::is_same_v<T, ast::Heading>) {
      const std::string_view colour = heading_colour(node.level);
      // Counted in display columns, not bytes, so the rule is as wide as the text: two wide
      // characters need four rule characters.
      const std::size_t columns = width(sink_.since(frame.inner));
      sink_.append(kReset);
      // Only levels 1 and 2 get a rule, in the heading's colour; the reset above ended that
      // colour, so it is written again.
      if (node.level == 1 || node.level == 2) {
        sink_.append('\n');
        sink_.append(colour);
        sink_.append_repeated(node.level == 1 ? "═" : "─", columns);
        sink_.append(kReset);
      }
      sink_.append("\n\n");
    } else if constexpr (std::is_same_v<T, ast::Paragraph>) {
      sink_.append("\n\n");
    } else if constexpr (std::is_same_v<T, ast::List>) {
      // The counterpart of the early return in open_block: list_depth was not raised for this
      // list.
      if (frame.depth >= common::render_depth::kCeiling) return false;
      // The blank line follows the outermost list only; a nested list ends with the line feed of
      // its last item.
      if (--ctx_.list_depth == 0) sink_.append('\n');
    } else if constexpr (std::is_same_v<T, ast::BlockQuote>) {
      sink_.pop_prefix();
    } else if constexpr (std::is_same_v<T, ast::Admonition> || std::is_same_v<T, ast::Directive>) {
      if (!node.title) return false;
      // The title is written after the children, as it was always paid for, and shown first,
      // bold as a whole and without strong emphasis of its own.
      const Mark tail = sink_.mark();
      sink_.append(kBoldCode);
      // The title starts its inline levels at 0. Returning true tells the base that this walk
      // completes the exit, so the frame and its marks must last until then.
      then_finish(
          ast::inline_nodes_without_strong(*node.title), 0,
          Resume{
              .kind = ResumeKind::Title, .mark = frame.mark, .tail = tail, .inner = sink_.mark()});
      return true;
    } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
      if (frame.depth < common::render_depth::kCeiling) sink_.append('\n');
    } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
      // `count` was set to 1 for a caption in open_block; a group whose count is still 0 has shown
      // nothing and gets no blank line.
      if (frame.depth < common::render_depth::kCeiling && frame.count > 0) sink_.append("\n\n");
    } else if constexpr (std::is_same_v<T, ast::Table>) {
      return close_table(node);
    }
    return false;
  }

  // A bold label line and a blank line in front of a block's text.
  void write_label(const std::string* label) {
    // A missing label and an empty one are treated alike, so callers pass the pointer untested.
    if (!label || label->empty()) return;
    styled_text(kBoldCode, *label);
    sink_.append("\n\n");
  }

  // Serves tables that are blocks and tables that are a figure's target. Both must have pushed an
  // entry on tables_ when they opened, because this draws the last one and pops it.
  bool close_table(const ast::Table& table) {
    sink_.append(table_grid(ctx_, tables_.back().rows));
    tables_.pop_back();
    if (!table.caption) {
      // The grid already ends in a line feed, so one more makes the blank line.
      sink_.append('\n');
      return false;
    }
    sink_.append(kCaptionCode);
    // The caption is written by its own walk, and walk_ended adds the reset and the line feeds
    // after it.
    then_finish(std::span<const ast::InlineNode>(*table.caption), 0,
                Resume{.kind = ResumeKind::TableCaption, .mark = sink_.mark()});
    return true;
  }

  void write_leaf_block(const ast::BlockNode& block) {
    std::visit(
        [&](const auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, ast::CodeBlock>) {
            write_code_block(node);
          } else if constexpr (std::is_same_v<T, ast::AbbreviationDef>) {
            // A definition the text applies is already shown beside every use.
            if (ctx_.consumed_abbreviations.contains({node.abbr, node.expansion})) return;
            // A definition that no text applied would otherwise be lost, so it is shown in its
            // source form, "*[abbr]: expansion".
            sink_.append(kDimBlockCode);
            sink_.append("*[");
            sink_.append_text(node.abbr);
            sink_.append("]: ");
            sink_.append_text(node.expansion);
            sink_.append(kReset);
            sink_.append("\n\n");
          } else if constexpr (std::is_same_v<T, ast::LinkReferenceDefinition>) {
            // Links that use the definition already show where they go, so the line is printed for
            // unused definitions only.
            if (render_text::definition_is_referenced(node, ctx_.referenced_link_labels)) return;
            styled_text(kDimBlockCode, render_text::unreferenced_definition_line(node));
            sink_.append("\n\n");
          } else if constexpr (std::is_same_v<T, ast::Comment>) {
          } else if constexpr (std::is_same_v<T, ast::RawBlock>) {
            write_raw_block(node);
          } else if constexpr (std::is_same_v<T, ast::Image>) {
            sink_.append(render_image(node));
            sink_.append("\n\n");
          } else if constexpr (std::is_same_v<T, ast::ThematicBreak>) {
            sink_.append(kDimBlockCode);
            sink_.append_repeated("─", 40);
            sink_.append(kReset);
            sink_.append("\n\n");
          } else if constexpr (walk::kLeafBlockKind<T>) {
            static_assert(kUnwrittenAnsiKind<T>, "every leaf block kind has a terminal spelling");
          } else {
            // Kinds with children arrive through open_block and close_block; landing here would
            // mean that the walk and this switch disagree.
            panic("a block kind with children has no Leaf event");
          }
        },
        block.as_variant());
  }

  void write_code_block(const ast::CodeBlock& node) {
    write_label(node.header.get());
    write_label(node.label.get());
    if (node.lang) {
      // The language line is an opening mark only; no matching line closes the block.
      sink_.append(kDimBlockCode);
      sink_.append("┌── ");
      sink_.append_text(*node.lang);
      sink_.append(' ');
      sink_.append(kReset);
      sink_.append('\n');
    }
    // Stripped once as a whole, because the lines below go out through `append`, which takes text
    // as it is.
    const std::string content = common::strip_terminal_controls(node.content);
    if (!content.empty()) {
      std::string_view rest = content;
      // The last line feed ends a line and does not start one: "a\n" is one line and "a\n\n" two.
      // Content of a single line feed still gives one empty line.
      if (rest.ends_with('\n')) rest.remove_suffix(1);
      // Every line, empty ones too, is indented and coloured.
      std::size_t start = 0;
      // The line after the last line feed has no end of its own, so the loop writes first and
      // tests afterwards.
      while (true) {
        const std::size_t end = rest.find('\n', start);
        const std::string_view line = rest.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Each line has its own colour and reset, so no colour runs across a line break into a
        // quote's bar.
        sink_.append(kCodeLineCode);
        sink_.append("  ");
        sink_.append(line);
        sink_.append(kReset);
        sink_.append('\n');
        if (end == std::string_view::npos) break;
        start = end + 1;
      }
    }
    sink_.append('\n');
  }

  void write_raw_block(const ast::RawBlock& node) {
    // Shown as text, never passed through, whatever its format.
    std::string_view content = node.content;
    // Content of nothing but line feeds is kept whole; otherwise one final line feed goes, so
    // "x\n" prints as "x". Empty content counts as the first case and is not touched.
    const bool only_line_feeds = content.find_first_not_of('\n') == std::string_view::npos;
    if (!only_line_feeds && content.ends_with('\n')) content.remove_suffix(1);
    sink_.append(kDimBlockCode);
    sink_.append("[raw:");
    sink_.append_text(node.format);
    sink_.append("] ");
    sink_.append_text(content);
    sink_.append(kReset);
    sink_.append("\n\n");
  }

  // ---- Records.

  void open_record(const WalkEvent& event) {
    Frame& frame = top();
    // The record's own frame is on top, so the list, table or figure that holds it lies directly
    // below.
    Frame& owner = frames_[frames_.size() - 2];
    if (const auto* item = event.record<ast::ListItem>()) {
      open_list_item(*item, frame, owner);
    } else if (event.record<ast::DefinitionTerm>()) {
      sink_.append(kTermCode);
    } else if (event.record<ast::DefinitionDef>()) {
      sink_.append("  ");
      // Taken after the indent, so the trim at the end cannot eat the two spaces of an empty
      // definition.
      frame.mark = sink_.mark();
    } else if (const auto* row = event.record<ast::TableRow>()) {
      TableCells& table = tables_.back();
      table.rows.emplace_back().reserve(row->cells.size());
      // One ordinary cell makes the whole row ordinary, so a row with a header cell only in its
      // first column is not bold. For a row without cells the test is true, but no cell carries it
      // on.
      table.header_row = std::all_of(row->cells.begin(), row->cells.end(),
                                     [](const ast::TableCell& cell) { return cell.header; });
    } else if (const auto* cell = event.record<ast::TableCell>()) {
      open_cell(*cell);
    } else if (const auto* target = event.record<ast::FigureTarget>()) {
      open_figure_target(*target, frame, owner);
    }
    // Definition items, ruby pairs and citations open with nothing.
  }

  void open_list_item(const ast::ListItem& item, Frame& frame, const Frame& list_frame) {
    const std::size_t d = list_frame.count;
    const ast::List& list = *list_frame.list;
    // Depth 1 has no indent and depth 3 has four spaces. open_block raises the depth before
    // storing it, so `d` is at least 1 for a list within the ceiling.
    sink_.append_repeated(" ", 2 * (d - 1));
    // The counter is read and then advanced: a start of 5 gives 5., 6., 7. The checked state of an
    // item has no effect in an ordered list.
    if (list.ordered) {
      // Always the decimal number and ".", whatever the numbering type or delimiter.
      styled(kNumberCode, fmt::format("{}.", ctx_.list_counters[d]++));
    } else if (!item.checked) {
      // An item without a checked state is no task and gets the plain bullet.
      styled(kBulletCode, "•");
    } else if (*item.checked) {
      styled(kDoneTaskCode, "☑");
    } else {
      styled(kOpenTaskCode, "☐");
    }
    sink_.append(' ');
    // Lies behind the marker and its space, so close_record trims the item's text and not the
    // marker.
    frame.mark = sink_.mark();
  }

  // A cell on one line. Its blocks become one run of inlines; its own inlines lose a leading
  // line wrap. Either way every line break is a space: a line feed inside a cell would break
  // the grid.
  void open_cell(const ast::TableCell& cell) {
    // The cell's own children are replaced by a flattened run, so the normal walk must not write
    // them a second time.
    walks_.skip_children();
    const Resume resume{.kind = ResumeKind::Cell, .mark = sink_.mark()};
    // Blocks win over inline children when a cell has both.
    if (cell.blocks) {
      walks_.push(common::flatten_cell_block_inlines_with(*cell.blocks,
                                                                common::HardBreaks::Flatten),
                  0, resume);
      return;
    }
    std::span<const ast::InlineNode> inlines = cell.children;
    // A wrap is written as a space, which would push the first line of the cell to the right; only
    // one leading wrap is dropped.
    if (!inlines.empty() && std::holds_alternative<ast::CellWrap>(inlines.front())) {
      inlines = inlines.subspan(1);
    }
    walks_.push(common::flatten_cell_inlines(inlines, common::HardBreaks::Flatten), 0,
                resume);
  }

  bool close_record(const WalkEvent& event) {
    Frame& frame = top();
    if (event.record<ast::ListItem>() || event.record<ast::DefinitionDef>()) {
      // Drops the blank line that the last inner block left: an item holding the paragraph "a" has
      // written "a\n\n" and ends as "a\n".
      sink_.trim(frame.mark, Trim::SpacesAndLineFeeds);
      sink_.append('\n');
    } else if (event.record<ast::DefinitionTerm>()) {
      sink_.append(kReset);
      sink_.append('\n');
    } else if (const auto* target = event.record<ast::FigureTarget>()) {
      // Stands before the ceiling test because open_figure_target also pushes the table's entry
      // before its own test; that entry has to be popped at any depth.
      if (const auto* table = std::get_if<ast::Table>(target)) return close_table(*table);
      // Past the ceiling the target opened nothing, so there is no prefix to pop.
      if (frame.depth > common::render_depth::kCeiling) return false;
      if (std::holds_alternative<ast::BlockQuote>(*target)) {
        sink_.pop_prefix();
      } else if (std::holds_alternative<ast::Paragraph>(*target)) {
        sink_.append("\n\n");
      }
    }
    return false;
  }

  // A figure's object: the image, or the table, quote, code block or paragraph as the block it
  // is, one level below the target, without white space at its end.
  void open_figure_target(const ast::FigureTarget& target, Frame& frame, const Frame& figure) {
    // For a figure at depth 3 the object counts as depth 4 when the figure belongs to a group and
    // as 5 otherwise.
    frame.depth = figure.member ? figure.depth + 1 : figure.depth + 2;
    std::visit(
        [&](const auto& object) {
          using T = std::decay_t<decltype(object)>;
          if constexpr (std::is_same_v<T, ast::Image>) {
            // An image is written whatever the depth, since it opens no further level.
            sink_.append(render_image(object));
          } else {
            // Set ahead of the returns below, so that a table and a target past the ceiling are
            // trimmed as well.
            frame.finish_trim = Trim::WhiteSpaceEnd;
            if constexpr (std::is_same_v<T, ast::Table>) {
              tables_.emplace_back();
              return;
            }
            if (frame.depth > common::render_depth::kCeiling) {
              record_reached();
              walks_.skip_children();
              return;
            }
            if constexpr (std::is_same_v<T, ast::BlockQuote>) {
              sink_.push_prefix(style(kQuoteBarCode, "│") + " ");
            } else if constexpr (std::is_same_v<T, ast::CodeBlock>) {
              // A code block has no children to walk, so all of it is written on opening.
              write_code_block(object);
            }
          }
        },
        target);
  }

  // ---- Inlines.

  template <class T>
  void write_leaf_inline(const WalkEvent& event, const T& node) {
    if constexpr (std::is_same_v<T, ast::Text> || std::is_same_v<T, ast::EscapedText>) {
      sink_.append_text(node.value);
    } else if constexpr (std::is_same_v<T, ast::LiteralInline>) {
      sink_.append_text(node.content);
    } else if constexpr (std::is_same_v<T, ast::SmartPunctuation>) {
      // One setting may keep some kinds as typed and turn others into glyphs, so the kind takes
      // part in the choice.
      const bool as_typed = keeps_typed_spelling(ctx_.typography, node.kind);
      sink_.append_text(as_typed ? std::string_view(node.value)
                                 : ast::smart_punctuation_glyph(node));
    } else if constexpr (std::is_same_v<T, ast::Code>) {
      styled_text(kCodeSpanCode, node.value);
    } else if constexpr (std::is_same_v<T, ast::Image>) {
      sink_.append(render_image(node));
    } else if constexpr (std::is_same_v<T, ast::Math>) {
      styled_text(kMathCode, node.content);
      // The number follows the formula outside its style and needs both parts: label "Eq" and
      // number 3 add " Eq 3".
      if (node.rare->label && node.rare->number) {
        sink_.append(' ');
        sink_.append_text(*node.rare->label);
        sink_.append(fmt::format(" {}", *node.rare->number));
      }
    } else if constexpr (std::is_same_v<T, ast::RawInline>) {
      // Unlike a raw block, raw inline content is not shown; the drop is recorded instead.
      common::render_loss::record_raw_drop(node.pos.get(), node.format, common::render_loss::kInline);
    } else if constexpr (std::is_same_v<T, ast::Symbol>) {
      // A symbol's name is stripped like every other text of the document: a tree read from
      // elsewhere than the parser may hold anything there.
      sink_.append(':');
      sink_.append_text(node.name);
      sink_.append(':');
    } else if constexpr (std::is_same_v<T, ast::AutoLink>) {
      styled_text(kLinkCode, node.text);
    } else if constexpr (std::is_same_v<T, ast::CrossRef>) {
      write_crossref(event, node);
    } else if constexpr (std::is_same_v<T, ast::CaptionNumber>) {
      // A caption that was given no number shows "#" in its place.
      sink_.append(node.n ? fmt::format("{}", *node.n) : std::string("#"));
    } else if constexpr (std::is_same_v<T, ast::Mention>) {
      sink_.append('@');
      sink_.append_text(node.user);
    } else if constexpr (std::is_same_v<T, ast::Tag>) {
      sink_.append('#');
      sink_.append_text(node.name);
    } else if constexpr (std::is_same_v<T, ast::Abbreviation>) {
      sink_.append_text(node.abbr);
      // Inside a span that carries its own expansion nothing is added or charged, as the first
      // test ends the condition. When the budget refuses, the abbreviation stands alone.
      if (ctx_.in_abbreviation || !common::abbr_budget::charge(node.expansion.size())) return;
      write_expansion(node.expansion.view());
    } else if constexpr (std::is_same_v<T, ast::NonBreakingSpace>) {
      // width counts this character as one column, the same as the space that replaces it, so
      // table padding and heading rules still fit.
      sink_.append('\0');
    } else if constexpr (std::is_same_v<T, ast::SoftBreak> || std::is_same_v<T, ast::CellWrap>) {
      sink_.append(' ');
    } else if constexpr (std::is_same_v<T, ast::HardBreak>) {
      sink_.append('\n');
    } else if constexpr (std::is_same_v<T, ast::CriticComment>) {
      // The comment's text stays in the output but no longer looks like a comment, so the loss is
      // recorded.
      common::render_loss::record_editorial_comment_flattened(node.pos.get());
      sink_.append_text(node.value);
    } else if constexpr (std::is_same_v<T, ast::Comment>) {
      // Comments are never shown.
    } else if constexpr (walk::kLeafInlineKind<T>) {
      static_assert(kUnwrittenAnsiKind<T>, "every leaf inline kind has a terminal spelling");
    } else {
      panic("an inline kind with children has no Leaf event");
    }
  }

  // " (expansion)" in dim.
  void write_expansion(std::string_view expansion) {
    // The space belongs to the styled piece, so a refused expansion leaves no trailing space
    // behind.
    sink_.append(kDimCode);
    sink_.append(" (");
    sink_.append_text(expansion);
    sink_.append(')');
    sink_.append(kReset);
  }

  template <class T>
  void open_inline(const WalkEvent& event, const T& node) {
    Frame& frame = top();
    if constexpr (std::is_same_v<T, ast::Emphasis>) {
      // Writes nothing for superscript, subscript and small caps, whose code is empty.
      sink_.append(emphasis_code(node.kind));
      frame.inner = sink_.mark();
    } else if constexpr (std::is_same_v<T, ast::Link>) {
      open_link(event, node, frame);
    } else if constexpr (std::is_same_v<T, ast::Span>) {
      // The old value is kept in the frame, so an inner span does not clear the flag while an
      // outer one is still open.
      if (span_expansion(node)) frame.flag = std::exchange(ctx_.in_abbreviation, true);
    } else if constexpr (std::is_same_v<T, ast::Ruby>) {
      common::render_loss::record_ruby_flattened(node.pos.get());
    } else if constexpr (std::is_same_v<T, ast::CitationGroup>) {
      walks_.skip_children();
      // The group is shown in its source spelling, which makes a walk through its citations
      // unnecessary.
      sink_.append_text(node.raw);
    } else if constexpr (std::is_same_v<T, ast::InlineExtension> ||
                         std::is_same_v<T, ast::CriticSubstitute>) {
      // The content; a substitution's two parts are styled as lists.
    } else if constexpr (std::is_same_v<T, ast::Footnote>) {
      open_footnote(node, frame);
    } else if constexpr (std::is_same_v<T, ast::CriticInsert>) {
      sink_.append(kInsertCode);
    } else if constexpr (std::is_same_v<T, ast::CriticDelete>) {
      sink_.append(kDeleteCode);
    } else if constexpr (walk::kLeafInlineKind<T>) {
      panic("a leaf inline kind has no Enter event");
    } else {
      static_assert(kUnwrittenAnsiKind<T>, "every inline kind has a terminal spelling");
    }
  }

  template <class T>
  void close_inline(const WalkEvent&, const T& node) {
    Frame& frame = top();
    if constexpr (std::is_same_v<T, ast::Emphasis>) {
      switch (node.kind) {
        case ast::EmphasisKind::Superscript:
          // Takes the finished text back out and maps it, so nested pieces are covered too: "x2"
          // becomes "x²", with x unchanged because it has no mapped form.
          sink_.append(to_superscript(sink_.take(frame.inner)));
          return;
        case ast::EmphasisKind::Subscript:
          sink_.append(to_subscript(sink_.take(frame.inner)));
          return;
        // No code was opened, so a reset here would only end the style of an enclosing piece.
        case ast::EmphasisKind::SmallCaps:
          return;
        default:
          sink_.append(kReset);
          return;
      }
    } else if constexpr (std::is_same_v<T, ast::Link>) {
      close_link(node, frame);
    } else if constexpr (std::is_same_v<T, ast::Span>) {
      const std::string* expansion = span_expansion(node);
      if (!expansion) return;
      // Put back before the returns below, so the flag is right whether or not an expansion is
      // written.
      ctx_.in_abbreviation = frame.flag;
      if (expansion->empty() || !common::abbr_budget::charge(expansion->size())) return;
      write_expansion(*expansion);
    } else if constexpr (std::is_same_v<T, ast::Footnote>) {
      // A note by label changed no state when it opened and has no bracket to close.
      if (!node.inline_) return;
      ctx_.link_depth = frame.count;
      sink_.append(')');
    } else if constexpr (std::is_same_v<T, ast::CriticInsert> ||
                         std::is_same_v<T, ast::CriticDelete>) {
      sink_.append(kReset);
    }
  }

  // Null without attributes or without an "abbr" key. An empty value still gives a pointer, so
  // such a span sets and restores the flag but prints no expansion. The pointer leads into the
  // span itself.
  static const std::string* span_expansion(const ast::Span& span) {
    if (!span.attrs) return nullptr;
    const auto found = span.attrs->key_values.find("abbr");
    return found != span.attrs->key_values.end() ? &found->second : nullptr;
  }

  void open_link(const WalkEvent& event, const ast::Link& link, Frame& frame) {
    // A reference that found no definition reads as the author wrote it.
    if (link.rare->ref && link.href.empty()) {
      // Tells close_link that link_depth was not raised and no style was opened.
      frame.flag = true;
      walks_.skip_children();
      if (link.rare->raw_ref) sink_.append_text(*link.rare->raw_ref);
      return;
    }
    // Inside another link (through a cross-reference's title) the text stands alone.
    frame.count = ctx_.link_depth++;
    // Only the outermost link is styled and later shows a destination.
    if (frame.count == 0) sink_.append(kLinkCode);
    frame.inner = sink_.mark();
    // One child with an inner anchor is enough to replace the whole list of children, and the loop
    // ends there. If none has one, the normal walk writes them.
    for (const ast::InlineNode& child : link.children) {
      if (!passes::holds_nested_anchor(child)) continue;
      // Anchors inside a link's text give way to their content.
      walks_.skip_children();
      // The replacement runs at the level the children would have had, so the ceiling still counts
      // the link itself.
      walks_.push(passes::enforce_no_nesting_inline(link.children, true), event.inline_level + 1,
                  Resume{});
      return;
    }
  }

  void close_link(const ast::Link& link, const Frame& frame) {
    if (frame.flag) return;
    --ctx_.link_depth;
    if (frame.count > 0) return;
    // Compared without sequences, so a bold or coloured text can still equal the destination. It
    // is a copy, which the appends below do not touch.
    const std::string text = strip_ansi(sink_.since(frame.inner));
    sink_.append(kReset);
    // Stripped like the text, so the comparison sets like against like.
    std::string destination = common::strip_terminal_controls(link.href);
    // An in-document target, or a text that already says where the link goes, needs no
    // destination after it.
    if (destination.starts_with('#') || text == destination) return;
    // The scheme test sees the same stripped string that would be printed. For a denied scheme the
    // loss is recorded and the brackets are written with nothing between them.
    if (common::has_denied_url_scheme(destination)) {
      common::render_loss::record_destination_denied(link.pos.get(), false);
      destination.clear();
    }
    sink_.append(kDimCode);
    sink_.append(" (");
    sink_.append(destination);
    sink_.append(')');
    sink_.append(kReset);
  }

  void write_crossref(const WalkEvent& event, const ast::CrossRef& node) {
    const passes::CrossrefIndex& index = ctx_.crossref_index;
    const auto plain_title = index.titles.find(node.target);
    // An unknown target is shown in its source form, "</#target>", unstyled and without a charge
    // to the budget.
    if (plain_title == index.titles.end()) {
      sink_.append("</#");
      sink_.append_text(node.target);
      sink_.append('>');
      return;
    }
    const bool styled = ctx_.link_depth == 0;
    if (styled) sink_.append(kLinkCode);
    if (common::abbr_budget::label_rejected(node.target)) {
      // The title did not fit before: the target stands in for it without paying again.
      sink_.append_text(node.target);
      if (styled) sink_.append(kReset);
      return;
    }
    // The mark lies after the link code, so a title that is cut away again leaves the style open
    // for the target.
    const Resume resume{.kind = ResumeKind::CrossrefTitle,
                        .mark = sink_.mark(),
                        .crossref = &node,
                        .styled = styled};
    // The list is handed to the walk as a shared pointer, so it stays alive for as long as the
    // walk needs it.
    if (std::shared_ptr<const ast::InlineList> inlines = index.label(node.target)) {
      walks_.push(std::move(inlines), event.inline_level + 1, resume);
      return;
    }
    sink_.append_text(plain_title->second);
    // A title kept only as a plain string needs no walk, so its end is handled at once, with the
    // same payment, fallback and reset.
    walk_ended(resume);
  }

  void open_footnote(const ast::Footnote& node, Frame& frame) {
    if (node.inline_) {
      // A note's content is its own run: links around the note do not reach into it.
      frame.count = std::exchange(ctx_.link_depth, 0);
      sink_.append('(');
      return;
    }
    const std::string label = node.label ? common::strip_terminal_controls(*node.label) : std::string();
    // A label with a definition gives a styled "[label]"; one without a definition stays in its
    // source form, "[^label]".
    if (ctx_.footnote_labels.contains(label)) {
      styled(kFootnoteCode, "[" + label + "]");
    } else {
      sink_.append("[^");
      sink_.append(label);
      sink_.append(']');
    }
  }

  AnsiContext& ctx_;
  // The last entry is the table being filled; an entry is added on opening and removed by
  // close_table.
  std::vector<TableCells> tables_;
};

template <class Render>
std::expected<std::string, common::render_depth::RenderDepthError> ansi_refusing_deep_trees(
    const ast::Document& document, Render render) {
  // Despite its name, `refused` holds a value when the tree was accepted, hence the negation. The
  // check comes first so that no output is built for a refused tree.
  if (auto refused = common::render_depth::refuse_if_too_deep(document, "ansi"); !refused) {
    return std::unexpected(refused.error());
  }
  return common::render_depth::render_within_ceiling(render);
}

}  // namespace

// Writes one block into a sink of its own with the caller's context, whose list and link state
// goes on from there. It checks no tree depth up front and installs no abbreviation budget. The
// text is taken as it stands, without the final step that render_ansi_inner ends with.
std::string render_block(AnsiContext& context, const ast::BlockNode& block, std::size_t depth) {
  TextSink sink(common::strip_terminal_controls);
  AnsiTextWriter(sink, context).write_blocks(std::span<const ast::BlockNode>(&block, 1), depth);
  return sink.take(0);
}

std::string render_table(AnsiContext& context, const ast::Table& table) {
  // Copies the table into a block node, which has to live until render_block returns.
  const ast::BlockNode block = table;
  return render_block(context, block, 0);
}

// Like render_block, but for a run of inlines; `depth` is the inline level at which the run starts
// and counts toward the ceiling.
std::string render_inlines(AnsiContext& context, std::span<const ast::InlineNode> inlines,
                           std::size_t depth) {
  TextSink sink(common::strip_terminal_controls);
  AnsiTextWriter(sink, context).write_inlines(inlines, depth);
  return sink.take(0);
}

std::string render_ansi_inner(const ast::Document& document, Typography typography,
                              HeadingIdSettings heading_ids) {
  // The guard has to live until the function returns, because expansions and cross-reference
  // titles are charged while the blocks and notes are written.
  common::abbr_budget::AbbrBudgetGuard budget(common::abbr_budget::amount_for(document));
  AnsiContext context;
  context.typography = typography;
  // The padded grid is bounded by the same amount, so a table with one very wide column and many
  // rows is drawn unpadded.
  context.table_grid_limit = common::abbr_budget::amount_for(document);
  context.referenced_link_labels = render_text::referenced_link_labels(document);
  context.consumed_abbreviations = common::consumed_abbreviation_definitions(document);
  // References are checked against these labels, so they must be in place before the first block
  // is written.
  for (const auto& [label, body] : document.footnotes) context.footnote_labels.insert(label);
  context.crossref_index = passes::crossref_index_for_document(document, heading_ids);

  TextSink sink(common::strip_terminal_controls);
  // One writer and one context serve the body and the notes, so both draw on the same state and
  // budget.
  AnsiTextWriter writer(sink, context);
  for (const ast::BlockNode* block :
       common::blocks_with_link_definitions_in_source_order(document.children)) {
    // The ordered list holds pointers to blocks that need not lie side by side, so each goes in as
    // a span of one.
    writer.write_blocks(std::span<const ast::BlockNode>(block, 1), 0);
  }
  // Every definition is listed, referenced or not, without a heading before the list.
  for (const common::FootnoteDef& note : common::footnote_defs_in_source_order(document)) {
    sink.append(kNoteMarkerCode);
    sink.append("[^");
    sink.append_text(*note.label);
    sink.append(']');
    sink.append(kReset);
    sink.append(' ');
    // Taken after the marker and its space, so the trim after the body does not reach them.
    const Mark body = sink.mark();
    writer.write_blocks(*note.body, 0);
    // Cuts the blank line the body's last block left, so that notes follow each other line by
    // line.
    sink.trim(body, Trim::LineSpace);
    sink.append('\n');
  }
  return sink.finish(common::LeadingTrim::SpacesAndLineFeeds);
}

std::expected<std::string, common::render_depth::RenderDepthError> render_ansi(
    const ast::Document& document) {
  const Options defaults;
  // The lambda captures the local options by reference; it has run by the time this function
  // returns.
  return ansi_refusing_deep_trees(document, [&] {
    return render_ansi_inner(document, defaults.typography, defaults.heading_id_settings());
  });
}

// Takes the same path as render_ansi, with the typography and heading id settings of the given
// options.
std::expected<std::string, common::render_depth::RenderDepthError> render_ansi_with_options(
    const ast::Document& document, const Options& options) {
  return ansi_refusing_deep_trees(document, [&] {
    return render_ansi_inner(document, options.typography, options.heading_id_settings());
  });
}

}  // namespace tovel::render_ansi
