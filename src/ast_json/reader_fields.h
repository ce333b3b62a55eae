// The AST JSON reader's field readers and node decoders: what every decoder uses to read the
// members of one node object, and the decoders of every node kind.
//
// Every function returns its value or the first `AstJsonError` met (kind `InvalidAst`, no
// path). A key whose value is null is present and of the wrong kind. The decoders read their
// keys in one fixed order, which decides the message an object with several faults reports.
// Decoders recurse once per nesting level of the value; the reader's bracket budget bounds
// that depth before decoding starts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ast_json/error.h"
#include "ast_json/json_text.h"
#include "model/ast.h"

namespace tovel::ast_json::reader {

template <class T>
using Read = std::expected<T, AstJsonError>;

// A failed read on its way up: converts to the `Read<T>` of any caller, moving the error in
// out of line, so that the functions on the recursive paths carry no error object of their own
// in their frames.
class Failure {
 public:
  explicit Failure(AstJsonError& error) : error_(error) {}
  template <class T>
  [[gnu::noinline, gnu::cold]] operator std::expected<T, AstJsonError>() const {
    return std::unexpected(std::move(error_));
  }

 private:
  AstJsonError& error_;
};

// Evaluates `expr` (a `Read<T>`); on error returns it from the enclosing function, else moves
// the value into `target`.
#define TOVEL_READ(target, expr)                                             \
  do {                                                                       \
    auto tovel_read_result_ = (expr);                                        \
    if (!tovel_read_result_)                                                 \
      return ::tovel::ast_json::reader::Failure(tovel_read_result_.error()); \
    target = std::move(*tovel_read_result_);                                 \
  } while (0)

// Evaluates `expr` (a `Read<void>` or any `Read<T>` whose value is not wanted) and returns its
// error, if any.
#define TOVEL_CHECK(expr)                                                     \
  do {                                                                        \
    auto tovel_check_result_ = (expr);                                        \
    if (!tovel_check_result_)                                                 \
      return ::tovel::ast_json::reader::Failure(tovel_check_result_.error()); \
  } while (0)

inline std::unexpected<AstJsonError> refuse(std::string message) {
  return std::unexpected(AstJsonError(std::move(message)));
}

// --- Expect: "{label} must be a boolean" and its three twins --------------------------------
Read<bool> expect_bool(const JsonValue& value, std::string_view label);
Read<const std::vector<JsonValue>*> expect_array(const JsonValue& value, std::string_view label);
Read<const JsonValue*> expect_object(const JsonValue& value, std::string_view label);
Read<const std::string*> expect_string(const JsonValue& value, std::string_view label);

// --- Field readers ----------------------------------------------------------------------------
// The refusals of `required_array` and `required_string` for a value that is absent (null
// pointer) or of another kind, built out of line for the readers on the recursive paths.
AstJsonError required_array_fault(const JsonValue* value, std::string_view owner,
                                  std::string_view key);
AstJsonError required_string_fault(const JsonValue* value, std::string_view owner,
                                   std::string_view key);
template <class T>
[[gnu::noinline, gnu::cold]] Read<T> bad_required_array(const JsonValue* value,
                                                        std::string_view owner,
                                                        std::string_view key) {
  return std::unexpected(required_array_fault(value, owner, key));
}
template <class T>
[[gnu::noinline, gnu::cold]] Read<T> bad_required_string(const JsonValue* value,
                                                         std::string_view owner,
                                                         std::string_view key) {
  return std::unexpected(required_string_fault(value, owner, key));
}
// `refuse` for the functions on the recursive paths: the message is built out of line.
template <class T>
[[gnu::noinline, gnu::cold]] Read<T> refuse_as(const char* message) {
  return std::unexpected(AstJsonError(message));
}
Read<std::string> required_string(const JsonValue& object, std::string_view owner,
                                  std::string_view key);
Read<bool> required_bool(const JsonValue& object, std::string_view owner, std::string_view key);
Read<uint64_t> required_usize(const JsonValue& object, std::string_view owner,
                              std::string_view key);
Read<const std::vector<JsonValue>*> required_array(const JsonValue& object, std::string_view owner,
                                                   std::string_view key);
Read<std::optional<std::string>> optional_string(const JsonValue& object, std::string_view key);
Read<std::optional<bool>> optional_bool(const JsonValue& object, std::string_view key);
Read<std::optional<uint64_t>> optional_usize(const JsonValue& object, std::string_view key);
Read<ast::HeapOptional<ast::InlineList>> optional_inlines(const JsonValue& object,
                                                          std::string_view key);
Read<std::optional<char32_t>> optional_marker_char(const JsonValue& object, std::string_view owner,
                                                   std::string_view key);
// "{owner}.{key}" as a required array, decoded as an inline list or a block list.
Read<ast::InlineList> required_inlines(const JsonValue& object, std::string_view owner,
                                       std::string_view key);
Read<ast::BlockList> required_blocks(const JsonValue& object, std::string_view owner,
                                     std::string_view key);
Read<ast::OptPos> optional_pos(const JsonValue& object, std::string_view owner);
Read<ast::OptAttrs> optional_named_attrs(const JsonValue& object, std::string_view key);
Read<std::optional<uint64_t>> positive_usize(std::optional<uint64_t> value, std::string_view label);
Read<void> expect_type(const JsonValue& object, std::string_view expected);

// True when the value is a non-negative integer (digits alone, at most 2^64 - 1).
inline bool is_usize(const JsonValue& value) { return value.kind == JsonValue::Kind::Unsigned; }

// --- Size budget ------------------------------------------------------------------------------
// Charges `amount` against the budget of the running `from_json` call; false when it does not
// fit (the caller refuses the node).
bool charge_size_budget(uint64_t amount);

// --- Decoders ---------------------------------------------------------------------------------
Read<ast::BlockNode> decode_block(const JsonValue& value);
// A list of values, each decoded in order; the first error ends the list.
Read<ast::BlockList> decode_blocks(const std::vector<JsonValue>& values);
Read<ast::InlineNode> decode_inline(const JsonValue& value);
Read<ast::InlineList> decode_inlines(const std::vector<JsonValue>& values);

Read<ast::Image> decode_image(const JsonValue& object);
Read<std::vector<ast::Citation>> decode_citation_items(const std::vector<JsonValue>& items,
                                                       bool integral);
Read<ast::Citation> decode_citation(const JsonValue& value);

Read<ast::Table> decode_table(const JsonValue& object);
Read<ast::HeapOptional<std::vector<uint64_t>>> decode_separator_widths(const JsonValue& object);

}  // namespace tovel::ast_json::reader
