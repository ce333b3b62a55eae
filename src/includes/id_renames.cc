/*
 * Keeps ids unique when included content joins a document, and makes links follow the ids that
 * change. It works in two stages. While includes are expanded, rename_child_ids settles generated
 * heading ids at once, but gives a colliding authored id a temporary placeholder, because content
 * may still be dropped later. Once the document is complete, finish_renames replaces each
 * placeholder with the authored id or a numbered form of it, and corrects or withdraws the
 * warnings already issued. The shared state carries reservations, counters and pending renames
 * from one stage to the next.
 */
#include "includes/id_renames.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "includes/state.h"
#include "model/walk.h"
#include "passes/heading_ids.h"
#include "passes/slug.h"
#include "common/plain_flatten.h"

namespace tovel::includes {

namespace {

// U+E000 is a private use code point. It stands on both sides of the number in a placeholder.
constexpr std::string_view kPlaceholderMark = "\uE000";

// Tells an id written in the attributes, which has a slot in their order, from one generated for a
// heading, which has none.
bool has_id_slot(const ast::Attrs& attrs) {
  return std::any_of(attrs.order.begin(), attrs.order.end(),
                     [](const ast::AttrSlot& slot) { return slot.is_id(); });
}

std::string rename_message(std::string_view old_id, std::string_view new_id) {
  return fmt::format("Id \"{}\" was renamed to \"{}\".", old_id, new_id);
}

// The per-include part of the renaming: what `rename_child_ids` keeps while it visits the
// sites of one include.
struct ChildRenamer {
  State& state;
  std::uint64_t ordinal;
  // Collected from the whole include before any site is visited, so a generated id cannot take a
  // name that an author uses further down.
  passes::IdSet authored;
  // Per base, a k below which every "{base}-{j}" is reserved or authored in this include.
  std::unordered_map<std::string, std::uint64_t> slug_counters;
  std::unordered_set<std::string> placeholder_set;
  IdRenames renames;

  bool taken_here(const std::string& id) const {
    return state.is_reserved(id) || authored.contains(id);
  }

  // The first "{base}-{k}" (k from 2) that is neither reserved nor authored here, starting
  // from what the two counters already know to be taken.
  std::string free_suffix(const std::string& base) {
    const auto global = state.suffix_counters.find(base);
    const std::uint64_t global_k = global == state.suffix_counters.end() ? 2 : global->second;
    const auto local = slug_counters.find(base);
    const std::uint64_t local_k = local == slug_counters.end() ? 2 : local->second;
    std::uint64_t k = std::max(global_k, local_k);
    // The global counter may only move over candidates seen to be reserved; an authored one
    // is free again in the next include.
    const bool contiguous = k == global_k;
    std::uint64_t first_unreserved = 0;
    std::string candidate;
    for (;; ++k) {
      candidate = fmt::format("{}-{}", base, k);
      if (state.is_reserved(candidate)) continue;
      if (first_unreserved == 0) first_unreserved = k;
      if (authored.contains(candidate)) continue;
      break;
    }
    slug_counters[base] = k + 1;
    // Say "a-2" is reserved, "a-3" is authored here and "a-4" is free. The result is "a-4" and the
    // local counter becomes 5, but the global one stops at 3, because "a-3" may be free for a
    // later include.
    if (contiguous) state.suffix_counters[base] = first_unreserved == k ? k + 1 : first_unreserved;
    return candidate;
  }

  // The id is built again from the heading's text, not from the old id, so a suffix the child
  // parse added does not pile up: "intro-2" may become "intro-3", not "intro-2-2".
  void generated_heading_id(ast::Attrs& attrs, const ast::InlineList& heading) {
    const std::string old = *attrs.id;
    std::string base = passes::slugify_parse(
        common::plain_inlines_typography_at(heading, Typography::Glyphs, 0), HeadingIdSettings{});
    std::string fresh = taken_here(base) ? free_suffix(base) : std::move(base);
    state.reserve_id(fresh, ordinal);
    if (fresh != old) {
      // The first rename of an old id is kept, so references to an id that occurs twice follow its
      // first changed occurrence.
      renames.try_emplace(old, fresh);
      attrs.id = std::move(fresh);
    }
  }

  void authored_id(ast::Attrs& attrs) {
    const std::string old = *attrs.id;
    // Once an id has collided in this include, every later occurrence of it gets a placeholder of
    // its own without a new collision test.
    if (!placeholder_set.contains(old)) {
      const auto reserved = state.reserved_ids.find(old);
      // A reservation owned by the same include is no collision. Authored text that equals a
      // placeholder already issued is one, as the final pass would otherwise take it for that
      // placeholder.
      const bool collides =
          (reserved != state.reserved_ids.end() && reserved->second.owner != ordinal) ||
          state.placeholders.contains(old);
      if (!collides) {
        state.reserve_id(old, ordinal);
        return;
      }
      placeholder_set.insert(old);
    }
    // A placeholder no author wrote: numbers whose text is reserved are skipped.
    std::string placeholder;
    do {
      placeholder =
          fmt::format("{}{}{}", kPlaceholderMark, state.next_placeholder++, kPlaceholderMark);
    } while (state.is_reserved(placeholder));
    state.placeholders.insert(placeholder);
    state.reserve_id(placeholder, ordinal);
    // The size is compared before and after because warn may add nothing. If it did add an entry,
    // the old size is that entry's index, which finish_renames uses to rewrite or remove it.
    const std::size_t before = state.warnings.size();
    state.warn(IncludeRule::IdRename, rename_message(old, placeholder));
    state.pending_renames.push_back(
        PendingRename{state.warnings.size() > before, before, placeholder, old});
    renames.try_emplace(old, placeholder);
    attrs.id = std::move(placeholder);
  }

  void operator()(ast::OptAttrs& attrs, const ast::InlineList* heading) {
    if (!attrs || !attrs->id) return;
    // A heading with an id slot was given its id by the author, so it takes the authored path like
    // any other block.
    if (heading != nullptr && !has_id_slot(*attrs)) {
      generated_heading_id(*attrs, *heading);
    } else {
      authored_id(*attrs);
    }
  }
};

}  // namespace

IdRenames rename_child_ids(ast::BlockList& fragment, std::map<std::string, ast::BlockList>& notes,
                           std::uint64_t ordinal, State& state) {
  // The note bodies belong to the include as much as the fragment does, so both feed the set of
  // authored ids and share one renamer. References are not touched here; the returned map is what
  // they have to follow.
  std::vector<const ast::BlockList*> lists{&fragment};
  for (const auto& [label, body] : notes) lists.push_back(&body);
  ChildRenamer renamer{state, ordinal, passes::authored_ids(lists), {}, {}, {}};
  for_each_id_site(fragment, renamer);
  for (auto& [label, body] : notes) for_each_id_site(body, renamer);
  return std::move(renamer.renames);
}

// Only destinations inside the document, those starting with "#", are looked up, without that
// sign. The result tells the caller whether the destination changed.
bool FollowRename::follow(std::string& destination) const {
  if (renames_.empty() || destination.empty() || destination.front() != '#') return false;
  const auto found = renames_.find(destination.substr(1));
  if (found == renames_.end()) return false;
  destination = "#" + found->second;
  return true;
}

void FollowRename::blocks(ast::BlockList& list) {
  static constexpr walk::WalkFilter kFilter =
      walk::WalkFilter{}.leave_out<ast::ExtensionContainer>({walk::ListTag::Title});
  walk::MutableTreeWalk walk(list, {.filter = &kFilter});
  while (const walk::MutableWalkEvent* event = walk.next()) {
    if (event->step == walk::Step::Enter) {
      if (auto* link = event->inline_as<ast::Link>()) {
        if (follow(link->href)) {
          // The stored reference is dropped only when the destination changed; an untouched link
          // keeps it.
          if (ast::LinkRare* rare = link->rare.get()) {
            rare->ref.reset();
            rare->raw_ref.reset();
          }
        }
      } else if (auto* target = event->record<ast::FigureTarget>()) {
        // An image that is a figure's target is handled through the target record, apart from the
        // inline and block images below.
        if (auto* picture = std::get_if<ast::Image>(target)) image(*picture);
      }
    } else if (event->step == walk::Step::Leaf) {
      if (auto* reference = event->inline_as<ast::CrossRef>()) {
        // A cross reference without an href is left alone, target included. Otherwise href and
        // target are renamed separately, since the target is stored without the "#".
        if (reference->href) {
          follow(*reference->href);
          const auto found = renames_.find(reference->target);
          if (found != renames_.end()) reference->target = found->second;
        }
      } else if (auto* picture = event->inline_as<ast::Image>()) {
        image(*picture);
      } else if (auto* block_picture = event->block_as<ast::Image>()) {
        image(*block_picture);
      }
    }
  }
}

void FollowRename::image(ast::Image& image) {
  if (!follow(image.src)) return;
  if (ast::ImageRare* rare = image.rare.get()) {
    rare->ref.reset();
    rare->raw_ref.reset();
  }
}

// Must run after the last include is expanded, since it decides by what the finished document
// really contains. The steps build on each other: final ids depend on the collected ones, and
// references are rewritten from the same map as the ids.
void finish_renames(ast::Document& document, State& state) {
  // 1. Every id the document carries; the taken ones are those that are not placeholders.
  std::unordered_set<std::string> collected;
  const auto collect = [&](ast::OptAttrs& attrs, const ast::InlineList*) {
    if (attrs && attrs->id) collected.insert(*attrs->id);
  };
  for_each_id_site(document.children, collect);
  for (auto& [label, body] : document.footnotes) for_each_id_site(body, collect);
  std::unordered_set<std::string> taken;
  for (const std::string& id : collected) {
    // Placeholders are left out because they are about to be replaced and must not block a name.
    if (!state.placeholders.contains(id)) taken.insert(id);
  }

  // 2. The final id of every placeholder, in the order they were made.
  IdRenames finals;
  std::unordered_map<std::string, std::uint64_t> counters;
  std::vector<std::size_t> withdrawn;
  for (const PendingRename& pending : state.pending_renames) {
    const bool present = collected.contains(pending.placeholder);
    // If two placeholders stand for "a" and nothing else carries it, the first gets "a" back and
    // marks it taken, so the second becomes "a-2".
    if (!present || !taken.contains(pending.authored_id)) {
      // Gone from the document, or nothing else carries the authored id any more: the
      // authored id comes back and the warning goes.
      if (present) taken.insert(pending.authored_id);
      if (pending.warned) withdrawn.push_back(pending.warning_index);
      // The entry is made even if the placeholder's block is gone, so that a remaining link to it
      // shows the authored id again.
      finals.try_emplace(pending.placeholder, pending.authored_id);
      continue;
    }
    const auto counter = counters.find(pending.authored_id);
    std::uint64_t k = counter == counters.end() ? 2 : counter->second;
    std::string candidate = fmt::format("{}-{}", pending.authored_id, k);
    while (taken.contains(candidate)) candidate = fmt::format("{}-{}", pending.authored_id, ++k);
    // The next clash on the same id continues after this number and does not probe the earlier
    // ones again.
    counters[pending.authored_id] = k + 1;
    taken.insert(candidate);
    if (pending.warned && pending.warning_index < state.warnings.size()) {
      // The message still names the placeholder at this point, so it is written again with the
      // final id.
      state.warnings[pending.warning_index].message =
          rename_message(pending.authored_id, candidate);
    }
    finals.try_emplace(pending.placeholder, std::move(candidate));
  }

  // 3. The withdrawn warnings leave in one pass.
  if (!withdrawn.empty()) {
    // Removal waits until here because the pending entries address warnings by their original
    // index. Sorting lets a single pass move the kept ones forward in their order.
    std::sort(withdrawn.begin(), withdrawn.end());
    std::size_t next = 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < state.warnings.size(); ++i) {
      if (next < withdrawn.size() && withdrawn[next] == i) {
        while (next < withdrawn.size() && withdrawn[next] == i) ++next;
        continue;
      }
      if (kept != i) state.warnings[kept] = std::move(state.warnings[i]);
      ++kept;
    }
    state.warnings.resize(kept);
  }

  // 4. Ids, then 5. the references to them.
  const auto replace = [&](ast::OptAttrs& attrs, const ast::InlineList*) {
    // Ids that are not placeholders have no entry in the map and stay as they are.
    if (!attrs || !attrs->id) return;
    const auto found = finals.find(*attrs->id);
    if (found != finals.end()) attrs->id = found->second;
  };
  for_each_id_site(document.children, replace);
  for (auto& [label, body] : document.footnotes) for_each_id_site(body, replace);
  FollowRename follow(finals);
  follow.blocks(document.children);
  for (auto& [label, body] : document.footnotes) follow.blocks(body);
}

}  // namespace tovel::includes
