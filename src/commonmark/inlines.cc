#include "commonmark/inlines.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/unicode.h"

namespace tovel::commonmark::detail {

enum class NodeKind : std::uint8_t {
  kText,       // a slice of one line
  kOwnedText,  // decoded text (an entity) with the source range of what it replaces
  kSoftBreak,
  kHardBreak,
  kDelim,  // a run of "*", "_", "~" that may open or close
  kCode,
  kInlineHtml,
  kAutolink,
  kOpenBracket,   // "[" not (yet) part of a link
  kOpenImage,     // "!["
  kCloseBracket,  // "]" that closed nothing
  kLinkStart,
  kLinkEnd,
  kFootnoteReference,
  kDisplayMath,
  kInlineMath,
  kQuote,  // a smart quote; `ch` is the quote, `quote` its role once paired
  // A piece a wiki link's "|" left out, kept in place so that the pieces after it need not
  // move; `count` is the index of a node after it, past a run of dropped ones.
  kDropped,
};

// One inline piece of a leaf. A paragraph of unmatched brackets has one per byte, so it stays
// small: what only a few kinds need (payloads, links) lives in side tables.
struct Node {
  NodeKind kind = NodeKind::kText;
  char ch = 0;
  bool can_open = false;
  bool can_close = false;
  std::uint8_t quote = 0;  // smart quotes: 0 unpaired, 1 opening, 2 closing
  std::uint32_t ls = 0;    // logical range
  std::uint32_t le = 0;
  std::uint32_t count = 0;       // delimiter chars not yet used
  std::uint32_t original = 0;    // delimiter run length
  std::uint32_t open_used = 0;   // chars used from the end as an opener
  std::uint32_t close_used = 0;  // chars used from the start as a closer
  // Link starts and ends: the index in `links_`; nodes with a payload (decoded text, code,
  // HTML, math, footnote labels): the index in `payloads_`.
  std::uint32_t link = kNone;
};

struct Delim {
  std::uint32_t node = 0;
  std::int32_t prev = -1;
  std::int32_t next = -1;
};

struct Bracket {
  std::uint32_t node = 0;
  std::int32_t delim_tail = -1;  // the last delimiter before the bracket
  std::uint32_t index = 0;       // position in the bracket stack
  // The nearest bracket at or below this one that a "[" follows (a wiki link's outer
  // bracket), or kNoWiki.
  std::uint32_t wiki_below = 0;
  // Counts of link nodes made and of node drops when the bracket opened: a wiki link from
  // it holds a link exactly when one was made since and nothing was dropped.
  std::uint64_t links_made = 0;
  std::uint64_t drops = 0;
  std::size_t matches_made = 0;  // emphasis pairs made before it opened
  bool image = false;
  bool after_failed_label = false;
  bool wiki_failed = false;  // a wiki link from it had no target: it opens none later
  // The outer bracket of a wiki link made from it: it stays on the stack, inactive, so the
  // next "]" that reaches it is text and leaves the openers below it alone.
  bool spent = false;
};
constexpr std::uint32_t kNoWiki = std::numeric_limits<std::uint32_t>::max();

struct Link {
  LinkType type = LinkType::kInline;
  bool image = false;
  bool pothole = false;
  std::string_view destination;
  std::string_view title;
  std::string_view id;
  std::uint32_t ls = 0;
  std::uint32_t le = 0;
};

struct Match {
  Tag tag = Tag::kEmphasis;
  std::uint32_t opener = 0;
  std::uint32_t closer = 0;
  std::uint32_t ls = 0;
  std::uint32_t le = 0;
};

class InlineParser {
 public:
  explicit InlineParser(const InlineContext& context) : cx_(context) {}

  // Drops what the last leaf left (views of its text, map nodes), keeping the capacity.
  void release_leaf() {
    static const std::vector<InlineLine> kNoLines;
    std::vector<Event> no_events;
    reset(kNoLines, LeafKind::kParagraph, no_events);
    lines_ = nullptr;
    out_ = nullptr;
  }

  // Serves another parser's leaves from now on (see `InlineEngine`).
  void rebind(const InlineContext& context) { cx_ = context; }

  // Roughly the bytes the buffers hold on to between leaves.
  std::size_t retained_bytes() const {
    std::size_t bytes = logical_store_.capacity() + lstarts_.capacity() * sizeof(std::size_t) +
                        nodes_.capacity() * sizeof(Node) + delims_.capacity() * sizeof(Delim) +
                        brackets_.capacity() * sizeof(Bracket) +
                        link_ends_.capacity() * sizeof(std::uint32_t) +
                        links_.capacity() * sizeof(Link) +
                        payloads_.capacity() * sizeof(std::string_view) +
                        matches_.capacity() * sizeof(Match) +
                        pipes_.capacity() * sizeof(std::uint32_t) +
                        piece_starts_.capacity() * sizeof(std::size_t) +
                        math_depth_.capacity() * sizeof(std::int32_t) +
                        (by_opener_.capacity() + by_closer_.capacity()) * sizeof(std::uint32_t) +
                        open_stack_.capacity() * sizeof(std::pair<std::size_t, std::size_t>);
    for (const std::vector<std::size_t>& runs : short_runs_) {
      bytes += runs.capacity() * sizeof(std::size_t);
    }
    return bytes + (runs_.bucket_count() + math_events_.bucket_count()) * sizeof(void*);
  }

  // Makes the parser ready for one leaf; the buffers keep their capacity from leaf to leaf.
  void reset(const std::vector<InlineLine>& lines, LeafKind leaf, std::vector<Event>& out) {
    lines_ = &lines;
    leaf_ = leaf;
    out_ = &out;
    logical_store_.clear();
    logical_ = {};
    lstarts_.clear();
    line_cursor_ = 0;
    text_start_ = 0;
    nodes_.clear();
    delims_.clear();
    delim_tail_ = -1;
    brackets_.clear();
    ghosts_.clear();
    link_ends_.clear();
    links_made_ = 0;
    drops_ = 0;
    inactive_below_ = 0;
    all_inactive_below_ = 0;
    links_.clear();
    payloads_.clear();
    matches_.clear();
    runs_indexed_ = false;
    pipes_indexed_ = false;
    for (std::vector<std::size_t>& runs : short_runs_) runs.clear();
    short_cursor_.fill(0);
    if (!runs_.empty()) runs_.clear();
    if (!run_cursor_.empty()) run_cursor_.clear();
    plain_close_ = std::string::npos;
    before_ = '\n';
    after_ = '\n';
    piece_starts_.clear();
    math_indexed_ = false;
    math_depth_.clear();
    math_events_.clear();
    math_cursor_.clear();
    no_shortcut_at_ = std::string::npos;
  }

  void run();
  void set_context(char before, char after) {
    before_ = before;
    after_ = after;
  }

 private:
  // The flanking classes, with the leaf's surroundings standing in past its ends.
  static bool ascii_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  bool white_before(std::size_t pos) const {
    return pos == 0 ? ascii_white(before_) : is_unicode_whitespace_before(logical_, pos);
  }
  bool white_at(std::size_t pos) const {
    return pos >= logical_.size() ? ascii_white(after_) : is_unicode_whitespace_at(logical_, pos);
  }
  bool punct_before(std::size_t pos) const {
    return pos == 0 ? is_ascii_punctuation(before_) : is_punctuation_before(logical_, pos);
  }
  bool punct_at(std::size_t pos) const {
    return pos >= logical_.size() ? is_ascii_punctuation(after_) : is_punctuation_at(logical_, pos);
  }

  // --- logical text and mapping ------------------------------------------------------------
  void build_logical();
  std::size_t line_of(std::size_t lpos) const {
    // Lines are few per leaf on average; the cursor makes the common forward walk O(1). A
    // lookup behind the cursor, or far ahead of it, bisects: a paragraph of many lines whose
    // lookups go back and forth (code spans across line ends) stays linear.
    std::size_t i = line_cursor_;
    if (i < lstarts_.size() && lstarts_[i] <= lpos) {
      for (int step = 0; step < 8; ++step) {
        if (i + 1 >= lstarts_.size() || lstarts_[i + 1] > lpos) {
          line_cursor_ = i;
          return i;
        }
        ++i;
      }
    }
    const auto after = std::upper_bound(lstarts_.begin(), lstarts_.end(), lpos);
    i = after == lstarts_.begin() ? 0 : static_cast<std::size_t>(after - lstarts_.begin()) - 1;
    line_cursor_ = i;
    return i;
  }
  std::size_t src_start_of(std::size_t lpos) const {
    const std::size_t i = line_of(lpos);
    const InlineLine& line = (*lines_)[i];
    return std::min(line.start + (lpos - lstarts_[i]), line.end);
  }
  std::size_t src_end_of(std::size_t lpos) const {
    if (lpos == 0) return lines_->empty() ? 0 : (*lines_)[0].start;
    return src_start_of(lpos - 1) + 1;
  }
  // A view of the logical range as source text when it lies on one line, else stored.
  std::string_view slice(std::size_t ls, std::size_t le) {
    const std::size_t i = line_of(ls);
    if (le <= lstarts_[i] + ((*lines_)[i].end - (*lines_)[i].start)) {
      return cx_.text.substr((*lines_)[i].start + (ls - lstarts_[i]), le - ls);
    }
    return cx_.arena->store(std::string_view(logical_).substr(ls, le - ls));
  }

  // The source of a logical range as written: line ends as in the source, and each later
  // line from its raw start (its leading white space kept).
  std::string_view raw_slice(std::size_t ls, std::size_t le) {
    const std::size_t first = line_of(ls);
    const std::size_t last = line_of(le);
    if (first == last) return slice(ls, le);
    std::string out;
    const std::size_t from = src_start_of(ls);
    out.append(cx_.text.substr(from, (*lines_)[first].end - from));
    for (std::size_t i = first; i < last; ++i) {
      out.append(cx_.text.substr((*lines_)[i].end, (*lines_)[i].next - (*lines_)[i].end));
      const InlineLine& next = (*lines_)[i + 1];
      const std::size_t stop = i + 1 == last ? src_start_of(le) : next.end;
      const std::size_t from = stop == next.start ? next.closer_start : next.raw_start;
      out.append(cx_.text.substr(from, stop - from));
    }
    return cx_.arena->store(std::move(out));
  }

  // A label with its runs of white space (line ends included) as one space, ends trimmed;
  // a view of the source when that changes nothing.
  std::string_view collapsed_label(std::string_view label) {
    bool plain = true;
    for (std::size_t i = 0; i < label.size() && plain; ++i) {
      const char c = label[i];
      if (c == '\n' || c == '\t' || c == '\r') plain = false;
      if (c == ' ' && (i == 0 || i + 1 == label.size() || label[i + 1] == ' ')) plain = false;
    }
    const auto start = static_cast<std::size_t>(label.data() - logical_.data());
    if (plain) return slice(start, start + label.size());
    std::string out;
    bool space = false;
    for (char c : label) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        space = !out.empty();
        continue;
      }
      if (space) out.push_back(' ');
      space = false;
      out.push_back(c);
    }
    return cx_.arena->store(std::move(out));
  }

  // --- nodes -----------------------------------------------------------------------------------
  std::uint32_t push_node(NodeKind kind, std::size_t ls, std::size_t le) {
    Node n;
    n.kind = kind;
    n.ls = static_cast<std::uint32_t>(ls);
    n.le = static_cast<std::uint32_t>(le);
    nodes_.push_back(n);
    return static_cast<std::uint32_t>(nodes_.size() - 1);
  }
  void set_payload(Node& node, std::string_view payload) {
    node.link = static_cast<std::uint32_t>(payloads_.size());
    payloads_.push_back(payload);
  }
  void flush_text(std::size_t end) {
    if (text_start_ < end) push_node(NodeKind::kText, text_start_, end);
    text_start_ = end;
  }

  void line_end(std::size_t pos);
  void backticks(std::size_t& pos);
  void escaped_backtick(std::size_t& pos);
  void math(std::size_t& pos);
  void smart_quote(std::size_t& pos);
  void smart_ellipsis(std::size_t& pos);
  void smart_dashes(std::size_t& pos);
  std::size_t closer_after(std::size_t start, std::size_t length);
  void less_than(std::size_t& pos);
  void delimiter_run(std::size_t& pos);
  void close_bracket(std::size_t& pos);
  bool try_wiki_link(std::size_t close_pos);
  bool link_piece_before_pipe(std::uint32_t outer_node, std::size_t pipe_pos) const;
  std::uint32_t drop_pieces_before_text(std::uint32_t base, std::size_t keep_from);
  void push_bracket(Bracket bracket, std::size_t after) {
    bracket.wiki_below = after < logical_.size() && logical_[after] == '[' ? bracket.index
                         : brackets_.empty()                               ? kNoWiki
                                             : brackets_.back().wiki_below;
    bracket.links_made = links_made_;
    bracket.drops = drops_;
    bracket.matches_made = matches_.size();
    brackets_.push_back(bracket);
  }
  bool try_inline_link(std::size_t after, Link& link, std::size_t& end);
  void form_link(const Bracket& bracket, Link link, std::size_t close_pos, std::size_t end);
  std::string_view lookup_reference(std::string_view label, LinkType& type, std::string_view& title,
                                    bool& found, std::size_t src_start, std::size_t src_end,
                                    LinkType callback_type, std::string_view reference);

  // --- emphasis --------------------------------------------------------------------------------
  void remove_delim(std::int32_t d) {
    Delim& x = delims_[static_cast<std::size_t>(d)];
    if (x.prev >= 0) delims_[static_cast<std::size_t>(x.prev)].next = x.next;
    if (x.next >= 0) delims_[static_cast<std::size_t>(x.next)].prev = x.prev;
    if (delim_tail_ == d) delim_tail_ = x.prev;
  }
  void process_emphasis(std::int32_t bottom);

  // Emission, resumable so that a long leaf's events need not all be held at once.
  void begin_emit();

 public:
  // Appends events until `out` holds `limit` of them (or a few more: a node may give
  // several) or the leaf is done; true when it is done.
  bool emit_some(std::vector<Event>& out, std::size_t limit);

 private:
  InlineContext cx_;
  const std::vector<InlineLine>* lines_ = nullptr;
  LeafKind leaf_ = LeafKind::kParagraph;
  std::vector<Event>* out_ = nullptr;
  // Emission scratch.
  std::vector<std::uint32_t> by_opener_;
  std::vector<std::uint32_t> by_closer_;
  // The ranges of the open inline containers, which their end events repeat.
  std::vector<std::pair<std::size_t, std::size_t>> open_stack_;
  Event blank_;  // copied for each new event (see append_event)
  std::uint32_t emit_node_ = 0;  // the next node to emit
  std::size_t emit_oi_ = 0;      // the next match by opener, and by closer
  std::size_t emit_ci_ = 0;
  std::uint32_t emit_delim_from_ = kNone;  // where a run's texts go on, part way through

  // The leaf's lines joined by "\n": a view of the source for one line, else of the store.
  std::string_view logical_;
  std::string logical_store_;
  std::vector<std::size_t> lstarts_;
  mutable std::size_t line_cursor_ = 0;
  std::size_t text_start_ = 0;

  std::vector<Node> nodes_;
  std::vector<Delim> delims_;
  std::int32_t delim_tail_ = -1;
  std::vector<Bracket> brackets_;
  // Brackets that a "[" followed and that a "]" closed as text: a wiki link may still start
  // at one ("[[a]b]c]]" is one), until a link, footnote reference or wiki link around it
  // forms or a wiki link from it fails. Ordered by position, the last one nearest: a bracket
  // closed as text after the ghosts inside it goes below them ("[[![[]a]b]c]|]]" makes the
  // inner image first), so they are kept keyed by their node.
  class Ghosts {
   public:
    bool empty() const { return by_node_.empty(); }
    const Bracket& back() const { return std::prev(by_node_.end())->second; }
    void pop_back() { by_node_.erase(std::prev(by_node_.end())); }
    void add(const Bracket& bracket) { by_node_.insert_or_assign(bracket.node, bracket); }
    void clear() { by_node_.clear(); }
    // Forgets the ghosts after `node` (inside what formed around them).
    void drop_after(std::uint32_t node) {
      by_node_.erase(by_node_.upper_bound(node), by_node_.end());
    }

   private:
    std::map<std::uint32_t, Bracket> by_node_;
  };
  Ghosts ghosts_;
  // The end nodes of links and wiki links as they were made; some may have gone since (a
  // footnote reference or wiki link around them dropped them).
  std::vector<std::uint32_t> link_ends_;
  bool link_after(std::uint32_t node) {
    while (!link_ends_.empty() && (link_ends_.back() >= nodes_.size() ||
                                   nodes_[link_ends_.back()].kind != NodeKind::kLinkEnd)) {
      link_ends_.pop_back();
    }
    return !link_ends_.empty() && link_ends_.back() > node;
  }
  void drop_ghosts_after(std::uint32_t node) { ghosts_.drop_after(node); }
  std::uint64_t links_made_ = 0;    // link and image nodes made (autolinks are not counted)
  std::uint64_t drops_ = 0;         // times nodes that may hold links were dropped
  std::size_t inactive_below_ = 0;  // link openers below this stack index are inactive
  // Below this index image openers are inactive too (a footnote reference was made).
  std::size_t all_inactive_below_ = 0;
  std::vector<Link> links_;
  std::vector<std::string_view> payloads_;
  std::vector<Match> matches_;

  // The positions of "|" in the leaf, found on the first wiki link: a wiki image may hold
  // wiki images, and each looks for the first "|" in its target.
  bool pipes_indexed_ = false;
  std::vector<std::uint32_t> pipes_;

  // Code span closers: for each run length, the positions of runs of that length.
  bool runs_indexed_ = false;
  // Runs shorter than `kShortRuns` in vectors that keep their capacity from leaf to leaf;
  // longer ones in the maps.
  static constexpr std::size_t kShortRuns = 8;
  std::array<std::vector<std::size_t>, kShortRuns> short_runs_;
  std::array<std::size_t, kShortRuns> short_cursor_{};
  std::unordered_map<std::size_t, std::vector<std::size_t>> runs_;
  std::unordered_map<std::size_t, std::size_t> run_cursor_;
  // Inline HTML scans that found nothing from a position on find nothing from later ones.
  std::array<std::size_t, 8> html_fail_{};
  std::size_t plain_close_ = std::string::npos;
  char before_ = '\n';
  char after_ = '\n';
  // Logical offsets where a joined piece starts: text breaks there.
  std::vector<std::size_t> piece_starts_;
  // Math: the brace depth before each byte, and per depth the positions of "$" and "}".
  bool math_indexed_ = false;
  std::vector<std::int32_t> math_depth_;
  std::unordered_map<std::int32_t, std::vector<std::size_t>> math_events_;
  std::unordered_map<std::int32_t, std::size_t> math_cursor_;
  std::size_t no_shortcut_at_ = std::string::npos;
};

void InlineParser::build_logical() {
  html_fail_.fill(std::string::npos);
  // A leaf of one line (most headings, cells and short paragraphs) reads its source as it is.
  if (lines_->size() == 1 && !(*lines_)[0].joined) {
    const InlineLine& l = (*lines_)[0];
    lstarts_.push_back(0);
    logical_ = cx_.text.substr(l.start, l.end - l.start);
    return;
  }
  std::size_t total = 0;
  for (const InlineLine& l : *lines_) total += l.end - l.start + 1;
  logical_store_.reserve(total);
  lstarts_.reserve(lines_->size());
  for (std::size_t i = 0; i < lines_->size(); ++i) {
    const InlineLine& l = (*lines_)[i];
    if (l.joined) piece_starts_.push_back(logical_store_.size());
    lstarts_.push_back(logical_store_.size());
    logical_store_.append(cx_.text.substr(l.start, l.end - l.start));
    if (i + 1 < lines_->size() && !(*lines_)[i + 1].joined) logical_store_.push_back('\n');
  }
  logical_ = logical_store_;
}

// A line end inside the leaf: a hard break after two spaces or a backslash, else a soft one.
void InlineParser::line_end(std::size_t pos) {
  std::size_t j = pos;
  while (j > text_start_ && (logical_[j - 1] == ' ' || logical_[j - 1] == '\t')) --j;
  const std::size_t spaces = pos - j;
  flush_text(j);
  if (spaces >= 2) {
    push_node(NodeKind::kHardBreak, j, pos + 1);
  } else {
    push_node(NodeKind::kSoftBreak, pos, pos + 1);
  }
  text_start_ = pos + 1;
}

// The start of the next run of exactly `length` backticks after `start`, or npos. The runs
// are indexed once per leaf, and each length's cursor only moves forward.
std::size_t InlineParser::closer_after(std::size_t start, std::size_t length) {
  if (!runs_indexed_) {
    runs_indexed_ = true;
    for (std::size_t q = start; q < logical_.size();) {
      if (logical_[q] != '`') {
        const void* next = std::memchr(logical_.data() + q, '`', logical_.size() - q);
        if (next == nullptr) break;
        q = static_cast<std::size_t>(static_cast<const char*>(next) - logical_.data());
        continue;
      }
      const std::size_t rs = q;
      while (q < logical_.size() && logical_[q] == '`') ++q;
      if (q - rs < kShortRuns) {
        short_runs_[q - rs].push_back(rs);
      } else {
        runs_[q - rs].push_back(rs);
      }
    }
  }
  if (length < kShortRuns) {
    std::size_t& cursor = short_cursor_[length];
    const std::vector<std::size_t>& positions = short_runs_[length];
    while (cursor < positions.size() && positions[cursor] <= start) ++cursor;
    return cursor < positions.size() ? positions[cursor] : std::string::npos;
  }
  auto it = runs_.find(length);
  if (it == runs_.end()) return std::string::npos;
  std::size_t& cursor = run_cursor_[length];
  const std::vector<std::size_t>& positions = it->second;
  while (cursor < positions.size() && positions[cursor] <= start) ++cursor;
  return cursor < positions.size() ? positions[cursor] : std::string::npos;
}

void InlineParser::backticks(std::size_t& pos) {
  const std::size_t start = pos;
  std::size_t p = pos;
  while (p < logical_.size() && logical_[p] == '`') ++p;
  const std::size_t length = p - start;
  const std::size_t closer = closer_after(start, length);
  flush_text(start);
  if (closer == std::string::npos) {
    push_node(NodeKind::kText, start, p);
    pos = p;
    text_start_ = p;
    return;
  }
  // Content: each byte of a line end becomes a space (a CR LF gives two); then one space is
  // stripped from each end when both ends are spaces and the content is not all spaces.
  const bool has_newline = line_of(p) != line_of(closer);
  const std::uint32_t n = push_node(NodeKind::kCode, start, closer + length);
  std::string_view content;
  std::string built;
  if (has_newline) {
    // The lines as written (later lines keep their leading white space), each byte of a line
    // end read as a space.
    const std::size_t first = line_of(p);
    const std::size_t last = line_of(closer);
    const std::size_t src_p = src_start_of(p);
    built.append(cx_.text.substr(src_p, (*lines_)[first].end - src_p));
    for (std::size_t i = first; i < last; ++i) {
      built.append((*lines_)[i].next - (*lines_)[i].end >= 2 ? "  " : " ");
      const InlineLine& next = (*lines_)[i + 1];
      const std::size_t stop = i + 1 == last ? src_start_of(closer) : next.end;
      const std::size_t from = stop == next.start ? next.closer_start : next.raw_start;
      built.append(cx_.text.substr(from, stop - from));
    }
    content = built;
  } else {
    content = std::string_view(logical_).substr(p, closer - p);
  }
  std::size_t cs = 0;
  std::size_t ce = content.size();
  if (ce >= 2 && content.front() == ' ' && content.back() == ' ' &&
      content.find_first_not_of(' ') != std::string_view::npos) {
    ++cs;
    --ce;
  }
  if (has_newline) {
    set_payload(nodes_[n], cx_.arena->store(std::string(content.substr(cs, ce - cs))));
  } else {
    set_payload(nodes_[n], slice(p + cs, p + ce));
  }
  pos = closer + length;
  text_start_ = pos;
}

// An escaped backtick and the backticks right after it: when those open a code span, the
// escaped one is a text of its own; otherwise the whole run is one text.
void InlineParser::escaped_backtick(std::size_t& pos) {
  std::size_t p = pos;
  while (p < logical_.size() && logical_[p] == '`') ++p;
  if (p > pos && closer_after(pos, p - pos) != std::string::npos) {
    flush_text(pos);
    backticks(pos);
    return;
  }
  flush_text(p);
  pos = p;
}

// "$" opens inline math before a character that is not white space, up to the next "$" at the
// same brace depth when white space does not precede it; "$$" opens display math up to the
// next "$" at the same depth when another "$" follows that one. A "}" that closes a brace
// opened before the math, or no "$" at all, leaves the opener a text of its own and the scan
// goes on after it. Backslashes escape the next character inside math.
//
// Each brace depth keeps the positions of its "$" and "}" (found in one pass over the
// leaf), so an opener finds its end with a forward cursor: linear over the leaf.
void InlineParser::math(std::size_t& pos) {
  const std::string_view t = logical_;
  const std::size_t start = pos;
  if (!math_indexed_) {
    math_indexed_ = true;
    math_depth_.assign(t.size() + 1, 0);
    std::int32_t depth = 0;
    for (std::size_t q = 0; q < t.size(); ++q) {
      math_depth_[q] = depth;
      const char c = t[q];
      if (c == '\\' && q + 1 < t.size()) {
        math_depth_[q + 1] = depth;
        ++q;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}') {
        math_events_[depth].push_back(q);
        --depth;
      } else if (c == '$') {
        math_events_[depth].push_back(q);
      }
    }
    math_depth_[t.size()] = depth;
  }
  // The first "$" or "}" at the opener's depth after `from`.
  auto next_event = [&](std::size_t from, std::int32_t depth) -> std::size_t {
    auto it = math_events_.find(depth);
    if (it == math_events_.end()) return std::string::npos;
    std::size_t& cursor = math_cursor_[depth];
    const std::vector<std::size_t>& events = it->second;
    while (cursor < events.size() && events[cursor] < from) ++cursor;
    return cursor < events.size() ? events[cursor] : std::string::npos;
  };
  auto is_white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t end = std::string::npos;
  bool display = false;
  const std::int32_t depth = math_depth_[start];
  if (start + 1 < t.size() && t[start + 1] == '$') {
    const std::size_t q = next_event(start + 2, depth);
    if (q != std::string::npos && t[q] == '$' && q + 1 < t.size() && t[q + 1] == '$') {
      end = q + 2;
      display = true;
    }
  } else if (start + 1 < t.size() && !is_white(t[start + 1])) {
    const std::size_t q = next_event(start + 1, depth);
    if (q != std::string::npos && t[q] == '$' && !is_white(t[q - 1])) end = q + 1;
  }
  flush_text(start);
  if (end == std::string::npos) {
    push_node(NodeKind::kText, start, start + 1);
    pos = start + 1;
    text_start_ = pos;
    return;
  }
  const std::size_t marker = display ? 2 : 1;
  const std::uint32_t n =
      push_node(display ? NodeKind::kDisplayMath : NodeKind::kInlineMath, start, end);
  set_payload(nodes_[n], raw_slice(start + marker, end - marker));
  pos = end;
  text_start_ = pos;
}

// Smart punctuation: quotes pair like "_" delimiters (a closer takes only the nearest opener
// of its character, used or not); "..." is an ellipsis; runs of hyphens are em and en dashes,
// em dashes first and as few en dashes as possible.
void InlineParser::smart_quote(std::size_t& pos) {
  const std::size_t start = pos;
  const bool white_before = this->white_before(start);
  const bool white_after = white_at(start + 1);
  const bool punct_before = this->punct_before(start);
  const bool punct_after = punct_at(start + 1);
  const bool left = !white_after && (!punct_after || white_before || punct_before);
  const bool right = !white_before && (!punct_before || white_after || punct_after);
  flush_text(start);
  const std::uint32_t n = push_node(NodeKind::kQuote, start, start + 1);
  Node& node = nodes_[n];
  node.ch = logical_[start];
  // A single quote right after a link, an image or a bracket does not open.
  const char before = start > 0 ? logical_[start - 1] : ' ';
  node.can_open =
      left && (!right || punct_before) && !(node.ch == '\'' && (before == ']' || before == ')'));
  node.can_close = right && (!left || punct_after);
  node.count = 1;
  node.original = 1;
  if (node.can_open || node.can_close) {
    Delim d;
    d.node = n;
    d.prev = delim_tail_;
    delims_.push_back(d);
    const auto index = static_cast<std::int32_t>(delims_.size() - 1);
    if (delim_tail_ >= 0) delims_[static_cast<std::size_t>(delim_tail_)].next = index;
    delim_tail_ = index;
  }
  pos = start + 1;
  text_start_ = pos;
}

void InlineParser::smart_ellipsis(std::size_t& pos) {
  flush_text(pos);
  const std::uint32_t n = push_node(NodeKind::kOwnedText, pos, pos + 3);
  set_payload(nodes_[n], "\u2026");
  pos += 3;
  text_start_ = pos;
}

void InlineParser::smart_dashes(std::size_t& pos) {
  std::size_t p = pos;
  while (p < logical_.size() && logical_[p] == '-') ++p;
  const std::size_t n = p - pos;
  std::size_t em = 0;
  std::size_t en = 0;
  if (n % 3 == 0) {
    em = n / 3;
  } else if (n % 2 == 0) {
    en = n / 2;
  } else if (n % 3 == 2) {
    em = (n - 2) / 3;
    en = 1;
  } else {
    em = (n - 4) / 3;
    en = 2;
  }
  std::string dashes;
  for (std::size_t i = 0; i < em; ++i) dashes.append("\u2014");
  for (std::size_t i = 0; i < en; ++i) dashes.append("\u2013");
  flush_text(pos);
  const std::uint32_t node = push_node(NodeKind::kOwnedText, pos, p);
  set_payload(nodes_[node], cx_.arena->store(std::move(dashes)));
  pos = p;
  text_start_ = pos;
}

void InlineParser::less_than(std::size_t& pos) {
  const std::size_t start = pos;
  if (auto end = scan_autolink_uri(logical_, start)) {
    flush_text(start);
    const std::uint32_t n = push_node(NodeKind::kAutolink, start, *end);
    nodes_[n].ch = 'u';
    pos = *end;
    text_start_ = pos;
    return;
  }
  // An address cut by a cell's "\|" (whose backslash the cell's pieces leave out) is no
  // autolink: the backslash is no address character.
  const auto crosses_piece = [this](std::size_t from, std::size_t to) {
    const auto next = std::upper_bound(piece_starts_.begin(), piece_starts_.end(), from);
    return next != piece_starts_.end() && *next < to;
  };
  if (auto end = scan_autolink_email(logical_, start); end && !crosses_piece(start, *end)) {
    flush_text(start);
    const std::uint32_t n = push_node(NodeKind::kAutolink, start, *end);
    nodes_[n].ch = 'e';
    pos = *end;
    text_start_ = pos;
    return;
  }
  // Inline HTML. Scans that look for a closing sequence remember where they failed.
  int kind = 0;
  const char c = start + 1 < logical_.size() ? logical_[start + 1] : 0;
  if (c == '?') {
    kind = 1;
  } else if (c == '!') {
    kind = logical_.compare(start, 4, "<!--") == 0        ? 2
           : logical_.compare(start, 9, "<![CDATA[") == 0 ? 3
                                                          : 4;
  }
  std::optional<std::size_t> end;
  if (kind == 0 || html_fail_[kind] == std::string::npos || start < html_fail_[kind]) {
    end = scan_html_tag(logical_, start);
    // Only a missing closing sequence holds for every later opener of the kind; a declaration
    // fails at once when no letter follows "<!", which says nothing of later ones.
    const char name = start + 2 < logical_.size() ? logical_[start + 2] : 0;
    const bool letter = (name >= 'a' && name <= 'z') || (name >= 'A' && name <= 'Z');
    if (!end && kind != 0 && (kind != 4 || letter)) html_fail_[kind] = start;
  }
  flush_text(start);
  if (end) {
    const std::uint32_t n = push_node(NodeKind::kInlineHtml, start, *end);
    set_payload(nodes_[n], raw_slice(start, *end));
    pos = *end;
  } else {
    push_node(NodeKind::kText, start, start + 1);
    pos = start + 1;
  }
  text_start_ = pos;
}

void InlineParser::delimiter_run(std::size_t& pos) {
  const char ch = logical_[pos];
  const std::size_t start = pos;
  std::size_t p = pos;
  while (p < logical_.size() && logical_[p] == ch) ++p;
  const std::size_t length = p - start;
  if (ch == '~') {
    // "~" is subscript when that is on, else strikethrough; "~~" is strikethrough.
    const bool strike = cx_.options.has(Option::kStrikethrough);
    const bool sub = cx_.options.has(Option::kSubscript);
    if (length > 2 || (length == 2 && !strike) || (length == 1 && !strike && !sub)) {
      pos = p;
      return;
    }
  }
  if (ch == '^' && !cx_.options.has(Option::kSuperscript)) {
    pos = p;
    return;
  }
  const bool white_before = this->white_before(start);
  const bool white_after = white_at(p);
  const bool punct_before = this->punct_before(start);
  const bool punct_after = punct_at(p);
  const bool left = !white_after && (!punct_after || white_before || punct_before);
  const bool right = !white_before && (!punct_before || white_after || punct_after);
  bool can_open = left;
  bool can_close = right;
  // "_" and a single "~" may not open or close inside a word; "*" and "~~" may, and "~~"
  // opens before any character that is not white space.
  if (ch == '~' && length == 2) can_open = !white_after;
  if (ch == '_' || ch == '^' || (ch == '~' && length == 1)) {
    can_open = left && (!right || punct_before);
    can_close = right && (!left || punct_after);
  }
  // A "~" run right after an escaped "~" may always close (the reference's reading).
  if (ch == '~' && start >= 2 && logical_[start - 1] == '~' && logical_[start - 2] == '\\') {
    can_close = true;
  }
  // In a table cell a pipe right before the run (or the row's start) reads as the start of
  // the text: the run may open, even right before the closing pipe, but not close. A pipe
  // right after it reads as the end of the text: it may close but not open.
  if (leaf_ == LeafKind::kTableCell) {
    if (start == 0 && before_ == '|') {
      can_open = !white_after;
      can_close = false;
    } else if (p >= logical_.size() && after_ == '|') {
      can_open = false;
      can_close = !white_before;
    }
  }
  if (!can_open && !can_close) {
    pos = p;
    return;
  }
  flush_text(start);
  const std::uint32_t n = push_node(NodeKind::kDelim, start, p);
  Node& node = nodes_[n];
  node.ch = ch;
  node.can_open = can_open;
  node.can_close = can_close;
  node.count = static_cast<std::uint32_t>(length);
  node.original = static_cast<std::uint32_t>(length);
  Delim d;
  d.node = n;
  d.prev = delim_tail_;
  delims_.push_back(d);
  const auto index = static_cast<std::int32_t>(delims_.size() - 1);
  if (delim_tail_ >= 0) delims_[static_cast<std::size_t>(delim_tail_)].next = index;
  delim_tail_ = index;
  pos = p;
  text_start_ = p;
}

void InlineParser::process_emphasis(std::int32_t bottom) {
  // openers_bottom per (character, closer can open, length mod 3).
  std::array<std::int32_t, 4 * 2 * 3> openers_bottom;
  openers_bottom.fill(bottom);
  auto char_index = [](char c) { return c == '*' ? 0 : c == '_' ? 1 : c == '~' ? 2 : 3; };
  // Quotes never pair with emphasis delimiters: a "*" closer skips them below.
  std::int32_t closer =
      bottom >= 0 ? delims_[static_cast<std::size_t>(bottom)].next : (delims_.empty() ? -1 : 0);
  if (bottom < 0) {
    // The first delimiter still linked: walk from the tail back to the head.
    closer = delim_tail_;
    while (closer >= 0 && delims_[static_cast<std::size_t>(closer)].prev >= 0) {
      closer = delims_[static_cast<std::size_t>(closer)].prev;
    }
  }
  // The nearest quote that may open, per character ("'" then "\""), among the delimiters
  // passed: quotes are never removed from between a pair, so the walk keeps it.
  std::array<std::int32_t, 2> quote_opener{-1, -1};
  while (closer >= 0) {
    Delim& cd = delims_[static_cast<std::size_t>(closer)];
    Node& cn = nodes_[cd.node];
    if (!cn.can_close) {
      if (cn.kind == NodeKind::kQuote && cn.can_open) quote_opener[cn.ch == '"'] = closer;
      closer = cd.next;
      continue;
    }
    // Tildes and carets keep one bottom between them whatever their length (a caret closer
    // that found no opener stops a tilde closer's search there too).
    const std::size_t key = cn.ch == '~' || cn.ch == '^'
                                ? static_cast<std::size_t>(char_index('~') * 6)
                                : static_cast<std::size_t>(char_index(cn.ch) * 6 +
                                                           (cn.can_open ? 3 : 0) + cn.original % 3);
    if (cn.kind == NodeKind::kQuote) {
      // The nearest opening quote of the same character decides: paired already, or paired
      // now.
      const std::int32_t opener = quote_opener[cn.ch == '"'];
      bool paired = false;
      if (opener >= 0) {
        Node& on = nodes_[delims_[static_cast<std::size_t>(opener)].node];
        if (on.quote == 0) {
          paired = true;
          on.quote = 1;
          cn.quote = 2;
          // The delimiters between stay: quotes of the other kind and emphasis still pair
          // across this pair.
        }
      }
      // An unpaired closer that may also open stays for a later closer.
      const std::int32_t next = cd.next;
      if (paired || !cn.can_open) {
        remove_delim(closer);
      } else {
        quote_opener[cn.ch == '"'] = closer;
      }
      closer = next;
      continue;
    }
    std::int32_t opener = cd.prev;
    bool found = false;
    // The bottom is a place in the run, not a delimiter: one that paired and left still
    // keeps the openers before it out.
    while (opener >= 0 && opener != bottom && opener > openers_bottom[key]) {
      const Delim& od = delims_[static_cast<std::size_t>(opener)];
      const Node& on = nodes_[od.node];
      if (on.can_open && on.ch == cn.ch && on.kind == NodeKind::kDelim) {
        bool ok = true;
        if (cn.ch == '~') {
          // A "~" closer pairs only with an opener of the same length; the openers of
          // another length between are passed over.
          ok = on.count == cn.count;
        } else if ((cn.can_open || on.can_close) && (on.original + cn.original) % 3 == 0 &&
                   !(on.original % 3 == 0 && cn.original % 3 == 0)) {
          ok = false;
        }
        if (ok) {
          found = true;
          break;
        }
      }
      opener = od.prev;
    }
    if (!found) {
      openers_bottom[key] = cd.prev;
      const std::int32_t next = cd.next;
      if (!cn.can_open) remove_delim(closer);
      closer = next;
      continue;
    }
    Delim& od = delims_[static_cast<std::size_t>(opener)];
    Node& on = nodes_[od.node];
    std::uint32_t use = 1;
    Tag tag = Tag::kEmphasis;
    if (cn.ch == '~') {
      use = cn.count;
      tag = use == 1 && cx_.options.has(Option::kSubscript) ? Tag::kSubscript : Tag::kStrikethrough;
    } else if (cn.ch == '^') {
      // Pairs like "*": two at a time where both runs have two, each a superscript.
      use = cn.count >= 2 && on.count >= 2 ? 2 : 1;
      tag = Tag::kSuperscript;
    } else if (cn.count >= 2 && on.count >= 2) {
      use = 2;
      tag = Tag::kStrong;
    }
    Match m;
    m.tag = tag;
    m.opener = od.node;
    m.closer = cd.node;
    m.ls = on.le - on.open_used - use;
    m.le = cn.ls + cn.close_used + use;
    matches_.push_back(m);
    on.count -= use;
    on.open_used += use;
    cn.count -= use;
    cn.close_used += use;
    // Delimiters between the two can no longer pair, except quotes: they pair across
    // emphasis.
    std::int32_t between = od.next;
    while (between >= 0 && between != closer) {
      const std::int32_t next = delims_[static_cast<std::size_t>(between)].next;
      if (nodes_[delims_[static_cast<std::size_t>(between)].node].kind != NodeKind::kQuote) {
        remove_delim(between);
      }
      between = next;
    }
    if (on.count == 0) remove_delim(opener);
    if (cn.count == 0) {
      const std::int32_t next = cd.next;
      remove_delim(closer);
      closer = next;
    }
  }
  // Everything above the bottom is done with.
  while (delim_tail_ >= 0 && delim_tail_ != bottom) remove_delim(delim_tail_);
}

bool InlineParser::try_inline_link(std::size_t after, Link& link, std::size_t& end) {
  const std::string_view t = logical_;
  if (after >= t.size() || t[after] != '(') return false;
  auto skip = [&](std::size_t p) {
    while (p < t.size() && (t[p] == ' ' || t[p] == '\t' || t[p] == '\n')) ++p;
    return p;
  };
  // A destination or title without escapes or references is a view of the source.
  auto resolved = [&](std::size_t from, std::size_t to) -> std::string_view {
    const std::string_view raw = t.substr(from, to - from);
    // A plain loop: `find_first_of` calls memchr over its set once per byte of `raw`.
    bool plain = true;
    for (const char c : raw) plain &= c != '\\' && c != '&';
    if (plain) return slice(from, to);
    std::string out;
    append_unescaped(out, raw);
    return cx_.arena->store(std::move(out));
  };
  std::size_t p = skip(after + 1);
  std::string_view destination;
  if (p < t.size() && t[p] != ')') {
    auto dest = scan_link_destination(t, p);
    if (!dest) return false;
    destination = resolved(dest->text_start, dest->text_end);
    p = dest->end;
  }
  const std::size_t before_ws = p;
  p = skip(p);
  std::string_view title;
  if (p < t.size() && p > before_ws && (t[p] == '"' || t[p] == '\'' || t[p] == '(')) {
    auto ti = scan_link_title(t, p);
    if (!ti) return false;
    title = resolved(ti->text_start, ti->text_end);
    p = skip(ti->end);
  }
  if (p >= t.size() || t[p] != ')') return false;
  link.type = LinkType::kInline;
  link.destination = destination;
  link.title = title;
  end = p + 1;
  return true;
}

void InlineParser::form_link(const Bracket& bracket, Link link, std::size_t close_pos,
                             std::size_t end) {
  link.image = bracket.image;
  link.ls = nodes_[bracket.node].ls;
  if (link.le == 0) link.le = static_cast<std::uint32_t>(end);
  const auto id = static_cast<std::uint32_t>(links_.size());
  links_.push_back(link);
  ++links_made_;
  Node& open = nodes_[bracket.node];
  open.kind = NodeKind::kLinkStart;
  open.link = id;
  flush_text(close_pos);
  const std::uint32_t close = push_node(NodeKind::kLinkEnd, close_pos, end);
  nodes_[close].link = id;
  link_ends_.push_back(close);
  process_emphasis(bracket.delim_tail);
  brackets_.pop_back();
  drop_ghosts_after(bracket.node);
  // A link leaves every opener before it inactive; an image only drops its own place (a
  // link inside it may have left the mark there).
  inactive_below_ = bracket.image ? std::min(inactive_below_, brackets_.size()) : brackets_.size();
  all_inactive_below_ = std::min(all_inactive_below_, brackets_.size());
  text_start_ = end;
}

// Whether a link inside a wiki image's target has a piece of its text, or its end, before the
// "|" at `pipe_pos` while it goes on past it: the link would lose that piece when cut there.
bool InlineParser::link_piece_before_pipe(std::uint32_t outer_node, std::size_t pipe_pos) const {
  bool straddling = false;
  for (std::uint32_t i = outer_node + 1; i < nodes_.size();) {
    const Node& n = nodes_[i];
    if (n.kind == NodeKind::kDropped) {
      i = n.count;
      continue;
    }
    if (n.ls >= pipe_pos) break;
    ++i;
    if (straddling) return true;
    straddling = n.kind == NodeKind::kLinkStart && links_[n.link].le > pipe_pos;
  }
  return false;
}

// Marks the pieces of a wiki link from `base` that lie before its text (which starts at
// `keep_from`) dropped where they stand (a wiki image may hold wiki images: moving the text's
// pieces at each would be quadratic); a piece that the "|" cuts keeps its part after it:
// text, code, math, inline HTML and a link are cut there (code and math keep their whole
// payload; inline HTML is its slice), an autolink stays whole, and what else began before the
// "|" is dropped. Runs dropped before are stepped over; returns the node where the text
// starts.
std::uint32_t InlineParser::drop_pieces_before_text(std::uint32_t base, std::size_t keep_from) {
  enum class Keep : std::uint8_t { kDrop, kWhole, kCut };
  const auto keep_of = [this, keep_from](const Node& n) {
    if (n.ls >= keep_from) return Keep::kWhole;
    if (n.kind == NodeKind::kLinkStart && links_[n.link].le > keep_from) return Keep::kCut;
    if (n.le <= keep_from) return Keep::kDrop;
    switch (n.kind) {
      case NodeKind::kText:
      case NodeKind::kCode:
      case NodeKind::kInlineMath:
      case NodeKind::kDisplayMath:
      case NodeKind::kInlineHtml: return Keep::kCut;
      case NodeKind::kAutolink: return Keep::kWhole;
      default: return Keep::kDrop;
    }
  };
  std::uint32_t i = base;
  while (i < nodes_.size()) {
    Node& n = nodes_[i];
    if (n.kind == NodeKind::kDropped) {
      i = n.count;
      continue;
    }
    if (n.ls >= keep_from) break;
    const Keep keep = keep_of(n);
    if (keep == Keep::kDrop) {
      n.kind = NodeKind::kDropped;
      n.count = i + 1;
    } else if (keep == Keep::kCut) {
      n.ls = static_cast<std::uint32_t>(keep_from);
      if (n.kind == NodeKind::kInlineHtml) set_payload(n, raw_slice(n.ls, n.le));
      if (n.kind == NodeKind::kLinkStart) links_[n.link].ls = n.ls;
    }
    ++i;
  }
  // An escape right after the "|" keeps its backslash: the text starts at the backslash.
  if (i < nodes_.size() && nodes_[i].kind == NodeKind::kText && nodes_[i].ls == keep_from + 1 &&
      logical_[keep_from] == '\\') {
    nodes_[i].ls = static_cast<std::uint32_t>(keep_from);
  }
  return i;
}

// "[[target]]" or "[[target|text]]" (and "![[...]]"), decided at the first "]" of "]]": the
// text after the "|" is read as a link text, the rest stays as written.
bool InlineParser::try_wiki_link(std::size_t close_pos) {
  // The outer bracket: the nearest open one that a "[" follows, whatever brackets opened
  // after it, unless a wiki link from it failed already. (The walk past failed ones is
  // bounded, and its answer kept on the top bracket, so runs of them stay linear.)
  std::uint32_t outer_index = brackets_.empty() ? kNoWiki : brackets_.back().wiki_below;
  for (int skipped = 0; outer_index != kNoWiki &&
                        (brackets_[outer_index].wiki_failed || brackets_[outer_index].spent);
       ++skipped) {
    if (skipped == 64) {
      outer_index = kNoWiki;
      break;
    }
    outer_index = outer_index > 0 ? brackets_[outer_index - 1].wiki_below : kNoWiki;
  }
  if (!brackets_.empty()) brackets_.back().wiki_below = outer_index;
  // The nearer of that bracket and the last ghost. A ghost that fails here fails for good
  // (what stops it stays inside it), so it goes.
  const bool from_ghost =
      !ghosts_.empty() &&
      (outer_index == kNoWiki || ghosts_.back().node > brackets_[outer_index].node);
  if (outer_index == kNoWiki && !from_ghost) return false;
  const Bracket outer = from_ghost ? ghosts_.back() : brackets_[outer_index];
  const auto give_up = [&] {
    if (from_ghost) {
      ghosts_.pop_back();
    } else {
      brackets_[outer_index].wiki_failed = true;
    }
    return false;
  };
  // The target starts after an escape's backslash right after the brackets ("[[\\_]]" links
  // to "_"), as the escaped piece does.
  std::size_t content_start = nodes_[outer.node].le + 1;
  if (content_start + 1 < close_pos && logical_[content_start] == '\\' &&
      is_ascii_punctuation(logical_[content_start + 1])) {
    ++content_start;
  }
  // Whether the outer bracket is still active does not matter: a link inside (which would
  // have left it inactive) is looked for below, and a footnote reference inside leaves a
  // wiki link whole.
  // A wiki link holds no link (an autolink it may). A wiki image may, as an image may (its
  // brackets stay active around one), unless the link was made from its own inner "[":
  // "![[a](u)]]" is a link.
  // Link nodes made since the outer bracket opened lie after it; only a drop since then asks
  // for a look.
  if (outer.image) {
    const std::uint32_t inner = outer.node + 1;
    if (inner < nodes_.size() && nodes_[inner].kind == NodeKind::kLinkStart) {
      return from_ghost ? give_up() : false;
    }
  } else if (links_made_ != outer.links_made && (drops_ == outer.drops || link_after(outer.node))) {
    // A link inside: this "]]" closes nothing, and the next one looks past this bracket.
    return give_up();
  }
  if (content_start > close_pos) return false;
  if (!pipes_indexed_) {
    pipes_.clear();
    for (std::size_t p = logical_.find('|'); p != std::string::npos; p = logical_.find('|', p + 1)) {
      pipes_.push_back(static_cast<std::uint32_t>(p));
    }
    pipes_indexed_ = true;
  }
  const auto first_pipe = std::lower_bound(pipes_.begin(), pipes_.end(), content_start);
  const std::size_t pipe = first_pipe != pipes_.end() && *first_pipe < close_pos
                               ? *first_pipe - content_start
                               : std::string_view::npos;
  const std::size_t dest_length = pipe == std::string_view::npos ? close_pos - content_start : pipe;
  if (dest_length == 0) return give_up();
  if (outer.image && pipe != std::string_view::npos && links_made_ != outer.links_made) {
    // A link that goes on past the "|" is cut there, its range with it (a wiki link whose
    // own text starts after the "|"); one with a piece of its text or its end before the
    // "|" would lose it: no wiki image then. (Marked failed, so this walk is made once per
    // outer bracket.)
    if (link_piece_before_pipe(outer.node, content_start + pipe)) return give_up();
  }
  Link link;
  link.type = LinkType::kWikiLink;
  link.image = outer.image;
  link.pothole = pipe != std::string_view::npos;
  link.destination = raw_slice(content_start, content_start + dest_length);
  link.ls = nodes_[outer.node].ls;
  link.le = static_cast<std::uint32_t>(close_pos + 2);
  const auto id = static_cast<std::uint32_t>(links_.size());
  links_.push_back(link);
  ++links_made_;
  flush_text(close_pos);
  // Nodes before the text (all of them without a "|") are dropped, with their delimiters.
  const std::size_t keep_from = link.pothole ? content_start + pipe + 1 : close_pos;
  const std::uint32_t base = outer.node + 1;
  if (!link.pothole) {
    // All of it goes, with its delimiters and the emphasis paired inside links in it.
    nodes_.resize(base);
    matches_.resize(outer.matches_made);
  } else {
    const std::uint32_t i = drop_pieces_before_text(base, keep_from);
    // The same walk again points every dropped node it meets past the whole run.
    for (std::uint32_t j = base; j < i;) {
      Node& n = nodes_[j];
      j = n.kind == NodeKind::kDropped ? n.count : j + 1;
      if (n.kind == NodeKind::kDropped) n.count = i;
    }
  }
  // Delimiters whose pieces went are unlinked.
  for (std::int32_t d = delim_tail_; d >= 0 && d != outer.delim_tail;) {
    const Delim& x = delims_[static_cast<std::size_t>(d)];
    const std::int32_t prev = x.prev;
    if (x.node >= nodes_.size() || nodes_[x.node].kind == NodeKind::kDropped) remove_delim(d);
    d = prev;
  }
  Node& open = nodes_[outer.node];
  open.kind = NodeKind::kLinkStart;
  open.link = id;
  if (!link.pothole) {
    const std::uint32_t t = push_node(NodeKind::kText, content_start, close_pos);
    set_payload(nodes_[t], raw_slice(content_start, close_pos));
    nodes_[t].kind = NodeKind::kOwnedText;
  } else if (keep_from == close_pos) {
    push_node(NodeKind::kText, close_pos, close_pos);
  }
  const std::uint32_t close = push_node(NodeKind::kLinkEnd, close_pos, close_pos + 2);
  nodes_[close].link = id;
  link_ends_.push_back(close);
  process_emphasis(outer.delim_tail);
  // The outer bracket stays, spent, as the last open one: the first "]" after the wiki link
  // closes it as text (one "]" too many after "![x[[a]]" still leaves the image open). A
  // ghost comes back as that bracket, above those opened before it.
  drop_ghosts_after(outer.node);
  if (from_ghost) {
    ghosts_.pop_back();
    while (!brackets_.empty() && brackets_.back().node > outer.node) brackets_.pop_back();
    brackets_.push_back(outer);
    brackets_.back().index = static_cast<std::uint32_t>(brackets_.size() - 1);
    brackets_.back().wiki_below = brackets_.back().index;
  } else {
    brackets_.resize(outer_index + 1);
  }
  brackets_.back().spent = true;
  inactive_below_ = std::min(inactive_below_, brackets_.size());
  all_inactive_below_ = std::min(all_inactive_below_, brackets_.size());
  // Like a link, a wiki link or image leaves the link openers before it inactive, not image
  // openers.
  inactive_below_ = brackets_.size();
  text_start_ = close_pos + 2;
  return true;
}

void InlineParser::close_bracket(std::size_t& pos) {
  const std::size_t close_pos = pos;
  // (An inactive or spent bracket, or a ghost, may still close a wiki link around it.)
  if (cx_.options.has(Option::kWikiLinks) && close_pos + 1 < logical_.size() &&
      logical_[close_pos + 1] == ']' && (!brackets_.empty() || !ghosts_.empty()) &&
      try_wiki_link(close_pos)) {
    pos = close_pos + 2;
    return;
  }
  if (brackets_.empty()) {
    flush_text(close_pos);
    push_node(NodeKind::kCloseBracket, close_pos, close_pos + 1);
    pos = close_pos + 1;
    text_start_ = pos;
    return;
  }
  const Bracket bracket = brackets_.back();
  const bool active = !bracket.spent && ((bracket.image && bracket.index >= all_inactive_below_) ||
                                          bracket.index >= inactive_below_);
  auto fail = [&](std::size_t resume) {
    const Bracket& top = brackets_.back();
    if (cx_.options.has(Option::kWikiLinks) && top.wiki_below == top.index && !top.wiki_failed &&
        !top.spent) {
      ghosts_.add(top);
    }
    brackets_.pop_back();
    inactive_below_ = std::min(inactive_below_, brackets_.size());
    all_inactive_below_ = std::min(all_inactive_below_, brackets_.size());
    flush_text(close_pos);
    push_node(NodeKind::kCloseBracket, close_pos, close_pos + 1);
    pos = close_pos + 1;
    text_start_ = pos;
    (void)resume;
  };
  if (!active) {
    fail(close_pos + 1);
    return;
  }
  const std::size_t after = close_pos + 1;
  Link link;
  std::size_t end = 0;
  if (try_inline_link(after, link, end)) {
    form_link(bracket, link, close_pos, end);
    pos = end;
    return;
  }
  // References.
  const std::size_t text_start = nodes_[bracket.node].le;
  const std::string_view raw_text(logical_.data() + text_start, close_pos - text_start);
  std::string_view label;
  LinkType type = LinkType::kShortcut;
  std::size_t ref_end = after;
  std::size_t range_end = after;
  bool label_valid = false;
  const bool footnote_label = cx_.options.has(Option::kFootnotes) && after + 1 < logical_.size() &&
                              logical_[after] == '[' && logical_[after + 1] == '^';
  if (after < logical_.size() && logical_[after] == '[' && !footnote_label) {
    if (auto le = scan_link_label(logical_, after)) {
      label = std::string_view(logical_.data() + after + 1, *le - after - 2);
      type = LinkType::kReference;
      ref_end = *le;
      range_end = *le;
      label_valid = true;
    } else if (after + 1 < logical_.size() && logical_[after + 1] == ']') {
      type = LinkType::kCollapsed;
      ref_end = after + 2;
      range_end = after;
    }
  }
  if (type != LinkType::kReference) {
    label = raw_text;
    label_valid = false;
    if (!raw_text.empty() && raw_text.size() <= 999) {
      // The link text must be a valid label: no unescaped brackets, something not blank.
      std::string probe;
      probe.reserve(raw_text.size() + 2);
      probe.push_back('[');
      probe.append(raw_text);
      probe.push_back(']');
      if (auto le = scan_link_label(probe, 0); le && *le == probe.size()) label_valid = true;
    }
  }
  // Footnote references: "[^label]" (or "[^label][]") with a definition; an image's "!"
  // stays text before one. A "^" label that names no definition is plain text, never a
  // link; one blank after the "^", or going over a line end, is an ordinary link label.
  if ((type == LinkType::kShortcut || type == LinkType::kCollapsed) &&
      cx_.options.has(Option::kFootnotes) && raw_text.size() > 1 && raw_text[0] == '^' &&
      raw_text.find_first_not_of(" \t", 1) != std::string_view::npos &&
      raw_text.find('\n') == std::string_view::npos) {
    const std::string key = normalize_label(raw_text.substr(1));
    bool defined = false;
    if (label_valid && cx_.footnote_keys != nullptr) {
      defined = std::binary_search(cx_.footnote_keys->begin(), cx_.footnote_keys->end(), key);
    }
    if (!defined) {
      fail(after);
      return;
    }
    brackets_.pop_back();
    // A footnote reference leaves every opener before it inactive, an image's too.
    inactive_below_ = brackets_.size();
    all_inactive_below_ = brackets_.size();
    // Nodes inside the label are dropped by shrinking the list back to the opener.
    nodes_.resize(bracket.node + 1);
    drop_ghosts_after(bracket.node);
    ++drops_;
    while (delim_tail_ >= 0 && delims_[static_cast<std::size_t>(delim_tail_)].node > bracket.node) {
      remove_delim(delim_tail_);
    }
    std::uint32_t reference = bracket.node;
    if (bracket.image) {
      nodes_[reference].kind = NodeKind::kText;
      nodes_[reference].le = nodes_[reference].ls + 1;
      reference = push_node(NodeKind::kText, nodes_[reference].ls + 1, after);
    }
    Node& open = nodes_[reference];
    open.kind = NodeKind::kFootnoteReference;
    open.le = static_cast<std::uint32_t>(after);
    set_payload(open, detail::footnote_label(slice(text_start + 1, close_pos), *cx_.arena));
    pos = after;
    text_start_ = pos;
    return;
  }
  if (bracket.after_failed_label && type != LinkType::kReference) label_valid = false;
  if (label_valid) {
    const std::size_t src_start = src_start_of(nodes_[bracket.node].ls);
    const std::size_t src_end = src_end_of(range_end);
    const ReferenceDefinition* def =
        cx_.definitions != nullptr ? cx_.definitions->find(label) : nullptr;
    // The label as the events and the callback tell it: white space runs as one space.
    const std::string_view id = collapsed_label(label);
    if (def != nullptr) {
      link.type = type;
      link.destination = def->destination;
      link.title = def->title ? *def->title : std::string_view();
      link.id = id;
      link.le = static_cast<std::uint32_t>(range_end);
      form_link(bracket, link, close_pos, ref_end);
      pos = ref_end;
      return;
    }
    if (cx_.broken_link != nullptr && *cx_.broken_link) {
      BrokenLink broken;
      broken.start = src_start;
      broken.end = src_end;
      broken.link_type = type;
      broken.reference = id;
      if (auto answer = (*cx_.broken_link)(broken)) {
        link.type = type == LinkType::kReference   ? LinkType::kReferenceUnknown
                    : type == LinkType::kCollapsed ? LinkType::kCollapsedUnknown
                                                   : LinkType::kShortcutUnknown;
        link.destination = cx_.arena->store(std::move(answer->destination));
        link.title = cx_.arena->store(std::move(answer->title));
        link.id = id;
        link.le = static_cast<std::uint32_t>(range_end);
        form_link(bracket, link, close_pos, ref_end);
        pos = ref_end;
        return;
      }
    }
  }
  fail(after);
  // The label of a full reference that resolved nothing may still open an inline link or a
  // full reference, but not a shortcut or collapsed one.
  if (type == LinkType::kReference && label_valid) no_shortcut_at_ = after;
}

namespace {

constexpr std::string_view kSpecialBytes = "\n\\&`<*_~[!]$^";
constexpr std::string_view kSmartBytes = "'\".-";

constexpr std::array<bool, 256> special_table(bool smart) {
  std::array<bool, 256> special{};
  for (char c : kSpecialBytes) special[static_cast<unsigned char>(c)] = true;
  if (smart) {
    for (char c : kSmartBytes) special[static_cast<unsigned char>(c)] = true;
  }
  return special;
}
constexpr std::array<bool, 256> kSpecial = special_table(false);
constexpr std::array<bool, 256> kSpecialSmart = special_table(true);

#if defined(__SSE2__)
// The bytes of `v` that the inline pass looks at, one bit each. "[", "\\", "]", "^", "_" and
// "`" are the range 0x5B..0x60, told by one unsigned comparison; the others one by one.
[[gnu::always_inline]] inline unsigned special_mask(__m128i v, bool smart) {
  const __m128i from_bracket = _mm_sub_epi8(v, _mm_set1_epi8('['));
  __m128i hit = _mm_cmpeq_epi8(_mm_min_epu8(from_bracket, _mm_set1_epi8('`' - '[')), from_bracket);
  for (char c : {'\n', '&', '<', '*', '~', '!', '$'}) {
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
  }
  if (smart) {
    for (char c : kSmartBytes) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// The first byte at or after `pos` (before `stop`) that the inline pass looks at: sixteen
// bytes at a time where the processor compares them at once, the last few as the sixteen
// that end at `stop` when the text holds that many.
std::size_t skip_plain(const char* s, std::size_t pos, std::size_t stop, bool smart) {
#if defined(__SSE2__)
  while (pos + 16 <= stop) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + pos));
    const unsigned mask = special_mask(v, smart);
    if (mask != 0) return pos + static_cast<std::size_t>(__builtin_ctz(mask));
    pos += 16;
  }
  if (pos < stop && stop >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + stop - 16));
    // The bytes before `pos` were looked at already.
    const unsigned mask = special_mask(v, smart) & (~0u << (16 - (stop - pos)));
    return mask != 0 ? stop - 16 + static_cast<std::size_t>(__builtin_ctz(mask)) : stop;
  }
#endif
  const std::array<bool, 256>& special = smart ? kSpecialSmart : kSpecial;
  while (pos < stop && !special[static_cast<unsigned char>(s[pos])]) ++pos;
  return pos;
}

}  // namespace

void InlineParser::run() {
  build_logical();
  const std::string_view t = logical_;
  const bool smart = cx_.options.has(Option::kSmartPunctuation);
  const bool footnotes = cx_.options.has(Option::kFootnotes);
  (void)footnotes;
  std::size_t pos = 0;
  text_start_ = 0;
  std::size_t piece = 0;
  while (pos < t.size()) {
    // Text breaks where a joined piece starts.
    while (piece < piece_starts_.size() && piece_starts_[piece] < pos) ++piece;
    if (piece < piece_starts_.size() && piece_starts_[piece] == pos) {
      flush_text(pos);
      ++piece;
    }
    const char c = t[pos];
    switch (c) {
      case '\n':
        line_end(pos);
        ++pos;
        break;
      case '\\':
        if (pos + 1 < t.size() && t[pos + 1] == '\n') {
          flush_text(pos);
          push_node(NodeKind::kHardBreak, pos, pos + 2);
          pos += 2;
          text_start_ = pos;
        } else if (pos + 1 < t.size() && is_ascii_punctuation(t[pos + 1])) {
          flush_text(pos);
          text_start_ = pos + 1;
          pos += 2;
          if (t[pos - 1] == '`') escaped_backtick(pos);
        } else {
          ++pos;
        }
        break;
      case '&':
        if (auto m = scan_entity(t, pos)) {
          flush_text(pos);
          const std::uint32_t n = push_node(NodeKind::kOwnedText, pos, m->end);
          if (!m->named.empty()) {
            set_payload(nodes_[n], m->named);
          } else {
            std::string s;
            append_entity(s, *m);
            set_payload(nodes_[n], cx_.arena->store(std::move(s)));
          }
          pos = m->end;
          text_start_ = pos;
        } else {
          ++pos;
        }
        break;
      case '`':
        backticks(pos);
        break;
      case '<':
        // "<" before a backslash opens nothing and stays in the text, also before a cell's
        // "\|" (whose backslash the cell's pieces leave out).
        if ((pos + 1 < t.size() && t[pos + 1] == '\\') ||
            (piece < piece_starts_.size() && piece_starts_[piece] == pos + 1)) {
          ++pos;
        } else {
          less_than(pos);
        }
        break;
      case '*':
      case '_':
      case '~':
      case '^':
        delimiter_run(pos);
        break;
      case '$':
        if (cx_.options.has(Option::kMath)) {
          math(pos);
        } else {
          ++pos;
        }
        break;
      case '[': {
        flush_text(pos);
        const std::uint32_t n = push_node(NodeKind::kOpenBracket, pos, pos + 1);
        Bracket b;
        b.node = n;
        b.delim_tail = delim_tail_;
        b.index = static_cast<std::uint32_t>(brackets_.size());
        b.after_failed_label = pos == no_shortcut_at_;
        push_bracket(b, pos + 1);
        ++pos;
        text_start_ = pos;
        break;
      }
      case '!':
        if (pos + 1 < t.size() && t[pos + 1] == '[') {
          flush_text(pos);
          const std::uint32_t n = push_node(NodeKind::kOpenImage, pos, pos + 2);
          Bracket b;
          b.node = n;
          b.image = true;
          b.delim_tail = delim_tail_;
          b.index = static_cast<std::uint32_t>(brackets_.size());
          push_bracket(b, pos + 2);
          pos += 2;
          text_start_ = pos;
        } else {
          ++pos;
        }
        break;
      case ']':
        if (pos == plain_close_) {
          flush_text(pos);
          push_node(NodeKind::kCloseBracket, pos, pos + 1);
          ++pos;
          text_start_ = pos;
        } else {
          close_bracket(pos);
        }
        break;
      case '\'':
      case '"':
        if (smart) {
          smart_quote(pos);
        } else {
          ++pos;
        }
        break;
      case '.':
        if (smart && pos + 2 < t.size() && t[pos + 1] == '.' && t[pos + 2] == '.') {
          smart_ellipsis(pos);
        } else {
          ++pos;
        }
        break;
      case '-':
        if (smart && pos + 1 < t.size() && t[pos + 1] == '-') {
          smart_dashes(pos);
        } else {
          ++pos;
        }
        break;
      default: {
        // Skip ordinary bytes quickly.
        ++pos;
        const std::size_t stop = piece < piece_starts_.size() ? piece_starts_[piece] : t.size();
        pos = skip_plain(t.data(), pos, stop, smart);
        break;
      }
    }
  }
  // Trailing white space of the last line is not text.
  // Headings keep a trailing tab.
  const bool heading = leaf_ == LeafKind::kHeading || leaf_ == LeafKind::kClosedHeading;
  std::size_t end = t.size();
  while (end > text_start_ && (t[end - 1] == ' ' || (t[end - 1] == '\t' && !heading))) --end;
  // Except right after a link or image that ends with its label (a reference of any kind or a
  // wiki link) and ends a heading with no closing "#" run: all the white space there is
  // trimmed (before a closing run the usual trim holds).
  if (leaf_ == LeafKind::kHeading && !nodes_.empty() && nodes_.back().kind == NodeKind::kLinkEnd &&
      links_[nodes_.back().link].type != LinkType::kInline) {
    std::size_t white = end;
    while (white > text_start_ && (t[white - 1] == ' ' || t[white - 1] == '\t')) --white;
    if (white == text_start_) end = white;
  }
  if (end == text_start_ && end < t.size() && leaf_ == LeafKind::kClosedHeading) {
    // The trimmed spaces before a closing "#" run leave an empty text, except after the
    // constructs that end with a scan of their own (inline HTML, autolinks, inline links).
    bool keep = true;
    if (!nodes_.empty()) {
      const Node& last = nodes_.back();
      keep = !(last.kind == NodeKind::kInlineHtml || last.kind == NodeKind::kAutolink ||
               (last.kind == NodeKind::kLinkEnd && links_[last.link].type == LinkType::kInline));
    }
    if (keep) push_node(NodeKind::kText, end, end);
  }
  // A setext heading whose attribute block was cut off ends before that block's "{": a
  // backslash left last escapes it, and so is a text of its own.
  if (leaf_ == LeafKind::kParagraph && is_ascii_punctuation(after_) && end == t.size() &&
      end > text_start_ + 1 && t[end - 1] == '\\') {
    std::size_t run = end - 1;
    while (run > 0 && t[run - 1] == '\\') --run;
    if ((end - run) % 2 == 1) flush_text(end - 1);
  }
  flush_text(end);
  process_emphasis(-1);
  begin_emit();
}

void InlineParser::begin_emit() {
  // Matches by opener and by closer, in the order they were made.
  std::vector<std::uint32_t>& by_opener = by_opener_;
  std::vector<std::uint32_t>& by_closer = by_closer_;
  by_opener.resize(matches_.size());
  by_closer.resize(matches_.size());
  for (std::uint32_t i = 0; i < matches_.size(); ++i) by_opener[i] = by_closer[i] = i;
  // Ties keep the order the matches were made in (the index breaks them), without the
  // buffer a stable sort would allocate.
  if (matches_.size() > 1) {
    std::sort(by_opener.begin(), by_opener.end(), [&](std::uint32_t a, std::uint32_t b) {
      return matches_[a].opener != matches_[b].opener ? matches_[a].opener < matches_[b].opener
                                                      : a < b;
    });
    std::sort(by_closer.begin(), by_closer.end(), [&](std::uint32_t a, std::uint32_t b) {
      return matches_[a].closer != matches_[b].closer ? matches_[a].closer < matches_[b].closer
                                                      : a < b;
    });
  }
  emit_node_ = 0;
  emit_oi_ = 0;
  emit_ci_ = 0;
  emit_delim_from_ = kNone;
  open_stack_.clear();
}

bool InlineParser::emit_some(std::vector<Event>& out, std::size_t limit) {
  out_ = &out;
  const std::vector<std::uint32_t>& by_opener = by_opener_;
  const std::vector<std::uint32_t>& by_closer = by_closer_;
  std::size_t oi = emit_oi_;
  std::size_t ci = emit_ci_;
  std::vector<std::pair<std::size_t, std::size_t>>& stack = open_stack_;
  auto text_event = [&](std::size_t ls, std::size_t le) {
    Event& e = append_event(*out_, blank_);
    e.kind = EventKind::kText;
    // Most texts lie on one line: one lookup maps both ends and the payload is a slice.
    if (ls < le) {
      const std::size_t li = line_of(ls);
      const InlineLine& line = (*lines_)[li];
      if (le - lstarts_[li] <= line.end - line.start) {
        e.start = line.start + (ls - lstarts_[li]);
        e.end = e.start + (le - ls);
        e.text = cx_.text.substr(e.start, le - ls);
        return;
      }
    }
    e.start = src_start_of(ls);
    e.end = src_end_of(le);
    e.text = slice(ls, le);
  };
  auto end_event = [&](Tag tag) {
    std::size_t start = 0;
    std::size_t end_at = 0;
    if (!stack.empty()) {
      start = stack.back().first;
      end_at = stack.back().second;
      stack.pop_back();
    }
    Event& end = append_event(*out_, blank_);
    end.kind = EventKind::kEnd;
    end.tag = tag;
    end.start = start;
    end.end = end_at;
  };
  std::uint32_t i = emit_node_;
  for (; i < nodes_.size() && out.size() < limit; i += emit_delim_from_ == kNone ? 1 : 0) {
    const Node& n = nodes_[i];
    switch (n.kind) {
      case NodeKind::kText:
      case NodeKind::kOpenBracket:
      case NodeKind::kOpenImage:
      case NodeKind::kCloseBracket:
        text_event(n.ls, n.le);
        break;
      case NodeKind::kOwnedText: {
        Event& e = append_event(*out_, blank_);
        e.kind = EventKind::kText;
        e.start = src_start_of(n.ls);
        e.end = src_end_of(n.le);
        e.text = payloads_[n.link];
        break;
      }
      case NodeKind::kSoftBreak:
      case NodeKind::kHardBreak: {
        Event& e = append_event(*out_, blank_);
        // A break covers its line's end; a hard one also the spaces or backslash before it,
        // a soft one only the line end.
        const InlineLine& line = (*lines_)[line_of(n.le - 1)];
        e.kind = n.kind == NodeKind::kSoftBreak ? EventKind::kSoftBreak : EventKind::kHardBreak;
        e.start = n.kind == NodeKind::kSoftBreak ? line.end : src_start_of(n.ls);
        e.end = line.next;
        // Before a last line left empty (a heading's attribute block was all it held), a
        // soft break also covers the white space a container it missed took from that line.
        const std::size_t li = line_of(n.le - 1);
        if (n.kind == NodeKind::kSoftBreak && li + 2 == lines_->size()) {
          const InlineLine& last = (*lines_)[li + 1];
          if (last.start == last.end && last.closer_start > e.end) e.end = last.closer_start;
        }
        break;
      }
      case NodeKind::kDelim: {
        // A long unmatched run gives one text per character: it may stop part way and go
        // on at the next call.
        std::uint32_t p = n.ls + n.close_used;
        if (emit_delim_from_ != kNone) {
          p = emit_delim_from_;
          emit_delim_from_ = kNone;
        } else {
          while (ci < by_closer.size() && matches_[by_closer[ci]].closer < i) ++ci;
          while (ci < by_closer.size() && matches_[by_closer[ci]].closer == i) {
            end_event(matches_[by_closer[ci]].tag);
            ++ci;
          }
        }
        for (; p < n.le - n.open_used && out.size() < limit; ++p) text_event(p, p + 1);
        if (p < n.le - n.open_used) {
          emit_delim_from_ = p;
          break;
        }
        while (oi < by_opener.size() && matches_[by_opener[oi]].opener < i) ++oi;
        std::size_t first = oi;
        while (oi < by_opener.size() && matches_[by_opener[oi]].opener == i) ++oi;
        for (std::size_t k = oi; k > first; --k) {
          const Match& m = matches_[by_opener[k - 1]];
          Event& e = append_event(*out_, blank_);
          e.kind = EventKind::kStart;
          e.tag = m.tag;
          e.start = src_start_of(m.ls);
          e.end = src_end_of(m.le);
          stack.emplace_back(e.start, e.end);
        }
        break;
      }
      case NodeKind::kCode: {
        Event& e = append_event(*out_, blank_);
        e.kind = EventKind::kCode;
        e.start = src_start_of(n.ls);
        e.end = src_end_of(n.le);
        e.text = payloads_[n.link];
        break;
      }
      case NodeKind::kInlineHtml: {
        Event& e = append_event(*out_, blank_);
        e.kind = EventKind::kInlineHtml;
        e.start = src_start_of(n.ls);
        e.end = src_end_of(n.le);
        e.text = payloads_[n.link];
        break;
      }
      case NodeKind::kAutolink: {
        Event& e = append_event(*out_, blank_);
        e.kind = EventKind::kStart;
        e.tag = Tag::kLink;
        e.link_type = n.ch == 'u' ? LinkType::kAutolink : LinkType::kEmail;
        e.start = src_start_of(n.ls);
        e.end = src_end_of(n.le);
        e.destination = slice(n.ls + 1, n.le - 1);
        const std::size_t link_start = e.start;
        const std::size_t link_end = e.end;
        text_event(n.ls + 1, n.le - 1);  // may move `e`
        Event& end = append_event(*out_, blank_);
        end.kind = EventKind::kEnd;
        end.tag = Tag::kLink;
        end.start = link_start;
        end.end = link_end;
        break;
      }
      case NodeKind::kLinkStart: {
        const Link& link = links_[n.link];
        Event& e = append_event(*out_, blank_);
        e.kind = EventKind::kStart;
        e.tag = link.image ? Tag::kImage : Tag::kLink;
        e.link_type = link.type;
        e.destination = link.destination;
        e.title = link.title;
        e.id = link.id;
        e.has_pothole = link.pothole;
        e.start = src_start_of(link.ls);
        e.end = src_end_of(link.le);
        stack.emplace_back(e.start, e.end);
        break;
      }
      case NodeKind::kLinkEnd:
        end_event(links_[n.link].image ? Tag::kImage : Tag::kLink);
        break;
      case NodeKind::kFootnoteReference: {
        Event& e = append_event(*out_, blank_);
        e.kind = EventKind::kFootnoteReference;
        e.start = src_start_of(n.ls);
        e.end = src_end_of(n.le);
        e.text = payloads_[n.link];
        break;
      }
      case NodeKind::kDropped:
        break;
      case NodeKind::kQuote: {
        Event& e = append_event(*out_, blank_);
        e.kind = EventKind::kText;
        e.start = src_start_of(n.ls);
        e.end = src_end_of(n.le);
        if (n.ch == '\'') {
          e.text = n.quote == 1 ? "\u2018" : "\u2019";
        } else {
          e.text = n.quote == 2 ? "\u201d" : "\u201c";
        }
        break;
      }
      case NodeKind::kInlineMath:
      case NodeKind::kDisplayMath: {
        Event& e = append_event(*out_, blank_);
        e.kind = n.kind == NodeKind::kInlineMath ? EventKind::kInlineMath : EventKind::kDisplayMath;
        e.start = src_start_of(n.ls);
        e.end = src_end_of(n.le);
        e.text = payloads_[n.link];
        break;
      }
    }
  }
  emit_node_ = i;
  emit_oi_ = oi;
  emit_ci_ = ci;
  return i >= nodes_.size();
}

namespace {

// The inline parser of the thread's last parse, its buffers kept: most leaves are short, and
// a parser of its own would make each of a short text's leaves grow them anew. Kept only while
// they hold at most `kKeptInlineBytes`; a parse inside another makes its own.
// (Larger buffers are the allocator's own mappings, best handed back: see the parser's.)
constexpr std::size_t kKeptInlineBytes = 128 * 1024;

std::unique_ptr<InlineParser>& kept_inline_parser() {
  thread_local std::unique_ptr<InlineParser> kept;
  return kept;
}

}  // namespace

InlineEngine::InlineEngine(const InlineContext& context) : context_(&context) {
  std::unique_ptr<InlineParser>& kept = kept_inline_parser();
  if (kept) {
    parser_ = std::move(kept);
    parser_->rebind(context);
  } else {
    parser_ = std::make_unique<InlineParser>(context);
  }
}

InlineEngine::~InlineEngine() {
  std::unique_ptr<InlineParser>& kept = kept_inline_parser();
  if (!kept && parser_ && parser_->retained_bytes() <= kKeptInlineBytes) {
    parser_->release_leaf();
    kept = std::move(parser_);
  }
}

// What the pass makes of such a leaf: its text up to the trailing white space (a heading
// keeps trailing tabs), which is not empty. Without delimiters the surroundings flank
// nothing; a leaf of white space alone goes through the pass (a closed heading may keep an
// empty text there).
bool InlineEngine::plain_leaf(const std::vector<InlineLine>& lines, LeafKind leaf) {
  if (lines.size() != 1 || lines[0].joined) return false;
  const InlineLine& line = lines[0];
  const std::string_view text = context_->text;
  if (line.end <= line.start || line.end > text.size()) return false;
  const bool smart = context_->options.has(Option::kSmartPunctuation);
  if (skip_plain(text.data(), line.start, line.end, smart) != line.end) return false;
  const bool heading = leaf == LeafKind::kHeading || leaf == LeafKind::kClosedHeading;
  std::size_t end = line.end;
  while (end > line.start && (text[end - 1] == ' ' || (text[end - 1] == '\t' && !heading))) {
    --end;
  }
  if (end == line.start) return false;
  plain_ = blank_;
  plain_.kind = EventKind::kText;
  plain_.start = line.start;
  plain_.end = end;
  plain_.text = text.substr(line.start, end - line.start);
  return true;
}

void InlineEngine::parse(const std::vector<InlineLine>& lines, LeafKind leaf,
                         std::vector<Event>& out, char before, char after) {
  if (!begin(lines, leaf, out, before, after)) return;
  emit_some(out, std::numeric_limits<std::size_t>::max());
}

bool InlineEngine::begin(const std::vector<InlineLine>& lines, LeafKind leaf,
                         std::vector<Event>& out, char before, char after) {
  if (lines.empty()) return false;
  if (plain_leaf(lines, leaf)) {
    plain_pending_ = true;
    return true;
  }
  parser_->reset(lines, leaf, out);
  parser_->set_context(before, after);
  parser_->run();
  return true;
}

bool InlineEngine::emit_some(std::vector<Event>& out, std::size_t limit) {
  if (plain_pending_) {
    plain_pending_ = false;
    out.push_back(plain_);
    return true;
  }
  return parser_->emit_some(out, limit);
}

}  // namespace tovel::commonmark::detail
