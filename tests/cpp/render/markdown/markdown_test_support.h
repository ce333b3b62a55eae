// Helpers shared by the Markdown writer's tests.
#pragma once

#include <cstddef>
#include <string>

#include "render/markdown/tokens.h"

namespace tovel::render_markdown::md_testing {

// The carrier token in force for a token index, as the writers write it.
inline std::string tok(std::size_t index) { return *carriers()[index]; }

}  // namespace tovel::render_markdown::md_testing
