// Helpers shared by the C++ tests.
#pragma once

#include <pthread.h>

#include <exception>
#include <functional>
#include <stdexcept>

namespace tovel::testing {

// Runs `work` on a new thread whose stack is `stack_bytes` large and waits for it; rethrows
// what the work threw. Deep-tree code must survive a 512 KiB stack.
inline void run_on_small_stack(std::function<void()> work, size_t stack_bytes = 512 * 1024) {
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

}  // namespace tovel::testing
