// The stack of walks the plain-text and ANSI writers pull their events from.
//
// A writer walks the tree once, but some text it must write is not where the walk stands: a
// table cell is written from a flattened copy of its content, an admonition's title after its
// children (so that expansions are paid for in the order the text was always paid for), a
// cross-reference's title from the index. The writer then pushes a walk over that list on top
// of the stack, with a note of what to do when it ends (`Resume`, the writer's own type); the
// loop always pulls from the top walk, so the walk below waits where it stood:
//
//   walks.push(list, levels, Resume{...});
//   while (!walks.empty()) {
//     if (const walk::WalkEvent* event = walks.next()) { on_event(*event); continue; }
//     const Resume done = walks.pop();
//     resume(done);
//   }
//
// Invariants:
// - Nothing recurses: walks started while another runs lie on the heap, one entry each.
// - A list made for a walk (a flattened cell, a title without strong emphasis) or shared with
//   it (an index's title) is held by the walk's entry for as long as the walk runs.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "model/ast.h"
#include "model/walk.h"

namespace tovel::render_text {

template <class Resume>
class WalkStack {
 public:
  // A walk over blocks whose blocks stand at the writer's block depth `depth`.
  void push(std::span<const ast::BlockNode> blocks, std::size_t depth, Resume resume) {
    Entry& entry = add(std::move(resume));
    entry.root_depth = depth;
    entry.walk = std::make_unique<walk::TreeWalk>(blocks);
  }
  // A walk over inlines at inline level `level`.
  void push(std::span<const ast::InlineNode> inlines, std::size_t level, Resume resume) {
    Entry& entry = add(std::move(resume));
    entry.walk = std::make_unique<walk::TreeWalk>(inlines, walk::WalkOptions{},
                                                  walk::WalkLevels{.block = 0, .inline_ = level});
  }
  // The same over a list made for this walk, or shared with it.
  void push(ast::InlineList owned, std::size_t level, Resume resume) {
    push(std::make_shared<const ast::InlineList>(std::move(owned)), level, std::move(resume));
  }
  void push(std::shared_ptr<const ast::InlineList> shared, std::size_t level, Resume resume) {
    const std::span<const ast::InlineNode> list(*shared);
    push(list, level, std::move(resume));
    entries_.back()->kept = std::move(shared);
  }

  bool empty() const noexcept { return entries_.empty(); }
  const walk::WalkEvent* next() { return entries_.back()->walk->next(); }
  void skip_children() { entries_.back()->walk->skip_children(); }
  // The block depth of the blocks of the top walk's own list.
  std::size_t root_depth() const noexcept { return entries_.back()->root_depth; }
  // Ends the top walk and hands back its note.
  Resume pop() {
    Resume resume = std::move(entries_.back()->resume);
    entries_.pop_back();
    return resume;
  }

 private:
  struct Entry {
    std::unique_ptr<walk::TreeWalk> walk;
    std::shared_ptr<const ast::InlineList> kept;
    std::size_t root_depth = 0;
    Resume resume;
  };

  Entry& add(Resume resume) {
    entries_.push_back(std::make_unique<Entry>());
    entries_.back()->resume = std::move(resume);
    return *entries_.back();
  }

  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace tovel::render_text
