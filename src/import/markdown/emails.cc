#include "import/markdown/emails.h"

#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "import/inline_runs.h"
#include "import/markdown/builder.h"
#include "import/markdown_gfm_autolinks.h"
#include "import/markdown_links.h"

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

// The text a text-like node gives a run, or null for any other node.
const std::string* run_text(const ast::InlineNode& node) {
  if (const auto* t = std::get_if<ast::Text>(&node)) return &t->value;
  if (const auto* t = std::get_if<ast::EscapedText>(&node)) return &t->value;
  if (const auto* t = std::get_if<ast::SmartPunctuation>(&node)) return &t->value;
  return nullptr;
}

bool is_link_like(const ast::InlineNode& node) {
  return std::holds_alternative<ast::Link>(node) || std::holds_alternative<ast::Image>(node) ||
         is_protected_span(node);
}

// Rebuilds the text-like runs of one list that hold addresses. Answers nothing; the nested
// lists are handled by the caller.
void link_in_list(ast::InlineList& list) {
  bool any_text = false;
  for (const ast::InlineNode& node : list) {
    if (const std::string* text = run_text(node);
        text != nullptr && text->find('@') != std::string::npos) {
      any_text = true;
      break;
    }
  }
  if (!any_text) return;
  ast::InlineList old = std::move(list);
  list = ast::InlineList();
  std::string joined;
  for (std::size_t i = 0; i < old.size();) {
    if (run_text(old[i]) == nullptr) {
      list.push_back(std::move(old[i]));
      ++i;
      continue;
    }
    std::size_t end = i;
    joined.clear();
    while (end < old.size()) {
      const std::string* text = run_text(old[end]);
      if (text == nullptr) break;
      joined += *text;
      ++end;
    }
    const std::vector<BareLink> addresses =
        scan_links(joined, LinkScanKind::EmailAddresses, MarkdownAware::No);
    if (addresses.empty()) {
      for (; i < end; ++i) list.push_back(std::move(old[i]));
      continue;
    }
    std::size_t at = 0;
    for (const BareLink& address : addresses) {
      if (address.start > at) {
        list.push_back(ast::Text{.value = joined.substr(at, address.start - at)});
      }
      list.push_back(literal_bare_link(
          std::string_view(joined).substr(address.start, address.end - address.start),
          address.prefix));
      at = address.end;
    }
    if (at < joined.size()) list.push_back(ast::Text{.value = joined.substr(at)});
    i = end;
  }
}

}  // namespace

void link_emails(ast::InlineList& run, bool inside_link) {
  // Lists with their link depth; a list is rebuilt before the lists inside its nodes are read.
  std::vector<std::pair<ast::InlineList*, std::size_t>> stack = {{&run, inside_link ? 1 : 0}};
  std::vector<ast::InlineList*> nested;
  while (!stack.empty()) {
    auto [list, depth] = stack.back();
    stack.pop_back();
    if (depth == 0) link_in_list(*list);
    for (std::size_t i = list->size(); i-- > 0;) {
      ast::InlineNode& node = (*list)[i];
      nested.clear();
      nested_inline_lists(node, nested);
      const std::size_t inner = depth + (is_link_like(node) ? 1 : 0);
      for (std::size_t k = nested.size(); k-- > 0;) stack.emplace_back(nested[k], inner);
    }
  }
}

void link_email_text(ast::Document& document) {
  const auto both = [](ast::InlineList& run) {
    link_emails(run, false);
    dissolve_in_run(run);
  };
  for_each_inline_run(document.children, both);
  for (auto& [label, body] : document.footnotes) for_each_inline_run(body, both);
}

}  // namespace tovel::import::markdown
