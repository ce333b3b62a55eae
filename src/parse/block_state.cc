/*
 * Gives each thread its own depth count and probing flag.
 */
#include "parse/block_state.h"

namespace tovel::parse {

thread_local std::size_t NESTING_DEPTH = 0;
thread_local bool PROBING = false;

}  // namespace tovel::parse
