// The panic guard around each Python function's work.
//
// Argument extraction runs before the guard and the conversion of the result into Python
// objects after it; everything between runs inside `guard`. An engine defect unwinds to the
// guard, which turns it into `tovel.EnginePanicError`; the interpreter stays usable.
#pragma once

#include <Python.h>

#include <expected>
#include <new>
#include <string>
#include <type_traits>

#include "base/panic.h"

namespace tovel::py {

// The `EnginePanicError` type, created once per process. Null only before start-up.
PyObject* engine_panic_error_type();

// Creates the type on first use; returns a borrowed reference or null with an exception set.
PyObject* ensure_engine_panic_error_type();

// The message of the exception for a defect whose payload text is `message`: the located
// form when a location was recorded on this thread, which empties the cell.
std::string engine_panic_message(const std::string& message);

// A defect that reached the guard: why the work did not complete.
struct GuardFailure {
  enum class Kind { kDefect, kNoMemory };
  Kind kind;
  std::string message;  // the `EnginePanicError` text for kDefect
};

// Sets the Python exception for a guard failure; always returns null for the caller to return.
PyObject* raise_guard_failure(const GuardFailure& failure);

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
    return std::unexpected(
        GuardFailure{GuardFailure::Kind::kDefect, engine_panic_message(defect.message())});
  } catch (const std::bad_alloc&) {
    return std::unexpected(GuardFailure{GuardFailure::Kind::kNoMemory, {}});
  } catch (...) {
    // A payload that carries no text of ours.
    return std::unexpected(
        GuardFailure{GuardFailure::Kind::kDefect, engine_panic_message("panic")});
  }
}

}  // namespace tovel::py
