/*
 * Starts each thread unpaused, with no recording in progress.
 */
#include "parse/definition_regions.h"

namespace tovel::definition_regions {

thread_local bool PAUSED = false;
thread_local std::vector<std::vector<std::uint8_t>> RECORDED;

}  // namespace tovel::definition_regions
