// The one error of the AST JSON exchange, shared by the writer and the reader.
//
// Invariants:
// - `message()` is the whole display text; nothing (kind, path) is ever added to it.
// - `path()` is set only on `UnknownField` errors and `source()` only on `Syntax` errors.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tovel::ast_json {

enum class AstJsonErrorKind : uint8_t { Syntax, DepthLimit, UnknownField, InvalidAst };

// The JSON parser's own description of a fault in the text: what went wrong and where (line
// and column from 1, the column counted in bytes).
struct JsonParseError {
  std::string description;
  uint64_t line = 0;
  uint64_t column = 0;
  friend bool operator==(const JsonParseError&, const JsonParseError&) = default;
};

class AstJsonError {
 public:
  // An `InvalidAst` error with no path and no source.
  explicit AstJsonError(std::string message)
      : AstJsonError(std::move(message), AstJsonErrorKind::InvalidAst) {}
  AstJsonError(std::string message, AstJsonErrorKind kind,
               std::optional<std::string> path = std::nullopt,
               std::shared_ptr<const JsonParseError> source = nullptr)
      : data_(std::make_unique<Data>(
            Data{std::move(message), kind, std::move(path), std::move(source)})) {}
  AstJsonError(const AstJsonError& other) : data_(std::make_unique<Data>(*other.data_)) {}
  AstJsonError(AstJsonError&&) noexcept = default;
  AstJsonError& operator=(const AstJsonError& other) {
    if (this != &other) data_ = std::make_unique<Data>(*other.data_);
    return *this;
  }
  AstJsonError& operator=(AstJsonError&&) noexcept = default;

  // A `Syntax` error for a parser fault: "{description} at line {line} column {column}".
  static AstJsonError from_parser_error(JsonParseError error);

  const std::string& message() const noexcept { return data_->message; }
  AstJsonErrorKind kind() const noexcept { return data_->kind; }
  const std::optional<std::string>& path() const noexcept { return data_->path; }
  const std::shared_ptr<const JsonParseError>& source() const noexcept { return data_->source; }

  // The debug form used in defect messages: the type name and every field, e.g.
  // `AstJsonError { message: "...", kind: DepthLimit, path: None, source: None }`.
  std::string debug_string() const;

  friend bool operator==(const AstJsonError& a, const AstJsonError& b) {
    const Data& x = *a.data_;
    const Data& y = *b.data_;
    const bool same_source =
        x.source == y.source || (x.source && y.source && *x.source == *y.source);
    return x.message == y.message && x.kind == y.kind && x.path == y.path && same_source;
  }

 private:
  struct Data {
    std::string message;
    AstJsonErrorKind kind;
    std::optional<std::string> path;
    std::shared_ptr<const JsonParseError> source;
  };
  // One pointer, so that a result holding either a node or an error is no larger than the
  // node: the reader's decoders return such results on every level of a nested tree. Never
  // null except after a move.
  std::unique_ptr<Data> data_;
};

// The kind's name: "Syntax", "DepthLimit", "UnknownField" or "InvalidAst".
const char* kind_name(AstJsonErrorKind kind) noexcept;

}  // namespace tovel::ast_json
