/*
 * Builds and joins texts that carry, line by line, a source line number, a column and a flag.
 * Collected lines become one map in `into_source`, maps grow by single lines or by whole maps
 * through the shared `join`, and `remap_source` copies the lists onto a derived text. Flags are
 * brought to the length of the text before a join, so that the added ones land on their own lines.
 * The column functions reduce a line's column to what a memo key needs.
 */
#include "parse/scan/source_map.h"

#include <algorithm>
#include <cstring>

namespace tovel::parse {

bool reads_column_values(std::string_view text) {
  return std::memchr(text.data(), '+', text.size()) != nullptr ||
         std::memchr(text.data(), '%', text.size()) != nullptr;
}

std::optional<std::uint64_t> keyed_column(bool reads_values, std::string_view line,
                                          std::optional<std::uint64_t> column) {
  if (!column || *column == 0) return column;
  // Here 1 stands for any known column above zero, so columns 2 and 40 give the same key.
  if (!reads_values) return 1;
  const auto tabs = static_cast<std::uint64_t>(std::count(line.begin(), line.end(), '\t'));
  // A line with one tab has the bound 4: column 2 stays 2, while 4 and 9 both become 4. A tab
  // takes back at most three, so 4 still ends above zero, as 9 does.
  return std::min(*column, 3 * tabs + 1);
}

std::size_t mapped_line_count(std::string_view text) noexcept {
  if (text.empty()) return 0;
  // Line by line with memchr: the lines of nested bodies are long runs of indentation, which
  // memchr passes many bytes at a time.
  std::size_t count = 1;
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  // After a final LF `at` equals `end` and the search of zero bytes finds nothing, so "a\n" gives
  // 2.
  while (const void* hit = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
    ++count;
    at = static_cast<const char*>(hit) + 1;
  }
  return count;
}

MappedSource MappedSource::new_line_at(std::string_view line, std::optional<std::uint64_t> origin,
                                       std::optional<std::uint64_t> column) {
  MappedSource source;
  source.text = std::string(line);
  if (origin) source.line_origins.push_back(origin);
  source.line_columns.push_back(column);
  source.line_flags.push_back(0);
  return source;
}

void MappedSource::push_newline_at(std::string_view line, std::optional<std::uint64_t> origin,
                                   std::optional<std::uint64_t> column) {
  if (!text.empty()) text.push_back('\n');
  text.append(line);
  const std::size_t n = mapped_line_count(text);
  // Lines added before the first origin get absent entries: if "a" and "b" came without one and
  // "c" comes with 7, n is 3, the list grows to 2 and ends as none, none, 7.
  if (origin && n > 0 && line_origins.size() < n - 1) line_origins.resize(n - 1);
  if (origin || !line_origins.empty()) line_origins.push_back(origin);
  line_columns.push_back(column);
  line_flags.resize(n, 0);
}

namespace {

// Joins `other` onto `self` once `self`'s flags hold exactly one entry per line: the LF (or,
// onto an empty text, the body description), the text and the per-line lists.
void join(MappedSource& self, MappedSource& other) {
  // Callers skip an empty `other`, which could add an LF with no list entries to match. Line
  // counts add up: 2 lines joined with 2 make 4, so the flags stay exact for the next join.
  const std::size_t k = mapped_line_count(other.text);
  other.line_flags.resize(k, 0);
  if (!self.text.empty()) {
    self.text.push_back('\n');
  } else {
    self.body_value = other.body_value;
    self.body_flags[1] = other.body_flags[1];
    self.body_flags[2] = other.body_flags[2];
  }
  self.text.append(other.text);
  self.line_origins.insert(self.line_origins.end(), other.line_origins.begin(),
                           other.line_origins.end());
  self.line_columns.insert(self.line_columns.end(), other.line_columns.begin(),
                           other.line_columns.end());
  self.line_flags.insert(self.line_flags.end(), other.line_flags.begin(), other.line_flags.end());
}

}  // namespace

void MappedSource::append(MappedSource other) {
  if (other.text.empty()) return;
  append_counted(mapped_line_count(text), std::move(other));
}

void MappedSource::append_counted(std::size_t lines, MappedSource other) {
  if (other.text.empty()) return;
  // A wrong `lines` would pad or cut the flags and shift those of the lines joined after it.
  line_flags.resize(lines, 0);
  join(*this, other);
}

void MappedSource::append_many(std::vector<MappedSource> others) {
  line_flags.resize(mapped_line_count(text), 0);
  for (MappedSource& other : others) {
    if (!other.text.empty()) join(*this, other);
  }
}

void LineBuffer::push_at(std::string text, std::optional<std::uint64_t> origin,
                         std::optional<std::uint64_t> column) {
  lines_.push_back(SourceLine{column, origin ? LineOrigin::source(*origin) : LineOrigin::none(),
                              std::move(text)});
}

void LineBuffer::push_synthetic_blank() {
  lines_.push_back(SourceLine{std::nullopt, LineOrigin::synthetic(), std::string()});
}

MappedSource LineBuffer::into_source() && {
  MappedSource source;
  std::size_t size = 0;
  for (const SourceLine& line : lines_) size += line.text.size() + 1;
  source.text.reserve(size + 1);
  bool any_origin = false;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) source.text.push_back('\n');
    source.text.append(lines_[i].text);
    any_origin = any_origin || lines_[i].origin.kind == LineOrigin::Kind::kSource;
  }
  // Lines "a" and "" give "a\n\n", but only "a\n" when the last is synthetic.
  if (!lines_.empty() && lines_.back().origin.kind != LineOrigin::Kind::kSynthetic &&
      lines_.back().text.empty()) {
    source.text.push_back('\n');
  }
  source.line_columns.reserve(lines_.size());
  if (any_origin) source.line_origins.reserve(lines_.size());
  for (const SourceLine& line : lines_) {
    // Without a single source origin the list stays empty; with one, the lines that have none hold
    // absent entries.
    if (any_origin) {
      source.line_origins.push_back(line.origin.kind == LineOrigin::Kind::kSource
                                        ? std::optional<std::uint64_t>(line.origin.line)
                                        : std::nullopt);
    }
    source.line_columns.push_back(line.column);
  }
  lines_.clear();
  return source;
}

MappedSource remap_source(std::string text, const MappedSource& base) {
  std::size_t count = 0;
  if (!text.empty()) {
    // Both "a\nb" and "a\nb\n" count 2 here, while `mapped_line_count` gives 3 for the second.
    count = static_cast<std::size_t>(std::ranges::count(text, '\n')) + (text.back() != '\n');
  }
  MappedSource source;
  source.text = std::move(text);
  if (base.line_origins.size() < count) {
    source.line_origins.reserve(count);
    for (std::uint64_t line = 1; line <= count; ++line) source.line_origins.push_back(line);
    source.line_columns.assign(count, std::uint64_t{0});
    return source;
  }
  const auto first = [count](const auto& list) {
    // A list of the base may be longer or shorter than `count`; the clamp keeps the end iterator
    // inside it.
    return std::vector(list.begin(), list.begin() + std::min(count, list.size()));
  };
  source.line_origins = first(base.line_origins);
  source.line_columns = first(base.line_columns);
  source.line_flags = first(base.line_flags);
  source.body_flags = base.body_flags;
  return source;
}

}  // namespace tovel::parse
