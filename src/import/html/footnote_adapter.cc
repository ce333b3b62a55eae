// The editor footnote adapter: before the import walk, the notes that editors, word processors
// and the engine's own HTML writer spell as a reference, a definition elsewhere and a link back
// become the document's footnotes. Detection (footnote_detection.h) finds one group per note;
// this file labels the notes, converts each definition, records the `Footnote` inline that
// replaces each reference when the walk meets it, and takes the notes' packaging out of the
// DOM: the separators before the first note, the back-links and the wrappers they leave empty,
// the definitions and the containers left holding nothing else.
//
// A reference is recorded under the element it replaces (`footnote_reference_site`): a `sup`
// around a link and the link itself are one site, counted once, and the first record's
// attributes stay.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "import/html/admonition_titles.h"
#include "import/html/carriers.h"
#include "import/html/document_passes.h"
#include "import/html/footnote_detection.h"
#include "model/label_key.h"

namespace tovel::html_import {

namespace {

using Code = HtmlImportDiagnosticCode;

constexpr std::string_view kLabelCarrier = "data-tovel-footnote-label";
constexpr std::string_view kInlineCarrier = "data-tovel-inline-footnote";
constexpr std::string_view kCarrierPath = "footnote";

bool valid_label_carrier(const Node* node) {
  auto value = carrier(node, kLabelCarrier);
  return value && valid_footnote_carrier_label(*value);
}

bool blank_text_node(const Node* node) {
  return node->kind() == html5::NodeKind::text && is_layout_space_only(node->data());
}

bool element_named(const Node* node, std::string_view name) {
  return node->is_element() && local_name(node) == name;
}

struct Adapter {
  Importer& importer;
  std::vector<FootnoteGroup> groups;
  // Per group, the distinct elements its references replace, in the order found.
  std::vector<std::vector<Node*>> replaced;
  std::unordered_set<const Node*> definitions;
  std::unordered_set<const Node*> nested_sites;
  std::unordered_set<const Node*> blocks_holding_sites;
  std::unordered_set<const Node*> conflicting;
  std::vector<std::string> labels;
  ReferenceSiteMemo site_memo;  // read before the DOM changes only

  void report(std::string_view message, const Node* block) {
    importer.diag(Code::AttributeDropped, std::string(message), MigrationSeverity::kWarning,
                  kCarrierPath, block);
  }

  void find_nesting() {
    for (const FootnoteGroup& group : groups) definitions.insert(group.block);
    // The nearest definition above each node, remembered for every node passed, so that many
    // references deep in one chain climb it once.
    std::unordered_map<const Node*, const Node*> memo;
    for (const auto& sites : replaced) {
      for (Node* site : sites) {
        std::vector<const Node*> passed;
        const Node* found = nullptr;
        for (const Node* node = site->parent(); node != nullptr; node = node->parent()) {
          if (auto known = memo.find(node); known != memo.end()) {
            found = known->second;
            break;
          }
          if (definitions.contains(node)) {
            found = node;
            break;
          }
          passed.push_back(node);
        }
        for (const Node* node : passed) memo.emplace(node, found);
        if (found != nullptr) {
          nested_sites.insert(site);
          blocks_holding_sites.insert(found);
        }
      }
    }
  }

  void choose_labels() {
    std::unordered_set<std::string> carried_keys;
    for (const FootnoteGroup& group : groups) {
      if (valid_label_carrier(group.block) && carrier(group.block, kInlineCarrier)) {
        conflicting.insert(group.block);
        continue;
      }
      if (valid_label_carrier(group.block)) {
        carried_keys.insert(label_key(*carrier(group.block, kLabelCarrier)));
      }
      for (const Node* site : group.sites) {
        if (valid_label_carrier(site))
          carried_keys.insert(label_key(*carrier(site, kLabelCarrier)));
      }
    }
    std::unordered_set<std::string> assigned;
    // The first number at or after `start` whose text is neither carried nor assigned. Taken
    // numbers only ever grow, so a run found taken stays taken: `skip` maps a number to the end
    // of the taken run it starts, and every number passed on the way is pointed at the answer,
    // so many notes skipping one long run of carried numbers cross it once.
    std::unordered_map<std::size_t, std::size_t> skip;
    auto first_free_number = [&](std::size_t start) {
      std::vector<std::size_t> passed;
      std::size_t n = start;
      while (true) {
        if (auto known = skip.find(n); known != skip.end()) {
          passed.push_back(n);
          n = known->second;
          continue;
        }
        const std::string text = std::to_string(n);
        if (!carried_keys.contains(text) && !assigned.contains(text)) break;
        passed.push_back(n);
        ++n;
      }
      for (std::size_t number : passed) skip[number] = n;
      return n;
    };
    for (std::size_t i = 0; i < groups.size(); ++i) {
      const FootnoteGroup& group = groups[i];
      std::vector<std::string_view> values;
      if (conflicting.contains(group.block)) {
        report("Dropped conflicting footnote label and inline footnote carriers", group.block);
      } else {
        // Only "none", "exactly one" or "more than one" decides, so collecting stops at two
        // distinct values: a note with many differently labelled references stays linear.
        auto add = [&](const Node* node) {
          if (values.size() >= 2) return;
          auto value = carrier(node, kLabelCarrier);
          if (value && std::find(values.begin(), values.end(), *value) == values.end()) {
            values.push_back(*value);
          }
        };
        add(group.block);
        for (const Node* site : group.sites) add(site);
      }
      std::optional<std::string> label;
      if (values.size() == 1 && valid_footnote_carrier_label(values[0]) &&
          !assigned.contains(label_key(values[0]))) {
        label = std::string(values[0]);
      } else if (!values.empty()) {
        report("Dropped invalid, conflicting or duplicate footnote label carriers", group.block);
      }
      if (!label) label = std::to_string(first_free_number(i + 1));
      assigned.insert(label_key(*label));
      labels.push_back(std::move(*label));
    }
  }

  // The attributes a `sup` reference keeps on its note: everything but its id.
  ast::OptAttrs sup_attributes(const Node* site) {
    if (!element_named(site, "sup")) return ast::OptAttrs();
    ast::OptAttrs read = importer.attrs(site, kCarrierPath);
    if (!read) return read;
    read->id.reset();
    std::erase_if(read->order, [](const ast::AttrSlot& slot) { return slot.is_id(); });
    if (read->classes.empty() && read->key_values.empty()) return ast::OptAttrs();
    return read;
  }

  void record_first_notes() {
    for (std::size_t i = 0; i < groups.size(); ++i) {
      for (Node* site : groups[i].sites) {
        Node* element = footnote_reference_site(site, &site_memo);
        if (importer.footnote_references.contains(element)) continue;
        ast::Footnote note;
        note.label = labels[i];
        note.attrs = sup_attributes(site);
        importer.footnote_references.emplace(element, ast::InlineNode(std::move(note)));
      }
    }
  }

  // Rules and line breaks that stand between the first note and the content before it.
  void remove_separators(Node* block) {
    Node* current = block;
    while (true) {
      Node* parent = current->parent();
      if (parent == nullptr) return;
      std::vector<Node*> collected;
      bool ended = false;
      for (Node* sibling = current->previous_sibling(); sibling != nullptr;
           sibling = sibling->previous_sibling()) {
        if (sibling->kind() == html5::NodeKind::comment || blank_text_node(sibling)) continue;
        if (element_named(sibling, "hr") || element_named(sibling, "br")) {
          collected.push_back(sibling);
          continue;
        }
        ended = true;
        break;
      }
      footnote_detach_many(collected);
      if (ended || !parent->is_element() || element_named(parent, "body") ||
          element_named(parent, "html"))
        return;
      current = parent;
    }
  }

  void remove_backlinks(const FootnoteGroup& group) {
    std::unordered_set<std::string_view> site_identities;
    for (const Node* site : group.sites) {
      std::string_view identity = footnote_anchor_identity(site);
      if (!identity.empty()) site_identities.insert(identity);
    }
    std::unordered_set<std::string_view> group_labels(group.labels.begin(), group.labels.end());
    std::vector<Node*> backlinks;
    std::vector<Node*> wrappers;
    for (Node* anchor : footnote_anchors_under(group.block)) {
      bool backlink = is_footnote_backlink_marked(anchor);
      if (!backlink) {
        std::string_view href = attribute(anchor, "href").value_or(std::string_view());
        backlink =
            href.starts_with('#') && (site_identities.contains(href.substr(1)) ||
                                      group_labels.contains(footnote_anchor_identity(anchor)));
      }
      if (!backlink) continue;
      Node* parent = anchor->parent();
      if (parent != nullptr && (element_named(parent, "sup") || element_named(parent, "span"))) {
        wrappers.push_back(parent);
      }
      if (importer.admonition_titles) importer.admonition_titles->remove_subtree(anchor);
      backlinks.push_back(anchor);
    }
    footnote_detach_many(backlinks);
    // From the end, so that an inner wrapper is judged before the wrapper around it when its
    // back-link comes later in the document.
    std::unordered_set<const Node*> seen;
    std::unordered_set<const Node*> emptied;
    std::vector<Node*> removal;
    for (std::size_t k = wrappers.size(); k-- > 0;) {
      Node* wrapper = wrappers[k];
      if (!seen.insert(wrapper).second) continue;
      bool empty = true;
      for (const Node* child : wrapper->children()) {
        bool packaging = emptied.contains(child) || blank_text_node(child) ||
                         (child->kind() != html5::NodeKind::text && !child->is_element());
        if (!packaging) {
          empty = false;
          break;
        }
      }
      if (!empty) continue;
      emptied.insert(wrapper);
      if (importer.admonition_titles) importer.admonition_titles->remove_node(wrapper);
      removal.push_back(wrapper);
    }
    footnote_detach_many(removal);
  }

  // The note's inline content when it is an inline note, else none.
  std::optional<ast::InlineList> inline_content(std::size_t i, const ast::BlockList& blocks) {
    const FootnoteGroup& group = groups[i];
    if (!carrier(group.block, kInlineCarrier) || conflicting.contains(group.block)) {
      return std::nullopt;
    }
    const auto* paragraph =
        blocks.size() == 1 ? std::get_if<ast::Paragraph>(&blocks.front()) : nullptr;
    bool one_site = replaced[i].size() == 1 && !nested_sites.contains(replaced[i].front());
    if (paragraph != nullptr && !paragraph->attrs && one_site &&
        !blocks_holding_sites.contains(group.block)) {
      bool carried = valid_label_carrier(group.block) ||
                     std::any_of(group.sites.begin(), group.sites.end(), valid_label_carrier);
      if (carried) report("Dropped footnote label carriers on an inline note", group.block);
      return paragraph->children;
    }
    report("Inline footnote carrier has a body that cannot be represented inline", group.block);
    return std::nullopt;
  }

  ImportResult<FootnoteDefinitions> run(Node* document, bool word_processor) {
    FootnoteDocument indexed = FootnoteDocument::of(document);
    {
      FootnoteLookups lookups(indexed);
      auto candidates = footnote_pair_candidates(indexed, word_processor, lookups);
      if (candidates.empty()) return FootnoteDefinitions{};
      groups = group_footnote_definitions(std::move(candidates), word_processor, indexed, lookups);
    }
    for (const FootnoteGroup& group : groups) {
      std::vector<Node*> elements;
      std::unordered_set<const Node*> seen;
      for (Node* site : group.sites) {
        Node* element = footnote_reference_site(site, &site_memo);
        if (seen.insert(element).second) elements.push_back(element);
      }
      replaced.push_back(std::move(elements));
    }
    find_nesting();
    choose_labels();
    record_first_notes();

    FootnoteDefinitions result;
    std::vector<Node*> parents;
    std::unordered_map<const Node*, std::vector<Node*>> taken;
    for (std::size_t i = 0; i < groups.size(); ++i) {
      const FootnoteGroup& group = groups[i];
      if (i == 0) remove_separators(group.block);
      remove_backlinks(group);
      importer.sibling_positions.clear();
      std::vector<Node*> children(group.block->children().begin(), group.block->children().end());
      auto blocks =
          importer.blocks_at(children, fmt::format("footnote[{}]", labels[i]), std::size_t{1});
      if (!blocks) return std::unexpected(blocks.error());
      std::optional<ast::InlineList> content = inline_content(i, *blocks);
      if (!content) result[labels[i]] = std::move(*blocks);
      // A title index built during a later conversion leaves this note out; one built already
      // forgets it.
      importer.footnotes_taken.insert(group.block);
      if (importer.admonition_titles) importer.admonition_titles->remove_subtree(group.block);
      for (Node* element : replaced[i]) {
        ast::Footnote note;
        if (auto known = importer.footnote_references.find(element);
            known != importer.footnote_references.end()) {
          note.attrs = std::get<ast::Footnote>(known->second).attrs;
        }
        if (content) {
          note.inline_ = *content;
        } else {
          note.label = labels[i];
        }
        importer.footnote_references.insert_or_assign(element, ast::InlineNode(std::move(note)));
      }
      if (Node* parent = group.block->parent()) {
        auto [entry, inserted] = taken.try_emplace(parent);
        if (inserted) parents.push_back(parent);
        entry->second.push_back(group.block);
      }
    }

    for (Node* parent : parents) footnote_detach_many(taken[parent]);
    importer.footnotes_taken.clear();
    FootnotePruner pruner(importer.dom);
    for (Node* parent : parents) pruner.remove_empty_ancestors(parent);
    pruner.apply();
    importer.admonition_titles.reset();
    return result;
  }
};

}  // namespace

ImportResult<FootnoteDefinitions> adapter_footnotes(Importer& importer, Node* document,
                                                    bool word_processor) {
  Adapter adapter{importer, {}, {}, {}, {}, {}, {}, {}, {}};
  return adapter.run(document, word_processor);
}

}  // namespace tovel::html_import
