/*
 * Reads the options text of a matched include directive into a Directive, or into the variant that
 * tells why it can't be one. The text is first cut into tokens, which are then judged in order;
 * the first that doesn't fit decides the result. An option token is split at its colon, its name
 * and value are checked for shape, and only then is the value converted and written to the
 * directive.
 */
#include "includes/directive.h"

#include <charconv>
#include <string_view>
#include <vector>

#include "base/unicode.h"

namespace tovel::includes {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Tokens of an options text: spaces outside quotes separate; "@" outside a quote starts a new
// token; quote characters stay in their token.
std::vector<std::string_view> tokens_of(std::string_view text) {
  // The tokens are views into `text`, which must outlive them. For example, "@lines:2-5@shift:1 x"
  // gives "@lines:2-5", "@shift:1" and "x".
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  char quote = 0;
  const auto flush = [&](std::size_t end) {
    // Repeated spaces, or an "@" right after a space, leave nothing between start and end;
    // dropping that keeps every token non-empty, so parse_options may read its first character.
    if (end > start) tokens.push_back(text.substr(start, end - start));
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == '\\') {
        // A backslash inside a quote hides the next character, so an escaped quote mark doesn't
        // end the quote.
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == ' ') {
      flush(i);
      start = i + 1;
    } else if (c == '@') {
      flush(i);
      start = i;
    } else if (c == '"' || c == '\'') {
      quote = c;
    }
  }
  flush(text.size());
  return tokens;
}

bool is_section_token(std::string_view token) {
  if (token.size() < 2 || token[0] != '#') return false;
  if (!is_ascii_letter(token[1]) && !is_ascii_digit(token[1]) && token[1] != '_') return false;
  for (std::size_t i = 2; i < token.size(); ++i) {
    const char c = token[i];
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_' && c != '-') return false;
  }
  return true;
}

bool holds_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (unicode::white_space_length_at(text, i) != 0) return true;
  }
  return false;
}

// One or more ASCII digits, no leading zero, fitting 64 bits.
std::optional<std::uint64_t> line_number(std::string_view text) {
  // Refusing a leading zero also refuses 0 itself, which keeps line numbers counted from 1.
  if (text.empty() || text[0] == '0') return std::nullopt;
  for (const char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An optional sign and one or more ASCII digits (leading zeros allowed) fitting 32 bits.
std::optional<std::int32_t> shift_amount(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
    // Stopping past 2147483648 keeps the next multiplication within 64 bits. That value itself
    // passes here because "-2147483648" is valid; without the minus, the range check below refuses
    // it.
    if (value > std::int64_t{1} << 31) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// Applies one "@" token to the directive; false when the token is an unknown option.
bool apply_option(std::string_view token, Directive& directive) {
  const std::size_t colon = token.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = token.substr(1, colon - 1);
  const std::string_view value = token.substr(colon + 1);
  if (value.empty() || holds_white_space(value) ||
      value.find_first_of("#@}") != std::string_view::npos) {
    return false;
  }
  if (name.empty() || !(is_ascii_letter(name[0]) || name[0] == '_')) return false;
  for (const char c : name) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_' && c != '-') return false;
  }
  if (name == "lines") {
    // The first dash splits, so "1-2-3" leaves "2-3" as the last line, which is no number and is
    // refused; "5-5" is a valid range of one line.
    const std::size_t dash = value.find('-');
    if (dash == std::string_view::npos) return false;
    const auto first = line_number(value.substr(0, dash));
    const auto last = line_number(value.substr(dash + 1));
    if (!first || !last || *last < *first) return false;
    directive.lines.emplace(*first, *last);
    return true;
  }
  if (name == "shift") {
    if (value == "auto") {
      directive.shift = AutoShift{};
      return true;
    }
    const auto amount = shift_amount(value);
    if (!amount) return false;
    directive.shift = FixedShift{*amount};
    return true;
  }
  return false;
}

}  // namespace

ParsedOptions parse_options(passes::DirectiveMatch match) {
  Directive directive;
  directive.target = std::move(match.target);
  directive.section = std::move(match.section);
  for (const std::string_view token : tokens_of(match.options_text)) {
    // When the match brought no section, a "#" token passes this test by and ends as NotADirective
    // below.
    if (directive.section && is_section_token(token)) return SecondSection{std::string(token)};
    if (token.front() == '@') {
      if (!apply_option(token, directive)) return UnknownOption{std::string(token)};
      continue;
    }
    // Because the first misfit decides, "x @foo:1" ends here, while "@foo:1 x" gives an
    // UnknownOption.
    return NotADirective{};
  }
  return directive;
}

}  // namespace tovel::includes
