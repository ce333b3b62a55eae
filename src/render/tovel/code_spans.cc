/*
 * Chooses the source form of a code span: fence length, padding, and whether the closing fence can
 * be left off. render_code_with_unclosed makes these choices in turn, taking the fence from
 * fence_avoiding and recording through refuse_stripped_line_layout the values whose line layout
 * would be lost. holds_unspellable_empty_code answers the related question for a whole inline
 * list, finding spans that need the open form where something follows or encloses them. Nothing is
 * kept between calls; the surroundings arrive in CodeSpanPlace or as flags.
 */
#include "render/tovel/code_spans.h"

#include <algorithm>
#include <vector>

#include "render/tovel/attrs.h"
#include "render/tovel/errors.h"
#include "render/tovel/line_blocks.h"
#include "render/tovel/verbatim.h"

namespace tovel::render_tovel {

namespace {

constexpr std::string_view kCode = "code";

bool blank_before_line_feed(std::string_view value) {
  for (std::size_t i = 0; i + 1 < value.size(); ++i) {
    if ((value[i] == ' ' || value[i] == '\t') && value[i + 1] == '\n') return true;
  }
  return false;
}

bool line_feed_before_blank(std::string_view value) {
  for (std::size_t i = 0; i + 1 < value.size(); ++i) {
    if (value[i] == '\n' && (value[i + 1] == ' ' || value[i + 1] == '\t')) return true;
  }
  return false;
}

std::size_t longest_backtick_run(std::string_view value) {
  std::size_t longest = 0, run = 0;
  for (char c : value) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

}  // namespace

// At most one refusal is recorded, with blanks before a line feed checked first. Those are refused
// everywhere, whereas "a\n b" passes in a definition term or a caption.
bool refuse_stripped_line_layout(std::string_view value, const CodeSpanPlace& place,
                                 std::string_view node_type) {
  if (value.size() > 1 && blank_before_line_feed(value)) {
    record_unspellable(node_type,
                       "a line of the value ends in whitespace, which the block layer strips");
    return true;
  }
  if (!place.in_definition_term && !place.in_caption && line_feed_before_blank(value)) {
    record_unspellable(node_type,
                       "a line of the value starts with whitespace, which the block layer strips");
    return true;
  }
  return false;
}

// A fence whose length is not avoided comes back unchanged, even if `value` holds a run as long,
// so the caller must pass one that already suits the value. With a fence of 1, the value "a``b"
// and bits 1 and 3 set, the search starts at 3, finds it avoided and returns 4 backticks.
std::string fence_avoiding(std::string fence, std::string_view value, uint64_t avoided_runs) {
  // Lengths of 64 and more have no bit and count as free, which keeps the shift defined and lets
  // the search end.
  auto avoided = [&](std::size_t n) { return n < 64 && ((avoided_runs >> n) & 1u) != 0; };
  if (!avoided(fence.size())) return fence;
  std::size_t n = std::max(fence.size(), longest_backtick_run(value)) + 1;
  while (avoided(n)) ++n;
  return std::string(n, '`');
}

bool verbatim_needs_padding(std::string_view text) {
  if (text.empty()) return false;
  if (text.front() == '`' || text.back() == '`') return true;
  return text.front() == ' ' && text.back() == ' ' &&
         text.find_first_not_of(' ') != std::string_view::npos;
}

bool code_needs_open_run(std::string_view text) {
  if (text.empty()) return true;
  return (text.front() == '\n' || text.front() == '\r') && text.back() == '`';
}

// Recording a refusal does not cut the work short: a spelling is returned in every case.
std::string render_code_with_unclosed(std::string_view raw_value, const CodeSpanPlace& place) {
  std::string value = raw_value.find('\r') != std::string_view::npos
                          ? normalize_line_breaks(raw_value)
                          : std::string(raw_value);
  const std::string fence = fence_avoiding(
      place.holds_closer
          ? std::string(std::max<std::size_t>(3, longest_backtick_run(value) + 1), '`')
          : code_span_fence(value),
      value, place.avoided_runs);
  // Must come before the padding test, since `front()` and `back()` are undefined on an empty
  // string.
  if (value.empty()) return spell_verbatim(fence, value, VerbatimPadding::No);

  const bool pad_needed = value.front() == '`' || value.back() == '`' ||
                          (value.front() == ' ' && value.back() == ' ' &&
                           value.find_first_not_of(' ') != std::string::npos);
  // The layout check runs first and for every value; when it has recorded a refusal, the one about
  // the pad is not added, so a value such as "`a\n" is reported for one reason.
  if (!refuse_stripped_line_layout(value, place, kCode) && pad_needed && value.back() == '\n') {
    record_unspellable(kCode, "a padded value ending in a line terminator loses the pad");
  }

  VerbatimPadding padding = VerbatimPadding::No;
  if (pad_needed) {
    const char last = value.back();
    // An open span runs to the end of its paragraph, so a blank line inside the value would cut it
    // short, and blanks around a line feed would be stripped.
    const bool clean_lines = value.size() <= 1 || (!blank_before_line_feed(value) &&
                                                   value.find("\n\n") == std::string::npos &&
                                                   !line_feed_before_blank(value));
    // The open form is the fence and the value with no closing run. The value "\n`" gets here when
    // the place allows it, as its final backtick asks for a pad and its first character is the
    // line feed.
    if (place.open == OpenRun::Allowed && value.front() == '\n' && last != ' ' && last != '\t' &&
        last != '\n' && last != '\r' && clean_lines) {
      return fence + value;
    }
    if (value.front() == '\n') {
      record_unspellable(kCode,
                         "a leading newline loses its padding where the code span cannot run to "
                         "the end");
    }
    padding = VerbatimPadding::Yes;
  }

  // Looks at the text after the last line feed. If it consists of spaces, tabs and no-break spaces
  // alone, each no-break space (two bytes in UTF-8) is written as a plain space; an empty last
  // line leaves the value as it was.
  if (place.holds_closer) {
    const auto last_line = value.rfind('\n');
    if (last_line != std::string::npos) {
      std::string_view tail(value.data() + last_line + 1, value.size() - last_line - 1);
      bool only_blank = true;
      for (std::size_t i = 0; i < tail.size();) {
        if (tail[i] == ' ' || tail[i] == '\t') {
          ++i;
        } else if (tail.substr(i).starts_with("\xC2\xA0")) {
          i += 2;
        } else {
          only_blank = false;
          break;
        }
      }
      if (only_blank) {
        std::string replaced(value, 0, last_line + 1);
        for (std::size_t i = 0; i < tail.size();) {
          if (tail.substr(i).starts_with("\xC2\xA0")) {
            replaced += ' ';
            i += 2;
          } else {
            replaced += tail[i++];
          }
        }
        value = std::move(replaced);
      }
    }
  }
  return spell_verbatim(fence, value, padding);
}

// `followed` says that something comes after the list, `enclosed` that a construct with its own
// closing mark holds it, and `cell_follows` adds a further reason that rules out the open form.
// The search stops at the first span found.
bool holds_unspellable_empty_code(const ast::InlineList& list, bool followed, bool enclosed,
                                  bool cell_follows) {
  // Whether something that is not an empty text follows each node, worked out from the end.
  std::vector<bool> followed_at(list.size() + 1, followed);
  // Entry i + 1 tells whether anything that counts follows node i, and the extra last entry
  // carries `followed`. After an empty code span, an empty text alone does not count, but an empty
  // text and then "a" does.
  for (std::size_t j = list.size(); j-- > 0;) {
    const auto* text = std::get_if<ast::Text>(&list[j]);
    followed_at[j] = followed_at[j + 1] || !text || !text->value.empty();
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    const bool after = followed_at[i + 1];
    const ast::InlineNode& node = list[i];
    if (const auto* code = std::get_if<ast::Code>(&node)) {
      // Attributes rule out the open form as well, because they would have to stand after the
      // span's closing run.
      if (code_needs_open_run(code->value) &&
          (after || enclosed || cell_follows || !render_block_attrs(code->attrs).empty())) {
        return true;
      }
    } else if (const auto* emphasis = std::get_if<ast::Emphasis>(&node)) {
      if (holds_unspellable_empty_code(emphasis->children, false, enclosed, cell_follows))
        return true;
    } else if (const auto* insert = std::get_if<ast::CriticInsert>(&node)) {
      if (holds_unspellable_empty_code(insert->children, false, enclosed, cell_follows))
        return true;
    } else if (const auto* del = std::get_if<ast::CriticDelete>(&node)) {
      if (holds_unspellable_empty_code(del->children, false, enclosed, cell_follows)) return true;
    } else if (const auto* link = std::get_if<ast::Link>(&node)) {
      // The closing bracket comes after the children, so no span inside can run to the end of the
      // paragraph; hence `enclosed` is true from here down.
      if (holds_unspellable_empty_code(link->children, after, true, cell_follows)) return true;
    } else if (const auto* span = std::get_if<ast::Span>(&node)) {
      if (holds_unspellable_empty_code(span->children, after, true, cell_follows)) return true;
    } else if (const auto* extension = std::get_if<ast::InlineExtension>(&node)) {
      if (holds_unspellable_empty_code(extension->content, after, true, cell_follows)) return true;
    } else if (const auto* footnote = std::get_if<ast::Footnote>(&node)) {
      if (footnote->inline_ &&
          holds_unspellable_empty_code(*footnote->inline_, after, true, cell_follows)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace tovel::render_tovel
