#include "base/citations.h"

#include "base/unicode.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tovel::citations {
namespace {

constexpr std::uint8_t kKeyStart = 1;
constexpr std::uint8_t kKeyPart = 2;

constexpr std::array<std::uint8_t, 256> make_key_classes() {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alnum || c == '_') classes[c] = kKeyStart | kKeyPart;
  }
  for (char c : std::string_view("#$%&+-./:<>?~")) {
    classes[static_cast<unsigned char>(c)] |= kKeyPart;
  }
  return classes;
}

constexpr std::array<std::uint8_t, 256> kKeyClasses = make_key_classes();


constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// One open bracket of the pass.
struct OpenBracket {
  std::size_t pos;
  // Failed shared segments counted before this bracket started sharing them.
  std::size_t shared_failures_before = 0;
  // One of its own segments (the one from its "[" to the first ";") failed.
  bool failed = false;
};

}  // namespace

std::optional<ParsedKey> parse_key(std::string_view text, std::size_t start) {
  if (start >= text.size() || !(kKeyClasses[static_cast<unsigned char>(text[start])] & kKeyStart))
    return std::nullopt;
  std::size_t end = start + 1;
  while (end < text.size() && (kKeyClasses[static_cast<unsigned char>(text[end])] & kKeyPart))
    ++end;
  return ParsedKey{text.substr(start, end - start), end};
}

// Every ";" ends the current segment of every open bracket at once, so all brackets opened
// before the last ";" share one segment and one verdict; only brackets opened since then
// have a segment of their own, starting at their "[". The pass keeps just what a verdict
// needs (the last valid key, the last key followed by ",", the end of the last character that
// is not white space) and counts failed shared segments instead of marking each bracket, so
// the work stays linear however deep brackets nest.
BracketPairs bracket_pairs(std::string_view text) {
  BracketPairs pairs;
  const std::size_t n = text.size();
  std::vector<OpenBracket> open;
  std::size_t sharing = 0;  // open[0, sharing) share the segment that began at `last_semicolon`
  std::size_t last_semicolon = kNone;
  std::size_t shared_failures = 0;
  std::size_t key_at = kNone;        // the "@" of the last valid key
  std::size_t key_end = 0;
  std::size_t comma_key_at = kNone;  // the "@" of the last key followed directly by ","
  std::size_t content_end = 0;       // end of the last character that is not white space

  // Whether the segment that began at `start` (a "[" or a ";") passes when it ends here.
  const auto passes = [&](std::size_t start) {
    if (comma_key_at != kNone && comma_key_at > start) return true;
    return key_at != kNone && key_at > start && key_end == content_end;
  };

  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    switch (c) {
      case '\\': {
        content_end = i + 1;
        if (i + 1 >= n) {
          ++i;
        } else if (text[i + 1] == ';') {
          // Every ";" cuts the segment, escaped or not.
          ++i;
        } else if (const std::size_t ws = unicode::white_space_length_at(text, i + 1)) {
          i += 1 + ws;
        } else {
          // A multi-byte character loses only its lead byte here; its continuation bytes
          // are never special and count as content below.
          content_end = i + 2;
          i += 2;
        }
        break;
      }
      case '[':
        open.push_back(OpenBracket{i});
        content_end = i + 1;
        ++i;
        break;
      case ']':
        if (!open.empty()) {
          const OpenBracket top = open.back();
          open.pop_back();
          bool ok;
          if (open.size() < sharing) {
            ok = !top.failed && top.shared_failures_before == shared_failures &&
                 passes(last_semicolon);
            sharing = open.size();
          } else {
            ok = passes(top.pos);
          }
          if (ok) pairs.emplace(top.pos, i);
        }
        content_end = i + 1;
        ++i;
        break;
      case ';':
        if (sharing > 0 && !passes(last_semicolon)) ++shared_failures;
        for (std::size_t k = sharing; k < open.size(); ++k) {
          if (!passes(open[k].pos)) open[k].failed = true;
          open[k].shared_failures_before = shared_failures;
        }
        sharing = open.size();
        last_semicolon = i;
        content_end = i + 1;
        ++i;
        break;
      case '@':
        if (auto key = parse_key(text, i + 1)) {
          key_at = i;
          key_end = key->end;
          if (key_end < n && text[key_end] == ',') comma_key_at = i;
          content_end = key_end;
          // Key characters are never brackets, escapes, ";" or "@".
          i = key_end;
        } else {
          content_end = i + 1;
          ++i;
        }
        break;
      default:
        if (const std::size_t ws = unicode::white_space_length_at(text, i)) {
          i += ws;
        } else {
          content_end = i + 1;
          ++i;
        }
        break;
    }
  }
  return pairs;
}

}  // namespace tovel::citations
