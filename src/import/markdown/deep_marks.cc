#include "import/markdown/deep_marks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "import/inline_runs.h"
#include "model/walk.h"
#include "parse/scan/slots.h"

namespace tovel::import::markdown {
namespace {

// The shallowest level of an inline list whose marks the writer refuses: a mark's content
// lies one level below its list, and the reader enters that content's run one level further.
constexpr std::size_t kRefusedMarkLevel = parse::kNestingCap - 2;

std::string_view mark_name(ast::EmphasisKind kind) {
  switch (kind) {
    case ast::EmphasisKind::Emphasis:
      return "emphasis";
    case ast::EmphasisKind::Strong:
      return "strong emphasis";
    case ast::EmphasisKind::Strike:
      return "strikethrough";
    case ast::EmphasisKind::Superscript:
      return "superscript";
    case ast::EmphasisKind::Subscript:
      return "subscript";
    case ast::EmphasisKind::Highlight:
      return "highlighting";
    default:
      return "a mark";
  }
}

MarkdownImportLoss deep_mark_loss(const ast::Emphasis& emphasis) {
  return {opening_line_of(emphasis.pos),
          fmt::format("Unwrapped {} nested past the {} levels Tovel reads: a mark that deep has "
                      "no Tovel spelling, so its content is written as plain text",
                      mark_name(emphasis.kind), parse::kNestingCap),
          MarkdownImportLossKind::StructureUnspellable};
}

// The list with every emphasis replaced by its children, the texts at each seam joined.
ast::InlineList without_marks(ast::InlineList list) {
  ast::InlineList out;
  out.reserve(list.size());
  bool joined = false;
  for (ast::InlineNode& node : list) {
    if (auto* emphasis = std::get_if<ast::Emphasis>(&node)) {
      for (std::size_t c = 0; c < emphasis->children.size(); ++c) {
        append_inline_boundary(out, std::move(emphasis->children[c]), c == 0);
      }
      joined = true;
      continue;
    }
    append_inline_boundary(out, std::move(node), joined);
    joined = false;
  }
  return out;
}

void unwrap_in(ast::BlockList& blocks, std::size_t block_level,
               std::vector<MarkdownImportLoss>& losses) {
  walk::MutableTreeWalk walk(blocks, {}, {.block = block_level});
  while (const walk::MutableWalkEvent* event = walk.next()) {
    const bool refused = event->block_level + event->inline_level >= kRefusedMarkLevel;
    if (event->step == walk::Step::Enter) {
      if (auto* emphasis = event->inline_as<ast::Emphasis>()) {
        if (refused) losses.push_back(deep_mark_loss(*emphasis));
        emphasis->pos.reset();
      }
      continue;
    }
    // A list is rebuilt once its nodes are walked: the marks inside its marks are unwrapped
    // by then, as their lists lie deeper still.
    if (event->step != walk::Step::ExitList || !refused) continue;
    ast::InlineList* list = event->inline_vector();
    if (list == nullptr || std::ranges::none_of(*list, [](const ast::InlineNode& node) {
          return std::holds_alternative<ast::Emphasis>(node);
        })) {
      continue;
    }
    *list = without_marks(std::move(*list));
  }
}

}  // namespace

std::vector<MarkdownImportLoss> unwrap_marks_past_nesting_cap(ast::Document& document) {
  return losses_over_bodies(document, unwrap_in);
}

}  // namespace tovel::import::markdown
