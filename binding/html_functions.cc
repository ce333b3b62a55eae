// `to_html` and `to_html_with_extensions`: Tovel source to HTML.
//
// Both convert their arguments, then, under the guard, resolve the mode and the renderer
// callbacks and the symbol map. `to_html` sends a call that asks for nothing beyond the
// defaults, or only for the safe mode, to the engine's plain `to_html`, which chooses the road
// (the direct-to-HTML fast path first); every other call builds an option record and goes
// through `try_to_html_with_options`.
//
// Errors, in this order: argument conversion (parameter order), the mode, the renderer keys,
// the symbol keys and values, the extension names and options, the profile name, then the
// profile's refusal of the document.
#include <Python.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "args.h"
#include "engine/engine.h"
#include "engine_options.h"
#include "extension_list.h"
#include "functions.h"
#include "guard.h"
#include "py_ref.h"
#include "render_options.h"

namespace tovel::py {
namespace {

constexpr std::array<const char*, 15> kToHtmlNames = {
    "source",
    "extensions",
    "mode",
    "renderers",
    "symbols",
    "safe",
    "profile",
    "extension_options",
    EngineOptions::kNames[0],
    EngineOptions::kNames[1],
    EngineOptions::kNames[2],
    EngineOptions::kNames[3],
    EngineOptions::kNames[4],
    EngineOptions::kNames[5],
    EngineOptions::kNames[6],
};
// source .. profile may be passed by position; the rest only by keyword.
constexpr std::size_t kToHtmlPositional = 7;

struct HtmlArguments {
  std::string_view source;
  std::optional<std::vector<std::string>> extensions;
  std::string_view mode = "interactive";
  PyObject* renderers = nullptr;  // borrowed dict, or null
  PyObject* symbols = nullptr;    // borrowed dict, or null
  bool safe = false;
  std::optional<std::string_view> profile;
  PyObject* extension_options = nullptr;  // borrowed dict, or null
  EngineOptions engine;
};

enum class ExtensionsArgument { Optional, Required };

bool extract(const char* function, ExtensionsArgument extensions_argument, PyObject* const* args,
             Py_ssize_t nargs, PyObject* kwnames, HtmlArguments& out) {
  const std::size_t required = extensions_argument == ExtensionsArgument::Required ? 2 : 1;
  const Signature signature{function, kToHtmlNames, kToHtmlPositional, required};
  std::array<PyObject*, kToHtmlNames.size()> slots{};
  if (!bind_arguments(signature, args, nargs, kwnames, slots) ||
      !convert_str("source", slots[0], out.source)) {
    return false;
  }
  // The required list refuses None like any other value that is not a sequence.
  if (extensions_argument == ExtensionsArgument::Required && slots[1] == Py_None) {
    PyErr_SetString(PyExc_TypeError,
                    "argument 'extensions': 'NoneType' object cannot be converted to 'Sequence'");
    return false;
  }
  if (!convert_optional_str_sequence("extensions", slots[1], out.extensions)) return false;
  if (slots[2] != nullptr && !convert_str("mode", slots[2], out.mode)) return false;
  return convert_optional_dict("renderers", slots[3], out.renderers) &&
         convert_optional_dict("symbols", slots[4], out.symbols) &&
         convert_bool("safe", slots[5], out.safe) &&
         convert_optional_str("profile", slots[6], out.profile) &&
         convert_optional_dict("extension_options", slots[7], out.extension_options) &&
         out.engine.convert(&slots[8]);
}

// What the checks under the guard made of the mode, renderers and symbols.
struct ResolvedRender {
  RenderMode mode = RenderMode::Interactive;
  StaticRenderers renderers;
  std::vector<std::pair<std::string, std::string>> symbols;
};

bool resolve(const HtmlArguments& arguments, ResolvedRender& out) {
  return resolve_mode_and_renderers(arguments.mode, arguments.renderers, out.mode, out.renderers) &&
         build_symbols(arguments.symbols, out.symbols);
}

// A call that asks for nothing beyond the defaults: an empty extension list, renderers dict
// or symbols dict counts as not given, but an empty `extension_options` dict or an engine
// option given with its default value counts as given.
// `safe` aside: the engine's plain entry takes the raw HTML choice.
bool asks_only_defaults_or_safe(const HtmlArguments& arguments, const ResolvedRender& resolved) {
  return resolved.mode == RenderMode::Interactive &&
         (!arguments.extensions || arguments.extensions->empty()) &&
         resolved.renderers.diagrams.empty() && !resolved.renderers.math &&
         resolved.symbols.empty() && arguments.extension_options == nullptr && !arguments.profile &&
         arguments.engine == EngineOptions{};
}

// The option road. Nothing (with the exception set) on a Python error.
std::optional<std::string> render(const HtmlArguments& arguments, ResolvedRender resolved) {
  static const std::vector<std::string> kNoNames;
  BoxedExtensions extensions;
  if (!boxed_extensions(arguments.extensions ? *arguments.extensions : kNoNames,
                        arguments.extension_options, extensions)) {
    return std::nullopt;
  }
  std::optional<Options> options = build_render_options(
      resolved.mode, std::move(resolved.renderers), extensions, std::move(resolved.symbols),
      arguments.safe, arguments.profile, arguments.engine);
  if (!options) return std::nullopt;
  auto html = engine::try_to_html_with_options(arguments.source, *options);
  if (!html) {
    PyErr_SetString(PyExc_ValueError, html.error().message().c_str());
    return std::nullopt;
  }
  return std::move(*html);
}

PyObject* finish(std::expected<std::optional<std::string>, GuardFailure>& html) {
  if (!html) return raise_guard_failure(html.error());
  if (!*html) return nullptr;  // a Python error, already set
  return str_result(**html);
}

}  // namespace

PyObject* to_html_function(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  HtmlArguments arguments;
  if (!extract("to_html", ExtensionsArgument::Optional, args, nargs, kwnames, arguments)) {
    return nullptr;
  }
  auto html = guard([&]() -> std::optional<std::string> {
    ResolvedRender resolved;
    if (!resolve(arguments, resolved)) return std::nullopt;
    // A call that asks for the defaults, safe mode aside, goes to the engine's plain entry,
    // which chooses between the fast path and the parse.
    if (asks_only_defaults_or_safe(arguments, resolved)) {
      return engine::to_html(arguments.source,
                             arguments.safe ? engine::RawHtml::kEscape : engine::RawHtml::kPass);
    }
    return render(arguments, std::move(resolved));
  });
  return finish(html);
}

PyObject* to_html_with_extensions_function(PyObject* /*module*/, PyObject* const* args,
                                           Py_ssize_t nargs, PyObject* kwnames) {
  HtmlArguments arguments;
  if (!extract("to_html_with_extensions", ExtensionsArgument::Required, args, nargs, kwnames,
               arguments)) {
    return nullptr;
  }
  auto html = guard([&]() -> std::optional<std::string> {
    ResolvedRender resolved;
    if (!resolve(arguments, resolved)) return std::nullopt;
    return render(arguments, std::move(resolved));
  });
  return finish(html);
}

PyObject* to_html_roads_function(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) {
  static constexpr std::array<const char*, 1> kNames = {"source"};
  const Signature signature{"_to_html_roads", kNames, 1, 1};
  std::array<PyObject*, kNames.size()> slots{};
  std::string_view source;
  if (!bind_arguments(signature, args, nargs, kwnames, slots) ||
      !convert_str("source", slots[0], source)) {
    return nullptr;
  }
  auto roads = guard([&] {
    return std::pair(engine::try_direct_html(source), engine::to_html_by_parse(source));
  });
  if (!roads) return raise_guard_failure(roads.error());
  const Ref parsed = Ref::steal(str_result(roads->second));
  if (!parsed) return nullptr;
  const Ref fast = roads->first ? Ref::steal(str_result(*roads->first)) : Ref::borrow(Py_None);
  if (!fast) return nullptr;
  return PyTuple_Pack(2, fast.get(), parsed.get());
}

#define TOVEL_HTML_PARAMETERS                                                           \
  "mode=\"interactive\", renderers=None, symbols=None, safe=False, profile=None, *, "   \
  "extension_options=None, lowercase_heading_ids=None, positions=None, sections=None, " \
  "source_lines=None, mention_url=None, tag_url=None, profile_base_host=None)\n--\n\n"

const char kToHtmlDoc[] =
    "to_html(source, extensions=None, " TOVEL_HTML_PARAMETERS
    "Convert Tovel source to HTML.\n"
    "\n"
    "extensions lists extension names (see extensions()), applied in list order; \"_\" in a\n"
    "name reads as \"-\". extension_options maps an extension name to a dict of its options.\n"
    "\n"
    "mode is \"interactive\" (the default: diagrams and math are left for scripts in the\n"
    "page) or \"static\" (they are rendered during the call by the callbacks in renderers).\n"
    "\n"
    "renderers maps a key to a callable. \"math\" is called as f(source, display) with the\n"
    "TeX source as a str and display True for display math, False for inline math.\n"
    "\"mermaid\", \"chart\", \"plantuml\", \"graphviz\", \"d2\", \"wavedrom\", \"abc\" and\n"
    "\"vega-lite\" are called as f(source) with the diagram source as a str. A callable\n"
    "returns the HTML to insert as a str, which is inserted unchecked; when it raises an\n"
    "Exception or returns anything else, the source is inserted escaped instead.\n"
    "\n"
    "symbols maps a symbol name (:name: in the source) to its replacement. A mapped value is\n"
    "inserted unescaped, as trusted output in the target format, so a symbol map must never\n"
    "be built from untrusted input. An unmapped symbol is written as :name:.\n"
    "\n"
    "safe=True writes raw HTML of the source as escaped text. profile names a preset\n"
    "(\"full\", \"article\", \"comment\", \"minimal\") that limits what the document may\n"
    "contain. The keyword-only engine options change the parse and the output; None leaves\n"
    "each at its default.";

const char kToHtmlWithExtensionsDoc[] =
    "to_html_with_extensions(source, extensions, " TOVEL_HTML_PARAMETERS
    "Convert Tovel source to HTML with an explicit (required) extension list.\n"
    "\n"
    "Takes the same mode, renderers and symbols arguments (and the same other arguments) as\n"
    "to_html.";

#undef TOVEL_HTML_PARAMETERS

const char kToHtmlRoadsDoc[] =
    "_to_html_roads(source)\n--\n\n"
    "The two roads of to_html(source) with nothing but the source: the direct-to-HTML fast\n"
    "path's HTML (None when it declines) and the HTML of the parse and render. For tests\n"
    "that compare them.";

}  // namespace tovel::py
