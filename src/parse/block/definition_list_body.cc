#include "parse/block/definition_list_body.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <ranges>
#include <string>
#include <variant>
#include <vector>

#include "base/chars.h"
#include "base/slot_guard.h"
#include "parse/block/block_entry.h"
#include "parse/block/colon_body.h"
#include "parse/block/colon_container.h"
#include "parse/block/comments.h"
#include "parse/block/deferred_bodies.h"
#include "parse/block/definition_list_lines.h"
#include "parse/block/definition_regions.h"
#include "parse/block/fence_closers.h"
#include "parse/block/list_continuation.h"
#include "parse/block/list_marker.h"
#include "parse/block/list_probes.h"
#include "parse/block/nested_body.h"
#include "parse/block/paragraph.h"
#include "parse/block/prepass_columns.h"
#include "parse/block/standalone_attrs.h"
#include "parse/scan/lines.h"
#include "parse/scan/placeholder_lines.h"
#include "parse/scan/slots.h"
#include "parse/scan/text_digest.h"

namespace tovel::parse {

namespace {

// After its leading blanks the line holds at least "%%".
bool is_comment_shaped(std::string_view line) { return trim_ascii_start(line).starts_with("%%"); }

// The leading run of '`' or '~' of a line that holds nothing else but blanks
// after it.
struct FenceRun {
  char fence = 0;
  std::size_t run = 0;
};
std::optional<FenceRun> bare_fence_run(std::string_view text) {
  if (text.empty() || (text.front() != '`' && text.front() != '~')) return std::nullopt;
  const char fence = text.front();
  std::size_t run = 0;
  while (run < text.size() && text[run] == fence) ++run;
  if (!is_blank_line(text.substr(run))) return std::nullopt;
  return FenceRun{fence, run};
}

// Answers whether a fence opened on cursor line k finds its closer at the
// content column before the body it stands in could end: blank lines are passed
// over, lines at or beyond the column are closer candidates once re-based, and
// below the column a term line, a description line, or any line after a blank
// line ends the search.
//
// Every search from a line inside one region ends at the same line, so the
// region is walked once and its closers kept with suffix maxima of their runs;
// a body full of fence openers that find no closer stays linear.
class BodyCloserSearch {
 public:
  explicit BodyCloserSearch(std::size_t content_col) : content_col_(content_col) {}

  bool closer_after(const LineCursor& cursor, std::size_t k, char fence, std::size_t run) {
    if (!walked_ || k < from_ || k >= stop_) walk(cursor, k);
    // The first closer after line k.
    const auto first =
        std::upper_bound(closers_.begin(), closers_.end(), k,
                         [](std::size_t line, const Closer& closer) { return line < closer.line; });
    const std::size_t at = static_cast<std::size_t>(first - closers_.begin());
    const std::vector<std::size_t>& best = suffix_max_[fence_slot(fence)];
    return at < best.size() && best[at] >= run;
  }

 private:
  struct Closer {
    std::size_t line = 0;
    FenceRun shape;
  };

  void walk(const LineCursor& cursor, std::size_t k) {
    walked_ = true;
    from_ = k;
    closers_.clear();
    const std::size_t count = cursor.lines.size();
    stop_ = count;
    bool after_blank = false;
    for (std::size_t j = k + 1; j < count; ++j) {
      const std::string_view line = cursor.lines.at(j);
      if (is_blank_line(line)) {
        after_blank = true;
        continue;
      }
      if (indentation_width(line) >= content_col_) {
        const SlicedColumns rebased = slice_columns_mapped(line, content_col_, false);
        if (std::optional<FenceRun> shape = bare_fence_run(rebased.text)) {
          closers_.push_back(Closer{j, *shape});
        }
        after_blank = false;
        continue;
      }
      const std::string_view unmarked = strip_lazy_marker(line);
      if (after_blank || is_term_shape(unmarked) || is_description_shape(unmarked)) {
        stop_ = j;
        break;
      }
    }
    for (std::vector<std::size_t>& best : suffix_max_) best.assign(closers_.size(), 0);
    for (std::size_t i = closers_.size(); i-- > 0;) {
      for (std::size_t slot = 0; slot < 2; ++slot) {
        std::size_t value = i + 1 < closers_.size() ? suffix_max_[slot][i + 1] : 0;
        if (fence_slot(closers_[i].shape.fence) == slot) {
          value = std::max(value, closers_[i].shape.run);
        }
        suffix_max_[slot][i] = value;
      }
    }
  }

  std::size_t content_col_;
  bool walked_ = false;
  std::size_t from_ = 0;
  std::size_t stop_ = 0;
  std::vector<Closer> closers_;
  std::array<std::vector<std::size_t>, 2> suffix_max_;
};

// What a trial parse of a body says: a lazy line may continue it, the paragraph left open
// lies inside a blockquote, the answer came from an open paragraph (not from a closing
// image), and that paragraph is the body's last block, outside any container or fence.
struct FoldAnswer {
  bool may_continue = false;
  bool in_quote = false;
  bool open_paragraph = false;
  bool top_paragraph = false;
};
FoldAnswer fold_answer(std::string_view body, const Options& options);
// The answer of a body that is not plain definition text, which only a trial parse gives.
FoldAnswer parsed_fold_answer(std::string_view body, const Options& options);
bool is_plain_definition_text(std::string_view body, const Options& options);

// What a trial question is asked about.
enum class FoldSubject : std::uint8_t {
  kText,       // the parse of exactly this text
  kLazyTrial,  // a lazy line's trial: this text and these line marks, re-based, then parsed
  // The walk of a trial that enters a deferred description body: the body parsed as the
  // worklist parses it, then read from its last block with `open_fences` colon fences open.
  kDescriptionBody,
  // The same for the last body of a list's last item, when that body holds some block.
  kItemBody,
};

// The trial answers of one parse, keyed by digests of the trial text and what else the answer
// depends on. A description's trial parses the levels nested in it, and the parse of those
// levels asks the same questions again; without the memo the work would double with every
// level of nesting. The key holds no copy of the text, so the memo stays as small as the
// number of trials, and a lazy line's trial is looked up before its text is built and
// re-based.
struct FoldKey {
  std::uint64_t digest_a = 0;
  std::uint64_t digest_b = 0;
  std::size_t size = 0;
  FoldSubject subject = FoldSubject::kText;
  std::uint64_t marks = 0;     // for a lazy trial: a digest of the collected lines' marks
  std::size_t lead_lines = 0;  // for a lazy trial: the lines of the body's first part
  std::size_t depth = 0;
  const Options* options = nullptr;
  bool in_figure_group = false;
  bool measuring = false;       // inside the trial of an attached block, which measures quickly
  std::size_t open_fences = 0;  // for a description body: the colon fences the walk has open
  auto operator<=>(const FoldKey&) const = default;
};

FoldKey fold_key(const TextDigest& text, const Options& options) {
  FoldKey key;
  key.digest_a = text.digest_a();
  key.digest_b = text.digest_b();
  key.size = text.size;
  key.depth = NESTING_DEPTH;
  key.options = &options;
  key.in_figure_group = IN_FIGURE_GROUP;
  key.measuring = MEASURING_ATTACHED_BLOCK;
  return key;
}

}  // namespace

struct BodyFoldMemoScope::Memo {
  std::map<FoldKey, FoldAnswer> answers;
  // Trial parses running now, each inside the one before.
  std::size_t active_trials = 0;
};

namespace {

thread_local BodyFoldMemoScope::Memo* FOLD_MEMO = nullptr;

// Most trial parses that may run inside one another. A trial parse meets the lists nested in
// its body, whose lazy lines ask trials of the levels below, one native frame chain per level;
// beyond this many a body counts as not continued, as a list item's probe does, so the stack a
// chain of trials uses stays bounded on a small thread stack.
constexpr std::size_t kMaxNestedFoldTrials = 24;

// A trial's answer, counted against the nesting bound. A body of plain definitions needs no
// parse and is answered whatever the nesting.
FoldAnswer bounded_fold_answer(std::string_view body, const Options& options) {
  if (is_plain_definition_text(body, options)) return {true, false, true};
  if (FOLD_MEMO == nullptr) return parsed_fold_answer(body, options);
  if (FOLD_MEMO->active_trials >= kMaxNestedFoldTrials) return {};
  SlotGuard<std::size_t> active(FOLD_MEMO->active_trials, FOLD_MEMO->active_trials + 1);
  return parsed_fold_answer(body, options);
}

// The answer kept for `key`, when this parse asked it before.
std::optional<FoldAnswer> kept_fold_answer(const FoldKey& key) {
  if (FOLD_MEMO == nullptr) return std::nullopt;
  if (auto found = FOLD_MEMO->answers.find(key); found != FOLD_MEMO->answers.end()) {
    return found->second;
  }
  return std::nullopt;
}

void keep_fold_answer(const FoldKey& key, FoldAnswer answer) {
  if (FOLD_MEMO != nullptr) FOLD_MEMO->answers.emplace(key, answer);
}

// The trial answer for `body`, whose digest is `digest`, from the memo when this parse asked
// it before.
FoldAnswer remembered_fold_answer(std::string_view body, const TextDigest& digest,
                                  const Options& options) {
  const FoldKey key = fold_key(digest, options);
  if (std::optional<FoldAnswer> kept = kept_fold_answer(key)) return *kept;
  const FoldAnswer answer = bounded_fold_answer(body, options);
  keep_fold_answer(key, answer);
  return answer;
}

// A re-based line at the content column that can only continue an open paragraph, whatever
// container the paragraph stands in: it starts a paragraph, and its first character begins
// no block, attribute block, continuation or caption.
bool is_plain_paragraph_text(std::string_view text) {
  if (text.empty() || is_blank_char(text.front())) return false;
  static constexpr std::string_view kOpeners = "+{:[^|<>!%$\\";
  if (kOpeners.find(text.front()) != std::string_view::npos) return false;
  return line_starts_paragraph(text);
}

// The answer of the last trial parse of one kind, kept while the lines taken after it can
// only have continued the paragraph it found open. Each trial re-parses the whole body, so
// a body whose indented lines alternate with lazy or comment lines would otherwise cost a
// trial per line and grow quadratically; the kept answer is the one a new trial would give.
struct FoldMemo {
  std::optional<FoldAnswer> answer;
  bool comments_since = false;  // line comments were taken after the trial

  void keep(FoldAnswer fresh) {
    answer.reset();
    if (fresh.open_paragraph) answer = fresh;
    comments_since = false;
  }
  void forget() { answer.reset(); }
  // A line the open paragraph takes whatever it holds was taken: only an answer from a
  // paragraph at the body's top level is still the one a new trial would give.
  void keep_through_paragraph_line() {
    if (answer && !answer->top_paragraph) answer.reset();
  }
};

// A line at the content column that a paragraph open at the body's top level takes as one of
// its lines, though it is not plain text: its first character opens no construct a later
// line could complete, and the line interrupts no paragraph.
bool continues_a_top_paragraph(std::string_view text) {
  static constexpr std::string_view kFirst = "|<>$^\\+";
  if (text.empty() || kFirst.find(text.front()) == std::string_view::npos) return false;
  if (std::ranges::any_of(text, [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
      })) {
    return false;
  }
  return line_starts_paragraph(text) && !is_list_marker(text) && !is_plus_line(text) &&
         !interrupts_paragraph_with_rest(text, {});
}

// Text that can only be paragraph text, wherever it stands: plain paragraph text that starts
// with a printable ASCII character (no placeholder of a cut definition, no control byte).
bool is_plain_text_line(std::string_view text) {
  if (text.empty()) return false;
  const auto first = static_cast<unsigned char>(text.front());
  return first > 0x20 && first < 0x7f && is_plain_paragraph_text(text);
}

// A body made only of term lines, description lines and lines of text, each indented by
// spaces at most and each text plain (no blank line, tab, marker, fence, quote, comment or
// other construct). Its blocks can only be paragraphs and definition lists whose descriptions
// hold the same again, so it always ends in an open paragraph, or in a term still waiting for
// its description, outside any blockquote: the answer its trial parse would give. A chain of
// descriptions nested level by level, each continued by a lazy line, asks this at every level,
// and the trial parse of one level would collect and parse every level below it again.
bool is_plain_definition_text(std::string_view body, const Options& options) {
  if (!options.extensions.empty() || body.empty()) return false;
  // Line shapes first, which most bodies that are not plain fail on their first line; then a
  // pass for each byte no plain body holds.
  std::size_t start = 0;
  while (true) {
    const std::size_t feed = body.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? body.size() : feed;
    std::string_view text = body.substr(start, end - start);
    text = trim_ascii_start(text);  // a tab fails the byte pass below
    if (text.starts_with(":: ")) {
      text.remove_prefix(3);
    } else if (text.starts_with(": ")) {
      text.remove_prefix(2);
    }
    text = trim_ascii_start(text);
    if (!is_plain_text_line(text)) return false;
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return std::ranges::none_of(std::string_view("\t\r\0", 3), [&](char c) {
    return std::memchr(body.data(), c, body.size()) != nullptr;
  });
}

// The lines taken so far, with their per-line data.
struct Collected {
  std::vector<std::string> lines;
  std::vector<std::optional<std::uint64_t>> origins;
  std::vector<std::optional<std::uint64_t>> columns;
  std::vector<std::uint8_t> members;
  // Digests of the body so far (the first part, a line feed, the lines joined by line feeds)
  // and of the lines' marks, kept up to date line by line so that a trial question is looked
  // up without building its text.
  TextDigest so_far;
  TextDigest marks;
  bool last_blank = false;  // the last line taken is blank

  explicit Collected(std::string_view first_part) {
    so_far.feed(first_part);
    so_far.feed('\n');
  }

  // `blank` says whether the text is blank, when the caller knows.
  void take(std::string text, std::optional<std::uint64_t> origin,
            std::optional<std::uint64_t> column, std::uint8_t member,
            std::optional<bool> blank = std::nullopt) {
    last_blank = blank ? *blank : is_blank_line(text);
    if (!lines.empty()) so_far.feed('\n');
    so_far.feed(text);
    marks.feed(static_cast<char>(member));
    lines.push_back(std::move(text));
    origins.push_back(origin);
    columns.push_back(column);
    members.push_back(member);
  }

  std::string joined() const {
    std::string out;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      if (k > 0) out.push_back('\n');
      out.append(lines[k]);
    }
    return out;
  }

  MappedSource into_source() && {
    MappedSource source;
    source.text = joined();
    const bool any_origin =
        std::any_of(origins.begin(), origins.end(), [](const auto& o) { return o.has_value(); });
    if (any_origin) source.line_origins = std::move(origins);
    source.line_columns = std::move(columns);
    source.line_flags = std::move(members);
    return source;
  }
};

// The first part's text, a line feed, and the collected lines.
std::string body_so_far(std::string_view first_part, const Collected& collected) {
  std::string text;
  text.reserve(collected.so_far.size);
  text.append(first_part);
  text.push_back('\n');
  for (std::size_t k = 0; k < collected.lines.size(); ++k) {
    if (k > 0) text.push_back('\n');
    text.append(collected.lines[k]);
  }
  return text;
}

// A column advanced by what a cut removed, never going back.
std::optional<std::uint64_t> advanced(std::optional<std::uint64_t> column,
                                      const SlicedColumns& sliced) {
  if (!column) return std::nullopt;
  const std::size_t gained =
      sliced.chars_removed > sliced.padding_added ? sliced.chars_removed - sliced.padding_added : 0;
  return *column + gained;
}

// The state of one collection, which lives for one call.
class BodyCollector {
 public:
  BodyCollector(LineCursor& cursor, LeadFence& lead, std::string_view first_part,
                std::size_t content_col, const Options& options)
      : cursor_(cursor),
        lead_(lead),
        first_part_(first_part),
        p_(content_col),
        options_(options),
        search_(content_col),
        collected_(first_part) {
    for (std::string_view line : split_lines(first_part)) {
      if (is_term_shape(line)) nested_term_ = true;
      advance_nested_lead_fence(nested_lead_, line);
    }
    const std::vector<std::string_view> parts = split_lines(first_part);
    first_part_lines_ = parts.size();
    first_part_last_ =
        first_part.empty() ? std::string_view{} : first_part.substr(first_part.rfind('\n') + 1);
  }

  MappedSource run() && {
    while (!cursor_.at_end()) {
      if (!step()) break;
    }
    return std::move(collected_).into_source();
  }

 private:
  // The previous line: the last one collected, or the first part's last line.
  bool previous_is_blank() const {
    if (!collected_.lines.empty()) return collected_.last_blank;
    return is_blank_line(first_part_last_);
  }

  std::optional<std::uint64_t> origin(std::size_t i) const { return cursor_.source_line(i); }
  std::optional<std::uint64_t> column(std::size_t i) const { return cursor_.source_col(i); }

  // One line of the loop; false when the body ends.
  bool step() {
    const std::size_t at = cursor_.pos;
    const std::string_view line = cursor_.lines.at(at);
    // The line's indentation is read once: a line j levels deep is stepped over by each of the
    // j collections above it.
    const Indentation indentation = leading_indentation(line);
    const bool comment_shaped = line.substr(indentation.bytes).starts_with("%%");
    if (comment_shaped && placeholder_kind(line) == 1) return false;
    const bool blank = indentation.bytes == line.size();
    if (blank) comment_run_ = false;
    const std::size_t indent = indentation.width;
    if (!comment_fence_ && indent == 0) {
      if (std::optional<CommentFenceLine> fence = detect_comment_fence_line(line)) {
        if (has_comment_closer_after(cursor_, at + 1, fence->run)) return false;
      }
    }
    const bool below = indent < p_;
    if (comment_fence_ || (below && !blank && comment_shaped)) {
      return comment_line(line);
    }
    if (!below) comment_run_ = false;
    if (!line.empty() && is_plus_line(line)) return plus_line();
    if (blank) return blank_line();
    if (!below) return content_line(line, indentation);
    return lazy_line(line, indent);
  }

  [[gnu::noinline]] bool comment_line(std::string_view line) {
    if (!comment_fence_ && !comment_run_ && !lazy_run_ && !comment_memo_.answer) {
      const FoldAnswer answer = remembered_fold_answer_for(
          collected_.so_far, [&] { return body_so_far(first_part_, collected_); });
      if (!answer.may_continue) return false;
      comment_memo_.keep(answer);
    }
    const std::size_t at = cursor_.pos;
    const std::string_view rest = trim_ascii_start(line);
    const bool was_in_comment_fence = comment_fence_.has_value();
    if (comment_fence_) {
      const std::string_view trimmed = trim_ascii(line);
      std::size_t run = 0;
      while (run < trimmed.size() && trimmed[run] == '%') ++run;
      if (run == *comment_fence_) comment_fence_.reset();
    } else if (std::optional<CommentFenceLine> fence = detect_comment_fence_line(rest)) {
      if (has_comment_closer_after(cursor_, at + 1, fence->run)) comment_fence_ = fence->run;
    }
    std::string_view text = line;
    std::optional<std::uint64_t> col = column(at);
    if (rest.starts_with("%%")) {
      if (col) *col += line.size() - rest.size();
      text = rest;
    }
    // A line comment leaves the paragraph open for the first answer only; a comment fence
    // changes what follows.
    const bool line_comment =
        !comment_fence_ && !detect_comment_fence_line(rest) && !was_in_comment_fence;
    if (line_comment) {
      comment_memo_.comments_since = true;
      lazy_memo_.forget();
    } else {
      forget_fold_answers();
    }
    collected_.take(std::string(text), origin(at), col, 0);
    comment_run_ = true;
    lazy_run_ = false;
    ++cursor_.pos;
    return true;
  }

  [[gnu::noinline]] bool plus_line() {
    ++cursor_.pos;
    const std::size_t next = cursor_.pos;
    // Nothing after the "+" line: it counts as flush and attaches nothing.
    if (next >= cursor_.lines.size()) return true;
    const std::optional<std::uint64_t> col = column(next);
    const bool flush = indentation_width(cursor_.lines.at(next)) == 0 && (!col || *col == 0);
    // A "+" line that nothing flush follows ends the body and vanishes.
    if (!flush) return false;
    const std::size_t end = attached_block_lines(
        cursor_.lines, next, cursor_.comment_closer_index, cursor_.code_closer_index, options_,
        col.has_value(), col.value_or(0), body_attachment_stop_line);
    if (end > next) {
      forget_fold_answers();
      collected_.take(std::string(), std::nullopt, std::nullopt, 0);
      for (std::size_t i = next; i < end; ++i) {
        collected_.take(std::string(cursor_.lines.at(i)), origin(i), column(i), 0);
      }
      cursor_.pos = end;
      lazy_run_ = false;
    }
    return true;
  }

  void take_rebased_blank(std::size_t i) {
    forget_fold_answers();
    const std::string_view line = cursor_.lines.at(i);
    SlicedColumns sliced = slice_columns_mapped(line, p_, true);
    collected_.take(std::move(sliced.text), origin(i), advanced(column(i), sliced), 0, true);
  }

  [[gnu::noinline]] bool blank_line() {
    if (lead_.fence) {
      take_rebased_blank(cursor_.pos);
      ++cursor_.pos;
      return true;
    }
    // Blank lines belong to the body only when an indented line follows them.
    std::size_t j = cursor_.pos;
    while (j < cursor_.lines.size() && is_blank_line(cursor_.lines.at(j))) ++j;
    if (j >= cursor_.lines.size() || indentation_width(cursor_.lines.at(j)) < p_) return false;
    for (std::size_t i = cursor_.pos; i < j; ++i) take_rebased_blank(i);
    cursor_.pos = j;
    return true;
  }

  [[gnu::noinline]] bool content_line(std::string_view line, Indentation indentation) {
    const std::size_t at = cursor_.pos;
    const std::size_t indent = indentation.width;
    const bool previous_blank = previous_is_blank();
    SlicedColumns sliced = slice_columns_mapped(line, p_, true);
    std::string text = std::move(sliced.text);
    const std::optional<std::uint64_t> col = advanced(column(at), sliced);
    // The cut text is the padding for a split tab and the line from the first byte not cut, so
    // its leading blanks are known without reading them again.
    const std::size_t text_lead = sliced.padding_added + indentation.bytes - sliced.chars_removed;
    bool marked = false;
    // The text after its leading blanks; a marked text starts with the marker.
    const auto rest_of_text = [&] {
      return marked ? std::string_view(text) : std::string_view(text).substr(text_lead);
    };

    // A fence inside a list item of a nested description holds the fence rules
    // off until a paragraph line at the content column releases them.
    bool hold = hold_;
    if (nested_fence_) {
      const std::string_view rest = line.substr(indentation.bytes);
      if (indent < nested_fence_->column ||
          (indent == nested_fence_->column &&
           is_fence_close(rest, nested_fence_->run, nested_fence_->fence))) {
        nested_fence_.reset();
        hold = true;
      }
    }
    hold_ = hold;
    if (!lead_.fence && indent == p_) {
      const std::string_view rest = rest_of_text();
      if (!detect_fence_open(rest) && line_starts_paragraph(rest)) hold_ = false;
    }

    // A fence opener straight after paragraph text starts a code block only
    // when its closer follows inside the body; otherwise it stays paragraph
    // text.
    bool inserted = false;
    if (!lead_.fence && !hold && !previous_blank) {
      if (std::optional<FenceOpen> open = detect_fence_open(text)) {
        if (has_code_closer_after(cursor_, at, open->fence, open->run) &&
            search_.closer_after(cursor_, at, open->fence, open->run)) {
          collected_.take(std::string(), std::nullopt, std::nullopt, 1);
          inserted = true;
        } else {
          text.insert(0, LAZY_LINE_MARKER);
          marked = true;
        }
      }
    }

    if (!lead_.fence) {
      if (!marked && (previous_blank || hold || inserted)) {
        if (std::optional<FenceOpen> open = detect_fence_open(rest_of_text())) {
          lead_.fence = open;
          lead_.indent = indent;
        }
      }
      if (!marked) lead_.just_closed = false;
    } else {
      const std::string_view rest =
          indent == lead_.indent ? rest_of_text() : std::string_view(text);
      const bool closes = is_fence_close(rest, lead_.fence->run, lead_.fence->fence);
      if (closes) lead_.fence.reset();
      if (!marked) lead_.just_closed = closes;
    }

    if (nested_lead_.open || (collected_.lines.empty() && first_part_.empty()) || previous_blank) {
      advance_nested_lead_fence(nested_lead_, text);
    }

    if (!lead_.fence) open_nested_description_fence(rest_of_text(), indent);

    if (marked || inserted || lead_.fence || nested_fence_) {
      forget_fold_answers();
    } else if (!is_plain_paragraph_text(text)) {
      if (text_lead == 0 && continues_a_top_paragraph(text)) {
        comment_memo_.keep_through_paragraph_line();
        lazy_memo_.keep_through_paragraph_line();
      } else {
        forget_fold_answers();
      }
    }
    // The line is not blank, and neither is what its cut leaves.
    collected_.take(std::move(text), origin(at), col, 1, false);
    lazy_run_ = false;
    ++cursor_.pos;
    return true;
  }

  // A nested description whose item opens a code fence: that fence holds the
  // fence rules off until it closes. `rest` is the line's cut text after its leading blanks.
  void open_nested_description_fence(std::string_view rest, std::size_t indent) {
    if (!is_term_shape(rest) && !nested_term_) return;
    nested_term_ = true;
    const std::optional<std::string_view> description = strip_description_prefix(rest);
    if (!description) return;
    const auto [marker_col, inner] = innermost_marker_tail(*description);
    (void)inner;
    if (marker_col == 0) return;
    const std::string_view content = trim_ascii_start(innermost_marker_content(*description));
    const std::optional<FenceOpen> open = detect_fence_open(content);
    if (!open) return;
    nested_fence_ = NestedFence{open->fence, open->run,
                                indent + (rest.size() - description->size()) + marker_col};
    hold_ = false;
  }

  void forget_fold_answers() {
    comment_memo_.forget();
    lazy_memo_.forget();
  }

  // A lazy line continues the open paragraph. The kept answers stay for plain text; for any
  // other shape (which may change how the trial re-bases or reads the lines before it) only
  // an answer from a paragraph at the body's top level stays, which takes the line as text, and
  // none past a comment line.
  void keep_fold_answers_for_lazy(std::string_view line) {
    const std::string_view text = trim_ascii_start(strip_lazy_marker(line));
    if (is_plain_paragraph_text(text)) return;
    if (!is_comment_shaped(line)) {
      comment_memo_.keep_through_paragraph_line();
      lazy_memo_.keep_through_paragraph_line();
    } else {
      forget_fold_answers();
    }
  }

  bool lazy_line(std::string_view line, std::size_t indent) {
    if (nested_lead_.open) return false;
    const std::string_view unmarked = strip_lazy_marker(line);
    if (is_term_shape(unmarked)) return false;
    if (!line.starts_with(LAZY_LINE_MARKER) && is_description_shape(line)) return false;
    if ((lead_.fence || lead_.just_closed) && !lazy_run_) return false;

    // The trial parse is skipped while a lazy run goes on; its answer is not
    // wanted after a comment line.
    if (!lazy_run_ && !comment_run_) {
      if (lazy_memo_.answer && !lazy_memo_.comments_since) {
        last_fold_in_quote_ = lazy_memo_.answer->in_quote;
      } else {
        const FoldAnswer answer = lazy_trial_answer();
        if (!answer.may_continue) return false;
        last_fold_in_quote_ = answer.in_quote;
        lazy_memo_.keep(answer);
      }
    }

    return take_lazy_candidate(line, indent);
  }

  // The rest of the lazy-line rules, once the body may be continued. Out of line, like the
  // trial, so that the frame a trial's nested collections stack up stays small.
  [[gnu::noinline]] bool take_lazy_candidate(std::string_view line, std::size_t indent) {
    const std::size_t at = cursor_.pos;
    std::string_view candidate = line;
    if (indent > 0) {
      if (last_fold_in_quote_ && !is_comment_shaped(line)) {
        keep_fold_answers_for_lazy(line);
        collected_.take(std::string(line), origin(at), column(at), 0, false);
        lazy_run_ = true;
        ++cursor_.pos;
        return true;
      }
      candidate = trim_ascii_start(line);
      if (item_block_opener_with_invisible_arms(candidate, false)) return false;
    }

    const bool flush = indent == 0;
    const std::optional<FenceOpen> open = detect_fence_open(candidate);
    bool closer_found = false;
    if (open) {
      closer_found = search_.closer_after(cursor_, at, open->fence, open->run);
      if (closer_found && flush && cursor_.document_level) return false;
    }
    if ((!open || !closer_found) && flush && cursor_.document_level && is_caption_line(candidate)) {
      return false;
    }
    {
      SlotGuard<bool> level(cursor_.document_level, false);
      SlotGuard<bool> attrs(cursor_.attrs_interrupt, flush);
      if (interrupts_paragraph(cursor_, candidate)) return false;
    }

    std::string text(line);
    if (flush && open) text.insert(0, LAZY_LINE_MARKER);
    keep_fold_answers_for_lazy(line);
    collected_.take(std::move(text), origin(at), column(at), 0, false);
    lazy_run_ = true;
    ++cursor_.pos;
    return true;
  }

  // The answer of a trial parse of exactly the text that `build` makes, whose digest is
  // `digest`; the text is built only when the memo has no answer.
  template <typename Build>
  FoldAnswer remembered_fold_answer_for(const TextDigest& digest, Build build) {
    const FoldKey key = fold_key(digest, options_);
    if (std::optional<FoldAnswer> kept = kept_fold_answer(key)) return *kept;
    const std::string text = build();
    const FoldAnswer answer = bounded_fold_answer(text, options_);
    keep_fold_answer(key, answer);
    return answer;
  }

  // The text of a lazy line's trial: the body so far, re-based as the description's body will
  // be.
  [[gnu::noinline]] std::string rebased_trial_text() const {
    MappedSource trial;
    trial.text = body_so_far(first_part_, collected_);
    trial.line_flags.assign(first_part_lines_, 1);
    trial.line_flags.insert(trial.line_flags.end(), collected_.members.begin(),
                            collected_.members.end());
    rebase_body_blocks(trial, {.definition_body = true}, options_);
    return std::move(trial.text);
  }

  // A lazy line's trial: the body so far, re-based as the description's body will be, then
  // parsed. Building and re-basing the trial costs as much as the body, so the answer is
  // looked up first by the body as collected and the marks of its lines.
  [[gnu::noinline]] FoldAnswer lazy_trial_answer() {
    FoldKey key = fold_key(collected_.so_far, options_);
    key.subject = FoldSubject::kLazyTrial;
    key.marks = collected_.marks.digest_b() ^ collected_.marks.digest_a();
    key.lead_lines = first_part_lines_;
    if (std::optional<FoldAnswer> kept = kept_fold_answer(key)) return *kept;
    const auto text = std::make_unique<std::string>(rebased_trial_text());
    const FoldAnswer answer = remembered_fold_answer(*text, TextDigest::of(*text), options_);
    keep_fold_answer(key, answer);
    return answer;
  }

  struct NestedFence {
    char fence = 0;
    std::size_t run = 0;
    std::size_t column = 0;
  };

  LineCursor& cursor_;
  LeadFence& lead_;
  std::string_view first_part_;
  std::string_view first_part_last_;
  std::size_t first_part_lines_ = 0;
  std::size_t p_;
  const Options& options_;
  BodyCloserSearch search_;
  Collected collected_;

  bool nested_term_ = false;
  NestedLeadFence nested_lead_;
  std::optional<NestedFence> nested_fence_;
  bool hold_ = false;
  std::optional<std::size_t> comment_fence_;
  bool comment_run_ = false;
  bool lazy_run_ = false;
  bool last_fold_in_quote_ = false;
  FoldMemo comment_memo_;  // trials of comment lines, over the body as collected
  FoldMemo lazy_memo_;     // trials of lazy lines, over the re-based body
};

}  // namespace

BodyFoldMemoScope::BodyFoldMemoScope() {
  if (FOLD_MEMO == nullptr) {
    owned_ = new Memo();
    FOLD_MEMO = owned_;
  }
}

BodyFoldMemoScope::~BodyFoldMemoScope() {
  if (owned_ != nullptr) {
    FOLD_MEMO = nullptr;
    delete owned_;
  }
}

MappedSource collect_definition_body(LineCursor& cursor, LeadFence& lead,
                                     std::string_view first_part, std::size_t content_col,
                                     const Options& options) {
  // Boxed: a lazy line's trial parses the levels nested in the body, which collect their own
  // bodies in turn, so a frame of this call stands on the native stack once per level.
  auto collector = std::make_unique<BodyCollector>(cursor, lead, first_part, content_col, options);
  return std::move(*collector).run();
}

std::pair<bool, bool> definition_body_fold(std::string_view body, const Options& options) {
  const FoldAnswer answer = fold_answer(body, options);
  return {answer.may_continue, answer.in_quote};
}

namespace {

// How a line's recorded origin and column enter the key of an entered body: whether the line
// has an origin, and its column as `keyed_column` keeps it. The same body met in the trials of
// two levels has columns that differ by the indentation cut around it, and is the same question.
void feed_line_map(TextDigest& digest, const MappedSource& source, std::size_t lines) {
  const std::string_view text = source.text;
  const bool values = reads_column_values(text);
  std::size_t start = 0;
  for (std::size_t k = 0; k < lines; ++k) {
    // The line's text is read only where a column may be read as a value.
    std::string_view line;
    if (values && start < text.size()) {
      const std::size_t feed = text.find('\n', start);
      const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
      line = text.substr(start, end - start);
      start = feed == std::string_view::npos ? text.size() : feed + 1;
    }
    const bool origin = k < source.line_origins.size() && source.line_origins[k].has_value();
    digest.feed(origin ? 'o' : '-');
    const std::optional<std::uint64_t> column = keyed_column(
        values, line, k < source.line_columns.size() ? source.line_columns[k] : std::nullopt);
    if (!column) {
      digest.feed('-');
    } else if (*column <= 9) {
      digest.feed(static_cast<char>('0' + *column));
    } else {
      digest.feed('+');
      digest.feed(std::to_string(*column));
      digest.feed(',');
    }
  }
}

// ASCII letters, digits and spaces, from a letter or a digit on: a line that no block reads as
// anything but paragraph text, and whose words only the inline parse reads.
bool is_word_line(std::string_view line) {
  if (line.empty() || !is_ascii_alnum(line.front())) return false;
  return std::all_of(line.begin(), line.end(),
                     [](char c) { return c == ' ' || is_ascii_alnum(c); });
}

// Where the run of word lines that ends a body starts, when the body has lines before the run
// and every line of the run was taken as a lazy line: the run's first line and the byte where
// it starts. Lines are split at line feeds alone, as the per-line lists count them, and read
// from the end back, so that only the run and the line before it are looked at.
//
// Wherever the first of those lines lands (in the innermost open paragraph, a term, a code
// block, or a new paragraph at some level where a lazy line was turned away), each line after
// it follows it: a collection that took it goes on in its lazy run, and the paragraph it
// opened or joined stays open. So how many such lines there are and what words they hold
// change no reading of the last block. A chain of nested descriptions with one lazy line per
// level meets each level's body in the trial of every level above it, every time with one
// more of those lines after it; without this the answers would never be shared.
struct WordRun {
  std::size_t line = 0;
  std::size_t offset = 0;
};
std::optional<WordRun> trailing_word_lines(const MappedSource& source, std::size_t line_count) {
  const std::string_view text = source.text;
  std::size_t first = line_count;
  std::size_t start = text.size();  // where line `first` starts
  std::size_t end = text.size();    // where line `first - 1` ends
  while (first > 1) {
    const std::size_t k = first - 1;
    const std::uint8_t flag = k < source.line_flags.size() ? source.line_flags[k] : 0;
    if (flag != 0) break;
    // Line k has a line before it, so a feed ends that line.
    const std::size_t feed = text.rfind('\n', end == 0 ? 0 : end - 1);
    const std::size_t begin = feed + 1;
    if (!is_word_line(text.substr(begin, end - begin))) break;
    first = k;
    start = begin;
    end = feed;
  }
  if (first == line_count || first == 0) return std::nullopt;
  return WordRun{first, start};
}

// What the walk's answer from a deferred description or item body depends on: everything its
// parse reads (the body and its per-line data, the cells captured with it, whether list markers
// interrupt its paragraphs) and the fences still open; of a run of lazy word lines that ends a
// description's body, only that it is there and what its first line's column says. An item's
// body is keyed whole: its line marks are the list's own.
FoldKey entered_body_key(const ItemBody& item, const MappedSource& source, std::size_t open_fences,
                         const Options& options) {
  const bool description = item.description.has_value();
  const std::size_t line_count = mapped_line_count(source.text);
  const std::optional<WordRun> words =
      description ? trailing_word_lines(source, line_count) : std::nullopt;
  const std::size_t lines = words ? words->line + 1 : line_count;
  TextDigest digest;
  if (words) {
    digest.feed(std::string_view(source.text).substr(0, words->offset));
    digest.feed("\x01words");
  } else {
    digest.feed(source.text);
  }
  digest.feed('\0');
  for (std::size_t k = 0; k < lines; ++k) {
    digest.feed(static_cast<char>(k < source.line_flags.size() ? source.line_flags[k] + 1 : 0));
  }
  for (const bool flag : source.body_flags) digest.feed(flag ? '1' : '0');
  if (source.body_value) digest.feed(std::to_string(*source.body_value));
  digest.feed('\0');
  feed_line_map(digest, source, lines);
  digest.feed(item.attrs ? '1' : '0');
  digest.feed(item.drop_empty_paragraphs ? '1' : '0');
  FoldKey key = fold_key(digest, options);
  key.subject = description ? FoldSubject::kDescriptionBody : FoldSubject::kItemBody;
  key.depth = item.nesting_depth;
  key.in_figure_group = item.in_figure_group;
  key.open_fences = open_fences;
  return key;
}

// The body of the last description of `blocks`' last block, when that block is a definition
// list and the body still waits among `pending`; its index there.
std::optional<std::size_t> last_description_body(const ast::BlockList& blocks,
                                                 const std::vector<PendingBody>& pending) {
  if (blocks.empty()) return std::nullopt;
  const auto* list = std::get_if<ast::DefinitionList>(&blocks.back());
  if (list == nullptr || list->items.empty() || list->items.back().definitions.empty()) {
    return std::nullopt;
  }
  const std::size_t owner = blocks.size() - 1;
  const std::size_t entry = list->items.size() - 1;
  const std::size_t index = list->items.back().definitions.size() - 1;
  for (std::size_t k = pending.size(); k > 0; --k) {
    const PendingBody& body = pending[k - 1];
    if (body.container || body.quote || body.owner != owner) continue;
    if (body.item.slot == entry && body.item.description == index &&
        std::holds_alternative<MappedSource>(body.item.body)) {
      return k - 1;
    }
  }
  return std::nullopt;
}

// Whether `blocks`, with their bodies placed, end in a paragraph a lazy line continues (with
// `open_fences` colon fences open), and whether that paragraph lies inside a blockquote. Both
// readings follow the last block down and nothing else, so only its own bodies are parsed.
[[gnu::noinline]] FoldAnswer open_end_of(ast::BlockList& blocks, std::vector<PendingBody> pending,
                                         std::size_t open_fences, const Options& options) {
  if (blocks.empty()) return {};
  std::vector<PendingBody> owned;
  for (PendingBody& body : pending) {
    if (body.owner + 1 == blocks.size()) owned.push_back(std::move(body));
  }
  resolve_pending_bodies(blocks, std::move(owned), options);
  const ast::BlockNode* last = &blocks.back();
  if (!block_ends_with_open_paragraph(last, open_fences, false)) return {};
  const OpenFrame frame = open_frame(blocks);
  return {true, frame.last_is_paragraph && frame.inside_quote, true,
          open_fences == 0 && std::holds_alternative<ast::Paragraph>(*last)};
}

// The last body of the last item of `blocks`' last block, when that block is a list and every
// body it owns is an item body still waiting among `pending`; its index there. A body the list
// parsed already is taken only when it holds blocks and nothing would drop them.
std::optional<std::size_t> last_item_body(const ast::BlockList& blocks,
                                          const std::vector<PendingBody>& pending) {
  if (blocks.empty()) return std::nullopt;
  const auto* list = std::get_if<ast::List>(&blocks.back());
  if (list == nullptr || list->items.empty()) return std::nullopt;
  const std::size_t owner = blocks.size() - 1;
  std::optional<std::size_t> last;
  for (std::size_t k = 0; k < pending.size(); ++k) {
    const PendingBody& body = pending[k];
    if (body.owner != owner) continue;
    if (body.container || body.quote || body.item.description) return std::nullopt;
    last = k;
  }
  if (!last) return std::nullopt;
  const ItemBody& item = pending[*last].item;
  if (item.slot + 1 != list->items.size()) return std::nullopt;
  if (const auto* parsed = std::get_if<ParsedBody>(&item.body)) {
    if (parsed->blocks.empty() || item.drop_empty_paragraphs) return std::nullopt;
  }
  return last;
}

// A trial read from the last block down. A definition list passes the reading on to its last
// description, whose children are exactly its body's blocks; a list passes it on to its last
// item, whose children are its first blocks and then its bodies' blocks in order, so the last
// body decides when it holds any block. Neither opens a colon fence or a quote, so the reading
// from an entered body is the same wherever that body lies. The walk parses only the bodies
// along the chain of last blocks, each entered body's answer is kept, and the first block it
// cannot pass through is read with its own bodies placed. A chain of descriptions nested level
// by level, each continued by a lazy line, asks the trial of every level, and each would
// otherwise parse every level below it again.
//
// Out of line, with the levels it walks boxed: a trial's nested collections reach this frame
// once per trial running inside another.
[[gnu::noinline]] FoldAnswer chain_answer(ast::BlockList blocks, std::vector<PendingBody> pending,
                                          std::size_t open_fences, const Options& options) {
  struct Level {
    ast::BlockList blocks;
    std::vector<PendingBody> pending;
  };
  auto level = std::make_unique<Level>(Level{std::move(blocks), std::move(pending)});
  std::vector<FoldKey> walked;
  FoldAnswer answer;
  while (true) {
    std::optional<std::size_t> next = last_description_body(level->blocks, level->pending);
    const bool item = !next;
    if (item) next = last_item_body(level->blocks, level->pending);
    if (!next) {
      answer = open_end_of(level->blocks, std::move(level->pending), open_fences, options);
      break;
    }
    PendingBody& body = level->pending[*next];
    // A body the list parsed already is taken as it is, and holds blocks. With the kept answers
    // switched off the walk reads its whole chain, which is what they must agree with.
    std::optional<FoldKey> key;
    const auto* source = std::get_if<MappedSource>(&body.item.body);
    if (source != nullptr && chain_answers_kept()) {
      key = entered_body_key(body.item, *source, open_fences, options);
      if (std::optional<FoldAnswer> kept = kept_fold_answer(*key)) {
        answer = *kept;
        break;
      }
    }
    auto inner = std::make_unique<Level>();
    inner->blocks = parse_pending_body(body, options, inner->pending);
    if (item && inner->blocks.empty()) {
      // The item's last block lies in an earlier body or among its first blocks: the list is
      // read whole. Nothing was taken from the body, which had no block to take attributes.
      answer = open_end_of(level->blocks, std::move(level->pending), open_fences, options);
      break;
    }
    if (key) walked.push_back(*key);
    level = std::move(inner);
  }
  for (const FoldKey& key : walked) keep_fold_answer(key, answer);
  return answer;
}

FoldAnswer fold_answer(std::string_view body, const Options& options) {
  if (is_plain_definition_text(body, options)) return {true, false, true};
  return parsed_fold_answer(body, options);
}

FoldAnswer parsed_fold_answer(std::string_view body, const Options& options) {
  if (body_ends_with_an_attribute_line(body)) return {};
  for (std::string_view line : split_lines(body) | std::views::reverse) {
    if (is_blank_line(line)) continue;
    if (is_comment_shaped(line)) return {};
    break;
  }
  // The trial parse as a block parse of the text with every body placed would give it; the
  // bodies off the chain of last blocks are never read.
  SlotGuard<bool> probing(PROBING, true);
  SlotGuard<bool> paused(definition_regions::PAUSED, true);
  SlotGuard<std::optional<std::uint64_t>> unterminated(UNTERMINATED_SOURCE_LINE, std::nullopt);
  ProbeMemoScope probe_memo;
  BodyFoldMemoScope fold_memo;
  std::vector<PendingBody> pending;
  ast::BlockList blocks = parse_blocks_with_options_at_level_into_reached_with_start(
                              body, {}, std::nullopt, options, {}, pending)
                              .blocks;
  const std::size_t open_fences = colon_fences_left_open(body);
  const bool chain =
      !blocks.empty() && (std::holds_alternative<ast::DefinitionList>(blocks.back()) ||
                          std::holds_alternative<ast::List>(blocks.back()));
  if (chain) {
    // The last block is a definition list or a list: no image or figure below an open
    // paragraph.
    const FoldAnswer answer =
        chain_answer(std::move(blocks), std::move(pending), open_fences, options);
    return answer.may_continue ? answer : FoldAnswer{};
  }
  const FoldAnswer answer = open_end_of(blocks, std::move(pending), open_fences, options);
  if (answer.may_continue) return answer;
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    if (std::holds_alternative<ast::Comment>(*it)) continue;
    return {std::holds_alternative<ast::Image>(*it) || std::holds_alternative<ast::Figure>(*it),
            false, false};
  }
  return {};
}

}  // namespace

void advance_nested_lead_fence(NestedLeadFence& tracker, std::string_view line) {
  if (line.starts_with(LAZY_LINE_MARKER)) line.remove_prefix(LAZY_LINE_MARKER.size());
  const std::size_t indent = indentation_width(line);
  const std::string_view content = trim_ascii_start(innermost_marker_content(line));
  if (!tracker.open) {
    // Markers are peeled from the line without its indentation, which is counted once.
    const std::size_t marker_col = innermost_marker_tail(trim_ascii_start(line)).first;
    if (marker_col == 0) return;
    if (std::optional<FenceOpen> open = detect_fence_open(content)) {
      tracker.open = NestedLeadFence::Open{open->fence, open->run, indent + marker_col};
    }
    return;
  }
  if (indent < tracker.open->column || content.empty()) return;
  if (is_fence_close(content, tracker.open->run, tracker.open->fence)) tracker.open.reset();
}

bool body_attachment_stop_line(std::string_view line, std::size_t /*index*/) {
  if (is_blank_line(line) || is_plus_line(line)) return true;
  return line.starts_with(":: ") || is_description_shape(line);
}

}  // namespace tovel::parse
