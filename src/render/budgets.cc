/*
 * Meters spending against two thread-local allowances, one for abbreviations and one for the
 * index. Both go through one helper, so a cost that does not fit empties the allowance, and later
 * non-zero costs fail too. AbbrBudgetGuard installs an abbreviation allowance with an empty label
 * table and puts both back when destroyed, so nested guards must end in reverse order on the
 * thread that made them.
 */
#include "render/budgets.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace tovel {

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
  // Testing against an eighth of the largest value first keeps the product from wrapping; a size
  // of 1000 gives 8000, unless kUnsetAmount is larger.
  const std::size_t product = size > kLargest / 8 ? kLargest : static_cast<std::size_t>(size) * 8;
  return std::max(kUnsetAmount, product);
}

std::size_t amount_for(const ast::Document& document) noexcept {
  return amount_for_size(document.budget_size());
}

thread_local std::optional<std::size_t> REMAINING;
thread_local LabelCosts LABEL_COST;

std::size_t remaining() noexcept { return REMAINING.value_or(kUnsetAmount); }

AbbrBudgetGuard::AbbrBudgetGuard(std::size_t amount)
    : saved_remaining_(std::exchange(REMAINING, amount)),
      saved_label_costs_(std::exchange(LABEL_COST, LabelCosts{})) {}

AbbrBudgetGuard::~AbbrBudgetGuard() {
  REMAINING = saved_remaining_;
  LABEL_COST = std::move(saved_label_costs_);
}

bool label_rejected(std::string_view label) {
  const auto found = LABEL_COST.find(label);
  // An unseen label is not rejected: its cost is unknown until try_spend_label records it.
  return found != LABEL_COST.end() && found->second > remaining();
}

bool try_spend_label(std::size_t cost, std::string_view label) {
  if (LABEL_COST.find(label) == LABEL_COST.end()) LABEL_COST.emplace(std::string(label), cost);
  return take_from_budget(REMAINING, cost);
}

bool charge(std::size_t cost) noexcept { return take_from_budget(REMAINING, cost); }

}  // namespace abbr_budget

namespace index_budget {

thread_local std::optional<std::size_t> REMAINING;

std::size_t remaining() noexcept { return REMAINING.value_or(kUnsetAmount); }

bool charge(std::size_t cost) noexcept {
  // A spent allowance refuses even a zero cost here, unlike the abbreviation charge.
  if (REMAINING == std::size_t{0}) return false;
  return take_from_budget(REMAINING, cost);
}

}  // namespace index_budget

}  // namespace tovel
