// What `to_html` and its siblings read from their arguments beside the source: the render mode
// and the renderer callbacks, the symbol map and the profile name.
//
// Every operation here runs inside the guard and reports a bad value by setting the Python
// exception and answering false (or nothing); the caller returns at once.
//
// Invariants:
// - The renderer callbacks hold a strong reference to the caller's Python object, released
//   with the option record at the end of the call.
// - A callback never lets an `Exception` escape: a failing or non-str answer gives the source
//   escaped. Any other Python exception (KeyboardInterrupt, SystemExit, ...) is not the
//   callback's to swallow: it unwinds to the guard as a `PythonInterrupt`.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine_options.h"
#include "extension_list.h"
#include "model/options.h"
#include "model/profile.h"

namespace tovel::py {

enum class RenderMode : std::uint8_t { Interactive, Static };

// The eight diagram keys, in the order the error text lists them.
inline constexpr std::string_view kDiagramKeys[] = {
    "mermaid", "chart", "plantuml", "graphviz", "d2", "wavedrom", "abc", "vega-lite",
};

// The mode must be "static" or "interactive" exactly; then each key of the renderers dict
// (null when not given) must be a str naming "math" or a diagram key. The mode is checked
// first. Values are not looked at until the engine calls them.
bool resolve_mode_and_renderers(std::string_view mode_text, PyObject* renderers, RenderMode& mode,
                                StaticRenderers& callbacks);

// The (name, value) pairs of a symbols dict in its order; keys and values must be str.
bool build_symbols(PyObject* symbols, std::vector<std::pair<std::string, std::string>>& pairs);

// The preset named `name` exactly ("full", "article", "comment", "minimal"), or nothing with
// ValueError set.
std::optional<profile::Profile> parse_profile(std::string_view name);

// The option record of a render call: static mode when `mode` is static, the renderer
// callbacks, the extensions in list order, the symbols (a name given again replaces the earlier
// value), raw HTML off when `safe`, the named profile, then the engine options. Nothing, with
// ValueError set, when the profile name is unknown.
std::optional<Options> build_render_options(
    RenderMode mode, StaticRenderers renderers, const BoxedExtensions& extensions,
    std::vector<std::pair<std::string, std::string>> symbols, bool safe,
    std::optional<std::string_view> profile, const EngineOptions& engine);

// Callbacks around a Python callable: a diagram's source in, HTML out; TeX source and the
// display flag in, HTML out.
DiagramRenderer wrap_diagram(PyObject* callable);
MathRenderer wrap_math(PyObject* callable);

// The callbacks' fallback: the text with the double quote, "&", the apostrophe, "<" and ">"
// written as entities.
std::string escape_html(std::string_view text);

}  // namespace tovel::py
