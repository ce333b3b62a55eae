#include "import/markdown/emails.h"

#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "import/inline_runs.h"
#include "import/markdown/builder.h"

namespace tovel::import::markdown {

namespace {

// The children of a formatting mark (emphasis, critic insertion or deletion), or null.
const ast::InlineList* mark_children(const ast::InlineNode& node) {
  if (const auto* e = std::get_if<ast::Emphasis>(&node)) return &e->children;
  if (const auto* e = std::get_if<ast::CriticInsert>(&node)) return &e->children;
  if (const auto* e = std::get_if<ast::CriticDelete>(&node)) return &e->children;
  return nullptr;
}

// Replaces every protected span of the list by its children (also where protected spans nest
// directly inside each other), and drops the marks whose lists this pass emptied. Answers
// whether the list held something before and holds nothing now.
bool dissolve(ast::InlineList& list, const std::unordered_set<const ast::InlineList*>& emptied) {
  bool any = false;
  for (const ast::InlineNode& node : list) {
    const ast::InlineList* children = mark_children(node);
    any = any || is_protected_span(node) || (children != nullptr && emptied.contains(children));
  }
  if (!any) return false;
  ast::InlineList old = std::move(list);
  list = ast::InlineList();
  std::vector<ast::InlineNode> pending;  // nodes still to place, last first
  for (std::size_t i = old.size(); i-- > 0;) pending.push_back(std::move(old[i]));
  while (!pending.empty()) {
    ast::InlineNode node = std::move(pending.back());
    pending.pop_back();
    if (is_protected_span(node)) {
      ast::InlineList children = std::move(std::get<ast::Span>(node).children);
      for (std::size_t i = children.size(); i-- > 0;) pending.push_back(std::move(children[i]));
      continue;
    }
    if (const ast::InlineList* children = mark_children(node);
        children != nullptr && emptied.contains(children)) {
      continue;
    }
    list.push_back(std::move(node));
  }
  return list.empty();
}

void dissolve_in_run(ast::InlineList& run) {
  // Lists in document order, parents first; handled children first, so that a mark whose only
  // content dissolved to nothing is known empty when its own list is handled.
  std::vector<ast::InlineList*> lists;
  for_each_inline_list(run, [&](ast::InlineList& list) { lists.push_back(&list); });
  std::unordered_set<const ast::InlineList*> emptied;
  for (std::size_t k = lists.size(); k-- > 0;) {
    if (dissolve(*lists[k], emptied)) emptied.insert(lists[k]);
  }
}

}  // namespace

void link_email_text(ast::Document& document) {
  for_each_inline_run(document.children, dissolve_in_run);
  for (auto& [label, body] : document.footnotes) for_each_inline_run(body, dissolve_in_run);
}

}  // namespace tovel::import::markdown
