#include "render/text/plain_writer.h"

#include <fmt/format.h>

#include <iterator>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/panic.h"
#include "common/text_sink.h"
#include "model/walk.h"
#include "passes/coalesce.h"
#include "passes/inline_nesting.h"
#include "common/budgets.h"
#include "common/cell_flatten.h"
#include "common/document_order.h"
#include "common/render_loss.h"
#include "render/text/frame_walker.h"

namespace tovel::render_plain {
namespace {

using common::TextSink;
using common::Trim;
using common::strip_high_controls;
using walk::ListTag;
using walk::WalkEvent;
using Mark = TextSink::Mark;

template <class>
inline constexpr bool kUnwrittenKind = false;

// The image text: an unresolved reference image is written as its source spelling, any other
// as its alternative text.
std::string_view image_text(const ast::Image& image) {
  if (image.rare->ref && image.src.empty())
    return image.rare->raw_ref ? std::string_view(*image.rare->raw_ref) : "";
  return image.rare->alt;
}

// Whether a tight item's line starts a list nested in it: the nested list's indent, then "- "
// or a decimal number followed by "." or ")" and a space.
bool starts_nested_marker(std::string_view line, std::size_t nested_indent) {
  for (std::size_t i = 0; i < nested_indent; ++i) {
    if (line.size() <= i || line[i] != ' ') return false;
  }
  std::string_view rest = line.substr(nested_indent);
  if (rest.starts_with("- ")) return true;
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  return digits > 0 && rest.size() >= digits + 2 && (rest[digits] == '.' || rest[digits] == ')') &&
         rest[digits + 1] == ' ';
}

// A tight item's text without the blank line between its first paragraph and a list nested in
// it: a line feed is left out before a nested marker line that follows an empty line.
std::string tighten_item_text(std::string_view text, std::size_t nested_indent) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  bool previous_empty = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!first && !(previous_empty && starts_nested_marker(line, nested_indent))) out += '\n';
    out += line;
    first = false;
    previous_empty = line.empty();
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// A label line in front of a block's text: the stripped label and a blank line.
void write_label(TextSink& sink, const std::string* label) {
  if (!label || label->empty()) return;
  sink.append_text(*label);
  sink.append("\n\n");
}

// What to do when a walk started from a handler ends.
enum class ResumeKind : std::uint8_t {
  Nothing,
  Cell,           // a table cell's text: trimmed
  TableCaption,   // a table's caption: the line feeds after it
  Title,          // an admonition's or directive's title: moved in front of its container
  GroupCaption,   // a figure group's caption, its first part: trimmed
  MemberCaption,  // a member figure's caption: trimmed, a line feed after it
  CrossrefTitle,  // a cross-reference's title: paid for, or the target instead
};

struct Resume {
  ResumeKind kind = ResumeKind::Nothing;
  Mark mark = 0;  // where the walk's text starts
  Mark tail = 0;  // Title: where the title's text starts (`mark` is the container's start)
  const ast::CrossRef* crossref = nullptr;
  // The walk ran from the Exit of the node on top of the frame stack, whose exit is then
  // finished once the walk is done.
  bool finishes_node = false;
};

// One open node, record or list of the walk: the shared fields, then the plain writer's own.
// `count` of a list frame is the open list count outside it.
struct Frame : render_text::FrameFields {
  // Lists: the next number.
  std::uint64_t number = 0;
  // Spans: the suppression flag to put back.
  bool saved_flag = false;
  // Quotes: where the quoted text starts.
  Mark inner = 0;
};

// The plain-text writer's state: one switch over the walk's events.
class PlainTextWriter : public render_text::FrameWalker<PlainTextWriter, Frame, Resume> {
 public:
  PlainTextWriter(TextSink& sink, PlainInlineContext& context,
                  const common::AbbreviationPairs* consumed,
                  const render_text::LabelKeys* referenced)
      : FrameWalker(sink), ctx_(context), consumed_(consumed), referenced_(referenced) {}

 private:
  friend FrameWalker;
  static constexpr std::string_view kReachedName = "plain";
  static constexpr std::string_view kDisplayName = "plain-text";

  // ---- Inline lists.

  void open_inline_list(const WalkEvent& event, Frame&) {
    if (is_figure_caption(event)) {
      // A figure's caption, after its target.
      const auto* figure = event.block_as<ast::Figure>();
      sink_.append(std::holds_alternative<ast::BlockQuote>(*figure->target) ? "\n\n" : "\n");
    } else if (event.tag == ListTag::CriticOld) {
      sink_.append('~');
    }
  }

  void close_inline_list(const WalkEvent& event, const Frame&) {
    if (is_figure_caption(event)) {
      sink_.append("\n\n");
      return;
    }
    switch (event.tag) {
      case ListTag::CriticOld:
        sink_.append('~');
        return;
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
      case ResumeKind::Cell:
        sink_.trim(done.mark, Trim::LineSpace);
        break;
      case ResumeKind::TableCaption:
        sink_.append("\n\n");
        break;
      case ResumeKind::Title:
        if (sink_.wrote_since(done.tail)) {
          sink_.append("\n\n");
          sink_.move_to_front(done.mark, done.tail);
        }
        break;
      case ResumeKind::GroupCaption:
        sink_.trim(done.mark, Trim::LineSpace);
        break;
      case ResumeKind::MemberCaption:
        sink_.trim(done.mark, Trim::LineSpace);
        sink_.append('\n');
        break;
      case ResumeKind::CrossrefTitle:
        if (!common::abbr_budget::try_spend_label(sink_.since(done.mark).size(), done.crossref->target)) {
          sink_.truncate(done.mark);
          sink_.append_text(done.crossref->target);
        }
        break;
    }
  }

  // ---- Blocks.

  template <class T>
  void open_block(const T& node) {
    Frame& frame = top();
    const std::size_t depth = frame.depth;
    if constexpr (std::is_same_v<T, ast::Heading> || std::is_same_v<T, ast::Paragraph>) {
      // The inlines, then a blank line.
    } else if constexpr (std::is_same_v<T, ast::List>) {
      if (container_past_ceiling(depth)) return;
      frame.count = list_depth_++;
      frame.number = node.start.value_or(1);
      frame.list = &node;
    } else if constexpr (std::is_same_v<T, ast::BlockQuote>) {
      open_quote(frame);
    } else if constexpr (std::is_same_v<T, ast::Admonition> || std::is_same_v<T, ast::Directive> ||
                         std::is_same_v<T, ast::Div>) {
      // The kind (note, warning, a directive's name) is not shown; a title comes at the end.
      write_label(sink_, node.label.get());
    } else if constexpr (std::is_same_v<T, ast::Section> || std::is_same_v<T, ast::LineBlock> ||
                         std::is_same_v<T, ast::ExtensionContainer> ||
                         std::is_same_v<T, ast::DefinitionList> || std::is_same_v<T, ast::Figure>) {
      if (frame.member) {
        // A member figure reads caption first, then the object under it.
        if constexpr (std::is_same_v<T, ast::Figure>) {
          walks_.push(std::span<const ast::InlineNode>(node.caption), 0,
                      Resume{.kind = ResumeKind::MemberCaption, .mark = sink_.mark()});
        }
        return;
      }
      container_past_ceiling(depth);
    } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
      if (container_past_ceiling(depth)) return;
      if (node.caption) {
        frame.count = 1;  // the caption is the first part, empty or not
        walks_.push(std::span<const ast::InlineNode>(*node.caption), 0,
                    Resume{.kind = ResumeKind::GroupCaption, .mark = sink_.mark()});
      }
    } else if constexpr (std::is_same_v<T, ast::Table>) {
      // Rows of cells, then the caption.
    } else if constexpr (std::is_same_v<T, ast::CitationDefinition>) {
      walks_.skip_children();
    } else if constexpr (std::is_same_v<T, ast::BlockExtension>) {
      // The fallback stands in the extension block's place; it is no level of its own.
    } else if constexpr (walk::kLeafBlockKind<T>) {
      panic("a leaf block kind has no Enter event");
    } else {
      static_assert(kUnwrittenKind<T>, "every block kind has a plain spelling");
    }
  }

  // True when a walk was started that finishes the node's exit.
  template <class T>
  bool close_block(const T& node) {
    Frame& frame = top();
    if constexpr (std::is_same_v<T, ast::Heading> || std::is_same_v<T, ast::Paragraph>) {
      sink_.append("\n\n");
    } else if constexpr (std::is_same_v<T, ast::List>) {
      if (frame.depth >= common::render_depth::kCeiling) return false;
      list_depth_ = frame.count;
      sink_.append('\n');
    } else if constexpr (std::is_same_v<T, ast::BlockQuote>) {
      close_quote(frame);
    } else if constexpr (std::is_same_v<T, ast::Admonition> || std::is_same_v<T, ast::Directive>) {
      if (!node.title) return false;
      // The title is written after the children, as it was always paid for, and shown first.
      then_finish(std::span<const ast::InlineNode>(*node.title), 0,
                  Resume{.kind = ResumeKind::Title, .mark = frame.mark, .tail = sink_.mark()});
      return true;
    } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
      if (frame.depth < common::render_depth::kCeiling) sink_.append('\n');
    } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
      if (frame.depth < common::render_depth::kCeiling && frame.count > 0) sink_.append("\n\n");
    } else if constexpr (std::is_same_v<T, ast::Table>) {
      return close_table(node);
    }
    return false;
  }

  void open_quote(Frame& frame) {
    sink_.append('"');
    frame.inner = sink_.mark();
  }
  void close_quote(Frame& frame) {
    sink_.trim(frame.inner, Trim::SpacesAndLineFeeds);
    sink_.append("\"\n\n");
  }

  bool close_table(const ast::Table& table) {
    if (!table.caption) {
      sink_.append('\n');
      return false;
    }
    sink_.trim(top().mark, Trim::WhiteSpaceEnd);
    sink_.append('\n');
    then_finish(std::span<const ast::InlineNode>(*table.caption), 0,
                Resume{.kind = ResumeKind::TableCaption});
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
            if (consumed_ && consumed_->contains({node.abbr, node.expansion})) return;
            sink_.append("*[");
            sink_.append_text(node.abbr);
            sink_.append("]: ");
            sink_.append_text(node.expansion);
            sink_.append("\n\n");
          } else if constexpr (std::is_same_v<T, ast::LinkReferenceDefinition>) {
            if (referenced_ && render_text::definition_is_referenced(node, *referenced_)) return;
            sink_.append_text(render_text::unreferenced_definition_line(node));
            sink_.append("\n\n");
          } else if constexpr (std::is_same_v<T, ast::Comment>) {
          } else if constexpr (std::is_same_v<T, ast::RawBlock>) {
            common::render_loss::record_raw_drop(node.pos.get(), node.format, common::render_loss::kBlock);
          } else if constexpr (std::is_same_v<T, ast::Image>) {
            sink_.append_text(image_text(node));
            sink_.append("\n\n");
          } else if constexpr (std::is_same_v<T, ast::ThematicBreak>) {
            sink_.append("---\n\n");
          } else if constexpr (walk::kLeafBlockKind<T>) {
            static_assert(kUnwrittenKind<T>, "every leaf block kind has a plain spelling");
          } else {
            panic("a block kind with children has no Leaf event");
          }
        },
        block.as_variant());
  }

  void write_code_block(const ast::CodeBlock& code) {
    // The language is not shown; a header and a label each become a line of their own.
    write_label(sink_, code.header.get());
    write_label(sink_, code.label.get());
    std::string_view content = code.content;
    if (content.ends_with('\n')) content.remove_suffix(1);
    sink_.append_text(content);
    sink_.append("\n\n");
  }

  // ---- Records.

  void open_record(const WalkEvent& event) {
    Frame& frame = top();
    Frame& owner = frames_[frames_.size() - 2];
    if (event.record<ast::ListItem>()) {
      sink_.append_repeated(" ", 2 * owner.count);
      if (owner.list->ordered) {
        // Always decimal with ".": letters, Roman numerals and ")" are not shown.
        sink_.append(fmt::format("{}. ", owner.number++));
      } else {
        sink_.append("- ");
      }
      frame.mark = sink_.mark();
    } else if (event.record<ast::DefinitionDef>()) {
      sink_.append("  ");
      frame.mark = sink_.mark();
    } else if (event.record<ast::TableCell>()) {
      // A cell is one line: a hard break inside it is a space, as it is in a cell of blocks.
      const auto& cell = *event.record<ast::TableCell>();
      if (owner.count++ > 0) sink_.append(" | ");
      walks_.skip_children();
      if (cell.blocks) {
        // A cell of blocks is written as its flattened inlines, untrimmed.
        walks_.push(common::flatten_cell_block_inlines_with(*cell.blocks, common::HardBreaks::Flatten), 0,
                    Resume{});
      } else {
        const Resume resume{.kind = ResumeKind::Cell, .mark = sink_.mark()};
        std::span<const ast::InlineNode> inlines = cell.children;
        if (!inlines.empty() && std::holds_alternative<ast::CellWrap>(inlines.front())) {
          inlines = inlines.subspan(1);
        }
        walks_.push(common::flatten_cell_inlines(inlines, common::HardBreaks::Flatten), 0, resume);
      }
    } else if (const auto* target = event.record<ast::FigureTarget>()) {
      open_figure_target(*target, frame, owner);
    }
    // Table rows, definition items and terms, ruby pairs and citations open with nothing.
  }

  bool close_record(const WalkEvent& event) {
    Frame& frame = top();
    if (event.record<ast::ListItem>()) {
      const Frame& owner = frames_[frames_.size() - 2];
      sink_.trim(frame.mark, Trim::SpacesAndLineFeeds);
      if (owner.list->tight) {
        const std::string text = sink_.take(frame.mark);
        sink_.append(tighten_item_text(text, 2 * (owner.count + 1)));
      }
      sink_.append('\n');
    } else if (event.record<ast::DefinitionDef>()) {
      sink_.trim(frame.mark, Trim::SpacesAndLineFeeds);
      sink_.append('\n');
    } else if (event.record<ast::DefinitionTerm>() || event.record<ast::TableRow>()) {
      sink_.append('\n');
    } else if (const auto* target = event.record<ast::FigureTarget>()) {
      if (const auto* table = std::get_if<ast::Table>(target)) return close_table(*table);
      if (std::holds_alternative<ast::BlockQuote>(*target) &&
          frame.depth <= common::render_depth::kCeiling) {
        close_quote(frame);
      } else if (std::holds_alternative<ast::Paragraph>(*target) &&
                 frame.depth <= common::render_depth::kCeiling) {
        sink_.append("\n\n");
      }
    }
    return false;
  }

  // A figure's object: the image's text, or the table, quote, code block or paragraph as the
  // block it is, one level below the target; trimmed of white space but the image's text.
  void open_figure_target(const ast::FigureTarget& target, Frame& frame, const Frame& figure) {
    frame.depth = figure.member ? figure.depth + 1 : figure.depth + 2;
    std::visit(
        [&](const auto& object) {
          using T = std::decay_t<decltype(object)>;
          if constexpr (std::is_same_v<T, ast::Image>) {
            sink_.append_text(image_text(object));
            return;
          } else {
            frame.finish_trim = Trim::WhiteSpace;
            if constexpr (std::is_same_v<T, ast::Table>) return;
            if (frame.depth > common::render_depth::kCeiling) {
              record_reached();
              walks_.skip_children();
              return;
            }
            if constexpr (std::is_same_v<T, ast::BlockQuote>) {
              open_quote(frame);
            } else if constexpr (std::is_same_v<T, ast::CodeBlock>) {
              write_code_block(object);
            }
          }
        },
        target);
  }

  // ---- Inlines.

  void write_stripped(std::string_view text) { sink_.append_text(text); }

  template <class T>
  void write_leaf_inline(const WalkEvent& event, const T& node) {
    if constexpr (std::is_same_v<T, ast::Text> || std::is_same_v<T, ast::EscapedText> ||
                  std::is_same_v<T, ast::Code>) {
      write_stripped(node.value);
    } else if constexpr (std::is_same_v<T, ast::LiteralInline>) {
      write_stripped(node.content);
    } else if constexpr (std::is_same_v<T, ast::SmartPunctuation>) {
      const bool as_typed = keeps_typed_spelling(ctx_.typography, node.kind);
      write_stripped(as_typed ? std::string_view(node.value) : ast::smart_punctuation_glyph(node));
    } else if constexpr (std::is_same_v<T, ast::Image>) {
      write_stripped(image_text(node));
    } else if constexpr (std::is_same_v<T, ast::Math>) {
      write_stripped(node.content);
      if (node.rare->label && node.rare->number) {
        sink_.append(' ');
        write_stripped(*node.rare->label);
        sink_.append(fmt::format(" {}", *node.rare->number));
      }
    } else if constexpr (std::is_same_v<T, ast::RawInline>) {
      common::render_loss::record_raw_drop(node.pos.get(), node.format, common::render_loss::kInline);
    } else if constexpr (std::is_same_v<T, ast::Symbol>) {
      sink_.append(':');
      sink_.append(node.name);
      sink_.append(':');
    } else if constexpr (std::is_same_v<T, ast::AutoLink>) {
      write_stripped(node.text);
    } else if constexpr (std::is_same_v<T, ast::CrossRef>) {
      write_crossref(event, node);
    } else if constexpr (std::is_same_v<T, ast::CaptionNumber>) {
      sink_.append(node.n ? fmt::format("{}", *node.n) : std::string("#"));
    } else if constexpr (std::is_same_v<T, ast::Mention>) {
      sink_.append('@');
      write_stripped(node.user);
    } else if constexpr (std::is_same_v<T, ast::Tag>) {
      sink_.append('#');
      write_stripped(node.name);
    } else if constexpr (std::is_same_v<T, ast::Abbreviation>) {
      write_abbreviation(node);
    } else if constexpr (std::is_same_v<T, ast::NonBreakingSpace>) {
      sink_.append('\0');
    } else if constexpr (std::is_same_v<T, ast::SoftBreak> || std::is_same_v<T, ast::CellWrap>) {
      sink_.append(' ');
    } else if constexpr (std::is_same_v<T, ast::HardBreak>) {
      sink_.append('\n');
    } else if constexpr (std::is_same_v<T, ast::CriticComment>) {
      common::render_loss::record_editorial_comment_flattened(node.pos.get());
      write_stripped(node.value);
    } else if constexpr (std::is_same_v<T, ast::Comment>) {
      // Comments are never shown.
    } else if constexpr (walk::kLeafInlineKind<T>) {
      static_assert(kUnwrittenKind<T>, "every leaf inline kind has a plain spelling");
    } else {
      panic("an inline kind with children has no Leaf event");
    }
  }

  template <class T>
  void open_inline(const WalkEvent& event, const T& node) {
    if constexpr (std::is_same_v<T, ast::Emphasis> || std::is_same_v<T, ast::CriticInsert> ||
                  std::is_same_v<T, ast::InlineExtension>) {
      // The content.
    } else if constexpr (std::is_same_v<T, ast::Link>) {
      open_link(event, node);
    } else if constexpr (std::is_same_v<T, ast::Span>) {
      if (span_expansion(node)) {
        top().saved_flag = std::exchange(ctx_.suppress_automatic_abbreviation, true);
      }
    } else if constexpr (std::is_same_v<T, ast::Ruby>) {
      common::render_loss::record_ruby_flattened(node.pos.get());
    } else if constexpr (std::is_same_v<T, ast::CitationGroup>) {
      walks_.skip_children();
      write_stripped(node.raw);
    } else if constexpr (std::is_same_v<T, ast::Footnote>) {
      write_footnote_open(node);
    } else if constexpr (std::is_same_v<T, ast::CriticDelete>) {
      sink_.append('~');
    } else if constexpr (std::is_same_v<T, ast::CriticSubstitute>) {
      // "~old~new".
    } else if constexpr (walk::kLeafInlineKind<T>) {
      panic("a leaf inline kind has no Enter event");
    } else {
      static_assert(kUnwrittenKind<T>, "every inline kind has a plain spelling");
    }
  }

  template <class T>
  void close_inline(const WalkEvent&, const T& node) {
    if constexpr (std::is_same_v<T, ast::Span>) {
      const std::string* expansion = span_expansion(node);
      if (!expansion) return;
      ctx_.suppress_automatic_abbreviation = top().saved_flag;
      if (expansion->empty() || !common::abbr_budget::charge(expansion->size())) return;
      sink_.append(" (");
      write_stripped(*expansion);
      sink_.append(')');
    } else if constexpr (std::is_same_v<T, ast::Footnote>) {
      if (node.inline_) sink_.append(')');
    } else if constexpr (std::is_same_v<T, ast::CriticDelete>) {
      sink_.append('~');
    }
  }

  static const std::string* span_expansion(const ast::Span& span) {
    if (!span.attrs) return nullptr;
    const auto found = span.attrs->key_values.find("abbr");
    return found != span.attrs->key_values.end() ? &found->second : nullptr;
  }

  void open_link(const WalkEvent& event, const ast::Link& link) {
    // A reference that found no definition reads as the author wrote it.
    if (link.rare->ref && link.href.empty()) {
      walks_.skip_children();
      if (link.rare->raw_ref) write_stripped(*link.rare->raw_ref);
      return;
    }
    for (const ast::InlineNode& child : link.children) {
      if (!passes::holds_nested_anchor(child)) continue;
      // Anchors inside a link's text give way to their content, as they do in HTML.
      walks_.skip_children();
      walks_.push(passes::enforce_no_nesting_inline(link.children, true), event.inline_level + 1,
                  Resume{});
      return;
    }
  }

  void write_abbreviation(const ast::Abbreviation& node) {
    write_stripped(node.abbr);
    if (ctx_.suppress_automatic_abbreviation || !common::abbr_budget::charge(node.expansion.size())) {
      return;
    }
    sink_.append(" (");
    write_stripped(node.expansion.view());
    sink_.append(')');
  }

  void write_crossref(const WalkEvent& event, const ast::CrossRef& node) {
    const passes::CrossrefIndex* index = ctx_.crossref_index;
    const auto title = index ? index->titles.find(node.target) : passes::TitleMap::const_iterator{};
    if (!index || title == index->titles.end()) {
      sink_.append("</#");
      write_stripped(node.target);
      sink_.append('>');
      return;
    }
    if (common::abbr_budget::label_rejected(node.target)) {
      write_stripped(node.target);
      return;
    }
    const Resume resume{.kind = ResumeKind::CrossrefTitle, .mark = sink_.mark(), .crossref = &node};
    if (std::shared_ptr<const ast::InlineList> inlines = index->label(node.target)) {
      walks_.push(std::move(inlines), event.inline_level + 1, resume);
      return;
    }
    write_stripped(title->second);
    walk_ended(resume);
  }

  void write_footnote_open(const ast::Footnote& node) {
    if (node.inline_) {
      sink_.append('(');
      return;
    }
    const std::string label = node.label ? common::strip_high_controls(*node.label) : std::string();
    const bool defined = ctx_.defined_footnotes && ctx_.defined_footnotes->contains(label);
    sink_.append(defined ? "[" : "[^");
    sink_.append(label);
    sink_.append(']');
  }

  PlainInlineContext& ctx_;
  const common::AbbreviationPairs* consumed_;
  const render_text::LabelKeys* referenced_;
  // Lists open around the block being written.
  std::size_t list_depth_ = 0;
};

// The public entries' frame: the depth refusal, then the writer under an emptied REACHED slot.
template <class Render>
std::expected<std::string, common::render_depth::RenderDepthError> render_refusing_deep_trees(
    const ast::Document& document, Render render) {
  if (auto refused = common::render_depth::refuse_if_too_deep(document, "plain"); !refused) {
    return std::unexpected(refused.error());
  }
  return common::render_depth::render_within_ceiling(render);
}

}  // namespace

PlainWriter::PlainWriter(const ast::Document& document, Typography typography,
                         HeadingIdSettings heading_ids)
    : crossref_index_(passes::crossref_index_for_document(document, heading_ids)),
      consumed_abbreviations_(common::consumed_abbreviation_definitions(document)),
      referenced_links_(render_text::referenced_link_labels(document)) {
  for (const auto& [label, body] : document.footnotes) defined_footnotes_.insert(label);
  inline_context_.typography = typography;
  inline_context_.crossref_index = &crossref_index_;
  inline_context_.defined_footnotes = &defined_footnotes_;
}

std::string PlainWriter::render_block(const ast::BlockNode& block, std::size_t depth) {
  TextSink sink(common::strip_high_controls);
  PlainTextWriter(sink, inline_context_, &consumed_abbreviations_, &referenced_links_)
      .write_blocks(std::span<const ast::BlockNode>(&block, 1), depth);
  return sink.take(0);
}

std::string PlainWriter::render_inlines(std::span<const ast::InlineNode> inlines,
                                        std::size_t depth) {
  return render_inlines_stateful(inlines, depth, inline_context_);
}

std::string PlainWriter::render_document(const ast::Document& document) {
  TextSink sink(common::strip_high_controls);
  PlainTextWriter writer(sink, inline_context_, &consumed_abbreviations_, &referenced_links_);
  for (const ast::BlockNode* block :
       common::blocks_with_link_definitions_in_source_order(document.children)) {
    writer.write_blocks(std::span<const ast::BlockNode>(block, 1), 0);
  }
  // Every definition is listed, referenced or not.
  for (const common::FootnoteDef& note : common::footnote_defs_in_source_order(document)) {
    sink.append("[^");
    sink.append_text(*note.label);
    sink.append("]: ");
    const TextSink::Mark body = sink.mark();
    writer.write_blocks(*note.body, 0);
    sink.trim(body, Trim::LineSpace);
    sink.append('\n');
  }
  return sink.finish(common::LeadingTrim::LineFeeds);
}

std::string render_inlines_stateful(std::span<const ast::InlineNode> inlines, std::size_t depth,
                                    PlainInlineContext& context) {
  TextSink sink(common::strip_high_controls);
  PlainTextWriter(sink, context, nullptr, nullptr).write_inlines(inlines, depth);
  return sink.take(0);
}

std::string render_plain_text_inner(const ast::Document& document, Typography typography,
                                    HeadingIdSettings heading_ids) {
  common::abbr_budget::AbbrBudgetGuard budget(common::abbr_budget::amount_for(document));
  PlainWriter writer(document, typography, heading_ids);
  return writer.render_document(document);
}

std::expected<std::string, common::render_depth::RenderDepthError> render_plain_text(
    const ast::Document& document) {
  const Options defaults;
  return render_refusing_deep_trees(document, [&] {
    return render_plain_text_inner(document, defaults.typography, defaults.heading_id_settings());
  });
}

std::expected<std::string, common::render_depth::RenderDepthError> render_plain_text_with_options(
    const ast::Document& document, const Options& options) {
  return render_refusing_deep_trees(document, [&] {
    return render_plain_text_inner(document, options.typography, options.heading_id_settings());
  });
}

}  // namespace tovel::render_plain
