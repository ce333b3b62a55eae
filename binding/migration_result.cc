#include "migration_result.h"

#include <array>
#include <cstddef>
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

// The str objects of one report's diagnostics. A report holds a record for every construct
// it assessed, most of them alike but for their path (a document of 40,000 link definitions
// gives 40,000 records of one code, message, severity, fidelity and confidence): a field whose
// text is the one the record before gave shares that record's str, and the keys are made once.
class DiagnosticTexts {
 public:
  // False with an exception set when a key could not be made.
  bool ready() {
    for (std::size_t i = 0; i < kFields; ++i) {
      keys_[i] = Ref::steal(PyUnicode_InternFromString(kKeys[i]));
      if (!keys_[i]) return false;
    }
    return true;
  }

  PyObject* dict_of(const import::MigrationDiagnostic& diagnostic) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict || !set(dict.get(), 0, diagnostic.code) || !set(dict.get(), 1, diagnostic.message) ||
        !set(dict.get(), 2, import::spelling(diagnostic.severity)) ||
        !set(dict.get(), 3, import::spelling(diagnostic.fidelity)) ||
        !set(dict.get(), 4, import::spelling(diagnostic.confidence))) {
      return nullptr;
    }
    if (diagnostic.path && !set(dict.get(), 5, *diagnostic.path)) return nullptr;
    return dict.release();
  }

 private:
  static constexpr std::size_t kFields = 6;
  static constexpr const char* kKeys[kFields] = {"code",     "message",    "severity",
                                                 "fidelity", "confidence", "path"};

  // Sets field `i` to `text`, through the str the field held last when the text is the same;
  // false with an exception set on failure. The texts stay alive while the report is built.
  bool set(PyObject* dict, std::size_t i, std::string_view text) {
    if (!values_[i] || last_[i] != text) {
      values_[i] = Ref::steal(str_result(text));
      if (!values_[i]) return false;
      last_[i] = text;
    }
    return PyDict_SetItem(dict, keys_[i].get(), values_[i].get()) == 0;
  }

  std::array<Ref, kFields> keys_;
  std::array<Ref, kFields> values_;
  std::array<std::string_view, kFields> last_;
};

}  // namespace

PyObject* migration_result(const import::MigrationResult& result) {
  const import::MigrationReport& report = result.report;
  Ref diagnostics = Ref::steal(PyList_New(static_cast<Py_ssize_t>(report.diagnostics.size())));
  if (!diagnostics) return nullptr;
  DiagnosticTexts texts;
  if (!texts.ready()) return nullptr;
  for (std::size_t i = 0; i < report.diagnostics.size(); ++i) {
    PyObject* item = texts.dict_of(report.diagnostics[i]);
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
