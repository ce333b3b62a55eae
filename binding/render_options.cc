#include "render_options.h"

#include <fmt/format.h>

#include "args.h"
#include "base/quoted.h"
#include "guard.h"
#include "profile/profile.h"
#include "py_ref.h"

namespace tovel::py {
namespace {

bool value_error(const std::string& text) {
  PyErr_SetString(PyExc_ValueError, text.c_str());
  return false;
}

// The diagram keys each in the quoted form, joined by ", ".
std::string quoted_diagram_keys() {
  std::string out;
  for (std::string_view key : kDiagramKeys) {
    if (!out.empty()) out += ", ";
    append_quoted_form(out, key);
  }
  return out;
}

// A shared strong reference to a callback's Python object. `std::function` copies what it
// holds, so each copy takes a reference of its own; all of them are released with the option
// record, under the interpreter lock that the whole call holds.
class CallbackObject {
 public:
  explicit CallbackObject(PyObject* object) : object_(Ref::borrow(object)) {}
  CallbackObject(const CallbackObject& other) : object_(Ref::borrow(other.object_.get())) {}
  CallbackObject& operator=(const CallbackObject&) = delete;
  CallbackObject(CallbackObject&&) noexcept = default;
  PyObject* get() const { return object_.get(); }

 private:
  Ref object_;
};

// Attaches to the interpreter for one callback call. The call already holds the lock, so this
// only nests; it keeps a callback safe should it ever be reached from elsewhere.
class InterpreterAttachment {
 public:
  InterpreterAttachment() : state_(PyGILState_Ensure()) {}
  ~InterpreterAttachment() { PyGILState_Release(state_); }
  InterpreterAttachment(const InterpreterAttachment&) = delete;
  InterpreterAttachment& operator=(const InterpreterAttachment&) = delete;

 private:
  PyGILState_STATE state_;
};

// After a callback failed with the exception now set: an `Exception` is dropped, so that the
// caller inserts the escaped source. Anything else (KeyboardInterrupt, SystemExit,
// GeneratorExit, ...) asks the program to stop, which a renderer has no business hiding: it
// leaves the engine as a C++ exception and is raised again by the guard.
void drop_callback_exception() {
  if (PyErr_ExceptionMatches(PyExc_Exception)) {
    PyErr_Clear();
    return;
  }
  throw PythonInterrupt::fetch();
}

// The HTML of a callback's answer (a new reference or null when the call raised): a str as it
// stands, anything else (or a failed call) the escaped source.
std::string callback_answer(PyObject* answer, std::string_view source) {
  const Ref owned = Ref::steal(answer);
  if (owned && PyUnicode_Check(owned.get())) {
    Py_ssize_t size = 0;
    if (const char* text = PyUnicode_AsUTF8AndSize(owned.get(), &size)) {
      return std::string(text, static_cast<std::size_t>(size));
    }
  }
  if (PyErr_Occurred() != nullptr) drop_callback_exception();
  return escape_html(source);
}

Ref source_str(std::string_view source) {
  return Ref::steal(
      PyUnicode_FromStringAndSize(source.data(), static_cast<Py_ssize_t>(source.size())));
}

}  // namespace

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

DiagramRenderer wrap_diagram(PyObject* callable) {
  return [object = CallbackObject(callable)](std::string_view source) -> std::string {
    const InterpreterAttachment attached;
    const Ref text = source_str(source);
    if (!text) return callback_answer(nullptr, source);
    return callback_answer(PyObject_CallOneArg(object.get(), text.get()), source);
  };
}

MathRenderer wrap_math(PyObject* callable) {
  return [object = CallbackObject(callable)](std::string_view tex, bool display) -> std::string {
    const InterpreterAttachment attached;
    const Ref text = source_str(tex);
    if (!text) return callback_answer(nullptr, tex);
    PyObject* arguments[] = {text.get(), display ? Py_True : Py_False};
    return callback_answer(PyObject_Vectorcall(object.get(), arguments, 2, nullptr), tex);
  };
}

bool resolve_mode_and_renderers(std::string_view mode_text, PyObject* renderers, RenderMode& mode,
                                StaticRenderers& callbacks) {
  if (mode_text == "static") {
    mode = RenderMode::Static;
  } else if (mode_text == "interactive") {
    mode = RenderMode::Interactive;
  } else {
    return value_error(
        fmt::format("unknown tovel render mode: {} (supported: \"interactive\", \"static\")",
                    quoted_form(mode_text)));
  }
  callbacks = StaticRenderers{};
  if (renderers == nullptr) return true;
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(renderers, &position, &key, &value)) {
    if (!PyUnicode_Check(key)) return raise_wrong_type(key, "str");
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(key, &size);
    if (data == nullptr) return false;
    const std::string_view name(data, static_cast<std::size_t>(size));
    if (name == "math") {
      callbacks.math = wrap_math(value);
      continue;
    }
    bool is_diagram = false;
    for (std::string_view diagram : kDiagramKeys) is_diagram = is_diagram || diagram == name;
    if (!is_diagram) {
      return value_error(fmt::format("unknown renderer key: {} (supported: \"math\", {})",
                                     quoted_form(name), quoted_diagram_keys()));
    }
    callbacks.diagrams.insert_or_assign(std::string(name), wrap_diagram(value));
  }
  return true;
}

bool build_symbols(PyObject* symbols, std::vector<std::pair<std::string, std::string>>& pairs) {
  pairs.clear();
  if (symbols == nullptr) return true;
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(symbols, &position, &key, &value)) {
    if (!PyUnicode_Check(key)) return raise_wrong_type(key, "str");
    Py_ssize_t key_size = 0;
    const char* key_data = PyUnicode_AsUTF8AndSize(key, &key_size);
    if (key_data == nullptr) return false;
    if (!PyUnicode_Check(value)) return raise_wrong_type(value, "str");
    Py_ssize_t value_size = 0;
    const char* value_data = PyUnicode_AsUTF8AndSize(value, &value_size);
    if (value_data == nullptr) return false;
    pairs.emplace_back(std::string(key_data, static_cast<std::size_t>(key_size)),
                       std::string(value_data, static_cast<std::size_t>(value_size)));
  }
  return true;
}

std::optional<profile::Profile> parse_profile(std::string_view name) {
  if (name == "full") return profile::full();
  if (name == "article") return profile::article();
  if (name == "comment") return profile::comment();
  if (name == "minimal") return profile::minimal();
  value_error(fmt::format(
      "unknown tovel profile: {} (supported: \"full\", \"article\", \"comment\", \"minimal\")",
      quoted_form(name)));
  return std::nullopt;
}

std::optional<Options> build_render_options(
    RenderMode mode, StaticRenderers renderers, const BoxedExtensions& extensions,
    std::vector<std::pair<std::string, std::string>> symbols, bool safe,
    std::optional<std::string_view> profile, const EngineOptions& engine) {
  Options options;
  options.static_mode = mode == RenderMode::Static;
  options = std::move(options).with_renderers(std::move(renderers));
  for (const auto& extension : extensions) options = std::move(options).with_extension(*extension);
  for (auto& [name, value] : symbols) {
    options.symbols.insert_or_assign(std::move(name), std::move(value));
  }
  if (safe) options.raw_html = false;
  if (profile) {
    std::optional<profile::Profile> preset = parse_profile(*profile);
    if (!preset) return std::nullopt;
    options = std::move(options).with_profile(std::move(*preset));
  }
  engine.apply(options);
  return options;
}

}  // namespace tovel::py
