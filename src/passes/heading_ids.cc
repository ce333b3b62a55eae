#include "passes/heading_ids.h"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>
#include <variant>

#include "passes/slug.h"
#include "render/plain_flatten.h"

namespace tovel::passes {

const HeadingSlug& parser_heading_slug() {
  static const HeadingSlug slug = slugify_parse;
  return slug;
}

namespace {

// The seeding walk over block lists, in document order: every block, list item, row, cell and
// inline node is visited before the nodes inside it and after the nodes before it. The walk
// keeps its pending nodes on an explicit stack, so its native stack use does not grow with the
// depth of the tree. Without a slug (when only the authored ids are wanted) the second pass
// gives headings no ids.
class SeedWalk {
 public:
  SeedWalk(Seeder& seeder, const HeadingSlug* slug) : seeder_(seeder), slug_(slug) {}

  // Both passes over the lists, in order.
  void run(std::span<const ast::BlockList* const> lists) {
    pass(lists);
    seeder_.start_assigning();
    pass(lists);
  }

 private:
  using Work = std::variant<const ast::BlockNode*, const ast::InlineNode*>;

  void pass(std::span<const ast::BlockList* const> lists) {
    for (const ast::BlockList* list : lists) {
      const std::size_t mark = stack_.size();
      push_blocks(*list);
      reverse_from(mark);
      while (!stack_.empty()) {
        Work work = stack_.back();
        stack_.pop_back();
        const std::size_t children = stack_.size();
        if (const ast::BlockNode* const* block = std::get_if<const ast::BlockNode*>(&work)) {
          visit_block(**block);
        } else {
          visit_inline(*std::get<const ast::InlineNode*>(work));
        }
        // Children were pushed in document order; the first must come off the stack first.
        reverse_from(children);
      }
    }
  }

  void reverse_from(std::size_t mark) {
    std::reverse(stack_.begin() + static_cast<std::ptrdiff_t>(mark), stack_.end());
  }

  void push_blocks(const ast::BlockList& list) {
    for (const ast::BlockNode& block : list) stack_.emplace_back(&block);
  }
  void push_inlines(const ast::InlineList& list) {
    for (const ast::InlineNode& node : list) stack_.emplace_back(&node);
  }
  void push_inlines(const ast::HeapOptional<ast::InlineList>& list) {
    if (list) push_inlines(*list);
  }

  void reserve(const ast::OptAttrs& attrs) {
    if (attrs && attrs->id) seeder_.reserve(std::string_view(*attrs->id));
  }

  // A table's own attributes, each row's and each cell's; then its caption and cell contents.
  // The short caption is not visited and row groups are not reserved.
  void visit_table(const ast::Table& table) {
    reserve(table.attrs);
    push_inlines(table.caption);
    for (const ast::TableRow& row : table.rows) {
      reserve(row.attrs);
      for (const ast::TableCell& cell : row.cells) {
        reserve(cell.attrs);
        push_inlines(cell.children);
        if (cell.blocks) push_blocks(*cell.blocks);
      }
    }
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
        return (*slug_)(render::plain_inlines_typography_at(heading.children, 0, 0),
                        seeder_.lowercase_ids(), seeder_.heading_id_mode());
      });
    }
    push_inlines(heading.children);
  }

  void visit_block(const ast::BlockNode& block) {
    std::visit(
        [&](const auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, ast::Heading>) {
            visit_heading(node);
          } else if constexpr (std::is_same_v<T, ast::Paragraph> ||
                               std::is_same_v<T, ast::CitationDefinition>) {
            reserve(node.attrs);
            push_inlines(node.children);
          } else if constexpr (std::is_same_v<T, ast::List>) {
            reserve(node.attrs);
            for (const ast::ListItem& item : node.items) {
              reserve(item.attrs);
              push_blocks(item.children);
            }
          } else if constexpr (std::is_same_v<T, ast::BlockQuote> || std::is_same_v<T, ast::Div> ||
                               std::is_same_v<T, ast::Section> ||
                               std::is_same_v<T, ast::LineBlock> ||
                               std::is_same_v<T, ast::ExtensionContainer>) {
            // An extension container's label inlines are not visited.
            reserve(node.attrs);
            push_blocks(node.children);
          } else if constexpr (std::is_same_v<T, ast::Table>) {
            visit_table(node);
          } else if constexpr (std::is_same_v<T, ast::Admonition> ||
                               std::is_same_v<T, ast::Directive>) {
            reserve(node.attrs);
            push_inlines(node.title);
            push_blocks(node.children);
          } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
            // Terms and definitions carry attributes of their own that are not reserved.
            reserve(node.attrs);
            for (const ast::DefinitionItem& item : node.items) {
              for (const ast::DefinitionTerm& term : item.terms) push_inlines(term.children);
              for (const ast::DefinitionDef& def : item.definitions) push_blocks(def.children);
            }
          } else if constexpr (std::is_same_v<T, ast::Figure>) {
            reserve(node.attrs);
            push_inlines(node.caption);
            if (const ast::FigureTarget* target = node.target.get()) visit_figure_target(*target);
          } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
            reserve(node.attrs);
            push_blocks(node.children);
            push_inlines(node.caption);
          } else if constexpr (std::is_same_v<T, ast::BlockExtension>) {
            reserve(node.attrs);
            if (const ast::BlockNode* fallback = node.fallback.get()) stack_.emplace_back(fallback);
          } else if constexpr (std::is_same_v<T, ast::CodeBlock> ||
                               std::is_same_v<T, ast::RawBlock> || std::is_same_v<T, ast::Image> ||
                               std::is_same_v<T, ast::ThematicBreak>) {
            reserve(node.attrs);
          }
          // Abbreviation and link reference definitions are not reserved; comments carry no
          // attributes.
        },
        block.as_variant());
  }

  void visit_figure_target(const ast::FigureTarget& target) {
    std::visit(
        [&](const auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, ast::Table>) {
            visit_table(node);
          } else {
            reserve(node.attrs);
            if constexpr (std::is_same_v<T, ast::BlockQuote>) {
              push_blocks(node.children);
            } else if constexpr (std::is_same_v<T, ast::Paragraph>) {
              push_inlines(node.children);
            }
          }
        },
        target);
  }

  void visit_inline(const ast::InlineNode& inline_node) {
    std::visit(
        [&](const auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, ast::Emphasis> || std::is_same_v<T, ast::Link> ||
                        std::is_same_v<T, ast::Span>) {
            reserve(node.attrs);
            push_inlines(node.children);
          } else if constexpr (std::is_same_v<T, ast::Code> || std::is_same_v<T, ast::Image> ||
                               std::is_same_v<T, ast::Math> ||
                               std::is_same_v<T, ast::LiteralInline> ||
                               std::is_same_v<T, ast::AutoLink>) {
            reserve(node.attrs);
          } else if constexpr (std::is_same_v<T, ast::Ruby>) {
            reserve(node.attrs);
            for (const ast::RubyPair& pair : node.pairs) {
              push_inlines(pair.base);
              push_inlines(pair.annotation);
            }
          } else if constexpr (std::is_same_v<T, ast::InlineExtension>) {
            reserve(node.attrs);
            push_inlines(node.content);
          } else if constexpr (std::is_same_v<T, ast::Footnote>) {
            reserve(node.attrs);
            push_inlines(node.inline_);
          } else if constexpr (std::is_same_v<T, ast::CriticInsert> ||
                               std::is_same_v<T, ast::CriticDelete>) {
            push_inlines(node.children);
          } else if constexpr (std::is_same_v<T, ast::CriticSubstitute>) {
            push_inlines(node.old);
            push_inlines(node.new_);
          } else if constexpr (std::is_same_v<T, ast::CitationGroup>) {
            visit_citation_group(node);
          }
          // Symbols, mentions, tags, heading references and abbreviations are not reserved.
        },
        inline_node.as_variant());
  }

  // Counted only in the second pass, and only when the citations extension labelled every
  // citation of the group. Ids written inside citations are reserved when the second pass
  // reaches them, after the headings before them have their ids.
  void visit_citation_group(const ast::CitationGroup& group) {
    if (seeder_.reserving()) return;
    const bool labelled = std::ranges::all_of(
        group.items, [](const ast::Citation& citation) { return citation.rendered.has_value(); });
    for (const ast::Citation& citation : group.items) {
      if (labelled) seeder_.count_citation(citation.key, citation.use_index.has_value());
      push_inlines(citation.prefix);
      push_inlines(citation.locator);
      push_inlines(citation.suffix);
    }
  }

  Seeder& seeder_;
  const HeadingSlug* slug_;
  std::vector<Work> stack_;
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

Seeder seed_document(const ast::Document& document, HeadingIdPolicy policy, bool lowercase_ids,
                     std::uint8_t heading_id_mode, const HeadingSlug& slug) {
  Seeder seeder(policy, lowercase_ids, heading_id_mode);
  SeedWalk(seeder, &slug).run(document_lists(document));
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
  std::string id = allocate_heading_id(base, false, heading_counters_,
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

std::vector<std::string> assigned_heading_ids(const ast::Document& document, bool lowercase_ids,
                                              std::uint8_t heading_id_mode,
                                              const HeadingSlug& slug) {
  Seeder seeder =
      seed_document(document, HeadingIdPolicy::kEveryId, lowercase_ids, heading_id_mode, slug);
  return std::move(seeder).take_heading_ids();
}

IdSet redundant_heading_ids(const ast::Document& document, const HeadingSlug& slug) {
  return seed_document(document, HeadingIdPolicy::kSlottedIdOnly, false, 0, slug)
      .redundant_heading_ids();
}

IdSet authored_ids(std::span<const ast::BlockList* const> lists) {
  Seeder seeder(HeadingIdPolicy::kSlottedIdOnly, false, 0);
  SeedWalk(seeder, nullptr).run(lists);
  return std::move(seeder).take_registry().authored_ids;
}

}  // namespace tovel::passes
