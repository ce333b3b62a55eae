/*
 * Keeps a per-thread stack of link definition sets while a parse runs and, once the tree is
 * finished, copies destinations, titles and attributes into its references. The reports made
 * during the parse only raise a flag on the innermost set; the filling happens later, in one walk
 * over the document. There a link is looked up first among the definitions and then, if its
 * spelling is collapsed, among the headings, while an image knows definitions only. Both draw on
 * one budget, so what an early reference spends is gone for later ones.
 */
#include "passes/reference_resolution.h"

#include "base/panic.h"
#include "model/attach_attrs.h"
#include "model/walk.h"
#include "model/walk_slots.h"
#include "passes/crossref.h"

namespace tovel::passes::reference_resolution {

thread_local std::vector<ActiveLinkDefs> ACTIVE_LINK_DEFS;

ActiveLinkDefsGuard::~ActiveLinkDefsGuard() {
  // Still armed with an empty stack is possible when `pop_active_link_defs` panicked for want of
  // an entry; `pop_back` on an empty vector would be undefined.
  if (armed_ && !ACTIVE_LINK_DEFS.empty()) ACTIVE_LINK_DEFS.pop_back();
}

void push_active_link_defs(LinkDefMap defs) {
  ACTIVE_LINK_DEFS.push_back(ActiveLinkDefs{false, std::move(defs)});
}

ActiveLinkDefs pop_active_link_defs() {
  if (ACTIVE_LINK_DEFS.empty()) panic("a definition context was installed for this parse");
  ActiveLinkDefs popped = std::move(ACTIVE_LINK_DEFS.back());
  ACTIVE_LINK_DEFS.pop_back();
  return popped;
}

namespace {

void note_reference(bool has_ref) {
  if (has_ref && !ACTIVE_LINK_DEFS.empty()) ACTIVE_LINK_DEFS.back().reference_seen = true;
}

// The definition of a label, skipping the normalisation when the label is already a key.
const LinkDef* find_def(const LinkDefMap& defs, std::string_view label) {
  const auto it = is_label_key(label) ? defs.find(std::string(label)) : defs.find(label_key(label));
  // The pointer leads into the map, so it holds only as long as that entry stays in place.
  return it == defs.end() ? nullptr : &it->second;
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\n\r") != std::string_view::npos;
}

// A key counts once with its value and again for each slot in `order` that names it: id "a", class
// "bc" and k=v with a slot named k make 1 + 2 + 2 + 1 = 6.
std::size_t attrs_text_size(const ast::Attrs& attrs) {
  std::size_t size = attrs.id ? attrs.id->size() : 0;
  for (const std::string& name : attrs.classes) size += name.size();
  for (const auto& [key, value] : attrs.key_values) size += key.size() + value.size();
  for (const ast::AttrSlot& slot : attrs.order) {
    if (const std::string* name = slot.key_name()) size += name->size();
  }
  return size;
}

// The definition's attributes as the base, the node's own merged over them.
void merge_definition_attrs(ast::OptAttrs& attrs, const LinkDef& def) {
  if (!def.attrs) return;
  // Copied rather than moved, since other references may name the same definition.
  ast::OptAttrs merged = *def.attrs;
  if (attrs) {
    parse::SlotIndex index;
    parse::merge_attrs_indexed(merged, std::move(*attrs), index);
  }
  attrs = std::move(merged);
}

}  // namespace

std::size_t definition_copy_cost(const LinkDef& def) {
  return def.destination.size() + (def.title ? def.title->size() : 0) +
         (def.attrs ? attrs_text_size(*def.attrs) : 0);
}

void resolve_active_link(const ast::Link& link) {
  note_reference(static_cast<bool>(link.rare->ref));
}

void resolve_active_image(const ast::Image& image) {
  note_reference(static_cast<bool>(image.rare->ref));
}

std::optional<std::pair<std::string, std::optional<std::string>>> active_plain_link_destination(
    std::string_view label) {
  if (ACTIVE_LINK_DEFS.empty()) return std::nullopt;
  const LinkDef* def = find_def(ACTIVE_LINK_DEFS.back().defs, label);
  // The returned pair has no room for attributes, so a definition that carries them is refused
  // instead of losing them silently.
  if (def == nullptr || def->attrs) return std::nullopt;
  return std::pair{def->destination, def->title};
}

void ReferenceResolver::resolve_link(ast::Link& link) {
  // The caller has checked that a label is present. `ref` refers to the string inside `link.rare`,
  // so it is read only before that part is changed.
  const std::string& ref = *link.rare->ref;
  // A label with a line break is not answered by a definition even when its key matches one; it
  // goes on to the heading lookup.
  if (const LinkDef* def = find_def(defs_, ref); def != nullptr && !has_line_break(ref)) {
    // A refused charge ends the attempt, so a label that has a definition does not turn into a
    // heading link for lack of budget.
    if (!budget_.charge(definition_copy_cost(*def))) return;
    link.href = def->destination;
    link.rare.mut().title = def->title;
    merge_definition_attrs(link.attrs, *def);
    return;
  }
  if (!is_collapsed_reference_(link)) return;
  std::string plain = plain_inlines_parse(link.children);
  // The label as written wins. The plain text of the children steps in only when the index answers
  // to it and not to the label: with label "*Intro*" and plain text "Intro", a heading "Intro" is
  // found by the second.
  const bool by_plain =
      !index_.answers_by_text(ref) && plain != ref && index_.answers_by_text(plain);
  const auto target =
      index_.resolve_ref(by_plain ? std::string_view(plain) : std::string_view(ref));
  if (!target) return;
  // A heading's id may be long where its title is short: the copies are charged alike.
  if (!budget_.charge(1 + target->first.size())) return;
  link.href = "#" + std::string(target->first);
  link.rare.mut().title = std::nullopt;
  link.rare.mut().resolved_as_heading = true;
  // The label becomes the text the index answered to, and `plain` is given away only now because
  // the lookup read it through a view.
  if (by_plain) link.rare.mut().ref = std::move(plain);
}

void ReferenceResolver::resolve(ast::Document& document) {
  // Links are resolved as they are entered, before their children, and the budget goes to
  // the first comers in this order.
  walk::MutableTreeWalk walk(document, walk::FootnoteBodies::Included, walk::kSlotWalkOptions);
  while (const walk::MutableWalkEvent* event = walk.next()) {
    if (event->step == walk::Step::Enter) {
      auto* link = event->inline_as<ast::Link>();
      // A filled `href` marks a link that needs nothing more, be it written inline or already
      // resolved.
      if (link != nullptr && link->rare->ref && link->href.empty()) resolve_link(*link);
    } else if (event->step == walk::Step::Leaf) {
      ast::Image* image = event->inline_as<ast::Image>();
      // The same image type occurs as an inline and as a block, so both views of the event are
      // tried.
      if (image == nullptr) image = event->block_as<ast::Image>();
      if (image != nullptr) this->image(*image);
    }
  }
}

void ReferenceResolver::image(ast::Image& image) {
  if (!image.src.empty() || !image.rare->ref) return;
  const std::string& ref = *image.rare->ref;
  const LinkDef* def = find_def(defs_, ref);
  if (def == nullptr || has_line_break(ref)) return;
  if (!budget_.charge(definition_copy_cost(*def))) return;
  image.src = def->destination;
  image.rare.mut().title = def->title;
  merge_definition_attrs(image.attrs, *def);
}

void resolve_reference_links(ast::Document& document, const LinkDefMap& defs,
                             const CrossrefIndex& index,
                             CollapsedReferenceTest is_collapsed_reference) {
  ReferenceResolver resolver(defs, index, is_collapsed_reference,
                             common::abbr_budget::amount_for(document));
  resolver.resolve(document);
}

}  // namespace tovel::passes::reference_resolution
