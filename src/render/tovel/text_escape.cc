#include "render/tovel/text_escape.h"

#include "base/chars.h"

namespace tovel::render_tovel {

namespace {

// One UTF-8 character of `specials` starts at `pos` of `text`.
bool quoted_special_at(std::string_view text, std::size_t pos, std::string_view specials,
                       std::size_t& length) {
  std::size_t k = 0;
  while (k < specials.size()) {
    const std::size_t width = parse::utf8_width(specials[k]);
    const std::string_view special = specials.substr(k, width);
    if (text.compare(pos, special.size(), special) == 0) {
      length = special.size();
      return true;
    }
    k += width;
  }
  return false;
}

}  // namespace

std::string escape_quoted_run(std::string_view text, std::string_view specials) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 2);
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\') {
      // A backslash the reader would take as an escape is doubled; any other stays single.
      const bool escapes = i + 1 == text.size() || parse::is_ascii_punctuation(text[i + 1]);
      out += escapes ? "\\\\" : "\\";
      ++i;
      continue;
    }
    std::size_t length = 0;
    if (quoted_special_at(text, i, specials, length)) {
      out += '\\';
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

std::string escape_format(std::string_view format) {
  std::string out;
  for (char c : format) {
    if (parse::is_name_byte(c)) out += c;
  }
  if (out.empty()) return "text";
  return out;
}

std::string escape_attr_key(std::string_view key) {
  std::string out;
  bool started = false;
  for (char c : key) {
    if (!started) {
      if (!parse::is_ascii_letter(c) && c != '_') continue;
      started = true;
    }
    if (parse::is_name_byte(c)) out += c;
  }
  if (out.empty()) return "x";
  return out;
}

std::string pad_delimited(std::string_view text) {
  if (!text.empty() && text.front() == '\n') return std::string(text);
  std::string out = " ";
  out.append(text);
  return out;
}

}  // namespace tovel::render_tovel
