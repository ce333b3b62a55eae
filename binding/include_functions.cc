// `render_with_includes`: Tovel source rendered to one of four targets after its `{{ path }}`
// directives are expanded from files below a containment root the caller names.
//
// The one module function that reads files. The root is checked (absolute, then resolved on
// the file system) before anything else is read, and the engine's file-system resolver reads
// only below it. Include problems never raise: they come back as warnings and dependency
// records beside the output.
//
// Errors, in this order: argument conversion (parameter order), the target, the mode and the
// renderer keys, the symbols, the root (relative, then unresolvable), the extension names and
// options, the profile name, the profile's refusal of the document, then a tree too deep for
// the target's writer.
#include <Python.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "args.h"
#include "base/quoted.h"
#include "engine/with_includes.h"
#include "engine_options.h"
#include "extension_list.h"
#include "functions.h"
#include "guard.h"
#include "includes/resolver.h"
#include "py_ref.h"
#include "render_options.h"

namespace tovel::py {
namespace {

// The five limits, in signature order.
constexpr std::array<const char*, 5> kIncludeLimitNames = {
    "max_file_bytes", "max_depth", "max_bytes", "max_resolver_calls", "max_warnings",
};

// extract reads the slots by number, so this order is fixed: 0 to 10 are source to allow_absolute,
// 11 to 15 the limits, 16 extension_options and 17 to 23 the engine options. A name put in the
// middle moves the index of those after it.
constexpr std::array<const char*, 24> kIncludeNames = {
    "source",
    "include_root",
    "target",
    "extensions",
    "mode",
    "renderers",
    "symbols",
    "safe",
    "profile",
    "source_path",
    "allow_absolute",
    kIncludeLimitNames[0],
    kIncludeLimitNames[1],
    kIncludeLimitNames[2],
    kIncludeLimitNames[3],
    kIncludeLimitNames[4],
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
constexpr std::size_t kIncludePositional = 9;

// The views and object pointers own nothing, so the struct must not outlive the module call whose
// arguments it was filled from. The defaults of target and mode stand when their slots are null,
// since extract then skips the conversion.
struct IncludeArguments {
  std::string_view source;
  std::string_view include_root;
  std::string_view target = "html";
  std::optional<std::vector<std::string>> extensions;
  std::string_view mode = "interactive";
  PyObject* renderers = nullptr;
  PyObject* symbols = nullptr;
  bool safe = false;
  std::optional<std::string_view> profile;
  std::optional<std::string_view> source_path;
  bool allow_absolute = false;
  // In the order of kIncludeLimitNames; render_with_includes reads them by index, from 0 for
  // max_file_bytes to 4 for max_warnings. An empty entry means not given, which differs from a
  // given 0.
  std::array<std::optional<std::uint64_t>, 5> limits;
  PyObject* extension_options = nullptr;
  EngineOptions engine;
};

// An int from 0 to 2^64 - 1 read through the host's index conversion; None (or left out) is
// absent. A value that is no integer raises TypeError naming the parameter; a negative or too
// large one the host's OverflowError.
bool convert_optional_limit(const char* name, PyObject* value, std::optional<std::uint64_t>& out) {
  out.reset();
  if (value == nullptr || value == Py_None) return true;
  Ref index = Ref::steal(PyNumber_Index(value));
  if (!index) {
    // Only a TypeError is reworded to name the parameter; another exception raised by the object's
    // own __index__ passes through as it is.
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      PyErr_SetString(PyExc_TypeError,
                      fmt::format("argument '{}': '{}' object cannot be interpreted as an integer",
                                  name, Py_TYPE(value)->tp_name)
                          .c_str());
    }
    return false;
  }
  const unsigned long long number = PyLong_AsUnsignedLongLong(index.get());
  // The all-ones value is both the error return and a legal number, so the pending exception
  // decides: 18446744073709551615 is accepted, while -1 and 18446744073709551616 arrive here with
  // OverflowError set.
  if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = static_cast<std::uint64_t>(number);
  return true;
}

// Converts in signature order and stops at the first failure, so with several bad arguments the
// leftmost in the signature is reported. Whether the target, the mode and the root are acceptable
// is decided later, in render_with_includes.
bool extract(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, IncludeArguments& out) {
  const Signature signature{"render_with_includes", kIncludeNames, kIncludePositional, 2};
  std::array<PyObject*, kIncludeNames.size()> slots{};
  if (!bind_arguments(signature, args, nargs, kwnames, slots) ||
      !convert_str("source", slots[0], out.source) ||
      !convert_str("include_root", slots[1], out.include_root)) {
    return false;
  }
  if (slots[2] != nullptr && !convert_str("target", slots[2], out.target)) return false;
  if (!convert_optional_str_sequence("extensions", slots[3], out.extensions)) return false;
  if (slots[4] != nullptr && !convert_str("mode", slots[4], out.mode)) return false;
  if (!convert_optional_dict("renderers", slots[5], out.renderers) ||
      !convert_optional_dict("symbols", slots[6], out.symbols) ||
      !convert_bool("safe", slots[7], out.safe) ||
      !convert_optional_str("profile", slots[8], out.profile) ||
      !convert_optional_str("source_path", slots[9], out.source_path) ||
      !convert_bool("allow_absolute", slots[10], out.allow_absolute)) {
    return false;
  }
  for (std::size_t i = 0; i < kIncludeLimitNames.size(); ++i) {
    if (!convert_optional_limit(kIncludeLimitNames[i], slots[11 + i], out.limits[i])) return false;
  }
  // Slots 17 to 23 were laid out from EngineOptions::kNames in its order, so the converter gets
  // them as one run starting at the address passed.
  return convert_optional_dict("extension_options", slots[16], out.extension_options) &&
         out.engine.convert(&slots[17]);
}

std::optional<engine::RenderTarget> include_target_of(std::string_view target) {
  if (target == "markdown") return engine::RenderTarget::Markdown;
  if (target == "plain") return engine::RenderTarget::Plain;
  if (target == "html") return engine::RenderTarget::Html;
  if (target == "ansi") return engine::RenderTarget::Ansi;
  return std::nullopt;
}

// The callers here drop the false and return nullopt on their own. PyErr_SetString makes its own
// str from the text, so a temporary may be passed.
bool include_value_error(const std::string& text) {
  PyErr_SetString(PyExc_ValueError, text.c_str());
  return false;
}

// The root, canonicalised: absolute, existing (a directory or a file). Nothing, with
// ValueError set, otherwise; nothing is read before the absolute check.
std::optional<std::string> canonical_include_root(std::string_view root) {
  const auto refuse = [&](std::string_view reason) {
    include_value_error(fmt::format("cannot use include root {}: {}", quoted_form(root), reason));
    return std::nullopt;
  };
  // The emptiness test has to come first, since front() on an empty view is undefined. A root such
  // as "docs" is refused here instead of being resolved against the working directory of the
  // process.
  if (root.empty() || root.front() != '/') {
    return refuse(fmt::format("include containment root must be an absolute path, got {}", root));
  }
  // A root holding NUL names no file the system could open.
  if (root.find('\0') != std::string_view::npos) return refuse(std::strerror(EINVAL));
  // The view need not end in NUL, hence the temporary string. With a null second argument realpath
  // allocates its result with malloc, so it is copied and then released with free. Symbolic links
  // and ".." steps are resolved, and a path that does not exist fails.
  char* real = ::realpath(std::string(root).c_str(), nullptr);
  if (real == nullptr) return refuse(std::strerror(errno));
  std::string out(real);
  std::free(real);
  return out;
}

// What the work under the guard hands to the conversion.
struct IncludeResult {
  std::string output;
  // The canonical root, kept so that the conversion can make file names and dependency ids
  // relative to it.
  std::string root;
  std::vector<includes::IncludeWarning> warnings;
  std::vector<includes::IncludeDependency> dependencies;
  std::uint64_t suppressed_warnings = 0;
};

// Nothing (with the exception set) on a Python error.
std::optional<IncludeResult> render_with_includes(const IncludeArguments& arguments) {
  // The steps run in the order in which errors are to be reported, so moving one changes which
  // exception a call with two faults raises. An unknown target, for example, is reported even if
  // the root does not exist.
  const std::optional<engine::RenderTarget> target = include_target_of(arguments.target);
  if (!target) {
    include_value_error(fmt::format(
        "unknown tovel render target: {} (supported: \"html\", \"markdown\", \"plain\", \"ansi\")",
        quoted_form(arguments.target)));
    return std::nullopt;
  }
  RenderMode mode = RenderMode::Interactive;
  StaticRenderers renderers;
  std::vector<std::pair<std::string, std::string>> symbols;
  if (!resolve_mode_and_renderers(arguments.mode, arguments.renderers, mode, renderers) ||
      !build_symbols(arguments.symbols, symbols)) {
    return std::nullopt;
  }
  std::optional<std::string> root = canonical_include_root(arguments.include_root);
  if (!root) return std::nullopt;
  // From Python there is always a file-size cap.
  const includes::FileSystemResolver resolver(*root, arguments.limits[0].value_or(4194304),
                                              arguments.allow_absolute);
  // An absent limit is passed on as absent, not as a number; only max_file_bytes is settled in
  // this function, at 4 * 1024 * 1024 = 4194304 bytes.
  includes::IncludeOptions include_options;
  include_options.max_depth = arguments.limits[1];
  include_options.max_bytes = arguments.limits[2];
  include_options.max_resolver_calls = arguments.limits[3];
  include_options.max_warnings = arguments.limits[4];
  if (arguments.source_path) include_options.source_path = std::string(*arguments.source_path);
  // A plain pointer to the local resolver, which is declared earlier in the function and so
  // outlives the expansion below.
  include_options.resolver = &resolver;

  // Gives the conditional below an lvalue of the same type on both sides, so no vector is copied.
  // None and an empty sequence thus lead to the same call.
  static const std::vector<std::string> kNoNames;
  BoxedExtensions extensions;
  if (!boxed_extensions(arguments.extensions ? *arguments.extensions : kNoNames,
                        arguments.extension_options, extensions)) {
    return std::nullopt;
  }
  // renderers and symbols are moved from here and must not be read afterwards; mode is still
  // needed below.
  std::optional<Options> options =
      build_render_options(mode, std::move(renderers), extensions, std::move(symbols),
                           arguments.safe, arguments.profile, arguments.engine);
  if (!options) return std::nullopt;
  // Static mode counts in the preparation only for the html target: markdown with
  // RenderMode::Static gives static_mode false and html false.
  const bool html = *target == engine::RenderTarget::Html;
  auto prepared = engine::prepare_doc_with_includes(
      arguments.source, *options, include_options,
      {.static_mode = html && mode == RenderMode::Static, .html = html});
  if (!prepared) {
    include_value_error(prepared.error().message());
    return std::nullopt;
  }
  // Consumes only the document; the warnings, the dependencies and the count stay in prepared
  // until the return below. A failure here drops them, as the caller then gets a ValueError and no
  // dict.
  auto output = engine::render_prepared(std::move(prepared->document), *options, *target);
  if (!output) {
    include_value_error(output.error().message());
    return std::nullopt;
  }
  return IncludeResult{std::move(*output), std::move(*root), std::move(prepared->warnings),
                       std::move(prepared->dependencies), prepared->suppressed_warnings};
}

// Takes over the caller's reference to value, on failure too: PyDict_SetItemString adds a
// reference of its own, so the one passed in is dropped after it. A null value means that making
// it failed with the exception set, which lets callers nest the maker in the call.
bool put_include_item(PyObject* dict, const char* key, PyObject* value) {
  if (value == nullptr) return false;
  const int failed = PyDict_SetItemString(dict, key, value);
  Py_DECREF(value);
  return failed == 0;
}

PyObject* include_optional_str(const std::optional<std::string>& text) {
  if (!text) Py_RETURN_NONE;
  return str_result(*text);
}

// The list is made at full length with empty slots. CPython accepts these when it destroys a
// half-filled list, so the loop may return early and leave the cleanup to the Ref.
PyObject* include_warnings_list(const IncludeResult& result) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(result.warnings.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < result.warnings.size(); ++i) {
    const includes::IncludeWarning& warning = result.warnings[i];
    Ref item = Ref::steal(PyDict_New());
    std::optional<std::string> file;
    if (warning.file) file = includes::root_relative(result.root, *warning.file);
    // The tests run from left to right: without a dict no value is made, and the first failure
    // stops the rest with its exception still set.
    if (!item ||
        !put_include_item(item.get(), "rule", str_result(includes::rule_id(warning.rule))) ||
        !put_include_item(item.get(), "message", str_result(warning.message)) ||
        !put_include_item(item.get(), "file", include_optional_str(file))) {
      return nullptr;
    }
    // PyList_SET_ITEM steals the reference, so item has to give it up with release; otherwise the
    // dict would be freed while the list still points at it.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list.release();
}

// Works like include_warnings_list. Without a denial the key is still there, with None, so each
// dict has the same three keys.
PyObject* include_dependencies_list(const IncludeResult& result) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(result.dependencies.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < result.dependencies.size(); ++i) {
    const includes::IncludeDependency& dependency = result.dependencies[i];
    Ref item = Ref::steal(PyDict_New());
    std::optional<std::string> denial;
    if (dependency.denial) denial = std::string(includes::denial_text(*dependency.denial));
    if (!item ||
        !put_include_item(item.get(), "id",
                          str_result(includes::root_relative(result.root, dependency.id))) ||
        !put_include_item(item.get(), "resolved", PyBool_FromLong(dependency.resolved ? 1 : 0)) ||
        !put_include_item(item.get(), "denial", include_optional_str(denial))) {
      return nullptr;
    }
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list.release();
}

// Python dicts keep insertion order, so the chain also fixes the order of the keys. The nested
// lists come as new references that put_include_item takes over; after a failure the dict is
// released with what it holds so far.
PyObject* include_result_dict(const IncludeResult& result) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict || !put_include_item(dict.get(), "output", str_result(result.output)) ||
      !put_include_item(dict.get(), "warnings", include_warnings_list(result)) ||
      !put_include_item(dict.get(), "suppressed_warnings",
                        PyLong_FromUnsignedLongLong(result.suppressed_warnings)) ||
      !put_include_item(dict.get(), "dependencies", include_dependencies_list(result))) {
    return nullptr;
  }
  return dict.release();
}

}  // namespace

// Converts the arguments, does the work under the guard and then builds the dict. The guard's
// result holds an optional, so there are three outcomes: a failure caught by the guard, an empty
// optional with the Python exception already set, and a result to convert.
PyObject* render_with_includes_function(PyObject* /*module*/, PyObject* const* args,
                                        Py_ssize_t nargs, PyObject* kwnames) {
  IncludeArguments arguments;
  if (!extract(args, nargs, kwnames, arguments)) return nullptr;
  auto result = guard([&] { return render_with_includes(arguments); });
  if (!result) return raise_guard_failure(result.error());
  if (!*result) return nullptr;  // a Python error, already set
  return include_result_dict(**result);
}

// The "*" in the signature stands after the ninth parameter and has to agree with
// kIncludePositional, as the order of the names has to agree with kIncludeNames.
const char kRenderWithIncludesDoc[] =
    "render_with_includes(source, include_root, target=\"html\", extensions=None, "
    "mode=\"interactive\", renderers=None, symbols=None, safe=False, profile=None, *, "
    "source_path=None, allow_absolute=False, max_file_bytes=None, max_depth=None, "
    "max_bytes=None, max_resolver_calls=None, max_warnings=None, extension_options=None, "
    "lowercase_heading_ids=None, positions=None, sections=None, source_lines=None, "
    "mention_url=None, tag_url=None, profile_base_host=None)\n--\n\n"
    "Render Tovel source with `{{ path }}` includes expanded from disk.\n"
    "\n"
    "include_root is the containment root: it must be an absolute path (a relative root raises\n"
    "ValueError) of an existing directory or file. Includes are read only from below it: a\n"
    "target, a symbolic link or a special file that leads elsewhere is refused.\n"
    "\n"
    "source_path is the identity of the document in source: relative includes in it resolve\n"
    "against its directory, and warnings raised in it name it. It is absolute, or relative to\n"
    "include_root.\n"
    "\n"
    "target is \"html\", \"markdown\", \"plain\" or \"ansi\"; the other arguments before the\n"
    "limits are those of to_html. allow_absolute permits absolute include paths.\n"
    "max_file_bytes (default 4194304), max_depth (16), max_bytes (the larger of 8 times the\n"
    "source length in bytes and 1048576), max_resolver_calls (1000) and max_warnings (100)\n"
    "limit the expansion.\n"
    "\n"
    "Returns a dict:\n"
    "  \"output\": the rendered document;\n"
    "  \"warnings\": a list of dicts with \"rule\" (an include rule id such as "
    "\"include-cycle\"),\n"
    "      \"message\" and \"file\" (the file being expanded, relative to the root, or None in\n"
    "      the root document when no source_path was given);\n"
    "  \"suppressed_warnings\": how many warnings past max_warnings were not listed;\n"
    "  \"dependencies\": a list of dicts, one per include target in first-encounter order, with\n"
    "      \"id\" (relative to the root), \"resolved\" (the target was read and is text) and\n"
    "      \"denial\" (None, or why it was refused: \"outside-root\", \"not-found\",\n"
    "      \"no-root\", \"include-denied\", \"include-unresolved\").\n"
    "\n"
    "Include problems never raise: they come back as warnings and dependency records.";

}  // namespace tovel::py
