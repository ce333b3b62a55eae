#include "import/markdown/deep_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "import/markdown/deep_marks.h"
#include "model/walk.h"
#include "parse/scan/slots.h"

namespace tovel::import::markdown {
namespace {

// The shallowest level of an inline list whose lone text the writer writes as it is.
constexpr std::size_t kVerbatimLevel = parse::kNestingCap - 1;

MarkdownImportLoss escaped_text_loss() {
  return {std::nullopt,
          fmt::format("Escaped the backslashes, brackets and backticks of a text nested past the "
                      "{} levels Tovel reads: that deep the text is written as it is, and these "
                      "would read as markup around it, so each keeps a backslash",
                      parse::kNestingCap),
          MarkdownImportLossKind::StructureUnspellable};
}

bool needs_escape(char c) { return c == '\\' || c == '[' || c == ']' || c == '`'; }

// `text` with a backslash before every backslash, bracket and backtick; nullopt when it holds
// none.
std::optional<std::string> escaped(std::string_view text) {
  if (std::ranges::none_of(text, needs_escape)) return std::nullopt;
  std::string out;
  out.reserve(text.size() + text.size() / 4 + 1);
  for (const char c : text) {
    if (needs_escape(c)) out += '\\';
    out += c;
  }
  return out;
}

void escape_in(ast::BlockList& blocks, std::size_t block_level,
               std::vector<MarkdownImportLoss>& losses) {
  walk::MutableTreeWalk walk(blocks, {}, {.block = block_level});
  while (const walk::MutableWalkEvent* event = walk.next()) {
    if (event->step != walk::Step::EnterList || !event->holds_inlines() ||
        event->block_level + event->inline_level < kVerbatimLevel) {
      continue;
    }
    // The writer joins side-by-side texts first, so a list of texts alone is one text to it.
    const std::span<ast::InlineNode> list = event->inlines();
    if (list.empty() || !std::ranges::all_of(list, [](const ast::InlineNode& node) {
          return std::holds_alternative<ast::Text>(node);
        })) {
      continue;
    }
    bool changed = false;
    for (ast::InlineNode& node : list) {
      auto& text = std::get<ast::Text>(node);
      if (std::optional<std::string> written = escaped(text.value)) {
        text.value = std::move(*written);
        changed = true;
      }
    }
    if (changed) losses.push_back(escaped_text_loss());
  }
}

}  // namespace

std::vector<MarkdownImportLoss> escape_texts_past_nesting_cap(ast::Document& document) {
  return losses_over_bodies(document, escape_in);
}

}  // namespace tovel::import::markdown
