#include "render/tovel/line_guards.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "model/walk.h"
#include "parse/block/code_fence.h"
#include "parse/block/definition_list_lines.h"
#include "parse/block/line_cursor.h"
#include "parse/block/list_continuation.h"
#include "parse/block/list_marker.h"
#include "parse/block/paragraph.h"
#include "parse/prepass/footnote_prepass.h"
#include "parse/scan/lines.h"
#include "render/tovel/context.h"
#include "render/tovel/errors.h"
#include "render/tovel/session.h"

namespace tovel::render_tovel {

namespace {

bool is_rule_line(std::string_view line) {
  std::size_t end = line.size();
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  if (end < 3) return false;
  return line.substr(0, end).find_first_not_of('-') == std::string_view::npos;
}

// A code span whose first line is its bare opening run (a value that begins with a line
// break), or whose first line holds no other backtick, reads as a fence opener when it starts
// a paragraph line.
bool is_fence_line(std::string_view line) {
  return line.starts_with("```") && parse::detect_fence_open(line).has_value();
}

template <class Rewrite>
std::string rewrite_each_line(std::string_view text, Rewrite rewrite) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t start = 0;
  std::size_t index = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    const std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    rewrite(index++, line, out);
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

ast::InlineList* children_of(ast::InlineNode& node) {
  if (auto* e = std::get_if<ast::Emphasis>(&node)) return &e->children;
  if (auto* l = std::get_if<ast::Link>(&node)) return &l->children;
  if (auto* s = std::get_if<ast::Span>(&node)) return &s->children;
  if (auto* i = std::get_if<ast::CriticInsert>(&node)) return &i->children;
  if (auto* d = std::get_if<ast::CriticDelete>(&node)) return &d->children;
  return nullptr;
}

// Whether a verbatim line beginning with "[" or "*[" may open a definition once the text
// after the span follows it: its label's first "]" (where the reader ends a label, escaped or
// not, so the writer's escapes after the span cannot keep it out), or the colon and blank
// after it, would come after the span.
bool label_may_close_past(std::string_view line) {
  if (!(line.starts_with('[') || line.starts_with("*["))) return false;
  const std::size_t close = line.find(']');
  return close == std::string_view::npos || close + 1 == line.size() ||
         (line[close + 1] == ':' && close + 2 == line.size());
}

// Whether a verbatim line may be read as a definition ("[a]: ...", "[^a]: ...", "*[a]: ...")
// once the rest of its paragraph follows it; the span's last line goes on past the span.
bool definition_line(std::string_view line, bool last) {
  if (!(line.starts_with('[') || line.starts_with("*["))) return false;
  if (last && label_may_close_past(line)) return true;
  const std::size_t close = line.find(']');
  return close != std::string_view::npos && close + 1 < line.size() && line[close + 1] == ':';
}

// The lines of a text, split once on first need, so that each line's followers are a view.
class TextLines {
 public:
  explicit TextLines(std::string_view text) : text_(text) {}
  std::span<const std::string_view> after(std::size_t index) {
    if (lines_.empty()) {
      for (std::size_t at = 0; at <= text_.size();) {
        const std::size_t nl = std::min(text_.find('\n', at), text_.size());
        lines_.push_back(text_.substr(at, nl - at));
        at = nl + 1;
      }
    }
    return std::span<const std::string_view>(lines_).subspan(std::min(index + 1, lines_.size()));
  }

 private:
  std::string_view text_;
  std::vector<std::string_view> lines_;
};

// The guarded lines of a span as the outermost list item's lazy-line rule reads them: each
// continuation line with one space in place of its prefix (the span's last line going on with
// a closing backtick), in one cursor built on first need.
class ItemLazyLines {
 public:
  explicit ItemLazyLines(std::string_view text) : text_(text) {}
  // Whether the item's rule refuses line `index` (not the first) as a lazy line.
  bool refused(std::size_t index) {
    if (!cursor_) {
      for (std::size_t at = 0; at <= text_.size();) {
        const std::size_t nl = std::min(text_.find('\n', at), text_.size());
        owned_.push_back(" " + std::string(text_.substr(at, nl - at)));
        at = nl + 1;
      }
      owned_.back() += '`';
      cursor_.emplace();
      cursor_->lines =
          parse::CursorLines(std::vector<std::string_view>(owned_.begin(), owned_.end()));
    }
    cursor_->pos = index;
    // The definition list around the description reads a term line as its next term even
    // where the item took it as a lazy line.
    return parse::interrupts_lazy_continuation_as_container(*cursor_, owned_[index]) ||
           parse::is_definition_list_start(std::string_view(owned_[index]).substr(1));
  }

 private:
  std::string_view text_;
  std::vector<std::string> owned_;
  std::optional<parse::LineCursor> cursor_;
};

}  // namespace

std::string guard_thematic_break_lines(RenderSession& session, std::string_view text,
                                       ContinuationGuard continuations, FenceLines fences) {
  return rewrite_each_line(text, [&](std::size_t index, std::string_view line, std::string& out) {
    const bool rule = is_rule_line(line);
    // In an item or a description a blank before a fence line keeps nothing: an indented one
    // still ends the paragraph where a closer follows, and a lazy one keeps its blank as text.
    const bool fence_line = is_fence_line(line);
    const bool fence = fences == FenceLines::Guarded &&
                       continuations == ContinuationGuard::IndentedLine && fence_line;
    // Unguarded, the paragraph's first line opens the fence wherever it stands.
    if (fence_line && !fence && index == 0) {
      record_unspellable("code", "a code span opening a paragraph line there reads as a fence");
    }
    if (rule || fence) {
      if (index != 0 && continuations == ContinuationGuard::Unkept) {
        record_unspellable("paragraph",
                           "a block-marker continuation cannot stay inside a definition "
                           "description");
        out.append(line);
        return;
      }
      // In an item an indented continuation line ends the paragraph; a lazy one (the code
      // guard's single space in place of the prefix) continues it.
      const Token guard = index != 0 && continuations == ContinuationGuard::LazyLine
                              ? Token::CodeGuard
                              : Token::RuleGuard;
      out += session.token(guard);
      session.count_written(guard);
    }
    out.append(line);
  });
}

std::string guard_code_lines(RenderSession& session, std::string_view text, TovelContext& context,
                             std::string_view node_type, ListMarkerLines list_markers) {
  if (context.line_block_depth != 0 || text.find('\n') == std::string_view::npos) {
    return std::string(text);
  }
  const bool list_markers_too =
      context.in_definition_term ||
      (context.item_paragraph && (list_markers == ListMarkerLines::InItemsAndDescriptions ||
                                  !context.description_body));
  const pattern::Pattern& marker =
      list_markers_too ? writer_patterns::marker() : writer_patterns::block_marker();
  const auto last_index = static_cast<std::size_t>(std::ranges::count(text, '\n'));
  TextLines lines(text);
  ItemLazyLines lazy_lines(text);
  return rewrite_each_line(text, [&](std::size_t index, std::string_view line, std::string& out) {
    // A line the pattern engine could not judge is guarded: a guard before a line that needs
    // none changes nothing the reader keeps.
    const auto marked = [&] {
      const pattern::PrefixMatch found = marker.match_prefix(line);
      return !found || found->has_value();
    };
    if (index == 0) {
      out.append(line);
      return;
    }
    // A comment line ends the paragraph at any indentation: no guard keeps it in the span.
    if (line.substr(std::min(line.find_first_not_of(" \t"), line.size())).starts_with("%%")) {
      record_unspellable(node_type, "a continuation line beginning with \"%%\" reads as a comment");
      out.append(line);
      return;
    }
    // A caption keeps its lines' leading blanks, so a guard would become part of the value: a
    // line that stays in the caption is written as it is, and one that would end it (a block
    // marker, a further caption line, a definition the prepass would take, a list marker in an
    // item's body) has no spelling inside the span.
    if (context.in_caption) {
      const bool last = index == last_index;
      const bool ends =
          parse::is_caption_line(line) || definition_line(line, last) ||
          (context.item_block && !context.description_body && parse::is_list_marker(line)) ||
          (last ? parse::interrupts_paragraph_with_rest(std::string(line) + '`', {})
                : parse::interrupts_paragraph_with_rest(line, lines.after(index)));
      if (ends) {
        record_unspellable(node_type, "a block-marker continuation cannot stay inside a caption");
      }
      out.append(line);
      return;
    }
    // A definition term keeps its lines' leading blanks, and a list marker after them still
    // ends the term.
    const auto indented_list_marker = [&] {
      const std::size_t blanks = std::min(line.find_first_not_of(" \t"), line.size());
      if (!context.in_definition_term || blanks == 0) return false;
      const pattern::PrefixMatch found =
          writer_patterns::list_marker().match_prefix(line.substr(blanks));
      return !found || found->has_value();
    };
    // The span's last line goes on past the span, so whether a "[" or "*[" there opens a
    // definition ("[a]: ...", "[^a]: ...", "*[a]: ...") can depend on text this line does not
    // show: when its label's "]" (the first one: the reader ends a label there, escaped or
    // not, so the writer's escapes after the span cannot keep it out), or the colon and blank
    // after it, would come after the span, the line is guarded too.
    const auto open_label_line = [&] { return index == last_index && label_may_close_past(line); };
    if (!marked() && !indented_list_marker() &&
        !(open_label_line() && !context.in_definition_term)) {
      out.append(line);
      return;
    }
    // A table row ends with its last bar (or the row's attributes): inside the span the end of
    // the line decides, while the span's last line goes on past the span.
    if (!line.empty() && line.front() == '|' && index != last_index) {
      const std::size_t end = line.find_last_not_of(" \t");
      if (line[end] != '|' && line[end] != '}') {
        out.append(line);
        return;
      }
    }
    if (context.in_definition_term) {
      record_unspellable(node_type,
                         "a block marker on a continuation line ends the definition term");
      out.append(line);
      return;
    }
    // In a definition description the guarded line is a lazy line of the description, and
    // no indentation keeps a block marker in its paragraph either: where the line would
    // interrupt a paragraph no spelling keeps it inside the span. The span's last line goes
    // on with at least the closing backtick, and a table row there ends past the span.
    if (context.lazy_in_description != 0 && !context.in_footnote_body &&
        context.lazy_item_outside) {
      if (lazy_lines.refused(index)) {
        record_unspellable(node_type,
                           "a block-marker continuation cannot stay inside a definition "
                           "description");
        out.append(line);
        return;
      }
    } else if (context.lazy_in_description != 0 && !context.in_footnote_body) {
      const bool last = index == last_index;
      const std::span<const std::string_view> rest =
          last ? std::span<const std::string_view>{} : lines.after(index);
      // An attribute line interrupts only at the margin, which a guarded line of a single
      // description never is; the lazy line of a nested one is flush in the outer body.
      // A table row on the span's last line ends past the span: the paragraph decides it
      // (`refuse_description_rows_past_spans`).
      const bool ends_description =
          (!line.starts_with('{') || context.lazy_in_description > 1) &&
          (last ? parse::interrupts_paragraph_with_rest(std::string(line) + '`', {})
                : parse::interrupts_paragraph_with_rest(line, rest));
      if (ends_description) {
        record_unspellable(node_type,
                           "a block-marker continuation cannot stay inside a definition "
                           "description");
        out.append(line);
        return;
      }
    }
    // A note's paragraph ends at a line that would end it however far it is indented, and a
    // guard at the start of a body line keeps nothing (the footnote writer refuses it): a line
    // the note reads as paragraph text is written as it is, and only the others get the guard,
    // which still works behind a quote marker of the note's own quote.
    if (context.in_footnote_body &&
        !verbatim_line_ends_note_paragraph(line, lines.after(index), index == last_index,
                                           context.item_paragraph && !context.description_body)) {
      out.append(line);
      return;
    }
    Token guard = Token::CodeGuard;
    if (context.in_footnote_body) {
      // Whether the guard can keep the line is known only once the body's own containers
      // have put their prefixes around it: the footnote writer decides, by this record.
      context.guarded_lines.push_back(node_type);
      if (line.starts_with('[')) guard = Token::BracketCodeGuard;
    }
    out += session.token(guard);
    session.count_written(guard);
    out.append(line);
  });
}

namespace {

// The refusals and guards of a delimited comment's lines.
std::string guard_comment_line_text(RenderSession& session, std::string spelled,
                                    std::string_view content, TovelContext& context) {
  static constexpr std::string_view kComment = "comment";
  if (content.find("%}") != std::string_view::npos) {
    record_unspellable(kComment,
                       "an inline comment holding its closing sequence has no Tovel source "
                       "spelling");
  }
  if (content.find('\r') != std::string_view::npos) {
    record_unspellable(kComment,
                       "a carriage return in an inline comment reads back as a line feed");
  }
  if (content.find('\n') == std::string_view::npos) return spelled;
  if (context.line_block_depth == 0) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    for (std::size_t nl = content.find('\n'); nl != std::string_view::npos;
         nl = content.find('\n', nl + 1)) {
      const std::size_t next = nl + 1;
      if (nl > 0 && blank(content[nl - 1])) {
        record_unspellable(kComment,
                           "a line of an inline comment ends in whitespace, which the block "
                           "layer strips");
      }
      if (next < content.size() && blank(content[next]) && !context.in_definition_term &&
          !context.in_caption) {
        record_unspellable(kComment,
                           "a line of an inline comment starts with whitespace, which the block "
                           "layer strips");
      }
      // A line of blanks between two line feeds ends the paragraph. (The content's first line
      // follows the opener and its last one stands before the closer.)
      const std::size_t line_end = content.find('\n', next);
      if (line_end != std::string_view::npos &&
          content.substr(next, line_end - next).find_first_not_of(" \t") ==
              std::string_view::npos) {
        record_unspellable(kComment, "a blank line inside an inline comment ends its paragraph");
      }
    }
  }
  return guard_code_lines(session, spelled, context, kComment, ListMarkerLines::InItemsOnly);
}

}  // namespace

std::string guard_comment_lines(RenderSession& session, std::string spelled,
                                const ast::Comment& comment, TovelContext& context) {
  const uint64_t refusals_before = REFUSALS;
  std::string guarded = guard_comment_line_text(session, std::move(spelled), comment.content,
                                                context);
  if (REFUSALS != refusals_before && comment.pos) {
    REFUSED_COMMENTS.push_back({comment.pos->start_offset, CommentRefusal::LineEndsComment});
  }
  return guarded;
}

bool verbatim_line_ends_note_paragraph(std::string_view line,
                                       std::span<const std::string_view> rest, bool last,
                                       bool list_markers) {
  // A note body re-bases an indented construct to the body's column, so the line is judged
  // after its leading blanks.
  const std::string_view lead = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
  if (parse::note_body_cuts_line(lead)) return true;
  if (list_markers && parse::is_list_marker(lead)) return true;
  if (!last) return parse::interrupts_paragraph_with_rest(lead, rest);
  // The span's last line goes on past the span with at least its closing delimiter, and what
  // follows is not known here: a table row may end there, or a definition's label.
  if (lead.starts_with('|') || label_may_close_past(lead)) return true;
  return parse::interrupts_paragraph_with_rest(std::string(lead) + '`', {});
}

std::string settle_note_guards(RenderSession& session, std::string_view text,
                               TovelContext& context, std::size_t records_before,
                               bool list_markers) {
  const std::string& code_guard = session.token(Token::CodeGuard);
  const std::string& bracket_guard = session.token(Token::BracketCodeGuard);
  if (text.find(code_guard) == std::string_view::npos &&
      text.find(bracket_guard) == std::string_view::npos) {
    return std::string(text);
  }
  const std::size_t guards = count_occurrences(text, code_guard) +
                             count_occurrences(text, bracket_guard);
  // Every guard written in a note leaves one record: when the paragraph's text holds more
  // guard characters than it left records, some are the text's own (the write is done again
  // with free ones), and none is touched.
  if (context.guarded_lines.size() != records_before + guards) return std::string(text);
  std::vector<std::size_t> dropped;  // indexes among the paragraph's guards
  std::size_t seen = 0;
  TextLines lines(text);
  std::string settled = rewrite_each_line(text, [&](std::size_t index, std::string_view line,
                                                    std::string& out) {
    const std::size_t before = seen;
    seen += count_occurrences(line, code_guard) + count_occurrences(line, bracket_guard);
    const std::string_view guard = index == 0                        ? std::string_view()
                                   : line.starts_with(code_guard)    ? code_guard
                                   : line.starts_with(bracket_guard) ? bracket_guard
                                                                     : std::string_view();
    if (guard.empty()) {
      out.append(line);
      return;
    }
    const std::string_view after = line.substr(guard.size());
    if (verbatim_line_ends_note_paragraph(after, lines.after(index), false, list_markers)) {
      out.append(line);
      return;
    }
    dropped.push_back(before);
    out.append(after);
  });
  for (auto at = dropped.rbegin(); at != dropped.rend(); ++at) {
    context.guarded_lines.erase(context.guarded_lines.begin() +
                                static_cast<std::ptrdiff_t>(records_before + *at));
  }
  return settled;
}

void refuse_description_rows_past_spans(RenderSession& session, std::string_view text) {
  const std::string& code_guard = session.token(Token::CodeGuard);
  if (text.find(code_guard) == std::string_view::npos) return;
  TextLines lines(text);
  std::size_t index = 0;
  for (std::size_t start = 0; start <= text.size(); ++index) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (index == 0 || !line.starts_with(code_guard)) continue;
    const std::string_view after = line.substr(code_guard.size());
    if (after.starts_with('|') &&
        parse::interrupts_paragraph_with_rest(after, lines.after(index))) {
      record_unspellable("paragraph",
                         "a block-marker continuation cannot stay inside a definition "
                         "description");
      return;
    }
  }
}

bool verbatim_line_may_open_block(std::string_view line, bool last) {
  const pattern::PrefixMatch found = writer_patterns::marker().match_prefix(line);
  if (!found || found->has_value()) return true;
  return last && (line.starts_with('[') || line.starts_with("*["));
}

bool holds_hard_break(const ast::InlineList& inlines) {
  walk::TreeWalk walk(inlines);
  while (const walk::WalkEvent* event = walk.next()) {
    if (event->inline_as<ast::HardBreak>() != nullptr) return true;
  }
  return false;
}

bool trim_break_layout(ast::InlineList& inlines) {
  if (inlines.empty()) return false;
  bool changed = false;
  for (ast::InlineNode& node : inlines) {
    if (ast::InlineList* children = children_of(node))
      changed = trim_break_layout(*children) || changed;
  }
  for (std::size_t i = 0; i < inlines.size(); ++i) {
    if (!std::holds_alternative<ast::HardBreak>(inlines[i])) continue;
    if (i > 0) {
      if (auto* before = std::get_if<ast::Text>(&inlines[i - 1])) {
        const std::size_t keep = before->value.find_last_not_of(" \t");
        const std::size_t size = keep == std::string::npos ? 0 : keep + 1;
        if (size != before->value.size()) {
          before->value.resize(size);
          changed = true;
        }
      }
    }
    if (i + 1 < inlines.size()) {
      if (auto* after = std::get_if<ast::Text>(&inlines[i + 1])) {
        const std::size_t skip =
            std::min(after->value.find_first_not_of(" \t"), after->value.size());
        if (skip != 0) {
          after->value.erase(0, skip);
          changed = true;
        }
      }
    }
  }
  if (changed) {
    std::erase_if(inlines, [](const ast::InlineNode& node) {
      const auto* text = std::get_if<ast::Text>(&node);
      return text && text->value.empty();
    });
  }
  return changed;
}

}  // namespace tovel::render_tovel
