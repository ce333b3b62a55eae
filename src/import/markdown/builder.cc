/*
 * Builds the Tovel document tree from a stream of CommonMark parse events. A start event pushes a
 * frame, text and inline nodes collect in the innermost frame, and an end event pops that frame
 * and hands the finished node to the frame below through inline_node or block. Pairs of inline
 * HTML tags get frames on the same stack, which the next block start or end event closes if their
 * end tag has not come. Positions and losses are read from the member line, so it must be right
 * before push is called. After the last event finish has to run before take_document, which moves
 * the tree out.
 */
#include "import/markdown/builder.h"

#include <algorithm>
#include <charconv>
#include <type_traits>
#include <utility>

#include "base/chars.h"
#include "base/unicode.h"
#include "import/inline_runs.h"
#include "import/markdown/emails.h"
#include "import/markdown/inline_html.h"
#include "import/markdown/preserve_code.h"
#include "import/markdown_links.h"
#include "render/tovel/footnote_defs.h"
#include "render/tovel/line_blocks.h"

namespace tovel::import::markdown {

namespace {

using commonmark::EventKind;
using commonmark::Tag;

// footnote_label appends a number to this prefix, skipping the numbers in used_import_numbers_, so
// a new label does not meet one that the source already holds.
constexpr std::string_view kFootnotePrefix = "tovel-import-footnote-";

// The vertical tab is not in this set, so a destination made of one does not count as blank.
bool is_ascii_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Empty text counts as blank too, so a link with no destination and one with only spaces take the
// same path in close_link and close_image.
bool is_blank_after_trim(std::string_view text) {
  for (const char c : text) {
    if (!is_ascii_white_space(c)) return false;
  }
  return true;
}

std::string_view skip_spaces_and_tabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// Tags whose start ends the inline content pending before them: push_start runs before_block_start
// for these. Emphasis, links and images are left out because they continue the current run.
bool is_block_tag(Tag tag) {
  switch (tag) {
    case Tag::kParagraph:
    case Tag::kHeading:
    case Tag::kBlockQuote:
    case Tag::kCodeBlock:
    case Tag::kHtmlBlock:
    case Tag::kList:
    case Tag::kItem:
    case Tag::kFootnoteDefinition:
    case Tag::kTable:
    case Tag::kTableHead:
    case Tag::kTableRow:
    case Tag::kTableCell:
    case Tag::kMetadataBlock:
      return true;
    default:
      return false;
  }
}

// The tags the import's parser options produce; the others are never built.
bool is_built_tag(Tag tag) {
  // push_start and push_end both ask this, so a start that pushes no frame has an end that pops
  // none. Answering differently for the two would close a frame of some other element.
  switch (tag) {
    case Tag::kSuperscript:
    case Tag::kSubscript:
    case Tag::kDefinitionList:
    case Tag::kDefinitionListTitle:
    case Tag::kDefinitionListDefinition:
      return false;
    default:
      return true;
  }
}

// Frames opened by a tag inside inline HTML. The parser sends no end event for them, so they are
// closed either by push_inline_html on a matching end tag or by close_html_tag_frames.
bool is_html_tag_frame(FrameKind kind) {
  return kind == FrameKind::HtmlEmphasis || kind == FrameKind::HtmlCode ||
         kind == FrameKind::HtmlInsert || kind == FrameKind::HtmlDelete;
}

// Items, rows and cells add nothing, since the list or table around them has been counted: a list
// inside an item of another list is at depth 2, not 3.
bool raises_block_depth(FrameKind kind) {
  return kind == FrameKind::BlockQuote || kind == FrameKind::List || kind == FrameKind::Table;
}

// An image adds nothing, because its content is flattened into alt text; emphasis and links opened
// inside it still count.
bool raises_inline_depth(FrameKind kind) {
  return is_html_tag_frame(kind) || kind == FrameKind::Emphasis || kind == FrameKind::Link;
}

// The run of a frame kind that holds one (a list item's pending run included).
ast::InlineList* run_of(Frame& frame) noexcept {
  // The choice is made at compile time by whether the frame type has a member called run. A new
  // frame type with such a member starts receiving inline nodes without a change here, and one
  // without it yields null.
  return std::visit(
      [](auto& f) -> ast::InlineList* {
        if constexpr (requires { f.run; }) {
          return &f.run;
        } else {
          return nullptr;
        }
      },
      frame.value);
}

// Changes the letters A to Z alone, by adding 32 (65 becomes 97), so the bytes of multi-byte UTF-8
// characters stay as they are.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (parse::is_ascii_upper(c)) c = static_cast<char>(c + 32);
  }
  return out;
}

void trim_trailing_line_feeds(std::string& text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
}

// Keeps the title of a link or image that has no destination, as the title attribute of a span
// around its content. The inline list may be empty, as for an image without alt text.
ast::InlineNode titled_span(std::string title, ast::InlineList inlines) {
  // The title goes into an attribute block, which stands on one line: its line breaks become
  // spaces.
  std::replace_if(title.begin(), title.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  ast::Span span;
  span.children = std::move(inlines);
  ast::Attrs attrs;
  attrs.key_values.emplace("title", std::move(title));
  span.attrs = std::move(attrs);
  return span;
}

ast::Paragraph paragraph_of(ast::InlineList run) {
  ast::Paragraph paragraph;
  paragraph.children = std::move(run);
  paragraph.starts_unindented = true;
  return paragraph;
}

// Whether a link or image start took its destination and title from a definition: one of the
// reference spellings, resolved by the parser or by the broken-link callback.
bool is_definition_link_type(commonmark::LinkType type) {
  using commonmark::LinkType;
  // The Unknown types belong here as well, though push_start gives them no reference label. They
  // copy their definition's fields into the node, and that copying is what gets charged.
  return type == LinkType::kReference || type == LinkType::kReferenceUnknown ||
         type == LinkType::kCollapsed || type == LinkType::kCollapsedUnknown ||
         type == LinkType::kShortcut || type == LinkType::kShortcutUnknown;
}

// The title a link or image start gets.
std::optional<std::string> start_title(const commonmark::Event& event, std::string_view destination,
                                       bool explicit_empty_title) {
  // A title with text wins. An explicit empty title is kept as an empty string, distinct from no
  // title at all, but only when there is a destination to carry it.
  if (!event.title.empty()) return std::string(event.title);
  if (explicit_empty_title && !is_blank_after_trim(destination)) return std::string();
  return std::nullopt;
}

// Position of T among the alternatives of Frame::Variant, found by recursion at compile time.
// innermost_open uses it as an index into open_frames_, which push_frame indexes by FrameKind, so
// the variant and the enum must keep the same order.
template <class T, std::size_t I = 0>
constexpr std::size_t kind_index() {
  if constexpr (std::is_same_v<T, std::variant_alternative_t<I, Frame::Variant>>) {
    return I;
  } else {
    return kind_index<T, I + 1>();
  }
}

// An alignment makes a cell count as filled. As close_table_cell copies the column alignment into
// header cells, a header row without text still survives close_table_row when one of its columns
// is aligned. The header flag is not looked at.
bool is_empty_cell(const ast::TableCell& cell) {
  return cell.children.empty() && !cell.align && !cell.valign && !cell.blocks;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared services.

ast::OptPos opening_line_position(std::uint64_t line) {
  if (line == 0) return std::nullopt;
  ast::Pos pos;
  pos.start_line = line;
  pos.end_line = line;
  return pos;
}

std::optional<std::uint64_t> opening_line_of(const ast::OptPos& pos) {
  if (!pos || pos->start_line == 0) return std::nullopt;
  return pos->start_line;
}

// Recognises the spans that protected_empty_destination makes: generated and without attributes. A
// generated span that has attributes is not one of them, because dissolving it would lose those
// attributes.
bool is_protected_span(const ast::InlineNode& node) noexcept {
  const auto* span = std::get_if<ast::Span>(&node);
  return span != nullptr && span->generated && (!span->attrs || span->attrs->empty());
}

// Gathers the plain text below a node in document order, with an explicit stack so that deep
// nesting cannot exhaust the call stack. Kinds not listed here, such as line breaks and raw
// inlines, add nothing: emphasis over the text a, a soft break and the code b gives ab.
std::string inline_text(const ast::InlineNode& node) {
  std::string out;
  std::vector<const ast::InlineNode*> stack{&node};
  const auto push_children = [&](const ast::InlineList& children) {
    // Pushed last to first, so that the first child is popped first. The test comes before the
    // decrement, so an empty list does not wrap the unsigned index.
    for (std::size_t i = children.size(); i-- > 0;) stack.push_back(&children[i]);
  };
  while (!stack.empty()) {
    const ast::InlineNode* at = stack.back();
    stack.pop_back();
    if (const auto* text = std::get_if<ast::Text>(at)) {
      out += text->value;
    } else if (const auto* code = std::get_if<ast::Code>(at)) {
      out += code->value;
    } else if (const auto* emphasis = std::get_if<ast::Emphasis>(at)) {
      push_children(emphasis->children);
    } else if (const auto* span = std::get_if<ast::Span>(at)) {
      push_children(span->children);
    } else if (const auto* link = std::get_if<ast::Link>(at)) {
      push_children(link->children);
    } else if (const auto* image = std::get_if<ast::Image>(at)) {
      out += image->rare->alt;
    }
  }
  return out;
}

// Recognises an HTML comment that holds the carrier token, a decimal number and a Z, optionally
// followed by a space and the word math. It returns that text without the math suffix, and whether
// the suffix was there: with token T, a comment holding T12Z math gives T12Z and true. Without a
// token nothing matches.
std::optional<std::pair<std::string, bool>> carrier_placeholder(
    std::string_view text, const std::optional<std::string>& token) {
  if (!token || token->empty()) return std::nullopt;
  while (!text.empty() && unicode::white_space_length_at(text, 0) != 0) {
    text.remove_prefix(unicode::white_space_length_at(text, 0));
  }
  while (!text.empty()) {
    // Trailing white space: every White_Space character ends in a byte that cannot start one
    // of the others, so the last one to three bytes are tried in turn.
    std::size_t cut = 0;
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
      if (unicode::white_space_length_at(text, text.size() - length) == length) {
        cut = length;
        break;
      }
    }
    if (cut == 0) break;
    text.remove_suffix(cut);
  }
  // The opening mark takes 5 characters and the closing one 4, so 9 is the least length at which
  // they do not share their space. The length test also keeps the subtraction of 9 below from
  // wrapping.
  if (text.size() <= 8 || !text.starts_with("<!-- ") || !text.ends_with(" -->")) {
    return std::nullopt;
  }
  std::string_view inner = text.substr(5, text.size() - 9);
  bool math = false;
  if (inner.size() >= 5 && inner.ends_with(" math")) {
    inner.remove_suffix(5);
    math = true;
  }
  // The length test matters when the token itself ends in Z: an inner text equal to the token
  // would pass the other two tests, and the length computed for the number would wrap below zero.
  if (!inner.starts_with(*token) || inner.size() <= token->size() || !inner.ends_with('Z')) {
    return std::nullopt;
  }
  std::string_view number = inner.substr(token->size(), inner.size() - token->size() - 1);
  // from_chars does not accept a plus sign, so it is taken off for the check. The returned text
  // still has it.
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  for (const char c : number) {
    if (!parse::is_ascii_digit(c)) return std::nullopt;
  }
  // The value is parsed just to reject a number that does not fit 64 bits; the caller gets the
  // text, not the number.
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return std::pair<std::string, bool>(std::string(inner), math);
}

// ---------------------------------------------------------------------------------------------
// The builder.

Builder::Builder(std::vector<MarkdownImportLoss> losses, std::string_view source,
                 std::set<std::uint64_t> used_import_numbers,
                 std::optional<std::string> carrier_token, bool record_code_lines,
                 std::uint64_t line)
    : line(line),
      losses(std::move(losses)),
      source_(source),
      used_import_numbers_(std::move(used_import_numbers)),
      carrier_token_(carrier_token && !carrier_token->empty() ? std::move(carrier_token)
                                                              : std::nullopt),
      record_code_lines_(record_code_lines),
      inline_copies{common::abbr_budget::ExpansionBudget(
          common::abbr_budget::amount_for_size(source.size()))},
      reference_copies_(common::abbr_budget::amount_for_size(source.size())) {}

// Tells whether a reference link leaves its destination and title out of its node. While the
// allowance lasts the answer is false and the link copies them. Past it, the fields are recorded
// once under the label in elided_definitions, and elided_link_fields can turn that record into a
// link's fields. This keeps many links to one long definition from multiplying its size.
bool Builder::elide_reference_copy(const commonmark::Event& event, bool explicit_empty_title) {
  if (reference_copies_.charge(event.destination.size() + event.title.size())) return false;
  // A blank destination makes no link; such a start keeps what it has, as any other.
  if (is_blank_after_trim(event.destination)) return false;
  const ElidedDefinition wanted{event.destination, event.title, explicit_empty_title};
  // try_emplace leaves an existing record alone, so the first link left out under a label decides
  // the fields that later ones are compared with.
  const auto [found, added] = elided_definitions.try_emplace(std::string(event.id), wanted);
  if (added) return true;
  // Only a label that brings the very same fields every time is left out: one record answers
  // for all its links.
  const ElidedDefinition& kept = found->second;
  // Compares length and address, not characters, so the test costs the same however long the
  // fields are. Equal text at two addresses counts as different, and that link keeps its own copy.
  // Two empty views match wherever they point.
  const auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && (a.empty() || a.data() == b.data());
  };
  return same(kept.destination, wanted.destination) && same(kept.title, wanted.title) &&
         kept.explicit_empty_title == wanted.explicit_empty_title;
}

// Computes from the record the fields that push_start would have given the link, with the same
// title rule as start_title. The false passed for the e-mail argument fits because push_start
// elides reference links alone.
std::pair<std::string, std::optional<std::string>> elided_link_fields(
    const ElidedDefinition& elided) {
  std::string destination = markdown_destination(elided.destination, false);
  std::optional<std::string> title;
  if (!elided.title.empty()) {
    title = std::string(elided.title);
  } else if (elided.explicit_empty_title && !is_blank_after_trim(destination)) {
    title = std::string();
  }
  return {std::move(destination), std::move(title)};
}

std::optional<FrameKind> Builder::innermost_kind() const noexcept {
  if (frames_.empty()) return std::nullopt;
  return frames_.back().kind();
}

// Finds the nearest open list even when items, paragraphs or other frames stand above it on the
// stack.
std::optional<bool> Builder::innermost_list_ordered() const noexcept {
  const auto& lists = open_frames_[static_cast<std::size_t>(FrameKind::List)];
  if (lists.empty()) return std::nullopt;
  return std::get<Frame::List>(frames_[lists.back()].value).ordered;
}

// Returns false and changes nothing when the innermost frame is not an HTML block; push then sends
// the same characters through text.
bool Builder::extend_html_block(std::string_view text) {
  if (auto* html = innermost_as<Frame::HtmlBlock>()) {
    html->html += text;
    return true;
  }
  return false;
}

// Looks at the top frame alone and gives null when it is of another type or the stack is empty. In
// close_frame the closing frame is already off the stack, so there this finds its parent.
template <class T>
T* Builder::innermost_as() noexcept {
  return frames_.empty() ? nullptr : std::get_if<T>(&frames_.back().value);
}

// Finds the nearest open frame of a type at whatever depth, through the positions kept per kind in
// open_frames_, without searching the stack.
template <class T>
T* Builder::innermost_open() noexcept {
  const auto& open = open_frames_[kind_index<T>()];
  return open.empty() ? nullptr : &std::get<T>(frames_[open.back()].value);
}

// Null when the top frame holds no run, as with an image, even if a frame further down has one.
// Callers must handle that case themselves, as inline_node does.
ast::InlineList* Builder::innermost_run() noexcept {
  return frames_.empty() ? nullptr : run_of(frames_.back());
}

// Handles one event. The slice is source text from which some cases read what the event does not
// carry, such as a list's marker or the indentation of an HTML line. Nothing here advances line,
// so it must fit the event before the call.
void Builder::push(const commonmark::Event& event, std::string_view slice,
                   bool explicit_empty_title) {
  switch (event.kind) {
    case EventKind::kStart:
      push_start(event, slice, explicit_empty_title);
      return;
    case EventKind::kEnd:
      push_end(event.tag);
      return;
    case EventKind::kText:
      // The indentation before an HTML block's first line comes as a text event with an empty
      // range; the driver already put that indentation into the block's text.
      if (event.start == event.end && innermost_kind() == FrameKind::HtmlBlock) {
        return;
      }
      text(event.text);
      return;
    case EventKind::kCode:
      native_code(std::string(event.text), line);
      return;
    case EventKind::kHtml: {
      // When the slice differs from the event's text just by leading white space, the slice is
      // taken, which keeps the indentation of the HTML. When they differ in some other way, the
      // event's text is used.
      std::string_view trimmed = slice;
      while (!trimmed.empty() && is_ascii_white_space(trimmed.front())) trimmed.remove_prefix(1);
      const std::string_view taken = trimmed == event.text ? slice : event.text;
      if (!extend_html_block(taken)) text(taken);
      return;
    }
    case EventKind::kInlineHtml:
      // In a line of text a placeholder becomes plain text whether or not it has the math suffix;
      // that flag matters only in close_html_block.
      if (auto placeholder = carrier_placeholder(event.text, carrier_token_)) {
        text(placeholder->first);
      } else {
        push_inline_html(event.text);
      }
      return;
    case EventKind::kFootnoteReference: {
      // Numbers follow the order of first reference: a new label gets the count of labels so far
      // plus one, and later references to it share that number. The label is stored as the source
      // has it, because renaming waits for rename_footnotes.
      const std::string label(event.text);
      auto found = footnote_numbers.find(label);
      if (found == footnote_numbers.end()) {
        found = footnote_numbers.emplace(label, footnote_numbers.size() + 1).first;
      }
      ast::Footnote footnote;
      footnote.label = label;
      footnote.number = found->second;
      inline_node(std::move(footnote));
      return;
    }
    case EventKind::kSoftBreak:
      inline_node(ast::SoftBreak{});
      return;
    case EventKind::kHardBreak:
      // A Tovel heading is one line and has no spelling for a hard break: inside a heading
      // the break reads as the line break it replaces, a space.
      if (is_open(FrameKind::Heading)) {
        inline_node(ast::SoftBreak{});
      } else {
        inline_node(ast::HardBreak{});
      }
      return;
    case EventKind::kRule:
      block(ast::ThematicBreak{});
      return;
    case EventKind::kTaskListMarker:
      push_task_marker(event.checked);
      return;
    case EventKind::kInlineMath:
    case EventKind::kDisplayMath:
      return;
  }
}

void Builder::push_task_marker(bool checked) {
  // In a tight item the text has no paragraph frame, so the item itself is innermost when the
  // marker comes.
  if (auto* item = innermost_as<Frame::Item>()) {
    item->checked = checked;
    return;
  }
  // In a loose item the marker comes inside the item's first paragraph: it still belongs to
  // the item.
  if (frames_.size() >= 2 && innermost_kind() == FrameKind::Paragraph) {
    auto* item = std::get_if<Frame::Item>(&frames_[frames_.size() - 2].value);
    const auto& paragraph = std::get<Frame::Paragraph>(frames_.back().value);
    // The marker counts only at the very start of the item, with no earlier block, no pending text
    // and nothing yet in the paragraph.
    if (item != nullptr && item->blocks.empty() && item->run.empty() && paragraph.run.empty()) {
      item->checked = checked;
    }
  }
}

// Settles the inline content that stands before a new block. HTML tag frames close first, so that
// their content drops into the item's run; then that run becomes a paragraph ahead of the new
// block. In the other order the item would not be innermost and its text would not be flushed.
// Resetting the code depth keeps an unclosed code tag from affecting the next block.
void Builder::before_block_start() {
  close_html_tag_frames();
  if (auto* item = innermost_as<Frame::Item>()) flush_inline_run(item->run, item->blocks);
  raw_code_depth_ = 0;
}

// Pushes at most one frame per start event and stores in it what its closing will need, since the
// event is gone by then.
void Builder::push_start(const commonmark::Event& event, std::string_view slice,
                         bool explicit_empty_title) {
  if (!is_built_tag(event.tag)) return;
  if (is_block_tag(event.tag)) before_block_start();
  switch (event.tag) {
    case Tag::kParagraph:
      // A paragraph event directly inside an item is what marks the item as loose; close_frame
      // then makes the whole list loose.
      if (auto* item = innermost_as<Frame::Item>()) item->loose = true;
      push_frame(Frame{Frame::Paragraph{}});
      return;
    case Tag::kHeading:
      push_frame(Frame{Frame::Heading{.level = event.level}});
      return;
    case Tag::kBlockQuote:
      push_frame(Frame{Frame::BlockQuote{}});
      return;
    case Tag::kCodeBlock: {
      Frame::CodeBlock code;
      // An indented code block has no info string, so a language is looked for on fenced ones
      // alone.
      if (event.code_block_kind == commonmark::CodeBlockKind::kFenced) {
        if (auto language = fence_language(event.text)) code.language = std::string(*language);
      }
      push_frame(Frame{std::move(code)});
      return;
    }
    case Tag::kHtmlBlock:
      push_frame(Frame{Frame::HtmlBlock{}});
      return;
    case Tag::kList: {
      Frame::List list;
      // The event gives the start number but neither the delimiter nor the bullet, so both are
      // read from the source. For a marker 12) the digit count is 2 and the character at index 2
      // is the parenthesis; with another character there, the frame's default delimiter stays.
      const std::string_view marker = skip_spaces_and_tabs(slice);
      if (event.has_number) {
        list.ordered = true;
        list.start = event.number;
        std::size_t digits = 0;
        while (digits < marker.size() && parse::is_ascii_digit(marker[digits])) ++digits;
        if (digits > 0 && digits < marker.size() && marker[digits] == ')') list.delimiter = U')';
      } else {
        const char first = marker.empty() ? '-' : marker.front();
        // A plus bullet is turned into a hyphen, and an empty slice counts as a hyphen. Two
        // neighbouring lists may get the same bullet this way; block tells them apart afterwards.
        list.bullet = first == '+' ? U'-' : static_cast<char32_t>(first);
      }
      push_frame(Frame{std::move(list)});
      return;
    }
    case Tag::kItem:
      push_frame(Frame{Frame::Item{}});
      return;
    case Tag::kFootnoteDefinition: {
      std::string label = footnote_label(event.text);
      // Creates the entry even if the note will hold no code. For a repeated label it clears the
      // earlier lines, in step with close_frame, where the later body replaces the earlier one. It
      // must run before the label is moved into the frame.
      if (record_code_lines_)
        code_lines_by_label.insert_or_assign(label, CodeLinesByLabel::mapped_type{});
      push_frame(Frame{Frame::FootnoteDefinition{.label = std::move(label)}});
      return;
    }
    case Tag::kTable:
      push_frame(Frame{Frame::Table{.alignments = std::vector<commonmark::Alignment>(
                                        event.alignments.begin(), event.alignments.end())}});
      return;
    case Tag::kTableHead:
      // The head is a row frame like the others; its flag makes close_table_cell mark the cells as
      // headers and lets close_table_row drop an empty head.
      push_frame(Frame{Frame::TableRow{.head = true}});
      return;
    case Tag::kTableRow:
      push_frame(Frame{Frame::TableRow{.head = false}});
      return;
    case Tag::kTableCell:
      push_frame(Frame{Frame::TableCell{}});
      return;
    case Tag::kMetadataBlock:
      push_frame(Frame{Frame::Metadata{}});
      return;
    case Tag::kEmphasis:
      // The line is stored now, because line will have moved on when emphasis that runs over
      // several lines is closed.
      push_frame(Frame{Frame::Emphasis{.kind = ast::EmphasisKind::Emphasis, .line = line}});
      return;
    case Tag::kStrong:
      push_frame(Frame{Frame::Emphasis{.kind = ast::EmphasisKind::Strong, .line = line}});
      return;
    case Tag::kStrikethrough:
      push_frame(Frame{Frame::Emphasis{.kind = ast::EmphasisKind::Strike, .line = line}});
      return;
    case Tag::kLink: {
      Frame::Link link;
      // The Unknown types are left out, so a link resolved that way gets neither ref nor raw_ref
      // and is written inline with its destination.
      const bool reference = event.link_type == commonmark::LinkType::kReference ||
                             event.link_type == commonmark::LinkType::kCollapsed ||
                             event.link_type == commonmark::LinkType::kShortcut;
      // elide_reference_copy charges its allowance when called, so the cheap tests must come
      // first: a link without a label must not use up what is meant for reference links.
      link.elided =
          !event.id.empty() && reference && elide_reference_copy(event, explicit_empty_title);
      // A link resolved from a definition that keeps no label is written inline; past the
      // allowance it copies nothing, as the import is refused.
      const bool copies = is_definition_link_type(event.link_type) &&
                          !(!event.id.empty() && reference) &&
                          innermost_open<Frame::Image>() == nullptr;
      // Charged only when copies holds. A link inside an image ends up as part of the alt text, so
      // its destination is not kept and costs nothing.
      const bool refused =
          copies && !inline_copies.charge(event.destination.size() + event.title.size());
      // Both an elided and a refused link go on with an empty destination. The elided flag still
      // makes close_link build a link; a refused one takes the path for blank destinations.
      if (!link.elided && !refused) {
        link.destination = markdown_destination(event.destination,
                                                event.link_type == commonmark::LinkType::kEmail);
        link.title = start_title(event, link.destination, explicit_empty_title);
      }
      if (!event.id.empty() && reference) {
        link.ref = std::string(event.id);
        // The collapsed spelling is rebuilt from the label, so a label x gives [x][]; the other
        // two kinds keep the source slice as it stands.
        if (event.link_type == commonmark::LinkType::kCollapsed) {
          link.raw_ref = "[" + std::string(event.id) + "][]";
        } else {
          link.raw_ref = std::string(slice);
        }
      }
      push_frame(Frame{std::move(link)});
      return;
    }
    case Tag::kImage: {
      Frame::Image image;
      // An image keeps no reference label: one resolved from a definition is written inline.
      const bool copies = is_definition_link_type(event.link_type) &&
                          innermost_open<Frame::Image>() == nullptr;
      // A refused charge leaves destination and title empty, so close_image then keeps just the
      // alt text.
      if (!copies || inline_copies.charge(event.destination.size() + event.title.size())) {
        image.destination = markdown_destination(event.destination, false);
        image.title = start_title(event, image.destination, explicit_empty_title);
      }
      push_frame(Frame{std::move(image)});
      return;
    }
    default:
      return;
  }
}

// HTML tag frames opened inside the ending element lie above its frame, so they go first;
// otherwise close would pop a tag frame instead and the stack would be one off from there on. With
// emphasis around a, an unclosed b tag and c, the tag becomes raw HTML within the emphasis.
void Builder::push_end(Tag tag) {
  if (!is_built_tag(tag)) return;
  close_html_tag_frames();
  close();
}

void Builder::push_frame(Frame frame) {
  const FrameKind kind = frame.kind();
  if (auto* note = std::get_if<Frame::FootnoteDefinition>(&frame.value)) {
    // A footnote body is stored apart from the text around it, so its depth starts afresh at block
    // depth 1 and inline depth 0. The outer depths wait in the frame until pop_frame restores
    // them.
    note->saved_block_depth = block_depth_;
    note->saved_inline_depth = inline_depth_;
    block_depth_ = 1;
    inline_depth_ = 0;
  } else {
    const std::size_t block_depth = block_depth_ + (raises_block_depth(kind) ? 1 : 0);
    const std::size_t inline_depth = inline_depth_ + (raises_inline_depth(kind) ? 1 : 0);
    // Past the limit the frame is not pushed, so later end events no longer pair with their
    // starts. Once too_deep is set, the tree being built must not be used.
    if (block_depth > kBuilderDepthLimit || inline_depth > kBuilderDepthLimit) {
      too_deep = true;
      return;
    }
    block_depth_ = block_depth;
    inline_depth_ = inline_depth;
  }
  // Taken before the push, so the size equals the index the new frame is about to get.
  open_frames_[static_cast<std::size_t>(kind)].push_back(frames_.size());
  frames_.push_back(std::move(frame));
}

// Undoes what push_frame did: the frame, its entry in open_frames_ and the depths. The three must
// change together, or innermost_open would return a wrong frame. The stack must not be empty;
// close and the other callers see to that.
Frame Builder::pop_frame() {
  Frame frame = std::move(frames_.back());
  frames_.pop_back();
  const FrameKind kind = frame.kind();
  open_frames_[static_cast<std::size_t>(kind)].pop_back();
  if (const auto* note = std::get_if<Frame::FootnoteDefinition>(&frame.value)) {
    block_depth_ = note->saved_block_depth;
    inline_depth_ = note->saved_inline_depth;
  } else {
    if (raises_block_depth(kind)) --block_depth_;
    if (raises_inline_depth(kind)) --inline_depth_;
  }
  return frame;
}

// Closes from the innermost outwards, so the content of an inner tag lands in the outer one before
// that is closed in turn. No end tag has come for these frames, so they go through
// close_unmatched_html.
void Builder::close_html_tag_frames() {
  while (!frames_.empty() && is_html_tag_frame(frames_.back().kind())) close();
}

// The frame leaves the stack before close_frame runs, so the node built from it goes to its parent
// and not back into itself.
void Builder::close() {
  if (frames_.empty()) return;
  close_frame(pop_frame());
}

void Builder::close_all() {
  while (!frames_.empty()) close();
}

// The second argument tells whether a link is still open around this run. That can be so for HTML
// code inside a link, which closes before the link does.
void Builder::emails(ast::InlineList& run) {
  // Protected spans stay until the final pass over the document dissolves them.
  link_emails(run, is_open(FrameKind::Link));
}

// Last treatment of a paragraph, heading or cell run before its node is built. saw_email becomes
// true at the first @ in the text, so a document without one skips the e-mail search. The depth 0
// says that the run starts outside a code element.
void Builder::finish_run(ast::InlineList& run) {
  if (saw_email) emails(run);
  preserve_code_text_at_depth(run, 0);
  raw_code_depth_ = 0;
}

// Sends the nodes one by one through inline_node, so they land in the parent's run, or in its alt
// text when the parent is an image.
void Builder::place_run(ast::InlineList run) {
  for (ast::InlineNode& node : run) inline_node(std::move(node));
}

// An elided link is built although its href is empty; its fields stand in elided_definitions under
// its label. Another link with a blank destination becomes a generated span around its children,
// with the title, if there is one, on a span inside it.
void Builder::close_link(Frame::Link& f) {
  if (f.elided || !is_blank_after_trim(f.destination)) {
    ast::Link link;
    link.href = std::move(f.destination);
    link.children = std::move(f.run);
    if (f.title || f.ref || f.raw_ref) {
      ast::LinkRare& rare = link.rare.mut();
      rare.title = std::move(f.title);
      rare.ref = std::move(f.ref);
      rare.raw_ref = std::move(f.raw_ref);
    }
    inline_node(std::move(link));
    return;
  }
  ast::InlineList kept;
  if (f.title) {
    kept.push_back(titled_span(std::move(*f.title), std::move(f.run)));
  } else {
    kept = std::move(f.run);
  }
  protected_empty_destination(std::move(kept));
}

// The alt text was gathered by text and inline_node while the frame was open. With a blank
// destination it stays in the document as ordinary text, inside a titled span when there is a
// title.
void Builder::close_image(Frame::Image& f) {
  if (!is_blank_after_trim(f.destination)) {
    ast::Image image;
    image.src = std::move(f.destination);
    if (!f.alt.empty() || f.title) {
      ast::ImageRare& rare = image.rare.mut();
      rare.alt = std::move(f.alt);
      rare.title = std::move(f.title);
    }
    inline_node(std::move(image));
    return;
  }
  ast::InlineList parts;
  if (!f.alt.empty()) parts.push_back(ast::Text{.value = std::move(f.alt)});
  if (f.title) {
    ast::InlineList wrapped;
    wrapped.push_back(titled_span(std::move(*f.title), std::move(parts)));
    parts = std::move(wrapped);
  }
  protected_empty_destination(std::move(parts));
}

// An empty head row is reported as a loss and left out, so the next row becomes the table's first.
// Empty body rows are kept.
void Builder::close_table_row(Frame::TableRow& f) {
  if (f.head && !f.cells.empty() &&
      std::all_of(f.cells.begin(), f.cells.end(), is_empty_cell)) {
    const std::size_t count = f.cells.size();
    losses.push_back(MarkdownImportLoss{
        .line = line,
        .message = "Dropped an empty header row of " + std::to_string(count) +
                   (count == 1 ? " cell" : " cells") +
                   "; a headerless GFM table has no Tovel header",
        .kind = MarkdownImportLossKind::StructureUnspellable});
    return;
  }
  if (auto* table = innermost_as<Frame::Table>()) {
    ast::TableRow row;
    row.cells = std::move(f.cells);
    table->rows.push_back(std::move(row));
  }
}

void Builder::close_table_cell(Frame::TableCell& f) {
  finish_run(f.run);
  auto* row = innermost_as<Frame::TableRow>();
  ast::TableCell cell;
  cell.header = row != nullptr && row->head;
  cell.children = std::move(f.run);
  if (row != nullptr) {
    // The cells already in the row give this cell's column: with two cells there, the index is 2.
    // A cell past the end of the alignment list gets no alignment.
    const std::size_t column = row->cells.size();
    if (const auto* table = innermost_open<Frame::Table>();
        table != nullptr && column < table->alignments.size()) {
      switch (table->alignments[column]) {
        case commonmark::Alignment::kNone:
          break;
        case commonmark::Alignment::kLeft:
          cell.align = ast::TableAlign::Left;
          break;
        case commonmark::Alignment::kCenter:
          cell.align = ast::TableAlign::Center;
          break;
        case commonmark::Alignment::kRight:
          cell.align = ast::TableAlign::Right;
          break;
      }
    }
    row->cells.push_back(std::move(cell));
  }
}

// Turns a popped frame into its node and gives it to the frame now on top. Inline kinds go through
// inline_node and block kinds through block, while items, rows and cells are added straight to
// their parent frame.
void Builder::close_frame(Frame frame) {
  switch (frame.kind()) {
    case FrameKind::Paragraph: {
      auto& f = std::get<Frame::Paragraph>(frame.value);
      finish_run(f.run);
      block(paragraph_of(std::move(f.run)));
      return;
    }
    case FrameKind::Heading: {
      auto& f = std::get<Frame::Heading>(frame.value);
      finish_run(f.run);
      // A heading without content is kept as raw HTML: level 2 gives an h2 start tag followed by
      // its end tag.
      if (f.run.empty()) {
        const std::string level = std::to_string(f.level);
        ast::RawBlock raw;
        raw.format = "html";
        raw.content = "<h" + level + "></h" + level + ">";
        block(std::move(raw));
        return;
      }
      ast::Heading heading;
      heading.level = f.level;
      heading.children = std::move(f.run);
      block(std::move(heading));
      return;
    }
    case FrameKind::BlockQuote: {
      ast::BlockQuote quote;
      quote.children = std::move(std::get<Frame::BlockQuote>(frame.value).blocks);
      block(std::move(quote));
      return;
    }
    case FrameKind::List: {
      auto& f = std::get<Frame::List>(frame.value);
      ast::List list;
      list.ordered = f.ordered;
      // The start number is stored when it differs from 1; a list that begins at 1 has none set.
      if (f.ordered && f.start != 1) list.start = f.start;
      list.items = std::move(f.items);
      list.delim = f.delimiter;
      list.bullet_char = f.bullet;
      list.tight = f.tight;
      block(std::move(list));
      return;
    }
    case FrameKind::Item: {
      auto& f = std::get<Frame::Item>(frame.value);
      raw_code_depth_ = 0;
      // The text of a tight item comes without a paragraph frame, so what is pending becomes a
      // paragraph here, after the blocks that came before it.
      flush_inline_run(f.run, f.blocks);
      if (auto* list = innermost_as<Frame::List>()) {
        // One loose item is enough to make the whole list loose, and nothing sets it back to
        // tight.
        if (f.loose) list->tight = false;
        ast::ListItem item;
        item.children = std::move(f.blocks);
        item.checked = f.checked;
        list->items.push_back(std::move(item));
      }
      return;
    }
    case FrameKind::CodeBlock: {
      auto& f = std::get<Frame::CodeBlock>(frame.value);
      ast::CodeBlock code;
      code.content = std::move(f.text);
      // Content that is not empty always ends in a line feed; an empty block stays empty and does
      // not gain a blank line.
      if (!code.content.empty() && code.content.back() != '\n') code.content += '\n';
      if (f.language) code.lang = std::move(*f.language);
      block(std::move(code));
      return;
    }
    case FrameKind::HtmlBlock:
      close_html_block(std::move(std::get<Frame::HtmlBlock>(frame.value)));
      return;
    case FrameKind::HtmlEmphasis:
    case FrameKind::HtmlCode:
    case FrameKind::HtmlInsert:
    case FrameKind::HtmlDelete:
      close_unmatched_html(std::move(frame));
      return;
    case FrameKind::Emphasis: {
      auto& f = std::get<Frame::Emphasis>(frame.value);
      // Emphasis around nothing but an empty link or image is left out: an empty mark has no
      // spelling.
      if (f.run.empty()) return;
      ast::Emphasis emphasis;
      emphasis.kind = f.kind;
      emphasis.children = std::move(f.run);
      emphasis.pos = opening_line_position(f.line);
      inline_node(std::move(emphasis));
      return;
    }
    case FrameKind::Link:
      return close_link(std::get<Frame::Link>(frame.value));
    case FrameKind::Image:
      return close_image(std::get<Frame::Image>(frame.value));
    case FrameKind::Table: {
      auto& f = std::get<Frame::Table>(frame.value);
      // Reached when the table's single row was an empty head that close_table_row dropped; the
      // table then leaves no block.
      if (f.rows.empty()) return;
      ast::Table table;
      table.rows = std::move(f.rows);
      block(std::move(table));
      return;
    }
    case FrameKind::TableRow:
      return close_table_row(std::get<Frame::TableRow>(frame.value));
    case FrameKind::TableCell:
      return close_table_cell(std::get<Frame::TableCell>(frame.value));
    case FrameKind::FootnoteDefinition: {
      auto& f = std::get<Frame::FootnoteDefinition>(frame.value);
      // A later definition with the same label replaces the earlier body. The label here is the
      // one footnote_label returned, perhaps renamed.
      footnotes_.insert_or_assign(std::move(f.label), std::move(f.blocks));
      return;
    }
    case FrameKind::Metadata: {
      auto& f = std::get<Frame::Metadata>(frame.value);
      ast::Frontmatter front;
      front.format = "yaml";
      front.content = std::move(f.text);
      trim_trailing_line_feeds(front.content);
      frontmatter = std::move(front);
      return;
    }
  }
}

namespace {

// Whether a line of `text` between two others holds only spaces and tabs.
bool holds_blank_line(std::string_view text) {
  for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
    std::size_t p = at + 1;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    // The bounds test means that white space after the last line feed is no blank line: a, line
    // feed, space, line feed, b holds one, while b, line feed, space does not. The carriage return
    // covers lines that end in CR LF.
    if (p < text.size() && (text[p] == '\n' || text[p] == '\r')) return true;
  }
  return false;
}

}  // namespace

// A block that is just a carrier placeholder is replaced by its text: with the math suffix as a
// comment block, without it as a paragraph. Other HTML becomes a raw inline at the start of a
// tight item, or else a raw block.
void Builder::close_html_block(Frame::HtmlBlock frame) {
  if (auto placeholder = carrier_placeholder(frame.html, carrier_token_)) {
    if (placeholder->second) {
      ast::Comment comment;
      comment.content = std::move(placeholder->first);
      block(std::move(comment));
    } else {
      ast::InlineList run;
      run.push_back(ast::Text{.value = std::move(placeholder->first)});
      block(paragraph_of(std::move(run)));
    }
    return;
  }
  std::string html = std::move(frame.html);
  // Trimmed before the blank-line test below, because two line feeds at the end would otherwise
  // count as a blank line and keep the block from becoming inline.
  trim_trailing_line_feeds(html);
  // A tight item's first HTML block becomes raw inline HTML, unless it holds a blank line:
  // in a paragraph that line would end the paragraph, so it stays a raw block.
  if (const auto* item = innermost_as<Frame::Item>();
      item != nullptr && !item->loose && item->blocks.empty() && item->run.empty() &&
      !holds_blank_line(html)) {
    raw_inline(std::move(html));
    return;
  }
  ast::RawBlock raw;
  raw.format = "html";
  raw.content = std::move(html);
  block(std::move(raw));
}

// Sends text to where the top frame keeps it: code and metadata verbatim, HTML code into its run,
// images into alt text. Other text becomes a Text node through inline_node.
void Builder::text(std::string_view text) {
  if (text.find('@') != std::string_view::npos) saw_email = true;
  if (!frames_.empty()) {
    Frame& top = frames_.back();
    if (auto* code = std::get_if<Frame::CodeBlock>(&top.value)) {
      code->text += text;
      return;
    }
    if (auto* metadata = std::get_if<Frame::Metadata>(&top.value)) {
      metadata->text += text;
      return;
    }
    if (auto* code = std::get_if<Frame::HtmlCode>(&top.value)) {
      // Neighbouring pieces join into one Text. Line breaks are left in, and close_html_code
      // normalises them if the element becomes native code.
      if (!code->run.empty()) {
        if (auto* last = std::get_if<ast::Text>(&code->run.back())) {
          last->value += text;
          return;
        }
      }
      code->run.push_back(ast::Text{.value = std::string(text)});
      return;
    }
    if (auto* image = std::get_if<Frame::Image>(&top.value)) {
      image->alt += text;
      return;
    }
  }
  std::string value(text);
  // Within a paragraph a line break in text reads as a space. While a code tag is open the breaks
  // stay as they came, since white space matters there.
  if (raw_code_depth_ == 0) {
    for (char& c : value) {
      if (c == '\n' || c == '\r') c = ' ';
    }
  }
  inline_node(ast::Text{.value = std::move(value)});
}

// Tries the innermost run, then an image's alt text. If neither is there, as directly in a block
// quote or at document level, the node gets a paragraph of its own.
void Builder::inline_node(ast::InlineNode node) {
  if (ast::InlineList* run = innermost_run()) {
    run->push_back(std::move(node));
    return;
  }
  if (auto* image = innermost_as<Frame::Image>()) {
    image->alt += inline_text(node);
    return;
  }
  ast::InlineList run;
  run.push_back(std::move(node));
  block(paragraph_of(std::move(run)));
}

// Adds a finished block to the innermost frame when that is a quote, a footnote or an item, and to
// the document otherwise. In an item the pending text is flushed first, so that it stays ahead of
// the block.
void Builder::block(ast::BlockNode node) {
  ast::BlockList* destination = &blocks_;
  if (auto* quote = innermost_as<Frame::BlockQuote>()) {
    destination = &quote->blocks;
  } else if (auto* note = innermost_as<Frame::FootnoteDefinition>()) {
    destination = &note->blocks;
  } else if (auto* item = innermost_as<Frame::Item>()) {
    if (!item->run.empty()) {
      raw_code_depth_ = 0;
      flush_inline_run(item->run, item->blocks);
    }
    destination = &item->blocks;
  }
  // Two adjacent bullet lists with the same bullet would read back as one list.
  if (auto* list = std::get_if<ast::List>(&node); list != nullptr && !list->ordered) {
    if (!destination->empty()) {
      if (const auto* previous = std::get_if<ast::List>(&destination->back());
          previous != nullptr && !previous->ordered) {
        // A list without a bullet counts as using a hyphen. Comparing with the previous list is
        // enough: three adjacent hyphen lists come out as hyphen, asterisk, hyphen, because the
        // third already differs from the changed second.
        const char32_t mine = list->bullet_char.value_or(U'-');
        if (previous->bullet_char.value_or(U'-') == mine) {
          list->bullet_char = mine == U'-' ? U'*' : U'-';
        }
      }
    }
  }
  destination->push_back(std::move(node));
}

// Turns an item's pending run into a paragraph; an empty run leaves no paragraph. Unlike
// finish_run it does not reset raw_code_depth_, which its callers do themselves.
void Builder::flush_inline_run(ast::InlineList& run, ast::BlockList& blocks) {
  if (run.empty()) return;
  if (saw_email) emails(run);
  preserve_code_text_at_depth(run, 0);
  blocks.push_back(paragraph_of(std::move(run)));
  // The item may collect more text after this, and a moved-from list has no promised content, so
  // the run gets a fresh empty one.
  run = ast::InlineList();
}

// Keeps the content of a link or image without a destination in a generated span. With no content,
// the span is left out at the start of a run or where there is no run; after earlier nodes an
// empty span is still added and stands between its neighbours.
void Builder::protected_empty_destination(ast::InlineList inlines) {
  if (ast::InlineList* run = innermost_run()) {
    if (inlines.empty() && run->empty()) return;
  } else if (inlines.empty()) {
    return;
  }
  // Set even without an @ in the text, so that the run holding this span goes through the e-mail
  // pass.
  saw_email = true;
  ast::Span span;
  span.children = std::move(inlines);
  span.generated = true;
  inline_node(std::move(span));
}

// Labels holding "|", and labels the Tovel writer cannot spell as a definition, get a new
// "tovel-import-footnote-N" label; references follow it in `rename_footnotes`.
static bool needs_new_footnote_label(std::string_view label) {
  return label.find('|') != std::string_view::npos ||
         !render_tovel::footnote_label_is_spellable(label);
}

// Returns a spellable label unchanged. Another one gets a new label, recorded in footnote_renames
// so that a repeated definition receives the same one and rename_footnotes can find it.
std::string Builder::footnote_label(std::string_view label) {
  if (!needs_new_footnote_label(label)) return std::string(label);
  const std::string key(label);
  if (const auto found = footnote_renames.find(key); found != footnote_renames.end()) {
    return found->second;
  }
  // A counter of 0 counts as 1. With 1 and 2 in use, the first new label gets 3 and the next
  // search starts at 4.
  std::uint64_t n = next_import_number_ == 0 ? 1 : next_import_number_;
  while (used_import_numbers_.contains(n)) ++n;
  std::string renamed = std::string(kFootnotePrefix) + std::to_string(n);
  next_import_number_ = n + 1;
  footnote_renames.emplace(key, renamed);
  return renamed;
}

// ---------------------------------------------------------------------------------------------
// Inline HTML.

void Builder::push_inline_html(std::string_view html) {
  // An image has just alt text to hold its content, so a tag inside it is kept as its literal
  // characters.
  if (is_open(FrameKind::Image)) {
    text(html);
    return;
  }
  if (html == "<!---->" && raw_code_depth_ > 0) {
    // Text in a code element keeps its line breaks, so it may end in a carriage return here; that
    // becomes a line feed before the empty comment is added as raw HTML.
    if (ast::InlineList* run = innermost_run(); run != nullptr && !run->empty()) {
      if (auto* last = std::get_if<ast::Text>(&run->back());
          last != nullptr && last->value.ends_with('\r')) {
        last->value.back() = '\n';
      }
    }
    raw_inline(std::string(html));
    return;
  }
  const HtmlTag tag = html_tag(html);
  // Comments and other markup that is not a tag cannot pair with anything and stay raw.
  if (!tag.is_tag) {
    raw_inline(std::string(html));
    return;
  }
  if (equals_ignoring_ascii_case(tag.name, "code")) {
    if (!tag.closing && !tag.self_closing) {
      // Counts open code tags, including those that get no frame of their own, so that text knows
      // when to leave line breaks alone.
      ++raw_code_depth_;
      // A code tag inside another gets no frame; it is counted in the outer one and stays raw. Its
      // end tag lowers the count again, so for two nested elements the first end tag stays raw and
      // the second closes the frame.
      if (auto* open = innermost_open<Frame::HtmlCode>()) {
        ++open->nested;
        raw_inline(std::string(html));
        return;
      }
      push_frame(Frame{Frame::HtmlCode{.name = "code",
                                       .start_tag = std::string(html),
                                       .run = {},
                                       .nested = 0,
                                       .line = line,
                                       .bare = tag.bare}});
      return;
    }
    if (!tag.closing) {
      raw_inline(std::string(html));
      return;
    }
    // The test keeps a stray end tag from taking the count below zero.
    if (raw_code_depth_ > 0) --raw_code_depth_;
    if (auto* open = innermost_open<Frame::HtmlCode>(); open != nullptr && open->nested > 0) {
      --open->nested;
      raw_inline(std::string(html));
      return;
    }
  } else if (!tag.closing) {
    if (tag.self_closing || is_void_html_tag(tag.name)) {
      raw_inline(std::string(html));
      return;
    }
    std::string name = lower_ascii(tag.name);
    // Asked before the bare tags, because a del tag that passes becomes a critic deletion, while
    // another bare one becomes strikethrough.
    if (name == "del" && is_critic_delete_open(html)) {
      push_frame(
          Frame{Frame::HtmlDelete{.name = "del", .start_tag = std::string(html), .run = {}}});
      return;
    }
    // The frames below store just the lower-case name and no start tag. If such an element falls
    // back to raw HTML its tag is rebuilt from that name, which would lose whatever else a tag
    // that is not bare contains.
    if (tag.bare) {
      std::optional<ast::EmphasisKind> kind;
      if (name == "s" || name == "del") kind = ast::EmphasisKind::Strike;
      if (name == "i" || name == "em") kind = ast::EmphasisKind::Emphasis;
      if (name == "b" || name == "strong") kind = ast::EmphasisKind::Strong;
      if (name == "sup") kind = ast::EmphasisKind::Superscript;
      if (name == "sub") kind = ast::EmphasisKind::Subscript;
      if (name == "mark") kind = ast::EmphasisKind::Highlight;
      if (kind) {
        push_frame(Frame{Frame::HtmlEmphasis{
            .name = std::move(name), .run = {}, .kind = *kind, .line = line}});
        return;
      }
      if (name == "ins") {
        push_frame(Frame{Frame::HtmlInsert{.name = std::move(name), .run = {}}});
        return;
      }
    }
    raw_inline(std::string(html));
    return;
  }
  // An end tag closes the innermost frame only, and only when the names match.
  if (!frames_.empty() && is_html_tag_frame(frames_.back().kind())) {
    const std::string_view name = std::visit(
        [](const auto& f) -> std::string_view {
          if constexpr (requires { f.name; }) {
            return f.name;
          } else {
            return {};
          }
        },
        frames_.back().value);
    // When i is opened inside b and the end tag of b comes first, the names differ and that end
    // tag stays raw. Both frames then stay open until they are closed as unmatched.
    if (equals_ignoring_ascii_case(name, tag.name)) {
      close_matched_html(html);
      return;
    }
  }
  raw_inline(std::string(html));
}

// Builds the node for an element whose end tag has come. The frame is popped first, so that the
// node, or the raw tags that replace it, go to the frame around it.
void Builder::close_matched_html(std::string_view end_tag) {
  Frame frame = pop_frame();
  // A pair around nothing would make an empty mark, which Tovel cannot spell: both tags stay
  // raw HTML.
  const auto empty_pair = [&](std::string start_tag, const ast::InlineList& run) {
    if (!run.empty()) return false;
    raw_inline(std::move(start_tag));
    raw_inline(std::string(end_tag));
    return true;
  };
  switch (frame.kind()) {
    case FrameKind::HtmlEmphasis: {
      auto& f = std::get<Frame::HtmlEmphasis>(frame.value);
      if (empty_pair("<" + f.name + ">", f.run)) return;
      ast::Emphasis emphasis;
      emphasis.kind = f.kind;
      emphasis.children = std::move(f.run);
      emphasis.pos = opening_line_position(f.line);
      inline_node(std::move(emphasis));
      return;
    }
    case FrameKind::HtmlInsert: {
      auto& f = std::get<Frame::HtmlInsert>(frame.value);
      if (empty_pair("<" + f.name + ">", f.run)) return;
      // An insertion directly after a critic deletion joins it as one substitution: deleted a
      // followed by inserted b becomes old a, new b. A node between them prevents this, and so
      // does a code frame around them.
      ast::InlineList* below = innermost_run();
      if (below != nullptr && innermost_kind() != FrameKind::HtmlCode && !below->empty() &&
          std::holds_alternative<ast::CriticDelete>(below->back())) {
        ast::CriticSubstitute substitute;
        // The children are moved out before pop_back destroys the deletion that owns them.
        substitute.old = std::move(std::get<ast::CriticDelete>(below->back()).children);
        below->pop_back();
        substitute.new_ = std::move(f.run);
        inline_node(std::move(substitute));
        return;
      }
      ast::CriticInsert insert;
      insert.children = std::move(f.run);
      inline_node(std::move(insert));
      return;
    }
    case FrameKind::HtmlDelete: {
      auto& f = std::get<Frame::HtmlDelete>(frame.value);
      if (empty_pair(f.start_tag, f.run)) return;
      std::string plain;
      for (const ast::InlineNode& node : f.run) plain += inline_text(node);
      // A backslash, a brace, a line feed or the separator ~> in the deleted text rules out critic
      // markup. The separator matters because a deletion can later become the old half of a
      // substitution, where it would split the text too early.
      const bool spellable = plain.find_first_of("\\{}\n") == std::string::npos &&
                             plain.find("~>") == std::string::npos;
      if (spellable) {
        ast::CriticDelete deletion;
        deletion.children = std::move(f.run);
        inline_node(std::move(deletion));
        return;
      }
      // The content stays in place between raw tags, so nothing is lost when the deletion has no
      // critic spelling.
      raw_inline(std::move(f.start_tag));
      place_run(std::move(f.run));
      raw_inline("</del>");
      return;
    }
    case FrameKind::HtmlCode:
      close_html_code(std::move(std::get<Frame::HtmlCode>(frame.value)), true);
      return;
    default:
      return;
  }
}

// Puts the start tag back as raw HTML and the collected nodes after it, in their old order. No end
// tag is added, as the source had none at this place.
void Builder::close_unmatched_html(Frame frame) {
  switch (frame.kind()) {
    case FrameKind::HtmlEmphasis: {
      auto& f = std::get<Frame::HtmlEmphasis>(frame.value);
      raw_inline("<" + f.name + ">");
      place_run(std::move(f.run));
      return;
    }
    case FrameKind::HtmlInsert: {
      auto& f = std::get<Frame::HtmlInsert>(frame.value);
      raw_inline("<" + f.name + ">");
      place_run(std::move(f.run));
      return;
    }
    case FrameKind::HtmlDelete: {
      auto& f = std::get<Frame::HtmlDelete>(frame.value);
      raw_inline(std::move(f.start_tag));
      place_run(std::move(f.run));
      return;
    }
    case FrameKind::HtmlCode:
      close_html_code(std::move(std::get<Frame::HtmlCode>(frame.value)), false);
      return;
    default:
      return;
  }
}

// Becomes native code when the end tag came, the start tag is bare and each node passes
// append_plain_code. Otherwise the element stays raw HTML around its content, and a loss is
// recorded at the line where it opened.
void Builder::close_html_code(Frame::HtmlCode frame, bool matched) {
  if (matched) {
    if (saw_email) emails(frame.run);
    std::string code;
    bool plain = true;
    for (const ast::InlineNode& node : frame.run) {
      if (!append_plain_code(code, node)) {
        plain = false;
        break;
      }
    }
    if (plain && frame.bare) {
      native_code(render_tovel::normalize_line_breaks(code), frame.line);
      return;
    }
  }
  losses.push_back(MarkdownImportLoss{
      .line = frame.line,
      .message = "Preserved HTML code markup as raw HTML; targets and profiles that escape or "
                 "omit raw HTML change its code structure and content",
      .kind = MarkdownImportLossKind::RawCodeFallback});
  // raw_inline reports trailing white space by line, so for the start tag line is set back to
  // where the element opened and restored right after.
  const std::uint64_t saved = std::exchange(line, frame.line);
  raw_inline(std::move(frame.start_tag));
  line = saved;
  // A matched element had its e-mail pass at the top of this method; doing it here just for
  // unmatched ones keeps a run from being processed twice.
  if (!matched && saw_email) emails(frame.run);
  // The depth is 1 because the start tag stands outside this run, which therefore begins inside a
  // code element.
  preserve_code_text_at_depth(frame.run, 1);
  place_run(std::move(frame.run));
  if (matched) raw_inline("</code>");
}

// Adds HTML as a raw inline node without changing it, and records a loss for each content line
// that ends in white space before a line feed. If line is 7 and the first two lines of the HTML
// both end in a space, losses at 7 and 8 result. What follows the last line feed is not checked.
void Builder::raw_inline(std::string html) {
  if (html.find('\n') != std::string::npos) {
    std::size_t start = 0;
    std::uint64_t index = 0;
    for (std::size_t feed = html.find('\n'); feed != std::string::npos;
         feed = html.find('\n', start)) {
      // An empty line has no last character of its own; without this test the character before it
      // would be read, which belongs to the previous line or lies before the string.
      if (feed > start) {
        const char last = html[feed - 1];
        if (last == ' ' || last == '\t' || last == '\v' || last == '\f') {
          losses.push_back(MarkdownImportLoss{
              .line = line + index,
              .message = "A raw span ends a content line in whitespace, which Tovel drops; the "
                         "whitespace did not reach the converted source",
              .kind = MarkdownImportLossKind::RawSpanWhitespaceTrimmed});
        }
      }
      start = feed + 1;
      ++index;
    }
  }
  ast::RawInline raw;
  raw.format = "html";
  raw.content = std::move(html);
  inline_node(std::move(raw));
}

// Adds a code node and, when asked to, records its line. Code inside an image is not recorded,
// because it becomes alt text and leaves no code node.
void Builder::native_code(std::string code, std::uint64_t at_line) {
  if (record_code_lines_ && !is_open(FrameKind::Image)) {
    std::optional<std::string> label;
    // No label stands for code outside footnotes. Inside a footnote the label is the renamed one,
    // matching the key that push_start created.
    if (const auto* note = innermost_open<Frame::FootnoteDefinition>()) label = note->label;
    code_lines_by_label[label].push_back(at_line);
  }
  ast::Code node;
  node.value = std::move(code);
  inline_node(std::move(node));
}

// ---------------------------------------------------------------------------------------------
// Finishing.

void Builder::rename_footnotes() {
  // Needs the whole tree, since a reference may come before the definition that renames its label.
  // The walk is skipped when no definition was renamed and no referenced label needs a new one.
  bool needed = !footnote_renames.empty();
  for (const auto& [label, number] : footnote_numbers) {
    if (needs_new_footnote_label(label)) needed = true;
  }
  if (!needed) return;
  const auto relabel = [&](ast::InlineList& list) {
    for (ast::InlineNode& node : list) {
      auto* footnote = std::get_if<ast::Footnote>(&node);
      if (footnote == nullptr || !footnote->label) continue;
      // References still have their source label, which is the key of footnote_renames. One whose
      // label is unspellable and has no renamed definition turns into literal text, so a reference
      // to a|b reads [^a|b].
      if (const auto found = footnote_renames.find(*footnote->label);
          found != footnote_renames.end()) {
        footnote->label = found->second;
      } else if (needs_new_footnote_label(*footnote->label)) {
        // The text is complete before the assignment destroys the footnote that the label is read
        // from.
        node = ast::Text{.value = "[^" + *footnote->label + "]"};
      }
    }
  };
  // for_each_inline_run does not look inside inline nodes, so for_each_inline_list is added to
  // reach references within emphasis, links and other nodes.
  const auto run = [&](ast::InlineList& run) { for_each_inline_list(run, relabel); };
  for_each_inline_run(blocks_, run);
  for (auto& [label, body] : footnotes_) for_each_inline_run(body, run);
}

// Frames must be closed first: the content of an open frame is in neither blocks_ nor footnotes_,
// and renaming would miss the references in it.
void Builder::finish() {
  close_all();
  rename_footnotes();
}

// Call after finish. It moves the blocks, footnotes and front matter out and leaves those three
// empty; the losses and recorded code lines stay with the builder for the caller to read.
ast::Document Builder::take_document() {
  ast::Document document;
  document.children = std::move(blocks_);
  document.footnotes = std::move(footnotes_);
  if (frontmatter) document.frontmatter = std::move(*frontmatter);
  blocks_ = ast::BlockList();
  footnotes_.clear();
  frontmatter.reset();
  return document;
}

}  // namespace tovel::import::markdown
