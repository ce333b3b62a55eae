// The verse recording: the per-thread recorder with which the line-block parser marks the
// source lines a verse block owns while the definition prepasses run the block parser over a
// text (parse/block/definition_regions.h), and the pause that keeps nested parses out of it.
//
// Invariants:
// - `RECORDED` and `PAUSED` are per thread. Whoever changes them puts the previous state back
//   on every way out, a panic included, so recordings and pauses nest: a recording nested in
//   another records only into its own list.
// - `RECORDED` is held for one writer or many readers at a time; taking it the other way
//   while it is held is a defect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

}  // namespace tovel::definition_regions
