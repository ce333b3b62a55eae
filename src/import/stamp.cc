#include "import/stamp.h"

#include <cstddef>
#include <cstdint>
#include <limits>

#include "base/unicode.h"

namespace tovel::import {

namespace {

constexpr std::string_view kVersionKey = "tovel-version:";
constexpr std::string_view kGeneratorKey = "generated-by:";

// A trimmed line of three or more "%" and nothing else.
bool is_fence(std::string_view trimmed) {
  return trimmed.size() >= 3 && trimmed.find_first_not_of('%') == std::string_view::npos;
}

std::optional<Stamp> read_single_line(std::string_view line) {
  if (!line.starts_with("%%")) return std::nullopt;
  line.remove_prefix(2);
  // Only blanks may stand between "%%" and the key; other white space is no stamp.
  const std::size_t key = line.find_first_not_of(" \t");
  if (key == std::string_view::npos) return std::nullopt;
  line.remove_prefix(key);
  if (!line.starts_with(kVersionKey)) return std::nullopt;
  const std::string_view rest = line.substr(kVersionKey.size());
  const std::size_t semicolon = rest.find(';');
  const std::string_view version = unicode::trim_white_space(rest.substr(0, semicolon));
  if (version.empty()) return std::nullopt;
  Stamp stamp{std::string(version), std::nullopt};
  if (semicolon != std::string_view::npos) {
    const std::string_view after = unicode::trim_white_space(rest.substr(semicolon + 1));
    if (after.starts_with(kGeneratorKey)) {
      const std::string_view generator =
          unicode::trim_white_space(after.substr(kGeneratorKey.size()));
      if (!generator.empty()) stamp.generated_by = std::string(generator);
    }
  }
  return stamp;
}

// The block above the closing fence that ends `text` at `closing_start`: lines are read
// upwards until an opening fence or the top of the source; the uppermost line of each key wins.
std::optional<Stamp> read_block(std::string_view text, std::size_t closing_start) {
  std::optional<std::string_view> version;
  std::optional<std::string_view> generator;
  std::size_t end = closing_start;  // the start of the line below the one read next
  while (end > 0) {
    const std::size_t feed = end - 1;  // the line feed that ends the line read next
    const std::size_t previous = feed == 0 ? std::string_view::npos : text.rfind('\n', feed - 1);
    const std::size_t start = previous == std::string_view::npos ? 0 : previous + 1;
    const std::string_view line = unicode::trim_white_space(text.substr(start, feed - start));
    if (is_fence(line)) break;
    if (line.starts_with(kVersionKey)) {
      version = unicode::trim_white_space(line.substr(kVersionKey.size()));
    } else if (line.starts_with(kGeneratorKey)) {
      generator = unicode::trim_white_space(line.substr(kGeneratorKey.size()));
    }
    end = start;
  }
  if (!version) return std::nullopt;
  Stamp stamp{std::string(*version), std::nullopt};
  if (generator) stamp.generated_by = std::string(*generator);
  return stamp;
}

// One version component as a number; anything but an optional "+" and one or more ASCII
// digits, or a value past 2^64 - 1, reads as 0.
std::uint64_t component_value(std::string_view component) {
  if (component.starts_with('+')) component.remove_prefix(1);
  if (component.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : component) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

// The component of `version` that starts at `*at`, advancing `*at` past it and its "."; a
// version that has run out gives "0". `*at` is npos once the last component was taken.
std::uint64_t next_component(std::string_view version, std::size_t* at) {
  if (*at == std::string_view::npos) return 0;
  const std::size_t dot = version.find('.', *at);
  const std::string_view component =
      version.substr(*at, dot == std::string_view::npos ? std::string_view::npos : dot - *at);
  *at = dot == std::string_view::npos ? std::string_view::npos : dot + 1;
  return component_value(component);
}

}  // namespace

std::optional<Stamp> read_stamp(std::string_view source) {
  // Final line feeds are not part of the last line; a carriage return right before one of
  // them goes with it, so CR LF endings read as LF endings do.
  while (source.ends_with('\n')) {
    source.remove_suffix(1);
    if (source.ends_with('\r')) source.remove_suffix(1);
  }
  if (source.empty()) return std::nullopt;
  const std::size_t last_feed = source.rfind('\n');
  const std::size_t last_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
  const std::string_view last = unicode::trim_white_space(source.substr(last_start));
  if (last.empty()) return std::nullopt;
  if (is_fence(last)) return read_block(source, last_start);
  return read_single_line(last);
}

bool needs_review(std::string_view source, std::string_view current_version) {
  const std::optional<Stamp> stamp = read_stamp(source);
  if (!stamp) return true;
  std::size_t stamp_at = 0;
  std::size_t current_at = 0;
  while (stamp_at != std::string_view::npos || current_at != std::string_view::npos) {
    const std::uint64_t stamped = next_component(stamp->version, &stamp_at);
    const std::uint64_t current = next_component(current_version, &current_at);
    if (stamped != current) return stamped < current;
  }
  return false;
}

}  // namespace tovel::import
