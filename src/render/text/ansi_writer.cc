#include "render/text/ansi_writer.h"

#include <fmt/format.h>

#include <type_traits>
#include <utility>
#include <variant>

#include "render/budgets.h"
#include "render/document_order.h"
#include "render/text/link_definitions.h"
#include "render/text_helpers.h"

namespace tovel::render_ansi {
namespace {

using render_text::strip_terminal_controls;

constexpr std::string_view kBoldCode = "\x1b[1m";
constexpr std::string_view kDimBlockCode = "\x1b[2m";
constexpr std::string_view kNumberCode = "\x1b[33m";
constexpr std::string_view kBulletCode = "\x1b[36m";
constexpr std::string_view kOpenTaskCode = "\x1b[90m";
constexpr std::string_view kDoneTaskCode = "\x1b[32m";
constexpr std::string_view kQuoteBarCode = "\x1b[36m\x1b[2m";
constexpr std::string_view kNoteMarkerCode = "\x1b[36m\x1b[2m";
constexpr std::string_view kTermCode = "\x1b[1m\x1b[33m";
constexpr std::string_view kCodeLineCode = "\x1b[97m";
constexpr std::string_view kCaptionCode = "\x1b[3m\x1b[2m";

std::string_view heading_colour(std::uint8_t level) {
  switch (level) {
    case 1:
      return "\x1b[95m";
    case 2:
      return "\x1b[96m";
    case 3:
      return "\x1b[94m";
    case 4:
      return "\x1b[92m";
    case 5:
      return "\x1b[93m";
    default:
      return "\x1b[97m";
  }
}

// A container at `depth` whose children would lie past the ceiling: records "ansi" and answers
// true, and the caller writes the container without them.
bool children_past_ceiling(std::size_t depth) {
  if (depth < render_depth::kCeiling) return false;
  render_depth::record_reached("ansi");
  return true;
}

std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// The state of one render's block writer.
class AnsiBlockWriter {
 public:
  explicit AnsiBlockWriter(AnsiContext& context) : ctx_(context) {}

  std::string block(const ast::BlockNode& node, std::size_t depth) {
    if (depth > render_depth::kCeiling) {
      render_depth::record_reached("ansi");
      return {};
    }
    return std::visit([&](const auto& record) { return write(record, depth); }, node.as_variant());
  }

  std::string blocks(std::span<const ast::BlockNode> list, std::size_t depth) {
    std::string out;
    for (const ast::BlockNode& node : list) out += block(node, depth);
    return out;
  }

  // The children of a container at `depth`: empty (and recorded) past the ceiling.
  std::string children(std::span<const ast::BlockNode> list, std::size_t depth) {
    if (children_past_ceiling(depth)) return {};
    return blocks(list, depth + 1);
  }

  // A block quote, code block or paragraph standing as a figure's target, at `depth`.
  template <class Target>
  std::string target_block(const Target& target, std::size_t depth) {
    if (depth > render_depth::kCeiling) {
      render_depth::record_reached("ansi");
      return {};
    }
    return write(target, depth);
  }

 private:
  std::string inlines(std::span<const ast::InlineNode> list) {
    return render_inlines(ctx_, list, 0);
  }

  template <class T>
  std::string write(const T& node, std::size_t depth) {
    if constexpr (std::is_same_v<T, ast::Heading>) {
      return heading(node);
    } else if constexpr (std::is_same_v<T, ast::Paragraph>) {
      return inlines(node.children) + "\n\n";
    } else if constexpr (std::is_same_v<T, ast::CodeBlock>) {
      return code_block(node);
    } else if constexpr (std::is_same_v<T, ast::List>) {
      return list(node, depth);
    } else if constexpr (std::is_same_v<T, ast::BlockQuote>) {
      const std::string body = children(node.children, depth);
      return prefix_lines(body, style(kQuoteBarCode, "│") + " ");
    } else if constexpr (std::is_same_v<T, ast::Table>) {
      return render_table(ctx_, node);
    } else if constexpr (std::is_same_v<T, ast::Admonition> || std::is_same_v<T, ast::Directive>) {
      // The kind is not shown; the title and label are, also past the ceiling.
      std::string labelled = prepend_label(children(node.children, depth), node.label.get());
      if (!node.title) return labelled;
      const std::string title = render_title_inlines(ctx_, *node.title);
      if (title.empty()) return labelled;
      return style(kBoldCode, title) + "\n\n" + labelled;
    } else if constexpr (std::is_same_v<T, ast::Div>) {
      return prepend_label(children(node.children, depth), node.label.get());
    } else if constexpr (std::is_same_v<T, ast::Section> || std::is_same_v<T, ast::LineBlock> ||
                         std::is_same_v<T, ast::ExtensionContainer>) {
      return children(node.children, depth);
    } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
      return definition_list(node, depth);
    } else if constexpr (std::is_same_v<T, ast::Figure>) {
      return figure(node, depth);
    } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
      return figure_group(node, depth);
    } else if constexpr (std::is_same_v<T, ast::AbbreviationDef>) {
      // A definition the text applies is already shown beside every use.
      if (ctx_.consumed_abbreviations.contains({node.abbr, node.expansion})) return {};
      return style(kDimBlockCode, "*[" + strip_terminal_controls(node.abbr) +
                                      "]: " + strip_terminal_controls(node.expansion)) +
             "\n\n";
    } else if constexpr (std::is_same_v<T, ast::LinkReferenceDefinition>) {
      if (render_text::definition_is_referenced(node, ctx_.referenced_link_labels)) return {};
      return style(kDimBlockCode,
                   strip_terminal_controls(render_text::unreferenced_definition_line(node))) +
             "\n\n";
    } else if constexpr (std::is_same_v<T, ast::CitationDefinition> ||
                         std::is_same_v<T, ast::Comment>) {
      return {};
    } else if constexpr (std::is_same_v<T, ast::RawBlock>) {
      return raw_block(node);
    } else if constexpr (std::is_same_v<T, ast::BlockExtension>) {
      // The fallback stands in the extension block's place; it is no level of its own.
      return block(*node.fallback, depth);
    } else if constexpr (std::is_same_v<T, ast::Image>) {
      return render_image(node) + "\n\n";
    } else if constexpr (std::is_same_v<T, ast::ThematicBreak>) {
      return style(kDimBlockCode, repeated("─", 40)) + "\n\n";
    } else {
      static_assert(sizeof(T) == 0, "every block kind has a terminal spelling");
    }
  }

  std::string heading(const ast::Heading& node) {
    const std::string text = inlines(node.children);
    const std::string_view colour = heading_colour(node.level);
    std::string out = style(std::string(kBoldCode) + std::string(colour), text);
    if (node.level == 1 || node.level == 2) {
      out += '\n';
      out += style(colour, repeated(node.level == 1 ? "═" : "─", width(text)));
    }
    out += "\n\n";
    return out;
  }

  std::string code_block(const ast::CodeBlock& node) {
    std::string out;
    if (node.header && !node.header->empty()) {
      out += style(kBoldCode, strip_terminal_controls(*node.header)) + "\n\n";
    }
    if (node.label && !node.label->empty()) {
      out += style(kBoldCode, strip_terminal_controls(*node.label)) + "\n\n";
    }
    if (node.lang) {
      out += style(kDimBlockCode, "┌── " + strip_terminal_controls(*node.lang) + " ") + "\n";
    }
    const std::string content = strip_terminal_controls(node.content);
    if (!content.empty()) {
      std::string_view rest = content;
      if (rest.ends_with('\n')) rest.remove_suffix(1);
      // Every line, empty ones too, is indented and coloured.
      std::size_t start = 0;
      while (true) {
        const std::size_t end = rest.find('\n', start);
        const std::string_view line = rest.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        out += style(kCodeLineCode, "  " + std::string(line));
        out += '\n';
        if (end == std::string_view::npos) break;
        start = end + 1;
      }
    }
    out += '\n';
    return out;
  }

  std::string list(const ast::List& node, std::size_t depth) {
    if (children_past_ceiling(depth)) return {};
    const std::size_t d = ++ctx_.list_depth;
    if (node.ordered) {
      if (ctx_.list_counters.size() <= d) ctx_.list_counters.resize(d + 1, 1);
      ctx_.list_counters[d] = node.start.value_or(1);
    }
    const std::string indent(2 * (d - 1), ' ');
    std::string out;
    for (const ast::ListItem& item : node.items) {
      std::string marker;
      if (node.ordered) {
        // Always the decimal number and ".", whatever the numbering type or delimiter.
        const std::uint64_t n = ctx_.list_counters[d]++;
        marker = style(kNumberCode, fmt::format("{}.", n));
      } else if (!item.checked) {
        marker = style(kBulletCode, "•");
      } else if (*item.checked) {
        marker = style(kDoneTaskCode, "☑");
      } else {
        marker = style(kOpenTaskCode, "☐");
      }
      // The item's blocks lie two levels below the list (list, item, blocks).
      const std::string body = children(item.children, depth + 1);
      out += indent;
      out += marker;
      out += ' ';
      out += trim_block_output(body);
      out += '\n';
    }
    if (--ctx_.list_depth == 0) out += '\n';
    return out;
  }

  std::string definition_list(const ast::DefinitionList& node, std::size_t depth) {
    if (children_past_ceiling(depth)) return {};
    std::string out;
    for (const ast::DefinitionItem& item : node.items) {
      for (const ast::DefinitionTerm& term : item.terms) {
        out += style(kTermCode, inlines(term.children));
        out += '\n';
      }
      for (const ast::DefinitionDef& definition : item.definitions) {
        const std::string body = children(definition.children, depth + 1);
        out += "  ";
        out += trim_block_output(body);
        out += '\n';
      }
    }
    out += '\n';
    return out;
  }

  std::string figure(const ast::Figure& node, std::size_t depth) {
    if (children_past_ceiling(depth)) return {};
    std::string out = render_figure_target(ctx_, node, depth + 1);
    out += std::holds_alternative<ast::BlockQuote>(*node.target) ? "\n\n" : "\n";
    out += render_caption(ctx_, node.caption);
    return out;
  }

  std::string figure_group(const ast::FigureGroup& node, std::size_t depth) {
    if (children_past_ceiling(depth)) return {};
    std::vector<std::string> parts;
    if (node.caption) parts.push_back(caption_line(*node.caption));
    for (const ast::BlockNode& member : node.children) {
      if (const auto* figure = std::get_if<ast::Figure>(&member)) {
        // A member figure reads caption first, then the object under it.
        std::string part = caption_line(figure->caption);
        part += '\n';
        part += render_figure_target(ctx_, *figure, depth + 1);
        parts.push_back(std::move(part));
        continue;
      }
      const std::string text = block(member, depth + 1);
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

  // A caption's styled line, without the blank line after it.
  std::string caption_line(std::span<const ast::InlineNode> caption) {
    return style(kCaptionCode, render_text::trim_line_space(inlines(caption)));
  }

  std::string raw_block(const ast::RawBlock& node) {
    // Shown as text, never passed through, whatever its format.
    std::string_view content = node.content;
    const bool only_line_feeds = content.find_first_not_of('\n') == std::string_view::npos;
    if (!only_line_feeds && content.ends_with('\n')) content.remove_suffix(1);
    return style(kDimBlockCode, "[raw:" + strip_terminal_controls(node.format) + "] " +
                                    strip_terminal_controls(content)) +
           "\n\n";
  }

  AnsiContext& ctx_;
};

}  // namespace

std::string render_blocks(AnsiContext& context, std::span<const ast::BlockNode> blocks,
                          std::size_t depth) {
  return AnsiBlockWriter(context).blocks(blocks, depth);
}

std::string render_block(AnsiContext& context, const ast::BlockNode& block, std::size_t depth) {
  return AnsiBlockWriter(context).block(block, depth);
}

std::string prepend_label(std::string body, const std::string* label) {
  if (!label || label->empty()) return body;
  std::string out = style(kBoldCode, strip_terminal_controls(*label));
  out += "\n\n";
  out += body;
  return out;
}

std::string render_title_inlines(AnsiContext& context, std::span<const ast::InlineNode> title) {
  const ast::InlineList plain(ast::inline_nodes_without_strong({title.begin(), title.end()}));
  return render_inlines(context, plain, 0);
}

std::string render_caption(AnsiContext& context, std::span<const ast::InlineNode> caption) {
  const std::string text = render_inlines(context, caption, 0);
  std::string out = style(kCaptionCode, render_text::trim_line_space(text));
  out += "\n\n";
  return out;
}

std::string render_figure_target(AnsiContext& context, const ast::Figure& figure,
                                 std::size_t depth) {
  return std::visit(
      [&](const auto& target) -> std::string {
        using T = std::decay_t<decltype(target)>;
        if constexpr (std::is_same_v<T, ast::Image>) {
          return render_image(target);
        } else if constexpr (std::is_same_v<T, ast::Table>) {
          return std::string(render_text::trim_white_space_end(render_table(context, target)));
        } else {
          // A block quote, code block or paragraph is written as the block it is, one level
          // below the target.
          const std::string text = AnsiBlockWriter(context).target_block(target, depth + 1);
          return std::string(render_text::trim_white_space_end(text));
        }
      },
      *figure.target);
}

std::string prefix_lines(std::string_view text, std::string_view prefix) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty()) {
      out += prefix;
      out += line;
    }
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

std::string_view trim_block_output(std::string_view text) noexcept {
  return render_text::trim_spaces_and_line_feeds(text);
}

std::string normalize(std::string_view text) {
  const std::string capped = render_text::cap_line_feed_runs(text);
  std::string out(trim_block_output(capped));
  out += '\n';
  render_text::spaces_for_placeholders(out);
  return out;
}

std::string render_ansi_inner(const ast::Document& document, std::uint8_t typography,
                              bool lowercase_heading_ids, std::uint8_t heading_id_mode) {
  abbr_budget::AbbrBudgetGuard budget(abbr_budget::amount_for(document));
  AnsiContext context;
  context.typography = typography;
  context.table_grid_limit = abbr_budget::amount_for(document);
  context.referenced_link_labels = render_text::referenced_link_labels(document);
  context.consumed_abbreviations = render_text::consumed_abbreviation_definitions(document);
  for (const auto& [label, body] : document.footnotes) context.footnote_labels.insert(label);
  context.crossref_index =
      passes::crossref_index_for_document(document, lowercase_heading_ids, heading_id_mode);

  AnsiBlockWriter writer(context);
  std::string text;
  for (const ast::BlockNode* block :
       render_text::blocks_with_link_definitions_in_source_order(document.children)) {
    text += writer.block(*block, 0);
  }
  // Every definition is listed, referenced or not, without a heading before the list.
  for (const ast_json::FootnoteDef& note : ast_json::footnote_defs_in_source_order(document)) {
    text += style(kNoteMarkerCode, "[^" + strip_terminal_controls(*note.label) + "]");
    text += ' ';
    text += render_text::trim_line_space(writer.blocks(*note.body, 0));
    text += '\n';
  }
  return normalize(text);
}

namespace {

template <class Render>
std::expected<std::string, render_depth::RenderDepthError> ansi_refusing_deep_trees(
    const ast::Document& document, Render render) {
  if (auto refused = render_depth::refuse_if_too_deep(document, "ansi"); !refused) {
    return std::unexpected(refused.error());
  }
  return render_depth::render_within_ceiling(render);
}

}  // namespace

std::expected<std::string, render_depth::RenderDepthError> render_ansi(
    const ast::Document& document) {
  const Options defaults;
  return ansi_refusing_deep_trees(document, [&] {
    return render_ansi_inner(document, defaults.typography, defaults.lowercase_heading_ids,
                             defaults.heading_id_mode);
  });
}

std::expected<std::string, render_depth::RenderDepthError> render_ansi_with_options(
    const ast::Document& document, const Options& options) {
  return ansi_refusing_deep_trees(document, [&] {
    return render_ansi_inner(document, options.typography, options.lowercase_heading_ids,
                             options.heading_id_mode);
  });
}

}  // namespace tovel::render_ansi
