#include "parse/block/colon_body.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/panic.h"
#include "parse/block/code_fence.h"
#include "parse/block/colon_fence.h"
#include "parse/block/comments.h"
#include "parse/block/definition_list_lines.h"
#include "parse/scan/lines.h"
#include "parse/block/list_marker.h"

namespace tovel::parse {

namespace {

// The run of a nested opener of any of the four colon kinds, or none.
std::optional<std::size_t> nested_opener_run(std::string_view line) {
  if (starts_with_blank(line) || !line.starts_with(":::")) return std::nullopt;
  if (std::optional<ContainerOpen> open = detect_container_open(line)) return open->run;
  for (auto detect :
       {detect_line_block_open, detect_hardbreaks_block_open, detect_quote_block_open}) {
    if (auto [is_open, run] = detect(line); is_open) return run;
  }
  return std::nullopt;
}

ColonLineFacts read_colon_line_facts(std::string_view line) {
  ColonLineFacts facts;
  facts.known = true;
  facts.exact_colons = exact_colon_fence_len(line).value_or(0);
  if (std::optional<FenceOpen> open = detect_fence_open(line)) {
    facts.fence = open->fence;
    facts.fence_run = open->run;
  }
  if (std::optional<CommentFenceLine> comment = detect_comment_fence_line(line)) {
    facts.comment_run = comment->run;
  }
  facts.opener_run = nested_opener_run(line).value_or(0);
  return facts;
}

bool is_lazy_line(std::string_view line) {
  return line.size() >= 3 && line.substr(0, 3) == LAZY_LINE_MARKER;
}

// The leading "%" run of a line after its leading blanks equals `run`.
bool closes_comment(std::string_view line, std::size_t run) {
  return is_comment_fence_close_any_column(line, run);
}

}  // namespace

ColonSource::ColonSource() : store_(std::make_shared<Store>()) {}

ColonSource::ColonSource(const ColonSource& base, std::size_t offset, std::size_t count)
    : store_(base.store_), offset_(base.offset_ + offset), count_(count) {
  if (offset > base.count_ || count > base.count_ - offset) {
    panic("colon body window outside its source");
  }
  store_->shared = true;
}

void ColonSource::push_line(SourceLine line) {
  if (store_->shared || offset_ + count_ != store_->lines.size()) {
    panic("a line added to a colon source that shares its store");
  }
  store_->columns = store_->columns || line.column.has_value();
  store_->lines.push_back(std::move(line));
  ++count_;
}

std::span<const std::string_view> ColonSource::store_texts() const {
  Store& store = *store_;
  if (!store.texts) {
    // From here on the store's lines stay as they are: the slices point into them.
    store.shared = true;
    std::vector<std::string_view> out;
    out.reserve(store.lines.size());
    for (const SourceLine& line : store.lines) out.push_back(line.text);
    store.texts = std::move(out);
  }
  return *store.texts;
}

std::span<const std::string_view> ColonSource::texts() const {
  return store_texts().subspan(offset_, count_);
}

// The store's indexes cover every line of the store; a question about lines [a, b) of this
// source is one about the same lines there, and their answers read only the lines asked about.
bool ColonSource::comment_in(std::size_t a, std::size_t b, std::size_t run) const {
  Store& store = *store_;
  if (!store.closers) {
    if (store.building_closers) panic("colon source fence closers initialised twice");
    store.building_closers = true;
    store.closers.emplace(store_texts());
    store.building_closers = false;
  }
  return store.closers->comment_in(offset_ + a, offset_ + b, run);
}

bool ColonSource::colon_code_in(std::size_t a, std::size_t b, char fence, std::size_t run) const {
  Store& store = *store_;
  if (!store.colon_closers) {
    if (store.building_closers) panic("colon source fence closers initialised twice");
    store.building_closers = true;
    store.colon_closers.emplace(store_texts(), CloserRule::kFlush);
    store.building_closers = false;
  }
  return store.colon_closers->code_in(offset_ + a, offset_ + b, fence, run);
}

const ColonLineFacts& ColonSource::facts(std::size_t i) const {
  Store& store = *store_;
  const std::size_t at = offset_ + i;
  if (store.facts.size() < store.lines.size()) store.facts.resize(store.lines.size());
  ColonLineFacts& facts = store.facts[at];
  if (!facts.known) facts = read_colon_line_facts(store.lines[at].text);
  return facts;
}

CodeCloserLastIndex build_colon_code_closer_index(std::span<const std::string_view> lines,
                                                  bool after_blanks) {
  return build_code_closer_last_index(lines,
                                      after_blanks ? CloserRule::kAfterBlanks : CloserRule::kFlush);
}

std::size_t find_colon_fence_end(const CursorLines& lines, std::size_t opener, std::size_t run,
                                 bool flat, std::optional<CodeCloserLastIndex>& code_memo,
                                 std::optional<CommentCloserLastIndex>& comment_memo) {
  const std::size_t len = lines.size();
  const ColonSource* source = lines.view();
  const std::size_t window_start = lines.window_start();
  if (!flat && source != nullptr) {
    const NestedExtent entry = source->nested_at(window_start + opener);
    if (entry.state == NestedExtent::kOpen && entry.end <= window_start + len) {
      return entry.end - window_start;
    }
    if (entry.state == NestedExtent::kClosed && entry.end < window_start + len) {
      return entry.end - window_start + 1;
    }
  }
  if (opener + 1 >= len) return len;

  std::vector<std::size_t> stack{run};
  std::size_t i = opener + 1;
  while (i < len) {
    const std::string_view line = lines.at(i);
    if (std::optional<std::size_t> colons = exact_colon_fence_len(line);
        colons && *colons == stack.back()) {
      stack.pop_back();
      if (stack.empty()) return i + 1;
      ++i;
      continue;
    }
    const std::string_view fence_text = flat ? trim_ascii_start(line) : line;
    if (std::optional<FenceOpen> open = detect_fence_open(fence_text)) {
      bool ahead = false;
      if (!flat && source != nullptr) {
        ahead = source->colon_code_in(window_start + i + 1, window_start + len, open->fence,
                                      open->run);
      } else {
        if (!code_memo) code_memo = build_colon_code_closer_index(*lines, flat);
        ahead = code_memo->closer_after(i, open->fence, open->run);
      }
      if (ahead) {
        std::size_t j = i + 1;
        while (j < len) {
          const std::string_view candidate = flat ? trim_ascii_start(lines.at(j)) : lines.at(j);
          if (is_fence_close(candidate, open->run, open->fence)) break;
          ++j;
        }
        if (j < len) {
          i = j + 1;
          continue;
        }
      }
    }
    if (std::optional<CommentFenceLine> comment = detect_comment_fence_line(line)) {
      const bool ahead =
          source != nullptr
              ? source->comment_in(window_start + i + 1, window_start + len, comment->run)
              : has_indexed_comment_closer_after(*lines, comment_memo, i + 1, comment->run);
      if (ahead) {
        std::size_t j = i + 1;
        bool lazy_between = false;
        while (j < len && !closes_comment(lines.at(j), comment->run)) {
          lazy_between = lazy_between || is_lazy_line(lines.at(j));
          ++j;
        }
        if (j < len && !(flat && lazy_between)) {
          i = j + 1;
          continue;
        }
      }
    }
    if (!flat && stack.size() < kMaxOpenColonFences) {
      if (std::optional<std::size_t> nested = nested_opener_run(line)) stack.push_back(*nested);
    }
    ++i;
  }
  return len;
}

std::size_t find_colon_container_end(const CursorLines& lines, std::size_t opener,
                                     std::size_t run) {
  std::optional<CodeCloserLastIndex> code_memo;
  std::optional<CommentCloserLastIndex> comment_memo;
  return find_colon_fence_end(lines, opener, run, false, code_memo, comment_memo);
}

namespace {

// The line without its blockquote prefixes: blanks and ">" with the one space after it, as
// often as they repeat; a ">" followed by anything but a space stops the stripping.
std::string_view strip_quote_prefixes(std::string_view line) {
  while (true) {
    const std::string_view s = trim_ascii_start(line);
    if (!s.starts_with('>')) return line;
    if (s.size() == 1) return s.substr(1);
    if (s[1] != ' ') return line;
    line = s.substr(2);
  }
}

// A trimmed line made of at least 3 of `fence` and nothing else: its length, else 0.
std::size_t bare_fence_len(std::string_view line, char fence) {
  const std::string_view t = trim_ascii(line);
  if (t.size() < 3) return 0;
  for (char c : t) {
    if (c != fence) return 0;
  }
  return t.size();
}

struct OpenContainer {
  std::size_t run = 0;
  std::size_t content_col = 0;
  std::size_t own_col = 0;
};

}  // namespace

namespace {

// The width of a description prefix (":" and the spaces after it) in front of non-blank text.
std::optional<std::size_t> description_prefix_width(std::string_view content) {
  if (content.size() < 2 || content[0] != ':' || content[1] != ' ') return std::nullopt;
  const std::size_t text = content.find_first_not_of(' ', 1);
  if (text == std::string_view::npos || is_blank_line(content.substr(text))) return std::nullopt;
  return text;
}

}  // namespace

std::size_t colon_fences_left_open(std::string_view text) {
  const std::vector<std::string_view> raw = split_lines(text);
  std::vector<std::string_view> lines;
  lines.reserve(raw.size());
  for (std::string_view line : raw) lines.push_back(strip_quote_prefixes(line));
  const std::size_t n = lines.size();

  // Per line: the longest bare backtick and tilde line after it.
  std::vector<std::array<std::size_t, 2>> longest_after(n + 1, {0, 0});
  for (std::size_t i = n; i-- > 0;) {
    longest_after[i] = longest_after[i + 1];
    if (i + 1 < n) {
      longest_after[i][0] = std::max(longest_after[i][0], bare_fence_len(lines[i + 1], '`'));
      longest_after[i][1] = std::max(longest_after[i][1], bare_fence_len(lines[i + 1], '~'));
    }
  }

  const CursorLines stripped(lines);
  std::optional<CodeCloserLastIndex> code_memo;
  std::optional<CommentCloserLastIndex> comment_memo;
  std::optional<FenceOpen> in_fence;
  std::size_t skip_to = 0;
  std::size_t running_col = 0;
  std::optional<std::size_t> term_col;
  std::vector<OpenContainer> stack;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view line = lines[i];
    if (in_fence) {
      const std::string_view t = trim_ascii_start(line);
      if (is_fence_close(t, in_fence->run, in_fence->fence)) in_fence.reset();
      continue;
    }
    auto [markers_col, content] = innermost_marker_tail(trim_ascii_start(line));
    // A description line at the column of a term line above it: its body stands at the column
    // after the colon and its spaces, as an item's body stands after its marker, so a
    // container it opens is closed by a fence at that column. A ": " line anywhere else is
    // read as it stands.
    const std::size_t line_col = indentation_width(line) + markers_col;
    if (is_definition_list_start(content)) {
      term_col = line_col;
    } else if (term_col == line_col) {
      if (std::optional<std::size_t> prefix = description_prefix_width(content)) {
        markers_col += *prefix;
        content.remove_prefix(*prefix);
      }
    }
    const std::size_t col = indentation_width(line) + markers_col;
    if (markers_col > 0) running_col = col;
    if (i < skip_to) continue;

    if (std::optional<FenceOpen> open = detect_fence_open(content)) {
      if (longest_after[i][open->fence == '`' ? 0 : 1] >= open->run) {
        in_fence = open;
        continue;
      }
    }
    if (auto [is_open, run] = detect_line_block_open(content); is_open) {
      const std::size_t end = find_colon_fence_end(stripped, i, run, true, code_memo, comment_memo);
      if (end < n) {
        skip_to = end;
        continue;
      }
      if (exact_colon_fence_len(lines[n - 1]) == run && n - 1 > i) break;
      return stack.size() + 1;
    }
    bool may_open = true;
    if (std::optional<std::size_t> colons = exact_colon_fence_len(content)) {
      if (!stack.empty()) {
        const OpenContainer& top = stack.back();
        const bool at_column = col == top.content_col || col == top.own_col;
        if (at_column && *colons == top.run) {
          stack.pop_back();
          continue;
        }
        may_open = at_column;
      }
    }
    if (!may_open) continue;
    if (std::optional<ContainerOpen> open = detect_container_open(content)) {
      stack.push_back(OpenContainer{open->run, running_col, col});
    }
  }
  return stack.size();
}

namespace {

// Whether a code closer under the colon walks' rule lies after the cursor's line, asked of the
// index of the whole body when the cursor reads a window of one, else of the cursor's own.
bool colon_code_closer_after(const LineCursor& cursor, char fence, std::size_t run) {
  if (const ColonSource* source = cursor.lines.view()) {
    const std::size_t start = cursor.lines.window_start();
    return source->colon_code_in(start + cursor.pos + 1, start + cursor.lines.size(), fence,
                                 run);
  }
  if (!cursor.colon_code_closer_index) {
    cursor.colon_code_closer_index = build_colon_code_closer_index(*cursor.lines, false);
  }
  return cursor.colon_code_closer_index->closer_after(cursor.pos, fence, run);
}

}  // namespace

SourceLine current_line_record(const LineCursor& cursor) {
  const std::size_t i = cursor.pos;
  SourceLine out;
  out.text = std::string(cursor.lines.at(i));
  if (const ColonSource* source = cursor.lines.view()) {
    const SourceLine& record = source->line(cursor.lines.window_start() + i);
    out.origin = record.origin;
    if (cursor.line_columns) out.column = record.column;
  } else {
    if (std::optional<std::uint64_t> line = cursor.source_line(i)) {
      out.origin = LineOrigin::source(*line);
    }
    if (cursor.line_columns) out.column = cursor.source_col(i);
  }
  return out;
}

ColonBody collect_shared_colon_body(LineCursor& cursor, std::size_t run) {
  const ColonSource* view = cursor.lines.view();
  const std::size_t window_start = cursor.lines.window_start();
  // A nested body inside a collected source is a window of it, found from the record.
  if (view != nullptr && cursor.pos > 0) {
    const std::size_t window_end = window_start + cursor.lines.size();
    const std::size_t opener = window_start + cursor.pos - 1;
    const NestedExtent entry = view->nested_at(opener);
    if (entry.state != NestedExtent::kNone &&
        (entry.end < window_end ||
         (entry.end == window_end && entry.state == NestedExtent::kOpen))) {
      const bool closed = entry.state == NestedExtent::kClosed;
      cursor.pos = (closed ? entry.end + 1 : entry.end) - window_start;
      return ColonBody{cursor.lines.shared_view(), opener + 1, entry.end, closed};
    }
  }

  // Read from a window, the body's lines are those of the window's store from here on, as a
  // copy would hold them: the copy keeps a record's column only where the cursor wants
  // columns.
  const bool shares = view != nullptr && (cursor.line_columns || !view->carries_columns());
  const std::size_t first = cursor.pos;
  auto source = std::make_shared<ColonSource>();
  std::size_t count = 0;
  std::vector<std::size_t> runs{run};
  std::vector<std::size_t> pending;  // `nested` slots of the open nested fences
  bool overflow = false;
  bool closed = false;
  auto copy = [&] {
    if (!shares) source->push_line(current_line_record(cursor));
    ++count;
    ++cursor.pos;
  };
  // What the walk asks of the cursor's line: read once per line of a shared store.
  ColonLineFacts fresh;
  auto facts_here = [&]() -> const ColonLineFacts& {
    if (view != nullptr) return view->facts(window_start + cursor.pos);
    fresh = read_colon_line_facts(cursor.lines.at(cursor.pos));
    return fresh;
  };
  while (!cursor.at_end()) {
    const ColonLineFacts& facts = facts_here();
    if (facts.exact_colons != 0 && facts.exact_colons == runs.back()) {
      if (runs.size() == 1) {
        ++cursor.pos;
        closed = true;
        break;
      }
      source->nested[pending.back()] = NestedExtent{count, NestedExtent::kClosed};
      pending.pop_back();
      runs.pop_back();
      copy();
      continue;
    }
    if (facts.fence != 0) {
      const char fence = facts.fence;
      const std::size_t fence_run = facts.fence_run;
      if (colon_code_closer_after(cursor, fence, fence_run)) {
        copy();
        while (!cursor.at_end()) {
          const bool last = is_fence_close(cursor.lines.at(cursor.pos), fence_run, fence);
          copy();
          if (last) break;
        }
        continue;
      }
    }
    if (facts.comment_run != 0) {
      const std::size_t comment_run = facts.comment_run;
      if (has_comment_closer_after(cursor, cursor.pos + 1, comment_run)) {
        copy();
        while (!cursor.at_end()) {
          const bool last = closes_comment(cursor.lines.at(cursor.pos), comment_run);
          copy();
          if (last) break;
        }
        continue;
      }
    }
    if (facts.opener_run != 0) {
      if (runs.size() < kMaxOpenColonFences) {
        source->nested.resize(count + 1);
        pending.push_back(count);
        runs.push_back(facts.opener_run);
      } else {
        overflow = true;
      }
    }
    copy();
  }
  for (std::size_t slot : pending) {
    source->nested[slot] = NestedExtent{count, NestedExtent::kOpen};
  }
  if (overflow) source->nested.clear();
  if (shares) {
    auto window = std::make_shared<ColonSource>(*view, window_start + first, count);
    window->nested = std::move(source->nested);
    source = std::move(window);
  }
  return ColonBody{std::move(source), 0, count, closed};
}

}  // namespace tovel::parse
