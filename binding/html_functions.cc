// `to_html`: Tovel source to HTML.
#include <Python.h>

#include <array>
#include <string>

#include "args.h"
#include "engine/engine.h"
#include "functions.h"
#include "guard.h"

namespace tovel::py {
namespace {

constexpr std::array<const char*, 1> kToHtmlNames = {"source"};


}  // namespace

PyObject* to_html_function(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  const Signature signature{"to_html", kToHtmlNames, 1, 1};
  std::array<PyObject*, kToHtmlNames.size()> slots{};
  std::string_view source;
  if (!bind_arguments(signature, args, nargs, kwnames, slots) ||
      !convert_str("source", slots[0], source)) {
    return nullptr;
  }
  auto html = guard([&] { return engine::to_html(source); });
  if (!html) return raise_guard_failure(html.error());
  return str_result(*html);
}

}  // namespace tovel::py
