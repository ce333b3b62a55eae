/*
 * Checks how the parser records which source lines belong to verse blocks, first through
 * VerseRecorder itself and then through verse_owned_lines, which returns one mark per source line.
 * A recorder is active for its scope, record_verse_line writes to the innermost one, and take()
 * hands back the marks. Setting PAUSED stops recording but keeps the marks made so far.
 */
#include "parse/block/definition_regions.h"

#include <gtest/gtest.h>

#include "model/options.h"
#include "base/panic.h"
#include "parse/scan/slots.h"
#include "parse/driver.h"
#include "base/slot_guard.h"

namespace tovel::definition_regions::definition_regions_tests {
namespace {

using Marks = std::vector<VerseLine>;

TEST(VerseRecorder, NestedRecordingsWriteOnlyTheirOwnList) {
  EXPECT_FALSE(verse_recording_active());
  VerseRecorder outer(Marks(3, VerseLine::kNone));
  EXPECT_TRUE(verse_recording_active());
  record_verse_line(2, VerseLine::kOpener);
  {
    VerseRecorder inner(Marks(1, VerseLine::kNone));
    EXPECT_EQ(verse_recording_depth(), 2u);
    // The inner recorder takes this mark; the first entry of the outer list must still be kNone at
    // the end.
    record_verse_line(1, VerseLine::kInside);
    record_verse_line(5, VerseLine::kInside);  // outside the list: ignored
    EXPECT_EQ(inner.take(), (Marks{VerseLine::kInside}));
  }
  {
    SlotGuard<bool> paused(PAUSED, true);
    EXPECT_FALSE(verse_recording_active());
    record_verse_line(3, VerseLine::kInside);  // paused: nothing is marked
  }
  EXPECT_EQ(outer.take(), (Marks{VerseLine::kNone, VerseLine::kOpener, VerseLine::kNone}));
  // take() does not end a recording: the depth stays 1 until the recorder leaves its scope.
  EXPECT_EQ(verse_recording_depth(), 1u);
}

TEST(VerseRecorder, LeavesNoRecordingBehindWhenUnwinding) {
  try {
    VerseRecorder recorder(Marks(2, VerseLine::kNone));
    // The exception leaves the scope before any take(), so only the recorder's destructor can
    // bring the depth back to 0.
    panic("stop");
  } catch (const std::exception&) {
  }
  EXPECT_EQ(verse_recording_depth(), 0u);
  EXPECT_FALSE(verse_recording_active());
}

TEST(VerseOwnedLines, CheapTestsReturnZeroMarksWithoutParsing) {
  const Options options;
  EXPECT_TRUE(verse_owned_lines("", options).empty());
  // Verse without any definition: nothing to protect.
  EXPECT_EQ(verse_owned_lines("::: |\nroses\n:::\n", options), Marks(3, VerseLine::kNone));
  // ":::|" (no space) opens no verse block.
  EXPECT_EQ(verse_owned_lines(":::|\n[a]: b\n:::", options), Marks(3, VerseLine::kNone));
  // A final line feed starts no line.
  EXPECT_EQ(verse_owned_lines("a\n[a]: b\n", options).size(), 2u);
}

TEST(VerseOwnedLines, RestoresEveryPerThreadValue) {
  SlotGuard<bool> probing(parse::PROBING, false);
  SlotGuard<bool> paused(PAUSED, true);
  SlotGuard<std::optional<std::uint64_t>> unterminated(parse::UNTERMINATED_SOURCE_LINE, 9);
  // The text holds both a verse opener and a definition, so the call cannot return early and has
  // to parse while the slots hold the values set above.
  const Marks marks = verse_owned_lines("::: |\n[a]: b\n:::\n", Options());
  EXPECT_EQ(marks.size(), 3u);
  EXPECT_FALSE(parse::PROBING);
  EXPECT_TRUE(PAUSED);
  EXPECT_EQ(parse::UNTERMINATED_SOURCE_LINE, 9u);
  EXPECT_EQ(verse_recording_depth(), 0u);
}

TEST(VerseOwnedLines, MarksTheLinesTheLineBlockOwns) {
  const Options options;
  using enum VerseLine;
  EXPECT_EQ(verse_owned_lines("[b]: c\n::: |\n[a]: b\n:::\nafter\n", options),
            (Marks{kNone, kOpener, kInside, kInside, kNone}));
  // Inside a list item the verse is reached through the item's deferred body, at its own
  // source lines; inside a quote through the quoted body.
  EXPECT_EQ(verse_owned_lines("- x\n\n  ::: |\n  [a]: b\n  :::\n", options),
            (Marks{kNone, kNone, kOpener, kInside, kInside}));
  EXPECT_EQ(verse_owned_lines("> ::: |\n> [a]: b\n> :::\n", options),
            (Marks{kOpener, kInside, kInside}));
}

}  // namespace
}  // namespace tovel::definition_regions::definition_regions_tests
