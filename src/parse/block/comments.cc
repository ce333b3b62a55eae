/*
 * Recognises "%" comments and consumes them at the cursor. The single-line tests judge a line
 * alone, while `take_comment_block` also looks ahead for a closer, and that settles the form: a
 * run of three or more with a closer becomes a block comment, and without one it falls through to
 * the line comment path. The cursor moves only when the result says the line was taken.
 */
#include "parse/block/comments.h"

#include <vector>

#include "parse/block/fence_closers.h"
#include "parse/scan/lines.h"
#include "parse/scan/placeholder_lines.h"

namespace tovel::parse {

namespace {

bool is_line_comment_text(std::string_view rest) {
  // A run of three or more counts as a fence line even when nothing closes it, so this accepts a
  // run of exactly two.
  return rest.size() >= 2 && rest.starts_with("%%") && !detect_comment_fence_line(rest);
}

}  // namespace

std::optional<CommentFenceLine> detect_comment_fence_line(std::string_view line) {
  const std::string_view text = trim_ascii_end(line);
  if (text.empty()) return std::nullopt;
  const std::size_t run = leading_percent_run(text);
  if (run < 3) return std::nullopt;
  return CommentFenceLine{std::string(trim_ascii_start(text.substr(run))), run};
}

bool is_line_comment_any_column(std::string_view line) {
  return is_line_comment_text(trim_ascii_start(line));
}

bool is_flush_line_comment(std::string_view line) { return is_line_comment_text(line); }

bool is_comment_fence_close_any_column(std::string_view line, std::size_t run) {
  // Text after the run does not matter: "%%% end" closes a run of 3, while "%%%%" does not.
  return leading_percent_run(trim_ascii(line)) == run;
}

TakenComment take_comment_block(LineCursor& cursor, bool positions) {
  if (cursor.at_end()) return {};
  const std::size_t start = cursor.pos;
  const std::string_view line = cursor.lines.at(start);
  const std::string_view rest = trim_ascii_start(line);

  if (std::optional<CommentFenceLine> fence = detect_comment_fence_line(rest)) {
    if (has_comment_closer_after(cursor, start + 1, fence->run)) {
      std::vector<std::string_view> content;
      // The view points into `fence->text`, which outlives `content`.
      if (!fence->text.empty()) content.push_back(fence->text);
      ++cursor.pos;
      while (!cursor.at_end()) {
        const std::string_view next = cursor.lines.at(cursor.pos);
        // Advancing before the closer test consumes the closing line too, so the span below covers
        // it.
        ++cursor.pos;
        if (is_comment_fence_close_any_column(next, fence->run)) break;
        content.push_back(next.starts_with(LAZY_LINE_MARKER) ? strip_lazy_marker(next) : next);
      }
      ast::Comment comment;
      std::size_t length = content.size();
      for (std::string_view piece : content) length += piece.size();
      comment.content.reserve(length);
      for (std::size_t k = 0; k < content.size(); ++k) {
        if (k > 0) comment.content.push_back('\n');
        comment.content.append(content[k]);
      }
      comment.block = true;
      comment.pos = span_of(cursor, start, cursor.pos, positions);
      return {true, ast::BlockNode(std::move(comment))};
    }
  }

  if (rest.size() < 2 || !rest.starts_with("%%")) return {};
  if (placeholder_kind(line)) {
    ++cursor.pos;
    return {true, std::nullopt};
  }
  // An unclosed "%%% note" arrives here as well and yields "% note". Of "%%  a" only one blank
  // goes, and " a" is then trimmed at its end alone.
  std::string_view text = rest.substr(2);
  if (!text.empty() && is_blank_char(text.front())) text.remove_prefix(1);
  ast::Comment comment;
  comment.content = std::string(trim_ascii_end(text));
  ++cursor.pos;
  comment.pos = span_of(cursor, start, cursor.pos, positions);
  return {true, ast::BlockNode(std::move(comment))};
}

}  // namespace tovel::parse
