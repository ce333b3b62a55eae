/*
 * Keeps a stack of mark lists for each thread, one per live recorder, and writes marks into the
 * top list. Functions touch the stack through a short-lived borrow object, so that a conflicting
 * access panics instead of changing a list in use.
 */
#include "parse/scan/verse_recording.h"

#include <utility>

#include "base/panic.h"

namespace tovel::definition_regions {

thread_local bool PAUSED = false;

namespace {

// The recordings and their borrow state: positive while readers hold them, -1 while a writer
// does.
struct Recordings {
  std::vector<std::vector<VerseLine>> lists;
  int borrow = 0;
};

thread_local Recordings RECORDED;

class WriteBorrow {
 public:
  WriteBorrow() {
    // The check precedes the change, so a panic here leaves the holder's count as it was.
    if (RECORDED.borrow != 0) panic("the verse recordings are already borrowed");
    RECORDED.borrow = -1;
  }
  ~WriteBorrow() { RECORDED.borrow = 0; }
  WriteBorrow(const WriteBorrow&) = delete;
  WriteBorrow& operator=(const WriteBorrow&) = delete;
};

class ReadBorrow {
 public:
  ReadBorrow() {
    if (RECORDED.borrow < 0) panic("the verse recordings are already mutably borrowed");
    ++RECORDED.borrow;
  }
  ~ReadBorrow() { --RECORDED.borrow; }
  ReadBorrow(const ReadBorrow&) = delete;
  ReadBorrow& operator=(const ReadBorrow&) = delete;
};

}  // namespace

VerseRecorder::VerseRecorder(std::vector<VerseLine> marks) {
  WriteBorrow borrow;
  RECORDED.lists.push_back(std::move(marks));
}

VerseRecorder::~VerseRecorder() {
  WriteBorrow borrow;
  if (!RECORDED.lists.empty()) RECORDED.lists.pop_back();
}

std::vector<VerseLine> VerseRecorder::take() {
  WriteBorrow borrow;
  // Takes from the top list, so this recorder must be the innermost one. Marks recorded afterwards
  // are dropped, as the emptied list has no entries.
  return std::exchange(RECORDED.lists.back(), {});
}

bool verse_recording_active() {
  ReadBorrow borrow;
  return !RECORDED.lists.empty() && !PAUSED;
}

void record_verse_line(std::uint64_t source_line, VerseLine mark) {
  WriteBorrow borrow;
  if (RECORDED.lists.empty() || PAUSED || source_line == 0) return;
  std::vector<VerseLine>& marks = RECORDED.lists.back();
  if (source_line - 1 < marks.size()) marks[source_line - 1] = mark;
}

std::size_t verse_recording_depth() {
  ReadBorrow borrow;
  return RECORDED.lists.size();
}

}  // namespace tovel::definition_regions
