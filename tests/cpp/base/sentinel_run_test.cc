/*
 * Checks how a run of private-use code points is chosen that does not occur in a text, and how
 * numbers are gathered from markers of the form "m", digits, ":". `occupied_private_use` turns a
 * text into the set of code points it already uses; `pick_sentinel_run` takes that set and a
 * preferred start and returns consecutive code points. When no free run is left it returns the
 * preferred one with `collides` set, so a caller has to look at that flag.
 */
#include "base/sentinel_run.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/panic.h"

namespace tovel::sentinel_run_tests {
namespace {

// Every code point of the private-use range except those in [skip_first, skip_last].
OccupiedSet range_without(char32_t skip_first, char32_t skip_last) {
  // Both bounds are inclusive, so the free gap has skip_last - skip_first + 1 code points; equal
  // bounds leave just one free.
  OccupiedSet occupied;
  for (char32_t c = kPrivateUseFirst; c <= kPrivateUseLast; ++c) {
    if (c < skip_first || c > skip_last) occupied.insert(c);
  }
  return occupied;
}

TEST(OccupiedPrivateUse, CountsOnlyTheRangeFromE001) {
  EXPECT_TRUE(occupied_private_use("").empty());
  EXPECT_TRUE(occupied_private_use("plain text \u00E9\u4E2D\U0001F600").empty());
  EXPECT_TRUE(occupied_private_use("\uE000\uF900").empty());  // just outside both ends
  EXPECT_EQ(occupied_private_use("\uF8FF"), OccupiedSet({0xF8FF}));
  // U+E001 occurs twice but is held once, and the order in the text does not matter.
  EXPECT_EQ(occupied_private_use("a\uE001b\uE005\uE001\uEFFF"),
            OccupiedSet({0xE001, 0xE005, 0xEFFF}));
  // Malformed sequences neither count nor hide what follows.
  EXPECT_EQ(occupied_private_use("\xEE\xEE\x80\x81"), OccupiedSet({0xE001}));
  EXPECT_TRUE(occupied_private_use("\xEE\x80").empty());
}

TEST(PickSentinelRun, PreferredRunWhenFreeElseFirstFreeRunFromE001) {
  SentinelRun<2> pair = pick_sentinel_run<2>({}, 0xE005);
  EXPECT_EQ(pair.chars, (std::array<char32_t, 2>{0xE005, 0xE006}));
  EXPECT_FALSE(pair.collides);

  // The scan starts at U+E001, not after the preferred run.
  pair = pick_sentinel_run<2>(occupied_private_use("x\uE006y"), 0xE005);
  EXPECT_EQ(pair.chars, (std::array<char32_t, 2>{0xE001, 0xE002}));
  EXPECT_FALSE(pair.collides);

  // A clash moves the candidate just past the occupied code point.
  pair = pick_sentinel_run<2>({0xE002, 0xE004, 0xE005}, 0xE005);
  // The preferred U+E005 is taken, so the scan tries E001 (blocked by E002), E003 (blocked by
  // E004), E005 (taken) and settles on E006.
  EXPECT_EQ(pair.chars, (std::array<char32_t, 2>{0xE006, 0xE007}));

  OccupiedSet first_ten;
  for (char32_t c = 0xE001; c <= 0xE00A; ++c) first_ten.insert(c);
  SentinelRun<10> tokens = pick_sentinel_run<10>(first_ten, 0xE004);
  // U+E001 to U+E00A are taken, so ten free code points run from E00B to E00B + 9 = E014.
  EXPECT_EQ(tokens.chars.front(), 0xE00B);
  EXPECT_EQ(tokens.chars.back(), 0xE014);
  EXPECT_FALSE(tokens.collides);
}

TEST(PickSentinelRun, EndOfRangeAndFullRange) {
  // The last free pair of the range is found; a single free code point is not enough.
  SentinelRun<2> pair = pick_sentinel_run<2>(range_without(0xF8FE, 0xF8FF), 0xE005);
  EXPECT_EQ(pair.chars, (std::array<char32_t, 2>{0xF8FE, 0xF8FF}));
  EXPECT_FALSE(pair.collides);

  // With only U+F8FF free, a pair would have to reach U+F900, outside the range, so the preferred
  // run comes back marked as colliding.
  pair = pick_sentinel_run<2>(range_without(0xF8FF, 0xF8FF), 0xE005);
  EXPECT_EQ(pair.chars, (std::array<char32_t, 2>{0xE005, 0xE006}));
  EXPECT_TRUE(pair.collides);

  // The gap F000 to F008 holds nine code points, one too few for ten tokens; the next case widens
  // it to F009, an exact fit.
  SentinelRun<10> tokens = pick_sentinel_run<10>(range_without(0xF000, 0xF008), 0xE004);
  EXPECT_EQ(tokens.chars.front(), 0xE004);
  EXPECT_TRUE(tokens.collides);

  tokens = pick_sentinel_run<10>(range_without(0xF000, 0xF009), 0xE004);
  EXPECT_EQ(tokens.chars.front(), 0xF000);
  EXPECT_EQ(tokens.chars.back(), 0xF009);
  EXPECT_FALSE(tokens.collides);

  // Text that holds the whole range: every pick collides.
  std::string dense;
  for (char32_t c = kPrivateUseFirst; c <= kPrivateUseLast; ++c) {
    // Encodes `c` as three UTF-8 bytes carrying 4, 6 and 6 bits, a form that fits this whole
    // range: U+E001 becomes EE 80 81.
    dense += static_cast<char>(0xE0 | (c >> 12));
    dense += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    dense += static_cast<char>(0x80 | (c & 0x3F));
  }
  OccupiedSet all = occupied_private_use(dense);
  EXPECT_EQ(all.size(), kPrivateUseCount);
  EXPECT_TRUE(pick_sentinel_run<2>(all, 0xE005).collides);
  EXPECT_TRUE(pick_sentinel_run<10>(all, 0xE004).collides);
}

// Each start fails for its own reason: D7FF is followed by a surrogate, 10FFFF is the last code
// point, and the largest char32_t has no successor. A call that returns is reported and the loop
// goes on to the next start.
TEST(PickSentinelRun, PreferredRunOfNonCharactersIsADefect) {
  for (char32_t start : {char32_t{0xD7FF}, char32_t{0x10FFFF},
                         std::numeric_limits<char32_t>::max()}) {
    try {
      (void)pick_sentinel_run<2>({}, start);
      ADD_FAILURE() << "no defect for start " << static_cast<std::uint32_t>(start);
    } catch (const EngineDefect& defect) {
      EXPECT_EQ(defect.message(), "private-use code point");
    }
  }
}

TEST(MarkerNonceCores, FindsEveryCore) {
  struct Case {
    std::string text;
    NonceSet nonces;
  };
  // Leading zeros are dropped and do not count towards overflow, so the long form of 42 is kept.
  // 18446744073709551615 is the largest unsigned 64-bit value; one more is skipped, yet the m6:
  // after it is still found.
  const Case cases[] = {
      {"m1:", {1}},
      {"xm22:", {22}},
      {"m007:", {7}},
      {"m:", {}},
      {"m1", {}},
      {"m1a:", {}},
      {"M1:", {}},
      {"mm5:", {5}},
      {"an item12: and m3:m4: then m5", {12, 3, 4}},
      {"m18446744073709551615:", {18446744073709551615u}},
      {"m18446744073709551616: m99999999999999999999999:m6:", {6}},
      {"m000000000000000000000000000042:", {42}},
  };
  for (const Case& c : cases) {
    NonceSet nonces;
    collect_marker_nonce_cores(c.text, nonces);
    EXPECT_EQ(nonces, c.nonces) << c.text;
  }

  // Collecting adds to what the set already holds.
  NonceSet nonces = {99};
  collect_marker_nonce_cores("body m1:html", nonces);
  collect_marker_nonce_cores("endnotes m2:html", nonces);
  EXPECT_EQ(nonces, NonceSet({1, 2, 99}));
}

}  // namespace
}  // namespace tovel::sentinel_run_tests
