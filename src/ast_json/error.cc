/*
 * Builds and prints the AST JSON error: a parser fault becomes a `Syntax` error that keeps the
 * fault as its source, and the debug form quotes the strings and writes `None` for an absent path
 * or source.
 */
#include "ast_json/error.h"

#include <fmt/format.h>

#include <string_view>

#include "base/quoted.h"

namespace tovel::ast_json {

const char* kind_name(AstJsonErrorKind kind) noexcept {
  switch (kind) {
    case AstJsonErrorKind::Syntax:
      return "Syntax";
    case AstJsonErrorKind::DepthLimit:
      return "DepthLimit";
    case AstJsonErrorKind::UnknownField:
      return "UnknownField";
    case AstJsonErrorKind::InvalidAst:
      return "InvalidAst";
  }
  // Reached only by a value outside the enumerators; with no default in the switch, compilers can
  // warn about an unhandled one.
  return "InvalidAst";
}

AstJsonError AstJsonError::from_parser_error(JsonParseError error) {
  // Formatted before `error` is moved into the shared source, since the move may empty its
  // description.
  std::string message =
      fmt::format("{} at line {} column {}", error.description, error.line, error.column);
  return AstJsonError(std::move(message), AstJsonErrorKind::Syntax, std::nullopt,
                      std::make_shared<const JsonParseError>(std::move(error)));
}

std::string AstJsonError::debug_string() const {
  std::string out = "AstJsonError { message: ";
  append_quoted_form(out, data_->message);
  out += ", kind: ";
  out += kind_name(data_->kind);
  out += ", path: ";
  if (data_->path) {
    out += "Some(";
    append_quoted_form(out, *data_->path);
    out += ")";
  } else {
    out += "None";
  }
  out += ", source: ";
  if (const auto& source = data_->source) {
    out += "Some(JsonParseError { description: ";
    append_quoted_form(out, source->description);
    out += fmt::format(", line: {}, column: {} }})", source->line, source->column);
  } else {
    out += "None";
  }
  out += " }";
  return out;
}

}  // namespace tovel::ast_json
