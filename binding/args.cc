/*
 * Turns a fast-call argument array into typed C++ values. bind_arguments first spreads positional
 * and keyword values over one slot per parameter, leaving null where nothing was given; the
 * convert functions then read one slot each, and the optional ones treat that null like None. No
 * reference is taken on the slots, so they stay borrowed from the caller. Failure has one form
 * throughout: a false return with a Python exception pending, which lets callers chain calls and
 * stop at the first false.
 */
#include "args.h"

#include <fmt/format.h>

#include <string>
#include <utility>

namespace tovel::py {
namespace {

// Returns false so that a caller can raise and leave in one return statement.
bool type_error(const std::string& text) {
  PyErr_SetString(PyExc_TypeError, text.c_str());
  return false;
}

bool wrong_type(const char* name, PyObject* value, const char* kind) {
  return type_error(fmt::format("argument '{}': {}", name, wrong_type_text(value, kind)));
}

}  // namespace

std::string wrong_type_text(PyObject* value, const char* kind) {
  return fmt::format("'{}' object cannot be converted to '{}'", Py_TYPE(value)->tp_name, kind);
}

bool raise_wrong_type(PyObject* value, const char* kind) {
  return type_error(wrong_type_text(value, kind));
}

bool bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, std::span<PyObject*> slots) {
  const std::size_t positional = static_cast<std::size_t>(nargs);
  // This test also guards the copy into slots below, which indexes without a bounds check; slots
  // needs an entry for each name in the signature.
  if (positional > signature.positional) {
    return type_error(fmt::format("{}() takes {} positional argument{} but {} were given",
                                  signature.function, signature.positional,
                                  signature.positional == 1 ? "" : "s", positional));
  }
  // Null has to be in place before anything is filled, since the duplicate and missing-argument
  // tests below both read it as not given.
  for (PyObject*& slot : slots) slot = nullptr;
  for (std::size_t i = 0; i < positional; ++i) slots[i] = args[i];
  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(key, &size);
    if (text == nullptr) return false;
    const std::string_view keyword(text, static_cast<std::size_t>(size));
    std::size_t index = 0;
    while (index < signature.names.size() && keyword != signature.names[index]) ++index;
    if (index == signature.names.size()) {
      return type_error(
          fmt::format("{}() got an unexpected keyword argument '{}'", signature.function, keyword));
    }
    // The slot was already filled by position or by an earlier keyword: for f(1, a=2) with a as
    // first parameter, slots[0] holds 1 when the keyword arrives.
    if (slots[index] != nullptr) {
      return type_error(
          fmt::format("{}() got multiple values for argument '{}'", signature.function, keyword));
    }
    // Fast calls store keyword values straight after the positional ones: with nargs 2, the first
    // keyword's value is args[2].
    slots[index] = args[nargs + k];
  }
  for (std::size_t i = 0; i < signature.required; ++i) {
    if (slots[i] == nullptr) {
      return type_error(fmt::format("{}() missing required argument '{}'", signature.function,
                                    signature.names[i]));
    }
  }
  return true;
}

// The value must not be null here, so an optional slot goes through convert_optional_str instead.
bool convert_str(const char* name, PyObject* value, std::string_view& out) {
  if (!PyUnicode_Check(value)) return wrong_type(name, value, "str");
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(value, &size);
  if (text == nullptr) return false;
  out = std::string_view(text, static_cast<std::size_t>(size));
  return true;
}

bool convert_optional_str(const char* name, PyObject* value, std::optional<std::string_view>& out) {
  out.reset();
  if (value == nullptr || value == Py_None) return true;
  std::string_view text;
  if (!convert_str(name, value, text)) return false;
  out = text;
  return true;
}

bool convert_optional_bool(const char* name, PyObject* value, std::optional<bool>& out) {
  out.reset();
  if (value == nullptr || value == Py_None) return true;
  if (!PyBool_Check(value)) return wrong_type(name, value, "bool");
  out = value == Py_True;
  return true;
}

bool convert_bool(const char* name, PyObject* value, bool& out) {
  if (value == nullptr) return true;
  if (!PyBool_Check(value)) return wrong_type(name, value, "bool");
  out = value == Py_True;
  return true;
}

bool convert_optional_dict(const char* name, PyObject* value, PyObject*& out) {
  out = nullptr;
  if (value == nullptr || value == Py_None) return true;
  if (!PyDict_Check(value)) return wrong_type(name, value, "dict");
  out = value;
  return true;
}

bool convert_optional_str_sequence(const char* name, PyObject* value,
                                   std::optional<std::vector<std::string>>& out) {
  out.reset();
  if (value == nullptr || value == Py_None) return true;
  // A str is a sequence of one-character strs; taking it as a list of names would turn
  // "tabs" into four unknown names, so it is refused outright.
  if (PyUnicode_Check(value)) {
    return type_error(
        fmt::format("argument '{}': a 'str' is not accepted as a sequence of 'str'", name));
  }
  if (!PySequence_Check(value)) return wrong_type(name, value, "Sequence");
  const Py_ssize_t size = PySequence_Size(value);
  if (size < 0) return false;
  std::vector<std::string> items;
  items.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* item = PySequence_GetItem(value, i);
    if (item == nullptr) return false;
    std::string_view text;
    const bool converted = convert_str(name, item, text);
    // The text is copied while item is still referenced, because the view points into item and may
    // dangle after the release.
    if (converted) items.emplace_back(text);
    Py_DECREF(item);
    if (!converted) return false;
  }
  // out is filled after the last item has passed, so a failure midway leaves it absent.
  out = std::move(items);
  return true;
}

PyObject* str_result(std::string_view text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

}  // namespace tovel::py
