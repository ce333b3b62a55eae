/*
 * Builds the syntax-tree nodes of colon containers and gets their bodies parsed. open_container
 * reads an opener, collects the body as a window of lines and returns a childless node along with
 * the depth and figure flag that the body needs; parse_container hands that result to
 * resolve_pending_bodies as a worklist of one entry. parse_colon_view turns a window into blocks,
 * or into plain paragraphs once NESTING_DEPTH reaches the cap. parse_eof_closed_colon_ladder takes
 * another path: it parses the innermost body first and wraps the containers around it. The
 * thread-local NESTING_DEPTH and IN_FIGURE_GROUP steer these paths, so they must hold the opener's
 * values while its body is parsed.
 */
#include "parse/block/colon_container.h"

#include <memory>
#include <utility>

#include "base/panic.h"
#include "base/slot_guard.h"
#include "parse/block/block.h"
#include "parse/block/block_entry.h"
#include "parse/block/captions.h"
#include "parse/inline/inline.h"
#include "parse/scan/lines.h"
#include "parse/scan/slots.h"

namespace tovel::parse {

// Each thread has its own flag, so parses on different threads do not disturb one another.
// open_container reads it without changing it; the ladder raises it through a SlotGuard.
thread_local bool IN_FIGURE_GROUP = false;

namespace {

// A title, a label or refused metadata turns "figure" back into a plain named container, which
// boxed_container_node then builds. An opener without a name compares unequal to "figure" and
// fails here too.
bool is_figure_group_opener(const ContainerOpen& open, bool in_figure_group) {
  return !open.invalid_metadata && open.name == "figure" && !open.title && !open.label &&
         !in_figure_group;
}

// The text after a "%%" marker as a comment compares it: one space or tab after the marker
// dropped, trailing blanks dropped.
std::string_view comment_tail(std::string_view after_marker) {
  // One blank goes, not the whole run: "  note " after the marker becomes " note". Dropping more
  // would make the comparison with the parsed comment's content fail.
  if (!after_marker.empty() && is_blank_char(after_marker.front())) after_marker.remove_prefix(1);
  return trim_ascii_end(after_marker);
}

// The content of the first top-level line comment of a label's inlines.
std::optional<std::string> label_comment(std::string_view label, const Options& options) {
  // The inline parser decides what counts as a comment, so a "%%" that it reads as part of
  // something else is not mistaken for one. Comments nested inside other inlines are not looked
  // at.
  const ast::InlineList inlines = parse_inline_context_with_pairs(label, options, {}, 0);
  for (const ast::InlineNode& node : inlines) {
    if (const auto* comment = std::get_if<ast::Comment>(&node); comment && !comment->delimited) {
      return comment->content;
    }
  }
  return std::nullopt;
}

}  // namespace

namespace {

// The last block of a body, followed down through the blocks that hold blocks.
const ast::BlockNode* deepest_last_block(const ast::BlockList& body) {
  // Each turn steps to the last child of the current block. The result is null just for an empty
  // body; a holder with nothing inside is returned itself.
  const ast::BlockNode* at = body.empty() ? nullptr : &body.back();
  while (at != nullptr) {
    const ast::BlockList* inner = nullptr;
    if (const auto* quote = std::get_if<ast::BlockQuote>(at)) {
      inner = &quote->children;
    } else if (const auto* div = std::get_if<ast::Div>(at)) {
      inner = &div->children;
    } else if (const auto* group = std::get_if<ast::FigureGroup>(at)) {
      inner = &group->children;
    } else if (const auto* admonition = std::get_if<ast::Admonition>(at)) {
      inner = &admonition->children;
    } else if (const auto* directive = std::get_if<ast::Directive>(at)) {
      inner = &directive->children;
    } else if (const auto* extension = std::get_if<ast::ExtensionContainer>(at)) {
      inner = &extension->children;
    } else if (const auto* list = std::get_if<ast::List>(at)) {
      // Calling back() on an empty vector is undefined, so a list without items ends the descent
      // here.
      if (list->items.empty()) return at;
      inner = &list->items.back().children;
    } else if (const auto* definitions = std::get_if<ast::DefinitionList>(at)) {
      // Two levels can be empty: the items, and the definitions of the last item. Both are tested
      // before back() is called on them.
      if (definitions->items.empty() || definitions->items.back().definitions.empty()) return at;
      inner = &definitions->items.back().definitions.back().children;
    } else if (const auto* figure = std::get_if<ast::Figure>(at)) {
      // A figure is followed further when its target is a block quote; with another target the
      // figure itself is the answer.
      const auto* quote = std::get_if<ast::BlockQuote>(figure->target.get());
      if (quote == nullptr) return at;
      inner = &quote->children;
    } else {
      return at;
    }
    if (inner->empty()) return at;
    at = &inner->back();
  }
  return at;
}

// The position of a literal block, which can run past the fence that closes its container.
const ast::OptPos* literal_block_pos(const ast::BlockNode& block) {
  // There are two ways to have no position: a null pointer for a block that is not literal, and a
  // pointer to an empty optional for a literal block that was built without one. The caller has to
  // test both.
  if (const auto* code = std::get_if<ast::CodeBlock>(&block)) return &code->pos;
  if (const auto* verse = std::get_if<ast::LineBlock>(&block)) return &verse->pos;
  if (const auto* raw = std::get_if<ast::RawBlock>(&block)) return &raw->pos;
  if (const auto* comment = std::get_if<ast::Comment>(&block)) return &comment->pos;
  return nullptr;
}

// Covers the same four kinds as container_children. A container kind added to one belongs in the
// other as well, or its end would not be extended when its body is placed.
ast::OptPos* container_pos(ast::BlockNode& node) {
  if (auto* div = std::get_if<ast::Div>(&node)) return &div->pos;
  if (auto* admonition = std::get_if<ast::Admonition>(&node)) return &admonition->pos;
  if (auto* directive = std::get_if<ast::Directive>(&node)) return &directive->pos;
  if (auto* group = std::get_if<ast::FigureGroup>(&node)) return &group->pos;
  return nullptr;
}

}  // namespace

// The pointer aims into the value held by the node, so it is good only while that node stays in
// place and keeps its kind.
ast::BlockList* container_children(ast::BlockNode& node) {
  if (auto* div = std::get_if<ast::Div>(&node)) return &div->children;
  if (auto* admonition = std::get_if<ast::Admonition>(&node)) return &admonition->children;
  if (auto* directive = std::get_if<ast::Directive>(&node)) return &directive->children;
  if (auto* group = std::get_if<ast::FigureGroup>(&node)) return &group->children;
  return nullptr;
}

const ast::BlockList* container_children(const ast::BlockNode& block) {
  // The cast selects the overload above, which takes an address and writes nothing; the return
  // type puts the const back.
  return container_children(const_cast<ast::BlockNode&>(block));
}

void place_container_body(ast::BlockNode& owner, ast::BlockList body) {
  ast::OptPos* owner_pos = container_pos(owner);
  if (owner_pos != nullptr && *owner_pos && !body.empty()) {
    // The body has to be examined before it is moved into the owner at the end of the function.
    const ast::BlockNode* last = deepest_last_block(body);
    const ast::OptPos* last_pos = last != nullptr ? literal_block_pos(*last) : nullptr;
    if (last_pos != nullptr && *last_pos) {
      ast::Pos& own = **owner_pos;
      const ast::Pos& inner = **last_pos;
      if (std::pair(inner.end_line, inner.end_column) > std::pair(own.end_line, own.end_column)) {
        // The three end fields are copied together so that line, column and offset keep naming the
        // same place.
        own.end_line = inner.end_line;
        own.end_column = inner.end_column;
        own.end_offset = inner.end_offset;
      }
    }
  }
  // Assignment replaces whatever children the owner had; it does not append to them.
  if (ast::BlockList* children = container_children(owner)) *children = std::move(body);
}

ast::BlockNode boxed_container_node(ContainerOpen open, ast::BlockList children,
                                    std::optional<ast::Pos> span,
                                    std::optional<TitleAnchor> title_anchor,
                                    const Options& options) {
  // Runs before the kind is chosen because all three node types carry the cleaned label, not the
  // raw one.
  std::optional<std::string> label = container_open_label(open.label, options);
  // A nameless opener yields no title when it is read, so the Div branch has none to carry over.
  if (!open.name) {
    ast::Div div;
    div.children = std::move(children);
    div.label = std::move(label);
    div.attrs = std::move(open.attrs);
    div.pos = span;
    return ast::BlockNode(std::move(div));
  }
  std::optional<ast::InlineList> title;
  if (open.title) {
    // A title lies on one line, so the anchor gets exactly one entry; an empty entry stands for a
    // title whose source place is unknown.
    InlineAnchor anchor;
    if (title_anchor) {
      anchor.lines.push_back(
          AnchorLine{title_anchor->first, static_cast<std::int64_t>(title_anchor->second)});
    } else {
      anchor.lines.push_back(std::nullopt);
    }
    title = parse_inline_with_anchor(*open.title, options, anchor);
  }
  // Serves both node types, since they share these fields. It moves the captured values out, so
  // one call of this function may run it once.
  auto fill = [&](auto node) {
    node.kind = std::move(*open.name);
    node.title = std::move(title);
    node.label = std::move(label);
    node.children = std::move(children);
    node.attrs = std::move(open.attrs);
    node.pos = span;
    return ast::BlockNode(std::move(node));
  };
  // The kind is tested before fill runs, because fill moves the name away.
  if (ast::is_generated_content_kind(*open.name)) return fill(ast::Directive{});
  return fill(ast::Admonition{});
}

ast::BlockNode boxed_figure_group(ast::BlockList children, std::optional<ast::InlineList> caption,
                                  std::optional<ast::Pos> span) {
  ast::FigureGroup group;
  group.children = std::move(children);
  group.caption = std::move(caption);
  group.pos = span;
  return ast::BlockNode(std::move(group));
}

std::optional<std::string> container_open_label(const std::optional<std::string>& label,
                                                const Options& options) {
  if (!label) return std::nullopt;
  // The label is parsed as inlines just to learn whether it holds a line comment and what its
  // content is; the cut below is made on the raw text.
  const std::optional<std::string> content = label_comment(*label, options);
  if (!content) return label;
  const std::string_view text = *label;
  // A label that is wholly a comment gives an empty string and not nullopt, so the node still
  // counts as labelled.
  if (text.starts_with("%%") && comment_tail(text.substr(2)) == *content) return std::string();
  // The first "%%" after a space whose text is the comment's: the comment starts there.
  for (std::size_t at = text.find("%%", 1); at != std::string_view::npos;
       at = text.find("%%", at + 1)) {
    // The search starts at index 1, so text[at - 1] is in range. In "Fig 2 %% draft" the marker is
    // found at 6, the byte before it is a space and the tail is "draft"; the text before 6 loses
    // its trailing space and "Fig 2" is kept.
    if (text[at - 1] != ' ' || comment_tail(text.substr(at + 2)) != *content) continue;
    std::string_view kept = text.substr(0, at);
    while (!kept.empty() && kept.back() == ' ') kept.remove_suffix(1);
    return std::string(kept);
  }
  // The parser saw a comment but no marker in the raw text matches it, so the label is kept whole
  // instead of being cut at a guessed place.
  return label;
}

std::optional<ast::Pos> container_span(const LineCursor& cursor, std::size_t opener, bool closed,
                                       bool positions) {
  if (!positions) return std::nullopt;
  std::size_t end = cursor.pos;
  if (!closed) {
    while (end > opener + 1 && is_blank_line(cursor.lines.at(end - 1))) --end;
  }
  return span_of(cursor, opener, end, positions);
}

OpenedContainer open_container(LineCursor& cursor, const Options& options) {
  const std::size_t opener = cursor.pos;
  std::optional<ContainerOpen> open = detect_container_open(cursor.lines.at(opener));
  if (!open) panic("colon container opener expected");
  // Steps past the opener first, so that the body is collected from the line after it.
  ++cursor.pos;
  // Captured now because the body is parsed later, when NESTING_DEPTH may hold another value.
  const std::size_t depth = NESTING_DEPTH;
  const bool figure_group = is_figure_group_opener(*open, IN_FIGURE_GROUP);

  ColonBody body = collect_shared_colon_body(cursor, open->run);
  // Noted before consume_caption gets the cursor, and just for a closed container that opens on
  // the first line of the cursor's view.
  if (opener == 0 && body.closed) cursor.caption_start = cursor.pos;

  if (figure_group) {
    std::optional<ast::InlineList> caption;
    // Without a closing fence there is no line after the container on which a caption could stand.
    if (body.closed) caption = consume_caption(cursor, options);
    // Measured after consume_caption, so lines it consumed fall within the group's span.
    std::optional<ast::Pos> span = container_span(cursor, opener, body.closed, options.positions);
    return OpenedContainer{boxed_figure_group({}, std::move(caption), span), std::move(body), depth,
                           true};
  }
  std::optional<TitleAnchor> title_anchor;
  if (open->title) {
    const std::optional<std::uint64_t> line = cursor.source_line(opener);
    const std::optional<std::uint64_t> column = cursor.source_col(opener);
    // Both columns count from 0, so they add up: a line at source column 2 whose title starts at
    // 10 gives 12. The title column may be read without a test because the fence reader sets it
    // together with the title.
    if (line && column) title_anchor = TitleAnchor{*line, *column + *open->title_column};
  }
  std::optional<ast::Pos> span = container_span(cursor, opener, body.closed, options.positions);
  // This moves the opener away, so the title anchor and the figure test have to be worked out
  // earlier.
  ast::BlockNode node = boxed_container_node(std::move(*open), {}, span, title_anchor, options);
  // The flag is passed on unchanged: a named container inside a figure group keeps it raised for
  // the bodies below.
  return OpenedContainer{std::move(node), std::move(body), depth, IN_FIGURE_GROUP};
}

ast::BlockNode parse_container(LineCursor& cursor, const Options& options) {
  OpenedContainer opened = open_container(cursor, options);
  ast::BlockList list;
  // The node becomes element 0 of a list of its own, which is what the owner index 0 below refers
  // to.
  list.push_back(std::move(opened.node));
  std::vector<PendingBody> pending(1);
  pending[0].owner = 0;
  pending[0].container =
      ContainerBody{std::move(opened.body), opened.depth, opened.in_figure_group};
  resolve_pending_bodies(list, std::move(pending), options);
  if (list.empty()) panic("the node the worklist just filled in");
  return std::move(list.back());
}

ast::BlockList parse_colon_view(const ColonBody& body, const Options& options,
                                std::vector<PendingBody>& pending) {
  // The null test comes first because the size is read through the pointer. Equal start and end
  // are allowed and mean an empty body.
  if (body.source == nullptr || body.start > body.end || body.end > body.source->size()) {
    panic("colon body window outside its source");
  }
  // The ladder uses the same limit to choose between block parsing and flat paragraphs. The two
  // must change together, or the same text would give different trees on the two paths.
  if (NESTING_DEPTH <= kNestingCap - 1) {
    // Boxed: nested bodies re-enter here once per level, so the cursor stays off the stack.
    auto cursor = std::make_unique<LineCursor>();
    cursor->lines = CursorLines(body.source, body.start, body.end);
    cursor->document_level = false;
    cursor->list_markers_interrupt = false;
    cursor->attrs_interrupt = true;
    if (wants_anchors(options)) cursor->line_numbers.emplace();
    if (options.positions) cursor->line_columns.emplace();
    return parse_blocks(*cursor, options, pending);
  }
  const std::span<const std::string_view> texts =
      body.source->texts().subspan(body.start, body.end - body.start);
  bool all_blank = true;
  for (std::string_view text : texts) all_blank = all_blank && is_blank_line(text);
  // Returns before any line data is gathered, as a blank body yields no paragraphs.
  if (all_blank) return {};
  std::vector<std::optional<std::uint64_t>> lines;
  std::vector<std::optional<std::uint64_t>> columns;
  lines.reserve(texts.size());
  columns.reserve(texts.size());
  for (std::size_t i = body.start; i < body.end; ++i) {
    const SourceLine& record = body.source->line(i);
    // A line that does not come straight from the source gets no number, yet still gets an entry:
    // the vectors must stay parallel to the texts.
    lines.push_back(record.origin.kind == LineOrigin::Kind::kSource
                        ? std::optional<std::uint64_t>(record.origin.line)
                        : std::nullopt);
    columns.push_back(record.column);
  }
  return flattened_paragraphs(texts, lines, columns, options);
}

ast::BlockList flattened_paragraphs(std::span<const std::string_view> texts,
                                    std::span<const std::optional<std::uint64_t>> lines,
                                    std::span<const std::optional<std::uint64_t>> columns,
                                    const Options& options) {
  // Empty spans mean that no source data was given. The two lookups below then answer nullopt
  // without indexing into them.
  const bool source_data = !lines.empty() && !columns.empty();
  auto line_of = [&](std::size_t i) { return source_data ? lines[i] : std::nullopt; };
  auto column_of = [&](std::size_t i) { return source_data ? columns[i] : std::nullopt; };

  ast::BlockList out;
  std::size_t i = 0;
  while (i < texts.size()) {
    if (is_blank_line(texts[i])) {
      ++i;
      continue;
    }
    const std::size_t first = i;
    while (i < texts.size() && !is_blank_line(texts[i])) ++i;
    // Inclusive, and never before first, since the line at first was found non-blank.
    const std::size_t last = i - 1;

    std::size_t length = 0;
    // Counts one line feed per line, which is one more than the join below writes, so it serves as
    // a size to reserve and not as the exact length.
    for (std::size_t k = first; k <= last; ++k) length += texts[k].size() + 1;
    std::string text;
    text.reserve(length);
    for (std::size_t k = first; k <= last; ++k) {
      if (k > first) text.push_back('\n');
      text.append(strip_lazy_marker(texts[k]));
    }

    ast::Paragraph paragraph;
    {
      // Inline parsing gets its full nesting allowance here even though the body sits at the block
      // cap. The enclosing braces restore the depth before the next paragraph.
      SlotGuard<std::size_t> depth(NESTING_DEPTH, 0);
      if (options.positions && source_data) {
        InlineAnchor anchor;
        anchor.lines.reserve(last - first + 1);
        // One entry is pushed for each joined line, empty where the place is unknown; skipping one
        // would shift the anchors of the lines after it.
        for (std::size_t k = first; k <= last; ++k) {
          const std::optional<std::uint64_t> line = line_of(k);
          const std::optional<std::uint64_t> column = column_of(k);
          if (line && column) {
            anchor.lines.push_back(AnchorLine{*line, static_cast<std::int64_t>(*column)});
          } else {
            anchor.lines.push_back(std::nullopt);
          }
        }
        paragraph.children = parse_inline_with_anchor(text, options, anchor);
      } else {
        paragraph.children = parse_inline_context_with_pairs(text, options, {}, nullptr, 0);
      }
    }
    const std::optional<std::uint64_t> start_line = line_of(first);
    const std::optional<std::uint64_t> end_line = line_of(last);
    const std::optional<std::uint64_t> start_col = column_of(first);
    const std::optional<std::uint64_t> end_col = column_of(last);
    // A paragraph whose first or last line has no source place gets no position at all, not half
    // of one.
    if (options.positions && start_line && end_line && start_col && end_col) {
      const std::string_view first_text = strip_lazy_marker(texts[first]);
      const std::string_view last_text = strip_lazy_marker(texts[last]);
      ast::Pos pos;
      pos.start_line = *start_line;
      pos.end_line = *end_line;
      // Source columns count from 0 and positions from 1. For "  ab" at source column 4 the start
      // is 4 + 2 + 1 = 7 and the end is 4 + 4 + 1 = 9, just past the "b".
      pos.start_column = *start_col + leading_blank_bytes(first_text) + 1;
      pos.end_column = *end_col + char_count(last_text) + 1;
      paragraph.pos = pos;
    }
    out.emplace_back(std::move(paragraph));
  }
  return out;
}

std::optional<ast::BlockList> parse_eof_closed_colon_ladder(std::string_view text,
                                                            const Options& options) {
  if (text.size() < 3 || !text.starts_with(":::")) return std::nullopt;
  const std::vector<std::string_view> lines = split_lines(text);
  // A line of colons alone could close some fence, and then the ladder would be wrong.
  for (std::string_view line : lines) {
    // The length does not matter: even a line with a single colon makes the ladder give up.
    if (exact_colon_fence_len(line)) return std::nullopt;
  }
  std::vector<ContainerOpen> openers;
  for (std::string_view line : lines) {
    if (starts_with_blank(line)) break;
    // Bare colon lines were refused above, so a nameless opener that gets this far carries a
    // label.
    std::optional<ContainerOpen> open = detect_container_open(line);
    if (!open) break;
    openers.push_back(std::move(*open));
  }
  if (openers.empty()) return std::nullopt;

  const std::size_t depth = NESTING_DEPTH;
  // The test keeps the unsigned subtraction from wrapping. If the cap were 100, a depth of 98
  // would leave room for 2 of 5 openers, and the other 3 lines would stay in the body as text.
  const std::size_t budget = depth > kNestingCap ? 0 : kNestingCap - depth;
  const std::size_t taken = std::min(budget, openers.size());

  // The figure groups among the containers, each one hiding the figure test from those inside.
  std::vector<bool> figure_group(taken, false);
  // Starts from the surrounding flag and stays raised after the first hit, so at most one
  // container of the ladder becomes a figure group.
  bool in_group = IN_FIGURE_GROUP;
  bool any_group = false;
  for (std::size_t k = 0; k < taken; ++k) {
    if (is_figure_group_opener(openers[k], in_group)) {
      figure_group[k] = true;
      in_group = true;
      any_group = true;
    }
  }

  // The body: every line after the containers taken, openers beyond the budget included.
  const std::span<const std::string_view> body =
      std::span<const std::string_view>(lines).subspan(taken);
  bool all_blank = true;
  for (std::string_view line : body) all_blank = all_blank && is_blank_line(line);
  ast::BlockList inner;
  if (!all_blank) {
    // Both guards end with this block, so the wrapping loop below runs under the caller's values
    // again.
    SlotGuard<bool> figure(IN_FIGURE_GROUP, IN_FIGURE_GROUP || any_group);
    SlotGuard<std::size_t> raised(NESTING_DEPTH, depth + taken);
    if (depth + taken > kNestingCap - 1) {
      // The empty spans stand for missing source data, so these paragraphs carry no positions.
      inner = flattened_paragraphs(body, {}, {}, options);
    } else {
      std::size_t length = 0;
      for (std::string_view line : body) length += line.size() + 1;
      std::string joined;
      joined.reserve(length);
      for (std::size_t k = 0; k < body.size(); ++k) {
        if (k > 0) joined.push_back('\n');
        joined.append(body[k]);
      }
      // Splitting drops the line feed that ends the text; without it a last blank line of the
      // body would end the joined text and then vanish when the body is split again.
      if (text.ends_with('\n')) joined.push_back('\n');
      inner = parse_blocks_with_options(joined, options);
    }
  }

  // Goes from the innermost opener outwards, k = 2, 1, 0 for three of them. Each turn wraps the
  // list so far in one container, which becomes the whole list for the next turn.
  for (std::size_t k = taken; k-- > 0;) {
    ast::BlockList holder;
    if (figure_group[k]) {
      holder.push_back(boxed_figure_group(std::move(inner), std::nullopt, std::nullopt));
    } else {
      // Titles and labels are read at the depth of the block list that would hold the opener
      // when the containers are opened one by one, so the inline nesting cap cuts them alike.
      SlotGuard<std::size_t> opener_depth(NESTING_DEPTH, depth + 1 + k);
      ContainerOpen& open = openers[k];
      std::optional<ast::InlineList> title;
      if (open.title) {
        title = parse_inline_context_with_pairs(*open.title, options, {}, nullptr, 0);
        // Cleared so that boxed_container_node does not parse the title a second time; the
        // finished inlines are put on the node afterwards.
        open.title.reset();
      }
      ast::BlockNode node = boxed_container_node(std::move(open), std::move(inner), std::nullopt,
                                                 std::nullopt, options);
      if (title) {
        if (auto* admonition = std::get_if<ast::Admonition>(&node)) {
          admonition->title = std::move(*title);
        } else if (auto* directive = std::get_if<ast::Directive>(&node)) {
          directive->title = std::move(*title);
        }
      }
      holder.push_back(std::move(node));
    }
    inner = std::move(holder);
  }
  return inner;
}

// The depth restarts at zero, so a label reads the same however deep the caller is. The label flag
// is raised for this one parse.
ast::InlineList parse_container_label_inlines(std::string_view label, const Options& options) {
  SlotGuard<bool> in_label(IN_CONTAINER_LABEL, true);
  SlotGuard<std::size_t> depth(NESTING_DEPTH, 0);
  return parse_inline_context_with_pairs(label, options, {}, nullptr, 0);
}

}  // namespace tovel::parse
