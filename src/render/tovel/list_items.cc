/*
 * Turns written blocks into the lines of list items and decides what goes between neighbouring
 * blocks so that they do not read back as one. The children of a tight item pass in order through
 * `TightItemJoin::join`, whose fields remember how the child before was joined. The finished body
 * goes to `item_lines` with the marker and width from `item_marker`. Lines bound for the marker's
 * column carry a token from `at_marker_column` until `item_lines` strips it; the session counts
 * tokens as written on one side and as seen on the other.
 */
#include "render/tovel/list_items.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/chars.h"
#include "base/unicode.h"
#include "parse/scan/slots.h"
#include "render/tovel/attrs.h"
#include "render/tovel/blocks.h"
#include "render/tovel/context.h"
#include "render/tovel/definition_lines.h"
#include "render/tovel/errors.h"
#include "render/tovel/footnote_defs.h"
#include "render/tovel/session.h"
#include "render/tovel/writer.h"

namespace tovel::render_tovel {

namespace {

constexpr std::string_view kUnspellableStart = "its start number has no list marker of its style";

bool is_paragraph_like_leaf(const ast::BlockNode& block) {
  return std::holds_alternative<ast::Paragraph>(block) ||
         std::holds_alternative<ast::Figure>(block) || std::holds_alternative<ast::Image>(block);
}

// Whether the previous child ends, after descending into its last nested blocks, in text that
// a following paragraph would continue.
bool ends_paragraph_like(const ast::BlockNode& block) {
  const ast::BlockNode* leaf = &block;
  for (std::size_t hops = 0; hops <= kTovelDepthCeiling; ++hops) {
    if (const auto* list = std::get_if<ast::List>(leaf)) {
      if (list->items.empty() || list->items.back().children.empty()) return false;
      leaf = &list->items.back().children.back();
    } else if (const auto* quote = std::get_if<ast::BlockQuote>(leaf)) {
      if (quote->children.empty()) return false;
      leaf = &quote->children.back();
    } else if (const auto* defs = std::get_if<ast::DefinitionList>(leaf)) {
      if (defs->items.empty() || defs->items.back().definitions.empty() ||
          defs->items.back().definitions.back().children.empty()) {
        // Unlike an empty list or quote, a definition list without a last body counts as text, so
        // it can call for a "+" before a following paragraph.
        return true;
      }
      leaf = &defs->items.back().definitions.back().children.back();
    } else {
      return is_paragraph_like_leaf(*leaf);
    }
  }
  return false;
}

// Start number and tightness are left out: a list starting at 1 and one starting at 5 with the
// same delimiter and style have the same shape, and `join` must keep them apart.
bool same_list_shape(const ast::List& a, const ast::List& b) {
  return a.ordered == b.ordered && a.delim == b.delim && a.bullet_char == b.bullet_char &&
         a.ol_type == b.ol_type;
}

bool joinable(const ast::BlockNode& a, const ast::BlockNode& b) {
  if (a.index() != b.index()) return false;
  if (const auto* la = std::get_if<ast::List>(&a))
    return same_list_shape(*la, std::get<ast::List>(b));
  return std::holds_alternative<ast::BlockQuote>(a) || std::holds_alternative<ast::Table>(a) ||
         std::holds_alternative<ast::LineBlock>(a) ||
         std::holds_alternative<ast::DefinitionList>(a);
}

// A paragraph whose text opens with such a line gets no "+" on account of the text before it. An
// empty first line is ruled out before `front` and `back` are called.
bool first_line_is_attr_block(std::string_view text) {
  const std::string_view first = text.substr(0, text.find('\n'));
  return !first.empty() && first.front() == '{' && first.back() == '}';
}

// Leading blanks are skipped and the marker must have a space after it. "12) x" is true, as only
// letters and digits stand before ") "; "e.g. x" is false, because "e.g" holds a dot.
bool reads_like_item_line(std::string_view line) {
  const std::size_t begin = line.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return false;
  const std::string_view rest = line.substr(begin);
  if (rest.starts_with("- ") || rest.starts_with("* ")) return true;
  for (std::string_view delimiter : {std::string_view(". "), std::string_view(") ")}) {
    const std::size_t at = rest.find(delimiter);
    if (at == std::string_view::npos || at == 0) continue;
    bool alnum = true;
    for (char c : rest.substr(0, at)) alnum = alnum && parse::is_ascii_alnum(c);
    return alnum;
  }
  return false;
}

bool is_line_comment(const ast::BlockNode& block) {
  const auto* comment = std::get_if<ast::Comment>(&block);
  return comment && !comment->block && !comment->delimited;
}

}  // namespace

// Returns only the piece to append to the item's body. Children must come in document order and
// stay in place between calls, because `previous` keeps a pointer to the last one.
std::string TightItemJoin::join(RenderSession& session, TovelContext& context,
                                const ast::BlockNode& child, const ast::BlockNode* next,
                                std::string_view text) {
  std::string out;
  if (!previous) {
    out.append(text);
    previous = &child;
    return out;
  }
  out += '\n';
  bool wrote_definition = false;
  const ast::OptPos& previous_pos = ast::block_pos(*previous);
  const ast::OptPos& child_pos = ast::block_pos(child);
  if (previous_pos && child_pos && previous_pos->end_line + 1 < child_pos->start_line) {
    // A definition cut from between the two children goes back there. Only lines that
    // hold one are looked at, so the work is bounded by the definitions, not the gap.
    auto it = context.definitions_at_line->upper_bound(previous_pos->end_line);
    for (; it != context.definitions_at_line->end() && it->first < child_pos->start_line; ++it) {
      // A definition is written once: lines already placed are passed over here, and the one
      // placed below joins the same set.
      if (context.written_definition_lines.contains(it->first)) continue;
      const uint64_t line = it->first;
      std::string placed;
      if (const auto* def = std::get_if<ast::LinkReferenceDefinition>(&it->second)) {
        BlockUnitScope unit(session, context);
        placed = render_block_body(session, ast::BlockNode(*def), context);
      } else {
        const auto& note = std::get<FootnoteAtLine>(it->second);
        placed = render_footnote_def_source(session, note.label, note.body, context);
      }
      context.written_definition_lines.insert(line);
      out += placed;
      out += '\n';
      wrote_definition = true;
      break;
    }
  }
  const bool child_is_list = std::holds_alternative<ast::List>(child);
  if (wrote_definition) {
    if (child_is_list && previous_joined_with_plus) out += '\n';
    out += text;
    previous_joined_with_plus = false;
  } else if (child_is_list) {
    const auto* previous_list = std::get_if<ast::List>(previous);
    if (previous_list && joinable(*previous, child)) {
      // Two lists of one shape would run together, so three lines holding the blank-line token go
      // between them. The number given to `count_written` must equal the turns of the loop.
      const std::string& blank = session.token(Token::EmptyLine);
      for (int k = 0; k < 3; ++k) out += blank + "\n";
      session.count_written(Token::EmptyLine, 3);
    } else if (previous_joined_with_plus || std::holds_alternative<ast::BlockQuote>(*previous) ||
               (nested_list_written && (std::holds_alternative<ast::Paragraph>(*previous) ||
                                        std::holds_alternative<ast::DefinitionList>(*previous) ||
                                        std::holds_alternative<ast::Figure>(*previous) ||
                                        std::holds_alternative<ast::Image>(*previous)))) {
      // One empty line goes after a "+" join, a quote, or text that follows an earlier nested
      // list. After other blocks, such as a first paragraph, the list starts on the very next
      // line.
      out += '\n';
    }
    out += text;
    nested_list_written = true;
    previous_joined_with_plus = false;
  } else {
    if (std::holds_alternative<ast::List>(*previous) && is_line_comment(child)) out += '\n';
    // At the reader's nesting cap an item's nested list cannot open: the reader takes its
    // lines, markers and all, for a paragraph of their own. Such a paragraph follows the one
    // before it with nothing between, as it was read; a "+" would put its marker at the item's
    // own column, where it opens a sibling item.
    const bool read_apart_at_cap =
        context.block_depth >= parse::kNestingCap &&
        std::holds_alternative<ast::Paragraph>(*previous) &&
        std::holds_alternative<ast::Paragraph>(child) &&
        reads_like_item_line(text.substr(0, text.find('\n')));
    // Besides the neighbours on either side, an earlier "+" is reason enough: after paragraph,
    // paragraph, code block, the second is joined with "+" and so is the code block, until a
    // nested list or a definition put back ends the run. Looking at `next` gives the first of two
    // joinable blocks a "+" as well.
    const bool needs_plus =
        (ends_paragraph_like(*previous) && is_paragraph_like_leaf(child) && !read_apart_at_cap &&
         (text.empty() || !first_line_is_attr_block(text))) ||
        (next && joinable(child, *next)) || previous_joined_with_plus ||
        joinable(*previous, child) ||
        (previous_tail_at_nested_marker_column &&
         joinable(*previous_tail_at_nested_marker_column, child));
    if (needs_plus) {
      out += at_marker_column(session, "+");
      out += '\n';
      // A guarded line of hyphens at the marker column would continue the paragraph before
      // the "+" lazily; at the item's column it opens the joined paragraph.
      if (text.starts_with(session.token(Token::RuleGuard))) {
        out += text;
      } else {
        out += at_marker_column(session, text);
      }
    } else {
      out += text;
    }
    previous_joined_with_plus = needs_plus;
  }
  previous = &child;
  return out;
}


// Whether a loose list of one item needs the "loose" key: its spacing shows looseness only
// when the item text holds a blank line followed by more text that reads back loose.
bool needs_loose_key(const ast::List& list, std::string_view items_text) {
  // With several items the blank line `item_lines` puts between them shows looseness; a single
  // item has no such line.
  if (list.tight || list.items.size() != 1) return false;
  bool blank_then_more = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = items_text.find('\n', start);
    if (nl == std::string_view::npos) break;
    const std::string_view line = items_text.substr(start, nl - start);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
      // Set by an empty line even when nothing follows it; whether the list really reads as loose
      // is settled by the parse below.
      blank_then_more = true;
      break;
    }
    start = nl + 1;
  }
  if (!blank_then_more) return true;
  std::optional<ast::Document> tree = comparable_tree(items_text);
  if (!tree) return true;
  for (const ast::BlockNode& block : tree->children) {
    if (std::holds_alternative<ast::Comment>(block)) continue;
    const auto* read = std::get_if<ast::List>(&block);
    // The first block that is not a comment decides: a loose list needs no key, a tight list or
    // another block does.
    return !(read && !read->tight);
  }
  return true;
}

std::string item_marker(const ast::List& list, const ast::ListItem& item, uint64_t number,
                        std::string_view attrs, std::size_t& width) {
  std::string marker;
  if (list.ordered) {
    std::string number_text;
    if (!list.bare_marker) {
      // Later items past the roman bound cannot be spelled; the list was refused already.
      number_text = common::ordered_marker(number, list.ol_type).value_or("");
    }
    std::string delimiter;
    unicode::append_utf8(delimiter, list.delim.value_or(U'.'));
    marker = number_text + delimiter + " ";
    // Taken before the attributes go in: number text "12" with "{#a}" gives the marker "12.{#a} "
    // but width 4, so later lines line up with the bare marker. Bullets likewise keep width 2
    // whatever attributes or task box follow.
    width = marker.size();
    if (!attrs.empty()) marker = number_text + delimiter + std::string(attrs) + " ";
    return marker;
  }
  std::string bullet;
  unicode::append_utf8(bullet, list.bullet_char.value_or(U'-'));
  width = 2;
  if (!item.checked) {
    return bullet + std::string(attrs) + " ";
  }
  std::string box;
  // `task_state` wins over `checked`: the box shows its character if there is one, else "x" or a
  // space. It is looked at only when `checked` is set.
  if (item.task_state) {
    unicode::append_utf8(box, *item.task_state);
  } else {
    box = *item.checked ? "x" : " ";
  }
  return bullet + std::string(attrs) + " [" + box + "] ";
}

bool item_ends_at_marker_column(RenderSession& session, std::string_view body) {
  if (!has_visible_text(body)) return false;
  const std::string_view trimmed = trim_layout(body);
  const std::size_t nl = trimmed.rfind('\n');
  // The first line follows the marker; only a later one can stand at the marker's column.
  return nl != std::string_view::npos &&
         trimmed.substr(nl + 1).starts_with(session.token(Token::MarkerColumn));
}

std::string at_marker_column(RenderSession& session, std::string_view text) {
  const std::string& token = session.token(Token::MarkerColumn);
  std::string out;
  out.reserve(text.size() + token.size() * 4);
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    // Empty lines get the token too, so two lines with an empty one between take three tokens, and
    // an empty text takes one.
    out += token;
    session.count_written(Token::MarkerColumn);
    out.append(
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

void check_list_start(const ast::List& list) {
  const uint64_t first = list.start.value_or(1);
  // The last number is checked too: letters starting at 25 with three items would end at 27, past
  // "z". The empty-list test keeps `size() - 1` from wrapping. The refusal is only recorded here,
  // and `item_marker` falls back to an empty number text.
  if (list.ordered && !list.bare_marker &&
      (!common::start_reads_back(first, list.ol_type) ||
       (!list.items.empty() && !common::ordered_marker(first + (list.items.size() - 1), list.ol_type)))) {
    record_unspellable("list", kUnspellableStart);
  }
}

std::string item_lines(RenderSession& session, const ast::List& list, std::string_view body,
                       std::string_view marker, std::size_t width, bool more_items) {
  const std::string& column_token = session.token(Token::MarkerColumn);
  const std::string& blank_token = session.token(Token::EmptyLine);
  const std::string_view trimmed = has_visible_text(body) ? trim_layout(body) : "+";
  // Counted before the loop strips them, since the finished lines no longer show how many there
  // were.
  session.seen_counts[token_index(Token::MarkerColumn)] += count_occurrences(trimmed, column_token);

  std::string out;
  out.reserve(trimmed.size() + marker.size() + 16);
  std::size_t start = 0;
  bool first_line = true;
  std::string_view last_line;
  while (true) {
    const std::size_t nl = trimmed.find('\n', start);
    const std::string_view line =
        trimmed.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    last_line = line;
    if (first_line) {
      out += marker;
      out.append(line);
    } else if (line.empty() || line == blank_token) {
      out.append(line);
    } else if (line.starts_with(column_token)) {
      // No indentation replaces the token. With marker "- " and width 2, a token line holding "+"
      // comes out at the marker's column, while a plain line "b" gets two spaces in front.
      out.append(line.substr(column_token.size()));
    } else {
      out.append(width, ' ');
      out.append(line);
    }
    out += '\n';
    first_line = false;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // `last_line` is taken before this item's indentation is added, so a leading space means it was
  // already indented within the body, as an item two lists deeper is. After such an item-like line
  // no blank line follows.
  if (!list.tight && more_items &&
      !(last_line.starts_with(" ") && reads_like_item_line(last_line))) {
    out += '\n';
  }
  return out;
}

}  // namespace tovel::render_tovel
