#include "parse/block/block.h"

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/slot_guard.h"
#include "model/attach_attrs.h"
#include "model/extension.h"
#include "parse/block/blockquote.h"
#include "parse/block/captions.h"
#include "parse/block/code_fence.h"
#include "parse/block/colon_container.h"
#include "parse/block/colon_fence.h"
#include "parse/block/comments.h"
#include "parse/block/definition_lines.h"
#include "parse/block/definition_list.h"
#include "parse/block/definition_list_lines.h"
#include "parse/block/heading.h"
#include "parse/block/line_block.h"
#include "parse/block/list.h"
#include "parse/block/paragraph.h"
#include "parse/block/quote_and_break_blocks.h"
#include "parse/block/standalone_attrs.h"
#include "parse/block/table.h"
#include "parse/block/table_rows.h"
#include "parse/inline/inline.h"
#include "parse/scan/lines.h"
#include "parse/scan/slots.h"

namespace tovel::parse {

namespace {

// Kinds that never carry "data-source-line".
bool is_unstamped_kind(const ast::BlockNode& block) {
  return std::holds_alternative<ast::AbbreviationDef>(block) ||
         std::holds_alternative<ast::LinkReferenceDefinition>(block) ||
         std::holds_alternative<ast::CitationDefinition>(block) ||
         std::holds_alternative<ast::Comment>(block);
}

// A code block's fence title becomes its "title" attribute unless one is already there.
void apply_code_title(ast::CodeBlock& code) {
  if (!code.header || attrs_have_title(code.attrs.get())) return;
  if (!code.attrs) code.attrs.emplace();
  code.attrs->key_values["title"] = *code.header;
}

void apply_title_rule(ast::BlockNode& block) {
  if (auto* code = std::get_if<ast::CodeBlock>(&block)) {
    apply_code_title(*code);
  } else if (auto* figure = std::get_if<ast::Figure>(&block)) {
    if (auto* code = std::get_if<ast::CodeBlock>(figure->target.get())) {
      if (attrs_have_title(figure->attrs.get())) {
        code->header.reset();
      } else {
        apply_code_title(*code);
      }
    }
  }
}

ast::BlockNode thematic_break(LineCursor& cursor, const Options& options, char mark) {
  const std::size_t start = cursor.pos;
  ++cursor.pos;
  ast::ThematicBreak rule;
  if (mark != '-') rule.marker = static_cast<char32_t>(mark);
  rule.pos = span_of(cursor, start, cursor.pos, options.positions);
  return ast::BlockNode(std::move(rule));
}

// The block image on the cursor's line, when the line holds one image that stands apart
// from paragraph text: an `Image` block, or a `Figure` of it when a caption follows. An image
// followed by a line that would continue a paragraph is left to the paragraph, where it reads
// as an inline image.
std::optional<ast::BlockNode> parse_block_image(LineCursor& cursor, std::string_view line,
                                                const Options& options) {
  std::optional<ast::Image> image = detect_block_image(line);
  if (!image || !image_is_block(cursor)) return std::nullopt;
  const std::size_t start = cursor.pos;
  ++cursor.pos;
  image->pos = span_of(cursor, start, cursor.pos, options.positions);
  std::optional<ast::InlineList> caption = consume_caption(cursor, options);
  if (!caption) return ast::BlockNode(std::move(*image));
  ast::Figure figure;
  figure.target = ast::FigureTarget(std::move(*image));
  figure.caption = std::move(*caption);
  figure.pos = span_of(cursor, start, cursor.pos, options.positions);
  return ast::BlockNode(std::move(figure));
}

}  // namespace

namespace {

// What one block list keeps between its blocks. It lives on the heap: nested bodies that are
// parsed in place (blockquote chunks, verse bodies) re-enter the loop once per level, so the
// loop's own frame must stay small.
struct BlockListState {
  ast::BlockList blocks;
  // Attribute lines seen since the last block, merged in reading order, waiting for the
  // block they belong to; the position is that of the first of them.
  ast::OptAttrs pending_attrs;
  std::optional<ast::Pos> pending_pos;
  SlotIndex pending_index;
  // The block being appended, the item bodies its list left behind and the body it left to
  // the worklist.
  std::optional<ast::BlockNode> block;
  std::vector<ItemBody> bodies;
  std::optional<PendingBody> deferred;
};

// The steps of the loop that never nest, kept out of line so that their locals stay out of
// the frame that nested parses stack up.

// A comment (appended as it is: pending attributes wait for the next block) or standalone
// attribute lines; false when the line is neither.
[[gnu::noinline]] bool take_between_blocks(LineCursor& cursor, const Options& options,
                                           BlockListState& state, std::string_view line) {
  const std::size_t start = cursor.pos;
  if (TakenComment comment = take_comment_block(cursor, options.positions); comment.taken) {
    if (comment.block) {
      state.blocks.push_back(std::move(*comment.block));
      cursor.last_block_start = start;
    }
    return true;
  }
  if (starts_with_blank(line)) return false;
  std::optional<ast::Attrs> attrs = parse_standalone_attrs_block(cursor);
  if (!attrs) return false;
  merge_attrs_indexed(state.pending_attrs, std::move(*attrs), state.pending_index);
  if (!state.pending_pos) state.pending_pos = span_of(cursor, start, cursor.pos, options.positions);
  return true;
}

// Quotes, quote and hard-break blocks and colon containers leave their bodies to the
// worklist, so nesting never deepens the native stack; false for every other block.
[[gnu::noinline]] bool open_deferred_into(LineCursor& cursor, const Options& options,
                                          BlockListState& state) {
  std::optional<DeferredOpen> opened = open_deferred_block(cursor, options);
  if (!opened) return false;
  state.block = std::move(opened->node);
  state.deferred = std::move(opened->body);
  return true;
}

[[gnu::noinline]] void append_with_bodies(LineCursor& cursor, const Options& options,
                                          BlockListState& state, std::size_t start,
                                          std::vector<PendingBody>& pending) {
  append_parsed_block(state.blocks, std::move(*state.block), state.pending_attrs, state.pending_pos,
                      start, cursor, options.source_lines);
  state.block.reset();
  cursor.last_block_start = start;
  const std::size_t owner = state.blocks.size() - 1;
  if (state.deferred) {
    state.deferred->owner = owner;
    pending.push_back(std::move(*state.deferred));
    state.deferred.reset();
  }
  // Item bodies wait for the entry that owns this block list, tied to their list's index.
  for (ItemBody& body : state.bodies) pending.push_back(PendingBody{std::move(body), owner});
  state.bodies.clear();
}

[[gnu::noinline]] void parse_block_into(LineCursor& cursor, const Options& options,
                                        BlockListState& state) {
  state.block = parse_block(cursor, options, state.bodies);
}

}  // namespace

ast::BlockList parse_blocks(LineCursor& cursor, const Options& options,
                            std::vector<PendingBody>& pending) {
  if (NESTING_DEPTH >= kNestingCap) return over_cap_paragraph(cursor, options);
  NestingLevel level;

  auto state = std::make_unique<BlockListState>();
  while (!cursor.at_end()) {
    const std::string_view line = cursor.lines.at(cursor.pos);
    if (is_blank_line(line)) {
      ++cursor.pos;
      continue;
    }
    if (take_between_blocks(cursor, options, *state, line)) continue;
    const std::size_t start = cursor.pos;
    if (!open_deferred_into(cursor, options, *state)) parse_block_into(cursor, options, *state);
    if (!state->block) {
      state->bodies.clear();
      continue;
    }
    append_with_bodies(cursor, options, *state, start, pending);
  }
  // Attributes left at the end attach to nothing.
  if (state->pending_attrs && state->pending_pos && !PROBING) {
    note_unattached_block_attrs(*state->pending_pos);
  }
  return std::move(state->blocks);
}

namespace {

// The comment step of the dispatcher: none when the line is no comment, else its answer.
[[gnu::noinline]] std::optional<std::optional<ast::BlockNode>> comment_block(
    LineCursor& cursor, const Options& options) {
  TakenComment comment = take_comment_block(cursor, options.positions);
  if (!comment.taken) return std::nullopt;
  return std::move(comment.block);
}

// The kinds after the colon fences, none of which parses a nested block list in place; kept
// out of line so that their locals stay out of the dispatcher's frame, which nested quotes
// stack up once per level.
[[gnu::noinline]] std::optional<ast::BlockNode> parse_late_kinds(LineCursor& cursor,
                                                                 const Options& options,
                                                                 std::string_view line) {
  if (cursor.document_level) {
    if (std::optional<AbbreviationDefLine> def = detect_abbreviation_def(line)) {
      ast::AbbreviationDef block;
      block.abbr = std::move(def->abbr);
      block.expansion = std::move(def->expansion);
      block.pos = span_of(cursor, cursor.pos, cursor.pos + 1, options.positions);
      ++cursor.pos;
      return ast::BlockNode(std::move(block));
    }
  }
  if (std::optional<ast::BlockNode> block = parse_block_image(cursor, line, options)) {
    return block;
  }
  if (std::optional<ast::BlockNode> block = try_extension_block(cursor, options)) return block;
  if (trim_ascii_start(line).starts_with("$$`")) {
    if (std::optional<ast::BlockNode> block = parse_equation_block(cursor, options)) return block;
  }
  return boxed_block(cursor, options, parse_paragraph);
}

}  // namespace

// The precedence of the block kinds, first to last: comment; code fence; for an empty line
// only list and table, then on at the definition list; thematic break; heading; blockquote;
// list; table (flush lines); definition list; line block, hard-break block and quote block
// (flush lines); colon container (flush lines); abbreviation definition (document level);
// block image; extension blocks; display equation; paragraph. Each kind is tried at its own
// place in this order, and the paragraph takes every line that none before it claims.
std::optional<ast::BlockNode> parse_block(LineCursor& cursor, const Options& options,
                                          std::vector<ItemBody>& bodies) {
  if (std::optional<std::optional<ast::BlockNode>> comment = comment_block(cursor, options)) {
    return std::move(*comment);
  }
  if (cursor.at_end()) return std::nullopt;
  const std::string_view line = cursor.lines.at(cursor.pos);
  if (std::optional<FenceOpen> open = detect_fence_open(line)) {
    return parse_fenced_block(cursor, *open, options);
  }

  // An empty line skips the kinds between the thematic break and the blockquote.
  if (!line.empty()) {
    if (detect_thematic_break(line)) return thematic_break(cursor, options, line.front());
    if (std::optional<HeadingLine> heading = detect_heading(line)) {
      return parse_heading_block(cursor, heading->level, heading->text, options);
    }
    if (is_quote_line(line)) return boxed_block(cursor, options, parse_blockquote);
  }
  if (is_list_marker(line)) return parse_list(cursor, options, bodies);
  if (!starts_with_blank(line) && is_table_start(line)) {
    return boxed_block(cursor, options, parse_table);
  }
  if (is_definition_list_start(line)) return parse_definition_list(cursor, options, bodies);
  if (!starts_with_blank(line)) {
    if (detect_line_block_open(line).first) return boxed_block(cursor, options, parse_line_block);
    if (detect_hardbreaks_block_open(line).first) {
      return boxed_block(cursor, options, parse_hardbreaks_block);
    }
    if (detect_quote_block_open(line).first) {
      return boxed_block(cursor, options, parse_quote_block);
    }
  }
  if (!starts_with_blank(line) && detect_container_open(line)) {
    return parse_container(cursor, options);
  }
  return parse_late_kinds(cursor, options, line);
}

std::optional<ast::BlockNode> boxed_block(LineCursor& cursor, const Options& options,
                                          AlwaysBlockParser parser) {
  return parser(cursor, options);
}

void append_parsed_block(ast::BlockList& blocks, ast::BlockNode block, ast::OptAttrs& pending_attrs,
                         std::optional<ast::Pos>& pending_pos, std::size_t start,
                         const LineCursor& cursor, bool source_lines) {
  // Abbreviation definitions and comments leave the attributes waiting for the next block.
  const bool takes_pending = !std::holds_alternative<ast::AbbreviationDef>(block) &&
                             !std::holds_alternative<ast::Comment>(block);
  if (takes_pending && pending_attrs) {
    std::optional<ast::Attrs> attrs = pending_attrs.take();
    apply_attrs_to_block(block, std::move(*attrs));
    pending_pos.reset();
  }
  apply_title_rule(block);
  if (source_lines) {
    if (std::optional<std::uint64_t> line = cursor.source_line(start)) {
      stamp_source_line(block, *line);
    }
  }
  blocks.push_back(std::move(block));
}

bool attrs_have_title(const ast::Attrs* attrs) {
  if (attrs == nullptr) return false;
  for (const auto& [key, value] : attrs->key_values) {
    if (key.size() != 5) continue;
    bool same = true;
    for (std::size_t i = 0; i < 5 && same; ++i) {
      char c = key[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == "title"[i];
    }
    if (same) return true;
  }
  return false;
}

void stamp_source_line_attr(ast::Attrs& attrs, std::uint64_t line) {
  static const std::string kKey = "data-source-line";
  if (attrs.key_values.contains(kKey)) return;
  attrs.key_values.emplace(kKey, std::to_string(line));
  attrs.order.push_back(ast::AttrSlot::key(kKey));
}

void stamp_source_line(ast::BlockNode& block, std::uint64_t line) {
  if (is_unstamped_kind(block)) return;
  ast::OptAttrs* attrs = ast::block_attrs(block);
  if (attrs == nullptr) return;
  if (!*attrs) attrs->emplace();
  stamp_source_line_attr(**attrs, line);
}

std::optional<ast::BlockNode> try_extension_block(LineCursor& cursor, const Options& options) {
  if (options.extensions.empty()) return std::nullopt;
  extension::BracketPairCell pairs;
  const extension::MatcherContext context{options, std::nullopt, pairs,
                                          extension::next_matcher_run()};
  const std::vector<std::string_view>& lines = *cursor.lines;
  for (const extension::TovelExtension* ext : options.extensions) {
    std::optional<extension::BlockMatch> match = ext->match_block(lines, cursor.pos, context);
    if (!match || match->lines == 0 || match->lines > lines.size() - cursor.pos) continue;
    cursor.pos += match->lines;
    return std::move(match->block);
  }
  return std::nullopt;
}

ast::BlockList over_cap_paragraph(LineCursor& cursor, const Options& options) {
  const std::size_t start = cursor.pos;
  const std::size_t end = cursor.lines.size();
  cursor.pos = end;

  std::vector<std::string_view> taken;
  taken.reserve(end - start);
  std::size_t length = 0;
  bool all_blank = true;
  for (std::size_t i = start; i < end; ++i) {
    const std::string_view line = strip_lazy_marker(cursor.lines.at(i));
    all_blank = all_blank && is_blank_line(line);
    length += line.size() + 1;
    taken.push_back(line);
  }
  ast::BlockList out;
  if (all_blank) return out;

  std::string text;
  text.reserve(length);
  for (std::size_t k = 0; k < taken.size(); ++k) {
    if (k > 0) text.push_back('\n');
    text.append(taken[k]);
  }

  ast::Paragraph paragraph;
  {
    SlotGuard<std::size_t> depth(NESTING_DEPTH, 0);
    paragraph.children = paragraph_line_inlines(cursor, start, taken, text, options);
  }
  paragraph.pos = span_of(cursor, start, end, options.positions);
  out.emplace_back(std::move(paragraph));
  return out;
}

}  // namespace tovel::parse
