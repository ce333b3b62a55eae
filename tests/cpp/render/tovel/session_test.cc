/*
 * Checks the state the writer keeps while it renders, and how that state narrows a repeated write.
 * Refusals, nested marks and verbatim wraps sit in slots outside the session, while tokens, unit
 * numbers and the forced and consulted sets belong to one RenderSession. A full write with
 * recording on claims units between visit and leave, make_sizes turns the counts into a layout,
 * and window_for picks the blocks that a second, pruned write visits. The pruned write must number
 * its units as the full one did, because occurrences and unit sets refer to units by number.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/tovel_write_error.h"
#include "render/tovel/context.h"
#include "render/tovel/errors.h"
#include "render/tovel/escape_window.h"
#include "render/tovel/session.h"

namespace tovel::render_tovel {
namespace {

TEST(TovelErrors, DisplayTexts) {
  EXPECT_EQ(RenderTovelError::unspellable({"image", "reason here"}).message(),
            "the Tovel renderer cannot spell image: reason here");
  EXPECT_EQ(RenderTovelError::depth().message(),
            "the tovel renderer refused: the tree is deeper than its ceiling of 432 levels");
  // The outer error passes on the message of whichever error it holds; an empty violation list
  // leaves just the heading.
  engine::TovelWriteError render{RenderTovelError::unspellable({"code", "x"})};
  EXPECT_EQ(render.message(), "the Tovel renderer cannot spell code: x");
  engine::TovelWriteError profile{profile::ProfileViolationError{}};
  EXPECT_EQ(profile.message(), "Profile violations: ");
}

TEST(TovelErrors, FirstRefusalWinsAndSlotsArePerThreadState) {
  UNSPELLABLE.reset();
  record_unspellable("link", "first");
  // A later refusal does not replace the first, so a slot that is not reset would still report an
  // older write.
  record_unspellable("image", "second");
  ASSERT_TRUE(UNSPELLABLE);
  EXPECT_EQ(UNSPELLABLE->node_type, "link");
  EXPECT_EQ(UNSPELLABLE->reason, "first");
  UNSPELLABLE.reset();

  NESTED_SAME_KIND.clear();
  record_nested_same_kind({3, 1});
  // Lists are appended in call order, neither sorted nor replaced: 3, 1, then 2.
  record_nested_same_kind({2});
  EXPECT_EQ(NESTED_SAME_KIND, (std::vector<uint64_t>{3, 1, 2}));
  NESTED_SAME_KIND.clear();

  {
    VerbatimWrapsScope outer(VerbatimWraps{{}, "code"});
    {
      // The scope sets the slot and its destructor puts back the previous value, so scopes must
      // end in reverse order of their start.
      VerbatimWrapsScope inner(VerbatimWraps{{}, "math"});
      EXPECT_EQ(VERBATIM_WRAPS->node_type, "math");
    }
    EXPECT_EQ(VERBATIM_WRAPS->node_type, "code");
  }
  EXPECT_FALSE(VERBATIM_WRAPS);
}

TEST(TovelSession, TokensAndCounts) {
  RenderSession session;
  // Tokens are single private use characters in UTF-8: the bytes EE 80 83 are U+E003.
  EXPECT_EQ(session.token(Token::EmptyLine), "\xEE\x80\x83");
  EXPECT_EQ(session.token(Token::Nbsp), "\xEE\x80\x90");
  EXPECT_EQ(session.token(Token::BracketCodeGuard), "\xEE\x80\x94");
  session.count_seen(Token::Nbsp, "a\xEE\x80\x90 b \xEE\x80\x90");
  // Counts are kept by token index and not by character, so they do not depend on which character
  // a token has after replace_token.
  EXPECT_EQ(session.seen_counts[token_index(Token::Nbsp)], 2u);
  session.replace_token(Token::Nbsp, "\xEE\x80\xA0");
  EXPECT_EQ(session.token(Token::Nbsp), "\xEE\x80\xA0");
}

TEST(TovelSession, EscapeModeFollowsTheForcedSet) {
  RenderSession session;
  TovelContext context;
  context.escape_mode = EscapeMode::All;
  // With no forced set the context's own mode decides. Once a set exists it overrides that mode,
  // even when it is empty.
  EXPECT_EQ(context.escape_mode_for(session, 4), EscapeMode::All);
  // A forced set made from n = 0 holds nothing: every unit is written in mode 0.
  session.escalate_first_units(0);
  // Questions are logged from here on, so unit 4 asked above is missing from the set checked at
  // the end.
  session.consulted_units.emplace();
  EXPECT_EQ(context.escape_mode_for(session, 1), EscapeMode::Required);
  // Units count from 1, so this forces units 1 and 2 and leaves 3 in the required mode.
  session.escalate_first_units(2);
  EXPECT_EQ(context.escape_mode_for(session, 2), EscapeMode::All);
  EXPECT_EQ(context.escape_mode_for(session, 3), EscapeMode::Required);
  EXPECT_EQ(*session.consulted_units, (UnitSet{1, 2, 3}));
}

TEST(TovelPatterns, MarkersMatchAtLineStarts) {
  EXPECT_TRUE(*writer_patterns::marker().match_prefix("- item"));
  EXPECT_TRUE(*writer_patterns::marker().match_prefix("iv. item"));
  EXPECT_FALSE(*writer_patterns::block_marker().match_prefix("- item"));
  EXPECT_TRUE(*writer_patterns::block_marker().match_prefix("[a]: x"));
  EXPECT_TRUE(*writer_patterns::block_marker().match_prefix(">"));
  EXPECT_TRUE(*writer_patterns::token().match_prefix("\xEE\x80\x89m12\xEE\x80\x8A"));
  // The lines and ordered patterns include the line feed before the line, unlike the marker
  // patterns above, so their input has to start with one.
  EXPECT_TRUE(*writer_patterns::lines().match_prefix("\n  > quote"));
  EXPECT_TRUE(*writer_patterns::ordered().match_prefix("\n2) x"));
  EXPECT_FALSE(*writer_patterns::lines().match_prefix("\nplain"));
}

// Records a layout of `blocks` top-level blocks with `per_block` units each.
escape_window::Layout record_flat(RenderSession& session, std::size_t blocks, uint64_t per_block) {
  session.recording.emplace();
  for (std::size_t i = 0; i < blocks; ++i) {
    // Each visit is paired with a leave that gets its result back; units claimed in between are
    // counted for block i of list 0.
    auto visited = escape_window::visit(session, 0, i);
    for (uint64_t u = 0; u < per_block; ++u) escape_window::claimed(session, session.next_unit());
    escape_window::leave(session, visited);
  }
  escape_window::Recording recording = std::move(*session.recording);
  session.recording.reset();
  // The layout needs both the summed sizes and the total number of units before window_for can
  // weigh a window against the full write.
  recording.layout.sizes = escape_window::make_sizes(recording.sizes);
  recording.layout.units = session.unit_counter;
  return recording.layout;
}

TEST(TovelEscapeWindow, WindowsAreUsedOnlyWhenTheyHalveTheWork) {
  {
    RenderSession session;
    auto layout = record_flat(session, 4, 2);
    auto window = layout.window_for(std::vector<uint64_t>{1});
    ASSERT_TRUE(window);
    // Unit 1 lies in block 0, and the window adds the neighbouring block. Both ends are inclusive,
    // so 4 of 8 units are kept, and exactly half is still accepted.
    EXPECT_EQ(window->ranges.at(0), (std::pair<std::size_t, std::size_t>{0, 1}));
    EXPECT_EQ(window->kept_units(), 4u);
  }
  {
    RenderSession session;
    auto layout = record_flat(session, 5, 2);
    // Unit 5 lies in block 2, so blocks 1 to 3 would be kept: 6 of 10 units, more than half, and
    // no window is given.
    EXPECT_FALSE(layout.window_for(std::vector<uint64_t>{5}));
  }
  {
    RenderSession session;
    auto layout = record_flat(session, 10, 1);
    auto window = layout.window_for(std::vector<EscapeOccurrence>{{5, 0, 0}});
    ASSERT_TRUE(window);
    // With one unit per block, unit 5 is block 4, and one neighbour on each side gives 3 to 5.
    EXPECT_EQ(window->ranges.at(0), (std::pair<std::size_t, std::size_t>{3, 5}));
    // A pruned write skips the other entries and keeps the numbering of the full write.
    session.window = window;
    // The counter must start at zero again. Skipping blocks 0 to 2 then adds their three units, so
    // the first written unit is 4, as in the full write.
    session.unit_counter = 0;
    std::vector<uint64_t> written;
    for (std::size_t i = 0; i < 10; ++i) {
      if (escape_window::visit(session, 0, i) == escape_window::Visit::Skip) continue;
      written.push_back(session.next_unit());
    }
    EXPECT_EQ(written, (std::vector<uint64_t>{4, 5, 6}));
  }
  {
    // A unit claimed outside every element gives no window.
    RenderSession session;
    session.recording.emplace();
    escape_window::claimed(session, session.next_unit());
    auto layout = std::move(session.recording->layout);
    layout.units = 1;
    EXPECT_FALSE(layout.window_for(std::vector<uint64_t>{1}));
    EXPECT_FALSE(layout.window_for(std::vector<uint64_t>{}));
  }
}

TEST(TovelEscapeWindow, SkippedUnitsCountOnlyRecordedBlocks) {
  // Block list 7 recorded blocks 1, 2, 5 and 9 only (a list's single blocks are not visited);
  // list 8 is dense. Counts come from prefix sums, over any range and past either end.
  escape_window::SizeMap map{{{7, 1}, 3}, {{7, 2}, 4}, {{7, 5}, 10}, {{7, 9}, 1},
                             {{8, 0}, 2}, {{8, 1}, 5}};
  const auto sizes = escape_window::make_sizes(map);
  EXPECT_EQ(sizes->inside(7, 0, 100), 18u);
  // Both ends of the range are included: 4 for block 2 and 10 for block 5. Blocks 3 and 4 were not
  // recorded and add nothing.
  EXPECT_EQ(sizes->inside(7, 2, 5), 14u);
  EXPECT_EQ(sizes->inside(7, 3, 4), 0u);
  EXPECT_EQ(sizes->outside(7, 2, 5), 4u);
  EXPECT_EQ(sizes->outside(7, 10, 20), 18u);
  // A reversed range and an unknown list both count as zero.
  EXPECT_EQ(sizes->inside(7, 5, 2), 0u);
  EXPECT_EQ(sizes->inside(6, 0, 100), 0u);
  EXPECT_EQ(sizes->outside(8, 1, 1), 2u);
  EXPECT_EQ(escape_window::Sizes::of_block(sizes->lists.at(7), 5), 10u);
  // An unrecorded block must give zero and not the size of the recorded block next to it.
  EXPECT_EQ(escape_window::Sizes::of_block(sizes->lists.at(7), 3), 0u);
  EXPECT_EQ(escape_window::Sizes::of_block(sizes->lists.at(7), 1), 3u);
  EXPECT_EQ(escape_window::Sizes::of_block(sizes->lists.at(8), 1), 5u);

  // A pruned write of list 7 under a window over blocks 2 to 5 adds the skipped blocks' units
  // as it passes them, and jumps over the top-level entries around the window's range.
  RenderSession session;
  escape_window::Window window;
  // Blocks 2 to 5 of list 7 are kept, and entry 1 of the top-level list, which has number 0.
  window.ranges = {{7, {2, 5}}, {0, {1, 1}}};
  window.sizes = escape_window::make_sizes(
      {{{7, 1}, 3}, {{7, 9}, 1}, {{0, 0}, 6}, {{0, 1}, 2}, {{0, 2}, 4}});
  session.window = window;
  EXPECT_EQ(escape_window::visit(session, 7, 1), escape_window::Visit::Skip);
  EXPECT_EQ(session.unit_counter, 3u);
  // Block 3 was not recorded but lies inside the range, so it is written and the counter stays at
  // 3.
  EXPECT_EQ(escape_window::visit(session, 7, 3), escape_window::Visit::Plain);
  EXPECT_EQ(escape_window::visit(session, 7, 9), escape_window::Visit::Skip);
  EXPECT_EQ(session.unit_counter, 4u);
  // The result is half open, unlike the window's ranges: 1 to 2 means entry 1 alone. Passing entry
  // 0 adds its 6 units, from 4 to 10.
  EXPECT_EQ(escape_window::top_level_entries(session, 3),
            (std::pair<std::size_t, std::size_t>{1, 2}));
  EXPECT_EQ(session.unit_counter, 10u);
  // Entry 2 adds its 4 units. The 2 units of entry 1 are not added, as the write of that entry
  // would claim them itself.
  escape_window::skip_top_level_rest(session, 2, 3);
  EXPECT_EQ(session.unit_counter, 14u);
}

}  // namespace
}  // namespace tovel::render_tovel
