#include "parse/block/list_marker.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/chars.h"
#include "parse/scan/attrs.h"
#include "parse/scan/lines.h"

namespace tovel::parse {

namespace {

// The content from `from` to the last non-blank byte of the line; none when empty.
std::optional<std::string_view> content_from(std::string_view line, std::size_t from) {
  while (from < line.size() && is_blank_char(line[from])) ++from;
  std::size_t end = line.size();
  while (end > from && is_blank_char(line[end - 1])) --end;
  if (end <= from) return std::nullopt;
  return line.substr(from, end - from);
}

// A decimal label as an unsigned 64-bit number; none when it does not fit.
std::optional<std::uint64_t> decimal_value(std::string_view digits) noexcept {
  std::uint64_t value = 0;
  if (digits.size() <= 16) {
    // Sixteen digits stay below 10^16, far inside 64 bits.
    for (char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
  }
  for (char c : digits) {
    if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
      return std::nullopt;
    }
  }
  return value;
}

}  // namespace

std::optional<std::pair<std::optional<ast::Attrs>, std::size_t>> read_list_item_attrs(
    std::string_view line, std::size_t offset) {
  if (offset + 1 >= line.size() || line[offset] != '{') return std::nullopt;
  char quote = 0;
  for (std::size_t i = offset + 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    if (c != '}') continue;
    const std::string_view inner = line.substr(offset + 1, i - offset - 1);
    if (is_blank_line(inner)) return std::pair{std::optional<ast::Attrs>(), i + 1};
    std::optional<ast::Attrs> attrs = parse_attrs_with(inner, true);
    if (!attrs) return std::nullopt;
    return std::pair{std::move(attrs), i + 1};
  }
  return std::nullopt;
}

std::optional<MarkerTail> marker_tail(std::string_view line, std::size_t offset) {
  if (offset >= line.size()) return std::nullopt;
  MarkerTail tail;
  std::size_t from = offset;
  if (line[offset] == '{') {
    auto block = read_list_item_attrs(line, offset);
    if (!block) return std::nullopt;
    // The block must be followed by a space: «-{.a}x» and «-{.a}» are no markers.
    if (block->second >= line.size() || line[block->second] != ' ') return std::nullopt;
    tail.attrs = std::move(block->first);
    from = block->second;
  } else if (line[offset] != ' ') {
    return std::nullopt;
  }
  std::optional<std::string_view> content = content_from(line, from);
  if (!content) return std::nullopt;
  tail.content = *content;
  return tail;
}

bool may_open_container(std::string_view line) noexcept {
  std::size_t i = leading_blank_bytes(line);
  if (i >= line.size()) return true;
  const char c = line[i];
  if (!is_ascii_alnum(c)) return c == '>' || c == '*' || c == '-' || c == ':' || c == '.';
  while (i < line.size() && is_ascii_alnum(line[i])) ++i;
  return i < line.size() && (line[i] == '.' || line[i] == ')');
}

std::optional<UnorderedMarker> detect_unordered(std::string_view line) {
  const std::size_t i = leading_blank_bytes(line);
  if (i >= line.size() || (line[i] != '*' && line[i] != '-')) return std::nullopt;
  std::optional<MarkerTail> tail = marker_tail(line, i + 1);
  if (!tail) return std::nullopt;
  return UnorderedMarker{std::move(tail->attrs), tail->content, line.substr(i, 1)};
}

std::optional<TaskMarker> task_of_bullet(UnorderedMarker& bullet) {
  const std::string_view content = bullet.content;
  if (content.size() < 4 || content[0] != '[' || content[2] != ']' || content[3] != ' ') {
    return std::nullopt;
  }
  TaskMarker task;
  switch (content[1]) {
    case ' ':
      break;
    case 'x':
    case 'X':
      task.checked = true;
      break;
    case '-':
    case '>':
    case '?':
    case '_':
      task.state = content[1];
      break;
    default:
      return std::nullopt;
  }
  task.attrs = std::move(bullet.attrs);
  task.bullet = bullet.bullet;
  task.content = trim_ascii_end(content.substr(4));
  return task;
}

std::optional<TaskMarker> detect_task(std::string_view line) {
  std::optional<UnorderedMarker> bullet = detect_unordered(line);
  if (!bullet) return std::nullopt;
  return task_of_bullet(*bullet);
}

std::optional<std::uint64_t> roman_to_int(std::string_view text) noexcept {
  std::int64_t total = 0;
  std::int64_t largest = 0;
  for (std::size_t k = text.size(); k > 0; --k) {
    std::int64_t value = 0;
    switch (text[k - 1] | 0x20) {
      case 'c':
        value = 100;
        break;
      case 'd':
        value = 500;
        break;
      case 'i':
        value = 1;
        break;
      case 'l':
        value = 50;
        break;
      case 'm':
        value = 1000;
        break;
      case 'v':
        value = 5;
        break;
      case 'x':
        value = 10;
        break;
      default:
        return std::nullopt;
    }
    // A line is at most a few gigabytes, so the total stays far inside 64 bits.
    if (value < largest) {
      total -= value;
    } else {
      total += value;
      largest = value;
    }
  }
  if (total <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(total);
}

std::optional<OrderedMarker> detect_ordered_full(std::string_view line) {
  const std::size_t begin = leading_blank_bytes(line);
  if (begin >= line.size()) return std::nullopt;
  std::size_t end = begin;
  while (end < line.size() && is_ascii_alnum(line[end])) ++end;
  if (end >= line.size()) return std::nullopt;

  OrderedMarker marker;
  marker.marker = line.substr(begin, end - begin);
  if (end == begin) {
    // A bare "." numbers the item without a label; a bare ")" is nothing.
    if (line[end] != '.') return std::nullopt;
  } else if (line[end] != '.' && line[end] != ')') {
    return std::nullopt;
  }
  marker.delimiter = line[end];
  std::optional<MarkerTail> tail = marker_tail(line, end + 1);
  if (!tail) return std::nullopt;
  marker.attrs = std::move(tail->attrs);
  marker.content = tail->content;

  const std::string_view label = marker.marker;
  if (label.empty()) return marker;
  bool all_digits = true;
  for (char c : label) all_digits = all_digits && is_ascii_digit(c);
  if (all_digits) {
    if (std::optional<std::uint64_t> value = decimal_value(label)) {
      marker.start = start_unless_one(*value);
    }
    return marker;
  }
  const char first = label[0];
  if (label.size() == 1 && first != 'i' && first != 'I' && !is_ascii_digit(first)) {
    // One letter is alphabetic, so «c.» is the third item, not roman 100.
    marker.ol_type = is_ascii_upper(first) ? 'A' : 'a';
    marker.start = start_unless_one(static_cast<std::uint64_t>((first | 0x20) - 'a' + 1));
    return marker;
  }
  std::optional<std::uint64_t> value = roman_to_int(label);
  if (!value) return std::nullopt;
  bool all_upper = true;
  for (char c : label) all_upper = all_upper && is_ascii_upper(c);
  marker.ol_type = all_upper ? 'I' : 'i';
  marker.start = start_unless_one(*value);
  return marker;
}

bool is_list_marker(std::string_view line) {
  // Every task marker is a bullet first.
  return detect_unordered(line) || detect_ordered_full(line);
}

std::optional<ListMarker> detect_list_marker_full(std::string_view line) {
  ListMarker out;
  // A bullet and an ordered label never start the same line, so the bullet is read once and
  // serves the task test and the bullet test alike.
  std::optional<UnorderedMarker> bullet = detect_unordered(line);
  if (std::optional<TaskMarker> task = bullet ? task_of_bullet(*bullet) : std::nullopt) {
    out.attrs = std::move(task->attrs);
    out.content = task->content;
    out.marker = task->bullet;
    out.task_state = task->state;
    out.checked = task->checked;
    out.marker_end = offset_in(line, task->bullet) + 1;
  } else if (std::optional<OrderedMarker> ordered =
                 bullet ? std::nullopt : detect_ordered_full(line)) {
    out.start = ordered->start;
    out.attrs = std::move(ordered->attrs);
    out.content = ordered->content;
    out.marker = ordered->marker;
    out.ordered = true;
    out.delimiter = ordered->delimiter;
    out.ol_type = ordered->ol_type;
    out.marker_end = offset_in(line, ordered->marker) + ordered->marker.size() + 1;
  } else if (bullet) {
    out.attrs = std::move(bullet->attrs);
    out.content = bullet->content;
    out.marker = bullet->bullet;
    out.marker_end = offset_in(line, bullet->bullet) + 1;
  } else {
    return std::nullopt;
  }
  out.indent = indentation_width(line);
  return out;
}

std::size_t marker_content_col_of(std::string_view line, const ListMarker& marker,
                                  std::size_t indent) {
  if (marker.checked) return indent + 2;
  const std::size_t leading = leading_blank_bytes(line);
  std::size_t width = 0;
  if (marker.marker_end < line.size() && line[marker.marker_end] == '{') {
    if (auto block = read_list_item_attrs(line, marker.marker_end)) {
      width = block->second - marker.marker_end;
    }
  }
  // Every byte between the marker and the content counts one column, a tab included; the
  // attribute block touching the marker does not count.
  const std::size_t distance = offset_in(line, marker.content) - leading;
  if (distance < width) return indent;
  return indent + distance - width;
}

std::optional<std::size_t> marker_content_col_at(std::string_view line, std::size_t indent) {
  std::optional<ListMarker> marker = detect_list_marker_full(line);
  if (!marker) return std::nullopt;
  return marker_content_col_of(line, *marker, indent);
}

namespace {

// The last long peel on this thread. A line of nested markers is peeled again at every level
// of its nesting, each time one marker shorter (the next level's body holds the content of
// this level's marker); peeling it from scratch at every level would cost its length times
// its depth. A line without trailing blanks keeps its end through the whole peel, so every
// peel point is a suffix of the line, and a later line equal to the suffix at one of those
// points peels the same way from there.
struct PeelMemo {
  std::string line;
  // Suffix lengths of the line at each peel point, the whole line first (decreasing).
  std::vector<std::size_t> points;
  // The content columns summed from the first point to each point.
  std::vector<std::size_t> sums;
  std::size_t inner_from_end = 0;  // where the innermost content starts, from the line's end
  std::size_t inner_size = 0;
};

thread_local PeelMemo PEEL_MEMO;

// Peels shorter than this are not worth keeping a copy of the line for.
constexpr std::size_t kMemoPeel = 8;

bool ends_in_blank(std::string_view line) { return !line.empty() && is_blank_char(line.back()); }

// The index of the memo's peel point that `line` starts at, when it is one.
std::optional<std::size_t> memo_point(const PeelMemo& memo, std::string_view line) {
  if (line.empty() || line.size() > memo.line.size() || memo.points.empty()) return std::nullopt;
  // Points decrease: the first one not above the line's length.
  const auto at =
      std::lower_bound(memo.points.begin(), memo.points.end(), line.size(), std::greater<>());
  if (at == memo.points.end() || *at != line.size() ||
      !std::string_view(memo.line).ends_with(line)) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(at - memo.points.begin());
}

}  // namespace

std::pair<std::size_t, std::string_view> innermost_marker_tail(std::string_view line) {
  PeelMemo& memo = PEEL_MEMO;
  if (std::optional<std::size_t> k = memo_point(memo, line)) {
    return {memo.sums.back() - memo.sums[*k],
            line.substr(line.size() - memo.inner_from_end, memo.inner_size)};
  }
  std::size_t sum = 0;
  std::string_view text = line;
  std::vector<std::size_t> points;
  std::vector<std::size_t> sums;
  const bool keep = !ends_in_blank(line);
  while (std::optional<ListMarker> marker = detect_list_marker_full(text)) {
    if (keep) {
      points.push_back(text.size());
      sums.push_back(sum);
    }
    sum += marker_content_col_of(text, *marker, marker->indent);
    text = marker->content;
  }
  if (keep && points.size() >= kMemoPeel) {
    points.push_back(text.size());
    sums.push_back(sum);
    memo.line.assign(line);
    memo.points = std::move(points);
    memo.sums = std::move(sums);
    memo.inner_from_end = static_cast<std::size_t>(line.data() + line.size() - text.data());
    memo.inner_size = text.size();
  }
  return {sum, text};
}

std::vector<std::size_t> nested_marker_steps(std::string_view line, std::size_t limit) {
  std::vector<std::size_t> steps;
  std::size_t total = 0;
  innermost_marker_tail(line);  // keeps a long peel in the memo
  if (std::optional<std::size_t> k = memo_point(PEEL_MEMO, line)) {
    const std::vector<std::size_t>& sums = PEEL_MEMO.sums;
    for (std::size_t j = *k + 1; j < sums.size() && total <= limit; ++j) {
      steps.push_back(sums[j] - sums[j - 1]);
      total += steps.back();
    }
    return steps;
  }
  std::string_view text = line;
  while (total <= limit) {
    const std::optional<ListMarker> marker = detect_list_marker_full(text);
    if (!marker) break;
    steps.push_back(marker_content_col_of(text, *marker, marker->indent));
    total += steps.back();
    text = marker->content;
  }
  return steps;
}

// Task, then ordered, then bullet, as the full detection reads them: the same peel.
std::string_view innermost_marker_content(std::string_view line) {
  return innermost_marker_tail(line).second;
}

bool carrier_next_is_list_marker(std::string_view text) {
  return detect_list_marker_full(trim_ascii_start(text)).has_value();
}

MappedSource item_marker_source(const LineCursor& cursor, std::string_view text, std::size_t i) {
  std::optional<std::uint64_t> origin;
  std::optional<std::uint64_t> column;
  if (i < cursor.lines.size()) {
    origin = cursor.source_line(i);
    column = stripped_col(cursor.source_col(i), cursor.lines.at(i), text);
  }
  MappedSource source;
  source.text = std::string(text);
  if (origin) source.line_origins.push_back(origin);
  source.line_columns.push_back(column);
  source.line_flags.push_back(0);
  source.body_flags[kFirstLineBodyFlag] = true;
  return source;
}

bool is_roman_numeral_letter(char c) noexcept {
  switch (c | 0x20) {
    case 'c':
    case 'd':
    case 'i':
    case 'l':
    case 'm':
    case 'v':
    case 'x':
      return true;
    default:
      return false;
  }
}

}  // namespace tovel::parse
