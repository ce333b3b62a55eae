/*
 * Builds nested HTML lists of links to a document's headings, in two ways. One class adds a
 * finished list to the start or end of the document as a raw HTML block before rendering. The
 * other collects the headings in its before_render and turns toc directives into carrier
 * containers, then writes a list for each carrier when that carrier is rendered. Its rendering
 * step reads the entries, level index and byte budget that before_render left in the object, so
 * before_render must run first for each document. The carriers of a document draw on the same
 * budget in the order they are rendered.
 */
#include "extension/table_of_contents.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <type_traits>
#include <variant>

#include "base/chars.h"
#include "base/unicode.h"
#include "extension/details.h"
#include "extension/heading_targets.h"
#include "model/walk.h"
#include "common/budgets.h"
#include "common/escape.h"
#include "render/html/extension_services.h"
#include "extension/walk_filters.h"

namespace tovel::extension {
namespace {

// The rewrite stamps this kind on a carrier and the rendering methods recognise their carriers by
// it, so both sides must use the same constant.
constexpr std::string_view kPlacementGenerator = "toc-placement";

// Which headings a walk lists; every heading met still takes its id.
enum class TocReach : std::uint8_t {
  // Only headings of the top-level block list, within the level range.
  TopLevelInRange,
  // Every heading met, at any depth and of any level.
  Everywhere,
};


// Pairs an id allocator with a filter. The members are filled by position where a collector is
// made, so their order matters.
struct TocCollector {
  HeadingIdAllocator ids;
  TocReach reach;
  std::uint8_t min_level = 1;
  std::uint8_t max_level = 6;
  std::vector<TocEntry> entries;

  // The headings of the blocks in document order, those of the list itself being its top level;
  // line blocks, figures, figure groups and block extensions have never been searched.
  void blocks(const ast::BlockList& list) {
    walk::TreeWalk walk(list, {.filter = &kDirectiveBlocks});
    while (const walk::WalkEvent* event = walk.next()) {
      if (event->step != walk::Step::Enter) continue;
      if (const auto* found = event->block_as<ast::Heading>()) {
        heading(*found, event->block_level == 0);
      }
    }
  }

  void heading(const ast::Heading& heading, bool top_level) {
    // The id is taken before the range test because the allocator hands ids out in sequence:
    // passing over an unlisted heading could change the ids of later ones and break their links.
    std::string id = ids.next_id(heading);
    if (reach == TocReach::TopLevelInRange &&
        (!top_level || heading.level < min_level || heading.level > max_level)) {
      return;
    }
    entries.push_back(TocEntry{title_for_link(heading.children), std::move(id), heading.level});
  }
};

// Double quote, ampersand and angle brackets escaped; the apostrophe stays.
std::string toc_escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Covers the embeddings and overrides U+202A..U+202E and the isolates U+2066..U+2069. Plain
// direction marks such as U+200E are not matched and stay in the title.
bool is_toc_bidi_control(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The rendered title trimmed of white space and without bidirectional controls, so that a
// title cannot turn the direction of the rest of the list.
std::string clean_toc_title(std::string_view html) {
  html = parse::trim_unicode_white_space(html);
  std::string out;
  out.reserve(html.size());
  std::size_t i = 0;
  while (i < html.size()) {
    const unicode::Decoded decoded = unicode::decode_utf8(html, i);
    // Copies the source bytes rather than encoding the code point again, so whatever is kept stays
    // byte for byte as rendered.
    if (!is_toc_bidi_control(decoded.code_point)) out += html.substr(i, decoded.length);
    i += decoded.length;
  }
  // A control between white space and the text hid that space from the first trim.
  return std::string(parse::trim_unicode_white_space(out));
}

// A window bound: the trimmed value as a signed decimal clamped to 1..6, or the default.
std::uint8_t read_level_value(const ast::Attrs& attrs, std::string_view key,
                              std::uint8_t fallback) {
  const auto found = attrs.key_values.find(std::string(key));
  if (found == attrs.key_values.end()) return fallback;
  std::string_view value = found->second;
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
  std::string_view digits = value;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Testing every character here rejects "+-3": with the plus removed, from_chars alone would
  // accept the second sign. A lone sign leaves no digits and gives the fallback too.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), parse::is_ascii_digit)) {
    return fallback;
  }
  // from_chars takes no "+", so the sign is handled apart.
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // A number too large for 64 bits gives the fallback instead of being clamped, unlike a smaller
  // one such as "9", which becomes 6.
  if (error != std::errc() || end != digits.data() + digits.size()) return fallback;
  // The value cannot be empty here, since digits were found in it. "-2" becomes -2 and is then
  // clamped to 1, as is "0".
  if (value.front() == '-') number = -number;
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(number, 1, 6));
}

// The comparison ignores case, so "ARIA-Label" also counts as the author's own name and no second
// one is added.
bool is_aria_name_key(std::string_view key) {
  return parse::ascii_lowered_equals(key, "aria-label") ||
         parse::ascii_lowered_equals(key, "aria-labelledby");
}

// Each toc directive becomes the placement carrier, once those inside it are.
void rewrite_toc_containers(ast::BlockList& blocks) {
  walk::MutableTreeWalk walk(blocks, {.filter = &kDirectiveBlocks});
  while (const walk::MutableWalkEvent* event = walk.next()) {
    // Waiting for the exit means the children have been walked, and nested toc directives
    // replaced, before they are moved into the carrier.
    if (event->step != walk::Step::Exit) continue;
    auto* directive = event->block_as<ast::Directive>();
    if (directive == nullptr || directive->kind != "toc") continue;
    // The carrier is filled completely before it is assigned to the node, because that assignment
    // destroys the directive its parts are moved from.
    ast::ExtensionContainer carrier;
    carrier.kind = std::string(kPlacementGenerator);
    carrier.children = std::move(directive->children);
    carrier.attrs = std::move(directive->attrs);
    carrier.title = std::move(directive->title);
    carrier.label = std::move(directive->label);
    *event->block() = std::move(carrier);
  }
}

std::string join_toc_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

namespace {

// The nested list of the entries `next` yields in order (null at the end), or nothing once it
// would be longer than `limit` bytes.
std::optional<std::string> build_list_within(
    const std::function<const TocEntry*()>& next, std::string_view tag,
    const std::function<std::string(const ast::InlineList&)>& render_title, std::size_t limit) {
  const TocEntry* entry = next();
  // No entries is a success with empty text; a null optional is kept for a list over the limit.
  if (entry == nullptr) return std::string();
  std::string out = fmt::format("<{}>\n", tag);
  // Holds the level of each open list, outermost first, and is strictly increasing. A jump from
  // level 1 to 3 opens one list, not two, so the depth of nesting is the size of this stack.
  std::vector<std::uint8_t> levels{entry->level};
  for (bool first = true; entry != nullptr; entry = next(), first = false) {
    if (!first) {
      if (levels.back() < entry->level) {
        out += fmt::format("\n<{}>\n", tag);
        levels.push_back(entry->level);
      } else {
        // Closes lists while the one outside is still at or below the new entry's level in rank.
        // For levels 1, 3, 2 the stack goes [1], [1,3], [1,2]: the 2 becomes a sibling of the 3.
        // For 2, 3, 1 it goes [2], [2,3], [1], so the outermost list stays open and takes the
        // lower level.
        while (levels.size() >= 2 && levels[levels.size() - 2] >= entry->level) {
          out += fmt::format("</li>\n</{}>\n", tag);
          levels.pop_back();
        }
        out += "</li>\n";
        levels.back() = entry->level;
      }
    }
    out += "<li><a href=\"#";
    out += toc_escape_html(entry->id);
    out += "\">";
    out += clean_toc_title(render_title(entry->title));
    out += "</a>";
    // The closing tags only add to the length: a list already too long is given up here.
    if (out.size() > limit) return std::nullopt;
  }
  out += "</li>\n";
  // Each nested list sits inside an item of the list around it, so closing it also closes that
  // item. The outermost list has no such item and is closed separately.
  for (std::size_t i = 1; i < levels.size(); ++i) out += fmt::format("</{}>\n</li>\n", tag);
  out += fmt::format("</{}>\n", tag);
  if (out.size() > limit) return std::nullopt;
  return out;
}

}  // namespace

std::string build_list(std::span<const TocEntry> entries, std::string_view tag,
                       const std::function<std::string(const ast::InlineList&)>& render_title) {
  std::size_t i = 0;
  const auto next = [&]() -> const TocEntry* {
    return i < entries.size() ? &entries[i++] : nullptr;
  };
  // Dereferencing needs no test: no string can be longer than the largest size_t, so the limit is
  // never exceeded.
  return *build_list_within(next, tag, render_title, std::numeric_limits<std::size_t>::max());
}

// Either "from" or "to" makes "depth" ignored. from=3 alone gives 3..6, from=4 with to=2 is put in
// order as 2..4, and depth=3 gives 1..3. The result therefore has its lower bound first, and
// bounds read from attributes lie in 1..6, which the level index relies on.
TocWindow toc_window(const ast::ExtensionContainer& carrier) {
  if (!carrier.attrs) return {};
  const ast::Attrs& attrs = *carrier.attrs;
  if (attrs.key_values.contains("from") || attrs.key_values.contains("to")) {
    const std::uint8_t from = read_level_value(attrs, "from", 1);
    const std::uint8_t to = read_level_value(attrs, "to", 6);
    return {std::min(from, to), std::max(from, to)};
  }
  return {1, read_level_value(attrs, "depth", 6)};
}

ast::Document TableOfContents::before_render(ast::Document document,
                                             const BeforeRenderContext& context) const {
  // The links are built from these ids, so the lowercase setting has to agree with the one used
  // when the headings themselves are written.
  const HeadingIdSettings heading_ids{.lowercase_heading_ids = options_.lowercase_ids};
  TocCollector collector{HeadingIdAllocator(document, heading_ids), TocReach::TopLevelInRange,
                         options_.min_level, options_.max_level};
  collector.blocks(document.children);
  // With no heading in range the document goes back unchanged, without an empty nav or details
  // element.
  if (collector.entries.empty()) return document;
  const Options& options = context.options;
  const std::string list =
      build_list(collector.entries, options_.list_type == TocListType::Ol ? "ol" : "ul",
                 [&](const ast::InlineList& title) {
                   // The title ends up inside the list's own link, so it is rendered as already
                   // one link deep; HTML does not allow links within links.
                   return render::html::render_inlines_at_link_depth(title, options, 1);
                 });
  std::string html;
  if (options_.collapsible) {
    html = fmt::format("<details class=\"{}\"{}>\n<summary>{}</summary>\n{}</details>",
                       toc_escape_html(options_.css_class), options_.open ? " open" : "",
                       toc_escape_html(options_.title), list);
  } else {
    // A label set in the options wins even when it is empty, and an empty one leaves the
    // aria-label attribute out.
    const auto found = options.labels.find(std::string_view("tocNav"));
    const std::string label =
        found != options.labels.end() ? found->second : std::string(label_default("tocNav"));
    std::string label_attr;
    if (!label.empty()) label_attr = fmt::format(" aria-label=\"{}\"", common::escape_attr(label));
    html = fmt::format("<nav class=\"{}\"{}>\n{}</nav>", toc_escape_html(options_.css_class),
                       label_attr, list);
  }
  ast::RawBlock block{.format = "html", .content = std::move(html)};
  if (options_.position == TocPosition::Top) {
    document.children.insert(document.children.begin(), ast::BlockNode(std::move(block)));
  } else {
    document.children.push_back(std::move(block));
  }
  return document;
}

ast::Document TocPlacement::before_render(ast::Document document,
                                          const BeforeRenderContext& context) const {
  // No level filter is applied here, because each carrier chooses its own window later from the
  // full set.
  TocCollector collector{HeadingIdAllocator(document, context.options.heading_id_settings()),
                         TocReach::Everywhere};
  collector.blocks(document.children);
  // Entries, positions and budget are replaced together for each document. Rendering the carriers
  // of one document must be finished before this runs for the next on the same object.
  entries_ = std::move(collector.entries);
  for (std::vector<std::size_t>& positions : by_level_) positions.clear();
  // Pushing in document order keeps each position list ascending, which the merge during rendering
  // depends on. Levels 1, 2, 2, 1 give {0,3} for level 1 and {1,2} for level 2.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // Levels outside 1..6 come only from trees not made by the parser; they are listed as 6.
    by_level_[std::clamp<std::uint8_t>(entries_[i].level, 1, 6) - 1].push_back(i);
  }
  budget_ = common::abbr_budget::amount_for(document);
  rewrite_toc_containers(document.children);
  return document;
}

// Mirrors the two exits of render_extension_carrier: without children the nav text is returned as
// it is, with children it goes through the indentation handling.
bool TocPlacement::carrier_anchored_at_column_zero(const ast::ExtensionContainer& carrier) const {
  return carrier.kind == kPlacementGenerator && carrier.children.empty();
}

std::optional<std::string> TocPlacement::render_extension_carrier(
    const ast::ExtensionContainer& carrier, const RenderContext& context) const {
  if (carrier.kind != kPlacementGenerator) return std::nullopt;
  const TocWindow window = toc_window(carrier);

  // The nav gets its name from one source: an aria attribute of the author's first, then the
  // directive's title through a minted id, then the label. If the label is empty as well, no name
  // is added.
  bool has_aria_name = false;
  if (carrier.attrs) {
    for (const auto& [key, value] : carrier.attrs->key_values) {
      if (is_aria_name_key(key)) has_aria_name = true;
    }
  }
  std::optional<std::string> title_id;
  if (!has_aria_name && carrier.title) title_id = context.mint_admonition_id();
  const std::string label = context.label("tocNav");

  // "toc" leads the class list, once.
  ast::Attrs attrs = carrier.attrs ? *carrier.attrs : ast::Attrs{};
  std::erase(attrs.classes, "toc");
  attrs.classes.insert(attrs.classes.begin(), "toc");
  if (title_id) {
    attrs.key_values.insert_or_assign("aria-labelledby", *title_id);
    record_attr_order(attrs, "aria-labelledby");
  } else if (!label.empty() && !has_aria_name) {
    attrs.key_values.insert_or_assign("aria-label", label);
    record_attr_order(attrs, "aria-label");
  }
  // These keys only select the window, so they are kept out of the nav's attributes.
  static constexpr std::string_view kWindowKeys[] = {"depth", "from", "to"};
  const std::string attr_text = render::html::render_attrs_without_keys(attrs, kWindowKeys);

  // The title receives the same id that aria-labelledby names above, so the two must be passed on
  // together.
  const std::vector<std::string> title_lines = directive_tokens(
      carrier, context, 0, title_id ? std::optional<std::string_view>(*title_id) : std::nullopt);
  const std::string titles = join_toc_lines(title_lines);

  // The entries inside the window in document order, merged from the per-level positions so
  // that a window holding few of the headings costs no walk over all of them.
  std::array<std::size_t, 6> cursor{};
  // Each call takes the smallest unread position among the window's levels and advances only that
  // level's cursor. With heading levels 2, 1, 3, 2 and window 2..3 the lists are {0,3} and {2}, so
  // entries 0, 2 and 3 come out. Null means every cursor in the window is used up.
  const auto next = [&]() -> const TocEntry* {
    std::size_t best = entries_.size();
    int best_level = -1;
    for (int level = window.from; level <= window.to; ++level) {
      const std::vector<std::size_t>& positions = by_level_[level - 1];
      if (cursor[level - 1] < positions.size() && positions[cursor[level - 1]] < best) {
        best = positions[cursor[level - 1]];
        best_level = level;
      }
    }
    if (best_level < 0) return nullptr;
    ++cursor[best_level - 1];
    return &entries_[best];
  };
  // Looks at the position lists rather than calling next, which would consume the first entry.
  bool listed = false;
  for (int level = window.from; level <= window.to; ++level) {
    if (!by_level_[level - 1].empty()) listed = true;
  }
  std::string form;
  if (listed) {
    const std::string head =
        fmt::format("<nav{}>\n{}", attr_text, title_lines.empty() ? "" : titles + "\n");
    constexpr std::string_view kTail = "</nav>";
    // The test below also keeps the unsigned subtraction for the list's limit from wrapping. With
    // a budget of 1000 and a head of 60 bytes, the 6-byte tail leaves 934 for the list.
    std::optional<std::string> list;
    // An exhausted budget writes the empty form without building a list it would drop.
    if (budget_ >= head.size() + kTail.size()) {
      const Options& options = context.options;
      list = build_list_within(
          next, "ul",
          [&](const ast::InlineList& title) {
            return render::html::render_inlines_at_link_depth(title, options, 1);
          },
          budget_ - head.size() - kTail.size());
    }
    if (list) {
      form = head + *list + std::string(kTail);
      // The list was held to what head and tail left over, so this cannot go below zero.
      budget_ -= form.size();
    } else {
      // One list that does not fit ends the budget for the document: later carriers get the empty
      // form even if theirs would have been short enough.
      budget_ = 0;
    }
  }
  // Reached when the window holds no headings or the list did not fit. The nav keeps its
  // attributes and title, and its bytes are not charged to the budget.
  if (form.empty()) {
    form = title_lines.empty() ? fmt::format("<nav{}></nav>", attr_text)
                               : fmt::format("<nav{}>\n{}\n</nav>", attr_text, titles);
  }
  // Children of the directive are written ahead of the nav, at the context's indent of two spaces
  // a step.
  if (carrier.children.empty()) return form;
  const std::string children = carrier_body(carrier, context, context.indent);
  return unpad_first_line(fmt::format("{}\n{}", children, form),
                          std::string(2 * context.indent, ' '));
}

}  // namespace tovel::extension
