/*
 * Tracks, line by line, which block quote paragraph is still open, so that the prepasses can tell
 * lazy continuation lines from new blocks. Each line's record is derived from the record of the
 * line before: it is inherited, rebuilt for a new item, or emptied where the paragraph ends. Lines
 * therefore have to be recorded in ascending order, and the questions about line `i` read the
 * record of `i - 1`. The column pairs, marker column and content column of each open item, decide
 * whether a list marker line starts an item or merely continues the text.
 */
#include "parse/prepass/prepass_paragraph.h"

#include <algorithm>

#include "parse/block/comments.h"
#include "parse/block/definition_lines.h"
#include "parse/scan/lines.h"
#include "parse/block/list_marker.h"
#include "parse/scan/placeholder_lines.h"

namespace tovel::parse {
namespace {

using Pairs = std::span<const std::pair<std::uint64_t, std::uint64_t>>;

// The marker column of the last pair whose marker column is not greater than `w`.
std::optional<std::uint64_t> sibling_marker(Pairs pairs, std::uint64_t w) {
  std::optional<std::uint64_t> found;
  for (const auto& [marker, content] : pairs) {
    if (marker <= w) found = marker;
  }
  return found;
}

// With pairs present: the indentation `w` lies outside the items (before the first marker
// or at or past the innermost content) or at a sibling's marker column.
bool outside_or_sibling(Pairs pairs, std::uint64_t w) {
  // `pairs` must not be empty. With (0,2) and (2,4), `w` = 3 falls between marker and content of
  // the inner item and gives false, while 2 (a sibling) and 4 (past the content) give true.
  if (w < pairs.front().first || w >= pairs.back().second) return true;
  return sibling_marker(pairs, w) == w;
}

bool is_description_line(std::string_view content) {
  const std::string_view s = trim_ascii_start(content);
  if (s.size() < 2 || s[0] != ':' || s[1] != ' ') return false;
  return !trim_ascii(s.substr(1)).empty();
}

std::string_view strip_quote_prefix_greedy(std::string_view text) {
  while (text.starts_with('>')) {
    if (text.size() == 1) return {};
    // A `>` with no blank behind it is text, not a marker, and stays.
    if (text[1] != ' ') break;
    text.remove_prefix(2);
  }
  return text;
}

bool starts_with_column_prefix(std::span<const std::uint64_t> a, std::span<const std::uint64_t> c) {
  return a.size() >= c.size() && std::equal(c.begin(), c.end(), a.begin());
}

}  // namespace

std::optional<PrepassParagraph>& PrepassParagraphMemory::operator[](std::uint64_t i) {
  for (Entry& e : entries_) {
    if (e.used && e.line == i) return e.paragraph;
  }
  // The smaller line number gives way, so writing line `i` in ascending order leaves the record of
  // `i - 1` readable. The returned reference stays bound to the entry, whose line may change at
  // the next write.
  Entry& room = !entries_[0].used ? entries_[0]
                : !entries_[1].used ? entries_[1]
                : entries_[0].line < entries_[1].line ? entries_[0]
                                                      : entries_[1];
  room.used = true;
  room.line = i;
  room.paragraph.reset();
  return room.paragraph;
}

const std::optional<PrepassParagraph>* PrepassParagraphMemory::find(std::uint64_t i) const {
  for (const Entry& e : entries_) {
    if (e.used && e.line == i) return &e.paragraph;
  }
  return nullptr;
}

void PrepassParagraphMemory::clear() {
  for (Entry& e : entries_) e = Entry{};
}

std::optional<PrepassParagraph> previous_prepass_paragraph(const TermLineOwnership& ownership,
                                                           std::uint64_t i) {
  if (i == 0 || !ownership.has_quote_lines) return std::nullopt;
  const std::optional<PrepassParagraph>* found = ownership.paragraphs.find(i - 1);
  // No record and a recorded empty paragraph both come out as no open paragraph.
  if (found == nullptr) return std::nullopt;
  return *found;
}

void end_prepass_paragraph_at(TermLineOwnership& ownership, std::uint64_t i) {
  if (!ownership.has_quote_lines) return;
  ownership.paragraphs[i] = std::nullopt;
}

void remember_prepass_paragraph_line(TermLineOwnership& ownership, std::uint64_t i,
                                     std::string_view line, StrippedContainerLine stripped,
                                     std::span<const ColumnFrame> frames) {
  if (!ownership.has_quote_lines) return;
  const std::optional<PrepassParagraph> prev = previous_prepass_paragraph(ownership, i);
  const std::size_t d =
      static_cast<std::size_t>(std::count(stripped.prefix.begin(), stripped.prefix.end(), '>'));
  // The number of `>` in the prefix picks the frame of that quote depth. If a description is open
  // there, the line is stripped again with descriptions allowed, so that the colon marker does not
  // count as paragraph text.
  if (d < frames.size() && frames[d].description_open && is_description_line(stripped.content)) {
    stripped = strip_container_prefixes_at(line, frames, true);
  }
  // Quote columns come from quote markers: a prefix without a '>' has none, and most lines
  // are spared the scan of their container markers.
  const bool quoted = stripped.prefix.find('>') != std::string_view::npos;
  if (!quoted && (!prev || prev->quotes().empty())) return;
  const std::vector<std::uint64_t> q =
      quoted ? term_quote_columns_for(stripped.prefix, frames) : std::vector<std::uint64_t>{};
  if (q.empty() && (!prev || prev->quotes().empty())) return;

  // The line may carry fewer quote markers than the paragraph, or none: after columns {0,2}, a
  // line with {0} continues it lazily. A line with {0,2,4} is deeper and starts afresh.
  const bool continued = prev && starts_with_column_prefix(prev->quotes(), q);
  std::string_view text = stripped.content;
  if (continued) {
    text = strip_term_quote_prefixes(line, prev->quotes().first(q.size())).value_or(line);
  }
  auto& slot = ownership.paragraphs[i];
  // These lines leave no paragraph open whatever stood above them. The empty record is written
  // explicitly, so the next line finds the paragraph ended.
  if (is_blank_line(line) || (trim_ascii(line) == "+" && indentation_width(line) == 0) ||
      placeholder_kind(line) || prepass_definition_line(text) ||
      trim_ascii_start(text).starts_with("%%")) {
    slot = std::nullopt;
    return;
  }

  bool colon_mode = false;
  bool fresh_pairs = true;
  if (continued) {
    bool new_item = false;
    if (auto s = strip_term_quote_prefixes(line, prev->quotes());
        s && is_list_marker(trim_ascii_start(*s)) && !prev->pairs().empty()) {
      // Tested only when the line carries all the quotes of the paragraph. A marker outside the
      // known items or at a sibling's column starts an item, whose text behind the marker is then
      // judged without the old colon state.
      new_item = outside_or_sibling(prev->pairs(), indentation_width(*s));
    }
    if (new_item) {
      text = stripped.content;
    } else {
      colon_mode = prev->colon_paragraph;
      fresh_pairs = false;
    }
  }
  const ParaOpen::Answer answer = ParaOpen(text, colon_mode).resolve();
  if (!answer.open) {
    slot = std::nullopt;
    return;
  }
  PrepassParagraph paragraph;
  // A lazy line inherits the full list, not its own shorter one, so a later line with all the
  // markers still matches. Sharing is possible because the lists are constant.
  paragraph.quote_columns =
      continued ? prev->quote_columns : std::make_shared<const std::vector<std::uint64_t>>(q);
  if (fresh_pairs) {
    // The pairs come from the frame of the paragraph's own quote depth; no frame at that depth
    // means no open items.
    const std::size_t depth = paragraph.quotes().size();
    paragraph.marker_pairs =
        std::make_shared<const std::vector<std::pair<std::uint64_t, std::uint64_t>>>(
            depth < frames.size() ? frames[depth].marker_pairs
                                  : std::vector<std::pair<std::uint64_t, std::uint64_t>>{});
  } else {
    paragraph.marker_pairs = prev->marker_pairs;
  }
  // Once set, the flag passes from line to line as long as the paragraph is continued.
  paragraph.colon_paragraph = colon_mode || answer.invalid_colon_opener;
  slot = std::move(paragraph);
}

bool prepass_paragraph_open_above(std::span<const std::string_view> lines, std::uint64_t i,
                                  std::span<const std::uint64_t> quote_columns,
                                  const TermLineOwnership& ownership) {
  if (i == 0) return false;
  if (!quote_columns.empty()) {
    // Inside quotes the record has to confirm a paragraph at these columns or deeper; the tests
    // below look at the line above alone and cannot see that.
    const auto prev = previous_prepass_paragraph(ownership, i);
    if (!prev || !starts_with_column_prefix(prev->quotes(), quote_columns)) return false;
  }
  const std::string_view above = lines[i - 1];
  if (is_blank_line(above)) return false;
  // A line indented less than the one above does not count as a continuation; equal or deeper
  // indentation does.
  if (indentation_width(lines[i]) < indentation_width(above)) return false;
  if (placeholder_kind(above) || is_line_comment_any_column(above)) return false;
  return !prepass_definition_line(strip_term_quote_prefixes(above, quote_columns).value_or(above));
}

bool prepass_quote_line_is_folded(const TermLineOwnership& ownership, std::uint64_t i,
                                  std::string_view line) {
  if (!ownership.has_quote_lines) return false;
  const auto paragraph = previous_prepass_paragraph(ownership, i);
  if (!paragraph || paragraph->quotes().empty()) return false;
  if (inline_fence_lazy_line(line, paragraph)) return true;
  const auto s = strip_term_quote_prefixes(line, paragraph->quotes());
  if (!s || !is_list_marker(trim_ascii_start(*s))) return false;
  // With items open, a marker that starts a new item is not folded. Without any, the paragraph
  // parser alone decides.
  if (!paragraph->pairs().empty() &&
      outside_or_sibling(paragraph->pairs(), indentation_width(*s))) {
    return false;
  }
  return ParaOpen(*s, paragraph->colon_paragraph).resolve().open;
}

bool inline_fence_lazy_line(std::string_view line,
                            const std::optional<PrepassParagraph>& paragraph) {
  if (!paragraph) return false;
  // A line that still carries every quote marker of the paragraph is an ordinary line of it, not a
  // lazy one.
  if (strip_term_quote_prefixes(line, paragraph->quotes())) return false;
  const std::string_view rest = strip_quote_prefix_greedy(line);
  if (is_blank_line(rest) || prepass_definition_line(rest)) return false;
  return ParaOpen(rest, paragraph->colon_paragraph).resolve().open;
}

bool inline_fence_paragraph_ends(std::string_view line, const PrepassFence& fence,
                                 const std::optional<PrepassParagraph>& paragraph) {
  if (!paragraph) return false;
  const auto stripped = strip_term_quote_prefixes(line, paragraph->quotes());
  if (!stripped) return false;
  const std::string_view s = *stripped;
  std::size_t blanks = 0;
  while (blanks < s.size() && is_blank_char(s[blanks])) ++blanks;
  // The cut needs enough blanks. For column 2, "  ```" is cut to a run of 3 and "```" has its run
  // at the start anyway, but " ```" keeps its blank and shows no run.
  const std::string_view rest = blanks >= fence.column ? s.substr(fence.column) : s;
  std::size_t run = 0;
  while (run < rest.size() && rest[run] == fence.fence) ++run;
  // The closing line belongs to the fence, so it must not be taken for the end of the paragraph.
  if (run >= 3 && run >= fence.run && is_blank_line(rest.substr(run))) return false;
  // A definition line left of the innermost item content ends the paragraph before the paragraph
  // parser is asked.
  if (prepass_definition_line(s) && !paragraph->pairs().empty() &&
      indentation_width(s) < paragraph->pairs().back().second) {
    return true;
  }
  return !ParaOpen(s, paragraph->colon_paragraph).resolve().open;
}

std::uint64_t description_fence_content_column(std::string_view line,
                                               const StrippedContainerLine& stripped,
                                               std::span<const ColumnFrame> frames) {
  const std::vector<std::uint64_t> q = term_quote_columns_for(stripped.prefix, frames);
  const std::string_view base = strip_term_quote_prefixes(line, q).value_or(line);
  std::uint64_t column = 0;
  const auto content_at = stripped.content.data();
  // The offset can be taken only when the content is a piece of `base`; otherwise the column
  // counts from 0. If `base` is ": ```" and the content starts at the run, the result is 2.
  // Characters are counted, not bytes.
  if (content_at >= base.data() && content_at <= base.data() + base.size()) {
    column = char_count(base.substr(0, static_cast<std::size_t>(content_at - base.data())));
  }
  std::size_t blanks = 0;
  while (blanks < stripped.content.size() && is_blank_char(stripped.content[blanks])) ++blanks;
  return column + blanks;
}

}  // namespace tovel::parse
