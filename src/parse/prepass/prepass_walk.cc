/*
 * Walks the lines of a prepass run in order and reports for each its stripped form and whether it
 * must stay as text because verse, a code fence or a comment fence owns it. Tables about the whole
 * text are built first; after that each step updates the content columns and the quoted paragraph
 * record, then consults the open fence or comment. At most one of the two is open at a time, since
 * neither can start while the other is running. A step depends on the state left by the steps
 * before it, so lines must be fed once each, from the first on.
 */
#include "parse/prepass/prepass_walk.h"

#include "base/panic.h"
#include "parse/block/code_fence.h"
#include "parse/prepass/term_folding.h"
#include "parse/scan/lines.h"

namespace tovel::parse {
namespace {

using definition_regions::VerseLine;

// Removes one quote marker (after optional blanks); nothing when it is missing.
std::optional<std::string_view> remove_quote_marker(std::string_view text) {
  const std::string_view s = trim_ascii_start(text);
  if (!starts_with_quote_marker(s)) return std::nullopt;
  return s.substr(s.size() == 1 ? 1 : 2);
}

// Whether `line` closes `fence`: `markers` quote markers removed (the whole line when one is
// missing), the fence column cut when the blanks reach it, then a long enough run and blanks.
bool closes_fence_line(std::string_view line, std::size_t markers, const PrepassFence& fence) {
  std::string_view text = line;
  for (std::size_t m = 0; m < markers; ++m) {
    auto rest = remove_quote_marker(text);
    // Quote markers count all or nothing: if one is missing, the markers already removed are put
    // back and the whole line is tested.
    if (!rest) {
      text = line;
      break;
    }
    text = *rest;
  }
  std::size_t blanks = 0;
  while (blanks < text.size() && is_blank_char(text[blanks])) ++blanks;
  if (blanks >= fence.column) text.remove_prefix(static_cast<std::size_t>(fence.column));
  return is_fence_close(text, static_cast<std::size_t>(fence.run), fence.fence);
}

}  // namespace

// Members are initialised in declaration order, so `closers_` has to be declared before
// `ownership_`, which reads it. `text` and `lines` must describe the same lines, because the verse
// marks are looked up by line index.
PrepassWalk::PrepassWalk(std::span<const std::string_view> lines, std::string_view text,
                         const Options& options)
    : lines_(lines),
      verse_(definition_regions::verse_owned_lines(text, options)),
      close_index_(comment_fence_close_index(lines)),
      closers_(fence_closer_suffix_maxima(lines)),
      ownership_(term_folded_lines(lines, closers_, options)) {}

ContainerCommentClosers& PrepassWalk::container_closers() {
  // Built at the first request and kept for the rest of the run.
  if (!container_closers_) container_closers_ = ContainerCommentClosers::build(lines_);
  return *container_closers_;
}

std::uint64_t PrepassWalk::candidate_column(const StrippedContainerLine& stripped) const {
  if (columns_.frames().empty()) panic("the document frame is never popped");
  return columns_.frames()
      .back()
      .largest_column_at_most(indentation_width(stripped.content))
      .value_or(0);
}

// Whether the open fence ends before `line` (which is then read as an ordinary line).
bool PrepassWalk::fence_ends_before(const OpenFence& open, std::string_view line) const {
  if (inline_fence_paragraph_ends(line, open.fence, open.paragraph)) return true;
  const auto quotes = std::span<const std::uint64_t>(open.opening.quote_columns);
  // In a description, a non-blank line left of the fence column ends the fence. This covers the
  // indentation, which is why the quote test further down uses column 0 for descriptions.
  if (open.description && !open.paragraph) {
    if (auto s = strip_term_quote_prefixes(line, quotes);
        s && !is_blank_line(*s) && indentation_width(*s) < open.fence.column) {
      return true;
    }
  }
  // Has to come before the quote test below, which would end the fence at a lazy line for its
  // missing markers.
  if (inline_fence_lazy_line(line, open.paragraph)) return false;
  if (open.opening.lazy_in_paragraph) {
    std::string_view rest = line;
    while (auto r = remove_quote_marker(rest)) rest = *r;
    // A fence inside a lazy paragraph lasts no longer than the paragraph, so a line that is blank
    // behind its quote markers ends it.
    if (line.empty() || is_blank_line(rest)) return true;
  }
  if (!quotes.empty() || open.hosted) {
    const std::uint64_t column =
        open.hosted ? open.host_column : (open.description ? 0 : open.opening.content_column);
    // Every line of a quoted or hosted fence must carry the quote markers; blank ones are excused
    // from reaching the column.
    auto s = strip_term_quote_prefixes(line, quotes);
    if (!s || (!is_blank_line(*s) && indentation_width(*s) < column)) return true;
  }
  // Applies only to an unclosed fence: with no closer to wait for, the first non-blank line left
  // of its column ends it. A fence with a closer below runs on.
  if (!open.fence.quoted && quotes.empty() && open.fence.column > 0 && !open.opening.closes_later &&
      !is_blank_line(line) && indentation_width(line) < open.fence.column) {
    return true;
  }
  return false;
}

PrepassWalk::Line PrepassWalk::step(std::size_t i) {
  const std::string_view line = lines_[i];
  const VerseLine mark = i < verse_.size() ? verse_[i] : VerseLine::kNone;
  const std::span<const std::string_view> lines = lines_;

  // Feed the shared scanners.
  bool skip = fence_.has_value() || comment_.has_value() || mark == VerseLine::kInside;
  if (!skip) {
    if (auto opener = detect_fence_open(trim_ascii_start(line))) {
      // The list has one entry more than there are lines, so `i + 1` is valid on the last line. A
      // fence without a long enough closer that follows open paragraph text is itself text and
      // must not move the content columns.
      if (closers_.runs_for(opener->fence)[i + 1] < opener->run &&
          prepass_paragraph_open_above(lines, i, {}, ownership_)) {
        skip = true;
      }
    }
  }
  if (!skip) skip = prepass_quote_line_is_folded(ownership_, i, line);
  const std::uint64_t content_column = columns_.observe_indexed(line, {.skip = skip}, i);
  // Must be read before the next statement replaces the previous line. That update stands ahead of
  // the early returns, so verse and fenced lines count as previous lines too.
  const bool describe = opens_definition_entry(previous_trimmed_);
  previous_trimmed_ = trim_ascii(line);
  Line result;
  result.stripped = strip_container_prefixes_at(line, columns_.frames(), describe);
  const StrippedContainerLine& stripped = result.stripped;
  // Every line is recorded here first; a comment fence line or a code fence opener empties its
  // record again below.
  remember_prepass_paragraph_line(ownership_, i, line, stripped, columns_.frames());

  result.kept = true;
  if (mark != VerseLine::kNone) return result;
  if (fence_) {
    if (!fence_ends_before(*fence_, line)) {
      const std::size_t markers = !fence_->opening.quote_columns.empty()
                                      ? fence_->opening.quote_columns.size()
                                      : (fence_->fence.quoted ? 1 : 0);
      if (closes_fence_line(line, markers, fence_->fence)) {
        // The fence was part of the paragraph, so its closing line hands the paragraph on and the
        // next line can still continue it.
        if (fence_->opening.lazy_in_paragraph && ownership_.has_quote_lines) {
          ownership_.paragraphs[i] = fence_->paragraph;
        }
        fence_.reset();
      }
      return result;
    }
    // The line that ends the fence is not part of it and goes through all the tests below.
    fence_.reset();
  }

  // The text and column the code fence opener test reads.
  std::string keep;
  // May point into `keep`, which therefore lives as long as this view.
  std::string_view fence_text;
  std::uint64_t fence_column = 0;
  const TermFenceHost* host = nullptr;
  if (auto it = ownership_.fence_hosts.find(i); it != ownership_.fence_hosts.end()) {
    host = &it->second;
    fence_text = line.substr(std::min<std::size_t>(host->offset, line.size()));
    fence_column = host->column;
  } else if (content_column == 0 || stripped.stripped_description) {
    fence_text = stripped.content;
    if (stripped.stripped_description) {
      fence_column = description_fence_content_column(line, stripped, columns_.frames());
    }
  } else {
    // The line with its item markers as spaces, cut at the content column when its blanks
    // reach it; the spaces are only written out when some of them are left in front.
    const KeptIndentLine kept = container_prefixes_kept_indent(line);
    std::size_t lead = 0;
    while (lead < kept.rest.size() && is_blank_char(kept.rest[lead])) ++lead;
    std::size_t pad = kept.pad;
    std::string_view rest = kept.rest;
    // With `pad` 2, one leading blank and content column 2, the cut uses up the pad and leaves "
    // ```". With `pad` 4 and column 2, two spaces remain and have to be written out. A line that
    // does not reach the column is left uncut.
    if (pad + lead >= content_column) {
      const std::size_t cut = static_cast<std::size_t>(content_column);
      if (cut >= pad) {
        rest.remove_prefix(cut - pad);
        pad = 0;
      } else {
        pad -= cut;
      }
    }
    if (pad == 0) {
      fence_text = rest;
    } else {
      keep.reserve(pad + rest.size());
      keep.append(pad, ' ');
      keep.append(rest);
      fence_text = keep;
    }
    fence_column = content_column;
  }

  // Comment fences.
  if (comment_) {
    end_prepass_paragraph_at(ownership_, i);
    if (closes_open_comment_fence(line, comment_->run, comment_->depth)) comment_.reset();
    return result;
  }
  if (auto opener = detect_comment_fence_opener_scoped(line, columns_.frames())) {
    const std::uint64_t run = std::visit([](const auto& o) { return o.run; }, *opener);
    // An opener counts only if its scope closes; otherwise the line goes on to the code fence
    // test.
    if (comment_fence_scope_closes(*opener, lines, i, run, columns_.frames(), close_index_,
                                   container_closers_)) {
      const auto* quoted = std::get_if<QuotedCommentOpener>(&*opener);
      comment_ = OpenComment{run, quoted ? quoted->quote_depth : 0};
      end_prepass_paragraph_at(ownership_, i);
      return result;
    }
  }

  // Code fence openers: the line stays text whether or not a fence opens.
  if (auto opener = detect_fence_open(fence_text)) {
    bool quoted = starts_with_quote_marker(trim_ascii_start(line));
    if (!quoted) {
      // The quote marker may also stand behind a list marker, as in "- > ```".
      if (auto content = list_marker_test(line)) quoted = starts_with_quote_marker(*content);
    }
    PrepassFence record{opener->fence, opener->run, fence_column, quoted};
    FenceOpening opening =
        prepass_fence_opens(lines, i, record, closers_, ownership_, columns_.frames(), describe);
    if (opening.opens) {
      std::optional<PrepassParagraph> paragraph;
      // Only a lazy fence takes the paragraph along; fence_ends_before then uses it to notice
      // where the paragraph stops.
      if (opening.lazy_in_paragraph) paragraph = previous_prepass_paragraph(ownership_, i);
      end_prepass_paragraph_at(ownership_, i);
      fence_ = OpenFence{record,
                         std::move(opening),
                         stripped.stripped_description && host == nullptr,
                         host != nullptr,
                         host ? host->column : 0,
                         std::move(paragraph)};
    }
    return result;
  }
  // Reached only by lines that no verse block, code fence or comment fence claims and that do not
  // look like a code fence opener.
  result.kept = false;
  return result;
}

}  // namespace tovel::parse
