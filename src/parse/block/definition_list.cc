#include "parse/block/definition_list.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "parse/block/block.h"
#include "parse/block/block_entry.h"
#include "parse/block/code_fence.h"
#include "parse/block/colon_container.h"
#include "parse/block/definition_list_body.h"
#include "parse/block/definition_terms.h"
#include "parse/block/list_continuation.h"
#include "parse/block/nested_body.h"
#include "parse/scan/lines.h"
#include "parse/scan/slots.h"
#include "parse/scan/source_map.h"

namespace tovel::parse {

namespace {

// Which flag of a mapped body says that it is a description's body.
constexpr std::size_t kInDefinitionDescription = 3;

// A term line after an optional lazy-line marker: ":: " and text that is not
// blank.
bool is_term_line(std::string_view line) {
  const std::string_view unmarked = strip_lazy_marker(line);
  return unmarked.starts_with(":: ") && !is_blank_line(unmarked.substr(3));
}

// The width of a description line's prefix (the colon and the spaces after it)
// when the line, after an optional lazy-line marker, is ":" followed by one or
// more spaces and then text.
std::optional<std::size_t> description_prefix(std::string_view line) {
  const std::string_view unmarked = strip_lazy_marker(line);
  if (unmarked.size() < 2 || unmarked[0] != ':' || unmarked[1] != ' ') return std::nullopt;
  std::size_t width = 1;
  while (width < unmarked.size() && unmarked[width] == ' ') ++width;
  if (is_blank_line(unmarked.substr(width))) return std::nullopt;
  return width;
}

std::optional<ast::Attrs> source_line_attrs(const LineCursor& cursor, std::size_t i,
                                            const Options& options) {
  if (!options.source_lines) return std::nullopt;
  const std::optional<std::uint64_t> line = cursor.source_line(i);
  if (!line) return std::nullopt;
  ast::Attrs attrs;
  stamp_source_line_attr(attrs, *line);
  return attrs;
}

// The term on the cursor's line (a term line), its folded continuation lines
// consumed.
[[gnu::noinline]] ast::DefinitionTerm read_term(LineCursor& cursor, const Options& options) {
  const std::size_t start = cursor.pos;
  const std::string_view line = strip_lazy_marker(cursor.lines.at(start));
  const std::string_view text = trim_ascii(line.substr(3));
  ast::DefinitionTerm term;
  term.attrs = source_line_attrs(cursor, start, options);
  ++cursor.pos;
  std::optional<LineAnchor> anchor;
  if (options.positions) anchor = inline_anchor_for_line(cursor, start, text);
  fold_term(term.children, cursor, options, std::string(text), anchor);
  term.pos = span_of(cursor, start, cursor.pos, options.positions);
  return term;
}

// Pads the origin list of `body` to one entry per line, so that lines appended
// after it keep their own origins.
void pad_origins(MappedSource& body) {
  const std::size_t lines = mapped_line_count(body.text);
  if (body.line_origins.size() < lines) body.line_origins.resize(lines);
  if (body.line_columns.size() < lines) body.line_columns.resize(lines);
}

// The first part of the body of the description whose line is the cursor's line (prefix
// width `width`), with the cursor moved past it, and the code fence it opens.
[[gnu::noinline]] void description_lead(LineCursor& cursor, std::size_t width,
                                        const Options& options, MappedSource& body,
                                        LeadFence& lead) {
  const std::size_t start = cursor.pos;
  const std::string_view line = strip_lazy_marker(cursor.lines.at(start));
  const std::string_view text = trim_ascii_end(line.substr(width));
  ++cursor.pos;
  if (text == "+") {
    // The block attached after a lone "+" starts the body.
    const std::size_t from = cursor.pos;
    const std::optional<std::uint64_t> column = cursor.source_col(from);
    const std::size_t end = attached_block_lines(
        cursor.lines, from, cursor.comment_closer_index, cursor.code_closer_index, options,
        column.has_value(), column.value_or(0), attachment_stop_line);
    LineBuffer buffer;
    for (std::size_t i = from; i < end; ++i) {
      buffer.push_at(std::string(cursor.lines.at(i)), cursor.source_line(i), cursor.source_col(i));
    }
    cursor.pos = end;
    body = std::move(buffer).into_source();
    return;
  }
  std::optional<std::uint64_t> column = cursor.source_col(start);
  if (column) *column += width;
  body = MappedSource::new_line_at(text, cursor.source_line(start), column);
  lead.fence = detect_fence_open(text);
}

// The rest of the body collected after its first part, appended, and the whole re-based.
[[gnu::noinline]] void finish_description_body(MappedSource& body, MappedSource rest,
                                               const Options& options) {
  if (!rest.line_origins.empty()) pad_origins(body);
  body.append(std::move(rest));
  rebase_body_blocks(body, {.definition_body = true}, options);
  body.body_flags[kInDefinitionDescription] = true;
}

// The body of the description whose line is the cursor's line, with prefix width `width`:
// its first part, the lines collected after it, re-based. Boxed, like the state it keeps
// while collecting: a lazy line's trial parse reaches the collection of every level nested
// in the body, one frame of this call per level.
[[gnu::noinline]] std::unique_ptr<MappedSource> description_body(LineCursor& cursor,
                                                                 std::size_t width,
                                                                 const Options& options) {
  auto body = std::make_unique<MappedSource>();
  auto lead = std::make_unique<LeadFence>();
  description_lead(cursor, width, options, *body, *lead);
  const auto first_part = std::make_unique<std::string>(body->text);
  finish_description_body(
      *body, collect_definition_body(cursor, *lead, *first_part, width, options), options);
  return body;
}

// Leaves a description's body to the worklist, under the nesting depth and figure-group flag in
// force now; a body that is only the "{empty}" marker gives the description no blocks.
[[gnu::noinline]] void defer_description_body(std::unique_ptr<MappedSource> body, std::size_t entry,
                                              std::size_t index, std::vector<ItemBody>& bodies) {
  if (is_empty_marker(body->text)) return;
  ItemBody pending;
  pending.body = std::move(*body);
  pending.slot = entry;
  pending.description = index;
  pending.nesting_depth = NESTING_DEPTH;
  pending.in_figure_group = IN_FIGURE_GROUP;
  bodies.push_back(std::move(pending));
}

// The description on the cursor's line, entry `entry`'s next one. Its body waits for the
// worklist under the nesting depth and figure-group flag in force now, so that it nests
// exactly as deep as if it were parsed here; its span covers its lines until the body is
// placed.
[[gnu::noinline]] ast::DefinitionDef read_description(LineCursor& cursor, std::size_t width,
                                                      std::size_t entry, std::size_t index,
                                                      const Options& options,
                                                      std::vector<ItemBody>& bodies) {
  const std::size_t start = cursor.pos;
  ast::DefinitionDef description;
  description.attrs = source_line_attrs(cursor, start, options);
  defer_description_body(description_body(cursor, width, options), entry, index, bodies);
  description.pos = span_of(cursor, start, cursor.pos, options.positions);
  return description;
}

}  // namespace

ast::BlockNode parse_definition_list(LineCursor& cursor, const Options& options,
                                     std::vector<ItemBody>& bodies) {
  const std::size_t start = cursor.pos;
  ast::DefinitionList list;
  if (cursor.at_end() || !strip_lazy_marker(cursor.lines.at(start)).starts_with(":: ")) {
    return ast::BlockNode(std::move(list));
  }

  BodyFoldMemoScope memo;
  std::size_t entries_end = start;
  while (true) {
    // A term line without text ends the list before it.
    if (!is_term_line(cursor.lines.at(cursor.pos))) break;
    ast::DefinitionItem item;
    do {
      item.terms.push_back(read_term(cursor, options));
    } while (!cursor.at_end() && is_term_line(cursor.lines.at(cursor.pos)));

    // Blank lines may stand between the terms and the descriptions and between
    // descriptions; they are consumed only together with the description after
    // them.
    while (true) {
      std::size_t next = cursor.pos;
      while (next < cursor.lines.size() && is_blank_line(cursor.lines.at(next))) ++next;
      if (next >= cursor.lines.size()) break;
      const std::optional<std::size_t> width = description_prefix(cursor.lines.at(next));
      if (!width) break;
      cursor.pos = next;
      item.definitions.push_back(read_description(cursor, *width, list.items.size(),
                                                  item.definitions.size(), options, bodies));
    }
    list.items.push_back(std::move(item));
    entries_end = cursor.pos;

    std::size_t next = cursor.pos;
    while (next < cursor.lines.size() && is_blank_line(cursor.lines.at(next))) ++next;
    if (next >= cursor.lines.size() || !is_term_line(cursor.lines.at(next))) break;
    cursor.pos = next;
  }
  cursor.pos = entries_end;
  if (!list.items.empty()) list.pos = span_of(cursor, start, entries_end, options.positions);
  return ast::BlockNode(std::move(list));
}

void place_description_body(ast::BlockNode& owner, std::size_t entry, std::size_t index,
                            ast::BlockList body) {
  auto* list = std::get_if<ast::DefinitionList>(&owner);
  if (list == nullptr || entry >= list->items.size()) return;
  std::vector<ast::DefinitionDef>& descriptions = list->items[entry].definitions;
  if (index >= descriptions.size()) return;
  ast::DefinitionDef& description = descriptions[index];
  for (ast::BlockNode& block : body) description.children.push_back(std::move(block));
  if (!description.pos) return;
  for (auto it = description.children.rbegin(); it != description.children.rend(); ++it) {
    if (const ast::Pos* last = ast::block_pos(*it).get()) {
      description.pos->end_line = last->end_line;
      description.pos->end_column = last->end_column;
      description.pos->end_offset = last->end_offset;
      break;
    }
  }
}

bool attachment_stop_line(std::string_view line, std::size_t /*index*/) {
  if (is_blank_line(line)) return true;
  if (line.front() == '+' && is_blank_line(line.substr(1))) return true;
  const std::string_view unmarked = strip_lazy_marker(line);
  return unmarked.starts_with(":: ") || description_prefix(line).has_value();
}

}  // namespace tovel::parse
