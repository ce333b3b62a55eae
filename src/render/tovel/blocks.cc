#include "render/tovel/blocks.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/chars.h"
#include "base/unicode.h"
#include "common/render_depth.h"
#include "render/tovel/alt_escape.h"
#include "render/tovel/attr_pieces.h"
#include "render/tovel/attrs.h"
#include "render/tovel/context.h"
#include "render/tovel/definition_lines.h"
#include "render/tovel/document_pass.h"
#include "render/tovel/errors.h"
#include "render/tovel/escape_window.h"
#include "render/tovel/footnote_defs.h"
#include "render/tovel/images.h"
#include "render/tovel/inlines.h"
#include "render/tovel/line_guards.h"
#include "render/tovel/list_items.h"
#include "render/tovel/session.h"
#include "render/tovel/table.h"
#include "render/tovel/text_escape.h"
#include "render/tovel/verbatim.h"

namespace tovel::render_tovel {

namespace {

constexpr std::string_view kQuotedTitleReason =
    "a double quote has no spelling inside a quoted title";

// Saves a context value and puts it back when the scope ends.
template <class T>
class [[nodiscard]] BlockFieldRestore {
 public:
  BlockFieldRestore(T& field, T value)
      : field_(field), saved_(std::exchange(field, std::move(value))) {}
  ~BlockFieldRestore() { field_ = std::move(saved_); }
  BlockFieldRestore(const BlockFieldRestore&) = delete;
  BlockFieldRestore& operator=(const BlockFieldRestore&) = delete;

 private:
  T& field_;
  T saved_;
};

std::string colon_fence(const TovelContext& context) {
  return std::string(3 + context.container_depth, ':');
}

// The children of a colon-fenced container, one level deeper.
std::string fenced_children(RenderSession& session, const ast::BlockList& children,
                            TovelContext& context) {
  BlockFieldRestore depth(context.container_depth, context.container_depth + 1);
  return render_blocks(session, children, context);
}

std::string fenced_container(const std::string& fence, std::string_view opener_rest,
                             std::string_view children) {
  std::string out = fence;
  out.append(opener_rest);
  out += '\n';
  out.append(children);
  out += '\n';
  out += fence;
  return out;
}

bool is_layout_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Leading spaces, CR and LF (tabs stay) and trailing spaces, tabs, CR and LF removed.
std::string_view trim_heading(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() &&
         (text[begin] == ' ' || text[begin] == '\r' || text[begin] == '\n')) {
    ++begin;
  }
  std::size_t end = text.size();
  while (end > begin && is_layout_byte(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string heading_text(RenderSession& session, const ast::Heading& heading,
                         TovelContext& context) {
  const std::string written =
      render_inlines_with_caption(session, heading.children, context, false);
  const std::string_view trimmed = trim_heading(written);
  // A heading is one line: line breaks fold into spaces, a hard break's backslash with them.
  std::string folded;
  folded.reserve(trimmed.size());
  std::size_t backslashes = 0;
  std::size_t i = 0;
  while (i < trimmed.size()) {
    const char c = trimmed[i];
    if (c == '\n') {
      // An odd run of backslashes before the line feed is a hard break, which a heading line
      // cannot hold: folding it into a space would lose it.
      if (backslashes % 2 == 1) {
        record_unspellable("heading", "a hard break has no Tovel source spelling in a heading");
        folded.pop_back();
      }
      folded += ' ';
      ++i;
      while (i < trimmed.size() && (trimmed[i] == ' ' || trimmed[i] == '\t')) ++i;
      backslashes = 0;
      continue;
    }
    backslashes = c == '\\' ? backslashes + 1 : 0;
    folded += c;
    ++i;
  }
  return std::string(trim_heading(folded));
}

std::string heading_body(RenderSession& session, const ast::Heading& heading,
                         TovelContext& context) {
  std::string text(heading.level, '#');
  text += ' ';
  text += heading_text(session, heading, context);
  const ast::Attrs* attrs = heading.attrs.get();
  if (attrs && attrs->id &&
      std::none_of(attrs->order.begin(), attrs->order.end(),
                   [](const ast::AttrSlot& slot) { return slot.is_id(); }) &&
      session.is_redundant_heading_id(*attrs->id)) {
    ast::Attrs copy = *attrs;
    copy.id.reset();
    return with_block_attrs(copy, text);
  }
  return with_block_attrs(heading.attrs, text);
}

std::string paragraph_body(RenderSession& session, const ast::Paragraph& paragraph,
                           TovelContext& context) {
  const bool caption = render_block_attrs(paragraph.attrs).empty() && context.after_caption_capable;
  std::string text = render_inlines_with_caption(session, paragraph.children, context, caption);
  if (context.line_block_depth == 0 && text.find('-') != std::string::npos) {
    text = guard_thematic_break_lines(
        session, text,
        context.item_paragraph ? ContinuationGuard::LazyLine : ContinuationGuard::IndentedLine);
  }
  return with_block_attrs(paragraph.attrs, text);
}

std::size_t longest_code_fence_run(std::string_view text) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

std::string verbatim_fence(std::string_view content) {
  const std::size_t longest = longest_code_fence_run(content);
  return std::string(longest >= 3 ? longest + 1 : 3, '`');
}

std::string verbatim_body(RenderSession& session, std::string_view content) {
  if (content.empty()) return "";
  if (content.back() == '\n') content.remove_suffix(1);
  std::string body = protect_verbatim(session, content);
  body += '\n';
  return body;
}

std::string code_block_body(RenderSession& session, const ast::CodeBlock& code) {
  const std::string fence = verbatim_fence(code.content);
  std::vector<std::string> info;
  if (code.lang && !code.lang->empty()) {
    const std::size_t begin = code.lang->find_first_not_of(" \t\r\n\f\v");
    std::string word;
    if (begin != std::string::npos) {
      const std::size_t end = code.lang->find_first_of(" \t\r\n\f\v", begin);
      word = code.lang->substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }
    std::erase(word, '`');
    // The reader takes one word without backticks as the language: anything else is lost.
    if (word != *code.lang) {
      record_unspellable("code_block",
                         "a language holding white space or a backtick has no Tovel source "
                         "spelling");
    }
    info.push_back(std::move(word));
  }
  if (code.header) {
    if (code.header->find('"') != std::string::npos)
      record_unspellable("code_block", kQuotedTitleReason);
    std::string header = *code.header;
    std::erase(header, '"');
    info.push_back("\"" + header + "\"");
  }
  if (code.label) info.push_back("[" + *code.label + "]");
  std::string text = fence;
  for (std::size_t k = 0; k < info.size(); ++k) {
    if (k != 0) text += ' ';
    text += info[k];
  }
  text += '\n';
  text += verbatim_body(session, code.content);
  text += fence;
  if (code.header && code.attrs) {
    auto title = code.attrs->key_values.find("title");
    if (title != code.attrs->key_values.end() && title->second == *code.header) {
      return with_block_attrs(without_key(*code.attrs), text);
    }
  }
  return with_block_attrs(code.attrs, text);
}

std::string quoted_title_part(RenderSession& session,
                              const ast::HeapOptional<ast::InlineList>& title,
                              TovelContext& context, std::string_view node_type) {
  if (!title) return "";
  std::string written = render_inlines_with_caption(session, *title, context, false);
  if (written.find('"') != std::string::npos) record_unspellable(node_type, kQuotedTitleReason);
  std::erase(written, '"');
  return " \"" + written + "\"";
}

std::string label_part(const ast::HeapOptional<std::string>& label) {
  if (!label) return "";
  return " [" + *label + "]";
}

template <class Node>
std::string titled_container(RenderSession& session, const Node& node, TovelContext& context,
                             std::string_view node_type) {
  const std::string fence = colon_fence(context);
  std::string opener = " " + node.kind;
  opener += quoted_title_part(session, node.title, context, node_type);
  opener += label_part(node.label);
  const std::string children = fenced_children(session, node.children, context);
  return with_block_attrs(node.attrs, fenced_container(fence, opener, children));
}

std::string block_quote_body(RenderSession& session, const ast::BlockQuote& quote,
                             TovelContext& context) {
  if (quote.fenced) {
    const std::string fence = colon_fence(context);
    const std::string children = fenced_children(session, quote.children, context);
    return with_block_attrs(quote.attrs, fenced_container(fence, " >", children));
  }
  std::string children;
  {
    BlockFieldRestore depth(context.container_depth, uint64_t{0});
    children = render_blocks(session, quote.children, context);
  }
  std::string text;
  text.reserve(children.size() + children.size() / 8 + 2);
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = children.find('\n', start);
    std::string_view line(children.data() + start,
                          (nl == std::string::npos ? children.size() : nl) - start);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    if (line.empty()) {
      text += '>';
    } else {
      text += "> ";
      text.append(line);
    }
    if (nl == std::string::npos) break;
    text += '\n';
    start = nl + 1;
  }
  return with_block_attrs(quote.attrs, text);
}

std::string line_block_body(RenderSession& session, const ast::LineBlock& block,
                            TovelContext& context) {
  const std::string fence = colon_fence(context);
  std::string children;
  {
    BlockFieldRestore lines(context.line_block_depth, context.line_block_depth + 1);
    children = fenced_children(session, block.children, context);
  }
  return with_block_attrs(block.attrs, fenced_container(fence, " |", children));
}

// The first line after `first_prefix`, every further line after `rest_prefix`.
void append_prefixed_lines(std::vector<std::string>& lines, std::string_view text,
                           std::string_view first_prefix, std::string_view rest_prefix) {
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    const std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    lines.push_back(std::string(first ? first_prefix : rest_prefix) + std::string(line));
    first = false;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

std::string definition_list_body(RenderSession& session, const ast::DefinitionList& list,
                                 TovelContext& context) {
  BlockFieldRestore depth(context.container_depth, uint64_t{0});
  std::vector<std::string> lines;
  const std::uintptr_t container = escape_window::container_of(list.items);
  for (std::size_t index = 0; index < list.items.size(); ++index) {
    const escape_window::Visit visited = escape_window::visit(session, container, index);
    if (visited == escape_window::Visit::Skip) continue;
    const ast::DefinitionItem& item = list.items[index];
    for (const ast::DefinitionTerm& term : item.terms) {
      std::string written;
      {
        BlockFieldRestore in_term(context.in_definition_term, true);
        written = render_inlines_with_caption(session, term.children, context, false);
      }
      if (written.empty()) {
        record_unspellable("definition_term",
                           "an empty definition term has no Tovel source spelling");
      }
      lines.push_back(":: " + written);
    }
    for (const ast::DefinitionDef& definition : item.definitions) {
      if (definition.children.empty() && definition.pos) {
        if (std::optional<std::string> placed =
                definition_at_line(session, definition.pos->start_line, context)) {
          append_prefixed_lines(lines, *placed, ": ", "  ");
          continue;
        }
      }
      std::string body;
      {
        BlockFieldRestore in_body(context.in_item_body, true);
        body = render_blocks(session, definition.children, context);
      }
      const std::string_view trimmed = trim_layout(body);
      if (trimmed.empty()) {
        lines.push_back(": {empty}");
      } else {
        append_prefixed_lines(lines, trimmed, ": ", "  ");
      }
    }
    escape_window::leave(session, visited);
  }
  std::string text;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k != 0) text += '\n';
    text += lines[k];
  }
  return with_loose_key(list.loose, list.attrs, text);
}

std::string caption_suffix(RenderSession& session, const ast::InlineList& caption,
                           TovelContext& context) {
  std::optional<std::string> row = caption_row(session, caption, context);
  if (!row) return "";
  return "\n" + *row;
}

std::string figure_body(RenderSession& session, const ast::Figure& figure, TovelContext& context) {
  std::string target = std::visit(
      [&](const auto& record) -> std::string {
        using T = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<T, ast::Image>) {
          return render_image(record, context);
        } else {
          return render_block(session, ast::BlockNode(record), context);
        }
      },
      *figure.target);
  target += caption_suffix(session, figure.caption, context);
  return with_block_attrs(figure.attrs, target);
}

std::string figure_group_body(RenderSession& session, const ast::FigureGroup& group,
                              TovelContext& context) {
  const std::string fence = colon_fence(context);
  const std::string children = fenced_children(session, group.children, context);
  std::string text = fenced_container(fence, " figure", children);
  if (group.caption) text += caption_suffix(session, *group.caption, context);
  return with_block_attrs(group.attrs, text);
}

std::string abbreviation_body(const ast::AbbreviationDef& def) {
  std::string abbr;
  for (char c : def.abbr) {
    if (c == '\\' || c == ']') abbr += '\\';
    abbr += c;
  }
  // A definition is one line: a line break of the expansion would become a space.
  if (def.expansion.find_first_of("\r\n") != std::string::npos) {
    record_unspellable("abbreviation_def",
                       "an expansion holding a line break has no Tovel source spelling");
  }
  std::string expansion = def.expansion;
  std::replace(expansion.begin(), expansion.end(), '\n', ' ');
  return "*[" + abbr + "]: " + expansion;
}

std::string link_definition_body(const ast::LinkReferenceDefinition& def,
                                 const TovelContext& context) {
  if (!link_definition_fields_fit_one_line(def)) {
    record_unspellable("link_reference_definition",
                       "definition fields have no single-line source spelling");
  }
  if (def.pos && !context.written_definition_lines.empty() &&
      context.written_definition_lines.contains(def.pos->start_line)) {
    return "";
  }
  return render_link_reference_definition(def);
}

std::string raw_block_body(RenderSession& session, const ast::RawBlock& raw) {
  const std::string fence = verbatim_fence(raw.content);
  const std::string format = escape_format(raw.format);
  if (format != raw.format) record_unspellable("raw_block", kFormatReason);
  std::string text = fence + "=" + format + "\n";
  text += verbatim_body(session, raw.content);
  text += fence;
  return with_block_attrs(raw.attrs, text);
}

std::string comment_body(RenderSession& session, const ast::Comment& comment) {
  if (comment.delimited) return "{%" + pad_delimited(comment.content) + " %}";
  if (comment.block) return render_block_comment(session, comment.content);
  std::string_view content = comment.content;
  while (!content.empty() && (content.back() == ' ' || content.back() == '\t')) {
    content.remove_suffix(1);
  }
  if (content.empty()) return "%%";
  return "%% " + std::string(content);
}

std::string thematic_break_body(const RenderSession& session, const ast::ThematicBreak& rule) {
  char32_t c = rule.marker.value_or(U'-');
  if (c == U'-') c = session.front_matter_guard ? U'*' : U'-';
  std::string text(3, static_cast<char>(c));
  return with_block_attrs(rule.attrs, text);
}

}  // namespace

BlockUnitScope::BlockUnitScope(RenderSession& session, TovelContext& context)
    : context_(context), saved_(context.escape_unit) {
  const uint64_t unit = session.next_unit();
  escape_window::claimed(session, unit);
  context.escape_unit = unit;
}

BlockUnitScope::~BlockUnitScope() { context_.escape_unit = saved_; }

bool block_takes_caption(const ast::BlockNode& block) {
  if (const auto* paragraph = std::get_if<ast::Paragraph>(&block)) {
    if (paragraph->children.size() != 1) return false;
    const ast::InlineNode& only = paragraph->children.front();
    if (const auto* math = std::get_if<ast::Math>(&only)) return math->display;
    if (const auto* image = std::get_if<ast::Image>(&only)) return !image->src.empty();
    return false;
  }
  if (std::holds_alternative<ast::CodeBlock>(block) || std::holds_alternative<ast::Table>(block) ||
      std::holds_alternative<ast::Image>(block)) {
    return true;
  }
  if (const auto* quote = std::get_if<ast::BlockQuote>(&block)) {
    return quote->fenced || !quote->children.empty();
  }
  if (const auto* group = std::get_if<ast::FigureGroup>(&block)) return !group->caption;
  return false;
}

bool has_visible_text(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") != std::string_view::npos;
}

std::string_view trim_layout(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

std::string render_image(const ast::Image& image, TovelContext& context) {
  return render_image_with_attrs(image, render_block_attrs(image.attrs), InTableCell::No, context);
}

std::string with_block_attrs(const ast::OptAttrs& attrs, std::string_view text) {
  const std::string block = render_block_attrs(attrs);
  if (block.empty()) return std::string(text);
  std::string out = block;
  out += '\n';
  out.append(text);
  return out;
}

std::string with_loose_key(bool loose, const ast::OptAttrs& attrs, std::string_view text) {
  if (!loose) return with_block_attrs(attrs, text);
  std::string out = render_block_attrs(attrs_with_loose_key(attrs));
  out += '\n';
  out.append(text);
  return out;
}

std::string render_blocks(RenderSession& session, const ast::BlockList& blocks,
                          TovelContext& context) {
  if (context.block_depth >= kTovelDepthCeiling) {
    common::render_depth::record_reached("tovel");
    return "";
  }
  BlockFieldRestore depth(context.block_depth, context.block_depth + 1);
  BlockFieldRestore caption_capable(context.caption_capable, false);
  BlockFieldRestore after_caption(context.after_caption_capable, context.after_caption_capable);

  std::vector<std::string> parts;
  const ast::List* previous_list = nullptr;
  bool pending_merge = false;
  const std::uintptr_t container = escape_window::container_of(blocks);
  for (std::size_t index = 0; index < blocks.size(); ++index) {
    const escape_window::Visit visited = escape_window::visit(session, container, index);
    if (visited == escape_window::Visit::Skip) continue;
    const ast::BlockNode& block = blocks[index];
    context.after_caption_capable = context.caption_capable;
    std::string text;
    {
      BlockUnitScope unit(session, context);
      const bool was_in_item_body = context.in_item_body;
      BlockFieldRestore in_body(context.in_item_body, false);
      BlockFieldRestore item_paragraph(
          context.item_paragraph,
          was_in_item_body && std::holds_alternative<ast::Paragraph>(block));
      text = render_block_body(session, block, context);
    }
    escape_window::leave(session, visited);
    context.caption_capable = block_takes_caption(block);

    const bool visible = has_visible_text(text);
    if (const auto* list = std::get_if<ast::List>(&block)) {
      pending_merge = previous_list && common::lists_would_merge(*previous_list, *list);
      previous_list = list;
    } else if (visible) {
      previous_list = nullptr;
      pending_merge = false;
    }
    if (!visible) continue;
    if (pending_merge && !parts.empty()) {
      parts.push_back(hard_list_boundary(session, text));
    } else {
      parts.push_back(std::move(text));
    }
  }
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k != 0) out += "\n\n";
    out += parts[k];
  }
  return out;
}

std::string render_block(RenderSession& session, const ast::BlockNode& block,
                         TovelContext& context) {
  BlockUnitScope unit(session, context);
  const bool was_in_item_body = context.in_item_body;
  BlockFieldRestore in_body(context.in_item_body, false);
  BlockFieldRestore item_paragraph(
      context.item_paragraph, was_in_item_body && std::holds_alternative<ast::Paragraph>(block));
  return render_block_body(session, block, context);
}

std::string render_block_body(RenderSession& session, const ast::BlockNode& block,
                              TovelContext& context) {
  return std::visit(
      [&](const auto& node) -> std::string {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::Heading>) {
          return heading_body(session, node, context);
        } else if constexpr (std::is_same_v<T, ast::Paragraph>) {
          return paragraph_body(session, node, context);
        } else if constexpr (std::is_same_v<T, ast::CodeBlock>) {
          return code_block_body(session, node);
        } else if constexpr (std::is_same_v<T, ast::List>) {
          return render_list(session, node, context);
        } else if constexpr (std::is_same_v<T, ast::BlockQuote>) {
          return block_quote_body(session, node, context);
        } else if constexpr (std::is_same_v<T, ast::Table>) {
          return render_table_block(session, node, context);
        } else if constexpr (std::is_same_v<T, ast::Admonition>) {
          return titled_container(session, node, context, "admonition");
        } else if constexpr (std::is_same_v<T, ast::Directive>) {
          return titled_container(session, node, context, "directive");
        } else if constexpr (std::is_same_v<T, ast::Div>) {
          const std::string fence = colon_fence(context);
          const std::string children = fenced_children(session, node.children, context);
          return with_block_attrs(node.attrs,
                                  fenced_container(fence, label_part(node.label), children));
        } else if constexpr (std::is_same_v<T, ast::Section>) {
          return render_blocks(session, node.children, context);
        } else if constexpr (std::is_same_v<T, ast::LineBlock>) {
          return line_block_body(session, node, context);
        } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
          return definition_list_body(session, node, context);
        } else if constexpr (std::is_same_v<T, ast::Figure>) {
          return figure_body(session, node, context);
        } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
          return figure_group_body(session, node, context);
        } else if constexpr (std::is_same_v<T, ast::AbbreviationDef>) {
          return abbreviation_body(node);
        } else if constexpr (std::is_same_v<T, ast::LinkReferenceDefinition>) {
          return link_definition_body(node, context);
        } else if constexpr (std::is_same_v<T, ast::CitationDefinition>) {
          return "";
        } else if constexpr (std::is_same_v<T, ast::RawBlock>) {
          return raw_block_body(session, node);
        } else if constexpr (std::is_same_v<T, ast::Comment>) {
          return comment_body(session, node);
        } else if constexpr (std::is_same_v<T, ast::BlockExtension>) {
          return with_block_attrs(node.attrs, render_block(session, *node.fallback, context));
        } else if constexpr (std::is_same_v<T, ast::ExtensionContainer>) {
          return with_block_attrs(node.attrs, render_blocks(session, node.children, context));
        } else if constexpr (std::is_same_v<T, ast::Image>) {
          return render_image(node, context);
        } else if constexpr (std::is_same_v<T, ast::ThematicBreak>) {
          return thematic_break_body(session, node);
        } else {
          static_assert(sizeof(T) == 0, "every block kind has a spelling");
        }
      },
      block.as_variant());
}

}  // namespace tovel::render_tovel
