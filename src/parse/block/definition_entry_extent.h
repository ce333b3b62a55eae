// The extent of a definition-list entry group met at column 0 inside a collected body.
//
// The body re-basing pass leaves such a group unchanged (the group's own parse handles its
// indentation), so it must know where the group ends and whether it ended on a term. The scan
// reads the lines as they stand and never changes them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "parse/block/list_closers.h"

namespace tovel::parse {

// Comment closers by run, built over the same lines on first need and shared with the caller.
struct CommentClosersCell {
  std::optional<CommentClosersByRun> map;
  const CommentClosersByRun& get(std::span<const std::string_view> lines) {
    if (!map) map = comment_closers_by_run(lines);
    return *map;
  }
  // The first line after `after` that can close a comment of `run`.
  std::optional<std::size_t> next_after(std::span<const std::string_view> lines, std::size_t run,
                                        std::size_t after);
};

struct EntryExtent {
  std::size_t last = 0;  // the group's last line
  bool ends_on_term = true;
  friend bool operator==(const EntryExtent&, const EntryExtent&) = default;
};

// The group that starts with the term line `start`.
EntryExtent definition_entry_extent(std::span<const std::string_view> lines, std::size_t start,
                                    CommentClosersCell& closers);

}  // namespace tovel::parse
