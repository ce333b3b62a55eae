/*
 * Gives each thread its own parser state, starting at depth zero with no parse mode set.
 */
#include "parse/scan/block_state.h"

namespace tovel::parse {

thread_local std::size_t NESTING_DEPTH = 0;
thread_local bool PROBING = false;
thread_local bool SHAPE_ONLY = false;

namespace {
thread_local bool SHAPE_ONLY_ALLOWED = true;
}  // namespace

// Affects only the calling thread; others keep their own setting, initially true.
void allow_shape_only(bool allow) { SHAPE_ONLY_ALLOWED = allow; }
bool shape_only_allowed() { return SHAPE_ONLY_ALLOWED; }
thread_local bool IN_LINE_BLOCK = false;
thread_local bool IN_CONTAINER_LABEL = false;

}  // namespace tovel::parse
