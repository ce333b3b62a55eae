/*
 * Peels quote markers, item markers and description prefixes off the front of a line by looking at
 * its text alone. Small recognisers each take one marker, and the larger scanners repeat them
 * until nothing more comes off or a level limit is reached. The text they return is a slice of the
 * line passed in, so offset_in can tell how much was consumed, and the line must outlive the
 * result. The quote columns computed from a term line are meant to be handed to
 * strip_term_quote_prefixes, which checks another line against them.
 */
#include "parse/block/term_scanners.h"

#include <algorithm>

#include "parse/block/definition_lines.h"
#include "parse/block/list_marker.h"
#include "parse/scan/lines.h"
#include "parse/scan/placeholder_lines.h"

namespace tovel::parse {
namespace {

std::string_view skip_blanks(std::string_view text) { return trim_ascii_start(text); }

// A ">" that ends the text or is followed by a space, at the text's first byte; the length
// it takes (with that space).
std::optional<std::size_t> quote_marker_at_start(std::string_view text) {
  // Blanks before the marker are the caller's to skip, and ">x" is no marker.
  if (text.empty() || text.front() != '>') return std::nullopt;
  if (text.size() == 1) return 1;
  if (text[1] == ' ') return 2;
  return std::nullopt;
}

// Removes a run of quote markers at the very start of `text`; the number removed.
std::size_t strip_quote_run(std::string_view& text) {
  // Since nothing is skipped between markers, "> > a" counts two, but ">  > a" stops after one
  // with " > a" left.
  std::size_t count = 0;
  while (auto len = quote_marker_at_start(text)) {
    text.remove_prefix(*len);
    ++count;
  }
  return count;
}

// Code points from the start of `text` to `offset`.
std::uint64_t chars_before(std::string_view text, std::size_t offset) {
  return char_count(text.substr(0, offset));
}

}  // namespace

std::string StrippedContainerLine::replacement() const {
  std::string out(prefix);
  if (placeholder_kind(content) == 0) out += definition_placeholder();
  return out;
}

std::optional<std::string_view> list_marker_test(std::string_view text) {
  // A bullet and an ordered label never start the same line, and every task is a bullet
  // first: the bullet is read once, and the ordered label only when there is none.
  if (auto bullet = detect_unordered(text)) {
    if (auto task = task_of_bullet(*bullet)) return task->content;
    return bullet->content;
  }
  if (auto ordered = detect_ordered_full(text)) return ordered->content;
  return std::nullopt;
}

std::optional<std::string_view> description_text(std::string_view text) {
  const std::string_view rest = skip_blanks(text);
  // The blank after the colon is required, so the "::" of a term is never read as a description.
  if (rest.size() < 2 || rest[0] != ':' || !is_blank_char(rest[1])) return std::nullopt;
  const std::string_view body = skip_blanks(rest.substr(1));
  if (body.empty()) return std::nullopt;
  return body;
}

bool opens_definition_entry(std::string_view line) {
  // The entry's colon is a byte of the line itself.
  if (line.find(':') == std::string_view::npos) return false;
  // Descriptions are kept because stripping them would remove the very colon tested below.
  const std::string_view rest = skip_blanks(strip_container_prefixes(line, false).content);
  if (rest.empty()) return false;
  if (rest.starts_with("::")) return rest.size() > 2 && is_blank_char(rest[2]);
  // A colon followed by nothing but blanks counts here, although description_text refuses it.
  return rest.size() > 1 && rest[0] == ':' && is_blank_char(rest[1]);
}

// Each round takes a quote run and then at most one item marker or description, until a round
// removes nothing. For "- > a" the first round leaves "> a" with in_item set, the second leaves
// "a" and clears it, and the third ends the loop.
StrippedContainerLine strip_container_prefixes(std::string_view line, bool strip_descriptions) {
  if (!may_open_container(line)) return {line.substr(0, 0), line, false, false};
  std::string_view rest = line;
  bool in_item = false;
  bool stripped_description = false;
  for (;;) {
    const std::size_t before = rest.size();
    const bool removed_quote = strip_quote_run(rest) > 0;
    if (auto content = list_marker_test(rest)) {
      rest = *content;
      in_item = true;
    } else if (auto desc = strip_descriptions ? description_text(rest) : std::nullopt) {
      rest = *desc;
      in_item = true;
      stripped_description = true;
    } else if (removed_quote) {
      in_item = false;
    }
    if (rest.size() == before) break;
  }
  // The prefix is measured by where the content starts, not by its length, because an item's
  // content may have lost trailing blanks.
  return {line.substr(0, offset_in(line, rest)), rest, in_item, stripped_description};
}

// Finds how far the recorded columns lead, then hands the rest to strip_container_prefixes. With
// column 4 recorded for depth 0, "    > a" moves offset to 4, the plain strip takes "> ", and the
// prefix becomes "    > ".
StrippedContainerLine strip_container_prefixes_at(std::string_view line,
                                                  std::span<const ColumnFrame> frames,
                                                  bool strip_descriptions) {
  if (!may_open_container(line)) return {line.substr(0, 0), line, false, false};
  std::size_t offset = 0;
  std::size_t depth = 0;
  for (;;) {
    std::string_view q = line.substr(offset);
    depth += strip_quote_run(q);
    if (auto content = list_marker_test(q)) q = *content;
    std::size_t j = 0;
    while (j < q.size() && is_blank_char(q[j])) ++j;
    if (depth >= frames.size() || frames[depth].columns.empty()) break;
    const auto c = frames[depth].largest_column_at_most(j);
    // Column 0 needs no help from the frames, as the plain strip already takes a quote that stands
    // there.
    if (!c || *c == 0 || *c >= q.size()) break;
    const std::size_t cc = static_cast<std::size_t>(*c);
    // The column is used as a byte index, which holds only while each byte before it is a space; a
    // tab ends the search.
    if (!std::all_of(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(cc),
                     [](char ch) { return ch == ' '; }) ||
        q[cc] != '>') {
      break;
    }
    const std::size_t next = offset_in(line, q) + cc;
    if (next <= offset) break;
    // The offset moves only once a ">" is found at the column. Markers peeled in a round that
    // fails are left for the plain strip.
    offset = next;
  }
  if (offset == 0) return strip_container_prefixes(line, strip_descriptions);
  StrippedContainerLine inner = strip_container_prefixes(line.substr(offset), strip_descriptions);
  // The inner prefix covers only the part after offset, so it is cut again from the whole line.
  inner.prefix = line.substr(0, offset_in(line, inner.content));
  return inner;
}

std::optional<std::string_view> term_container_content(std::string_view text) {
  if (auto content = list_marker_test(text)) return content;
  const std::string_view rest = skip_blanks(text);
  if (rest.empty() || rest[0] != ':') return std::nullopt;
  std::size_t e = 1;
  while (e < rest.size() && rest[e] == ' ') ++e;
  // Only spaces may stand between the colon and the text: ":  a" gives "a", while ":" and a tab,
  // or "::", give nothing.
  if (e == 1 || e == rest.size() || is_blank_char(rest[e])) return std::nullopt;
  return rest.substr(e);
}

QuoteView view_upto(std::string_view line, std::uint64_t max_depth) {
  QuoteView view{line, 0, false};
  if (!may_open_container(line)) return view;
  while (view.depth < max_depth) {
    const std::string_view s = skip_blanks(view.text);
    if (auto len = quote_marker_at_start(s)) {
      view.text = s.substr(*len);
      ++view.depth;
      continue;
    }
    auto inner = term_container_content(view.text);
    if (!inner) break;
    while (auto deeper = term_container_content(*inner)) {
      if (deeper->size() == inner->size()) break;
      inner = deeper;
    }
    if (inner->size() == view.text.size()) break;
    const std::string_view s2 = skip_blanks(*inner);
    auto len = quote_marker_at_start(s2);
    // Items and descriptions with no ">" behind them stay in the text, because the view changes
    // only after a marker is found. With a limit of 2, "> - > a" becomes "a" at depth 2 with
    // behind_container set; with a limit of 1 it stays "- > a".
    if (!len) break;
    view.text = s2.substr(*len);
    ++view.depth;
    view.behind_container = true;
  }
  return view;
}

std::optional<std::uint64_t> term_start_column(std::string_view text) {
  // Every term opens with ":: " somewhere in the line.
  if (text.find(":: ") == std::string_view::npos) return std::nullopt;
  std::uint64_t column = 0;
  std::string_view current = text;
  for (;;) {
    const std::string_view rest = skip_blanks(current);
    // A term needs text after its marker. For ": :: x" the description branch first adds 2 to
    // column and leaves ":: x", so the result is 2.
    if (rest.starts_with(":: ") && !trim_ascii(rest.substr(3)).empty()) {
      return column + indentation_width(current);
    }
    if (rest.size() >= 2 && rest[0] == ':' && rest[1] == ' ') {
      std::size_t e = 1;
      while (e < rest.size() && rest[e] == ' ') ++e;
      if (e < rest.size() && !is_blank_char(rest[e])) {
        column += indentation_width(current) + 1 + (e - 1);
        current = rest.substr(e);
        continue;
      }
    }
    if (auto content = list_marker_test(current)) {
      const std::size_t start = offset_in(current, *content);
      // Requiring progress keeps the loop from repeating on the same text.
      if (start > 0) {
        column += chars_before(current, start);
        current = *content;
        continue;
      }
    }
    return std::nullopt;
  }
}

// Each column is relative to the text left by the marker before it, not to the line. "- > a" gives
// 2, the width of the item marker.
std::vector<std::uint64_t> term_quote_columns_for(std::string_view line,
                                                  std::span<const ColumnFrame> frames) {
  std::vector<std::uint64_t> columns;
  std::string_view current = line;
  for (std::size_t level = 0;; ++level) {
    std::string_view q = current;
    while (auto inner = term_container_content(q)) q = *inner;
    std::uint64_t column = offset_in(current, q);
    if (level < frames.size()) {
      // A recorded column can only raise the value: an indented "    > a" has no container to peel
      // and would give 0, but gives 4 when the frame holds 4.
      if (auto c = frames[level].largest_column_at_most(indentation_width(current));
          c && *c > column) {
        column = *c;
      }
    }
    const std::string_view s = skip_blanks(q);
    auto len = quote_marker_at_start(s);
    if (!len) return columns;
    columns.push_back(column);
    current = s.substr(*len);
  }
}

std::optional<std::string_view> strip_term_quote_prefixes(std::string_view line,
                                                          std::span<const std::uint64_t> columns) {
  std::string_view text = line;
  for (std::uint64_t column : columns) {
    if (text.empty()) return std::nullopt;
    // Indentation stands in for the containers of the term line: with column 2, "  > b" passes and
    // gives "b", while "> b" fails.
    if (indentation_width(text) < column) return std::nullopt;
    const std::string_view s = skip_blanks(text);
    if (s.empty() || s.front() != '>') return std::nullopt;
    if (s.size() > 1 && s[1] != ' ') return std::nullopt;
    // A bare ">" has only one byte to remove and leaves an empty text, which fails if another
    // column follows.
    text = s.substr(std::min<std::size_t>(2, s.size()));
  }
  return text;
}

}  // namespace tovel::parse
