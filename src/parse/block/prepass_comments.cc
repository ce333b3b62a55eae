/*
 * Recognises lines that open a "%%%" comment, works out their quote depth and column, and answers
 * whether a matching line follows before the enclosing scope ends. The result of
 * detect_comment_fence_opener_scoped is the input of comment_fence_scope_closes, which consults
 * either the run-to-last-line index or a ContainerCommentClosers built on first need. A closing
 * run must equal the opening run; a longer one does not count. The closers object remembers scope
 * ends without noting which lines they came from, so it must be given the same span on each call.
 */
#include "parse/block/prepass_comments.h"

#include <algorithm>

#include "parse/block/comments.h"
#include "parse/block/term_scanners.h"
#include "parse/scan/lines.h"

namespace tovel::parse {
namespace {

// Width of `text` counted from `column`: a tab to the next multiple of 4, any byte 1.
std::uint64_t advance_width(std::uint64_t column, std::string_view text) {
  // The width of a tab depends on where it starts, so callers pass the running column and not 0:
  // from column 5 a tab leads to 5 / 4 * 4 + 4 = 8, and from column 4 also to 8.
  for (char c : text) column = c == '\t' ? column / 4 * 4 + 4 : column + 1;
  return column;
}

struct MarkerWalk {
  std::uint64_t column = 0;
  std::string_view rest;
};

// Blanks and list markers in front of the text, with the width they take.
MarkerWalk skip_blanks_and_markers(std::string_view line) {
  MarkerWalk walk{0, line};
  for (;;) {
    const std::string_view after = trim_ascii_start(walk.rest);
    walk.column = advance_width(walk.column, walk.rest.substr(0, walk.rest.size() - after.size()));
    walk.rest = after;
    const auto content = list_marker_test(walk.rest);
    if (!content) return walk;
    const std::size_t start = static_cast<std::size_t>(content->data() - walk.rest.data());
    // A marker that takes no bytes would leave `rest` unchanged and the loop would never end.
    if (start == 0) return walk;
    walk.column = advance_width(walk.column, walk.rest.substr(0, start));
    walk.rest = *content;
  }
}

// Whether the line holds three percent signs in a row, which every comment fence line does.
bool holds_comment_fence_run(std::string_view line) {
  return line.find("%%%") != std::string_view::npos;
}

bool is_blank_at(std::span<const std::string_view> lines, std::uint64_t k) {
  return is_blank_line(lines[k]);
}

}  // namespace

// Counts quote markers only when ">" is followed by a space or ends the line, so ">x" and ">>" add
// no depth. For "  > > %%%" the column is 2, the depth 2 and the rest "%%%". A line that is blank
// after its markers gives depth 0 and an empty view at the line's end.
QuoteScope prepass_quote_scope(std::string_view line) {
  const MarkerWalk walk = skip_blanks_and_markers(line);
  if (is_blank_line(walk.rest)) return {0, walk.column, walk.rest.substr(walk.rest.size())};
  QuoteScope scope{0, walk.column, walk.rest};
  std::string_view text = walk.rest;
  for (;;) {
    const std::string_view s = trim_ascii_start(text);
    if (!s.starts_with('>')) break;
    if (s.size() == 1) {
      text = s.substr(1);
    } else if (s[1] == ' ') {
      text = s.substr(2);
    } else {
      break;
    }
    ++scope.quote_depth;
    // Moved on only after a counted marker, so blanks before other text stay in `rest`.
    scope.rest = text;
  }
  return scope;
}

std::optional<CommentOpener> detect_comment_fence_opener_at_any_column(std::string_view line) {
  // The fence's run is a piece of the line: without "%%%" there is nothing to walk to.
  if (!holds_comment_fence_run(line)) return std::nullopt;
  const MarkerWalk walk = skip_blanks_and_markers(line);
  auto fence = detect_comment_fence_line(walk.rest);
  if (!fence) return std::nullopt;
  return CommentOpener{std::move(fence->text), fence->run, walk.column};
}

std::optional<ScopedCommentOpener> detect_comment_fence_opener_scoped(
    std::string_view line, std::span<const ColumnFrame> frames) {
  if (!holds_comment_fence_run(line)) return std::nullopt;
  const QuoteScope scope = prepass_quote_scope(line);
  if (scope.quote_depth > 0) {
    auto opener = detect_comment_fence_opener_at_any_column(scope.rest);
    if (!opener) return std::nullopt;
    // The column kept is the one in front of the quote markers, not the fence's own column inside
    // the quote, because the dedent check later measures whole lines.
    return QuotedCommentOpener{std::move(opener->info), opener->run, scope.quote_depth,
                               scope.column};
  }
  auto opener = detect_comment_fence_opener_at_any_column(line);
  if (!opener) return std::nullopt;
  if (opener->column == 0) return UnquotedCommentOpener{std::move(opener->info), opener->run, 0};
  if (frames.empty()) return std::nullopt;
  // One recorded column at or left of the fence is enough: with columns 2 and 4, a fence at column
  // 3 passes through 2. Column 0 is skipped, since it would let every indented fence through.
  for (std::uint64_t c : frames.back().columns) {
    if (c > 0 && c <= opener->column) {
      return UnquotedCommentOpener{std::move(opener->info), opener->run, opener->column};
    }
  }
  return std::nullopt;
}

CommentCloseIndex comment_fence_close_index(std::span<const std::string_view> lines) {
  CommentCloseIndex index;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::uint64_t run = leading_percent_run(trim_ascii(lines[i]));
    // Later lines overwrite earlier ones, so the last index stays. That is enough to ask whether
    // any closer follows a given line.
    if (run >= 3) index[run] = i;
  }
  return index;
}

ContainerCommentClosers ContainerCommentClosers::build(std::span<const std::string_view> lines) {
  ContainerCommentClosers closers;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const QuoteScope scope = prepass_quote_scope(lines[i]);
    const std::uint64_t run = leading_percent_run(trim_ascii(scope.rest));
    // Lines are visited in order, so each list is ascending, which the binary search in
    // next_closer relies on. A line is filed under its exact depth and cannot close a comment at
    // another one.
    if (run >= 3) closers.closers_[{run, scope.quote_depth}].push_back(i);
  }
  return closers;
}

std::optional<std::uint64_t> ContainerCommentClosers::next_closer(std::uint64_t i,
                                                                  std::uint64_t run,
                                                                  std::uint64_t depth) const {
  const auto it = closers_.find({run, depth});
  if (it == closers_.end()) return std::nullopt;
  const auto later = std::upper_bound(it->second.begin(), it->second.end(), i);
  if (later == it->second.end()) return std::nullopt;
  return *later;
}

std::uint64_t ContainerCommentClosers::first_dedent(std::span<const std::string_view> lines,
                                                    std::uint64_t i, std::uint64_t column) {
  // An answer found from line `from` holds for every line up to `end`, as no line between them is
  // a dedent. Questions from inside that range skip the scan; others rescan and replace the entry
  // for this column.
  if (auto it = dedents_.find(column); it != dedents_.end()) {
    const auto [from, end] = it->second;
    if (from <= i && i < end) return end;
  }
  std::uint64_t end = lines.size();
  for (std::uint64_t k = i + 1; k < lines.size(); ++k) {
    if (is_blank_at(lines, k)) continue;
    if (indentation_width(lines[k]) < column) {
      end = k;
      break;
    }
  }
  dedents_[column] = {i, end};
  return end;
}

std::uint64_t ContainerCommentClosers::quoted_scope_end(std::span<const std::string_view> lines,
                                                        std::uint64_t i) {
  // The same reuse as in first_dedent, with one remembered range, since the end of a quoted scope
  // depends on no column.
  if (scope_end_ && scope_end_->first <= i && i < scope_end_->second) return scope_end_->second;
  std::uint64_t end = lines.size();
  for (std::uint64_t k = i + 1; k < lines.size(); ++k) {
    if (is_blank_at(lines, k)) {
      end = k;
      break;
    }
  }
  scope_end_ = {i, end};
  return end;
}

// Finds the next closer first, then the note's end, which is the first line that lacks one of the
// quote markers or whose text is indented less than the content column. At depth 1 and column 2,
// ">   a" leaves "  a" and stays inside, while "> a" ends the note. Lines that are blank behind
// their markers do not end it.
bool ContainerCommentClosers::closes_in_note(std::span<const std::string_view> lines,
                                             std::uint64_t start, std::uint64_t quote_depth,
                                             std::uint64_t content_column, std::uint64_t run) {
  const auto closer = next_closer(start, run, quote_depth);
  if (!closer) return false;
  std::optional<std::uint64_t> end;
  if (auto it = note_ends_.find({quote_depth, content_column}); it != note_ends_.end()) {
    const auto [from, cached_end] = it->second;
    if (from <= start && start < cached_end) end = cached_end;
  }
  if (!end) {
    end = lines.size();
    for (std::uint64_t k = start + 1; k < lines.size(); ++k) {
      std::string_view text = lines[k];
      bool carries = true;
      for (std::uint64_t d = 0; d < quote_depth; ++d) {
        // Markers must stand at the very start in the exact form "> " or a lone ">"; blanks in
        // front are not skipped here, unlike in prepass_quote_scope.
        if (text.starts_with("> ")) {
          text.remove_prefix(2);
        } else if (text == ">") {
          text = {};
        } else {
          carries = false;
          break;
        }
      }
      if (!carries || (!is_blank_line(text) && indentation_width(text) < content_column)) {
        end = k;
        break;
      }
    }
    note_ends_[{quote_depth, content_column}] = {start, *end};
  }
  return *closer < *end;
}

bool comment_fence_scope_closes(const ScopedCommentOpener& opener,
                                std::span<const std::string_view> lines, std::uint64_t i,
                                std::uint64_t run, std::span<const ColumnFrame> frames,
                                const CommentCloseIndex& close_index,
                                std::optional<ContainerCommentClosers>& closers) {
  if (const auto* quoted = std::get_if<QuotedCommentOpener>(&opener)) {
    if (!closers) closers = ContainerCommentClosers::build(lines);
    const auto k = closers->next_closer(i, run, quoted->quote_depth);
    if (!k) return false;
    // A quoted comment must close before the first blank line and, if the quote itself is
    // indented, also before a line indented less than the quote.
    if (*k >= closers->quoted_scope_end(lines, i)) return false;
    if (quoted->column == 0) return true;
    return *k < closers->first_dedent(lines, i, quoted->column);
  }
  const auto& unquoted = std::get<UnquotedCommentOpener>(opener);
  if (unquoted.column == 0) {
    // At the left margin no container limits the scope, so the last line with this run decides.
    const auto it = close_index.find(run);
    return it != close_index.end() && it->second > i;
  }
  if (!closers) closers = ContainerCommentClosers::build(lines);
  std::uint64_t q = 0;
  // The scope belongs to the innermost content column not right of the opener. Without one, q is
  // 0, no line is indented less, and first_dedent gives the line count.
  if (!frames.empty()) q = frames.back().largest_column_at_most(unquoted.column).value_or(0);
  const auto k = closers->next_closer(i, run, 0);
  if (!k) return false;
  return closers->first_dedent(lines, i, q) >= *k;
}

// Removes exactly `depth` quote markers and fails if one is absent. A further marker stays in the
// text, whose percent run is then 0, so a deeper quoted line does not close the comment.
bool closes_open_comment_fence(std::string_view line, std::uint64_t run, std::uint64_t depth) {
  std::string_view text = line;
  for (std::uint64_t d = 0; d < depth; ++d) {
    const std::string_view s = trim_ascii_start(text);
    if (!s.starts_with('>')) return false;
    if (s.size() == 1) {
      text = s.substr(1);
    } else if (s[1] == ' ') {
      text = s.substr(2);
    } else {
      return false;
    }
  }
  const std::string_view t = trim_ascii(text);
  if (t.empty()) return run == 0;
  return leading_percent_run(t) == run;
}

}  // namespace tovel::parse
