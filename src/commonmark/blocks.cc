// The block pass: lines into a tree of blocks with byte ranges.
//
// Each line is matched against the open containers from the outside in (block quote markers,
// item indentation, footnote indentation); then new block starts are tried; what is left
// becomes a line of the open leaf, a lazy continuation of an open paragraph, or a new
// paragraph. Open blocks are a stack of indices into the arena, so nesting depth costs no
// native stack. A paragraph's link reference definitions are taken off its start when it
// closes, or when a setext underline or a table delimiter row asks what it holds.
#include <algorithm>
#include <cstring>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "commonmark/internal.h"

namespace tovel::commonmark::detail {
namespace {

constexpr bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

// The first LF or CR at or after `pos` (`size` when none). Lines are short (a few dozen
// bytes): sixteen bytes compared at once for both ends beat a library search per line (and
// a second one for the CR).
std::size_t find_line_end(const char* s, std::size_t pos, std::size_t size) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  while (pos + 16 <= size) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + pos));
    const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
    if (mask != 0) {
      return pos + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
    pos += 16;
  }
#endif
  while (pos < size && s[pos] != '\n' && s[pos] != '\r') ++pos;
  return pos;
}

// The bytes that a block start after the indentation may begin with (a quote, heading, fence,
// HTML block, setext underline, delimiter row, thematic break, metadata block, definition,
// footnote definition or list item). A line whose first byte is none of them is text.
constexpr bool may_open_block(char c) {
  switch (c) {
    case '>': case '#': case '`': case '~': case '<': case '=': case '-': case '|': case ':':
    case '*': case '_': case '+': case '[':
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8':
    case '9':
      return true;
    default:
      return false;
  }
}

// A position inside a line: the byte and its column. `partial` is set when the previous
// container took only some columns of the tab at `pos`.
struct Cursor {
  std::size_t pos = 0;
  std::size_t col = 0;
  bool partial = false;
};

class BlockParser {
 public:
  BlockParser(std::string_view text, Options options, Tree& tree,
              std::vector<ReferenceDefinition>& defs, std::vector<std::string>& keys,
              LabelIndex& index, StringArena& arena)
      : text_(text),
        options_(options),
        tree_(tree),
        defs_(defs),
        keys_(keys),
        index_(index),
        arena_(arena) {}

  void run();

 private:
  // --- lines and columns -------------------------------------------------------------------
  char at(std::size_t pos) const { return pos < line_end_ ? text_[pos] : '\n'; }

  // The end of the run of white space that `pos` lies in (or starts), and the column there.
  // Every container of a line asks from a later point of the same run (a line of n nested
  // items indented to reach the innermost asks n times), so the run is scanned once per line
  // and remembered: the column after a run does not depend on where in the run one starts,
  // as a cursor's column is that of its byte in the line (a tab taken in part included).
  // Most runs hold no tab; there a column is a byte, and the helpers below measure and move
  // by subtraction instead of walking the run byte by byte.
  // It is forgotten at each line start (`forget_white_run`), so it always lies in the line.
  struct WhiteRun {
    std::size_t start = std::string_view::npos;
    std::size_t end = 0;
    std::size_t end_col = 0;
    bool col_known = false;  // found without a cursor, so no column yet
    bool has_tab = false;
    bool holds(std::size_t pos) const { return start <= pos && pos <= end; }
  };
  void forget_white_run() const {
    white_run_.start = std::string_view::npos;
    white_run_.end = 0;
  }
  // The run holding `pos`, its columns possibly unknown.
  const WhiteRun& white_run_at(std::size_t pos) const {
    WhiteRun& run = white_run_;
    if (run.holds(pos)) return run;
    std::size_t p = pos;
    bool tab = false;
    for (; p < line_end_; ++p) {
      const char ch = text_[p];
      if (ch == '\t') {
        tab = true;
      } else if (ch != ' ') {
        break;
      }
    }
    run = {pos, p, 0, false, tab};
    return run;
  }
  // The run holding the cursor, with the column at its end (asked only of runs with a tab).
  const WhiteRun& white_run(Cursor c) const {
    WhiteRun& run = white_run_;
    if (run.col_known && run.holds(c.pos)) return run;
    std::size_t col = c.col;
    std::size_t p = c.pos;
    bool tab = false;
    for (; p < line_end_; ++p) {
      if (text_[p] == ' ') {
        ++col;
      } else if (text_[p] == '\t') {
        col += 4 - col % 4;
        tab = true;
      } else {
        break;
      }
    }
    run = {c.pos, p, col, true, tab};
    return run;
  }

  // The columns of white space from the cursor, without moving it.
  std::size_t indent_of(Cursor c) const {
    const WhiteRun& run = white_run_at(c.pos);
    if (!run.has_tab) return run.end - c.pos;
    return white_run(c).end_col - c.col;
  }

  // Moves the cursor over `n` columns of white space (a tab may be taken in part).
  void advance_columns(Cursor& c, std::size_t n) const {
    if (n == 0) return;
    if (!c.partial) {
      const WhiteRun& run = white_run_at(c.pos);
      if (!run.has_tab) {
        const std::size_t k = std::min(n, run.end - c.pos);
        c.pos += k;
        c.col += k;
        return;
      }
    }
    advance_columns_through_tabs(c, n);
  }
  void advance_columns_through_tabs(Cursor& c, std::size_t n) const {
    while (n > 0 && c.pos < line_end_) {
      const char ch = text_[c.pos];
      if (ch == '\t') {
        const std::size_t w = 4 - c.col % 4;
        if (w <= n) {
          c.col += w;
          n -= w;
          ++c.pos;
          c.partial = false;
        } else {
          c.col += n;
          n = 0;
          c.partial = true;
        }
      } else if (ch == ' ') {
        ++c.col;
        ++c.pos;
        --n;
        c.partial = false;
      } else {
        break;
      }
    }
  }

  // Moves over all white space.
  void skip_white(Cursor& c) const {
    if (!c.partial) {
      const WhiteRun& run = white_run_at(c.pos);
      if (!run.has_tab) {
        c.col += run.end - c.pos;
        c.pos = run.end;
        return;
      }
    }
    while (c.pos < line_end_ && is_space_or_tab(text_[c.pos])) {
      c.col = text_[c.pos] == '\t' ? c.col + (4 - c.col % 4) : c.col + 1;
      ++c.pos;
    }
    c.partial = false;
  }

  void advance_byte(Cursor& c) const {
    c.col = text_[c.pos] == '\t' ? c.col + (4 - c.col % 4) : c.col + 1;
    ++c.pos;
    c.partial = false;
  }

  // The end of the run of `ch` that starts at `p` (fences, setext underlines: a fence is often
  // a few dozen bytes long, and every line inside a block is tried as its closing fence), eight
  // bytes at a time.
  std::size_t run_end(std::size_t p, char ch) const {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const std::uint64_t all = 0x0101010101010101ull * static_cast<unsigned char>(ch);
    while (p + 8 <= line_end_) {
      std::uint64_t w;
      std::memcpy(&w, text_.data() + p, 8);
      const std::uint64_t other = w ^ all;
      if (other != 0) return p + (__builtin_ctzll(other) >> 3);
      p += 8;
    }
#endif
    while (p < line_end_ && text_[p] == ch) ++p;
    return p;
  }

  bool rest_is_blank_between(std::size_t pos, std::size_t end) const {
    for (std::size_t p = pos; p < end; ++p) {
      if (!is_space_or_tab(text_[p])) return false;
    }
    return true;
  }
  bool rest_is_blank(std::size_t pos) const { return white_run_at(pos).end == line_end_; }

  // --- tree ----------------------------------------------------------------------------------
  Block& b(std::uint32_t i) { return tree_.blocks[i]; }

  std::uint32_t add_block(BlockKind kind, std::uint32_t parent, std::size_t start) {
    const auto index = static_cast<std::uint32_t>(tree_.blocks.size());
    // Copied from a blank, as events are (see append_event): zeroing a new one in place is
    // a string store with a start-up cost paid per block.
    Block& block = tree_.blocks.emplace_back(blank_block_);
    block.kind = kind;
    block.parent = parent;
    block.start = start;
    block.end = start;
    Block& p = tree_.blocks[parent];
    if (p.last_child == kNone) {
      p.first_child = index;
    } else {
      tree_.blocks[p.last_child].next_sibling = index;
      tree_.blocks[index].prev_sibling = p.last_child;
    }
    p.last_child = index;
    return index;
  }

  // Puts a new definition list where block `child` stands, with `child` and the siblings
  // after it (paragraphs of link reference definitions only) as the list's children.
  std::uint32_t wrap_in_definition_list(std::uint32_t child) {
    const std::uint32_t parent = b(child).parent;
    const auto list = static_cast<std::uint32_t>(tree_.blocks.size());
    Block block;
    block.kind = BlockKind::kDefinitionList;
    block.parent = parent;
    block.start = b(child).start;
    block.end = b(child).end;
    block.first_child = child;
    block.last_child = b(parent).last_child;
    block.prev_sibling = b(child).prev_sibling;
    tree_.blocks.push_back(block);
    if (b(list).prev_sibling == kNone) {
      b(parent).first_child = list;
    } else {
      b(b(list).prev_sibling).next_sibling = list;
    }
    b(parent).last_child = list;
    for (std::uint32_t m = child; m != kNone; m = b(m).next_sibling) {
      b(m).parent = list;
      b(list).end = std::max(b(list).end, b(m).end);
    }
    b(child).prev_sibling = kNone;
    return list;
  }

  // One bit per kind: asked several times a line, a mask test where a switch was a jump.
  static constexpr std::uint32_t kContainerKinds =
      1u << static_cast<int>(BlockKind::kDocument) | 1u << static_cast<int>(BlockKind::kBlockQuote) |
      1u << static_cast<int>(BlockKind::kList) | 1u << static_cast<int>(BlockKind::kItem) |
      1u << static_cast<int>(BlockKind::kFootnoteDefinition) |
      1u << static_cast<int>(BlockKind::kDefinitionList) |
      1u << static_cast<int>(BlockKind::kDefinitionDetails);
  static constexpr bool is_container(BlockKind kind) {
    return (kContainerKinds >> static_cast<int>(kind)) & 1u;
  }

  std::uint32_t tip() const { return open_.back(); }

  // Takes the mark of a blank line off the open blocks but the innermost `keep`. Lines with
  // content do this, but only lines after a blank one find a mark: `blank_marked_` tells
  // whether an open block may hold one, so a deep nest of containers is not walked a line.
  void clear_blank_marks(std::size_t keep) {
    if (!blank_marked_) return;
    for (std::size_t i = 0; i + keep < open_.size(); ++i) b(open_[i]).last_line_blank = false;
    blank_marked_ = keep != 0;
  }

  // Opens a block under the innermost open container, closing an open leaf first.
  std::uint32_t open_child(BlockKind kind, std::size_t start) {
    while (!is_container(b(tip()).kind) ||
           (b(tip()).kind == BlockKind::kList && kind != BlockKind::kItem) ||
           (b(tip()).kind == BlockKind::kDefinitionList && kind != BlockKind::kParagraph &&
            kind != BlockKind::kDefinitionDetails)) {
      close_top();
    }
    // A rule, heading, fence, indented code or HTML block ends its line's blank run as a
    // paragraph line does: the containers holding it no longer end in a blank line (an item
    // that closes later leaves its list around it tight).
    if (kind == BlockKind::kRule || kind == BlockKind::kHeading ||
        kind == BlockKind::kFencedCode || kind == BlockKind::kIndentedCode ||
        kind == BlockKind::kHtmlBlock) {
      clear_blank_marks(0);
    }
    const std::uint32_t index = add_block(kind, tip(), start);
    open_.push_back(index);
    return index;
  }

  // Most lines add a segment. Inlined in the line's own code: as a call of its own, every
  // line paid for saving the registers that only the vector's growth uses.
  [[gnu::always_inline]] void add_segment(std::uint32_t leaf, std::size_t start, std::size_t end,
                                          std::size_t next, std::uint32_t virtual_spaces = 0) {
    Block& block = b(leaf);
    if (block.seg_count == 0) block.seg_first = static_cast<std::uint32_t>(tree_.segments.size());
    tree_.segments.push_back({start, end, next, virtual_spaces, false, 0, start});
    ++block.seg_count;
  }

  // Closes the innermost open block. `outermost` tells that the block's parent stays open:
  // only such a list reaches into the line that ends it.
  void close_top(bool outermost = true);
  void close_to(std::size_t depth) {
    while (open_.size() > depth) close_top(open_.size() - 1 == depth);
  }
  void finalize_paragraph(std::uint32_t index);
  // Takes the link reference definitions off the start of a paragraph. Returns true when the
  // paragraph still holds lines. Most paragraphs cannot start with one (no "[" first), which
  // is told here before the work of reading them.
  bool take_definitions(std::uint32_t index) {
    const Block& block = b(index);
    if (block.kind != BlockKind::kParagraph || block.seg_count == 0) return block.seg_count > 0;
    if (block.no_definitions || text_[tree_.segments[block.seg_first].start] != '[') return true;
    return take_leading_definitions(index);
  }
  bool take_leading_definitions(std::uint32_t index);
  void finalize_list(std::uint32_t index, bool outermost);
  void finalize_code(std::uint32_t index);
  void finalize_definition_list(std::uint32_t index, bool outermost);

  // --- line processing -----------------------------------------------------------------------
  // A line of a fenced code block or a paragraph that stands in the document itself (a page of
  // prose and examples is mostly such lines): inside the code block neither its closing fence
  // nor the text's last, unended line; in the paragraph one whose first byte after its spaces
  // opens no block, so that it can only continue the paragraph. Taken without the general
  // line's work (containers, blankness, block starts); returns false, having changed nothing,
  // for every other line.
  bool quick_line();
  void process_line();
  bool verbatim_leaf_line(Cursor c, std::uint32_t leaf, BlockKind leaf_kind);
  bool setext_heading(std::uint32_t para, int level);
  enum class DelimiterRowOutcome : std::uint8_t { kTable, kNoTable, kParagraphGone };
  DelimiterRowOutcome table_from_delimiter_row(std::uint32_t para);
  void add_lazy_line(Cursor c, std::uint32_t leaf);
  bool match_containers(Cursor& c, std::size_t& matched);
  bool try_block_starts(Cursor& c, std::size_t matched, bool& all_matched);
  bool try_list_item(Cursor& c, std::size_t indent, bool interrupts_paragraph, std::size_t& matched,
                     bool& all_matched);
  bool try_footnote_definition(Cursor& c, std::size_t& matched, bool& all_matched);
  bool try_definition(Cursor& c, std::size_t base_col, std::size_t line_start, std::size_t& matched,
                      bool para_container);
  bool definition_reaches_line(std::uint32_t para, std::size_t pos) const;
  bool delimiter_row(Cursor c, std::vector<Alignment>& aligns) const;
  bool try_table(const std::vector<Alignment>& aligns, std::uint32_t paragraph);
  bool is_pipe_head(const Segment& line) const;
  bool is_thematic_break(std::size_t pos) const;
  int setext_level(std::size_t pos) const;
  bool try_atx(Cursor c, std::size_t line_start_pos);
  bool try_fence(Cursor c, std::size_t indent);
  std::size_t take_heading_attributes(std::uint32_t heading, std::size_t start, std::size_t end);
  bool try_metadata(Cursor c, std::size_t indent, std::size_t matched);
  std::size_t line_content_end(std::size_t p) const;
  char closing_line(std::size_t p, std::size_t e) const;
  // The starts of the lines that close a metadata block, by kind, found on first need.
  bool closers_indexed_ = false;
  std::vector<std::size_t> yaml_closers_;
  std::vector<std::size_t> plus_closers_;
  void add_table_row(std::uint32_t table, Cursor c);
  bool table_interrupted_by(Cursor c) const;
  void add_line_to_leaf(std::uint32_t leaf, Cursor c);
  void process_rest(Cursor c, std::size_t matched, bool all_matched);
  void start_paragraph(Cursor c);
  void start_indented_code(Cursor c);
  std::size_t count_cells(std::size_t start, std::size_t end) const;

  std::string_view text_;
  Options options_;
  Tree& tree_;
  std::vector<ReferenceDefinition>& defs_;
  std::vector<std::string>& keys_;
  LabelIndex& index_;  // positions in `keys_` by label
  StringArena& arena_;

  std::vector<std::uint32_t> open_;
  std::vector<Alignment> aligns_;  // a delimiter row's, see `delimiter_row`
  Block blank_block_;  // copied for each new block
  std::size_t line_start_ = 0;
  std::size_t line_end_ = 0;
  std::size_t line_next_ = 0;
  std::size_t line_number_ = 0;
  bool line_blank_ = false;
  // The first byte after the matched containers' markers and white space: where a list that
  // the line ends stops.
  std::size_t line_content_pos_ = std::string_view::npos;
  // `is_thematic_break` per line and character: the last other byte of the line.
  mutable WhiteRun white_run_;
  mutable std::size_t break_line_[3] = {0, 0, 0};
  mutable std::size_t break_other_[3] = {0, 0, 0};
  // The list (or definition list) that the current line ended, and the paragraph that ended
  // it, with the list's end before it reached into that line.
  std::uint32_t list_closed_by_line_ = kNone;
  std::size_t list_closed_floor_ = 0;
  // The columns of indentation that the item or footnote definition where matching the line
  // stopped asked for (0 when none such stopped it).
  std::size_t lazy_indent_ = 0;
  std::uint32_t list_end_paragraph_ = kNone;
  std::uint32_t list_end_list_ = kNone;
  std::size_t list_end_floor_ = 0;
  // Empty items that blank lines closed since the last line with content: when the text ends
  // before another such line, they reach over those blank lines.
  std::vector<std::uint32_t> blank_closed_items_;
  // Those items while the line with content after them is read: one that this line closes
  // together with the item holding their list reaches over the blank lines with it.
  std::vector<std::uint32_t> items_before_line_;
  // The list that a paragraph of only link reference definitions ended, when the line that
  // emptied it is read anew.
  std::uint32_t list_to_reach_ = kNone;
  std::uint32_t list_to_reach_parent_ = kNone;  // where the emptied paragraph stood
  // A definition list whose last definition stayed empty up to a blank line: the next
  // non-blank line closes it, whatever that line starts.
  std::uint32_t definition_list_to_close_ = kNone;
  // The current blank line closed a metadata block (see `close_top`).
  bool metadata_cut_ = false;
  // An open block may carry `last_line_blank` (see `clear_blank_marks`).
  bool blank_marked_ = false;
};

// --- starts of leaves ------------------------------------------------------------------------

bool BlockParser::is_thematic_break(std::size_t pos) const {
  const char ch = at(pos);
  if (ch != '*' && ch != '-' && ch != '_') return false;
  // A break has three of `ch`: a list item ("- text") fails at its second non-blank byte,
  // before the line is looked at from its end.
  std::size_t second = pos + 1;
  while (second < line_end_ && is_space_or_tab(text_[second])) ++second;
  if (second >= line_end_ || text_[second] != ch) return false;
  // The last byte of the line that is neither `ch` nor white space, found once per line and
  // character: a line of nested list markers ("- - - ... a") asks at every marker.
  const int slot = ch == '*' ? 0 : ch == '-' ? 1 : 2;
  if (break_line_[slot] != line_start_ + 1) {
    break_line_[slot] = line_start_ + 1;
    break_other_[slot] = std::string_view::npos;
    for (std::size_t p = line_end_; p > line_start_; --p) {
      const char x = text_[p - 1];
      if (x != ch && !is_space_or_tab(x)) {
        break_other_[slot] = p - 1;
        break;
      }
    }
  }
  if (break_other_[slot] != std::string_view::npos && break_other_[slot] >= pos) return false;
  std::size_t count = 0;
  for (std::size_t p = pos; p < line_end_; ++p) {
    if (text_[p] == ch) {
      ++count;
    } else if (!is_space_or_tab(text_[p])) {
      return false;
    }
  }
  return count >= 3;
}

// 1 for a "=" underline, 2 for "-", else 0.
int BlockParser::setext_level(std::size_t pos) const {
  const char ch = at(pos);
  if (ch != '=' && ch != '-') return 0;
  std::size_t p = run_end(pos, ch);
  if (!rest_is_blank(p)) return 0;
  return ch == '=' ? 1 : 2;
}

bool BlockParser::try_atx(Cursor c, std::size_t) {
  std::size_t p = c.pos;
  std::size_t level = 0;
  while (p < line_end_ && text_[p] == '#' && level < 7) {
    ++p;
    ++level;
  }
  if (level == 0 || level > 6) return false;
  if (p < line_end_ && !is_space_or_tab(text_[p])) return false;
  const std::uint32_t h = open_child(BlockKind::kHeading, c.pos);
  b(h).level = static_cast<std::uint8_t>(level);
  // The content: after the opening run and white space, before an optional closing run of
  // "#" that a space (not a tab) or the start of the content precedes.
  std::size_t start = p;
  while (start < line_end_ && is_space_or_tab(text_[start])) ++start;
  // Trailing spaces end the content; a trailing tab stays part of it.
  std::size_t end = line_end_;
  while (end > start && text_[end - 1] == ' ') --end;
  // Heading attributes may end the line before trailing tabs.
  std::size_t trimmed = end;
  while (trimmed > start && is_space_or_tab(text_[trimmed - 1])) --trimmed;
  if (const std::size_t content_end = take_heading_attributes(h, start, trimmed);
      content_end != trimmed) {
    end = content_end;
  }
  std::size_t hashes = end;
  while (hashes > start && text_[hashes - 1] == '#') --hashes;
  if (hashes < end) {
    if (hashes == start) {
      end = start;
    } else if (text_[hashes - 1] == ' ') {
      // The spaces before the closing run stay in the content; the inline pass trims them
      // and keeps an empty text where they followed something that is not text.
      end = hashes;
      b(h).atx_closed = true;
    }
  }
  add_segment(h, start, end, line_next_);
  b(h).end = line_next_;
  open_.pop_back();
  return true;
}

// With heading attributes on, a content that ends in "{...}" (no "}" inside) gives the
// heading its attributes: "#id", ".class", "key=value" and "key" words separated by white
// space, one-character words ignored, the last id winning. Returns the content's new end
// (before the block and the white space ahead of it).
std::size_t BlockParser::take_heading_attributes(std::uint32_t heading, std::size_t start,
                                                 std::size_t end) {
  if (!options_.has(Option::kHeadingAttributes) || end <= start || text_[end - 1] != '}') {
    return end;
  }
  std::size_t open = end - 1;
  while (open > start && text_[open - 1] != '{') --open;
  if (open == start) return end;
  --open;  // at the "{"
  const std::string_view inner = text_.substr(open + 1, end - 1 - (open + 1));
  // No attribute block holds a brace, an angle bracket or a backslash.
  if (inner.find_first_of("}<>\\") != std::string_view::npos) return end;
  Block& h = b(heading);
  h.class_first = static_cast<std::uint32_t>(tree_.classes.size());
  h.attribute_first = static_cast<std::uint32_t>(tree_.attributes.size());
  std::size_t p = 0;
  while (p < inner.size()) {
    while (p < inner.size() && is_space_or_tab(inner[p])) ++p;
    const std::size_t word_start = p;
    while (p < inner.size() && !is_space_or_tab(inner[p])) ++p;
    const std::string_view word = inner.substr(word_start, p - word_start);
    if (word.size() < 2) continue;
    if (word[0] == '#') {
      h.has_id = true;
      h.id_start = open + 1 + word_start + 1;
      h.id_end = open + 1 + p;
    } else if (word[0] == '.') {
      tree_.classes.push_back(word.substr(1));
    } else if (const std::size_t eq = word.find('='); eq != std::string_view::npos) {
      tree_.attributes.push_back({word.substr(0, eq), word.substr(eq + 1)});
    } else {
      tree_.attributes.push_back({word, std::nullopt});
    }
  }
  h.class_count = static_cast<std::uint32_t>(tree_.classes.size()) - h.class_first;
  h.attribute_count = static_cast<std::uint32_t>(tree_.attributes.size()) - h.attribute_first;
  // Spaces before the block are dropped; a tab stays heading text, as before a closing run.
  std::size_t new_end = open;
  while (new_end > start && text_[new_end - 1] == ' ') --new_end;
  return new_end;
}

bool BlockParser::try_fence(Cursor c, std::size_t indent) {
  const char ch = at(c.pos);
  if (ch != '`' && ch != '~') return false;
  std::size_t p = run_end(c.pos, ch);
  const std::size_t length = p - c.pos;
  if (length < 3) return false;
  std::size_t info = p;
  while (info < line_end_ && is_space_or_tab(text_[info])) ++info;
  std::size_t info_end = line_end_;
  while (info_end > info && is_space_or_tab(text_[info_end - 1])) --info_end;
  if (ch == '`' && std::memchr(text_.data() + info, '`', info_end - info) != nullptr) return false;
  const std::uint32_t f = open_child(BlockKind::kFencedCode, c.pos);
  Block& block = b(f);
  block.marker = ch;
  block.fence_length = static_cast<std::uint32_t>(length);
  block.fence_indent = static_cast<std::uint32_t>(indent);
  block.info_start = info;
  block.info_end = info_end;
  block.end = line_next_;
  return true;
}

bool BlockParser::try_metadata(Cursor c, std::size_t indent, std::size_t matched) {
  const bool yaml = options_.has(Option::kYamlMetadataBlocks);
  const bool pluses = options_.has(Option::kPlusesMetadataBlocks);
  if (!yaml && !pluses) return false;
  const char ch = at(c.pos);
  if (!((ch == '-' && yaml) || (ch == '+' && pluses))) return false;
  // Wherever a block may start without indentation (also inside containers, where the
  // block ends with the first line that leaves them); with the start-only option, only on
  // the text's first line.
  if (indent != 0) return false;
  if (options_.has(Option::kMetadataOnlyAtStart) && (line_start_ != 0 || matched != 1)) {
    return false;
  }
  if (line_end_ - c.pos < 3 || text_.compare(c.pos, 3, ch == '-' ? "---" : "+++") != 0)
    return false;
  if (!rest_is_blank(c.pos + 3)) return false;
  // The block needs a closing line ("---" or "..." for YAML, "+++" for pluses); its first
  // line may be neither blank nor a closing line.
  const std::size_t first = line_next_;
  if (first >= text_.size()) return false;
  const std::size_t first_end = line_content_end(first);
  if (closing_line(first, first_end) == ch) return false;
  bool blank = true;
  for (std::size_t x = first; x < first_end; ++x) blank = blank && is_space_or_tab(text_[x]);
  if (blank) return false;
  // The closing lines of the whole text are found once: every "---" line may ask.
  if (!closers_indexed_) {
    closers_indexed_ = true;
    for (std::size_t p = 0; p < text_.size();) {
      const std::size_t e = line_content_end(p);
      if (const char kind = closing_line(p, e); kind != 0) {
        (kind == '+' ? plus_closers_ : yaml_closers_).push_back(p);
      }
      p = e;
      if (p < text_.size() && text_[p] == '\r') ++p;
      if (p < text_.size() && text_[p] == '\n') ++p;
    }
  }
  const std::vector<std::size_t>& closers = ch == '-' ? yaml_closers_ : plus_closers_;
  const auto closer = std::upper_bound(closers.begin(), closers.end(), first);
  if (closer == closers.end()) return false;
  close_to(matched);
  const std::uint32_t m = open_child(BlockKind::kMetadata, c.pos);
  b(m).end = line_next_;
  b(m).marker = ch;
  b(m).info_start = *closer;                  // the closing line
  b(m).info_end = line_content_end(*closer);  // the closing line without its line end
  return true;
}

// The end of the line that starts at `p`, before its line end (LF, CR or CR LF).
std::size_t BlockParser::line_content_end(std::size_t p) const {
  while (p < text_.size() && text_[p] != '\n' && text_[p] != '\r') ++p;
  return p;
}

// Whether the line `p`..`e` closes a metadata block: '-' for "---" or "...", '+' for "+++"
// (trailing spaces allowed, but no tab), else 0.
char BlockParser::closing_line(std::size_t p, std::size_t e) const {
  while (e > p && text_[e - 1] == ' ') --e;
  const std::string_view line = text_.substr(p, e - p);
  if (line == "---" || line == "...") return '-';
  return line == "+++" ? '+' : 0;
}

// The number of cells of a table row between `start` and `end` (a pipe preceded by a
// backslash does not separate).
std::size_t BlockParser::count_cells(std::size_t start, std::size_t end) const {
  std::size_t s = start;
  while (s < end && is_space_or_tab(text_[s])) ++s;
  std::size_t e = end;
  while (e > s && is_space_or_tab(text_[e - 1])) --e;
  if (s < e && text_[s] == '|') {
    ++s;
    if (s == e) return 0;  // a lone pipe is no cell: a row needs more than that
  }
  if (e > s && text_[e - 1] == '|' && !(e - 1 > s && text_[e - 2] == '\\')) --e;
  std::size_t cells = 1;
  for (std::size_t p = s; p < e; ++p) {
    if (text_[p] == '|' && text_[p - 1] != '\\') ++cells;
  }
  return cells;
}

// A paragraph line that may head a table below a paragraph's earlier lines: it starts with a
// pipe, indented less than four columns (a tab goes to the next tab stop).
bool BlockParser::is_pipe_head(const Segment& line) const {
  std::size_t indent = 0;
  for (std::size_t p = line.raw_start; p < line.start; ++p) {
    indent += text_[p] == '\t' ? 4 - indent % 4 : 1;
  }
  return at(line.start) == '|' && indent < 4;
}

// The delimiter row at the cursor: cells of optional ":", "-"+, optional ":". Whether the line
// is one; `aligns` gets its alignments (it is the parser's own buffer: most lines asked are
// list items or rules, and a vector made for each would be an allocation a line).
bool BlockParser::delimiter_row(Cursor c, std::vector<Alignment>& aligns) const {
  aligns.clear();
  std::size_t p = c.pos;
  std::size_t e = line_end_;
  // Only spaces may pad a delimiter row's cells: a tab anywhere makes the line none.
  if (std::memchr(text_.data() + p, '\t', e - p) != nullptr) return false;
  while (e > p && is_space_or_tab(text_[e - 1])) --e;
  bool leading_pipe = false;
  if (p < e && text_[p] == '|') {
    leading_pipe = true;
    ++p;
  }
  bool any_pipe = leading_pipe;
  while (p < e) {
    while (p < e && is_space_or_tab(text_[p])) ++p;
    if (p >= e) break;
    bool left = false;
    bool right = false;
    if (text_[p] == ':') {
      left = true;
      ++p;
    }
    std::size_t dashes = 0;
    while (p < e && text_[p] == '-') {
      ++dashes;
      ++p;
    }
    if (dashes == 0) return false;
    if (p < e && text_[p] == ':') {
      right = true;
      ++p;
    }
    while (p < e && is_space_or_tab(text_[p])) ++p;
    aligns.push_back(left && right ? Alignment::kCenter
                     : left        ? Alignment::kLeft
                     : right       ? Alignment::kRight
                                   : Alignment::kNone);
    if (p < e) {
      if (text_[p] != '|') return false;
      any_pipe = true;
      ++p;
    }
  }
  return !aligns.empty() && (any_pipe || aligns.size() != 1);
}

// A delimiter row (its alignments parsed) under a paragraph whose last line has as many
// cells turns that line into a table head.
bool BlockParser::try_table(const std::vector<Alignment>& aligns, std::uint32_t paragraph) {
  const Block& para = b(paragraph);
  const Segment head = tree_.segments[para.seg_first + para.seg_count - 1];
  if (count_cells(head.start, head.end) != aligns.size()) return false;
  // The head row needs a pipe of its own.
  bool head_pipe = false;
  for (std::size_t p2 = head.start; p2 < head.end; ++p2) {
    if (text_[p2] == '|' && (p2 == head.start || text_[p2 - 1] != '\\')) {
      head_pipe = true;
      break;
    }
  }
  if (!head_pipe) return false;
  // The head line leaves the paragraph; what is left of it stays a paragraph.
  Block& pb = b(paragraph);
  --pb.seg_count;
  const std::size_t head_line_start = head.start;
  if (pb.seg_count == 0) {
    pb.kind = BlockKind::kRemoved;
    // Only link reference definitions went before the head: a definition list that the
    // paragraph trailed ends where the head starts.
    pb.end = head_line_start;
    pb.info_start = head_line_start;
    open_.pop_back();
  } else {
    pb.end = tree_.segments[pb.seg_first + pb.seg_count - 1].next;
    close_top();
    // Closing took the link reference definitions off the lines before the head; when
    // nothing else was there, the paragraph ends like one that held only them.
    if (b(paragraph).kind == BlockKind::kRemoved) b(paragraph).end = b(paragraph).info_start;
  }
  if (b(tip()).kind == BlockKind::kDefinitionList) {
    // A definition list that the paragraph trailed ends where the head line starts.
    const std::size_t saved = line_content_pos_;
    line_content_pos_ = pb.kind == BlockKind::kRemoved ? pb.end : head_line_start;
    close_top();
    line_content_pos_ = saved;
  }
  // The head segment is copied after the paragraph's so the table's rows are contiguous.
  const std::uint32_t t = open_child(BlockKind::kTable, head_line_start);
  Block& table = b(t);
  table.table_first = static_cast<std::uint32_t>(tree_.alignments.size());
  table.table_columns = static_cast<std::uint32_t>(aligns.size());
  tree_.alignments.insert(tree_.alignments.end(), aligns.begin(), aligns.end());
  table.seg_first = static_cast<std::uint32_t>(tree_.segments.size());
  tree_.segments.push_back(head);
  table.seg_count = 1;
  table.end = line_next_;
  return true;
}

bool BlockParser::table_interrupted_by(Cursor c) const {
  skip_white(c);
  const char ch = at(c.pos);
  if (ch == '>') return true;
  if (ch == '#') {
    std::size_t p = c.pos;
    while (p < line_end_ && text_[p] == '#') ++p;
    if (p - c.pos <= 6 && (p >= line_end_ || is_space_or_tab(text_[p]))) return true;
  }
  if (ch == '`' || ch == '~') {
    std::size_t p = run_end(c.pos, ch);
    if (p - c.pos >= 3) return true;
  }
  if (ch == '<' && html_block_start(text_, c.pos, line_end_, true) != 0) return true;
  // A list marker (any number, even without content) or a footnote label.
  auto spaced = [&](std::size_t p) { return p >= line_end_ || is_space_or_tab(text_[p]); };
  if ((ch == '-' || ch == '+' || ch == '*') && spaced(c.pos + 1)) return true;
  if (is_ascii_digit(ch)) {
    std::size_t p = c.pos;
    while (p < line_end_ && is_ascii_digit(text_[p]) && p - c.pos < 10) ++p;
    if (p - c.pos <= 9 && p < line_end_ && (text_[p] == '.' || text_[p] == ')') && spaced(p + 1)) {
      return true;
    }
  }
  if (ch == '[' && options_.has(Option::kFootnotes) && c.pos + 2 < line_end_ &&
      text_[c.pos + 1] == '^') {
    std::size_t p = c.pos + 2;
    while (p < line_end_ && text_[p] != ']' && text_[p] != '[' && text_[p] != '\\' &&
           !is_space_or_tab(text_[p])) {
      ++p;
    }
    if (p < line_end_ && text_[p] == ']' && p > c.pos + 2 && p + 1 < line_end_ &&
        text_[p + 1] == ':') {
      return true;
    }
  }
  return is_thematic_break(c.pos);
}

void BlockParser::add_table_row(std::uint32_t table, Cursor c) {
  skip_white(c);
  add_segment(table, c.pos, line_end_, line_next_);
  b(table).end = line_next_;
}

// --- containers ----------------------------------------------------------------------------

bool BlockParser::try_list_item(Cursor& c, std::size_t indent, bool interrupts_paragraph,
                                std::size_t& matched, bool& all_matched) {
  Cursor m = c;
  advance_columns(m, indent);
  const std::size_t marker_pos = m.pos;
  // The item (and a list it opens) starts as many bytes before the marker as its indentation
  // has columns, the reading the importers' ranges assume: where a tab is part of that
  // indentation the start falls further back than the white space (up to a container's
  // marker before it), though never before the line's start.
  const std::size_t item_line_start =
      marker_pos >= line_start_ + indent ? marker_pos - indent : line_start_;
  char ch = at(m.pos);
  bool ordered = false;
  std::uint64_t number = 0;
  std::size_t after = 0;
  if (ch == '-' || ch == '+' || ch == '*') {
    after = m.pos + 1;
  } else if (is_ascii_digit(ch)) {
    std::size_t p = m.pos;
    while (p < line_end_ && is_ascii_digit(text_[p]) && p - m.pos < 10) {
      number = number * 10 + static_cast<std::uint64_t>(text_[p] - '0');
      ++p;
    }
    if (p - m.pos > 9) return false;
    if (p >= line_end_ || (text_[p] != '.' && text_[p] != ')')) return false;
    ch = text_[p];
    ordered = true;
    after = p + 1;
  } else {
    return false;
  }
  // The marker must be followed by white space or the line end.
  if (after < line_end_ && !is_space_or_tab(text_[after])) return false;
  const bool blank_after = rest_is_blank(after);
  if (interrupts_paragraph) {
    if (blank_after) return false;
    if (ordered && number != 1) return false;
  }
  // Columns of the marker and the padding after it.
  Cursor content = m;
  content.pos = after;
  content.col = m.col + (after - marker_pos);
  content.partial = false;
  std::size_t padding = 0;
  if (!blank_after) {
    padding = indent_of(content);
    if (padding >= 5) padding = 1;
    if (padding == 0) padding = 1;  // unreachable: white space follows
  } else {
    padding = 1;
  }
  // Close what did not match, then find or open the list.
  close_to(matched);
  all_matched = true;
  std::uint32_t parent = tip();
  std::uint32_t list = kNone;
  if (b(parent).kind == BlockKind::kList) {
    Block& l = b(parent);
    if (l.ordered == ordered && l.marker == ch) {
      list = parent;
    } else {
      // A list that an item of another kind ends reaches over the line's container markers,
      // up to where the new list starts.
      const std::size_t saved = line_content_pos_;
      line_content_pos_ = item_line_start;
      close_top();
      line_content_pos_ = saved;
      parent = tip();
    }
  }
  if (list == kNone) {
    // A definition list that the item's line ends reaches into the line, up to where the
    // item starts (like a list that an item of another kind ends).
    if (b(tip()).kind == BlockKind::kDefinitionList) {
      const std::size_t saved = line_content_pos_;
      line_content_pos_ = item_line_start;
      close_top();
      line_content_pos_ = saved;
    }
    // A list follows a closed list of the same kind only as a new list.
    list = open_child(BlockKind::kList, item_line_start);
    Block& l = b(list);
    l.ordered = ordered;
    l.marker = ch;
    l.number = number;
  }
  const std::uint32_t item = open_child(BlockKind::kItem, item_line_start);
  Block& it = b(item);
  it.ordered = ordered;
  it.marker = ch;
  it.number = number;
  // Measured from the column before the item's indentation.
  it.content_indent = static_cast<std::uint32_t>((content.col - c.col) + padding);
  it.end = line_next_;
  matched = open_.size();
  // Move the cursor to the content.
  c = content;
  if (blank_after) {
    c.pos = line_end_;
  } else {
    advance_columns(c, padding);
  }
  // A task-list marker right at the content's start.
  if (options_.has(Option::kTaskLists) && !blank_after && c.pos + 3 <= line_end_ &&
      text_[c.pos] == '[' && text_[c.pos + 2] == ']' &&
      (text_[c.pos + 1] == ' ' || text_[c.pos + 1] == 'x' || text_[c.pos + 1] == 'X')) {
    const std::size_t after_marker = c.pos + 3;
    const bool followed =
        after_marker < line_end_ ? is_space_or_tab(text_[after_marker]) : line_next_ > line_end_;
    if (followed) {
      it.task = true;
      it.task_checked = text_[c.pos + 1] != ' ';
      it.task_start = c.pos;
      c.pos = after_marker;
      c.col += 3;
      c.partial = false;
      skip_white(c);
    }
  }
  return true;
}

// ": definition" after a term (a paragraph, directly or after blank lines) or after another
// definition of the list. The term paragraph becomes the list's title; the definition is a
// container like a list item whose marker is the ":" (no space needed after it). `base_col`
// is the column before the line's indentation.
// Whether a link reference definition that opens the paragraph's one line goes on into this
// line: "[a]:" then ":" defines "a" as ":", so that ":" marks no definition. (Only a one-line
// paragraph is asked, which keeps the question one line long.)
bool BlockParser::definition_reaches_line(std::uint32_t para, std::size_t pos) const {
  const Block& p = tree_.blocks[para];
  if (p.seg_count != 1 || p.no_definitions) return false;
  const Segment& s = tree_.segments[p.seg_first];
  if (s.start >= s.end || text_[s.start] != '[') return false;
  std::string logical(text_.substr(s.start, s.end - s.start));
  logical.push_back('\n');
  const std::size_t first_end = logical.size();
  logical.append(text_.substr(pos, line_end_ - pos));
  logical.push_back('\n');
  const auto def = parse_definition(logical, 0);
  return def && def->end > first_end;
}

bool BlockParser::try_definition(Cursor& c, std::size_t base_col, std::size_t line_start,
                                 std::size_t& matched, bool para_container) {
  std::uint32_t container = kNone;
  std::uint32_t term = kNone;
  bool removed_between = false;
  if (para_container) {
    const std::uint32_t para = open_.back();
    if (definition_reaches_line(para, c.pos)) return false;
    if (!take_definitions(para)) {
      // Only definitions: a list that the paragraph ended stops where this line's text
      // starts.
      if (para == list_end_paragraph_) {
        list_to_reach_ = list_end_list_;
        list_to_reach_parent_ = b(para).parent;
      }
      return false;
    }
    term = para;
    container = b(para).parent;
  } else {
    container = open_[matched - 1];
    std::uint32_t last = b(container).last_child;
    // Paragraphs that held only link reference definitions stand between a term and its
    // definition as blank lines would. (A ":" line that finds no term here starts a
    // paragraph, so no run of them is walked twice.)
    std::uint32_t before = last;
    while (before != kNone && b(before).kind == BlockKind::kRemoved) before = b(before).prev_sibling;
    bool skipped = false;
    if (before != kNone && before != last && b(before).kind == BlockKind::kParagraph) {
      last = before;
      skipped = true;
    }
    if (last == kNone) return false;
    const BlockKind kind = b(last).kind;
    if (kind == BlockKind::kParagraph) {
      term = last;
    } else if ((kind != BlockKind::kDefinitionList || b(last).sealed) &&
               !(b(container).kind == BlockKind::kDefinitionList &&
                 kind == BlockKind::kDefinitionDetails)) {
      return false;
    }
    if (term != kNone && b(term).seg_count == 0) return false;
    removed_between = skipped;
    // The blank lines between a term and its definition leave a list around them tight,
    // whatever the definition holds (its first line need not be a paragraph's, which would
    // clear the mark).
    if (term != kNone) b(container).last_line_blank = false;
  }
  const std::size_t marker = line_start;
  if (term != kNone && open_.back() == term) open_.pop_back();
  close_to(std::min(matched, open_.size()));
  if (term != kNone) {
    b(term).kind = BlockKind::kDefinitionTitle;
    if (b(container).kind != BlockKind::kDefinitionList) {
      open_.push_back(wrap_in_definition_list(term));
    }
  } else if (b(container).kind != BlockKind::kDefinitionList) {
    // After a closed definition list: it takes this definition too.
    open_.push_back(b(container).last_child);
    blank_marked_ = true;  // it may keep a mark from before it closed
  }
  if (removed_between) b(tip()).blank_inside = true;
  Cursor content = c;
  advance_byte(content);
  const bool blank_after = rest_is_blank(content.pos);
  // Unlike an item's, a ":" with only white space after it counts that white space as its
  // padding (up to four columns): "T\n:  \n  x" leaves "x" outside the definition. A ":"
  // that ends its line has no padding at all: the content may start one column after it.
  std::size_t padding = indent_of(content);
  if (padding >= 5) padding = 1;
  const std::uint32_t details = open_child(BlockKind::kDefinitionDetails, marker);
  Block& dd = b(details);
  dd.content_indent = static_cast<std::uint32_t>(content.col + padding - base_col);
  dd.end = line_next_;
  matched = open_.size();
  c = content;
  if (blank_after) {
    c.pos = line_end_;
  } else {
    advance_columns(c, padding);
  }
  return true;
}

bool BlockParser::try_footnote_definition(Cursor& c, std::size_t& matched, bool& all_matched) {
  if (!options_.has(Option::kFootnotes)) return false;
  const std::size_t p0 = c.pos;
  if (p0 + 2 >= line_end_ || text_[p0] != '[' || text_[p0 + 1] != '^') return false;
  std::size_t p = p0 + 2;
  // A backslash escapes the byte after it ("[^a\\]b]:" is labelled "a\\]b"); an unescaped
  // "[" makes no label.
  while (p < line_end_ && text_[p] != ']') {
    if (text_[p] == '[') return false;
    p += text_[p] == '\\' && p + 1 < line_end_ ? 2 : 1;
  }
  if (p >= line_end_ || p + 1 >= line_end_ || text_[p + 1] != ':') return false;
  // The label may hold white space, but not only that.
  if (rest_is_blank_between(p0 + 2, p)) return false;
  line_content_pos_ = p0;
  close_to(matched);
  // A definition right inside another closes it (they do not nest directly); one inside a
  // list or quote within a definition stays there.
  // (A list whose item the line left open does not hold it.)
  std::size_t inner = open_.size() - 1;
  while (inner > 1 && b(open_[inner]).kind == BlockKind::kList) --inner;
  if (inner >= 1 && b(open_[inner]).kind == BlockKind::kFootnoteDefinition) {
    Block& outer = b(open_[inner]);
    close_to(inner + 1);
    // It stops where the new one starts.
    if (outer.end > p0 && outer.start <= p0) outer.end = p0;
    close_to(inner);
  }
  matched = std::min(matched, open_.size());
  all_matched = true;
  const std::uint32_t f = open_child(BlockKind::kFootnoteDefinition, p0);
  b(f).info_start = p0 + 2;
  b(f).info_end = p;
  b(f).end = line_next_;
  matched = open_.size();
  c.pos = p + 2;
  c.col += (p + 2 - p0);
  c.partial = false;
  skip_white(c);
  // The definition's content counts its columns from where it starts (a tab after a list
  // marker in it spans what it would at the start of a line). The remembered run of white
  // space counted them from the line's start.
  c.col = 0;
  forget_white_run();
  return true;
}

// Matches the open containers against the line. Returns false when the line belongs to an
// open leaf that takes lines verbatim (handled by the caller).
//
// The cursor and the count are kept in locals and stored once: a line of a deep nest passes
// every container, and through the references each step would store both.
bool BlockParser::match_containers(Cursor& cursor, std::size_t& matched_out) {
  Cursor c = cursor;
  std::size_t matched = 1;
  lazy_indent_ = 0;
  const std::uint32_t* const open = open_.data();
  const std::size_t open_count = open_.size();
  for (std::size_t i = 1; i < open_count; ++i) {
    Block& block = b(open[i]);
    if (!is_container(block.kind)) break;
    if (block.kind == BlockKind::kBlockQuote) {
      const std::size_t indent = indent_of(c);
      if (indent > 3) break;
      Cursor q = c;
      advance_columns(q, indent);
      if (at(q.pos) != '>') break;
      advance_byte(q);
      if (at(q.pos) == ' ' || (at(q.pos) == '\t')) advance_columns(q, 1);
      c = q;
      block.end = line_next_;
    } else if (block.kind == BlockKind::kItem || block.kind == BlockKind::kFootnoteDefinition ||
               block.kind == BlockKind::kDefinitionDetails) {
      // Items, footnote definitions and definitions hold the lines indented as far as their
      // content (a footnote definition's is four columns) and blank lines, the latter only
      // once they hold something (a footnote definition always).
      const std::size_t need =
          block.kind == BlockKind::kFootnoteDefinition ? 4 : block.content_indent;
      const WhiteRun& run = white_run_at(c.pos);
      const bool blank = run.end == line_end_;
      // Without a tab in the run its columns are its bytes (and no tab was taken in part).
      const bool no_tab = !run.has_tab;
      const std::size_t indent = no_tab ? run.end - c.pos : indent_of(c);
      std::size_t take = need;
      if (blank) {
        if (block.kind != BlockKind::kFootnoteDefinition && block.first_child == kNone) break;
        take = std::min(indent, need);
      } else if (indent < need) {
        if (block.kind != BlockKind::kDefinitionDetails) lazy_indent_ = need;
        break;
      }
      if (no_tab) {
        c.pos += take;
        c.col += take;
      } else {
        advance_columns(c, take);
      }
      block.end = line_next_;
    }
    // (Lists and definition lists match through their items.)
    matched = i + 1;
  }
  cursor = c;
  matched_out = matched;
  return true;
}

void BlockParser::start_paragraph(Cursor c) {
  const std::size_t raw_start = c.pos;
  skip_white(c);
  // The text after a task-list marker holds no link reference definitions.
  const bool after_task = b(tip()).kind == BlockKind::kItem && b(tip()).task &&
                          b(tip()).first_child == kNone && b(tip()).task_start >= line_start_;
  const std::uint32_t p = open_child(BlockKind::kParagraph, c.pos);
  b(p).no_definitions = after_task;
  add_segment(p, c.pos, line_end_, line_next_);
  tree_.segments.back().raw_start = std::min(raw_start, c.pos);
  b(p).end = line_next_;
}

void BlockParser::add_line_to_leaf(std::uint32_t leaf, Cursor c) {
  Block& block = b(leaf);
  switch (block.kind) {
    case BlockKind::kParagraph: {
      // Raw text keeps what the containers left of the line (a tab they used in part
      // goes).
      const std::size_t raw_start = c.partial ? c.pos + 1 : c.pos;
      skip_white(c);
      add_segment(leaf, c.pos, line_end_, line_next_);
      tree_.segments.back().raw_start = std::min(raw_start, c.pos);
      block.end = line_next_;
      break;
    }
    case BlockKind::kIndentedCode: {
      const std::size_t indent = indent_of(c);
      advance_columns(c, std::min<std::size_t>(indent, 4));
      std::uint32_t virtual_spaces = 0;
      if (c.partial) {
        virtual_spaces = static_cast<std::uint32_t>(4 - c.col % 4);
        c.col += virtual_spaces;
        ++c.pos;
      }
      if (rest_is_blank(c.pos)) {
        add_segment(leaf, c.pos, line_end_, line_next_, virtual_spaces);
      } else {
        add_segment(leaf, c.pos, line_end_, line_next_, virtual_spaces);
        block.end = line_next_;
      }
      break;
    }
    default:
      break;
  }
}

// --- closing ---------------------------------------------------------------------------------

void BlockParser::close_top(bool outermost) {
  const std::uint32_t index = open_.back();
  open_.pop_back();
  Block& block = b(index);
  switch (block.kind) {
    case BlockKind::kParagraph:
      finalize_paragraph(index);
      break;
    case BlockKind::kIndentedCode:
      finalize_code(index);
      break;
    case BlockKind::kList:
      finalize_list(index, outermost);
      break;
    case BlockKind::kDefinitionList:
      finalize_definition_list(index, outermost);
      break;
    default:
      break;
  }
  Block& closed = b(index);
  if (line_blank_ &&
      (closed.kind == BlockKind::kItem || closed.kind == BlockKind::kDefinitionDetails) &&
      closed.first_child == kNone) {
    blank_closed_items_.push_back(index);
  }
  // A metadata block in a block quote that a blank line cuts off: the quotes that line ends
  // reach over it.
  if (line_blank_ && closed.kind == BlockKind::kMetadata && closed.end <= line_start_) {
    metadata_cut_ = true;
  }
  if (metadata_cut_ && line_blank_ && closed.kind == BlockKind::kBlockQuote) {
    closed.end = std::max(closed.end, line_next_);
  }
  if (closed.last_child != kNone && is_container(closed.kind)) {
    // A container reaches at least to the end of its last child (lazy lines).
    std::uint32_t last = closed.last_child;
    while (last != kNone && b(last).kind == BlockKind::kRemoved) {
      // Removed paragraphs still cover their lines.
      break;
    }
    if (last != kNone) closed.end = std::max(closed.end, b(last).content_end);
  }
  if (closed.kind != BlockKind::kList) closed.content_end = closed.end;
  // An empty item that a blank line closed reaches over that line when the line that ends
  // its list also ends what holds the list: an item, a footnote definition, a definition or
  // a block quote. A block quote that a blank line ends takes them along too.
  if (closed.kind == BlockKind::kItem || closed.kind == BlockKind::kFootnoteDefinition ||
      closed.kind == BlockKind::kDefinitionDetails || closed.kind == BlockKind::kBlockQuote) {
    const auto reach = [&](const std::vector<std::uint32_t>& items) {
      for (const std::uint32_t empty : items) {
        const std::uint32_t list = b(empty).parent;
        if (b(list).parent != index) continue;
        b(empty).end = std::max(b(empty).end, b(index).end);
        b(list).end = std::max(b(list).end, b(index).end);
        b(list).content_end = b(list).end;
      }
    };
    reach(items_before_line_);
    if (line_blank_ && closed.kind == BlockKind::kBlockQuote) reach(blank_closed_items_);
  }
  // Lists, items, footnote definitions, definition lists and definitions end in a blank line
  // when their last child does; so
  // does a block quote ending in an (empty) footnote definition, another such quote or a
  // list.
  if (closed.last_child != kNone) {
    const Block& last = b(closed.last_child);
    const bool descends = closed.kind == BlockKind::kList || closed.kind == BlockKind::kItem ||
                          closed.kind == BlockKind::kFootnoteDefinition ||
                          closed.kind == BlockKind::kDefinitionList ||
                          closed.kind == BlockKind::kDefinitionDetails ||
                          (closed.kind == BlockKind::kBlockQuote &&
                           (last.kind == BlockKind::kFootnoteDefinition ||
                            last.kind == BlockKind::kBlockQuote || last.kind == BlockKind::kList));
    closed.ends_blank = descends && (last.last_line_blank || last.ends_blank);
  }
  if (closed.parent != kNone) {
    Block& parent = b(closed.parent);
    parent.end = std::max(parent.end, closed.content_end);
  }
}

// A definition list is loose when a blank line comes before a definition or between two
// blocks of one. Paragraphs that closed it without becoming a term move out after it (the
// list's range still covers them).
void BlockParser::finalize_definition_list(std::uint32_t index, bool outermost) {
  Block& list = b(index);
  list.tight = true;
  // Like a list, one that a line ends reaches into that line (once its own end is known).
  const bool reaches = outermost && line_content_pos_ != std::string_view::npos;
  const auto reach_into_line = [&] {
    if (!reaches) return;
    list_closed_floor_ = list.end;
    list.end = std::max(list.end, line_content_pos_);
    list_closed_by_line_ = index;
  };
  for (std::uint32_t child = list.first_child; child != kNone; child = b(child).next_sibling) {
    const Block& x = b(child);
    if (x.kind != BlockKind::kDefinitionDetails) continue;
    // (The blank line may end the previous definition's last list or quote.)
    if (x.prev_sibling != kNone &&
        (b(x.prev_sibling).last_line_blank || b(x.prev_sibling).ends_blank)) {
      list.tight = false;
    }
    for (std::uint32_t c = x.first_child; c != kNone; c = b(c).next_sibling) {
      if ((b(c).last_line_blank || b(c).ends_blank) && b(c).next_sibling != kNone)
        list.tight = false;
    }
  }
  // Trailing paragraphs leave the list.
  std::uint32_t last = list.last_child;
  std::uint32_t moved_first = kNone;
  while (last != kNone &&
         (b(last).kind == BlockKind::kParagraph || b(last).kind == BlockKind::kRemoved ||
          (b(last).kind == BlockKind::kHeading && b(last).setext))) {
    moved_first = last;
    last = b(last).prev_sibling;
  }
  if (moved_first == kNone) {
    reach_into_line();
    return;
  }
  const std::uint32_t parent = list.parent;
  // (A heading's underline closed the list already, at the underline's line.)
  // Paragraphs of only link reference definitions add nothing to it: when only such trail
  // the list, it ends with its last definition.
  bool only_removed = true;
  for (std::uint32_t m = moved_first; m != kNone; m = b(m).next_sibling) {
    if (b(m).kind != BlockKind::kRemoved) only_removed = false;
  }
  if (only_removed && last != kNone) {
    list.end = std::max(b(last).end, b(moved_first).info_start);
  } else {
    if (b(list.last_child).kind != BlockKind::kHeading) {
      list.end = std::max(list.end, b(list.last_child).end);
    }
    reach_into_line();
  }
  std::uint32_t moved_last = list.last_child;
  if (last == kNone) return;  // a list never holds only paragraphs
  b(last).next_sibling = kNone;
  list.last_child = last;
  list.content_end = list.end;
  for (std::uint32_t m = moved_first; m != kNone; m = b(m).next_sibling) b(m).parent = parent;
  b(moved_first).prev_sibling = index;
  list.next_sibling = moved_first;
  b(parent).last_child = moved_last;
}

void BlockParser::finalize_code(std::uint32_t index) {
  Block& block = b(index);
  // Trailing blank lines are not part of an indented code block.
  while (block.seg_count > 0) {
    const Segment& s = tree_.segments[block.seg_first + block.seg_count - 1];
    bool blank = true;
    for (std::size_t p = s.start; p < s.end; ++p) {
      if (!is_space_or_tab(text_[p])) {
        blank = false;
        break;
      }
    }
    if (!blank) break;
    --block.seg_count;
  }
  if (block.seg_count > 0) block.end = tree_.segments[block.seg_first + block.seg_count - 1].next;
}

void BlockParser::finalize_paragraph(std::uint32_t index) { take_definitions(index); }

// The work of `take_definitions` for a paragraph that starts with "[".
bool BlockParser::take_leading_definitions(std::uint32_t index) {
  Block& block = b(index);
  // The paragraph's logical text: its lines joined with "\n".
  std::string logical;
  std::vector<std::size_t> starts;  // logical offset of each line
  // Every definition starts a line with "[", so those lines bound how many this paragraph
  // adds: the tables grow once to hold them, not by doubling copies of everything before.
  if (block.seg_count == 0) return true;
  const Segment& first = tree_.segments[block.seg_first];
  if (first.start == first.end || text_[first.start] != '[') return true;
  std::size_t bracket_lines = 0;
  std::size_t logical_size = 0;
  for (std::uint32_t i = 0; i < block.seg_count; ++i) {
    const Segment& s = tree_.segments[block.seg_first + i];
    if (i > 0 && s.lazy_underline) break;
    if (s.start < s.end && text_[s.start] == '[') ++bracket_lines;
    logical_size += s.end - s.start + 1;
  }
  logical.reserve(logical_size);
  starts.reserve(block.seg_count);
  bool room_made = false;
  const auto make_room = [&] {
    room_made = true;
    const auto grow = [bracket_lines](auto& table) {
      const std::size_t needed = table.size() + bracket_lines;
      if (needed > table.capacity()) table.reserve(std::max(needed, 2 * table.capacity()));
    };
    grow(defs_);
    grow(keys_);
    index_.reserve(keys_.size() + bracket_lines);
  };
  for (std::uint32_t i = 0; i < block.seg_count; ++i) {
    const Segment& s = tree_.segments[block.seg_first + i];
    if (i > 0 && s.lazy_underline) break;
    starts.push_back(logical.size());
    logical.append(text_.substr(s.start, s.end - s.start));
    logical.push_back('\n');
  }
  // The line of a logical offset at or after the start of the line `base`: the last line
  // starting at or before it. The definitions are read in order, each from the line the one
  // before it ended on, so stepping forward from there costs the lines a definition spans.
  std::size_t base = 0;
  auto line_from_base = [&](std::size_t lpos) {
    std::size_t line = base;
    while (line + 1 < starts.size() && starts[line + 1] <= lpos) ++line;
    return line;
  };
  auto to_source = [&](std::size_t lpos, bool is_end) {
    std::size_t line = line_from_base(lpos);
    if (is_end && line > 0 && lpos == starts[line]) --line;
    const Segment& s = tree_.segments[block.seg_first + line];
    const std::size_t offset = lpos - starts[line];
    return std::min(s.start + offset, s.end);
  };
  std::size_t pos = 0;
  std::size_t lines_taken = 0;
  std::size_t last_def_start = 0;
  // A definition read and not yet kept or dropped. Each is looked up in the label index only
  // after the next one is read: the index's slot for it is fetched meanwhile, where looking it
  // up at once would wait on the memory for every new label of a long run.
  struct Read {
    ParsedDefinition def;
    std::size_t start = 0;  // logical offset of its "["
    std::size_t base = 0;   // the line it starts on
    std::string key;
    std::uint32_t hash = 0;
  };
  std::optional<Read> waiting;
  const auto settle = [&](Read& read) {
    // Keep the first definition of a label.
    if (read.key.empty() || index_.find(read.key, read.hash)) return;
    if (!room_made) make_room();
    base = read.base;
    const ParsedDefinition& def = read.def;
    const std::string_view label(logical.data() + def.label_start,
                                 def.label_end - def.label_start);
    ReferenceDefinition d;
    // A text that stands in the source as it reads (one piece of one line, or lines whose
    // logical joints are the source's own line ends) is a view of the source; any other is
    // kept in the arena.
    const auto in_source = [&](std::size_t start, std::size_t end) -> std::optional<std::string_view> {
      const std::size_t from = to_source(start, false);
      const std::size_t to = to_source(end, true);
      if (from > to || end - start != to - from) return std::nullopt;
      const std::string_view there = text_.substr(from, to - from);
      if (there != std::string_view(logical).substr(start, end - start)) return std::nullopt;
      return there;
    };
    const std::size_t ls = to_source(def.label_start, false);
    const std::size_t le = to_source(def.label_end, true);
    d.label = ls <= le && def.label_end - def.label_start == le - ls ? text_.substr(ls, le - ls)
                                                                     : arena_.store(label);
    const std::optional<std::string_view> destination =
        def.destination_end > def.destination_start
            ? in_source(def.destination_start, def.destination_end)
            : std::nullopt;
    d.destination = destination ? *destination : arena_.store(std::move(read.def.destination));
    if (read.def.title) {
      const std::optional<std::string_view> title =
          def.title_end > def.title_start ? in_source(def.title_start, def.title_end)
                                          : std::nullopt;
      d.title = title ? *title : arena_.store(std::move(*read.def.title));
    }
    d.start = to_source(read.start, false);
    d.end = to_source(def.span_end, true);
    defs_.push_back(d);
    keys_.push_back(std::move(read.key));
    index_.add(static_cast<std::uint32_t>(keys_.size() - 1), read.hash);
  };
  while (pos < logical.size() && logical[pos] == '[') {
    base = line_from_base(pos);
    auto def = parse_definition(logical, pos);
    if (!def) break;
    Read read{std::move(*def), pos, base, {}, 0};
    std::string_view label(logical.data() + read.def.label_start,
                           read.def.label_end - read.def.label_start);
    read.key = normalize_label(label);
    read.hash = LabelIndex::hash_of(read.key);
    index_.prefetch(read.hash);
    // The start of the definition's line, before its indentation.
    last_def_start = tree_.segments[block.seg_first + base].raw_start;
    pos = read.def.end;
    const std::size_t line_after = line_from_base(pos - 1) + 1;
    if (waiting) settle(*waiting);
    waiting = std::move(read);
    base = line_after - 1;
    lines_taken = line_after;
  }
  if (waiting) settle(*waiting);
  if (lines_taken == 0) return true;
  // The start of the last definition's line, before its containers' markers too: where a
  // list that the paragraph ends stops when nothing else remains.
  std::size_t def_line_start = last_def_start;
  while (def_line_start > 0 && text_[def_line_start - 1] != '\n' &&
         text_[def_line_start - 1] != '\r') {
    --def_line_start;
  }
  block.seg_first += static_cast<std::uint32_t>(lines_taken);
  block.seg_count -= static_cast<std::uint32_t>(lines_taken);
  const bool remains = block.seg_count > 0;
  if (remains) block.start = tree_.segments[block.seg_first].start;
  if (index == list_end_paragraph_) {
    // The list ended by this paragraph stops at its remaining text, or at the start of the
    // last definition when nothing remains.
    Block& list = b(list_end_list_);
    list.end = std::max(list_end_floor_, remains ? block.start : def_line_start);
  }
  if (!remains) {
    block.kind = BlockKind::kRemoved;
    block.info_start = def_line_start;
  }
  return remains;
}

// A list is loose when a blank line separates two of its items or two blocks of one item.
void BlockParser::finalize_list(std::uint32_t index, bool outermost) {
  Block& list = b(index);
  list.tight = true;
  // Whether a closed block ends in a blank line: its own flag, or what its close recorded
  // for its last descendants (so the check costs nothing however deep lists nest).
  auto ends_with_blank = [&](std::uint32_t n) { return b(n).last_line_blank || b(n).ends_blank; };
  for (std::uint32_t item = list.first_child; item != kNone; item = b(item).next_sibling) {
    const Block& it = b(item);
    if (it.last_line_blank && it.next_sibling != kNone) {
      list.tight = false;
      break;
    }
    bool loose = false;
    for (std::uint32_t child = it.first_child; child != kNone; child = b(child).next_sibling) {
      if (b(child).kind == BlockKind::kDefinitionList && b(child).blank_inside) {
        loose = true;
        break;
      }
      // A definition list ending in a blank line keeps the list tight before a paragraph
      // that ended it: its range covers that paragraph, which counts as its own.
      const std::uint32_t next = b(child).next_sibling;
      const bool covers_next = b(child).kind == BlockKind::kDefinitionList && next != kNone &&
                               b(child).end > b(next).start;
      const bool holds_next = covers_next && b(child).ends_blank && !b(child).last_line_blank;
      // A blank line after the paragraph such a list covers follows that paragraph, which
      // the next step weighs as its own.
      if (covers_next && b(child).last_line_blank) continue;
      if (ends_with_blank(child) && !holds_next &&
          (it.next_sibling != kNone || b(child).next_sibling != kNone)) {
        loose = true;
        break;
      }
    }
    if (loose) {
      list.tight = false;
      break;
    }
  }
  if (list.last_child != kNone) list.end = std::max(list.end, b(list.last_child).end);
  // The list's range may reach into the line that ended it; what holds the list does not.
  list.content_end = list.end;
  if (outermost && line_content_pos_ != std::string_view::npos) {
    list.end = std::max(list.end, line_content_pos_);
    list_closed_by_line_ = index;
    list_closed_floor_ = list.content_end;
  }
}

// --- one line --------------------------------------------------------------------------------

bool BlockParser::quick_line() {
  if (open_.size() != 2 || line_next_ == line_end_) return false;
  const std::uint32_t leaf = open_[1];
  Block& block = b(leaf);
  const bool code = block.kind == BlockKind::kFencedCode;
  if ((!code && block.kind != BlockKind::kParagraph) || !blank_closed_items_.empty() ||
      definition_list_to_close_ != kNone) {
    return false;
  }
  std::size_t p = line_start_;
  while (p < line_end_ && text_[p] == ' ') ++p;
  const std::size_t indent = p - line_start_;
  if (code) {
    if (p < line_end_ && (text_[p] == '\t' || (indent <= 3 && text_[p] == block.marker))) {
      return false;
    }
  } else if (p == line_end_ || text_[p] == '\t' || may_open_block(text_[p])) {
    return false;
  }
  // What `process_line` sets on its way to such a line, for the next line and for the blocks
  // that the end of the text closes.
  metadata_cut_ = false;
  lazy_indent_ = 0;
  line_blank_ = p == line_end_;
  list_to_reach_ = kNone;
  items_before_line_.clear();
  if (code) {
    line_content_pos_ = line_start_;
    add_segment(leaf, line_start_ + std::min<std::size_t>(indent, block.fence_indent), line_end_,
                line_next_);
    block.end = line_next_;
  } else {
    line_content_pos_ = p;
    list_closed_by_line_ = kNone;
    clear_blank_marks(0);
    add_line_to_leaf(leaf, Cursor{line_start_, 0, false});
  }
  return true;
}

// A line of a leaf that takes lines as they are (fenced code, metadata, an HTML block), all
// of whose containers the line matched; whether the line was taken whole. A blank line that
// closes an HTML block of kind 6 or 7 goes on to the block starts.
bool BlockParser::verbatim_leaf_line(Cursor c, std::uint32_t leaf, BlockKind leaf_kind) {
  if (leaf_kind == BlockKind::kFencedCode) {
    Block& f = b(leaf);
    const std::size_t indent = indent_of(c);
    if (indent <= 3) {
      Cursor q = c;
      advance_columns(q, indent);
      std::size_t p = run_end(q.pos, f.marker);
      if (p - q.pos >= f.fence_length && rest_is_blank(p)) {
        // The closing fence: the block ends after its last non-blank byte... the range takes
        // the whole fence line without its line end.
        f.end = line_end_;
        f.info_start = f.info_start;  // unchanged
        close_top();
        return true;
      }
    }
    // A last line without a line end that holds only white space is content only when it
    // reaches four columns past the containers; otherwise the block just ends there.
    if (line_next_ == line_end_ && indent < 4 && rest_is_blank(c.pos)) {
      f.end = line_next_;
      return true;
    }
    // Content: remove up to the fence's indentation.
    advance_columns(c, std::min<std::size_t>(indent, f.fence_indent));
    std::uint32_t virtual_spaces = 0;
    if (c.partial) {
      virtual_spaces = static_cast<std::uint32_t>(4 - c.col % 4);
      ++c.pos;
    }
    add_segment(leaf, c.pos, line_end_, line_next_, virtual_spaces);
    f.end = line_next_;
    return true;
  }
  if (leaf_kind == BlockKind::kMetadata) {
    Block& m = b(leaf);
    if (line_start_ == m.info_start) {
      m.end = m.info_end;
      close_top();
      return true;
    }
    // Like code, metadata keeps the columns left of a tab its containers used in part.
    std::uint32_t virtual_spaces = 0;
    if (c.partial) {
      virtual_spaces = static_cast<std::uint32_t>(4 - c.col % 4);
      ++c.pos;
    }
    add_segment(leaf, c.pos, line_end_, line_next_, virtual_spaces);
    m.end = line_next_;
    return true;
  }
  if (leaf_kind == BlockKind::kHtmlBlock) {
    Block& h = b(leaf);
    if (h.html_type >= 6 && line_blank_) {
      // White space left after the containers' markers: the block reaches up to it. A tab
      // the markers used in part is passed whole, as the reader does everywhere it counts
      // bytes; only what follows it is left over.
      const std::size_t rest = c.partial ? c.pos + 1 : c.pos;
      if (rest < line_end_) h.end = std::max(h.end, rest);
      close_top();
      // The blank line itself goes on below (it may be marked in containers).
    } else {
      std::uint32_t virtual_spaces = 0;
      if (c.partial) {
        virtual_spaces = static_cast<std::uint32_t>(4 - c.col % 4);
        ++c.pos;
      }
      add_segment(leaf, c.pos, line_end_, line_next_, virtual_spaces);
      h.end = line_next_;
      if (h.html_type <= 5 && html_block_ends(text_, c.pos, line_end_, h.html_type)) close_top();
      return true;
    }
  }
  return false;
}

// A setext underline of `level` under the open paragraph `para`: the paragraph becomes a
// heading unless it held only link definitions, which are taken; then the paragraph is gone
// (false) and the line is read anew.
bool BlockParser::setext_heading(std::uint32_t para, int level) {
  if (take_definitions(para)) {
    Block& p = b(para);
    p.kind = BlockKind::kHeading;
    p.level = static_cast<std::uint8_t>(level);
    p.setext = true;
    p.end = line_next_;
    Segment& last = tree_.segments[p.seg_first + p.seg_count - 1];
    std::size_t last_end = last.end;
    while (last_end > last.start && is_space_or_tab(text_[last_end - 1])) --last_end;
    const std::size_t content_end = take_heading_attributes(para, last.start, last_end);
    if (content_end != last_end) last.end = content_end;
    open_.pop_back();
    if (b(tip()).kind == BlockKind::kDefinitionList) {
      // A heading made of a paragraph that trailed a definition list ends the list at
      // its underline and follows it; no later definition joins that list.
      line_content_pos_ = line_start_;
      b(tip()).sealed = true;
      close_top();
    }
    return true;
  }
  // Only definitions: the paragraph is gone and the line is read anew, still under
  // the rules of a line that interrupts a paragraph (a lone "-" is no empty item).
  if (para == list_end_paragraph_) {
    list_to_reach_ = list_end_list_;
    list_to_reach_parent_ = b(para).parent;
  }
  open_.pop_back();
  return false;
}

// A lazy continuation line of the paragraph `leaf`, from the cursor.
void BlockParser::add_lazy_line(Cursor c, std::uint32_t leaf) {
  const std::size_t indent = indent_of(c);
  Cursor u = c;
  advance_columns(u, indent);
  add_line_to_leaf(leaf, c);
  Segment& line = tree_.segments.back();
  line.lazy_underline = indent < 4 && setext_level(u.pos) != 0;
  // An item or footnote definition that the line did not reach still took white space.
  if (lazy_indent_ != 0) {
    Cursor taken = c;
    advance_columns(taken, std::min<std::size_t>(indent, lazy_indent_));
    const std::size_t end = std::min(taken.partial ? taken.pos + 1 : taken.pos, line.start);
    line.lazy_skip = static_cast<std::uint8_t>(
        std::min<std::size_t>(end > line.raw_start ? end - line.raw_start : 0, 255));
  }
}

// A delimiter row (its alignments in `aligns_`) under the open paragraph `para`: a table
// whose head is the paragraph's last line; or no table, the paragraph staying or, when it held
// only link definitions, gone.
BlockParser::DelimiterRowOutcome BlockParser::table_from_delimiter_row(std::uint32_t para) {
  std::vector<Alignment>& aligns = aligns_;
  // A pipe line after other lines heads the table whatever precedes it: link reference
  // definitions before it may not reach into it (they are taken when the rest closes).
  if (b(para).seg_count >= 2 &&
      is_pipe_head(tree_.segments[b(para).seg_first + b(para).seg_count - 1]) &&
      try_table(aligns, para)) {
    return DelimiterRowOutcome::kTable;
  }
  if (take_definitions(para)) {
    // The head is the paragraph's only line, or a later line that starts with a pipe.
    const Block& pb = b(para);
    const Segment& head = tree_.segments[pb.seg_first + pb.seg_count - 1];
    if ((pb.seg_count == 1 || is_pipe_head(head)) && try_table(aligns, para)) {
      return DelimiterRowOutcome::kTable;
    }
    return DelimiterRowOutcome::kNoTable;
  }
  if (para == list_end_paragraph_) {
    list_to_reach_ = list_end_list_;
    list_to_reach_parent_ = b(para).parent;
  }
  open_.pop_back();
  return DelimiterRowOutcome::kParagraphGone;
}

void BlockParser::process_line() {
  Cursor c{line_start_, 0, false};
  metadata_cut_ = false;
  line_blank_ = rest_is_blank(line_start_);
  std::size_t matched = 1;
  // Most lines stand in no container but the document.
  if (open_.size() > 1 && is_container(b(open_[1]).kind)) {
    match_containers(c, matched);
  } else {
    lazy_indent_ = 0;
  }
  line_blank_ = rest_is_blank(c.pos);
  line_content_pos_ = line_start_;
  list_to_reach_ = kNone;
  items_before_line_.clear();
  // (With no such items the swap would leave both empty: most lines skip it.)
  if (!line_blank_ && !blank_closed_items_.empty()) items_before_line_.swap(blank_closed_items_);
  if (definition_list_to_close_ != kNone && !line_blank_) {
    for (std::size_t i = std::min(matched, open_.size()); i-- > 1;) {
      // The list is the innermost open container here (its empty definition closed at the
      // blank line), so no marker after it moved the cursor.
      if (open_[i] == definition_list_to_close_) {
        matched = i;
        b(open_[i]).sealed = true;
        break;
      }
    }
    definition_list_to_close_ = kNone;
  }
  // The number of open containers: a block opens only inside a container (`open_child`), so
  // the leaf, when one is open, is the last and only one.
  std::size_t containers = open_.size();
  if (containers > 0 && !is_container(b(open_.back()).kind)) --containers;
  bool all_matched = matched >= containers;
  const std::uint32_t leaf = containers < open_.size() ? open_.back() : kNone;
  BlockKind leaf_kind = leaf == kNone ? BlockKind::kDocument : b(leaf).kind;

  // Leaves that take lines as they are.
  if (all_matched && verbatim_leaf_line(c, leaf, leaf_kind)) return;

  // New block starts. `maybe_lazy`: an open paragraph may take the line as a lazy
  // continuation; `para_container`: the line reached the paragraph itself, so only blocks
  // that may interrupt a paragraph start here.
  const bool all_matched0 = all_matched;
  bool maybe_lazy = leaf_kind == BlockKind::kParagraph;
  bool started = false;
  bool after_definitions = false;
  for (;;) {
    line_blank_ = rest_is_blank(c.pos);
    const std::size_t indent = indent_of(c);
    const bool para_container = all_matched0 && maybe_lazy && !started;
    if (indent >= 4) {
      if (leaf_kind == BlockKind::kIndentedCode && all_matched0 && !started) break;
      if (leaf_kind == BlockKind::kTable && all_matched0 && !started) {
        // An indented line is a row unless, its indentation ignored, it starts a block.
        if (!table_interrupted_by(c)) break;
        close_top();
        leaf_kind = BlockKind::kDocument;
        continue;
      }
      if (!line_blank_ && (started || !maybe_lazy)) {
        close_to(matched);
        start_indented_code(c);
        return;
      }
      break;
    }
    Cursor q = c;
    advance_columns(q, indent);
    const char ch = at(q.pos);
    // Most lines are text: a byte that opens no block is told at once.
    if (!may_open_block(ch)) break;
    if (ch == '>') {
      close_to(matched);
      const std::uint32_t bq = open_child(BlockKind::kBlockQuote, q.pos);
      b(bq).end = line_next_;
      matched = open_.size();
      advance_byte(q);
      if (at(q.pos) == ' ' || at(q.pos) == '\t') advance_columns(q, 1);
      c = q;
      started = true;
      continue;
    }
    if (ch == '#') {
      std::size_t p = q.pos;
      while (p < line_end_ && text_[p] == '#') ++p;
      if (p - q.pos <= 6 && (p >= line_end_ || is_space_or_tab(text_[p]))) {
        close_to(matched);
        try_atx(q, line_start_);
        return;
      }
    }
    if (ch == '`' || ch == '~') {
      std::size_t p = run_end(q.pos, ch);
      if (p - q.pos >= 3 &&
          (ch == '~' || std::memchr(text_.data() + p, '`', line_end_ - p) == nullptr)) {
        close_to(matched);
        try_fence(q, indent);
        return;
      }
    }
    if (ch == '<') {
      const bool no_kind_7 = para_container || (!all_matched0 && maybe_lazy && !started) ||
                             (leaf_kind == BlockKind::kTable && all_matched0 && !started);
      const int kind = html_block_start(text_, q.pos, line_end_, no_kind_7);
      if (kind != 0) {
        close_to(matched);
        const std::uint32_t h = open_child(BlockKind::kHtmlBlock, q.pos);
        b(h).html_type = static_cast<std::uint8_t>(kind);
        b(h).html_indent = static_cast<std::uint32_t>(indent);
        add_segment(h, q.pos, line_end_, line_next_);
        b(h).end = line_next_;
        if (kind <= 5 && html_block_ends(text_, q.pos, line_end_, kind)) close_top();
        return;
      }
    }
    if (para_container && (ch == '=' || ch == '-')) {
      const int level = setext_level(q.pos);
      if (level != 0) {
        if (setext_heading(open_.back(), level)) return;
        maybe_lazy = false;
        after_definitions = true;
        continue;
      }
    }
    if (para_container && options_.has(Option::kTables) && (ch == '|' || ch == '-' || ch == ':') &&
        delimiter_row(q, aligns_)) {
      const DelimiterRowOutcome outcome = table_from_delimiter_row(open_.back());
      if (outcome == DelimiterRowOutcome::kTable) return;
      if (outcome == DelimiterRowOutcome::kParagraphGone) {
        maybe_lazy = false;
        continue;
      }
    }
    if ((ch == '*' || ch == '-' || ch == '_') && is_thematic_break(q.pos)) {
      if (!try_metadata(q, indent, matched)) {
        close_to(matched);
        const std::uint32_t r = open_child(BlockKind::kRule, q.pos);
        b(r).end = line_next_;
        open_.pop_back();
      }
      return;
    }
    // A "---" metadata block starts where a thematic break may; a "+++" one interrupts no
    // paragraph, not even one that could go on lazily, and no table.
    if (ch == '+' && (!maybe_lazy || started) &&
        !(leaf_kind == BlockKind::kTable && all_matched0 && !started) &&
        try_metadata(q, indent, matched)) {
      return;
    }
    if (ch == ':' && options_.has(Option::kDefinitionLists)) {
      Cursor d = q;
      // A tab that the containers used in part is not the definition's: it starts after it.
      if (try_definition(d, c.col, c.partial ? c.pos + 1 : c.pos, matched, para_container)) {
        c = d;
        started = true;
        maybe_lazy = false;
        continue;
      }
    }
    if (ch == '[') {
      Cursor f = q;
      if (try_footnote_definition(f, matched, all_matched)) {
        c = f;
        started = true;
        continue;
      }
    }
    // (Only a bullet or a digit can start an item: the byte after the indentation is `ch`.)
    if (ch == '-' || ch == '+' || ch == '*' || is_ascii_digit(ch)) {
      Cursor li = c;
      if (try_list_item(li, indent, para_container || (after_definitions && !started), matched,
                        all_matched)) {
        c = li;
        started = true;
        // After a task-list marker the rest of the line is paragraph text.
        if (b(tip()).kind == BlockKind::kItem && b(tip()).task) {
          line_blank_ = rest_is_blank(c.pos);
          break;
        }
        continue;
      }
    }
    break;
  }

  // Lazy continuation: a paragraph line that no block start claimed.
  if (!all_matched0 && !started && maybe_lazy && !line_blank_) return add_lazy_line(c, leaf);
  process_rest(c, matched, all_matched0 || started);
}

// Indented code from the line at the cursor (four columns of indentation or more).
void BlockParser::start_indented_code(Cursor c) {
  advance_columns(c, 4);
  std::uint32_t virtual_spaces = 0;
  std::size_t start = c.pos;
  if (c.partial) {
    virtual_spaces = static_cast<std::uint32_t>(4 - c.col % 4);
    ++start;
  }
  const std::uint32_t code = open_child(BlockKind::kIndentedCode, start);
  add_segment(code, start, line_end_, line_next_, virtual_spaces);
  b(code).end = line_next_;
}

// The line after its containers and new block starts: text of the innermost block.
void BlockParser::process_rest(Cursor c, std::size_t matched, bool all_matched) {
  // A list that a paragraph ends stops where the paragraph's text starts (a line that may
  // hold a link reference definition stops it at the line's start).
  if (!line_blank_) {
    Cursor w = c;
    skip_white(w);
    if (w.pos < line_end_) line_content_pos_ = w.pos;
  }
  list_closed_by_line_ = kNone;
  if (!all_matched) close_to(matched);
  const std::uint32_t t = tip();
  const BlockKind kind = b(t).kind;
  if (line_blank_) {
    // Blank lines close paragraphs and tables; indented code keeps them.
    if (kind == BlockKind::kParagraph || kind == BlockKind::kTable) close_top();
    if (kind == BlockKind::kIndentedCode) add_line_to_leaf(t, c);
    const std::uint32_t container = tip();
    Block& cb = b(container);
    // (Nor is the rest of the line that opened an empty item or definition a blank line.)
    const bool empty_item_first_line =
        (cb.kind == BlockKind::kItem || cb.kind == BlockKind::kDefinitionDetails) &&
        cb.first_child == kNone && cb.start >= line_start_;
    if (cb.kind != BlockKind::kBlockQuote && !empty_item_first_line) {
      cb.last_line_blank = true;
      blank_marked_ = true;
    }
    if (cb.kind == BlockKind::kDefinitionList) {
      cb.end = line_next_;
      const std::uint32_t last = cb.last_child;
      if (last != kNone && b(last).kind == BlockKind::kDefinitionDetails &&
          b(last).first_child == kNone) {
        definition_list_to_close_ = container;
      }
    }
    // (Inside a block quote a paragraph, a term to be, keeps no mark, nor does one that held
    // only link reference definitions: a definition after the blank line leaves its list
    // tight.)
    if (cb.last_child != kNone && is_container(cb.kind) &&
        !(cb.kind == BlockKind::kBlockQuote && (b(cb.last_child).kind == BlockKind::kParagraph ||
                                                b(cb.last_child).kind == BlockKind::kRemoved))) {
      b(cb.last_child).last_line_blank = true;
      blank_marked_ = true;
    }
    for (std::uint32_t p = cb.parent; p != kNone; p = b(p).parent) b(p).last_line_blank = false;
    return;
  }
  // A paragraph after a blank line that follows a paragraph trailing a definition list
  // closes the list where its text starts (only a definition would have kept it open).
  const bool closes_definition_list = kind == BlockKind::kDefinitionList && b(t).last_line_blank &&
                                      b(t).last_child != kNone &&
                                      (b(b(t).last_child).kind == BlockKind::kParagraph ||
                                       b(b(t).last_child).kind == BlockKind::kRemoved);
  // Indented code that this line ends keeps the mark of a blank line it took in: the blank
  // line separates it from the paragraph, which makes a list around them loose.
  const bool ends_code = kind == BlockKind::kIndentedCode && indent_of(c) < 4;
  clear_blank_marks(ends_code ? 1 : 0);
  if (ends_code) {
    close_top();
    start_paragraph(c);
  } else if (kind == BlockKind::kParagraph || kind == BlockKind::kIndentedCode) {
    add_line_to_leaf(t, c);
  } else if (kind == BlockKind::kTable) {
    // A line of a lone pipe ends the table.
    Cursor w = c;
    skip_white(w);
    std::size_t last = line_end_;
    while (last > w.pos && is_space_or_tab(text_[last - 1])) --last;
    if (last == w.pos + 1 && text_[w.pos] == '|') {
      // After the table the line is read as any other: indented far enough, it is code.
      close_top();
      if (indent_of(c) >= 4) {
        start_indented_code(c);
      } else {
        start_paragraph(c);
      }
    } else {
      add_table_row(t, c);
    }
  } else {
    if (closes_definition_list) close_top();
    start_paragraph(c);
    // A list that this paragraph ended stops where the paragraph's text starts once its
    // link reference definitions are taken off (see `take_definitions`).
    if (list_closed_by_line_ != kNone) {
      list_end_paragraph_ = tip();
      list_end_list_ = list_closed_by_line_;
      list_end_floor_ = list_closed_floor_;
    } else if (list_to_reach_ != kNone && b(tip()).parent == list_to_reach_parent_) {
      // The line went on the paragraph that lost only link reference definitions: the list
      // that paragraph ended stops where this text starts.
      Block& list = b(list_to_reach_);
      list.end = std::max(list.end, b(tip()).start);
      list_end_paragraph_ = tip();
      list_end_list_ = list_to_reach_;
      list_end_floor_ = list.content_end;
    }
  }
}

// The lines of a text: its line feeds and carriage returns, plus one (a CR LF counts twice,
// which only overstates).
std::size_t line_count(std::string_view text) {
  std::size_t count = 1;
  for (const char end : {'\n', '\r'}) {
    const char* at = text.data();
    const char* const stop = text.data() + text.size();
    while ((at = static_cast<const char*>(std::memchr(at, end, stop - at))) != nullptr) {
      ++count;
      ++at;
    }
  }
  return count;
}

void BlockParser::run() {
  tree_.blocks.reserve(16 + text_.size() / 32);
  // A paragraph or code line is one segment each, so the lines bound the segments: counted
  // first (a pass of the bytes that costs far less than the parse), the table is allocated
  // once instead of doubling through copies of itself. Short lines are capped at one segment
  // per 8 bytes, past which it may double after all.
  tree_.segments.reserve(16 + std::min(line_count(text_), text_.size() / 8));
  Block document;
  document.kind = BlockKind::kDocument;
  document.end = text_.size();
  tree_.blocks.push_back(document);
  open_.reserve(32);
  open_.push_back(0);
  std::size_t pos = 0;
  while (pos < text_.size()) {
    line_start_ = pos;
    const char* data = text_.data();
    std::size_t e = find_line_end(data, pos, text_.size());
    line_end_ = e;
    if (e < text_.size() && data[e] == '\r') ++e;
    if (e < text_.size() && data[e] == '\n' && (e == line_end_ || data[e - 1] == '\r')) ++e;
    line_next_ = e;
    forget_white_run();
    if (!quick_line()) process_line();
    ++line_number_;
    pos = e;
  }
  line_content_pos_ = std::string_view::npos;
  items_before_line_.clear();
  // An item still empty at the end of the text, after blank lines, reaches over them, and so
  // does what holds it.
  std::vector<char> open;
  if (!blank_closed_items_.empty()) {
    open.assign(tree_.blocks.size(), 0);
    for (const std::uint32_t index : open_) open[index] = 1;
  }
  for (const std::uint32_t index : blank_closed_items_) {
    // A block quote that closed already holds them to its own end.
    std::size_t reach = text_.size();
    for (std::uint32_t p = b(index).parent; p != kNone && !open[p]; p = b(p).parent) {
      if (b(p).kind == BlockKind::kBlockQuote) reach = std::min(reach, b(p).end);
    }
    for (std::uint32_t p = index; p != kNone; p = b(p).parent) {
      b(p).end = std::max(b(p).end, reach);
      if (b(p).kind == BlockKind::kList) b(p).content_end = b(p).end;
    }
  }
  close_to(0);
}

}  // namespace

void parse_blocks(std::string_view text, Options options, Tree& tree,
                  std::vector<ReferenceDefinition>& defs, std::vector<std::string>& keys,
                  LabelIndex& index, StringArena& arena) {
  BlockParser parser(text, options, tree, defs, keys, index, arena);
  parser.run();
}

}  // namespace tovel::commonmark::detail
