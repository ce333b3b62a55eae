// The linter's finding, and what every rule family needs to place one in the source.
//
// A warning carries a fixed rule id, a message, the line and column where the marked text
// begins (both from 1, the column in code points) and the byte range [start, end) of the
// marked text in the UTF-8 source. Positions in the tree count code points; `LintContext`
// turns them into byte offsets.
//
// Invariants:
// - Byte offsets from `to_byte_offset` lie on code point boundaries and never past the source.
// - A pure-ASCII source builds no table: its code point offsets are its byte offsets.
// - Everything here lives for one lint call; the context borrows the source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ast.h"

namespace tovel::lint {

struct LintWarning {
  std::string message;
  std::string_view rule;  // static text: the kebab-case rule id
  std::size_t line = 0;
  std::size_t column = 0;
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator==(const LintWarning&, const LintWarning&) = default;
};

using Warnings = std::vector<LintWarning>;

// The code point to byte offset conversion of one source.
class LintContext {
 public:
  explicit LintContext(std::string_view source);

  std::string_view source() const noexcept { return source_; }

  // The byte offset of code point offset `offset`; offsets at or past the last code point
  // give the source's byte length.
  std::size_t to_byte_offset(std::uint64_t offset) const noexcept;

 private:
  std::string_view source_;
  // The byte offset of every code point, then the byte length; absent for pure ASCII.
  std::optional<std::vector<std::size_t>> map_;
};

// A warning placed on a node: line and column from its start (1 when 0), start and end from
// its offsets, the end raised to the start when smaller; line 1, column 1 and the empty range
// at 0 for a node without position.
LintWarning node_warning(const ast::OptPos& pos, std::string_view rule, std::string message,
                         const LintContext& context);

}  // namespace tovel::lint
