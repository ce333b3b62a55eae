/*
 * Locates cells and misplaced markers in a single row line, as byte positions for lint checks.
 * Both functions start from prepare_row, which cuts the line down as parse_table_row does but
 * without trimming it first, and then map the splitter's code point indices back to bytes.
 * Positions refer to the line as passed in, so a removed leading pipe is added back.
 */
#include "parse/block/table_lint.h"

#include "parse/block/table_rows.h"
#include "parse/scan/attrs.h"

namespace tovel::parse {

namespace {

// A row line reduced to its inner text as the table builder reads it.
struct PreparedRow {
  // A view into the caller's line, which must outlive this struct.
  std::string_view inner;
  std::size_t lead_byte = 0;              // 1 when a leading "|" was removed
  std::vector<std::size_t> offsets_byte;  // per code point of `inner`, then its length
  CellSplit split;
};

PreparedRow prepare_row(std::string_view line) {
  PreparedRow out;
  const std::size_t last_pipe = line.rfind('|');
  if (last_pipe != std::string_view::npos && last_pipe + 1 < line.size() &&
      line[last_pipe + 1] == '{') {
    const std::size_t last_close = line.rfind('}');
    if (last_close != std::string_view::npos) {
      if (auto read = read_attrs_at_with(line, last_pipe + 1, last_close, true);
          read && read->second == line.size()) {
        line = line.substr(0, last_pipe + 1);
      }
    }
  }
  if (line.starts_with('|')) {
    out.lead_byte = 1;
    line.remove_prefix(1);
  }
  out.inner = strip_unescaped_final_pipe(line);
  out.offsets_byte.reserve(out.inner.size() + 1);
  for (std::size_t b = 0; b < out.inner.size(); ++b) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so each entry is the start
    // of a code point. For "é|" the finished list is 0, 2, 3.
    if ((static_cast<unsigned char>(out.inner[b]) & 0xC0) != 0x80) out.offsets_byte.push_back(b);
  }
  // The extra entry lets the end index of the last cell be looked up as well.
  out.offsets_byte.push_back(out.inner.size());
  out.split = split_table_cells_seeded(out.inner, false, 0, 0);
  return out;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> lint_table_cell_ranges(std::string_view line) {
  const PreparedRow row = prepare_row(line);
  std::vector<std::pair<std::size_t, std::size_t>> out;
  out.reserve(row.split.cells.size());
  for (const CellSlice& cell : row.split.cells) {
    // The pairs are start and end, end excluded: "|é|b|" gives (1, 3) and (4, 5).
    out.emplace_back(row.lead_byte + row.offsets_byte[cell.start_cp],
                     row.lead_byte + row.offsets_byte[cell.end_cp]);
  }
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> lint_reversed_cell_markers(std::string_view line) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (!is_table_start(line)) return out;
  const PreparedRow row = prepare_row(line);
  for (const CellSlice& cell : row.split.cells) {
    const std::size_t start_byte = row.offsets_byte[cell.start_cp];
    const std::string_view raw =
        row.inner.substr(start_byte, row.offsets_byte[cell.end_cp] - start_byte);
    const std::size_t last_close = raw.rfind('}');
    if (!raw.starts_with('{') || last_close == std::string_view::npos) continue;
    const auto read = read_attrs_at_with(raw, 0, last_close, true);
    // A marker character right after the attribute block is the reverse of the order
    // parse_table_cell reads.
    if (read && read->second < raw.size() && is_cell_marker_char(raw[read->second])) {
      // Unlike the ranges above, this pair is start and length. For "{.a}> x" the length is 4 + 1
      // = 5, the block and the first marker character.
      out.emplace_back(row.lead_byte + start_byte, read->second + 1);
    }
  }
  return out;
}

}  // namespace tovel::parse
