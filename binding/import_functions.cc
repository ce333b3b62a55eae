// `from_html` and `from_markdown`: foreign markup as canonical Tovel with the loss report beside
// it, in the result shape that every importer shares (migration_result.h).
#include <Python.h>

#include <array>
#include <string>
#include <string_view>

#include "args.h"
#include "engine/import_entries.h"
#include "functions.h"
#include "guard.h"
#include "migration_result.h"

namespace tovel::py {

// CPython takes __text_signature__ from the text up to the "--" line, so the default written there
// has to agree with mode_name in from_html_function.
const char kFromHtmlDoc[] =
    "from_html(source, mode=\"safe\")\n--\n\n"
    "Import HTML into canonical Tovel and return the loss report beside it.";

// Failure comes back from the engine call in two layers: the outer one is what the guard caught
// and goes to raise_guard_failure, the inner one is the importer's own error and becomes a
// ValueError.
PyObject* from_html_function(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  static constexpr std::array<const char*, 2> kNames = {"source", "mode"};
  const Signature signature{"from_html", kNames, 2, 1};
  std::array<PyObject*, kNames.size()> slots{};
  std::string_view source;
  // Stands when mode is left out, because its slot then stays null and the conversion below is
  // skipped. An explicit None is not null, so it does go to convert_str.
  std::string_view mode_name = "safe";
  if (!bind_arguments(signature, args, nargs, kwnames, slots) ||
      !convert_str("source", slots[0], source) ||
      (slots[1] != nullptr && !convert_str("mode", slots[1], mode_name))) {
    return nullptr;
  }
  // The name is looked up before the import starts, so an unknown mode is refused without parsing
  // source.
  const auto mode = html_import::html_import_mode_from_name(mode_name);
  if (!mode) {
    PyErr_SetString(PyExc_ValueError, "mode must be safe, semantic, or roundtrip");
    return nullptr;
  }
  html_import::HtmlImportOptions options;
  options.mode = *mode;
  auto migrated = guard([&] { return engine::migrate_html(source, options); });
  if (!migrated) return raise_guard_failure(migrated.error());
  if (!*migrated) {
    const std::string text =
        "HTML import failed: " + std::string(html_import::name(migrated->error()));
    PyErr_SetString(PyExc_ValueError, text.c_str());
    return nullptr;
  }
  return migration_result(**migrated);
}

const char kFromMarkdownDoc[] =
    "from_markdown(source)\n--\n\n"
    "Import Markdown into canonical Tovel with the shared migration result shape.";

PyObject* from_markdown_function(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) {
  static constexpr std::array<const char*, 1> kNames = {"source"};
  const Signature signature{"from_markdown", kNames, 1, 1};
  std::array<PyObject*, kNames.size()> slots{};
  std::string_view source;
  if (!bind_arguments(signature, args, nargs, kwnames, slots) ||
      !convert_str("source", slots[0], source)) {
    return nullptr;
  }
  auto result = guard([&] { return engine::from_markdown(source); });
  // The guard's own failure has to be tested before the engine's, since *result exists only when
  // the guarded call came through.
  if (!result) return raise_guard_failure(result.error());
  if (!*result) {
    const std::string text = "Markdown import failed: " + result->error().message();
    PyErr_SetString(PyExc_ValueError, text.c_str());
    return nullptr;
  }
  return migration_result(**result);
}

}  // namespace tovel::py
