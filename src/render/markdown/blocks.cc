// The block writer: every block kind as CommonMark with GFM tables, the containers Markdown has
// no construct for flattened into their children, lists re-indented under their markers. One
// walk of the blocks writes into one sink; each container edits the region it opened when it
// ends (see `BlockWriter` at the end of this file).
#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "base/unicode.h"
#include "common/text_sink.h"
#include "model/label_key.h"
#include "model/walk.h"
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
  for (std::size_t before = std::string_view::npos; rest.size() != before;) {
    before = rest.size();
    // The paragraph of a quote (or of an item inside it) is continued lazily as well: its
    // markers are passed over, each byte once.
    if (!rest.empty() && rest[0] == '>') {
      const std::size_t text = rest.find_first_not_of("> \t");
      rest = text == std::string_view::npos ? std::string_view() : rest.substr(text);
      if (rest.starts_with(t9)) rest.remove_prefix(t9.size());
      continue;
    }
    if (rest.size() >= 2 && (rest[0] == '-' || rest[0] == '*' || rest[0] == '+') &&
        rest[1] == ' ') {
      rest = lstrip_blanks(rest.substr(2));
    } else {
      std::size_t digits = 0;
      while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
      if (digits > 0 && digits + 1 < rest.size() &&
          (rest[digits] == '.' || rest[digits] == ')') && rest[digits + 1] == ' ') {
        rest = lstrip_blanks(rest.substr(digits + 2));
      }
    }
  }
  if (rest.empty()) return false;
  // A line that opens a heading, a table row or a fence cannot be continued; a code span at
  // the start of a paragraph line can, so only a fence counts for backticks and tildes.
  const char c = rest[0];
  if (c == '`' || c == '~') return !(rest.starts_with("```") || rest.starts_with("~~~"));
  return c != '#' && c != '|' && c != '=';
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

// ---------------------------------------------------------------------------------------------
// Containers and figures.

std::optional<carriers::CarrierMarkers> container_markers(const ast::BlockNode& block,
                                                          const MarkdownContext& context) {
  if (!carriers_used(context)) return std::nullopt;
  return carriers::spell_carrier_markers(block, context.carrier_depth);
}

}  // namespace

// One carrier line holding the Tovel source of an inline run that Markdown flattens.
std::optional<std::string> inline_carrier_at(std::string_view prefix,
                                             const ast::InlineList& inlines, std::uint64_t count) {
  ast::Document document =
      parse::parse_with_steps("", Options()).document;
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
      parse::parse_with_steps("", Options()).document;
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

// A caption the canonical writer cannot spell as a paragraph of its own (a continuation line
// whose text begins with spaces, such as a code span holding a line feed and a space, which a
// paragraph line drops) still has a spelling as a caption: a caption line keeps the spaces
// after its line feeds. The lines from "^ " on under a bare code fence are that spelling.
std::optional<std::string> figure_caption_carrier_at(const ast::InlineList& caption) {
  ast::Document document = parse::parse_with_steps("", Options()).document;
  ast::Figure figure;
  figure.target = ast::FigureTarget(ast::CodeBlock{});
  figure.caption = caption;
  document.children.push_back(ast::BlockNode(std::move(figure)));
  auto written = render_tovel::render_tovel(document);
  if (!written) return std::nullopt;
  // The bare fence holds no line of its own, so the first "^ " line after it is the caption.
  const std::size_t start = written->find("\n^ ");
  if (start == std::string::npos) return std::nullopt;
  return carriers::carrier_line_at(
      std::string(without_trailing_white_space(std::string_view(*written).substr(start + 1))), 1);
}

std::string caption_carrier(const ast::InlineList& caption, const MarkdownContext& context) {
  if (!carriers_used(context)) return std::string();
  std::optional<std::string> line = inline_carrier_at("^", caption, 1);
  if (!line) line = figure_caption_carrier_at(caption);
  // A caption with no spelling at all stays the paragraph Markdown makes of it.
  return line ? *line + "\n" : std::string();
}

// A container's label, as a strong line of its own above the container's text; nothing for
// no label.
std::string label_text(const ast::HeapOptional<std::string>& label, MarkdownContext& context) {
  if (!label || label->empty()) return std::string();
  context.last_list_marker.reset();
  const std::string text(common::trimmed(
      pad_outside(escape_text(*label), "**", "<strong>", "</strong>"), common::Trim::LineSpace));
  return text + "\n\n";
}

std::string render_title_inlines(const ast::InlineList& title, MarkdownContext& context) {
  const ast::InlineList plain = ast::inline_nodes_without_strong(title);
  return render_wrapped_inlines(plain, context, "**", "<strong>", "</strong>");
}

std::string trimmed_unicode(std::string_view text) {
  return std::string(common::trimmed(text, common::Trim::WhiteSpace));
}

// ---------------------------------------------------------------------------------------------
// What every block does once written.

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

// The attributes Markdown drops, carried in a line before the block's text (nothing when none
// is carried). Generated heading ids are not carried, nor a code block's title key that only
// repeats its header.
std::string attribute_line(const ast::BlockNode& block, const MarkdownContext& context) {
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
  if (!attrs) return std::string();
  if (std::holds_alternative<ast::DefinitionList>(block.as_variant()) &&
      context.definition_depth != 0) {
    return std::string();
  }
  const std::string spelled = render_tovel::render_block_attrs(ast::OptAttrs(std::move(*attrs)));
  if (spelled.empty()) return std::string();
  return carriers::carrier_line_at(spelled, 1) + "\n";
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
    // The caption is a paragraph of its own under the table.
    const std::string caption = protect_paragraph_list_markers(
        trimmed_unicode(render_recorded_inlines(*table.caption, context, 0)));
    if (!caption.empty()) out += "\n" + caption_carrier(*table.caption, context) + caption + "\n";
  }
  return out + "\n";
}

// ---------------------------------------------------------------------------------------------
// The block writer.

namespace {

using common::TextSink;
using walk::ListTag;
using walk::Step;
using walk::WalkEvent;
using Mark = TextSink::Mark;

template <class>
inline constexpr bool kUnwrittenKind = false;

// The block writer's pieces arrive spelled and escaped (inline text by the inline writer, the
// rest by the helpers above), so the sink's escape only copies.
std::string as_spelled(std::string_view text) { return std::string(text); }

// How the blocks of one list are written.
enum class ListMode : std::uint8_t {
  Siblings,    // one after the other, with nothing between them
  ItemBlocks,  // the blocks of a list item, joined by the item's rules
  Panels,      // a figure group's children: a figure is a panel with an emphasised caption
  Target,      // a figure's target, written from a copy and trimmed
};

// What a frame changed of the context for what lies below it, put back when it closes.
struct SavedListState {
  bool ordered = false;
  std::optional<char> marker;
};

// One open list, node or record of the walk.
struct Frame {
  Mark mark = 0;          // where the frame's text starts
  std::size_t depth = 0;  // a block's depth; for a list, the depth of its blocks
  // Past the ceiling (or a whole block): nothing is left to write at its end.
  bool skipped = false;

  // Lists.
  ListMode mode = ListMode::Siblings;
  std::span<const ast::BlockNode> blocks;
  std::size_t index = 0;  // the next block's index

  // Block nodes.
  const ast::BlockNode* block = nullptr;
  ListMode in_mode = ListMode::Siblings;  // how the list it stands in is written
  bool panel = false;                     // a figure written as a figure group's panel

  // What the frame puts back when it closes.
  std::optional<SavedListState> saved_list_state;
  std::optional<std::size_t> saved_definitions;
  std::optional<std::size_t> saved_carrier_depth;
  std::optional<std::size_t> saved_list_depth;
  // The blocks of a list item: the context their item set for each of them.
  bool saved_alt = false;
  const ast::List* saved_leading = nullptr;
  const ast::BlockNode* effective = nullptr;

  // Lists: the marker and its state. Items: their marker text, its width, and how the box
  // line joins the first block.
  char marker = '-';
  bool style_carried = false;
  std::optional<std::string> style_payload;
  bool written_items = false;  // the items were written (not past the ceiling)
  std::uint64_t number = 0;
  std::size_t item = 0;  // lists: the next item's index; items: their own
  std::string marker_text;
  std::size_t width = 0;
  bool box_line_holds_first = true;

  // Containers: their carrier markers and the title written where they start.
  std::optional<carriers::CarrierMarkers> markers;
  std::string title;
  // Definition lists: whether carrier lines are written, their level and the term lines.
  bool lines = false;
  std::uint64_t level = 0;
  std::vector<std::string> term_lines;
  std::size_t next_term = 0;
};

// The block writer's state: one walk over the blocks, one switch over its events, one sink.
// A figure's target is written from a copy of it by a walk pushed on top of the one that met
// the figure; nothing recurses but the inline writer, which the writers' ceiling bounds.
class BlockWriter {
 public:
  explicit BlockWriter(MarkdownContext& context) : context_(context), sink_(as_spelled) {
    frames_.reserve(16);
  }

  // Writes the blocks at `depth`, one after the other; the text stays in the sink.
  void write(std::span<const ast::BlockNode> blocks, std::size_t depth) {
    walks_.push(blocks, WalkInfo{ListMode::Siblings, depth});
    while (const WalkEvent* event = walks_.next()) on_event(*event);
  }

  std::string take() { return sink_.take(0); }

 private:
  void on_event(const WalkEvent& event) {
    switch (event.step) {
      case Step::EnterList:
        return enter_list(event);
      case Step::ExitList:
        return exit_list(event);
      case Step::Leaf:
      case Step::Enter:
        return enter(event);
      case Step::Exit:
        return exit(event);
      case Step::PastCeiling:
        panic("the Markdown writer's walks count their own depth");
    }
  }

  Frame& top() { return frames_.back(); }
  // The frame below the top one.
  Frame& under_top() { return frames_[frames_.size() - 2]; }

  // ---- Lists of blocks.

  void enter_list(const WalkEvent& event) {
    // Inline lists are written by their owner, where it starts or ends.
    if (event.holds_inlines()) return skip_children();
    Frame frame;
    frame.mark = sink_.mark();
    frame.blocks = event.blocks();
    if (std::holds_alternative<std::monostate>(event.node)) {
      frame.mode = walks_.top().mode;
      frame.depth = walks_.top().depth;
      frames_.push_back(std::move(frame));
      return;
    }
    const Frame& owner = top();
    frame.depth = owner.depth + 1;
    if (event.tag == ListTag::Fallback) {
      // A block extension's fallback stands in its place.
      frame.depth = owner.depth;
    } else if (event.record<ast::ListItem>()) {
      // The item's frame is on top, its list's below it.
      const std::size_t list_depth = under_top().depth;
      frame.mode = ListMode::ItemBlocks;
      frame.depth = list_depth + 2;
      if (list_depth + 1 >= common::render_depth::kCeiling) past_ceiling(frame);
    } else if (event.record<ast::DefinitionDef>()) {
      const std::size_t list_depth = under_top().depth;
      frame.depth = list_depth + 2;
      if (list_depth + 1 >= common::render_depth::kCeiling) past_ceiling(frame);
    } else if (std::holds_alternative<ast::FigureGroup>(owner.block->as_variant())) {
      frame.mode = ListMode::Panels;
    }
    frames_.push_back(std::move(frame));
  }

  void exit_list(const WalkEvent& event) {
    if (event.holds_inlines()) return;
    const Frame frame = std::move(top());
    frames_.pop_back();
    if (frame.mode == ListMode::Target) {
      sink_.trim(frame.mark, common::Trim::WhiteSpace);
    }
  }

  void past_ceiling(Frame& frame) {
    common::render_depth::record_reached("markdown");
    frame.skipped = true;
    skip_children();
  }

  // ---- Nodes and records.

  void enter(const WalkEvent& event) {
    if (const ast::BlockNode* block = event.block()) return enter_block(event, *block);
    Frame frame;
    frame.mark = sink_.mark();
    frame.depth = top().depth;
    if (const auto* item = event.record<ast::ListItem>()) {
      open_item(*item, frame);
    } else if (const auto* term = event.record<ast::DefinitionTerm>()) {
      write_term(*term);
    } else if (event.record<ast::DefinitionDef>()) {
      open_definition();
    } else if (!event.record<ast::DefinitionItem>()) {
      panic("the Markdown writer walks no other record");
    }
    frames_.push_back(std::move(frame));
  }

  void exit(const WalkEvent& event) {
    Frame frame = std::move(top());
    frames_.pop_back();
    if (const ast::BlockNode* block = event.block()) {
      if (!frame.skipped) {
        std::visit([&](const auto& node) { close_block(node, frame); }, block->as_variant());
      }
      return end_block(frame);
    }
    if (const auto* item = event.record<ast::ListItem>()) return close_item(*item, frame);
  }

  void enter_block(const WalkEvent& event, const ast::BlockNode& block) {
    const bool leaf = event.step == Step::Leaf;
    Frame node;
    node.block = &block;
    Frame& list = top();
    node.in_mode = list.mode;
    node.depth = list.depth;
    if (list.mode == ListMode::ItemBlocks) begin_item_block(list, node);
    node.mark = sink_.mark();
    ++list.index;
    node.panel =
        list.mode == ListMode::Panels && std::holds_alternative<ast::Figure>(block.as_variant());
    if (node.panel) {
      // A panel is written as a figure of the group, never refused on its own.
      frames_.push_back(std::move(node));
      return open_target(*std::get_if<ast::Figure>(&block.as_variant()), top().depth);
    }
    if (node.depth > common::render_depth::kCeiling) {
      common::render_depth::record_reached("markdown");
      if (leaf) return end_block(node);
      node.skipped = true;
      frames_.push_back(std::move(node));
      return skip_children();
    }
    if (leaf) {
      std::visit([&](const auto& kind) { write_leaf(kind); }, block.as_variant());
      return end_block(node);
    }
    frames_.push_back(std::move(node));
    std::visit([&](const auto& kind) { open_block(kind, top()); }, block.as_variant());
  }

  // What every block does once written: the attributes Markdown drops go in a carrier line
  // above it, and a visible block other than a list ends the run of adjacent lists; then the
  // list it stands in joins it.
  void end_block(Frame& node) {
    if (!node.panel) {
      const std::string_view text = sink_.since(node.mark);
      if (carriers_used(context_) && !text.empty()) {
        const std::string line = attribute_line(*node.block, context_);
        if (!line.empty()) sink_.insert(node.mark, line);
      }
      if (!keeps_list_state(*node.block) && has_visible(sink_.since(node.mark))) {
        context_.last_list_marker.reset();
      }
    }
    if (node.in_mode == ListMode::Siblings && !node.panel) separate_from_nested_list(node);
    if (node.in_mode == ListMode::ItemBlocks) end_item_block(top(), node);
  }

  // Among the blocks of a quote, a flattened container or a definition inside an item, a
  // nested list ends with one line feed: a paragraph-like block right after it gets the blank
  // line that the item's own join rule gives an item's blocks, or it would continue the list's
  // last item lazily.
  void separate_from_nested_list(const Frame& node) {
    const Frame& siblings = top();
    if (siblings.index < 2 || siblings.index > siblings.blocks.size() ||
        node.mark < siblings.mark) {
      return;
    }
    if (!std::holds_alternative<ast::List>(siblings.blocks[siblings.index - 2].as_variant())) {
      return;
    }
    const std::string_view before = sink_.since(siblings.mark).substr(0, node.mark - siblings.mark);
    if (!before.ends_with('\n') || before.ends_with("\n\n")) return;
    const ast::BlockNode& effective = *effective_block(node.block);
    const bool paragraph_like = std::holds_alternative<ast::Paragraph>(effective.as_variant()) ||
                                std::holds_alternative<ast::Table>(effective.as_variant()) ||
                                std::holds_alternative<ast::DefinitionList>(effective.as_variant());
    if (paragraph_like && has_visible(sink_.since(node.mark)) && needs_separating_line(before)) {
      sink_.insert(node.mark, "\n");
    }
  }

  // ---- Block kinds: what a block writes where it starts and where it ends.

  template <class T>
  void write_leaf(const T& node) {
    if constexpr (std::is_same_v<T, ast::CodeBlock>) {
      sink_.append(render_code_block(node, context_));
    } else if constexpr (std::is_same_v<T, ast::AbbreviationDef>) {
      sink_.append("*[" + escape_md_html(common::strip_high_controls(node.abbr)) +
                   "]: " + escape_md_html(common::strip_high_controls(node.expansion)) + "\n\n");
    } else if constexpr (std::is_same_v<T, ast::LinkReferenceDefinition>) {
      sink_.append(render_link_definition(node, context_));
    } else if constexpr (std::is_same_v<T, ast::RawBlock>) {
      sink_.append(render_raw_block(node));
    } else if constexpr (std::is_same_v<T, ast::Comment>) {
      // Comments are not written.
    } else if constexpr (std::is_same_v<T, ast::Image>) {
      sink_.append(render_image(node) + "\n\n");
    } else if constexpr (std::is_same_v<T, ast::ThematicBreak>) {
      sink_.append(context_.thematic_break_alt ? "***\n\n" : "---\n\n");
    } else {
      static_assert(!walk::kLeafBlockKind<T>, "every leaf block kind has a Markdown spelling");
      panic("a container block kind is never a leaf");
    }
  }

  template <class T>
  void open_block(const T& node, Frame& frame) {
    if constexpr (walk::kLeafBlockKind<T>) {
      panic("a leaf block kind is never entered");
    } else if constexpr (std::is_same_v<T, ast::Heading>) {
      written_whole(frame, render_heading(node, context_));
    } else if constexpr (std::is_same_v<T, ast::Paragraph>) {
      written_whole(frame, render_paragraph_inlines(node.children, context_));
    } else if constexpr (std::is_same_v<T, ast::CitationDefinition>) {
      written_whole(frame, "");
    } else if constexpr (std::is_same_v<T, ast::Table>) {
      written_whole(frame, render_table(node, context_));
    } else if constexpr (std::is_same_v<T, ast::List>) {
      open_list(node, frame);
    } else if constexpr (std::is_same_v<T, ast::BlockQuote>) {
      open_quote(frame);
    } else if constexpr (std::is_same_v<T, ast::Admonition>) {
      if (std::optional<ast::Table> table = list_table_as_table(node)) {
        const std::string text = render_table(*table, context_);
        return written_whole(frame, label_text(node.label, context_) + text);
      }
      open_titled(node, frame);
    } else if constexpr (std::is_same_v<T, ast::Directive>) {
      open_titled(node, frame);
    } else if constexpr (std::is_same_v<T, ast::Div>) {
      if (node.label && !node.label->empty()) context_.last_list_marker.reset();
      open_carried(frame);
    } else if constexpr (std::is_same_v<T, ast::LineBlock>) {
      open_carried(frame);
    } else if constexpr (walk::kKindIsOneOf<T, ast::Section, ast::ExtensionContainer,
                                            ast::BlockExtension>) {
      // Their blocks stand as they are (an extension container's title is not written).
    } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
      open_definition_list(node, frame);
    } else if constexpr (std::is_same_v<T, ast::Figure>) {
      if (frame.depth >= common::render_depth::kCeiling) return past_ceiling(frame);
      open_target(node, frame.depth + 1);
    } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
      if (frame.depth >= common::render_depth::kCeiling) return past_ceiling(frame);
      open_carried(frame);
    } else {
      static_assert(kUnwrittenKind<T>, "every container block kind has a Markdown spelling");
    }
  }

  template <class T>
  void close_block(const T& node, Frame& frame) {
    if constexpr (std::is_same_v<T, ast::List>) {
      close_list(node, frame);
    } else if constexpr (std::is_same_v<T, ast::BlockQuote>) {
      restore(frame);
      // The quote's text loses its outer blank lines; every line, an empty one too, gets the
      // quote's marker.
      sink_.trim(frame.mark, common::Trim::SpacesAndLineFeeds);
      sink_.pop_prefix();
      sink_.append("\n\n");
    } else if constexpr (walk::kKindIsOneOf<T, ast::Admonition, ast::Directive>) {
      restore(frame);
      std::string lead = label_text(node.label, context_);
      if (!frame.title.empty()) lead = frame.title + "\n\n" + lead;
      close_carried(frame, lead);
    } else if constexpr (std::is_same_v<T, ast::Div>) {
      restore(frame);
      close_carried(frame, label_text(node.label, context_));
    } else if constexpr (std::is_same_v<T, ast::LineBlock>) {
      restore(frame);
      close_carried(frame, "");
    } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
      if (frame.lines) sink_.append(carriers::carrier_line_at("", frame.level) + "\n\n");
      restore(frame);
    } else if constexpr (std::is_same_v<T, ast::Figure>) {
      if (frame.panel) {
        sink_.append("\n\n");
        sink_.append(caption_carrier(node.caption, context_));
        sink_.append(protect_paragraph_list_markers(
            render_wrapped_inlines(node.caption, context_, "*", "<em>", "</em>")));
        sink_.append("\n\n");
        return;
      }
      const ast::FigureTarget* target = node.target.get();
      const bool block_separated = target && (std::holds_alternative<ast::Table>(*target) ||
                                              std::holds_alternative<ast::BlockQuote>(*target));
      sink_.append(block_separated ? "\n\n" : "\n");
      const std::string carrier = caption_carrier(node.caption, context_);
      sink_.append(carrier);
      // The caption's lines are paragraph lines like any other: none may start a list, a quote
      // or a break. Under an image or a paragraph it continues that paragraph, unless its
      // carrier line stands between; under a closing fence it opens one.
      const bool continues = !block_separated && carrier.empty() &&
                             !(target && std::holds_alternative<ast::CodeBlock>(*target));
      sink_.append(protect_paragraph_list_markers(
          render_recorded_inlines(node.caption, context_, 0),
          continues ? ParagraphLines::Continuing : ParagraphLines::Opening));
      sink_.append("\n\n");
    } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
      restore(frame);
      close_carried(frame, "");
      if (node.caption) {
        sink_.append(caption_carrier(*node.caption, context_));
        sink_.append(protect_paragraph_list_markers(
            render_wrapped_inlines(*node.caption, context_, "**", "<strong>", "</strong>")));
        sink_.append("\n\n");
      }
    }
  }

  // A block written at once where it starts; its children are not walked.
  void written_whole(Frame& frame, std::string_view text) {
    sink_.append(text);
    frame.skipped = true;
    skip_children();
  }

  // Puts back what the frame changed of the context.
  void restore(Frame& frame) {
    if (frame.saved_list_state) {
      context_.last_list_ordered = frame.saved_list_state->ordered;
      context_.last_list_marker = frame.saved_list_state->marker;
      frame.saved_list_state.reset();
    }
    if (frame.saved_definitions) {
      context_.definition_depth = *frame.saved_definitions;
      frame.saved_definitions.reset();
    }
    if (frame.saved_carrier_depth) {
      context_.carrier_depth = *frame.saved_carrier_depth;
      frame.saved_carrier_depth.reset();
    }
    if (frame.saved_list_depth) {
      context_.list_depth = *frame.saved_list_depth;
      frame.saved_list_depth.reset();
    }
  }

  // A container Markdown has no construct for starts its own run of adjacent lists.
  void save_list_state(Frame& frame) {
    frame.saved_list_state = SavedListState{context_.last_list_ordered, context_.last_list_marker};
    context_.last_list_marker.reset();
  }

  // ---- Quotes.

  void open_quote(Frame& frame) {
    save_list_state(frame);
    // Carried definition lists count their nesting within one Markdown container: the import
    // matches a nested list's level against the lists around it in the same quote or item, and
    // a list inside the quote stands on the quote's lines, not indented under an outer
    // definition.
    frame.saved_definitions = std::exchange(context_.definition_depth, 0);
    sink_.push_prefix("> ", common::PrefixStyle::EveryLineAsWritten);
  }

  // ---- Containers flattened into their children, between their carrier lines.

  template <class Titled>
  void open_titled(const Titled& node, Frame& frame) {
    if (node.title) frame.title = render_title_inlines(*node.title, context_);
    if (!frame.title.empty()) context_.last_list_marker.reset();
    open_carried(frame);
  }

  // A carried container lengthens the fences of carried containers inside it.
  void open_carried(Frame& frame) {
    frame.markers = container_markers(*frame.block, context_);
    if (frame.markers) frame.saved_carrier_depth = context_.carrier_depth++;
  }

  // The lead (title and label) in front of the children, the carrier lines around both.
  void close_carried(const Frame& frame, std::string lead) {
    if (frame.markers) {
      std::string opening;
      for (const std::string& line : frame.markers->leading_lines) {
        opening += carriers::carrier_line_at(line, 1) + "\n";
      }
      opening += carriers::carrier_line_at(frame.markers->opener, 1) + "\n";
      lead = opening + lead;
    }
    if (!lead.empty()) sink_.insert(frame.mark, lead);
    if (frame.markers) sink_.append(carriers::carrier_line_at(frame.markers->closer, 1) + "\n");
  }

  // ---- Lists.

  void open_list(const ast::List& list, Frame& frame) {
    frame.style_carried = context_.carriers && list.ordered && list.ol_type &&
                          context_.item_leading_list != &list &&
                          (!context_.in_footnote || context_.footnote_later_lists.contains(&list));
    if (frame.style_carried) {
      frame.style_payload =
          carried_style_payload(list, list.delim && *list.delim == ')' ? ')' : '.');
      frame.style_carried = frame.style_payload.has_value();
    }
    if (list.ol_type && !frame.style_carried) {
      common::render_loss::record_list_style_dropped(list.pos.get(),
                                                     static_cast<std::uint8_t>(*list.ol_type));
    }
    char marker = list.ordered ? (list.delim && *list.delim == ')' ? ')' : '.')
                               : (list.bullet_char ? static_cast<char>(*list.bullet_char) : '-');
    if (!list.ordered && list.bullet_char && *list.bullet_char >= 0x80) marker = '-';
    if (!frame.style_carried && context_.last_list_marker == marker &&
        context_.last_list_ordered == list.ordered) {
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
      if (list.ordered) {
        common::render_loss::record_list_delimiter_changed(list.pos.get(), old, marker);
      }
    }
    frame.marker = marker;
    if (frame.depth >= common::render_depth::kCeiling) {
      common::render_depth::record_reached("markdown");
      return skip_children();
    }
    frame.written_items = true;
    frame.saved_list_depth = context_.list_depth++;
    frame.number = list.start.value_or(1);
  }

  void open_item(const ast::ListItem& item, Frame& frame) {
    Frame& owner = top();
    const ast::List& list = list_of(owner);
    frame.item = owner.item++;
    if (list.ordered) {
      frame.marker_text = std::to_string(owner.number++) + owner.marker + " ";
    } else {
      frame.marker_text = std::string(1, owner.marker) + " ";
      if (item.checked) frame.marker_text += *item.checked ? "[x] " : "[ ] ";
    }
    frame.width = list.ordered ? frame.marker_text.size() : 2;
    save_list_state(frame);
    // An item is a container of its own for the levels of carried definition lists.
    frame.saved_definitions = std::exchange(context_.definition_depth, 0);
  }

  // Before a block of an item: the spelling of a break and whether a list stands on the
  // marker line depend on what the item holds so far.
  void begin_item_block(Frame& blocks, Frame& child) {
    const Frame& item_frame = under_top();
    const ast::ListItem& item = *walks_item(item_frame);
    const ast::List& list = list_of(frames_[frames_.size() - 3]);
    const std::string_view item_text = sink_.since(blocks.mark);
    const ast::BlockNode& block = *child.block;
    child.effective = effective_block(&block);
    const bool is_break = std::holds_alternative<ast::ThematicBreak>(child.effective->as_variant());
    // On the marker line "- ---" would read as one thematic break ending the list: the break
    // takes the spelling the bullet cannot join.
    const bool alt = is_break && item_text.empty()
                         ? frames_[frames_.size() - 3].marker == '-'
                         : list.tight && is_break && item_text.ends_with("\n\n");
    // A task item's list starts on the line after the box (below), where its style can be
    // carried.
    const ast::List* leading = item_text.empty() && !(item.checked && !list.ordered)
                                   ? std::get_if<ast::List>(&block.as_variant())
                                   : nullptr;
    // A list whose attributes are carried leaves the marker line to their carrier and starts
    // on the next line, where its style can be carried too.
    if (leading && carries_attribute_line(*leading, context_)) leading = nullptr;
    child.saved_alt = std::exchange(context_.thematic_break_alt, alt);
    child.saved_leading = std::exchange(context_.item_leading_list, leading);
  }

  // After a block of an item: the rules that join it to the item's text so far.
  void end_item_block(Frame& blocks, const Frame& child) {
    context_.item_leading_list = child.saved_leading;
    context_.thematic_break_alt = child.saved_alt;
    Frame& item_frame = under_top();
    const ast::List& list = list_of(frames_[frames_.size() - 3]);
    const std::string child_text = sink_.take(child.mark);
    const ast::BlockNode& effective = *child.effective;
    std::string_view item_text = sink_.since(blocks.mark);
    const bool one_line_feed = item_text.ends_with('\n') && !item_text.ends_with("\n\n");
    const bool paragraph_like = std::holds_alternative<ast::Paragraph>(effective.as_variant()) ||
                                std::holds_alternative<ast::Table>(effective.as_variant()) ||
                                std::holds_alternative<ast::DefinitionList>(effective.as_variant());
    if (one_line_feed && paragraph_like && needs_separating_line(item_text)) sink_.append('\n');
    item_text = sink_.since(blocks.mark);
    const ast::BlockList& children = walks_item(item_frame)->children;
    if (list.tight && item_text.ends_with("\n\n") &&
        drops_blank_line(effective, children, blocks.index - 1, item_text, child_text)) {
      sink_.truncate(sink_.mark() - 1);
    }
    if (!sink_.wrote_since(blocks.mark) && has_visible(child_text)) {
      const std::string_view first = common::trimmed(child_text, common::Trim::SpacesAndLineFeeds);
      item_frame.box_line_holds_first =
          std::holds_alternative<ast::Paragraph>(effective.as_variant()) ||
          std::holds_alternative<ast::Image>(effective.as_variant()) ||
          std::holds_alternative<ast::DefinitionList>(effective.as_variant()) ||
          (first.starts_with("<!-- tovel:") &&
           !std::holds_alternative<ast::List>(effective.as_variant()));
    }
    sink_.append(child_text);
  }

  void close_item(const ast::ListItem& item, Frame& frame) {
    restore(frame);
    const Frame& owner = top();
    const ast::List& list = list_of(owner);
    const std::string item_text = sink_.take(frame.mark);
    const std::string_view trimmed = common::trimmed(item_text, common::Trim::SpacesAndLineFeeds);
    if (trimmed.empty()) {
      std::string_view bare = frame.marker_text;
      while (!bare.empty() && (bare.back() == ' ' || bare.back() == '\t')) bare.remove_suffix(1);
      sink_.append(bare);
      sink_.append('\n');
    } else if (item.checked && !list.ordered && !frame.box_line_holds_first) {
      // After a task box a quote, heading, list, fence or rule would be read as the text of
      // the item's first paragraph: the box keeps its line, and its blank ends it so the box
      // stays a task marker, and the block begins on the next line.
      sink_.append(frame.marker_text);
      sink_.append('\n');
      continuation_lines(trimmed, frame.width);
    } else {
      const std::size_t newline = trimmed.find('\n');
      sink_.append(frame.marker_text);
      sink_.append(trimmed.substr(0, newline));
      sink_.append('\n');
      if (newline != std::string_view::npos) {
        continuation_lines(trimmed.substr(newline + 1), frame.width);
      }
    }
    if (!list.tight && frame.item + 1 < list.items.size()) sink_.append('\n');
  }

  void close_list(const ast::List& list, Frame& frame) {
    if (frame.written_items) {
      restore(frame);
      if (context_.list_depth == 0) sink_.append('\n');
    }
    if (frame.style_carried) {
      sink_.insert(frame.mark, carriers::carrier_line_at(*frame.style_payload, 1) + "\n");
    }
    if (has_visible(sink_.since(frame.mark))) {
      context_.last_list_ordered = list.ordered;
      context_.last_list_marker = frame.marker;
    }
  }

  void continuation_lines(std::string_view rest, std::size_t width) {
    std::string out;
    render_continuation_lines(out, rest, width);
    sink_.append(out);
  }

  // The list a list's frame stands for.
  static const ast::List& list_of(const Frame& list_frame) {
    return *std::get_if<ast::List>(&list_frame.block->as_variant());
  }
  // The item a frame of a list item stands for; its list's frame lies below it.
  const ast::ListItem* walks_item(const Frame& item_frame) const {
    return &list_of(frames_[&item_frame - frames_.data() - 1]).items[item_frame.item];
  }

  // ---- Definition lists.

  void open_definition_list(const ast::DefinitionList& list, Frame& frame) {
    if (frame.depth >= common::render_depth::kCeiling) return past_ceiling(frame);
    if (context_.carriers && context_.single_line_depth > 0) {
      common::render_loss::record_definition_list_flattened(list.pos.get());
    }
    // Nested carried lists are told apart by the level of their carrier lines. Every term is
    // spelled before anything is written: a list whose terms cannot all be carried is written
    // without carrier lines at all, since a marker set missing a term would not read back.
    frame.lines = carriers_used(context_);
    if (frame.lines) {
      const std::uint64_t carried_level = context_.definition_depth + 1;
      for (const ast::DefinitionItem& item : list.items) {
        for (const ast::DefinitionTerm& term : item.terms) {
          std::optional<std::string> line = term_carrier_at(term, carried_level);
          if (!line) {
            frame.lines = false;
            frame.term_lines.clear();
            common::render_loss::record_definition_list_flattened(list.pos.get());
            break;
          }
          frame.term_lines.push_back(std::move(*line));
        }
        if (!frame.lines) break;
      }
    }
    frame.saved_definitions = context_.definition_depth;
    if (frame.lines) ++context_.definition_depth;
    frame.level = context_.definition_depth;
  }

  // The definition list's frame is below the item's, which is on top.
  void write_term(const ast::DefinitionTerm& term) {
    Frame& list = under_top();
    if (list.lines) sink_.append(list.term_lines[list.next_term++] + "\n");
    const std::string text =
        render_wrapped_inlines(term.children, context_, "**", "<strong>", "</strong>");
    if (!text.empty()) {
      context_.last_list_marker.reset();
      sink_.append(text + "\n\n");
    }
    skip_children();
  }

  void open_definition() {
    const Frame& list = under_top();
    if (list.lines) sink_.append(carriers::carrier_line_at(":", list.level) + "\n");
  }

  // ---- Figures.

  // A figure's target: an image or a table is written in place; any other kind is written
  // from a copy, as a block of its own at `depth`, by a walk pushed on top of this one.
  void open_target(const ast::Figure& figure, std::size_t depth) {
    skip_children();
    const ast::FigureTarget* target = figure.target.get();
    if (!target) return;
    std::visit(
        [&](const auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, ast::Image>) {
            sink_.append(render_image(node));
          } else if constexpr (std::is_same_v<T, ast::Table>) {
            sink_.append(trimmed_unicode(render_table(node, context_)));
          } else {
            auto copy = std::make_unique<ast::BlockNode>(node);
            const ast::BlockNode* block = copy.get();
            walks_.push(std::span<const ast::BlockNode>(block, 1),
                        WalkInfo{ListMode::Target, depth}, std::move(copy));
          }
        },
        *target);
  }

  void skip_children() { walks_.skip_children(); }

  // What the writer notes of each walk: the one it was handed, and one pushed for each figure
  // target, written from a copy.
  struct WalkInfo {
    ListMode mode;      // how the walk's own list is written
    std::size_t depth;  // the depth of its blocks
  };

  MarkdownContext& context_;
  TextSink sink_;
  walk::WalkStack<WalkInfo, std::unique_ptr<ast::BlockNode>> walks_;
  std::vector<Frame> frames_;
};

}  // namespace

std::string render_blocks(const ast::BlockList& blocks, MarkdownContext& context,
                          std::size_t depth) {
  BlockWriter writer(context);
  writer.write(blocks, depth);
  return writer.take();
}

std::string render_block_sequence(std::span<const ast::BlockNode* const> blocks,
                                  MarkdownContext& context) {
  BlockWriter writer(context);
  // Blocks that stand side by side in the tree are walked as one list.
  for (std::size_t start = 0; start < blocks.size();) {
    std::size_t end = start + 1;
    while (end < blocks.size() && blocks[end] == blocks[end - 1] + 1) ++end;
    writer.write(std::span<const ast::BlockNode>(blocks[start], end - start), 0);
    start = end;
  }
  return writer.take();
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
