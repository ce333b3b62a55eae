#include "render/text/plain_writer.h"

#include <fmt/format.h>

#include <iterator>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "render/budgets.h"
#include "render/cell_flatten.h"
#include "render/document_order.h"
#include "render/render_loss.h"

namespace tovel::render_plain {
namespace {

using render_text::strip_high_controls;

// A container at `depth` whose children would lie past the ceiling: records "plain" and
// answers true, and the caller writes the whole container as nothing.
bool children_past_ceiling(std::size_t depth) {
  if (depth < render_depth::kCeiling) return false;
  render_depth::record_reached("plain");
  return true;
}

// The image text: an unresolved reference image is written as its source spelling, any other
// as its alternative text.
std::string_view image_text(const ast::Image& image) {
  if (image.rare->ref && image.src.empty())
    return image.rare->raw_ref ? std::string_view(*image.rare->raw_ref) : "";
  return image.rare->alt;
}

// Whether a tight item's line starts a list nested in it: the nested list's indent, then "- "
// or a decimal number followed by "." or ")" and a space.
bool starts_nested_marker(std::string_view line, std::size_t nested_indent) {
  for (std::size_t i = 0; i < nested_indent; ++i) {
    if (line.size() <= i || line[i] != ' ') return false;
  }
  std::string_view rest = line.substr(nested_indent);
  if (rest.starts_with("- ")) return true;
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  return digits > 0 && rest.size() >= digits + 2 && (rest[digits] == '.' || rest[digits] == ')') &&
         rest[digits + 1] == ' ';
}

// A tight item's text without the blank line between its first paragraph and a list nested in
// it: a line feed is left out before a nested marker line that follows an empty line.
std::string tighten_item_text(std::string_view text, std::size_t nested_indent) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  bool previous_empty = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!first && !(previous_empty && starts_nested_marker(line, nested_indent))) out += '\n';
    out += line;
    first = false;
    previous_empty = line.empty();
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// The public entries' frame: the depth refusal, then the writer under an emptied REACHED slot.
template <class Render>
std::expected<std::string, render_depth::RenderDepthError> render_refusing_deep_trees(
    const ast::Document& document, Render render) {
  if (auto refused = render_depth::refuse_if_too_deep(document, "plain"); !refused) {
    return std::unexpected(refused.error());
  }
  return render_depth::render_within_ceiling(render);
}

}  // namespace

std::string prepend_label(std::string text, const std::string* label) {
  if (!label || label->empty()) return text;
  std::string out = strip_high_controls(*label);
  out += "\n\n";
  out += text;
  return out;
}

PlainWriter::PlainWriter(const ast::Document& document, std::uint8_t typography,
                         bool lowercase_heading_ids, std::uint8_t heading_id_mode)
    : crossref_index_(
          passes::crossref_index_for_document(document, lowercase_heading_ids, heading_id_mode)),
      consumed_abbreviations_(render_text::consumed_abbreviation_definitions(document)),
      referenced_links_(render_text::referenced_link_labels(document)) {
  for (const auto& [label, body] : document.footnotes) defined_footnotes_.insert(label);
  inline_context_.typography = typography;
  inline_context_.crossref_index = &crossref_index_;
  inline_context_.defined_footnotes = &defined_footnotes_;
}

std::string PlainWriter::render_inlines(std::span<const ast::InlineNode> inlines,
                                        std::size_t depth) {
  return render_inlines_stateful(inlines, depth, inline_context_);
}

std::string PlainWriter::render_children(std::span<const ast::BlockNode> blocks,
                                         std::size_t depth) {
  // Children past the ceiling are left out, and the ceiling is recorded even when there are
  // none.
  if (depth > render_depth::kCeiling) {
    render_depth::record_reached("plain");
    return {};
  }
  std::string out;
  for (const ast::BlockNode& block : blocks) out += render_block(block, depth);
  return out;
}

// The member templates come before their first use: a compiler may otherwise leave their
// specializations out of this file.
template <class Container>
std::string PlainWriter::render_titled(const Container& block, std::size_t depth) {
  // The kind (note, warning, a directive's name) is not shown.
  std::string labelled =
      prepend_label(render_children(block.children, depth + 1), block.label.get());
  if (!block.title) return labelled;
  std::string title = render_inlines(*block.title, 0);
  if (title.empty()) return labelled;
  title += "\n\n";
  title += labelled;
  return title;
}

template <class Target>
std::string PlainWriter::render_target_block(const Target& target, std::size_t depth) {
  if (depth > render_depth::kCeiling) {
    render_depth::record_reached("plain");
    return {};
  }
  if constexpr (std::is_same_v<Target, ast::BlockQuote>) {
    return render_quote(target, depth);
  } else if constexpr (std::is_same_v<Target, ast::CodeBlock>) {
    return render_code_block(target);
  } else {
    return render_heading_or_paragraph(target.children);
  }
}

std::string PlainWriter::render_block(const ast::BlockNode& block, std::size_t depth) {
  if (depth > render_depth::kCeiling) {
    render_depth::record_reached("plain");
    return {};
  }
  return std::visit(
      [&](const auto& node) -> std::string {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::Heading> || std::is_same_v<T, ast::Paragraph>) {
          return render_heading_or_paragraph(node.children);
        } else if constexpr (std::is_same_v<T, ast::CodeBlock>) {
          return render_code_block(node);
        } else if constexpr (std::is_same_v<T, ast::List>) {
          return render_list(node, depth);
        } else if constexpr (std::is_same_v<T, ast::BlockQuote>) {
          return render_quote(node, depth);
        } else if constexpr (std::is_same_v<T, ast::Table>) {
          return render_table(node);
        } else if constexpr (std::is_same_v<T, ast::Admonition> ||
                             std::is_same_v<T, ast::Directive>) {
          return render_titled(node, depth);
        } else if constexpr (std::is_same_v<T, ast::Div>) {
          return prepend_label(render_children(node.children, depth + 1), node.label.get());
        } else if constexpr (std::is_same_v<T, ast::Section> || std::is_same_v<T, ast::LineBlock> ||
                             std::is_same_v<T, ast::ExtensionContainer>) {
          if (children_past_ceiling(depth)) return {};
          return render_children(node.children, depth + 1);
        } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
          return render_definition_list(node, depth);
        } else if constexpr (std::is_same_v<T, ast::Figure>) {
          return render_figure(node, depth);
        } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
          return render_figure_group(node, depth);
        } else if constexpr (std::is_same_v<T, ast::AbbreviationDef>) {
          // A definition the text applies is already shown beside every use.
          if (consumed_abbreviations_.contains({node.abbr, node.expansion})) return {};
          return fmt::format("*[{}]: {}\n\n", strip_high_controls(node.abbr),
                             strip_high_controls(node.expansion));
        } else if constexpr (std::is_same_v<T, ast::LinkReferenceDefinition>) {
          return render_link_definition(node);
        } else if constexpr (std::is_same_v<T, ast::CitationDefinition> ||
                             std::is_same_v<T, ast::Comment>) {
          return {};
        } else if constexpr (std::is_same_v<T, ast::RawBlock>) {
          render_loss::record_raw_drop(node.pos.get(), node.format, render_loss::kBlock);
          return {};
        } else if constexpr (std::is_same_v<T, ast::BlockExtension>) {
          // The fallback stands in the extension block's place; it is no level of its own.
          return render_block(*node.fallback, depth);
        } else if constexpr (std::is_same_v<T, ast::Image>) {
          return strip_high_controls(image_text(node)) + "\n\n";
        } else if constexpr (std::is_same_v<T, ast::ThematicBreak>) {
          return "---\n\n";
        } else {
          static_assert(sizeof(T) == 0, "every block kind has a plain spelling");
        }
      },
      block.as_variant());
}

std::string PlainWriter::render_heading_or_paragraph(std::span<const ast::InlineNode> inlines) {
  std::string out = render_inlines(inlines, 0);
  out += "\n\n";
  return out;
}

std::string PlainWriter::render_code_block(const ast::CodeBlock& code) {
  std::string_view content = code.content;
  if (content.ends_with('\n')) content.remove_suffix(1);
  std::string out = strip_high_controls(content);
  out += "\n\n";
  // The language is not shown; a header and a label each become a line of their own.
  out = prepend_label(std::move(out), code.label.get());
  return prepend_label(std::move(out), code.header.get());
}

std::string PlainWriter::render_list(const ast::List& list, std::size_t depth) {
  if (children_past_ceiling(depth)) return {};
  std::uint64_t counter = list.start.value_or(1);
  const std::size_t outer = list_depth_++;
  std::string indent(2 * outer, ' ');
  std::string out;
  for (const ast::ListItem& item : list.items) {
    out += indent;
    if (list.ordered) {
      // Always decimal with ".": letters, Roman numerals and ")" are not shown.
      fmt::format_to(std::back_inserter(out), "{}. ", counter++);
    } else {
      out += "- ";
    }
    const std::string body = render_children(item.children, depth + 2);
    std::string_view text = render_text::trim_spaces_and_line_feeds(body);
    if (list.tight) {
      out += tighten_item_text(text, 2 * (outer + 1));
    } else {
      out += text;
    }
    out += '\n';
  }
  list_depth_ = outer;
  out += '\n';
  return out;
}

std::string PlainWriter::render_quote(const ast::BlockQuote& quote, std::size_t depth) {
  const std::string body = render_children(quote.children, depth + 1);
  std::string out = "\"";
  out += render_text::trim_spaces_and_line_feeds(body);
  out += "\"\n\n";
  return out;
}

std::string PlainWriter::render_definition_list(const ast::DefinitionList& list,
                                                std::size_t depth) {
  if (children_past_ceiling(depth)) return {};
  std::string out;
  for (const ast::DefinitionItem& item : list.items) {
    for (const ast::DefinitionTerm& term : item.terms) {
      out += render_inlines(term.children, 0);
      out += '\n';
    }
    for (const ast::DefinitionDef& definition : item.definitions) {
      const std::string body = render_children(definition.children, depth + 2);
      out += "  ";
      out += render_text::trim_spaces_and_line_feeds(body);
      out += '\n';
    }
  }
  out += '\n';
  return out;
}

std::string PlainWriter::render_figure_target(const ast::Figure& figure, std::size_t depth) {
  return std::visit(
      [&](const auto& target) -> std::string {
        using T = std::decay_t<decltype(target)>;
        if constexpr (std::is_same_v<T, ast::Image>) {
          return strip_high_controls(image_text(target));
        } else if constexpr (std::is_same_v<T, ast::Table>) {
          return std::string(render_text::trim_white_space(render_table(target)));
        } else {
          // A block quote, code block or paragraph is written as the block it is, one level
          // below the target.
          return std::string(render_text::trim_white_space(render_target_block(target, depth + 1)));
        }
      },
      *figure.target);
}

std::string PlainWriter::render_figure(const ast::Figure& figure, std::size_t depth) {
  if (children_past_ceiling(depth)) return {};
  std::string out = render_figure_target(figure, depth + 1);
  out += std::holds_alternative<ast::BlockQuote>(*figure.target) ? "\n\n" : "\n";
  out += render_inlines(figure.caption, 0);
  out += "\n\n";
  return out;
}

std::string PlainWriter::render_figure_group(const ast::FigureGroup& group, std::size_t depth) {
  if (children_past_ceiling(depth)) return {};
  std::vector<std::string> parts;
  if (group.caption) {
    parts.emplace_back(render_text::trim_line_space(render_inlines(*group.caption, 0)));
  }
  for (const ast::BlockNode& member : group.children) {
    if (const auto* figure = std::get_if<ast::Figure>(&member)) {
      // A member figure reads caption first, then the object under it.
      std::string part(render_text::trim_line_space(render_inlines(figure->caption, 0)));
      part += '\n';
      part += render_figure_target(*figure, depth + 1);
      parts.push_back(std::move(part));
      continue;
    }
    std::string text = render_block(member, depth + 1);
    const std::string_view kept = render_text::trim_white_space_end(text);
    if (!kept.empty()) parts.emplace_back(kept);
  }
  if (parts.empty()) return {};
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += parts[i];
  }
  out += "\n\n";
  return out;
}

std::string PlainWriter::render_link_definition(const ast::LinkReferenceDefinition& definition) {
  if (render_text::definition_is_referenced(definition, referenced_links_)) return {};
  std::string out = strip_high_controls(render_text::unreferenced_definition_line(definition));
  out += "\n\n";
  return out;
}

std::string PlainWriter::cell_text(const ast::TableCell& cell) {
  if (cell.blocks) return flatten_cell_blocks(*cell.blocks, inline_context_);
  std::span<const ast::InlineNode> inlines = cell.children;
  if (!inlines.empty() && std::holds_alternative<ast::CellWrap>(inlines.front())) {
    inlines = inlines.subspan(1);
  }
  // A cell is one line: a hard break inside it is a space, as it is in a cell of blocks.
  const ast::InlineList flat = flatten_cell_inlines(inlines, HardBreaks::Flatten);
  return std::string(render_text::trim_line_space(render_inlines(flat, 0)));
}

std::string PlainWriter::render_table(const ast::Table& table) {
  std::string out;
  for (const ast::TableRow& row : table.rows) {
    // Header rows, alignment, widths, spans and row groups are not shown.
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
      if (i > 0) out += " | ";
      out += cell_text(row.cells[i]);
    }
    out += '\n';
  }
  if (table.caption) {
    out.resize(render_text::trim_white_space_end(out).size());
    out += '\n';
    out += render_inlines(*table.caption, 0);
    out += '\n';
  }
  out += '\n';
  return out;
}

std::string render_plain_text_inner(const ast::Document& document, std::uint8_t typography,
                                    bool lowercase_heading_ids, std::uint8_t heading_id_mode) {
  abbr_budget::AbbrBudgetGuard budget(abbr_budget::amount_for(document));
  PlainWriter writer(document, typography, lowercase_heading_ids, heading_id_mode);

  std::string text;
  for (const ast::BlockNode* block :
       render_text::blocks_with_link_definitions_in_source_order(document.children)) {
    text += writer.render_block(*block, 0);
  }
  // Every definition is listed, referenced or not.
  for (const ast_json::FootnoteDef& note : ast_json::footnote_defs_in_source_order(document)) {
    std::string body;
    for (const ast::BlockNode& block : *note.body) body += writer.render_block(block, 0);
    fmt::format_to(std::back_inserter(text), "[^{}]: {}\n", strip_high_controls(*note.label),
                   render_text::trim_line_space(body));
  }

  std::string out = render_text::cap_line_feed_runs(text);
  const std::size_t first = out.find_first_not_of('\n');
  out.erase(0, first == std::string::npos ? out.size() : first);
  while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
  out += '\n';
  render_text::spaces_for_placeholders(out);
  return out;
}

std::expected<std::string, render_depth::RenderDepthError> render_plain_text(
    const ast::Document& document) {
  const Options defaults;
  return render_refusing_deep_trees(document, [&] {
    return render_plain_text_inner(document, 0, defaults.lowercase_heading_ids,
                                   defaults.heading_id_mode);
  });
}

std::expected<std::string, render_depth::RenderDepthError> render_plain_text_with_options(
    const ast::Document& document, const Options& options) {
  return render_refusing_deep_trees(document, [&] {
    return render_plain_text_inner(document, options.typography, options.lowercase_heading_ids,
                                   options.heading_id_mode);
  });
}

}  // namespace tovel::render_plain
