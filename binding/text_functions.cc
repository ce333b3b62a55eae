// `to_plain_text`, `to_ansi` and `to_markdown`: Tovel source to plain text, to ANSI terminal
// text and to Markdown.
//
// One function in three copies that differ only in the engine entries they call. A call that
// asks for nothing beyond the defaults goes to the engine's plain entry (a parse with positions
// on); every other call builds an option record (static mode off, no renderer callbacks) and
// goes through the option entry, whose profile refusal is raised as ValueError.
//
// Errors, in this order: argument conversion (parameter order), the extension names and
// options, the profile name, then the profile's refusal of the document.
#include <Python.h>

#include <array>
#include <expected>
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

constexpr std::array<const char*, 11> kTextTargetNames = {
    "source",
    "extensions",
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
// source, extensions and profile may be passed by position; the rest only by keyword.
constexpr std::size_t kTextTargetPositional = 3;

struct TextTargetArguments {
  std::string_view source;
  std::optional<std::vector<std::string>> extensions;
  std::optional<std::string_view> profile;
  PyObject* extension_options = nullptr;  // borrowed dict, or null
  EngineOptions engine;
};

// The engine entries of one text target.
struct TextTarget {
  const char* function;
  std::string (*plain)(std::string_view);
  std::expected<std::string, profile::ProfileViolationError> (*with_options)(std::string_view,
                                                                             const Options&);
};

bool extract(const TextTarget& target, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
             TextTargetArguments& out) {
  const Signature signature{target.function, kTextTargetNames, kTextTargetPositional, 1};
  std::array<PyObject*, kTextTargetNames.size()> slots{};
  return bind_arguments(signature, args, nargs, kwnames, slots) &&
         convert_str("source", slots[0], out.source) &&
         convert_optional_str_sequence("extensions", slots[1], out.extensions) &&
         convert_optional_str("profile", slots[2], out.profile) &&
         convert_optional_dict("extension_options", slots[3], out.extension_options) &&
         out.engine.convert(&slots[4]);
}

// A call that asks for nothing beyond the defaults: an empty extension list counts as not
// given, but an empty `extension_options` dict or an engine option given with its default
// value counts as given.
bool takes_plain_road(const TextTargetArguments& arguments) {
  return (!arguments.extensions || arguments.extensions->empty()) &&
         arguments.extension_options == nullptr && !arguments.profile &&
         arguments.engine == EngineOptions{};
}

// The option road. Nothing (with the exception set) on a Python error.
std::optional<std::string> render_with_options(const TextTarget& target,
                                               const TextTargetArguments& arguments) {
  static const std::vector<std::string> kNoNames;
  BoxedExtensions extensions;
  if (!boxed_extensions(arguments.extensions ? *arguments.extensions : kNoNames,
                        arguments.extension_options, extensions)) {
    return std::nullopt;
  }
  Options options;
  options.static_mode = false;
  options = std::move(options).with_renderers(StaticRenderers{});
  for (const auto& extension : extensions) options = std::move(options).with_extension(*extension);
  if (arguments.profile) {
    std::optional<profile::Profile> preset = parse_profile(*arguments.profile);
    if (!preset) return std::nullopt;
    options = std::move(options).with_profile(std::move(*preset));
  }
  arguments.engine.apply(options);
  auto text = target.with_options(arguments.source, options);
  if (!text) {
    PyErr_SetString(PyExc_ValueError, text.error().message().c_str());
    return std::nullopt;
  }
  return std::move(*text);
}

PyObject* text_target_function(const TextTarget& target, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  TextTargetArguments arguments;
  if (!extract(target, args, nargs, kwnames, arguments)) return nullptr;
  auto text = guard([&]() -> std::optional<std::string> {
    if (takes_plain_road(arguments)) return target.plain(arguments.source);
    return render_with_options(target, arguments);
  });
  if (!text) return raise_guard_failure(text.error());
  if (!*text) return nullptr;  // a Python error, already set
  return str_result(**text);
}

constexpr TextTarget kPlainTextTarget{"to_plain_text", engine::to_plain_text,
                                      engine::try_to_plain_text_with_options};
constexpr TextTarget kAnsiTarget{"to_ansi", engine::to_ansi, engine::try_to_ansi_with_options};
constexpr TextTarget kMarkdownTarget{"to_markdown", engine::to_markdown,
                                     engine::try_to_markdown_with_options};

}  // namespace

PyObject* to_plain_text_function(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) {
  return text_target_function(kPlainTextTarget, args, nargs, kwnames);
}

PyObject* to_ansi_function(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  return text_target_function(kAnsiTarget, args, nargs, kwnames);
}

PyObject* to_markdown_function(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  return text_target_function(kMarkdownTarget, args, nargs, kwnames);
}

#define TOVEL_TEXT_TARGET_PARAMETERS                                               \
  "(source, extensions=None, profile=None, *, extension_options=None, "            \
  "lowercase_heading_ids=None, positions=None, sections=None, source_lines=None, " \
  "mention_url=None, tag_url=None, profile_base_host=None)\n--\n\n"

const char kToPlainTextDoc[] =
    "to_plain_text" TOVEL_TEXT_TARGET_PARAMETERS "Convert Tovel source to plain text.";

const char kToAnsiDoc[] =
    "to_ansi" TOVEL_TEXT_TARGET_PARAMETERS "Convert Tovel source to ANSI-colored terminal text.";

const char kToMarkdownDoc[] =
    "to_markdown" TOVEL_TEXT_TARGET_PARAMETERS "Convert Tovel source to Markdown.";

#undef TOVEL_TEXT_TARGET_PARAMETERS

}  // namespace tovel::py
