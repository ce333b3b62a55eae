// Whether a fence-like line opens a code fence that a prepass must step over: a fence with
// no closing line below does not open where it continues an open paragraph, and inside a
// quoted paragraph a list marker line carrying a fence may be a lazy continuation.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "parse/block/prepass_columns.h"
#include "parse/prepass/prepass_fence_closers.h"
#include "parse/prepass/prepass_paragraph.h"

namespace tovel::parse {

struct FenceOpening {
  std::vector<std::uint64_t> quote_columns;
  std::uint64_t content_column = 0;
  bool opens = false;
  bool closes_later = false;
  bool lazy_in_paragraph = false;  // a list marker line continuing a quoted paragraph
};

FenceOpening prepass_fence_opens(std::span<const std::string_view> lines, std::uint64_t i,
                                 const PrepassFence& fence, const PrepassFenceClosers& closers,
                                 const TermLineOwnership& ownership,
                                 std::span<const ColumnFrame> frames, bool describe);

}  // namespace tovel::parse
