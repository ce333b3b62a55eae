// Output budgets: bounds on the text the writers print that is not in the source.
//
// Abbreviations, cross-references and index entries make a writer repeat text: an expansion
// after every use of an abbreviation, a heading's title wherever a reference points at it, an
// index entry's text for every indexed term. A small document could ask for an output far
// larger than itself, so every such insertion is paid for in bytes from a per-thread remaining
// amount, and an insertion the amount does not cover falls back to its short form.
//
// Two independent budgets live in per-thread slots:
// - `abbr_budget`: abbreviation expansions and cross-reference titles, in every writer that
//   prints them (HTML, plain text, ANSI, Markdown);
// - `index_budget`: index-term entries, charged by the index extension while the HTML render
//   pass writes the index.
// One more is held by its user as a value (`ExpansionBudget`): the destinations, titles and
// attributes that reference links copy from their definitions, charged by the parse that
// resolves them (and by the direct road to HTML, which must decline where the parse would
// leave a reference unresolved). The JSON writer has no short form to fall back to: a
// document whose abbreviations would make it repeat more expansion text than the amount is
// refused instead (`repeated_expansion_refusal`).
//
// Invariants:
// - All state is per thread; renders on different threads never share a budget.
// - An unset `REMAINING` (of either budget) reads as `kUnsetAmount` wherever it is read;
//   charging an unset budget stores the reduced amount.
// - A charge never wraps: a charge larger than what remains leaves 0 and reports that it was
//   not covered, so one insertion that does not fit stops every later insertion of the same
//   render that has a non-zero cost. A zero charge is always covered.
// - The guards restore both slots on every exit path, exceptions included, so a render nested
//   in another gets its own budget and leaves the outer one exactly as it was.
// - The charged bytes of all insertions of one render never exceed the amount installed for
//   it: the larger of `kUnsetAmount` and 8 times the document's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/slot_guard.h"
#include "model/ast.h"

namespace tovel::common {

namespace abbr_budget {

// What an unset budget (of either kind) reads as, and the least amount a render installs.
inline constexpr std::size_t kUnsetAmount = 1'000'000;

// The amount a render installs for a document of `size` bytes: 8 x size (the largest size
// when the product does not fit), at least `kUnsetAmount`. The HTML render pass installs the
// same amount into the index budget.
std::size_t amount_for_size(std::uint64_t size) noexcept;

// The amount for a document, sized by `Document::budget_size()` (the JSON text's length when
// the document was read from a shorter JSON text, else the source length).
std::size_t amount_for(const ast::Document& document) noexcept;

// Bytes left for abbreviation expansions and cross-reference titles; unset outside a render
// that installed a budget.
extern thread_local std::optional<std::size_t> REMAINING;

// The cost first recorded for each cross-reference label during the current render.
using LabelCosts = std::map<std::string, std::size_t, std::less<>>;
extern thread_local LabelCosts LABEL_COST;

// The remaining amount, `kUnsetAmount` when unset.
std::size_t remaining() noexcept;

// Installs a budget of `amount` for one render: `REMAINING` is set to it and `LABEL_COST`
// starts empty. Ending the guard puts back the previous `REMAINING` and the previous map, and
// drops the map of the render.
class [[nodiscard]] AbbrBudgetGuard {
 public:
  explicit AbbrBudgetGuard(std::size_t amount);
  ~AbbrBudgetGuard();

  AbbrBudgetGuard(const AbbrBudgetGuard&) = delete;
  AbbrBudgetGuard& operator=(const AbbrBudgetGuard&) = delete;

 private:
  std::optional<std::size_t> saved_remaining_;
  LabelCosts saved_label_costs_;
};

// True when a cost is recorded for the label and it is greater than the remaining amount; a
// cross-reference to that target prints its short form without computing (or paying for) its
// title again. False when no cost is recorded.
bool label_rejected(std::string_view label);

// Records `cost` for the label unless one is recorded already (the first cost stays), then
// charges it like `charge`. True when the remaining amount covered the cost.
bool try_spend_label(std::size_t cost, std::string_view label);

// Charges `cost` bytes without recording a label (abbreviations and abbreviation spans): with
// R the remaining amount, `REMAINING` becomes R - cost, or 0 when cost > R. True when R >= cost.
bool charge(std::size_t cost) noexcept;

// The bytes of expansion text the document's applied abbreviations repeat: every
// `Abbreviation` node's expansion, in the body and the footnote bodies (saturating).
std::uint64_t repeated_expansion_bytes(const ast::Document& document);

// The text of the refusal of a writer that spells every use's expansion with no short form
// (the JSON writer) when those bytes pass the amount for the document (`amount_for`); nothing
// when they fit.
std::optional<std::string> repeated_expansion_refusal(const ast::Document& document);

// A budget held as a value by the one pass that charges it, with the charge rule of the slots:
// a charge larger than what remains leaves 0 and is not covered, so every later charge with a
// non-zero cost fails too; a zero charge is always covered.
class ExpansionBudget {
 public:
  explicit ExpansionBudget(std::size_t amount) noexcept : remaining_(amount) {}
  bool charge(std::size_t cost) noexcept {
    const bool covered = remaining_ >= cost;
    remaining_ = covered ? remaining_ - cost : 0;
    return covered;
  }
  std::size_t remaining() const noexcept { return remaining_; }

 private:
  std::size_t remaining_;
};

}  // namespace abbr_budget

namespace index_budget {

using abbr_budget::kUnsetAmount;

// Bytes left for index-term entries; unset outside the HTML render pass.
extern thread_local std::optional<std::size_t> REMAINING;

// The remaining amount, `kUnsetAmount` when unset.
std::size_t remaining() noexcept;

// Installs `amount` into `REMAINING` for one HTML render pass and puts the previous value back
// when it ends.
class [[nodiscard]] IndexBudgetGuard {
 public:
  explicit IndexBudgetGuard(std::size_t amount) : slot_(REMAINING, amount) {}

 private:
  SlotGuard<std::optional<std::size_t>> slot_;
};

// Charges one index entry of `cost` bytes. False, with nothing charged, when the budget is
// already exhausted (holds 0), whatever the cost; otherwise `REMAINING` becomes R - cost (0
// when cost > R) and the answer is whether R covered the cost. The index writer stops writing
// entries at the first false.
bool charge(std::size_t cost) noexcept;

}  // namespace index_budget

}  // namespace tovel::common
