// Block node objects of the AST JSON writer: the block step of the encoder, the steps of the
// records that only occur inside blocks (list items, definition terms and descriptions,
// figure targets) and the writers of the leaf blocks.
//
// Every object begins with "type"; optional members are written only when set, flags that
// the format allows only as true only when true, and "attrs" then "pos" close the object.
#pragma once

#include <cstdint>
#include <string>

#include "model/ast.h"
#include "ast_json/encoder.h"

namespace tovel::ast_json {

// The block step, after the depth check: a leaf is written whole, a container writes its head
// and schedules the rest.
void encode_block_step(Encoder& encoder, const ast::BlockNode& block, uint32_t depth);

// Container steps shared by blocks and figure targets.
void encode_paragraph_task(Encoder& encoder, const ast::Paragraph& paragraph, uint32_t depth);
void encode_block_quote_task(Encoder& encoder, const ast::BlockQuote& quote, uint32_t depth);

// Record steps.
void encode_list_item_task(Encoder& encoder, const ast::ListItem& item, uint32_t depth);
void encode_definition_term_task(Encoder& encoder, const ast::DefinitionTerm& term,
                                 uint32_t depth);
void encode_definition_description_task(Encoder& encoder, const ast::DefinitionDef& description,
                                        uint32_t depth);
// Writes a figure's target object; the target itself is not depth-checked.
void encode_figure_target_task(Encoder& encoder, const ast::FigureTarget& target,
                               uint32_t depth);

// Whole objects of the leaf kinds: code block, abbreviation definition, link reference
// definition, raw block, comment, image and thematic break.
void write_block_leaf(std::string& out, const ast::BlockNode& block);
void write_code_block(std::string& out, const ast::CodeBlock& code);
// The image object, the same for a block image, an inline image and a figure's image.
void write_image(std::string& out, const ast::Image& image);
// The comment object, the same for a block and an inline comment.
void write_comment(std::string& out, const ast::Comment& comment);

}  // namespace tovel::ast_json
