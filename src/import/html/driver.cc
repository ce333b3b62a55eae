// The import's entry and its walk over block positions; see importer.h.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/panic.h"
#include "html5/parser.h"
#include "import/html/admonition_titles.h"
#include "import/html/document_passes.h"
#include "import/html/importer.h"
#include "import/inline_runs.h"
#include "render/tovel/writer.h"

namespace tovel::html_import {

// Turns an HTML page into a document tree, or into Tovel source, together with a report of what
// changed or was lost on the way. `import` parses the page, numbers the DOM, takes out the editor
// footnotes, walks the top-level nodes through `blocks_at`, and then runs the passes that read and
// clear the marks. `blocks_at` and `block_item` share an output list and a pending inline run,
// which is flushed before a block and at the end of the nodes. The budgets, marks and reports live
// in the `Importer`, so the passes have to run before `take_report`. `html_to_tovel` renders the
// imported tree and, while the writer calls it unspellable, alters it step by step and tries
// again.
std::optional<HtmlImportMode> html_import_mode_from_name(std::string_view name) {
  if (name == "safe") return HtmlImportMode::kSafe;
  if (name == "semantic") return HtmlImportMode::kSemantic;
  if (name == "roundtrip") return HtmlImportMode::kRoundtrip;
  return std::nullopt;
}

std::string_view name(HtmlImportError error) {
  switch (error) {
    case HtmlImportError::DepthLimit:
      return "DepthLimit";
    case HtmlImportError::NodeLimit:
      return "NodeLimit";
    case HtmlImportError::RenderDepth:
      return "RenderDepth";
    case HtmlImportError::SourceUnspellable:
      return "SourceUnspellable";
  }
  // Reached only by a value outside the cases above; the switch has no default, so a compiler can
  // warn when a new enumerator lacks its case.
  return "DepthLimit";
}

// ---------------------------------------------------------------------------------------------
// DOM utilities.

bool is_layout_space(char c) {
  // The five ASCII white space characters of HTML. A no-break space is not among them, so a text
  // holding one counts as content and not as layout.
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// An empty text passes too, since `all_of` holds for an empty range.
bool is_layout_space_only(std::string_view text) {
  return std::all_of(text.begin(), text.end(), is_layout_space);
}

// Gives an empty name for a text, a comment or any other node that is no element, so callers can
// compare the result with a tag name without checking the kind first.
std::string_view local_name(const Node* node) {
  const html5::Element* element = node->as_element();
  return element != nullptr ? element->local_name() : std::string_view();
}

std::optional<std::string_view> attribute(const Node* node, std::string_view name) {
  const html5::Element* element = node->as_element();
  return element != nullptr ? element->attribute(name) : std::nullopt;
}

// Looks under the given name first and then, for a `data-tovel-` name, under the same name with
// `data-djot-`: `data-tovel-abbreviations` falls back to `data-djot-abbreviations`. An attribute
// that is present but empty counts as found and stops the fallback.
std::optional<std::string_view> carrier(const Node* node, std::string_view name) {
  if (auto value = attribute(node, name)) return value;
  constexpr std::string_view kCanonical = "data-tovel-";
  if (!name.starts_with(kCanonical)) return std::nullopt;
  std::string other = "data-djot-";
  other += name.substr(kCanonical.size());
  return attribute(node, other);
}

Node* parent_handle(const Node* node) { return node->parent(); }

bool is_blank_or_comment(const Node* node) {
  if (node->kind() == html5::NodeKind::comment) return true;
  return node->kind() == html5::NodeKind::text && is_layout_space_only(node->data());
}

// The page's content nodes in document order, with doctypes left out and `html`, `head` and `body`
// replaced by their children at any nesting. A page with a `title` in its head and a `p` in its
// body gives `title`, `p`, plus any text or comment around them.
std::vector<Node*> fragment_top_level(Node* node) {
  // The nesting of `html`, `head` and `body` the walk flattens is shallow in a parsed document,
  // but the DOM allows any; an explicit stack of child cursors keeps it off the call stack.
  std::vector<Node*> out;
  std::vector<Node*> cursors{node->first_child()};
  while (!cursors.empty()) {
    Node* child = cursors.back();
    if (child == nullptr) {
      cursors.pop_back();
      continue;
    }
    // The cursor moves on before the child is looked at, because a push below makes another cursor
    // the last one. When that level is used up and popped, this one resumes at the next sibling.
    cursors.back() = child->next_sibling();
    if (child->kind() == html5::NodeKind::doctype) continue;
    std::string_view name = local_name(child);
    if (child->is_element() && (name == "html" || name == "head" || name == "body")) {
      cursors.push_back(child->first_child());
      continue;
    }
    out.push_back(child);
  }
  return out;
}

std::string text(const Node* node) {
  if (node->kind() == html5::NodeKind::text) return std::string(node->data());
  // The texts below the node in document order: comments and `template` contents add nothing,
  // so this is the flat text of the children.
  std::string out;
  for (const Node* child : node->children()) {
    if (child->kind() == html5::NodeKind::text) {
      out += child->data();
    } else if (child->kind() == html5::NodeKind::element ||
               child->kind() == html5::NodeKind::document ||
               child->kind() == html5::NodeKind::fragment) {
      out += flat_text(child);
    }
  }
  return out;
}

// Joins every text below the node, at any depth, in document order. Children are pushed from last
// to first so that the first is popped next; the explicit stack keeps deep nesting off the call
// stack.
std::string flat_text(const Node* node) {
  std::string out;
  std::vector<const Node*> stack{node};
  while (!stack.empty()) {
    const Node* top = stack.back();
    stack.pop_back();
    if (top->kind() == html5::NodeKind::text) out += top->data();
    for (const Node* child = top->last_child(); child != nullptr;
         child = child->previous_sibling()) {
      stack.push_back(child);
    }
  }
  return out;
}

// Adds one segment to a path. `index` counts from 0 and the segment from 1: a `p` at index 2 under
// `/div[1]` gives `/div[1]/p[3]`. The callers here count siblings of every kind, so this is the
// third node, not the third `p`.
std::string child_path(std::string_view parent_path, const Node* node, std::size_t index) {
  std::string out;
  std::string_view name = node->kind() == html5::NodeKind::element   ? local_name(node)
                          : node->kind() == html5::NodeKind::comment ? "comment()"
                                                                     : "text()";
  // The 24 extra bytes cover the slash, the two brackets and the up to 20 digits of a 64-bit
  // number, so the appends need no second allocation.
  out.reserve(parent_path.size() + name.size() + 24);
  out += parent_path;
  out += '/';
  out += name;
  out += '[';
  out += std::to_string(index + 1);
  out += ']';
  return out;
}

// A path is held as a shared parent string, a node and an index, and its text is built only when
// asked for. With no parent it is empty; with a parent and no node it is the parent string itself.
std::string NodePath::text() const {
  if (parent_ == nullptr) return {};
  if (node_ == nullptr) return *parent_;
  return child_path(*parent_, node_, index_);
}

// ---------------------------------------------------------------------------------------------
// The importer's state and budgets.

Importer::Importer(const HtmlImportOptions& options, bool for_source, html5::Document dom)
    : options(options), for_source(for_source), dom(std::move(dom)) {}

Importer::~Importer() = default;

// The option can lower the limit but not lift it above 128: 40 stays 40, and 500 becomes 128. The
// recursion of the walk relies on this bound.
std::size_t Importer::depth_limit() const { return std::min<std::size_t>(options.max_depth, 128); }

// Both limits are inclusive: a depth equal to the limit passes, and so does the node that brings
// `visited` up to `max_nodes`. The depth is checked first, so a node refused for its depth is not
// counted.
ImportStatus Importer::charge(std::size_t depth) {
  if (depth > depth_limit()) return std::unexpected(HtmlImportError::DepthLimit);
  if (++visited > options.max_nodes) return std::unexpected(HtmlImportError::NodeLimit);
  return {};
}

// Charges everything below the node but not the node itself, whose children count at `depth + 1`.
// It stops at the first refusal, and what was charged until then stays counted.
ImportStatus Importer::charge_subtree(const Node* node, std::size_t depth) {
  std::vector<std::pair<const Node*, std::size_t>> stack{{node, depth}};
  while (!stack.empty()) {
    auto [top, d] = stack.back();
    stack.pop_back();
    const html5::Element* element = top->as_element();
    // The content of a `template` hangs from a separate fragment and not from the element's child
    // list, so the walk goes on there; otherwise that content would escape the budget.
    const Node* holder = element != nullptr && element->template_contents() != nullptr
                             ? element->template_contents()
                             : top;
    for (const Node* child : holder->children()) {
      if (auto charged = charge(d + 1); !charged) return charged;
      stack.emplace_back(child, d + 1);
    }
  }
  return {};
}

Node* Importer::text_node(std::string_view text) {
  if (text.size() > 0xFFFFFFFFu) panic("a DOM text longer than 4 GiB reached the importer");
  return dom.create_text(text);
}

// ---------------------------------------------------------------------------------------------
// The walk over block positions.

ImportResult<ast::BlockList> Importer::blocks_at(std::span<Node* const> nodes,
                                                 std::span<const NodePath> paths,
                                                 std::string_view parent_path, std::size_t depth) {
  // `paths` is either empty, and then the paths are made here from the parent path, or it has at
  // least one entry for each node, since it is read at the node's index.
  if (!paths.empty() && paths.size() < nodes.size()) {
    panic("the block walk was given fewer paths than nodes");
  }
  ast::BlockList out;
  // Nodes that open no block wait in these two lists, which run in parallel: entry k of one
  // belongs to entry k of the other. Text, a `b` and more text before a `p` are thus flushed as
  // one run, ahead of the paragraph.
  std::vector<Node*> pending_nodes;
  std::vector<NodePath> pending_paths;
  std::shared_ptr<const std::string> parent;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    NodePath path;
    if (!paths.empty()) {
      path = paths[i];
    } else {
      // The parent string is copied once, at the first node that needs it, and then shared by the
      // paths of all its siblings.
      if (parent == nullptr) parent = std::make_shared<const std::string>(parent_path);
      path = NodePath(parent, nodes[i], i);
    }
    auto item = block_item(nodes[i], path, parent_path, depth, out, pending_nodes, pending_paths);
    if (!item) return std::unexpected(item.error());
  }
  // No block follows the last run to flush it, so it is flushed here; without this, inline content
  // at the end of the nodes would be lost.
  if (!pending_nodes.empty()) {
    auto flushed = flush_inline_run(out, pending_nodes, pending_paths, parent_path, depth);
    if (!flushed) return std::unexpected(flushed.error());
  }
  return out;
}

namespace {

constexpr std::string_view kUnwrappedReason =
    "the element was unwrapped and has no node to carry it";
constexpr std::string_view kDroppedReason =
    "the empty element was dropped and has no node to carry it";

}  // namespace

// Handles one node in one of three ways: an unmapped element is replaced by its children, a block
// or media element is added to `out` after the waiting run, and anything else joins the waiting
// run.
ImportStatus Importer::block_item(Node* node, const NodePath& path, std::string_view parent_path,
                                  std::size_t depth, ast::BlockList& out,
                                  std::vector<Node*>& pending_nodes,
                                  std::vector<NodePath>& pending_paths) {
  // The children go through the same `out` and pending lists, so the element leaves no break in
  // the inline run: text before it, text inside it and text after it are flushed together when no
  // block stands between them.
  if (is_unmapped_element(node)) {
    if (!node->is_element()) panic("an unmapped element has a name");
    // Charging before the recursion is what bounds it: each nested unmapped element adds one to
    // the depth, so deep nesting ends as `DepthLimit` before it can exhaust the call stack.
    if (auto charged = charge(depth + 1); !charged) return charged;
    // The string is shared because the children's paths may stay in `pending_paths` after this
    // call has returned.
    auto own = std::make_shared<const std::string>(path.text());
    ast::OptAttrs attributes = attrs(node, *own);
    std::size_t j = 0;
    for (Node* child = node->first_child(); child != nullptr; child = child->next_sibling(), ++j) {
      auto item = block_item(child, NodePath(own, child, j), parent_path, depth + 1, out,
                             pending_nodes, pending_paths);
      if (!item) return item;
    }
    std::string_view name = local_name(node);
    bool unwrapped = report_unsupported_element(node, name, *own);
    report_unplaceable_attrs(node, std::move(attributes), name,
                             unwrapped ? kUnwrappedReason : kDroppedReason, *own);
    return {};
  }
  if (node->is_element()) {
    std::string_view name = local_name(node);
    // A `template` counts as a block only when it carries the abbreviations attribute, and the
    // four names at the end only in roundtrip mode. Elsewhere those names fall through to the
    // inline run, unless `is_block_tag` or the media test takes them.
    bool block_name =
        is_block_tag(name) || (name == "template" && carrier(node, "data-tovel-abbreviations")) ||
        (roundtrip() &&
         (name == "address" || name == "fieldset" || name == "hgroup" || name == "form"));
    bool media = !roundtrip() && is_media_fallback_tag(name);
    if (block_name || media) {
      // The waiting run stands before this element in the page, so it has to reach `out` before
      // the element's blocks do.
      if (!pending_nodes.empty()) {
        auto flushed = flush_inline_run(out, pending_nodes, pending_paths, parent_path, depth);
        if (!flushed) return flushed;
      }
      std::string own = path.text();
      if (media && !block_name) {
        if (auto charged = charge(depth + 1); !charged) return charged;
        ast::OptAttrs attributes = attrs(node, own);
        bool unwrapped = report_unsupported_element(node, name, own);
        report_unplaceable_attrs(node, std::move(attributes), name,
                                 unwrapped ? kUnwrappedReason : kDroppedReason, own);
        // Unlike the children of an unmapped element, these are walked by a call of their own with
        // its own pending lists, so text inside the media element does not join the text around
        // it.
        std::vector<Node*> children(node->children().begin(), node->children().end());
        auto blocks = blocks_at(children, own, depth + 1);
        if (!blocks) return std::unexpected(blocks.error());
        for (auto& block_node : *blocks) out.push_back(std::move(block_node));
        return {};
      }
      auto blocks = block(node, own, depth + 1);
      if (!blocks) return std::unexpected(blocks.error());
      for (auto& block_node : *blocks) {
        // A `dl` without attributes gives its items to a definition list that ends `out`, which
        // keeps its own attributes. A `dl` with attributes stays a separate list. `before` is
        // looked up again for each block, because every `push_back` changes the last element and
        // may move the others.
        auto* list = std::get_if<ast::DefinitionList>(&block_node);
        ast::DefinitionList* before =
            out.empty() ? nullptr : std::get_if<ast::DefinitionList>(&out.back());
        if (list != nullptr && before != nullptr && !list->attrs) {
          for (auto& item : list->items) before->items.push_back(std::move(item));
          diag(HtmlImportDiagnosticCode::ElementUnwrapped,
               "Merged <dl> into the definition list before it: Tovel source has no boundary "
               "between two adjacent definition lists",
               MigrationSeverity::kInfo, own, node);
          continue;
        }
        out.push_back(std::move(block_node));
      }
      // A footnote placement the engine writes is empty; an authored one may hold content,
      // which the placement cannot carry: it follows the placement, reported as unwrapped.
      if (name == "tovel-footnote-placement" && has_unsupported_content(node)) {
        report_unsupported_element(node, name, own);
        std::vector<Node*> children(node->children().begin(), node->children().end());
        auto content = blocks_at(children, own, depth + 1);
        if (!content) return std::unexpected(content.error());
        for (auto& block_node : *content) out.push_back(std::move(block_node));
      }
      return {};
    }
  }
  pending_nodes.push_back(node);
  pending_paths.push_back(path);
  return {};
}

// ---------------------------------------------------------------------------------------------
// The entries.

namespace {

// Preorder numbers of every node reached through children from the document node.
void number_nodes(Importer& importer) {
  std::size_t next = 0;
  std::vector<const Node*> stack{importer.dom.root()};
  while (!stack.empty()) {
    const Node* top = stack.back();
    stack.pop_back();
    // The root gets 0. In a page that starts with its `html` element, that is 1 and `head` is 2,
    // and `body` comes after everything inside `head`.
    importer.node_index.emplace(top, next++);
    for (const Node* child = top->last_child(); child != nullptr;
         child = child->previous_sibling()) {
      stack.push_back(child);
    }
  }
  // Template contents are not numbered; their fragments are remembered with their elements.
  stack.push_back(importer.dom.root());
  // A second walk from the root, on the stack the first one left empty. It also enters the
  // template contents, so a template nested in another is recorded as well, yet it gives out no
  // numbers.
  while (!stack.empty()) {
    const Node* top = stack.back();
    stack.pop_back();
    const html5::Element* element = top->as_element();
    if (const Node* contents = element != nullptr ? element->template_contents() : nullptr) {
      importer.template_hosts.emplace(contents, top);
      stack.push_back(contents);
    }
    for (const Node* child = top->last_child(); child != nullptr;
         child = child->previous_sibling()) {
      stack.push_back(child);
    }
  }
}

// The records of the backtick respelling, after the import's own (the report is in document
// order, and these name the whole document); none past the report's cap.
// A record of a last-resort respelling of the whole document, within the report's cap.
void add_document_record(HtmlImportResult<ast::Document>& imported,
                         const HtmlImportOptions& options, std::string message,
                         MigrationSeverity severity) {
  std::vector<HtmlImportDiagnostic>& records = imported.report.diagnostics;
  // A truncation record closes the report, so nothing may be added behind it, even if the count
  // would still allow it.
  if (records.size() >= options.max_diagnostics ||
      (!records.empty() && records.back().code == HtmlImportDiagnosticCode::DiagnosticsTruncated)) {
    return;
  }
  // These changes belong to no single element, so the record carries the path `/` for the whole
  // page.
  records.push_back(HtmlImportDiagnostic{
      std::move(message), std::string("/"), severity,
      confidence_of(HtmlImportDiagnosticCode::StructureUnspellable),
      fidelity_of(HtmlImportDiagnosticCode::StructureUnspellable),
      HtmlImportDiagnosticCode::StructureUnspellable});
}

// Either count may be zero and then gets no record. The rewritten destinations are only
// information, as `%60` names the same address, while dropped comments are lost content and so a
// warning.
void report_backtick_respelling(HtmlImportResult<ast::Document>& imported,
                                const BacktickRespelling& respelled,
                                const HtmlImportOptions& options) {
  const auto add = [&](std::string message, MigrationSeverity severity) {
    add_document_record(imported, options, std::move(message), severity);
  };
  if (respelled.destinations != 0) {
    add(fmt::format("Wrote the backticks of {} link or image destination{} as %60: as they "
                    "stood they paired with backticks around them into code spans",
                    respelled.destinations, respelled.destinations == 1 ? "" : "s"),
        MigrationSeverity::kInfo);
  }
  if (respelled.comments != 0) {
    add(fmt::format("Dropped {} comment{} holding backticks: they paired with backticks around "
                    "them into code spans, which no Tovel spelling keeps off",
                    respelled.comments, respelled.comments == 1 ? "" : "s"),
        MigrationSeverity::kWarning);
  }
}

void report_joined_bracket_lines(HtmlImportResult<ast::Document>& imported, std::size_t joined,
                                 const HtmlImportOptions& options) {
  add_document_record(
      imported, options,
      fmt::format("Flattened line breaks in {} place{} inside a link or span: a line opening "
                  "the bracket read as a link definition, its label closed by a \"]\" in code or "
                  "raw HTML",
                  joined, joined == 1 ? "" : "s"),
      MigrationSeverity::kWarning);
}

// The start of a message that `import` completes with one of three endings, each beginning with a
// comma; it therefore has no full stop.
constexpr std::string_view kLoneImage =
    "A paragraph holding nothing but an image has no Tovel spelling; the image is written as a "
    "block";

}  // namespace

ImportResult<HtmlImportResult<ast::Document>> import(std::string_view html,
                                                     const HtmlImportOptions& options,
                                                     bool for_source) {
  Importer importer(options, for_source, html5::parse(html, html5::Scripting::enabled));
  // The output budget, less what the page's own text may write beside its tables.
  const std::size_t output_budget = common::abbr_budget::amount_for_size(html.size());
  // The `min` keeps the unsigned subtraction from wrapping: with a budget of 5000 a page of 1000
  // bytes leaves 4000, and a page of 6000 bytes leaves 0.
  importer.grid_bytes =
      common::abbr_budget::ExpansionBudget(output_budget - std::min(output_budget, html.size()));
  // Numbered before the footnote step, which takes nodes out of the DOM, so the numbers follow the
  // page as it was parsed.
  number_nodes(importer);
  auto footnotes = adapter_footnotes(importer, importer.dom.root(),
                                     options.adapter == HtmlImportAdapter::kWord ||
                                         options.adapter == HtmlImportAdapter::kGoogleDocs);
  if (!footnotes) return std::unexpected(footnotes.error());
  // The footnote step may have changed the DOM, so sibling positions gathered before it could be
  // out of date; the walk starts with both tables empty.
  importer.sibling_positions.clear();
  importer.backrefs.clear();
  std::vector<Node*> top = fragment_top_level(importer.dom.root());
  // With an empty parent path and depth 0, the first top-level `p` gets the path `/p[1]`. The
  // index is the place in the flattened list, so `html` and `body` do not show up in it.
  auto body = importer.blocks_at(top, "", 0);
  if (!body) return std::unexpected(body.error());

  // Flag i stands for mark i + 1. It becomes true only if the marked paragraph is found in the
  // footnotes or the body; a record whose paragraph did not survive keeps false and is not
  // reported below. The scan also clears the marks, so it runs whether or not source is written.
  std::vector<bool> candidates(importer.lone_image_paragraphs.size(), false);
  for (auto& [label, blocks] : *footnotes) take_candidate_marks(blocks, candidates);
  take_candidate_marks(*body, candidates);
  if (!importer.empty_codes.empty()) settle_empty_codes(importer, *footnotes, *body);

  // These reports concern what Tovel source cannot spell, so an import that only wants the tree
  // leaves them out.
  if (for_source) {
    for (const DeferredReport& record : importer.deferred_reports) {
      importer.diag(record.code, record.message, MigrationSeverity::kWarning, record.path,
                    record.node);
    }
    for (const FigureConflict& record : importer.figure_conflicts) {
      importer.diag(HtmlImportDiagnosticCode::AttributeDropped,
                    "Dropped one " + record.attribute +
                        " on <figure>: the figure and its target "
                        "both set " +
                        record.attribute +
                        ", and their two attribute lines merge into a single value",
                    MigrationSeverity::kInfo, record.path, record.node);
    }
    for (std::size_t i = 0; i < importer.lone_image_paragraphs.size(); ++i) {
      if (!candidates[i]) continue;
      const LoneImageParagraph& record = importer.lone_image_paragraphs[i];
      std::string message(kLoneImage);
      if (!record.carried_attributes) {
        message += ", which renders without the <p> around it";
      } else if (record.overwritten.empty()) {
        message +=
            ", so the <p> is lost and the attributes it carried are written on the image "
            "instead";
      } else {
        message +=
            ", so the <p> is lost and the attributes it carried are written on the image "
            "- except ";
        // With `class` and `id` overwritten, the message ends in "- except class, id, which the
        // image's own value overwrites".
        for (std::size_t k = 0; k < record.overwritten.size(); ++k) {
          if (k != 0) message += ", ";
          message += record.overwritten[k];
        }
        message += ", which the image's own value overwrites";
      }
      importer.diag(HtmlImportDiagnosticCode::StructureUnspellable, std::move(message),
                    MigrationSeverity::kWarning, record.path, record.node);
    }
  }
  // These blocks follow the page's own content. They join after the candidate and empty-code
  // passes, which do not see them, and before the passes over the whole document, which do.
  for (auto& block_node : importer.document_blocks) body->push_back(std::move(block_node));
  importer.document_blocks.clear();

  HtmlImportResult<ast::Document> result;
  result.value.children = std::move(*body);
  result.value.footnotes = std::move(*footnotes);
  report_reparsed_raw_html(importer, result.value);
  // Every emphasis and editorial mark of the import carries a span mark, and every raw inline
  // a raw piece: without one there is no span to unwrap or mark to strip, or raw HTML to cut.
  const bool spans = !importer.span_marks.empty();
  // Has to run before `strip_span_marks`: the refused spans are named by indexes into
  // `span_marks`, and stripping removes the positions that hold them.
  if (for_source && spans) unwrap_refused_same_kind_spans(importer, result.value);
  if (for_source && !importer.raw_pieces.empty()) {
    import::split_raw_html_before_unkept_lines(result.value);
  }
  // For source, this writes the document on trial to find the refused comments, so the same-kind
  // spans and the raw HTML have been dealt with by now. It is also called when no source is
  // wanted, because the comment marks must be cleared in either case.
  settle_comment_marks(importer, result.value, for_source);
  if (spans) strip_span_marks(result.value);
  // Taken after the last pass that may report; a `diag` call placed below this line would not
  // reach the result.
  result.report.diagnostics = importer.take_report();
  result.mode = options.mode;
  result.adapter = options.adapter;
  return result;
}

ImportResult<HtmlImportResult<std::string>> html_to_tovel(std::string_view html,
                                                          const HtmlImportOptions& options) {
  auto imported = import(html, options, true);
  if (!imported) return std::unexpected(imported.error());
  // The page's text is text: nothing it spells may read back as an include directive.
  auto written = render_tovel::render_tovel(
      imported->value, {.directive_text = render_tovel::DirectiveText::Inert});
  // From here on each step runs only while the last write was refused as unspellable, and each
  // works on the tree as the earlier steps left it. The order goes from cuts that keep the same
  // HTML to changes that alter or drop content. A depth refusal skips them all.
  if (!written && written.error().as_unspellable() != nullptr) {
    // Kept HTML may hold a line that no guard keeps inside its raw inline where it stands (a
    // block marker in a definition description): cut before every such line, as in a note,
    // the raw pieces give the same HTML.
    import::split_raw_html_before_unkept_lines(imported->value,
                                               import::RawLineCuts::BeforeBlockLines);
    written = render_tovel::render_tovel(
        imported->value, {.directive_text = render_tovel::DirectiveText::Inert});
  }
  if (!written && written.error().as_unspellable() != nullptr) {
    // A line may end the construct around its raw inline and no paragraph (a caption line in a
    // caption): cut before every line, each starts with its piece's backtick.
    import::split_raw_html_before_unkept_lines(imported->value,
                                               import::RawLineCuts::BeforeEveryLine);
    written = render_tovel::render_tovel(
        imported->value, {.directive_text = render_tovel::DirectiveText::Inert});
  }
  if (!written && written.error().as_unspellable() != nullptr) {
    const BacktickRespelling respelled = respell_backticks(imported->value);
    // When nothing was respelled the tree is unchanged and a new write would be refused again, so
    // it is skipped; the two steps below test their counts for the same reason.
    if (respelled.destinations + respelled.comments != 0) {
      written = render_tovel::render_tovel(
          imported->value, {.directive_text = render_tovel::DirectiveText::Inert});
      if (written) report_backtick_respelling(*imported, respelled, options);
    }
  }
  if (!written && written.error().as_unspellable() != nullptr) {
    if (const std::size_t joined = join_bracketed_verbatim_lines(imported->value); joined != 0) {
      written = render_tovel::render_tovel(
          imported->value, {.directive_text = render_tovel::DirectiveText::Inert});
      if (written) report_joined_bracket_lines(*imported, joined, options);
    }
  }
  if (!written && written.error().as_unspellable() != nullptr) {
    // Code reading `a]:b` inside a link becomes two code spans, `a]` and `:b`, which counts as one
    // added piece.
    if (const std::size_t added = split_bracketed_verbatim(imported->value); added != 0) {
      written = render_tovel::render_tovel(
          imported->value, {.directive_text = render_tovel::DirectiveText::Inert});
      if (written) {
        add_document_record(
            *imported, options,
            fmt::format("Cut code, formulas or raw HTML inside a link or span in {} place{} after "
                        "a \"]\" before a colon: a line opening the bracket read as a link "
                        "definition whose label the \"]\" closed",
                        added, added == 1 ? "" : "s"),
            MigrationSeverity::kWarning);
      }
    }
  }
  if (!written) {
    // A refusal for depth keeps its own error, so a caller can tell a page nested too deeply from
    // one that no step above could make spellable.
    return std::unexpected(written.error().as_depth() != nullptr
                               ? HtmlImportError::RenderDepth
                               : HtmlImportError::SourceUnspellable);
  }
  HtmlImportResult<std::string> result;
  result.value = std::move(*written);
  result.report = std::move(imported->report);
  result.mode = imported->mode;
  result.adapter = imported->adapter;
  return result;
}

}  // namespace tovel::html_import
