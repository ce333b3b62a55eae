/*
 * Keeps count of how many bytes of repeated text a render may still print. A guard swaps an amount
 * into a per-thread slot, the writers charge against it, and both kinds of charge end in one
 * helper with one subtraction rule. A map of label costs is swapped along with the abbreviation
 * slot, so a title that is too dear can be turned down before it is built again. The total of
 * repeated expansions comes from a separate tree walk that touches no slot.
 */
#include "common/budgets.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "model/walk.h"

namespace tovel::common {

namespace {

// Takes `cost` from a budget slot, leaving 0 when it does not cover the cost; an unset slot
// starts from the unset amount. True when the cost was covered.
bool take_from_budget(std::optional<std::size_t>& slot, std::size_t cost) noexcept {
  const std::size_t before = slot.value_or(abbr_budget::kUnsetAmount);
  const bool covered = before >= cost;
  slot = covered ? before - cost : 0;
  return covered;
}

}  // namespace

namespace abbr_budget {

std::size_t amount_for_size(std::uint64_t size) noexcept {
  constexpr std::size_t kLargest = std::numeric_limits<std::size_t>::max();
  // Testing against the limit divided by 8 catches overflow before the multiplication, and keeps
  // the cast from losing bits where `std::size_t` is narrower. A size of 100,000 gives 800,000,
  // raised to 1,000,000 below; 200,000 gives 1,600,000 and stays.
  const std::size_t product = size > kLargest / 8 ? kLargest : static_cast<std::size_t>(size) * 8;
  return std::max(kUnsetAmount, product);
}

std::size_t amount_for(const ast::Document& document) noexcept {
  return amount_for_size(document.budget_size());
}

thread_local std::optional<std::size_t> REMAINING;
thread_local LabelCosts LABEL_COST;

std::size_t remaining() noexcept { return REMAINING.value_or(kUnsetAmount); }

std::uint64_t repeated_expansion_bytes(const ast::Document& document) {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = 0;
  walk::TreeWalk walk(document, walk::FootnoteBodies::Included);
  while (const walk::WalkEvent* event = walk.next()) {
    if (event->step != walk::Step::Leaf) continue;
    if (const auto* abbreviation = event->inline_as<ast::Abbreviation>()) {
      const std::uint64_t size = abbreviation->expansion.size();
      // Compares with the room left before adding, since a wrapped sum would look small and pass
      // the refusal's limit.
      total = size > kLargest - total ? kLargest : total + size;
    }
  }
  return total;
}

std::optional<std::string> repeated_expansion_refusal(const ast::Document& document) {
  const std::uint64_t repeated = repeated_expansion_bytes(document);
  const std::size_t amount = amount_for(document);
  if (repeated <= amount) return std::nullopt;
  return fmt::format(
      "the abbreviations repeat {} bytes of expansion text, more than the output budget of {} "
      "bytes (the larger of 1000000 and 8 times the source's length)",
      repeated, amount);
}

AbbrBudgetGuard::AbbrBudgetGuard(std::size_t amount)
    : saved_remaining_(std::exchange(REMAINING, amount)),
      saved_label_costs_(std::exchange(LABEL_COST, LabelCosts{})) {}

AbbrBudgetGuard::~AbbrBudgetGuard() {
  REMAINING = saved_remaining_;
  LABEL_COST = std::move(saved_label_costs_);
}

bool label_rejected(std::string_view label) {
  const auto found = LABEL_COST.find(label);
  return found != LABEL_COST.end() && found->second > remaining();
}

bool try_spend_label(std::size_t cost, std::string_view label) {
  // With 100 bytes left, a label costing 150 is recorded and the slot drops to 0; `label_rejected`
  // then answers true, as 150 > 0.
  if (LABEL_COST.find(label) == LABEL_COST.end()) LABEL_COST.emplace(std::string(label), cost);
  return take_from_budget(REMAINING, cost);
}

bool charge(std::size_t cost) noexcept { return take_from_budget(REMAINING, cost); }

}  // namespace abbr_budget

namespace index_budget {

thread_local std::optional<std::size_t> REMAINING;

std::size_t remaining() noexcept { return REMAINING.value_or(kUnsetAmount); }

bool charge(std::size_t cost) noexcept {
  // The shared helper covers a zero cost even at 0, so an exhausted slot is caught first. An unset
  // slot does not equal 0 and goes on to be charged.
  if (REMAINING == std::size_t{0}) return false;
  return take_from_budget(REMAINING, cost);
}

}  // namespace index_budget

}  // namespace tovel::common
