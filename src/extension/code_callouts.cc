/*
 * Turns numbered markers at the ends of code lines into HTML badges, and the paragraph after such
 * a block into a numbered list, in two passes. `before_render` walks the block tree and wraps
 * matching blocks in carriers whose kind is one of two generator names. `render_extension_carrier`
 * later tells the carriers apart by that kind and writes their HTML. Both passes read markers and
 * list lines through the same helpers, `parse_marker`, `split_lines` and `item_number`, so a
 * change to one of them alters what is wrapped as well as what is written.
 */
#include "extension/code_callouts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <variant>

#include "extension/walk_filters.h"
#include "model/walk.h"
#include "common/escape.h"
#include "render/html/extension_services.h"

namespace tovel::extension {
namespace {

constexpr std::string_view kCodeGenerator = "code-callouts-code";
constexpr std::string_view kListGenerator = "code-callouts-list";

bool is_callout_digit(char c) { return c >= '0' && c <= '9'; }
bool is_callout_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_callout_blanks(std::string_view text) {
  while (!text.empty() && is_callout_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Only ASCII capitals are folded. The sizes are compared first because `std::equal` with one end
// iterator would read past the end of a shorter `b`.
bool callout_key_equals_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// True when a line of the content (a carriage return before its line feed ignored) ends in a
// marker.
bool has_callout_marker_line(std::string_view content) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = content.find('\n', start);
    std::string_view line =
        content.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (parse_marker(line)) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

ast::BlockNode callout_carrier(std::string_view generator, ast::BlockNode block) {
  ast::ExtensionContainer container;
  container.kind = std::string(generator);
  container.children.push_back(std::move(block));
  return container;
}

// The paragraph, when it is a callout list: at least one line and a number on every line.
bool is_callout_list(const ast::BlockNode& block) {
  const auto* paragraph = std::get_if<ast::Paragraph>(&block);
  if (paragraph == nullptr) return false;
  const std::vector<ast::InlineList> lines = split_lines(paragraph->children);
  // `all_of` is true for no lines at all, so the emptiness test keeps a paragraph without lines
  // from counting as a list.
  return !lines.empty() && std::all_of(lines.begin(), lines.end(), [](const ast::InlineList& line) {
    return item_number(line).has_value();
  });
}


// Each list's code blocks with callout markers, and the callout list right after one, become
// carriers, once the lists below are done.
void bind_callout_blocks(ast::BlockList& root) {
  walk::MutableTreeWalk walk(root, {.filter = &kContainedBlocks});
  while (const walk::MutableWalkEvent* event = walk.next()) {
    // Replacing waits for the exit from a list: its blocks have been walked by then, so a fresh
    // carrier is not entered and its code block not wrapped a second time.
    if (event->step != walk::Step::ExitList) continue;
    ast::BlockList* blocks = event->block_vector();
    if (blocks == nullptr) continue;
    for (std::size_t i = 0; i < blocks->size(); ++i) {
      const auto* code = std::get_if<ast::CodeBlock>(&(*blocks)[i]);
      if (code == nullptr || !has_callout_marker_line(code->content)) continue;
      (*blocks)[i] = callout_carrier(kCodeGenerator, std::move((*blocks)[i]));
      // Only the block directly after marked code is tried; the same paragraph elsewhere stays a
      // paragraph.
      if (i + 1 < blocks->size() && is_callout_list((*blocks)[i + 1])) {
        (*blocks)[i + 1] = callout_carrier(kListGenerator, std::move((*blocks)[i + 1]));
        ++i;
      }
    }
  }
}

std::string render_callout_code(const ast::CodeBlock& code, std::uint64_t level) {
  std::string lines;
  lines.reserve(code.content.size() + 64);
  std::string_view content = code.content;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = content.find('\n', start);
    const std::string_view line =
        content.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (start != 0) lines += '\n';
    // For `run();  <1>` the code is `run();`, the gap two spaces and the number 1. Only the code
    // needs escaping: the gap holds spaces and tabs, the number digits. Blanks after the marker
    // are not written.
    if (const std::optional<CalloutMarker> marker = parse_marker(line)) {
      common::write_escaped_text(lines, marker->code);
      lines += marker->gap;
      lines += fmt::format("<b class=\"callout\" data-callout=\"{}\">{}</b>", marker->number,
                           marker->number);
    } else {
      common::write_escaped_text(lines, line);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::string title;
  // HTML attribute names ignore case, so an authored "Title" counts too; the header then gives
  // way, since one element may not carry two title attributes.
  const bool authored_title =
      code.attrs && std::any_of(code.attrs->key_values.begin(), code.attrs->key_values.end(),
                                [](const auto& entry) {
                                  return callout_key_equals_ignoring_case(entry.first, "title");
                                });
  if (code.header && !authored_title)
    title = fmt::format(" title=\"{}\"", common::escape_attr(*code.header));
  std::string language;
  // Escaped like the ordinary code block writer does, so a language cannot end the attribute.
  if (code.lang) language = fmt::format(" class=\"language-{}\"", common::escape_attr(*code.lang));
  // Two spaces for each level go before the opening tag only; inside `pre` white space shows, so
  // the code lines get no padding.
  return fmt::format("{}<pre{}{}><code{}>{}</code></pre>", std::string(2 * level, ' '), title,
                     render::html::render_attrs(code.attrs), language, lines);
}

std::string render_callout_list(const ast::Paragraph& paragraph, const RenderContext& context) {
  const std::uint64_t level = context.indent;
  const std::string item_pad(2 * (level + 1), ' ');
  std::string items;
  // The lines are copies, so cutting off the prefix below leaves the carrier's paragraph as it
  // was.
  for (ast::InlineList& line : split_lines(paragraph.children)) {
    const std::string number = item_number(line).value_or(std::string());
    // The prefix sits in the first text node and is cut there only: "<02> Open the file" yields
    // the value 02 and the text "Open the file". Later texts may start with "<" and keep it.
    for (ast::InlineNode& node : line) {
      if (auto* text = std::get_if<ast::Text>(&node)) {
        text->value = std::string(strip_item_prefix(text->value));
        break;
      }
    }
    if (!items.empty()) items += '\n';
    items += fmt::format("{}<li value=\"{}\">{}</li>", item_pad, number,
                         render::html::render_inlines_at_link_depth(line, context.options, 0));
  }
  ast::Attrs attrs = paragraph.attrs ? *paragraph.attrs : ast::Attrs{};
  attrs.classes.insert(attrs.classes.begin(), "callouts");
  const std::string pad(2 * level, ' ');
  std::string attr_text;
  render::html::write_attrs(attr_text, attrs);
  return fmt::format("{}<ol{}>\n{}\n{}</ol>", pad, attr_text, items, pad);
}

}  // namespace

// `x <1> <2>` gives the number 2 and the code `x <1>`, the earlier marker staying in the code as
// text; `vector<int>` gives nothing, as "int" is not all digits. The parts are views into `line`
// and live no longer than its text.
std::optional<CalloutMarker> parse_marker(std::string_view line) {
  const std::string_view trimmed = trim_callout_blanks(line);
  if (trimmed.empty() || trimmed.back() != '>') return std::nullopt;
  const std::size_t open = trimmed.rfind('<', trimmed.size() - 1);
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view number = trimmed.substr(open + 1, trimmed.size() - open - 2);
  if (number.empty() || !std::all_of(number.begin(), number.end(), is_callout_digit)) {
    return std::nullopt;
  }
  const std::string_view before = trimmed.substr(0, open);
  const std::string_view code = trim_callout_blanks(before);
  return CalloutMarker{code, before.substr(code.size()), number};
}

std::vector<ast::InlineList> split_lines(const ast::InlineList& inlines) {
  std::vector<ast::InlineList> lines(1);
  for (const ast::InlineNode& node : inlines) {
    if (std::holds_alternative<ast::SoftBreak>(node.as_variant())) {
      lines.emplace_back();
    } else {
      lines.back().push_back(node);
    }
  }
  // A break at the start or end, or two in a row, leaves an empty list behind, which would
  // otherwise count as a line without a number.
  std::erase_if(lines, [](const ast::InlineList& line) { return line.empty(); });
  return lines;
}

std::optional<std::string> item_number(const ast::InlineList& line) {
  if (line.empty()) return std::nullopt;
  const auto* text = std::get_if<ast::Text>(&line.front());
  if (text == nullptr) return std::nullopt;
  const std::string_view value = text->value;
  if (value.empty() || value.front() != '<') return std::nullopt;
  std::size_t end = 1;
  while (end < value.size() && is_callout_digit(value[end])) ++end;
  // The size test comes before both reads, and since it asks for a character after the ">", a bare
  // "<1>" is no item. With "<12> x" `end` stops at 3 and the digits are the 2 characters from 1.
  if (end == 1 || end + 1 >= value.size() || value[end] != '>' || value[end + 1] != ' ') {
    return std::nullopt;
  }
  return std::string(value.substr(1, end - 1));
}

std::string_view strip_item_prefix(std::string_view text) {
  if (text.empty() || text.front() != '<') return text;
  const std::size_t close = text.find('>');
  if (close == std::string_view::npos) return text;
  // A text ending at the ">" would put the start one past the end, where `substr` throws; the
  // limit makes the result empty instead. For "<1>" that is min(3, 4) = 3.
  return text.substr(std::min(text.size(), close + 2));
}

ast::Document CodeCallouts::before_render(ast::Document document,
                                          const BeforeRenderContext& /*context*/) const {
  bind_callout_blocks(document.children);
  return document;
}

std::optional<std::string> CodeCallouts::render_extension_carrier(
    const ast::ExtensionContainer& carrier, const RenderContext& context) const {
  if (carrier.kind != kCodeGenerator && carrier.kind != kListGenerator) return std::nullopt;
  if (carrier.children.empty()) return std::nullopt;
  if (carrier.kind == kCodeGenerator) {
    const auto* code = std::get_if<ast::CodeBlock>(&carrier.children.front());
    if (code == nullptr) return std::nullopt;
    return render_callout_code(*code, context.indent);
  }
  const auto* paragraph = std::get_if<ast::Paragraph>(&carrier.children.front());
  if (paragraph == nullptr) return std::nullopt;
  return render_callout_list(*paragraph, context);
}

// Has to hold for both kinds, as both writers put their own padding of two spaces for each level
// first; padding from the renderer would come on top.
bool CodeCallouts::carrier_anchored_at_column_zero(const ast::ExtensionContainer& carrier) const {
  return carrier.kind == kCodeGenerator || carrier.kind == kListGenerator;
}

}  // namespace tovel::extension
