// The canonical writer's errors and its per-thread refusal slots.
//
// The canonical writer never throws on content it cannot spell: the piece that meets such a
// construct records a (node type, reason) pair in UNSPELLABLE and goes on writing a
// best-effort piece, and the writer's entry turns the first recorded pair of the whole call
// into `RenderTovelError::SourceUnspellable`. A tree deeper than the render ceiling is refused
// with the shared depth error under the renderer name "tovel".
//
// Invariants:
// - UNSPELLABLE keeps the FIRST refusal of a write: `record_unspellable` stores a pair only
//   while the slot is empty. Both texts are static (node type names and fixed reasons).
// - NESTED_SAME_KIND only grows during a write (`record_nested_same_kind`); the writer's
//   entry empties it at the start of a call and leaves it filled afterwards, so the HTML
//   importer can read it once the write is over.
// - REFUSED_COMMENTS likewise only grows during a write and is emptied at the start of a
//   call; REFUSALS (every refusal recorded on the thread, first or not) and
//   LITERAL_DIRECTIVE_TEXTS are never reset and are read as differences.
// - VERBATIM_WRAPS holds a value only while one verbatim span is being written; the swap in
//   and out is a plain replace (see `VerbatimWrapsScope`).
// - Every slot is per thread: nothing here is shared between threads or locked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/ast.h"
#include "common/render_depth.h"

namespace tovel::render_tovel {

class RenderSession;

// The record of one refusal: the AST JSON type name of the node ("code", "image", ...) or the
// word "inline", and the fixed reason text.
struct SourceUnspellable {
  std::string_view node_type;
  std::string_view reason;
  friend bool operator==(const SourceUnspellable&, const SourceUnspellable&) = default;
};

// The canonical writer's refusal of a whole document.
struct RenderTovelError {
  std::variant<SourceUnspellable, common::render_depth::RenderDepthError> error;

  static RenderTovelError unspellable(SourceUnspellable refusal) { return {refusal}; }
  static RenderTovelError depth() { return {common::render_depth::RenderDepthError{"tovel"}}; }

  const SourceUnspellable* as_unspellable() const { return std::get_if<SourceUnspellable>(&error); }
  const common::render_depth::RenderDepthError* as_depth() const {
    return std::get_if<common::render_depth::RenderDepthError>(&error);
  }

  // SourceUnspellable: "the Tovel renderer cannot spell {node type}: {reason}";
  // Depth: the shared depth text, "the tovel renderer refused: the tree is deeper than its
  // ceiling of 432 levels".
  std::string message() const;

  friend bool operator==(const RenderTovelError&, const RenderTovelError&) = default;
};

// ---------------------------------------------------------------------------------------------
// Per-thread slots.

// The first refusal of the current write, if any.
extern thread_local std::optional<SourceUnspellable> UNSPELLABLE;
// Source positions of verbatim spans written inside a span of the same kind.
extern thread_local std::vector<uint64_t> NESTED_SAME_KIND;
// Why a comment's spelling was refused where it stands.
enum class CommentRefusal : uint8_t {
  // A line of its text would open a block or a definition, ending the comment early.
  LineEndsComment,
  // A backtick run it leaves open is read as code by a closer search around it.
  OpenBacktick,
};
struct RefusedComment {
  uint64_t start_offset;
  CommentRefusal reason;
};
// The comments (those with a position) whose spelling recorded a refusal, by source start
// offset: the HTML importer drops exactly those and writes again.
extern thread_local std::vector<RefusedComment> REFUSED_COMMENTS;
// Every refusal recorded on this thread, including those the first one hides.
extern thread_local uint64_t REFUSALS;
// Texts written at the parser's nesting limit that spell an include directive, which no
// escape keeps from being read there; counted on this thread, never reset (an importer reads
// the difference around its writes).
extern thread_local uint64_t LITERAL_DIRECTIVE_TEXTS;

// The table-cell wraps of the verbatim inline being written and its AST JSON type name
// ("code", "math" or "raw_inline").
struct VerbatimWraps {
  std::vector<ast::VerbatimCellWrap> wraps;
  std::string_view node_type;
  RenderSession* session = nullptr;  // the write's session, which spells the markers
};
extern thread_local std::optional<VerbatimWraps> VERBATIM_WRAPS;

// Stores the refusal unless the slot already holds one (the first refusal wins).
void record_unspellable(std::string_view node_type, std::string_view reason);

// Appends every position, in order.
void record_nested_same_kind(std::vector<uint64_t> positions);

// Installs a value into VERBATIM_WRAPS for one span and puts the previous value back when the
// scope ends, on every exit path.
class [[nodiscard]] VerbatimWrapsScope {
 public:
  explicit VerbatimWrapsScope(std::optional<VerbatimWraps> value)
      : saved_(std::exchange(VERBATIM_WRAPS, std::move(value))) {}
  ~VerbatimWrapsScope() { VERBATIM_WRAPS = std::move(saved_); }
  VerbatimWrapsScope(const VerbatimWrapsScope&) = delete;
  VerbatimWrapsScope& operator=(const VerbatimWrapsScope&) = delete;

 private:
  std::optional<VerbatimWraps> saved_;
};

}  // namespace tovel::render_tovel
