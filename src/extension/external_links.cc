#include "extension/external_links.h"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/chars.h"

namespace tovel::extension {
namespace {

bool is_rel_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimmed_rel(std::string_view text) {
  while (!text.empty() && is_rel_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_rel_space(text.back())) text.remove_suffix(1);
  return text;
}

bool rel_has_word(std::string_view text, std::string_view word) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_rel_space(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !is_rel_space(text[end])) ++end;
    if (end > i && text.substr(i, end - i) == word) return true;
    i = end;
  }
  return false;
}

bool same_key_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (parse::ascii_lowered(a[i]) != parse::ascii_lowered(b[i])) return false;
  }
  return true;
}

bool starts_with_scheme_prefix(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         same_key_ignoring_case(text.substr(0, prefix.size()), prefix);
}

void erase_key_slots(std::vector<ast::AttrSlot>& order, auto&& names_key) {
  std::erase_if(order, [&](const ast::AttrSlot& slot) {
    const std::string* name = slot.key_name();
    return name != nullptr && names_key(*name);
  });
}

}  // namespace

bool is_external(std::string_view href) {
  return starts_with_scheme_prefix(href, "http://") || starts_with_scheme_prefix(href, "https://");
}

void set_attr(ast::Attrs& attrs, std::string_view key, std::string_view value) {
  // Other spellings of the key would be written beside it.
  for (auto it = attrs.key_values.begin(); it != attrs.key_values.end();) {
    if (it->first != key && same_key_ignoring_case(it->first, key)) {
      const std::string removed = it->first;
      it = attrs.key_values.erase(it);
      erase_key_slots(attrs.order, [&](const std::string& name) { return name == removed; });
    } else {
      ++it;
    }
  }
  const bool existed = attrs.key_values.contains(std::string(key));
  attrs.key_values.insert_or_assign(std::string(key), std::string(value));
  if (existed) return;
  if (attrs.order.empty()) {
    // The writer's default order, made explicit so the new key can go last.
    if (attrs.id) attrs.order.push_back(ast::AttrSlot::id());
    if (!attrs.classes.empty()) attrs.order.push_back(ast::AttrSlot::class_());
    for (const auto& [name, _] : attrs.key_values) {
      if (name != key) attrs.order.push_back(ast::AttrSlot::key(name));
    }
  }
  attrs.order.push_back(ast::AttrSlot::key(std::string(key)));
}

void remove_attr(ast::Attrs& attrs, std::string_view key) {
  std::erase_if(attrs.key_values,
                [&](const auto& entry) { return same_key_ignoring_case(entry.first, key); });
  erase_key_slots(attrs.order,
                  [&](const std::string& name) { return same_key_ignoring_case(name, key); });
}

ExternalLinks ExternalLinks::with_options(const ExternalLinksOptions& options) {
  std::string rel = options.rel;
  if (options.nofollow && !rel_has_word(rel, "nofollow")) {
    const std::string_view kept = trimmed_rel(rel);
    rel = kept.empty() ? std::string("nofollow") : std::string(kept) + " nofollow";
  }
  return ExternalLinks(options.target, std::move(rel));
}

void ExternalLinks::mark(ast::OptAttrs& attrs) const {
  if (!attrs) attrs.emplace();
  if (target_.empty()) {
    remove_attr(*attrs, "target");
  } else {
    set_attr(*attrs, "target", target_);
  }
  set_attr(*attrs, "rel", rel_);
}

// Recursion follows the inline nesting, which the parser caps well below any stack limit.
void ExternalLinks::visit_inlines(ast::InlineList& inlines) const {
  for (ast::InlineNode& inline_node : inlines) {
    std::visit(
        [&](auto& node) {
          using Node = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<Node, ast::Link>) {
            if (is_external(node.href)) mark(node.attrs);
            visit_inlines(node.children);
          } else if constexpr (std::is_same_v<Node, ast::AutoLink>) {
            if (is_external(node.href)) mark(node.attrs);
          } else if constexpr (std::is_same_v<Node, ast::Emphasis> ||
                               std::is_same_v<Node, ast::Span> ||
                               std::is_same_v<Node, ast::CriticInsert> ||
                               std::is_same_v<Node, ast::CriticDelete>) {
            visit_inlines(node.children);
          } else if constexpr (std::is_same_v<Node, ast::CriticSubstitute>) {
            visit_inlines(node.old);
            visit_inlines(node.new_);
          } else if constexpr (std::is_same_v<Node, ast::InlineExtension>) {
            visit_inlines(node.content);
          } else if constexpr (std::is_same_v<Node, ast::Footnote>) {
            if (node.inline_) visit_inlines(*node.inline_);
          } else if constexpr (std::is_same_v<Node, ast::Ruby>) {
            for (ast::RubyPair& pair : node.pairs) {
              visit_inlines(pair.base);
              visit_inlines(pair.annotation);
            }
          }
        },
        inline_node.as_variant());
  }
}

void ExternalLinks::visit_table(ast::Table& table) const {
  if (table.caption) visit_inlines(*table.caption);
  for (ast::TableRow& row : table.rows) {
    for (ast::TableCell& cell : row.cells) {
      visit_inlines(cell.children);
      if (cell.blocks) {
        for (ast::BlockNode& block : *cell.blocks) visit_block(block);
      }
    }
  }
}

// Recursion follows the block nesting, which the parser caps well below any stack limit.
void ExternalLinks::visit_block(ast::BlockNode& block) const {
  const auto visit_blocks = [&](ast::BlockList& blocks) {
    for (ast::BlockNode& child : blocks) visit_block(child);
  };
  std::visit(
      [&](auto& node) {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, ast::Heading> || std::is_same_v<Node, ast::Paragraph> ||
                      std::is_same_v<Node, ast::CitationDefinition>) {
          visit_inlines(node.children);
        } else if constexpr (std::is_same_v<Node, ast::List>) {
          for (ast::ListItem& item : node.items) visit_blocks(item.children);
        } else if constexpr (std::is_same_v<Node, ast::BlockQuote> ||
                             std::is_same_v<Node, ast::Div> || std::is_same_v<Node, ast::Section> ||
                             std::is_same_v<Node, ast::LineBlock> ||
                             std::is_same_v<Node, ast::ExtensionContainer>) {
          visit_blocks(node.children);
        } else if constexpr (std::is_same_v<Node, ast::FigureGroup>) {
          visit_blocks(node.children);
          if (node.caption) visit_inlines(*node.caption);
        } else if constexpr (std::is_same_v<Node, ast::Admonition> ||
                             std::is_same_v<Node, ast::Directive>) {
          if (node.title) visit_inlines(*node.title);
          visit_blocks(node.children);
        } else if constexpr (std::is_same_v<Node, ast::Table>) {
          visit_table(node);
        } else if constexpr (std::is_same_v<Node, ast::DefinitionList>) {
          for (ast::DefinitionItem& item : node.items) {
            for (ast::DefinitionTerm& term : item.terms) visit_inlines(term.children);
            for (ast::DefinitionDef& definition : item.definitions)
              visit_blocks(definition.children);
          }
        } else if constexpr (std::is_same_v<Node, ast::Figure>) {
          visit_inlines(node.caption);
          std::visit(
              [&](auto& target) {
                using Target = std::decay_t<decltype(target)>;
                if constexpr (std::is_same_v<Target, ast::BlockQuote>) {
                  visit_blocks(target.children);
                } else if constexpr (std::is_same_v<Target, ast::Table>) {
                  visit_table(target);
                } else if constexpr (std::is_same_v<Target, ast::Paragraph>) {
                  visit_inlines(target.children);
                }
              },
              *node.target);
        } else if constexpr (std::is_same_v<Node, ast::BlockExtension>) {
          visit_block(*node.fallback);
        }
      },
      block.as_variant());
}

ast::Document ExternalLinks::before_render(ast::Document document,
                                           const BeforeRenderContext& /*context*/) const {
  for (ast::BlockNode& block : document.children) visit_block(block);
  for (auto& [label, blocks] : document.footnotes) {
    for (ast::BlockNode& block : blocks) visit_block(block);
  }
  return document;
}

}  // namespace tovel::extension
