// Nodes in inline position. Interim mapping: texts with their white space collapsed (kept in
// roundtrip mode), comments as inline comments, active elements dropped, every other element
// as its content; the full element rules replace it.
#include "import/html/importer.h"

namespace tovel::html_import {

namespace {

std::string collapsed(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\f' || c == '\r') {
      space = true;
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  if (space) out.push_back(' ');
  return out;
}

}  // namespace

ImportResult<ast::InlineList> Importer::inline_(Node* node, const NodePath& path,
                                                std::size_t depth) {
  if (auto charged = charge(depth); !charged) return std::unexpected(charged.error());
  ast::InlineList out;
  switch (node->kind()) {
    case html5::NodeKind::text:
      out.push_back(ast::Text{roundtrip() ? std::string(node->data()) : collapsed(node->data())});
      return out;
    case html5::NodeKind::comment: {
      ast::Comment comment;
      comment.content = std::string(node->data());
      comment.delimited = true;
      out.push_back(std::move(comment));
      return out;
    }
    case html5::NodeKind::element:
      break;
    default:
      return out;
  }
  std::string own = path.text();
  if (is_active_tag(node)) {
    diag(HtmlImportDiagnosticCode::ElementDropped,
         "Dropped active <" + std::string(local_name(node)) + "> element",
         MigrationSeverity::kWarning, own, node);
    return out;
  }
  attrs(node, own);
  std::vector<Node*> children(node->children().begin(), node->children().end());
  return inlines_at(children, {}, own, depth + 1);
}

ImportResult<ast::InlineList> Importer::inlines_at(std::span<Node* const> nodes,
                                                   std::span<const NodePath> paths,
                                                   std::string_view parent_path,
                                                   std::size_t depth) {
  ast::InlineList run;
  auto parent = std::make_shared<const std::string>(parent_path);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    NodePath path = i < paths.size() ? paths[i] : NodePath(parent, nodes[i], i);
    auto inlines = inline_(nodes[i], path, depth);
    if (!inlines) return std::unexpected(inlines.error());
    for (auto& inline_node : *inlines) run.push_back(std::move(inline_node));
  }
  return run;
}

ImportStatus Importer::flush_inline_run(ast::BlockList& out, std::vector<Node*>& pending_nodes,
                                        std::vector<NodePath>& pending_paths,
                                        std::string_view parent_path, std::size_t depth) {
  std::vector<Node*> nodes = std::move(pending_nodes);
  std::vector<NodePath> paths = std::move(pending_paths);
  pending_nodes.clear();
  pending_paths.clear();
  auto run = inlines_at(nodes, paths, parent_path, depth + 1);
  if (!run) return std::unexpected(run.error());
  bool content = false;
  for (const auto& node : *run) {
    const auto* text = std::get_if<ast::Text>(&node);
    if (text == nullptr || !is_layout_space_only(text->value)) content = true;
  }
  if (!content) return {};
  ast::Paragraph paragraph;
  paragraph.children = std::move(*run);
  paragraph.starts_unindented = true;
  out.push_back(std::move(paragraph));
  return {};
}

}  // namespace tovel::html_import
