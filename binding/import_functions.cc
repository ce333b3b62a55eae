// `from_html`: HTML as canonical Tovel source with the loss report beside it, and the shared
// conversion of a migration result into Python data.
#include <Python.h>

#include <array>
#include <string>
#include <string_view>

#include "args.h"
#include "engine/import_entries.h"
#include "functions.h"
#include "guard.h"
#include "py_ref.h"

namespace tovel::py {

const char kFromHtmlDoc[] =
    "from_html(source, mode=\"safe\")\n--\n\n"
    "Import HTML into canonical Tovel and return the loss report beside it.";

namespace {

bool set_text(PyObject* dict, const char* key, std::string_view value) {
  const Ref text = Ref::steal(str_result(value));
  return text && PyDict_SetItemString(dict, key, text.get()) == 0;
}

}  // namespace

PyObject* migration_result(const import::MigrationResult& result) {
  Ref diagnostics = Ref::steal(PyList_New(0));
  if (!diagnostics) return nullptr;
  for (const import::MigrationDiagnostic& record : result.report.diagnostics) {
    const Ref entry = Ref::steal(PyDict_New());
    if (!entry || !set_text(entry.get(), "code", record.code) ||
        !set_text(entry.get(), "message", record.message) ||
        !set_text(entry.get(), "severity", import::spelling(record.severity)) ||
        !set_text(entry.get(), "fidelity", import::spelling(record.fidelity)) ||
        !set_text(entry.get(), "confidence", import::spelling(record.confidence)) ||
        (record.path && !set_text(entry.get(), "path", *record.path)) ||
        PyList_Append(diagnostics.get(), entry.get()) < 0) {
      return nullptr;
    }
  }
  const Ref report = Ref::steal(PyDict_New());
  if (!report) return nullptr;
  const Ref version = Ref::steal(PyLong_FromUnsignedLong(result.report.schema_version));
  if (!version || PyDict_SetItemString(report.get(), "schema_version", version.get()) < 0 ||
      !set_text(report.get(), "source_format", import::spelling(result.report.source_format)) ||
      (result.report.mode && !set_text(report.get(), "mode", import::spelling(*result.report.mode))) ||
      (result.report.adapter &&
       !set_text(report.get(), "adapter", import::spelling(*result.report.adapter))) ||
      PyDict_SetItemString(report.get(), "diagnostics", diagnostics.get()) < 0) {
    return nullptr;
  }
  Ref out = Ref::steal(PyDict_New());
  if (!out || !set_text(out.get(), "value", result.value) ||
      PyDict_SetItemString(out.get(), "report", report.get()) < 0) {
    return nullptr;
  }
  return out.release();
}

PyObject* from_html_function(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  static constexpr std::array<const char*, 2> kNames = {"source", "mode"};
  const Signature signature{"from_html", kNames, 2, 1};
  std::array<PyObject*, kNames.size()> slots{};
  std::string_view source;
  std::string_view mode_name = "safe";
  if (!bind_arguments(signature, args, nargs, kwnames, slots) ||
      !convert_str("source", slots[0], source) ||
      (slots[1] != nullptr && !convert_str("mode", slots[1], mode_name))) {
    return nullptr;
  }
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

}  // namespace tovel::py
