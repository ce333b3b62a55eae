#include "import/markdown/reference_links.h"

#include <set>
#include <unordered_set>
#include <utility>
#include <variant>

#include "base/chars.h"
#include "base/unicode.h"
#include "common/budgets.h"
#include "import/inline_runs.h"
#include "import/markdown_links.h"
#include "model/label_key.h"
#include "model/options.h"
#include "model/walk.h"
#include "model/walk_slots.h"
#include "parse/driver.h"
#include "parse/label_spelling.h"
#include "passes/include_directives.h"
#include "render/tovel/definition_lines.h"

namespace tovel::import::markdown {

namespace {

using DefinitionIndex = std::map<std::string, ast::LinkReferenceDefinition>;

void drop_reference_form(ast::Link& link) {
  if (ast::LinkRare* rare = link.rare.get()) {
    rare->ref.reset();
    rare->raw_ref.reset();
  }
}

// The text between the first "[" of the raw reference and the first "]" after it.
std::optional<std::string_view> bracket_text(std::string_view raw_ref) {
  if (raw_ref.empty() || raw_ref.front() != '[') return std::nullopt;
  const std::size_t close = raw_ref.find(']', 1);
  if (close == std::string_view::npos) return std::nullopt;
  return raw_ref.substr(1, close - 1);
}

// Words and single spaces between them: text that is plain in Markdown and in Tovel alike.
bool is_plain_words(std::string_view text) {
  bool plain = !text.empty() && text.front() != ' ' && text.back() != ' ';
  for (std::size_t i = 0; plain && i < text.size(); ++i) {
    const char c = text[i];
    plain = parse::is_ascii_alnum(c) || (c == ' ' && text[i - 1] != ' ');
  }
  return plain;
}

// Whether the kept reference, written as it stands (the canonical writer copies a raw
// reference), reads back in Tovel as one link holding exactly `text` and naming `label`.
// Plain Markdown text can be Tovel markup ("`", "/a/", a leading "^"), which would turn the
// link into something else; the label is copied verbatim too, so it is read back as well.
// Words and single spaces between them are plain in both; anything else is read once.
bool reads_back_as_reference(std::string_view raw_ref, std::string_view text,
                             std::string_view label) {
  if (is_plain_words(text) && is_plain_words(label)) return true;
  std::string probe(raw_ref);
  probe += "\n\n[";
  probe.append(label);
  probe += "]: x\n";
  const ast::Document parsed =
      parse::parse_with_steps(probe, Options{}).document;
  if (parsed.children.empty()) return false;
  const auto* paragraph = std::get_if<ast::Paragraph>(&parsed.children.front());
  if (paragraph == nullptr || paragraph->children.size() != 1) return false;
  const auto* link = std::get_if<ast::Link>(&paragraph->children.front());
  if (link == nullptr || link->children.size() != 1) return false;
  const auto* only = std::get_if<ast::Text>(&link->children.front());
  return only != nullptr && only->value == text && !link->href.empty() &&
         link->rare->ref && *link->rare->ref == label;
}

using LinkFields = std::pair<std::string, std::optional<std::string>>;

// The fields the imported links of one label left out, spelled once for all of them, and
// whether they are the fields of the definition that label finds (decided once as well).
struct ElidedLink {
  LinkFields fields;
  std::optional<bool> defined;
};

// The left-out fields by label, for the links that left them out.
class ElidedLinks {
 public:
  explicit ElidedLinks(const ElidedDefinitions* elided) : elided_(elided) {}

  ElidedLink* find(const ast::Link& link) {
    if (elided_ == nullptr || !link.href.empty() || !link.rare->ref) return nullptr;
    const std::string& label = *link.rare->ref;
    if (const auto known = by_label_.find(label); known != by_label_.end()) return &known->second;
    const auto found = elided_->find(label);
    if (found == elided_->end()) return nullptr;
    return &by_label_.try_emplace(label, ElidedLink{elided_link_fields(found->second), {}})
                .first->second;
  }

 private:
  const ElidedDefinitions* elided_;
  std::map<std::string, ElidedLink, std::less<>> by_label_;
};

// Puts back the destination and title a link left out.
void give_back(ast::Link& link, const LinkFields& fields) {
  link.href = fields.first;
  if (fields.second || link.rare->title) link.rare.mut().title = fields.second;
}

// Drops the reference form: the link is written inline, with a copy of its definition's
// fields, which is charged to `copies` when given; what the link left out is given back while
// the allowance covers it (past it the import refuses the text).
void drop_reference_form(ast::Link& link, const ElidedLink* elided, DefinitionCopies* copies) {
  const std::string& href = elided != nullptr ? elided->fields.first : link.href;
  const std::optional<std::string> none;
  const auto& title = elided != nullptr ? elided->fields.second : none;
  const std::size_t cost =
      href.size() + (elided != nullptr ? (title ? title->size() : 0)
                                       : (link.rare->title ? link.rare->title->size() : 0));
  const bool covered = copies == nullptr || copies->charge(cost);
  if (elided != nullptr && covered) give_back(link, elided->fields);
  drop_reference_form(link);
}

bool same_fields(std::string_view href, const std::string* title,
                 const ast::LinkReferenceDefinition& definition) {
  const bool titles_agree = (title == nullptr && !definition.title) ||
                            (title != nullptr && definition.title && *title == *definition.title);
  return titles_agree && href == definition.href;
}

// Keeps or drops the reference form of one reference-style link; true when it stays a
// reference.
bool normalize_link(ast::Link& link, const DefinitionIndex& index, std::set<std::string>& used,
                    ElidedLinks& elided_links, DefinitionCopies* copies) {
  const ast::LinkRare& rare = *link.rare;
  if (!rare.ref || !rare.raw_ref) return false;
  ElidedLink* elided = elided_links.find(link);
  const auto found = index.find(reference_key(*rare.ref));
  if (found == index.end()) {
    drop_reference_form(link, elided, copies);
    return false;
  }
  const ast::LinkReferenceDefinition& definition = found->second;
  const std::string_view raw = *rare.raw_ref;
  const std::optional<std::string_view> bracket = bracket_text(raw);
  bool defined = false;
  if (elided == nullptr) {
    defined = same_fields(link.href, rare.title ? &*rare.title : nullptr, definition);
  } else {
    // The label finds the same definition for every link that carries it.
    if (!elided->defined) {
      const std::optional<std::string>& title = elided->fields.second;
      elided->defined = same_fields(elided->fields.first, title ? &*title : nullptr, definition);
    }
    defined = *elided->defined;
  }
  const ast::Text* only_text =
      link.children.size() == 1 ? std::get_if<ast::Text>(&link.children[0]) : nullptr;
  // Tovel reads a reference label literally, but a backtick, "{#" or "[" inside it still opens
  // a code span, an editorial comment or a bracket that binds tighter than the link, also
  // when its partner stands further on in the paragraph: such a label keeps no reference form.
  // Nor does a link text that could read as an include directive: copied as it stands it
  // would be one, and an inline link's text is written with the directive's brace escaped.
  const bool kept = definition.label.find('|') == std::string::npos &&
                    parse::reference_label_has_source_spelling(definition.label) && bracket &&
                    bracket->find('|') == std::string_view::npos && defined &&
                    only_text != nullptr && only_text->value == *bracket &&
                    (raw.find("][") != std::string_view::npos || raw.ends_with("[]")) &&
                    passes::directive_openers(*bracket).empty();
  if (!kept) {
    drop_reference_form(link, elided, copies);
    return false;
  }
  std::string written = *bracket != definition.label
                            ? "[" + std::string(*bracket) + "][" + definition.label + "]"
                            : "[" + definition.label + "][]";
  if (!reads_back_as_reference(written, *bracket, definition.label)) {
    drop_reference_form(link, elided, copies);
    return false;
  }
  ast::LinkRare& change = link.rare.mut();
  change.raw_ref = std::move(written);
  change.ref = definition.label;
  used.insert(reference_key(definition.label));
  return true;
}

using DefinitionBlocks = std::map<std::string, const ast::LinkReferenceDefinition*>;

// The definition blocks of the top-level blocks by key, the later one winning.
DefinitionBlocks definition_blocks(
    const ast::Document& document) {
  DefinitionBlocks blocks;
  for (const ast::BlockNode& block : document.children) {
    if (const auto* definition = std::get_if<ast::LinkReferenceDefinition>(&block)) {
      blocks.insert_or_assign(reference_key(definition->label), definition);
    }
  }
  return blocks;
}

// The definition block a link with a label and no destination left its fields to.
const ast::LinkReferenceDefinition* supplying_definition(const ast::Link& link,
                                                         const DefinitionBlocks& blocks) {
  if (!link.href.empty() || !link.rare->ref) return nullptr;
  const auto found = blocks.find(reference_key(*link.rare->ref));
  return found == blocks.end() ? nullptr : found->second;
}

}  // namespace

std::string reference_key(std::string_view label) {
  return unicode::to_uppercase(label_key(label));
}

std::map<std::size_t, ast::LinkReferenceDefinition> collect_used_definitions(
    const std::vector<std::string>& used_labels, const commonmark::ReferenceDefinitions& table,
    std::string_view base) {
  std::map<std::size_t, ast::LinkReferenceDefinition> collected;
  for (const std::string& label : used_labels) {
    const commonmark::ReferenceDefinition* definition = table.find(label);
    if (definition == nullptr) continue;
    const std::size_t start = definition->start;
    const std::size_t end = definition->end;
    std::string_view spelled = label;
    if (start < end && end <= base.size() && base[start] == '[') {
      const std::string_view span = base.substr(start + 1, end - start - 1);
      const std::size_t colon = span.find("]:");
      if (colon != std::string_view::npos) spelled = span.substr(0, colon);
    }
    if (definition->destination.empty() ||
        !parse::reference_label_has_definition_spelling(spelled)) {
      continue;
    }
    if (collected.contains(start)) continue;
    ast::LinkReferenceDefinition block;
    block.label = std::string(spelled);
    block.href = markdown_destination(definition->destination, false);
    if (definition->title) block.title = std::string(*definition->title);
    // A title over several lines has no spelling on a definition's one line: the links that
    // use it become inline links, which carry any title.
    if (!render_tovel::link_definition_fields_fit_one_line(block)) continue;
    collected.emplace(start, std::move(block));
  }
  return collected;
}

void append_definitions(ast::Document& document,
                        std::map<std::size_t, ast::LinkReferenceDefinition> definitions) {
  for (auto& [offset, definition] : definitions) {
    document.children.push_back(std::move(definition));
  }
}

void normalize_imported_reference_links(ast::Document& document,
                                        const ElidedDefinitions* elided,
                                        DefinitionCopies* copies) {
  DefinitionIndex index;
  for (const ast::BlockNode& block : document.children) {
    if (const auto* definition = std::get_if<ast::LinkReferenceDefinition>(&block)) {
      index.insert_or_assign(reference_key(definition->label), *definition);
    }
  }
  std::set<std::string> used;
  // The links that stay references with their fields left out; every other link that left
  // them out gets them back below, wherever it is.
  std::unordered_set<const ast::Link*> kept_elided;
  ElidedLinks elided_links(elided);
  const auto visit = [&](ast::InlineList& list) {
    for (ast::InlineNode& node : list) {
      auto* link = std::get_if<ast::Link>(&node);
      if (link != nullptr && normalize_link(*link, index, used, elided_links, copies) &&
          link->href.empty()) {
        kept_elided.insert(link);
      }
    }
  };
  for_each_inline_run(document.children,
                      [&](ast::InlineList& run) { for_each_inline_list(run, visit); });
  // Definitions are kept for the body only: a reference inside a footnote body keeps no
  // reference form, since its definition may not stay.
  const auto drop = [&](ast::InlineList& list) {
    for (ast::InlineNode& node : list) {
      if (auto* link = std::get_if<ast::Link>(&node)) {
        drop_reference_form(*link, elided_links.find(*link), link->rare->ref ? copies : nullptr);
      }
    }
  };
  for (auto& [label, body] : document.footnotes) {
    for_each_inline_run(body, [&](ast::InlineList& run) { for_each_inline_list(run, drop); });
  }
  if (elided != nullptr && !elided->empty() && (copies == nullptr || !copies->over)) {
    walk::MutableTreeWalk walk(document, walk::FootnoteBodies::Included);
    while (const walk::MutableWalkEvent* event = walk.next()) {
      if (event->step != walk::Step::Enter) continue;
      auto* link = event->inline_as<ast::Link>();
      if (link == nullptr || kept_elided.contains(link)) continue;
      if (const ElidedLink* left_out = elided_links.find(*link)) {
        give_back(*link, left_out->fields);
      }
    }
  }
  std::erase_if(document.children, [&](const ast::BlockNode& block) {
    const auto* definition = std::get_if<ast::LinkReferenceDefinition>(&block);
    return definition != nullptr && !used.contains(reference_key(definition->label));
  });
}

std::vector<std::pair<std::string_view, std::string_view>> resolved_reference_links(
    ast::Document& document, EmptyReferences empty) {
  std::vector<std::pair<std::string_view, std::string_view>> found;
  DefinitionBlocks blocks;
  if (empty == EmptyReferences::FromDefinitions) blocks = definition_blocks(document);
  const auto visit = [&](ast::InlineList& list) {
    for (const ast::InlineNode& node : list) {
      const auto* link = std::get_if<ast::Link>(&node);
      if (link == nullptr || !link->rare->ref) continue;
      if (!link->href.empty()) {
        found.emplace_back(*link->rare->ref, link->href);
      } else if (const ast::LinkReferenceDefinition* definition =
                     supplying_definition(*link, blocks)) {
        found.emplace_back(*link->rare->ref, definition->href);
      }
    }
  };
  for_each_inline_run(document.children,
                      [&](ast::InlineList& run) { for_each_inline_list(run, visit); });
  return found;
}

namespace {

// One reference link as the reader meets it: label, destination and the bytes it copies from
// its definition.
struct ReferenceUse {
  std::string_view label;
  std::string_view href;
  std::size_t cost = 0;
};

// The links carrying a reference label, in the order the reader's resolution walks them (each
// link on entry, before its children; the body, then the footnote bodies).
std::vector<ReferenceUse> reference_uses(const ast::Document& document, EmptyReferences empty) {
  std::vector<ReferenceUse> uses;
  DefinitionBlocks blocks;
  if (empty == EmptyReferences::FromDefinitions) blocks = definition_blocks(document);
  walk::TreeWalk walk(document, walk::FootnoteBodies::Included, walk::kSlotWalkOptions);
  while (const walk::WalkEvent* event = walk.next()) {
    if (event->step != walk::Step::Enter) continue;
    const auto* link = event->inline_as<ast::Link>();
    if (link == nullptr || !link->rare->ref) continue;
    std::string_view href = link->href;
    const std::string* title = link->rare->title ? &*link->rare->title : nullptr;
    if (const ast::LinkReferenceDefinition* definition = supplying_definition(*link, blocks)) {
      href = definition->href;
      title = definition->title ? &*definition->title : nullptr;
    }
    uses.push_back({*link->rare->ref, href, href.size() + (title ? title->size() : 0)});
  }
  return uses;
}

}  // namespace

std::optional<BudgetShortfall> budget_shortfall(const ast::Document& document,
                                                const ast::Document& back) {
  const std::vector<ReferenceUse> kept = reference_uses(document, EmptyReferences::FromDefinitions);
  const std::vector<ReferenceUse> read = reference_uses(back, EmptyReferences::Unresolved);
  if (kept.size() != read.size()) return std::nullopt;
  // A kept link's destination and title are its definition's, so it costs the reader what it
  // costs here; the reader's charge rule decides which ones it resolves.
  const std::size_t amount = common::abbr_budget::amount_for(back);
  common::abbr_budget::ExpansionBudget budget(amount);
  std::size_t unresolved = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].href.empty() || read[i].label != kept[i].label) return std::nullopt;
    if (budget.charge(kept[i].cost)) {
      if (read[i].href != kept[i].href) return std::nullopt;
    } else {
      if (!read[i].href.empty()) return std::nullopt;
      ++unresolved;
    }
  }
  if (unresolved == 0) return std::nullopt;
  return BudgetShortfall{kept.size(), unresolved, amount};
}

void drop_all_reference_forms(ast::Document& document, DefinitionCopies& copies) {
  const DefinitionBlocks blocks = definition_blocks(document);
  const auto drop = [&](ast::InlineList& list) {
    for (ast::InlineNode& node : list) {
      auto* link = std::get_if<ast::Link>(&node);
      if (link == nullptr) continue;
      if (!link->rare->ref) {
        drop_reference_form(*link);
        continue;
      }
      const ast::LinkReferenceDefinition* definition = supplying_definition(*link, blocks);
      const std::string& href = definition != nullptr ? definition->href : link->href;
      const std::string* title = definition != nullptr
                                     ? (definition->title ? &*definition->title : nullptr)
                                     : (link->rare->title ? &*link->rare->title : nullptr);
      if (copies.charge(href.size() + (title != nullptr ? title->size() : 0)) &&
          definition != nullptr) {
        std::optional<std::string> given;
        if (title != nullptr) given = *title;
        give_back(*link, {definition->href, std::move(given)});
      }
      drop_reference_form(*link);
    }
  };
  for_each_inline_run(document.children,
                      [&](ast::InlineList& run) { for_each_inline_list(run, drop); });
  std::erase_if(document.children, [](const ast::BlockNode& block) {
    return std::holds_alternative<ast::LinkReferenceDefinition>(block);
  });
}

}  // namespace tovel::import::markdown
