#include "extension/index_terms.h"

#include <fmt/format.h>

#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "extension/term_text.h"
#include "passes/coalesce.h"
#include "passes/crossref.h"
#include "passes/inline_nesting.h"
#include "passes/slug.h"
#include "render/budgets.h"
#include "render/escape.h"
#include "render/html/attrs.h"
#include "render/html/nested.h"

namespace tovel::extension {
namespace {

constexpr std::string_view kIndexListGenerator = "tovel-index-list";
constexpr std::string_view kIndexMarkerName = "tovel-index-marker";

struct IndexCollector {
  std::map<std::string, std::uint64_t, std::less<>> occurrences;
  std::map<std::string, ast::InlineList, std::less<>> displays;

  // The marker that stands for one mark in the running text.
  ast::InlineExtension marker(const ast::InlineExtension& mark) {
    std::string slug = passes::slugify_parse(term_text(mark.content, TermTextKind::Term), true, 0);
    const std::uint64_t n = ++occurrences[slug];
    if (!displays.contains(slug)) {
      ast::InlineList display = mark.content;
      passes::strip_non_authored(display);
      passes::flatten_nested_crossrefs(display);
      displays.emplace(slug, passes::enforce_no_nesting_inline(std::move(display), false));
    }
    ast::InlineExtension out{.name = std::string(kIndexMarkerName)};
    ast::Attrs& attrs = out.attrs.emplace();
    attrs.key_values.emplace("idx-slug", std::move(slug));
    attrs.key_values.emplace("idx-n", fmt::format("{}", n));
    return out;
  }

  // Recursion follows the inline nesting, which the parser caps well below any stack limit.
  void inlines(ast::InlineList& list) {
    for (ast::InlineNode& inline_node : list) {
      if (auto* extension = std::get_if<ast::InlineExtension>(&inline_node)) {
        if (extension->name == "index") {
          inline_node = marker(*extension);
        } else {
          inlines(extension->content);
        }
        continue;
      }
      std::visit(
          [&](auto& node) {
            using Node = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<Node, ast::Emphasis> || std::is_same_v<Node, ast::Link> ||
                          std::is_same_v<Node, ast::Span> ||
                          std::is_same_v<Node, ast::CriticInsert> ||
                          std::is_same_v<Node, ast::CriticDelete>) {
              inlines(node.children);
            } else if constexpr (std::is_same_v<Node, ast::Ruby>) {
              for (ast::RubyPair& pair : node.pairs) {
                inlines(pair.base);
                inlines(pair.annotation);
              }
            } else if constexpr (std::is_same_v<Node, ast::CriticSubstitute>) {
              inlines(node.old);
              inlines(node.new_);
            }
          },
          inline_node.as_variant());
    }
  }

  void table_cells(ast::Table& table) {
    for (ast::TableRow& row : table.rows) {
      for (ast::TableCell& cell : row.cells) {
        inlines(cell.children);
        if (cell.blocks) blocks(*cell.blocks);
      }
    }
  }

  void blocks(ast::BlockList& list) {
    for (ast::BlockNode& block : list) this->block(block);
  }

  // Recursion follows the block nesting, which the parser caps well below any stack limit.
  void block(ast::BlockNode& block) {
    std::visit(
        [&](auto& node) {
          using Node = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<Node, ast::Heading> ||
                        std::is_same_v<Node, ast::Paragraph>) {
            inlines(node.children);
          } else if constexpr (std::is_same_v<Node, ast::List>) {
            for (ast::ListItem& item : node.items) blocks(item.children);
          } else if constexpr (std::is_same_v<Node, ast::BlockQuote> ||
                               std::is_same_v<Node, ast::Div> ||
                               std::is_same_v<Node, ast::Section> ||
                               std::is_same_v<Node, ast::ExtensionContainer>) {
            blocks(node.children);
          } else if constexpr (std::is_same_v<Node, ast::Admonition> ||
                               std::is_same_v<Node, ast::Directive>) {
            if (node.title) inlines(*node.title);
            blocks(node.children);
          } else if constexpr (std::is_same_v<Node, ast::Table>) {
            table_cells(node);
          } else if constexpr (std::is_same_v<Node, ast::DefinitionList>) {
            for (ast::DefinitionItem& item : node.items) {
              for (ast::DefinitionTerm& term : item.terms) inlines(term.children);
              for (ast::DefinitionDef& definition : item.definitions) blocks(definition.children);
            }
          } else if constexpr (std::is_same_v<Node, ast::Figure>) {
            inlines(node.caption);
            std::visit(
                [&](auto& target) {
                  using Target = std::decay_t<decltype(target)>;
                  if constexpr (std::is_same_v<Target, ast::BlockQuote>) {
                    blocks(target.children);
                  } else if constexpr (std::is_same_v<Target, ast::Table>) {
                    table_cells(target);
                  } else if constexpr (std::is_same_v<Target, ast::Paragraph>) {
                    inlines(target.children);
                  }
                },
                *node.target);
          } else if constexpr (std::is_same_v<Node, ast::FigureGroup>) {
            blocks(node.children);
            if (node.caption) inlines(*node.caption);
          }
        },
        block.as_variant());
  }
};

void rewrite_index_containers(ast::BlockList& blocks);

void rewrite_index_children(ast::BlockNode& block) {
  std::visit(
      [&](auto& node) {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, ast::List>) {
          for (ast::ListItem& item : node.items) rewrite_index_containers(item.children);
        } else if constexpr (std::is_same_v<Node, ast::Table>) {
          for (ast::TableRow& row : node.rows) {
            for (ast::TableCell& cell : row.cells) {
              if (cell.blocks) rewrite_index_containers(*cell.blocks);
            }
          }
        } else if constexpr (std::is_same_v<Node, ast::DefinitionList>) {
          for (ast::DefinitionItem& item : node.items) {
            for (ast::DefinitionDef& definition : item.definitions) {
              rewrite_index_containers(definition.children);
            }
          }
        } else if constexpr (std::is_same_v<Node, ast::BlockQuote> ||
                             std::is_same_v<Node, ast::Admonition> ||
                             std::is_same_v<Node, ast::Directive> ||
                             std::is_same_v<Node, ast::Div> || std::is_same_v<Node, ast::Section> ||
                             std::is_same_v<Node, ast::ExtensionContainer>) {
          rewrite_index_containers(node.children);
        }
      },
      block.as_variant());
}

// Recursion follows the block nesting, which the parser caps well below any stack limit.
void rewrite_index_containers(ast::BlockList& blocks) {
  for (ast::BlockNode& block : blocks) {
    rewrite_index_children(block);
    auto* directive = std::get_if<ast::Directive>(&block);
    if (directive == nullptr || directive->kind != "index") continue;
    ast::ExtensionContainer carrier;
    carrier.kind = std::string(kIndexListGenerator);
    carrier.children = std::move(directive->children);
    carrier.attrs = std::move(directive->attrs);
    carrier.title = std::move(directive->title);
    carrier.label = std::move(directive->label);
    block = std::move(carrier);
  }
}

std::string_view index_marker_value(const ast::InlineExtension& node, const std::string& key) {
  if (!node.attrs) return {};
  const auto found = node.attrs->key_values.find(key);
  return found == node.attrs->key_values.end() ? std::string_view() : found->second;
}

}  // namespace

ast::Document Index::before_render(ast::Document document,
                                   const BeforeRenderContext& /*context*/) const {
  IndexCollector collector;
  collector.blocks(document.children);
  const bool marked = !collector.occurrences.empty();
  occurrences_ = std::move(collector.occurrences);
  displays_ = std::move(collector.displays);
  if (marked) {
    rewrite_index_containers(document.children);
    for (auto& [label, blocks] : document.footnotes) rewrite_index_containers(blocks);
  }
  return document;
}

std::optional<std::string> Index::render_inline_extension(const ast::InlineExtension& node,
                                                          const RenderContext& /*context*/) const {
  if (node.name == "index") return std::string("<span class=\"index-term\"></span>");
  if (node.name != kIndexMarkerName) return std::nullopt;
  return fmt::format("<span id=\"idx-{}-{}\" class=\"index-term\"></span>",
                     escape_attr(index_marker_value(node, "idx-slug")),
                     escape_attr(index_marker_value(node, "idx-n")));
}

std::optional<std::string> Index::render_extension_carrier(const ast::ExtensionContainer& carrier,
                                                           const RenderContext& context) const {
  if (carrier.kind != kIndexListGenerator) return std::nullopt;
  const std::uint64_t level = context.indent;
  const std::string outer_pad(2 * level, ' ');
  const std::string item_pad(2 * (level + 1), ' ');
  const std::string label = context.label("indexBackref");
  const Options& options = context.options;

  std::vector<std::string> entries;
  for (const auto& [slug, count] : occurrences_) {
    if (index_budget::REMAINING && *index_budget::REMAINING == 0) break;
    const auto display = displays_.find(slug);
    const bool shown = display != displays_.end();
    std::string entry = fmt::format(
        "{}<li>{} ", item_pad,
        shown ? render::html::render_inlines_at_link_depth(display->second, options, 0) : "");
    if (!index_budget::charge(entry.size())) break;
    const std::string term =
        shown ? term_text(display->second, TermTextKind::Term, options.typography) : "";
    bool complete = true;
    for (std::uint64_t k = 1; k <= count; ++k) {
      const std::string name =
          count == 1 ? fmt::format("{} {}", label, term) : fmt::format("{} {} {}", label, term, k);
      const std::string text =
          count == 1 ? "\xE2\x86\xA9" : fmt::format("\xE2\x86\xA9<sup>{}</sup>", k);
      const std::string backlink =
          fmt::format("<a href=\"#idx-{}-{}\" class=\"index-backref\" aria-label=\"{}\">{}</a>",
                      escape_attr(slug), k, escape_attr(name), text);
      if (!index_budget::charge(backlink.size() + (k > 1 ? 1 : 0))) {
        complete = false;
        break;
      }
      if (k > 1) entry += ' ';
      entry += backlink;
    }
    if (!complete) break;
    entry += "</li>";
    entries.push_back(std::move(entry));
  }

  std::string list_attrs;
  render::html::write_attrs(list_attrs, with_base_class(carrier.attrs, "index"));
  std::string list = fmt::format("{}<ul{}>\n", outer_pad, list_attrs);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) list += '\n';
    list += entries[i];
  }
  list += fmt::format("\n{}</ul>", outer_pad);

  std::vector<std::string> pieces = directive_tokens(carrier, context, level, std::nullopt);
  if (!carrier.children.empty()) {
    pieces.push_back(carrier_blocks_html(carrier.children, context, level));
  }
  pieces.push_back(std::move(list));
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i != 0) out += '\n';
    out += pieces[i];
  }
  return unpad_first_line(std::move(out), outer_pad);
}

}  // namespace tovel::extension
