// Containers: a `div` naming a kind by its first class, an `aside` admonition and `details`
// become `Admonition` (or, for a generated-content kind, `Directive`) blocks; inside them the
// engine's title paragraph ("admonition-title") and label paragraph ("div-label") are taken
// out of the body into the title and the label.
//
// A label is read on trial: its inlines are mapped only to learn their source spelling, and
// every trace of that mapping (reports, counters, queued records) is rolled back, since the
// label lives on only as text. A title that a quoted title cannot spell is moved into the body
// as its first paragraph, where nothing of it is lost.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "import/html/attributes.h"
#include "import/html/block_mapping.h"
#include "import/html/run_passes.h"
#include "render/tovel/attrs.h"
#include "render/tovel/probes.h"

namespace tovel::html_import {
namespace {

// Limits the kinds of an `aside` only; a `div` may name others through its first class.
constexpr std::array<std::string_view, 8> kAdmonitionKinds = {
    "tip", "note", "info", "quote", "danger", "warning", "success", "example"};

// The importer's lists and counters as they stood before a trial mapping.
struct TrialMarks {
  // Counters and budgets are copied whole, but for the lists only the length is kept, which is
  // enough as long as a trial mapping does nothing but append to them.
  std::size_t visited;
  common::abbr_budget::ExpansionBudget grid_bytes;
  std::optional<std::pair<std::size_t, std::size_t>> suppressed;
  std::size_t diagnostics;
  std::size_t document_blocks;
  std::size_t deferred_reports;
  std::size_t figure_conflicts;
  std::size_t lone_image_paragraphs;
  std::size_t empty_codes;
  std::size_t span_marks;

  explicit TrialMarks(const Importer& importer)
      : visited(importer.visited),
        grid_bytes(importer.grid_bytes),
        suppressed(importer.suppressed),
        diagnostics(importer.diagnostics.size()),
        document_blocks(importer.document_blocks.size()),
        deferred_reports(importer.deferred_reports.size()),
        figure_conflicts(importer.figure_conflicts.size()),
        lone_image_paragraphs(importer.lone_image_paragraphs.size()),
        empty_codes(importer.empty_codes.size()),
        span_marks(importer.span_marks.size()) {}

  // Must cover each importer list and counter that a mapping can change. One left out here would
  // keep traces of the trial and count them again when the paragraph is mapped for good.
  void roll_back(Importer& importer) const {
    importer.visited = visited;
    importer.grid_bytes = grid_bytes;
    importer.suppressed = suppressed;
    importer.diagnostics.resize(diagnostics);
    importer.document_blocks.resize(document_blocks);
    importer.deferred_reports.resize(deferred_reports);
    importer.figure_conflicts.resize(figure_conflicts);
    importer.lone_image_paragraphs.resize(lone_image_paragraphs);
    importer.empty_codes.resize(empty_codes);
    importer.span_marks.resize(span_marks);
    // Drops the labels whose stored index lies in the part of `document_blocks` just cut off: with
    // 4 blocks before the trial, an entry for index 5 goes and one for index 3 stays.
    std::erase_if(importer.reference_labels,
                  [&](const auto& entry) { return entry.second >= document_blocks; });
  }
};

// Reports the attributes left on a title or label paragraph, which has no slot for them.
void report_paragraph_attrs(Importer& importer, const Node* p, ast::OptAttrs attributes,
                            std::string_view removed_class, std::string_view path,
                            std::string_view what) {
  attributes = without_class_and_slots(std::move(attributes), removed_class);
  // Nothing is reported when only the marker class was there, since that class did its work by
  // selecting the paragraph.
  if (!attributes) return;
  importer.diag(HtmlImportDiagnosticCode::AttributeDropped,
                fmt::format("Dropped {} on <p>: {} has no attribute slot",
                            join_attr_names(attr_names(*attributes)), what),
                MigrationSeverity::kWarning, path, p);
}

// Copies all child nodes, text and comments included, not just elements.
std::vector<Node*> element_children_of(const Node* element) {
  return std::vector<Node*>(element->children().begin(), element->children().end());
}

}  // namespace

std::optional<std::string> container_from(std::string_view name, const ast::OptAttrs& attributes) {
  if (!attributes) return std::nullopt;
  if (name == "div") {
    if (attributes->classes.empty()) return std::nullopt;
    const std::string& first = attributes->classes.front();
    // Only the first class is tried. When it is no valid identifier the `div` is not a container,
    // even if a later class would do.
    if (!render_tovel::is_explicit_id_or_class_identifier(first)) return std::nullopt;
    return first;
  }
  if (name == "aside") {
    const auto& classes = attributes->classes;
    if (std::find(classes.begin(), classes.end(), "admonition") == classes.end()) {
      return std::nullopt;
    }
    // The first known kind in class order wins: "admonition warning note" gives "warning", and
    // "admonition" alone gives nothing.
    for (const std::string& piece : classes) {
      if (std::find(kAdmonitionKinds.begin(), kAdmonitionKinds.end(), piece) !=
          kAdmonitionKinds.end()) {
        return piece;
      }
    }
  }
  return std::nullopt;
}

bool is_counted_admonition_title(const Node* node) {
  if (local_name(node) != "p" || !has_class(node, "admonition-title")) return false;
  auto id = attribute(node, "id");
  if (!id) return false;
  const Node* parent = node->parent();
  if (parent == nullptr || local_name(parent) != "aside" || !has_class(parent, "admonition")) {
    return false;
  }
  // The `aside` must point at this paragraph by its id; without the attribute the comparison is
  // false.
  return attribute(parent, "aria-labelledby") == *id;
}

// Takes the title out first, then looks for the label among the remaining children, and maps what
// is left as the body. In this order a label paragraph that follows the title is still the first
// element when `container_label` looks.
ImportResult<ast::BlockList> Importer::container(Node* element, const std::string& path,
                                                 std::size_t depth, std::string kind,
                                                 ast::OptAttrs attributes) {
  auto titled = admonition_title(element, path, depth);
  if (!titled) return std::unexpected(titled.error());
  auto parts = container_label(std::move(*titled), depth);
  if (!parts) return std::unexpected(parts.error());
  auto blocks = blocks_at(parts->children, parts->paths, path, depth);
  if (!blocks) return std::unexpected(blocks.error());
  ast::HeapOptional<ast::InlineList> title;
  if (parts->title) title = std::move(*parts->title);
  // Has to wait until the body is mapped, because a title that cannot be spelled is inserted at
  // its front.
  keep_title_spellable(title, *blocks, path, element);
  ast::BlockList out;
  // Works for both block types because they share these fields. It moves its sources away, so it
  // may run only once, and `kind` must be tested before the call.
  auto fill = [&](auto node) {
    node.kind = std::move(kind);
    node.title = std::move(title);
    if (parts->label) node.label = std::move(*parts->label);
    node.children = std::move(*blocks);
    node.attrs = std::move(attributes);
    out.push_back(std::move(node));
  };
  if (ast::is_generated_content_kind(kind)) {
    fill(ast::Directive{});
  } else {
    fill(ast::Admonition{});
  }
  return out;
}

ImportResult<Importer::ContainerParts> Importer::admonition_title(Node* element,
                                                                  const std::string& path,
                                                                  std::size_t depth) {
  ContainerParts parts;
  auto parent = std::make_shared<const std::string>(path);
  Node* title_p = nullptr;
  std::size_t title_index = 0;
  std::size_t index = 0;
  for (Node* child : element->children()) {
    // Counts all child nodes, the title included, so the report paths of the others keep their
    // place in the source after the title is taken out.
    std::size_t at = index++;
    // Only the first such paragraph becomes the title; a later one stays in the body.
    if (title_p == nullptr && local_name(child) == "p" && has_class(child, "admonition-title")) {
      title_p = child;
      title_index = at;
      continue;
    }
    parts.children.push_back(child);
    parts.paths.emplace_back(parent, child, at);
  }
  if (title_p == nullptr) return parts;
  std::string title_path = child_path(path, title_p, title_index);
  // The paragraph does not pass through `blocks_at`, so it is charged here, one level below the
  // container, and its inlines are read one level deeper still.
  if (auto charged = charge(depth + 1); !charged) return std::unexpected(charged.error());
  report_paragraph_attrs(*this, title_p, attrs(title_p, title_path), "admonition-title", title_path,
                         "an admonition title");
  auto run = inlines_at(element_children_of(title_p), {}, title_path, depth + 2);
  if (!run) return std::unexpected(run.error());
  // A title is one line whose edges the reader trims.
  parts.title = trim_formatting_edges(std::move(*run), true, true);
  return parts;
}

ImportResult<Importer::ContainerParts> Importer::container_label(ContainerParts parts,
                                                                 std::size_t depth) {
  // 1. The candidate: the first element, with only blank text and comments before it.
  std::size_t k = 0;
  // Stops at the first element. Comments and blank text before it are passed over but stay in the
  // body, and other text there means that there is no label.
  for (; k < parts.children.size(); ++k) {
    const Node* child = parts.children[k];
    if (child->is_element()) break;
    if (child->kind() == html5::NodeKind::text && !is_layout_space_only(child->data())) {
      return parts;
    }
  }
  if (k == parts.children.size()) return parts;
  Node* p = parts.children[k];
  if (local_name(p) != "p" || !has_class(p, "div-label")) return parts;
  std::string p_path = parts.paths[k].text();

  // 2. The trial reading.
  TrialMarks marks(*this);
  auto run = inlines_at(element_children_of(p), {}, p_path, depth + 2);
  // Rolled back before the result is tested, so a failed trial leaves no reports or counts behind
  // either.
  marks.roll_back(*this);
  if (!run) return std::unexpected(run.error());

  // 3. and 4. Its spelling must read back as the same label.
  std::optional<std::string> label = render_tovel::container_label_source(*run);
  // A refused label is no error: the children are returned untouched, and the paragraph is later
  // mapped as ordinary body content with its reports made then.
  if (!label || label->find(']') != std::string::npos || label->find('\n') != std::string::npos ||
      !render_tovel::container_label_reads_back(*label)) {
    return parts;
  }

  // 5. Accepted: the paragraph is charged once for good, and leaves the body.
  if (auto charged = charge(depth + 1); !charged) return std::unexpected(charged.error());
  if (auto charged = charge_subtree(p, depth + 1); !charged) {
    return std::unexpected(charged.error());
  }
  report_paragraph_attrs(*this, p, attrs(p, p_path), "div-label", p_path, "a container label");
  // `children` and `paths` run in parallel, so both lose the entry at `k`; otherwise later
  // children would be reported under the path of a neighbour.
  parts.children.erase(parts.children.begin() + static_cast<std::ptrdiff_t>(k));
  parts.paths.erase(parts.paths.begin() + static_cast<std::ptrdiff_t>(k));
  parts.label = std::move(*label);
  return parts;
}

ImportResult<ast::Admonition> Importer::details(Node* element, const std::string& path,
                                                std::size_t depth, ast::OptAttrs attributes) {
  auto parent = std::make_shared<const std::string>(path);
  Node* summary = nullptr;
  std::size_t summary_index = 0;
  std::vector<Node*> body;
  std::vector<NodePath> body_paths;
  std::size_t index = 0;
  for (Node* child : element->children()) {
    std::size_t at = index++;
    // Only the first `summary` becomes the title, wherever it stands among the children. Without
    // one the block has no title.
    if (summary == nullptr && local_name(child) == "summary") {
      summary = child;
      summary_index = at;
      continue;
    }
    body.push_back(child);
    body_paths.emplace_back(parent, child, at);
  }
  ast::HeapOptional<ast::InlineList> title;
  if (summary != nullptr) {
    std::string summary_path = fmt::format("{}/summary[{}]", path, summary_index + 1);
    ast::OptAttrs summary_attrs = attrs(summary, summary_path);
    auto run = inlines_at(element_children_of(summary), {}, summary_path, depth + 1);
    if (!run) return std::unexpected(run.error());
    ast::InlineList content = trim_formatting_edges(std::move(*run), true, true);
    // A title has no place for attributes, so those of the `summary` are kept on a span wrapped
    // around its whole content.
    if (summary_attrs) {
      ast::Span span;
      span.children = std::move(content);
      span.attrs = std::move(summary_attrs);
      ast::InlineList wrapped;
      wrapped.push_back(std::move(span));
      title = std::move(wrapped);
    } else {
      title = std::move(content);
    }
  }
  auto blocks = blocks_at(body, body_paths, path, depth);
  if (!blocks) return std::unexpected(blocks.error());
  // Runs after the body is mapped, as the title may become its first paragraph.
  keep_title_spellable(title, *blocks, path, element);
  ast::Admonition admonition;
  admonition.kind = "details";
  admonition.title = std::move(title);
  admonition.children = std::move(*blocks);
  admonition.attrs = std::move(attributes);
  return admonition;
}

void Importer::keep_title_spellable(ast::HeapOptional<ast::InlineList>& title,
                                    ast::BlockList& blocks, std::string_view path,
                                    const Node* element) {
  // When the result is not meant for source, a title is kept as it is, whatever it contains.
  if (!for_source || !title) return;
  if (render_tovel::quoted_title_is_spellable(*title)) return;
  ast::Paragraph paragraph;
  paragraph.children = std::move(*title);
  paragraph.starts_unindented = true;
  // Moving the list out leaves the optional engaged, so without this reset the block would keep an
  // empty title.
  title = std::nullopt;
  // An empty title adds no paragraph to the body, though the report below is still made.
  if (!paragraph.children.empty())
    blocks.insert(blocks.begin(), ast::BlockNode(std::move(paragraph)));
  diag(HtmlImportDiagnosticCode::StructureUnspellable,
       fmt::format("Moved the title of <{}> into its body: a quoted title cannot spell a double "
                   "quote or a line break",
                   local_name(element)),
       MigrationSeverity::kWarning, path, element);
}

}  // namespace tovel::html_import
