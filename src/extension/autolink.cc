#include "extension/autolink.h"

#include <utility>

#include "base/chars.h"
#include "base/unicode.h"

namespace tovel::extension {
namespace {

using parse::is_ascii_digit;
using parse::is_ascii_letter;

bool is_local_char(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '%' || c == '+' || c == '-' || c == '.' ||
         c == '_';
}
bool is_domain_char(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '.';
}

// Punctuation that ends a sentence or a quotation more often than a URL.
bool is_trailing(char c) {
  return c == '!' || c == '"' || c == '\'' || c == ',' || c == '.' || c == ':' || c == ';' ||
         c == '?';
}

bool is_bracket(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}';
}

char scheme_char_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (scheme_char_lower(text[i]) != scheme_char_lower(prefix[i])) return false;
  }
  return true;
}

// The end of the local part that starts `text`: the first byte that cannot be in one.
std::size_t local_part_end(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && is_local_char(text[end])) ++end;
  return end;
}

// The address after a local part of `local_end` bytes, or nothing.
std::optional<std::string_view> address_after_local(std::string_view text, std::size_t local_end) {
  if (local_end == 0 || local_end >= text.size() || text[local_end] != '@') return std::nullopt;
  const std::size_t domain_start = local_end + 1;
  std::size_t run_end = domain_start;
  while (run_end < text.size() && is_domain_char(text[run_end])) ++run_end;
  if (run_end == domain_start) return std::nullopt;
  // The longest prefix of the domain run whose last label (after its last ".", or the whole
  // prefix without one) is two or more letters. One pass forward notes, for each end, the
  // letters just before it and whether a "." or the run's start precedes them.
  std::size_t best_end = 0;
  std::size_t letters = 0;
  for (std::size_t i = domain_start; i < run_end; ++i) {
    const char c = text[i];
    if (is_ascii_letter(c)) {
      ++letters;
      const std::size_t label_start = i + 1 - letters;
      const bool label_is_whole = label_start == domain_start || text[label_start - 1] == '.';
      if (letters >= 2 && label_is_whole) best_end = i + 1;
    } else {
      letters = 0;
    }
  }
  // A label holding a digit or "-" before its letters is no letter label: the letters must
  // follow a "." (or the run's start) directly, which `label_is_whole` checked.
  if (best_end == 0) return std::nullopt;
  return text.substr(0, best_end);
}

// Removes the backslash of every escaped ASCII punctuation character.
std::string unescape_url(std::string_view covered) {
  std::string out;
  out.reserve(covered.size());
  for (std::size_t i = 0; i < covered.size(); ++i) {
    if (covered[i] == '\\' && i + 1 < covered.size() &&
        parse::is_ascii_punctuation(covered[i + 1])) {
      out += covered[i + 1];
      ++i;
    } else {
      out += covered[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string_view> match_email(std::string_view text) {
  return address_after_local(text, local_part_end(text));
}

Autolink Autolink::with_options(AutolinkOptions options) {
  std::vector<std::string> schemes;
  bool link_emails = false;
  for (std::string& scheme : options.allowed_schemes) {
    if (scheme == "mailto") {
      link_emails = true;
    } else {
      schemes.push_back(std::move(scheme));
    }
  }
  return Autolink(std::move(schemes), link_emails);
}

ast::Link Autolink::link_node(std::string target, std::string text) {
  ast::Link link;
  link.href = std::move(target);
  link.children.emplace_back(ast::Text{std::move(text), {}});
  return link;
}

std::optional<InlineMatch> Autolink::match_inline(std::string_view text, std::size_t pos,
                                                  const MatcherContext& context) const {
  if (pos >= text.size()) return std::nullopt;
  if (auto url = match_url(text, pos)) return url;
  if (!link_emails_) return std::nullopt;
  return match_email_at(text, pos, context);
}

std::optional<InlineMatch> Autolink::match_url(std::string_view text, std::size_t pos) const {
  const std::string_view rest = text.substr(pos);
  const std::string* scheme = nullptr;
  for (const std::string& candidate : schemes_) {
    if (rest.size() >= candidate.size() + 3 && starts_with_ignoring_ascii_case(rest, candidate) &&
        rest.substr(candidate.size(), 3) == "://") {
      scheme = &candidate;
      break;
    }
  }
  if (scheme == nullptr) return std::nullopt;

  const std::size_t body_start = scheme->size() + 3;
  std::size_t covered_end = 0;  // end of the last character that is not trailing
  std::size_t i = body_start;
  while (i < rest.size()) {
    const char c = rest[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ||
        is_bracket(c)) {
      break;
    }
    if (static_cast<unsigned char>(c) >= 0x80) {
      if (unicode::white_space_length_at(rest, i) != 0) break;
      const std::size_t length = unicode::decode_utf8(rest, i).length;
      i += length;
      covered_end = i;
      continue;
    }
    if (c == '\\' && i + 1 < rest.size() && parse::is_ascii_punctuation(rest[i + 1])) {
      i += 2;
      if (!is_trailing(rest[i - 1])) covered_end = i;
      continue;
    }
    ++i;
    if (!is_trailing(c)) covered_end = i;
  }
  if (covered_end == 0) return std::nullopt;
  std::string link_text = unescape_url(rest.substr(0, covered_end));
  std::string target = link_text;
  return InlineMatch{link_node(std::move(target), std::move(link_text)), pos + covered_end};
}

std::optional<InlineMatch> Autolink::match_email_at(std::string_view text, std::size_t pos,
                                                     const MatcherContext& context) const {
  const std::string_view rest = text.substr(pos);
  if (rest.starts_with("mailto:")) {
    if (auto address = match_email(rest.substr(7))) {
      const std::size_t covered = 7 + address->size();
      return InlineMatch{link_node(std::string(rest.substr(0, covered)), std::string(*address)),
                         pos + covered};
    }
  }
  // Every position of one word shares its local part's end and so the verdict on what
  // follows it: a failed word is scanned once, not once per position.
  const ScanMemo::Fact fact = memo_.ask(context, text, pos);
  if (fact.from != ScanMemo::kNone && fact.from < pos && pos < fact.end) {
    return std::nullopt;
  }
  const std::size_t local_end = local_part_end(rest);
  const std::optional<std::string_view> address = address_after_local(rest, local_end);
  if (!address) {
    if (local_end > 0) memo_.record(context, text, pos, pos + local_end);
    return std::nullopt;
  }
  return InlineMatch{link_node("mailto:" + std::string(*address), std::string(*address)),
                     pos + address->size()};
}

}  // namespace tovel::extension
