#include "parse/normalize.h"

#include <cstring>
#include <optional>
#include <set>

#include "base/sentinel_run.h"
#include "base/unicode.h"

namespace tovel::parse {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr char32_t kPreferredPlaceholder = 0xE005;

bool contains_byte(std::string_view text, char byte) {
  return !text.empty() && std::memchr(text.data(), byte, text.size()) != nullptr;
}

// First free pair (c, c + 1) with both inside [first, last], or nothing.
std::optional<char32_t> first_free_pair(const std::set<char32_t>& occupied, char32_t first,
                                        char32_t last) {
  std::uint64_t c = first;
  while (c + 1 <= last) {
    auto clash = occupied.lower_bound(static_cast<char32_t>(c));
    if (clash == occupied.end() || *clash > c + 1) return static_cast<char32_t>(c);
    c = std::uint64_t{*clash} + 1;
  }
  return std::nullopt;
}

// The code points at or above U+10000 that occur in the text: four-byte sequences only.
std::set<char32_t> occupied_supplementary(std::string_view text) {
  std::set<char32_t> occupied;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (bytes[i] < 0xF0) continue;
    const unicode::Decoded d = unicode::decode_utf8(text, i);
    if (d.length == 4) occupied.insert(d.code_point);
    i += d.length - 1;
  }
  return occupied;
}

bool is_scalar(std::uint64_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Last resort for texts that fill every private-use pair: any two scalar values the text
// does not hold, scanning up from U+E000.
std::optional<std::array<char32_t, 2>> any_free_scalars(std::string_view text) {
  std::vector<bool> used(0x110000, false);
  for (std::size_t i = 0; i < text.size();) {
    const unicode::Decoded d = unicode::decode_utf8(text, i);
    used[d.code_point] = true;
    i += d.length;
  }
  std::array<char32_t, 2> pair{};
  std::size_t found = 0;
  for (std::uint64_t k = 0; k < 0x110000 && found < 2; ++k) {
    const std::uint64_t c = (0xE000 + k) % 0x110000;
    if (is_scalar(c) && !used[c]) pair[found++] = static_cast<char32_t>(c);
  }
  if (found < 2) return std::nullopt;
  return pair;
}

}  // namespace

NormalizedSource normalize_source(std::string_view text) {
  const bool bom = text.starts_with(kByteOrderMark);
  if (text.empty() || (!bom && !contains_byte(text, '\r') && !contains_byte(text, '\0'))) {
    return NormalizedSource::borrowed(text);
  }
  if (bom) text.remove_prefix(kByteOrderMark.size());
  if (!contains_byte(text, '\r') && !contains_byte(text, '\0')) {
    // Dropping the mark alone still needs no copy.
    return NormalizedSource::borrowed(text);
  }
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t i = 0;
  while (i < text.size()) {
    // Copy the run up to the next CR or NUL in one piece.
    std::size_t run = i;
    while (run < text.size() && text[run] != '\r' && text[run] != '\0') ++run;
    out.append(text.data() + i, run - i);
    if (run == text.size()) break;
    if (text[run] == '\0') {
      out.append(kReplacement);
    } else {
      out.push_back('\n');
      if (run + 1 < text.size() && text[run + 1] == '\n') ++run;
    }
    i = run + 1;
  }
  return NormalizedSource::owned(std::move(out));
}

std::array<char32_t, 2> choose_placeholders(std::string_view text) {
  const OccupiedSet occupied = occupied_private_use(text);
  const SentinelRun<2> run = pick_sentinel_run<2>(occupied, kPreferredPlaceholder);
  if (!run.collides) return run.chars;
  // Every pair of the basic private-use area is taken. Handing out a taken pair would let an
  // author's own "%%" line pose as a cut definition, so look further.
  const std::set<char32_t> supplementary = occupied_supplementary(text);
  for (const auto& [first, last] : {std::pair<char32_t, char32_t>{0xF0000, 0xFFFFD},
                                    std::pair<char32_t, char32_t>{0x100000, 0x10FFFD}}) {
    if (auto c = first_free_pair(supplementary, first, last)) return {*c, *c + 1};
  }
  if (auto pair = any_free_scalars(text)) return *pair;
  return run.chars;
}

std::vector<std::string_view> split_source_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\n' && c != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

}  // namespace tovel::parse
