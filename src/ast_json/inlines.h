// Inline node objects of the AST JSON writer: the inline step of the encoder, the steps of the
// records that only occur inside inlines (ruby pairs, citations) and the leaf writer.
#pragma once

#include <cstdint>
#include <string>

#include "model/ast.h"
#include "ast_json/encoder.h"
#include "ast_json/values.h"

namespace tovel::ast_json {

// The inline step, after the depth check.
void encode_inline_step(Encoder& encoder, const ast::InlineNode& node, uint32_t depth);

// Record steps.
void encode_ruby_pair_task(Encoder& encoder, const ast::RubyPair& pair, uint32_t depth);
void encode_citation_task(Encoder& encoder, const ast::Citation& citation, uint32_t depth);
// Writes a citation's optional fields from `slot` on (0 "prefix", 1 "locator", 2 the locator
// strings, 3 "suffix"); at the first set inline list it schedules that list and a step that
// resumes at the next slot. After the slots it writes the rest and closes the object.
void encode_citation_inline_fields(Encoder& encoder, const ast::Citation& citation,
                                   uint32_t depth, uint8_t slot);

// Whole objects of the leaf kinds (every kind that is no container, and a footnote
// reference).
void write_inline_leaf(std::string& out, const ast::InlineNode& node);

// The "cellWraps" member of code, math and raw inlines, when the list is set.
void write_cell_wraps_field(Writer& writer, const ast::CellWraps& wraps);

}  // namespace tovel::ast_json
