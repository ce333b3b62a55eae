/*
 * Works out which ids a cross-reference can point at and what title each carries. Explicit ids are
 * gathered from the whole document first, then headings are visited in document order to allocate
 * ids and record titles, and numbered captions add theirs last. The index being filled and the id
 * counters are the shared state, carried from the body on through the footnotes. Once the index is
 * complete, references get their hrefs from it.
 */
#include "passes/crossref.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <type_traits>
#include <variant>

#include "base/chars.h"
#include "model/walk.h"
#include "passes/coalesce.h"
#include "passes/inline_nesting.h"
#include "passes/slug.h"

namespace tovel::passes {
namespace {

// U+00A0 in UTF-8. It counts as White_Space, so `trim_end_white_space` removes it when it stands
// between a caption's label and its number.
constexpr std::string_view kNoBreakSpace = "\xC2\xA0";

// Kinds without a branch, such as `Ruby`, `Footnote`, `RawInline`, `CrossRef` and the critic
// marks, add nothing. The function recurses once per level of nested inlines.
void append_plain(std::string& out, std::span<const ast::InlineNode> inlines) {
  for (const ast::InlineNode& inline_node : inlines) {
    std::visit(
        [&](const auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, ast::Text> || std::is_same_v<T, ast::EscapedText> ||
                        std::is_same_v<T, ast::Code>) {
            out += node.value;
          } else if constexpr (std::is_same_v<T, ast::LiteralInline> ||
                               std::is_same_v<T, ast::Math>) {
            out += node.content;
          } else if constexpr (std::is_same_v<T, ast::SmartPunctuation>) {
            out += ast::smart_punctuation_glyph(node);
          } else if constexpr (std::is_same_v<T, ast::Emphasis> || std::is_same_v<T, ast::Link>) {
            append_plain(out, node.children);
          } else if constexpr (std::is_same_v<T, ast::InlineExtension>) {
            append_plain(out, node.content);
          } else if constexpr (std::is_same_v<T, ast::Span>) {
            // Skipping generated spans keeps a heading's text, and the slug made from it, the same
            // whether or not such spans have been put in.
            if (!node.generated) append_plain(out, node.children);
          } else if constexpr (std::is_same_v<T, ast::Image>) {
            out += node.rare->alt;
          } else if constexpr (std::is_same_v<T, ast::AutoLink>) {
            out += node.text;
          } else if constexpr (std::is_same_v<T, ast::CaptionNumber>) {
            if (node.n) fmt::format_to(std::back_inserter(out), "{}", *node.n);
          } else if constexpr (std::is_same_v<T, ast::Mention>) {
            out += '@';
            out += node.user;
          } else if constexpr (std::is_same_v<T, ast::Tag>) {
            out += '#';
            out += node.name;
          } else if constexpr (std::is_same_v<T, ast::CitationGroup>) {
            out += node.raw;
          } else if constexpr (std::is_same_v<T, ast::Abbreviation>) {
            out += node.abbr;
          } else if constexpr (std::is_same_v<T, ast::NonBreakingSpace>) {
            out += kNoBreakSpace;
          } else if constexpr (std::is_same_v<T, ast::SoftBreak> ||
                               std::is_same_v<T, ast::HardBreak>) {
            out += ' ';
          }
        },
        inline_node.as_variant());
  }
}

// Panel letters: k + 1 written in bijective base 26 over "a" to "z".
std::string panel_letters(std::uint64_t k) {
  // The decrement comes before the remainder because this numbering has no zero digit. For `k` 0
  // the value 1 gives "a"; for `k` 27 the value 28 drops to 27, which gives "b" and leaves 1,
  // which gives "a", and the reversal makes "ab".
  std::string letters;
  std::uint64_t value = k + 1;
  while (value > 0) {
    --value;
    letters += static_cast<char>('a' + value % 26);
    value /= 26;
  }
  std::reverse(letters.begin(), letters.end());
  return letters;
}

// A null result means the block is no panel; a pointer to an empty optional means a panel without
// attributes, which still takes a letter in `register_panel_titles`.
const ast::OptAttrs* panel_attrs(const ast::BlockNode& block) {
  if (const auto* table = std::get_if<ast::Table>(&block)) return &table->attrs;
  if (const auto* figure = std::get_if<ast::Figure>(&block)) return &figure->attrs;
  return nullptr;
}

// The text without trailing White_Space characters.
std::string_view trim_end_white_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Works back one character at a time, since white space may take several bytes. In "Figure"
    // followed by a no-break space, `lead` starts at byte 7, moves to 6, and the cut leaves the 6
    // bytes of "Figure".
    std::size_t lead = end - 1;
    while (lead > 0 && !parse::is_char_boundary(text, lead)) --lead;
    if (!parse::is_unicode_white_space(parse::decode_char_at(text, lead).cp)) break;
    end = lead;
  }
  return text.substr(0, end);
}

// The index of the caption's first number placeholder, or the caption's size.
std::size_t first_caption_number(const ast::InlineList& caption) {
  std::size_t at = 0;
  while (at < caption.size() && !std::holds_alternative<ast::CaptionNumber>(caption[at])) ++at;
  return at;
}

// One pending block list of the heading walk: the blocks not yet visited, and whether they
// lie inside a block quote.
struct HeadingFrame {
  // Both pointers go into the block list's own storage, so the list must not change while a frame
  // for it is on the stack.
  const ast::BlockNode* next;
  const ast::BlockNode* end;
  bool nested;
};

void push_frame(std::vector<HeadingFrame>& stack, const ast::BlockList& blocks, bool nested) {
  if (!blocks.empty()) stack.push_back({blocks.data(), blocks.data() + blocks.size(), nested});
}

// Turns one heading into index entries: its explicit id, or else the slug of its plain text, goes
// to the allocator for the final id, and the switches decide which maps are filled. The id is
// allocated whatever the switches say, so the counters, and with them the ids of later headings,
// do not depend on which maps are wanted.
void record_heading(const ast::Heading& heading, bool nested, CrossrefIndex& index,
                    HeadingIdSettings heading_ids, const IdSet& explicit_ids, IdCounters& used_ids,
                    HeadingTitleSwitches switches) {
  std::string text = plain_inlines_parse(heading.children);
  const bool explicit_id = heading.attrs && heading.attrs->id;
  const std::string base = explicit_id ? *heading.attrs->id : slugify_parse(text, heading_ids);
  const HeadingIdOrigin origin =
      explicit_id ? HeadingIdOrigin::Explicit : HeadingIdOrigin::Generated;
  std::string id = allocate_heading_id(
      base, origin, used_ids, [&](std::string_view v) { return explicit_ids.contains(v); });
  if (switches.text_lookups) {
    if (nested) {
      // A heading inside a quote is kept out of the lookup by text, and its id is noted as
      // refused.
      index.refused_ids.insert(id);
    } else {
      std::string key = normalize_heading_label(text);
      // The first heading with a given label keeps it; a later one with the same label still gets
      // its id, but `ids_by_text` goes on leading to the first.
      if (!key.empty()) index.ids_by_text.try_emplace(std::move(key), id);
    }
  }
  if (switches.title_inlines) {
    // Works on a copy, as the heading in the document must keep its notes, citations and
    // references. The result is shared and constant, so `label` can hand it out without copying
    // the list.
    ast::InlineList title = heading.children;
    strip_non_authored(title);
    flatten_nested_crossrefs(title);
    index.title_inlines.insert_or_assign(
        id,
        std::make_shared<const ast::InlineList>(enforce_no_nesting_inline(std::move(title), true)));
  }
  if (switches.text_lookups || switches.title_inlines) {
    index.titles.insert_or_assign(std::move(id), std::move(text));
  }
}

void caption_titles_of(std::span<const ast::BlockNode> blocks, TitleMap& titles);

void collect_group_caption_titles(const ast::FigureGroup& group, TitleMap& titles) {
  if (group.caption) {
    collect_caption_title(*group.caption, group.attrs, titles);
    const std::size_t at = first_caption_number(*group.caption);
    if (at < group.caption->size()) {
      if (const auto n = std::get<ast::CaptionNumber>((*group.caption)[at]).n) {
        const std::string prefix =
            caption_label(std::span<const ast::InlineNode>(*group.caption).first(at));
        register_panel_titles(group.children, prefix, *n, titles);
      }
    }
  }
  for (const ast::BlockNode& child : group.children) {
    // The captions of figure and table panels are not read here, as those panels are titled
    // through the group. Only a quote inside a panel figure, and children of other kinds, are
    // searched for captions of their own.
    if (const auto* figure = std::get_if<ast::Figure>(&child)) {
      if (const auto* quote = std::get_if<ast::BlockQuote>(figure->target.get())) {
        caption_titles_of(quote->children, titles);
      }
    } else if (!std::holds_alternative<ast::Table>(child)) {
      caption_titles_of(std::span<const ast::BlockNode>(&child, 1), titles);
    }
  }
}

// Sections, line blocks, extension containers, block extensions and table cells are passed over,
// as they are in `number_captioned_blocks`, so both visit the same captions.
void caption_titles_of(std::span<const ast::BlockNode> blocks, TitleMap& titles) {
  for (const ast::BlockNode& block : blocks) {
    std::visit(
        [&](const auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, ast::List>) {
            for (const ast::ListItem& item : node.items) caption_titles_of(item.children, titles);
          } else if constexpr (std::is_same_v<T, ast::BlockQuote> ||
                               std::is_same_v<T, ast::Admonition> ||
                               std::is_same_v<T, ast::Directive> || std::is_same_v<T, ast::Div>) {
            caption_titles_of(node.children, titles);
          } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
            for (const ast::DefinitionItem& item : node.items) {
              for (const ast::DefinitionDef& def : item.definitions) {
                caption_titles_of(def.children, titles);
              }
            }
          } else if constexpr (std::is_same_v<T, ast::Table>) {
            if (node.caption) collect_caption_title(*node.caption, node.attrs, titles);
          } else if constexpr (std::is_same_v<T, ast::Figure>) {
            collect_caption_title(node.caption, node.attrs, titles);
            if (const auto* quote = std::get_if<ast::BlockQuote>(node.target.get())) {
              caption_titles_of(quote->children, titles);
            } else if (const auto* table = std::get_if<ast::Table>(node.target.get())) {
              if (table->caption) collect_caption_title(*table->caption, table->attrs, titles);
            }
          } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
            collect_group_caption_titles(node, titles);
          }
        },
        block.as_variant());
  }
}

// References get their targets in running text: not in sections, admonitions, extension
// containers and fallbacks, citation definitions, directive titles, a figure's target or
// short caption, a table's short caption or cells' blocks, ruby, citations, inline extensions
// or critic marks.
constexpr walk::WalkFilter kHrefPlaces =
    walk::WalkFilter{}
        .leave_out<ast::Section>()
        .leave_out<ast::Admonition>()
        .leave_out<ast::ExtensionContainer>()
        .leave_out<ast::BlockExtension>()
        .leave_out<ast::CitationDefinition>()
        .leave_out<ast::Directive>({walk::ListTag::Title})
        .leave_out<ast::Figure>({walk::ListTag::ShortCaption, walk::ListTag::FigureTarget})
        .leave_out<ast::Table>({walk::ListTag::ShortCaption})
        .leave_out<ast::TableCell>({walk::ListTag::CellBlocks})
        .leave_out<ast::Ruby>()
        .leave_out<ast::CitationGroup>()
        .leave_out<ast::InlineExtension>()
        .leave_out<ast::CriticInsert>()
        .leave_out<ast::CriticDelete>()
        .leave_out<ast::CriticSubstitute>();

// References are flattened wherever a title's text runs on: not in ruby, notes or citations.
constexpr walk::WalkFilter kFlattenedPlaces = walk::WalkFilter{}
                                                  .leave_out<ast::Ruby>()
                                                  .leave_out<ast::Footnote>()
                                                  .leave_out<ast::CitationGroup>();

}  // namespace

std::string plain_inlines_parse(std::span<const ast::InlineNode> inlines) {
  std::string out;
  append_plain(out, inlines);
  return out;
}

// Every table and figure takes a letter, with or without an id, so letters follow the order of the
// panels. With prefix "Figure", number 2 and three panels of which the second has no id, the
// titles are "Figure 2a" and "Figure 2c".
void register_panel_titles(const ast::BlockList& panels, std::string_view prefix,
                           std::uint64_t number, TitleMap& titles) {
  std::uint64_t k = 0;
  for (const ast::BlockNode& panel : panels) {
    const ast::OptAttrs* attrs = panel_attrs(panel);
    if (!attrs) continue;
    const std::uint64_t index = k++;
    if (!*attrs || !(*attrs)->id || titles.contains(*(*attrs)->id)) continue;
    titles.emplace(*(*attrs)->id, fmt::format("{} {}{}", prefix, number, panel_letters(index)));
  }
}

}  // namespace tovel::passes

namespace tovel::passes {

// `number_caption` counts under this same label, so trimming here decides both which captions
// share a counter and how titles read. The single space before the number is put back by the
// format strings of the callers.
std::string caption_label(std::span<const ast::InlineNode> before_number) {
  return std::string(trim_end_white_space(plain_inlines_parse(before_number)));
}

// Goes from text to label, to id, to title, and gives nothing at the first missing step. The views
// in the result point into `titles`, so they last only as long as that entry stays unchanged.
std::optional<std::pair<std::string_view, std::string_view>> CrossrefIndex::resolve_ref(
    std::string_view text) const {
  const auto found = ids_by_text.find(normalize_heading_label(text));
  if (found == ids_by_text.end()) return std::nullopt;
  const std::string& id = found->second;
  if (refused_ids.contains(id)) return std::nullopt;
  const auto title = titles.find(id);
  if (title == titles.end()) return std::nullopt;
  return std::pair<std::string_view, std::string_view>{title->first, title->second};
}

// Gives null for an id without stored inlines, which includes ids known only from captions, since
// those enter `titles` alone.
std::shared_ptr<const ast::InlineList> CrossrefIndex::label(std::string_view id) const {
  const auto found = title_inlines.find(std::string(id));
  return found == title_inlines.end() ? nullptr : found->second;
}

std::vector<std::string> CrossrefIndex::heading_texts() const {
  std::vector<std::string> texts;
  for (const auto& [text, id] : ids_by_text) {
    if (!refused_ids.contains(id) && titles.contains(id)) texts.push_back(text);
  }
  return texts;
}

CrossrefIndex heading_index(const ast::BlockList& body,
                            const std::map<std::string, ast::BlockList>& footnotes,
                            HeadingIdSettings heading_ids, HeadingTitleSwitches switches) {
  // All explicit ids, footnotes included, are gathered before the first heading gets an id, so
  // that an id for a body heading is chosen with the ids written further down in view.
  IdSet explicit_ids;
  collect_explicit_ids(body, explicit_ids);
  for (const auto& [label, blocks] : footnotes) collect_explicit_ids(blocks, explicit_ids);
  CrossrefIndex index;
  IdCounters used_ids;
  collect_heading_titles(body, index, heading_ids, explicit_ids, used_ids, switches);
  for (const auto& [label, blocks] : footnotes) {
    collect_heading_titles(blocks, index, heading_ids, explicit_ids, used_ids, switches);
  }
  return index;
}

CrossrefIndex crossref_index_for_document(const ast::Document& document,
                                          HeadingIdSettings heading_ids) {
  CrossrefIndex index =
      heading_index(document.children, document.footnotes, heading_ids, {.title_inlines = true});
  // Runs after the headings, and a title already present is kept, so a heading's title wins over a
  // caption's for the same id. The captions must have been numbered by now, as one without a
  // number gets no title.
  collect_caption_titles(document.children, index.titles);
  for (const auto& [label, blocks] : document.footnotes) {
    collect_caption_titles(blocks, index.titles);
  }
  return index;
}

void fill_crossref_hrefs(ast::BlockList& blocks, const CrossrefIndex& index) {
  walk::MutableTreeWalk walk(blocks, {.filter = &kHrefPlaces});
  while (const walk::MutableWalkEvent* event = walk.next()) {
    if (event->step != walk::Step::Leaf) continue;
    if (ast::CrossRef* reference = event->inline_as<ast::CrossRef>()) {
      if (index.titles.contains(reference->target)) {
        reference->href = "#" + reference->target;
      } else {
        // Clears an href left from before, so that a reference whose target has no title does not
        // keep a stale link. A known target "intro" gets "#intro".
        reference->href.reset();
      }
    }
  }
}

void flatten_nested_crossrefs(ast::InlineList& inlines) {
  walk::MutableTreeWalk walk(inlines, {.filter = &kFlattenedPlaces});
  while (const walk::MutableWalkEvent* event = walk.next()) {
    if (event->step == walk::Step::Leaf && event->inline_as<ast::CrossRef>()) {
      *event->inline_node() = ast::Text{};
    }
  }
}

void collect_explicit_ids(const ast::BlockList& blocks, IdSet& ids) {
  // The blocks of list items, quotes, admonitions, directives, divisions, figure groups and
  // definitions; not those of sections, line blocks, tables, figures, extension containers or
  // block extensions.
  static constexpr walk::WalkFilter kIdLists = walk::WalkFilter{}
                                                   .leave_out_inlines()
                                                   .leave_out<ast::Section>()
                                                   .leave_out<ast::LineBlock>()
                                                   .leave_out<ast::Table>()
                                                   .leave_out<ast::Figure>()
                                                   .leave_out<ast::ExtensionContainer>()
                                                   .leave_out<ast::BlockExtension>();
  walk::TreeWalk walk(blocks, {.filter = &kIdLists});
  while (const walk::WalkEvent* event = walk.next()) {
    if (event->step != walk::Step::Enter) continue;
    const ast::OptAttrs* attrs = nullptr;
    // Only ids on headings and paragraphs count; an id on a list or quote is walked past. At most
    // one of the two tests can hold for a block.
    if (const auto* heading = event->block_as<ast::Heading>()) attrs = &heading->attrs;
    if (const auto* paragraph = event->block_as<ast::Paragraph>()) attrs = &paragraph->attrs;
    if (attrs != nullptr && *attrs && (*attrs)->id) ids.insert(*(*attrs)->id);
  }
}

// The visiting order matters: the id counters and the first-come rule for labels both depend on
// which heading is met first.
void collect_heading_titles(const ast::BlockList& blocks, CrossrefIndex& index,
                            HeadingIdSettings heading_ids, const IdSet& explicit_ids,
                            IdCounters& used_ids, HeadingTitleSwitches switches) {
  // Frames are visited in document order: a container's lists are pushed last first, and a
  // frame stays on the stack below its container's lists until they are done.
  std::vector<HeadingFrame> stack;
  push_frame(stack, blocks, false);
  std::vector<HeadingFrame> children;
  while (!stack.empty()) {
    HeadingFrame& frame = stack.back();
    if (frame.next == frame.end) {
      stack.pop_back();
      continue;
    }
    // Stepping on before the children are pushed makes the frame resume at the next block when
    // they are done.
    const ast::BlockNode& block = *frame.next++;
    // Copied out now, because pushing the children can move the frame.
    const bool nested = frame.nested;
    children.clear();
    std::visit(
        [&](const auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, ast::Heading>) {
            record_heading(node, nested, index, heading_ids, explicit_ids, used_ids, switches);
          } else if constexpr (std::is_same_v<T, ast::List>) {
            for (const ast::ListItem& item : node.items)
              push_frame(children, item.children, nested);
          } else if constexpr (std::is_same_v<T, ast::Admonition> ||
                               std::is_same_v<T, ast::Directive> || std::is_same_v<T, ast::Div> ||
                               std::is_same_v<T, ast::FigureGroup>) {
            push_frame(children, node.children, nested);
          } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
            for (const ast::DefinitionItem& item : node.items) {
              for (const ast::DefinitionDef& def : item.definitions) {
                push_frame(children, def.children, nested);
              }
            }
          } else if constexpr (std::is_same_v<T, ast::BlockQuote>) {
            // Once set, the mark is handed down: a list inside a quote passes `nested` on to its
            // items, so headings there are refused too.
            push_frame(children, node.children, true);
          } else if constexpr (std::is_same_v<T, ast::Figure>) {
            if (const auto* quote = std::get_if<ast::BlockQuote>(node.target.get())) {
              push_frame(children, quote->children, true);
            }
          }
        },
        block.as_variant());
    // `frame` may dangle once the stack grows; it is not used below.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
}

void collect_caption_titles(const ast::BlockList& blocks, TitleMap& titles) {
  caption_titles_of(blocks, titles);
}

// Reads the number already stored in the placeholder and does no counting. The caption text
// "Figure " before number 3, on a block with an id, gives "Figure 3"; a missing placeholder,
// number or id gives no title.
void collect_caption_title(const ast::InlineList& caption, const ast::OptAttrs& attrs,
                           TitleMap& titles) {
  const std::size_t at = first_caption_number(caption);
  if (at == caption.size()) return;
  const auto n = std::get<ast::CaptionNumber>(caption[at]).n;
  if (!n || !attrs || !attrs->id) return;
  if (titles.contains(*attrs->id)) return;
  const std::string prefix = caption_label(std::span<const ast::InlineNode>(caption).first(at));
  titles.emplace(*attrs->id, fmt::format("{} {}", prefix, *n));
}

}  // namespace tovel::passes
