// The options of the configurable extensions, read from the dict a caller gave for one of them.
//
// Thirteen extension keys accept options; every other registered key accepts none. For each,
// the accepted option keys have a fixed listed order (the one error texts repeat) and a fixed
// read order (the one in which their values are checked). Option keys are matched exactly as
// written, never normalised.
//
// A value of the wrong type raises either the mapped `TypeError` "option {} for extension {}
// has the wrong type" or, for the few options read by the host's own conversion (the image
// fence's permissions, the diagram renderer's languages, class and tag), the host's conversion
// text. An enumerated option that is a str but none of its words raises `ValueError`.
//
// Invariants:
// - Every check runs, and in the same order, whether or not the extension itself is
//   implemented yet: an unimplemented extension's values are checked and then dropped.
// - No cross-field check is made (a minimum above a maximum, an empty list or class pass).
#pragma once

#include <Python.h>

#include <memory>
#include <string_view>

#include "model/extension.h"

namespace tovel::py {

struct ConfigurableExtension;

// The row of a configurable extension key, or null when the key takes no options.
const ConfigurableExtension* configurable_extension(std::string_view key);

// Every key of `options` must be a str and one the extension accepts; false with the first
// fault set as the Python exception.
bool check_option_keys(PyObject* options, const ConfigurableExtension& row);

// The extension object built from `options` (keys already checked), the values read in the
// extension's read order; null with the exception set at the first bad value.
std::unique_ptr<extension::TovelExtension> read_configured_extension(
    PyObject* options, const ConfigurableExtension& row);

}  // namespace tovel::py
