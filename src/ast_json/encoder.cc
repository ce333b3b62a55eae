/*
 * Drives the encoding of a node: a loop takes the top task, hands it to the step for its kind, and
 * that step writes text and pushes what comes next. Every part of a run shares one output string
 * and one stack, so the text order is the order in which tasks come off. Depth refusals are
 * recorded in a per-thread flag beside the output, and the loop carries on.
 */
#include "ast_json/encoder.h"

#include "ast_json/blocks.h"
#include "ast_json/inlines.h"
#include "ast_json/tables.h"
#include "ast_json/values.h"

namespace tovel::ast_json {
namespace {

// Only ever set to true here; clearing goes through the reference from `encode_refused`.
thread_local bool g_encode_refused = false;

// Here `item` and `extra` hold the two fields, not a node. They are cast directly because either
// may be null, and `as` would dereference it.
void close_attrs_pos_step(Encoder& encoder, const EncodeTask& task) {
  write_attrs_pos_close(encoder.out, static_cast<const ast::OptAttrs*>(task.item),
                        static_cast<const ast::OptPos*>(task.extra));
}

// Depth 607 passes, 608 is refused.
bool within_budget(uint32_t depth) {
  if (depth <= kEncodeDepthBudget) return true;
  g_encode_refused = true;
  return false;
}

}  // namespace

bool& encode_refused() noexcept { return g_encode_refused; }

void write_attrs_pos_close(std::string& out, const ast::OptAttrs* attrs,
                           const ast::OptPos* pos) {
  Writer writer(out);
  if (attrs) write_attrs_field(writer, *attrs);
  if (pos) write_pos_field(writer, *pos);
  out.push_back('}');
}

// The depth is 0 because the closing step does not read it.
void finish_attrs_pos(Encoder& encoder, const ast::OptAttrs* attrs, const ast::OptPos* pos) {
  encoder.push_deferred(close_attrs_pos_step, attrs, 0, pos);
}

void run_encode_tasks(std::string& out, std::vector<EncodeTask>& stack, EncodeTask initial) {
  Encoder encoder(out, stack);
  stack.push_back(initial);
  while (!stack.empty()) {
    // Copied before the pop, because steps push onto the same vector and could overwrite or
    // reallocate the slot.
    const EncodeTask task = stack.back();
    stack.pop_back();
    switch (task.kind) {
      case EncodeTask::Kind::Block:
        if (within_budget(task.depth))
          encode_block_step(encoder, task.as<ast::BlockNode>(), task.depth);
        break;
      case EncodeTask::Kind::Inline:
        if (within_budget(task.depth))
          encode_inline_step(encoder, task.as<ast::InlineNode>(), task.depth);
        break;
      case EncodeTask::Kind::RubyPair:
        encode_ruby_pair_task(encoder, task.as<ast::RubyPair>(), task.depth);
        break;
      case EncodeTask::Kind::ListItem:
        encode_list_item_task(encoder, task.as<ast::ListItem>(), task.depth);
        break;
      case EncodeTask::Kind::TableRow:
        encode_table_row_task(encoder, task.as<ast::TableRow>(), task.depth);
        break;
      case EncodeTask::Kind::TableCell:
        encode_table_cell_task(encoder, task.as<ast::TableCell>(), task.depth);
        break;
      case EncodeTask::Kind::DefinitionTerm:
        encode_definition_term_task(encoder, task.as<ast::DefinitionTerm>(), task.depth);
        break;
      case EncodeTask::Kind::DefinitionDescription:
        encode_definition_description_task(encoder, task.as<ast::DefinitionDef>(), task.depth);
        break;
      case EncodeTask::Kind::FigureTarget:
        encode_figure_target_task(encoder, task.as<ast::FigureTarget>(), task.depth);
        break;
      case EncodeTask::Kind::Citation:
        encode_citation_task(encoder, task.as<ast::Citation>(), task.depth);
        break;
      case EncodeTask::Kind::Deferred:
        // The step gets the local copy, which stays valid while it pushes.
        task.step(encoder, task);
        break;
      case EncodeTask::Kind::Char:
        out.push_back(task.ch);
        break;
    }
  }
}

void run_encode_tasks(std::string& out, const ast::BlockNode& block) {
  std::vector<EncodeTask> stack;
  run_encode_tasks(out, stack, {.kind = EncodeTask::Kind::Block, .item = &block});
}

void run_encode_tasks(std::string& out, const ast::InlineNode& node) {
  std::vector<EncodeTask> stack;
  run_encode_tasks(out, stack, {.kind = EncodeTask::Kind::Inline, .item = &node});
}

// Each run leaves the stack empty, so one vector serves all blocks and keeps its capacity. An
// empty list gives [].
void write_blocks(std::string& out, std::vector<EncodeTask>& stack,
                  const ast::BlockList& blocks) {
  out.push_back('[');
  bool first = true;
  for (const ast::BlockNode& block : blocks) {
    if (!first) out.push_back(',');
    first = false;
    run_encode_tasks(out, stack, {.kind = EncodeTask::Kind::Block, .item = &block});
  }
  out.push_back(']');
}

}  // namespace tovel::ast_json
