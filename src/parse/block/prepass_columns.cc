#include "parse/block/prepass_columns.h"

#include <algorithm>

#include "base/chars.h"
#include "base/panic.h"
#include "parse/block/code_fence.h"
#include "parse/block/colon_fence.h"
#include "parse/block/list_marker.h"
#include "parse/block/paragraph.h"
#include "parse/block/standalone_attrs.h"
#include "parse/block/table_rows.h"
#include "parse/scan/lines.h"

namespace tovel::parse {
namespace {

// The offset just after the marker that starts at `m`, or nothing.
std::optional<std::size_t> marker_end(std::string_view line, std::size_t m) {
  const char c = line[m];
  if (c == '*' || c == '-' || c == '.') return m + 1;
  std::size_t e = m;
  if (is_ascii_digit(c)) {
    while (e < line.size() && is_ascii_digit(line[e])) ++e;
  } else if (is_ascii_letter(c)) {
    bool roman = true;
    for (; e < line.size() && is_ascii_letter(line[e]); ++e) {
      if (!is_roman_numeral_letter(line[e])) roman = false;
    }
    if (e - m > 1 && !roman) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (e == line.size() || (line[e] != '.' && line[e] != ')')) return std::nullopt;
  return e + 1;
}

// Length of the quote prefix at the very start of `text`: "> " pairs, and a lone ">" that
// ends the text; `count` receives the number of markers.
std::size_t quote_prefix_len(std::string_view text, std::size_t& count) {
  std::size_t i = 0;
  count = 0;
  while (i < text.size() && text[i] == '>') {
    if (i + 1 == text.size()) {
      ++count;
      return i + 1;
    }
    if (text[i + 1] != ' ') break;
    i += 2;
    ++count;
  }
  return i;
}

// The content of the first of the list parser's task, ordered and bullet markers found in
// `text`, as a slice of it.
std::optional<std::string_view> list_item_content(std::string_view text) {
  // A bullet and an ordered label never start the same text, and a task is a bullet first.
  if (auto bullet = detect_unordered(text)) {
    if (auto task = task_of_bullet(*bullet)) return task->content;
    return bullet->content;
  }
  if (auto ordered = detect_ordered_full(text)) return ordered->content;
  return std::nullopt;
}

bool starts_thematic_run(std::string_view t) {
  if (t.empty() || (t[0] != '*' && t[0] != '-' && t[0] != '_')) return false;
  std::size_t run = 0;
  while (run < t.size() && t[run] == t[0]) ++run;
  return run >= 3 && is_blank_line(t.substr(run));
}

bool starts_heading_run(std::string_view t) {
  std::size_t run = 0;
  while (run < t.size() && t[run] == '#') ++run;
  return run >= 1 && run <= 6 && (run == t.size() || t[run] == ' ');
}

// Whether a non-blank line may end list items: it starts a block or follows a blank line.
bool line_closes(std::string_view t, bool previous_blank) {
  if (t.empty()) return false;
  if (starts_heading_run(t)) return true;
  const std::string_view one[] = {t};
  if (standalone_attrs_block_len(one).has_value()) return true;
  if (t.front() == '>') return true;
  if (detect_fence_open(t).has_value()) return true;
  if (starts_thematic_run(t)) return true;
  return is_table_start(t) || previous_blank;
}

// ":", then k >= 1 spaces, then a character that is not blank; the offset of that character.
std::optional<std::size_t> description_content_at(std::string_view segment, std::size_t j) {
  if (j >= segment.size() || segment[j] != ':') return std::nullopt;
  std::size_t e = j + 1;
  while (e < segment.size() && segment[e] == ' ') ++e;
  if (e == j + 1 || e == segment.size() || is_blank_char(segment[e])) return std::nullopt;
  return e;
}

}  // namespace

void ColumnFrame::pop_column() {
  if (columns.empty()) return;
  const std::uint64_t c = columns.back();
  columns.pop_back();
  if (!marker_pairs.empty() && marker_pairs.back().second == c) marker_pairs.pop_back();
  if (item && item->content_column == c) item.reset();
}

void ColumnFrame::pop_columns_above(std::uint64_t x) {
  while (!columns.empty() && columns.back() > x) pop_column();
}

std::optional<std::uint64_t> ColumnFrame::largest_column_at_most(std::uint64_t limit) const {
  std::optional<std::uint64_t> best;
  for (std::uint64_t c : columns) {
    if (c <= limit && (!best || c > *best)) best = c;
  }
  return best;
}

void ContentColumns::ensure_depth(std::size_t depth) {
  if (frames_.size() < depth + 1) frames_.resize(depth + 1);
}

std::uint64_t ContentColumns::innermost_column() const {
  if (frames_.empty()) panic("the document frame is never popped");
  return frames_.back().innermost_column();
}

std::uint64_t ContentColumns::observe_indexed(std::string_view line, LineObservation how,
                                              std::uint64_t line_index) {
  const bool skip = how.skip;
  const bool term_mode = how.term_mode;
  if (frames_.empty()) panic("the document frame is never popped");
  std::size_t depth = 0;
  const std::size_t prefix = quote_prefix_len(line, depth);
  const std::string_view remainder = line.substr(prefix);
  const bool p = previous_blank_;
  previous_blank_ = is_blank_line(remainder);
  if (skip) return innermost_column();
  if (is_blank_line(remainder)) {
    // A blank line outside any quote closes every quote; inside one it keeps the depth.
    // Blank segments change no frame.
    if (prefix == 0) frames_.resize(1);
    return innermost_column();
  }
  ensure_depth(depth);
  observe_segment(frames_, depth, remainder, p, term_mode, line_index);

  // A block quote nested in list content opens further frames on the same line; a line that
  // opens no container holds none.
  std::string_view text = remainder;
  for (bool nested = may_open_container(remainder); nested;) {
    std::string_view rest = text;
    bool stripped = false;
    while (auto content = list_item_content(rest)) {
      if (offset_in(rest, *content) == 0) break;
      rest = *content;
      stripped = true;
    }
    std::optional<std::size_t> start;
    if (stripped) {
      if (rest.starts_with('>')) start = offset_in(text, rest);
    } else {
      std::size_t b = 0;
      while (b < text.size() && is_blank_char(text[b])) ++b;
      const std::uint64_t c = frames_[depth].largest_column_at_most(b).value_or(0);
      if (c > 0 && c < text.size() &&
          std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(c),
                      [](char ch) { return ch == ' '; }) &&
          text[c] == '>') {
        start = static_cast<std::size_t>(c);
      }
    }
    if (!start) break;
    const std::string_view at = text.substr(*start);
    std::size_t markers = 0;
    const std::size_t len = quote_prefix_len(at, markers);
    if (markers == 0) {
      // A ">" not followed by a space is no marker: the same frame sees the text from it.
      observe_segment(frames_, depth, at, p, term_mode, line_index);
      break;
    }
    depth += markers;
    ensure_depth(depth);
    text = at.substr(len);
    observe_segment(frames_, depth, text, p, term_mode, line_index);
  }
  frames_.resize(depth + 1);
  return innermost_column();
}

void ContentColumns::observe_segment(std::vector<ColumnFrame>& frames, std::size_t depth,
                                     std::string_view segment, bool previous_blank, bool term_mode,
                                     std::uint64_t line_index) {
  if (depth >= frames.size()) panic("content column frame index out of range");
  ColumnFrame& frame = frames[depth];
  const std::string_view t = trim_ascii(segment);
  if (t.empty()) return;
  const std::uint64_t w = indentation_width(segment);
  if (term_mode && frame.item) {
    if (w < frame.item->marker_column || (w < frame.item->content_column && !is_list_marker(t))) {
      frame.item.reset();
    }
  }
  if (auto k = detect_prepass_def_term(segment)) {
    frame.pop_columns_above(*k);
    frame.description_open = true;
    frame.term_column = *k;
    return;
  }
  std::size_t j = 0;
  while (j < segment.size() && is_blank_char(segment[j])) ++j;
  if (auto e = description_content_at(segment, j);
      e && frame.description_open && frame.term_column == j) {
    frame.pop_columns_above(j);
    frame.columns.push_back(*e);
    return;
  }
  if (auto marker = detect_prepass_list_marker(segment)) {
    std::uint64_t c = marker->content;
    frame.pop_columns_above(marker->marker);
    frame.columns.push_back(c);
    if (depth >= 1) frame.marker_pairs.emplace_back(marker->marker, c);
    if (!frame.item) frame.item = ColumnItem{marker->marker, c, term_mode, line_index};
    while (c < segment.size()) {
      auto inner = detect_prepass_list_marker(segment.substr(c));
      if (!inner || inner->marker != 0) break;
      const std::uint64_t next = c + inner->content;
      frame.columns.push_back(next);
      if (depth >= 1) frame.marker_pairs.emplace_back(c, next);
      c = next;
    }
    return;
  }
  // Only a line that starts no term, description or item may close items: the block tests
  // are left for it.
  if (line_closes(t, previous_blank)) {
    frame.pop_columns_above(w);
    if (frame.description_open && frame.term_column >= w) frame.description_open = false;
  }
}

ParaOpen::Answer ParaOpen::resolve() {
  if (!line_) return {};
  if (cached_) return *cached_;
  std::size_t markers = 0;
  const std::string_view r = line_->substr(quote_prefix_len(*line_, markers));
  Answer answer;
  const std::string_view r_end = trim_ascii_end(r);
  if (colon_mode_ && !r.empty() && is_colon_fence_opener_shape(r) &&
      r_end.find_first_not_of(':') == std::string_view::npos) {
    answer = {true, false};
  } else if (is_blank_line(r)) {
    answer = {false, false};
  } else if (starts_with_blank(r) || !detect_container_open(r)) {
    if (trim_ascii_start(r).starts_with("%%") || interrupts_paragraph_with_rest(r, {})) {
      answer = {false, false};
    } else {
      answer = {true, is_invalid_colon_fence_opener_text(r)};
    }
  } else {
    answer = {false, false};
  }
  cached_ = answer;
  return answer;
}

std::optional<std::uint64_t> detect_prepass_def_term(std::string_view line) {
  const std::size_t n = leading_blank_bytes(line);
  const std::string_view rest = line.substr(n);
  if (rest.size() < 3 || !rest.starts_with(":: ")) return std::nullopt;
  if (trim_ascii(rest.substr(3)).empty()) return std::nullopt;
  return n;
}

std::optional<PrepassListMarker> detect_prepass_list_marker(std::string_view line) {
  const std::size_t m = leading_blank_bytes(line);
  if (m == line.size()) return std::nullopt;
  std::optional<std::size_t> e = marker_end(line, m);
  if (!e) return std::nullopt;
  if (*e < line.size() && line[*e] == '{') {
    const std::size_t close = line.find('}', *e + 1);
    if (close == std::string_view::npos) return std::nullopt;
    e = close + 1;
  }
  if (*e >= line.size() || line[*e] != ' ') return std::nullopt;
  std::size_t content = *e;
  while (content < line.size() && line[content] == ' ') ++content;
  if (content == line.size()) return std::nullopt;
  const char first = line[content];
  if (first == '\t' || first == '\n' || first == '\f' || first == '\r') return std::nullopt;
  return PrepassListMarker{m, content};
}

bool definition_at_quote_document_column(std::string_view prefix, std::string_view rest) {
  if (starts_with_blank(rest)) return false;
  if (prefix.empty()) return true;
  std::size_t i = leading_blank_bytes(prefix);
  // Each marker is a ">" after optional blanks, followed by one space unless it ends the
  // prefix. Blanks are taken only in front of a marker: blanks left over at the end (an
  // extra space after the last marker) put the definition off the quote's column.
  bool first = true;
  while (i < prefix.size()) {
    const std::size_t marker = first ? i : i + leading_blank_bytes(prefix.substr(i));
    if (marker >= prefix.size() || prefix[marker] != '>') {
      if (first) return false;
      break;
    }
    i = marker + 1;
    if (i < prefix.size()) {
      if (prefix[i] != ' ') return false;
      ++i;
    }
    first = false;
  }
  if (first) return false;  // the prefix was blank
  return i == prefix.size();
}

OpenFrame open_frame(const ast::BlockList& blocks) {
  OpenFrame frame;
  // The block followed at this level and the length of the list it is the last of; a block
  // extension's fallback stands as a list of one.
  const ast::BlockNode* block = blocks.empty() ? nullptr : &blocks.back();
  std::size_t count = blocks.size();
  while (block != nullptr) {
    frame.steps.push_back({ProbeLevel::kInBlock, count, block->index()});
    frame.inside_quote = frame.inside_quote || std::holds_alternative<ast::BlockQuote>(*block);
    frame.last_is_paragraph = std::holds_alternative<ast::Paragraph>(*block);
    const ast::BlockList* children = nullptr;
    const ast::BlockNode* fallback = nullptr;
    std::visit(
        [&](const auto& node) {
          using Node = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<Node, ast::List>) {
            frame.last_is_paragraph = false;
            if (node.items.empty()) return;
            frame.steps.push_back({ProbeLevel::kInListItem, node.items.size(), 0});
            children = &node.items.back().children;
          } else if constexpr (std::is_same_v<Node, ast::DefinitionList>) {
            frame.last_is_paragraph = false;
            if (node.items.empty()) return;
            frame.steps.push_back({ProbeLevel::kInDefinitionItem, node.items.size(), 0});
            if (node.items.back().definitions.empty()) return;
            children = &node.items.back().definitions.back().children;
          } else if constexpr (std::is_same_v<Node, ast::BlockQuote> ||
                               std::is_same_v<Node, ast::Div> ||
                               std::is_same_v<Node, ast::Section> ||
                               std::is_same_v<Node, ast::LineBlock> ||
                               std::is_same_v<Node, ast::FigureGroup> ||
                               std::is_same_v<Node, ast::Admonition> ||
                               std::is_same_v<Node, ast::Directive> ||
                               std::is_same_v<Node, ast::ExtensionContainer>) {
            children = &node.children;
          } else if constexpr (std::is_same_v<Node, ast::BlockExtension>) {
            fallback = &*node.fallback;
          }
        },
        *block);
    if (fallback != nullptr) {
      block = fallback;
      count = 1;
    } else if (children != nullptr && !children->empty()) {
      block = &children->back();
      count = children->size();
    } else {
      block = nullptr;
    }
  }
  return frame;
}

}  // namespace tovel::parse
