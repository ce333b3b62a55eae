/*
 * Does the text scanning and lazy lookups behind the state that repeated writes of one document
 * share. Searches of finished text add to running records, occurrence counts per token and a set
 * of private-use characters and marker numbers, from which a character or number not yet taken can
 * be chosen. Token texts can be swapped between passes, so scans compare with the current text and
 * not with a constant. The patterns at the end hold no session state and are built on first use.
 */
#include "render/tovel/session.h"

#include <algorithm>
#include <cstring>

#include "base/unicode.h"
#include "model/ast.h"
#include "passes/heading_ids.h"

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

bool RenderSession::is_redundant_heading_id(std::string_view id) {
  // A piece written outside a document write has no document to compare ids against.
  if (heading_id_document == nullptr) return false;
  // The set is built once and kept even when it is empty, so `heading_id_document` must be set
  // before the first question and must not change while the set is held; otherwise the answers
  // would belong to the earlier document.
  if (!redundant_heading_ids) {
    redundant_heading_ids = passes::redundant_heading_ids(*heading_id_document);
  }
  return redundant_heading_ids->find(id) != redundant_heading_ids->end();
}

bool RenderSession::leaves_out_heading_id(const ast::Attrs& attrs) {
  // The cheap tests come first, so the document's ids are worked out only for a heading that has
  // an id with no slot placing it.
  return attrs.id &&
         std::none_of(attrs.order.begin(), attrs.order.end(),
                      [](const ast::AttrSlot& slot) { return slot.is_id(); }) &&
         is_redundant_heading_id(*attrs.id);
}

std::string RenderSession::cell_wrap_marker(uint64_t row, uint64_t line, uint64_t col) {
  ++cell_wraps_written;
  std::string out = cell_wrap_opener;
  out += std::to_string(row);
  out += ',';
  out += std::to_string(line);
  out += ',';
  out += std::to_string(col);
  out += '\x03';
  return out;
}

void WrittenMarks::note(std::string_view text) {
  // Every character from U+E000 to U+FFFF starts with the byte 0xEE or 0xEF; the text is
  // searched for each of the two bytes, nearest first.
  const auto next = [&](std::size_t from, char byte) {
    const void* at = from < text.size() ? std::memchr(text.data() + from, byte, text.size() - from)
                                        : nullptr;
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data())
              : text.size();
  };
  std::size_t ee = next(0, '\xEE');
  std::size_t ef = next(0, '\xEF');
  while (ee < text.size() || ef < text.size()) {
    const std::size_t i = std::min(ee, ef);
    const unicode::Decoded decoded = unicode::decode_utf8(text, i);
    // The two lead bytes also cover characters outside the recorded range, such as U+E010 or
    // U+FFFD, which would index outside `seen_`.
    if (decoded.code_point >= kFirst && decoded.code_point <= kLast) {
      seen_[decoded.code_point - kFirst] = true;
    }
    // Only the search whose byte was just used moves on, so each of the two passes over the text
    // once.
    if (i == ee) ee = next(i + 1, '\xEE');
    if (i == ef) ef = next(i + 1, '\xEF');
  }
  collect_token_numbers(text, numbers_);
}

void WrittenMarks::clear() {
  // The vector keeps its length, because `holds` indexes it without a bounds check.
  seen_.assign(seen_.size(), false);
  numbers_.clear();
}

void collect_token_numbers(std::string_view text, std::set<uint64_t>& used) {
  constexpr std::string_view kOpen = "\xEE\x80\x89m";  // U+E009 "m"
  std::size_t at = text.find(kOpen);
  while (at != std::string_view::npos) {
    const std::size_t digits = at + kOpen.size();
    std::size_t end = digits;
    while (end < text.size() && end - digits < 21 && text[end] >= '0' && text[end] <= '9') ++end;
    const std::string_view number = text.substr(digits, end - digits);
    // The scan above takes up to 21 digits so that a longer run shows up here as too long instead
    // of being cut to a valid 20.
    if (!number.empty() && number.size() <= 20 && text.compare(end, 3, "\xEE\x80\x8A") == 0) {
      uint64_t value = 0;
      bool fits = true;
      for (char c : number) {
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, as the product could wrap. With value 1844674407370955161 a
        // digit 5 gives exactly 2^64 - 1 and passes, while a digit 6 lowers the limit to
        // 1844674407370955160 and fails.
        if (value > (UINT64_MAX - digit) / 10) {
          fits = false;
          break;
        }
        value = value * 10 + digit;
      }
      if (fits) used.insert(value);
    }
    at = text.find(kOpen, at + 1);
  }
}

void RenderSession::count_seen(Token which, std::string_view text) {
  seen_counts[token_index(which)] += count_occurrences(text, token(which));
}

void RenderSession::replace_token(Token which, std::string text) {
  // Makes a new string and leaves the shared one unaltered, so holders of the old pointer keep
  // their text; a plain reference from `token` may dangle.
  tokens[token_index(which)] = std::make_shared<const std::string>(std::move(text));
}

void RenderSession::escalate_first_units(uint64_t n) {
  // For n = 0 the set is present but empty, which puts every unit in mode 0, whereas an absent set
  // leaves the pass's own mode in force.
  escalated_units.emplace();
  for (uint64_t unit = 1; unit <= n; ++unit) escalated_units->insert(unit);
}

std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  // An empty needle would be found at the same place forever.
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
  // The limit of 20 digits matches the one in `collect_token_numbers`; the two must change
  // together.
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
  // The number may be empty, so a bare "." or ")" before a blank matches too. A line "  iv. x"
  // splits into the newline with "  iv", then ".", then the blank.
  static const pattern::Pattern compiled(
      R"((\n[ \t]*(?:[0-9]+|[ivxlcdm]+|[IVXLCDM]+|[a-z]|[A-Z]|))([.)])([ \t]))", false);
  return compiled;
}

// Besides quotes, colon fences and definitions, a flush line interrupts a paragraph when it
// opens a heading, a table, an attribute block (which may run over lines), a thematic break
// made of "*" or "_", an abbreviation definition, a line or quote block ("|||", ...) or a
// definition term (":: "). A line that only may do so is guarded all the same.
const pattern::Pattern& marker() {
  // The alternatives are those of `block_marker` followed by those of `list_marker`, so a change
  // to either belongs here as well.
  static const pattern::Pattern compiled(
      R"(^(?:>(?: |$)|:{3,}|::[ \t]|\[[^\]\n]+\]:[ \t]|#{1,6}[ \t]|[|{]|\*{3,}|\*\[|_{3,}|[-*][ \t]|(?:[0-9]+|[ivxlcdm]+|[IVXLCDM]+|[a-z]|[A-Z]|)[.)][ \t]))",
      false);
  return compiled;
}

const pattern::Pattern& list_marker() {
  static const pattern::Pattern compiled(
      R"(^(?:[-*][ \t]|(?:[0-9]+|[ivxlcdm]+|[IVXLCDM]+|[a-z]|[A-Z]|)[.)][ \t]))", false);
  return compiled;
}

const pattern::Pattern& block_marker() {
  static const pattern::Pattern compiled(
      R"(^(?:>(?: |$)|:{3,}|::[ \t]|\[[^\]\n]+\]:[ \t]|#{1,6}[ \t]|[|{]|\*{3,}|\*\[|_{3,}))",
      false);
  return compiled;
}

}  // namespace writer_patterns

}  // namespace tovel::render_tovel
