#include "includes/expand.h"

#include <fmt/format.h>

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "includes/footnote_merge.h"
#include "includes/state.h"
#include "passes/include_directives.h"
#include "passes/slug.h"
#include "render/plain_flatten.h"

namespace tovel::includes {

namespace {

// One level deeper for the length of a descent.
class Deeper {
 public:
  explicit Deeper(State& state) : state_(state) { ++state_.nesting; }
  ~Deeper() { --state_.nesting; }
  Deeper(const Deeper&) = delete;
  Deeper& operator=(const Deeper&) = delete;

 private:
  State& state_;
};

void expand_blocks_below(ast::BlockList& blocks, State& state) {
  Deeper deeper(state);
  expand_blocks(blocks, state);
}

void expand_inlines_below(ast::InlineList& inlines, State& state) {
  Deeper deeper(state);
  expand_inlines(inlines, state);
}

std::string joined_text(std::span<const ast::InlineNode> run) {
  std::string joined;
  for (const ast::InlineNode& node : run) joined += passes::run_node_text(node);
  return joined;
}

void warn_option_error(const ParsedOptions& parsed, State& state) {
  if (const auto* unknown = std::get_if<UnknownOption>(&parsed)) {
    state.warn(IncludeRule::UnknownOption,
               fmt::format("Unknown include option \"{}\".", unknown->token));
  } else if (const auto* second = std::get_if<SecondSection>(&parsed)) {
    state.warn(IncludeRule::SelectionConflict,
               fmt::format("Include directive cannot name two sections: \"{}\".", second->token));
  }
}

// One inline include found in a run: where its directive stands in the joined text, and what
// replaces it.
struct Piece {
  std::size_t start = 0;
  std::size_t end = 0;
  ast::InlineList inlines;
};

// The inline include of one directive: the inlines that replace it, or none.
[[gnu::noinline]] std::optional<ast::InlineList> include_inline(const Directive& directive,
                                                                State& state) {
  state.open_reservations();
  std::optional<ExpandedChild> child = expand_child(directive, state, true);
  if (!child) {
    state.rollback_reservations();
    return std::nullopt;
  }
  if (child->blocks.empty()) {
    merge_footnotes(std::move(child->footnotes), child->blocks, state, child->id);
    state.commit_reservations();
    return ast::InlineList{};
  }
  if (child->blocks.size() == 1 && std::holds_alternative<ast::Paragraph>(child->blocks[0])) {
    merge_footnotes(std::move(child->footnotes), child->blocks, state, child->id);
    state.commit_reservations();
    return std::move(std::get<ast::Paragraph>(child->blocks[0]).children);
  }
  state.warn(IncludeRule::BlockInInline,
             fmt::format("Inline include \"{}\" resolved to block content.", directive.target));
  state.rollback_reservations();
  return std::nullopt;
}

// The run with its inline includes in place, or none when none was made.
std::optional<ast::InlineList> expand_run_text(std::span<const ast::InlineNode> run,
                                               std::string_view joined,
                                               passes::DirectiveReader& reader, State& state) {
  const passes::RunSlicer slicer(run);
  std::vector<Piece> pieces;
  std::size_t p = joined.find("{{");
  while (p != std::string_view::npos) {
    std::optional<passes::DirectiveMatch> match = reader.match_at(p);
    // A match cut through a node kept whole (the "{" of an escaped brace) is no directive.
    if (!match || slicer.splits_whole_node_at(p) || slicer.splits_whole_node_at(match->end)) {
      p = joined.find("{{", p + 2);
      continue;
    }
    const std::size_t end = match->end;
    const ParsedOptions parsed = parse_options(std::move(*match));
    if (const auto* directive = std::get_if<Directive>(&parsed)) {
      if (std::optional<ast::InlineList> inlines = include_inline(*directive, state)) {
        pieces.push_back(Piece{p, end, std::move(*inlines)});
      }
    } else {
      warn_option_error(parsed, state);
    }
    p = joined.find("{{", end);
  }
  if (pieces.empty()) return std::nullopt;

  std::vector<std::pair<ast::InlineNode, bool>> working;
  std::size_t previous = 0;
  const auto host = [&](std::size_t from, std::size_t to) {
    if (from >= to) return;
    for (ast::InlineNode& node : slicer.slice(from, to))
      working.emplace_back(std::move(node), true);
  };
  for (Piece& piece : pieces) {
    host(previous, piece.start);
    for (ast::InlineNode& node : piece.inlines) working.emplace_back(std::move(node), false);
    previous = piece.end;
  }
  host(previous, joined.size());
  return coalesce_text(std::move(working));
}

std::optional<ast::InlineList> expand_run(std::span<const ast::InlineNode> run, State& state) {
  const std::string joined = joined_text(run);
  if (joined.find("{{") == std::string::npos) return std::nullopt;
  passes::DirectiveReader reader(joined);
  return expand_run_text(run, joined, reader, state);
}

// The inline lists below one inline node.
[[gnu::noinline]] void expand_inline_children(ast::InlineNode& node, State& state) {
  using namespace ast;
  if (auto* emphasis = std::get_if<Emphasis>(&node))
    return expand_inlines_below(emphasis->children, state);
  if (auto* span = std::get_if<Span>(&node)) return expand_inlines_below(span->children, state);
  if (auto* link = std::get_if<Link>(&node)) return expand_inlines_below(link->children, state);
  if (auto* insert = std::get_if<CriticInsert>(&node)) {
    return expand_inlines_below(insert->children, state);
  }
  if (auto* remove = std::get_if<CriticDelete>(&node)) {
    return expand_inlines_below(remove->children, state);
  }
  if (auto* extension = std::get_if<InlineExtension>(&node)) {
    return expand_inlines_below(extension->content, state);
  }
  if (auto* substitute = std::get_if<CriticSubstitute>(&node)) {
    expand_inlines_below(substitute->old, state);
    return expand_inlines_below(substitute->new_, state);
  }
  if (auto* note = std::get_if<Footnote>(&node)) {
    if (note->inline_) expand_inlines_below(*note->inline_, state);
    return;
  }
  if (auto* ruby = std::get_if<Ruby>(&node)) {
    for (RubyPair& pair : ruby->pairs) {
      expand_inlines_below(pair.base, state);
      expand_inlines_below(pair.annotation, state);
    }
    return;
  }
  if (auto* group = std::get_if<CitationGroup>(&node)) {
    for (Citation& citation : group->items) {
      if (citation.prefix) expand_inlines_below(*citation.prefix, state);
      if (citation.locator) expand_inlines_below(*citation.locator, state);
      if (citation.suffix) expand_inlines_below(*citation.suffix, state);
    }
  }
}

std::string heading_slug(const ast::InlineList& inlines) {
  return passes::slugify_parse(render::plain_inlines_typography_at(inlines, 0, 0), false, 0);
}

void expand_heading(ast::Heading& heading, State& state) {
  // An id the parser derived from the text follows the text; any other id stays.
  bool follows_text = false;
  if (heading.attrs && heading.attrs->id) {
    follows_text = *heading.attrs->id == heading_slug(heading.children);
  }
  expand_inlines_below(heading.children, state);
  if (follows_text) {
    std::string slug = heading_slug(heading.children);
    if (slug != *heading.attrs->id) heading.attrs->id = std::move(slug);
  }
  state.heading_level = heading.level;
}

void expand_table(ast::Table& table, State& state) {
  if (table.caption) expand_inlines_below(*table.caption, state);
  for (ast::TableRow& row : table.rows) {
    for (ast::TableCell& cell : row.cells) {
      expand_inlines_below(cell.children, state);
      if (cell.blocks) expand_blocks_below(*cell.blocks, state);
    }
  }
}

// Every block kind but the paragraph.
[[gnu::noinline]] void expand_block(ast::BlockNode& block, State& state) {
  using namespace ast;
  if (auto* heading = std::get_if<Heading>(&block)) return expand_heading(*heading, state);
  if (auto* list = std::get_if<List>(&block)) {
    for (ListItem& item : list->items) expand_blocks_below(item.children, state);
    return;
  }
  if (auto* quote = std::get_if<BlockQuote>(&block)) {
    return expand_blocks_below(quote->children, state);
  }
  if (auto* div = std::get_if<Div>(&block)) return expand_blocks_below(div->children, state);
  if (auto* section = std::get_if<Section>(&block)) {
    return expand_blocks_below(section->children, state);
  }
  if (auto* admonition = std::get_if<Admonition>(&block)) {
    return expand_blocks_below(admonition->children, state);
  }
  if (auto* directive = std::get_if<ast::Directive>(&block)) {
    return expand_blocks_below(directive->children, state);
  }
  if (auto* table = std::get_if<Table>(&block)) return expand_table(*table, state);
  if (auto* definitions = std::get_if<DefinitionList>(&block)) {
    for (DefinitionItem& item : definitions->items) {
      for (DefinitionDef& definition : item.definitions) {
        expand_blocks_below(definition.children, state);
      }
    }
    return;
  }
  if (auto* figure = std::get_if<Figure>(&block)) {
    if (FigureTarget* target = figure->target.get()) {
      if (auto* quote = std::get_if<BlockQuote>(target)) {
        expand_blocks_below(quote->children, state);
      } else if (auto* inner = std::get_if<Table>(target)) {
        expand_table(*inner, state);
      } else if (auto* paragraph = std::get_if<Paragraph>(target)) {
        expand_inlines_below(paragraph->children, state);
      }
    }
    expand_inlines_below(figure->caption, state);
  }
  // Code blocks, line blocks, figure groups, definitions of every kind, raw blocks, comments,
  // block extensions, extension containers, images and breaks hold no directive.
}

// A block include: the blocks that replace the paragraph, or none.
[[gnu::noinline]] std::optional<ast::BlockList> include_block(ast::Paragraph& paragraph,
                                                              const Directive& directive,
                                                              State& state) {
  // The paragraph's own id passes to what replaces it, when the paragraph belongs to the
  // include being expanded.
  std::optional<std::string> kept_id;
  if (paragraph.attrs && paragraph.attrs->id) {
    const auto reserved = state.reserved_ids.find(*paragraph.attrs->id);
    if (reserved != state.reserved_ids.end() && reserved->second.owner == state.current_ordinal) {
      kept_id = *paragraph.attrs->id;
      state.release_one(*kept_id);
    }
  }
  state.open_reservations();
  std::optional<ExpandedChild> child = expand_child(directive, state, false);
  if (!child) {
    state.rollback_reservations();
    if (kept_id) state.reserve_id(*kept_id, state.current_ordinal);
    return std::nullopt;
  }
  merge_footnotes(std::move(child->footnotes), child->blocks, state, child->id);
  state.commit_reservations();
  return std::move(child->blocks);
}

bool brace_wrapped(std::string_view joined) {
  const std::string_view trimmed = unicode::trim_white_space(joined);
  if (trimmed.size() < 4 || !trimmed.starts_with("{{") || !trimmed.ends_with("}}")) return false;
  return trimmed.substr(2, trimmed.size() - 4).find_first_of("{}") == std::string_view::npos;
}

// The directive test of a paragraph: the blocks of a block include, or none when the paragraph
// stays (its running text expanded).
[[gnu::noinline]] std::optional<ast::BlockList> expand_paragraph(ast::Paragraph& paragraph,
                                                                 State& state) {
  for (const ast::InlineNode& node : paragraph.children) {
    if (!passes::is_text_like(node)) {
      expand_inlines_below(paragraph.children, state);
      return std::nullopt;
    }
  }
  const std::string joined = joined_text(paragraph.children);
  if (joined.find("{{") == std::string::npos) return std::nullopt;
  passes::DirectiveReader reader(joined);
  if (std::optional<passes::DirectiveMatch> match = reader.match_at(0);
      match && match->end == joined.size()) {
    ParsedOptions parsed = parse_options(std::move(*match));
    if (const auto* directive = std::get_if<Directive>(&parsed)) {
      return include_block(paragraph, *directive, state);
    }
    if (!std::holds_alternative<NotADirective>(parsed)) {
      warn_option_error(parsed, state);
      return std::nullopt;
    }
  }
  // A brace-wrapped text that is no valid directive stays as written.
  if (brace_wrapped(joined)) return std::nullopt;
  // The paragraph is one run: its text is read again with the same reader.
  Deeper deeper(state);
  if (auto expanded = expand_run_text(paragraph.children, joined, reader, state)) {
    paragraph.children = std::move(*expanded);
  }
  return std::nullopt;
}

}  // namespace

void expand_blocks(ast::BlockList& blocks, State& state) {
  const std::int64_t saved_level = state.heading_level;
  // Rebuilt only once a block include replaces a paragraph, so that a list with many includes
  // is rebuilt once rather than shifted at each.
  ast::BlockList rebuilt;
  bool rebuilding = false;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    ast::BlockNode& block = blocks[i];
    if (auto* paragraph = std::get_if<ast::Paragraph>(&block)) {
      if (std::optional<ast::BlockList> included = expand_paragraph(*paragraph, state)) {
        if (!rebuilding) {
          rebuilding = true;
          rebuilt.reserve(blocks.size() + included->size());
          for (std::size_t j = 0; j < i; ++j) rebuilt.push_back(std::move(blocks[j]));
        }
        for (ast::BlockNode& inserted : *included) {
          if (const auto* heading = std::get_if<ast::Heading>(&inserted)) {
            state.heading_level = heading->level;
          }
          rebuilt.push_back(std::move(inserted));
        }
        continue;
      }
    } else {
      expand_block(block, state);
    }
    if (rebuilding) rebuilt.push_back(std::move(block));
  }
  if (rebuilding) blocks = std::move(rebuilt);
  state.heading_level = saved_level;
}

void expand_inlines(ast::InlineList& inlines, State& state) {
  ast::InlineList rebuilt;
  bool rebuilding = false;
  std::size_t i = 0;
  while (i < inlines.size()) {
    if (!passes::is_text_like(inlines[i])) {
      expand_inline_children(inlines[i], state);
      if (rebuilding) rebuilt.push_back(std::move(inlines[i]));
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < inlines.size() && passes::is_text_like(inlines[end])) ++end;
    const std::span<const ast::InlineNode> run(inlines.data() + i, end - i);
    std::optional<ast::InlineList> expanded = expand_run(run, state);
    if (expanded && !rebuilding) {
      rebuilding = true;
      for (std::size_t j = 0; j < i; ++j) rebuilt.push_back(std::move(inlines[j]));
    }
    if (expanded) {
      for (ast::InlineNode& node : *expanded) rebuilt.push_back(std::move(node));
    } else if (rebuilding) {
      for (std::size_t j = i; j < end; ++j) rebuilt.push_back(std::move(inlines[j]));
    }
    i = end;
  }
  if (rebuilding) inlines = std::move(rebuilt);
}

ast::InlineList coalesce_text(std::vector<std::pair<ast::InlineNode, bool>> working) {
  ast::InlineList out;
  out.reserve(working.size());
  std::vector<std::pair<ast::InlineNode, bool>*> pending;
  const auto flush = [&] {
    if (pending.size() <= 1) {
      for (auto* entry : pending) out.push_back(std::move(entry->first));
      pending.clear();
      return;
    }
    ast::Text merged;
    const ast::Pos* first = nullptr;
    const ast::Pos* last = nullptr;
    for (auto* entry : pending) {
      const ast::Text& text = std::get<ast::Text>(entry->first);
      merged.value += text.value;
      if (entry->second && text.pos) {
        if (first == nullptr) first = text.pos.get();
        last = text.pos.get();
      }
    }
    if (first != nullptr) {
      ast::Pos pos = *first;
      pos.end_line = last->end_line;
      pos.end_column = last->end_column;
      pos.end_offset = last->end_offset;
      merged.pos = std::move(pos);
    }
    out.push_back(std::move(merged));
    pending.clear();
  };
  for (auto& entry : working) {
    if (std::holds_alternative<ast::Text>(entry.first)) {
      pending.push_back(&entry);
      continue;
    }
    flush();
    out.push_back(std::move(entry.first));
  }
  flush();
  return out;
}

}  // namespace tovel::includes
