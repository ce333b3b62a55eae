// The Markdown migration: the migration result of a Markdown source, behind `from_markdown`.
//
// It imports the source with carriers on, assesses which Markdown constructs it used and how
// each survives, and folds the import's losses, its front matter notices, the assessment's
// records and a literal-text check into one report:
// - covered case (complete assessment, no notice, only losses the assessment itself names):
//   the literal-text record alone when the whole input is plain words that came back as they
//   were, otherwise the assessment's records;
// - every other case: the literal-text check's record, then one record per loss and per notice.
//
// Invariants:
// - The report always has schema version 2, source format markdown, no mode and no adapter;
//   record paths are "line:" and a 1-based source line.
// - The only error is the canonical writer's refusal of the import; nothing partial is
//   returned with it.
// - No state is kept between calls but the literal-text pattern, compiled once.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "import/migration.h"
#include "render/tovel/errors.h"

namespace tovel::import::markdown {

std::expected<MigrationResult, render_tovel::RenderTovelError> try_migrate_markdown(
    std::string_view source);

// The one-record result of the literal-text check: "literal-text-verified" when `losses` is
// false, the source (line ends normalised, trailing line feeds dropped) is empty or words of
// letters and digits separated by single spaces, and `converted` without its trailing line
// feeds equals it; "fidelity-unverified" otherwise. The value is `converted` as given.
MigrationResult assessed(std::string_view source, std::string converted,
                         MigrationSourceFormat format, bool losses);

}  // namespace tovel::import::markdown
