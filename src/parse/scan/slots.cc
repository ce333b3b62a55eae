/*
 * Gives the parser's slots the values a new thread starts with, which a parse reads until a guard
 * installs others. The shape-only permission is hidden here and reached through its two functions.
 */
#include "parse/scan/slots.h"

namespace tovel::parse {

thread_local std::size_t NESTING_DEPTH = 0;
thread_local std::uint64_t INLINE_WORK = 0;
thread_local bool PROBING = false;
thread_local bool SHAPE_ONLY = false;
thread_local bool IN_LINE_BLOCK = false;
thread_local bool IN_CONTAINER_LABEL = false;
thread_local bool IDS_SCANNED = false;
thread_local std::optional<std::uint64_t> UNTERMINATED_SOURCE_LINE;
thread_local std::array<char32_t, 2> PLACEHOLDERS = {U'\uE005', U'\uE006'};
thread_local std::optional<std::vector<ast::Pos>> UNATTACHED_BLOCK_ATTRS;

namespace {
thread_local bool SHAPE_ONLY_ALLOWED = true;
}  // namespace

// Changes the calling thread only; every other thread keeps its own value.
void allow_shape_only(bool allow) { SHAPE_ONLY_ALLOWED = allow; }
bool shape_only_allowed() { return SHAPE_ONLY_ALLOWED; }

void note_unattached_block_attrs(const ast::Pos& pos) {
  if (UNATTACHED_BLOCK_ATTRS) UNATTACHED_BLOCK_ATTRS->push_back(pos);
}

}  // namespace tovel::parse
