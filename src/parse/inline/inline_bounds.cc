#include "parse/inline/inline_bounds.h"

#include <cstring>

namespace tovel::parse {

std::optional<std::size_t> braced_marker_index(char mark) noexcept {
  static constexpr std::string_view kMarkers = "+-~#/*_^,=";
  const std::size_t found = kMarkers.find(mark);
  if (mark == '\0' || found == std::string_view::npos) return std::nullopt;
  return found;
}

namespace {

// The last offset of the two bytes `first`, `second` in `t`, or none. Both searches run on
// memchr and memrchr: runs nested up to the cap each scan nearly the whole text again.
std::optional<std::size_t> last_pair(std::string_view t, char first, char second) {
  std::size_t end = t.size();
  while (end > 1) {
    const void* hit = memrchr(t.data() + 1, second, end - 1);
    if (hit == nullptr) return std::nullopt;
    const std::size_t k = static_cast<std::size_t>(static_cast<const char*>(hit) - t.data());
    if (t[k - 1] == first) return k - 1;
    end = k;
  }
  return std::nullopt;
}

std::optional<std::size_t> last_byte(std::string_view t, char c) {
  // An empty view may hold no pointer at all, which memrchr may not be given.
  if (t.empty()) return std::nullopt;
  const void* hit = memrchr(t.data(), c, t.size());
  if (hit == nullptr) return std::nullopt;
  return static_cast<std::size_t>(static_cast<const char*>(hit) - t.data());
}

// Whether `first` occurs followed by one of `seconds`.
bool has_pair(std::string_view t, char first, std::string_view seconds) {
  std::size_t k = 0;
  while (k + 1 < t.size()) {
    const void* hit = std::memchr(t.data() + k, first, t.size() - 1 - k);
    if (hit == nullptr) return false;
    k = static_cast<std::size_t>(static_cast<const char*>(hit) - t.data());
    if (seconds.find(t[k + 1]) != std::string_view::npos) return true;
    ++k;
  }
  return false;
}

}  // namespace

InlineBounds prescan_inline_bounds(std::string_view t, std::optional<BracketView> brackets) {
  InlineBounds bounds;
  bounds.digraphs = has_pair(t, ']', "([{");
  bounds.brackets = brackets ? std::move(*brackets) : BracketView::of(t);
  if (bounds.digraphs || has_pair(t, '!', "[")) bounds.last_paren = last_byte(t, ')');
  bounds.last_brace = last_byte(t, '}');
  bounds.last_bracket = last_byte(t, ']');
  bounds.last_angle = last_byte(t, '>');
  bounds.last_comment_close = last_pair(t, '%', '}');
  if (bounds.last_brace) {
    const char* data = t.data();
    std::size_t k = 1;
    while (k < t.size()) {
      const void* hit = std::memchr(data + k, '}', t.size() - k);
      if (hit == nullptr) break;
      k = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
      if (const auto index = braced_marker_index(t[k - 1])) bounds.braced_closers[*index] = k - 1;
      ++k;
    }
  }
  return bounds;
}

}  // namespace tovel::parse
