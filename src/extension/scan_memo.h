// What an inline matcher learned from a forward scan of one inline text, kept for the later
// positions of the same text.
//
// The inline parser offers a matcher every position of a run, in increasing order. A matcher
// that scans ahead (to a closing mark, or to the end of a word) would repeat that scan at
// each of those positions, which is quadratic on a long text holding no match. It records
// the scan's result here instead: "from `from` on, the scan ends at `end`". Facts are kept
// per run (`MatcherContext::run`, never given to two runs of a thread) and per text, so a
// fact is only read for the text it was learned on, while that text is alive. A position that
// is not past the last one asked of a text starts the text over (its facts are dropped).
//
// Invariants:
// - One matcher object per call on one thread; nothing here is shared.
// - Facts never outlive the extension object; their number is bounded by the number of
//   inline runs of the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "model/extension.h"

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
  Fact ask(const MatcherContext& context, std::string_view text, std::size_t pos) {
    Entry& entry = entries_[Key{context.run, text.data(), text.size()}];
    if (entry.asked && pos <= entry.last_pos) entry = Entry{};
    entry.asked = true;
    entry.last_pos = pos;
    return entry.fact;
  }

  void record(const MatcherContext& context, std::string_view text, std::size_t from,
              std::size_t end) {
    entries_[Key{context.run, text.data(), text.size()}].fact = Fact{from, end};
  }

  // The first offset at or after `from` that `search_from` finds (`kNone`, which is npos, for
  // none), asked at position `pos`. `search_from` must be a forward search for a fixed mark:
  // then an earlier search that started at or before `from` and ended at or after it (or
  // found nothing) answers for `from` too, so a run of openers that never close is scanned
  // once.
  template <class Search>
  std::size_t first_from(const MatcherContext& context, std::string_view text, std::size_t pos,
                         std::size_t from, Search search_from) {
    const Fact fact = ask(context, text, pos);
    if (fact.from != kNone && fact.from <= from && (fact.end == kNone || fact.end >= from)) {
      return fact.end;
    }
    const std::size_t found = search_from(from);
    record(context, text, from, found);
    return found;
  }

 private:
  struct Key {
    std::uint64_t run;
    const char* text;
    std::size_t size;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept {
      return std::hash<std::uint64_t>{}(key.run) ^ std::hash<const char*>{}(key.text) ^
             (key.size * 0x9E3779B97F4A7C15ULL);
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
