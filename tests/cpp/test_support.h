// Helpers shared by the C++ tests.
#pragma once

#include <pthread.h>

#include <climits>
#include <cstdlib>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace tovel::testing {

// AddressSanitizer surrounds every stack object with red zones, so frames grow several times
// over: a walk that fits a small stack in the plain build overflows it under the sanitizer. The
// plain build checks the small-stack promise; the sanitized build gives the same walks room for
// the red zones, to check them for memory faults.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr size_t kSanitizerStackFactor = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr size_t kSanitizerStackFactor = 4;
#else
inline constexpr size_t kSanitizerStackFactor = 1;
#endif
#else
inline constexpr size_t kSanitizerStackFactor = 1;
#endif

// Runs `work` on a new thread whose stack is `stack_bytes` large (times the sanitizer's factor)
// and waits for it; rethrows what the work threw. Deep-tree code must survive a 512 KiB stack.
inline void run_on_small_stack(std::function<void()> work, size_t stack_bytes = 512 * 1024) {
  stack_bytes *= kSanitizerStackFactor;
  struct Job {
    std::function<void()> work;
    std::exception_ptr error;
  } job{std::move(work), nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  auto entry = [](void* arg) -> void* {
    auto* job = static_cast<Job*>(arg);
    try {
      job->work();
    } catch (...) {
      job->error = std::current_exception();
    }
    return nullptr;
  };
  if (pthread_create(&thread, &attr, entry, &job) != 0) {
    pthread_attr_destroy(&attr);
    throw std::runtime_error("cannot start a thread");
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
}

// The number of cases a randomised, property or differential test runs: `modest` by default,
// `modest` times TOVEL_TEST_SCALE when that variable holds a positive integer. The default keeps
// the whole suite quick under the sanitizers on one core; a long run asks for more, for
// example TOVEL_TEST_SCALE=20. A value that is no positive integer fails the tests that ask,
// rather than quietly running the default.
inline int scaled_rounds(int modest) {
  static const long scale = [] {
    const char* value = std::getenv("TOVEL_TEST_SCALE");
    if (value == nullptr || *value == '\0') return 1L;
    char* end = nullptr;
    const long parsed = std::strtol(value, &end, 10);
    if (*end != '\0' || parsed < 1) {
      throw std::invalid_argument("TOVEL_TEST_SCALE must be a positive integer, not \"" +
                                  std::string(value) + "\"");
    }
    return parsed;
  }();
  const long rounds = static_cast<long>(modest) * scale;
  return rounds > INT_MAX ? INT_MAX : static_cast<int>(rounds);
}

}  // namespace tovel::testing
