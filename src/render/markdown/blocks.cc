// The block writer: every block kind as CommonMark with GFM tables, the containers Markdown has
// no construct for flattened into their children, lists re-indented under their markers.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "common/text_sink.h"
#include "model/label_key.h"
#include "parse/driver.h"
#include "render/carriers/carrier_lines.h"
#include "common/cell_flatten.h"
#include "common/escape.h"
#include "render/markdown/escape.h"
#include "render/markdown/flanking.h"
#include "render/markdown/heading_ids.h"
#include "render/markdown/list_table.h"
#include "render/markdown/protect.h"
#include "render/markdown/tokens.h"
#include "render/markdown/writer.h"
#include "common/render_depth.h"
#include "common/render_loss.h"
#include "common/text_helpers.h"
#include "render/tovel/attrs.h"
#include "common/list_markers.h"
#include "render/tovel/writer.h"

namespace tovel::render_markdown {

namespace {

using common::strip_high_controls;

// Carrier lines are written around a block only where its text may span lines.
// The text without its trailing white space (Unicode), never splitting a character.
std::string_view without_trailing_white_space(std::string_view source) {
  while (!source.empty()) {
    std::size_t start = source.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(source[start]) & 0xC0) == 0x80) --start;
    if (!unicode::is_white_space(unicode::decode_utf8(source, start).code_point)) break;
    source.remove_suffix(source.size() - start);
  }
  return source;
}

bool carriers_used(const MarkdownContext& context) {
  return context.carriers && context.single_line_depth == 0;
}

// Whether a list's attributes get a carrier line of their own before its text.
bool carries_attribute_line(const ast::List& list, const MarkdownContext& context) {
  return carriers_used(context) && list.attrs &&
         !render_tovel::render_block_attrs(ast::OptAttrs(*list.attrs)).empty();
}

bool has_visible(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const unicode::Decoded d = unicode::decode_utf8(text, i);
    if (!unicode::is_white_space(d.code_point)) return true;
    i += d.length;
  }
  return false;
}

std::string safe_fence_with_marker(std::string_view content, std::size_t minimum, char marker) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (char c : content) {
    run = c == marker ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return std::string(std::max(minimum, longest + 1), marker);
}

std::string sanitize_code_lang(std::string_view lang) {
  const std::string clean = common::strip_high_controls(lang);
  std::size_t start = 0;
  while (start < clean.size()) {
    const unicode::Decoded d = unicode::decode_utf8(clean, start);
    if (!unicode::is_white_space(d.code_point)) break;
    start += d.length;
  }
  std::size_t end = start;
  while (end < clean.size()) {
    const unicode::Decoded d = unicode::decode_utf8(clean, end);
    if (unicode::is_white_space(d.code_point)) break;
    end += d.length;
  }
  std::string word = clean.substr(start, end - start);
  if (word.find('`') != std::string::npos) return std::string();
  return word;
}

std::string escape_code_title(std::string_view title) {
  std::string out;
  for (char c : common::strip_high_controls(title)) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

std::string render_code_block(const ast::CodeBlock& code, MarkdownContext& context) {
  std::string content;
  for (char c : common::strip_high_controls(code.content)) {
    if (c == '\0') {
      content += "\u00A0";
    } else {
      content += c;
    }
  }
  std::string info = code.lang ? sanitize_code_lang(*code.lang) : std::string();
  if (!info.empty()) {
    std::optional<std::string> title;
    if (code.attrs) {
      if (auto found = code.attrs->key_values.find("title");
          found != code.attrs->key_values.end()) {
        title = found->second;
      }
    }
    if (!title && code.header) title = *code.header;
    if (title) info += " \"" + escape_code_title(*title) + "\"";
  }
  if (code.label && !code.label->empty()) {
    info += " [";
    for (char c : *code.label) {
      if (c != '[' && c != ']') info += c;
    }
    info += ']';
  }
  const char marker = info.find('`') != std::string::npos ? '~' : '`';
  const std::string fence = safe_fence_with_marker(content, 3, marker);
  const std::string separator = fence[0] == '~' && !info.empty() && info[0] == '~' ? " " : "";
  const std::string closing = !content.empty() && content.back() != '\n' ? "\n" : "";
  const std::string& t9 = *carriers()[kVerbatimToken];
  count_inserted(kVerbatimToken, 2);
  std::string fenced =
      fence + separator + info + t9 + "\n" + content + t9 + closing + fence + "\n\n";
  // The info string cannot hold a header or a label the way the Tovel fence does: the fence
  // opener rides along in a carrier line.
  if (context.carriers) {
    if (std::optional<std::string> marker = carriers::code_fence_marker(code)) {
      return *marker + "\n" + fenced;
    }
  }
  return fenced;
}

std::string render_block_quote(const ast::BlockQuote& quote, MarkdownContext& context,
                               std::size_t depth) {
  std::string children;
  {
    const FieldScope keep_ordered(context.last_list_ordered, context.last_list_ordered);
    const FieldScope keep_marker(context.last_list_marker, std::optional<char>());
    // Carried definition lists count their nesting within one Markdown container: the import
    // matches a nested list's level against the lists around it in the same quote or item, and
    // a list inside the quote stands on the quote's lines, not indented under an outer
    // definition.
    const FieldScope keep_definitions(context.definition_depth, std::size_t{0});
    children = render_blocks(quote.children, context, depth + 1);
  }
  const std::string_view trimmed = common::trimmed(children, common::Trim::SpacesAndLineFeeds);
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t newline = trimmed.find('\n', start);
    const std::string_view piece =
        trimmed.substr(start, newline == std::string_view::npos ? newline : newline - start);
    if (start > 0) out += '\n';
    if (piece.empty()) {
      out += '>';
    } else {
      out += "> ";
      out.append(piece);
    }
    if (newline == std::string_view::npos) break;
    start = newline + 1;
  }
  return out + "\n\n";
}

std::string render_raw_block(const ast::RawBlock& raw) {
  if (raw.format != "html") {
    common::render_loss::record_raw_drop(raw.pos.get(), raw.format, common::render_loss::kBlock);
    return std::string();
  }
  std::string_view content = raw.content;
  if (content.find_first_not_of('\n') != std::string_view::npos && content.ends_with('\n')) {
    content.remove_suffix(1);
  }
  // The markup shows as text: its HTML and its Markdown are escaped, and its lines are
  // protected like a paragraph's so that none starts a block.
  const std::string text =
      protect_paragraph_list_markers(escape_raw_text(common::strip_high_controls(content)));
  if (text.empty()) return std::string();
  return text + "\n\n";
}

std::string render_link_definition(const ast::LinkReferenceDefinition& definition,
                                   MarkdownContext& context) {
  if (!context.carriers && context.referenced_labels.contains(label_key(definition.label))) {
    return std::string();
  }
  std::string destination;
  if (common::has_denied_url_scheme(definition.href)) {
    common::render_loss::record_destination_denied(definition.pos.get(), false);
    destination = "<>";
  } else if (definition.href.empty()) {
    destination = "<>";
  } else {
    std::string escaped;
    for (char c : common::strip_high_controls(definition.href)) {
      if (c == '\\') {
        escaped += "\\\\";
      } else if (c == '(' || c == ')' || c == '<' || c == '>') {
        escaped += '\\';
        escaped += c;
      } else {
        escaped += c;
      }
    }
    destination = neutralize_char_refs(escaped);
  }
  std::string title;
  if (definition.title) title = " \"" + escape_md_title(*definition.title) + "\"";
  return "[" + definition.label + "]: " + destination + title + "\n\n";
}

std::string render_heading(const ast::Heading& heading, MarkdownContext& context) {
  std::string text;
  {
    const FieldScope single_line(context.single_line_depth, context.single_line_depth + 1);
    text = render_recorded_inlines(heading.children, context, 0);
  }
  const std::size_t level = std::clamp<std::size_t>(heading.level, 1, 6);
  return std::string(level, '#') + " " + flatten_heading_text(text) + "\n\n";
}

std::string render_paragraph_inlines(const ast::InlineList& inlines, MarkdownContext& context) {
  const std::string text =
      protect_paragraph_list_markers(render_recorded_inlines(inlines, context, 0));
  if (text.empty()) return std::string();
  return text + "\n\n";
}

// ---------------------------------------------------------------------------------------------
// Lists.

bool bare_marker_line(std::string_view line) {
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  if (line == "-" || line == "*" || line == "+") return true;
  std::size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  return digits > 0 && line.size() == digits + 1 && (line[digits] == '.' || line[digits] == ')');
}

// The block that decides how a child joins the item text: through the first children of line
// blocks, unlabelled divs and admonitions without label and title.
const ast::BlockNode* effective_block(const ast::BlockNode* block) {
  while (block) {
    const ast::BlockList* children = nullptr;
    if (const auto* line_block = std::get_if<ast::LineBlock>(&block->as_variant())) {
      children = &line_block->children;
    } else if (const auto* div = std::get_if<ast::Div>(&block->as_variant())) {
      if (!div->label) children = &div->children;
    } else if (const auto* admonition = std::get_if<ast::Admonition>(&block->as_variant())) {
      if (!admonition->label && !admonition->title) children = &admonition->children;
    }
    if (!children) return block;
    if (children->empty()) return block;
    block = &(*children)[0];
  }
  return block;
}

std::string_view without_line_feed(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The last line of the text that is not blank.
std::string_view last_non_blank_line(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t start = text.rfind('\n', end - 1);
    const std::size_t line_start = start == std::string_view::npos ? 0 : start + 1;
    const std::string_view line = text.substr(line_start, end - line_start);
    if (line.find_first_not_of(" \t\r\n") != std::string_view::npos) return line;
    if (start == std::string_view::npos) break;
    end = start;
  }
  return {};
}

std::string_view lstrip_blanks(std::string_view line) {
  const std::size_t start = line.find_first_not_of(" \t");
  return start == std::string_view::npos ? std::string_view() : line.substr(start);
}

// Join rule 2: after a nested list, a paragraph-like child must not continue the last line
// lazily.
bool needs_separating_line(std::string_view item_text) {
  std::string_view line = lstrip_blanks(without_line_feed(last_non_blank_line(item_text)));
  const std::string& t9 = *carriers()[kVerbatimToken];
  if (line.starts_with(t9)) line.remove_prefix(t9.size());
  if (bare_marker_line(line)) return false;
  std::string_view rtrimmed = line;
  while (!rtrimmed.empty() && (rtrimmed.back() == ' ' || rtrimmed.back() == '\t')) {
    rtrimmed.remove_suffix(1);
  }
  if (rtrimmed.size() >= 3 && (rtrimmed[0] == '*' || rtrimmed[0] == '-' || rtrimmed[0] == '_') &&
      rtrimmed.find_first_not_of(rtrimmed[0]) == std::string_view::npos) {
    return false;
  }
  std::string_view rest = line;
  if (rest.size() >= 2 && (rest[0] == '-' || rest[0] == '*' || rest[0] == '+') && rest[1] == ' ') {
    rest = lstrip_blanks(rest.substr(2));
  } else {
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits > 0 && digits + 1 < rest.size() && (rest[digits] == '.' || rest[digits] == ')') &&
        rest[digits + 1] == ' ') {
      rest = lstrip_blanks(rest.substr(digits + 2));
    }
  }
  if (rest.empty()) return false;
  // A line that opens a heading, a quote, a table row or a fence cannot be continued; a code
  // span at the start of a paragraph line can, so only a fence counts for backticks and tildes.
  const char c = rest[0];
  if (c == '`' || c == '~') return !(rest.starts_with("```") || rest.starts_with("~~~"));
  return c != '#' && c != '>' && c != '|' && c != '=';
}

bool is_delimiter_row(std::string_view line) {
  return line.find('-') != std::string_view::npos &&
         line.find_first_not_of("|-: \t") == std::string_view::npos;
}

std::string_view nth_line(std::string_view text, std::size_t n) {
  std::size_t start = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos) return {};
    start = newline + 1;
  }
  const std::size_t newline = text.find('\n', start);
  return text.substr(start, newline == std::string_view::npos ? newline : newline - start);
}

bool ends_in_code_block(const ast::BlockNode& block) {
  const ast::BlockNode* current = &block;
  while (const auto* div = std::get_if<ast::Div>(&current->as_variant())) {
    if (div->children.empty()) return false;
    current = &div->children.back();
  }
  return std::holds_alternative<ast::CodeBlock>(current->as_variant());
}

// Join rule 3: in a tight list, whether the blank line before this child goes.
bool drops_blank_line(const ast::BlockNode& effective, const ast::BlockList& children,
                      std::size_t index, std::string_view item_text, std::string_view child_text) {
  const std::string_view last = lstrip_blanks(last_non_blank_line(item_text));
  return std::visit(
      [&](const auto& node) -> bool {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::Heading> || std::is_same_v<T, ast::CodeBlock> ||
                      std::is_same_v<T, ast::ThematicBreak>) {
          return true;
        } else if constexpr (std::is_same_v<T, ast::BlockQuote>) {
          return !last.starts_with('>');
        } else if constexpr (std::is_same_v<T, ast::Table>) {
          return is_delimiter_row(nth_line(child_text, 1)) && !last.starts_with('>') &&
                 !last.starts_with('|');
        } else if constexpr (std::is_same_v<T, ast::List>) {
          if (node.ordered && node.start && *node.start != 1) return false;
          return !bare_marker_line(nth_line(child_text, 0));
        } else if constexpr (std::is_same_v<T, ast::Paragraph>) {
          return index > 0 && ends_in_code_block(children[index - 1]);
        } else {
          return false;
        }
      },
      effective.as_variant());
}

// The carrier payload of an ordered list's style: its first marker and delimiter, and, when a
// single letter could be read as a roman numeral or the reverse, the second marker too. None
// when the style cannot spell the start.
std::optional<std::string> carried_style_payload(const ast::List& list, char delimiter) {
  const std::uint64_t start = list.start.value_or(1);
  std::optional<std::string> first = common::ordered_marker(start, list.ol_type);
  if (!first) return std::nullopt;
  std::string payload = *first + delimiter;
  const bool ambiguous =
      first->size() == 1 &&
      std::string_view("CDILMVXcdilmvx").find((*first)[0]) != std::string_view::npos;
  if (ambiguous && list.items.size() > 1) {
    if (std::optional<std::string> next = common::ordered_marker(start + 1, list.ol_type)) {
      payload += " " + *next + delimiter;
    }
  }
  return payload;
}

std::string render_list(const ast::List& list, MarkdownContext& context, std::size_t depth) {
  bool style_carried = context.carriers && list.ordered && list.ol_type &&
                       context.item_leading_list != &list &&
                       (!context.in_footnote || context.footnote_later_lists.contains(&list));
  std::optional<std::string> style_payload;
  if (style_carried) {
    style_payload = carried_style_payload(list, list.delim && *list.delim == ')' ? ')' : '.');
    style_carried = style_payload.has_value();
  }
  if (list.ol_type && !style_carried) {
    common::render_loss::record_list_style_dropped(list.pos.get(),
                                           static_cast<std::uint8_t>(*list.ol_type));
  }
  char marker = list.ordered ? (list.delim && *list.delim == ')' ? ')' : '.')
                             : (list.bullet_char ? static_cast<char>(*list.bullet_char) : '-');
  if (!list.ordered && list.bullet_char && *list.bullet_char >= 0x80) marker = '-';
  if (!style_carried && context.last_list_marker == marker &&
      context.last_list_ordered == list.ordered) {
    const char old = marker;
    switch (marker) {
      case ')':
        marker = '.';
        break;
      case '.':
        marker = ')';
        break;
      case '-':
        marker = '*';
        break;
      default:
        marker = '-';
        break;
    }
    if (list.ordered) common::render_loss::record_list_delimiter_changed(list.pos.get(), old, marker);
  }
  std::string out;
  if (depth >= common::render_depth::kCeiling) {
    common::render_depth::record_reached("markdown");
  } else {
    std::uint64_t number = list.start.value_or(1);
    for (std::size_t n = 0; n < list.items.size(); ++n) {
      const ast::ListItem& item = list.items[n];
      std::string marker_text;
      if (list.ordered) {
        marker_text = std::to_string(number++) + marker + " ";
      } else {
        marker_text = std::string(1, marker) + " ";
        if (item.checked) marker_text += *item.checked ? "[x] " : "[ ] ";
      }
      const std::size_t width = list.ordered ? marker_text.size() : 2;
      std::string item_text;
      // Whether the item's first written block reads as text after a task box: a paragraph,
      // an image, a flattened definition list, or a block other than a list whose carrier line
      // stands there.
      bool box_line_holds_first = true;
      {
        const FieldScope keep_list_depth(context.list_depth, context.list_depth + 1);
        const FieldScope keep_ordered(context.last_list_ordered, context.last_list_ordered);
        const FieldScope keep_marker(context.last_list_marker, std::optional<char>());
        // An item is a container of its own for the levels of carried definition lists.
        const FieldScope keep_definitions(context.definition_depth, std::size_t{0});
        if (depth + 1 >= common::render_depth::kCeiling) {
          common::render_depth::record_reached("markdown");
        } else {
          for (std::size_t c = 0; c < item.children.size(); ++c) {
            const ast::BlockNode& child = item.children[c];
            const ast::BlockNode& effective = *effective_block(&child);
            const bool is_break =
                std::holds_alternative<ast::ThematicBreak>(effective.as_variant());
            // On the marker line "- ---" would read as one thematic break ending the list: the
            // break takes the spelling the bullet cannot join.
            const bool alt = is_break && item_text.empty()
                                 ? marker == '-'
                                 : list.tight && is_break && item_text.ends_with("\n\n");
            // A task item's list starts on the line after the box (below), where its style can
            // be carried.
            const ast::List* leading = item_text.empty() && !(item.checked && !list.ordered)
                                           ? std::get_if<ast::List>(&child.as_variant())
                                           : nullptr;
            // A list whose attributes are carried leaves the marker line to their carrier and
            // starts on the next line, where its style can be carried too.
            if (leading && carries_attribute_line(*leading, context)) leading = nullptr;
            std::string child_text;
            {
              const FieldScope keep_alt(context.thematic_break_alt, alt);
              const FieldScope keep_leading(context.item_leading_list, leading);
              child_text = render_block(child, context, depth + 2);
            }
            const bool one_line_feed = item_text.ends_with('\n') && !item_text.ends_with("\n\n");
            const bool paragraph_like =
                std::holds_alternative<ast::Paragraph>(effective.as_variant()) ||
                std::holds_alternative<ast::Table>(effective.as_variant()) ||
                std::holds_alternative<ast::DefinitionList>(effective.as_variant());
            if (one_line_feed && paragraph_like && needs_separating_line(item_text))
              item_text += '\n';
            if (list.tight && item_text.ends_with("\n\n") &&
                drops_blank_line(effective, item.children, c, item_text, child_text)) {
              item_text.pop_back();
            }
            if (item_text.empty() && has_visible(child_text)) {
              const std::string_view first =
                  common::trimmed(child_text, common::Trim::SpacesAndLineFeeds);
              box_line_holds_first =
                  std::holds_alternative<ast::Paragraph>(effective.as_variant()) ||
                  std::holds_alternative<ast::Image>(effective.as_variant()) ||
                  std::holds_alternative<ast::DefinitionList>(effective.as_variant()) ||
                  (first.starts_with("<!-- tovel:") &&
                   !std::holds_alternative<ast::List>(effective.as_variant()));
            }
            item_text += child_text;
          }
        }
      }
      const std::string_view trimmed = common::trimmed(item_text, common::Trim::SpacesAndLineFeeds);
      if (trimmed.empty()) {
        std::string_view bare = marker_text;
        while (!bare.empty() && (bare.back() == ' ' || bare.back() == '\t')) bare.remove_suffix(1);
        out.append(bare);
        out += '\n';
      } else if (item.checked && !list.ordered && !box_line_holds_first) {
        // After a task box a quote, heading, list, fence or rule would be read as the text of
        // the item's first paragraph: the box keeps its line, and its blank ends it so the box
        // stays a task marker, and the block begins on the next line.
        out += marker_text;
        out += '\n';
        render_continuation_lines(out, trimmed, width);
      } else {
        const std::size_t newline = trimmed.find('\n');
        out += marker_text;
        out.append(trimmed.substr(0, newline));
        out += '\n';
        if (newline != std::string_view::npos) {
          render_continuation_lines(out, trimmed.substr(newline + 1), width);
        }
      }
      if (!list.tight && n + 1 < list.items.size()) out += '\n';
    }
    if (context.list_depth == 0) out += '\n';
  }
  if (style_carried) out = carriers::carrier_line_at(*style_payload, 1) + "\n" + out;
  if (has_visible(out)) {
    context.last_list_ordered = list.ordered;
    context.last_list_marker = marker;
  }
  return out;
}

std::string render_definition_list(const ast::DefinitionList& list, MarkdownContext& context,
                                   std::size_t depth) {
  if (depth >= common::render_depth::kCeiling) {
    common::render_depth::record_reached("markdown");
    return std::string();
  }
  if (context.carriers && context.single_line_depth > 0) {
    common::render_loss::record_definition_list_flattened(list.pos.get());
  }
  // Nested carried lists are told apart by the level of their carrier lines. Every term is
  // spelled before anything is written: a list whose terms cannot all be carried is written
  // without carrier lines at all, since a marker set missing a term would not read back.
  bool lines = carriers_used(context);
  std::vector<std::string> term_lines;
  if (lines) {
    const std::uint64_t carried_level = context.definition_depth + 1;
    for (const ast::DefinitionItem& item : list.items) {
      for (const ast::DefinitionTerm& term : item.terms) {
        std::optional<std::string> line = term_carrier_at(term, carried_level);
        if (!line) {
          lines = false;
          term_lines.clear();
          common::render_loss::record_definition_list_flattened(list.pos.get());
          break;
        }
        term_lines.push_back(std::move(*line));
      }
      if (!lines) break;
    }
  }
  const FieldScope keep_definitions(context.definition_depth,
                                    context.definition_depth + (lines ? 1 : 0));
  const std::uint64_t level = context.definition_depth;
  std::string out;
  std::size_t next_term = 0;
  for (const ast::DefinitionItem& item : list.items) {
    for (const ast::DefinitionTerm& term : item.terms) {
      if (lines) out += term_lines[next_term++] + "\n";
      const std::string text =
          render_wrapped_inlines(term.children, context, "**", "<strong>", "</strong>");
      if (!text.empty()) {
        context.last_list_marker.reset();
        out += text + "\n\n";
      }
    }
    for (const ast::DefinitionDef& definition : item.definitions) {
      if (lines) out += carriers::carrier_line_at(":", level) + "\n";
      if (depth + 1 >= common::render_depth::kCeiling) {
        common::render_depth::record_reached("markdown");
        continue;
      }
      out += render_blocks(definition.children, context, depth + 2);
    }
  }
  if (lines) out += carriers::carrier_line_at("", level) + "\n\n";
  return out;
}

// ---------------------------------------------------------------------------------------------
// Containers and figures.

// The flattened body between the carried lines of its container.
std::string carried(const std::optional<carriers::CarrierMarkers>& markers, std::string body) {
  if (!markers) return body;
  std::string out;
  for (const std::string& line : markers->leading_lines) {
    out += carriers::carrier_line_at(line, 1) + "\n";
  }
  out += carriers::carrier_line_at(markers->opener, 1) + "\n";
  out += body;
  out += carriers::carrier_line_at(markers->closer, 1) + "\n";
  return out;
}

std::optional<carriers::CarrierMarkers> container_markers(const ast::BlockNode& block,
                                                          const MarkdownContext& context) {
  if (!carriers_used(context)) return std::nullopt;
  return carriers::spell_carrier_markers(block, context.carrier_depth);
}

// The children of a container; a carried container lengthens the fences of carried
// containers inside it.
std::string carried_children(const ast::BlockList& blocks,
                             const std::optional<carriers::CarrierMarkers>& markers,
                             MarkdownContext& context, std::size_t depth) {
  const FieldScope keep_carriers(context.carrier_depth,
                                 context.carrier_depth + (markers ? 1 : 0));
  return render_blocks(blocks, context, depth);
}

}  // namespace

// One carrier line holding the Tovel source of an inline run that Markdown flattens.
std::optional<std::string> inline_carrier_at(std::string_view prefix,
                                             const ast::InlineList& inlines, std::uint64_t count) {
  ast::Document document =
      parse::parse_with_options_mode_and_index("", Options(), parse::ParseMode::kPlain).document;
  // Written at the start of a line, the paragraph reads back as starting unindented; the
  // canonical writer spells only trees that read back to themselves.
  ast::Paragraph paragraph;
  paragraph.children = inlines;
  paragraph.starts_unindented = true;
  document.children.push_back(ast::BlockNode(std::move(paragraph)));
  auto written = render_tovel::render_tovel(document);
  if (!written) return std::nullopt;
  return carriers::carrier_line_at(
      std::string(prefix) + " " + std::string(without_trailing_white_space(*written)), count);
}

// A term the canonical writer cannot spell as a paragraph of its own (a continuation line whose
// text begins with spaces, which a paragraph line drops) still has a spelling as a term: the
// lines of a one-term list up to its definition, which begin with "::" themselves.
std::optional<std::string> term_carrier_at(const ast::DefinitionTerm& term, std::uint64_t count) {
  if (auto line = inline_carrier_at("::", term.children, count)) return line;
  ast::Document document =
      parse::parse_with_options_mode_and_index("", Options(), parse::ParseMode::kPlain).document;
  ast::DefinitionTerm copy;
  copy.children = term.children;
  ast::DefinitionItem item;
  item.terms.push_back(std::move(copy));
  item.definitions.emplace_back();
  ast::DefinitionList list;
  list.items.push_back(std::move(item));
  document.children.push_back(ast::BlockNode(std::move(list)));
  auto written = render_tovel::render_tovel(document);
  if (!written || !written->starts_with(":: ")) return std::nullopt;
  // The term ends where the definition's line begins, the first line at the margin after it.
  const std::size_t definition = written->find("\n:");
  if (definition == std::string::npos) return std::nullopt;
  return carriers::carrier_line_at(
      std::string(without_trailing_white_space(std::string_view(*written).substr(0, definition))),
      count);
}

namespace {

std::string caption_carrier(const ast::InlineList& caption, const MarkdownContext& context) {
  if (!carriers_used(context)) return std::string();
  // A caption with no spelling of its own stays the paragraph Markdown makes of it.
  const std::optional<std::string> line = inline_carrier_at("^", caption, 1);
  return line ? *line + "\n" : std::string();
}

std::string prepend_label(std::string body, const ast::HeapOptional<std::string>& label,
                          MarkdownContext& context) {
  if (!label || label->empty()) return body;
  context.last_list_marker.reset();
  const std::string text(common::trimmed(
      pad_outside(escape_text(*label), "**", "<strong>", "</strong>"), common::Trim::LineSpace));
  if (body.empty()) return text + "\n\n";
  return text + "\n\n" + body;
}

std::string render_title_inlines(const ast::InlineList& title, MarkdownContext& context) {
  const ast::InlineList plain = ast::inline_nodes_without_strong(title);
  return render_wrapped_inlines(plain, context, "**", "<strong>", "</strong>");
}

template <typename Titled>
std::string render_titled(const Titled& node, const ast::BlockNode& block, MarkdownContext& context,
                          std::size_t depth) {
  std::string title;
  if (node.title) title = render_title_inlines(*node.title, context);
  if (!title.empty()) context.last_list_marker.reset();
  const std::optional<carriers::CarrierMarkers> markers = container_markers(block, context);
  std::string body = prepend_label(carried_children(node.children, markers, context, depth + 1),
                                   node.label, context);
  if (!title.empty()) body = title + "\n\n" + body;
  return carried(markers, std::move(body));
}

std::string trimmed_unicode(std::string_view text) {
  return std::string(common::trimmed(text, common::Trim::WhiteSpace));
}

std::string render_figure_target(const ast::Figure& figure, MarkdownContext& context,
                                 std::size_t depth) {
  const ast::FigureTarget* target = figure.target.get();
  if (!target) return std::string();
  return std::visit(
      [&](const auto& node) -> std::string {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::Image>) {
          return render_image(node);
        } else if constexpr (std::is_same_v<T, ast::Table>) {
          return trimmed_unicode(render_table(node, context));
        } else {
          const ast::BlockNode block(node);
          return trimmed_unicode(render_block(block, context, depth));
        }
      },
      *target);
}

std::string render_figure(const ast::Figure& figure, MarkdownContext& context, std::size_t depth) {
  if (depth >= common::render_depth::kCeiling) {
    common::render_depth::record_reached("markdown");
    return std::string();
  }
  std::string out = render_figure_target(figure, context, depth + 1);
  const ast::FigureTarget* target = figure.target.get();
  const bool block_separated = target && (std::holds_alternative<ast::Table>(*target) ||
                                          std::holds_alternative<ast::BlockQuote>(*target));
  out += block_separated ? "\n\n" : "\n";
  out += caption_carrier(figure.caption, context);
  out += render_recorded_inlines(figure.caption, context, 0);
  return out + "\n\n";
}

std::string render_figure_group(const ast::FigureGroup& group, const ast::BlockNode& block,
                                MarkdownContext& context, std::size_t depth) {
  if (depth >= common::render_depth::kCeiling) {
    common::render_depth::record_reached("markdown");
    return std::string();
  }
  const std::optional<carriers::CarrierMarkers> markers = container_markers(block, context);
  std::string out;
  {
    const FieldScope keep_carriers(context.carrier_depth,
                                   context.carrier_depth + (markers ? 1 : 0));
    for (const ast::BlockNode& child : group.children) {
      if (const auto* figure = std::get_if<ast::Figure>(&child.as_variant())) {
        out += render_figure_target(*figure, context, depth + 1) + "\n\n" +
               caption_carrier(figure->caption, context) +
               render_wrapped_inlines(figure->caption, context, "*", "<em>", "</em>") + "\n\n";
      } else {
        out += render_block(child, context, depth + 1);
      }
    }
  }
  out = carried(markers, std::move(out));
  if (group.caption) {
    out += caption_carrier(*group.caption, context);
    out += render_wrapped_inlines(*group.caption, context, "**", "<strong>", "</strong>") + "\n\n";
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Dispatch.

// Kinds that set or keep the adjacent-list state themselves.
bool keeps_list_state(const ast::BlockNode& block) {
  return std::visit(
      [](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        return std::is_same_v<T, ast::List> || std::is_same_v<T, ast::Admonition> ||
               std::is_same_v<T, ast::Directive> || std::is_same_v<T, ast::Div> ||
               std::is_same_v<T, ast::Section> || std::is_same_v<T, ast::LineBlock> ||
               std::is_same_v<T, ast::DefinitionList> || std::is_same_v<T, ast::BlockExtension> ||
               std::is_same_v<T, ast::ExtensionContainer>;
      },
      block.as_variant());
}

// The attributes Markdown drops, carried in a line before the block's text. Generated heading
// ids are not carried, nor a code block's title key that only repeats its header.
std::string with_attribute_line(const ast::BlockNode& block, const MarkdownContext& context,
                                std::string text) {
  std::optional<ast::Attrs> attrs = std::visit(
      [&](const auto& node) -> std::optional<ast::Attrs> {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::Heading> || std::is_same_v<T, ast::Paragraph> ||
                      std::is_same_v<T, ast::CodeBlock> || std::is_same_v<T, ast::List> ||
                      std::is_same_v<T, ast::BlockQuote> || std::is_same_v<T, ast::Table> ||
                      std::is_same_v<T, ast::DefinitionList> || std::is_same_v<T, ast::Figure> ||
                      std::is_same_v<T, ast::Image> || std::is_same_v<T, ast::ThematicBreak>) {
          if (!node.attrs) return std::nullopt;
          ast::Attrs copy = *node.attrs;
          if constexpr (std::is_same_v<T, ast::Heading>) {
            const bool authored_id =
                std::any_of(copy.order.begin(), copy.order.end(), [](const ast::AttrSlot& slot) {
                  return std::holds_alternative<ast::AttrSlotId>(slot);
                });
            if (!authored_id) copy.id = std::nullopt;
          } else if constexpr (std::is_same_v<T, ast::CodeBlock>) {
            auto title = copy.key_values.find("title");
            if (node.header && title != copy.key_values.end() && title->second == *node.header) {
              copy.key_values.erase(title);
              std::erase_if(copy.order, [](const ast::AttrSlot& slot) {
                const auto* key = std::get_if<ast::AttrSlotKey>(&slot);
                return key && key->name == "title";
              });
            }
          }
          return copy;
        } else {
          return std::nullopt;
        }
      },
      block.as_variant());
  if (!attrs) return text;
  if (std::holds_alternative<ast::DefinitionList>(block.as_variant()) &&
      context.definition_depth != 0) {
    return text;
  }
  const std::string spelled = render_tovel::render_block_attrs(ast::OptAttrs(std::move(*attrs)));
  if (spelled.empty()) return text;
  return carriers::carrier_line_at(spelled, 1) + "\n" + text;
}

std::string render_block_kind(const ast::BlockNode& block, MarkdownContext& context,
                              std::size_t depth) {
  return std::visit(
      [&](const auto& node) -> std::string {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::Heading>) {
          return render_heading(node, context);
        } else if constexpr (std::is_same_v<T, ast::Paragraph>) {
          return render_paragraph_inlines(node.children, context);
        } else if constexpr (std::is_same_v<T, ast::CodeBlock>) {
          return render_code_block(node, context);
        } else if constexpr (std::is_same_v<T, ast::List>) {
          return render_list(node, context, depth);
        } else if constexpr (std::is_same_v<T, ast::BlockQuote>) {
          return render_block_quote(node, context, depth);
        } else if constexpr (std::is_same_v<T, ast::Table>) {
          return render_table(node, context);
        } else if constexpr (std::is_same_v<T, ast::Admonition>) {
          if (std::optional<ast::Table> table = list_table_as_table(node)) {
            return prepend_label(render_table(*table, context), node.label, context);
          }
          return render_titled(node, block, context, depth);
        } else if constexpr (std::is_same_v<T, ast::Directive>) {
          return render_titled(node, block, context, depth);
        } else if constexpr (std::is_same_v<T, ast::Div>) {
          if (node.label && !node.label->empty()) context.last_list_marker.reset();
          const std::optional<carriers::CarrierMarkers> markers = container_markers(block, context);
          return carried(markers,
                         prepend_label(carried_children(node.children, markers, context, depth + 1),
                                       node.label, context));
        } else if constexpr (std::is_same_v<T, ast::LineBlock>) {
          const std::optional<carriers::CarrierMarkers> markers = container_markers(block, context);
          return carried(markers, carried_children(node.children, markers, context, depth + 1));
        } else if constexpr (std::is_same_v<T, ast::Section> ||
                             std::is_same_v<T, ast::ExtensionContainer>) {
          return render_blocks(node.children, context, depth + 1);
        } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
          return render_definition_list(node, context, depth);
        } else if constexpr (std::is_same_v<T, ast::Figure>) {
          return render_figure(node, context, depth);
        } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
          return render_figure_group(node, block, context, depth);
        } else if constexpr (std::is_same_v<T, ast::AbbreviationDef>) {
          return "*[" + escape_md_html(common::strip_high_controls(node.abbr)) +
                 "]: " + escape_md_html(common::strip_high_controls(node.expansion)) + "\n\n";
        } else if constexpr (std::is_same_v<T, ast::LinkReferenceDefinition>) {
          return render_link_definition(node, context);
        } else if constexpr (std::is_same_v<T, ast::CitationDefinition> ||
                             std::is_same_v<T, ast::Comment>) {
          return std::string();
        } else if constexpr (std::is_same_v<T, ast::RawBlock>) {
          return render_raw_block(node);
        } else if constexpr (std::is_same_v<T, ast::BlockExtension>) {
          const ast::BlockNode* fallback = node.fallback.get();
          return fallback ? render_block(*fallback, context, depth) : std::string();
        } else if constexpr (std::is_same_v<T, ast::Image>) {
          return render_image(node) + "\n\n";
        } else if constexpr (std::is_same_v<T, ast::ThematicBreak>) {
          return context.thematic_break_alt ? "***\n\n" : "---\n\n";
        } else {
          static_assert(sizeof(T) == 0, "every block kind has a Markdown spelling");
        }
      },
      block.as_variant());
}

// ---------------------------------------------------------------------------------------------
// Pipe tables.

// Pipes inside a cell that would end it get a backslash; pipes inside code spans and wiki-style
// targets are escaped too, since neither reads backslashes as escapes of the pipe.
std::string escape_cell_pipes(std::string_view text) {
  if (text.find('|') == std::string_view::npos) return std::string(text);
  // For each backtick position, the end of the code span it would open.
  std::vector<std::size_t> span_end(text.size(), 0);
  {
    struct BacktickRun {
      std::size_t start;
      std::size_t length;
    };
    std::vector<BacktickRun> runs;
    for (std::size_t i = 0; i < text.size();) {
      if (text[i] != '`') {
        ++i;
        continue;
      }
      std::size_t n = 0;
      while (i + n < text.size() && text[i + n] == '`') ++n;
      runs.push_back({i, n});
      i += n;
    }
    std::map<std::size_t, std::size_t> nearest_end;
    for (std::size_t r = runs.size(); r-- > 0;) {
      const BacktickRun& run = runs[r];
      for (std::size_t k = 0; k < run.length; ++k) {
        auto found = nearest_end.find(run.length - k);
        if (found != nearest_end.end()) span_end[run.start + k] = found->second;
      }
      nearest_end[run.length] = run.start + run.length;
    }
  }
  std::string out;
  out.reserve(text.size() + 8);
  auto copy_escaping_pipes = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      if (text[k] == '|') out += '\\';
      out += text[k];
    }
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '`' && span_end[i] != 0) {
      copy_escaping_pipes(i, span_end[i]);
      i = span_end[i];
    } else if (c == '\\') {
      std::size_t n = 0;
      while (i + n < text.size() && text[i + n] == '\\') ++n;
      out.append(text.substr(i, n));
      i += n;
      if (i < text.size() && text[i] == '|') {
        if (n % 2 == 0) out += '\\';
        out += '|';
        ++i;
      } else if (i < text.size() && n % 2 == 1) {
        out += text[i];
        ++i;
      }
    } else if (c == '[' && text.substr(i).starts_with("[[")) {
      std::size_t k = i + 2;
      while (k < text.size() && text[k] != ']' && text[k] != '\n' && text[k] != '[') ++k;
      if (k < text.size() && text[k] == ']') {
        copy_escaping_pipes(i, k + 1);
        i = k + 1;
      } else {
        out += c;
        ++i;
      }
    } else if (c == '|') {
      out += "\\|";
      ++i;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::string render_cell(const ast::TableCell& cell, MarkdownContext& context) {
  ast::InlineList inlines;
  if (cell.blocks) {
    inlines =
        common::flatten_cell_block_inlines_with(*cell.blocks, common::HardBreaks::Keep);
  } else {
    std::span<const ast::InlineNode> children(cell.children);
    if (!children.empty() && std::holds_alternative<ast::CellWrap>(children[0].as_variant())) {
      children = children.subspan(1);
    }
    inlines = common::flatten_cell_inlines(children, common::HardBreaks::Keep);
  }
  // A cell is one line: no carrier comment can stand in it.
  std::string text;
  {
    const FieldScope single_line(context.single_line_depth, context.single_line_depth + 1);
    const FieldScope no_carriers(context.carriers, false);
    text = render_recorded_inlines(inlines, context, 0);
  }
  std::string escaped = escape_cell_pipes(common::trimmed(text, common::Trim::LineSpace));
  for (char& c : escaped) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return escaped;
}

std::string_view delimiter_cell(std::optional<ast::TableAlign> align) {
  if (!align) return "---";
  switch (*align) {
    case ast::TableAlign::Left:
      return ":---";
    case ast::TableAlign::Right:
      return "---:";
    case ast::TableAlign::Center:
      return ":---:";
  }
  return "---";
}

}  // namespace

std::string render_table(const ast::Table& table, MarkdownContext& context) {
  std::size_t columns = 0;
  for (const ast::TableRow& row : table.rows) columns = std::max(columns, row.cells.size());
  std::vector<std::optional<ast::TableAlign>> aligns;
  std::optional<std::string> header_line;
  std::size_t header_cells = 0;
  std::vector<std::string> body_lines;
  for (const ast::TableRow& row : table.rows) {
    bool any_header = false;
    bool any_body = false;
    for (const ast::TableCell& cell : row.cells) {
      if (cell.header) any_header = true;
      if (!cell.header && !cell.span) any_body = true;
    }
    const bool is_header = any_header && !any_body;
    std::string line = "| ";
    for (std::size_t c = 0; c < row.cells.size(); ++c) {
      if (c > 0) line += " | ";
      line += render_cell(row.cells[c], context);
    }
    line += " |";
    if (is_header && !header_line) {
      header_line = std::move(line);
      header_cells = row.cells.size();
      aligns.clear();
      for (const ast::TableCell& cell : row.cells) aligns.push_back(cell.align);
      continue;
    }
    if (!header_line) {
      for (std::size_t c = 0; c < row.cells.size(); ++c) {
        if (aligns.size() <= c) aligns.resize(c + 1);
        if (!aligns[c] && row.cells[c].align) aligns[c] = row.cells[c].align;
      }
    } else if (is_header) {
      for (std::size_t c = 0; c < row.cells.size(); ++c) {
        if (!row.cells[c].align) continue;
        if (aligns.size() <= c) aligns.resize(c + 1);
        aligns[c] = row.cells[c].align;
      }
    }
    body_lines.push_back(std::move(line));
  }
  std::string out;
  if (!table.rows.empty()) {
    if (!header_line) {
      std::string line = "| ";
      for (std::size_t c = 0; c < columns; ++c) {
        if (c > 0) line += " | ";
      }
      header_line = line + " |";
      header_cells = columns;
    }
    for (std::size_t c = header_cells; c < columns; ++c) *header_line += "  |";
    out += *header_line + "\n| ";
    for (std::size_t c = 0; c < columns; ++c) {
      if (c > 0) out += " | ";
      out += delimiter_cell(c < aligns.size() ? aligns[c] : std::nullopt);
    }
    out += " |\n";
    for (std::size_t k = 0; k < body_lines.size(); ++k) {
      if (k > 0) out += '\n';
      out += body_lines[k];
    }
  }
  out += '\n';
  if (table.caption) {
    const std::string caption =
        trimmed_unicode(render_recorded_inlines(*table.caption, context, 0));
    if (!caption.empty()) out += "\n" + caption_carrier(*table.caption, context) + caption + "\n";
  }
  return out + "\n";
}

std::string render_block(const ast::BlockNode& block, MarkdownContext& context, std::size_t depth) {
  std::string text;
  if (depth > common::render_depth::kCeiling) {
    common::render_depth::record_reached("markdown");
  } else {
    text = render_block_kind(block, context, depth);
  }
  if (carriers_used(context) && !text.empty()) text = with_attribute_line(block, context, text);
  if (!keeps_list_state(block) && has_visible(text)) context.last_list_marker.reset();
  return text;
}

std::string render_blocks(const ast::BlockList& blocks, MarkdownContext& context,
                          std::size_t depth) {
  std::string out;
  for (const ast::BlockNode& block : blocks) out += render_block(block, context, depth);
  return out;
}

void render_continuation_lines(std::string& out, std::string_view rest, std::size_t width) {
  std::size_t start = 0;
  while (true) {
    const std::size_t newline = rest.find('\n', start);
    const std::string_view line =
        rest.substr(start, newline == std::string_view::npos ? newline : newline - start);
    if (!line.empty()) {
      out.append(width, ' ');
      out.append(line);
    }
    out += '\n';
    if (newline == std::string_view::npos) break;
    start = newline + 1;
  }
}

}  // namespace tovel::render_markdown
