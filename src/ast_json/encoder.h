// The streaming encoder of the AST JSON writer: writes one block or inline node, with
// everything below it, without recursion.
//
// An explicit stack of `EncodeTask`s stands in for the call stack. A container writes its
// head (everything up to the "[" of its first child list) when it is taken from the stack,
// then pushes its tail, a "]" and its children last to first with "," between, so that
// taking them back writes the children in order, the "]" and then the tail. Tails are
// `Deferred` tasks: a plain function pointer with the borrowed parts of the node it needs, so
// scheduling allocates nothing beyond the stack itself.
//
// Invariants:
// - No step recurses; the native stack stays flat however deep the tree is.
// - A block or inline node deeper than `kEncodeDepthBudget` writes nothing at all: it is
//   dropped and `encode_refused()` is set, and writing goes on with its siblings. The text is
//   then unbalanced, which is harmless because `try_to_json` discards it.
// - Only `Block` and `Inline` tasks check the depth. Records (list items, rows, cells, terms,
//   descriptions, figure targets, citations, ruby pairs) pass their own depth on, so lists,
//   tables, definition lists and figures add no depth to the blocks inside them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/ast.h"

namespace tovel::ast_json {

// The deepest level that is still written; one more is refused.
inline constexpr uint32_t kEncodeDepthBudget = 607;

class Encoder;
struct EncodeTask;

// A deferred step: runs once with the encoder and the task that holds its data.
using DeferredStep = void (*)(Encoder&, const EncodeTask&);

// One pending piece of output.
struct EncodeTask {
  enum class Kind : uint8_t {
    Block,                  // item: BlockNode
    Inline,                 // item: InlineNode
    RubyPair,               // item: RubyPair
    ListItem,               // item: ListItem
    TableRow,               // item: TableRow
    TableCell,              // item: TableCell
    DefinitionTerm,         // item: DefinitionTerm
    DefinitionDescription,  // item: DefinitionDef
    FigureTarget,           // item: FigureTarget
    Citation,               // item: Citation
    Deferred,               // step, with item, extra and slot as the step defines them
    Char,                   // ch
  };

  Kind kind = Kind::Char;
  char ch = 0;
  uint8_t slot = 0;
  // Nesting depth of the node or record the task belongs to. Nothing deeper than the budget
  // plus one is ever scheduled, so 32 bits are plenty.
  uint32_t depth = 0;
  const void* item = nullptr;
  const void* extra = nullptr;
  DeferredStep step = nullptr;

  template <class T>
  const T& as() const noexcept {
    return *static_cast<const T*>(item);
  }
  template <class T>
  const T& extra_as() const noexcept {
    return *static_cast<const T*>(extra);
  }
};

// The output and the task stack of one run, with the scheduling helpers every step uses.
class Encoder {
 public:
  Encoder(std::string& out, std::vector<EncodeTask>& stack) : out(out), stack(stack) {}

  std::string& out;
  std::vector<EncodeTask>& stack;

  void push_char(char c) { stack.push_back({.kind = EncodeTask::Kind::Char, .ch = c}); }
  void push(EncodeTask::Kind kind, const void* item, uint32_t depth) {
    stack.push_back({.kind = kind, .depth = depth, .item = item});
  }
  void push_deferred(DeferredStep step, const void* item, uint32_t depth,
                     const void* extra = nullptr, uint8_t slot = 0) {
    stack.push_back({.kind = EncodeTask::Kind::Deferred,
                     .slot = slot,
                     .depth = depth,
                     .item = item,
                     .extra = extra,
                     .step = step});
  }

  // Schedules a child list whose "[" the caller has written: the "]" first, then the items
  // from last to first with "," between. Push the tail before calling.
  template <class T>
  void schedule(const std::vector<T>& items, EncodeTask::Kind kind, uint32_t depth) {
    push_char(']');
    for (size_t i = items.size(); i-- > 0;) {
      push(kind, &items[i], depth);
      if (i != 0) push_char(',');
    }
  }
  void schedule_blocks(const ast::BlockList& blocks, uint32_t depth) {
    schedule(blocks, EncodeTask::Kind::Block, depth);
  }
  void schedule_inlines(const ast::InlineList& inlines, uint32_t depth) {
    schedule(inlines, EncodeTask::Kind::Inline, depth);
  }
};

// Writes `,"attrs":{...}` when set, `,"pos":{...}` when set, and the closing brace. Either
// pointer may be null for a record that has no such field.
void write_attrs_pos_close(std::string& out, const ast::OptAttrs* attrs, const ast::OptPos* pos);

// Pushes the deferred step that closes a node object as `write_attrs_pos_close` does, after
// everything pushed later (the node's children) has been written.
void finish_attrs_pos(Encoder& encoder, const ast::OptAttrs* attrs, const ast::OptPos* pos);

// The two closers above for a record that has both "attrs" and "pos".
template <class T>
void finish(Encoder& encoder, const T& record) {
  finish_attrs_pos(encoder, &record.attrs, &record.pos);
}
template <class T>
void close_now(std::string& out, const T& record) {
  write_attrs_pos_close(out, &record.attrs, &record.pos);
}

// Runs tasks from `stack` (which must be empty) starting with `initial`, until the stack is
// empty again.
void run_encode_tasks(std::string& out, std::vector<EncodeTask>& stack, EncodeTask initial);
// One node at depth 0.
void run_encode_tasks(std::string& out, const ast::BlockNode& block);
void run_encode_tasks(std::string& out, const ast::InlineNode& node);

// Writes "[", the blocks separated by commas, "]": each block by its own run at depth 0.
void write_blocks(std::string& out, std::vector<EncodeTask>& stack, const ast::BlockList& blocks);

// The per-thread flag that a node over the depth budget sets. `try_to_json` clears it before a
// document is written and reads it at the end; nothing restores it.
bool& encode_refused() noexcept;

}  // namespace tovel::ast_json
