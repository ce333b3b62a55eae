// The expansion of one include directive: limits, resolution, the child parse, selection,
// renaming, the nested expansion, heading shift and stamping.
//
// The nested expansion waits as a step (step.h); the work before and after it is plain.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "includes/expand.h"
#include "includes/fragment.h"
#include "includes/heading_shift.h"
#include "includes/id_renames.h"
#include "includes/state.h"
#include "model/options.h"
#include "model/walk.h"
#include "parse/driver.h"

namespace tovel::includes {

namespace {

// An include that passed every check, parsed, selected and renamed, before its own includes
// are expanded.
struct ChildContent {
  ast::BlockList blocks;
  std::map<std::string, ast::BlockList> footnotes;
  std::string id;
  std::optional<std::string> outer_file;  // `current_file` to put back at the end
  std::uint64_t ordinal = 0;
};

std::string quoted_target_message(std::string_view format_text, std::string_view target) {
  return fmt::format(fmt::runtime(format_text), target);
}

// How deep the content nests, counting a top-level block as 1, each block level below it and
// each inline level (a block's inlines one below the block).
std::size_t content_depth(const ast::BlockList& blocks,
                          const std::map<std::string, ast::BlockList>& footnotes) {
  std::size_t deepest = 0;
  const auto measure = [&](const ast::BlockList& list) {
    walk::TreeWalk walk{std::span<const ast::BlockNode>(list)};
    while (const walk::WalkEvent* event = walk.next()) {
      if (event->step != walk::Step::Enter && event->step != walk::Step::Leaf) continue;
      std::size_t level = 0;
      if (event->block() != nullptr) {
        level = event->block_level + 1;
      } else if (event->inline_node() != nullptr) {
        level = event->block_level + event->inline_level + 2;
      } else {
        continue;
      }
      deepest = std::max(deepest, level);
    }
  };
  measure(blocks);
  for (const auto& [label, body] : footnotes) measure(body);
  return deepest;
}

// Steps 1 to 15 of an include: nothing (with the reason warned and the dependency noted) when
// it is refused.
std::optional<ChildContent> prepare_child(const Directive& directive, State& state, bool inline_) {
  const IncludeOptions& options = *state.options;
  const std::string& target = directive.target;
  if (options.resolver == nullptr) return std::nullopt;
  if (directive.lines && directive.section) {
    state.warn(
        IncludeRule::SelectionConflict,
        quoted_target_message("Include \"{}\" cannot use both #section and @lines.", target));
    return std::nullopt;
  }
  if (state.depth >= state.max_depth) {
    state.note_denied(target, false, std::nullopt);
    state.warn(IncludeRule::Depth, fmt::format("Include depth limit of {} exceeded for \"{}\".",
                                               state.max_depth, target));
    return std::nullopt;
  }
  if (state.stop_rule) {
    state.note_denied(target, false, std::nullopt);
    if (*state.stop_rule == IncludeRule::CallLimit) {
      state.warn(IncludeRule::CallLimit,
                 quoted_target_message("Include resolver call limit exceeded for \"{}\".", target));
    } else {
      state.warn(IncludeRule::Budget,
                 quoted_target_message("Include byte budget exceeded by \"{}\".", target));
    }
    return std::nullopt;
  }
  if (state.resolver_calls >= state.max_resolver_calls) {
    state.stop_rule = IncludeRule::CallLimit;
    state.note_denied(target, false, std::nullopt);
    state.warn(IncludeRule::CallLimit,
               quoted_target_message("Include resolver call limit exceeded for \"{}\".", target));
    return std::nullopt;
  }

  // Resolution.
  ++state.resolver_calls;
  std::optional<std::string_view> source_path;
  if (options.source_path) source_path = *options.source_path;
  const IncludeContext context{state.chain, source_path, static_cast<std::size_t>(state.depth)};
  auto resolved = options.resolver->resolve(target, context);
  if (!resolved) {
    const std::string id = options.resolver->unresolved_id(target, context).value_or(target);
    state.note_denied(id, false, resolved.error());
    state.warn(IncludeRule::Unresolved,
               quoted_target_message("Include \"{}\" could not be resolved.", target));
    return std::nullopt;
  }
  std::string id = resolved->id ? std::move(*resolved->id) : target;
  const std::string text = std::move(resolved->text);
  if (text.find('\0') != std::string::npos) {
    state.note_denied(id, false, std::nullopt);
    state.warn(IncludeRule::NonText,
               quoted_target_message("Include \"{}\" did not resolve to text.", target));
    return std::nullopt;
  }
  state.note_denied(id, true, std::nullopt);
  if (std::find(state.chain.begin(), state.chain.end(), id) != state.chain.end()) {
    state.warn(IncludeRule::Cycle,
               quoted_target_message("Include cycle detected for \"{}\".", target));
    return std::nullopt;
  }
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - state.bytes_used;
  state.bytes_used += std::min<std::uint64_t>(text.size(), room);
  if (state.bytes_used > state.max_bytes) {
    state.stop_rule = IncludeRule::Budget;
    state.warn(IncludeRule::Budget,
               quoted_target_message("Include byte budget exceeded by \"{}\".", target));
    return std::nullopt;
  }

  // The child parse, with the host's extensions and position setting only.
  Options child_options;
  child_options.positions = state.positions;
  for (const extension::TovelExtension* extension : state.extensions) {
    child_options.extensions.push_back(extension);
  }
  std::string_view parsed_text = text;
  if (directive.lines) {
    parsed_text = slice_lines(text, directive.lines->first, directive.lines->second);
  }
  ast::Document child = parse::parse_with_options(parsed_text, child_options);
  ChildContent content;
  content.blocks = std::move(child.children);
  content.footnotes = std::move(child.footnotes);
  if (directive.lines) {
    const std::uint64_t first = directive.lines->first;
    ShiftPositions shift(text, parsed_text, first == 0 ? 0 : first - 1);
    shift.blocks(content.blocks);
    for (auto& [label, body] : content.footnotes) shift.blocks(body);
  }
  if (directive.section) {
    std::optional<ast::BlockList> selected = select_fragment(content.blocks, *directive.section);
    if (!selected) {
      state.warn(IncludeRule::Section,
                 fmt::format("Include \"{}\" has no section \"#{}\".", target, *directive.section));
      return std::nullopt;
    }
    content.blocks = std::move(*selected);
  }
  // Content that would nest past the ceiling where it lands is refused: the walks of the
  // expanded tree, this expansion's included, recurse once per level.
  if (state.nesting + content_depth(content.blocks, content.footnotes) > kExpansionCeiling) {
    state.warn(IncludeRule::Depth, fmt::format("Include depth limit of {} exceeded for \"{}\".",
                                               kExpansionCeiling, target));
    return std::nullopt;
  }

  content.outer_file = std::exchange(state.current_file, id);
  if (inline_ && content.blocks.size() == 1) {
    if (auto* paragraph = std::get_if<ast::Paragraph>(&content.blocks[0])) paragraph->attrs.reset();
  }
  content.ordinal = ++state.include_count;
  const IdRenames renames =
      rename_child_ids(content.blocks, content.footnotes, content.ordinal, state);
  if (!renames.empty()) {
    FollowRename follow(renames);
    follow.blocks(content.blocks);
    for (auto& [label, body] : content.footnotes) follow.blocks(body);
  }
  content.id = std::move(id);
  return content;
}

// Steps 19 to 22, once the nested expansion is done.
ExpandedChild finish_child(ChildContent& content, std::map<std::string, ast::BlockList> footnotes,
                           const Directive& directive, State& state, bool inline_) {
  if (inline_ && content.blocks.size() == 1) {
    if (auto* paragraph = std::get_if<ast::Paragraph>(&content.blocks[0]);
        paragraph != nullptr && paragraph->attrs) {
      if (paragraph->attrs->id) state.release_one(*paragraph->attrs->id);
      paragraph->attrs.reset();
    }
  }
  std::int64_t shift = 0;
  if (const auto* fixed = std::get_if<FixedShift>(&directive.shift)) {
    shift = fixed->value;
  } else if (std::optional<std::int64_t> smallest = auto_shift(content.blocks)) {
    shift = state.heading_level - *smallest + 1;
  }
  if (shift != 0) shift_blocks(content.blocks, shift, state);
  if (state.positions) {
    Stamp stamp{ast::SourceFile(content.id)};
    stamp.blocks(content.blocks);
    for (auto& [label, body] : footnotes) {
      Stamp note_stamp{ast::SourceFile(content.id)};
      note_stamp.blocks(body);
    }
  }
  state.current_file = std::move(content.outer_file);
  return ExpandedChild{std::move(content.blocks), std::move(content.id), std::move(footnotes)};
}

FootnoteFrame frame_of(std::map<std::string, ast::BlockList> footnotes) {
  FootnoteFrame frame;
  for (const auto& [label, body] : footnotes) frame.normalised.insert(normalised_label(label));
  frame.definitions = std::move(footnotes);
  return frame;
}

}  // namespace

Step<std::optional<ExpandedChild>> expand_child(const Directive& directive, State& state,
                                                bool inline_) {
  std::optional<ChildContent> content = prepare_child(directive, state, inline_);
  if (!content) co_return std::nullopt;

  // The nested expansion, one include level deeper.
  const std::uint64_t outer_ordinal = std::exchange(state.current_ordinal, content->ordinal);
  state.chain.push_back(content->id);
  ++state.depth;
  ++state.nesting;
  state.footnote_stack.push_back(frame_of(std::move(content->footnotes)));
  const std::int64_t outer_level = state.heading_level;
  if (const auto* fixed = std::get_if<FixedShift>(&directive.shift)) {
    state.heading_level -= fixed->value;
  }
  co_await expand_blocks(content->blocks, state);
  // The labels as they are now: the file's own and those nested includes merged into them.
  // Each body is taken out to be expanded while its label stays, so that an include inside it
  // that brings the same label is renamed rather than overwritten when the body goes back.
  std::vector<std::string> labels;
  for (const auto& [label, body] : state.top_footnotes().definitions) labels.push_back(label);
  for (const std::string& label : labels) {
    ast::BlockList body = std::exchange(state.top_footnotes().definitions[label], {});
    state.heading_level = 0;
    co_await expand_blocks(body, state);
    state.top_footnotes().definitions[label] = std::move(body);
  }
  FootnoteFrame frame = state.pop_footnotes();
  state.heading_level = outer_level;
  --state.nesting;
  --state.depth;
  state.chain.pop_back();
  state.current_ordinal = outer_ordinal;

  co_return finish_child(*content, std::move(frame.definitions), directive, state, inline_);
}

}  // namespace tovel::includes
