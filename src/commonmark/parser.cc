// The event producer: walks the block tree with an explicit stack and hands out events one at
// a time, running the inline pass over each leaf as the walk reaches it.
#include "commonmark/parser.h"

#include <algorithm>

#include "commonmark/inlines.h"
#include "commonmark/internal.h"

namespace tovel::commonmark {

using detail::Block;
using detail::BlockKind;
using detail::kNone;
using detail::Segment;

namespace {

// The largest buffers of a parse, kept per thread from one parser to the next: a run of
// imports parses many short texts, and each fresh buffer costs its allocation and the page
// faults of its first writes (the allocator hands pages back between parses). Only buffers up
// to `kKeptBytes` are kept: larger ones the allocator maps on their own, and it is their
// release that makes it serve later large requests (the output, the caller's copy of it) from
// memory it keeps, rather than from fresh pages. A parser that finds the buffers taken (one
// inside another) starts with its own.
struct ParseBuffers {
  std::vector<Block> blocks;
  std::vector<Segment> segments;
  std::vector<Event> queue;
};
constexpr std::size_t kKeptBytes = 128 * 1024;

ParseBuffers& kept_buffers() {
  thread_local ParseBuffers buffers;
  return buffers;
}

template <class T>
void take_buffer(std::vector<T>& into, std::vector<T>& kept) {
  into.swap(kept);
  into.clear();
}

template <class T>
void keep_buffer(std::vector<T>& from, std::vector<T>& kept) {
  if (kept.capacity() != 0 || from.capacity() * sizeof(T) > kKeptBytes) return;
  from.clear();
  kept.swap(from);
}

}  // namespace

class ParserImpl {
 public:
  ParserImpl(std::string_view text, Options options, BrokenLinkCallback callback)
      : text_(text), options_(options), callback_(std::move(callback)) {
    ParseBuffers& kept = kept_buffers();
    take_buffer(tree_.blocks, kept.blocks);
    take_buffer(tree_.segments, kept.segments);
    take_buffer(queue_, kept.queue);
    detail::parse_blocks(text_, options_, tree_, definitions_.definitions_, definitions_.keys_,
                         definitions_.index_, arena_);
    if (options_.has(Option::kFootnotes)) {
      for (const Block& b : tree_.blocks) {
        if (b.kind == BlockKind::kFootnoteDefinition) {
          footnote_keys_.push_back(
              normalize_label(text_.substr(b.info_start, b.info_end - b.info_start)));
        }
      }
      std::sort(footnote_keys_.begin(), footnote_keys_.end());
    }
    context_.text = text_;
    context_.options = options_;
    context_.definitions = &definitions_;
    context_.broken_link = &callback_;
    context_.arena = &arena_;
    context_.footnote_keys = &footnote_keys_;
    inlines_ = std::make_unique<detail::InlineEngine>(context_);
    walk_.push_back({0, kNone, false});
    // A chunk and the node that overflows it: the queue never grows step by step.
    queue_.reserve(2 * kStreamChunk);
  }

  ~ParserImpl() {
    ParseBuffers& kept = kept_buffers();
    keep_buffer(tree_.blocks, kept.blocks);
    keep_buffer(tree_.segments, kept.segments);
    keep_buffer(queue_, kept.queue);
  }
  ParserImpl(const ParserImpl&) = delete;
  ParserImpl& operator=(const ParserImpl&) = delete;

  const Event* next() {
    while (read_ >= queue_.size()) {
      queue_.clear();
      read_ = 0;
      if (!fill_queue()) return nullptr;
    }
    return &queue_[read_++];
  }

  std::span<const Event> next_run() {
    const Event* first = next();
    if (first == nullptr) return {};
    const std::size_t count = queue_.size() - (read_ - 1);
    read_ = queue_.size();
    return {first, count};
  }

  const ReferenceDefinitions& definitions() const { return definitions_; }

 private:
  struct Frame {
    std::uint32_t block;
    std::uint32_t child;  // the next child to visit, kNone before the first
    bool entered;
  };

  Block& b(std::uint32_t i) { return tree_.blocks[i]; }

  bool in_tight_item(std::uint32_t block) {
    const std::uint32_t parent = b(block).parent;
    if (parent == kNone) return false;
    if (b(parent).kind == BlockKind::kDefinitionDetails) {
      return b(parent).parent != kNone && b(b(parent).parent).tight;
    }
    if (b(parent).kind != BlockKind::kItem) return false;
    const std::uint32_t list = b(parent).parent;
    return list != kNone && b(list).tight;
  }

  void push_start(Tag tag, std::size_t start, std::size_t end) {
    Event& e = detail::append_event(queue_, blank_);
    e.kind = EventKind::kStart;
    e.tag = tag;
    e.start = start;
    e.end = end;
  }
  void push_end(const Event& start) {
    Event e = start;
    e.kind = EventKind::kEnd;
    queue_.push_back(e);
  }

  Event start_event(std::uint32_t index);
  // The start event of a block, written into `e`, a blank event.
  void fill_start(std::uint32_t index, Event& e);
  void leaf_events(std::uint32_t index);
  void code_text(const Segment& s, bool& merge);
  std::uint32_t table_events(std::uint32_t index, std::uint32_t first_row);
  void inline_events(std::uint32_t index, detail::LeafKind kind);
  void stream_inline_events(std::uint32_t index, const Event* close);
  char leaf_lines(std::uint32_t index);
  void join_trailing_white(std::size_t first);
  void task_marker(const Block& item);

  // Advances the walk by one block boundary; false when the walk is over.
  bool step();
  // Makes the next events, about a chunk of them: a block boundary gives an event or two, and
  // a reader taking runs then makes a call per chunk rather than per boundary. False when
  // the walk was over before.
  bool fill_queue() {
    do {
      if (table_ != kNone) {
        table_row_ = table_events(table_, table_row_);
        if (table_row_ >= tree_.blocks[table_].seg_count) {
          table_ = kNone;
          push_end(stream_close_);
        }
      } else if (streaming_) {
        if (inlines_->emit_some(queue_, kStreamChunk)) {
          streaming_ = false;
          if (stream_has_close_) {
            stream_has_close_ = false;
            push_end(stream_close_);
          }
        }
      } else if (!step()) {
        return !queue_.empty();
      }
    } while (queue_.size() < kStreamChunk);
    return true;
  }

  std::string_view text_;
  Options options_;
  BrokenLinkCallback callback_;
  detail::Tree tree_;
  detail::StringArena arena_;
  ReferenceDefinitions definitions_;
  std::vector<std::string> footnote_keys_;
  detail::InlineContext context_;
  std::unique_ptr<detail::InlineEngine> inlines_;
  std::vector<Frame> walk_;
  std::vector<Event> queue_;
  Event blank_;  // copied for each new event (see append_event)
  std::size_t read_ = 0;
  std::vector<detail::InlineLine> lines_;
  bool pending_task_ = false;  // a loose item's marker goes into its first paragraph
  // A leaf whose inline events are still being handed out, and the end event after them.
  static constexpr std::size_t kStreamChunk = 256;
  bool streaming_ = false;
  std::uint32_t table_ = kNone;  // a table whose rows are being handed out, and the next row
  std::uint32_t table_row_ = 0;
  bool stream_has_close_ = false;
  Event stream_close_;
  Block pending_item_;
};

Event ParserImpl::start_event(std::uint32_t index) {
  Event e = blank_;
  fill_start(index, e);
  return e;
}

void ParserImpl::fill_start(std::uint32_t index, Event& e) {
  const Block& block = tree_.blocks[index];
  e.kind = EventKind::kStart;
  e.start = block.start;
  e.end = block.end;
  switch (block.kind) {
    case BlockKind::kBlockQuote:
      e.tag = Tag::kBlockQuote;
      break;
    case BlockKind::kList:
      e.tag = Tag::kList;
      e.has_number = block.ordered;
      e.number = block.number;
      break;
    case BlockKind::kItem:
      e.tag = Tag::kItem;
      break;
    case BlockKind::kFootnoteDefinition:
      e.tag = Tag::kFootnoteDefinition;
      e.text = detail::footnote_label(
          text_.substr(block.info_start, block.info_end - block.info_start), arena_);
      break;
    case BlockKind::kParagraph:
      e.tag = Tag::kParagraph;
      break;
    case BlockKind::kHeading:
      e.tag = Tag::kHeading;
      e.level = block.level;
      e.has_id = block.has_id;
      if (block.has_id) e.id = text_.substr(block.id_start, block.id_end - block.id_start);
      e.classes = std::span<const std::string_view>(tree_.classes.data() + block.class_first,
                                                    block.class_count);
      e.attributes = std::span<const HeadingAttribute>(
          tree_.attributes.data() + block.attribute_first, block.attribute_count);
      break;
    case BlockKind::kIndentedCode:
      e.tag = Tag::kCodeBlock;
      e.code_block_kind = CodeBlockKind::kIndented;
      break;
    case BlockKind::kFencedCode: {
      e.tag = Tag::kCodeBlock;
      e.code_block_kind = CodeBlockKind::kFenced;
      const std::string_view info =
          text_.substr(block.info_start, block.info_end - block.info_start);
      if (info.find('\\') != std::string_view::npos || info.find('&') != std::string_view::npos) {
        std::string s;
        detail::append_unescaped(s, info);
        e.text = arena_.store(std::move(s));
      } else {
        e.text = info;
      }
      break;
    }
    case BlockKind::kHtmlBlock:
      e.tag = Tag::kHtmlBlock;
      break;
    case BlockKind::kTable:
      e.tag = Tag::kTable;
      e.alignments = std::span<const Alignment>(tree_.alignments.data() + block.table_first,
                                                block.table_columns);
      break;
    case BlockKind::kMetadata:
      e.tag = Tag::kMetadataBlock;
      e.metadata_kind = block.marker == '+' ? MetadataKind::kPluses : MetadataKind::kYaml;
      break;
    case BlockKind::kDefinitionList:
      e.tag = Tag::kDefinitionList;
      break;
    case BlockKind::kDefinitionTitle:
      e.tag = Tag::kDefinitionListTitle;
      break;
    case BlockKind::kDefinitionDetails:
      e.tag = Tag::kDefinitionListDefinition;
      break;
    default:
      break;
  }
}

void ParserImpl::task_marker(const Block& item) {
  Event& e = detail::append_event(queue_, blank_);
  e.kind = EventKind::kTaskListMarker;
  e.checked = item.task_checked;
  e.start = item.task_start;
  e.end = item.task_start + 3;
}

// An ATX heading's trailing white space (kept when it holds a tab) joins what comes before
// it when that is text, a code span, math or the end of an emphasis-like span: that event's
// range (and its start's) reaches over it, and a verbatim text takes it into its payload.
// After a link, an image, an autolink or inline HTML it stays a text of its own.
void ParserImpl::join_trailing_white(std::size_t first) {
  const std::size_t n = queue_.size();
  if (n < first + 2) return;
  const Event& white = queue_[n - 1];
  if (white.kind != EventKind::kText || white.start >= white.end ||
      white.text != text_.substr(white.start, white.end - white.start)) {
    return;
  }
  for (const char ch : white.text) {
    if (ch != ' ' && ch != '\t') return;
  }
  Event& prev = queue_[n - 2];
  if (prev.end != white.start) return;
  const std::size_t end = white.end;
  switch (prev.kind) {
    case EventKind::kText:
      if (prev.text.data() == text_.data() + prev.start &&
          prev.text.size() == prev.end - prev.start) {
        prev.text = text_.substr(prev.start, end - prev.start);
      }
      prev.end = end;
      break;
    case EventKind::kCode:
    case EventKind::kInlineMath:
      prev.end = end;
      break;
    case EventKind::kEnd: {
      if (prev.tag != Tag::kEmphasis && prev.tag != Tag::kStrong &&
          prev.tag != Tag::kStrikethrough && prev.tag != Tag::kSuperscript &&
          prev.tag != Tag::kSubscript) {
        return;
      }
      // Its start: the nearest start of the same range before it.
      for (std::size_t i = n - 2; i-- > first;) {
        Event& e = queue_[i];
        if (e.kind == EventKind::kStart && e.tag == prev.tag && e.start == prev.start &&
            e.end == prev.end) {
          e.end = end;
          break;
        }
      }
      prev.end = end;
      break;
    }
    default:
      return;
  }
  queue_.pop_back();
}

void ParserImpl::inline_events(std::uint32_t index, detail::LeafKind kind) {
  inlines_->parse(lines_, kind, queue_, '\n', leaf_lines(index));
}

// Starts a paragraph-like leaf's inline events, which `next` then hands out a chunk at a time
// (a paragraph of a megabyte of brackets has a million of them), and `close` after them.
void ParserImpl::stream_inline_events(std::uint32_t index, const Event* close) {
  const char after = leaf_lines(index);
  streaming_ = inlines_->begin(lines_, detail::LeafKind::kParagraph, queue_, '\n', after);
  stream_has_close_ = close != nullptr;
  if (close != nullptr) stream_close_ = *close;
  if (!streaming_ && stream_has_close_) {
    stream_has_close_ = false;
    push_end(stream_close_);
  }
}

// Fills `lines_` with a leaf's lines; answers the character after its content for the
// flanking rules.
char ParserImpl::leaf_lines(std::uint32_t index) {
  const Block& block = tree_.blocks[index];
  lines_.clear();
  for (std::uint32_t i = 0; i < block.seg_count; ++i) {
    const Segment& s = tree_.segments[block.seg_first + i];
    lines_.push_back({s.start, s.end, s.next, s.raw_start, s.raw_start + s.lazy_skip});
  }
  // A heading's content may stop right before its attribute block: a delimiter run at its
  // end is flanked by the "{" that follows it in the text.
  char after = '\n';
  if (block.kind == BlockKind::kHeading && !lines_.empty() && lines_.back().end < text_.size()) {
    after = text_[lines_.back().end];
  }
  return after;
}

// Text of one code line. The text events are the source pieces of the lines without their
// carriage returns: pieces that touch in the source are one event, so a LF line end stays
// with its line and the next line when no prefix lies between, and a CR LF line end
// contributes only its "\n", which starts the next piece.
void ParserImpl::code_text(const Segment& s, bool& merge) {
  // Most lines of a block whose texts merge: the line and its "\n" continue the text before.
  if (merge && s.virtual_spaces == 0 && s.next == s.end + 1 && text_[s.end] == '\n' &&
      !queue_.empty()) {
    Event& prev = queue_.back();
    if (prev.kind == EventKind::kText && prev.end == s.start &&
        prev.text.data() + prev.text.size() == text_.data() + s.start) {
      prev.end = s.next;
      prev.text = std::string_view(text_.data() + prev.start, s.next - prev.start);
      return;
    }
  }
  auto piece = [&](std::size_t a, std::size_t b) {
    if (b <= a) return;
    if (merge && !queue_.empty()) {
      Event& prev = queue_.back();
      if (prev.kind == EventKind::kText && prev.end == a &&
          prev.text.data() + prev.text.size() == text_.data() + a) {
        prev.end = b;
        prev.text = text_.substr(prev.start, b - prev.start);
        return;
      }
    }
    Event& e = detail::append_event(queue_, blank_);
    e.kind = EventKind::kText;
    e.start = a;
    e.end = b;
    e.text = text_.substr(a, b - a);
    merge = true;
  };
  if (s.virtual_spaces > 0) {
    Event& e = detail::append_event(queue_, blank_);
    e.kind = EventKind::kText;
    e.start = e.end = s.start;
    e.text = std::string_view("    ").substr(0, s.virtual_spaces);
    merge = false;
  }
  piece(s.start, s.end);
  if (s.next > s.end) {
    if (text_[s.next - 1] == '\n') {
      piece(s.next - 1 == s.end ? s.end : s.next - 1, s.next);
    } else {
      // A lone CR line end reads as "\n".
      Event& e = detail::append_event(queue_, blank_);
      e.kind = EventKind::kText;
      e.start = s.end;
      e.end = s.next;
      e.text = "\n";
      merge = false;
    }
  }
}

// Rows from `first_row` on, until the queue holds a chunk; answers the next row.
std::uint32_t ParserImpl::table_events(std::uint32_t index, std::uint32_t first_row) {
  const Block& table = tree_.blocks[index];
  std::uint32_t r = first_row;
  for (; r < table.seg_count && queue_.size() < kStreamChunk; ++r) {
    const Segment& row = tree_.segments[table.seg_first + r];
    // Row and cell starts are copied into the queue, not referred to there: the cells'
    // inline events grow the queue and may move it.
    Event start = blank_;
    start.kind = EventKind::kStart;
    start.tag = r == 0 ? Tag::kTableHead : Tag::kTableRow;
    start.start = row.start;
    start.end = row.next;
    queue_.push_back(start);
    // Cells: split at pipes that no backslash escapes.
    // A trailing pipe ends the last cell; without one the last cell keeps the row's
    // trailing white space.
    std::size_t p = row.start;
    std::size_t e = row.end;
    std::size_t trimmed = e;
    while (trimmed > p && (text_[trimmed - 1] == ' ' || text_[trimmed - 1] == '\t')) --trimmed;
    // A pipe right after a backslash is escaped, however many backslashes precede it.
    const bool escaped_end = trimmed > p + 1 && text_[trimmed - 2] == '\\';
    if (trimmed > p && text_[trimmed - 1] == '|' && !escaped_end) e = trimmed;
    if (p < e && text_[p] == '|') ++p;
    std::uint32_t cells = 0;
    while (p <= e && cells < table.table_columns) {
      std::size_t q = p;
      while (q < e && !(text_[q] == '|' && (q == row.start || text_[q - 1] != '\\'))) ++q;
      if (q >= e && p >= e && cells > 0) break;  // a trailing pipe ends the row
      Event cell = blank_;
      cell.kind = EventKind::kStart;
      cell.tag = Tag::kTableCell;
      cell.start = p;
      cell.end = q;
      queue_.push_back(cell);
      std::size_t cs = p;
      std::size_t ce = q;
      while (cs < ce && (text_[cs] == ' ' || text_[cs] == '\t')) ++cs;
      while (ce > cs && (text_[ce - 1] == ' ' || text_[ce - 1] == '\t')) --ce;
      if (ce > cs) {
        // "\|" loses its backslash before the cell is read: the pipe starts a new piece.
        lines_.clear();
        std::size_t piece = cs;
        for (std::size_t k = cs; k + 1 < ce; ++k) {
          if (text_[k] == '\\' && text_[k + 1] == '|') {
            lines_.push_back({piece, k, k, piece, piece, piece != cs});
            piece = k + 1;
          }
        }
        lines_.push_back({piece, ce, ce, piece, piece, piece != cs});
        // The cell's start reads as a pipe touching its text, white space between them or
        // not (the cell is trimmed before it is read: "| **|" opens as "|**|" does); at the
        // end a pipe touching the text is passed as "|", white space as white space. The
        // flanking rules read the cell's ends from them.
        const bool pipe_after = ce < row.end && text_[ce] == '|';
        inlines_->parse(lines_, detail::LeafKind::kTableCell, queue_, '|',
                        pipe_after ? '|' : ' ');
      }
      push_end(cell);
      ++cells;
      p = q + 1;
      if (q >= e) break;
    }
    for (; cells < table.table_columns; ++cells) {
      Event& cell = detail::append_event(queue_, blank_);
      cell.kind = EventKind::kStart;
      cell.tag = Tag::kTableCell;
      cell.start = cell.end = row.next;
      push_end(cell);
    }
    push_end(start);
  }
  return r;
}

void ParserImpl::leaf_events(std::uint32_t index) {
  const Block& block = tree_.blocks[index];
  switch (block.kind) {
    case BlockKind::kParagraph: {
      const bool tight = in_tight_item(index);
      Event start = start_event(index);
      if (!tight) queue_.push_back(start);
      if (pending_task_) {
        pending_task_ = false;
        task_marker(pending_item_);
      }
      stream_inline_events(index, tight ? nullptr : &start);
      break;
    }
    case BlockKind::kDefinitionTitle: {
      Event start = start_event(index);
      queue_.push_back(start);
      if (pending_task_) {
        pending_task_ = false;
        task_marker(pending_item_);
      }
      stream_inline_events(index, &start);
      break;
    }
    case BlockKind::kHeading: {
      Event start = start_event(index);
      queue_.push_back(start);
      if (pending_task_) {
        pending_task_ = false;
        task_marker(pending_item_);
        // Before a heading left with no text (its attribute block was all it held) the
        // marker reaches over the white space up to the heading.
        bool empty = true;
        for (std::uint32_t i = 0; i < block.seg_count && empty; ++i) {
          const Segment& s = tree_.segments[block.seg_first + i];
          empty = s.start >= s.end;
        }
        Event& marker = queue_.back();
        if (empty && block.setext && block.start > marker.end) marker.end = block.start;
      }
      // A setext heading's text ends like a paragraph's (and may be as long).
      if (block.setext) {
        stream_inline_events(index, &start);
        break;
      }
      const std::size_t first = queue_.size();
      inline_events(
          index, block.atx_closed ? detail::LeafKind::kClosedHeading : detail::LeafKind::kHeading);
      if (!block.atx_closed) join_trailing_white(first);
      push_end(start);
      break;
    }
    case BlockKind::kIndentedCode:
    case BlockKind::kFencedCode: {
      Event start = start_event(index);
      queue_.push_back(start);
      bool merge = false;
      std::uint32_t count = block.seg_count;
      for (std::uint32_t i = 0; i < count; ++i) {
        code_text(tree_.segments[block.seg_first + i], merge);
      }
      push_end(start);
      break;
    }
    case BlockKind::kHtmlBlock: {
      Event start = start_event(index);
      queue_.push_back(start);
      if (block.html_indent > 0) {
        Event& e = detail::append_event(queue_, blank_);
        e.kind = EventKind::kText;
        e.start = e.end = block.start;
        e.text = std::string_view("   ").substr(0, std::min<std::size_t>(block.html_indent, 3));
      }
      for (std::uint32_t i = 0; i < block.seg_count; ++i) {
        const Segment& s = tree_.segments[block.seg_first + i];
        const bool lf = s.next == s.end + 1 && text_[s.end] == '\n';
        // A last line without a line end writes no indentation of its own, and nothing at
        // all when it is empty.
        const bool last_open = s.next == s.end && s.next == text_.size() && i > 0;
        if (last_open && s.start == s.end) break;
        if (s.virtual_spaces > 0 && (!last_open || s.start < s.end)) {
          Event& v = detail::append_event(queue_, blank_);
          v.kind = EventKind::kText;
          v.start = v.end = s.start;
          v.text = std::string_view("    ").substr(0, s.virtual_spaces);
        }
        Event e = blank_;
        e.kind = EventKind::kHtml;
        e.start = s.start;
        e.end = lf ? s.next : s.end;
        e.text = text_.substr(e.start, e.end - e.start);
        // Under CR LF an empty line still gives its (empty) content event.
        if (e.end > e.start || (!lf && s.next > s.end)) queue_.push_back(e);
        if (!lf && s.next > s.end) {
          Event& nl = detail::append_event(queue_, blank_);
          nl.kind = EventKind::kHtml;
          nl.start = s.next - 1;
          nl.end = s.next;
          nl.text = "\n";
        }
      }
      push_end(start);
      break;
    }
    case BlockKind::kRule: {
      Event& e = detail::append_event(queue_, blank_);
      e.kind = EventKind::kRule;
      e.start = block.start;
      e.end = block.end;
      break;
    }
    case BlockKind::kTable: {
      Event start = start_event(index);
      queue_.push_back(start);
      // A long table's rows are handed out a chunk at a time too.
      table_row_ = table_events(index, 0);
      if (table_row_ < block.seg_count) {
        table_ = index;
        stream_close_ = start;
      } else {
        push_end(start);
      }
      break;
    }
    case BlockKind::kMetadata: {
      Event start = start_event(index);
      queue_.push_back(start);
      bool merge = false;
      for (std::uint32_t i = 0; i < block.seg_count; ++i) {
        code_text(tree_.segments[block.seg_first + i], merge);
      }
      push_end(start);
      break;
    }
    default:
      break;
  }
}

bool ParserImpl::step() {
  while (!walk_.empty()) {
    Frame& frame = walk_.back();
    const std::uint32_t index = frame.block;
    const Block& block = tree_.blocks[index];
    if (!frame.entered) {
      frame.entered = true;
      if (block.kind == BlockKind::kRemoved) {
        walk_.pop_back();
        continue;
      }
      const bool container =
          block.kind == BlockKind::kDocument || block.kind == BlockKind::kBlockQuote ||
          block.kind == BlockKind::kList || block.kind == BlockKind::kItem ||
          block.kind == BlockKind::kFootnoteDefinition ||
          block.kind == BlockKind::kDefinitionList || block.kind == BlockKind::kDefinitionDetails;
      if (!container) {
        leaf_events(index);
        walk_.pop_back();
        return true;
      }
      if (block.kind != BlockKind::kDocument) {
        fill_start(index, detail::append_event(queue_, blank_));
        if (block.kind == BlockKind::kItem && block.task) {
          // The marker sits inside the item's first paragraph or heading when that starts
          // on the marker's line (a tight item writes no paragraph start, so there it
          // comes right after the item's start either way).
          const std::uint32_t first = block.first_child;
          const bool tight = b(block.parent).tight;
          const bool inside =
              first != kNone &&
              ((b(first).kind == BlockKind::kParagraph && !tight) ||
               b(first).kind == BlockKind::kHeading ||
               (b(first).kind == BlockKind::kDefinitionList && b(first).first_child != kNone &&
                b(b(first).first_child).kind == BlockKind::kDefinitionTitle)) &&
              b(first).start > block.task_start &&
              text_.substr(block.task_start, b(first).start - block.task_start).find('\n') ==
                  std::string_view::npos;
          if (inside) {
            pending_task_ = true;
            pending_item_ = block;
          } else {
            task_marker(block);
          }
        }
      }
      frame.child = block.first_child;
      if (!queue_.empty()) return true;
      continue;
    }
    if (frame.child != kNone) {
      const std::uint32_t child = frame.child;
      frame.child = tree_.blocks[child].next_sibling;
      walk_.push_back({child, kNone, false});
      continue;
    }
    if (block.kind != BlockKind::kDocument) {
      // The end repeats the start, made again rather than kept: 10^5 nested quotes would
      // otherwise hold as many start events.
      Event& end = detail::append_event(queue_, blank_);
      fill_start(index, end);
      end.kind = EventKind::kEnd;
    }
    walk_.pop_back();
    return true;
  }
  return false;
}

Parser::Parser(std::string_view text, Options options, BrokenLinkCallback broken_link)
    : impl_(std::make_unique<ParserImpl>(text, options, std::move(broken_link))) {}
Parser::~Parser() = default;
Parser::Parser(Parser&&) noexcept = default;
Parser& Parser::operator=(Parser&&) noexcept = default;

const Event* Parser::next() { return impl_->next(); }

std::span<const Event> Parser::next_run() { return impl_->next_run(); }

const ReferenceDefinitions& Parser::reference_definitions() const { return impl_->definitions(); }

std::vector<Event> parse_all(Parser& parser) {
  std::vector<Event> events;
  for (auto run = parser.next_run(); !run.empty(); run = parser.next_run()) {
    events.insert(events.end(), run.begin(), run.end());
  }
  return events;
}

}  // namespace tovel::commonmark
