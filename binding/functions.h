// The module's functions, each defined beside the code it shares with its siblings and
// registered by the module's table in its fixed order.
#pragma once

#include <Python.h>

namespace tovel::py {

// Documented in the module's table, or by the doc strings beside them.
PyObject* to_html_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames);
// Unlike `to_html`, a call without `extensions`, or with None for it, is refused with a
// `TypeError`. It also builds the option record even when it asks only for defaults, so it never
// takes the engine's plain entry.
PyObject* to_html_with_extensions_function(PyObject* module, PyObject* const* args,
                                           Py_ssize_t nargs, PyObject* kwnames);
// Runs both roads on the source under one guard and returns a pair: the fast path's HTML, or None
// when that path declines, then the HTML of the parse. A defect in either road fails the whole
// call.
PyObject* to_html_roads_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames);
// `extern` is needed because a const array at namespace scope otherwise has internal linkage; a
// source file that defines one must include this header, or other files cannot link to it.
extern const char kToHtmlDoc[];
extern const char kToHtmlWithExtensionsDoc[];
extern const char kToHtmlRoadsDoc[];
// As in the other declarations, `nargs` counts positional arguments only. Keyword values follow
// them in `args`, named in order by `kwnames`, which is null when there are none: `to_html(s,
// safe=True)` arrives as nargs 1, args {s, True}, kwnames ("safe",).
PyObject* to_plain_text_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames);
PyObject* to_ansi_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames);
extern const char kToPlainTextDoc[];
extern const char kToAnsiDoc[];
PyObject* to_markdown_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames);
extern const char kToMarkdownDoc[];
PyObject* parse_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames);
PyObject* parse_json_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames);
PyObject* to_tovel_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames);
extern const char kRenderAstJsonDoc[];
PyObject* render_ast_json_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames);
extern const char kToTovelDoc[];
// Parsing and formatting both run under the guard, so a defect in either becomes an exception;
// scripting counts as enabled unless the caller turns it off.
PyObject* html_tree_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames);
extern const char kHtmlTreeDoc[];
PyObject* markdown_events_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames);
PyObject* markdown_html_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames);
extern const char kMarkdownEventsDoc[];
extern const char kMarkdownHtmlDoc[];
PyObject* render_with_includes_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                        PyObject* kwnames);
extern const char kRenderWithIncludesDoc[];
PyObject* read_stamp_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames);
PyObject* needs_review_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames);
extern const char kReadStampDoc[];
extern const char kNeedsReviewDoc[];
PyObject* lint_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames);
extern const char kLintDoc[];
// The references in `args` are borrowed for the length of the call.
PyObject* from_html_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames);
extern const char kFromHtmlDoc[];
PyObject* from_markdown_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames);
extern const char kFromMarkdownDoc[];

}  // namespace tovel::py
