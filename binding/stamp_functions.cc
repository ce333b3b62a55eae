// `read_stamp` and `needs_review`: a document's provenance stamp, and whether the language
// version it names is older than the one a caller works with.
#include <Python.h>

#include <array>
#include <optional>
#include <string_view>

#include "args.h"
#include "functions.h"
#include "guard.h"
#include "import/stamp.h"
#include "py_ref.h"

namespace tovel::py {

// The first line, up to the "--" and the blank line, is the form CPython splits off as
// `__text_signature__`; the rest becomes `__doc__`. Keep its parameter list in step with the names
// bound in the function below.
const char kReadStampDoc[] =
    "read_stamp(source)\n--\n\n"
    "Read the provenance marker at the end of a Tovel document.\n\n"
    "Returns a dict with \"version\" (the language version the document was last written\n"
    "under) and \"generated_by\" (the tool that wrote it, or None when the marker records no\n"
    "writer), or None when the document carries no marker. None is the normal case for a\n"
    "hand-written document and means the provenance is unknown, not that it is current.";

const char kNeedsReviewDoc[] =
    "needs_review(source, current_version=None)\n--\n\n"
    "Tell whether a document was last processed under an older version of the language than\n"
    "this engine targets, so that the behaviour changes between the two are worth reviewing.\n\n"
    "An unstamped document answers True: its provenance is unknown, and assuming it current is\n"
    "the unsafe direction. current_version compares against another version than the engine's\n"
    "own (\"0.1\").";

// Returns a new reference, or null with a Python exception set. A missing marker is an ordinary
// result, `None`, and not an error.
PyObject* read_stamp_function(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  static constexpr std::array<const char*, 1> kNames = {"source"};
  const Signature signature{"read_stamp", kNames, 1, 1};
  std::array<PyObject*, kNames.size()> slots{};
  std::string_view source;
  if (!bind_arguments(signature, args, nargs, kwnames, slots) ||
      !convert_str("source", slots[0], source)) {
    return nullptr;
  }
  // Two layers come back: the outer one is empty when the guard caught a failure, the inner one
  // when the document has no marker. So `!stamp` raises, while `!*stamp` answers `None`; the outer
  // test must come first.
  auto stamp = guard([&] { return import::read_stamp(source); });
  if (!stamp) return raise_guard_failure(stamp.error());
  if (!*stamp) Py_RETURN_NONE;
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  const Ref version = Ref::steal(str_result((*stamp)->version));
  // `PyDict_SetItemString` takes its own reference to the value, so `version` still has to drop
  // the one it holds.
  if (!version || PyDict_SetItemString(dict.get(), "version", version.get()) < 0) return nullptr;
  // `Py_None` is never null, so a null `generator` below can only mean that making the string
  // failed.
  const Ref generator = (*stamp)->generated_by ? Ref::steal(str_result(*(*stamp)->generated_by))
                                               : Ref::borrow(Py_None);
  if (!generator || PyDict_SetItemString(dict.get(), "generated_by", generator.get()) < 0) {
    return nullptr;
  }
  // Until this point `dict` owns the dictionary, and each early return above drops it; `release`
  // hands that reference to the caller.
  return dict.release();
}

PyObject* needs_review_function(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
  static constexpr std::array<const char*, 2> kNames = {"source", "current_version"};
  // Both names may be passed by position, and only `source` is required.
  const Signature signature{"needs_review", kNames, 2, 1};
  std::array<PyObject*, kNames.size()> slots{};
  std::string_view source;
  std::optional<std::string_view> current_version;
  if (!bind_arguments(signature, args, nargs, kwnames, slots) ||
      !convert_str("source", slots[0], source) ||
      !convert_optional_str("current_version", slots[1], current_version)) {
    return nullptr;
  }
  auto answer = guard([&] {
    // The engine's own version is used only when the argument is absent; an empty string passed by
    // the caller counts as given and goes to the comparison.
    return import::needs_review(source, current_version.value_or(import::kTargetLanguageVersion));
  });
  if (!answer) return raise_guard_failure(answer.error());
  // `answer` itself tells only whether the guarded call succeeded; the verdict is `*answer`.
  // Testing `answer` here would return True for each document.
  return PyBool_FromLong(*answer ? 1 : 0);
}

}  // namespace tovel::py
