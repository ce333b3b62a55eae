/*
 * Turns a document into text in two stages. The entry loop writes the top-level entries into
 * separate pieces, with one context carrying caption, list and footnote state from entry to entry;
 * the finishing stage then works on the joined string. Block text may hold session tokens, which
 * must survive the line clean-up and are replaced at set points around it, so the order of the
 * finishing steps matters. Facts derived from the document are kept in the session and reused by
 * later passes over the same document.
 */
#include "render/tovel/document_pass.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "base/chars.h"
#include "model/label_key.h"
#include "parse/frontmatter.h"
#include "parse/label_spelling.h"
#include "common/document_order.h"
#include "render/tovel/blocks.h"
#include "render/tovel/context.h"
#include "render/tovel/escape_window.h"
#include "render/tovel/footnote_defs.h"
#include "common/list_markers.h"
#include "render/tovel/verbatim.h"

namespace tovel::render_tovel {

namespace {

constexpr std::string_view kLayout = " \t\n\r";

bool is_blank(std::string_view text) {
  return text.find_first_not_of(kLayout) == std::string_view::npos;
}

std::string_view trim_layout_both(std::string_view text) {
  const auto first = text.find_first_not_of(kLayout);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kLayout);
  return text.substr(first, last - first + 1);
}

// The link definitions a pass may write references against: the top-level definitions with a
// destination and a label the reader takes back, the later one winning per key.
std::unordered_map<std::string, LinkDefinitionTarget> collect_link_definitions(
    const ast::Document& document) {
  std::unordered_map<std::string, LinkDefinitionTarget> definitions;
  for (const ast::BlockNode& block : document.children) {
    const auto* definition = std::get_if<ast::LinkReferenceDefinition>(&block);
    // Unusable definitions are passed over before the map is touched, so a later one with an empty
    // destination does not displace an earlier usable one of the same key.
    if (!definition || definition->href.empty()) continue;
    if (!parse::reference_label_has_definition_spelling(definition->label)) continue;
    LinkDefinitionTarget target{definition->href, std::nullopt, std::nullopt};
    if (definition->title) target.title = *definition->title;
    if (definition->attrs) target.attrs = *definition->attrs;
    definitions[label_key(definition->label)] = std::move(target);
  }
  return definitions;
}

// A raw front matter block takes precedence, and the separate key and value pairs are used when
// there is none. With neither, the piece is empty and the caller adds no separator for it.
std::string front_matter_piece(RenderSession& session, const ast::Document& document) {
  if (document.frontmatter) {
    return "---" + document.frontmatter->format + "\n" + document.frontmatter->content + "\n---";
  }
  if (document.frontmatter_values.empty()) return {};
  std::string piece = "---";
  for (const auto& [key, value] : document.frontmatter_values) {
    piece += '\n';
    piece += key;
    piece += ": ";
    piece += protect_verbatim(session, value);
  }
  piece += "\n---";
  return piece;
}

// A line that is followed by a line with visible (non-White_Space) text keeps its trailing
// layout; a line of spaces and tabs only is emptied; any other loses its trailing layout.
void normalise_lines(std::string_view text, std::string& out) {
  // Splitting keeps the number of line feeds: "a\n" becomes "a" and an empty last line, and an
  // empty text still gives one line.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  out.reserve(text.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    std::string_view line = lines[i];
    if (!line.empty() && line.find_first_not_of(" \t") == std::string_view::npos) continue;
    // Looks at the next line as it came in, not as it will be written. In "a \n  \nb" the first
    // line is followed by blanks, so it loses its space, the second is emptied, and the result is
    // "a\n\nb".
    if (i + 1 < lines.size() && parse::has_non_white_space(lines[i + 1])) {
      out += line;
      continue;
    }
    const auto last = line.find_last_not_of(kLayout);
    out += last == std::string_view::npos ? std::string_view() : line.substr(0, last + 1);
  }
}

}  // namespace

std::string hard_list_boundary(RenderSession& session, std::string_view text) {
  // Tokens stand in for the empty lines because finish_pass_text would shrink real ones to a
  // single empty line. The count is raised by two to match the two tokens written below.
  session.count_written(Token::EmptyLine, 2);
  const std::string& token = session.token(Token::EmptyLine);
  std::string out;
  out.reserve(2 * token.size() + 2 + text.size());
  out += token;
  out += '\n';
  out += token;
  out += '\n';
  out += text;
  return out;
}

std::string finish_pass_text(RenderSession& session, std::string text) {
  // Non-breaking spaces: "\ ", or a lone "\" at the end of a line or of the text.
  session.written_marks.note(text);
  // Counted here because the loop below replaces these tokens; the other kinds are counted later,
  // just before their own replacement.
  session.count_seen(Token::Nbsp, text);
  // Resolved markers leave nothing behind, so an opener here is the document's own (or sits
  // in a cell whose markers did not resolve, which a second write settles either way).
  if (session.cell_wraps_written != 0 && session.cell_wrap_opener == kFirstCellWrapOpener &&
      text.find(session.cell_wrap_opener) != std::string::npos) {
    session.cell_wrap_collided = true;
  }
  const std::string& nbsp = session.token(Token::Nbsp);
  std::string spelled;
  spelled.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto at = text.find(nbsp, pos);
    if (at == std::string::npos) {
      spelled.append(text, pos);
      break;
    }
    spelled.append(text, pos, at - pos);
    spelled += '\\';
    const std::size_t after = at + nbsp.size();
    if (after < text.size() && text[after] != '\n') spelled += ' ';
    pos = after;
  }

  std::string normalised;
  normalise_lines(trim_layout_both(spelled), normalised);

  // At most one empty line between two lines.
  std::string collapsed;
  collapsed.reserve(normalised.size());
  for (std::size_t pos = 0; pos < normalised.size();) {
    // Searching for bare line feeds is enough because normalise_lines has already emptied lines of
    // spaces and tabs. For "a\n\n\n\nb" the run starts at 1, "a\n\n" is copied and the scan
    // resumes at 5, on "b". The min ends the loop when nothing follows the run.
    const std::size_t run = normalised.find("\n\n\n", pos);
    if (run == std::string::npos) {
      collapsed.append(normalised, pos);
      break;
    }
    collapsed.append(normalised, pos, run + 2 - pos);
    pos = std::min(normalised.find_first_not_of('\n', run), normalised.size());
  }
  std::string result(trim_layout_both(collapsed));

  session.written_marks.note(result);
  for (Token token : {Token::EmptyLine, Token::RuleGuard, Token::Space, Token::Tab,
                      Token::CodeGuard, Token::BracketCodeGuard}) {
    session.count_seen(token, result);
  }
  // Guards and blanks come back after the trimming and collapsing, which would otherwise strip
  // protected trailing layout and merge protected empty lines.
  result = restore_verbatim_guards(session, result);
  result = restore_verbatim_blanks(session, result);
  result += '\n';
  return result;
}

std::string render_with_escapes_once(RenderSession& session, const ast::Document& document,
                                     EscapeMode mode) {
  // Numbering restarts with each pass, so the same block can get the same unit number in every
  // pass over the document.
  session.unit_counter = 0;
  session.call_ordinals.clear();
  if (session.occurrence_log) session.occurrence_log->clear();

  // The cache is keyed by the document's address alone, so the document must stay unchanged while
  // the session holds these facts. The context below points into them, so they must also outlive
  // the pass.
  if (!session.document_facts || session.document_facts->document != &document) {
    auto facts = std::make_shared<DocumentFacts>();
    facts->document = &document;
    facts->link_definitions = collect_link_definitions(document);
    facts->definitions_at_line = build_definitions_at_line(document);
    facts->entries = common::ordered_document_entries(
        document, common::footnote_defs_in_source_order(document));
    session.document_facts = std::move(facts);
  }
  const DocumentFacts& facts = *session.document_facts;

  TovelContext context;
  context.escape_mode = mode;
  context.link_definitions = &facts.link_definitions;
  context.definitions_at_line = &facts.definitions_at_line;

  std::string front = front_matter_piece(session, document);

  const std::vector<common::DocEntry>& entries = facts.entries;

  std::vector<std::string> pieces;
  const ast::List* previous_list = nullptr;
  bool merge_pending = false;
  const auto [first_entry, end_entry] = escape_window::top_level_entries(session, entries.size());
  for (std::size_t i = first_entry; i < end_entry; ++i) {
    const auto visited = escape_window::visit(session, 0, i);
    // A skipped entry leaves the caption and list state as it was and has no matching leave call.
    if (visited == escape_window::Visit::Skip) continue;
    std::string text;
    if (const auto* footnote = std::get_if<common::DocEntryFootnote>(&entries[i])) {
      context.caption_capable = false;
      const ast::BlockList& body = *footnote->body;
      // A footnote whose body starts on a line already recorded as written was put in place by an
      // earlier entry. Its text stays empty, so it adds no piece.
      const bool written_in_place =
          !body.empty() && ast::block_pos(body.front()) &&
          context.written_definition_lines.contains(ast::block_pos(body.front())->start_line);
      if (!written_in_place) {
        text = render_footnote_def_source(session, *footnote->label, body, context);
      }
      if (!is_blank(text)) {
        previous_list = nullptr;
        merge_pending = false;
      }
    } else {
      const ast::BlockNode& block = *std::get<common::DocEntryBlock>(entries[i]).block;
      // Hands on whether the preceding entry takes a caption, before this block's own answer
      // replaces the flag after rendering.
      context.after_caption_capable = context.caption_capable;
      const uint64_t unit = session.next_unit();
      escape_window::claimed(session, unit);
      const uint64_t saved_unit = std::exchange(context.escape_unit, unit);
      const bool saved_in_body = std::exchange(context.in_item_body, false);
      // Uses the value of in_item_body from before the exchange above, so these two lines cannot
      // be swapped.
      const bool saved_paragraph = std::exchange(
          context.item_paragraph, saved_in_body && std::holds_alternative<ast::Paragraph>(block));
      text = render_block_body(session, block, context);
      context.item_paragraph = saved_paragraph;
      context.in_item_body = saved_in_body;
      context.escape_unit = saved_unit;
      context.caption_capable = block_takes_caption(block);
      if (const auto* list = std::get_if<ast::List>(&block)) {
        // Entries with blank text do not separate lists: for a list, a block that writes nothing
        // and a second list, previous_list still names the first one and the two are compared.
        merge_pending = previous_list && common::lists_would_merge(*previous_list, *list);
        previous_list = list;
      } else if (!is_blank(text)) {
        previous_list = nullptr;
        merge_pending = false;
      }
    }
    escape_window::leave(session, visited);
    if (is_blank(text)) continue;
    // No boundary is needed when no earlier piece was written, as there is then no list text
    // before this one to merge with.
    if (merge_pending && !pieces.empty()) {
      pieces.push_back(hard_list_boundary(session, text));
    } else {
      pieces.push_back(std::move(text));
    }
  }

  escape_window::skip_top_level_rest(session, end_entry, entries.size());

  std::string joined = std::move(front);
  if (!pieces.empty()) {
    if (!joined.empty()) joined += "\n\n";
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i) joined += "\n\n";
      joined += pieces[i];
    }
  }
  return finish_pass_text(session, std::move(joined));
}

std::string render_with_escapes(RenderSession& session, const ast::Document& document,
                                EscapeMode mode) {
  std::string first = render_with_escapes_once(session, document, mode);
  // A document with front matter of its own is meant to open with it, so the check below would be
  // a false alarm.
  if (document.frontmatter || !document.frontmatter_values.empty()) return first;
  if (!parse::opens_frontmatter(first)) return first;
  const bool saved = std::exchange(session.front_matter_guard, true);
  std::string second = render_with_escapes_once(session, document, mode);
  session.front_matter_guard = saved;
  // When the guard did not help, the first text is returned, although the unit counter, call
  // ordinals and occurrence log were reset and refilled by the second pass.
  if (parse::opens_frontmatter(second)) return first;
  return second;
}

}  // namespace tovel::render_tovel
