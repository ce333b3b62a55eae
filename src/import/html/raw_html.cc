// Elements kept whole as raw HTML: the withdrawal of what was reported about their content,
// the reports of what the raw HTML carries, and their HTML text.
#include <algorithm>
#include <limits>

#include "html5/serialize.h"
#include "import/html/importer.h"

namespace tovel::html_import {

namespace {

bool is_active_element(const Node* node) {
  const std::string_view name = local_name(node);
  return name == "script" || name == "iframe" || name == "object" || name == "embed";
}

}  // namespace

std::string Importer::html(const Node* node) const { return html5::html(*node); }

void Importer::report_active_element(const Node* node, std::string_view path,
                                     std::optional<std::string_view> context) {
  // Elements that run code or load other documents are as unsafe to keep as an event-handler
  // attribute: the raw HTML keeps them, and the report says so as an error.
  if (!is_active_element(node)) return;
  const std::string_view name = local_name(node);
  std::string message = "Preserved active <" + std::string(name) + "> element ";
  message += context ? "inside the raw HTML <" + std::string(*context) + "> is kept as"
                     : "in the raw HTML this element is kept as";
  diag(HtmlImportDiagnosticCode::RawPreserved, std::move(message), MigrationSeverity::kError, path,
       node);
}

void Importer::keep_raw(const Node* element, std::string_view path, std::string_view name,
                        const ListMarks& since) {
  constexpr std::size_t kLast = std::numeric_limits<std::size_t>::max();
  const std::size_t start = position_of(element);

  // The descendant elements in document order; texts and comments are not walked. A
  // `template`'s contents are, after its (empty) children: the raw HTML holds them. A
  // descendant's path is built only when it is reported: each entry names its parent's entry
  // and its index, so a deep kept subtree holds no path per element.
  constexpr std::size_t kKept = std::numeric_limits<std::size_t>::max();
  struct Descendant {
    const Node* node;
    std::size_t parent;  // entry of the parent element, or kKept
    std::size_t index;   // 0-based among the parent's children (or contents)
  };
  std::vector<Descendant> descendants;
  std::vector<Descendant> stack{{element, kKept, 0}};
  bool first = true;
  while (!stack.empty()) {
    Descendant top = stack.back();
    stack.pop_back();
    std::size_t self = kKept;
    if (!first) {
      self = descendants.size();
      descendants.push_back(top);
    }
    first = false;
    const html5::Element* top_element = top.node->as_element();
    const Node* contents = top_element != nullptr ? top_element->template_contents() : nullptr;
    for (const Node* holder : {contents, top.node}) {
      if (holder == nullptr) continue;
      std::size_t index = 0;
      for (const Node* child = holder->first_child(); child != nullptr;
           child = child->next_sibling()) {
        ++index;
      }
      for (const Node* child = holder->last_child(); child != nullptr;
           child = child->previous_sibling()) {
        --index;
        if (child->is_element()) stack.push_back({child, self, index});
      }
    }
  }
  auto path_of = [&](std::size_t entry) {
    std::vector<std::size_t> chain;
    for (std::size_t at = entry; at != kKept; at = descendants[at].parent) chain.push_back(at);
    std::string out(path);
    for (std::size_t k = chain.size(); k-- > 0;) {
      out += child_path("", descendants[chain[k]].node, descendants[chain[k]].index);
    }
    return out;
  };

  std::size_t end = start;
  bool found = false;
  for (const Descendant& d : descendants) {
    std::size_t p = position_of(d.node);
    if (p == kLast) continue;
    end = found ? std::max(end, p) : std::max(start, p);
    found = true;
  }
  auto inside = [&](std::size_t p) { return start < p && p <= end; };

  // Only entries recorded since the element's mapping began can concern it (a trial mapping
  // may have cut a list below its mark since).
  auto erase_since = [](auto& list, std::size_t mark, auto&& drop) {
    auto first = list.begin() + static_cast<std::ptrdiff_t>(std::min(mark, list.size()));
    list.erase(std::remove_if(first, list.end(), drop), list.end());
  };
  erase_since(diagnostics, since.diagnostics, [&](const DiagnosticEntry& entry) {
    return inside(entry.position) || (entry.node != nullptr && entry.node == element);
  });
  // The truncation record, when there is one, is always the last entry.
  if (suppressed && start < suppressed->first && suppressed->second <= end) {
    suppressed.reset();
    if (!diagnostics.empty() &&
        diagnostics.back().code == HtmlImportDiagnosticCode::DiagnosticsTruncated) {
      diagnostics.pop_back();
    }
  }
  erase_since(deferred_reports, since.deferred_reports,
              [&](const DeferredReport& record) { return inside(position_of(record.node)); });
  erase_since(figure_conflicts, since.figure_conflicts,
              [&](const FigureConflict& record) { return inside(position_of(record.node)); });

  report_kept_attributes(element, path, name, std::nullopt);
  diag(HtmlImportDiagnosticCode::RawPreserved,
       "Preserved unsupported <" + std::string(name) + "> element as raw HTML",
       MigrationSeverity::kWarning, path, element);
  report_active_element(element, path, std::nullopt);
  for (std::size_t i = 0; i < descendants.size(); ++i) {
    const Node* node = descendants[i].node;
    // Only an element with attributes or an active one can be reported.
    if (node->as_element()->attributes().empty() && !is_active_element(node)) continue;
    const std::string descendant_path = path_of(i);
    report_kept_attributes(node, descendant_path, local_name(node), name);
    report_active_element(node, descendant_path, name);
  }
}

}  // namespace tovel::html_import
