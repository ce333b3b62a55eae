#include "extension_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "args.h"
#include "base/quoted.h"
#include "extension/registry.h"
#include "extension_options.h"

namespace tovel::py {
namespace {

bool raise_value_error(const std::string& text) {
  PyErr_SetString(PyExc_ValueError, text.c_str());
  return false;
}

// The extension key of a name: every "_" becomes "-"; nothing else changes.
std::string extension_key(std::string_view name) {
  std::string key(name);
  std::replace(key.begin(), key.end(), '_', '-');
  return key;
}

bool raise_unknown_extension(std::string_view name_as_written) {
  std::string supported;
  for (std::string_view key : extension::keys()) {
    if (!supported.empty()) supported += ", ";
    supported += key;
  }
  return raise_value_error(fmt::format("unknown tovel extension: {} (supported: {})",
                                       quoted_form(name_as_written), supported));
}

bool is_registered(std::string_view key) {
  return std::any_of(extension::REGISTRY.begin(), extension::REGISTRY.end(),
                     [&](const extension::Registered& row) { return row.key == key; });
}

// The UTF-8 text of a dict key, which must be a str; nothing with the exception set.
std::optional<std::string_view> str_key(PyObject* key) {
  if (!PyUnicode_Check(key)) {
    raise_wrong_type(key, "str");
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(key, &size);
  if (data == nullptr) return std::nullopt;
  return std::string_view(data, static_cast<std::size_t>(size));
}

// A new object for a name with default options, or the unknown-extension error naming the
// name as written.
bool build_extension(std::string_view name, BoxedExtensions& out) {
  std::unique_ptr<extension::TovelExtension> object = extension::by_key(extension_key(name));
  if (!object) return raise_unknown_extension(name);
  out.push_back(std::move(object));
  return true;
}

// An object for a name whose options dict was given.
bool build_configured_extension(std::string_view name, PyObject* options, BoxedExtensions& out) {
  const std::string key = extension_key(name);
  if (!is_registered(key)) return raise_unknown_extension(name);
  const ConfigurableExtension* row = configurable_extension(key);
  if (row == nullptr) {
    return raise_value_error(fmt::format("extension {} takes no options", quoted_form(key)));
  }
  if (!check_option_keys(options, *row)) return false;
  std::unique_ptr<extension::TovelExtension> object = read_configured_extension(options, *row);
  if (!object) return false;
  out.push_back(std::move(object));
  return true;
}

}  // namespace

bool boxed_extensions(std::span<const std::string> names, PyObject* options, BoxedExtensions& out) {
  out.clear();
  std::vector<std::string> listed_keys;
  listed_keys.reserve(names.size());
  for (const std::string& name : names) listed_keys.push_back(extension_key(name));

  // Every options key first: it must name a registered extension that the list holds. The
  // values are not looked at yet.
  if (options != nullptr) {
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(options, &position, &key, &value)) {
      const std::optional<std::string_view> written = str_key(key);
      if (!written) return false;
      const std::string normalised = extension_key(*written);
      if (!is_registered(normalised)) return raise_unknown_extension(*written);
      if (std::find(listed_keys.begin(), listed_keys.end(), normalised) == listed_keys.end()) {
        return raise_value_error(fmt::format("extension {} has options but is not in extensions",
                                             quoted_form(*written)));
      }
    }
  }

  // Then one object per name, in list order, from the first options entry for its key.
  for (std::size_t i = 0; i < names.size(); ++i) {
    PyObject* entry = nullptr;
    if (options != nullptr) {
      Py_ssize_t position = 0;
      PyObject* key = nullptr;
      PyObject* value = nullptr;
      while (entry == nullptr && PyDict_Next(options, &position, &key, &value)) {
        const std::optional<std::string_view> written = str_key(key);
        if (!written) return false;
        if (extension_key(*written) == listed_keys[i]) entry = value;
      }
    }
    bool built = false;
    if (entry == nullptr) {
      built = build_extension(names[i], out);
    } else if (!PyDict_Check(entry)) {
      const std::string text =
          fmt::format("options for extension {} must be a mapping", quoted_form(names[i]));
      PyErr_SetString(PyExc_TypeError, text.c_str());
    } else {
      built = build_configured_extension(names[i], entry, out);
    }
    if (!built) {
      out.clear();
      return false;
    }
  }
  return true;
}

}  // namespace tovel::py
