/*
 * Turns what unwound out of the engine back into a Python exception. A defect's text is composed
 * while the guard catches it, but the exception is set only later, by `raise_guard_failure`. An
 * interrupting Python exception travels in between as three owned references, taken from the
 * interpreter and handed back once. All of this touches interpreter state, so the interpreter lock
 * must be held.
 */
#include "guard.h"

#include <fmt/format.h>

namespace tovel::py {
namespace {

// Holds its own reference, which nothing here gives up, so callers can borrow the type.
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
  // Taking the location empties it, so a later defect cannot report this one's place. Without one,
  // a payload with no text reads "the Tovel engine panicked: panic".
  if (auto location = take_panic_location()) {
    return fmt::format("the Tovel engine panicked at {}: {}", *location, message);
  }
  return fmt::format("the Tovel engine panicked: {}", message);
}

PythonInterrupt PythonInterrupt::fetch() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // Clears the error indicator and hands over ownership of all three, hence `steal` below.
  PyErr_Fetch(&type, &value, &traceback);
  PythonInterrupt interrupt;
  interrupt.type_ = Ref::steal(type);
  interrupt.value_ = Ref::steal(value);
  interrupt.traceback_ = Ref::steal(traceback);
  return interrupt;
}

PythonInterrupt::PythonInterrupt(const PythonInterrupt& other)
    : type_(Ref::borrow(other.type_.get())),
      value_(Ref::borrow(other.value_.get())),
      traceback_(Ref::borrow(other.traceback_.get())) {}

void PythonInterrupt::restore() {
  // `PyErr_Restore` takes over the references, hence `release` and not `get`; a second call would
  // have no exception left to set.
  PyErr_Restore(type_.release(), value_.release(), traceback_.release());
}

PyObject* raise_guard_failure(GuardFailure& failure) {
  if (failure.kind == GuardFailure::Kind::kNoMemory) {
    return PyErr_NoMemory();
  }
  if (failure.kind == GuardFailure::Kind::kPythonException) {
    failure.interrupt->restore();
    return nullptr;
  }
  // Falls back to `SystemError` while the type has not been created.
  PyErr_SetString(panic_error_type != nullptr ? panic_error_type : PyExc_SystemError,
                  failure.message.c_str());
  return nullptr;
}

}  // namespace tovel::py
