// The panic guard around each Python function's work.
//
// Argument extraction runs before the guard and the conversion of the result into Python
// objects after it; everything between runs inside `guard`. An engine defect unwinds to the
// guard, which turns it into `tovel.EnginePanicError`; the interpreter stays usable.
//
// A Python exception that a callback must not swallow (KeyboardInterrupt, SystemExit and any
// other exception that is not an `Exception`) also unwinds through the engine to the guard, as
// a `PythonInterrupt`; the function raises it again once everything the work built, the
// callbacks' references included, has been released.
#pragma once

#include <Python.h>

#include <expected>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/panic.h"
#include "py_ref.h"

namespace tovel::py {

// The `EnginePanicError` type, created once per process. Null only before start-up.
PyObject* engine_panic_error_type();

// Creates the type on first use; returns a borrowed reference or null with an exception set.
PyObject* ensure_engine_panic_error_type();

// The message of the exception for a defect whose payload text is `message`: the located
// form when a location was recorded on this thread, which empties the cell.
std::string engine_panic_message(const std::string& message);

// A Python exception taken out of the interpreter's error indicator so that it can unwind
// through the engine as a C++ exception. Copies share the exception objects.
class PythonInterrupt {
 public:
  // Takes the exception currently set (there must be one), leaving none set.
  static PythonInterrupt fetch();

  PythonInterrupt(const PythonInterrupt& other);
  PythonInterrupt& operator=(const PythonInterrupt&) = delete;
  PythonInterrupt(PythonInterrupt&&) noexcept = default;
  ~PythonInterrupt() = default;

  // Sets the exception again as the current one; this object no longer holds it.
  void restore();

 private:
  PythonInterrupt() = default;
  Ref type_;
  Ref value_;
  Ref traceback_;
};

// What reached the guard instead of a result.
struct GuardFailure {
  enum class Kind { kDefect, kNoMemory, kPythonException };
  Kind kind;
  std::string message;                       // the `EnginePanicError` text for kDefect
  std::optional<PythonInterrupt> interrupt;  // the exception for kPythonException
};

// Sets the Python exception for a guard failure; always returns null for the caller to return.
PyObject* raise_guard_failure(GuardFailure& failure);

template <typename Work>
auto guard(Work&& work) -> std::expected<std::invoke_result_t<Work>, GuardFailure> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Work>>) {
      work();
      return {};
    } else {
      return work();
    }
  } catch (const EngineDefect& defect) {
    return std::unexpected(GuardFailure{GuardFailure::Kind::kDefect,
                                        engine_panic_message(defect.message()), std::nullopt});
  } catch (const std::bad_alloc&) {
    return std::unexpected(GuardFailure{GuardFailure::Kind::kNoMemory, {}, std::nullopt});
  } catch (PythonInterrupt& interrupt) {
    return std::unexpected(
        GuardFailure{GuardFailure::Kind::kPythonException, {}, std::move(interrupt)});
  } catch (...) {
    // A payload that carries no text of ours.
    return std::unexpected(
        GuardFailure{GuardFailure::Kind::kDefect, engine_panic_message("panic"), std::nullopt});
  }
}

}  // namespace tovel::py
