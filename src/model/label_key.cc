/*
 * Builds label keys in one pass and tests for them without allocating.
 */
#include "model/label_key.h"

namespace tovel {

std::string label_key(std::string_view label) {
  std::string key;
  key.reserve(label.size());
  bool pending_space = false;
  for (std::size_t i = 0; i < label.size(); ++i) {
    const char c = label[i];
    if (c == ' ') {
      if (i + 1 == label.size()) break;
      // Owed only once the key has text: "  a  b " gives "a b", since a trailing run is never paid
      // out.
      pending_space = !key.empty();
      continue;
    }
    if (pending_space) key.push_back(' ');
    key.push_back(c);
    pending_space = false;
  }
  return key;
}

bool is_label_key(std::string_view label) noexcept {
  // `front` and `back` below need a character.
  if (label.empty()) return true;
  if (label.front() == ' ' || label.back() == ' ') return false;
  return label.find("  ") == std::string_view::npos;
}

}  // namespace tovel
