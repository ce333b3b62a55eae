#include "passes/include_directives.h"

#include <algorithm>
#include <cstdint>

#include "base/unicode.h"

namespace tovel::passes {

namespace {

constexpr std::string_view kLeftCurlyQuote = "\u201C";
constexpr std::string_view kRightCurlyQuote = "\u201D";

bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_section_char(char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }

bool is_blank_target(std::string_view target) { return unicode::trim_white_space(target).empty(); }

// Where the closing scan stands: outside any quote, or inside one opened by a straight double
// quote or an apostrophe, with or without a closing sequence seen inside it.
enum class CloseState : uint8_t {
  Outside = 0,
  InDouble = 1,
  InSingle = 2,
  InDoubleWithCandidate = 3,
  InSingleWithCandidate = 4,
};
constexpr uint8_t kQuotedTargetBit = 1u << 5;

uint8_t state_bit(CloseState state) { return static_cast<uint8_t>(1u << static_cast<int>(state)); }

}  // namespace

bool DirectiveReader::scan_quoted_target(std::size_t from, std::string* target, bool mark,
                                         std::size_t* close) {
  std::size_t i = from;
  while (i < text_.size()) {
    if (failed(i, kQuotedTargetBit)) return false;
    if (mark) mark_failed(i, kQuotedTargetBit);
    const char c = text_[i];
    if (c == '"') {
      *close = i;
      return true;
    }
    if (c == '\\') {
      if (i + 1 >= text_.size()) return false;
      const char next = text_[i + 1];
      if (target) {
        if (!is_ascii_punctuation(next)) target->push_back('\\');
        target->push_back(next);
      }
      i += 2;
      continue;
    }
    if (target) target->push_back(c);
    ++i;
  }
  return false;
}

// The offset just past the closing quote of a straight-quoted target opened at `open`.
std::optional<std::size_t> DirectiveReader::quoted_target_end(std::size_t open,
                                                              std::string* target) {
  std::size_t close = 0;
  if (scan_quoted_target(open + 1, target, false, &close)) return close + 1;
  scan_quoted_target(open + 1, nullptr, true, &close);
  return std::nullopt;
}

std::optional<DirectiveReader::Closing> DirectiveReader::scan_closing(std::size_t rest, bool mark) {
  CloseState state = CloseState::Outside;
  char quote = 0;
  std::size_t candidate = 0;
  std::size_t i = rest;
  while (i < text_.size()) {
    // The position right at the start of the rest cannot close, so it is not shared with
    // scans that reach it from further back.
    if (i > rest) {
      if (failed(i, state_bit(state))) return std::nullopt;
      if (mark) mark_failed(i, state_bit(state));
    }
    const char c = text_[i];
    if (state == CloseState::Outside) {
      if (closes_at(i, rest)) return Closing{i};
      if (c == '"' || c == '\'') {
        quote = c;
        state = c == '"' ? CloseState::InDouble : CloseState::InSingle;
      }
      ++i;
      continue;
    }
    const bool has_candidate =
        state == CloseState::InDoubleWithCandidate || state == CloseState::InSingleWithCandidate;
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (c == quote) {
      state = CloseState::Outside;
      ++i;
      continue;
    }
    if (c == '\n') {
      if (has_candidate) return Closing{candidate};
      state = CloseState::Outside;
      ++i;
      continue;
    }
    if (!has_candidate && closes_at(i, rest)) {
      candidate = i;
      state = quote == '"' ? CloseState::InDoubleWithCandidate : CloseState::InSingleWithCandidate;
    }
    ++i;
  }
  if (state == CloseState::InDoubleWithCandidate || state == CloseState::InSingleWithCandidate) {
    return Closing{candidate};
  }
  return std::nullopt;
}

std::optional<DirectiveReader::Closing> DirectiveReader::find_closing(std::size_t rest) {
  if (auto closing = scan_closing(rest, false)) return closing;
  scan_closing(rest, true);
  return std::nullopt;
}

std::optional<DirectiveMatch> DirectiveReader::match_at(std::size_t p) {
  const std::string_view text = text_;
  if (p + 2 >= text.size() || text[p] != '{' || text[p + 1] != '{') return std::nullopt;
  std::size_t i = p + 2;
  if (text[i] != ' ') return std::nullopt;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i >= text.size()) return std::nullopt;

  DirectiveMatch match;
  if (text[i] == '"') {
    auto end = quoted_target_end(i, &match.target);
    if (!end) return std::nullopt;
    i = *end;
  } else if (text.substr(i).starts_with(kLeftCurlyQuote)) {
    const std::size_t from = i + kLeftCurlyQuote.size();
    if (no_right_curly_from_ <= from) return std::nullopt;
    const std::size_t close = text.find(kRightCurlyQuote, from);
    if (close == std::string_view::npos) {
      no_right_curly_from_ = std::min(no_right_curly_from_, from);
      return std::nullopt;
    }
    match.target.assign(text.substr(from, close - from));
    i = close + kRightCurlyQuote.size();
  } else {
    const std::size_t start = i;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '\n' || c == '\r' || c == ' ' || c == '"' || c == '#' || c == '@' || c == '}' ||
          text.substr(i).starts_with(kLeftCurlyQuote)) {
        break;
      }
      ++i;
    }
    match.target.assign(text.substr(start, i - start));
  }
  if (is_blank_target(match.target)) return std::nullopt;

  // A section names itself right after the target, spaces allowed in between.
  std::size_t rest = i;
  std::size_t after_spaces = i;
  while (after_spaces < text.size() && text[after_spaces] == ' ') ++after_spaces;
  if (after_spaces + 1 < text.size() && text[after_spaces] == '#' &&
      (is_ascii_alnum(text[after_spaces + 1]) || text[after_spaces + 1] == '_')) {
    std::size_t end = after_spaces + 1;
    while (end < text.size() && is_section_char(text[end])) ++end;
    match.section.emplace(text.substr(after_spaces + 1, end - after_spaces - 1));
    rest = end;
  }

  const auto closing = find_closing(rest);
  if (!closing) return std::nullopt;
  std::string_view options = text.substr(rest, closing->brace - rest);
  while (!options.empty() && options.back() == ' ') options.remove_suffix(1);
  match.options_text.assign(options);
  match.end = closing->brace + 2;
  return match;
}

namespace {

// Whether the text is white space only, read from its start: a scan stops at the first other
// character, so texts that share a long blank tail are not each read to their end.
bool blank_from_start(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = unicode::white_space_length_at(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

bool stops_bare_target(std::string_view text, std::size_t i) {
  const char c = text[i];
  return c == '\n' || c == '\r' || c == ' ' || c == '"' || c == '#' || c == '@' || c == '}' ||
         text.substr(i).starts_with(kLeftCurlyQuote);
}

}  // namespace

std::vector<std::size_t> directive_openers(std::string_view text) {
  std::vector<std::size_t> openers;
  std::size_t p = text.find("{{ ");
  // Whether some " }}" lies at or after a target's end is a question for the last one only.
  const std::size_t last_closing = text.rfind(" }}");
  if (p == std::string_view::npos || last_closing == std::string_view::npos) return openers;
  // The first right curly quote after the latest curly target's start; the starts only grow,
  // so the search goes through the text once.
  std::size_t curly = text.find(kRightCurlyQuote);
  // A "{{ " never starts inside another (its third byte is a space), so the next search may
  // begin one byte on.
  for (; p != std::string_view::npos; p = text.find("{{ ", p + 1)) {
    std::size_t t = p + 2;
    while (t < text.size() && text[t] == ' ') ++t;
    if (t >= text.size() || text[t] == '\n' || text[t] == '\r') continue;
    std::size_t target_end = t;
    if (text.substr(t).starts_with(kLeftCurlyQuote)) {
      // Between curly quotes the target is taken literally, and no backslash goes into it
      // unless it holds punctuation, which is not blank.
      const std::size_t from = t + kLeftCurlyQuote.size();
      if (curly != std::string_view::npos && curly < from) {
        curly = text.find(kRightCurlyQuote, from);
      }
      if (curly == std::string_view::npos) continue;
      if (blank_from_start(text.substr(from, curly - from))) continue;
      target_end = curly + kRightCurlyQuote.size();
    } else {
      // A bare run, up to where the reader's bare target stops. A straight quote stops it at
      // once: written with a backslash, as text always writes one, it leaves that backslash
      // as the target; unescaped it opens a quoted target, which ends later still. A run that
      // is blank as it stands gains a backslash only from a punctuation character that stops
      // it, escaped.
      while (target_end < text.size() && !stops_bare_target(text, target_end)) ++target_end;
      if (blank_from_start(text.substr(t, target_end - t)) &&
          !(target_end < text.size() && is_ascii_punctuation(text[target_end]))) {
        continue;
      }
    }
    if (last_closing < target_end) continue;
    openers.push_back(p);
  }
  return openers;
}

bool is_text_like(const ast::InlineNode& node) {
  return std::holds_alternative<ast::Text>(node) ||
         std::holds_alternative<ast::EscapedText>(node) ||
         std::holds_alternative<ast::SmartPunctuation>(node) ||
         std::holds_alternative<ast::Mention>(node) || std::holds_alternative<ast::Tag>(node);
}

namespace {

// The length `run_node_text` gives, without building the text.
std::size_t run_node_length(const ast::InlineNode& node) {
  if (const auto* text = std::get_if<ast::Text>(&node)) return text->value.size();
  if (const auto* escaped = std::get_if<ast::EscapedText>(&node)) return escaped->value.size() + 1;
  if (const auto* smart = std::get_if<ast::SmartPunctuation>(&node)) return smart->value.size();
  if (const auto* mention = std::get_if<ast::Mention>(&node)) return mention->user.size() + 1;
  if (const auto* tag = std::get_if<ast::Tag>(&node)) return tag->name.size() + 1;
  return 0;
}

void append_run_node_text(const ast::InlineNode& node, std::string& out) {
  if (const auto* text = std::get_if<ast::Text>(&node)) {
    out += text->value;
  } else if (const auto* escaped = std::get_if<ast::EscapedText>(&node)) {
    out += '\\';
    out += escaped->value;
  } else if (const auto* smart = std::get_if<ast::SmartPunctuation>(&node)) {
    out += smart->value;
  } else if (const auto* mention = std::get_if<ast::Mention>(&node)) {
    out += '@';
    out += mention->user;
  } else if (const auto* tag = std::get_if<ast::Tag>(&node)) {
    out += '#';
    out += tag->name;
  }
}

}  // namespace

std::string run_node_text(const ast::InlineNode& node) {
  std::string out;
  append_run_node_text(node, out);
  return out;
}

std::optional<DirectiveMatch> match_directive_at(std::string_view text, std::size_t position) {
  return DirectiveReader(text).match_at(position);
}

RunSlicer::RunSlicer(std::span<const ast::InlineNode> run) : run_(run) {
  ends_.reserve(run.size());
  std::size_t total = 0;
  for (const ast::InlineNode& node : run) {
    total += run_node_length(node);
    ends_.push_back(total);
  }
}

ast::InlineList RunSlicer::slice(std::size_t start, std::size_t end) const {
  ast::InlineList out;
  std::size_t k = std::upper_bound(ends_.begin(), ends_.end(), start) - ends_.begin();
  for (; k < run_.size(); ++k) {
    const std::size_t node_end = ends_[k];
    const std::size_t node_start = node_end - run_node_length(run_[k]);
    if (node_start >= end) break;
    const auto* text = std::get_if<ast::Text>(&run_[k]);
    if (!text || (node_start >= start && node_end <= end)) {
      out.push_back(run_[k]);
      continue;
    }
    const std::size_t from = std::max(start, node_start) - node_start;
    const std::size_t to = std::min(end, node_end) - node_start;
    if (from >= to) continue;
    out.push_back(ast::Text{text->value.substr(from, to - from), text->pos});
  }
  return out;
}

bool RunSlicer::splits_whole_node_at(std::size_t offset) const {
  const std::size_t k = std::upper_bound(ends_.begin(), ends_.end(), offset) - ends_.begin();
  if (k >= run_.size() || std::holds_alternative<ast::Text>(run_[k])) return false;
  return ends_[k] - run_node_length(run_[k]) < offset;
}

std::optional<std::vector<RunPiece>> split_run_directives(std::span<const ast::InlineNode> run) {
  std::string joined;
  for (const ast::InlineNode& node : run) append_run_node_text(node, joined);
  std::size_t p = joined.find("{{");
  if (p == std::string::npos) return std::nullopt;

  const RunSlicer slicer(run);
  DirectiveReader reader(joined);
  std::vector<RunPiece> pieces;
  std::size_t previous_end = 0;
  while (p != std::string::npos) {
    auto match = reader.match_at(p);
    if (!match || slicer.splits_whole_node_at(p) || slicer.splits_whole_node_at(match->end)) {
      p = joined.find("{{", p + 2);
      continue;
    }
    if (previous_end < p) pieces.push_back(RunInlines{slicer.slice(previous_end, p)});
    pieces.push_back(DirectiveText{joined.substr(p, match->end - p)});
    previous_end = match->end;
    p = joined.find("{{", match->end);
  }
  if (pieces.empty()) return std::nullopt;
  if (previous_end < joined.size()) {
    pieces.push_back(RunInlines{slicer.slice(previous_end, joined.size())});
  }
  return pieces;
}

}  // namespace tovel::passes
