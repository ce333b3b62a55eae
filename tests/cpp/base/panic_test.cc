#include "base/panic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/slot_guard.h"

namespace tovel::panic_tests {
namespace {

thread_local int test_slot = 0;

TEST(SlotGuard, RestoresOnNormalExitAndWhenTheGuardedCodeThrows) {
  test_slot = 1;
  {
    SlotGuard guard(test_slot, 2);
    EXPECT_EQ(test_slot, 2);
    EXPECT_EQ(guard.saved(), 1);
    {
      SlotGuard inner(test_slot, 3);
      EXPECT_EQ(test_slot, 3);
    }
    EXPECT_EQ(test_slot, 2);
  }
  EXPECT_EQ(test_slot, 1);

  EXPECT_THROW(
      {
        SlotGuard guard(test_slot, 5);
        throw std::runtime_error("slot test");
      },
      std::runtime_error);
  EXPECT_EQ(test_slot, 1);
}

// Stands in for the standard report below the installed hook, for the rest of the process.
std::atomic<int> previous_calls = 0;
std::string seen_message;

TEST(Panic, HookRecordsLocationOncePerDefectAndChainsToThePreviousHook) {
  set_panic_hook([](const PanicInfo& info) {
    ++previous_calls;
    seen_message = std::string(info.message);
  });
  install_panic_hook();
  install_panic_hook();  // a second install does nothing

  take_panic_location();
  int line = 0;
  try {
    line = __LINE__ + 1;
    panic("the document frame is never popped");
  } catch (const EngineDefect& defect) {
    EXPECT_EQ(defect.message(), "the document frame is never popped");
  }
  EXPECT_EQ(previous_calls, 1);
  EXPECT_EQ(seen_message, "the document frame is never popped");
  auto location = take_panic_location();
  ASSERT_TRUE(location.has_value());
  // The prefix map makes locations relative to the project root.
  EXPECT_EQ(location->rfind("tests/cpp/base/panic_test.cc:" + std::to_string(line) + ":", 0), 0u)
      << *location;
  EXPECT_FALSE(panic_location().has_value());

  // The location cell is per thread.
  std::thread([] {
    try {
      panic("on another thread");
    } catch (const EngineDefect&) {
    }
  }).join();
  EXPECT_FALSE(panic_location().has_value());
  EXPECT_EQ(previous_calls, 2);
}

}  // namespace
}  // namespace tovel::panic_tests
