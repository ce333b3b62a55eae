#include "import/carriers/block_map.h"

#include <algorithm>
#include <optional>

#include "base/unicode.h"
#include "commonmark/parser.h"
#include "parse/driver.h"
#include "render/carriers/carrier_lines.h"

namespace tovel::import::carriers {
namespace {

using commonmark::Event;
using commonmark::EventKind;
using commonmark::Option;
using commonmark::Tag;

// One element that has started and not yet ended.
struct Entry {
  std::size_t own = kNoParent;      // the element's block, when it is one
  std::size_t current = kNoParent;  // where its inline content goes (an item's implicit paragraph)
  bool has_block = false;
  bool container = false;
  bool item = false;
  bool image = false;
};

bool is_inline_event(const Event& event) {
  switch (event.kind) {
    case EventKind::kText:
    case EventKind::kCode:
    case EventKind::kInlineMath:
    case EventKind::kDisplayMath:
    case EventKind::kInlineHtml:
    case EventKind::kFootnoteReference:
    case EventKind::kSoftBreak:
    case EventKind::kHardBreak:
      return true;
    case EventKind::kStart:
      return event.tag == Tag::kEmphasis || event.tag == Tag::kStrong ||
             event.tag == Tag::kStrikethrough || event.tag == Tag::kLink ||
             event.tag == Tag::kImage;
    default:
      return false;
  }
}

class MapBuilder {
 public:
  BlockMap run(std::string_view text) {
    commonmark::Parser parser(text, Option::kTables | Option::kFootnotes | Option::kStrikethrough |
                                        Option::kTaskLists | Option::kMath);
    while (const Event* event = parser.next()) step(*event);
    if (task_carrier_) step_event(*task_carrier_);
    for (MarkdownBlock& block : blocks_) {
      if (block.is_paragraph) {
        block.captionable = block.captionable && block.media == 1 && !block.has_inline;
      }
    }
    return std::move(blocks_);
  }

 private:
  std::size_t append(const Event& event) {
    MarkdownBlock block;
    block.parent = chain_.empty() ? kNoParent : chain_.back();
    block.depth = chain_.size();
    block.start = event.start;
    block.end = event.end;
    blocks_.push_back(std::move(block));
    return blocks_.size() - 1;
  }

  MarkdownBlock* innermost() {
    if (block_entries_.empty()) return nullptr;
    return &blocks_[stack_[block_entries_.back()].current];
  }

  void mark_inline() {
    if (MarkdownBlock* block = innermost()) block->has_inline = true;
  }

  void step(const Event& event) {
    // A carrier comment that ends the line of a task box is inline HTML to the parser, but the
    // writer puts it there as a line of its own (Markdown has no room for it before the box):
    // it and its line end make no content, and the item's content starts on the next line.
    if (task_carrier_) {
      const Event comment = *task_carrier_;
      task_carrier_.reset();
      if (event.kind == EventKind::kSoftBreak && event.start == comment.end) {
        moved_start_ = comment.start;
        return;
      }
      step_event(comment);
    }
    if (after_task_ && event.kind == EventKind::kInlineHtml &&
        tovel::carriers::carrier_payload_at(event.text)) {
      after_task_ = false;
      task_carrier_ = event;
      return;
    }
    after_task_ = event.kind == EventKind::kTaskListMarker;
    if (moved_start_ != kNoParent && is_inline_event(event)) {
      // A loose item's paragraph began at the comment; it begins where its content does.
      if (MarkdownBlock* block = innermost(); block != nullptr && block->is_paragraph &&
                                               block->start == moved_start_) {
        block->start = event.start;
      }
      moved_start_ = kNoParent;
    } else if (moved_start_ != kNoParent && event.kind != EventKind::kTaskListMarker) {
      moved_start_ = kNoParent;
    }
    step_event(event);
  }

  void step_event(const Event& event) {
    // An item's inline content opens its implicit paragraph; anything else closes it.
    if (!stack_.empty() && stack_.back().item) {
      Entry& item = stack_.back();
      if (is_inline_event(event)) {
        if (item.current == item.own) {
          const std::size_t index = append(event);
          blocks_[index].is_paragraph = true;
          item.current = index;
          implicit_ = stack_.size() - 1;
        }
      } else if (item.current != item.own) {
        item.current = item.own;
        implicit_ = kNoParent;
      }
    }
    // At most one implicit paragraph is open: a block can start only where the item is on top,
    // which closes it first.
    if (implicit_ != kNoParent) blocks_[stack_[implicit_].current].end = event.end;

    switch (event.kind) {
      case EventKind::kStart:
        start(event);
        return;
      case EventKind::kEnd:
        end();
        return;
      case EventKind::kText:
        if (image_depth_ == 0 && !unicode::trim_white_space(event.text).empty()) mark_inline();
        return;
      case EventKind::kCode:
      case EventKind::kInlineMath:
      case EventKind::kInlineHtml:
      case EventKind::kSoftBreak:
      case EventKind::kHardBreak:
        if (image_depth_ == 0) mark_inline();
        return;
      case EventKind::kDisplayMath:
        if (MarkdownBlock* block = innermost()) {
          block->captionable = true;
          ++block->media;
          block->math = std::string(event.text);
        }
        return;
      case EventKind::kRule:
        append(event);
        return;
      case EventKind::kHtml:
      case EventKind::kFootnoteReference:
      case EventKind::kTaskListMarker:
        return;
    }
  }

  void start(const Event& event) {
    Entry entry;
    entry.image = event.tag == Tag::kImage;
    switch (event.tag) {
      case Tag::kParagraph:
      case Tag::kHeading:
      case Tag::kBlockQuote:
      case Tag::kCodeBlock:
      case Tag::kList:
      case Tag::kItem:
      case Tag::kFootnoteDefinition:
      case Tag::kTable:
        entry.has_block = true;
        break;
      default:
        break;
    }
    if (entry.has_block) {
      entry.own = entry.current = append(event);
      MarkdownBlock& block = blocks_[entry.own];
      switch (event.tag) {
        case Tag::kParagraph:
          block.is_paragraph = true;
          break;
        case Tag::kBlockQuote:
          block.captionable = block.is_container = entry.container = true;
          break;
        case Tag::kCodeBlock:
        case Tag::kTable:
          block.captionable = true;
          break;
        case Tag::kList:
          block.is_ordered = event.has_number;
          break;
        case Tag::kItem:
          block.is_item = block.is_container = entry.container = entry.item = true;
          break;
        case Tag::kFootnoteDefinition:
          block.is_container = entry.container = true;
          break;
        default:
          break;
      }
    }
    if (entry.image) ++image_depth_;
    // The marks go to the enclosing block: this element's entry is not pushed yet.
    if (image_depth_ == 0 && (event.tag == Tag::kEmphasis || event.tag == Tag::kStrong ||
                              event.tag == Tag::kStrikethrough || event.tag == Tag::kLink)) {
      mark_inline();
    }
    if (entry.image) {
      if (MarkdownBlock* block = innermost()) {
        block->captionable = true;
        ++block->media;
      }
    }
    if (entry.container) chain_.push_back(entry.own);
    if (entry.has_block) block_entries_.push_back(stack_.size());
    stack_.push_back(entry);
  }

  void end() {
    if (stack_.empty()) return;
    const Entry entry = stack_.back();
    if (implicit_ == stack_.size() - 1) implicit_ = kNoParent;
    stack_.pop_back();
    if (entry.image && image_depth_ > 0) --image_depth_;
    if (entry.has_block) block_entries_.pop_back();
    if (entry.container && !chain_.empty()) chain_.pop_back();
  }

  BlockMap blocks_;
  std::vector<Entry> stack_;
  std::vector<std::size_t> block_entries_;  // stack positions of the entries that are blocks
  std::vector<std::size_t> chain_;          // open containers, outermost first
  std::size_t image_depth_ = 0;
  std::size_t implicit_ = kNoParent;  // stack position of the item with an open implicit paragraph
  bool after_task_ = false;           // the last event was a task-list marker
  std::optional<Event> task_carrier_;  // a carrier comment after a task box, not yet placed
  std::size_t moved_start_ = kNoParent;  // where that comment began, once it is passed over
};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::uint64_t roman_value(char c) {
  switch (c | 0x20) {
    case 'i':
      return 1;
    case 'v':
      return 5;
    case 'x':
      return 10;
    case 'l':
      return 50;
    case 'c':
      return 100;
    case 'd':
      return 500;
    case 'm':
      return 1000;
    default:
      return 0;
  }
}

}  // namespace

BlockMap markdown_blocks(std::string_view text) { return MapBuilder().run(text); }

std::vector<std::size_t> parents_of(const BlockMap& blocks, std::size_t index) {
  std::vector<std::size_t> chain;
  for (std::size_t at = blocks[index].parent; at != kNoParent; at = blocks[at].parent) {
    chain.push_back(blocks[at].start);
  }
  std::ranges::reverse(chain);
  return chain;
}

ContainerIndex::ContainerIndex(const BlockMap& blocks) : blocks_(blocks) {
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].is_container) containers_.push_back(i);
  }
}

Chain ContainerIndex::chain_at(std::size_t position) {
  if (position < last_position_) {
    next_ = 0;
    open_.clear();
  }
  last_position_ = position;
  // Container ranges nest (a child's range lies in its parent's), so the containers holding a
  // position form one path: a stack swept in start order.
  while (next_ < containers_.size() && blocks_[containers_[next_]].start <= position) {
    const MarkdownBlock& next = blocks_[containers_[next_]];
    while (!open_.empty() && blocks_[open_.back()].end <= next.start) open_.pop_back();
    open_.push_back(containers_[next_]);
    ++next_;
  }
  while (!open_.empty() && blocks_[open_.back()].end <= position) open_.pop_back();
  return open_.empty() ? kNoParent : open_.back();
}

Chain marker_parent(std::size_t position, const BlockMap& blocks) {
  return ContainerIndex(blocks).chain_at(position);
}

std::optional<ast::OrderedListType> list_style(std::string_view marker, bool roman_first,
                                               std::uint64_t number) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  while (true) {
    const std::size_t space = marker.find(' ', from);
    parts.push_back(marker.substr(
        from, space == std::string_view::npos ? std::string_view::npos : space - from));
    if (space == std::string_view::npos || parts.size() > 2) break;
    from = space + 1;
  }
  if (parts.empty() || parts.size() > 2) return std::nullopt;
  for (const std::string_view part : parts) {
    if (part.size() < 2 || (part.back() != '.' && part.back() != ')')) return std::nullopt;
    if (!std::all_of(part.begin(), part.end() - 1, is_ascii_letter)) return std::nullopt;
  }
  if (roman_first && parts.size() == 1 && marker.size() == 2 && roman_value(marker[0]) != 0) {
    const char letter = marker[0];
    const bool upper = letter >= 'A' && letter <= 'Z';
    if (roman_value(letter) == number) {
      return upper ? ast::OrderedListType::UpperRoman : ast::OrderedListType::LowerRoman;
    }
    if (static_cast<std::uint64_t>((letter | 0x20) - 'a' + 1) == number) {
      return upper ? ast::OrderedListType::UpperAlpha : ast::OrderedListType::LowerAlpha;
    }
  }
  std::string probe;
  for (const std::string_view part : parts) {
    probe.append(part);
    probe += " item\n";
  }
  const ast::Document document = parse::parse(probe);
  if (document.children.size() != 1) return std::nullopt;
  const auto* list = std::get_if<ast::List>(&document.children.front());
  if (list == nullptr || !list->ordered || list->items.size() != parts.size()) return std::nullopt;
  return list->ol_type;
}

}  // namespace tovel::import::carriers
