// What a quote's collected lines leave open, for the decision whether an unquoted line may
// continue the quote lazily.
//
// `NestedFenceReplay` replays the lines of the chunk being collected, incrementally and once
// each, keeping one `NestedLevel` per quote depth inside the chunk; `verdict` reads the
// innermost level. A paragraph can take a lazy line; a code fence, a comment or a verse cannot;
// nested quotes and list items each carry their own open constructs. `QuotedEntryScan` tells
// which kind of definition-list entry the chunk ends with.
//
// Invariants:
// - After a line is replayed the level stack holds exactly the levels that line reached.
// - A replay and a scan describe one chunk; the collector starts fresh ones for a new chunk.
// - The closer questions are answered from indexes built once per replay (per level) or once
//   per collection, so a long quote is replayed in linear time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "parse/block/list_closers.h"
#include "parse/block/prepass_comments.h"

namespace tovel::parse {

// Removes one quote prefix: "> ", or a ">" that ends the text; false when there is none.
bool strip_quote_prefix(std::string_view& text);

struct ReplayFence {
  char fence = 0;
  std::size_t run = 0;
};

struct NestedLevel {
  struct Verse {
    std::size_t run = 0;
    std::size_t content_column = 0;
    std::size_t opener_indent = 0;
  };
  struct ItemFence {
    ReplayFence fence;
    std::size_t content_column = 0;
    std::size_t opener_indent = 0;
  };
  struct Item {
    std::size_t opener_indent = 0;
    std::size_t content_column = 0;
    bool list_item = true;  // false for a footnote definition
  };
  struct Container {
    std::size_t run = 0;
    std::size_t column = 0;
    std::size_t opener_indent = 0;
  };
  struct ItemComment {
    std::size_t run = 0;
    std::size_t content_column = 0;
    bool closes_beyond = false;  // its closer lies past the chunk, in the cursor's lines
  };

  std::optional<std::size_t> comment;  // a comment fence at the level's own column
  std::optional<Verse> verse;
  std::optional<ItemFence> item_fence;
  std::optional<ReplayFence> fence;  // a code fence at the level's own column
  std::size_t fence_ordinal = 0;
  std::vector<Item> items;
  std::set<std::size_t> text_item_columns;
  std::vector<Container> containers;
  std::optional<ItemComment> item_comment;
  bool paragraph_open = false;
  bool in_fence = false;
  bool closed_block = false;
  bool comment_closed = false;
  bool colon_paragraph = false;

  bool any_fence() const noexcept { return fence.has_value() || item_fence.has_value(); }
};

// The lazy-line answers of `verdict`.
inline constexpr int kVerdictEnds = 0;
inline constexpr int kVerdictContinues = 1;
inline constexpr int kVerdictUndecided = 2;

// The decision of `verdict` from the innermost level alone.
int level_verdict(const NestedLevel& level);

// The quote collector's cursor lines and the caches its comment questions share. The cursor
// keeps them for its life, so every quote of one block list answers from one index.
struct QuotedCommentCaches {
  std::span<const std::string_view> lines;  // every line of the collector's cursor
  std::shared_ptr<ContainerCommentClosers> closers;  // the cursor's, once built
  std::optional<std::vector<std::size_t>> blank_lines;
  // (quote depth, content column) to (from line, scope end) computed for that range.
  std::map<std::pair<std::size_t, std::size_t>, std::pair<std::size_t, std::size_t>> scopes;
};

// Whether a comment of `run` opened inside a quoted list item (quote `depth`, item
// `content_column`) closes in the cursor's lines from `position` on, before the quote's next
// blank line and before the item's scope ends: (accepted, the closer's indentation).
std::pair<bool, std::size_t> future_quoted_comment_closes(QuotedCommentCaches& caches,
                                                          std::size_t position, std::size_t depth,
                                                          std::size_t content_column,
                                                          std::size_t run);

// What a closing-line scan looks for.
struct CloserTest {
  enum class Kind { kCodeFence, kLevelComment, kItemComment };
  Kind kind = Kind::kCodeFence;
  char fence = 0;
  std::size_t run = 0;
};

// The first chunk line after `start` (below `count`) that closes, at quote `depth`.
std::optional<std::size_t> closer_ahead(std::span<const std::string_view> lines, std::size_t count,
                                        std::size_t start, std::size_t depth,
                                        const CloserTest& test);

class NestedFenceReplay {
 public:
  // Replays the chunk lines not yet replayed, then answers from the innermost level.
  int verdict(std::span<const std::string_view> lines, QuotedCommentCaches& caches,
              std::size_t position);
  void replay(std::span<const std::string_view> lines, std::size_t count, std::size_t index,
              QuotedCommentCaches& caches, std::size_t position);

  const std::vector<NestedLevel>& levels() const noexcept { return levels_; }
  std::size_t replayed() const noexcept { return replayed_; }
  std::size_t fences_opened() const noexcept { return fences_opened_; }
  // Whether a comment fence opened on chunk line `index`.
  bool comment_opened_at(std::size_t index) const { return comment_openers_.contains(index); }

 private:
  void innermost(std::span<const std::string_view> lines, std::size_t count, std::size_t index,
                 std::size_t depth, std::string_view text, std::size_t deepest_kept,
                 QuotedCommentCaches& caches, std::size_t position);

  std::vector<NestedLevel> levels_;
  std::size_t replayed_ = 0;
  std::size_t fences_opened_ = 0;
  std::unordered_map<std::size_t, LiteralCodeIndex> code_indexes_;
  std::set<std::size_t> comment_openers_;
};

// Which kind of definition-list entry the scanned lines end with.
struct QuotedEntryScan {
  enum Kind : int { kTerm = 0, kDescription = 1, kOther = 2 };
  std::optional<std::size_t> item_column;
  std::size_t position = 0;
  bool opener = false;  // the last entry is a block that cannot be continued
  int kind = kOther;

  void advance(std::span<const std::string_view> lines, std::size_t count);
};

}  // namespace tovel::parse
