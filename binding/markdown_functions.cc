/*
 * Turns CommonMark text into Python values along two paths that share their argument reading. One
 * path pulls events from the parser one at a time and appends a tuple for each to a list; the
 * other has HTML written and builds a str from it in two passes, first measuring, then filling. A
 * Python callable for broken links is wrapped in a C++ callback, and an exception raised in it
 * leaves the parser as a C++ exception under the guard around the parse. Makers of Python objects
 * return null on failure, and their callers pass that null up.
 */
#define PY_SSIZE_T_CLEAN
// Private hooks over the engine's CommonMark parser, for the tests that compare it with a
// reference reader: `_markdown_events` and `_markdown_html`. Neither is part of the module's
// documented interface.
//
// `options` is one integer of option bits, the bit values of `tovel::commonmark::Option`.
// `broken_link_callback`, when given, is called as f(start, end, link_type, reference) for a
// reference that no definition resolves and may return a (destination, title) pair or None.
#include <Python.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <optional>
#include <string>
#include <string_view>

#include "args.h"
#include "commonmark/html_writer.h"
#include "commonmark/parser.h"
#include "functions.h"
#include "guard.h"
#include "py_ref.h"

namespace tovel::py {
namespace {

namespace cm = tovel::commonmark;

// The names are literals, so the pointers stay valid for good. With no default in the switch a
// compiler can point out an enumerator that has no name here; "?" is left for a value outside the
// enumeration.
const char* tag_name(cm::Tag tag) {
  switch (tag) {
    case cm::Tag::kParagraph:
      return "paragraph";
    case cm::Tag::kHeading:
      return "heading";
    case cm::Tag::kBlockQuote:
      return "block_quote";
    case cm::Tag::kCodeBlock:
      return "code_block";
    case cm::Tag::kHtmlBlock:
      return "html_block";
    case cm::Tag::kList:
      return "list";
    case cm::Tag::kItem:
      return "item";
    case cm::Tag::kFootnoteDefinition:
      return "footnote_definition";
    case cm::Tag::kTable:
      return "table";
    case cm::Tag::kTableHead:
      return "table_head";
    case cm::Tag::kTableRow:
      return "table_row";
    case cm::Tag::kTableCell:
      return "table_cell";
    case cm::Tag::kEmphasis:
      return "emphasis";
    case cm::Tag::kStrong:
      return "strong";
    case cm::Tag::kStrikethrough:
      return "strikethrough";
    case cm::Tag::kSuperscript:
      return "superscript";
    case cm::Tag::kSubscript:
      return "subscript";
    case cm::Tag::kLink:
      return "link";
    case cm::Tag::kImage:
      return "image";
    case cm::Tag::kMetadataBlock:
      return "metadata_block";
    case cm::Tag::kDefinitionList:
      return "definition_list";
    case cm::Tag::kDefinitionListTitle:
      return "definition_list_title";
    case cm::Tag::kDefinitionListDefinition:
      return "definition_list_definition";
  }
  return "?";
}

// Serves both the link payload and the callback's link_type argument, so a changed name shows in
// both.
const char* link_type_name(cm::LinkType type) {
  switch (type) {
    case cm::LinkType::kInline:
      return "inline";
    case cm::LinkType::kReference:
      return "reference";
    case cm::LinkType::kReferenceUnknown:
      return "reference_unknown";
    case cm::LinkType::kCollapsed:
      return "collapsed";
    case cm::LinkType::kCollapsedUnknown:
      return "collapsed_unknown";
    case cm::LinkType::kShortcut:
      return "shortcut";
    case cm::LinkType::kShortcutUnknown:
      return "shortcut_unknown";
    case cm::LinkType::kAutolink:
      return "autolink";
    case cm::LinkType::kEmail:
      return "email";
    case cm::LinkType::kWikiLink:
      return "wiki_link";
  }
  return "?";
}

const char* alignment_name(cm::Alignment a) {
  switch (a) {
    case cm::Alignment::kNone:
      return "none";
    case cm::Alignment::kLeft:
      return "left";
    case cm::Alignment::kCenter:
      return "center";
    case cm::Alignment::kRight:
      return "right";
  }
  return "?";
}

// Presence is passed apart from the text, so an empty id that is present gives "" and an absent
// one None.
PyObject* str_or_none(bool present, std::string_view text) {
  if (!present) Py_RETURN_NONE;
  return str_result(text);
}

// The payload of a start event: a tuple naming the tag, then its fields.
PyObject* start_payload(const cm::Event& e) {
  const char* name = tag_name(e.tag);
  switch (e.tag) {
    // The payload is (name, level, id, classes, attributes). A level 2 heading with no id, class b
    // and an attribute k without a value gives ("heading", 2, None, ("b",), (("k", None),)).
    case cm::Tag::kHeading: {
      Ref classes = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(e.classes.size())));
      if (!classes) return nullptr;
      for (std::size_t i = 0; i < e.classes.size(); ++i) {
        PyObject* s = str_result(e.classes[i]);
        if (s == nullptr) return nullptr;
        // The tuple takes over s. A return before all slots are filled is allowed, because CPython
        // skips the null ones when it destroys the tuple.
        PyTuple_SET_ITEM(classes.get(), static_cast<Py_ssize_t>(i), s);
      }
      Ref attrs = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(e.attributes.size())));
      if (!attrs) return nullptr;
      for (std::size_t i = 0; i < e.attributes.size(); ++i) {
        Ref key = Ref::steal(str_result(e.attributes[i].key));
        Ref value = Ref::steal(
            str_or_none(e.attributes[i].value.has_value(), e.attributes[i].value.value_or("")));
        if (!key || !value) return nullptr;
        // PyTuple_Pack adds its own references, so key and value drop theirs at the end of each
        // turn, whereas pair itself is handed over to attrs.
        PyObject* pair = PyTuple_Pack(2, key.get(), value.get());
        if (pair == nullptr) return nullptr;
        PyTuple_SET_ITEM(attrs.get(), static_cast<Py_ssize_t>(i), pair);
      }
      Ref id = Ref::steal(str_or_none(e.has_id, e.id));
      if (!id) return nullptr;
      return Py_BuildValue("(siOOO)", name, static_cast<int>(e.level), id.get(), classes.get(),
                           attrs.get());
    }
    case cm::Tag::kCodeBlock:
      // An indented block gives None and another kind its info text, so a block with an empty info
      // gives "" and the two stay apart.
      if (e.code_block_kind == cm::CodeBlockKind::kIndented)
        return Py_BuildValue("(sO)", name, Py_None);
      {
        Ref info = Ref::steal(str_result(e.text));
        if (!info) return nullptr;
        return Py_BuildValue("(sO)", name, info.get());
      }
    case cm::Tag::kList:
      // None marks a list without a number. The number itself can be 0, which is why has_number is
      // tested and not number.
      if (!e.has_number) return Py_BuildValue("(sO)", name, Py_None);
      return Py_BuildValue("(sK)", name, static_cast<unsigned long long>(e.number));
    case cm::Tag::kFootnoteDefinition: {
      Ref label = Ref::steal(str_result(e.text));
      if (!label) return nullptr;
      return Py_BuildValue("(sO)", name, label.get());
    }
    case cm::Tag::kTable: {
      Ref aligns = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(e.alignments.size())));
      if (!aligns) return nullptr;
      for (std::size_t i = 0; i < e.alignments.size(); ++i) {
        PyObject* s = PyUnicode_FromString(alignment_name(e.alignments[i]));
        if (s == nullptr) return nullptr;
        PyTuple_SET_ITEM(aligns.get(), static_cast<Py_ssize_t>(i), s);
      }
      return Py_BuildValue("(sO)", name, aligns.get());
    }
    case cm::Tag::kLink:
    case cm::Tag::kImage: {
      Ref dest = Ref::steal(str_result(e.destination));
      Ref title = Ref::steal(str_result(e.title));
      Ref id = Ref::steal(str_result(e.id));
      if (!dest || !title || !id) return nullptr;
      // A wiki link with a pothole gets a name of its own, which link_type_name cannot give
      // because it sees only the type.
      const char* type = e.link_type == cm::LinkType::kWikiLink && e.has_pothole
                             ? "wiki_link_pothole"
                             : link_type_name(e.link_type);
      return Py_BuildValue("(ssOOO)", name, type, dest.get(), title.get(), id.get());
    }
    case cm::Tag::kMetadataBlock:
      return Py_BuildValue("(ss)", name,
                           e.metadata_kind == cm::MetadataKind::kYaml ? "yaml" : "pluses");
    default:
      return Py_BuildValue("(s)", name);
  }
}

// The payload of an end event: the tag and what the end tells on its own.
PyObject* end_payload(const cm::Event& e) {
  const char* name = tag_name(e.tag);
  switch (e.tag) {
    case cm::Tag::kHeading:
      return Py_BuildValue("(si)", name, static_cast<int>(e.level));
    case cm::Tag::kList:
      // The end tells only whether the list had a number: a list starting at 3 has ("list", 3) at
      // its start and ("list", True) at its end.
      return Py_BuildValue("(sO)", name, e.has_number ? Py_True : Py_False);
    case cm::Tag::kMetadataBlock:
      return Py_BuildValue("(ss)", name,
                           e.metadata_kind == cm::MetadataKind::kYaml ? "yaml" : "pluses");
    default:
      return Py_BuildValue("(s)", name);
  }
}

// The payload differs by kind: a tuple for start and end, a str for events that carry text, a bool
// for a task marker and None for breaks and rules. A maker that fails leaves payload null with the
// exception set, and the test after the switch passes this up.
PyObject* event_tuple(const cm::Event& e) {
  const char* kind = "";
  Ref payload;
  switch (e.kind) {
    case cm::EventKind::kStart:
      kind = "start";
      payload = Ref::steal(start_payload(e));
      break;
    case cm::EventKind::kEnd:
      kind = "end";
      payload = Ref::steal(end_payload(e));
      break;
    case cm::EventKind::kText:
      kind = "text";
      payload = Ref::steal(str_result(e.text));
      break;
    case cm::EventKind::kCode:
      kind = "code";
      payload = Ref::steal(str_result(e.text));
      break;
    case cm::EventKind::kInlineMath:
      kind = "inline_math";
      payload = Ref::steal(str_result(e.text));
      break;
    case cm::EventKind::kDisplayMath:
      kind = "display_math";
      payload = Ref::steal(str_result(e.text));
      break;
    case cm::EventKind::kHtml:
      kind = "html";
      payload = Ref::steal(str_result(e.text));
      break;
    case cm::EventKind::kInlineHtml:
      kind = "inline_html";
      payload = Ref::steal(str_result(e.text));
      break;
    case cm::EventKind::kFootnoteReference:
      kind = "footnote_reference";
      payload = Ref::steal(str_result(e.text));
      break;
    case cm::EventKind::kSoftBreak:
      kind = "soft_break";
      // None, True and False are not new references, so they go in through borrow; steal would
      // give up a count that this code never took.
      payload = Ref::borrow(Py_None);
      break;
    case cm::EventKind::kHardBreak:
      kind = "hard_break";
      payload = Ref::borrow(Py_None);
      break;
    case cm::EventKind::kRule:
      kind = "rule";
      payload = Ref::borrow(Py_None);
      break;
    case cm::EventKind::kTaskListMarker:
      kind = "task_list_marker";
      payload = Ref::borrow(e.checked ? Py_True : Py_False);
      break;
  }
  if (!payload) return nullptr;
  // The offsets stay in bytes, so they no longer match the indices of a Python str once a
  // non-ASCII character comes before them.
  return Py_BuildValue("(sOnn)", kind, payload.get(), static_cast<Py_ssize_t>(e.start),
                       static_cast<Py_ssize_t>(e.end));
}

// Reads the shared arguments: text, options and the optional callback.
bool read_arguments(const char* function, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, std::string_view& text, cm::Options& options,
                    PyObject*& callback) {
  static constexpr std::array<const char*, 3> kNames = {"text", "options", "broken_link_callback"};
  const Signature signature{function, kNames, 1, 1};
  std::array<PyObject*, kNames.size()> slots{};
  if (!bind_arguments(signature, args, nargs, kwnames, slots) ||
      !convert_str("text", slots[0], text)) {
    return false;
  }
  options = cm::Options::none();
  if (slots[1] != nullptr && slots[1] != Py_None) {
    if (!PyLong_Check(slots[1])) {
      PyErr_SetString(PyExc_TypeError, "argument 'options': expected an int");
      return false;
    }
    // The mask form does not raise on overflow and the cast keeps the low 32 bits: 2^32 + 1
    // reaches from_bits as 1, and -1 as all 32 bits set.
    const unsigned long bits = PyLong_AsUnsignedLongMask(slots[1]);
    if (PyErr_Occurred()) return false;
    options = cm::Options::from_bits(static_cast<std::uint32_t>(bits));
  }
  callback = slots[2] != nullptr && slots[2] != Py_None ? slots[2] : nullptr;
  if (callback != nullptr && !PyCallable_Check(callback)) {
    PyErr_SetString(PyExc_TypeError, "argument 'broken_link_callback': expected a callable");
    return false;
  }
  return true;
}

// The C++ callback calling the Python one; a Python exception stops the parse.
cm::BrokenLinkCallback python_callback(PyObject* callback) {
  if (callback == nullptr) return {};
  // The lambda holds the bare pointer without a reference of its own, so it must not be kept
  // beyond the module call whose arguments keep the callable alive.
  return [callback](const cm::BrokenLink& link) -> std::optional<cm::LinkAnswer> {
    // The format n takes Py_ssize_t, hence the casts, and N hands the new str over to the call.
    // Should str_result fail, its null makes the call fail with that exception, so the one test
    // below covers both.
    Ref result = Ref::steal(PyObject_CallFunction(
        callback, "nnsN", static_cast<Py_ssize_t>(link.start), static_cast<Py_ssize_t>(link.end),
        link_type_name(link.link_type), str_result(link.reference)));
    if (!result) throw PythonInterrupt::fetch();
    if (result.get() == Py_None) return std::nullopt;
    const char* dest = nullptr;
    const char* title = nullptr;
    Py_ssize_t dest_size = 0;
    Py_ssize_t title_size = 0;
    // The type and the length are tested before the items are read, since PyTuple_GET_ITEM checks
    // neither. A list of two strs is refused.
    if (!PyTuple_Check(result.get()) || PyTuple_GET_SIZE(result.get()) != 2 ||
        !PyUnicode_Check(PyTuple_GET_ITEM(result.get(), 0)) ||
        !PyUnicode_Check(PyTuple_GET_ITEM(result.get(), 1))) {
      PyErr_SetString(PyExc_TypeError,
                      "broken_link_callback must return None or a (destination, title) pair "
                      "of str");
      throw PythonInterrupt::fetch();
    }
    // The bytes belong to the str inside result, so they have to be copied before result goes. A
    // str with a lone surrogate has no UTF-8 form and fails here; the sizes keep a NUL inside the
    // text.
    dest = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(result.get(), 0), &dest_size);
    if (dest == nullptr) throw PythonInterrupt::fetch();
    title = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(result.get(), 1), &title_size);
    if (title == nullptr) throw PythonInterrupt::fetch();
    return cm::LinkAnswer{std::string(dest, static_cast<std::size_t>(dest_size)),
                          std::string(title, static_cast<std::size_t>(title_size))};
  };
}

// The first byte at or after `i` (before `n`) that is not ASCII; `n` when there is none.
std::size_t next_non_ascii(const unsigned char* s, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  // Each mask bit is the top bit of one byte, so the lowest set bit marks the first non-ASCII
  // byte: at i = 32 a mask of 0x0008 gives 35. The bound keeps the load inside the text, and the
  // plain loop below takes the last bytes, fewer than sixteen.
  for (; i + 16 <= n; i += 16) {
    const int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

// The well-formed UTF-8 sequence of two to four bytes at `i` (its lead byte not ASCII): its
// length, with its code point in `cp`; 0 for anything else.
std::size_t utf8_sequence(const unsigned char* s, std::size_t i, std::size_t n, Py_UCS4& cp) {
  const unsigned b0 = s[i];
  // The bound is tested before the byte is read, so a sequence cut off by the end of the text is
  // rejected and not read past.
  const auto cont = [&](std::size_t k) { return i + k < n && (s[i + k] & 0xC0) == 0x80; };
  // C0 and C1 are left out because they could only lead overlong forms. C3 A9 gives 0x03 << 6 |
  // 0x29 = 0xE9.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return 0;
    cp = ((b0 & 0x1F) << 6) | (s[i + 1] & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    // E2 86 92 gives 0x2000 | 0x180 | 0x12 = 0x2192, an arrow.
    cp = ((b0 & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
    // Overlong forms and surrogates are not well formed.
    return cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    cp = ((b0 & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) |
         (s[i + 3] & 0x3F);
    // The lower bound refuses overlong forms, the upper one what an F4 lead can reach beyond
    // Unicode: F4 90 80 80 gives 0x110000 and so a length of 0.
    return cp >= 0x10000 && cp <= 0x10FFFF ? 4 : 0;
  }
  return 0;
}

// `count` ASCII bytes as characters of `kind` at `out`.
template <typename Char>
void widen_ascii(Char* out, const unsigned char* s, std::size_t count) {
  // Shared by both loops: the vector loop takes whole blocks of sixteen and the plain loop goes on
  // from where it stopped.
  std::size_t k = 0;
#if defined(__SSE2__)
  if constexpr (sizeof(Char) > 1) {
    const __m128i zero = _mm_setzero_si128();
    for (; k + 16 <= count; k += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
      // Interleaving with zero bytes makes each byte a 16-bit character on a little-endian
      // machine: 0x41 becomes 0x0041. lo holds the first eight, hi the last eight.
      const __m128i lo = _mm_unpacklo_epi8(v, zero);
      const __m128i hi = _mm_unpackhi_epi8(v, zero);
      if constexpr (sizeof(Char) == 2) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + 8), hi);
      } else {
        // A second interleaving, now of 16-bit units, gives 32-bit characters, four to a vector,
        // hence the steps of 4.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_unpacklo_epi16(lo, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + 4), _mm_unpackhi_epi16(lo, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + 8), _mm_unpacklo_epi16(hi, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + 12), _mm_unpackhi_epi16(hi, zero));
      }
    }
  }
#endif
  if constexpr (sizeof(Char) == 1) {
    std::memcpy(out, s, count);
  } else {
    for (; k < count; ++k) out[k] = s[k];
  }
}

// Writes as many characters as html_str counted, without checking the room at out. It may run only
// on text that html_str has measured: a length of 0 from utf8_sequence would leave i standing
// still and the loop would not end.
template <typename Char>
void fill_str(Char* out, const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    const std::size_t j = next_non_ascii(s, i, n);
    widen_ascii(out, s + i, j - i);
    out += j - i;
    // The ASCII run reached the end, so there is no lead byte at j to decode.
    if (j == n) break;
    Py_UCS4 cp = 0;
    const std::size_t len = utf8_sequence(s, j, n, cp);  // measured well formed before
    *out++ = static_cast<Char>(cp);
    i = j + len;
  }
}

// The HTML as a str. A page is ASCII but for a few characters (an arrow, a dash), and CPython's
// decoder, once it meets the first of them, goes on byte by byte and widens what it made so
// far; here the text is measured first (its length in characters and its widest one, reading
// only the bytes that are not ASCII), the str made at its final width, and the ASCII runs
// copied or widened sixteen bytes at a time. Anything not well-formed goes to CPython's decoder,
// which answers it as before.
PyObject* html_str(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // A sequence is one character, so its bytes after the first are taken off n: "a", an arrow and
  // "b" make 5 bytes, 2 of them counted here, which leaves 3 characters.
  std::size_t continuation = 0;
  // CPython expects a str in the narrowest form that holds its widest character, so this decides
  // the storage: 0x7F gives the ASCII form, 0xE9 one byte and 0x2192 two bytes to a character.
  Py_UCS4 widest = 0x7F;
  for (std::size_t i = next_non_ascii(s, 0, n); i < n; i = next_non_ascii(s, i, n)) {
    Py_UCS4 cp = 0;
    const std::size_t len = utf8_sequence(s, i, n, cp);
    if (len == 0) return str_result(text);
    widest = std::max(widest, cp);
    continuation += len - 1;
    i += len;
  }
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(n - continuation), widest);
  if (str == nullptr) return nullptr;
  // The kind follows from widest, so the cast in fill_str loses nothing: Char can hold the widest
  // code point that was measured.
  switch (PyUnicode_KIND(str)) {
    case PyUnicode_1BYTE_KIND:
      fill_str(PyUnicode_1BYTE_DATA(str), s, n);
      break;
    case PyUnicode_2BYTE_KIND:
      fill_str(PyUnicode_2BYTE_DATA(str), s, n);
      break;
    default:
      fill_str(PyUnicode_4BYTE_DATA(str), s, n);
      break;
  }
  return str;
}

}  // namespace

PyObject* markdown_events_function(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames) {
  std::string_view text;
  cm::Options options;
  PyObject* callback = nullptr;
  if (!read_arguments("_markdown_events", args, nargs, kwnames, text, options, callback)) {
    return nullptr;
  }
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  // A Python error in the loop is not a C++ exception, so the guard does not see it; the flag
  // carries it out while the exception stays set.
  bool failed = false;
  auto done = guard([&] {
    cm::Parser parser(text, options, python_callback(callback));
    while (const cm::Event* e = parser.next()) {
      Ref item = Ref::steal(event_tuple(*e));
      if (!item || PyList_Append(list.get(), item.get()) < 0) {
        failed = true;
        return;
      }
    }
  });
  // The guard's failure comes first, because an exception thrown from the callback ends the parse
  // without setting failed.
  if (!done) return raise_guard_failure(done.error());
  if (failed) return nullptr;
  return list.release();
}

PyObject* markdown_html_function(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) {
  std::string_view text;
  cm::Options options;
  PyObject* callback = nullptr;
  if (!read_arguments("_markdown_html", args, nargs, kwnames, text, options, callback)) {
    return nullptr;
  }
  auto html = guard([&] {
    // Without a callback the engine does the whole job in one call. With one the parser is made
    // here, so that it can take the callback, and its events are gathered before the writer runs.
    if (callback == nullptr) return cm::markdown_to_html(text, options);
    cm::Parser parser(text, options, python_callback(callback));
    const std::vector<cm::Event> events = cm::parse_all(parser);
    std::string out;
    cm::write_html(events, out);
    return out;
  });
  if (!html) return raise_guard_failure(html.error());
  return html_str(*html);
}

// The kinds are the names set in event_tuple; the shape of the payload depends on the kind and,
// for start and end, on the tag.
const char kMarkdownEventsDoc[] =
    "_markdown_events(text, options=0, broken_link_callback=None)\n--\n\n"
    "The events of the engine's CommonMark parser as (kind, payload, start, end) tuples with\n"
    "UTF-8 byte ranges. For tests that compare the parser with a reference reader.";

// The default options=0 matches read_arguments, which starts from no option bits.
const char kMarkdownHtmlDoc[] =
    "_markdown_html(text, options=0, broken_link_callback=None)\n--\n\n"
    "The HTML that the engine's CommonMark writer makes of the parser's events. For tests.";

}  // namespace tovel::py
