#include "parse/scan/placeholder_lines.h"

#include "base/unicode.h"
#include "parse/scan/lines.h"
#include "parse/scan/slots.h"

namespace tovel::parse {

std::optional<int> placeholder_kind(std::string_view line) {
  const std::string_view text = trim_ascii(line);
  if (text.size() < 3 || !text.starts_with("%%")) return std::nullopt;
  // The pair may lie outside the basic plane (texts that fill every basic private-use pair),
  // so the mark is decoded rather than compared as three bytes.
  const unicode::Decoded mark = unicode::decode_utf8(text, 2);
  if (2 + mark.length != text.size()) return std::nullopt;
  // A malformed byte decodes as U+FFFD; it must not match a pair that happens to hold it.
  if (mark.code_point == unicode::kReplacementCharacter && text.substr(2) != "\xEF\xBF\xBD") {
    return std::nullopt;
  }
  for (int kind = 0; kind < 2; ++kind) {
    if (mark.code_point == PLACEHOLDERS[kind]) return kind;
  }
  return std::nullopt;
}

}  // namespace tovel::parse
