// The engine's own JSON text parser and compact writer, for the AST JSON reader.
//
// `parse_json_text` turns one JSON text into a `JsonValue` tree. It is iterative: nesting is
// kept on an explicit stack, so no input can exhaust the native stack, and it has no nesting
// limit of its own (the reader bounds nesting before it calls the parser).
//
// Invariants:
// - A number remembers which of three forms it had: an unsigned integer (digits alone, at most
//   2^64 - 1), a negative integer (fits 64 signed bits) or a floating-point number
//   (everything else, an integer too large for 64 bits included). A number whose magnitude is
//   too large for a double is refused with "number out of range".
// - An object's members are sorted by key in ascending byte order; of a key given twice the
//   last value is kept.
// - Strings are valid UTF-8; the escape \u0000 yields a NUL character, which the reader later
//   replaces.
// - A fault is described by one of a fixed set of texts, with the line (from 1) and the byte
//   column (from 1) of the byte where it was found; a fault at the end of the text is placed
//   just after its last byte.
// - Destroying a value of any depth uses constant native stack.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ast_json/error.h"

namespace tovel::ast_json {

struct JsonValue;
using JsonMember = std::pair<std::string, JsonValue>;

// One JSON value: a tagged union, so that a value costs 40 bytes whatever its kind (a text of
// many small values would otherwise grow many times over in memory). Only the member of the
// value's kind may be read; every reader checks the kind first.
struct JsonValue {
  enum class Kind : uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object };

  Kind kind = Kind::Null;
  union {
    bool boolean;
    uint64_t unsigned_value;
    int64_t negative_value;
    double float_value;
    std::string text;                 // String
    std::vector<JsonValue> items;     // Array: the elements
    std::vector<JsonMember> members;  // Object: sorted by key, keys unique
  };

  JsonValue() noexcept : unsigned_value(0) {}
  // An empty value of the kind: false, 0, "", [] or {}.
  explicit JsonValue(Kind k) noexcept;
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(JsonValue&& other) noexcept;
  JsonValue(const JsonValue&) = delete;
  JsonValue& operator=(const JsonValue&) = delete;
  ~JsonValue();

  bool is_null() const noexcept { return kind == Kind::Null; }
  bool is_bool() const noexcept { return kind == Kind::Bool; }
  bool is_number() const noexcept {
    return kind == Kind::Unsigned || kind == Kind::Negative || kind == Kind::Float;
  }
  bool is_string() const noexcept { return kind == Kind::String; }
  bool is_array() const noexcept { return kind == Kind::Array; }
  bool is_object() const noexcept { return kind == Kind::Object; }

  // The member under `key` of an object, or null (also for a value that is no object).
  const JsonValue* find(std::string_view key) const noexcept;
  // The number as a double (an integer converted), 0 for a value that is no number.
  double as_double() const noexcept;

 private:
  // Ends the active member's lifetime (children first taken apart without recursion) and
  // leaves a null value.
  void reset() noexcept;
};

// Sorts members by key (stably) and keeps only the last of equal keys.
void sort_members(std::vector<JsonMember>& members);

// Parses the whole text as one JSON value followed only by JSON white space.
std::expected<JsonValue, JsonParseError> parse_json_text(std::string_view text);

// Appends the value as compact JSON: no white space, members in their (sorted) order, strings
// escaped as the AST JSON writer escapes them, integers exactly, other numbers in the shortest
// form that reads back as the same double.
void write_compact_json(std::string& out, const JsonValue& value);

// A number's decimal text as `write_compact_json` writes it.
std::string number_text(const JsonValue& value);

}  // namespace tovel::ast_json
