#include "parse/definition_regions.h"

namespace tovel::definition_regions {

thread_local bool PAUSED = false;

}  // namespace tovel::definition_regions
