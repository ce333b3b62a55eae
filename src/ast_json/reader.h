// The AST JSON reader: AST JSON text back into a `Document`, for `render_ast_json`.
//
// The reader is strict. It refuses text that is not exactly one JSON value, brackets nested
// deeper than `kReaderDepthBudget`, any key the format does not name for its object, a
// fixed-valued flag with another value, and every object that breaks the format's rules, and
// it reports the first fault it meets as one `AstJsonError`; nothing is repaired and no
// partial document is returned.
//
// Stages, in this order (the first fault ends the call):
//   1. `parse_value`: the bracket pre-scan, the JSON parse, U+0000 replaced by U+FFFD;
//   2. `refuse_unknown_fields` over the whole value, then `refuse_const_violations`;
//   3. the root and its children, through the field readers and the node decoders;
//   4. the post-passes: footnote numbers, caption numbers, block-image promotion.
//
// Invariants:
// - No input crashes, hangs or exhausts memory: nesting is bounded before parsing starts, the
//   parser and the schema walks use explicit stacks, and every count that a writer turns into
//   output of that size (continuation lines, separator widths, roman list numbers) is charged
//   against a size budget of the larger of 1,000,000 and 8 times the text's length.
// - Runs on the caller's thread; keeps nothing between calls.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "ast_json/error.h"
#include "ast_json/json_text.h"
#include "model/ast.h"

namespace tovel::ast_json {

// Brackets nest at most this deep; one more level is refused before the text is parsed.
inline constexpr uint64_t kReaderDepthBudget = 1216;

// The whole reader.
std::expected<ast::Document, AstJsonError> from_json(std::string_view text);

// Stage 1 on its own: the generic value of the text.
std::expected<JsonValue, AstJsonError> parse_value(std::string_view text);

// The schema checks of stage 2; `path` is the value's path ("" for the root).
std::expected<void, AstJsonError> refuse_unknown_fields(const JsonValue& value,
                                                        std::string_view path);
std::expected<void, AstJsonError> refuse_const_violations(const JsonValue& value,
                                                          std::string_view path);

// A value as messages name it: null, true, false, a number's decimal text, a string in its
// quoted form, "an array", "an object".
std::string describe_json(const JsonValue& value);

// "{prefix}.{name}", or the name alone under an empty prefix.
std::string field_path(std::string_view prefix, std::string_view name);

}  // namespace tovel::ast_json
