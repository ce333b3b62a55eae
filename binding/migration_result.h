// The one converter that turns an importer's migration result into the Python dict that
// `from_html` and `from_markdown` both return, so the two share their shape exactly.
//
// Shape (keys in this order; callers that iterate or serialise the dicts see it):
//   {"value": str, "report": {"schema_version": int, "source_format": str,
//     ["mode": str,] ["adapter": str,] "diagnostics": [
//       {"code", "message", "severity", "fidelity", "confidence"[, "path"]}, ...]}}
// "mode" and "adapter" appear only when the report carries them (the HTML import); "path"
// only when the record has one (never a None value).
#pragma once

#include <Python.h>

#include "import/migration.h"

namespace tovel::py {

// A new reference to the dict, or null with a Python exception set; every object built on
// the way is released on every path.
PyObject* migration_result(const import::MigrationResult& result);

}  // namespace tovel::py
