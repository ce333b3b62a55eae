// Verse-owned lines: which lines of a text a line block (verse) owns, learned before the
// definition prepasses cut anything, so that a definition-looking line inside verse stays
// verse text.
//
// The prepasses do not guess where verse blocks stand (they may sit inside lists, quotes and
// containers): they run the real block parser over the text once with a recorder installed
// (parse/scan/verse_recording.h), and the line-block parser marks every source line it
// consumes.
#pragma once

#include <string_view>
#include <vector>

#include "model/options.h"
#include "parse/scan/verse_recording.h"

namespace tovel::definition_regions {

// One mark per line of the normalised text (split at LF, no entry for the empty remainder
// after a final LF). Parses only when the text could hold both a definition ("]:") and a
// verse opener (a line with "::: " ending in "|"); only the extension list of `options`
// is used.
std::vector<VerseLine> verse_owned_lines(std::string_view text, const Options& options);

}  // namespace tovel::definition_regions
