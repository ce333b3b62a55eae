#include "render/tovel/inert_directives.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "model/walk.h"
#include "passes/include_directives.h"

namespace tovel::render_tovel::inert_directives {

namespace {

// The lists the include expansion reads directives from: everything the walk offers but the
// parts the expansion passes over.
constexpr walk::WalkFilter kExpandedLists =
    walk::WalkFilter{}
        .leave_out<ast::Admonition>({walk::ListTag::Title})
        .leave_out<ast::Directive>({walk::ListTag::Title})
        .leave_out<ast::Table>({walk::ListTag::ShortCaption})
        .leave_out<ast::Figure>({walk::ListTag::ShortCaption})
        .leave_out<ast::DefinitionItem>({walk::ListTag::ItemTerms})
        .leave_out<ast::LineBlock>()
        .leave_out<ast::FigureGroup>()
        .leave_out<ast::ExtensionContainer>()
        .leave_out<ast::BlockExtension>()
        .leave_out<ast::CitationDefinition>();

// One brace to escape: the index of its `Text` node in the list and its byte in the text.
struct Opener {
  std::size_t node = 0;
  std::size_t byte = 0;
};

bool holds_brace(const ast::InlineNode& node) {
  const auto* text = std::get_if<ast::Text>(&node);
  return text != nullptr && text->value.find('{') != std::string::npos;
}

// The braces to escape in one list, in order. Directives are read from runs of text-like
// nodes, so each run is joined as the expansion joins it; a brace that already stands in an
// escaped text (its "\{" starts no directive) needs nothing.
std::vector<Opener> openers_of(std::span<const ast::InlineNode> list) {
  std::vector<Opener> openers;
  if (std::none_of(list.begin(), list.end(), holds_brace)) return openers;
  std::string joined;
  std::vector<std::size_t> starts;
  std::size_t i = 0;
  while (i < list.size()) {
    if (!passes::is_text_like(list[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    bool braced = false;
    while (end < list.size() && passes::is_text_like(list[end])) {
      braced = braced || holds_brace(list[end]);
      ++end;
    }
    if (braced) {
      joined.clear();
      starts.clear();
      for (std::size_t k = i; k < end; ++k) {
        starts.push_back(joined.size());
        joined += passes::run_node_text(list[k]);
      }
      for (const std::size_t p : passes::directive_openers(joined)) {
        // The node whose text holds byte p: the last one starting at or before it.
        const auto after = std::upper_bound(starts.begin(), starts.end(), p);
        const std::size_t k = static_cast<std::size_t>(after - starts.begin()) - 1;
        if (std::holds_alternative<ast::Text>(list[i + k])) {
          openers.push_back({i + k, p - starts[k]});
        }
      }
    }
    i = end;
  }
  return openers;
}

// The list with each brace of `openers` cut out of its text into an escaped text.
void escape_in_list(ast::InlineList& list, const std::vector<Opener>& openers) {
  ast::InlineList rebuilt;
  rebuilt.reserve(list.size() + 2 * openers.size());
  std::size_t next = 0;
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (next == openers.size() || openers[next].node != k) {
      rebuilt.push_back(std::move(list[k]));
      continue;
    }
    const ast::Text& text = std::get<ast::Text>(list[k]);
    std::size_t from = 0;
    for (; next < openers.size() && openers[next].node == k; ++next) {
      const std::size_t at = openers[next].byte;
      if (at > from) rebuilt.push_back(ast::Text{text.value.substr(from, at - from), text.pos});
      rebuilt.push_back(ast::EscapedText{"{", {}});
      from = at + 1;
    }
    if (from < text.value.size()) rebuilt.push_back(ast::Text{text.value.substr(from), text.pos});
  }
  list = std::move(rebuilt);
}

}  // namespace

bool document_needs(const ast::Document& document) {
  walk::TreeWalk walk(document, walk::FootnoteBodies::Included, {.filter = &kExpandedLists});
  while (const walk::WalkEvent* event = walk.next()) {
    if (event->step == walk::Step::EnterList && event->holds_inlines() &&
        !openers_of(event->inlines()).empty()) {
      return true;
    }
  }
  return false;
}

void escape_openers(ast::Document& document) {
  // Each list is rebuilt at its ExitList, when the lists below it are done.
  walk::MutableTreeWalk walk(document, walk::FootnoteBodies::Included,
                             {.filter = &kExpandedLists});
  while (const walk::MutableWalkEvent* event = walk.next()) {
    if (event->step != walk::Step::ExitList) continue;
    ast::InlineList* list = event->inline_vector();
    if (list == nullptr) continue;
    const std::vector<Opener> openers = openers_of(*list);
    if (!openers.empty()) escape_in_list(*list, openers);
  }
}

std::string with_escaped_openers(std::string_view text) {
  const std::vector<std::size_t> openers = passes::directive_openers(text);
  std::string out;
  out.reserve(text.size() + openers.size());
  std::size_t from = 0;
  for (const std::size_t at : openers) {
    out.append(text.substr(from, at - from));
    out += '\\';
    from = at;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace tovel::render_tovel::inert_directives
