/*
 * Spells plain text so that Markdown reads it back as the same text, with separate rules for
 * running text, raw content, titles and destinations. Running and raw text share one loop, which
 * writes carrier tokens where the need for a backslash is settled later and adds their number to
 * INSERTED for the collision test at the end of the pass. Titles and destinations use no tokens,
 * but both finish by neutralizing character references. Images bring the parts together:
 * destination, alternative text under a raised IN_LINK_TEXT, then title. Apart from the
 * destination encoder, the escapers leave stripping of controls to their callers.
 */
#include "render/markdown/escape.h"

#include <cctype>
#include <optional>

#include "base/chars.h"
#include "base/unicode.h"
#include "common/escape.h"
#include "render/markdown/tokens.h"
#include "common/render_loss.h"
#include "common/text_helpers.h"

namespace tovel::render_markdown {

using parse::ascii_lowered_equals;
using parse::is_ascii_alnum;
using parse::is_ascii_digit;
using parse::is_ascii_letter;

thread_local std::size_t IN_LINK_TEXT = 0;

namespace {

// Whether a colon at byte `i` may complete a URL scheme: it ends the text or is followed by a
// final "/" or by "//", and only ASCII letters precede it, or a scheme word of the web does.
bool colon_may_end_scheme(std::string_view text, std::size_t i) {
  const std::string_view after = text.substr(i + 1);
  // The text may stop in the middle of a scheme's "://", with the rest written by the next inline,
  // so a colon at the very end or before a lone final slash counts as well.
  if (!(after.empty() || after == "/" || after.starts_with("//"))) return false;
  bool letters_only = true;
  for (std::size_t k = 0; k < i; ++k) {
    if (!is_ascii_letter(text[k])) {
      letters_only = false;
      break;
    }
  }
  // Also true for a colon at byte 0, where no letter precedes it: the scheme word may stand at the
  // end of the text written before.
  if (letters_only) return true;
  for (std::string_view scheme : {"https", "http", "ftp"}) {
    if (i < scheme.size()) continue;
    const std::size_t start = i - scheme.size();
    if (!ascii_lowered_equals(text.substr(start, scheme.size()), scheme)) continue;
    // In "1http:" the word follows a digit and counts; in "1xhttp:" the letter before it makes a
    // longer word, so the colon stays plain.
    if (start == 0 || !is_ascii_letter(text[start - 1])) return true;
  }
  return false;
}

// Whether a full stop at byte `i` may follow "www".
bool stop_may_follow_www(std::string_view text, std::size_t i) {
  if (i == 0) return true;
  bool all_w = true;
  for (std::size_t k = 0; k < i; ++k) {
    if (text[k] != 'w') {
      all_w = false;
      break;
    }
  }
  if (all_w) return true;
  return i >= 3 && text.substr(i - 3, 3) == "www";
}

// In Entities mode "&", "<" and ">" are answered before the switch, so tokens 3 and 4 are written
// in Text mode alone.
enum class RawMode : bool { Text, Entities };

// Works byte by byte, which suits UTF-8: the characters with a case here are ASCII, and the bytes
// of longer characters pass through the default branch unchanged.
std::string escape_with(std::string_view text, RawMode mode) {
  std::string out;
  if (text.empty()) return out;
  out.reserve(text.size() + text.size() / 8);
  const TokenSet& tokens = carriers();
  // Tokens are counted locally and reported after the loop, one call for each token index in use.
  // A token written without being counted would look like document text to the collision test and
  // force a second pass.
  TokenCounts written{};
  const bool in_link = IN_LINK_TEXT > 0;
  auto token = [&](std::size_t index) {
    out += *tokens[index];
    ++written[index];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (mode == RawMode::Entities) {
      if (c == '&') {
        out += "&amp;";
        continue;
      }
      if (c == '<') {
        out += "&lt;";
        continue;
      }
      if (c == '>') {
        out += "&gt;";
        continue;
      }
    }
    switch (c) {
      case '_':
        token(0);
        break;
      case '[':
        if (in_link) {
          out += "\\[";
        } else {
          token(1);
        }
        break;
      case '#':
        token(2);
        break;
      case '<':
        token(3);
        break;
      case '&':
        token(4);
        break;
      case '!':
        token(5);
        break;
      case ':':
        if (!in_link && colon_may_end_scheme(text, i)) {
          token(6);
        } else {
          out += ':';
        }
        break;
      case '.':
        if (!in_link && stop_may_follow_www(text, i)) {
          token(7);
        } else {
          out += '.';
        }
        break;
      case '@':
        if (in_link) {
          out += '@';
        } else {
          token(8);
        }
        break;
      case '*':
      case '\\':
      case ']':
      case '`':
      case '~':
        out += '\\';
        out += c;
        break;
      default:
        out += c;
        break;
    }
  }
  for (std::size_t i = 0; i < kTokenCount; ++i) {
    if (written[i] != 0) count_inserted(i, written[i]);
  }
  return out;
}

}  // namespace

std::string escape_text(std::string_view text) { return escape_with(text, RawMode::Text); }

std::string escape_raw_text(std::string_view text) { return escape_with(text, RawMode::Entities); }

// One sweep over the input, so the "&" of an entity just written is not escaped again: "<" gives
// "&lt;", not "&amp;lt;".
std::string escape_md_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

std::string escape_md_title(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  // References are read inside quoted titles too. The backslashes added above cannot complete a
  // reference, so this step can come last.
  return neutralize_char_refs(out);
}

std::string encode_markdown_destination(std::string_view destination, const ast::Pos* position,
                                        bool is_image) {
  std::string d = common::strip_high_controls(destination);
  // The scheme is judged on the stripped text, which is the text that gets written. After a denial
  // `d` is empty, and the steps below yield an empty destination.
  if (common::has_denied_url_scheme(d)) {
    common::render_loss::record_destination_denied(position, is_image);
    d.clear();
  }
  // Looked up before the loop because it changes how every backslash is written, including those
  // ahead of the pipe: a\|b becomes a%5C%7Cb, while a\b stays as it is. A percent sign is left
  // alone, so a destination that is already encoded is not encoded twice.
  const bool has_pipe = d.find('|') != std::string::npos;
  std::string out;
  out.reserve(d.size());
  for (char c : d) {
    switch (c) {
      case ' ':
        out += "%20";
        break;
      case '(':
        out += "%28";
        break;
      case ')':
        out += "%29";
        break;
      case '<':
        out += "%3C";
        break;
      case '>':
        out += "%3E";
        break;
      case '|':
        out += "%7C";
        break;
      case '\\':
        out += has_pipe ? "%5C" : "\\";
        break;
      default:
        out += c;
        break;
    }
  }
  return neutralize_char_refs(out);
}

std::string destination_before_title(std::string destination) {
  if (destination.empty()) return "<>";
  return destination;
}

bool opens_char_ref(std::string_view rest) {
  if (rest.empty()) return false;
  if (rest[0] == '#') {
    std::size_t i = 1;
    const bool hex = i < rest.size() && (rest[i] == 'x' || rest[i] == 'X');
    if (hex) ++i;
    const std::size_t digits_start = i;
    // Reads up to nine digits so that a run of nine is seen as too long: "#x41;" has two and
    // passes, "#123456789;" has nine and fails, "#;" has none and fails.
    while (
        i < rest.size() && i - digits_start < 9 &&
        (hex ? std::isxdigit(static_cast<unsigned char>(rest[i])) != 0 : is_ascii_digit(rest[i]))) {
      ++i;
    }
    const std::size_t digits = i - digits_start;
    return digits >= 1 && digits <= 8 && i < rest.size() && rest[i] == ';';
  }
  if (!is_ascii_letter(rest[0])) return false;
  std::size_t i = 1;
  while (i < rest.size() && i < 33 && is_ascii_alnum(rest[i])) ++i;
  // The name is judged by form alone, at most 32 letters and digits, and not looked up, so "&foo;"
  // counts as a reference too.
  return i <= 32 && i < rest.size() && rest[i] == ';';
}

std::string neutralize_char_refs(std::string_view text) {
  std::size_t amp = text.find('&');
  if (amp == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t from = 0;
  while (amp != std::string_view::npos) {
    out.append(text.substr(from, amp - from));
    // An ampersand that opens no reference stays bare: "a&b &lt;" becomes "a&b &amp;lt;".
    out += opens_char_ref(text.substr(amp + 1)) ? "&amp;" : "&";
    from = amp + 1;
    amp = text.find('&', from);
  }
  out.append(text.substr(from));
  return out;
}

std::string render_image(const ast::Image& image) {
  const ast::ImageRare& rare = *image.rare;
  // A reference without a source goes out as its original spelling, escaped like running text, or
  // as nothing if no spelling was kept. `image.rare` must be set, as it is followed without a
  // test.
  if (rare.ref && image.src.empty()) {
    return rare.raw_ref ? escape_text(common::strip_high_controls(*rare.raw_ref))
                        : std::string();
  }
  std::string destination = encode_markdown_destination(image.src, image.pos.get(), true);
  std::string alternative;
  {
    LinkTextScope scope;
    alternative = escape_text(common::strip_high_controls(rare.alt));
  }
  std::optional<std::string> title;
  // The image's own title wins even when it is empty; the "title" attribute is read only if there
  // is none.
  if (rare.title) {
    title = *rare.title;
  } else if (image.attrs) {
    if (auto found = image.attrs->key_values.find("title");
        found != image.attrs->key_values.end()) {
      title = found->second;
    }
  }
  std::string out = "![" + alternative + "](";
  if (title) {
    out += destination_before_title(std::move(destination));
    out += " \"";
    out += escape_md_title(common::strip_high_controls(*title));
    out += "\")";
  } else {
    out += destination;
    out += ')';
  }
  return out;
}

}  // namespace tovel::render_markdown
