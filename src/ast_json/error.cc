#include "ast_json/error.h"

#include <fmt/format.h>

#include <string_view>

namespace tovel::ast_json {
namespace {

// A text as a debug literal: double quotes, with quotes, backslashes and control characters
// escaped so the defect message stays on one line.
void append_debug_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        else
          out.push_back(c);
    }
  }
  out.push_back('"');
}

}  // namespace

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
  return "InvalidAst";
}

AstJsonError AstJsonError::from_parser_error(JsonParseError error) {
  std::string message =
      fmt::format("{} at line {} column {}", error.description, error.line, error.column);
  return AstJsonError(std::move(message), AstJsonErrorKind::Syntax, std::nullopt,
                      std::make_shared<const JsonParseError>(std::move(error)));
}

std::string AstJsonError::debug_string() const {
  std::string out = "AstJsonError { message: ";
  append_debug_quoted(out, message_);
  out += ", kind: ";
  out += kind_name(kind_);
  out += ", path: ";
  if (path_) {
    out += "Some(";
    append_debug_quoted(out, *path_);
    out += ")";
  } else {
    out += "None";
  }
  out += ", source: ";
  if (source_) {
    out += "Some(JsonParseError { description: ";
    append_debug_quoted(out, source_->description);
    out += fmt::format(", line: {}, column: {} }})", source_->line, source_->column);
  } else {
    out += "None";
  }
  out += " }";
  return out;
}

}  // namespace tovel::ast_json
