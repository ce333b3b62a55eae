#include "extension/heading_numbers.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <set>
#include <variant>
#include <vector>

#include "extension/heading_targets.h"
#include "model/walk.h"
#include "common/budgets.h"
#include "common/plain_flatten.h"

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

  // Numbers the headings of the body in document order, wherever blocks can hold them but in
  // line blocks and extension fallbacks; headings inside a quote take an id and no number.
  void run(ast::Document& document) {
    static constexpr walk::WalkFilter kHeadingPlaces = walk::WalkFilter{}
                                                           .leave_out_inlines()
                                                           .leave_out<ast::LineBlock>()
                                                           .leave_out<ast::BlockExtension>();
    walk::MutableTreeWalk walk(document, walk::FootnoteBodies::Excluded,
                               {.filter = &kHeadingPlaces});
    std::size_t open_quotes = 0;
    while (const walk::MutableWalkEvent* event = walk.next()) {
      const bool entered = event->step == walk::Step::Enter;
      if (!entered && event->step != walk::Step::Exit) continue;
      const ast::FigureTarget* target = event->record<ast::FigureTarget>();
      if (event->block_as<ast::BlockQuote>() ||
          (target && std::holds_alternative<ast::BlockQuote>(*target))) {
        if (entered) {
          ++open_quotes;
        } else {
          --open_quotes;
        }
      } else if (ast::Heading* heading = event->block_as<ast::Heading>(); heading && entered) {
        this->heading(*heading, open_quotes > 0 ? NumberingQuoted::Yes : NumberingQuoted::No);
      }
    }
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
      const std::size_t cost =
          common::plain_inlines_typography_at(title, Typography::Glyphs, 0).size();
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

  // A reference to a numbered heading becomes a link with its label; a link made from one
  // earlier gets its label again, once its own children are rewritten. Labels are given in
  // document order, since the title budget runs out along it.
  void run(ast::Document& document) {
    walk::MutableTreeWalk walk(document, walk::FootnoteBodies::Included, kWalkOptions);
    while (const walk::MutableWalkEvent* event = walk.next()) {
      if (event->step == walk::Step::Leaf) {
        if (ast::CrossRef* reference = event->inline_as<ast::CrossRef>()) {
          const auto found = entries.find(reference->target);
          if (found == entries.end()) continue;
          ast::Link link{.href = "#" + reference->target, .children = label(found->second)};
          link.rare.mut().heading_reference = true;
          link.pos = std::move(reference->pos);
          *event->inline_node() = std::move(link);
        }
      } else if (event->step == walk::Step::Enter) {
        // A figure's paragraph target keeps its references as they are.
        const ast::FigureTarget* target = event->record<ast::FigureTarget>();
        if (target && std::holds_alternative<ast::Paragraph>(*target)) walk.skip_children();
      } else if (event->step == walk::Step::Exit) {
        ast::Link* link = event->inline_as<ast::Link>();
        if (!link || options.crossref == CrossrefStyle::Title || !link->rare->heading_reference) {
          continue;
        }
        if (const NumberedHeading* entry = entry_for_href(link->href)) {
          link->children = label(*entry);
        }
      }
    }
  }

  // References are rewritten in every inline list but those of citation definitions, line
  // blocks, extension fallbacks, extension containers' titles, short captions and the captions
  // of a figure's table; a figure's captions, and a group's, come before what they caption.
  static constexpr walk::WalkFilter kFilter =
      walk::WalkFilter{}
          .leave_out<ast::CitationDefinition>()
          .leave_out<ast::LineBlock>()
          .leave_out<ast::BlockExtension>()
          .leave_out<ast::ExtensionContainer>({walk::ListTag::Title})
          .leave_out<ast::Table>({walk::ListTag::ShortCaption})
          .leave_out<ast::Figure>({walk::ListTag::ShortCaption})
          .leave_out<ast::FigureTarget>({walk::ListTag::Caption, walk::ListTag::ShortCaption});
  static constexpr walk::WalkOptions kWalkOptions{
      .figure_order = walk::FigureOrder::CaptionsThenTarget,
      .group_caption_order = walk::GroupCaptionOrder::BeforePanels,
      .filter = &kFilter};
};

}  // namespace

ast::Document HeadingNumbers::before_render(ast::Document document,
                                            const BeforeRenderContext& context) const {
  NumberState state{HeadingIdAllocator(document, context.options.heading_id_settings()),
                    options_.min_level};
  state.run(document);
  CrossrefRewrite rewrite{options_, state.entries, common::abbr_budget::amount_for(document)};
  rewrite.run(document);
  return document;
}

}  // namespace tovel::extension
