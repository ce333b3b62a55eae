#include "import/markdown/emails.h"

#include <utility>
#include <variant>
#include <vector>

#include "import/inline_runs.h"
#include "import/markdown/builder.h"

namespace tovel::import::markdown {

namespace {

// Replaces every protected span of the list by its children, also where protected spans nest
// directly inside each other.
void dissolve_protected_spans(ast::InlineList& list) {
  bool any = false;
  for (const ast::InlineNode& node : list) any = any || is_protected_span(node);
  if (!any) return;
  ast::InlineList old = std::move(list);
  list = ast::InlineList();
  // Nodes still to place, last first.
  std::vector<ast::InlineNode> pending;
  for (std::size_t i = old.size(); i-- > 0;) pending.push_back(std::move(old[i]));
  while (!pending.empty()) {
    ast::InlineNode node = std::move(pending.back());
    pending.pop_back();
    if (is_protected_span(node)) {
      ast::InlineList children = std::move(std::get<ast::Span>(node).children);
      for (std::size_t i = children.size(); i-- > 0;) pending.push_back(std::move(children[i]));
      continue;
    }
    list.push_back(std::move(node));
  }
}

}  // namespace

void link_email_text(ast::Document& document) {
  const auto run = [](ast::InlineList& run) {
    for_each_inline_list(run, dissolve_protected_spans);
  };
  for_each_inline_run(document.children, run);
  for (auto& [label, body] : document.footnotes) for_each_inline_run(body, run);
}

}  // namespace tovel::import::markdown
