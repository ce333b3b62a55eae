#include "guard.h"

#include <fmt/format.h>

namespace tovel::py {
namespace {

PyObject* panic_error_type = nullptr;

constexpr const char* kEnginePanicErrorDoc =
    "The Tovel engine panicked. The document is not renderable, but the interpreter is "
    "unaffected; report the input as an engine defect.";

}  // namespace

PyObject* engine_panic_error_type() { return panic_error_type; }

PyObject* ensure_engine_panic_error_type() {
  // The interpreter lock serialises start-up, so a plain check is a once-only creation.
  if (panic_error_type == nullptr) {
    panic_error_type = PyErr_NewExceptionWithDoc("tovel.EnginePanicError", kEnginePanicErrorDoc,
                                                 PyExc_Exception, nullptr);
    if (panic_error_type == nullptr) {
      PyErr_Clear();
      PyErr_SetString(PyExc_SystemError, "Failed to initialize new exception type.");
      return nullptr;
    }
  }
  return panic_error_type;
}

std::string engine_panic_message(const std::string& message) {
  if (auto location = take_panic_location()) {
    return fmt::format("the Tovel engine panicked at {}: {}", *location, message);
  }
  return fmt::format("the Tovel engine panicked: {}", message);
}

PyObject* raise_guard_failure(const GuardFailure& failure) {
  if (failure.kind == GuardFailure::Kind::kNoMemory) {
    return PyErr_NoMemory();
  }
  PyErr_SetString(panic_error_type != nullptr ? panic_error_type : PyExc_SystemError,
                  failure.message.c_str());
  return nullptr;
}

}  // namespace tovel::py
