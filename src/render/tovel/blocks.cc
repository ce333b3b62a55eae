#include "render/tovel/blocks.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>
#include <utility>

#include "base/chars.h"
#include "base/panic.h"
#include "base/unicode.h"
#include "common/text_sink.h"
#include "model/walk.h"
#include "common/render_depth.h"
#include "render/tovel/alt_escape.h"
#include "render/tovel/attr_pieces.h"
#include "render/tovel/attrs.h"
#include "render/tovel/context.h"
#include "render/tovel/definition_lines.h"
#include "render/tovel/document_pass.h"
#include "render/tovel/errors.h"
#include "render/tovel/escape_window.h"
#include "render/tovel/footnote_defs.h"
#include "render/tovel/images.h"
#include "render/tovel/inlines.h"
#include "render/tovel/line_guards.h"
#include "render/tovel/list_items.h"
#include "render/tovel/session.h"
#include "render/tovel/table.h"
#include "render/tovel/text_escape.h"
#include "render/tovel/verbatim.h"

namespace tovel::render_tovel {

namespace {

constexpr std::string_view kQuotedTitleReason =
    "a double quote has no spelling inside a quoted title";

// Saves a context value and puts it back when the scope ends.
template <class T>
class [[nodiscard]] BlockFieldRestore {
 public:
  BlockFieldRestore(T& field, T value)
      : field_(field), saved_(std::exchange(field, std::move(value))) {}
  ~BlockFieldRestore() { field_ = std::move(saved_); }
  BlockFieldRestore(const BlockFieldRestore&) = delete;
  BlockFieldRestore& operator=(const BlockFieldRestore&) = delete;

 private:
  T& field_;
  T saved_;
};

std::string colon_fence(const TovelContext& context) {
  return std::string(3 + context.container_depth, ':');
}

bool is_layout_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Leading spaces, CR and LF (tabs stay) and trailing spaces, tabs, CR and LF removed.
std::string_view trim_heading(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() &&
         (text[begin] == ' ' || text[begin] == '\r' || text[begin] == '\n')) {
    ++begin;
  }
  std::size_t end = text.size();
  while (end > begin && is_layout_byte(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string heading_text(RenderSession& session, const ast::Heading& heading,
                         TovelContext& context) {
  const std::string written =
      render_inlines_with_caption(session, heading.children, context, false);
  const std::string_view trimmed = trim_heading(written);
  // A heading is one line: line breaks fold into spaces, a hard break's backslash with them.
  std::string folded;
  folded.reserve(trimmed.size());
  std::size_t backslashes = 0;
  std::optional<bool> hard_break;
  std::size_t i = 0;
  while (i < trimmed.size()) {
    const char c = trimmed[i];
    if (c == '\n') {
      // An odd run of backslashes before the line feed is a hard break, which a heading line
      // cannot hold: folding it into a space would lose it. Verbatim content (a raw inline's,
      // a code span's) can end a line with a backslash too, so the tree says which it is.
      if (backslashes % 2 == 1) {
        if (!hard_break) hard_break = holds_hard_break(heading.children);
        if (*hard_break) {
          record_unspellable("heading", "a hard break has no Tovel source spelling in a heading");
          folded.pop_back();
        }
      }
      folded += ' ';
      ++i;
      while (i < trimmed.size() && (trimmed[i] == ' ' || trimmed[i] == '\t')) ++i;
      backslashes = 0;
      continue;
    }
    backslashes = c == '\\' ? backslashes + 1 : 0;
    folded += c;
    ++i;
  }
  return std::string(trim_heading(folded));
}

std::string heading_body(RenderSession& session, const ast::Heading& heading,
                         TovelContext& context) {
  std::string text(heading.level, '#');
  text += ' ';
  text += heading_text(session, heading, context);
  const ast::Attrs* attrs = heading.attrs.get();
  if (attrs && session.leaves_out_heading_id(*attrs)) {
    ast::Attrs copy = *attrs;
    copy.id.reset();
    return with_block_attrs(copy, text);
  }
  return with_block_attrs(heading.attrs, text);
}

std::string paragraph_body(RenderSession& session, const ast::Paragraph& paragraph,
                           TovelContext& context) {
  const bool caption = render_block_attrs(paragraph.attrs).empty() && context.after_caption_capable;
  const std::size_t records_before = context.guarded_lines.size();
  std::string text = render_inlines_with_caption(session, paragraph.children, context, caption);
  if (context.in_footnote_body && context.line_block_depth == 0) {
    text = settle_note_guards(session, text, context, records_before,
                              context.item_paragraph && !context.description_body);
  } else if (context.lazy_in_description != 0 && !context.lazy_item_outside &&
             context.line_block_depth == 0) {
    refuse_description_rows_past_spans(session, text);
  }
  if (context.line_block_depth == 0 && text.find_first_of("-`") != std::string::npos) {
    text = guard_thematic_break_lines(
        session, text,
        // In a description in an item the lazy line is the item's, which keeps a line of
        // hyphens; in any other description nothing keeps it.
        context.lazy_in_description != 0 && !context.in_footnote_body
            ? (context.lazy_item_outside ? ContinuationGuard::LazyLine : ContinuationGuard::Unkept)
        : context.item_paragraph ? ContinuationGuard::LazyLine
                                 : ContinuationGuard::IndentedLine,
        context.in_footnote_body ? FenceLines::Left : FenceLines::Guarded);
  }
  // A paragraph holding one usable image is promoted to a block image when its first line
  // starts flush: one the reader kept as a paragraph (it marks it, and its first line began
  // with a blank) keeps a blank before the image, the rule guard standing for one space after
  // the line's prefix. Paragraphs built elsewhere carry no mark and are written flush.
  if (paragraph.block_image && !paragraph.starts_unindented &&
      paragraph.children.size() == 1 && context.line_block_depth == 0) {
    const auto* image = std::get_if<ast::Image>(&paragraph.children.front());
    if (image && (!image->rare->ref || !image->src.empty())) {
      text.insert(0, session.token(Token::RuleGuard));
      session.count_written(Token::RuleGuard);
    }
  }
  return with_block_attrs(paragraph.attrs, text);
}

std::size_t longest_code_fence_run(std::string_view text) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

std::string verbatim_fence(std::string_view content) {
  const std::size_t longest = longest_code_fence_run(content);
  return std::string(longest >= 3 ? longest + 1 : 3, '`');
}

std::string verbatim_body(RenderSession& session, std::string_view content) {
  if (content.empty()) return "";
  if (content.back() == '\n') content.remove_suffix(1);
  std::string body = protect_verbatim(session, content);
  body += '\n';
  return body;
}

std::string code_block_body(RenderSession& session, const ast::CodeBlock& code) {
  const std::string fence = verbatim_fence(code.content);
  std::vector<std::string> info;
  if (code.lang && !code.lang->empty()) {
    const std::size_t begin = code.lang->find_first_not_of(" \t\r\n\f\v");
    std::string word;
    if (begin != std::string::npos) {
      const std::size_t end = code.lang->find_first_of(" \t\r\n\f\v", begin);
      word = code.lang->substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }
    std::erase(word, '`');
    // The reader takes one word without backticks as the language: anything else is lost.
    if (word != *code.lang) {
      record_unspellable("code_block",
                         "a language holding white space or a backtick has no Tovel source "
                         "spelling");
    }
    info.push_back(std::move(word));
  }
  if (code.header) {
    if (code.header->find('"') != std::string::npos)
      record_unspellable("code_block", kQuotedTitleReason);
    std::string header = *code.header;
    std::erase(header, '"');
    info.push_back("\"" + header + "\"");
  }
  if (code.label) info.push_back("[" + *code.label + "]");
  std::string text = fence;
  for (std::size_t k = 0; k < info.size(); ++k) {
    if (k != 0) text += ' ';
    text += info[k];
  }
  text += '\n';
  text += verbatim_body(session, code.content);
  text += fence;
  if (code.header && code.attrs) {
    auto title = code.attrs->key_values.find("title");
    if (title != code.attrs->key_values.end() && title->second == *code.header) {
      return with_block_attrs(without_key(*code.attrs), text);
    }
  }
  return with_block_attrs(code.attrs, text);
}

std::string quoted_title_part(RenderSession& session,
                              const ast::HeapOptional<ast::InlineList>& title,
                              TovelContext& context, std::string_view node_type) {
  if (!title) return "";
  std::string written = render_inlines_with_caption(session, *title, context, false);
  if (written.find('"') != std::string::npos) record_unspellable(node_type, kQuotedTitleReason);
  std::erase(written, '"');
  return " \"" + written + "\"";
}

std::string label_part(const ast::HeapOptional<std::string>& label) {
  if (!label) return "";
  return " [" + *label + "]";
}

std::string caption_suffix(RenderSession& session, const ast::InlineList& caption,
                           TovelContext& context) {
  std::optional<std::string> row = caption_row(session, caption, context);
  if (!row) return "";
  return "\n" + *row;
}

std::string abbreviation_body(const ast::AbbreviationDef& def) {
  std::string abbr;
  for (char c : def.abbr) {
    if (c == '\\' || c == ']') abbr += '\\';
    abbr += c;
  }
  // A definition is one line: a line break of the expansion would become a space.
  if (def.expansion.find_first_of("\r\n") != std::string::npos) {
    record_unspellable("abbreviation_def",
                       "an expansion holding a line break has no Tovel source spelling");
  }
  std::string expansion = def.expansion;
  std::replace(expansion.begin(), expansion.end(), '\n', ' ');
  return "*[" + abbr + "]: " + expansion;
}

std::string link_definition_body(const ast::LinkReferenceDefinition& def,
                                 const TovelContext& context) {
  if (!link_definition_fields_fit_one_line(def)) {
    record_unspellable("link_reference_definition",
                       "definition fields have no single-line source spelling");
  }
  if (def.pos && !context.written_definition_lines.empty() &&
      context.written_definition_lines.contains(def.pos->start_line)) {
    return "";
  }
  return render_link_reference_definition(def);
}

std::string raw_block_body(RenderSession& session, const ast::RawBlock& raw) {
  const std::string fence = verbatim_fence(raw.content);
  const std::string format = escape_format(raw.format);
  if (format != raw.format) record_unspellable("raw_block", kFormatReason);
  std::string text = fence + "=" + format + "\n";
  text += verbatim_body(session, raw.content);
  text += fence;
  return with_block_attrs(raw.attrs, text);
}

std::string comment_body(RenderSession& session, const ast::Comment& comment,
                         TovelContext& context) {
  if (comment.delimited) {
    return guard_comment_lines(session, "{%" + pad_delimited(comment.content) + " %}",
                               comment, context);
  }
  if (comment.block) return render_block_comment(session, comment.content);
  std::string_view content = comment.content;
  while (!content.empty() && (content.back() == ' ' || content.back() == '\t')) {
    content.remove_suffix(1);
  }
  if (content.empty()) return "%%";
  return "%% " + std::string(content);
}

std::string thematic_break_body(const RenderSession& session, const ast::ThematicBreak& rule) {
  char32_t c = rule.marker.value_or(U'-');
  if (c == U'-') c = session.front_matter_guard ? U'*' : U'-';
  std::string text(3, static_cast<char>(c));
  return with_block_attrs(rule.attrs, text);
}

}  // namespace

BlockUnitScope::BlockUnitScope(RenderSession& session, TovelContext& context)
    : context_(context), saved_(context.escape_unit) {
  const uint64_t unit = session.next_unit();
  escape_window::claimed(session, unit);
  context.escape_unit = unit;
}

BlockUnitScope::~BlockUnitScope() { context_.escape_unit = saved_; }

bool block_takes_caption(const ast::BlockNode& block) {
  if (const auto* paragraph = std::get_if<ast::Paragraph>(&block)) {
    if (paragraph->children.size() != 1) return false;
    const ast::InlineNode& only = paragraph->children.front();
    if (const auto* math = std::get_if<ast::Math>(&only)) return math->display;
    if (const auto* image = std::get_if<ast::Image>(&only)) return !image->src.empty();
    return false;
  }
  if (std::holds_alternative<ast::CodeBlock>(block) || std::holds_alternative<ast::Table>(block) ||
      std::holds_alternative<ast::Image>(block)) {
    return true;
  }
  if (const auto* quote = std::get_if<ast::BlockQuote>(&block)) {
    return quote->fenced || !quote->children.empty();
  }
  if (const auto* group = std::get_if<ast::FigureGroup>(&block)) return !group->caption;
  return false;
}

bool has_visible_text(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") != std::string_view::npos;
}

std::string_view trim_layout(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

std::string render_image(const ast::Image& image, TovelContext& context) {
  return render_image_with_attrs(image, render_block_attrs(image.attrs), InTableCell::No,
                                 TitleLines::AsTheyStand, context);
}

std::string with_block_attrs(const ast::OptAttrs& attrs, std::string_view text) {
  const std::string block = render_block_attrs(attrs);
  if (block.empty()) return std::string(text);
  std::string out = block;
  out += '\n';
  out.append(text);
  return out;
}

std::string with_loose_key(bool loose, const ast::OptAttrs& attrs, std::string_view text) {
  if (!loose) return with_block_attrs(attrs, text);
  std::string out = render_block_attrs(attrs_with_loose_key(attrs));
  out += '\n';
  out.append(text);
  return out;
}

namespace {

using common::TextSink;
using walk::ListTag;
using walk::Step;
using walk::WalkEvent;
using Mark = TextSink::Mark;

template <class>
inline constexpr bool kUnwrittenKind = false;

// The canonical writer's pieces arrive spelled and escaped (their escapes depend on where
// they stand), so the sink's escape only copies.
std::string as_spelled(std::string_view text) { return std::string(text); }

// What the block writer changes of the context for what lies below one frame; put back as it
// was when the frame closes, so siblings see the same context.
struct SavedContext {
  uint64_t escape_unit = 0;
  uint64_t block_depth = 0;
  uint64_t container_depth = 0;
  uint64_t line_block_depth = 0;
  uint64_t list_depth = 0;
  bool caption_capable = false;
  bool after_caption_capable = false;
  bool in_item_body = false;
  bool item_paragraph = false;
  bool item_block = false;
  bool description_body = false;
  uint64_t lazy_in_description = 0;
  bool lazy_item_outside = false;

  static SavedContext of(const TovelContext& context) {
    return {context.escape_unit,     context.block_depth,          context.container_depth,
            context.line_block_depth, context.list_depth,          context.caption_capable,
            context.after_caption_capable, context.in_item_body, context.item_paragraph,
            context.item_block, context.description_body, context.lazy_in_description,
            context.lazy_item_outside};
  }
  void restore(TovelContext& context) const {
    context.escape_unit = escape_unit;
    context.block_depth = block_depth;
    context.container_depth = container_depth;
    context.line_block_depth = line_block_depth;
    context.list_depth = list_depth;
    context.caption_capable = caption_capable;
    context.after_caption_capable = after_caption_capable;
    context.in_item_body = in_item_body;
    context.item_paragraph = item_paragraph;
    context.item_block = item_block;
    context.description_body = description_body;
    context.lazy_in_description = lazy_in_description;
    context.lazy_item_outside = lazy_item_outside;
  }
};

// How the blocks of one list are written.
enum class ListMode : uint8_t {
  Siblings,   // separated by one blank line, each in an escape unit of its own
  TightItem,  // the blocks of a tight list item, joined by `TightItemJoin`
  Single,     // the one block a caller hands in, its body alone
  OwnUnit,    // one block in an escape unit of its own (a fallback, a figure's target)
};

// One open list, node or record of the walk.
struct Frame {
  Step step = Step::Enter;
  Mark mark = 0;  // where the frame's text starts
  // The context when the frame opened, and for a block node once its escape unit was set up
  // (what its own children change is undone at its end before its closing text is written).
  SavedContext saved;
  SavedContext body_saved;
  // Left out by the escape window, or written whole where it started: nothing is left to
  // write or put back at its end.
  bool skipped = false;

  // Lists.
  ListMode mode = ListMode::Siblings;
  std::span<const ast::BlockNode> blocks;
  std::size_t parts = 0;  // Siblings: blocks with visible text so far
  const ast::List* previous_list = nullptr;
  bool pending_merge = false;
  TightItemJoin tight;

  // Block nodes: the list mode they stand in and where their separator starts.
  const ast::BlockNode* block = nullptr;
  ListMode in_mode = ListMode::Single;
  Mark separator = 0;
  escape_window::Visit visited = escape_window::Visit::Plain;
  std::string fence;  // colon-fenced containers
  // Lists of blocks: the next block's index. Lists and definition lists: the next item's.
  // List items: their own. Lists: the next item's number.
  std::size_t index = 0;
  uint64_t number = 0;
  // Definition lists: lines written. Definition items and terms: their list's frame.
  std::size_t lines = 0;
  std::size_t owner = 0;
  // List items.
  std::string marker;
  std::size_t width = 0;
  // Items of a tight list: their last block with visible text. Lists: that block of their
  // last item when the item ends in it at its marker column, else none.
  const ast::BlockNode* last_block = nullptr;

  const ast::List* block_list() const { return block ? std::get_if<ast::List>(block) : nullptr; }
};

// The block writer's state: one walk over the blocks, one switch over its events, one sink.
class BlockWriter {
 public:
  BlockWriter(RenderSession& session, TovelContext& context)
      : session_(session), context_(context), sink_(as_spelled) {
    frames_.reserve(16);
  }

  // Writes the blocks of `blocks` as `mode` says, and every walk pushed meanwhile.
  std::string write(std::span<const ast::BlockNode> blocks, ListMode mode) {
    walks_.push(blocks, mode);
    while (const WalkEvent* event = walks_.next()) on_event(*event);
    return sink_.take(0);
  }

 private:
  void on_event(const WalkEvent& event) {
    switch (event.step) {
      case Step::EnterList:
        return enter_list(event);
      case Step::ExitList:
        return exit_list(event);
      case Step::Leaf:
      case Step::Enter:
        return enter(event);
      case Step::Exit:
        return exit(event);
      case Step::PastCeiling:
        panic("the canonical writer's walks run without a ceiling");
    }
  }

  // ---- Lists of blocks.

  void enter_list(const WalkEvent& event) {
    // Inline lists are written where their owner is (titles, a figure group's caption).
    if (event.holds_inlines()) return skip_children();
    Frame frame;
    frame.step = Step::EnterList;
    frame.mark = sink_.mark();
    frame.saved = SavedContext::of(context_);
    frame.blocks = event.blocks();
    if (std::holds_alternative<std::monostate>(event.node)) {
      frame.mode = walks_.top();
    } else if (event.tag == ListTag::Fallback) {
      frame.mode = ListMode::OwnUnit;
    } else if (event.record<ast::ListItem>()) {
      // The item's frame is on top; its list's frame is its owner.
      frame.mode = frames_[top().owner].block_list()->tight ? ListMode::TightItem
                                                            : ListMode::Siblings;
    } else {
      frame.mode = ListMode::Siblings;
    }
    if (frame.mode == ListMode::Siblings || frame.mode == ListMode::TightItem) {
      if (context_.block_depth >= kTovelDepthCeiling) {
        common::render_depth::record_reached("tovel");
        skip_children();
      } else {
        ++context_.block_depth;
        if (frame.mode == ListMode::Siblings) context_.caption_capable = false;
      }
    }
    frames_.push_back(std::move(frame));
  }

  void exit_list(const WalkEvent& event) {
    if (event.holds_inlines()) return;
    top().saved.restore(context_);
    if (top().mode == ListMode::TightItem) {
      // The item's frame is below its blocks' list.
      frames_[frames_.size() - 2].last_block = top().tight.previous;
    }
    frames_.pop_back();
  }

  // ---- Nodes and records.

  void enter(const WalkEvent& event) {
    if (const ast::BlockNode* block = event.block()) return enter_block(event, *block);
    if (const auto* item = event.record<ast::ListItem>()) return open_item(*item);
    if (const auto* item = event.record<ast::DefinitionItem>()) return open_definition_item(*item);
    if (const auto* term = event.record<ast::DefinitionTerm>()) return write_term(*term);
    if (const auto* definition = event.record<ast::DefinitionDef>()) {
      return open_definition(*definition);
    }
    panic("the canonical writer walks no other record");
  }

  void exit(const WalkEvent& event) {
    Frame frame = std::move(top());
    frames_.pop_back();
    if (frame.skipped) return;
    if (const ast::BlockNode* block = event.block()) {
      frame.body_saved.restore(context_);
      std::visit([&](const auto& node) { close_block(node, frame); }, block->as_variant());
      frame.saved.restore(context_);
      return end_block(frame);
    }
    frame.saved.restore(context_);
    if (const auto* item = event.record<ast::ListItem>()) return close_item(*item, frame);
    if (event.record<ast::DefinitionItem>()) return escape_window::leave(session_, frame.visited);
    if (const auto* definition = event.record<ast::DefinitionDef>()) {
      return close_definition(*definition, frame);
    }
  }

  void enter_block(const WalkEvent& event, const ast::BlockNode& block) {
    const bool leaf = event.step == Step::Leaf;
    Frame node;
    node.block = &block;
    if (!begin_block(node)) {
      if (leaf) return;
      node.skipped = true;
      frames_.push_back(std::move(node));
      return skip_children();
    }
    node.body_saved = SavedContext::of(context_);
    if (leaf) {
      std::visit([&](const auto& kind) { write_leaf(kind); }, block.as_variant());
      return end_block(node);
    }
    frames_.push_back(std::move(node));
    std::visit([&](const auto& kind) { open_block(kind, top()); }, block.as_variant());
  }

  // What the list a block stands in does before the block: the escape window, the separator,
  // the escape unit. False when the window leaves the block out.
  bool begin_block(Frame& node) {
    Frame& list = top();
    const std::size_t index = list.index++;
    node.in_mode = list.mode;
    if (list.mode == ListMode::Siblings || list.mode == ListMode::TightItem) {
      node.visited =
          escape_window::visit(session_, escape_window::container_of(list.blocks), index);
      if (node.visited == escape_window::Visit::Skip) return false;
    }
    if (list.mode == ListMode::Siblings) {
      context_.after_caption_capable = context_.caption_capable;
      node.separator = sink_.mark();
      if (list.parts > 0) sink_.append("\n\n");
    }
    node.mark = sink_.mark();
    node.saved = SavedContext::of(context_);
    if (list.mode == ListMode::Single) return true;
    const uint64_t unit = session_.next_unit();
    escape_window::claimed(session_, unit);
    context_.escape_unit = unit;
    const bool paragraph = std::holds_alternative<ast::Paragraph>(*node.block);
    const bool was_in_item_body = context_.in_item_body;
    context_.in_item_body = false;
    context_.item_block = list.mode == ListMode::TightItem || was_in_item_body;
    context_.item_paragraph = context_.item_block && paragraph;
    return true;
  }

  // What the list a block stands in does once the block is written: blocks without visible
  // text take no place, and lists that would read back as one are kept apart.
  void end_block(const Frame& node) {
    Frame& list = top();
    const ast::BlockNode& block = *node.block;
    switch (node.in_mode) {
      case ListMode::Single:
      case ListMode::OwnUnit:
        return;
      case ListMode::TightItem: {
        escape_window::leave(session_, node.visited);
        if (!has_visible_text(sink_.since(node.mark))) return sink_.truncate(node.mark);
        const std::size_t next = list.index;
        const ast::BlockNode* following = next < list.blocks.size() ? &list.blocks[next] : nullptr;
        if (!list.tight.previous) {
          list.tight.previous = &block;
        } else {
          const std::string text = sink_.take(node.mark);
          sink_.append(list.tight.join(session_, context_, block, following, text));
        }
        list.tight.previous_tail_at_nested_marker_column =
            node.block_list() != nullptr ? node.last_block : nullptr;
        return;
      }
      case ListMode::Siblings:
        break;
    }
    escape_window::leave(session_, node.visited);
    context_.caption_capable = block_takes_caption(block);
    const bool visible = has_visible_text(sink_.since(node.mark));
    if (const auto* written = std::get_if<ast::List>(&block)) {
      list.pending_merge = list.previous_list && common::lists_would_merge(*list.previous_list, *written);
      list.previous_list = written;
    } else if (visible) {
      list.previous_list = nullptr;
      list.pending_merge = false;
    }
    if (!visible) return sink_.truncate(node.separator);
    if (list.pending_merge && list.parts > 0) {
      session_.count_written(Token::EmptyLine, 2);
      const std::string& token = session_.token(Token::EmptyLine);
      sink_.insert(node.mark, token + "\n" + token + "\n");
    }
    ++list.parts;
  }

  // ---- Block kinds: what a container writes where it starts and where it ends.

  template <class T>
  void write_leaf(const T& node) {
    if constexpr (std::is_same_v<T, ast::CodeBlock>) {
      sink_.append(code_block_body(session_, node));
    } else if constexpr (std::is_same_v<T, ast::AbbreviationDef>) {
      sink_.append(abbreviation_body(node));
    } else if constexpr (std::is_same_v<T, ast::LinkReferenceDefinition>) {
      sink_.append(link_definition_body(node, context_));
    } else if constexpr (std::is_same_v<T, ast::RawBlock>) {
      sink_.append(raw_block_body(session_, node));
    } else if constexpr (std::is_same_v<T, ast::Comment>) {
      sink_.append(comment_body(session_, node, context_));
    } else if constexpr (std::is_same_v<T, ast::Image>) {
      sink_.append(render_image(node, context_));
    } else if constexpr (std::is_same_v<T, ast::ThematicBreak>) {
      sink_.append(thematic_break_body(session_, node));
    } else {
      static_assert(!walk::kLeafBlockKind<T>, "every leaf block kind has a spelling");
      panic("a container block kind is never a leaf");
    }
  }

  template <class T>
  void open_block(const T& node, Frame& frame) {
    if constexpr (walk::kLeafBlockKind<T>) {
      panic("a leaf block kind is never entered");
    } else if constexpr (std::is_same_v<T, ast::Heading>) {
      written_whole(heading_body(session_, node, context_));
    } else if constexpr (std::is_same_v<T, ast::Paragraph>) {
      written_whole(paragraph_body(session_, node, context_));
    } else if constexpr (std::is_same_v<T, ast::CitationDefinition>) {
      written_whole("");
    } else if constexpr (std::is_same_v<T, ast::Table>) {
      written_whole(render_table_block(session_, node, context_));
    } else if constexpr (std::is_same_v<T, ast::Figure>) {
      open_figure(node);
    } else if constexpr (std::is_same_v<T, ast::List>) {
      check_list_start(node);
      context_.container_depth = 0;
      ++context_.list_depth;
      frame.number = node.start.value_or(1);
    } else if constexpr (std::is_same_v<T, ast::BlockQuote>) {
      if (node.fenced) return open_fence(frame, " >");
      context_.container_depth = 0;
      // A guard behind this quote's marker keeps the marker: its line stays in the quote.
      context_.lazy_in_description = 0;
      context_.lazy_item_outside = false;
      sink_.push_prefix("> ", common::PrefixStyle::EveryLine);
    } else if constexpr (std::is_same_v<T, ast::Admonition>) {
      open_titled(node, frame, "admonition");
    } else if constexpr (std::is_same_v<T, ast::Directive>) {
      open_titled(node, frame, "directive");
    } else if constexpr (std::is_same_v<T, ast::Div>) {
      open_fence(frame, label_part(node.label));
    } else if constexpr (std::is_same_v<T, ast::LineBlock>) {
      frame.fence = colon_fence(context_);
      ++context_.line_block_depth;
      open_fence(frame, " |");
    } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
      open_fence(frame, " figure");
    } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
      context_.container_depth = 0;
    } else if constexpr (walk::kKindIsOneOf<T, ast::Section, ast::ExtensionContainer,
                                      ast::BlockExtension>) {
      // Their blocks stand as they are (an extension's title is not written).
    } else {
      static_assert(kUnwrittenKind<T>, "every container block kind has a spelling");
    }
  }

  template <class T>
  void close_block(const T& node, Frame& frame) {
    if constexpr (std::is_same_v<T, ast::List>) {
      // The items' text without its trailing layout, then the loose key where spacing cannot
      // carry looseness.
      std::string_view text = sink_.since(frame.mark);
      while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                               text.back() == '\n')) {
        text.remove_suffix(1);
      }
      sink_.truncate(frame.mark + text.size());
      attrs_above(frame, with_loose_key_line(needs_loose_key(node, sink_.since(frame.mark)),
                                             node.attrs));
    } else if constexpr (std::is_same_v<T, ast::BlockQuote>) {
      if (node.fenced) {
        close_fence(frame);
      } else {
        sink_.pop_prefix();
      }
      attrs_above(frame, render_block_attrs(node.attrs));
    } else if constexpr (walk::kKindIsOneOf<T, ast::Admonition, ast::Directive, ast::Div,
                                      ast::LineBlock>) {
      close_fence(frame);
      attrs_above(frame, render_block_attrs(node.attrs));
    } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
      close_fence(frame);
      if (node.caption) sink_.append(caption_suffix(session_, *node.caption, context_));
      attrs_above(frame, render_block_attrs(node.attrs));
    } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
      attrs_above(frame, with_loose_key_line(node.loose, node.attrs));
    } else if constexpr (std::is_same_v<T, ast::Figure>) {
      sink_.append(caption_suffix(session_, node.caption, context_));
      attrs_above(frame, render_block_attrs(node.attrs));
    } else if constexpr (walk::kKindIsOneOf<T, ast::ExtensionContainer, ast::BlockExtension>) {
      attrs_above(frame, render_block_attrs(node.attrs));
    }
  }

  // A block written at once where it starts; its children are not walked.
  void written_whole(std::string_view text) {
    sink_.append(text);
    skip_children();
  }

  // The opening fence of a colon-fenced container; its children stand one level deeper.
  void open_fence(Frame& frame, std::string_view opener_rest) {
    if (frame.fence.empty()) frame.fence = colon_fence(context_);
    sink_.append(frame.fence);
    sink_.append(opener_rest);
    sink_.append('\n');
    ++context_.container_depth;
  }
  void close_fence(const Frame& frame) {
    sink_.append('\n');
    sink_.append(frame.fence);
  }

  template <class Node>
  void open_titled(const Node& node, Frame& frame, std::string_view node_type) {
    frame.fence = colon_fence(context_);
    std::string opener = " " + node.kind;
    opener += quoted_title_part(session_, node.title, context_, node_type);
    opener += label_part(node.label);
    open_fence(frame, opener);
  }

  // The block's attribute line, written once its text is, above it.
  void attrs_above(const Frame& frame, const std::string& attrs) {
    if (attrs.empty()) return;
    sink_.insert(frame.mark, attrs + "\n");
  }
  static std::string with_loose_key_line(bool loose, const ast::OptAttrs& attrs) {
    return render_block_attrs(loose ? attrs_with_loose_key(attrs) : attrs);
  }

  // ---- List items.

  void open_item(const ast::ListItem& item) {
    const std::size_t owner = frames_.size() - 1;
    Frame& list_frame = top();
    const ast::List& list = *list_frame.block_list();
    const std::size_t index = list_frame.index++;
    Frame frame;
    frame.owner = owner;
    frame.index = index;
    frame.visited =
        escape_window::visit(session_, escape_window::container_of(list.items), index);
    if (frame.visited == escape_window::Visit::Skip) {
      if (list.ordered) ++list_frame.number;
      frame.skipped = true;
      frames_.push_back(std::move(frame));
      return skip_children();
    }
    const std::string attrs = render_block_attrs(item.attrs);
    frame.marker = item_marker(list, item, list_frame.number, attrs, frame.width);
    if (list.ordered) ++list_frame.number;
    frame.saved = SavedContext::of(context_);
    frame.mark = sink_.mark();
    frames_.push_back(std::move(frame));
    if (!item.children.empty()) {
      context_.in_item_body = true;
      context_.description_body = false;
      if (context_.lazy_in_description == 0) context_.lazy_item_outside = true;
      return;
    }
    if (item.pos) {
      sink_.append(definition_at_line(session_, item.pos->start_line, context_).value_or(""));
    }
    skip_children();
  }

  void close_item(const ast::ListItem&, const Frame& frame) {
    const ast::List& list = *frames_[frame.owner].block_list();
    const std::string body = sink_.take(frame.mark);
    frames_[frame.owner].last_block =
        item_ends_at_marker_column(session_, body) ? frame.last_block : nullptr;
    sink_.append(item_lines(session_, list, body, frame.marker, frame.width,
                            frame.index + 1 < list.items.size()));
    escape_window::leave(session_, frame.visited);
  }

  // ---- Definition lists: one line per term, the definitions' lines after ": " and "  ".

  void open_definition_item(const ast::DefinitionItem&) {
    const std::size_t owner = frames_.size() - 1;
    Frame& list_frame = top();
    const auto& list = std::get<ast::DefinitionList>(*list_frame.block);
    Frame frame;
    frame.step = Step::Enter;
    frame.owner = owner;
    const std::size_t index = list_frame.index++;
    frame.visited = escape_window::visit(session_, escape_window::container_of(list.items), index);
    if (frame.visited == escape_window::Visit::Skip) {
      frame.skipped = true;
      frames_.push_back(std::move(frame));
      return skip_children();
    }
    frame.saved = SavedContext::of(context_);
    frames_.push_back(std::move(frame));
  }

  void write_term(const ast::DefinitionTerm& term) {
    Frame frame;
    frame.saved = SavedContext::of(context_);
    frame.owner = top().owner;
    std::string written;
    {
      BlockFieldRestore in_term(context_.in_definition_term, true);
      written = render_inlines_with_caption(session_, term.children, context_, false);
    }
    if (written.empty()) {
      record_unspellable("definition_term",
                         "an empty definition term has no Tovel source spelling");
    }
    begin_line(frame.owner);
    sink_.append(":: ");
    sink_.append(written);
    frames_.push_back(std::move(frame));
    skip_children();
  }

  void open_definition(const ast::DefinitionDef& definition) {
    Frame frame;
    frame.saved = SavedContext::of(context_);
    frame.owner = top().owner;
    frame.mark = sink_.mark();
    if (definition.children.empty() && definition.pos) {
      if (std::optional<std::string> placed =
              definition_at_line(session_, definition.pos->start_line, context_)) {
        prefixed_lines(frame.owner, *placed);
        frame.skipped = true;
        frames_.push_back(std::move(frame));
        return skip_children();
      }
    }
    context_.in_item_body = true;
    context_.description_body = true;
    ++context_.lazy_in_description;
    frames_.push_back(std::move(frame));
  }

  void close_definition(const ast::DefinitionDef&, const Frame& frame) {
    const std::string body = sink_.take(frame.mark);
    const std::string_view trimmed = trim_layout(body);
    if (trimmed.empty()) {
      begin_line(frame.owner);
      sink_.append(": {empty}");
    } else {
      prefixed_lines(frame.owner, trimmed);
    }
  }

  // A line of the definition list whose frame is `list`: a line feed after the one before.
  void begin_line(std::size_t list) {
    if (frames_[list].lines++ > 0) sink_.append('\n');
  }
  // The first line of `text` after ": ", every further line after "  ".
  void prefixed_lines(std::size_t list, std::string_view text) {
    std::size_t start = 0;
    bool first = true;
    while (true) {
      const std::size_t nl = text.find('\n', start);
      begin_line(list);
      sink_.append(first ? ": " : "  ");
      sink_.append(
          text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
      first = false;
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
  }

  Frame& top() { return frames_.back(); }

  void skip_children() { walks_.skip_children(); }

  // A figure's target: an image is written in place; any other kind is written from a copy,
  // as a block in its own escape unit, by a walk pushed on top of this one.
  void open_figure(const ast::Figure& figure) {
    skip_children();
    std::visit(
        [&](const auto& target) {
          using T = std::decay_t<decltype(target)>;
          if constexpr (std::is_same_v<T, ast::Image>) {
            sink_.append(render_image(target, context_));
          } else {
            auto copy = std::make_unique<ast::BlockNode>(target);
            const ast::BlockNode* block = copy.get();
            walks_.push(std::span<const ast::BlockNode>(block, 1), ListMode::OwnUnit,
                        std::move(copy));
          }
        },
        *figure.target);
  }

  RenderSession& session_;
  TovelContext& context_;
  TextSink sink_;
  // The walk the writer was handed, and one pushed for each figure target, written from a
  // copy of the target as a block of its own (each walk notes how its own list is written).
  walk::WalkStack<ListMode, std::unique_ptr<ast::BlockNode>> walks_;
  std::vector<Frame> frames_;
};

}  // namespace

std::string render_blocks(RenderSession& session, const ast::BlockList& blocks,
                          TovelContext& context) {
  return BlockWriter(session, context).write(blocks, ListMode::Siblings);
}

std::string render_block_body(RenderSession& session, const ast::BlockNode& block,
                              TovelContext& context) {
  return BlockWriter(session, context).write(std::span<const ast::BlockNode>(&block, 1),
                                             ListMode::Single);
}

}  // namespace tovel::render_tovel
