// Value encodings shared by every object of the AST JSON writer: strings, numbers, string
// arrays, one-member writing with its comma discipline, and the "pos", "attrs" and "payload"
// members.
//
// Invariants:
// - Everything is appended to one output text; nothing is written twice or taken back, and
//   no white space is ever written between tokens.
// - Keys are the format's fixed ASCII names and are written without escaping; every text that
//   comes from the document goes through `write_string`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/ast.h"

namespace tovel::ast_json {

// Appends the text as a JSON string: the quote, backslash and control characters escaped
// ("\b", "\t", "\n", "\f", "\r", else "\u00xx" with lowercase digits); everything else,
// U+007F and U+2028 included, copied unchanged.
void write_string(std::string& out, std::string_view text);

// Appends an unsigned integer in decimal.
void write_usize(std::string& out, uint64_t value);

inline void write_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

// Appends a JSON array of strings.
void write_string_array(std::string& out, const std::vector<std::string>& items);

// Appends one character (a Unicode scalar value) as a one-character JSON string. A value that
// is no scalar value has no UTF-8 form and is written as U+FFFD.
void write_char_string(std::string& out, char32_t c);

// Opens a node object: `{"type":` and the name.
inline void typed(std::string& out, std::string_view type_name) {
  out += "{\"type\":\"";
  out += type_name;
  out += '"';
}

// One member at a time into an object: a comma before every member but the first. Node
// writers create it after "type", so every member they add starts with a comma.
class Writer {
 public:
  explicit Writer(std::string& out, bool first = false) : out_(out), first_(first) {}

  // Writes the separator and `"key":`; the caller appends the value.
  std::string& key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += name;
    out_ += "\":";
    return out_;
  }
  void string(std::string_view name, std::string_view value) { write_string(key(name), value); }
  void usize(std::string_view name, uint64_t value) { write_usize(key(name), value); }
  void boolean(std::string_view name, bool value) { write_bool(key(name), value); }
  // A flag the format allows only as true: written only when set.
  void true_flag(std::string_view name, bool value) {
    if (value) key(name) += "true";
  }
  void optional_string(std::string_view name, const ast::HeapOptional<std::string>& value) {
    if (value) string(name, *value);
  }
  void optional_usize(std::string_view name, const std::optional<uint64_t>& value) {
    if (value) usize(name, *value);
  }

  std::string& out() noexcept { return out_; }
  bool first() const noexcept { return first_; }

 private:
  std::string& out_;
  bool first_;
};

// Appends the position object: the six numbers, then "file" when the position has one.
void write_pos(std::string& out, const ast::Pos& pos);
// The "pos" member, when set.
void write_pos_field(Writer& writer, const ast::OptPos& pos);

// Appends the attrs object: "id", "classes", "keyValues" (keys in the author's order first,
// then the rest in key order) and "order", each only when present.
void write_attrs(std::string& out, const ast::Attrs& attrs);
// The "attrs" member, when set.
void write_attrs_field(Writer& writer, const ast::OptAttrs& attrs);

// The "payload" member, when set: "format", then "value" appended verbatim (it holds JSON
// text).
void write_payload_field(Writer& writer, const ast::HeapOptional<ast::ExtensionPayload>& payload);

}  // namespace tovel::ast_json
