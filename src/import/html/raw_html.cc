// Elements kept whole as raw HTML: the withdrawal of what was reported about their content,
// the reports of what the raw HTML carries, and their HTML text; and, after the walk, the
// reports of what each kept piece of raw HTML reads back as.
#include <algorithm>
#include <limits>
#include <unordered_map>

#include "base/chars.h"
#include "html5/parser.h"
#include "html5/serialize.h"
#include "import/html/document_passes.h"
#include "import/html/importer.h"
#include "model/walk.h"

namespace tovel::html_import {

namespace {

bool is_active_element(const Node* node) {
  const std::string_view name = local_name(node);
  return name == "script" || name == "iframe" || name == "object" || name == "embed";
}

std::string active_element_message(std::string_view name,
                                   std::optional<std::string_view> context) {
  return "Preserved active <" + std::string(name) + "> element " + kept_context_phrase(context);
}

}  // namespace

std::string Importer::html(const Node* node) const { return html5::html(*node); }

void Importer::report_active_element(const Node* node, std::string_view path,
                                     std::optional<std::string_view> context) {
  // Elements that run code or load other documents are as unsafe to keep as an event-handler
  // attribute: the raw HTML keeps them, and the report says so as an error.
  if (!is_active_element(node)) return;
  diag(HtmlImportDiagnosticCode::RawPreserved, active_element_message(local_name(node), context),
       MigrationSeverity::kError, path, node);
}

ast::Pos Importer::mark_raw_piece(const Node* element, std::string_view path,
                                  std::string_view name, RawPiece::Source source) {
  raw_pieces.push_back(RawPiece{element, std::string(path), std::string(name), source});
  return mark_position(raw_pieces.size());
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

// ---------------------------------------------------------------------------------------------
// Reading kept raw HTML back.
//
// What a piece of raw HTML does is decided by how a browser parses it where the rendered
// document holds it, not by the tree it was serialised from: the serialisation of some trees
// (foreign content around a `style`, a `form` the parser refused to nest) parses back into
// elements and attributes the tree never had. So every piece that survives into the document
// is parsed once more, in the context its raw node renders in, and each active element,
// event-handler attribute or denied URL it yields that the reports of its own tree do not
// already name is reported as an error, at the kept element's path. Pieces whose tree parses
// back to itself gain nothing.

namespace {

enum class RawContext : std::uint8_t { Block, Inline, TableCell };

// The text a piece is parsed after: the elements its raw node renders inside. A raw block
// stands among blocks, a raw inline in a paragraph, or in a table's cell or caption, where
// the parser's table modes read it.
std::string_view context_prefix(RawContext context) {
  switch (context) {
    case RawContext::Block:
      return "<body>";
    case RawContext::Inline:
      return "<body><p>";
    case RawContext::TableCell:
      return "<body><table><tbody><tr><td>";
  }
  return "<body>";
}

// One thing a kept piece is reported for, without the phrase that places it: an active
// element (no attribute) or an attribute kept with an error.
struct Finding {
  HtmlImportDiagnosticCode code;
  std::string name;
  Importer::KeptAttribute attribute;

  std::string key() const {
    std::string out(1, static_cast<char>(code));
    out += name;
    out += '\0';
    out += attribute.subject;
    out += '\0';
    out += attribute.reason;
    return out;
  }
};

// The findings of every element of the subtree (the root included), template contents
// included, in document order.
void collect_findings(Importer& importer, const Node* root, std::vector<Finding>& out) {
  std::vector<const Node*> stack{root};
  while (!stack.empty()) {
    const Node* top = stack.back();
    stack.pop_back();
    const html5::Element* element = top->as_element();
    if (element != nullptr) {
      const std::string_view name = element->local_name();
      if (is_active_element(top)) {
        out.push_back(Finding{HtmlImportDiagnosticCode::RawPreserved, std::string(name), {}});
      }
      for (Importer::KeptAttribute& kept : importer.kept_attributes(top, name)) {
        if (kept.severity != MigrationSeverity::kError) continue;
        out.push_back(Finding{HtmlImportDiagnosticCode::AttributePreserved, std::string(name),
                              std::move(kept)});
      }
    }
    for (const Node* child = top->last_child(); child != nullptr;
         child = child->previous_sibling()) {
      stack.push_back(child);
    }
    if (const Node* contents = element != nullptr ? element->template_contents() : nullptr) {
      stack.push_back(contents);
    }
  }
}

// The formats the HTML writer passes through as HTML; any other raw format is not written.
bool is_html_format(std::string_view format) {
  return parse::trim_unicode_white_space(format) == "html";
}

void read_back(Importer& importer, const RawPiece& piece, std::string_view content,
               RawContext context) {
  std::string text(context_prefix(context));
  text += content;
  const html5::Document reparsed = html5::parse(text, html5::Scripting::enabled);
  std::vector<Finding> found;
  collect_findings(importer, reparsed.root(), found);
  if (found.empty()) return;

  // What the reports of the piece's own tree already name, as `keep_raw` reported it.
  std::unordered_map<std::string, std::size_t> reported;
  if (piece.source == RawPiece::Source::KeptElement) {
    std::vector<Finding> own;
    collect_findings(importer, piece.element, own);
    for (const Finding& finding : own) ++reported[finding.key()];
  }
  for (const Finding& finding : found) {
    auto already = reported.find(finding.key());
    if (already != reported.end() && already->second > 0) {
      --already->second;
      continue;
    }
    std::string message = finding.code == HtmlImportDiagnosticCode::RawPreserved
                              ? active_element_message(finding.name, piece.name)
                              : kept_attribute_message(finding.attribute, finding.name, piece.name);
    importer.diag(finding.code, std::move(message), MigrationSeverity::kError, piece.path,
                  piece.element);
  }
}

}  // namespace

void report_reparsed_raw_html(Importer& importer, ast::Document& document) {
  if (importer.raw_pieces.empty()) return;
  // A raw node may have been copied; its piece is read once.
  std::vector<bool> read(importer.raw_pieces.size(), false);
  std::size_t tables = 0;  // open tables, figure targets included
  walk::MutableTreeWalk tree(document, walk::FootnoteBodies::Included);
  while (const walk::MutableWalkEvent* event = tree.next()) {
    if (event->step == walk::Step::Enter || event->step == walk::Step::Exit) {
      bool table = event->block_as<ast::Table>() != nullptr;
      if (const ast::FigureTarget* target = event->record<ast::FigureTarget>()) {
        table = std::holds_alternative<ast::Table>(*target);
      }
      if (table && event->step == walk::Step::Enter) ++tables;
      if (table && event->step == walk::Step::Exit) --tables;
      continue;
    }
    if (event->step != walk::Step::Leaf) continue;
    ast::RawBlock* block = event->block_as<ast::RawBlock>();
    ast::RawInline* inline_raw = event->inline_as<ast::RawInline>();
    if (block == nullptr && inline_raw == nullptr) continue;
    ast::OptPos& pos = block != nullptr ? block->pos : inline_raw->pos;
    const std::size_t mark = mark_number(pos);
    if (mark == 0 || mark > importer.raw_pieces.size()) continue;
    pos.reset();
    if (read[mark - 1]) continue;
    read[mark - 1] = true;
    const std::string_view format = block != nullptr ? block->format : inline_raw->format;
    if (!is_html_format(format)) continue;
    const RawContext context = block != nullptr ? RawContext::Block
                               : tables > 0     ? RawContext::TableCell
                                                : RawContext::Inline;
    read_back(importer, importer.raw_pieces[mark - 1],
              block != nullptr ? block->content : inline_raw->content, context);
  }
}

}  // namespace tovel::html_import
