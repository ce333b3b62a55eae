// Engine defects.
//
// A defect is an internal inconsistency: the engine stops with a message instead of returning
// an error value. `panic` hands the defect to the process-wide panic hook (which by default
// writes the standard report to stderr) and then throws `EngineDefect`. Only the Python
// binding's guard catches it; everything between unwinds through RAII guards, so per-thread
// slots are restored on the way out.
//
// Invariants:
// - The hook chain is only ever extended by `install_panic_hook`, which runs its work at most
//   once per process; every defect is reported exactly once by the standard report.
// - `panic_location()` is per thread: a defect on one thread never lends its location to a
//   conversion on another.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace tovel {

// What the hook sees of a defect.
struct PanicInfo {
  std::string_view message;
  std::string_view file;
  unsigned line = 0;
  unsigned column = 0;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// The thrown form of a defect. Its payload is the message text.
class EngineDefect final : public std::exception {
 public:
  explicit EngineDefect(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

// Stops the engine on an internal inconsistency.
[[noreturn]] void panic(std::string message,
                        std::source_location location = std::source_location::current());

// Installs the hook that records each defect's location in `panic_location()` and then calls
// the hook that was in place before it. Does its work at most once per process.
void install_panic_hook();

// Replaces the current hook and returns the previous one. An empty hook restores the
// standard report.
PanicHook set_panic_hook(PanicHook hook);

// The standard report: "panicked at {file}:{line}:{column}:" and the message, on stderr.
void standard_panic_report(const PanicInfo& info);

// The per-thread `PANIC_LOCATION` cell: "{file}:{line}:{column}" of the latest defect.
std::optional<std::string>& panic_location();

// Takes the cell's value, leaving it empty.
std::optional<std::string> take_panic_location();

}  // namespace tovel
