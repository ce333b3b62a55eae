// The `tovel` module: start-up and the table of functions.
//
// The documented functions are registered in the module's fixed order (callers can see it in
// the module's namespace), the private test hooks after them.
#include <Python.h>

#include "args.h"
#include "base/panic.h"
#include "extension/registry.h"
#include "functions.h"
#include "guard.h"
#include "py_ref.h"

namespace tovel::py {
namespace {

// Makes a panic happen inside guard(), so that it comes back as an error value instead of
// unwinding into the interpreter's C frames; raise_guard_failure() then sets the Python exception
// and its result is returned. The None at the end is reached only if guard() reports success.
PyObject* panic_probe(PyObject* /*module*/, PyObject* /*unused*/) {
  auto result = guard([] { panic("deliberate panic from the Tovel extension panic probe"); });
  if (!result) {
    return raise_guard_failure(result.error());
  }
  Py_RETURN_NONE;
}

// The registry's keys, read at each call into a new list.
PyObject* extensions_function(PyObject* /*module*/, PyObject* /*unused*/) {
  auto names = guard([] { return extension::keys(); });
  if (!names) return raise_guard_failure(names.error());
  // The list starts with its full length but with null slots, so each slot must be filled before
  // Python code can see it. On an early return the Ref drops the part-filled list, which CPython
  // can free with slots still null.
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(names->size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < names->size(); ++i) {
    PyObject* name = str_result((*names)[i]);
    if (name == nullptr) return nullptr;
    // Steals the reference to `name`, which is why that is a raw pointer and not a Ref: a second
    // owner would release it twice. The macro does not release an old slot value, which is fine
    // here because each slot is written once.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), name);
  }
  return list.release();
}

// `name` must be a string literal, since it is joined to the text by literal concatenation.
// CPython takes the part up to the "--" line as the function's text signature and leaves the rest
// as its docstring. The signature is only descriptive: extract() binds the arguments through
// kParseNames, so a changed keyword has to be changed in both places.
#define TOVEL_PARSE_SIGNATURE(name)                                              \
  name "(source, *, lowercase_heading_ids=None, positions=None, sections=None, " \
       "source_lines=None, mention_url=None, tag_url=None, profile_base_host=None)\n--\n\n"

// The METH_FASTCALL | METH_KEYWORDS functions take four parameters where PyCFunction has two,
// hence the cast, which goes through void (*)(). The cast hides any mismatch from the compiler, so
// the flags must agree with the real parameter list. The function objects keep pointers into this
// table, so it needs static storage, and the all-null entry marks its end.
PyMethodDef module_methods[] = {
    {"to_html", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(to_html_function)),
     METH_FASTCALL | METH_KEYWORDS, kToHtmlDoc},
    {"to_html_with_extensions",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(to_html_with_extensions_function)),
     METH_FASTCALL | METH_KEYWORDS, kToHtmlWithExtensionsDoc},
    {"to_markdown",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(to_markdown_function)),
     METH_FASTCALL | METH_KEYWORDS, kToMarkdownDoc},
    {"to_plain_text",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(to_plain_text_function)),
     METH_FASTCALL | METH_KEYWORDS, kToPlainTextDoc},
    {"to_ansi", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(to_ansi_function)),
     METH_FASTCALL | METH_KEYWORDS, kToAnsiDoc},
    {"to_tovel", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(to_tovel_function)),
     METH_FASTCALL | METH_KEYWORDS, kToTovelDoc},
    {"render_ast_json",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(render_ast_json_function)),
     METH_FASTCALL | METH_KEYWORDS, kRenderAstJsonDoc},
    {"from_html", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(from_html_function)),
     METH_FASTCALL | METH_KEYWORDS, kFromHtmlDoc},
    {"from_markdown",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(from_markdown_function)),
     METH_FASTCALL | METH_KEYWORDS, kFromMarkdownDoc},
    {"extensions", extensions_function, METH_NOARGS,
     "extensions()\n--\n\n"
     "Return the list of supported extension names.\n"
     "\n"
     "The list is taken from the engine's extension registry at each call, so a new extension\n"
     "is reachable from Python with no list here to update."},
    {"read_stamp",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(read_stamp_function)),
     METH_FASTCALL | METH_KEYWORDS, kReadStampDoc},
    {"needs_review",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(needs_review_function)),
     METH_FASTCALL | METH_KEYWORDS, kNeedsReviewDoc},
    {"parse", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_function)),
     METH_FASTCALL | METH_KEYWORDS,
     TOVEL_PARSE_SIGNATURE("parse") "Parse Tovel source and return its AST as Python data (dicts "
                                    "and lists)."},
    {"parse_json", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_json_function)),
     METH_FASTCALL | METH_KEYWORDS,
     TOVEL_PARSE_SIGNATURE("parse_json") "Parse Tovel source and return its AST as a JSON "
                                         "string.\n\n"
                                         "Node positions are filled unless positions=False is "
                                         "passed."},
    {"lint", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(lint_function)),
     METH_FASTCALL | METH_KEYWORDS, kLintDoc},
    {"render_with_includes",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(render_with_includes_function)),
     METH_FASTCALL | METH_KEYWORDS, kRenderWithIncludesDoc},
    {"_panic_probe", panic_probe, METH_NOARGS,
     "_panic_probe()\n--\n\n"
     "Panic inside the module on purpose, to observe how a defect reaches Python as "
     "EnginePanicError."},
    // Not one of the module's documented functions: the tests compare the fast path with it.
    {"_to_html_roads",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(to_html_roads_function)),
     METH_FASTCALL | METH_KEYWORDS, kToHtmlRoadsDoc},
    // Not documented either: the HTML parser's tree for the differential tests.
    {"_html_tree", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(html_tree_function)),
     METH_FASTCALL | METH_KEYWORDS, kHtmlTreeDoc},
    // Not documented either: the tests compare the CommonMark parser with a reference reader.
    {"_markdown_events",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(markdown_events_function)),
     METH_FASTCALL | METH_KEYWORDS, kMarkdownEventsDoc},
    {"_markdown_html",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(markdown_html_function)),
     METH_FASTCALL | METH_KEYWORDS, kMarkdownHtmlDoc},
    {nullptr, nullptr, 0, nullptr},
};

#undef TOVEL_PARSE_SIGNATURE

// The size of -1 says that the module keeps its state in globals and has no per-module block. The
// method slot, first of the nulls, stays empty because run_module_body() adds the functions
// itself, after the version and the exception type.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "tovel", "", -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The module body; each step runs only when the previous one succeeded.
bool run_module_body(PyObject* module) {
  if (PyModule_AddStringConstant(module, "__version__", "0.1.8") < 0) {
    return false;
  }
  // Runs before the functions are added below, so none of them can be called through this module
  // ahead of the hook.
  install_panic_hook();
  PyObject* panic_type = ensure_engine_panic_error_type();
  if (panic_type == nullptr) {
    return false;
  }
  // Takes a reference of its own and steals none, so a failure here leaves nothing to hand back.
  if (PyModule_AddObjectRef(module, "EnginePanicError", panic_type) < 0) {
    return false;
  }
  return PyModule_AddFunctions(module, module_methods) == 0;
}

}  // namespace
}  // namespace tovel::py

// The import system looks this symbol up as PyInit_ plus the module name, so it stays outside the
// namespaces and must change along with the name in module_def. Until release(), the Ref owns the
// module, and a failed step frees it and returns null with the exception still set.
PyMODINIT_FUNC PyInit_tovel() {
  tovel::py::Ref module = tovel::py::Ref::steal(PyModule_Create(&tovel::py::module_def));
  if (!module || !tovel::py::run_module_body(module.get())) {
    return nullptr;
  }
  return module.release();
}
