#include "render/tovel/footnote_defs.h"

#include <algorithm>
#include <variant>

#include "model/walk.h"
#include "render/tovel/blocks.h"
#include "render/tovel/errors.h"
#include "render/tovel/escape_window.h"

namespace tovel::render_tovel {

namespace {

const ast::OptPos& pos_of(const ast::BlockNode& block) { return ast::block_pos(block); }

// The lists the search for emptied lines leaves alone: inline lists, table cells' blocks,
// line blocks and block extensions (their lines are not list or definition lines).
constexpr walk::WalkFilter kEmptiedLinesFilter =
    walk::WalkFilter{}
        .leave_out_inlines()
        .leave_out<ast::TableCell>({walk::ListTag::CellBlocks})
        .leave_out<ast::LineBlock>()
        .leave_out<ast::BlockExtension>();

}  // namespace

bool EmptiedLines::contains(uint64_t line) const {
  return std::any_of(ranges_.begin(), ranges_.end(), [line](const auto& range) {
    return range.first <= line && line <= range.second;
  });
}

void emptied_marker_lines_at(const ast::BlockList& blocks, uint64_t depth, EmptiedLines& lines) {
  // `depth` counts the list items around the blocks walked: an empty item is an emptied line
  // only inside another item.
  walk::TreeWalk walk(blocks, {.filter = &kEmptiedLinesFilter});
  while (const walk::WalkEvent* event = walk.next()) {
    // A list event names its owner as well: only the records' own events count.
    if (event->is_list_event()) continue;
    if (const ast::ListItem* item = event->record<ast::ListItem>()) {
      if (event->step == walk::Step::Exit) {
        --depth;
        continue;
      }
      if (depth > 0 && item->children.empty() && item->pos) lines.add(item->pos->start_line);
      for (std::size_t i = 0; i + 1 < item->children.size(); ++i) {
        const auto& before = pos_of(item->children[i]);
        const auto& after = pos_of(item->children[i + 1]);
        if (before && after && before->end_line < UINT64_MAX &&
            before->end_line + 1 < after->start_line) {
          lines.add_range(before->end_line + 1, after->start_line - 1);
        }
      }
      ++depth;
    } else if (const ast::DefinitionDef* description = event->record<ast::DefinitionDef>()) {
      if (event->step == walk::Step::Enter && description->children.empty() &&
          description->pos) {
        lines.add(description->pos->start_line);
      }
    }
  }
}

std::map<uint64_t, DefinitionAtLine> build_definitions_at_line(const ast::Document& document) {
  std::map<uint64_t, DefinitionAtLine> table;
  EmptiedLines emptied;
  emptied_marker_lines_at(document.children, 0, emptied);
  if (emptied.empty()) return table;
  for (const ast::BlockNode& block : document.children) {
    const auto* definition = std::get_if<ast::LinkReferenceDefinition>(&block);
    if (!definition || !definition->pos) continue;
    const uint64_t line = definition->pos->start_line;
    if (emptied.contains(line) && !table.contains(line)) table.emplace(line, *definition);
  }
  for (const auto& [label, body] : document.footnotes) {
    if (body.empty() || !pos_of(body.front())) continue;
    const uint64_t line = pos_of(body.front())->start_line;
    if (emptied.contains(line) && !table.contains(line)) {
      table.emplace(line, FootnoteAtLine{label, body});
    }
  }
  return table;
}

std::optional<std::string> definition_at_line(RenderSession& session, uint64_t line,
                                              TovelContext& context) {
  if (context.written_definition_lines.contains(line)) return std::nullopt;
  auto found = context.definitions_at_line->find(line);
  if (found == context.definitions_at_line->end()) return std::nullopt;
  std::string text;
  if (const auto* definition = std::get_if<ast::LinkReferenceDefinition>(&found->second)) {
    const ast::BlockNode block{ast::LinkReferenceDefinition(*definition)};
    const uint64_t unit = session.next_unit();
    escape_window::claimed(session, unit);
    const uint64_t saved_unit = std::exchange(context.escape_unit, unit);
    const bool saved_in_body = std::exchange(context.in_item_body, false);
    const bool saved_paragraph = std::exchange(context.item_paragraph, false);
    text = render_block_body(session, block, context);
    context.item_paragraph = saved_paragraph;
    context.in_item_body = saved_in_body;
    context.escape_unit = saved_unit;
  } else {
    // A copy: the body is written while the table entry may be looked up again.
    const FootnoteAtLine footnote = std::get<FootnoteAtLine>(found->second);
    text = render_footnote_def_source(session, footnote.label, footnote.body, context);
  }
  if (text.empty()) return std::nullopt;
  context.written_definition_lines.insert(line);
  return text;
}

bool footnote_label_is_spellable(std::string_view label) {
  return !label.empty() && label.find_first_of("]\n\r") == std::string_view::npos &&
         label.front() != '^' && label.front() != '@';
}

std::string render_footnote_def_source(RenderSession& session, std::string_view label,
                                       const ast::BlockList& body, TovelContext& context) {
  if (!footnote_label_is_spellable(label)) {
    record_unspellable("footnote", "its label has no Tovel source spelling");
  }
  const std::string empty_body = "[^" + std::string(label) + "]: {empty}";
  if (body.empty()) return empty_body;

  std::vector<std::string_view> saved_guarded = std::exchange(context.guarded_lines, {});
  const bool saved_in_footnote = std::exchange(context.in_footnote_body, true);
  std::string text = render_blocks(session, body, context);
  context.in_footnote_body = saved_in_footnote;
  std::vector<std::string_view> collected =
      std::exchange(context.guarded_lines, std::move(saved_guarded));
  if (saved_in_footnote) {
    context.guarded_lines.insert(context.guarded_lines.end(), collected.begin(), collected.end());
  }

  // A footnote body has no lazy lines, and its paragraphs end at a block marker however far
  // the line is indented: a guard that stands at the start of a body line (after blanks only)
  // keeps nothing there, whether it would become one space or more indentation. The code-line
  // guard is written only before lines that end the note's paragraph, and a line of hyphens
  // reads as a rule there too. A guard behind a quote marker of the body's own quote still
  // works, as it does outside notes, except before a note definition line, which opens a
  // nested note at any indentation.
  const std::string& code_guard = session.token(Token::CodeGuard);
  const std::string& bracket_guard = session.token(Token::BracketCodeGuard);
  const std::string& rule_guard = session.token(Token::RuleGuard);
  const std::string nested_note = bracket_guard + "[^";
  std::size_t guarded_seen = 0;
  for (std::size_t start = 0; start <= text.size();) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    const std::string_view lead = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
    if (lead.starts_with(code_guard) || lead.starts_with(bracket_guard) ||
        line.find(nested_note) != std::string_view::npos) {
      record_unspellable(guarded_seen < collected.size() ? collected[guarded_seen] : "footnote",
                         "a block-marker continuation cannot stay inside a footnote paragraph");
      break;
    }
    if (lead.starts_with(rule_guard)) {
      record_unspellable("paragraph",
                         "a block-marker continuation cannot stay inside a footnote paragraph");
      break;
    }
    guarded_seen += count_occurrences(line, code_guard) + count_occurrences(line, bracket_guard);
    start = end + 1;
  }

  if (body.size() == 1 && std::holds_alternative<ast::Paragraph>(body.front())) {
    std::string joined;
    joined.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
      if (text.compare(i, 2, "\n\n") == 0) {
        joined += '\n';
        i += 2;
      } else {
        joined += text[i++];
      }
    }
    text = std::move(joined);
  }

  constexpr std::string_view layout = " \t\n\r";
  const auto first = text.find_first_not_of(layout);
  if (first == std::string::npos) return empty_body;
  const auto last = text.find_last_not_of(layout);
  const std::string_view trimmed(text.data() + first, last - first + 1);

  std::string out = "[^" + std::string(label) + "]: ";
  out.reserve(out.size() + trimmed.size() + 16);
  for (std::size_t start = 0, index = 0;; ++index) {
    auto end = trimmed.find('\n', start);
    const std::string_view line =
        trimmed.substr(start, end == std::string_view::npos ? end : end - start);
    if (index) {
      out += "\n  ";
    }
    out += line;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace tovel::render_tovel
