/*
 * Turns members of a parsed JSON object into typed values, or into an `AstJsonError` whose text
 * names the member at fault. Required readers refuse an absent key, while optional ones succeed
 * with an empty value. Each checks the kind of the value before touching the field that holds its
 * payload. Results that are pointers borrow from the `JsonValue` tree, so the tree must stay alive
 * and unchanged while they are in use; strings and numbers read by key are copied out. The list
 * readers hand their arrays to `decode_inlines` or `decode_blocks`, whose node decoders call back
 * into these readers, so nested input recurses through here.
 */
#include <fmt/format.h>

#include "ast_json/reader_fields.h"
#include "base/quoted.h"
#include "base/unicode.h"

namespace tovel::ast_json::reader {

Read<bool> expect_bool(const JsonValue& value, std::string_view label) {
  if (!value.is_bool()) return refuse(fmt::format("{} must be a boolean", label));
  return value.boolean;
}

// On success the pointer aims at the `items` inside `value`. It is never null, and it dangles once
// `value` is destroyed.
Read<const std::vector<JsonValue>*> expect_array(const JsonValue& value, std::string_view label) {
  if (!value.is_array()) return refuse(fmt::format("{} must be an array", label));
  return &value.items;
}

Read<const JsonValue*> expect_object(const JsonValue& value, std::string_view label) {
  if (!value.is_object()) return refuse(fmt::format("{} must be an object", label));
  return &value;
}

Read<const std::string*> expect_string(const JsonValue& value, std::string_view label) {
  if (!value.is_string()) return refuse(fmt::format("{} must be a string", label));
  return &value.text;
}

namespace {

// Returns a bare `std::unexpected`, so one helper serves readers of every result type: each
// `return` converts it to that reader's own `Read<T>`.
std::unexpected<AstJsonError> required_missing(std::string_view owner, std::string_view key) {
  return refuse(fmt::format("{}.{} is required", owner, key));
}

}  // namespace

// Trusts the caller to have found a fault already: a non-null `value` is reported as the wrong
// kind without being looked at. With owner "link" and key "children", null gives "link.children is
// required" and anything else "link.children must be an array".
AstJsonError required_array_fault(const JsonValue* value, std::string_view owner,
                                  std::string_view key) {
  // The error is moved into the returned object before the temporary holding it ends with this
  // statement.
  if (!value) return std::move(required_missing(owner, key).error());
  return AstJsonError(fmt::format("{}.{} must be an array", owner, key));
}

AstJsonError required_string_fault(const JsonValue* value, std::string_view owner,
                                   std::string_view key) {
  if (!value) return std::move(required_missing(owner, key).error());
  return AstJsonError(fmt::format("{}.{} must be a string", owner, key));
}

Read<std::string> required_string(const JsonValue& object, std::string_view owner,
                                  std::string_view key) {
  const JsonValue* value = object.find(key);
  if (!value) return required_missing(owner, key);
  if (!value->is_string()) return refuse(fmt::format("{}.{} must be a string", owner, key));
  return value->text;
}

Read<bool> required_bool(const JsonValue& object, std::string_view owner, std::string_view key) {
  const JsonValue* value = object.find(key);
  if (!value) return required_missing(owner, key);
  if (!value->is_bool()) return refuse(fmt::format("{}.{} must be a boolean", owner, key));
  return value->boolean;
}

Read<uint64_t> required_usize(const JsonValue& object, std::string_view owner,
                              std::string_view key) {
  const JsonValue* value = object.find(key);
  if (!value) return required_missing(owner, key);
  // The kind test must come first, since `unsigned_value` is only meaningful for the Unsigned
  // kind. A value of -1 is refused here, while 0 passes; callers that need at least 1 add
  // `positive_usize`.
  if (!is_usize(*value))
    return refuse(fmt::format("{}.{} must be a non-negative integer", owner, key));
  return value->unsigned_value;
}

Read<const std::vector<JsonValue>*> required_array(const JsonValue& object, std::string_view owner,
                                                   std::string_view key) {
  const JsonValue* value = object.find(key);
  if (!value) return required_missing(owner, key);
  if (!value->is_array()) return refuse(fmt::format("{}.{} must be an array", owner, key));
  return &value->items;
}

// An absent key is a success with an empty optional, whereas a present "" gives an optional that
// holds an empty string. There is no owner parameter, so the message names the key alone, as in
// "title must be a string".
Read<std::optional<std::string>> optional_string(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  if (!value) return std::optional<std::string>();
  if (!value->is_string()) return refuse(fmt::format("{} must be a string", key));
  return std::optional<std::string>(value->text);
}

Read<std::optional<bool>> optional_bool(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  if (!value) return std::optional<bool>();
  if (!value->is_bool()) return refuse(fmt::format("{} must be a boolean", key));
  return std::optional<bool>(value->boolean);
}

Read<std::optional<uint64_t>> optional_usize(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  if (!value) return std::optional<uint64_t>();
  if (!is_usize(*value)) return refuse(fmt::format("{} must be a non-negative integer", key));
  return std::optional<uint64_t>(value->unsigned_value);
}

Read<ast::HeapOptional<ast::InlineList>> optional_inlines(const JsonValue& object,
                                                          std::string_view key) {
  const JsonValue* value = object.find(key);
  if (!value) return ast::HeapOptional<ast::InlineList>();
  if (!value->is_array()) return refuse(fmt::format("{} must be an array", key));
  ast::HeapOptional<ast::InlineList> out;
  // A failure inside any child leaves through this macro, so a partly decoded list is never
  // returned.
  TOVEL_READ(out, decode_inlines(value->items));
  return out;
}

Read<std::optional<char32_t>> optional_marker_char(const JsonValue& object, std::string_view owner,
                                                   std::string_view key) {
  const JsonValue* value = object.find(key);
  if (!value) return std::optional<char32_t>();
  if (!value->is_string()) return refuse(fmt::format("{} must be a string", key));
  const std::string& text = value->text;
  // Tested before decoding, because the decoder is asked for the sequence at offset 0 and an empty
  // string has none.
  if (text.empty()) return refuse(fmt::format("{}.{} cannot be empty", owner, key));
  // The parser keeps strings valid UTF-8, so the first sequence is one scalar value.
  const unicode::Decoded first = unicode::decode_utf8(text, 0);
  // Compares bytes, not characters. "é" as one scalar value has length 2 and size 2, so it passes;
  // "ab" has length 1 and size 2 and is refused. An "e" followed by a combining accent is two
  // scalar values, length 1 of 3 bytes, and is refused too.
  if (first.length != text.size())
    return refuse(fmt::format("{}.{} must be one character", owner, key));
  return std::optional<char32_t>(first.code_point);
}

// These two lie on every level of a nested tree, so they keep their frames small: the
// refusal is built out of line and the list is decoded by a tail call.
Read<ast::InlineList> required_inlines(const JsonValue& object, std::string_view owner,
                                       std::string_view key) {
  const JsonValue* value = object.find(key);
  // Absent and wrong kind share this branch; passing the pointer on lets `required_array_fault`
  // choose between the two messages.
  if (!value || !value->is_array()) return bad_required_array<ast::InlineList>(value, owner, key);
  return decode_inlines(value->items);
}

Read<ast::BlockList> required_blocks(const JsonValue& object, std::string_view owner,
                                     std::string_view key) {
  const JsonValue* value = object.find(key);
  if (!value || !value->is_array()) return bad_required_array<ast::BlockList>(value, owner, key);
  return decode_blocks(value->items);
}

Read<ast::OptPos> optional_pos(const JsonValue& object, std::string_view owner) {
  const JsonValue* value = object.find("pos");
  if (!value) return ast::OptPos();
  if (!value->is_object()) return refuse("pos must be an object");
  ast::Pos pos;
  // Once "pos" is present, its six numbers are all required. They are reported under the node that
  // owns the position: a text node lacking this one yields "text.startLine is required". Only
  // "file" may be left out.
  TOVEL_READ(pos.start_line, required_usize(*value, owner, "startLine"));
  TOVEL_READ(pos.end_line, required_usize(*value, owner, "endLine"));
  TOVEL_READ(pos.start_column, required_usize(*value, owner, "startColumn"));
  TOVEL_READ(pos.end_column, required_usize(*value, owner, "endColumn"));
  TOVEL_READ(pos.start_offset, required_usize(*value, owner, "startOffset"));
  TOVEL_READ(pos.end_offset, required_usize(*value, owner, "endOffset"));
  std::optional<std::string> file;
  TOVEL_READ(file, optional_string(*value, "file"));
  if (file) pos.file.emplace(*file);
  return ast::OptPos(std::move(pos));
}

Read<ast::OptAttrs> optional_named_attrs(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  if (!value) return ast::OptAttrs();
  if (!value->is_object()) return refuse("attrs must be an object");
  ast::Attrs attrs;
  if (const JsonValue* key_values = value->find("keyValues")) {
    if (!key_values->is_object()) return refuse("attrs.keyValues must be an object");
    for (const JsonMember& member : key_values->members) {
      if (!member.second.is_string()) return refuse("attrs.keyValues value must be a string");
      attrs.key_values.emplace_hint(attrs.key_values.end(), member.first, member.second.text);
    }
  }
  if (const JsonValue* classes = value->find("classes")) {
    if (!classes->is_array()) return refuse("attrs.classes must be an array");
    attrs.classes.reserve(classes->items.size());
    for (const JsonValue& item : classes->items) {
      if (!item.is_string()) return refuse("attrs.classes[] must be a string");
      attrs.classes.push_back(item.text);
    }
  }
  if (const JsonValue* order = value->find("order")) {
    if (!order->is_array()) return refuse("attrs.order must be an array");
    attrs.order.reserve(order->items.size());
    for (const JsonValue& item : order->items) {
      if (!item.is_string()) return refuse("attrs.order[] must be a string");
      // Two spellings are reserved for the id and class slots, and any other string names a key.
      // So ["#id", "width", ".class"] becomes an id slot, a key slot for "width" and a class slot,
      // in that order.
      if (item.text == "#id")
        attrs.order.push_back(ast::AttrSlot::id());
      else if (item.text == ".class")
        attrs.order.push_back(ast::AttrSlot::class_());
      else
        attrs.order.push_back(ast::AttrSlot::key(item.text));
    }
  }
  // Read last, so a fault in "keyValues", "classes" or "order" is reported ahead of one here.
  if (const JsonValue* id = value->find("id")) {
    if (!id->is_string()) return refuse("id must be a string");
    attrs.id = id->text;
  }
  return ast::OptAttrs(std::move(attrs));
}

Read<std::optional<uint64_t>> positive_usize(std::optional<uint64_t> value,
                                             std::string_view label) {
  // An absent value passes through untouched, which lets callers feed the result of
  // `optional_usize` straight in; only a present 0 is refused.
  if (value && *value == 0) return refuse(fmt::format("{} must be at least 1", label));
  return value;
}

Read<void> expect_type(const JsonValue& object, std::string_view expected) {
  std::string type;
  // `expected` doubles as the owner: for "citation", a missing member reads "citation.type is
  // required", and a different string falls to the branch below, which quotes both the wanted and
  // the found type.
  TOVEL_READ(type, required_string(object, expected, "type"));
  if (type != expected) {
    std::string message = fmt::format("{}.type must be ", expected);
    append_quoted_form(message, expected);
    message += ", got ";
    append_quoted_form(message, type);
    return std::unexpected(AstJsonError(std::move(message)));
  }
  return {};
}

}  // namespace tovel::ast_json::reader
