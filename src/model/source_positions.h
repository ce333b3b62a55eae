// Source positions of the document model: the span record `Pos`, its shared file name
// `SourceFile`, and the code point line-start table `CodepointLineStarts`.
//
// These records belong to the document model (namespace `tovel::ast`, as every other node
// record does); this module holds them apart from the node kinds so that code which only
// measures or shifts positions (the parser's position pass, include expansion, the linter)
// need not see the whole tree.
//
// Invariants:
// - Lines and columns count from 1, offsets from 0; all of them count Unicode scalar values
//   (code points) of the text as the caller passed it in, never bytes.
// - A `SourceFile` never holds a null name: it is created only from a name and copies share
//   that one immutable string. Two `SourceFile`s are equal when their texts are equal, whether
//   or not they share the string; `Pos` equality compares every field that way.
// - `CodepointLineStarts::original` always yields at least one entry.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel::ast {

// A shared, reference-counted, immutable file name. Copying it shares the text.
class SourceFile {
 public:
  // The constructor `new`: copies the name into a new shared string owned by this value alone.
  explicit SourceFile(std::string_view name);

  const std::string& name() const noexcept { return *name_; }
  std::string_view view() const noexcept { return *name_; }

  // True when both values hold the very same shared string (not merely equal texts).
  bool shares_name_with(const SourceFile& other) const noexcept { return name_ == other.name_; }
  // Number of values sharing this name (for tests of sharing).
  long use_count() const noexcept { return name_.use_count(); }

  friend bool operator==(const SourceFile& a, const SourceFile& b) noexcept {
    return a.name_ == b.name_ || *a.name_ == *b.name_;
  }

 private:
  std::shared_ptr<const std::string> name_;
};

// The source span of a node.
struct Pos {
  uint64_t start_line = 0;    // first line of the span, from 1
  uint64_t end_line = 0;      // last line of the span, from 1
  uint64_t start_column = 0;  // column where the span starts, from 1
  uint64_t end_column = 0;    // column where the span ends, from 1
  uint64_t start_offset = 0;  // offset of the span's start, from 0
  uint64_t end_offset = 0;    // offset of the span's end, from 0
  // Set only for content that include expansion brought in, and by the AST JSON reader when
  // the JSON names a file.
  std::optional<SourceFile> file;

  friend bool operator==(const Pos&, const Pos&) = default;
};

// The line-start table of a text as the caller passed it (before any normalisation): entry k is
// the code point offset at which line k + 1 starts.
struct CodepointLineStarts {
  std::vector<uint64_t> starts;

  // Builds the table: the first entry is 0, or 1 when the text begins with U+FEFF (the mark is
  // counted but belongs to no line); "\n", "\r\n" and a "\r" not followed by "\n" each end a
  // line, and the next line starts after the break, also when the break ends the text.
  // The text is UTF-8; code points are counted as the bytes that do not continue a sequence.
  static CodepointLineStarts original(std::string_view text);

  size_t size() const noexcept { return starts.size(); }
  uint64_t operator[](size_t index) const noexcept { return starts[index]; }

  friend bool operator==(const CodepointLineStarts&, const CodepointLineStarts&) = default;
};

}  // namespace tovel::ast

// The module's own name for the same records.
namespace tovel::source_positions {
using ast::CodepointLineStarts;
using ast::Pos;
using ast::SourceFile;
}  // namespace tovel::source_positions
