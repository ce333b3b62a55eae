// Figures: a `figure` whose content is one block a figure can show, with one non-blank
// `figcaption`, becomes a `Figure`; the engine's figure groups and panels ("tovel-figure-group",
// "tovel-figure-panel") become a `FigureGroup` of panel figures. A figure that cannot be a
// `Figure` is unwrapped: its content stays, its caption becomes a paragraph, and the loss is
// reported.
//
// The attributes of a figure and of its target end up on the figure (the target's id and keys
// win, the figure's classes come first); the values that one of them loses in that merge are
// reported after the walk, and only when the document will be written as source, since only
// the source has one attribute line for both.
#include <algorithm>

#include <fmt/format.h>

#include "base/panic.h"
#include "import/html/attributes.h"
#include "import/html/block_mapping.h"
#include "import/html/run_passes.h"
#include "import/html/verbatim_lines.h"
#include "model/attach_attrs.h"
#include "model/walk.h"

namespace tovel::html_import {
namespace {

bool is_blank_caption(const ast::InlineList& caption) {
  return std::all_of(caption.begin(), caption.end(), [](const ast::InlineNode& node) {
    const auto* text = std::get_if<ast::Text>(&node);
    return text != nullptr && is_layout_space_only(text->value);
  });
}

// The index of a figure's first figcaption among its children (past the last child when it
// has none).
std::size_t first_figcaption(const Node* figure) {
  std::size_t index = 0;
  for (const Node* child : figure->children()) {
    if (local_name(child) == "figcaption") return index;
    ++index;
  }
  return index;
}

ast::BlockNode caption_paragraph(ast::InlineList caption) {
  ast::Paragraph paragraph;
  paragraph.children = std::move(caption);
  paragraph.starts_unindented = true;
  return paragraph;
}

bool caption_line_binds(const ast::FigureTarget& target) {
  if (std::holds_alternative<ast::Paragraph>(target)) return false;
  if (const auto* table = std::get_if<ast::Table>(&target)) {
    return !table->caption || is_blank_caption(*table->caption);
  }
  return true;
}

const ast::OptAttrs& target_attrs(const ast::FigureTarget& target) {
  return std::visit([](const auto& node) -> const ast::OptAttrs& { return node.attrs; }, target);
}

ast::OptAttrs& target_attrs(ast::FigureTarget& target) {
  return std::visit([](auto& node) -> ast::OptAttrs& { return node.attrs; }, target);
}

// Moves the target's attributes onto the figure.
void share_figure_attrs(ast::Figure& figure) {
  ast::FigureTarget& target = *figure.target;
  if (std::holds_alternative<ast::Image>(target)) return;
  ast::OptAttrs& own = target_attrs(target);
  if (!own) return;
  ast::OptAttrs merged = std::move(own);
  own = ast::OptAttrs();
  if (figure.attrs) {
    parse::merge_leading_attrs(merged, std::move(figure.attrs));
    if (!merged) panic("a merge keeps the attributes it was given");
  }
  figure.attrs = std::move(merged);
}

// The block a figure shows, or none when a figure cannot show this kind of block.
std::optional<ast::FigureTarget> target_of(ast::BlockNode& block) {
  if (auto* paragraph = std::get_if<ast::Paragraph>(&block)) {
    if (!paragraph->attrs && paragraph->children.size() == 1) {
      if (auto* image = std::get_if<ast::Image>(&paragraph->children.front())) {
        return ast::FigureTarget(std::move(*image));
      }
    }
    paragraph->pos = ast::OptPos();  // a lone-image mark stays with the discarded paragraph
    return ast::FigureTarget(std::move(*paragraph));
  }
  if (auto* image = std::get_if<ast::Image>(&block)) return ast::FigureTarget(std::move(*image));
  if (auto* code = std::get_if<ast::CodeBlock>(&block)) return ast::FigureTarget(std::move(*code));
  if (auto* quote = std::get_if<ast::BlockQuote>(&block)) {
    return ast::FigureTarget(std::move(*quote));
  }
  if (auto* table = std::get_if<ast::Table>(&block)) return ast::FigureTarget(std::move(*table));
  return std::nullopt;
}

bool is_figure_target_kind(const ast::BlockNode& block) {
  return std::holds_alternative<ast::Paragraph>(block) ||
         std::holds_alternative<ast::Image>(block) ||
         std::holds_alternative<ast::CodeBlock>(block) ||
         std::holds_alternative<ast::BlockQuote>(block) ||
         std::holds_alternative<ast::Table>(block);
}

}  // namespace

ast::InlineList image_alt_content(const Node* img) {
  ast::InlineList out;
  auto alt = attribute(img, "alt");
  if (!alt || alt->empty()) return out;
  // An alt standing in for its image reads as inline text: its line breaks are white space.
  out.push_back(ast::Text{collapse(*alt)});
  return out;
}

ImportResult<ast::BlockList> Importer::figure(Node* element, const std::string& path,
                                              std::size_t depth, ast::OptAttrs attributes,
                                              const ListMarks& since) {
  std::optional<std::string> first = first_class(element);
  if (first == "tovel-figure-group")
    return figure_group(element, path, depth, std::move(attributes));
  if (first == "tovel-figure-panel") {
    auto outcome = figure_panel_captioned(element, path, depth, std::move(attributes), true);
    if (!outcome) return std::unexpected(outcome.error());
    return std::move(outcome->blocks);
  }

  // A plain figure.
  ListMarks noted = list_marks();
  ast::OptAttrs reported_attrs = attributes;
  auto outcome = figure_panel_captioned(element, path, depth, std::move(attributes), false);
  if (roundtrip()) {
    bool keep_raw_figure = !outcome;
    if (outcome && outcome->caption_taken) {
      const ast::BlockList& blocks = outcome->blocks;
      bool keeps = false;
      if (blocks.size() == 1) {
        if (const auto* built = std::get_if<ast::Figure>(&blocks.front())) {
          const Node* last_element = nullptr;
          for (const Node* child = element->last_child(); child != nullptr;
               child = child->previous_sibling()) {
            if (child->is_element()) {
              last_element = child;
              break;
            }
          }
          keeps = last_element != nullptr && local_name(last_element) == "figcaption" &&
                  caption_line_binds(*built->target);
        }
      }
      keep_raw_figure = !keeps;
    }
    if (keep_raw_figure) {
      diagnostics.resize(noted.diagnostics);
      deferred_reports.resize(noted.deferred_reports);
      figure_conflicts.resize(noted.figure_conflicts);
      keep_raw(element, path, "figure", since);
      ast::RawBlock raw;
      raw.format = "html";
      raw.content = html(element);
      raw.pos = mark_raw_piece(element, path, "figure", RawPiece::Source::KeptElement);
      ast::BlockList out;
      out.push_back(std::move(raw));
      return out;
    }
  }
  if (!outcome) return std::unexpected(outcome.error());
  ast::BlockList blocks = std::move(outcome->blocks);

  // A caption the target cannot take as a caption line is taken apart.
  bool reported = false;
  if (!roundtrip() && blocks.size() == 1) {
    auto* built = std::get_if<ast::Figure>(&blocks.front());
    if (built != nullptr && !caption_line_binds(*built->target)) {
      ast::Figure taken = std::move(*built);
      blocks.clear();
      if (auto* table = std::get_if<ast::Table>(&*taken.target)) {
        if (taken.attrs && table->attrs) {
          std::vector<std::string> conflicts;
          if (taken.attrs->id && table->attrs->id) conflicts.emplace_back("id");
          for (const auto& [key, value] : taken.attrs->key_values) {
            if (table->attrs->key_values.contains(key)) conflicts.push_back(key);
          }
          for (std::string& name : conflicts) {
            figure_conflicts.push_back({element, path, std::move(name)});
          }
        }
        if (taken.attrs) parse::merge_leading_attrs(table->attrs, std::move(taken.attrs));
        std::string at = path;
        const Node* at_node = element;
        std::size_t index = 0;
        for (const Node* child : element->children()) {
          if (local_name(child) == "figcaption") {
            at = fmt::format("{}/figcaption[{}]", path, index + 1);
            at_node = child;
            break;
          }
          ++index;
        }
        diag(HtmlImportDiagnosticCode::ElementUnwrapped,
             "Detached a <figcaption> into a paragraph after the table: the table's own <caption> "
             "fills Tovel's one caption slot, so the figure's caption keeps its text and loses "
             "its role",
             MigrationSeverity::kWarning, at, at_node);
        blocks.push_back(std::move(*table));
        reported = true;
      } else if (auto* paragraph = std::get_if<ast::Paragraph>(&*taken.target)) {
        blocks.push_back(std::move(*paragraph));
      }
      caption_code_as_paragraph(taken.caption, element, path, first_figcaption(element));
      blocks.push_back(caption_paragraph(std::move(taken.caption)));
    }
  }

  if (blocks.size() == 1 && std::holds_alternative<ast::Figure>(blocks.front())) {
    auto& built = std::get<ast::Figure>(blocks.front());
    if (std::holds_alternative<ast::Table>(*built.target)) {
      deferred_reports.push_back(
          {element, path,
           "A figure wrapping a table has no Tovel spelling; the caption is written on the table, "
           "which renders <caption> inside it",
           HtmlImportDiagnosticCode::StructureUnspellable});
    }
    // The values the figure and its target both set, of which the merge keeps one.
    const ast::OptAttrs& target = target_attrs(*built.target);
    if (built.attrs && target && !std::holds_alternative<ast::Image>(*built.target)) {
      if (built.attrs->id && target->id) figure_conflicts.push_back({element, path, "id"});
      for (const auto& [key, value] : built.attrs->key_values) {
        if (target->key_values.contains(key)) figure_conflicts.push_back({element, path, key});
      }
    }
  } else if (!reported) {
    diag(HtmlImportDiagnosticCode::ElementUnwrapped, "Unwrapped unsupported <figure> element",
         MigrationSeverity::kInfo, path, element);
    report_unplaceable_attrs(element, std::move(reported_attrs), "figure",
                             "the figure did not survive as a figure", path);
  }
  if (!blocks.empty()) {
    if (auto* built = std::get_if<ast::Figure>(&blocks.front())) share_figure_attrs(*built);
  }
  return blocks;
}

ImportResult<Importer::FigureOutcome> Importer::figure_panel_captioned(Node* element,
                                                                       const std::string& path,
                                                                       std::size_t depth,
                                                                       ast::OptAttrs attributes,
                                                                       bool panel) {
  if (panel) attributes = without_structural_class(std::move(attributes), "tovel-figure-panel");

  // 1. The caption, and the content around it.
  struct Entry {
    Node* node;
    std::size_t index;
  };
  std::vector<Entry> content;
  std::optional<ast::InlineList> caption;
  std::size_t caption_at = 0;  // the caption's index among the children
  std::size_t index = 0;
  for (Node* child : element->children()) {
    std::size_t at = index++;
    if (!caption && local_name(child) == "figcaption") {
      auto run = caption_inlines(child, fmt::format("{}/figcaption[{}]", path, at + 1), depth + 1,
                                 "figcaption");
      if (!run) return std::unexpected(run.error());
      if (is_blank_caption(*run)) continue;
      caption = std::move(*run);
      caption_at = at;
      continue;
    }
    content.push_back({child, at});
  }

  // 2. Blank text (and, for a plain figure, comments) at the content's edges is layout.
  if (panel) {
    std::erase_if(content, [](const Entry& entry) { return dom_text_is_layout_only(entry.node); });
  } else {
    auto blank = [](const Entry& entry) {
      return dom_text_is_layout_only(entry.node) || entry.node->kind() == html5::NodeKind::comment;
    };
    std::size_t front = 0;
    while (front < content.size() && blank(content[front])) ++front;
    std::size_t back = content.size();
    while (back > front && blank(content[back - 1])) --back;
    for (std::size_t i = 0; i < front + (content.size() - back); ++i) {
      if (auto charged = charge(depth + 1); !charged) return std::unexpected(charged.error());
    }
    content = std::vector<Entry>(content.begin() + static_cast<std::ptrdiff_t>(front),
                                 content.begin() + static_cast<std::ptrdiff_t>(back));
  }
  std::size_t caption_position = 0;  // the entries standing before the caption
  while (caption_position < content.size() && content[caption_position].index < caption_at) {
    ++caption_position;
  }

  // 3. The content, before and after the caption.
  auto parent = std::make_shared<const std::string>(path);
  auto map = [&](std::size_t from, std::size_t to) -> ImportResult<ast::BlockList> {
    std::vector<Node*> nodes;
    std::vector<NodePath> paths;
    for (std::size_t i = from; i < to; ++i) {
      nodes.push_back(content[i].node);
      paths.emplace_back(parent, content[i].node, content[i].index);
    }
    if (nodes.empty()) return ast::BlockList();
    return blocks_at(nodes, paths, path, depth);
  };
  std::size_t split = caption ? caption_position : content.size();
  auto before = map(0, split);
  if (!before) return std::unexpected(before.error());
  auto after = map(split, content.size());
  if (!after) return std::unexpected(after.error());
  std::size_t before_count = before->size();
  ast::BlockList blocks = std::move(*before);
  for (ast::BlockNode& block : *after) blocks.push_back(std::move(block));

  FigureOutcome outcome;
  if (!caption) {
    outcome.blocks = std::move(blocks);
    return outcome;
  }
  outcome.caption_taken = true;
  if (blocks.size() == 1 && is_figure_target_kind(blocks.front())) {
    ast::Figure figure;
    figure.target = std::move(*target_of(blocks.front()));
    figure.caption = std::move(*caption);
    figure.attrs = std::move(attributes);
    outcome.blocks.push_back(std::move(figure));
    return outcome;
  }
  caption_code_as_paragraph(*caption, element, path, caption_at);
  blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(before_count),
                caption_paragraph(std::move(*caption)));
  outcome.blocks = std::move(blocks);
  return outcome;
}

ImportResult<ast::BlockList> Importer::figure_group(Node* element, const std::string& path,
                                                    std::size_t depth, ast::OptAttrs attributes) {
  attributes = without_structural_class(std::move(attributes), "tovel-figure-group");
  std::vector<Node*> children(element->children().begin(), element->children().end());
  std::size_t caption_index = children.size();
  for (std::size_t i = children.size(); i-- > 0;) {
    if (local_name(children[i]) == "figcaption") {
      caption_index = i;
      break;
    }
  }
  ast::FigureGroup group;
  if (caption_index < children.size()) {
    auto run = caption_inlines(children[caption_index],
                               fmt::format("{}/figcaption[{}]", path, caption_index + 1), depth + 1,
                               "figcaption");
    if (!run) return std::unexpected(run.error());
    group.caption = std::move(*run);
  }
  auto parent = std::make_shared<const std::string>(path);
  std::vector<Node*> panels;
  std::vector<NodePath> paths;
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (i == caption_index) continue;
    panels.push_back(children[i]);
    paths.emplace_back(parent, children[i], i);
  }
  auto blocks = blocks_at(panels, paths, path, depth);
  if (!blocks) return std::unexpected(blocks.error());
  group.children = std::move(*blocks);
  group.attrs = std::move(attributes);
  ast::BlockList out;
  out.push_back(std::move(group));
  return out;
}

// A figure's caption that is written as a paragraph after all (the figure did not survive, or
// its target takes no caption line): its code was probed for line breaks as a caption row's,
// whose lines differ from a paragraph's, so each code span is probed again where it now
// stands, and lines the paragraph cannot keep are joined, with a report on the figcaption.
void Importer::caption_code_as_paragraph(ast::InlineList& caption, Node* figure,
                                         const std::string& path, std::size_t caption_index) {
  if (!for_source) return;
  Node* figcaption = nullptr;
  std::size_t index = 0;
  for (Node* child : figure->children()) {
    if (index++ == caption_index) {
      figcaption = child;
      break;
    }
  }
  const std::string at = fmt::format("{}/figcaption[{}]", path, caption_index + 1);
  const VerbatimPlace place =
      open_descriptions > 0 ? VerbatimPlace::Description : VerbatimPlace::Paragraph;
  walk::MutableTreeWalk walk(caption);
  while (const walk::MutableWalkEvent* event = walk.next()) {
    auto* code = event->step == walk::Step::Leaf ? event->inline_as<ast::Code>() : nullptr;
    if (code == nullptr || code->value.find_first_of("\n\r") == std::string::npos) continue;
    VerbatimLines lines = spellable_verbatim_lines(code->value, VerbatimKind::Code, place);
    if (lines.joined) {
      diag(HtmlImportDiagnosticCode::StructureUnspellable,
           "Flattened a line break in <code>: its lines have no Tovel spelling inside a "
           "paragraph, so they are joined with spaces",
           MigrationSeverity::kWarning, at, figcaption != nullptr ? figcaption : figure);
    }
    code->value = std::move(lines.text);
  }
}

}  // namespace tovel::html_import
