/*
 * Works out which literal square brackets of one inline list would pair up once the written text
 * is read again. prepare drives it: walk goes through the nodes in text order and hands texts and
 * reference spellings to pair, which gives every bracket a slot and appends events; resolve then
 * matches the events with a stack, first to find openers to rule out, then for the final result.
 * The scope and the event list are shared by all of these steps, so the walk has to follow written
 * order. Afterwards slot and key_of translate between a text's bracket and its slot. The last two
 * functions judge a single node or text without a scope.
 */
#include "render/tovel/brackets.h"

#include <algorithm>

#include "base/panic.h"
#include "base/unicode.h"
#include "model/ast.h"
#include "parse/scan/brackets.h"
#include "render/tovel/attrs.h"
#include "render/tovel/compare.h"
#include "render/tovel/inlines.h"

namespace tovel::render_tovel {

namespace bracket_scope {

namespace {

// The ordinal of the opener of the first full reference run ("[a][b]") of a plain text.
std::optional<uint64_t> first_reference_run(std::string_view text) {
  // `armed` holds the opener of a pair whose "]" has a "[" right after it; the next "]" that
  // matches an opener completes the run. In "[a][b]" the brackets have ordinals 0 to 3: the "]" at
  // offset 2 arms ordinal 0, and the "]" at offset 5 returns it.
  std::vector<std::pair<std::size_t, uint64_t>> open;  // (offset, ordinal)
  std::optional<uint64_t> armed;
  uint64_t ordinal = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      // A line break drops the candidate but not the open brackets, so a pair may span lines while
      // "[a][b" continued on the next line is no run.
      armed.reset();
    } else if (c == '[') {
      open.emplace_back(i, ordinal++);
    } else if (c == ']') {
      // Closers take ordinals too, matched or not, because callers add the ordinal to the text's
      // first slot and slots count both kinds of bracket.
      ++ordinal;
      if (open.empty()) {
        armed.reset();
        continue;
      }
      const uint64_t opener = open.back().second;
      open.pop_back();
      if (armed) return armed;
      if (i + 1 < text.size() && text[i + 1] == '[') {
        armed = opener;
      } else {
        armed.reset();
      }
    }
  }
  return std::nullopt;
}

// The ordinals of the openers to escape so that no two bracket pairs of a plain text read as a
// full reference ("[a][b]"). Pairs are matched as the reader matches them; a pair whose "["
// stands right after the "]" of another follows it in a chain, unless it opens with "^" (a
// note reference, which no label precedes).
// In a chain of L pairs every second pair counted back from the last is escaped (the pairs
// L - 1, L - 3, ...): each escaped pair is plain text, and no two unescaped pairs stand next to
// each other. One pass over the text and one over its pairs.
std::vector<uint64_t> reference_run_openers(std::string_view text) {
  // One matched pair; `next` links it to the pair that opens right after its "]", with SIZE_MAX as
  // the end of the chain.
  struct Pair {
    std::size_t open = 0;
    std::size_t close = 0;
    uint64_t ordinal = 0;         // of the opener
    std::size_t next = SIZE_MAX;  // the pair that follows in its chain
    bool has_previous = false;
  };
  struct Open {
    std::size_t offset;
    uint64_t ordinal;
  };
  std::vector<Pair> pairs;
  std::vector<Open> open;
  // Lets a pair find its predecessor by looking up the offset just before its own "[", which keeps
  // the linking to one pass over the pairs.
  std::unordered_map<std::size_t, std::size_t> pair_closing_at;  // close offset -> pair
  uint64_t ordinal = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '[') {
      open.push_back({i, ordinal++});
    } else if (c == ']') {
      ++ordinal;
      if (open.empty()) continue;
      const Open opener = open.back();
      open.pop_back();
      pair_closing_at.emplace(i, pairs.size());
      pairs.push_back(Pair{.open = opener.offset, .close = i, .ordinal = opener.ordinal});
    }
  }
  if (pairs.size() < 2) return {};
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    // A pair at offset 0 has nothing before it, and subtracting 1 from an unsigned 0 would wrap
    // around.
    if (pairs[k].open == 0 || text.substr(pairs[k].open).starts_with("[^")) continue;
    auto before = pair_closing_at.find(pairs[k].open - 1);
    if (before == pair_closing_at.end()) continue;
    pairs[before->second].next = k;
    pairs[k].has_previous = true;
  }
  std::vector<uint64_t> escaped;
  std::vector<std::size_t> chain;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    // Start from the head of a chain, so that each chain is collected once; a pair with neither
    // neighbour needs no escape.
    if (pairs[k].has_previous || pairs[k].next == SIZE_MAX) continue;
    chain.clear();
    for (std::size_t at = k; at != SIZE_MAX; at = pairs[at].next) chain.push_back(at);
    // Counts back from the last pair, which stays unescaped. For "[a][b]" j is 0 and the distance
    // 1, so ordinal 0 is escaped; for "[a][b][c]" the middle pair has distance 1 and its ordinal 2
    // is escaped, while the first has distance 2 and stays.
    for (std::size_t j = chain.size() - 1; j-- > 0;) {
      if ((chain.size() - 1 - j) % 2 == 1) escaped.push_back(pairs[chain[j]].ordinal);
    }
  }
  return escaped;
}

// Marks every opener pending under another parent than `own` unpairable (raw ones excepted)
// and ends their pending; true when there was one.
bool close_other_pending(BracketScope& scope, NodeId own) {
  // The openers of `own` are set aside first, so that the loop below sees other parents alone and
  // they are still pending afterwards.
  std::vector<uint32_t> kept;
  if (auto found = scope.pending_by_parent.find(own); found != scope.pending_by_parent.end()) {
    kept = std::move(found->second);
    scope.pending_by_parent.erase(found);
  }
  bool others = false;
  for (const auto& [other_parent, slots] : scope.pending_by_parent) {
    for (uint32_t slot : slots) {
      uint16_t& classes = scope.classes[slot];
      // `pair` clears the bit when a closer takes the opener but leaves the list entry behind, so
      // such an entry has to be skipped here.
      if ((classes & kPendingOpener) == 0) continue;
      others = true;
      classes &= ~kPendingOpener;
      if ((classes & kRawBracket) == 0) classes |= kUnpairableOpener;
    }
  }
  scope.pending_by_parent.clear();
  if (!kept.empty()) scope.pending_by_parent.emplace(own, std::move(kept));
  return others;
}

}  // namespace

// Appends one slot per bracket, and an event for each bracket that takes part in pairing. While
// doing so it keeps a rough running match in `open_brackets`, whose sole purpose is to know which
// openers are still pending when a reference run begins; the pairs that count come from `resolve`.
void pair(NodeId node, std::string_view text, NodeId parent, std::vector<Event>& events,
          BracketScope& scope, bool raw) {
  std::vector<std::size_t> structural;
  if (raw) {
    auto offsets = parse::structural_bracket_offsets(text);
    // Without structural offsets the reference cannot be placed among the other brackets. The node
    // is entered with no slots, and `prepare` discards the whole scope because of the flag.
    if (!offsets) {
      scope.nodes.try_emplace(node);
      scope.abandoned = true;
      return;
    }
    structural = std::move(*offsets);
  }
  // A raw text's non-structural brackets are counted as well: they get no event, but without their
  // slots the ordinals of later brackets would point at the wrong slot.
  const auto count = static_cast<uint32_t>(std::count(text.begin(), text.end(), '[') +
                                           std::count(text.begin(), text.end(), ']'));
  const auto first = static_cast<uint32_t>(scope.classes.size());
  scope.nodes.insert_or_assign(node, BracketScope::NodeSlots{first, count});
  if (count == 0) return;
  // Texts without brackets returned above and are not listed, so first slots strictly increase, as
  // the binary search in `key_of` requires.
  scope.slot_owners.emplace_back(first, node);
  scope.classes.resize(first + count, 0);
  scope.partners.resize(first + count, BracketScope::kNoSlot);

  const std::optional<uint64_t> run = raw ? std::nullopt : first_reference_run(text);
  // A chain needs "][" somewhere, so this cheap test spares most texts the matching pass.
  if (!raw && text.find("][") != std::string_view::npos) {
    for (uint64_t opener : reference_run_openers(text)) {
      scope.classes[first + opener] |= kReferenceRunOpener;
    }
  }
  uint32_t ordinal = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '[' && c != ']') continue;
    const uint32_t o = ordinal++;
    if (raw && !std::binary_search(structural.begin(), structural.end(), i)) continue;
    const uint32_t slot = first + o;
    if (raw) scope.classes[slot] |= kRawBracket;
    // Tested when the run's first opener is reached, before it is pushed. If an opener is pending
    // in another mark, both that one and the run's opener become unpairable; openers pending under
    // the same parent are left alone.
    if (run && o == *run && close_other_pending(scope, parent)) {
      scope.classes[slot] |= kUnpairableOpener;
    }
    events.push_back(Event{parent, slot, c == '['});
    if (c == '[') {
      if ((scope.classes[slot] & kUnpairableOpener) == 0) {
        scope.open_brackets.emplace_back(slot, parent);
        scope.classes[slot] |= kPendingOpener;
        scope.pending_by_parent[parent].push_back(slot);
      }
    } else {
      // Openers ruled out after they were pushed are still on the stack; they are dropped here
      // until a usable one takes the closer.
      while (!scope.open_brackets.empty()) {
        const uint32_t opener = scope.open_brackets.back().first;
        scope.open_brackets.pop_back();
        if ((scope.classes[opener] & kUnpairableOpener) != 0) continue;
        scope.classes[opener] &= ~kPendingOpener;
        break;
      }
    }
  }
}

// Descends into marks with the mark's own id as parent, so a later comparison of parents tells
// whether a pair crosses a mark's border. Nodes with no branch here, and links or images without a
// raw reference, add no brackets.
bool walk(const ast::InlineList& list, NodeId parent, std::vector<Event>& events,
          BracketScope& scope) {
  const ast::InlineNode* previous = nullptr;
  for (const ast::InlineNode& node : list) {
    const NodeId id = node_id(node);
    bool ok = true;
    if (const auto* text = std::get_if<ast::Text>(&node)) {
      pair(id, text->value, parent, events, scope, false);
      const auto* comment = previous ? std::get_if<ast::Comment>(previous) : nullptr;
      if (comment && !comment->delimited && !comment->block && text->value.starts_with(']')) {
        // Slot 0 of this text exists because the text starts with "]".
        scope.classes[scope.slot(id, 0)] |= kCommentCloser;
      }
    } else if (const auto* abbreviation = std::get_if<ast::Abbreviation>(&node)) {
      pair(id, abbreviation->abbr, parent, events, scope, false);
    } else if (const auto* link = std::get_if<ast::Link>(&node)) {
      if (link->rare->ref && link->rare->raw_ref) {
        pair(id, *link->rare->raw_ref, parent, events, scope, true);
      }
    } else if (const auto* image = std::get_if<ast::Image>(&node)) {
      if (image->rare->ref && image->rare->raw_ref) {
        pair(id, *image->rare->raw_ref, parent, events, scope, true);
      }
    } else if (const auto* note = std::get_if<ast::Footnote>(&node)) {
      // A "[" in a reference label takes the reference's own "]", and a final backslash hides it:
      // the reference's "[" stays open and takes the next "]" that nothing else pairs. Outside
      // brackets that "]" is escaped anyway; inside a link's or span's text it would be the
      // construct's own "]", so there the label's brackets count as written.
      if (scope.bracketed && !note->inline_ && note->label &&
          note->label->find_first_of("[\\") != std::string::npos) {
        const std::string spelled = "[^" + *note->label + "]";
        // Checked beforehand because `pair` would abandon the whole scope on a spelling it cannot
        // split; here the label is just left out.
        if (parse::structural_bracket_offsets(spelled)) {
          pair(id, spelled, parent, events, scope, true);
        }
      }
    } else if (const auto* emphasis = std::get_if<ast::Emphasis>(&node)) {
      // Small caps whose attributes render to something are not entered, so their brackets stay
      // out of this list's pairing.
      const bool bracketed_small_caps =
          emphasis->kind == ast::EmphasisKind::SmallCaps &&
          !render_attrs_with_markers(emphasis->attrs, {}, BracketQuoting::Off).empty();
      if (!bracketed_small_caps) ok = walk(emphasis->children, id, events, scope);
    } else if (const auto* insert = std::get_if<ast::CriticInsert>(&node)) {
      ok = walk(insert->children, id, events, scope);
    } else if (const auto* del = std::get_if<ast::CriticDelete>(&node)) {
      ok = walk(del->children, id, events, scope);
    } else if (const auto* substitute = std::get_if<ast::CriticSubstitute>(&node)) {
      // Both halves share one parent id, so an opener in the old text and a closer in the new one
      // count as the same mark.
      ok = walk(substitute->old, id, events, scope) && walk(substitute->new_, id, events, scope);
    } else if (const auto* ruby = std::get_if<ast::Ruby>(&node)) {
      if (!ruby->attrs) {
        for (const auto& ruby_pair : ruby->pairs) {
          ok = ok && walk(ruby_pair.base, id, events, scope) &&
               walk(ruby_pair.annotation, id, events, scope);
        }
      }
    } else if (const auto* code = std::get_if<ast::Code>(&node)) {
      // An empty code span makes the whole list unanalysable; the false travels up through every
      // enclosing walk to `prepare`.
      if (code->value.empty()) return false;
    }
    if (!ok) return false;
    previous = &node;
  }
  return true;
}

// Each closer takes the nearest open bracket and appears in at most one pair. With `cross`, an
// opener may appear in several: for "[" in the list, "]" in a mark and "]" in the list again, the
// result is (0, 1) and (0, 2), where without it the second closer finds nothing.
std::vector<std::pair<uint32_t, uint32_t>> resolve(const std::vector<Event>& events,
                                                   const BracketScope& scope, bool cross) {
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  std::vector<uint32_t> stack;
  for (uint32_t at = 0; at < events.size(); ++at) {
    const Event& event = events[at];
    if (event.is_open) {
      if ((scope.classes[event.slot] & kUnpairableOpener) == 0) stack.push_back(at);
      continue;
    }
    if (stack.empty()) continue;
    const uint32_t opener = stack.back();
    stack.pop_back();
    pairs.emplace_back(opener, at);
    if (cross && events[opener].parent != event.parent &&
        ((scope.classes[events[opener].slot] | scope.classes[event.slot]) & kRawBracket) == 0) {
      stack.push_back(opener);
    }
  }
  return pairs;
}

// The order of the passes matters: the first rules out openers whose nearest closer sits in
// another mark, and the second pairs again without them. Take two "[" in the list and then a "]"
// inside a mark: the first pass pairs events 1 and 2 and makes opener 1 unpairable, so the second
// pass gives the closer to opener 0 as a crossing pair.
BracketScope prepare(const ast::InlineList& list, bool bracketed) {
  BracketScope scope;
  scope.bracketed = bracketed;
  std::vector<Event> events;
  // A fresh scope is returned so that no half-built slots survive; it has `prepared` false and no
  // nodes.
  if (!walk(list, nullptr, events, scope) || scope.abandoned) return BracketScope{};
  scope.open_brackets = {};
  scope.pending_by_parent = {};
  for (const auto& [opener, closer] : resolve(events, scope, false)) {
    const uint32_t slot = events[opener].slot;
    if (events[opener].parent != events[closer].parent &&
        (scope.classes[slot] & kRawBracket) == 0) {
      scope.classes[slot] |= kUnpairableOpener;
    }
  }
  for (const auto& [opener_at, closer_at] : resolve(events, scope, true)) {
    const Event& opener = events[opener_at];
    const Event& closer = events[closer_at];
    uint16_t& closer_classes = scope.classes[closer.slot];
    closer_classes |= kPairedCloser;
    scope.partners[closer.slot] = opener.slot;
    // The opener has to stay unescaped along with its closer, and its partner is known from this
    // pass on.
    if (closer_classes & kCommentCloser) scope.classes[opener.slot] |= kCommentOpener;
    const bool raw = ((scope.classes[opener.slot] | closer_classes) & kRawBracket) != 0;
    // A raw bracket on either side makes the pair local whatever the parents are.
    closer_classes |= opener.parent == closer.parent || raw ? kLocalCloser : kCrossingCloser;
  }
  // Has to come after the pairing loop, since it reads the `kPairedCloser` bits set there.
  for (const Event& event : events) {
    if (!event.is_open && (scope.classes[event.slot] & kPairedCloser) == 0) {
      scope.classes[event.slot] |= kUnmatchedCloser;
    }
  }
  scope.prepared = true;
  return scope;
}

}  // namespace bracket_scope

// The ordinal is checked against the count before it is narrowed, so one past the text's last
// bracket gives `kNoSlot` and not a slot of the next text.
uint32_t BracketScope::slot(NodeId node, uint64_t ordinal) const {
  const auto found = nodes.find(node);
  if (found == nodes.end() || ordinal >= found->second.count) return kNoSlot;
  return found->second.first + static_cast<uint32_t>(ordinal);
}

// Finds the last text whose first slot is not above `slot`. With owners at 0 and 4, slot 5 belongs
// to the second one as ordinal 1.
BracketKey BracketScope::key_of(uint32_t slot) const {
  const auto owner = std::upper_bound(
      slot_owners.begin(), slot_owners.end(), slot,
      [](uint32_t value, const std::pair<uint32_t, NodeId>& entry) { return value < entry.first; });
  if (owner == slot_owners.begin()) panic("bracket slot without an owner");
  return {std::prev(owner)->second, slot - std::prev(owner)->first};
}

std::optional<std::string> leading_bracket_run(const ast::InlineNode& node) {
  auto blank_children = [](const ast::InlineList& children) {
    return std::all_of(children.begin(), children.end(), [](const ast::InlineNode& child) {
      const auto* text = std::get_if<ast::Text>(&child);
      return text && unicode::trim_white_space(text->value).empty();
    });
  };
  if (const auto* link = std::get_if<ast::Link>(&node)) {
    if (link->rare->ref && link->rare->raw_ref) return std::string(*link->rare->raw_ref);
    if (link->rare->heading_reference && link->href.starts_with('#')) return std::nullopt;
    return blank_children(link->children) ? "[]" : "[x]";
  }
  if (const auto* span = std::get_if<ast::Span>(&node)) {
    return blank_children(span->children) ? "[]" : "[x]";
  }
  if (const auto* group = std::get_if<ast::CitationGroup>(&node)) return group->raw;
  if (const auto* footnote = std::get_if<ast::Footnote>(&node)) {
    if (!footnote->inline_) return "[^x]";
  }
  return std::nullopt;
}

// `pos` is where a "[" would have to stand. If one does and it closes, the answer is whether its
// content is more than white space; if it does not close, the caller's `unclosed` decides.
bool caret_needs_its_escape(std::string_view text, std::size_t pos, uint32_t flags, bool unclosed) {
  // Bit 0: inside an inline note; bit 8: a bracketed construct follows the text.
  if (flags & (1u << 0)) return false;
  if (pos >= text.size() || text[pos] != '[') return (flags & (1u << 8)) != 0;
  const auto bracketed = parse::read_bracketed(text, pos);
  if (!bracketed) return unclosed;
  return !unicode::trim_white_space(bracketed->first).empty();
}

}  // namespace tovel::render_tovel
