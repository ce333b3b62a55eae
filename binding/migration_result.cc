#include "migration_result.h"

#include <string_view>

#include "args.h"
#include "py_ref.h"

namespace tovel::py {
namespace {

// Sets `key` to a new str of `text`; false with an exception set on failure.
bool set_text(PyObject* dict, const char* key, std::string_view text) {
  const Ref value = Ref::steal(str_result(text));
  return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

PyObject* diagnostic_dict(const import::MigrationDiagnostic& diagnostic) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict || !set_text(dict.get(), "code", diagnostic.code) ||
      !set_text(dict.get(), "message", diagnostic.message) ||
      !set_text(dict.get(), "severity", import::spelling(diagnostic.severity)) ||
      !set_text(dict.get(), "fidelity", import::spelling(diagnostic.fidelity)) ||
      !set_text(dict.get(), "confidence", import::spelling(diagnostic.confidence))) {
    return nullptr;
  }
  if (diagnostic.path && !set_text(dict.get(), "path", *diagnostic.path)) return nullptr;
  return dict.release();
}

}  // namespace

PyObject* migration_result(const import::MigrationResult& result) {
  const import::MigrationReport& report = result.report;
  Ref diagnostics = Ref::steal(PyList_New(static_cast<Py_ssize_t>(report.diagnostics.size())));
  if (!diagnostics) return nullptr;
  for (std::size_t i = 0; i < report.diagnostics.size(); ++i) {
    PyObject* item = diagnostic_dict(report.diagnostics[i]);
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(diagnostics.get(), static_cast<Py_ssize_t>(i), item);  // steals `item`
  }
  Ref report_dict = Ref::steal(PyDict_New());
  if (!report_dict) return nullptr;
  const Ref version = Ref::steal(PyLong_FromUnsignedLong(report.schema_version));
  if (!version || PyDict_SetItemString(report_dict.get(), "schema_version", version.get()) < 0 ||
      !set_text(report_dict.get(), "source_format", import::spelling(report.source_format))) {
    return nullptr;
  }
  if (report.mode && !set_text(report_dict.get(), "mode", import::spelling(*report.mode))) {
    return nullptr;
  }
  if (report.adapter &&
      !set_text(report_dict.get(), "adapter", import::spelling(*report.adapter))) {
    return nullptr;
  }
  if (PyDict_SetItemString(report_dict.get(), "diagnostics", diagnostics.get()) < 0) {
    return nullptr;
  }
  Ref dict = Ref::steal(PyDict_New());
  if (!dict || !set_text(dict.get(), "value", result.value) ||
      PyDict_SetItemString(dict.get(), "report", report_dict.get()) < 0) {
    return nullptr;
  }
  return dict.release();
}

}  // namespace tovel::py
