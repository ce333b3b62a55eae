/*
 * Turns bracketed groups such as "[@doe99, p. 3]" into citation nodes, collects the definitions
 * they refer to, numbers the citations and writes the reference list. Matching runs while inlines
 * are parsed. After the parse, definition lines are lifted out of paragraphs into a map, which
 * bibliography entries then fill up. Before rendering, that map is brought up to date, citations
 * are numbered in document order and a carrier block is placed, which the last step renders as a
 * list. The steps share the definitions, the citation order and the use counts through the
 * extension object, so they must run in this order for one document.
 */
#include "extension/citations.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/citations.h"
#include "base/panic.h"
#include "base/unicode.h"
#include "model/walk.h"
#include "common/escape.h"
#include "render/html/extension_services.h"

namespace tovel::extension {
namespace {

// A spelling and the label it stands for. Terms must be lower case, because matching folds only
// the text. The table's size must equal its number of entries: a slot left empty would hold an
// empty term, which matches any locator starting with a digit, so "12" would lose its default
// label "page".
struct LocatorTerm {
  std::string_view term;
  std::string_view label;
};

// Tried in this order: a longer spelling before a shorter one it begins with ("¶¶" before
// "¶", "pages" before "page").
constexpr std::array<LocatorTerm, 51> kLocatorTerms = {{
    {"sub verbo", "sub verbo"},
    {"paragraph", "paragraph"},
    {"section", "section"},
    {"chapter", "chapter"},
    {"volume", "volume"},
    {"figure", "figure"},
    {"column", "column"},
    {"verse", "verse"},
    {"pages", "page"},
    {"folio", "folio"},
    {"issue", "issue"},
    {"note", "note"},
    {"opus", "opus"},
    {"part", "part"},
    {"line", "line"},
    {"book", "book"},
    {"chaps.", "chapter"},
    {"chap.", "chapter"},
    {"cols.", "column"},
    {"col.", "column"},
    {"figs.", "figure"},
    {"fig.", "figure"},
    {"fols.", "folio"},
    {"fol.", "folio"},
    {"opp.", "opus"},
    {"op.", "opus"},
    {"pp.", "page"},
    {"page", "page"},
    {"paras.", "paragraph"},
    {"para.", "paragraph"},
    {"pts.", "part"},
    {"pt.", "part"},
    {"secs.", "section"},
    {"sec.", "section"},
    {"s.vv.", "sub verbo"},
    {"s.v.", "sub verbo"},
    {"vols.", "volume"},
    {"vol.", "volume"},
    {"vv.", "verse"},
    {"ll.", "line"},
    {"nn.", "note"},
    {"bk.", "book"},
    {"no.", "issue"},
    {"p.", "page"},
    {"v.", "verse"},
    {"l.", "line"},
    {"n.", "note"},
    {"\u00B6\u00B6", "paragraph"},
    {"\u00B6", "paragraph"},
    {"\u00A7\u00A7", "section"},
    {"\u00A7", "section"},
}};

constexpr std::string_view kSection = "\u00A7";
constexpr std::string_view kPilcrow = "\u00B6";

char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds only `text`, and only its ASCII letters, so the bytes of the section and pilcrow signs
// must match exactly.
bool starts_with_folded(std::string_view text, std::string_view term) {
  if (text.size() < term.size()) return false;
  for (std::size_t i = 0; i < term.size(); ++i) {
    if (fold_ascii(text[i]) != term[i]) return false;
  }
  return true;
}

bool is_ascii_digit_byte(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_spaces_and_tabs(std::string_view text, std::size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  return i;
}

// What may follow a locator term.
bool ends_locator_term(std::string_view rest) {
  // Without this check a term would match the front of a longer word: "notebook" starts with
  // "note", but the "b" after it rejects the match. A digit or sign may follow directly, so "p.12"
  // is accepted.
  return rest.empty() || rest[0] == ' ' || rest[0] == '\t' || is_ascii_digit_byte(rest[0]) ||
         rest.starts_with(kSection) || rest.starts_with(kPilcrow);
}

bool is_locator_value_byte(char c) {
  // Besides digits this takes separators and the letters of Roman numerals in either case, so
  // "xii-xiv, 3" is one run. Letters outside the set, such as "a", end it.
  return is_ascii_digit_byte(c) ||
         std::string_view(" &,-.IVXLCDMivxlcdm").find(c) != std::string_view::npos;
}

std::string_view trim_end_white_space(std::string_view text) {
  const std::string_view trimmed = unicode::trim_white_space(text);
  if (trimmed.empty()) return trimmed;
  // Only the end is cut; leading white space stays. The length is worked out from where the
  // trimmed view ends inside `text`, so the trimmed view must point into the same bytes. The empty
  // case returns earlier because its data pointer need not lie there.
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

// Backslashes directly before `at`.
std::size_t backslashes_before(std::string_view text, std::size_t at) {
  std::size_t count = 0;
  while (count < at && text[at - count - 1] == '\\') ++count;
  return count;
}

// Marks the parses of an item's prefix, locator and suffix for the length of one item.
class ItemParseScope {
 public:
  // The counter belongs to the extension and is raised only while one item's pieces are parsed.
  // The destructor lowers it on every exit, an exception included; a count left above zero would
  // stop all later groups from matching. Copying is deleted because a copy would lower it twice.
  explicit ItemParseScope(std::uint32_t& depth) : depth_(depth) { ++depth_; }
  ~ItemParseScope() { --depth_; }
  ItemParseScope(const ItemParseScope&) = delete;
  ItemParseScope& operator=(const ItemParseScope&) = delete;

 private:
  std::uint32_t& depth_;
};

// One item of a group, or nothing when it holds no usable key.
std::optional<ast::Citation> read_item(std::string_view item, bool integral,
                                       const MatcherContext& context,
                                       std::uint32_t& item_parse_depth) {
  // For "see -@doe99, p. 3" the "@" is found at 5 and the key ends at the comma at 11. The hyphen
  // at 4 sets `suppress_author`, the prefix becomes "see", and the locator "p. 3" yields the label
  // "page" and the value "3".
  std::size_t at = 0;
  std::optional<citations::ParsedKey> key;
  for (std::size_t search = 0; search < item.size(); search = at + 1) {
    at = item.find('@', search);
    if (at == std::string_view::npos) return std::nullopt;
    // An odd number of backslashes escapes the "@"; with an even number they escape each other and
    // the "@" counts.
    if (backslashes_before(item, at) % 2 == 1) continue;
    key = citations::parse_key(item, at + 1);
    // A key counts only when it ends the item or a comma follows. Otherwise the next "@" is tried,
    // so a prefix may itself contain an "@". The reset keeps a rejected key from outliving the
    // loop.
    if (key && (key->end == item.size() || item[key->end] == ',')) break;
    key.reset();
  }
  if (!key) return std::nullopt;

  ast::Citation citation;
  citation.key = std::string(key->key);
  citation.integral = integral;
  // Must be in place before the first `parse_inlines` call below, since those calls can offer the
  // text back to `match_inline`.
  const ItemParseScope scope(item_parse_depth);
  std::size_t prefix_end = at;
  if (at > 0 && item[at - 1] == '-' && backslashes_before(item, at - 1) % 2 == 0) {
    citation.suppress_author = true;
    prefix_end = at - 1;
  }
  const std::string_view prefix = trim_end_white_space(item.substr(0, prefix_end));
  if (!prefix.empty()) citation.prefix = context.parse_inlines(prefix);

  if (key->end < item.size()) {
    // The loop accepted the key only at the end or before a comma, so one byte is skipped here,
    // the comma. An item like "@doe99," has an empty locator and leaves all locator fields unset.
    const std::string_view locator = unicode::trim_white_space(item.substr(key->end + 1));
    if (!locator.empty()) {
      // The whole locator, its suffix included, is kept as inlines, while the label, value and
      // suffix come from splitting the same source text. The suffix text is therefore parsed a
      // second time.
      citation.locator = context.parse_inlines(locator);
      ParsedLocator parsed = parse_locator(locator);
      if (parsed.label) citation.locator_label = std::move(*parsed.label);
      if (parsed.value) citation.locator_value = std::move(*parsed.value);
      if (parsed.suffix) citation.suffix = context.parse_inlines(*parsed.suffix);
    }
  }
  return citation;
}

// ---------------------------------------------------------------------------------------------
// Definition lines.

std::string strip_quotes(std::string_view value) {
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  while (!value.empty() && value.front() == '\'') value.remove_prefix(1);
  while (!value.empty() && value.back() == '\'') value.remove_suffix(1);
  // Double quotes come off before single ones, so single quotes inside double ones go too, while
  // double quotes inside single ones stay.
  return std::string(value);
}

// The white-space separated words of a text.
std::vector<std::string_view> words_of(std::string_view text) {
  // The words are views into `text`, which must outlive them. Stepping by whole code points keeps
  // the white space test from starting in the middle of a multi-byte character.
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t ws = unicode::white_space_length_at(text, i)) {
      i += ws;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && unicode::white_space_length_at(text, i) == 0) {
      i += unicode::decode_utf8(text, i).length;
    }
    words.push_back(text.substr(start, i - start));
  }
  return words;
}

// The key/value entries of a definition's attribute text; nothing when none.
ast::OptAttrs definition_attrs(std::string_view text) {
  // Words without "=" or with nothing before it are skipped. A repeated name takes the later value
  // but keeps its first place in the order: "a=1 b=2 a=3" gives a=3, b=2. No entry at all gives
  // nothing rather than empty attributes.
  ast::Attrs attrs;
  for (std::string_view word : words_of(text)) {
    const std::size_t eq = word.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string name(word.substr(0, eq));
    std::string value = strip_quotes(word.substr(eq + 1));
    // `name` and `value` are passed as lvalues and so copied; both can still be moved from below,
    // whichever branch is taken.
    auto [entry, inserted] = attrs.key_values.try_emplace(name, value);
    if (inserted) {
      attrs.order.push_back(ast::AttrSlot::key(std::move(name)));
    } else {
      entry->second = std::move(value);
    }
  }
  if (attrs.key_values.empty()) return std::nullopt;
  return attrs;
}

// A line of a paragraph: its nodes without the soft breaks between lines.
using LineNodes = std::vector<ast::InlineNode>;

// Accepts a line such as "[@doe99]: Some text": a group of one plain item, then text that starts
// with a colon. The suffix needs no test of its own, because `read_item` sets it only together
// with a locator. `make_definition` relies on these checks and does not repeat them.
bool is_definition_line(const LineNodes& line) {
  if (line.size() < 2) return false;
  const auto* group = std::get_if<ast::CitationGroup>(&line[0]);
  if (group == nullptr || group->items.size() != 1) return false;
  const ast::Citation& item = group->items[0];
  if (item.prefix || item.locator || item.suppress_author) return false;
  const auto* text = std::get_if<ast::Text>(&line[1]);
  return text != nullptr && text->value.starts_with(':');
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte letter counts
// once.
std::size_t code_points_in(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// The span of a definition line: from the group (or, without its position, from the first
// later node that has one, moved back by the group's length), to the last node that has one.
ast::OptPos definition_pos(const ast::CitationGroup& group, const ast::Pos* group_pos,
                           const LineNodes& rest) {
  const ast::Pos* first = nullptr;
  const ast::Pos* last = nullptr;
  for (const ast::InlineNode& node : rest) {
    if (const ast::Pos* pos = node.pos()) {
      if (first == nullptr) first = pos;
      last = pos;
    }
  }
  // With nothing positioned after it, the group is also the end of the span. After the next check
  // `last` is never null: either it was set here, or `first` was found and `last` with it.
  if (group_pos != nullptr && last == nullptr) last = group_pos;
  if (group_pos == nullptr && first == nullptr) return std::nullopt;
  ast::Pos pos;
  if (group_pos != nullptr) {
    pos.start_line = group_pos->start_line;
    pos.start_column = group_pos->start_column;
    pos.start_offset = group_pos->start_offset;
  } else {
    // Moves back over the group's source text. With "[@doe99]", 8 code points, and a first node at
    // column 9 and offset 108, the start is column 1 and offset 100. The numbers are unsigned, so
    // a result below zero is held at 0 instead of wrapping.
    const std::uint64_t raw = code_points_in(group.raw);
    pos.start_line = first->start_line;
    pos.start_column = first->start_column > raw ? first->start_column - raw : 0;
    pos.start_offset = first->start_offset > raw ? first->start_offset - raw : 0;
  }
  pos.end_line = last->end_line;
  pos.end_column = last->end_column;
  pos.end_offset = last->end_offset;
  return pos;
}

// The attribute block at the front of a definition's text, taken off the nodes; its text, or
// nothing when the line has none (the nodes then stay as they are).
std::optional<std::string> take_definition_attr_text(LineNodes& rest) {
  // `rest` must not be empty; `is_definition_line` guarantees this by asking for at least two
  // nodes.
  const auto* first = std::get_if<ast::Text>(&rest[0]);
  if (first == nullptr || !first->value.starts_with('{')) return std::nullopt;
  std::string joined;
  std::size_t holder = 0;
  std::size_t close_in_holder = std::string::npos;
  // The block may be spread over several text and smart punctuation nodes, so their values are
  // joined until a "}" appears. Any other node before it, or no "}" at all, means there is no
  // block. Nothing in `rest` changes until the closing brace is found.
  for (; holder < rest.size(); ++holder) {
    std::string_view piece;
    if (const auto* text = std::get_if<ast::Text>(&rest[holder])) {
      piece = text->value;
    } else if (const auto* smart = std::get_if<ast::SmartPunctuation>(&rest[holder])) {
      piece = smart->value;
    } else {
      return std::nullopt;
    }
    close_in_holder = piece.find('}');
    if (close_in_holder != std::string_view::npos) {
      joined.append(piece.substr(0, close_in_holder));
      break;
    }
    joined.append(piece);
  }
  if (holder == rest.size()) return std::nullopt;

  std::string after;
  if (const auto* text = std::get_if<ast::Text>(&rest[holder])) {
    after = text->value.substr(close_in_holder + 1);
  } else {
    after = std::get<ast::SmartPunctuation>(rest[holder]).value.substr(close_in_holder + 1);
  }
  const std::size_t lead = unicode::white_space_prefix(after);
  after.erase(0, lead);
  // Drops every node up to and including the one with the "}", then puts back what followed the
  // brace, less its leading white space. `after` had to be copied out first, because its node is
  // erased here.
  rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(holder + 1));
  if (!after.empty()) rest.insert(rest.begin(), ast::Text{std::move(after), {}});
  // The first node starts with "{", so the joined text has at least that one character to drop.
  return joined.substr(1);  // without the "{"
}

// Builds the block and records its entry in `defs`. The line must have passed
// `is_definition_line`, since the `std::get` calls throw on other node kinds.
ast::CitationDefinition make_definition(LineNodes line, std::map<std::string, CitationDef>& defs) {
  const auto& group = std::get<ast::CitationGroup>(line[0]);
  const ast::Pos* group_pos = line[0].pos();
  // The group stays in `line`, and only the nodes after it move, so `group` and `group_pos` remain
  // valid to the end of the function.
  LineNodes rest(std::make_move_iterator(line.begin() + 1), std::make_move_iterator(line.end()));

  auto& lead = std::get<ast::Text>(rest[0]);
  const std::size_t colons = lead.value.find_first_not_of(':');
  // Removes every leading colon, and the whole value when it holds nothing else. The node itself
  // stays even if its text is now empty, so `rest` still has a first element.
  lead.value.erase(0, colons == std::string::npos ? lead.value.size() : colons);
  lead.value.erase(0, unicode::white_space_prefix(lead.value));

  ast::CitationDefinition definition;
  definition.key = group.items[0].key;
  // Taken before the attribute block is removed, because that removal can drop the nodes whose
  // positions mark the span.
  definition.pos = definition_pos(group, group_pos, rest);
  CitationDef def;
  if (std::optional<std::string> attr_text = take_definition_attr_text(rest)) {
    def.author = attr_value(*attr_text, "author");
    def.year = attr_value(*attr_text, "year");
    definition.attrs = definition_attrs(*attr_text);
  }
  // The entry gets a copy and the block then takes the nodes themselves. In the opposite order the
  // copy would be made from moved-from nodes.
  def.inlines = ast::InlineList(rest.begin(), rest.end());
  definition.children =
      ast::InlineList(std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  // A later definition of the same key replaces an earlier one.
  defs.insert_or_assign(definition.key, std::move(def));
  return definition;
}

// A paragraph's definition lines become definition blocks around what remains of it.
void split_paragraph(ast::Paragraph paragraph, std::map<std::string, CitationDef>& defs,
                     ast::BlockList& out) {
  // The lines "[@a]: A", "prose", "[@b]: B" and "more" come out as the definition of a, a
  // paragraph of "prose" and "more", and the definition of b. Definitions met before the first
  // text line go in front of the paragraph and the others behind it. A paragraph made only of
  // definitions disappears, while one without children counts as a single empty text line and
  // stays.
  std::vector<LineNodes> lines(1);
  for (ast::InlineNode& node : paragraph.children) {
    if (std::holds_alternative<ast::SoftBreak>(node)) {
      lines.emplace_back();
    } else {
      lines.back().push_back(std::move(node));
    }
  }
  ast::BlockList before;
  ast::BlockList after;
  ast::InlineList remaining;
  bool seen_text_line = false;
  for (LineNodes& line : lines) {
    if (is_definition_line(line)) {
      (seen_text_line ? after : before).emplace_back(make_definition(std::move(line), defs));
      continue;
    }
    // The breaks were dropped when the lines were split, so one is put back between each two
    // remaining lines, and none where a definition stood.
    if (seen_text_line) remaining.emplace_back(ast::SoftBreak{});
    seen_text_line = true;
    for (ast::InlineNode& node : line) remaining.push_back(std::move(node));
  }
  for (ast::BlockNode& block : before) out.push_back(std::move(block));
  if (seen_text_line) {
    paragraph.children = std::move(remaining);
    out.emplace_back(std::move(paragraph));
  }
  for (ast::BlockNode& block : after) out.push_back(std::move(block));
}

// Takes the definitions out of `blocks` and out of every container inside them, in document
// order. An explicit stack of block lists: containers nest as deep as the text does.
ast::BlockList collect_defs(ast::BlockList blocks, std::map<std::string, CitationDef>& defs) {
  // One block list being read. `result` of a nested frame points into a block held by the parent's
  // `out`; the parent adds nothing to `out` until the child is popped, so the pointer stays good.
  struct Frame {
    ast::BlockList in;
    ast::BlockList out;
    std::size_t next = 0;
    ast::BlockList* result = nullptr;  // where `out` goes once every block is read
  };
  ast::BlockList result;
  std::vector<Frame> stack;
  stack.push_back({std::move(blocks), {}, 0, &result});
  stack.back().out.reserve(stack.back().in.size());
  std::vector<ast::BlockList*> lists;
  while (!stack.empty()) {
    // The pushes at the end of the loop body may reallocate the stack, so this reference must not
    // be used after them.
    Frame& frame = stack.back();
    if (frame.next == frame.in.size()) {
      *frame.result = std::move(frame.out);
      stack.pop_back();
      continue;
    }
    ast::BlockNode& block = frame.in[frame.next++];
    if (auto* paragraph = std::get_if<ast::Paragraph>(&block)) {
      split_paragraph(std::move(*paragraph), defs, frame.out);
      continue;
    }
    // The block goes to its final list first, and its child lists are then emptied and refilled
    // there through the pointers gathered below.
    frame.out.push_back(std::move(block));
    // The container's block lists are read before the blocks after it, the first on top.
    lists.clear();
    std::visit(
        [&](auto& node) {
          using Node = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<Node, ast::List>) {
            // Each list item holds its own block list, so a list can push several frames, one per
            // item.
            for (ast::ListItem& item : node.items) lists.push_back(&item.children);
          } else if constexpr (std::is_same_v<Node, ast::BlockQuote> ||
                               std::is_same_v<Node, ast::Admonition> ||
                               std::is_same_v<Node, ast::Directive> ||
                               std::is_same_v<Node, ast::Div> ||
                               std::is_same_v<Node, ast::Section>) {
            lists.push_back(&node.children);
          }
        },
        frame.out.back().as_variant());
    for (auto it = lists.rbegin(); it != lists.rend(); ++it) {
      Frame child;
      child.in = std::move(**it);
      (*it)->clear();
      child.out.reserve(child.in.size());
      child.result = *it;
      stack.push_back(std::move(child));
    }
  }
  return result;
}

// Definition blocks may have been changed since the parse: their current text is the one
// listed.
void sync_entries(const ast::BlockList& blocks, std::map<std::string, CitationDef>& defs) {
  // Visits the same kinds of container as `collect_defs`; a kind added to one is needed in the
  // other, or definitions inside it would keep their old text. Blocks come in document order, so
  // the last of several with one key wins here too.
  for (const ast::BlockNode& block : blocks) {
    std::visit(
        [&](const auto& node) {
          using Node = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<Node, ast::CitationDefinition>) {
            // Only the inlines are refreshed. The author and year stay as the parse read them, and
            // a key missing from the map is not added.
            if (auto found = defs.find(node.key); found != defs.end()) {
              found->second.inlines = node.children;
            }
          } else if constexpr (std::is_same_v<Node, ast::List>) {
            for (const ast::ListItem& item : node.items) sync_entries(item.children, defs);
          } else if constexpr (std::is_same_v<Node, ast::BlockQuote> ||
                               std::is_same_v<Node, ast::Admonition> ||
                               std::is_same_v<Node, ast::Directive> ||
                               std::is_same_v<Node, ast::Div> ||
                               std::is_same_v<Node, ast::Section>) {
            sync_entries(node.children, defs);
          }
        },
        block.as_variant());
  }
}

// ---------------------------------------------------------------------------------------------
// Numbering.

class Annotator {
 public:
  // Holds a reference to `defs`, so the map must outlive the annotator. Call `run` first and then
  // each take method once, since they move their results out.
  Annotator(const std::map<std::string, CitationDef>& defs, CitationStyle style, bool bibliography)
      : defs_(defs), style_(style), bibliography_(bibliography) {}

  // Numbers the citations of the body in document order.
  void run(ast::Document& document) {
    walk::MutableTreeWalk walk(document, walk::FootnoteBodies::Excluded, kWalkOptions);
    while (const walk::MutableWalkEvent* event = walk.next()) {
      // Other steps of the walk are passed over, so a group is not numbered again when the walk
      // leaves it.
      if (event->step != walk::Step::Enter) continue;
      if (ast::CitationGroup* citations = event->inline_as<ast::CitationGroup>()) {
        group(*citations);
      }
    }
  }

  std::vector<std::string> take_order() { return std::move(order_); }
  std::map<std::string, std::uint64_t> take_counts() { return std::move(counts_); }

 private:
  // Citations are numbered in every inline list but those of citation definitions, line
  // blocks, extension blocks and containers, notes, critic marks and table captions, and a
  // figure's short caption; a figure's caption comes before its target.
  static constexpr walk::WalkFilter kFilter =
      walk::WalkFilter{}
          .leave_out<ast::CitationDefinition>()
          .leave_out<ast::LineBlock>()
          .leave_out<ast::BlockExtension>()
          .leave_out<ast::ExtensionContainer>()
          .leave_out<ast::Table>({walk::ListTag::Caption, walk::ListTag::ShortCaption})
          .leave_out<ast::Figure>({walk::ListTag::ShortCaption})
          .leave_out<ast::FigureTarget>({walk::ListTag::Caption, walk::ListTag::ShortCaption})
          .leave_out<ast::Footnote>()
          .leave_out<ast::CitationGroup>()
          .leave_out<ast::CriticInsert>()
          .leave_out<ast::CriticDelete>()
          .leave_out<ast::CriticSubstitute>();
  static constexpr walk::WalkOptions kWalkOptions{
      .figure_order = walk::FigureOrder::CaptionsThenTarget, .filter = &kFilter};

  void group(ast::CitationGroup& group) {
    // Set for every group reached, including those that stay unnumbered because of the returns
    // below.
    group.parenthetical = style_ == CitationStyle::AuthorYear;
    if (defs_.empty()) return;
    // A group is numbered whole or not at all. The check runs before anything is assigned, so a
    // group with one unknown key uses up no number and no use count for its known keys.
    for (const ast::Citation& item : group.items) {
      if (!defs_.contains(item.key)) return;
    }
    for (ast::Citation& item : group.items) {
      // A key gets its number at first use and keeps it: citing a, b, a gives 1, 2, 1. The number
      // is always the key's place in `order_` plus one, so both must grow together.
      auto [position, inserted] = numbers_.try_emplace(item.key, order_.size() + 1);
      if (inserted) order_.push_back(item.key);
      item.number = position->second;
      // Counts uses per key from 1; the reference list writes one back link for each of them.
      if (bibliography_) item.use_index = ++counts_[item.key];
      item.rendered = label_for(item);
    }
  }

  // Needs `number` to be set. In author-year style "Doe" and "1999" give "Doe 1999", and a missing
  // half leaves the other after trimming. Without either, or without a year when the author is
  // suppressed, the label falls back to the number.
  std::string label_for(const ast::Citation& item) const {
    const std::string number = std::to_string(*item.number);
    if (style_ == CitationStyle::Numeric) return number;
    const auto found = defs_.find(item.key);
    if (found == defs_.end()) panic("all keys resolved above");
    const CitationDef& def = found->second;
    if (item.suppress_author) return def.year ? *def.year : number;
    const std::string both = fmt::format("{} {}", def.author.value_or(""), def.year.value_or(""));
    const std::string_view trimmed = unicode::trim_white_space(both);
    return trimmed.empty() ? number : std::string(trimmed);
  }

  const std::map<std::string, CitationDef>& defs_;
  CitationStyle style_;
  bool bibliography_;
  std::map<std::string, std::uint64_t> numbers_;
  std::vector<std::string> order_;
  std::map<std::string, std::uint64_t> counts_;
};

bool is_references_marker(const ast::BlockNode& block) {
  if (const auto* directive = std::get_if<ast::Directive>(&block)) {
    return directive->kind == "references";
  }
  if (const auto* div = std::get_if<ast::Div>(&block)) {
    return div->attrs &&
           std::ranges::find(div->attrs->classes, "references") != div->attrs->classes.end();
  }
  return false;
}

// The carrier goes at the end of the first top-level marker's children, after any content already
// there, or at the end of the document when no marker exists. Markers inside other containers are
// not looked for. It is moved only once, because the function returns right after using it.
void place_references_carrier(ast::Document& document) {
  ast::ExtensionContainer carrier;
  carrier.kind = std::string(kCitationsReferencesCarrier);
  for (ast::BlockNode& block : document.children) {
    if (!is_references_marker(block)) continue;
    if (auto* directive = std::get_if<ast::Directive>(&block)) {
      directive->children.emplace_back(std::move(carrier));
    } else {
      std::get<ast::Div>(block).children.emplace_back(std::move(carrier));
    }
    return;
  }
  document.children.emplace_back(std::move(carrier));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

ParsedLocator parse_locator(std::string_view text) {
  // For "pp. 33-35, 38 and more" the term gives the label "page", the run stops at "a", trimming
  // leaves the value "33-35, 38", and the suffix is "and more". A bare "12" is taken as a page.
  ParsedLocator result;
  std::size_t i = skip_spaces_and_tabs(text, 0);
  if (i == text.size()) return result;
  const std::string_view rest = text.substr(i);
  bool termed = false;
  for (const LocatorTerm& term : kLocatorTerms) {
    if (starts_with_folded(rest, term.term) && ends_locator_term(rest.substr(term.term.size()))) {
      result.label = std::string(term.label);
      i = skip_spaces_and_tabs(text, i + term.term.size());
      termed = true;
      break;
    }
  }
  if (!termed) {
    // Without a term only a digit can start a value, so "vii" or "see below" becomes the suffix,
    // with neither label nor value.
    if (!is_ascii_digit_byte(rest[0])) {
      result.suffix = std::string(rest);
      return result;
    }
    result.label = "page";
  }
  std::size_t run_end = i;
  while (run_end < text.size() && is_locator_value_byte(text[run_end])) ++run_end;
  std::string_view value = text.substr(i, run_end - i);
  while (!value.empty() && std::string_view(" &,-.").find(value.back()) != std::string_view::npos) {
    value.remove_suffix(1);
  }
  // A term may stand without a value: "chap. one" gives the label "chapter" and the suffix "one".
  if (!value.empty()) result.value = std::string(value);
  const std::size_t suffix_start = skip_spaces_and_tabs(text, run_end);
  if (suffix_start < text.size()) result.suffix = std::string(text.substr(suffix_start));
  return result;
}

// Returns the value of the first entry with this name, without its surrounding quotes.
std::optional<std::string> attr_value(std::string_view text, std::string_view name) {
  for (std::string_view word : words_of(text)) {
    const std::size_t eq = word.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    if (word.substr(0, eq) == name) return strip_quotes(word.substr(eq + 1));
  }
  return std::nullopt;
}

// Gives "Doe, Jane", the family name alone, or a literal name unchanged. A name with only a given
// part gives an empty string, which `csl_to_def` leaves out.
std::string format_name(const CslName& name) {
  if (name.literal) return *name.literal;
  if (!name.family) return {};
  if (!name.given) return *name.family;
  return fmt::format("{}, {}", *name.family, *name.given);
}

// Two authors, a year and a title give "Doe, Jane; Roe, Sam (1999). On Trees." Each missing part
// drops out along with its punctuation. The label's author is the first one alone, by literal or
// family name, so `author` holds "Doe" here while `text` names both.
CitationDef csl_to_def(const CslEntry& entry) {
  CitationDef def;
  if (entry.author && !entry.author->empty()) {
    const CslName& first = entry.author->front();
    if (first.literal) {
      def.author = first.literal;
    } else if (first.family) {
      def.author = first.family;
    }
  }
  // The first number of the first date is the year, and it wins over a literal date. Both levels
  // are checked for being empty before `front` is called on them.
  if (entry.issued_parts && !entry.issued_parts->empty() && !entry.issued_parts->front().empty()) {
    def.year = std::to_string(entry.issued_parts->front().front());
  } else if (entry.issued_literal) {
    def.year = entry.issued_literal;
  }
  std::string names;
  if (entry.author) {
    for (const CslName& name : *entry.author) {
      std::string formatted = format_name(name);
      if (formatted.empty()) continue;
      if (!names.empty()) names += "; ";
      names += formatted;
    }
  }
  std::string first_part;
  if (!names.empty() && def.year) {
    first_part = fmt::format("{} ({})", names, *def.year);
  } else if (def.year) {
    first_part = fmt::format("({})", *def.year);
  } else {
    first_part = names;
  }
  std::string text = first_part;
  if (entry.title && !entry.title->empty()) {
    if (!text.empty()) text += ". ";
    text += *entry.title;
  }
  if (!text.empty()) text += '.';
  // Set even when it is empty, so the reference list prints this text and does not turn to the
  // entry's empty inlines.
  def.text = std::move(text);
  return def;
}

std::optional<InlineMatch> Citations::match_inline(std::string_view text, std::size_t pos,
                                                   const MatcherContext& context) const {
  if (pos >= text.size() || text[pos] != '[') return std::nullopt;
  // No group inside an item's prefix, locator or suffix: numbering never enters items, so
  // such a group could only show its source, and matching it would parse every nested
  // level's text twice more (locator and suffix), which grows exponentially with the nesting.
  if (item_parse_depth_ != 0) return std::nullopt;
  const std::optional<std::size_t> close = context.citation_close_bracket(text, pos);
  if (!close || *close >= text.size()) return std::nullopt;
  // A bracket followed by one of these belongs to a link, a reference or a span.
  if (*close + 1 < text.size()) {
    const char next = text[*close + 1];
    if (next == '(' || next == '[' || next == '{') return std::nullopt;
  }
  std::string_view content = text.substr(pos + 1, *close - pos - 1);
  if (content.find('@') == std::string_view::npos) return std::nullopt;
  // One "+" at the front applies to every item of the group.
  const bool integral = content.starts_with('+');
  if (integral) content.remove_prefix(1);

  ast::CitationGroup group;
  std::size_t start = 0;
  while (true) {
    const std::size_t semicolon = content.find(';', start);
    const std::string_view piece = unicode::trim_white_space(content.substr(
        start, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - start));
    std::optional<ast::Citation> item = read_item(piece, integral, context, item_parse_depth_);
    // One unusable item rejects the whole group, so the text is left as it was. An empty piece
    // counts as unusable, as in "[@a;]".
    if (!item) return std::nullopt;
    group.items.push_back(std::move(*item));
    if (semicolon == std::string_view::npos) break;
    start = semicolon + 1;
  }
  // Keeps the source with its brackets; `definition_pos` uses its length to find where a
  // definition begins.
  group.raw = std::string(text.substr(pos, *close + 1 - pos));
  return InlineMatch{std::move(group), *close + 1};
}

ast::Document Citations::after_parse(ast::Document document) const {
  // State from an earlier document is dropped first; otherwise its definitions would resolve keys
  // in this one.
  defs_.clear();
  order_.clear();
  counts_.clear();
  document.children = collect_defs(std::move(document.children), defs_);
  if (bibliography_) {
    // Runs after the collection because `try_emplace` keeps whatever is already present. For the
    // same reason the first of several entries with one id is kept.
    for (const CslEntry& entry : *bibliography_) {
      // A definition written in the document wins over an entry of the same key.
      defs_.try_emplace(entry.id, csl_to_def(entry));
    }
  }
  return document;
}

ast::Document Citations::before_render(ast::Document document,
                                       const BeforeRenderContext& /*context*/) const {
  // The reference list is rendered from `defs_`, so edits made to definition blocks since the
  // parse must reach it now.
  sync_entries(document.children, defs_);
  Annotator annotator(defs_, style_, bibliography_.has_value());
  annotator.run(document);
  order_ = annotator.take_order();
  counts_ = annotator.take_counts();
  // `order_` is empty when no group could be numbered, and then the document gets no reference
  // list.
  if (!order_.empty()) place_references_carrier(document);
  return document;
}

std::optional<std::string> Citations::render_extension_carrier(
    const ast::ExtensionContainer& carrier, const RenderContext& context) const {
  if (carrier.kind != kCitationsReferencesCarrier) return std::nullopt;
  // Works on a copy, because sorting `order_` itself would break its link to the citation numbers.
  // Numeric style keeps the order of first citation, so the ordered list's own counting agrees
  // with the labels.
  std::vector<std::string> keys = order_;
  std::string_view tag = "ol";
  if (style_ == CitationStyle::AuthorYear) {
    tag = "ul";
    const auto sort_key = [&](const std::string& key) -> const std::string& {
      const auto found = defs_.find(key);
      return found != defs_.end() && found->second.author ? *found->second.author : key;
    };
    // Authors are compared byte by byte, with the key standing in for a missing author. The sort
    // is stable, so entries by the same author stay in the order of their first citation.
    std::ranges::stable_sort(keys, [&](const std::string& a, const std::string& b) {
      return sort_key(a) < sort_key(b);
    });
  }
  // Two spaces per level: at indent 1 the closing tag gets two and each item four. The opening tag
  // gets none.
  const std::string outer(2 * context.indent, ' ');
  const std::string inner(2 * (context.indent + 1), ' ');
  std::string out = fmt::format("<{} class=\"references\">", tag);
  for (const std::string& key : keys) {
    const auto found = defs_.find(key);
    if (found == defs_.end()) continue;
    const CitationDef& def = found->second;
    const std::optional<std::string> registered = ref_id(key);
    const std::string id = registered ? *registered : "ref-" + key;
    // Bibliography text is plain and must be escaped, while inlines come back from the renderer
    // already as HTML. That is why `content` is written out below without further escaping.
    std::string content =
        def.text ? common::escape_text(*def.text)
                 : render::html::render_inlines_at_link_depth(def.inlines, context.options, 0);
    std::string backlinks;
    if (bibliography_) {
      // A key used twice gets two links, to "cite-a-1" and "cite-a-2" for the key "a" when no
      // other id is registered. The numbers run over the same range as `use_index`, so each link
      // has its citation.
      const auto count = counts_.find(key);
      const std::uint64_t uses = count == counts_.end() ? 0 : count->second;
      for (std::uint64_t n = 1; n <= uses; ++n) {
        const std::optional<std::string> cite = cite_id(key, n);
        const std::string anchor = cite ? *cite : fmt::format("cite-{}-{}", key, n);
        // Separates the link from what stands before it; the space is left out only when the item
        // is still empty.
        if (!backlinks.empty() || !content.empty()) backlinks += ' ';
        backlinks +=
            fmt::format("<a href=\"#{}\" class=\"ref-backref\">\u21A9</a>", common::escape_attr(anchor));
      }
    }
    out += fmt::format("\n{}<li id=\"{}\">{}{}</li>", inner, common::escape_attr(id), content, backlinks);
  }
  out += fmt::format("\n{}</{}>", outer, tag);
  return out;
}

}  // namespace tovel::extension
