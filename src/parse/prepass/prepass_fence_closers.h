// Which code fences close further down, answered without scanning ahead: built once per
// prepass run from all its lines.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tovel::parse {

// The fence a prepass met, as far as the closer index needs it.
struct PrepassFence {
  char fence = '`';          // '`' or '~'
  std::uint64_t run = 3;     // 3 or more
  std::uint64_t column = 0;  // where the run starts within the container content
  bool quoted = false;       // the fence stands behind one block quote marker
};

struct PrepassFenceClosers {
  // Entry i: the longest closing run on line i or any later line; one more entry, 0, at the
  // end.
  std::vector<std::uint64_t> backtick;
  std::vector<std::uint64_t> tilde;

  struct Key {
    bool quoted = false;
    char fence = '`';
    std::uint64_t indent = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      return std::hash<std::uint64_t>{}(k.indent * 4 + (k.quoted ? 2 : 0) + (k.fence == '~'));
    }
  };
  // (line, run) in line order, each run raised to the longest run at its entry or later.
  std::unordered_map<Key, std::vector<std::pair<std::uint64_t, std::uint64_t>>, KeyHash> by_key;

  // The per-line list for a fence character (backtick, or every other).
  const std::vector<std::uint64_t>& runs_for(char fence) const {
    return fence == '`' ? backtick : tilde;
  }

  // A closing line for `fence` at `indent` (with the fence's quoted flag) after line `i`.
  bool closes_after_at(std::uint64_t i, const PrepassFence& fence, std::uint64_t indent) const;
};

PrepassFenceClosers fence_closer_suffix_maxima(std::span<const std::string_view> lines);

// A line with its block quote markers dropped and its list item markers standing for `pad`
// spaces in front of `rest`, a piece of the line.
struct KeptIndentLine {
  std::size_t pad = 0;
  std::string_view rest;
};
KeptIndentLine container_prefixes_kept_indent(std::string_view line);

// List item markers become spaces, so that an item's content keeps its column, and block
// quote markers are dropped.
std::string strip_container_prefixes_keep_indent(std::string_view line);

}  // namespace tovel::parse
