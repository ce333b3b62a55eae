// `to_tovel`: a source formatted into its canonical Tovel spelling.
#include <Python.h>

#include <array>
#include <expected>
#include <string>

#include "args.h"
#include "engine/tovel_entries.h"
#include "functions.h"
#include "guard.h"

namespace tovel::py {

const char kToTovelDoc[] =
    "to_tovel(source, *, strict=False)\n--\n\n"
    "Format Tovel source into the engine's canonical Tovel spelling.\n\n"
    "By default, when the writer cannot spell the document, the source is returned as\n"
    "authored; with strict=True the refusal is raised as ValueError instead.";

// The two modes differ in who handles a refusal: the default entry gives back a plain string, the
// strict one an error that is raised here as `ValueError`.
PyObject* to_tovel_function(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
  static constexpr std::array<const char*, 2> kNames = {"source", "strict"};
  // One positional name out of two makes `strict` keyword-only, matching the `*` in the docstring.
  const Signature signature{"to_tovel", kNames, 1, 1};
  std::array<PyObject*, kNames.size()> slots{};
  std::string_view source;
  bool strict = false;
  if (!bind_arguments(signature, args, nargs, kwnames, slots) ||
      !convert_str("source", slots[0], source) || !convert_bool("strict", slots[1], strict)) {
    return nullptr;
  }
  // The return type is spelled out because the three returns have different types. The outer
  // result carries a guard failure, the inner one the writer's refusal, reduced to its message
  // text.
  auto written = guard([&]() -> std::expected<std::string, std::string> {
    if (!strict) return engine::to_tovel(source);
    auto result = engine::try_to_tovel_with_options(source, Options{});
    if (!result) return std::unexpected(result.error().message());
    return std::move(*result);
  });
  if (!written) return raise_guard_failure(written.error());
  if (!*written) {
    PyErr_SetString(PyExc_ValueError, written->error().c_str());
    return nullptr;
  }
  // The first dereference opens the guard's result, the second the writer's; both were checked
  // above.
  return str_result(**written);
}

}  // namespace tovel::py
