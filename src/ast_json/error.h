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
      : message_(std::move(message)),
        kind_(kind),
        path_(std::move(path)),
        source_(std::move(source)) {}

  // A `Syntax` error for a parser fault: "{description} at line {line} column {column}".
  static AstJsonError from_parser_error(JsonParseError error);

  const std::string& message() const noexcept { return message_; }
  AstJsonErrorKind kind() const noexcept { return kind_; }
  const std::optional<std::string>& path() const noexcept { return path_; }
  const std::shared_ptr<const JsonParseError>& source() const noexcept { return source_; }

  // The debug form used in defect messages: the type name and every field, e.g.
  // `AstJsonError { message: "...", kind: DepthLimit, path: None, source: None }`.
  std::string debug_string() const;

  friend bool operator==(const AstJsonError& a, const AstJsonError& b) {
    const bool same_source =
        a.source_ == b.source_ || (a.source_ && b.source_ && *a.source_ == *b.source_);
    return a.message_ == b.message_ && a.kind_ == b.kind_ && a.path_ == b.path_ && same_source;
  }

 private:
  std::string message_;
  AstJsonErrorKind kind_;
  std::optional<std::string> path_;
  std::shared_ptr<const JsonParseError> source_;
};

// The kind's name: "Syntax", "DepthLimit", "UnknownField" or "InvalidAst".
const char* kind_name(AstJsonErrorKind kind) noexcept;

}  // namespace tovel::ast_json
