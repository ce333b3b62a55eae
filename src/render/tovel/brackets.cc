#include "render/tovel/brackets.h"

#include <algorithm>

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
  std::vector<std::pair<std::size_t, uint64_t>> open;  // (offset, ordinal)
  std::optional<uint64_t> armed;
  uint64_t ordinal = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      armed.reset();
    } else if (c == '[') {
      open.emplace_back(i, ordinal++);
    } else if (c == ']') {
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
    if (pairs[k].open == 0 || text.substr(pairs[k].open).starts_with("[^")) continue;
    auto before = pair_closing_at.find(pairs[k].open - 1);
    if (before == pair_closing_at.end()) continue;
    pairs[before->second].next = k;
    pairs[k].has_previous = true;
  }
  std::vector<uint64_t> escaped;
  std::vector<std::size_t> chain;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    if (pairs[k].has_previous || pairs[k].next == SIZE_MAX) continue;
    chain.clear();
    for (std::size_t at = k; at != SIZE_MAX; at = pairs[at].next) chain.push_back(at);
    for (std::size_t j = chain.size() - 1; j-- > 0;) {
      if ((chain.size() - 1 - j) % 2 == 1) escaped.push_back(pairs[chain[j]].ordinal);
    }
  }
  return escaped;
}

void remove_pending(BracketScope& scope, NodeId parent, const BracketKey& key) {
  auto found = scope.pending_by_parent.find(parent);
  if (found == scope.pending_by_parent.end()) return;
  found->second.erase(key);
  if (found->second.empty()) scope.pending_by_parent.erase(found);
}

}  // namespace

void pair(NodeId node, std::string_view text, NodeId parent, std::vector<Event>& events,
          BracketScope& scope, bool raw) {
  scope.walked_nodes.insert(node);
  std::vector<std::size_t> structural;
  if (raw) {
    auto offsets = parse::structural_bracket_offsets(text);
    if (!offsets) {
      scope.abandoned = true;
      return;
    }
    structural = std::move(*offsets);
  }
  const std::optional<uint64_t> run = raw ? std::nullopt : first_reference_run(text);
  if (!raw && text.find("][") != std::string_view::npos) {
    for (uint64_t opener : reference_run_openers(text)) {
      scope.reference_run_openers.insert(BracketKey{node, opener});
    }
  }
  uint64_t ordinal = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '[' && c != ']') continue;
    const uint64_t o = ordinal++;
    if (raw && !std::binary_search(structural.begin(), structural.end(), i)) continue;
    const BracketKey key{node, o};
    if (raw) scope.raw_brackets.insert(key);
    if (run && o == *run) {
      BracketKeySet own;
      if (auto found = scope.pending_by_parent.find(parent);
          found != scope.pending_by_parent.end()) {
        own = std::move(found->second);
        scope.pending_by_parent.erase(found);
      }
      bool others = false;
      for (const auto& [other_parent, keys] : scope.pending_by_parent) {
        for (const auto& pending : keys) {
          others = true;
          if (!scope.raw_brackets.contains(pending)) scope.unpairable_openers.insert(pending);
        }
      }
      scope.pending_by_parent.clear();
      if (!own.empty()) scope.pending_by_parent.emplace(parent, std::move(own));
      if (others) scope.unpairable_openers.insert(key);
    }
    events.push_back(Event{node, o, parent, c == '['});
    if (c == '[') {
      if (!scope.unpairable_openers.contains(key)) {
        scope.open_brackets.emplace_back(key, parent);
        scope.pending_by_parent[parent].insert(key);
      }
    } else {
      while (!scope.open_brackets.empty()) {
        const auto [opener, opener_parent] = scope.open_brackets.back();
        scope.open_brackets.pop_back();
        if (scope.unpairable_openers.contains(opener)) continue;
        remove_pending(scope, opener_parent, opener);
        break;
      }
    }
  }
}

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
        scope.comment_closers.insert(BracketKey{id, 0});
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
        if (parse::structural_bracket_offsets(spelled)) {
          pair(id, spelled, parent, events, scope, true);
        }
      }
    } else if (const auto* emphasis = std::get_if<ast::Emphasis>(&node)) {
      const bool bracketed_small_caps =
          emphasis->kind == ast::EmphasisKind::SmallCaps &&
          !render_attrs_with_markers(emphasis->attrs, {}, BracketQuoting::Off).empty();
      if (!bracketed_small_caps) ok = walk(emphasis->children, id, events, scope);
    } else if (const auto* insert = std::get_if<ast::CriticInsert>(&node)) {
      ok = walk(insert->children, id, events, scope);
    } else if (const auto* del = std::get_if<ast::CriticDelete>(&node)) {
      ok = walk(del->children, id, events, scope);
    } else if (const auto* substitute = std::get_if<ast::CriticSubstitute>(&node)) {
      ok = walk(substitute->old, id, events, scope) && walk(substitute->new_, id, events, scope);
    } else if (const auto* ruby = std::get_if<ast::Ruby>(&node)) {
      if (!ruby->attrs) {
        for (const auto& ruby_pair : ruby->pairs) {
          ok = ok && walk(ruby_pair.base, id, events, scope) &&
               walk(ruby_pair.annotation, id, events, scope);
        }
      }
    } else if (const auto* code = std::get_if<ast::Code>(&node)) {
      if (code->value.empty()) return false;
    }
    if (!ok) return false;
    previous = &node;
  }
  return true;
}

Resolved resolve(const std::vector<Event>& events, const BracketKeySet& skip, bool cross,
                 const BracketKeySet& raw) {
  Resolved resolved;
  std::vector<Event> stack;
  for (const Event& event : events) {
    if (event.is_open) {
      if (!skip.contains(event.key())) stack.push_back(event);
      continue;
    }
    if (stack.empty()) continue;
    const Event opener = stack.back();
    stack.pop_back();
    resolved.pairs.emplace_back(opener, event);
    if (cross && opener.parent != event.parent && !raw.contains(opener.key()) &&
        !raw.contains(event.key())) {
      stack.push_back(opener);
    }
  }
  for (const Event& open : stack) resolved.unmatched.push_back(open.key());
  return resolved;
}

BracketScope prepare(const ast::InlineList& list, bool bracketed) {
  BracketScope scope;
  scope.bracketed = bracketed;
  std::vector<Event> events;
  if (!walk(list, nullptr, events, scope) || scope.abandoned) return BracketScope{};
  const Resolved first = resolve(events, scope.unpairable_openers, false, scope.raw_brackets);
  for (const auto& [opener, closer] : first.pairs) {
    if (opener.parent != closer.parent && !scope.raw_brackets.contains(opener.key())) {
      scope.unpairable_openers.insert(opener.key());
    }
  }
  const Resolved second = resolve(events, scope.unpairable_openers, true, scope.raw_brackets);
  BracketKeySet paired_closers;
  for (const auto& [opener, closer] : second.pairs) {
    paired_closers.insert(closer.key());
    scope.partners[closer.key()] = opener.key();
    if (scope.comment_closers.contains(closer.key())) scope.comment_openers.insert(opener.key());
    const bool raw =
        scope.raw_brackets.contains(opener.key()) || scope.raw_brackets.contains(closer.key());
    if (opener.parent == closer.parent || raw) {
      scope.local_closers.insert(closer.key());
    } else {
      scope.crossing_closers.insert(closer.key());
    }
  }
  for (const Event& event : events) {
    if (!event.is_open && !paired_closers.contains(event.key())) {
      scope.unmatched_closers.insert(event.key());
    }
  }
  scope.prepared = true;
  return scope;
}

}  // namespace bracket_scope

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

bool caret_needs_its_escape(std::string_view text, std::size_t pos, uint32_t flags, bool unclosed) {
  // Bit 0: inside an inline note; bit 8: a bracketed construct follows the text.
  if (flags & (1u << 0)) return false;
  if (pos >= text.size() || text[pos] != '[') return (flags & (1u << 8)) != 0;
  const auto bracketed = parse::read_bracketed(text, pos);
  if (!bracketed) return unclosed;
  return !unicode::trim_white_space(bracketed->first).empty();
}

}  // namespace tovel::render_tovel
