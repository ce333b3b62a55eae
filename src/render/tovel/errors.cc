/*
 * Defines the per-thread slots that gather refusals during a write, the functions that add to
 * them, and the wording of the final error.
 */
#include "render/tovel/errors.h"

#include <fmt/format.h>

namespace tovel::render_tovel {

thread_local std::optional<SourceUnspellable> UNSPELLABLE;
thread_local std::vector<uint64_t> NESTED_SAME_KIND;
thread_local std::vector<RefusedComment> REFUSED_COMMENTS;
thread_local uint64_t REFUSALS = 0;
thread_local uint64_t LITERAL_DIRECTIVE_TEXTS = 0;
thread_local std::optional<VerbatimWraps> VERBATIM_WRAPS;

std::string RenderTovelError::message() const {
  if (const auto* refusal = as_unspellable()) {
    return fmt::format("the Tovel renderer cannot spell {}: {}", refusal->node_type,
                       refusal->reason);
  }
  // The variant holds one of two error types, so the depth pointer is non-null once the refusal
  // has been ruled out.
  return as_depth()->message();
}

void record_unspellable(std::string_view node_type, std::string_view reason) {
  // Counted before the slot is checked, so refusals that a filled slot drops still show.
  ++REFUSALS;
  if (!UNSPELLABLE) UNSPELLABLE = SourceUnspellable{node_type, reason};
}

void record_nested_same_kind(std::vector<uint64_t> positions) {
  NESTED_SAME_KIND.insert(NESTED_SAME_KIND.end(), positions.begin(), positions.end());
}

}  // namespace tovel::render_tovel
