// `_html_tree`: the engine's HTML parse of a text, in the line format of the public html5lib
// test suite. Not one of the module's documented functions: the tests compare the parser with
// a reference implementation through it.
#include <Python.h>

#include <array>
#include <string>
#include <string_view>

#include "args.h"
#include "functions.h"
#include "guard.h"
#include "html5/parser.h"
#include "html5/test_format.h"

namespace tovel::py {

const char kHtmlTreeDoc[] =
    "_html_tree(text, scripting=True)\n--\n\n"
    "Parse text as a whole HTML document and return its tree in the html5lib test format.";

PyObject* html_tree_function(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  static constexpr std::array<const char*, 2> kNames = {"text", "scripting"};
  const Signature signature{"_html_tree", kNames, 2, 1};
  std::array<PyObject*, kNames.size()> slots{};
  std::string_view text;
  bool scripting = true;
  if (!bind_arguments(signature, args, nargs, kwnames, slots) ||
      !convert_str("text", slots[0], text) || !convert_bool("scripting", slots[1], scripting)) {
    return nullptr;
  }
  auto tree = guard([&] {
    const html5::Document document =
        html5::parse(text, scripting ? html5::Scripting::enabled : html5::Scripting::disabled);
    return html5::test_format(document);
  });
  if (!tree) return raise_guard_failure(tree.error());
  return str_result(*tree);
}

}  // namespace tovel::py
