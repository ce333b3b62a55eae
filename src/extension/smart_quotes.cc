// The walk enters headings and paragraphs; list items; quotes, divisions, sections and line
// blocks; table captions, cells and cell blocks; container titles and children; definition
// terms and bodies; figure and group captions and targets; citation definitions; extension
// fallbacks and carrier children. Inside inline lists it enters emphasis, links, spans,
// critic insertions, deletions and substitutions, ruby, inline extensions and inline notes.
// The recursion follows the tree, whose depth the parser caps.
#include "extension/smart_quotes.h"

#include <array>
#include <type_traits>
#include <variant>

#include "base/unicode.h"

namespace tovel::extension {
namespace {

struct LocaleRow {
  std::string_view tag;
  LocaleQuotes quotes;
};

// U+00A0 sits on the inner side of each French guillemet.
constexpr std::array<LocaleRow, 20> kLocales = {{
    {"en", {"\u201C", "\u201D", "\u2018", "\u2019"}},
    {"de", {"\u201E", "\u201C", "\u201A", "\u2018"}},
    {"de-CH", {"\u00AB", "\u00BB", "\u2039", "\u203A"}},
    {"fr", {"\u00AB\u00A0", "\u00A0\u00BB", "\u2039\u00A0", "\u00A0\u203A"}},
    {"pl", {"\u201E", "\u201D", "\u201A", "\u2019"}},
    {"ru", {"\u00AB", "\u00BB", "\u201E", "\u201C"}},
    {"ja", {"\u300C", "\u300D", "\u300E", "\u300F"}},
    {"zh", {"\u300C", "\u300D", "\u300E", "\u300F"}},
    {"sv", {"\u201D", "\u201D", "\u2019", "\u2019"}},
    {"da", {"\u201E", "\u201C", "\u201A", "\u2018"}},
    {"fi", {"\u201D", "\u201D", "\u2019", "\u2019"}},
    {"cs", {"\u201E", "\u201C", "\u201A", "\u2018"}},
    {"hu", {"\u201E", "\u201D", "\u201A", "\u2019"}},
    {"it", {"\u00AB", "\u00BB", "\u201C", "\u201D"}},
    {"es", {"\u00AB", "\u00BB", "\u201C", "\u201D"}},
    {"pt", {"\u00AB", "\u00BB", "\u201C", "\u201D"}},
    {"nl", {"\u201C", "\u201D", "\u2018", "\u2019"}},
    {"nb", {"\u00AB", "\u00BB", "\u2018", "\u2019"}},
    {"nn", {"\u00AB", "\u00BB", "\u2018", "\u2019"}},
    {"uk", {"\u00AB", "\u00BB", "\u201E", "\u201C"}},
}};

std::optional<LocaleQuotes> row_for(std::string_view tag) {
  for (const LocaleRow& row : kLocales) {
    if (row.tag == tag) return row.quotes;
  }
  return std::nullopt;
}

bool is_alphanumeric(char32_t c) {
  using unicode::Category;
  const Category category = unicode::general_category(c);
  return category == Category::Lu || category == Category::Ll || category == Category::Lt ||
         category == Category::Lm || category == Category::Lo || unicode::is_numeric(c);
}

// An apostrophe keeps the glyph the parser gave it: written "{'}", or glued to the word that
// follows it.
bool is_apostrophe(const ast::InlineList& inlines, std::size_t i) {
  const auto* quote = std::get_if<ast::SmartPunctuation>(&inlines[i]);
  if (quote == nullptr || quote->kind != "right_single_quote") return false;
  if (quote->value == "{'}") return true;
  if (i + 1 >= inlines.size()) return false;
  const auto* next = std::get_if<ast::Text>(&inlines[i + 1]);
  if (next == nullptr || next->value.empty()) return false;
  return is_alphanumeric(unicode::decode_utf8(next->value, 0).code_point);
}

}  // namespace

std::optional<LocaleQuotes> lookup_locale(std::string_view tag) {
  std::string copy(tag);
  for (char& c : copy) {
    if (c == '_') c = '-';
  }
  // Every tag of the table is "de-CH" or two letters, so an exact row is the answer.
  if (auto exact = row_for(copy)) return exact;
  const std::size_t dash = copy.find('-');
  return row_for(std::string_view(copy).substr(0, dash));
}

SmartQuotes::SmartQuotes(const LocaleQuotes& quotes)
    : left_double_(quotes.left_double),
      right_double_(quotes.right_double),
      left_single_(quotes.left_single),
      right_single_(quotes.right_single) {}

SmartQuotes SmartQuotes::english() {
  const std::optional<LocaleQuotes> english = lookup_locale("en");
  return SmartQuotes(english ? *english : kLocales[0].quotes);
}

ast::Document SmartQuotes::after_parse(ast::Document document) const {
  visit_blocks(document.children);
  for (auto& [label, blocks] : document.footnotes) visit_blocks(blocks);
  return document;
}

void SmartQuotes::visit_blocks(ast::BlockList& blocks) const {
  for (ast::BlockNode& block : blocks) visit_block(block);
}

void SmartQuotes::visit_table(ast::Table& table) const {
  if (table.caption) visit_inlines(*table.caption);
  for (ast::TableRow& row : table.rows) {
    for (ast::TableCell& cell : row.cells) {
      visit_inlines(cell.children);
      if (cell.blocks) visit_blocks(*cell.blocks);
    }
  }
}

void SmartQuotes::visit_block(ast::BlockNode& block) const {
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
        } else if constexpr (std::is_same_v<Node, ast::Table>) {
          visit_table(node);
        } else if constexpr (std::is_same_v<Node, ast::Admonition> ||
                             std::is_same_v<Node, ast::Directive>) {
          if (node.title) visit_inlines(*node.title);
          visit_blocks(node.children);
        } else if constexpr (std::is_same_v<Node, ast::DefinitionList>) {
          for (ast::DefinitionItem& item : node.items) {
            for (ast::DefinitionTerm& term : item.terms) visit_inlines(term.children);
            for (ast::DefinitionDef& definition : item.definitions) {
              visit_blocks(definition.children);
            }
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
        } else if constexpr (std::is_same_v<Node, ast::FigureGroup>) {
          if (node.caption) visit_inlines(*node.caption);
          visit_blocks(node.children);
        } else if constexpr (std::is_same_v<Node, ast::BlockExtension>) {
          visit_block(*node.fallback);
        }
      },
      block.as_variant());
}

void SmartQuotes::visit_inlines(ast::InlineList& inlines) const {
  // Apostrophes are told apart before any glyph changes, on the list as the parser left it.
  std::vector<bool> apostrophe(inlines.size(), false);
  for (std::size_t i = 0; i < inlines.size(); ++i) apostrophe[i] = is_apostrophe(inlines, i);

  for (std::size_t i = 0; i < inlines.size(); ++i) {
    std::visit(
        [&](auto& node) {
          using Node = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<Node, ast::SmartPunctuation>) {
            if (node.kind == "left_double_quote") {
              node.glyph = left_double_;
            } else if (node.kind == "right_double_quote") {
              node.glyph = right_double_;
            } else if (node.kind == "left_single_quote") {
              node.glyph = left_single_;
            } else if (node.kind == "right_single_quote" && !apostrophe[i]) {
              node.glyph = right_single_;
            }
          } else if constexpr (std::is_same_v<Node, ast::Emphasis> ||
                               std::is_same_v<Node, ast::Link> || std::is_same_v<Node, ast::Span> ||
                               std::is_same_v<Node, ast::CriticInsert> ||
                               std::is_same_v<Node, ast::CriticDelete>) {
            visit_inlines(node.children);
          } else if constexpr (std::is_same_v<Node, ast::Ruby>) {
            for (ast::RubyPair& pair : node.pairs) {
              visit_inlines(pair.base);
              visit_inlines(pair.annotation);
            }
          } else if constexpr (std::is_same_v<Node, ast::InlineExtension>) {
            visit_inlines(node.content);
          } else if constexpr (std::is_same_v<Node, ast::Footnote>) {
            if (node.inline_) visit_inlines(*node.inline_);
          } else if constexpr (std::is_same_v<Node, ast::CriticSubstitute>) {
            visit_inlines(node.old);
            visit_inlines(node.new_);
          }
        },
        inlines[i].as_variant());
  }
}

}  // namespace tovel::extension
