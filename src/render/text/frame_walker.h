// The frame handling the plain-text and ANSI writers share: the run loop over their walk
// stack, the one switch over the walk's events, and what a frame of either writer keeps.
//
// Both writers see the same tree the same way: block lists lie one level below their owner
// (two for a list item's or definition's blocks, none for an extension's fallback), a figure
// group's members are parts joined by blank lines, a container's region may be trimmed once it
// ends, and the same inline lists (titles, short captions, most captions) are written from
// elsewhere than where the walk gives them. `FrameWalker` keeps that in one place; the writer
// derives from it and supplies only what it writes:
//
//   class PlainTextWriter : public FrameWalker<PlainTextWriter, Frame, Resume> {
//     friend FrameWalker;
//     static constexpr std::string_view kReachedName = "plain";        // recorded in REACHED
//     static constexpr std::string_view kDisplayName = "plain-text";   // in the defect text
//     void open_block(const T&);  bool close_block(const T&);
//     void write_leaf_block(const ast::BlockNode&);
//     void write_leaf_inline(const WalkEvent&, const T&);
//     void open_inline(const WalkEvent&, const T&);  void close_inline(const WalkEvent&, const T&);
//     void open_record(const WalkEvent&);  bool close_record(const WalkEvent&);
//     void open_inline_list(const WalkEvent&, Frame&);
//     void close_inline_list(const WalkEvent&, const Frame&);
//     void walk_ended(const Resume&);  // what a walk pushed from a handler leaves to do
//   };
//
// `Frame` derives from `FrameFields` and adds the writer's own fields; `Resume` is the note a
// pushed walk carries (walk_stack.h) and has a `finishes_node` flag.
//
// Invariants:
// - Every Enter and EnterList pushes one frame and its Exit or ExitList pops it; a Leaf pushes
//   none. A close that returns true has pushed a walk (`then_finish`) whose end pops the
//   node's frame instead, so the frame stays while that walk writes.
// - A node frame's depth is the depth of the list it stands in; a record's is its owner's.
// - A figure group's part count lives on the group's own frame, which lies below the frame of
//   its member list: a member reads it as `frames_[size - 2]`, never as the top frame.
// - Nothing recurses: pushed walks and open frames lie on the heap.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/panic.h"
#include "common/text_sink.h"
#include "model/ast.h"
#include "model/walk.h"
#include "common/render_depth.h"
#include "render/text/walk_stack.h"

namespace tovel::render_text {

// What a frame of either text writer keeps: one open node, record or list of the walk.
struct FrameFields {
  walk::Step step = walk::Step::Enter;
  common::TextSink::Mark mark = 0;
  // Node frames: the block depth of the node (a record: of its owner). List frames: the block
  // depth of the list's blocks.
  std::size_t depth = 0;
  // List frames: the list's blocks are a figure group's members.
  bool group_members = false;
  // Node frames: the node is a member of a figure group (a figure is a part even when empty);
  // the part separator's mark.
  bool member = false;
  bool member_figure = false;
  common::TextSink::Mark member_mark = 0;
  // A trim of the node's region once it ends.
  std::optional<common::Trim> finish_trim;
  // Lists: the writer's list count. Row and group frames: parts so far. Otherwise the writer's.
  std::size_t count = 0;
  // Lists: the list, read by its items.
  const ast::List* list = nullptr;
};

template <class Writer, class Frame, class Resume>
class FrameWalker {
 public:
  explicit FrameWalker(common::TextSink& sink) : sink_(sink) { frames_.reserve(64); }

  void write_blocks(std::span<const ast::BlockNode> blocks, std::size_t depth) {
    walks_.push(blocks, depth, Resume{});
    run();
  }
  void write_inlines(std::span<const ast::InlineNode> inlines, std::size_t depth) {
    walks_.push(inlines, depth, Resume{});
    run();
  }

 protected:
  using Mark = common::TextSink::Mark;

  Frame& top() { return frames_.back(); }

  static void record_reached() { common::render_depth::record_reached(Writer::kReachedName); }

  // Pushes a walk whose end finishes the exit of the node on top of the frame stack.
  template <class List>
  void then_finish(List&& list, std::size_t level, Resume resume) {
    resume.finishes_node = true;
    walks_.push(std::forward<List>(list), level, resume);
  }

  // A container at `depth` whose children would lie past the ceiling: records the writer in
  // REACHED and answers true, and the container writes nothing.
  bool container_past_ceiling(std::size_t depth) {
    if (depth < common::render_depth::kCeiling) return false;
    record_reached();
    walks_.skip_children();
    return true;
  }

  // Whether an inline list is a figure's own caption (not a member figure's, written first).
  bool is_figure_caption(const walk::WalkEvent& event) {
    return event.tag == walk::ListTag::Caption && event.block_as<ast::Figure>() && !top().member;
  }

  common::TextSink& sink_;
  WalkStack<Resume> walks_;
  std::vector<Frame> frames_;

 private:
  static_assert(std::is_base_of_v<FrameFields, Frame>);

  Writer& writer() { return static_cast<Writer&>(*this); }

  void run() {
    while (!walks_.empty()) {
      if (const walk::WalkEvent* event = walks_.next()) {
        on_event(*event);
        continue;
      }
      const Resume done = walks_.pop();
      writer().walk_ended(done);
      if (done.finishes_node) finish_node();
    }
  }

  // The one switch over the walk's events.
  void on_event(const walk::WalkEvent& event) {
    switch (event.step) {
      case walk::Step::EnterList:
        return enter_list(event);
      case walk::Step::ExitList:
        return exit_list(event);
      case walk::Step::PastCeiling:
        panic(fmt::format("the {} writer's walks run without a ceiling", Writer::kDisplayName));
      case walk::Step::Enter:
      case walk::Step::Leaf:
        return enter_node(event);
      case walk::Step::Exit:
        return exit_node(event);
    }
  }

  // ---- Lists.

  void enter_list(const walk::WalkEvent& event) {
    Frame frame;
    frame.step = walk::Step::EnterList;
    frame.mark = sink_.mark();
    const bool root = std::holds_alternative<std::monostate>(event.node);
    if (std::holds_alternative<std::span<const ast::InlineNode>>(event.list)) {
      if (!root && skips_inline_list(event)) {
        walks_.skip_children();
      } else if (event.inline_level > common::render_depth::kCeiling) {
        record_reached();
        walks_.skip_children();
      }
      if (!root) writer().open_inline_list(event, frame);
      frames_.push_back(frame);
      return;
    }
    if (root) {
      frame.depth = walks_.root_depth();
    } else {
      const Frame& owner = top();
      frame.depth = owner.depth + child_block_offset(event);
      frame.group_members = event.block_as<ast::FigureGroup>() != nullptr;
      if (event.tag == walk::ListTag::CellBlocks) {
        walks_.skip_children();
      } else if (frame.depth > common::render_depth::kCeiling) {
        // Children past the ceiling are left out, and the ceiling is recorded even when there
        // are none.
        record_reached();
        walks_.skip_children();
      }
    }
    frames_.push_back(frame);
  }

  void exit_list(const walk::WalkEvent& event) {
    const Frame frame = frames_.back();
    frames_.pop_back();
    if (std::holds_alternative<std::span<const ast::InlineNode>>(event.list) &&
        !std::holds_alternative<std::monostate>(event.node)) {
      writer().close_inline_list(event, frame);
    }
  }

  // How many block levels below its owner a block list lies.
  static std::size_t child_block_offset(const walk::WalkEvent& event) {
    if (event.record<ast::ListItem>() || event.record<ast::DefinitionDef>()) return 2;
    if (event.tag == walk::ListTag::Fallback) return 0;  // the fallback stands in its owner's place
    return 1;
  }

  // Inline lists the writers do not write where the walk gives them.
  bool skips_inline_list(const walk::WalkEvent& event) {
    switch (event.tag) {
      case walk::ListTag::Title:  // an admonition's or directive's after its children, never a
                                  // container extension's
      case walk::ListTag::ShortCaption:
        return true;
      case walk::ListTag::Caption:
        // A table's after its rows, a group's first, a member figure's before its target.
        if (event.block_as<ast::Figure>()) return top().member;
        return true;
      default:
        return false;
    }
  }

  // ---- Nodes and records.

  void enter_node(const walk::WalkEvent& event) {
    const bool leaf = event.step == walk::Step::Leaf;
    Frame frame;
    frame.step = walk::Step::Enter;
    frame.mark = sink_.mark();
    if (const ast::BlockNode* block = event.block()) {
      const Frame& list = top();
      frame.depth = list.depth;
      if (list.group_members) begin_member(frame, *block);
      if (frame.depth > common::render_depth::kCeiling) {
        record_reached();
        if (leaf) return end_member(frame);
        walks_.skip_children();
        frames_.push_back(frame);
        return;
      }
      if (leaf) {
        writer().write_leaf_block(*block);
        return end_member(frame);
      }
      frames_.push_back(frame);
      std::visit([&](const auto& node) { writer().open_block(node); }, block->as_variant());
      return;
    }
    if (const ast::InlineNode* node = event.inline_node()) {
      if (leaf) {
        std::visit([&](const auto& kind) { writer().write_leaf_inline(event, kind); },
                   node->as_variant());
        return;
      }
      frames_.push_back(frame);
      std::visit([&](const auto& kind) { writer().open_inline(event, kind); }, node->as_variant());
      return;
    }
    // A record lies at its owner's depth.
    frame.depth = top().depth;
    frames_.push_back(frame);
    writer().open_record(event);
  }

  void exit_node(const walk::WalkEvent& event) {
    bool deferred = false;
    if (const ast::BlockNode* block = event.block()) {
      if (top().depth <= common::render_depth::kCeiling) {
        deferred = std::visit([&](const auto& node) { return writer().close_block(node); },
                              block->as_variant());
      }
    } else if (const ast::InlineNode* node = event.inline_node()) {
      std::visit([&](const auto& kind) { writer().close_inline(event, kind); }, node->as_variant());
    } else {
      deferred = writer().close_record(event);
    }
    if (!deferred) finish_node();
  }

  // The end of a node's exit, after any walk its exit started.
  void finish_node() {
    const Frame frame = frames_.back();
    frames_.pop_back();
    if (frame.finish_trim) sink_.trim(frame.mark, *frame.finish_trim);
    end_member(frame);
  }

  // Figure group members are parts joined by blank lines; a member other than a figure that
  // writes nothing is no part. The group's frame lies below the member list's frame.
  void begin_member(Frame& frame, const ast::BlockNode& block) {
    const Frame& group = frames_[frames_.size() - 2];
    frame.member = true;
    frame.member_figure = std::holds_alternative<ast::Figure>(block);
    frame.member_mark = sink_.mark();
    if (group.count > 0) sink_.append("\n\n");
    frame.mark = sink_.mark();
  }
  void end_member(const Frame& frame) {
    if (!frame.member) return;
    Frame& group = frames_[frames_.size() - 2];
    if (!frame.member_figure) {
      sink_.trim(frame.mark, common::Trim::WhiteSpaceEnd);
      if (!sink_.wrote_since(frame.mark)) return sink_.truncate(frame.member_mark);
    }
    ++group.count;
  }
};

}  // namespace tovel::render_text
