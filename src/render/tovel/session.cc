#include "render/tovel/session.h"

#include "base/unicode.h"

namespace tovel::render_tovel {

namespace {

std::string utf8_of(char32_t cp) {
  std::string out;
  unicode::append_utf8(out, cp);
  return out;
}

}  // namespace

RenderSession::RenderSession() {
  for (std::size_t i = 0; i < kTokenCount; ++i) {
    tokens[i] = std::make_shared<const std::string>(utf8_of(kDefaultTokenCodePoints[i]));
  }
}

void RenderSession::count_seen(Token which, std::string_view text) {
  seen_counts[token_index(which)] += count_occurrences(text, token(which));
}

void RenderSession::replace_token(Token which, std::string text) {
  tokens[token_index(which)] = std::make_shared<const std::string>(std::move(text));
}

void RenderSession::escalate_first_units(uint64_t n) {
  escalated_units.emplace();
  for (uint64_t unit = 1; unit <= n; ++unit) escalated_units->insert(unit);
}

std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  if (needle.empty()) return 0;
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

namespace writer_patterns {

const pattern::Pattern& token() {
  static const pattern::Pattern compiled(R"(\x{E009}m([0-9]{1,20})\x{E00A})", false);
  return compiled;
}

const pattern::Pattern& lines() {
  static const pattern::Pattern compiled(
      R"((?m)(\n[ \t]*)(#{1,6}(?:[ \t]|$)|>(?:[ \t]|$)|[-*](?:[ \t]|[-*]{2})|:{1,3}(?:[ \t]|:|$)|`{3,}|~{3,}|\||\^(?:[ \t]|$)|\{|%%|\[[^\]\n]+\]:))",
      false);
  return compiled;
}

const pattern::Pattern& ordered() {
  static const pattern::Pattern compiled(
      R"((\n[ \t]*(?:[0-9]+|[ivxlcdm]+|[IVXLCDM]+|[a-z]|[A-Z]|))([.)])([ \t]))", false);
  return compiled;
}

const pattern::Pattern& marker() {
  static const pattern::Pattern compiled(
      R"(^(?:>(?: |$)|:{3,}|\[[^\]\n]+\]:[ \t]|[-*] +|(?:[0-9]+|[ivxlcdm]+|[IVXLCDM]+|[a-z]|[A-Z])[.)] +))",
      false);
  return compiled;
}

const pattern::Pattern& block_marker() {
  static const pattern::Pattern compiled(R"(^(?:>(?: |$)|:{3,}|\[[^\]\n]+\]:[ \t]))", false);
  return compiled;
}

}  // namespace writer_patterns

}  // namespace tovel::render_tovel
