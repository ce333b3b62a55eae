// The writer's frame: the walk loop, the one switch over its events, block separators and
// the two depth ceilings. The kinds' handlers live in the files named in writer.h.
#include "render/html/writer.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "base/panic.h"
#include "common/render_depth.h"

namespace tovel::render::html {
namespace {

constexpr std::string_view kHtmlRenderer = "html";

// Frames reserved up front: enough for ordinary documents without growing.
constexpr std::size_t kFrameReserve = 64;

template <class>
inline constexpr bool kUnwrittenKind = false;

}  // namespace

HtmlWriter::HtmlWriter(std::string& out_, const Options& options_, RenderState& state_)
    : out(out_), options(options_), state(state_) {
  frames_.reserve(kFrameReserve);
}

void HtmlWriter::indent(std::size_t level) { out.append(2 * level, ' '); }

void HtmlWriter::skip_children() {
  if (std::exchange(children_skipped_, true)) return;
  walk_->skip_children();
}

void HtmlWriter::write_block(const ast::BlockNode& block, std::size_t level) {
  walk::TreeWalk walk(std::span<const ast::BlockNode>(&block, 1));
  run(walk, level, BlockJoin::Root);
}

bool HtmlWriter::write_children(std::span<const ast::BlockNode> blocks, std::size_t level) {
  walk::TreeWalk walk(blocks);
  const std::size_t mark = out.size();
  run(walk, level, BlockJoin::LineFeedEach);
  return out.size() > mark;
}

void HtmlWriter::write_inlines(std::span<const ast::InlineNode> inlines) {
  walk::TreeWalk walk(inlines);
  run(walk, 0, BlockJoin::Root);
}

void HtmlWriter::run(walk::TreeWalk& walk, std::size_t level, BlockJoin join) {
  // A writer may start a walk from inside a handler (an extension hook, an endnote body): the
  // outer walk and its frames wait below the new ones until it ends.
  const std::size_t base = frames_.size();
  walk::TreeWalk* const outer = std::exchange(walk_, &walk);
  const bool outer_skipped = children_skipped_;
  root_level_ = level;
  root_join_ = join;
  while (const walk::WalkEvent* event = walk.next()) on_event(*event);
  walk_ = outer;
  children_skipped_ = outer_skipped;
  if (frames_.size() != base) panic("the HTML writer's frames follow the walk's events");
}

// The one switch over the walk's events.
void HtmlWriter::on_event(const walk::WalkEvent& event) {
  children_skipped_ = false;
  switch (event.step) {
    case walk::Step::EnterList:
      return enter_list(event);
    case walk::Step::ExitList:
      return exit_list(event);
    case walk::Step::PastCeiling:
      // The writer applies its own ceilings as lists and blocks are entered (the block
      // ceiling counts indentation, not block levels); its walks run without one.
      panic("the HTML writer's walks run without a ceiling");
    case walk::Step::Enter:
    case walk::Step::Leaf:
      return enter_node(event);
    case walk::Step::Exit:
      return exit_node(event);
  }
}

// ---- Lists.

void HtmlWriter::enter_list(const walk::WalkEvent& event) {
  Frame frame;
  frame.step = walk::Step::EnterList;
  frame.mark = out.size();
  const bool root = std::holds_alternative<std::monostate>(event.node);
  if (std::holds_alternative<std::span<const ast::InlineNode>>(event.list)) {
    // Every inline list goes through the inline ceiling (`render_inlines`).
    if (state.inline_depth <= common::render_depth::kCeiling) {
      ++state.inline_depth;
      frame.entered_inline_list = true;
    } else {
      common::render_depth::record_reached(kHtmlRenderer);
      frame.left_out = true;
      skip_children();
    }
  } else if (root) {
    frame.child_level = root_level_;
    frame.child_join = root_join_;
  } else {
    // The owner chose where its blocks stand and how they are joined.
    frame.child_level = top().child_level;
    frame.child_join = top().child_join;
  }
  if (!root) open_list_markup(event);
  frames_.push_back(frame);
}

void HtmlWriter::exit_list(const walk::WalkEvent& event) {
  const Frame frame = frames_.back();
  frames_.pop_back();
  if (frame.entered_inline_list) --state.inline_depth;
  if (!frames_.empty()) {
    if (frame.wrote) top().wrote = true;
    close_list_markup(event);
  }
}

// ---- Blocks: separators and the ceiling.

void HtmlWriter::before_block(const ast::BlockNode& block) {
  Frame& list = top();
  list.child_mark = out.size();
  switch (list.child_join) {
    case BlockJoin::Root:
    case BlockJoin::ListItem:  // the item's paragraph rules decide
      break;
    case BlockJoin::LineFeedEach:
      out += '\n';
      break;
    case BlockJoin::DirectUntilText:
      if (list.wrote) out += '\n';
      break;
    case BlockJoin::LineFeedBetween:
      // Definitions and comments are no blocks of the joined text; `count` is how many
      // blocks were handed before this one.
      if (std::holds_alternative<ast::AbbreviationDef>(block) ||
          std::holds_alternative<ast::LinkReferenceDefinition>(block) ||
          std::holds_alternative<ast::CitationDefinition>(block) ||
          std::holds_alternative<ast::Comment>(block)) {
        break;
      }
      if (list.count++ > 0) out += '\n';
      break;
  }
}

void HtmlWriter::after_block() {
  Frame& list = top();
  const bool separated = list.child_join == BlockJoin::LineFeedEach ||
                         (list.child_join == BlockJoin::DirectUntilText && list.wrote);
  if (separated && out.size() == list.child_mark + 1) {
    out.resize(list.child_mark);  // the block wrote nothing: its line feed goes too
  } else if (out.size() > list.child_mark) {
    list.wrote = true;
  }
}

// ---- Nodes and records.

void HtmlWriter::enter_node(const walk::WalkEvent& event) {
  const bool leaf = event.step == walk::Step::Leaf;
  Frame frame;
  frame.mark = out.size();
  if (const ast::BlockNode* block = event.block()) {
    before_block(*block);
    frame.level = top().child_level;
    frame.child_level = frame.level + 1;
    // `render_block`'s entry: the top-level flag is read and cleared, and a block whose
    // indentation passes the ceiling is left out whole.
    frame.top_level = std::exchange(state.top_level, false);
    if (frame.level + state.block_depth_base > common::render_depth::kCeiling) {
      common::render_depth::record_reached(kHtmlRenderer);
      frame.left_out = true;
      if (leaf) {
        after_block();
      } else {
        skip_children();
        frames_.push_back(frame);
      }
      return;
    }
    if (!leaf) frames_.push_back(frame);
    std::visit(
        [&](const auto& node) {
          using Kind = std::decay_t<decltype(node)>;
          if constexpr (walk::kLeafBlockKind<Kind>) {
            leaf ? this->leaf(event, node) : panic("a leaf block kind has no Enter event");
          } else {
            this->open(event, node);
          }
        },
        block->as_variant());
    if (leaf) after_block();
    return;
  }
  if (!leaf) {
    // Records and inline containers stand where their owner stands.
    frame.level = top().child_level;
    frame.child_level = frame.level;
    frames_.push_back(frame);
  }
  std::visit(
      [&](const auto& node) {
        using Pointer = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Pointer, std::monostate>) {
          panic("a node event names its node");
        } else if constexpr (std::is_same_v<Pointer, const ast::InlineNode*>) {
          std::visit(
              [&](const auto& inline_node) {
                using Kind = std::decay_t<decltype(inline_node)>;
                if constexpr (walk::kLeafInlineKind<Kind>) {
                  this->leaf(event, inline_node);
                } else {
                  this->open(event, inline_node);
                }
              },
              node->as_variant());
        } else if constexpr (std::is_same_v<Pointer, const ast::BlockNode*>) {
          panic("blocks are entered above");
        } else {
          this->open(event, *node);
        }
      },
      event.node);
}

void HtmlWriter::exit_node(const walk::WalkEvent& event) {
  if (!top().left_out) {
    std::visit(
        [&](const auto& node) {
          using Pointer = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<Pointer, std::monostate>) {
            panic("a node event names its node");
          } else if constexpr (std::is_same_v<Pointer, const ast::BlockNode*> ||
                        std::is_same_v<Pointer, const ast::InlineNode*>) {
            std::visit(
                [&](const auto& kind_node) {
                  using Kind = std::decay_t<decltype(kind_node)>;
                  if constexpr (!walk::kLeafBlockKind<Kind> && !walk::kLeafInlineKind<Kind>) {
                    this->close(event, kind_node);
                  }
                },
                node->as_variant());
          } else {
            this->close(event, *node);
          }
        },
        event.node);
  }
  frames_.pop_back();
  if (event.block() != nullptr) after_block();
}

// ---- Child list boundaries, handed to the owner's kind.

namespace {

template <class Visitor>
void visit_owner(const walk::WalkEvent& event, Visitor&& visitor) {
  std::visit(
      [&](const auto& owner) {
        using Pointer = std::decay_t<decltype(owner)>;
        if constexpr (std::is_same_v<Pointer, std::monostate>) {
          // The list a walk starts from has no owner.
        } else if constexpr (std::is_same_v<Pointer, const ast::BlockNode*> ||
                             std::is_same_v<Pointer, const ast::InlineNode*>) {
          std::visit(
              [&](const auto& node) {
                using Kind = std::decay_t<decltype(node)>;
                if constexpr (!walk::kLeafBlockKind<Kind> && !walk::kLeafInlineKind<Kind>) {
                  visitor(node);
                }
              },
              owner->as_variant());
        } else {
          visitor(*owner);
        }
      },
      event.node);
}

}  // namespace

void HtmlWriter::open_list_markup(const walk::WalkEvent& event) {
  visit_owner(event, [&](const auto& owner) { list_edge(event, ListEdge::Enter, owner); });
}

void HtmlWriter::close_list_markup(const walk::WalkEvent& event) {
  visit_owner(event, [&](const auto& owner) { list_edge(event, ListEdge::Exit, owner); });
}

template <class Kind>
void HtmlWriter::open(const walk::WalkEvent&, const Kind&) {
  static_assert(kUnwrittenKind<Kind>, "every container kind is written by the HTML writer");
}
template <class Kind>
void HtmlWriter::close(const walk::WalkEvent&, const Kind&) {
  static_assert(kUnwrittenKind<Kind>, "every container kind is written by the HTML writer");
}
template <class Kind>
void HtmlWriter::leaf(const walk::WalkEvent&, const Kind&) {
  static_assert(kUnwrittenKind<Kind>, "every leaf kind is written by the HTML writer");
}

}  // namespace tovel::render::html
