/*
 * Reworks runs of inline nodes: each pass takes a list by value, edits it and hands it back. White
 * space inside text is collapsed, neighbouring texts are joined, and blanks at the inner edges of
 * links and spans are lifted out. The lifting pass works from the inside outwards, because what
 * leaves a nested node becomes an edge of the node around it. The trimming pass works from the
 * outside inwards, because an inner edge may be cut only when something beside the node already
 * separates it. No state is kept between calls.
 */
#include "import/html/run_passes.h"

#include <array>

#include "import/html/block_mapping.h"

namespace tovel::html_import {
namespace {

bool collapsible(char c) { return c == ' ' || c == '\n' || c == '\f' || c == '\r'; }
bool ascii_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool space_or_tab(char c) { return c == ' ' || c == '\t'; }

bool is_ascii_ws_only(std::string_view text) {
  for (char c : text) {
    if (!ascii_ws(c)) return false;
  }
  return true;
}

const ast::Text* as_text(const ast::InlineNode& node) { return std::get_if<ast::Text>(&node); }
ast::Text* as_text(ast::InlineNode& node) { return std::get_if<ast::Text>(&node); }

// The children of the node kinds the edge passes look into, or null.
ast::InlineList* children_of(ast::InlineNode& node, bool with_critic) {
  if (auto* emphasis = std::get_if<ast::Emphasis>(&node)) return &emphasis->children;
  if (auto* span = std::get_if<ast::Span>(&node)) return &span->children;
  if (auto* link = std::get_if<ast::Link>(&node)) return &link->children;
  // The hoisting pass asks with true to reach the children of a node it opens, but with false when
  // it peeks at neighbours, so a critic node beside a gap is not searched for a blank.
  if (with_critic) {
    if (auto* insert = std::get_if<ast::CriticInsert>(&node)) return &insert->children;
    if (auto* remove = std::get_if<ast::CriticDelete>(&node)) return &remove->children;
  }
  return nullptr;
}

const ast::InlineList* children_of(const ast::InlineNode& node, bool with_critic) {
  // The cast only lets both overloads share one body; the result goes back to const and nothing is
  // written through it.
  return children_of(const_cast<ast::InlineNode&>(node), with_critic);
}

ast::InlineList* formatting_children(ast::InlineNode& node) {
  if (auto* emphasis = std::get_if<ast::Emphasis>(&node)) return &emphasis->children;
  if (auto* insert = std::get_if<ast::CriticInsert>(&node)) return &insert->children;
  if (auto* remove = std::get_if<ast::CriticDelete>(&node)) return &remove->children;
  return nullptr;
}

// The deepest last node, following the last child of containers while they have children.
const ast::InlineNode* deepest_last(const ast::InlineNode* node, bool with_critic) {
  while (node != nullptr) {
    const ast::InlineList* children = children_of(*node, with_critic);
    if (children == nullptr || children->empty()) return node;
    node = &children->back();
  }
  return node;
}

// The mirror of `deepest_last` along first children, without critic nodes. A container without
// children is itself the answer, so it never passes for a text that starts with a blank.
const ast::InlineNode* deepest_first(const ast::InlineNode* node) {
  while (node != nullptr) {
    const ast::InlineList* children = children_of(*node, false);
    if (children == nullptr || children->empty()) return node;
    node = &children->front();
  }
  return node;
}

bool text_ends_in_blank(const ast::InlineNode* node) {
  const ast::Text* text = node != nullptr ? as_text(*node) : nullptr;
  return text != nullptr && !text->value.empty() && space_or_tab(text->value.back());
}

bool text_starts_with_blank(const ast::InlineNode* node) {
  const ast::Text* text = node != nullptr ? as_text(*node) : nullptr;
  return text != nullptr && !text->value.empty() && space_or_tab(text->value.front());
}

// Takes the spaces and tabs at the edges of an opened node's children; tells which edges had
// some.
std::pair<bool, bool> hoist(ast::InlineList& children) {
  // Children that are nothing but white space stay where they are: a link holding just "  " gives
  // {false, false} and keeps its text.
  bool all_blank = true;
  for (const ast::InlineNode& child : children) {
    const ast::Text* text = as_text(child);
    if (text == nullptr || text->value.empty() || !is_ascii_ws_only(text->value)) {
      all_blank = false;
      break;
    }
  }
  if (children.empty() || all_blank) return {false, false};
  bool lead = false;
  bool trail = false;
  if (ast::Text* first = as_text(children.front());
      first != nullptr && !first->value.empty() && space_or_tab(first->value.front())) {
    std::size_t keep = first->value.find_first_not_of(" \t");
    // For " \tfoo" `keep` is 2 and "foo" remains. A first text of blanks alone is erased whole and
    // its node removed, which happens when other nodes follow it.
    first->value.erase(0, keep == std::string::npos ? first->value.size() : keep);
    if (first->value.empty()) children.erase(children.begin());
    lead = true;
  }
  if (!children.empty()) {
    if (ast::Text* last = as_text(children.back());
        last != nullptr && !last->value.empty() && space_or_tab(last->value.back())) {
      std::size_t keep = last->value.find_last_not_of(" \t");
      last->value.erase(keep == std::string::npos ? 0 : keep + 1);
      if (last->value.empty()) children.pop_back();
      trail = true;
    }
  }
  return {lead, trail};
}

// An emptied text is removed and the next one looked at, so white space spread over several texts
// goes as well. The loop stops at a node that is not a text; a run of white texts ends up empty.
void trim_text_start(ast::InlineList& run) {
  while (!run.empty()) {
    ast::Text* text = as_text(run.front());
    if (text == nullptr) return;
    std::size_t keep = 0;
    while (keep < text->value.size() && ascii_ws(text->value[keep])) ++keep;
    text->value.erase(0, keep);
    if (!text->value.empty()) return;
    run.erase(run.begin());
  }
}

void trim_text_end(ast::InlineList& run) {
  while (!run.empty()) {
    ast::Text* text = as_text(run.back());
    if (text == nullptr) return;
    std::size_t keep = text->value.size();
    while (keep > 0 && ascii_ws(text->value[keep - 1])) --keep;
    text->value.erase(keep);
    if (!text->value.empty()) return;
    run.pop_back();
  }
}

// Every child a `Text` of ASCII white space (an empty one too).
bool only_white_texts(const ast::InlineList& children) {
  for (const ast::InlineNode& child : children) {
    const ast::Text* text = as_text(child);
    if (text == nullptr || !is_ascii_ws_only(text->value)) return false;
  }
  return true;
}

// The previous node ends in white space as `trim_formatting_edges` reads it: a hard break, or a
// non-empty text ending in a space or tab found through the last children of containers (a
// container without children, or a hard break met inside one, does not count).
bool previous_allows_trim(const ast::InlineNode& previous) {
  if (std::holds_alternative<ast::HardBreak>(previous)) return true;
  const ast::InlineNode* last = deepest_last(&previous, true);
  return text_ends_in_blank(last);
}

// Looks at the next node itself and not into containers, unlike the check on the previous side: a
// link whose text starts with a space does not count.
bool next_allows_trim(const ast::InlineNode& next) {
  return std::holds_alternative<ast::HardBreak>(next) || text_starts_with_blank(&next);
}

}  // namespace

bool is_formatting_span(const ast::InlineNode& node) {
  return std::holds_alternative<ast::Emphasis>(node) ||
         std::holds_alternative<ast::CriticInsert>(node) ||
         std::holds_alternative<ast::CriticDelete>(node);
}

// The words are joined by single spaces first, and the outer spaces are then put back from the
// first and last characters: "\n a  b " becomes "a b" and then " a b ".
std::string collapse(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  bool any_piece = false;
  while (i < text.size()) {
    while (i < text.size() && collapsible(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !collapsible(text[i])) ++i;
    if (i > start) {
      if (any_piece) out.push_back(' ');
      out.append(text.substr(start, i - start));
      any_piece = true;
    }
  }
  // An empty view gives an empty string here, which also keeps `front()` and `back()` below off an
  // empty view.
  if (!any_piece) return text.empty() ? std::string() : std::string(" ");
  std::string result;
  result.reserve(out.size() + 2);
  if (collapsible(text.front())) result.push_back(' ');
  result += out;
  if (collapsible(text.back())) result.push_back(' ');
  return result;
}

ast::InlineList coalesce(ast::InlineList run) {
  ast::InlineList out;
  out.reserve(run.size());
  for (ast::InlineNode& node : run) {
    ast::Text* text = as_text(node);
    ast::Text* previous = out.empty() ? nullptr : as_text(out.back());
    if (text != nullptr && previous != nullptr) {
      previous->value += text->value;
      continue;
    }
    out.push_back(std::move(node));
  }
  return out;
}

// At the top level, with `inside_span` false, links and spans are opened; below them, formatting
// spans are. The texts "a" and "c" around a link holding " b " become "a", " ", link "b", " ",
// "c".
ast::InlineList hoist_nested_edge_space(ast::InlineList run, bool inside_span) {
  ast::InlineList out;
  out.reserve(run.size());
  bool pending = false;
  for (ast::InlineNode& node : run) {
    bool opened = inside_span ? is_formatting_span(node)
                              : std::holds_alternative<ast::Link>(node) ||
                                    std::holds_alternative<ast::Span>(node);
    bool lead = false;
    bool trail = false;
    if (opened) {
      // `children_of` covers each kind that `opened` admits, so the pointer can be used unchecked.
      // A formatting kind added to `is_formatting_span` must be added there too.
      ast::InlineList* children = children_of(node, true);
      *children = coalesce(hoist_nested_edge_space(std::move(*children), true));
      std::tie(lead, trail) = hoist(*children);
    }
    if (pending || lead) {
      // A gap behind the previous node and one in front of this node share one space, and none is
      // added where the output already ends in a blank. The start of this node is consulted only
      // without `lead`, since with it the blank there has just been taken away.
      bool skip = text_ends_in_blank(out.empty() ? nullptr : deepest_last(&out.back(), false));
      if (!skip && !lead) skip = text_starts_with_blank(deepest_first(&node));
      if (!skip) out.push_back(ast::Text{" "});
    }
    out.push_back(std::move(node));
    pending = trail;
  }
  if (pending) out.push_back(ast::Text{" "});
  return out;
}

ast::InlineList trim_formatting_edges(ast::InlineList run, bool trim_start, bool trim_end) {
  // The run's own edges go first, because this can remove nodes and the loop below reads
  // neighbours by index.
  if (trim_start) trim_text_start(run);
  if (trim_end) trim_text_end(run);
  for (std::size_t i = 0; i < run.size(); ++i) {
    ast::InlineList* children = formatting_children(run[i]);
    if (children == nullptr || children->empty() || only_white_texts(*children)) continue;
    // The previous node has been trimmed by now. For emphasis "a " followed by emphasis " b", the
    // first keeps its blank because the next node is not a text; the second then sees that blank
    // and loses its own, so one remains.
    bool start = i == 0 ? trim_start : previous_allows_trim(run[i - 1]);
    bool end = i + 1 == run.size() ? trim_end : next_allows_trim(run[i + 1]);
    *children = trim_formatting_edges(std::move(*children), start, end);
  }
  return run;
}

bool is_flattened_block(const html5::Node* node) {
  const html5::Element* element = node != nullptr ? node->as_element() : nullptr;
  if (element == nullptr) return false;
  static constexpr std::array<std::string_view, 8> kFlattened = {
      "figcaption", "caption", "li", "dt", "dd", "td", "th", "tr"};
  std::string_view name = element->local_name();
  for (std::string_view flattened : kFlattened) {
    if (name == flattened) return true;
  }
  return is_block_tag_name(name);
}

}  // namespace tovel::html_import
