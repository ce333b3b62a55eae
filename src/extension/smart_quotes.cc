// The walk enters headings and paragraphs; list items; quotes, divisions, sections and line
// blocks; table captions, cells and cell blocks; admonition and directive titles and the
// children of every container; definition terms and bodies; figure and group captions and
// targets; citation definitions; extension fallbacks. Inside inline lists it enters emphasis,
// links, spans, critic insertions, deletions and substitutions, ruby, inline extensions and
// inline notes; never citations, short captions or extension containers' titles.
#include "extension/smart_quotes.h"

#include <array>
#include <span>
#include <variant>
#include <vector>

#include "base/unicode.h"
#include "extension/walk_filters.h"
#include "model/walk.h"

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
bool is_apostrophe(std::span<const ast::InlineNode> inlines, std::size_t i) {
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
  walk::MutableTreeWalk walk(document, walk::FootnoteBodies::Included,
                             {.filter = &kAuthoredTextParts});
  curl_all(walk);
  return document;
}

void SmartQuotes::visit_inlines(ast::InlineList& inlines) const {
  walk::MutableTreeWalk walk(inlines, {.filter = &kAuthoredTextParts});
  curl_all(walk);
}

void SmartQuotes::curl_all(walk::MutableTreeWalk& walk) const {
  // The inline lists open around the walk, each with its apostrophes, told apart on entry
  // (before any glyph of the list changes, on the list as the parser left it).
  struct OpenList {
    const ast::InlineNode* first;
    std::vector<bool> apostrophe;
  };
  std::vector<OpenList> open;
  while (const walk::MutableWalkEvent* event = walk.next()) {
    switch (event->step) {
      case walk::Step::EnterList:
        if (event->holds_inlines()) {
          const std::span<const ast::InlineNode> list = event->inlines();
          std::vector<bool> apostrophe(list.size(), false);
          for (std::size_t i = 0; i < list.size(); ++i) apostrophe[i] = is_apostrophe(list, i);
          open.push_back({list.data(), std::move(apostrophe)});
        }
        break;
      case walk::Step::ExitList:
        if (event->holds_inlines()) open.pop_back();
        break;
      case walk::Step::Leaf:
        if (auto* quote = event->inline_as<ast::SmartPunctuation>()) {
          const OpenList& list = open.back();
          curl(*quote, list.apostrophe[event->inline_node() - list.first]);
        }
        break;
      default:
        break;
    }
  }
}

void SmartQuotes::curl(ast::SmartPunctuation& quote, bool apostrophe) const {
  if (quote.kind == "left_double_quote") {
    quote.glyph = left_double_;
  } else if (quote.kind == "right_double_quote") {
    quote.glyph = right_double_;
  } else if (quote.kind == "left_single_quote") {
    quote.glyph = left_single_;
  } else if (quote.kind == "right_single_quote" && !apostrophe) {
    quote.glyph = right_single_;
  }
}

}  // namespace tovel::extension
