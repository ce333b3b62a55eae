// `to_markdown`: Tovel source to CommonMark with GFM tables.
//
// A call that asks for nothing beyond the defaults goes to the engine's plain `to_markdown`
// (a parse with positions on); every other call builds an option record and goes through
// `try_to_markdown_with_options`. Errors, in this order: argument conversion (parameter
// order), the extension names and options, the profile name, then the profile's refusal.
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

constexpr std::array<const char*, 11> kToMarkdownNames = {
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
constexpr std::size_t kToMarkdownPositional = 3;

struct MarkdownArguments {
  std::string_view source;
  std::optional<std::vector<std::string>> extensions;
  std::optional<std::string_view> profile;
  PyObject* extension_options = nullptr;  // borrowed dict, or null
  EngineOptions engine;
};

bool extract(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, MarkdownArguments& out) {
  const Signature signature{"to_markdown", kToMarkdownNames, kToMarkdownPositional, 1};
  std::array<PyObject*, kToMarkdownNames.size()> slots{};
  return bind_arguments(signature, args, nargs, kwnames, slots) &&
         convert_str("source", slots[0], out.source) &&
         convert_optional_str_sequence("extensions", slots[1], out.extensions) &&
         convert_optional_str("profile", slots[2], out.profile) &&
         convert_optional_dict("extension_options", slots[3], out.extension_options) &&
         out.engine.convert(&slots[4]);
}

// An empty extension list counts as not given; an empty `extension_options` dict or an engine
// option given with its default value counts as given.
bool takes_plain_road(const MarkdownArguments& arguments) {
  return (!arguments.extensions || arguments.extensions->empty()) &&
         arguments.extension_options == nullptr && !arguments.profile &&
         arguments.engine == EngineOptions{};
}

// The option road. Nothing (with the exception set) on a Python error.
std::optional<std::string> render(const MarkdownArguments& arguments) {
  static const std::vector<std::string> kNoNames;
  BoxedExtensions extensions;
  if (!boxed_extensions(arguments.extensions ? *arguments.extensions : kNoNames,
                        arguments.extension_options, extensions)) {
    return std::nullopt;
  }
  Options options;
  options = std::move(options).with_renderers(StaticRenderers{});
  for (const auto& extension : extensions) options = std::move(options).with_extension(*extension);
  if (arguments.profile) {
    std::optional<profile::Profile> preset = parse_profile(*arguments.profile);
    if (!preset) return std::nullopt;
    options = std::move(options).with_profile(std::move(*preset));
  }
  arguments.engine.apply(options);
  auto markdown = engine::try_to_markdown_with_options(arguments.source, options);
  if (!markdown) {
    PyErr_SetString(PyExc_ValueError, markdown.error().message().c_str());
    return std::nullopt;
  }
  return std::move(*markdown);
}

}  // namespace

PyObject* to_markdown_function(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  MarkdownArguments arguments;
  if (!extract(args, nargs, kwnames, arguments)) return nullptr;
  auto markdown = guard([&]() -> std::optional<std::string> {
    if (takes_plain_road(arguments)) return engine::to_markdown(arguments.source);
    return render(arguments);
  });
  if (!markdown) return raise_guard_failure(markdown.error());
  if (!*markdown) return nullptr;  // a Python error, already set
  return str_result(**markdown);
}

const char kToMarkdownDoc[] =
    "to_markdown(source, extensions=None, profile=None, *, extension_options=None, "
    "lowercase_heading_ids=None, positions=None, sections=None, source_lines=None, "
    "mention_url=None, tag_url=None, profile_base_host=None)\n--\n\n"
    "Convert Tovel source to Markdown.";

}  // namespace tovel::py
