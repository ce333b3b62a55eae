// `parse_json` and `parse`: the document tree of a source in the AST JSON exchange shape, as
// the engine's own JSON text or as the data the standard library's JSON decoder makes of it;
// `render_ast_json`: such text read back into a document and written as canonical source.
#include <Python.h>

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "args.h"
#include "ast_json/reader.h"
#include "ast_json/writer.h"
#include "engine_options.h"
#include "functions.h"
#include "guard.h"
#include "parse/driver.h"
#include "py_ref.h"
#include "common/budgets.h"
#include "render/tovel/writer.h"

namespace tovel::py {
namespace {

constexpr std::array<const char*, 8> kParseNames = {
    "source",
    EngineOptions::kNames[0],
    EngineOptions::kNames[1],
    EngineOptions::kNames[2],
    EngineOptions::kNames[3],
    EngineOptions::kNames[4],
    EngineOptions::kNames[5],
    EngineOptions::kNames[6],
};

struct ParseArguments {
  std::string_view source;
  EngineOptions engine;
};

bool extract(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
             ParseArguments& out) {
  const Signature signature{function, kParseNames, 1, 1};
  std::array<PyObject*, kParseNames.size()> slots{};
  return bind_arguments(signature, args, nargs, kwnames, slots) &&
         convert_str("source", slots[0], out.source) && out.engine.convert(&slots[1]);
}

// The JSON text of the source's tree; positions are on unless the caller switched them off.
// The text spells every use of an abbreviation with its expansion: a tree whose uses would
// repeat more expansion text than the output budget is refused with the budget's text.
std::expected<std::string, std::string> parse_to_json(const ParseArguments& arguments) {
  Options options;
  arguments.engine.apply(options);
  options.positions = arguments.engine.positions.value_or(true);
  const ast::Document document = parse::parse_with_options(arguments.source, options);
  if (auto refusal = common::abbr_budget::repeated_expansion_refusal(document)) {
    return std::unexpected(std::move(*refusal));
  }
  return ast_json::to_json(document);
}

// The JSON text, or null with a ValueError set (the output budget) or the guard's exception.
PyObject* parse_json_text(const ParseArguments& arguments) {
  auto json = guard([&] { return parse_to_json(arguments); });
  if (!json) return raise_guard_failure(json.error());
  if (!*json) {
    PyErr_SetString(PyExc_ValueError, json->error().c_str());
    return nullptr;
  }
  return str_result(**json);
}

}  // namespace

PyObject* parse_json_function(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  ParseArguments arguments;
  if (!extract("parse_json", args, nargs, kwnames, arguments)) return nullptr;
  return parse_json_text(arguments);
}

PyObject* parse_function(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  ParseArguments arguments;
  if (!extract("parse", args, nargs, kwnames, arguments)) return nullptr;
  const Ref json_module = Ref::steal(PyImport_ImportModule("json"));
  if (!json_module) return nullptr;
  const Ref text = Ref::steal(parse_json_text(arguments));
  if (!text) return nullptr;
  const Ref loads = Ref::steal(PyObject_GetAttrString(json_module.get(), "loads"));
  if (!loads) return nullptr;
  return PyObject_CallOneArg(loads.get(), text.get());
}

const char kRenderAstJsonDoc[] =
    "render_ast_json(source)\n--\n\n"
    "Validate an AST JSON document and write canonical Tovel source.";

PyObject* render_ast_json_function(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames) {
  static constexpr std::array<const char*, 1> kNames = {"source"};
  const Signature signature{"render_ast_json", kNames, 1, 1};
  std::array<PyObject*, kNames.size()> slots{};
  std::string_view source;
  if (!bind_arguments(signature, args, nargs, kwnames, slots) ||
      !convert_str("source", slots[0], source)) {
    return nullptr;
  }
  // The reader's refusal, or else the writer's, becomes the text of a ValueError.
  auto written = guard([&]() -> std::expected<std::string, std::string> {
    auto document = ast_json::from_json(source);
    if (!document) return std::unexpected(document.error().message());
    auto text = render_tovel::render_tovel(
        *document, {.first_check = render_tovel::FirstCheck::LightReading});
    if (!text) return std::unexpected(text.error().message());
    return std::move(*text);
  });
  if (!written) return raise_guard_failure(written.error());
  if (!*written) {
    PyErr_SetString(PyExc_ValueError, written->error().c_str());
    return nullptr;
  }
  return str_result(**written);
}

}  // namespace tovel::py
