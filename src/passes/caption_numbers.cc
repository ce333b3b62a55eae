#include "passes/caption_numbers.h"

#include <fmt/format.h>

#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "model/walk.h"

namespace tovel::passes {
namespace {

// The blocks whose captions are numbered: those of lists, quotes, divs, admonitions,
// directives, definitions, figure groups and a figure's quote. Sections, line blocks, extension
// containers, block extensions and table cells are left alone, as they always have been.
constexpr walk::WalkFilter kCaptionedBlocks =
    walk::WalkFilter{}
        .leave_out_inlines()
        .leave_out<ast::Section>()
        .leave_out<ast::LineBlock>()
        .leave_out<ast::ExtensionContainer>()
        .leave_out<ast::BlockExtension>()
        .leave_out<ast::Table>()
        .leave_out<ast::FigureTarget>({walk::ListTag::TableRows});

// The caption of a table, figure or figure group (a group's panels are titled through it).
void number_captioned(ast::BlockNode& block, CaptionCounters& counters, TitleMap& titles) {
  if (auto* table = std::get_if<ast::Table>(&block)) {
    if (table->caption) number_caption(*table->caption, table->attrs, counters, titles);
  } else if (auto* figure = std::get_if<ast::Figure>(&block)) {
    number_caption(figure->caption, figure->attrs, counters, titles);
    if (auto* target = std::get_if<ast::Table>(figure->target.get())) {
      if (target->caption) number_caption(*target->caption, target->attrs, counters, titles);
    }
  } else if (auto* group = std::get_if<ast::FigureGroup>(&block)) {
    if (group->caption) {
      if (auto numbered = number_caption(*group->caption, group->attrs, counters, titles)) {
        register_panel_titles(group->children, numbered->first, numbered->second, titles);
      }
    }
  }
}

}  // namespace

TitleMap number_crossref_captions(ast::Document& document) {
  CaptionCounters counters;
  TitleMap titles;
  number_captioned_blocks(document.children, counters, titles);
  for (auto& [label, body] : document.footnotes) number_captioned_blocks(body, counters, titles);
  return titles;
}

void number_captioned_blocks(ast::BlockList& blocks, CaptionCounters& counters, TitleMap& titles) {
  // Whether each open block is a figure group: its figure and table panels are numbered
  // through it, though what a panel figure's quote holds is numbered on its own.
  std::vector<bool> in_group;
  walk::MutableTreeWalk walk(blocks, {.filter = &kCaptionedBlocks});
  while (const walk::MutableWalkEvent* event = walk.next()) {
    ast::BlockNode* block = event->block();
    if (block == nullptr || event->is_list_event()) continue;  // a list event names its owner
    if (event->step == walk::Step::Exit) {
      in_group.pop_back();
      continue;
    }
    const bool panel = !in_group.empty() && in_group.back() &&
                       (std::holds_alternative<ast::Figure>(*block) ||
                        std::holds_alternative<ast::Table>(*block));
    if (!panel) number_captioned(*block, counters, titles);
    if (event->step == walk::Step::Enter) {
      in_group.push_back(std::holds_alternative<ast::FigureGroup>(*block));
    }
  }
}

std::optional<std::pair<std::string, std::uint64_t>> number_caption(ast::InlineList& caption,
                                                                    const ast::OptAttrs& attrs,
                                                                    CaptionCounters& counters,
                                                                    TitleMap& titles) {
  size_t at = 0;
  while (at < caption.size() && !std::holds_alternative<ast::CaptionNumber>(caption[at])) ++at;
  if (at == caption.size()) return std::nullopt;
  std::string label = caption_label(std::span<const ast::InlineNode>(caption).first(at));
  const std::uint64_t n = ++counters[label];
  std::get<ast::CaptionNumber>(caption[at]).n = n;
  if (attrs && attrs->id && !titles.contains(*attrs->id)) {
    titles.emplace(*attrs->id, fmt::format("{} {}", label, n));
  }
  return std::pair{std::move(label), n};
}

}  // namespace tovel::passes
