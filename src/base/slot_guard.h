// Per-thread slots installed for one call.
//
// A slot is a `thread_local` variable. `SlotGuard` puts a new value into it and restores the
// previous value when the guard ends, on every exit path, exceptions included, so nested
// parses and renders inside one call never leak state into each other.
#pragma once

#include <utility>

namespace tovel {

template <typename T>
class [[nodiscard]] SlotGuard {
 public:
  SlotGuard(T& slot, T value) : slot_(slot), saved_(std::exchange(slot, std::move(value))) {}
  ~SlotGuard() { slot_ = std::move(saved_); }

  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;

  // The value the slot held before the guard was installed.
  const T& saved() const { return saved_; }

 private:
  T& slot_;
  T saved_;
};

}  // namespace tovel
