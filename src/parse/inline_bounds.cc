/*
 * Scans an inline text once for the last offsets of its closing characters and for its bracket
 * matches, so that a reader can tell early that no closer lies ahead. Bracket tables are built
 * only when a "[" occurs.
 */
#include "parse/inline_bounds.h"

#include <cstring>

namespace tovel::parse {

std::optional<std::size_t> braced_marker_index(char mark) noexcept {
  static constexpr std::string_view kMarkers = "+-~#/*_^,=";
  const std::size_t found = kMarkers.find(mark);
  if (mark == '\0' || found == std::string_view::npos) return std::nullopt;
  return found;
}

InlineBounds prescan_inline_bounds(std::string_view t) {
  InlineBounds bounds;
  constexpr auto npos = std::string_view::npos;
  auto last_of = [&](std::string_view what) -> std::optional<std::size_t> {
    const std::size_t at = t.rfind(what);
    if (at == npos) return std::nullopt;
    return at;
  };
  bounds.digraphs = t.find("](") != npos || t.find("][") != npos || t.find("]{") != npos;
  if (t.find('[') != npos) {
    bounds.brackets = compute_bracket_matches(t);
    bounds.openers = compute_bracket_openers(bounds.brackets.closers);
  }
  // With neither a digraph nor "![" in the text, `last_paren` stays unset even if a ")" occurs.
  if (!t.empty() && (bounds.digraphs || t.find("![") != npos)) bounds.last_paren = last_of(")");
  bounds.last_brace = last_of("}");
  bounds.last_bracket = last_of("]");
  bounds.last_angle = last_of(">");
  bounds.last_comment_close = last_of("%}");
  if (bounds.last_brace) {
    const char* data = t.data();
    std::size_t k = 1;
    while (k < t.size()) {
      const void* hit = std::memchr(data + k, '}', t.size() - k);
      if (hit == nullptr) break;
      k = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
      // Later hits overwrite earlier ones, so the last closer of each mark remains: "a+}b+}"
      // stores 1, then 4, in slot 0.
      if (const auto index = braced_marker_index(t[k - 1])) bounds.braced_closers[*index] = k - 1;
      ++k;
    }
  }
  return bounds;
}

}  // namespace tovel::parse
