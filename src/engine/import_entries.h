// The engine's import entries: foreign markup in, canonical Tovel source and a migration
// report out.
//
// Invariants:
// - Loss of content is never an error: it is a record of the report. The only error of the
//   Markdown entry is the canonical writer's refusal (a tree past the depth ceiling, or code
//   the written source cannot carry).
// - Nothing is kept between calls.
#pragma once

#include <expected>
#include <string_view>

#include "import/migration.h"
#include "render/tovel/errors.h"

namespace tovel::engine {

// The migration result of a Markdown text (CommonMark with the GFM extensions).
std::expected<import::MigrationResult, render_tovel::RenderTovelError> from_markdown(
    std::string_view source);

}  // namespace tovel::engine
