// Verse-owned lines: which lines of a text a line block (verse) owns, learned before the
// definition prepasses cut anything, so that a definition-looking line inside verse stays
// verse text.
//
// The prepasses do not guess where verse blocks stand (they may sit inside lists, quotes and
// containers): they run the real block parser over the text once with a recorder installed,
// and the line-block parser marks every source line it consumes.
//
// Invariants:
// - `RECORDED` and `PAUSED` are per thread. Whoever changes them puts the previous state back
//   on every way out, a panic included, so recordings and pauses nest: a recording nested in
//   another records only into its own list.
// - `RECORDED` is held for one writer or many readers at a time; taking it the other way
//   while it is held is a defect.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "model/options.h"

namespace tovel::definition_regions {

// The mark of one source line.
enum class VerseLine : std::uint8_t {
  kNone = 0,    // the line belongs to no verse block
  kOpener = 1,  // the line opens a verse block
  kInside = 2,  // a body line or the closing line of a verse block
};

// While set, parses record no verse lines: the line-block parser marks nothing and the
// inline parser offers positions to the extensions as outside a recording. Probe parses,
// re-parses of collected bodies and nested inline parses started by extension matchers set
// it, because the lines they see are not the recorded text's own lines.
extern thread_local bool PAUSED;

// The scope of one recording: entering appends a mark list to the thread's recordings,
// leaving removes the last one.
class [[nodiscard]] VerseRecorder {
 public:
  explicit VerseRecorder(std::vector<VerseLine> marks);
  ~VerseRecorder();
  VerseRecorder(const VerseRecorder&) = delete;
  VerseRecorder& operator=(const VerseRecorder&) = delete;

  // Moves the marks recorded so far out, leaving an empty list in their place.
  std::vector<VerseLine> take();
};

// Whether a recording is active and not paused: the line-block parser records and the inline
// parser withholds positions from the extensions' inline matchers.
bool verse_recording_active();

// Marks the 1-based `source_line` in the innermost recording; lines outside the list, and
// calls while no recording is active, change nothing.
void record_verse_line(std::uint64_t source_line, VerseLine mark);

// The number of recordings open on this thread.
std::size_t verse_recording_depth();

// One mark per line of the normalised text (split at LF, no entry for the empty remainder
// after a final LF). Parses only when the text could hold both a definition ("]:") and a
// verse opener (a line with "::: " ending in "|"); only the extension list of `options`
// is used.
std::vector<VerseLine> verse_owned_lines(std::string_view text, const Options& options);

}  // namespace tovel::definition_regions
