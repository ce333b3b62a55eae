// Nodes in inline position: texts, comments and elements turned into inline nodes, sibling
// lists into one run, and the loose inline content between blocks into paragraphs.
//
// `Importer::inline_` checks the budgets, then handles texts and comments, and sends elements
// through their first checks (footnote reference sites, active elements) to the general
// mapping, which dispatches on the local name. The inline elements whose own mappings are
// still to come take the default rule for now: unwrapped into their content with a report
// (kept as raw HTML in roundtrip mode).
#include <algorithm>

#include <fmt/format.h>

#include "import/html/attributes.h"
#include "import/html/block_mapping.h"
#include "import/html/carriers.h"
#include "import/html/run_passes.h"

namespace tovel::html_import {
namespace {

bool holds_line_break(std::string_view text) {
  return text.find_first_of("\n\r") != std::string_view::npos;
}

// A line that is empty or holds only spaces and tabs, strictly inside the comment (neither its
// first nor its last line).
bool has_blank_interior_line(std::string_view text) {
  std::size_t start = text.find('\n');
  if (start == std::string_view::npos) return false;
  ++start;
  while (true) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return false;  // the last piece is not interior
    std::string_view line = text.substr(start, end - start);
    if (line.find_first_not_of(" \t") == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool text_is_ascii_white(const ast::InlineNode& node) {
  const auto* text = std::get_if<ast::Text>(&node);
  return text != nullptr && is_layout_space_only(text->value);
}

// Every inline a `Text` of ASCII white space (or none at all).
bool all_ascii_white(const ast::InlineList& run) {
  return std::all_of(run.begin(), run.end(), text_is_ascii_white);
}

// The kinds of element the general mapping tells apart.
enum class InlineRule : std::uint8_t {
  Default,  // unwrapped with a report; kept raw in roundtrip mode
};

InlineRule inline_rule_for(std::string_view name) {
  // Links, images, spans, formatting, semantic spans, quotations, code, math and line breaks
  // have mappings still to come; until then they take the default rule.
  (void)name;
  return InlineRule::Default;
}

}  // namespace

ImportResult<ast::InlineList> Importer::inline_(Node* node, const NodePath& path,
                                                std::size_t depth) {
  if (auto charged = charge(depth); !charged) return std::unexpected(charged.error());
  ast::InlineList out;
  switch (node->kind()) {
    case html5::NodeKind::text:
      out.push_back(ast::Text{collapse(node->data())});
      return out;
    case html5::NodeKind::comment: {
      std::string_view content = node->data();
      bool closer = content.find("%}") != std::string_view::npos;
      if (closer || has_blank_interior_line(content)) {
        diag(HtmlImportDiagnosticCode::ElementDropped,
             fmt::format("Dropped an HTML comment: its text {}, which ends a Tovel inline comment "
                         "early, and the comment is not moved out of the run to make it spellable",
                         closer ? "holds the comment closer" : "holds a blank line"),
             MigrationSeverity::kWarning, path.text(), node);
        return out;
      }
      if (open_table_cells > 0 && holds_line_break(content)) {
        diag(HtmlImportDiagnosticCode::ElementDropped,
             "Dropped an HTML comment in a table cell: its text holds a line break, and a table "
             "row is one line",
             MigrationSeverity::kWarning, path.text(), node);
        return out;
      }
      if (open_headings > 0 && holds_line_break(content)) {
        diag(HtmlImportDiagnosticCode::ElementDropped,
             "Dropped an HTML comment in a heading: its text holds a line break, and a heading is "
             "one line",
             MigrationSeverity::kWarning, path.text(), node);
        return out;
      }
      ast::Comment comment;
      comment.content = std::string(content);
      comment.delimited = true;
      out.push_back(std::move(comment));
      return out;
    }
    case html5::NodeKind::element:
      break;
    default:
      return out;
  }

  // First checks: a footnote reference site stands for its note; active content is never text.
  if (auto found = footnote_references.find(node); found != footnote_references.end()) {
    out.push_back(found->second);
    return out;
  }
  std::string own = path.text();
  std::string_view name = local_name(node);
  if (is_active_tag(node)) {
    diag(HtmlImportDiagnosticCode::ElementDropped, fmt::format("Dropped active <{}> element", name),
         MigrationSeverity::kWarning, own, node);
    return out;
  }

  if (consumed_fallback_images.contains(node)) {
    diag(HtmlImportDiagnosticCode::ElementDropped,
         "Dropped <img>: the fallback image of a formula imported as math", MigrationSeverity::kInfo,
         own, node);
    return out;
  }

  // The general mapping. The mark is noted before the attributes are read, so that keeping the
  // element raw withdraws its attribute reports too.
  ListMarks since = list_marks();
  ast::OptAttrs attributes = attrs(node, own);
  auto children = inlines_at(std::vector<Node*>(node->children().begin(), node->children().end()),
                             {}, own, depth + 1);
  if (!children) return std::unexpected(children.error());

  switch (inline_rule_for(name)) {
    case InlineRule::Default:
      break;
  }
  // The default rule. A kept element in a table cell or a heading must stay on that one line:
  // raw HTML holding a line break has no spelling there, so such an element is unwrapped.
  if (roundtrip()) {
    std::string raw_html = html(node);
    if ((open_table_cells == 0 && open_headings == 0) || !holds_line_break(raw_html)) {
      keep_raw(node, own, name, since);
      ast::RawInline raw;
      raw.format = "html";
      raw.content = std::move(raw_html);
      out.push_back(std::move(raw));
      return out;
    }
  }
  bool unwrapped = report_unsupported_element(node, name, own);
  report_unplaceable_attrs(node, std::move(attributes), name,
                           unwrapped ? kReasonUnwrapped : kReasonDropped, own);
  return std::move(*children);
}

ImportResult<ast::InlineList> Importer::inlines_at(std::span<Node* const> nodes,
                                                   std::span<const NodePath> paths,
                                                   std::string_view parent_path,
                                                   std::size_t depth) {
  bool has_block_sibling = std::any_of(nodes.begin(), nodes.end(), [&](const Node* node) {
    return node->is_element() && is_block_tag(local_name(node));
  });
  ast::InlineList run;
  auto parent = std::make_shared<const std::string>(parent_path);
  bool last_contributor_flattened = false;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    NodePath path = i < paths.size() ? paths[i] : NodePath(parent, nodes[i], i);
    bool flattened = is_flattened_block(nodes[i]);
    auto mapped = inline_(nodes[i], path, depth);
    if (!mapped) return std::unexpected(mapped.error());
    // Beside block siblings, white space between them is layout, not content.
    if (has_block_sibling && all_ascii_white(*mapped)) continue;
    // Content of a flattened block reads apart from its neighbours: keep a space between.
    if ((flattened || last_contributor_flattened) && !run.empty() && !mapped->empty()) {
      const ast::InlineNode& last = run.back();
      const ast::InlineNode& first = mapped->front();
      const auto* last_text = std::get_if<ast::Text>(&last);
      const auto* first_text = std::get_if<ast::Text>(&first);
      bool last_blank = last_text != nullptr && !last_text->value.empty() &&
                        (last_text->value.back() == ' ' || last_text->value.back() == '\t');
      bool first_blank = first_text != nullptr && !first_text->value.empty() &&
                         (first_text->value.front() == ' ' || first_text->value.front() == '\t');
      if (!std::holds_alternative<ast::HardBreak>(last) &&
          !std::holds_alternative<ast::HardBreak>(first) && !last_blank && !first_blank) {
        run.push_back(ast::Text{" "});
      }
      const auto* now_last = std::get_if<ast::Text>(&run.back());
      auto* leading = std::get_if<ast::Text>(&mapped->front());
      if (now_last != nullptr && !now_last->value.empty() &&
          (now_last->value.back() == ' ' || now_last->value.back() == '\t') && leading != nullptr) {
        std::size_t keep = leading->value.find_first_not_of(' ');
        leading->value.erase(0, keep == std::string::npos ? leading->value.size() : keep);
        if (leading->value.empty()) mapped->erase(mapped->begin());
      }
    }
    if (!mapped->empty()) last_contributor_flattened = flattened;
    for (ast::InlineNode& inline_node : *mapped) run.push_back(std::move(inline_node));
  }
  run = coalesce(hoist_nested_edge_space(std::move(run), false));
  // A line break already ends the line: white space right after it would start the next one.
  ast::InlineList out;
  out.reserve(run.size());
  bool after_break = false;
  for (ast::InlineNode& node : run) {
    if (auto* text = std::get_if<ast::Text>(&node); text != nullptr && after_break) {
      std::size_t keep = 0;
      while (keep < text->value.size() && is_layout_space(text->value[keep])) ++keep;
      text->value.erase(0, keep);
      if (text->value.empty()) {
        after_break = false;
        continue;
      }
    }
    after_break = std::holds_alternative<ast::HardBreak>(node);
    out.push_back(std::move(node));
  }
  if (roundtrip()) {
    for (ast::InlineNode& node : out) {
      if (auto* text = std::get_if<ast::Text>(&node)) text->value = collapse(text->value);
    }
  }
  return out;
}

ImportStatus Importer::flush_inline_run(ast::BlockList& out, std::vector<Node*>& pending_nodes,
                                        std::vector<NodePath>& pending_paths,
                                        std::string_view parent_path, std::size_t depth) {
  std::vector<Node*> nodes = std::move(pending_nodes);
  std::vector<NodePath> paths = std::move(pending_paths);
  pending_nodes.clear();
  pending_paths.clear();

  // A run of comments (with only white space or active elements beside them) becomes comment
  // blocks rather than a paragraph of inline comments.
  bool any_comment = false;
  bool comment_run = true;
  for (const Node* node : nodes) {
    if (node->kind() == html5::NodeKind::comment) {
      any_comment = true;
    } else if (!dom_text_is_layout_only(node) && !is_active_tag(node)) {
      comment_run = false;
      break;
    }
  }
  if (any_comment && comment_run) {
    std::size_t count = std::min(nodes.size(), paths.size());
    for (std::size_t i = 0; i < count; ++i) {
      if (auto charged = charge(depth + 1); !charged) return std::unexpected(charged.error());
      const Node* node = nodes[i];
      if (is_active_tag(node)) {
        diag(HtmlImportDiagnosticCode::ElementDropped,
             fmt::format("Dropped active <{}> element", local_name(node)),
             MigrationSeverity::kWarning, paths[i].text(), node);
      } else if (node->kind() == html5::NodeKind::comment) {
        ast::Comment comment;
        comment.content = std::string(node->data());
        comment.block = true;
        out.push_back(std::move(comment));
      }
    }
    return {};
  }

  auto run = inlines_at(nodes, paths, parent_path, depth + 1);
  if (!run) return std::unexpected(run.error());
  if (all_ascii_white(*run)) return {};
  ast::InlineList trimmed = trim_formatting_edges(std::move(*run), true, true);
  if (trimmed.size() == 1) {
    if (auto* image = std::get_if<ast::Image>(&trimmed.front())) {
      out.push_back(std::move(*image));
      return {};
    }
  }
  ast::Paragraph paragraph;
  paragraph.children = std::move(trimmed);
  paragraph.starts_unindented = true;
  out.push_back(std::move(paragraph));
  return {};
}

}  // namespace tovel::html_import
