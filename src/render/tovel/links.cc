/*
 * Turns link destinations, labels and cross-reference targets into source spelling, and decides
 * whether a link can be written by reference to a definition. Both destination escapers share one
 * scheme: a first pass collects the byte offsets of unpaired parentheses, and a second copies the
 * text, putting a backslash before those offsets and before backslashes that would otherwise
 * escape the next character. The functions keep no state between calls.
 */
#include "render/tovel/links.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/unicode.h"
#include "render/tovel/errors.h"

namespace tovel::render_tovel {

namespace {

// White space written percent-encoded in a destination (the space itself as "%20").
bool is_destination_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// A backslash before any other character, or at the end of the text, is literal already and gets
// no escape.
bool escapes_next(std::string_view text, std::size_t i) {
  return text[i] == '\\' && i + 1 < text.size() &&
         (text[i + 1] == '(' || text[i + 1] == ')' || text[i + 1] == '\\');
}

}  // namespace

// Returns byte offsets, found with a stack of open positions. In "a(b(c)" the ")" pairs with the
// "(" at 3, which leaves {1}.
std::set<std::size_t> unbalanced_destination_chars(std::string_view destination) {
  std::set<std::size_t> unbalanced;
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < destination.size(); ++i) {
    if (destination[i] == '(') {
      open.push_back(i);
    } else if (destination[i] == ')') {
      if (open.empty()) {
        unbalanced.insert(i);
      } else {
        open.pop_back();
      }
    }
  }
  unbalanced.insert(open.begin(), open.end());
  return unbalanced;
}

// For `a\(b` both the backslash and the unpaired parenthesis are escaped, giving `a\\\(b`; white
// space is copied as it is.
std::string escape_destination_parentheses(std::string_view destination) {
  if (destination.find_first_of("()\\") == std::string_view::npos) {
    return std::string(destination);
  }
  const auto unbalanced = unbalanced_destination_chars(destination);
  std::string out;
  out.reserve(destination.size() + 8);
  for (std::size_t i = 0; i < destination.size(); ++i) {
    if (unbalanced.contains(i) || escapes_next(destination, i)) out += '\\';
    out += destination[i];
  }
  return out;
}

std::string escape_destination(std::string_view destination) {
  std::set<std::size_t> unbalanced;
  if (destination.find_first_of("()\\") != std::string_view::npos) {
    unbalanced = unbalanced_destination_chars(destination);
  }
  std::string out;
  out.reserve(destination.size() + 8);
  for (std::size_t i = 0; i < destination.size();) {
    // Steps by whole code points so that multi-byte white space is recognised; parentheses are
    // single bytes, so `i` still matches the offsets in `unbalanced`.
    const auto decoded = unicode::decode_utf8(destination, i);
    if (unbalanced.contains(i) || escapes_next(destination, i)) out += '\\';
    if (decoded.code_point == ' ') {
      out += "%20";
    } else if (is_destination_white_space(decoded.code_point)) {
      out += fmt::format("%{:02X}", static_cast<uint32_t>(decoded.code_point));
    } else {
      out.append(destination, i, decoded.length);
    }
    i += decoded.length;
  }
  return out;
}

std::string escape_note_reference_label(std::string_view content, uint64_t note_depth) {
  // At depth 0 "^a" becomes "\^a", while a lone "^" or "^]" stays as it is.
  if (note_depth == 0 && content.size() >= 2 && content[0] == '^' && content[1] != '\n' &&
      content[1] != '\r' && content[1] != ']') {
    return "\\" + std::string(content);
  }
  return std::string(content);
}

bool reference_target_matches(const LinkDefinitionTarget* definition, std::string_view href,
                              const std::optional<std::string>& title, const ast::OptAttrs& attrs) {
  if (!definition || definition->href != href) return false;
  if (definition->title != title) return false;
  // The link may carry more attributes than the definition, but must not lack or contradict one of
  // the definition's.
  if (!definition->attrs) return true;
  const ast::Attrs empty;
  const ast::Attrs& link = attrs ? *attrs : empty;
  const ast::Attrs& wanted = *definition->attrs;
  if (wanted.id && (!link.id || *link.id != *wanted.id)) return false;
  // The definition's classes must come first and in order: "a b" matches a link with "a b c", not
  // "b a". The size test also keeps `std::equal` from reading past the link's classes.
  if (link.classes.size() < wanted.classes.size() ||
      !std::equal(wanted.classes.begin(), wanted.classes.end(), link.classes.begin())) {
    return false;
  }
  return std::all_of(wanted.key_values.begin(), wanted.key_values.end(), [&](const auto& kv) {
    auto found = link.key_values.find(kv.first);
    return found != link.key_values.end() && found->second == kv.second;
  });
}

std::string_view spell_crossref_target(std::string_view target) {
  if (target.empty() ||
      target.find_first_of(std::string_view("\0\n\r >", 5)) != std::string_view::npos) {
    record_unspellable("heading_ref",
                       "an empty target or a target with a closer, whitespace or NUL has no Tovel "
                       "source spelling");
  }
  // A refused target is still returned unchanged, so the refusal shows only in what was recorded.
  return target;
}

}  // namespace tovel::render_tovel
