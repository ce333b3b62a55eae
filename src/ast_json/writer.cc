/*
 * Turns a whole document into JSON text in two passes. `validate` first walks the blocks for
 * structures the format cannot hold; only then does `try_to_json` append the front matter, the
 * merged sequence of blocks and footnote definitions, and the source length to one string. Block
 * contents are left to the encoder's task runner, which reports a refusal through a flag: it must
 * be cleared before the first task and read after the last. `to_json` turns a refusal into a
 * panic.
 */
#include "ast_json/writer.h"

#include <optional>
#include <vector>

#include "common/document_order.h"
#include "ast_json/encoder.h"
#include "ast_json/values.h"
#include "base/panic.h"

namespace tovel::ast_json {
namespace {

// Pushes the blocks of a table's cells; false when a cell with blocks also has inline
// children, which the format cannot carry.
bool push_cell_blocks(const ast::Table& table, std::vector<const ast::BlockNode*>& stack) {
  // Stopping early may leave some of the table's blocks on the stack; that does not matter because
  // `validate` gives up at the first failure.
  for (const ast::TableRow& row : table.rows) {
    for (const ast::TableCell& cell : row.cells) {
      if (!cell.blocks) continue;
      if (!cell.children.empty()) return false;
      for (const ast::BlockNode& block : *cell.blocks) stack.push_back(&block);
    }
  }
  return true;
}

void push_all(const ast::BlockList& blocks, std::vector<const ast::BlockNode*>& stack) {
  for (const ast::BlockNode& block : blocks) stack.push_back(&block);
}

// Checks the two rules the format cannot represent over every block of the body and of every
// footnote, with an explicit stack. Returns the first failure met.
std::optional<AstJsonError> validate(const ast::Document& document) {
  static constexpr const char* kSectionLevel = "section.level must be between 1 and 6";
  static constexpr const char* kCellContent = "table_cell cannot carry both children and blocks";
  std::vector<const ast::BlockNode*> stack;
  push_all(document.children, stack);
  for (const auto& [label, body] : document.footnotes) push_all(body, stack);
  // Last in, first out: footnote bodies are checked before the document's own blocks, so with
  // several failures the one reported need not be the first in the text.
  while (!stack.empty()) {
    // The reference is to the document's node, not to the stack slot, so it stays valid through
    // the pop and the pushes below.
    const ast::BlockNode& block = *stack.back();
    stack.pop_back();
    const char* failure = nullptr;
    // A block type without a branch here is treated as having no child blocks. A new container
    // type needs one, or a section of level 7 inside it would go unnoticed.
    std::visit(
        [&](const auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, ast::Section>) {
            // An unset level passes; 0 and 7 fail.
            if (node.level && (*node.level < 1 || *node.level > 6)) {
              failure = kSectionLevel;
              return;
            }
            push_all(node.children, stack);
          } else if constexpr (std::is_same_v<T, ast::Table>) {
            if (!push_cell_blocks(node, stack)) failure = kCellContent;
          } else if constexpr (std::is_same_v<T, ast::List>) {
            for (const ast::ListItem& item : node.items) push_all(item.children, stack);
          } else if constexpr (std::is_same_v<T, ast::BlockQuote> ||
                               std::is_same_v<T, ast::Div> ||
                               std::is_same_v<T, ast::LineBlock> ||
                               std::is_same_v<T, ast::FigureGroup> ||
                               std::is_same_v<T, ast::Admonition> ||
                               std::is_same_v<T, ast::Directive> ||
                               std::is_same_v<T, ast::ExtensionContainer>) {
            push_all(node.children, stack);
          } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
            for (const ast::DefinitionItem& item : node.items)
              for (const ast::DefinitionDef& description : item.definitions)
                push_all(description.children, stack);
          } else if constexpr (std::is_same_v<T, ast::Figure>) {
            // std::get_if gives null for a null pointer as well as for another kind, so a figure
            // whose target is neither a quote nor a table adds nothing to the walk.
            if (const auto* quote = std::get_if<ast::BlockQuote>(node.target.get())) {
              push_all(quote->children, stack);
            } else if (const auto* table = std::get_if<ast::Table>(node.target.get())) {
              if (!push_cell_blocks(*table, stack)) failure = kCellContent;
            }
          } else if constexpr (std::is_same_v<T, ast::BlockExtension>) {
            stack.push_back(node.fallback.get());
          }
        },
        block.as_variant());
    if (failure) return AstJsonError(failure);
  }
  return std::nullopt;
}

void write_frontmatter(std::string& out, const ast::Frontmatter& frontmatter) {
  typed(out, "frontmatter");
  // `typed` has already written "type", so the default `first` of false puts the needed comma
  // before "format".
  Writer writer(out);
  writer.string("format", frontmatter.format);
  writer.string("content", frontmatter.content);
  write_pos_field(writer, frontmatter.pos);
  out.push_back('}');
}

}  // namespace

std::expected<std::string, AstJsonError> try_to_json(const ast::Document& document) {
  if (std::optional<AstJsonError> failure = validate(document))
    return std::unexpected(std::move(*failure));

  // The flag outlives a call, so a value left by an earlier refused document would make this one
  // fail at the check below.
  encode_refused() = false;
  std::string out;
  out += "{\"type\":\"document\",\"children\":[";
  // Shared by the front matter and the entries, so the first entry gets a comma exactly when front
  // matter was written.
  bool separate = false;
  if (document.frontmatter) {
    write_frontmatter(out, *document.frontmatter);
    separate = true;
  }

  std::vector<EncodeTask> stack;
  const std::vector<common::FootnoteDef> footnotes = common::footnote_defs_in_source_order(document);
  for (const common::DocEntry& entry : common::ordered_document_entries(document, footnotes)) {
    if (separate) out.push_back(',');
    separate = true;
    if (const auto* block = std::get_if<common::DocEntry::Block>(&entry)) {
      run_encode_tasks(out, stack, {.kind = EncodeTask::Kind::Block, .item = block->block});
      continue;
    }
    const auto& footnote = std::get<common::DocEntry::Footnote>(entry);
    typed(out, "footnote");
    out += ",\"label\":";
    write_string(out, *footnote.label);
    out += ",\"children\":";
    write_blocks(out, stack, *footnote.body);
    if (const std::optional<ast::Pos> pos = common::footnote_definition_pos(footnote.pos, *footnote.body)) {
      out += ",\"pos\":";
      write_pos(out, *pos);
    }
    out.push_back('}');
  }

  out += "],\"srcByteLength\":";
  write_usize(out, document.src_byte_length);
  out.push_back('}');

  // The loop above does not look at the flag, so a refusal in one entry does not end it; the text
  // is given up only here.
  if (encode_refused()) {
    return std::unexpected(AstJsonError("JSON nests deeper than the encoder's depth budget",
                                        AstJsonErrorKind::DepthLimit));
  }
  return out;
}

std::string to_json(const ast::Document& document) {
  std::expected<std::string, AstJsonError> result = try_to_json(document);
  // `panic` throws, so the dereference below is reached only when there is a value.
  if (!result) panic("AST JSON encoding failed: " + result.error().debug_string());
  return std::move(*result);
}

}  // namespace tovel::ast_json
