/*
 * Quotes text by switching between two paths: runs of plain ASCII are copied in bulk, and
 * everything else is decoded one code point at a time, then escaped or encoded again. What `out`
 * already holds is kept.
 */
#include "base/quoted.h"

#include <fmt/format.h>

#include "base/unicode.h"

namespace tovel {
namespace {

bool is_unprintable(char32_t c) {
  using unicode::Category;
  switch (unicode::general_category(c)) {
    case Category::Cc:
    case Category::Cf:
    case Category::Cs:
    case Category::Co:
    case Category::Cn:
    case Category::Zl:
    case Category::Zp:
      return true;
    case Category::Zs:
      return c != U' ';
    default:
      return false;
  }
}

}  // namespace

void append_quoted_form(std::string& out, std::string_view text) {
  // Room for the text and its two quotes; escapes may still make the string grow.
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x20 && byte < 0x7F) {
      // Printable ASCII: copy the whole run up to the next byte that may need escaping.
      std::size_t end = pos;
      while (end < text.size()) {
        const auto b = static_cast<unsigned char>(text[end]);
        if (b < 0x20 || b >= 0x7F || b == '"' || b == '\\') break;
        ++end;
      }
      if (end > pos) {
        out.append(text.substr(pos, end - pos));
        pos = end;
        continue;
      }
      // Reached only when the run is empty, so the byte itself is a double quote or a backslash.
      out.push_back('\\');
      out.push_back(static_cast<char>(byte));
      ++pos;
      continue;
    }
    // An ill-formed byte comes back as U+FFFD with length 1, so the walk goes on at the next byte.
    const unicode::Decoded decoded = unicode::decode_utf8(text, pos);
    const char32_t c = decoded.code_point;
    switch (c) {
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (is_unprintable(c)) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          unicode::append_utf8(out, c);
        }
    }
    pos += decoded.length;
  }
  out.push_back('"');
}

std::string quoted_form(std::string_view text) {
  std::string out;
  append_quoted_form(out, text);
  return out;
}

}  // namespace tovel
