// `lint`: the constructs of a source that parse and render, but not as the author meant, with
// their places as code point offsets.
#include <Python.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "args.h"
#include "engine/lint_entry.h"
#include "extension_list.h"
#include "functions.h"
#include "guard.h"
#include "py_ref.h"

namespace tovel::py {

const char kLintDoc[] =
    "lint(source, extensions=None)\n--\n\n"
    "Report constructs that parse and render, but not the way the author meant.\n\n"
    "Returns a list with one dict per warning, in source order, each with the keys \"line\",\n"
    "\"column\", \"rule\" (a kebab-case rule id such as \"unattached-block-attribute\"),\n"
    "\"message\", \"start\" and \"end\".\n\n"
    "\"start\" and \"end\" are code point offsets into source (Python string indices), not the\n"
    "byte offsets the engine works with: source[start:end] is the marked text.\n\n"
    "extensions is the only option accepted, because it is the only option the linter reads.";

namespace {

// Entry b holds the number of code points before byte b of the source (the code point that
// byte belongs to); entry B, one past the last byte, the total.
std::vector<std::size_t> code_point_offsets(std::string_view source) {
  std::vector<std::size_t> table(source.size() + 1);
  std::size_t count = 0;
  for (std::size_t b = 0; b < source.size(); ++b) {
    if ((static_cast<unsigned char>(source[b]) & 0xC0) != 0x80 && b > 0) ++count;
    table[b] = count;
  }
  table[source.size()] = source.empty() ? 0 : count + 1;
  return table;
}

bool set_int(PyObject* dict, PyObject* key, std::size_t value) {
  const Ref number = Ref::steal(PyLong_FromSize_t(value));
  return number && PyDict_SetItem(dict, key, number.get()) == 0;
}

// One str per distinct text of a call: a document can draw hundreds of thousands of warnings
// of a few rules, and a new copy of the same message for each would be most of the result.
class SharedTexts {
 public:
  PyObject* get(std::string_view text) {
    auto found = texts_.find(text);
    if (found == texts_.end()) {
      Ref made = Ref::steal(str_result(text));
      if (!made) return nullptr;
      found = texts_.emplace(text, std::move(made)).first;
    }
    return found->second.get();
  }

 private:
  std::unordered_map<std::string_view, Ref> texts_;
};

}  // namespace

PyObject* lint_function(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
  static constexpr std::array<const char*, 2> kNames = {"source", "extensions"};
  const Signature signature{"lint", kNames, 2, 1};
  std::array<PyObject*, kNames.size()> slots{};
  std::string_view source;
  std::optional<std::vector<std::string>> names;
  if (!bind_arguments(signature, args, nargs, kwnames, slots) ||
      !convert_str("source", slots[0], source) ||
      !convert_optional_str_sequence("extensions", slots[1], names)) {
    return nullptr;
  }
  // An unknown name is refused before anything is linted.
  BoxedExtensions extensions;
  if (names && !boxed_extensions(*names, nullptr, extensions)) return nullptr;
  auto linted = guard([&] {
    Options options;
    for (const auto& extension : extensions) options.extensions.push_back(extension.get());
    return engine::lint_tovel_with_options(source, options);
  });
  if (!linted) return raise_guard_failure(linted.error());
  const std::vector<std::size_t> offsets = code_point_offsets(source);
  const auto to_code_points = [&](std::size_t byte) {
    return offsets[std::min(byte, source.size())];
  };
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(linted->size())));
  if (!list) return nullptr;
  // The keys in their order in every dict, made once.
  static constexpr std::array<const char*, 6> kKeys = {"line",    "column", "rule",
                                                       "message", "start",  "end"};
  std::array<Ref, kKeys.size()> keys;
  for (std::size_t k = 0; k < kKeys.size(); ++k) {
    keys[k] = Ref::steal(PyUnicode_InternFromString(kKeys[k]));
    if (!keys[k]) return nullptr;
  }
  SharedTexts texts;
  for (std::size_t i = 0; i < linted->size(); ++i) {
    const lint::LintWarning& warning = (*linted)[i];
    Ref dict = Ref::steal(PyDict_New());
    PyObject* rule = texts.get(warning.rule);
    PyObject* message = texts.get(warning.message);
    if (!dict || rule == nullptr || message == nullptr ||
        !set_int(dict.get(), keys[0].get(), warning.line) ||
        !set_int(dict.get(), keys[1].get(), warning.column) ||
        PyDict_SetItem(dict.get(), keys[2].get(), rule) != 0 ||
        PyDict_SetItem(dict.get(), keys[3].get(), message) != 0 ||
        !set_int(dict.get(), keys[4].get(), to_code_points(warning.start)) ||
        !set_int(dict.get(), keys[5].get(), to_code_points(warning.end))) {
      return nullptr;
    }
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), dict.release());
  }
  return list.release();
}

}  // namespace tovel::py
