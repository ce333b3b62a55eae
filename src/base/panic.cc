/*
 * Reports an engine defect and then throws it as `EngineDefect`. One process-wide hook, guarded by
 * a mutex, can replace the standard stderr report; the wrapper set by `install_panic_hook` also
 * records the panic's place in a per-thread slot, which `take_panic_location` reads and empties.
 */
#include "base/panic.h"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>
#include <utility>

namespace tovel {
namespace {

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The reference is to shared state, so callers hold `hook_mutex` while using it.
PanicHook& current_hook() {
  static PanicHook hook;  // empty: the standard report
  return hook;
}

}  // namespace

void standard_panic_report(const PanicInfo& info) {
  std::string report =
      fmt::format("the Tovel engine panicked at {}:{}:{}:\n{}\n", info.file, info.line,
                  info.column, info.message);
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
}

PanicHook set_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_mutex());
  return std::exchange(current_hook(), std::move(hook));
}

void install_panic_hook() {
  static std::once_flag once;
  // Running once keeps repeated calls from wrapping the wrapper in itself.
  std::call_once(once, [] {
    std::lock_guard lock(hook_mutex());
    PanicHook previous = std::move(current_hook());
    current_hook() = [previous = std::move(previous)](const PanicInfo& info) {
      panic_location() = fmt::format("{}:{}:{}", info.file, info.line, info.column);
      if (previous) {
        previous(info);
      } else {
        standard_panic_report(info);
      }
    };
  });
}

std::optional<std::string>& panic_location() {
  thread_local std::optional<std::string> location;
  return location;
}

std::optional<std::string> take_panic_location() {
  return std::exchange(panic_location(), std::nullopt);
}

void panic(std::string message, std::source_location location) {
  PanicInfo info{message, location.file_name(), static_cast<unsigned>(location.line()),
                 static_cast<unsigned>(location.column())};
  // Copied under the lock but run outside it, so a hook may itself call `set_panic_hook` without
  // deadlocking on the non-recursive mutex.
  PanicHook hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = current_hook();
  }
  if (hook) {
    hook(info);
  } else {
    standard_panic_report(info);
  }
  // The message is moved only now, after the hook has read `info`, which was built from it.
  throw EngineDefect(std::move(message));
}

}  // namespace tovel
