/*
 * Turns the raw text of a cell into a table cell. parse_table_cell peels the head off from the
 * left, in the fixed order "=", marker run, attribute block, and accepts it only if a space or the
 * end of the cell follows; otherwise the raw text is read whole. Whatever remains goes to
 * parse_cell_content, which appends the continuation fragments and runs one inline parse over the
 * result. Line breaks are recorded as wraps beside the joined text, and the inline parser finds
 * them through CELL_WRAPS while that parse runs.
 */
#include "parse/block/table_cells.h"

#include <utility>

#include "base/slot_guard.h"
#include "parse/block/table_rows.h"
#include "parse/inline/inline.h"
#include "parse/inline/table_cell.h"
#include "parse/scan/attrs.h"
#include "parse/scan/lines.h"

namespace tovel::parse {

namespace {

struct Marker {
  std::optional<ast::TableAlign> align;
  std::optional<ast::TableVerticalAlign> valign;
};

// The alignments an accepted marker run gives, or none when the run is refused.
std::optional<Marker> read_marker_run(std::string_view run) {
  Marker out;
  // The question form sets only the vertical alignment: "?^" is Top, "?v" Bottom and "?~" Middle.
  // The other branch reads run.front(), so the run must not be empty.
  if (run.size() == 2 && run[0] == '?') {
    if (run[1] != '^' && run[1] != 'v' && run[1] != '~') return std::nullopt;
  } else {
    // A run has to begin with its horizontal part: ">^" is accepted, "^>" is not.
    if (run.front() == '^' || run.front() == 'v') return std::nullopt;
    if (run.starts_with("~<") || run.starts_with("~>")) return std::nullopt;
    bool horizontal = false;
    bool vertical = false;
    for (std::size_t i = 0; i < run.size(); ++i) {
      const char c = run[i];
      bool as_horizontal = false;
      if (c == '<' || c == '>') {
        as_horizontal = true;
      } else if (c == '^' || c == 'v') {
        // "^" and "v" are always vertical, while "~" takes whichever axis is still free: ">~" is
        // Right and Middle, "~~" Center and Middle.
        as_horizontal = false;
      } else if (c == '~') {
        if (horizontal && vertical) return std::nullopt;
        if (horizontal) {
          as_horizontal = false;
        } else if (vertical) {
          as_horizontal = true;
        } else {
          const bool next_horizontal =
              i + 1 < run.size() && (run[i + 1] == '<' || run[i + 1] == '>');
          as_horizontal = !next_horizontal;
        }
      } else {
        return std::nullopt;  // "?" outside the question form
      }
      bool& seen = as_horizontal ? horizontal : vertical;
      // Each axis may be set once, so "<>" is refused and no accepted run is longer than 2
      // characters.
      if (seen) return std::nullopt;
      seen = true;
    }
    if (!horizontal) return std::nullopt;
    for (char c : run) {
      if (c == '<' || c == '>' || c == '~') {
        out.align = c == '<'   ? ast::TableAlign::Left
                    : c == '>' ? ast::TableAlign::Right
                               : ast::TableAlign::Center;
        break;
      }
    }
  }
  if (run.find('^') != std::string_view::npos) {
    out.valign = ast::TableVerticalAlign::Top;
  } else if (run.find('v') != std::string_view::npos) {
    // With no "^" or "v" in it, an accepted run of 2 must have "~" as its vertical part, hence
    // Middle. A run of 1 is purely horizontal and leaves the vertical alignment unset.
    out.valign = ast::TableVerticalAlign::Bottom;
  } else if (run.size() == 2) {
    out.valign = ast::TableVerticalAlign::Middle;
  }
  return out;
}

ast::CellWrap wrap_of(const CellFragment& fragment, const CellFragment* previous) {
  ast::CellWrap wrap;
  wrap.line = fragment.line;
  if (fragment.row_offset != 0) wrap.row = fragment.row_offset;
  if (fragment.col_offset != 0) wrap.col = fragment.col_offset;
  // Text joined across an absorbed cell of the same continuation line is marked at the pipe
  // that separated the two pieces; the first piece of a line at the line's "+".
  const bool same_line = previous != nullptr && previous->line == fragment.line &&
                         previous->row_offset == fragment.row_offset;
  const std::optional<ast::Pos>& pos = same_line ? fragment.pipe_pos : fragment.wrap_pos;
  if (pos) wrap.pos = *pos;
  return wrap;
}

}  // namespace

ast::TableCell parse_table_cell(std::string_view raw, const Options& options,
                                const CellInput& input, std::span<const CellFragment> fragments) {
  ast::TableCell cell;
  std::optional<ast::CellSpan> shortcut;
  // A lone "=" is text: the header mark needs something after it to stand for.
  const bool header = raw.size() > 1 && raw.front() == '=';
  if (!header && !raw.starts_with('=')) {
    const std::string_view t = trim_spaces(raw);
    // " < " is a column span, but "< " with the sign glued to the start is left for the marker
    // code below, which reads it as an empty left-aligned cell. "^" needs no such exception, since
    // a marker run cannot begin with it.
    if (t == "^") {
      shortcut = ast::CellSpan::Row;
    } else if (t == "<" && !raw.starts_with("< ")) {
      shortcut = ast::CellSpan::Col;
    }
  }
  if (shortcut) {
    cell.span = shortcut;
    // A span cell has no text of its own, but text from "+" lines below it is still parsed here.
    cell.children = parse_cell_content({}, options, std::nullopt, fragments);
    return cell;
  }

  std::string_view content = header ? raw.substr(1) : raw;
  bool consumed = header;
  Marker marker;
  std::size_t run_len = 0;
  while (run_len < content.size() && is_cell_marker_char(content[run_len])) ++run_len;
  // The run must be followed by a space or an attribute block, so "<b>" stays text. So does a run
  // that reaches the end of the cell.
  if (run_len > 0 && run_len < content.size() &&
      (content[run_len] == ' ' || content[run_len] == '{')) {
    if (std::optional<Marker> read = read_marker_run(content.substr(0, run_len))) {
      marker = *read;
      consumed = true;
      content.remove_prefix(run_len);
    }
  }
  ast::OptAttrs attrs;
  if (content.starts_with('{')) {
    const std::size_t last_close = content.rfind('}');
    if (last_close != std::string_view::npos) {
      if (auto read = read_attrs_at_with(content, 0, last_close, true)) {
        attrs = std::move(read->first);
        consumed = true;
        content.remove_prefix(read->second);
      }
    }
  }
  if (!consumed) {
    // "= Total" is a header cell with the text "Total", whereas "=Total" is plain text that keeps
    // its "=". In the glued case the marker and attributes read so far are dropped too, as they
    // are stored on the cell only in the branch above.
    content = trim_spaces(raw);
  } else if (content.empty() || content.front() == ' ') {
    content = trim_spaces(content);
    cell.header = header;
    cell.align = marker.align;
    cell.valign = marker.valign;
    cell.attrs = std::move(attrs);
  } else {
    // Text glued to the head: the whole head is read as text.
    content = trim_spaces(raw);
  }

  // A span sign may follow a header mark, as in "= <". After an alignment or attributes it is
  // ordinary text: "> ^" is a right-aligned "^".
  if (!cell.align && !cell.attrs && (content == "<" || content == "^")) {
    cell.span = content == "<" ? ast::CellSpan::Col : ast::CellSpan::Row;
    cell.children = parse_cell_content({}, options, std::nullopt, fragments);
    return cell;
  }
  std::optional<LineAnchor> anchor;
  if (input.anchor) {
    // `content` is still a view into `raw`, so the pointer difference is the length of the head
    // and spaces skipped. The anchor moves right by that many characters.
    const std::size_t before_byte = static_cast<std::size_t>(content.data() - raw.data());
    anchor = LineAnchor{input.anchor->first,
                        input.anchor->second + char_count(raw.substr(0, before_byte))};
  }
  cell.children = parse_cell_content(content, options, anchor, fragments);
  return cell;
}

ast::InlineList parse_cell_content(std::string_view content, const Options& options,
                                   std::optional<LineAnchor> anchor,
                                   std::span<const CellFragment> fragments) {
  if (fragments.empty()) {
    // Spanned and empty cells hold nothing to read: a wide span writes thousands of them.
    if (content.empty()) return {};
    if (anchor) {
      InlineAnchor record;
      record.lines.push_back(anchor);
      return parse_inline_with_anchor(content, options, record);
    }
    return parse_inline_context_with_pairs(content, options, {}, 0);
  }

  std::size_t length_byte = content.size();
  for (const CellFragment& fragment : fragments) length_byte += fragment.text.size() + 1;
  std::string joined;
  joined.reserve(length_byte);
  joined.append(content);
  InlineAnchor record;
  record.lines.push_back(anchor);
  std::vector<std::pair<std::size_t, ast::CellWrap>> wraps;
  wraps.reserve(fragments.size());
  for (std::size_t k = 0; k < fragments.size(); ++k) {
    const CellFragment& fragment = fragments[k];
    // Each wrap is stored at the offset of the space about to be added. If the cell is still
    // empty, text from the first continuation line gets no wrap, but text from a later line gets
    // one at offset 0 to keep its line number.
    if (!joined.empty() || fragment.line > 1) {
      wraps.emplace_back(joined.size(), wrap_of(fragment, k > 0 ? &fragments[k - 1] : nullptr));
    }
    if (!joined.empty()) joined.push_back(' ');
    // Taken after the space, so it marks the fragment's first byte. `lines` has one entry more
    // than this list, for the cell's own text.
    record.continuation_offsets.push_back(joined.size());
    record.lines.push_back(fragment.anchor);
    joined.append(fragment.text);
  }

  std::optional<ast::CellWrap> leading;
  // A wrap at offset 0 has no joining space to stand on, so it is inserted by hand in front of the
  // parsed inlines. It must be copied before `wraps` is moved into the guard.
  if (!wraps.empty() && wraps.front().first == 0) leading = wraps.front().second;
  ast::InlineList children;
  {
    SlotGuard<std::vector<std::pair<std::size_t, ast::CellWrap>>> installed(CELL_WRAPS,
                                                                            std::move(wraps));
    children = parse_inline_with_anchor(joined, options, record);
  }
  if (leading) children.insert(children.begin(), ast::InlineNode(std::move(*leading)));
  return children;
}

}  // namespace tovel::parse
