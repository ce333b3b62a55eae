// Elements kept whole as raw HTML: the withdrawal of what was reported about their content,
// the reports of what the raw HTML carries, and their HTML text.
#include <algorithm>
#include <limits>

#include "html5/serialize.h"
#include "import/html/importer.h"

namespace tovel::html_import {

std::string Importer::html(const Node* node) const { return html5::html(*node); }

void Importer::report_active_element(const Node* node, std::string_view path,
                                     std::optional<std::string_view> context) {
  // Elements that run code or load other documents are as unsafe to keep as an event-handler
  // attribute: the raw HTML keeps them, and the report says so as an error.
  const std::string_view name = local_name(node);
  if (name != "script" && name != "iframe" && name != "object" && name != "embed") return;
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

  // The descendant elements in document order, with their paths; texts and comments are not
  // walked. A `template`'s contents are, after its (empty) children: the raw HTML holds them.
  struct Descendant {
    const Node* node;
    std::string path;
  };
  std::vector<Descendant> descendants;
  std::vector<Descendant> stack{{element, std::string(path)}};
  bool first = true;
  while (!stack.empty()) {
    Descendant top = std::move(stack.back());
    stack.pop_back();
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
        if (child->is_element()) stack.push_back({child, child_path(top.path, child, index)});
      }
    }
    if (!first) descendants.push_back(std::move(top));
    first = false;
  }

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
  for (const Descendant& d : descendants) {
    report_kept_attributes(d.node, d.path, local_name(d.node), name);
    report_active_element(d.node, d.path, name);
  }
}

}  // namespace tovel::html_import
