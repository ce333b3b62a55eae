/*
 * Marks links to outside web addresses with `target` and `rel` before rendering. The `rel` text is
 * settled once, at construction, and then reused for every link. The tree walk tests each
 * destination and passes the matching link's attribute record to the marking step, which edits the
 * key map and the authored order together. Those two must stay in step, since the order names the
 * keys that the map holds.
 */
#include "extension/external_links.h"

#include <algorithm>
#include <utility>

#include "base/chars.h"
#include "extension/walk_filters.h"
#include "model/walk.h"

namespace tovel::extension {
namespace {

bool is_rel_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimmed_rel(std::string_view text) {
  while (!text.empty() && is_rel_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_rel_space(text.back())) text.remove_suffix(1);
  return text;
}

// Compares whole words, so "nofollowing" does not count as "nofollow".
bool rel_has_word(std::string_view text, std::string_view word) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_rel_space(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !is_rel_space(text[end])) ++end;
    if (end > i && text.substr(i, end - i) == word) return true;
    i = end;
  }
  return false;
}

bool same_key_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (parse::ascii_lowered(a[i]) != parse::ascii_lowered(b[i])) return false;
  }
  return true;
}

bool starts_with_scheme_prefix(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         same_key_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// Slots that carry no key name are kept, whatever the predicate says.
void erase_key_slots(std::vector<ast::AttrSlot>& order, auto&& names_key) {
  std::erase_if(order, [&](const ast::AttrSlot& slot) {
    const std::string* name = slot.key_name();
    return name != nullptr && names_key(*name);
  });
}

}  // namespace

bool is_external(std::string_view href) {
  return starts_with_scheme_prefix(href, "http://") || starts_with_scheme_prefix(href, "https://");
}

void set_attr(ast::Attrs& attrs, std::string_view key, std::string_view value) {
  // Other spellings of the key would be written beside it.
  for (auto it = attrs.key_values.begin(); it != attrs.key_values.end();) {
    if (it->first != key && same_key_ignoring_case(it->first, key)) {
      // Copied because erasing the entry destroys the key text, which is still needed to find its
      // order slots.
      const std::string removed = it->first;
      it = attrs.key_values.erase(it);
      erase_key_slots(attrs.order, [&](const std::string& name) { return name == removed; });
    } else {
      ++it;
    }
  }
  // Must be read before the insertion, after which the key is always present.
  const bool existed = attrs.key_values.contains(std::string(key));
  attrs.key_values.insert_or_assign(std::string(key), std::string(value));
  if (existed) return;
  if (attrs.order.empty()) {
    // The writer's default order, made explicit so the new key can go last.
    if (attrs.id) attrs.order.push_back(ast::AttrSlot::id());
    if (!attrs.classes.empty()) attrs.order.push_back(ast::AttrSlot::class_());
    // The new key is already in the map by now; without the skip it would get a second slot below.
    // With an id, a "title" key and a new "rel", the order becomes id, title, rel.
    for (const auto& [name, _] : attrs.key_values) {
      if (name != key) attrs.order.push_back(ast::AttrSlot::key(name));
    }
  }
  attrs.order.push_back(ast::AttrSlot::key(std::string(key)));
}

void remove_attr(ast::Attrs& attrs, std::string_view key) {
  std::erase_if(attrs.key_values,
                [&](const auto& entry) { return same_key_ignoring_case(entry.first, key); });
  erase_key_slots(attrs.order,
                  [&](const std::string& name) { return same_key_ignoring_case(name, key); });
}

ExternalLinks ExternalLinks::with_options(const ExternalLinksOptions& options) {
  std::string rel = options.rel;
  // With the option on, " noopener " becomes "noopener nofollow" and a blank `rel` becomes just
  // "nofollow". A text that already has the word is kept as given, outer spaces included.
  if (options.nofollow && !rel_has_word(rel, "nofollow")) {
    const std::string_view kept = trimmed_rel(rel);
    rel = kept.empty() ? std::string("nofollow") : std::string(kept) + " nofollow";
  }
  return ExternalLinks(options.target, std::move(rel));
}

void ExternalLinks::mark(ast::OptAttrs& attrs) const {
  // A link without attributes gets an empty record first, as both keys are written through it.
  if (!attrs) attrs.emplace();
  if (target_.empty()) {
    remove_attr(*attrs, "target");
  } else {
    set_attr(*attrs, "target", target_);
  }
  set_attr(*attrs, "rel", rel_);
}

ast::Document ExternalLinks::before_render(ast::Document document,
                                           const BeforeRenderContext& /*context*/) const {
  walk::MutableTreeWalk walk(document, walk::FootnoteBodies::Included,
                             {.filter = &kAuthoredTextParts});
  while (const walk::MutableWalkEvent* event = walk.next()) {
    // Links are handled on Enter only, so the matching Exit does not mark them again; automatic
    // links arrive as leaves and need their own branch.
    if (event->step == walk::Step::Enter) {
      if (ast::Link* link = event->inline_as<ast::Link>(); link && is_external(link->href)) {
        mark(link->attrs);
      }
    } else if (event->step == walk::Step::Leaf) {
      if (ast::AutoLink* link = event->inline_as<ast::AutoLink>();
          link && is_external(link->href)) {
        mark(link->attrs);
      }
    }
  }
  return document;
}

}  // namespace tovel::extension
