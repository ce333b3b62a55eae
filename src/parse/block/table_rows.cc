/*
 * Tests single lines for the three row shapes of a pipe table and cuts row text into cells. The
 * line tests trim the line first; the delimiter test then drops the outer pipes and runs the
 * general splitter, so that it sees the same cells as other users of the splitter. The splitter is
 * one left-to-right scan that steps over escapes and code spans, because a pipe inside either does
 * not end a cell. It returns its final code state in the form of its own seed, so a further line
 * can resume it.
 */
#include "parse/block/table_rows.h"

#include <cstring>
#include <optional>

#include "parse/scan/attrs.h"
#include "parse/scan/lines.h"

namespace tovel::parse {

namespace {

bool is_ascii_punct(char c) noexcept {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

bool is_continuation_byte(char c) noexcept {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// ":"? "-"+ ":"? after spaces are trimmed.
bool is_delim_cell(std::string_view cell) {
  cell = trim_spaces(cell);
  if (cell.starts_with(':')) cell.remove_prefix(1);
  if (cell.ends_with(':')) cell.remove_suffix(1);
  // A cell of colons alone, ":" or "::", is used up by the two removals and refused here.
  if (cell.empty()) return false;
  for (char c : cell) {
    if (c != '-') return false;
  }
  return true;
}

}  // namespace

std::string_view trim_spaces(std::string_view s) noexcept {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string_view strip_unescaped_final_pipe(std::string_view text) noexcept {
  if (!text.ends_with('|')) return text;
  std::size_t backslashes = 0;
  // The bound keeps the index from running below the first byte. In "a\|" one backslash is counted
  // and the pipe stays; in "a\\|" there are two, which escape each other, and the pipe goes.
  while (backslashes + 1 < text.size() && text[text.size() - 2 - backslashes] == '\\') {
    ++backslashes;
  }
  if (backslashes % 2 == 1) return text;
  text.remove_suffix(1);
  return text;
}

bool is_table_start(std::string_view line) {
  const std::string_view t = trim_ascii(line);
  if (t.size() < 2 || t.front() != '|') return false;
  const std::size_t last_pipe = t.rfind('|');
  if (last_pipe + 1 == t.size()) return true;
  // An attribute block after the only pipe, as in "|{.a}", makes no row, since no cell is closed
  // before it.
  if (t[last_pipe + 1] != '{' || last_pipe == 0) return false;
  const std::size_t last_close = t.rfind('}');
  if (last_close == std::string_view::npos) return false;
  const auto read = read_attrs_at_with(t, last_pipe + 1, last_close, true);
  return read && read->second == t.size();
}

bool is_table_continuation(std::string_view line) {
  const std::string_view t = trim_ascii(line);
  return t.size() >= 3 && t.front() == '+' && t.back() == '|';
}

bool is_delim_row(std::string_view line) {
  std::string_view t = trim_ascii(line);
  const bool had_lead = t.starts_with('|');
  if (had_lead) t.remove_prefix(1);
  // A lone "|" was the leading pipe; it is not taken a second time as the trailing one.
  if (t.ends_with('|')) t.remove_suffix(1);
  // Every byte but a separating pipe belongs to a cell, and a delimiter cell holds only
  // spaces, colons and hyphens: any other byte settles it without a split.
  if (t.find_first_not_of(" :-|") != std::string_view::npos) return false;
  // An empty rest still gives one empty cell, which is_delim_cell refuses, so "|" and "||" are no
  // delimiter rows.
  const CellSplit split = split_table_cells_seeded(t, false, 0, 0);
  for (const CellSlice& cell : split.cells) {
    if (!is_delim_cell(cell.text)) return false;
  }
  return true;
}

CellSplit split_table_cells_seeded(std::string_view text, bool seed_in_code, std::size_t seed_run,
                                   std::size_t seed_cell) {
  CellSplit out;
  // At most one cell more than the text has pipes.
  std::size_t pipes = 0;
  for (const char *at = text.data(), *end = at + text.size();
       at != end &&
       (at = static_cast<const char*>(std::memchr(at, '|', static_cast<std::size_t>(end - at))));
       ++at) {
    ++pipes;
  }
  out.cells.reserve(pipes + 1);
  // The seed applies at once only for cell 0; for a later cell it waits until that many cells have
  // been cut.
  bool in_code = seed_cell == 0 && seed_in_code;
  std::size_t open_run = seed_cell == 0 ? seed_run : 0;
  // Every byte but a separating pipe belongs to its cell, so a cell is the slice between two
  // separators; only the separators need finding.
  std::size_t cell_start_byte = 0;
  std::size_t cell_start_cp = 0;
  std::size_t cp = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '\\') {
      if (i + 1 == n) {
        ++i;
        ++cp;
        break;
      }
      const char next = text[i + 1];
      // Inside code a backslash pairs only with a pipe, so a backtick after it can still close the
      // span. Outside code an escaped backtick opens nothing.
      const bool pair = in_code ? next == '|' : is_ascii_punct(next);
      if (pair) {
        i += 2;
        cp += 2;
      } else {
        ++i;
        ++cp;
      }
      continue;
    }
    if (c == '`') {
      std::size_t run = 0;
      while (i < n && text[i] == '`') {
        ++run;
        ++i;
      }
      cp += run;
      if (!in_code) {
        in_code = true;
        open_run = run;
      } else if (run == open_run) {
        in_code = false;
      }
      continue;
    }
    if (c == '|' && !in_code) {
      out.cells.push_back(CellSlice{std::string(text.substr(cell_start_byte, i - cell_start_byte)),
                                    cell_start_cp, cp});
      ++i;
      ++cp;
      cell_start_byte = i;
      cell_start_cp = cp;
      if (out.cells.size() == seed_cell) {
        in_code = seed_in_code;
        open_run = seed_run;
      }
      continue;
    }
    ++i;
    // Continuation bytes do not count, so in "é|b" the second cell starts at code point 2 though
    // it starts at byte 3.
    if (!is_continuation_byte(c)) ++cp;
  }
  out.cells.push_back(CellSlice{std::string(text.substr(cell_start_byte)), cell_start_cp, cp});
  out.in_code = in_code;
  out.open_run = open_run;
  out.last_cell = out.cells.size() - 1;
  return out;
}

std::vector<std::string> split_table_cells(std::string_view text) {
  CellSplit split = split_table_cells_seeded(text, false, 0, 0);
  std::vector<std::string> out;
  out.reserve(split.cells.size());
  for (CellSlice& cell : split.cells) out.push_back(std::move(cell.text));
  return out;
}

}  // namespace tovel::parse
