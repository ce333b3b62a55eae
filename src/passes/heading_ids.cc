#include "passes/heading_ids.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <type_traits>
#include <variant>

#include "model/walk.h"
#include "passes/slug.h"
#include "common/plain_flatten.h"

namespace tovel::passes {

const HeadingSlug& parser_heading_slug() {
  static const HeadingSlug slug = slugify_parse;
  return slug;
}

namespace {

// The seeding walk over block lists, in document order with a figure's caption before its
// target: every block, list item, row, cell and inline node is met before the nodes inside it
// and after the nodes before it. Short captions and extension containers' titles are not
// visited. One tree walk per list, so native stack use does not grow with the depth of the
// tree. Without a slug (when only the authored ids are wanted) the second pass gives headings
// no ids.
//
// The second pass only ever acts at headings and citation groups: everywhere else it reserves
// again what the first pass reserved, which changes nothing. So the first pass, the one full
// walk of the tree, notes the headings and the citation groups it meets (whose contents it
// leaves alone) in walk order, and the second pass replays that list, walking only inside the
// noted citation groups. The result is the one two full walks would give.
class SeedWalk {
 public:
  SeedWalk(Seeder& seeder, const HeadingSlug* slug, InlineIds inline_ids = InlineIds::kPossible)
      : seeder_(seeder), slug_(slug), inline_ids_(inline_ids) {}

  // Both passes over the lists, in order.
  void run(std::span<const ast::BlockList* const> lists) {
    for (const ast::BlockList* list : lists) {
      walk::TreeWalk tree(*list, {.figure_order = walk::FigureOrder::CaptionsThenTarget});
      walk_events(tree);
    }
    seeder_.start_assigning();
    for (const Stop& stop : stops_) {
      if (stop.heading != nullptr) {
        visit_heading(*stop.heading);
      } else {
        walk::TreeWalk tree(std::span<const ast::InlineNode>(stop.group, 1));
        walk_events(tree);
      }
    }
  }

 private:
  // A place where the second pass has work: a heading, or a citation group (as its node).
  struct Stop {
    const ast::Heading* heading = nullptr;
    const ast::InlineNode* group = nullptr;
  };

  void walk_events(walk::TreeWalk& tree) {
    while (const walk::WalkEvent* event = tree.next()) {
      switch (event->step) {
        case walk::Step::Enter:
          if (!visit(*event)) tree.skip_children();
          break;
        case walk::Step::Leaf:
          visit(*event);
          break;
        case walk::Step::EnterList:
          if (inline_ids_ == InlineIds::kNone && !event->inlines().empty()) {
            tree.skip_children();
          } else if (event->tag == walk::ListTag::ShortCaption ||
                     (event->tag == walk::ListTag::Title &&
                      event->block_as<ast::ExtensionContainer>() != nullptr)) {
            tree.skip_children();
          }
          break;
        case walk::Step::Exit:
        case walk::Step::ExitList:
        case walk::Step::PastCeiling:
          break;
      }
    }
  }

  void reserve(const ast::OptAttrs& attrs) {
    if (attrs && attrs->id) seeder_.reserve(std::string_view(*attrs->id));
  }

  // Reserves what the node or record of an Enter or Leaf event carries; false when the walk
  // must not go below it.
  bool visit(const walk::WalkEvent& event) {
    if (const ast::BlockNode* block = event.block()) {
      visit_block(*block);
    } else if (const ast::InlineNode* node = event.inline_node()) {
      return visit_inline(*node);
    } else if (const ast::ListItem* item = event.record<ast::ListItem>()) {
      reserve(item->attrs);
    } else if (const ast::TableRow* row = event.record<ast::TableRow>()) {
      reserve(row->attrs);
    } else if (const ast::TableCell* cell = event.record<ast::TableCell>()) {
      reserve(cell->attrs);
    } else if (const ast::FigureTarget* target = event.record<ast::FigureTarget>()) {
      std::visit([&](const auto& shown) { reserve(shown.attrs); }, *target);
    }
    // Terms and definitions carry attributes of their own that are not reserved.
    return true;
  }

  void visit_heading(const ast::Heading& heading) {
    std::optional<std::string_view> id;
    bool id_in_order = false;
    if (heading.attrs) {
      if (heading.attrs->id) id = std::string_view(*heading.attrs->id);
      id_in_order = std::ranges::any_of(heading.attrs->order,
                                        [](const ast::AttrSlot& slot) { return slot.is_id(); });
    }
    if (seeder_.reserving() || slug_ != nullptr) {
      seeder_.heading(id, id_in_order, [&] {
        // Glyphs for smart punctuation, whatever the render's typography mode: ids must not
        // depend on how the text is printed.
        return (*slug_)(
            common::plain_inlines_typography_at(heading.children, Typography::Glyphs, 0),
            seeder_.settings());
      });
    }
  }

  void visit_block(const ast::BlockNode& block) {
    std::visit(
        [&](const auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, ast::Heading>) {
            if (seeder_.reserving()) stops_.push_back({.heading = &node});
            visit_heading(node);
          } else if constexpr (std::is_same_v<T, ast::AbbreviationDef> ||
                               std::is_same_v<T, ast::LinkReferenceDefinition> ||
                               std::is_same_v<T, ast::Comment>) {
            // Abbreviation and link reference definitions are not reserved; comments carry no
            // attributes.
          } else {
            reserve(node.attrs);
          }
        },
        block.as_variant());
  }

  bool visit_inline(const ast::InlineNode& inline_node) {
    return std::visit(
        [&](const auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, ast::Emphasis> || std::is_same_v<T, ast::Link> ||
                        std::is_same_v<T, ast::Span> || std::is_same_v<T, ast::Code> ||
                        std::is_same_v<T, ast::Image> || std::is_same_v<T, ast::Math> ||
                        std::is_same_v<T, ast::LiteralInline> || std::is_same_v<T, ast::AutoLink> ||
                        std::is_same_v<T, ast::Ruby> || std::is_same_v<T, ast::InlineExtension> ||
                        std::is_same_v<T, ast::Footnote>) {
            reserve(node.attrs);
          } else if constexpr (std::is_same_v<T, ast::CitationGroup>) {
            if (seeder_.reserving()) {
              stops_.push_back({.group = &inline_node});
              return false;
            }
            return visit_citation_group(node);
          }
          // Symbols, mentions, tags, heading references, abbreviations and critic marks are
          // not reserved.
          return true;
        },
        inline_node.as_variant());
  }

  // Counted only in the second pass, and only when the citations extension labelled every
  // citation of the group; the first pass notes the group and leaves its contents alone.
  // Ids written inside citations are reserved when the second pass reaches them, after the
  // headings before them have their ids.
  bool visit_citation_group(const ast::CitationGroup& group) {
    const bool labelled = std::ranges::all_of(
        group.items, [](const ast::Citation& citation) { return citation.rendered.has_value(); });
    if (labelled) {
      for (const ast::Citation& citation : group.items) {
        seeder_.count_citation(citation.key, citation.use_index.has_value());
      }
    }
    return true;
  }

  Seeder& seeder_;
  const HeadingSlug* slug_;
  InlineIds inline_ids_;
  std::vector<Stop> stops_;
};

// The body, then each footnote body in label order.
std::vector<const ast::BlockList*> document_lists(const ast::Document& document) {
  std::vector<const ast::BlockList*> lists;
  lists.reserve(1 + document.footnotes.size());
  lists.push_back(&document.children);
  for (const auto& [label, body] : document.footnotes) lists.push_back(&body);
  return lists;
}

}  // namespace

Seeder seed_document(const ast::Document& document, HeadingIdPolicy policy,
                     HeadingIdSettings settings, const HeadingSlug& slug, InlineIds inline_ids) {
  Seeder seeder(policy, settings);
  SeedWalk(seeder, &slug, inline_ids).run(document_lists(document));
  return seeder;
}

std::string DocumentIdRegistry::unique_id(std::string_view base) {
  auto found = used_ids.find(base);
  if (found == used_ids.end()) {
    used_ids.emplace(std::string(base), 1);
    return std::string(base);
  }
  std::uint64_t n = found->second;
  std::string candidate;
  do {
    ++n;
    candidate = fmt::format("{}-{}", base, n);
  } while (used_ids.contains(candidate));
  // The insertion below cannot move `found`: map iterators stay valid.
  found->second = n;
  used_ids.emplace(candidate, 1);
  return candidate;
}

void DocumentIdRegistry::ensure_citation_ids() {
  if (citation_ids_ready) return;
  citation_ids_ready = true;
  auto pending = std::move(pending_citations);
  pending_citations.clear();
  // Anchors claim their ids before reference entries, in first-citation order.
  for (const auto& [key, count] : pending) {
    for (std::uint64_t n = 1; n <= count; ++n) {
      citation_ids.insert_or_assign(fmt::format("{}-{}", key, n),
                                    unique_id(fmt::format("cite-{}-{}", key, n)));
    }
  }
  for (const auto& [key, count] : pending) {
    reference_ids.insert_or_assign(key, unique_id(fmt::format("ref-{}", key)));
  }
}

void Seeder::reserve(std::optional<std::string_view> id) {
  if (!id) return;
  registry_.authored_ids.emplace(*id);
  if (!id->empty() && !registry_.used_ids.contains(*id)) {
    registry_.used_ids.emplace(std::string(*id), 1);
  }
}

void Seeder::reserve_heading(std::optional<std::string_view> id, bool id_in_order) {
  // Under the slotted policy a parser-generated id is no author's id and is not reserved.
  if (is_explicit(id, id_in_order)) reserve(id);
}

bool Seeder::assign_explicit_heading_id(std::optional<std::string_view> id, bool id_in_order) {
  if (policy_ == HeadingIdPolicy::kSlottedIdOnly) {
    heading_given_ids_.emplace_back(id ? std::optional<std::string>(*id) : std::nullopt);
    if (id && !id_in_order) saw_unslotted_heading_id_ = true;
  }
  if (!is_explicit(id, id_in_order)) return false;
  // An explicit id is written as the author gave it, even when it repeats another.
  heading_counters_.try_emplace(std::string(*id), 1);
  registry_.used_ids.try_emplace(std::string(*id), 1);
  heading_ids_.emplace_back(*id);
  return true;
}

void Seeder::assign_generated_heading_id(std::string_view base) {
  const IdSet& authored = registry_.authored_ids;
  std::string id = allocate_heading_id(base, HeadingIdOrigin::Generated, heading_counters_,
                                       [&](std::string_view c) { return authored.contains(c); });
  registry_.used_ids.try_emplace(id, 1);
  heading_ids_.push_back(std::move(id));
}

void Seeder::count_citation(std::string_view key, bool has_use_number) {
  if (reserving_) return;
  auto& pending = registry_.pending_citations;
  auto [position, inserted] = citation_positions_.try_emplace(std::string(key), pending.size());
  if (inserted) pending.emplace_back(std::string(key), 0);
  if (has_use_number) ++pending[position->second].second;
}

IdSet Seeder::redundant_heading_ids() const {
  IdSet redundant;
  if (!saw_unslotted_heading_id_) return redundant;
  for (std::size_t i = 0; i < heading_given_ids_.size() && i < heading_ids_.size(); ++i) {
    if (heading_given_ids_[i] && *heading_given_ids_[i] == heading_ids_[i]) {
      redundant.insert(heading_ids_[i]);
    }
  }
  return redundant;
}

std::vector<std::string> assigned_heading_ids(const ast::Document& document,
                                              HeadingIdSettings settings, const HeadingSlug& slug,
                                              InlineIds inline_ids) {
  Seeder seeder =
      seed_document(document, HeadingIdPolicy::kEveryId, settings, slug, inline_ids);
  return std::move(seeder).take_heading_ids();
}

SeededHeadingIds seed_heading_ids(const ast::Document& document, HeadingIdSettings settings,
                                  const HeadingSlug& slug, InlineIds inline_ids) {
  Seeder seeder =
      seed_document(document, HeadingIdPolicy::kEveryId, settings, slug, inline_ids);
  SeededHeadingIds seeded{.ids = std::move(seeder).take_heading_ids(),
                          .registry = std::move(seeder).take_registry()};
  // The walk already entered every heading id in `used_ids` with counter 1, as a walk of the
  // stamped tree reserves them. That walk would also count each one as authored, since every
  // id on a heading is explicit then; the empty id included, which only the author can write.
  for (const std::string& id : seeded.ids) seeded.registry.authored_ids.insert(id);
  return seeded;
}

IdSet redundant_heading_ids(const ast::Document& document, const HeadingSlug& slug) {
  return seed_document(document, HeadingIdPolicy::kSlottedIdOnly, HeadingIdSettings{}, slug)
      .redundant_heading_ids();
}

IdSet authored_ids(std::span<const ast::BlockList* const> lists) {
  Seeder seeder(HeadingIdPolicy::kSlottedIdOnly, HeadingIdSettings{});
  SeedWalk(seeder, nullptr).run(lists);
  return std::move(seeder).take_registry().authored_ids;
}

}  // namespace tovel::passes
