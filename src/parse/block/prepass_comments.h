// Comment fences as the definition prepasses see them. The prepasses decide at the opening
// line whether a comment fence will close within its scope (the same block quote or list
// item); only such an opener hides the lines below it, so a "%%%" line that never closes
// cannot swallow the definitions after it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "parse/block/prepass_columns.h"

namespace tovel::parse {

struct QuoteScope {
  std::uint64_t quote_depth = 0;  // quote markers counted after the list markers
  std::uint64_t column = 0;       // width of the blanks and list markers before them
  std::string_view rest;          // after the last counted quote marker
};

QuoteScope prepass_quote_scope(std::string_view line);

struct CommentOpener {
  std::string info;
  std::uint64_t run = 0;
  std::uint64_t column = 0;  // width in front of the run
};

// A comment fence line behind any blanks and list markers.
std::optional<CommentOpener> detect_comment_fence_opener_at_any_column(std::string_view line);

struct UnquotedCommentOpener {
  std::string info;
  std::uint64_t run = 0;
  std::uint64_t column = 0;
};
struct QuotedCommentOpener {
  std::string info;
  std::uint64_t run = 0;
  std::uint64_t quote_depth = 0;
  std::uint64_t column = 0;
};
using ScopedCommentOpener = std::variant<UnquotedCommentOpener, QuotedCommentOpener>;

// An opener inside a block quote, at the left margin, or at a content column recorded in the
// innermost frame; an indented opener outside any container opens nothing.
std::optional<ScopedCommentOpener> detect_comment_fence_opener_scoped(
    std::string_view line, std::span<const ColumnFrame> frames);

// Run length to the index of the last line whose trimmed text starts with exactly that run.
using CommentCloseIndex = std::unordered_map<std::uint64_t, std::uint64_t>;
CommentCloseIndex comment_fence_close_index(std::span<const std::string_view> lines);

// Closing lines by run and quote depth, built on the first scoped question of a run.
class ContainerCommentClosers {
 public:
  static ContainerCommentClosers build(std::span<const std::string_view> lines);

  std::optional<std::uint64_t> next_closer(std::uint64_t i, std::uint64_t run,
                                           std::uint64_t depth) const;
  // The first line after `i` that is not blank and is indented less than `column`; the
  // number of lines when there is none.
  std::uint64_t first_dedent(std::span<const std::string_view> lines, std::uint64_t i,
                             std::uint64_t column);
  // The end of the quoted scope that starts after line `i`: its first blank line.
  std::uint64_t quoted_scope_end(std::span<const std::string_view> lines, std::uint64_t i);
  // Whether a comment opened at line `start` inside a note (quote depth, content column)
  // closes on a line of `run` before the note ends.
  bool closes_in_note(std::span<const std::string_view> lines, std::uint64_t start,
                      std::uint64_t quote_depth, std::uint64_t content_column, std::uint64_t run);

 private:
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::uint64_t>> closers_;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> scope_end_;
  std::unordered_map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> dedents_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::pair<std::uint64_t, std::uint64_t>>
      note_ends_;
};

// Whether the comment opened at line `i` closes within its scope.
bool comment_fence_scope_closes(const ScopedCommentOpener& opener,
                                std::span<const std::string_view> lines, std::uint64_t i,
                                std::uint64_t run, std::span<const ColumnFrame> frames,
                                const CommentCloseIndex& close_index,
                                std::optional<ContainerCommentClosers>& closers);

// Whether a line inside an open comment (run, quote depth) closes it.
bool closes_open_comment_fence(std::string_view line, std::uint64_t run, std::uint64_t depth);

}  // namespace tovel::parse
