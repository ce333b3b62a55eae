/*
 * Exercises loss recording, where the record functions take no collector argument and write to
 * whichever one is currently installed. A CollectorGuard installs a collector for its own scope,
 * and checkpoint() captures the current state so that restore() can roll it back later. The tests
 * share that ambient state, so the order in which guards, records and snapshots are made decides
 * what each assertion sees.
 */
#include "common/render_loss.h"

#include <gtest/gtest.h>

#include "base/panic.h"

namespace tovel::common::render_loss::render_loss_tests {
namespace {

ast::Pos pos_at(uint64_t line) {
  return ast::Pos{.start_line = line, .end_line = line, .start_column = 1, .end_column = 2};
}

// Makes nine records under eight rules, since destination-denied is recorded once for an image
// source (true) and once for a destination scheme (false). The order is relied on:
// MessagesRulesAndKinds compares the stored entries with its expected rows by index.
void record_one_of_each(const ast::Pos* position) {
  record_raw_drop(position, "latex", kBlock);
  record_ruby_flattened(position);
  record_carrier_collision(position, "data-tovel-ref", "DATA-TOVEL-REF", kBlock);
  record_destination_denied(position, true);
  record_destination_denied(position, false);
  record_list_style_dropped(position, 3);
  record_list_delimiter_changed(position, U')', U'.');
  record_definition_list_flattened(position);
  record_editorial_comment_flattened(position);
}

TEST(RenderLoss, WithoutACollectorNothingIsKept) {
  const ast::Pos position = pos_at(1);
  record_one_of_each(&position);
  LossCheckpoint none = checkpoint();
  std::move(none).restore();  // absent snapshot, no collector: still none
  // Installed only after the records were made, so a nonzero total would mean that they had been
  // kept somewhere without a collector.
  CollectorGuard guard(Renderer::Plain, 10);
  ASSERT_NE(guard.collector(), nullptr);
  EXPECT_EQ(guard.collector()->total, 0u);
}

TEST(RenderLoss, MessagesRulesAndKinds) {
  CollectorGuard guard(Renderer::Plain, 100);
  const ast::Pos position = pos_at(3);
  record_one_of_each(&position);
  // Tenth entry: a null position must be stored as absent, and the quote in the format name must
  // come out escaped in the message.
  record_raw_drop(nullptr, "h\"tml", kInline);
  const auto& entries = guard.collector()->entries;
  // The loop below runs to entries.size() and indexes the ten expected rows, so a wrong count has
  // to stop the test here.
  ASSERT_EQ(entries.size(), 10u);
  struct Expected {
    std::string_view rule;
    std::string message;
    std::uint8_t kind;
  };
  // The raw format messages name the collector's renderer, plain, while the two list messages say
  // markdown although their entries also carry Renderer::Plain.
  const Expected expected[] = {
      {"raw-format-dropped", "Dropped block raw format \"latex\" while rendering plain", kBlock},
      {"ruby-flattened", "Flattened ruby annotation", kInline},
      {"carrier-attribute-dropped",
       "Dropped authored attribute \"DATA-TOVEL-REF\": the roundtrip carrier \"data-tovel-ref\" "
       "owns that name",
       kBlock},
      {"destination-denied", "Blanked a denied image source", kInline},
      {"destination-denied", "Blanked a denied destination scheme", kInline},
      {"list-style-dropped", "Wrote a upper-roman ordered list as decimal while rendering markdown",
       kBlock},
      {"list-delimiter-changed",
       "Changed an ordered list delimiter from ) to . while rendering markdown", kBlock},
      {"definition-list-flattened", "Flattened a nested definition list without carrier markers",
       kBlock},
      {"editorial-comment-flattened", "Flattened an editorial comment into the surrounding text",
       kInline},
      {"raw-format-dropped", "Dropped inline raw format \"h\\\"tml\" while rendering plain",
       kInline},
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].rule, expected[i].rule) << i;
    EXPECT_EQ(entries[i].message, expected[i].message) << i;
    EXPECT_EQ(entries[i].kind, expected[i].kind) << i;
    EXPECT_EQ(entries[i].renderer, Renderer::Plain) << i;
  }
  EXPECT_EQ(entries[0].position, position);
  EXPECT_EQ(entries[0].format, "latex");
  EXPECT_EQ(entries[2].attribute, "DATA-TOVEL-REF");
  EXPECT_EQ(entries[5].list_style, "upper-roman");
  EXPECT_EQ(entries[6].delimiters, (std::pair<char32_t, char32_t>{U')', U'.'}));
  EXPECT_FALSE(entries[9].position.has_value());
}

TEST(RenderLoss, EntryLimitStopsStoringButNotCounting) {
  CollectorGuard guard(Renderer::Html, 2);
  // With a limit of 2, the third record is not stored but still raises both the total and the
  // count for its rule to 3.
  for (int i = 0; i < 3; ++i) record_raw_drop(nullptr, "latex", kBlock);
  EXPECT_EQ(guard.collector()->entries.size(), 2u);
  EXPECT_EQ(guard.collector()->total, 3u);
  EXPECT_EQ(guard.collector()->rule_counts.at("raw-format-dropped"), 3u);
}

TEST(RenderLoss, CheckpointRestoreDropsLaterRecords) {
  CollectorGuard guard(Renderer::Markdown, 100);
  for (int i = 0; i < 5; ++i) record_ruby_flattened(nullptr);
  LossCheckpoint snapshot = checkpoint();
  for (int i = 0; i < 3; ++i) record_destination_denied(nullptr, false);
  // Rolls eight records back to five. The destination-denied key must disappear from rule_counts
  // rather than stay with a zero, hence the size of 1 below.
  std::move(snapshot).restore();
  const Collector* collector = guard.collector();
  EXPECT_EQ(collector->entries.size(), 5u);
  EXPECT_EQ(collector->total, 5u);
  EXPECT_EQ(collector->rule_counts.size(), 1u);
  EXPECT_EQ(collector->rule_counts.at("ruby-flattened"), 5u);
}

TEST(RenderLoss, AbsentSnapshotRemovesACollectorInstalledSince) {
  LossCheckpoint none = checkpoint();
  {
    CollectorGuard guard(Renderer::Ansi, 10);
    // The snapshot was taken before any collector existed, so restoring it uninstalls the guard's
    // collector while the guard is still in scope.
    std::move(none).restore();
    EXPECT_EQ(guard.collector(), nullptr);
    record_ruby_flattened(nullptr);  // no collector: no effect
  }
  // A snapshot that saw a collector cannot be restored once it is gone.
  LossCheckpoint seen = [] {
    // The returned checkpoint is built before this guard is destroyed, so it has seen a collector
    // that no longer exists once the lambda returns.
    CollectorGuard guard(Renderer::Ansi, 10);
    return checkpoint();
  }();
  EXPECT_THROW(std::move(seen).restore(), EngineDefect);
}

TEST(RenderLoss, GuardsNestAndRestore) {
  CollectorGuard outer(Renderer::Html, 10);
  record_ruby_flattened(nullptr);
  {
    CollectorGuard inner(Renderer::Tovel, 10);
    record_ruby_flattened(nullptr);
    EXPECT_EQ(inner.collector()->total, 1u);
    EXPECT_EQ(inner.collector()->entries[0].renderer, Renderer::Tovel);
  }
  // The inner record went to the inner collector alone; had it reached both, this total would be
  // 2.
  EXPECT_EQ(outer.collector()->total, 1u);
}

}  // namespace
}  // namespace tovel::common::render_loss::render_loss_tests
