#include "common/budgets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "model/ast.h"

namespace tovel::common {
namespace {

constexpr std::size_t kLargestSize = std::numeric_limits<std::size_t>::max();

TEST(OutputBudgets, AmountIsEightTimesTheSizeWithAFloor) {
  struct AmountCase {
    std::uint64_t src_length;
    std::uint64_t json_length;
    std::size_t amount;
  };
  const AmountCase cases[] = {
      {200'000, 0, 1'600'000},
      {100'000, 0, 1'000'000},  // the floor
      {0, 0, 1'000'000},
      {125'001, 0, 1'000'008},
      // Read from a JSON text shorter than the recorded source: the JSON length counts.
      {400'000, 150'000, 1'200'000},
      // A JSON length of 0, or one not smaller than the source length, is not used.
      {400'000, 500'000, 3'200'000},
      {400'000, 400'000, 3'200'000},
      // A product that does not fit saturates.
      {std::uint64_t{1} << 61, 0, kLargestSize},
      {std::numeric_limits<std::uint64_t>::max(), 0, kLargestSize},
      {kLargestSize / 8, 0, kLargestSize / 8 * 8},
  };
  for (const AmountCase& c : cases) {
    ast::Document document;
    document.src_byte_length = c.src_length;
    document.json_byte_length = c.json_length;
    EXPECT_EQ(abbr_budget::amount_for(document), c.amount) << c.src_length << " " << c.json_length;
  }
}

TEST(AbbrBudget, UnsetBudgetReadsAsTheFloorAndChargingSetsIt) {
  ASSERT_FALSE(abbr_budget::REMAINING.has_value());
  EXPECT_EQ(abbr_budget::remaining(), 1'000'000u);
  {
    abbr_budget::AbbrBudgetGuard outer(5);
    // A guard for an unset budget, so the charges below start from the floor.
    abbr_budget::REMAINING.reset();
    abbr_budget::LABEL_COST["big"] = 1'000'001;
    abbr_budget::LABEL_COST["fits"] = 1'000'000;
    EXPECT_TRUE(abbr_budget::label_rejected("big"));
    EXPECT_FALSE(abbr_budget::label_rejected("fits"));
    EXPECT_FALSE(abbr_budget::label_rejected("unknown"));

    EXPECT_TRUE(abbr_budget::try_spend_label(10, "new"));
    EXPECT_EQ(abbr_budget::REMAINING, std::optional<std::size_t>(999'990));

    abbr_budget::REMAINING.reset();
    EXPECT_TRUE(abbr_budget::charge(1'000'000));
    EXPECT_EQ(abbr_budget::REMAINING, std::optional<std::size_t>(0));
  }
  EXPECT_FALSE(abbr_budget::REMAINING.has_value());
  EXPECT_TRUE(abbr_budget::LABEL_COST.empty());
}

TEST(AbbrBudget, ChargesStopAtTheFirstInsertionThatDoesNotFit) {
  abbr_budget::AbbrBudgetGuard guard(10);
  // An expansion exactly as long as what remains is still covered and leaves 0.
  EXPECT_TRUE(abbr_budget::charge(4));
  EXPECT_TRUE(abbr_budget::charge(6));
  EXPECT_EQ(abbr_budget::remaining(), 0u);
  // An empty expansion is always covered; the next non-empty one is not.
  EXPECT_TRUE(abbr_budget::charge(0));
  EXPECT_FALSE(abbr_budget::charge(1));
  EXPECT_EQ(abbr_budget::remaining(), 0u);

  // A charge larger than what remains empties the budget instead of wrapping around.
  abbr_budget::REMAINING = 3;
  EXPECT_FALSE(abbr_budget::charge(kLargestSize));
  EXPECT_EQ(abbr_budget::remaining(), 0u);
  EXPECT_FALSE(abbr_budget::charge(1));
}

TEST(ExpansionBudget, ChargesByTheRuleOfTheSlots) {
  abbr_budget::ExpansionBudget budget(10);
  EXPECT_TRUE(budget.charge(10));
  EXPECT_TRUE(budget.charge(0));
  EXPECT_FALSE(budget.charge(1));
  abbr_budget::ExpansionBudget small(3);
  EXPECT_FALSE(small.charge(kLargestSize));
  EXPECT_EQ(small.remaining(), 0u);
  // The first charge that does not fit stops the later ones, however small.
  EXPECT_FALSE(small.charge(1));
}

TEST(AbbrBudget, RepeatedExpansionsCountEveryUseInEveryBody) {
  const auto use = [](std::string expansion) {
    return ast::InlineNode(ast::Abbreviation{.abbr = "A", .expansion = std::move(expansion)});
  };
  ast::Document document;
  ast::Paragraph paragraph;
  paragraph.children.push_back(use("xyz"));
  paragraph.children.push_back(ast::Emphasis{.children = {use("xyz"), use("")}});
  document.children.push_back(ast::BlockNode(std::move(paragraph)));
  ast::Paragraph note;
  note.children.push_back(use("12345"));
  document.footnotes["n"].push_back(ast::BlockNode(std::move(note)));
  document.src_byte_length = 10;
  EXPECT_EQ(abbr_budget::repeated_expansion_bytes(document), 11u);
  EXPECT_FALSE(abbr_budget::repeated_expansion_refusal(document));
}

TEST(AbbrBudget, LabelCostsRejectTitlesThatNoLongerFit) {
  abbr_budget::AbbrBudgetGuard guard(100);
  EXPECT_FALSE(abbr_budget::label_rejected("sec"));
  EXPECT_TRUE(abbr_budget::try_spend_label(60, "sec"));
  EXPECT_EQ(abbr_budget::remaining(), 40u);
  // 60 > 40: later references to the target print their short form without paying again.
  EXPECT_TRUE(abbr_budget::label_rejected("sec"));
  EXPECT_EQ(abbr_budget::remaining(), 40u);

  // The first recorded cost stays, even when a later spend names another cost.
  EXPECT_TRUE(abbr_budget::try_spend_label(30, "fig"));
  EXPECT_FALSE(abbr_budget::try_spend_label(20, "fig"));
  EXPECT_EQ(abbr_budget::LABEL_COST.at("fig"), 30u);
  EXPECT_EQ(abbr_budget::remaining(), 0u);
  // A label with a recorded cost of 0 is never rejected.
  EXPECT_TRUE(abbr_budget::try_spend_label(0, "empty"));
  EXPECT_FALSE(abbr_budget::label_rejected("empty"));
}

TEST(AbbrBudget, GuardsRestoreTheOuterBudgetOnEveryExit) {
  abbr_budget::AbbrBudgetGuard outer(50);
  ASSERT_TRUE(abbr_budget::try_spend_label(20, "outer"));
  const abbr_budget::LabelCosts outer_costs = abbr_budget::LABEL_COST;
  {
    abbr_budget::AbbrBudgetGuard inner(1'000'000);
    EXPECT_TRUE(abbr_budget::LABEL_COST.empty());
    EXPECT_EQ(abbr_budget::remaining(), 1'000'000u);
    EXPECT_TRUE(abbr_budget::try_spend_label(7, "inner"));
  }
  EXPECT_EQ(abbr_budget::REMAINING, std::optional<std::size_t>(30));
  EXPECT_EQ(abbr_budget::LABEL_COST, outer_costs);

  try {
    abbr_budget::AbbrBudgetGuard inner(9);
    abbr_budget::charge(9);
    throw std::runtime_error("render failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(abbr_budget::REMAINING, std::optional<std::size_t>(30));
  EXPECT_EQ(abbr_budget::LABEL_COST, outer_costs);
}

TEST(IndexBudget, StopsOnceExhaustedAndRestores) {
  ASSERT_FALSE(index_budget::REMAINING.has_value());
  EXPECT_EQ(index_budget::remaining(), 1'000'000u);
  {
    index_budget::IndexBudgetGuard guard(10);
    EXPECT_TRUE(index_budget::charge(10));
    EXPECT_EQ(index_budget::remaining(), 0u);
    // Unlike the abbreviation budget, an exhausted index budget refuses even an empty entry.
    EXPECT_FALSE(index_budget::charge(0));
    EXPECT_EQ(index_budget::remaining(), 0u);

    index_budget::REMAINING = 5;
    EXPECT_FALSE(index_budget::charge(6));
    EXPECT_EQ(index_budget::remaining(), 0u);

    // Unset: the charge starts from the floor and sets the slot.
    index_budget::REMAINING.reset();
    EXPECT_TRUE(index_budget::charge(1));
    EXPECT_EQ(index_budget::REMAINING, std::optional<std::size_t>(999'999));
    // The two budgets are independent.
    EXPECT_FALSE(abbr_budget::REMAINING.has_value());
  }
  EXPECT_FALSE(index_budget::REMAINING.has_value());
}

TEST(OutputBudgets, EachThreadHasItsOwnBudgets) {
  abbr_budget::AbbrBudgetGuard guard(3);
  index_budget::IndexBudgetGuard index_guard(4);
  abbr_budget::LABEL_COST["here"] = 1;
  bool other_unset = false;
  std::thread other([&] {
    other_unset = !abbr_budget::REMAINING && !index_budget::REMAINING &&
                  abbr_budget::LABEL_COST.empty();
    abbr_budget::charge(1);
  });
  other.join();
  EXPECT_TRUE(other_unset);
  EXPECT_EQ(abbr_budget::remaining(), 3u);
  EXPECT_EQ(index_budget::remaining(), 4u);
}

}  // namespace
}  // namespace tovel::common
