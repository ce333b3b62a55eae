/*
 * Walks a parsed tree and splices included content in where the directives stand. Block lists and
 * inline lists are walked by two steps that call each other through the helpers for single nodes,
 * and `expand_paragraph` chooses between a block include and includes in running text. Both ways
 * call `expand_child` inside a reservation frame, merge the footnotes it brings and commit, or
 * roll back when the include fails. An empty optional means "nothing replaced", so the caller
 * keeps the nodes it has. Nesting, heading level, reserved ids and warnings travel in the shared
 * `State`, so the order of the walk matters.
 */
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
#include "common/plain_flatten.h"

namespace tovel::includes {

namespace {

// Where a list lies relative to the place that walks it: the list of the place itself (a body,
// a fragment), or one level below it (the children of a block or inline node).
enum class Level : std::uint8_t { Here, Below };

// Declared ahead because the recursion is mutual: the helpers below descend into child lists
// through these two, which in turn call the helpers.
Step<> expand_blocks_at(ast::BlockList& blocks, State& state, Level level);
Step<> expand_inlines_at(ast::InlineList& inlines, State& state, Level level);

// A directive may be spread over several nodes of a run, so it is searched for in this one string.
// Offsets into it are also what the slicer is asked about, so both must come from the same run.
std::string joined_text(std::span<const ast::InlineNode> run) {
  std::string joined;
  for (const ast::InlineNode& node : run) joined += passes::run_node_text(node);
  return joined;
}

// An alternative that is neither of these two errors passes without a warning.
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
  // Half-open byte range in the joined text: in "a {{x}} b" the directive has start 2 and end 7.
  std::size_t start = 0;
  std::size_t end = 0;
  // May be empty, in which case the directive is simply removed.
  ast::InlineList inlines;
};

// The inline include of one directive: the inlines that replace it, or none.
Step<std::optional<ast::InlineList>> include_inline(const Directive& directive, State& state) {
  // The frame must be open before `expand_child`, so that what the child reserves can be undone if
  // the include comes to nothing.
  state.open_reservations();
  std::optional<ExpandedChild> child = co_await expand_child(directive, state, true);
  if (!child) {
    state.rollback_reservations();
    co_return std::nullopt;
  }
  // An empty result is a success, not a failure: the empty list makes the directive vanish, while
  // none would leave it in the text. The file may still have brought footnote definitions, so
  // these are merged all the same.
  if (child->blocks.empty()) {
    merge_footnotes(std::move(child->footnotes), child->blocks, state, child->id);
    state.commit_reservations();
    co_return ast::InlineList{};
  }
  // The shape can be tested only after the nested expansion: a file of one paragraph that is
  // itself a block include may come back as two blocks.
  if (child->blocks.size() == 1 && std::holds_alternative<ast::Paragraph>(child->blocks[0])) {
    // Merged before the children are moved out, because the merge is handed the blocks as well as
    // the definitions.
    merge_footnotes(std::move(child->footnotes), child->blocks, state, child->id);
    state.commit_reservations();
    co_return std::move(std::get<ast::Paragraph>(child->blocks[0]).children);
  }
  state.warn(IncludeRule::BlockInInline,
             fmt::format("Inline include \"{}\" resolved to block content.", directive.target));
  // The child's footnotes are dropped with it, as nothing in the host will refer to them.
  state.rollback_reservations();
  co_return std::nullopt;
}

// The run with its inline includes in place, or none when none was made.
Step<std::optional<ast::InlineList>> expand_run_text(std::span<const ast::InlineNode> run,
                                                     std::string_view joined,
                                                     passes::DirectiveReader& reader,
                                                     State& state) {
  // `run`, `joined` and `reader` must all describe the same text, since offsets found by one are
  // used with the others.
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
    // Read before the match is moved into `parse_options`.
    const std::size_t end = match->end;
    const ParsedOptions parsed = parse_options(std::move(*match));
    if (const auto* directive = std::get_if<Directive>(&parsed)) {
      // A refused include adds no piece, so its directive falls into the host stretch around it
      // and stays as written.
      if (std::optional<ast::InlineList> inlines = co_await include_inline(*directive, state)) {
        pieces.push_back(Piece{p, end, std::move(*inlines)});
      }
    } else {
      warn_option_error(parsed, state);
    }
    // The search goes on behind the directive, whether or not it was expanded. Included text is
    // not searched here, as `expand_child` has already expanded it.
    p = joined.find("{{", end);
  }
  if (pieces.empty()) co_return std::nullopt;

  // The flag is true for nodes of the host and false for included ones; `coalesce_text` takes
  // positions only from the former.
  std::vector<std::pair<ast::InlineNode, bool>> working;
  std::size_t previous = 0;
  const auto host = [&](std::size_t from, std::size_t to) {
    // The stretch is empty when a directive opens or ends the run, or when two directives touch.
    if (from >= to) return;
    for (ast::InlineNode& node : slicer.slice(from, to))
      working.emplace_back(std::move(node), true);
  };
  // With "a {{x}} b" and one piece from 2 to 7, this gives host text 0 to 2, the included inlines,
  // then host text 7 to 9.
  for (Piece& piece : pieces) {
    host(previous, piece.start);
    for (ast::InlineNode& node : piece.inlines) working.emplace_back(std::move(node), false);
    previous = piece.end;
  }
  host(previous, joined.size());
  co_return coalesce_text(std::move(working));
}

Step<std::optional<ast::InlineList>> expand_run(std::span<const ast::InlineNode> run,
                                                State& state) {
  const std::string joined = joined_text(run);
  if (joined.find("{{") == std::string::npos) co_return std::nullopt;
  // The reader and the string live in this step's frame, which stays alive while the awaited step
  // uses them by reference.
  passes::DirectiveReader reader(joined);
  co_return co_await expand_run_text(run, joined, reader, state);
}

// Must name the same kinds as the branches of `expand_inline_children`: a kind left out here is
// not descended into. Asking first spares a step for nodes without inline lists.
bool holds_inline_lists(const ast::InlineNode& node) {
  using namespace ast;
  return std::holds_alternative<Emphasis>(node) || std::holds_alternative<Span>(node) ||
         std::holds_alternative<Link>(node) || std::holds_alternative<CriticInsert>(node) ||
         std::holds_alternative<CriticDelete>(node) ||
         std::holds_alternative<InlineExtension>(node) ||
         std::holds_alternative<CriticSubstitute>(node) || std::holds_alternative<Footnote>(node) ||
         std::holds_alternative<Ruby>(node) || std::holds_alternative<CitationGroup>(node);
}

// The inline lists below one inline node.
Step<> expand_inline_children(ast::InlineNode& node, State& state) {
  using namespace ast;
  if (auto* emphasis = std::get_if<Emphasis>(&node)) {
    co_await expand_inlines_at(emphasis->children, state, Level::Below);
  } else if (auto* span = std::get_if<Span>(&node)) {
    co_await expand_inlines_at(span->children, state, Level::Below);
  } else if (auto* link = std::get_if<Link>(&node)) {
    co_await expand_inlines_at(link->children, state, Level::Below);
  } else if (auto* insert = std::get_if<CriticInsert>(&node)) {
    co_await expand_inlines_at(insert->children, state, Level::Below);
  } else if (auto* remove = std::get_if<CriticDelete>(&node)) {
    co_await expand_inlines_at(remove->children, state, Level::Below);
  } else if (auto* extension = std::get_if<InlineExtension>(&node)) {
    co_await expand_inlines_at(extension->content, state, Level::Below);
  } else if (auto* substitute = std::get_if<CriticSubstitute>(&node)) {
    // The two sides are separate lists, so a directive cannot reach from one into the other.
    co_await expand_inlines_at(substitute->old, state, Level::Below);
    co_await expand_inlines_at(substitute->new_, state, Level::Below);
  } else if (auto* note = std::get_if<Footnote>(&node)) {
    // Only a note written inline has its content here; the bodies of labelled definitions are
    // expanded on their own, as `expand_child` does for an included file.
    if (note->inline_) co_await expand_inlines_at(*note->inline_, state, Level::Below);
  } else if (auto* ruby = std::get_if<Ruby>(&node)) {
    for (RubyPair& pair : ruby->pairs) {
      co_await expand_inlines_at(pair.base, state, Level::Below);
      co_await expand_inlines_at(pair.annotation, state, Level::Below);
    }
  } else if (auto* group = std::get_if<CitationGroup>(&node)) {
    for (Citation& citation : group->items) {
      if (citation.prefix) co_await expand_inlines_at(*citation.prefix, state, Level::Below);
      if (citation.locator) co_await expand_inlines_at(*citation.locator, state, Level::Below);
      if (citation.suffix) co_await expand_inlines_at(*citation.suffix, state, Level::Below);
    }
  }
}

// Used both before and after a heading is expanded, so that the two slugs are made by the same
// rules and can be compared.
std::string heading_slug(const ast::InlineList& inlines) {
  return passes::slugify_parse(common::plain_inlines_typography_at(inlines, Typography::Glyphs, 0),
                               HeadingIdSettings{});
}

Step<> expand_heading(ast::Heading& heading, State& state) {
  // An id the parser derived from the text follows the text; any other id stays.
  bool follows_text = false;
  if (heading.attrs && heading.attrs->id) {
    // Has to be compared before the children change, as afterwards the old text is gone.
    follows_text = *heading.attrs->id == heading_slug(heading.children);
  }
  co_await expand_inlines_at(heading.children, state, Level::Below);
  if (follows_text) {
    std::string slug = heading_slug(heading.children);
    if (slug != *heading.attrs->id) heading.attrs->id = std::move(slug);
  }
  // Includes further down the same list are shifted to lie below this heading. After a level 2
  // heading, a file whose smallest level is 1 gets an automatic shift of 2 - 1 + 1 = 2, so its top
  // headings become level 3.
  state.heading_level = heading.level;
}

// The order, caption first and then cell by cell, decides which include takes the next ordinal and
// which one meets a limit first.
Step<> expand_table(ast::Table& table, State& state) {
  if (table.caption) co_await expand_inlines_at(*table.caption, state, Level::Below);
  for (ast::TableRow& row : table.rows) {
    for (ast::TableCell& cell : row.cells) {
      co_await expand_inlines_at(cell.children, state, Level::Below);
      if (cell.blocks) co_await expand_blocks_at(*cell.blocks, state, Level::Below);
    }
  }
}

// Whether `expand_block` has anything to walk in a block of this kind. Code blocks, line
// blocks, figure groups, definitions of every kind, raw blocks, comments, block extensions,
// extension containers, images and breaks hold no directive.
bool holds_directives(const ast::BlockNode& block) {
  using namespace ast;
  // Must agree with the branches of `expand_block`, or a kind would be skipped or given a step for
  // nothing. `ast::Directive` is written in full to keep it apart from the include `Directive`.
  return std::holds_alternative<Heading>(block) || std::holds_alternative<List>(block) ||
         std::holds_alternative<BlockQuote>(block) || std::holds_alternative<Div>(block) ||
         std::holds_alternative<Section>(block) || std::holds_alternative<Admonition>(block) ||
         std::holds_alternative<ast::Directive>(block) || std::holds_alternative<Table>(block) ||
         std::holds_alternative<DefinitionList>(block) || std::holds_alternative<Figure>(block);
}

// Every block kind but the paragraph.
Step<> expand_block(ast::BlockNode& block, State& state) {
  using namespace ast;
  if (auto* heading = std::get_if<Heading>(&block)) {
    co_await expand_heading(*heading, state);
  } else if (auto* list = std::get_if<List>(&block)) {
    for (ListItem& item : list->items) {
      co_await expand_blocks_at(item.children, state, Level::Below);
    }
  } else if (auto* quote = std::get_if<BlockQuote>(&block)) {
    co_await expand_blocks_at(quote->children, state, Level::Below);
  } else if (auto* div = std::get_if<Div>(&block)) {
    co_await expand_blocks_at(div->children, state, Level::Below);
  } else if (auto* section = std::get_if<Section>(&block)) {
    co_await expand_blocks_at(section->children, state, Level::Below);
  } else if (auto* admonition = std::get_if<Admonition>(&block)) {
    co_await expand_blocks_at(admonition->children, state, Level::Below);
  } else if (auto* directive = std::get_if<ast::Directive>(&block)) {
    co_await expand_blocks_at(directive->children, state, Level::Below);
  } else if (auto* table = std::get_if<Table>(&block)) {
    co_await expand_table(*table, state);
  } else if (auto* definitions = std::get_if<DefinitionList>(&block)) {
    for (DefinitionItem& item : definitions->items) {
      for (DefinitionDef& definition : item.definitions) {
        co_await expand_blocks_at(definition.children, state, Level::Below);
      }
    }
  } else if (auto* figure = std::get_if<Figure>(&block)) {
    // The target may be missing, and kinds other than these three are left as they are.
    if (FigureTarget* target = figure->target.get()) {
      if (auto* inner_quote = std::get_if<BlockQuote>(target)) {
        co_await expand_blocks_at(inner_quote->children, state, Level::Below);
      } else if (auto* inner_table = std::get_if<Table>(target)) {
        co_await expand_table(*inner_table, state);
      } else if (auto* paragraph = std::get_if<Paragraph>(target)) {
        // This goes to the inline walk and not to `expand_paragraph`: the target is a single node,
        // with no list around it that could take several blocks. A directive alone in it is
        // therefore an inline include.
        co_await expand_inlines_at(paragraph->children, state, Level::Below);
      }
    }
    co_await expand_inlines_at(figure->caption, state, Level::Below);
  }
}

// A block include: the blocks that replace the paragraph, or none.
Step<std::optional<ast::BlockList>> include_block(ast::Paragraph& paragraph,
                                                  const Directive& directive, State& state) {
  // The paragraph's own id passes to what replaces it, when the paragraph belongs to the
  // include being expanded.
  std::optional<std::string> kept_id;
  if (paragraph.attrs && paragraph.attrs->id) {
    const auto reserved = state.reserved_ids.find(*paragraph.attrs->id);
    // An id reserved by another include is not this paragraph's to hand on, so it is left alone.
    if (reserved != state.reserved_ids.end() && reserved->second.owner == state.current_ordinal) {
      kept_id = *paragraph.attrs->id;
      // Released before the child is expanded, so that the same id inside the child does not clash
      // with the paragraph about to be replaced.
      state.release_one(*kept_id);
    }
  }
  state.open_reservations();
  std::optional<ExpandedChild> child = co_await expand_child(directive, state, false);
  if (!child) {
    state.rollback_reservations();
    // The paragraph stays after all and needs its id back. This comes after the rollback, so the
    // reservation lies outside the abandoned frame.
    if (kept_id) state.reserve_id(*kept_id, state.current_ordinal);
    co_return std::nullopt;
  }
  merge_footnotes(std::move(child->footnotes), child->blocks, state, child->id);
  state.commit_reservations();
  co_return std::move(child->blocks);
}

bool brace_wrapped(std::string_view joined) {
  const std::string_view trimmed = unicode::trim_white_space(joined);
  // The length test keeps `size() - 4` below from wrapping around.
  if (trimmed.size() < 4 || !trimmed.starts_with("{{") || !trimmed.ends_with("}}")) return false;
  // "{{ a b }}" counts as wrapped, and so does "{{}}". "{{ a }} and {{ b }}" does not, because of
  // the braces in its middle, and goes on to be read for inline includes.
  return trimmed.substr(2, trimmed.size() - 4).find_first_of("{}") == std::string_view::npos;
}

// True for an empty list too; `expand_paragraph` then finds no "{{" in the empty text and stops.
bool all_text_like(const ast::InlineList& inlines) {
  for (const ast::InlineNode& node : inlines) {
    if (!passes::is_text_like(node)) return false;
  }
  return true;
}

// The directive test of a paragraph: the blocks of a block include, or none when the paragraph
// stays (its running text expanded).
Step<std::optional<ast::BlockList>> expand_paragraph(ast::Paragraph& paragraph, State& state) {
  // With an emphasis, a link or the like among its nodes, the paragraph cannot be a block include,
  // so each run of text in it is expanded separately.
  if (!all_text_like(paragraph.children)) {
    co_await expand_inlines_at(paragraph.children, state, Level::Below);
    co_return std::nullopt;
  }
  const std::string joined = joined_text(paragraph.children);
  if (joined.find("{{") == std::string::npos) co_return std::nullopt;
  passes::DirectiveReader reader(joined);
  // The match must cover the whole text: "{{ a }} more" matches at 0 but ends too early, and is
  // handled as running text below.
  if (std::optional<passes::DirectiveMatch> match = reader.match_at(0);
      match && match->end == joined.size()) {
    const ParsedOptions parsed = parse_options(std::move(*match));
    if (const auto* directive = std::get_if<Directive>(&parsed)) {
      // Returned even when the include was refused, so that the same directive is not tried again
      // as an inline one.
      co_return co_await include_block(paragraph, *directive, state);
    }
    // Leaving here keeps the second reading below from giving the same warning twice.
    if (!std::holds_alternative<NotADirective>(parsed)) {
      warn_option_error(parsed, state);
      co_return std::nullopt;
    }
  }
  // A brace-wrapped text that is no valid directive stays as written.
  if (brace_wrapped(joined)) co_return std::nullopt;
  // The paragraph is one run: its text is read again with the same reader.
  ++state.nesting;
  // This path does not pass through `expand_inlines_at`, so the inline level is counted by hand
  // around the call.
  std::optional<ast::InlineList> expanded =
      co_await expand_run_text(paragraph.children, joined, reader, state);
  --state.nesting;
  if (expanded) paragraph.children = std::move(*expanded);
  co_return std::nullopt;
}

Step<> expand_blocks_at(ast::BlockList& blocks, State& state, Level level) {
  if (level == Level::Below) ++state.nesting;
  // Headings met in this list raise or lower the level for its later blocks only; the place around
  // the list gets its own level back at the end.
  const std::int64_t saved_level = state.heading_level;
  // Rebuilt only once a block include replaces a paragraph, so that a list with many includes
  // is rebuilt once rather than shifted at each.
  ast::BlockList rebuilt;
  bool rebuilding = false;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // `blocks` is not resized inside the loop, so the reference stays valid across the awaited
    // steps.
    ast::BlockNode& block = blocks[i];
    if (auto* paragraph = std::get_if<ast::Paragraph>(&block)) {
      // An empty list counts as a replacement as well: the paragraph goes and nothing takes its
      // place.
      if (std::optional<ast::BlockList> included = co_await expand_paragraph(*paragraph, state)) {
        if (!rebuilding) {
          rebuilding = true;
          rebuilt.reserve(blocks.size() + included->size());
          // From here on every block that stays must be moved over too, as `rebuilt` takes the
          // place of `blocks`. For A, P, B with P replaced by X and Y, A is moved now, then X and
          // Y, and B on the next round.
          for (std::size_t j = 0; j < i; ++j) rebuilt.push_back(std::move(blocks[j]));
        }
        for (ast::BlockNode& inserted : *included) {
          if (const auto* heading = std::get_if<ast::Heading>(&inserted)) {
            // Inserted headings count like the host's own, so a later include in this list is
            // placed below the last of them.
            state.heading_level = heading->level;
          }
          rebuilt.push_back(std::move(inserted));
        }
        // Skips the push below, which would put the replaced paragraph back. The inserted blocks
        // are not walked, since `expand_child` has already expanded them.
        continue;
      }
    } else if (holds_directives(block)) {
      co_await expand_block(block, state);
    }
    if (rebuilding) rebuilt.push_back(std::move(block));
  }
  if (rebuilding) blocks = std::move(rebuilt);
  state.heading_level = saved_level;
  if (level == Level::Below) --state.nesting;
}

Step<> expand_inlines_at(ast::InlineList& inlines, State& state, Level level) {
  if (level == Level::Below) ++state.nesting;
  ast::InlineList rebuilt;
  bool rebuilding = false;
  std::size_t i = 0;
  while (i < inlines.size()) {
    if (!passes::is_text_like(inlines[i])) {
      // Children are expanded in place, so the node itself stays in the list and no rebuild is
      // needed for it.
      if (holds_inline_lists(inlines[i])) co_await expand_inline_children(inlines[i], state);
      if (rebuilding) rebuilt.push_back(std::move(inlines[i]));
      ++i;
      continue;
    }
    // `inlines[i]` is text-like at this point, so the run holds at least one node and the loop
    // always moves on.
    std::size_t end = i;
    while (end < inlines.size() && passes::is_text_like(inlines[end])) ++end;
    // The span points into `inlines`, so no node of the run may be moved until `expand_run` has
    // finished.
    const std::span<const ast::InlineNode> run(inlines.data() + i, end - i);
    std::optional<ast::InlineList> expanded = co_await expand_run(run, state);
    if (expanded && !rebuilding) {
      rebuilding = true;
      // Copies over everything before the first changed run, which had been left in place until
      // now.
      for (std::size_t j = 0; j < i; ++j) rebuilt.push_back(std::move(inlines[j]));
    }
    if (expanded) {
      for (ast::InlineNode& node : *expanded) rebuilt.push_back(std::move(node));
    } else if (rebuilding) {
      // A run without includes still has to follow into the new list once there is one.
      for (std::size_t j = i; j < end; ++j) rebuilt.push_back(std::move(inlines[j]));
    }
    i = end;
  }
  if (rebuilding) inlines = std::move(rebuilt);
  if (level == Level::Below) --state.nesting;
}

}  // namespace

// Counts no level of its own: `expand_child` has already raised `nesting` for the content it
// passes in.
Step<> expand_blocks(ast::BlockList& blocks, State& state) {
  return expand_blocks_at(blocks, state, Level::Here);
}

// Only `Text` nodes are joined; another node, even a text-like one, ends the group and keeps its
// place.
ast::InlineList coalesce_text(std::vector<std::pair<ast::InlineNode, bool>> working) {
  ast::InlineList out;
  out.reserve(working.size());
  // Points into `working`, which must not grow or shrink while entries are pending.
  std::vector<std::pair<ast::InlineNode, bool>*> pending;
  const auto flush = [&] {
    if (pending.size() <= 1) {
      // A lone text is passed through whole, so it keeps its own position, even when it came from
      // an included file.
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
      // Included text adds its value but not its position, which belongs to another file.
      if (entry->second && text.pos) {
        if (first == nullptr) first = text.pos.get();
        last = text.pos.get();
      }
    }
    if (first != nullptr) {
      // Starts where the first host text starts and ends where the last one ends. For "a {{x}} b"
      // the merged text thus also spans the directive between the two.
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
  // Text at the end of the list has no following node to flush it.
  flush();
  return out;
}

}  // namespace tovel::includes
