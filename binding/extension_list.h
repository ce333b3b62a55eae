// The extension objects of a call, from its `extensions` names and `extension_options` dict.
//
// A name from Python is matched after every "_" in it becomes "-" (the extension key); option
// keys inside an extension's options are matched exactly as written. Every mistake becomes a
// Python exception with a fixed text before anything is parsed.
//
// Checks, in this order: all keys of the options dict first (each a str naming a registered
// extension, then one that the name list holds); then per name, in list order, the options
// value's type, whether the extension takes options at all, its option keys, then the option
// values in the extension's read order (extension_options.h).
#pragma once

#include <Python.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "model/extension.h"

namespace tovel::py {

using BoxedExtensions = std::vector<std::unique_ptr<extension::TovelExtension>>;

// The objects in the order of `names` (a name listed twice gives two objects), or false with
// the exception set. `options` is a dict or null.
bool boxed_extensions(std::span<const std::string> names, PyObject* options, BoxedExtensions& out);

}  // namespace tovel::py
