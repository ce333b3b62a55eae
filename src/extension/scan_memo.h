// What an inline matcher learned from a forward scan of one inline text, kept for the later
// positions of the same text.
//
// The inline parser offers a matcher every position of a run, in increasing order. A matcher
// that scans ahead (to a closing mark, or to the end of a word) would repeat that scan at
// each of those positions, which is quadratic on a long text holding no match. It records
// the scan's result here instead: "from `from` on, the scan ends at `end`". Texts are told
// apart by their first byte's address and their size; a position that is not past the last
// one asked of that text means a new run (a text asks in increasing order), so its facts are
// dropped. A freed text whose memory a later text of the same size reuses could still be
// mistaken for it when the later text is first asked past the earlier one's last position;
// callers check what they can of a fact cheaply before trusting it, and a stale fact can only
// cost a missed match.
//
// Invariants:
// - One matcher object per call on one thread; nothing here is shared.
// - Entries never outlive the extension object; their number is bounded by the number of
//   inline runs of the call.
#pragma once

#include <cstddef>
#include <functional>
#include <unordered_map>

namespace tovel::extension {

class ScanMemo {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // The fact on record for position `pos` of the text: the scan that started at `from` (at or
  // before `pos`) ended at the returned offset; nothing known gives `kNone` for `from`.
  struct Fact {
    std::size_t from = kNone;
    std::size_t end = kNone;
  };

  // Registers the query at `pos` and returns what is known about the text.
  Fact ask(const char* text, std::size_t size, std::size_t pos) {
    Entry& entry = entries_[Key{text, size}];
    if (entry.asked && pos <= entry.last_pos) entry = Entry{};
    entry.asked = true;
    entry.last_pos = pos;
    return entry.fact;
  }

  void record(const char* text, std::size_t size, std::size_t from, std::size_t end) {
    entries_[Key{text, size}].fact = Fact{from, end};
  }

 private:
  struct Key {
    const char* text;
    std::size_t size;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept {
      return std::hash<const char*>{}(key.text) ^ (key.size * 0x9E3779B97F4A7C15ULL);
    }
  };
  struct Entry {
    bool asked = false;
    std::size_t last_pos = 0;
    Fact fact;
  };
  std::unordered_map<Key, Entry, KeyHash> entries_;
};

}  // namespace tovel::extension
