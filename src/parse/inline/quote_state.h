// Smart quotes: straight quotes become typographic ones while inlines are parsed.
//
// Double quotes are decided from their neighbours alone. Single quotes also serve as
// apostrophes, so their decision follows one paragraph's inline text across its nested runs
// (emphasis, links, spans, ...): the first opening single quote that is still unmatched is
// remembered as the pending quote, and if the paragraph ends without a quote closing it, it is
// rewritten into an apostrophe wherever in the nested tree it stands.
//
// The pending quote is found again through the child lists that carry it upward: when a run
// ends, the pending quote's list is remembered by its identity (the address of the list's
// element storage, which stays the same when the list is moved into its parent node), and when
// the node holding that list is appended to the parent run, the list is located among the
// node's child lists and the path to the quote grows by one step.
//
// Invariants:
// - `STATE` is per thread and borrowed only for the duration of one operation here; a nested
//   borrow is a defect. No operation calls out of this module while holding it, except the
//   read-only walk over one node's direct child lists.
// - Every `Frame` raises `depth` when made and lowers it when dropped, on every way out; the
//   pending quote is cleared whenever `depth` is 0 at a run's start or end.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ast.h"

namespace tovel::parse::quote_state {

enum class Phase {
  // Its own run has not ended yet.
  Recorded,
  // Its run has ended; the node that will hold that run's list is not yet in the parent.
  HandedUp,
};

struct Pending {
  Phase phase = Phase::Recorded;
  // The depth of the run whose list holds the quote, or holds the list that holds it.
  std::size_t level = 0;
  // The quote node's index in the list of its own run.
  std::size_t index = 0;
  // (node index, child-list ordinal) per nesting level from the quote's own list outward,
  // innermost first.
  std::vector<std::pair<std::size_t, std::size_t>> path;
  // When handed up: the identity of the finished run's list.
  const ast::InlineNode* list_identity = nullptr;
  // Whether the quote becomes an apostrophe when the paragraph ends with it unmatched.
  bool demotable = false;
};

struct State {
  std::optional<Pending> pending;
  // Inline runs open on this thread; 0 outside any run.
  std::size_t depth = 0;
};

extern thread_local State STATE;

// One per inline run: raises the depth for the run's lifetime.
class [[nodiscard]] Frame {
 public:
  Frame();
  ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // Appends `node` to the run's `list`, first locating a handed-up pending quote among the
  // node's child lists.
  void push(ast::InlineList& list, ast::InlineNode node) const;
  // At the end of the run, before `list` is returned: the outermost run demotes an unmatched
  // demotable quote; an inner run hands its quote up.
  void finish(ast::InlineList& list) const;

 private:
  std::size_t depth_ = 0;
};

// Saves the whole state (pending quote and depth) of an enclosing paragraph while an
// independent inline context is parsed, and puts it back when dropped.
class [[nodiscard]] Scope {
 public:
  static Scope enter();
  ~Scope();
  Scope(Scope&& other) noexcept;
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  Scope& operator=(Scope&&) = delete;

 private:
  Scope() = default;
  State saved_;
  bool active_ = false;
};

// For ASCII an ASCII letter or digit; otherwise a letter or number of any script.
bool is_alnum(char32_t c);

// The smart punctuation node of a straight quote (`quote` is '"' or '\'') at offset `i` of a
// run's `text`, after the character `prev` (as the parser tracks it; none at the start), the
// node taking index `index` in the run's list. Single quotes record or clear the pending
// quote.
ast::SmartPunctuation decide_quote(char quote, std::optional<char32_t> prev, std::string_view text,
                                   std::size_t i, std::size_t index);

// Rewrites the quote at `index` of the list reached by following `path` from `list` (outermost
// step last) into a right single quote; anything else there is left alone.
void demote(ast::InlineList& list, std::vector<std::pair<std::size_t, std::size_t>> path,
            std::size_t index);

}  // namespace tovel::parse::quote_state
