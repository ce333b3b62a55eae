// Argument extraction for fast-call functions, by the module's conventions.
//
// The interpreter's own rules come first: too many positional arguments, an unknown keyword,
// a keyword given twice or a missing required argument raise TypeError before any argument
// is converted. Then arguments are converted in parameter order and the first failure
// raises: a wrong type reads "argument '{name}': '{type}' object cannot be converted to
// '{kind}'"; other conversion errors (a str that is not valid UTF-8) pass unchanged.
//
// Conversions borrow: the texts views point into the caller's str objects, which the
// interpreter keeps alive for the length of the call.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovel::py {

// The parameters of one function: their names in signature order, how many of the first may
// be passed by position, and how many of the first are required.
struct Signature {
  const char* function;
  std::span<const char* const> names;
  std::size_t positional;
  std::size_t required;
};

// Places the fast-call arguments into `slots` (one per parameter; null when not given).
// Returns false with TypeError set when the call does not fit the signature.
bool bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, std::span<PyObject*> slots);

// A new str holding `text` (UTF-8), or null with the exception set.
PyObject* str_result(std::string_view text);

// Conversions of one bound argument; false with the exception set on failure.
bool convert_str(const char* name, PyObject* value, std::string_view& out);
// None (or left out) is absent.
bool convert_optional_str(const char* name, PyObject* value, std::optional<std::string_view>& out);
// Only True or False; None (or left out) is absent.
bool convert_optional_bool(const char* name, PyObject* value, std::optional<bool>& out);
// Only True or False; None is refused. Left out keeps `out` (the default).
bool convert_bool(const char* name, PyObject* value, bool& out);
// A dict or an instance of a dict subclass, borrowed; None (or left out) is null.
bool convert_optional_dict(const char* name, PyObject* value, PyObject*& out);
// Any sequence whose items are all str, copied; a str itself is refused. None (or left out) is
// absent.
bool convert_optional_str_sequence(const char* name, PyObject* value,
                                   std::optional<std::vector<std::string>>& out);

// The text of a wrong-typed value without the parameter prefix, for values found inside a
// dict: "'{type}' object cannot be converted to '{kind}'".
std::string wrong_type_text(PyObject* value, const char* kind);
// Sets TypeError with `wrong_type_text`; always false.
bool raise_wrong_type(PyObject* value, const char* kind);

}  // namespace tovel::py
