#include "extension/heading_numbers.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <set>
#include <type_traits>
#include <variant>
#include <vector>

#include "extension/heading_targets.h"
#include "render/budgets.h"
#include "render/plain_flatten.h"

namespace tovel::extension {
namespace {

// A numbered heading, by its id.
struct NumberedHeading {
  std::string number;
  ast::InlineList title;  // prepared for a place inside a link
  // What repeating the title in a reference costs from the output budget: its plain text's
  // length in bytes.
  std::size_t title_cost = 0;
};

// Whether the blocks being numbered stand inside a block quote.
enum class NumberingQuoted : std::uint8_t { No, Yes };

struct NumberState {
  HeadingIdAllocator ids;
  std::uint8_t min_level = 1;
  std::vector<std::uint8_t> scope_levels;
  std::vector<std::uint32_t> counters;
  std::set<std::string, std::less<>> seen;
  std::map<std::string, NumberedHeading, std::less<>> entries;

  void blocks(ast::BlockList& list, NumberingQuoted quoted) {
    for (ast::BlockNode& block : list) this->block(block, quoted);
  }

  void table_cells(ast::Table& table, NumberingQuoted quoted) {
    for (ast::TableRow& row : table.rows) {
      for (ast::TableCell& cell : row.cells) {
        if (cell.blocks) blocks(*cell.blocks, quoted);
      }
    }
  }

  // Recursion follows the block nesting, which the parser caps well below any stack limit.
  void block(ast::BlockNode& block, NumberingQuoted quoted) {
    std::visit(
        [&](auto& node) {
          using Node = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<Node, ast::Heading>) {
            heading(node, quoted);
          } else if constexpr (std::is_same_v<Node, ast::List>) {
            for (ast::ListItem& item : node.items) blocks(item.children, quoted);
          } else if constexpr (std::is_same_v<Node, ast::BlockQuote>) {
            blocks(node.children, NumberingQuoted::Yes);
          } else if constexpr (std::is_same_v<Node, ast::Admonition> ||
                               std::is_same_v<Node, ast::Directive> ||
                               std::is_same_v<Node, ast::ExtensionContainer> ||
                               std::is_same_v<Node, ast::Div> ||
                               std::is_same_v<Node, ast::Section> ||
                               std::is_same_v<Node, ast::FigureGroup>) {
            blocks(node.children, quoted);
          } else if constexpr (std::is_same_v<Node, ast::DefinitionList>) {
            for (ast::DefinitionItem& item : node.items) {
              for (ast::DefinitionDef& definition : item.definitions) {
                blocks(definition.children, quoted);
              }
            }
          } else if constexpr (std::is_same_v<Node, ast::Table>) {
            table_cells(node, quoted);
          } else if constexpr (std::is_same_v<Node, ast::Figure>) {
            if (auto* target = std::get_if<ast::BlockQuote>(node.target.get())) {
              blocks(target->children, NumberingQuoted::Yes);
            } else if (auto* table = std::get_if<ast::Table>(node.target.get())) {
              table_cells(*table, quoted);
            }
          }
        },
        block.as_variant());
  }

  void heading(ast::Heading& heading, NumberingQuoted quoted) {
    std::string id = ids.next_id(heading);
    const bool seen_before = !seen.insert(id).second;
    if (quoted == NumberingQuoted::Yes || heading.level < min_level) return;
    if (heading.attrs) {
      const auto& classes = heading.attrs->classes;
      if (std::find(classes.begin(), classes.end(), "unnumbered") != classes.end()) return;
    }
    while (!scope_levels.empty() && scope_levels.back() > heading.level) {
      scope_levels.pop_back();
      counters.pop_back();
    }
    if (!scope_levels.empty() && scope_levels.back() == heading.level) {
      ++counters.back();
    } else {
      scope_levels.push_back(heading.level);
      counters.push_back(1);
    }
    std::string number = fmt::format("{}", fmt::join(counters, "."));
    if (!seen_before) {
      ast::InlineList title = title_for_link(heading.children);
      const std::size_t cost = render::plain_inlines_typography_at(title, 0, 0).size();
      entries.emplace(std::move(id), NumberedHeading{number, std::move(title), cost});
    }
    ast::Span span{.generated = true};
    span.attrs.emplace().classes.push_back("section-number");
    span.children.push_back(ast::Text{.value = std::move(number)});
    ast::InlineList content;
    content.reserve(heading.children.size() + 2);
    content.push_back(std::move(span));
    content.push_back(ast::Text{.value = " "});
    for (ast::InlineNode& node : heading.children) content.push_back(std::move(node));
    heading.children = std::move(content);
  }
};

struct CrossrefRewrite {
  const HeadingNumbersOptions& options;
  const std::map<std::string, NumberedHeading, std::less<>>& entries;
  // Bytes of heading titles that references may still repeat. A title repeated by every
  // reference would make the output grow with the product of title length and reference
  // count, so once the titles no longer fit a reference reads as the number form.
  std::size_t budget = 0;

  ast::InlineList label(const NumberedHeading& entry) {
    bool title_fits = false;
    if (options.crossref != CrossrefStyle::Number) {
      title_fits = entry.title_cost <= budget;
      budget = title_fits ? budget - entry.title_cost : 0;
    }
    if (!title_fits) {
      ast::InlineList out;
      out.push_back(ast::Text{.value = fmt::format("{} {}", options.label, entry.number)});
      return out;
    }
    ast::InlineList out = entry.title;
    if (options.crossref == CrossrefStyle::NumberTitle) {
      const std::string lead = fmt::format("{} {} - ", options.label, entry.number);
      if (auto* first = out.empty() ? nullptr : std::get_if<ast::Text>(&out.front())) {
        first->value.insert(0, lead);
      } else {
        out.insert(out.begin(), ast::InlineNode(ast::Text{.value = lead}));
      }
    }
    return out;
  }

  // The entry a link made from a reference points at ("#" and a numbered heading's id).
  const NumberedHeading* entry_for_href(std::string_view href) const {
    if (!href.starts_with('#')) return nullptr;
    const auto found = entries.find(href.substr(1));
    return found == entries.end() ? nullptr : &found->second;
  }

  // Recursion follows the inline nesting, which the parser caps well below any stack limit.
  void inlines(ast::InlineList& list) {
    for (ast::InlineNode& inline_node : list) {
      if (auto* reference = std::get_if<ast::CrossRef>(&inline_node)) {
        const auto found = entries.find(reference->target);
        if (found == entries.end()) continue;
        ast::Link link{.href = "#" + reference->target, .children = label(found->second)};
        link.rare.mut().heading_reference = true;
        link.pos = std::move(reference->pos);
        inline_node = std::move(link);
        continue;
      }
      std::visit(
          [&](auto& node) {
            using Node = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<Node, ast::Link>) {
              inlines(node.children);
              if (options.crossref == CrossrefStyle::Title || !node.rare->heading_reference) return;
              if (const NumberedHeading* entry = entry_for_href(node.href)) {
                node.children = label(*entry);
              }
            } else if constexpr (std::is_same_v<Node, ast::Emphasis> ||
                                 std::is_same_v<Node, ast::Span> ||
                                 std::is_same_v<Node, ast::CriticInsert> ||
                                 std::is_same_v<Node, ast::CriticDelete>) {
              inlines(node.children);
            } else if constexpr (std::is_same_v<Node, ast::Ruby>) {
              for (ast::RubyPair& pair : node.pairs) {
                inlines(pair.base);
                inlines(pair.annotation);
              }
            } else if constexpr (std::is_same_v<Node, ast::Footnote>) {
              if (node.inline_) inlines(*node.inline_);
            } else if constexpr (std::is_same_v<Node, ast::InlineExtension>) {
              inlines(node.content);
            } else if constexpr (std::is_same_v<Node, ast::CriticSubstitute>) {
              inlines(node.old);
              inlines(node.new_);
            } else if constexpr (std::is_same_v<Node, ast::CitationGroup>) {
              for (ast::Citation& citation : node.items) {
                if (citation.prefix) inlines(*citation.prefix);
                if (citation.locator) inlines(*citation.locator);
                if (citation.suffix) inlines(*citation.suffix);
              }
            }
          },
          inline_node.as_variant());
    }
  }

  void table(ast::Table& table) {
    if (table.caption) inlines(*table.caption);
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
          } else if constexpr (std::is_same_v<Node, ast::Table>) {
            table(node);
          } else if constexpr (std::is_same_v<Node, ast::Admonition> ||
                               std::is_same_v<Node, ast::Directive>) {
            if (node.title) inlines(*node.title);
            blocks(node.children);
          } else if constexpr (std::is_same_v<Node, ast::ExtensionContainer> ||
                               std::is_same_v<Node, ast::BlockQuote> ||
                               std::is_same_v<Node, ast::Div> ||
                               std::is_same_v<Node, ast::Section>) {
            blocks(node.children);
          } else if constexpr (std::is_same_v<Node, ast::DefinitionList>) {
            for (ast::DefinitionItem& item : node.items) {
              for (ast::DefinitionTerm& term : item.terms) inlines(term.children);
              for (ast::DefinitionDef& definition : item.definitions) blocks(definition.children);
            }
          } else if constexpr (std::is_same_v<Node, ast::Figure>) {
            inlines(node.caption);
            if (auto* quote = std::get_if<ast::BlockQuote>(node.target.get())) {
              blocks(quote->children);
            } else if (auto* target = std::get_if<ast::Table>(node.target.get())) {
              for (ast::TableRow& row : target->rows) {
                for (ast::TableCell& cell : row.cells) {
                  inlines(cell.children);
                  if (cell.blocks) blocks(*cell.blocks);
                }
              }
            }
          } else if constexpr (std::is_same_v<Node, ast::FigureGroup>) {
            if (node.caption) inlines(*node.caption);
            blocks(node.children);
          }
        },
        block.as_variant());
  }
};

}  // namespace

ast::Document HeadingNumbers::before_render(ast::Document document,
                                            const BeforeRenderContext& context) const {
  NumberState state{HeadingIdAllocator(document, context.options.lowercase_heading_ids,
                                       context.options.heading_id_mode),
                    options_.min_level};
  state.blocks(document.children, NumberingQuoted::No);
  CrossrefRewrite rewrite{options_, state.entries, abbr_budget::amount_for(document)};
  rewrite.blocks(document.children);
  for (auto& [label, blocks] : document.footnotes) rewrite.blocks(blocks);
  return document;
}

}  // namespace tovel::extension
