/*
 * Turns double-bracket references into links to headings in two phases. `match_inline` runs during
 * parsing, when later headings are not yet known, so it only records the target title on a link
 * without a destination. `before_render` first gathers the titles of all eligible headings and
 * then visits every link, giving each marked one either a destination or its bracket text back.
 * The two phases share nothing but the marker attribute on the link, and both sides of a title
 * comparison go through `normalize_quotes`.
 */
#include "extension/heading_reference.h"

#include <fmt/format.h>

#include <map>
#include <type_traits>
#include <variant>

#include "base/chars.h"
#include "model/walk.h"

namespace tovel::extension {
namespace {

// Marks a link as provisional and holds its target title. `before_render` knows its links by this
// key alone.
constexpr std::string_view kHeadingRefKey = "data-heading-ref";

// Heading titles to the first id with that title, and the number of headings with it.
struct HeadingTitles {
  std::map<std::string, std::string, std::less<>> ids;
  // Filled under the same folded keys as `ids`, so a title found there has a count here, which
  // `resolve` relies on.
  std::map<std::string, std::size_t, std::less<>> counts;
};

// The headings whose titles references can name: those of the body, of sections and of table
// cells, at any depth; headings in lists, quotes and the other containers have never been
// looked at.
constexpr walk::WalkFilter kTitledHeadingPlaces =
    walk::WalkFilter{}
        .leave_out_inlines()
        .leave_out<ast::List>()
        .leave_out<ast::BlockQuote>()
        .leave_out<ast::Div>()
        .leave_out<ast::LineBlock>()
        .leave_out<ast::Admonition>()
        .leave_out<ast::Directive>()
        .leave_out<ast::ExtensionContainer>()
        .leave_out<ast::DefinitionList>()
        .leave_out<ast::Figure>()
        .leave_out<ast::FigureGroup>()
        .leave_out<ast::BlockExtension>();

void collect_heading_titles_in(const ast::BlockList& blocks, HeadingTitles& titles) {
  walk::TreeWalk walk(blocks, {.filter = &kTitledHeadingPlaces});
  while (const walk::WalkEvent* event = walk.next()) {
    if (event->step != walk::Step::Enter) continue;
    const auto* heading = event->block_as<ast::Heading>();
    // A heading without an id cannot be linked to, so it is not counted either: its title does not
    // make another heading's title ambiguous.
    if (heading == nullptr || !heading->attrs || !heading->attrs->id) continue;
    std::string title = normalize_quotes(
        parse::trim_unicode_white_space(heading_reference_text(heading->children)));
    if (title.empty()) continue;
    // Counted before the next line may move `title` away. `try_emplace` keeps the first id when a
    // title repeats, but a count of 2 already stops `resolve` from using it.
    ++titles.counts[title];
    titles.ids.try_emplace(std::move(title), *heading->attrs->id);
  }
}

// The resolved link, or the reference's source text when no single heading has its title.
void resolve(const HeadingTitles& titles, ast::InlineNode& node, ast::Link& link) {
  // The caller has checked that the key is present, so the result of `find` is used directly. The
  // title is copied because the attribute, or the whole link, goes away below.
  const std::string target = link.attrs->key_values.find(std::string(kHeadingRefKey))->second;
  const std::string key = normalize_quotes(target);
  const auto id = titles.ids.find(key);
  if (id != titles.ids.end() && titles.counts.find(key)->second == 1) {
    link.href = "#" + id->second;
    link.attrs->key_values.erase(std::string(kHeadingRefKey));
    // The written order of the attributes names the key too, so its slot has to go together with
    // the value.
    std::erase_if(link.attrs->order, [](const ast::AttrSlot& slot) {
      const std::string* name = slot.key_name();
      return name != nullptr && *name == kHeadingRefKey;
    });
    return;
  }
  // The source is rebuilt from the trimmed parts, not copied: "[[ Setup | Setup ]]" has equal
  // target and display and comes back as "[[Setup]]".
  const std::string display = heading_reference_text(link.children);
  std::string source = display != target ? fmt::format("[[{}|{}]]", target, display)
                                         : fmt::format("[[{}]]", target);
  // `link` lives inside `node`, so its position is moved out before the assignment replaces the
  // link with text.
  ast::OptPos pos = std::move(link.pos);
  node = ast::Text{.value = std::move(source), .pos = std::move(pos)};
}

}  // namespace

std::string heading_reference_text(const ast::InlineList& inlines) {
  std::string out;
  // Recursion follows the inline nesting, which the parser caps well below any stack limit.
  const auto append = [&out](const ast::InlineList& list, const auto& self) -> void {
    for (const ast::InlineNode& inline_node : list) {
      std::visit(
          [&](const auto& node) {
            using Node = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<Node, ast::Text> || std::is_same_v<Node, ast::Code>) {
              out += node.value;
            } else if constexpr (std::is_same_v<Node, ast::LiteralInline>) {
              out += node.content;
            } else if constexpr (std::is_same_v<Node, ast::Emphasis> ||
                                 std::is_same_v<Node, ast::Link> ||
                                 std::is_same_v<Node, ast::Span>) {
              self(node.children, self);
            } else if constexpr (std::is_same_v<Node, ast::InlineExtension>) {
              self(node.content, self);
            } else if constexpr (std::is_same_v<Node, ast::Ruby>) {
              self(node.flattened(), self);
            }
          },
          inline_node.as_variant());
    }
  };
  append(inlines, append);
  return out;
}

std::string normalize_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // U+2018, U+2019, U+201C and U+201D are E2 80 98/99/9C/9D.
    if (i + 2 < text.size() && text[i] == '\xE2' && text[i + 1] == '\x80') {
      const char last = text[i + 2];
      if (last == '\x98' || last == '\x99') {
        out += '\'';
        i += 3;
        continue;
      }
      if (last == '\x9C' || last == '\x9D') {
        out += '"';
        i += 3;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::vector<std::string> HeadingReference::classes() const {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= css_class_.size()) {
    // `min` turns "no more spaces" into the end of the string, and `i` then steps past the size
    // and ends the loop. For "a  b" the pieces end at 1, 2 and 4; the middle one is empty and
    // dropped.
    const std::size_t end = std::min(css_class_.find(' ', i), css_class_.size());
    if (end > i) out.emplace_back(css_class_.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

std::optional<InlineMatch> HeadingReference::match_inline(std::string_view text, std::size_t pos,
                                                          const MatcherContext& context) const {
  if (pos + 2 >= text.size() || text[pos] != '[' || text[pos + 1] != '[') return std::nullopt;
  if (!parse::is_char_boundary(text, pos)) return std::nullopt;
  const char first = text[pos + 2];
  // Brackets that open with "#", "]" or "|" are left to be read as something else.
  if (first == '#' || first == ']' || first == '|') return std::nullopt;
  // Every "[[" of a text without a later "]]" would otherwise scan to its end again.
  const std::size_t close = close_memo_.first_from(
      context, text, pos, pos + 2, [&](std::size_t from) { return text.find("]]", from); });
  if (close == std::string_view::npos) return std::nullopt;
  // For "[[Setup|see notes]]" at position 0, `close` is 17, the body is the 15 bytes from 2, and
  // `bar` is 5. The target is "Setup", the display "see notes", and the match ends at 19.
  const std::string_view body = text.substr(pos + 2, close - pos - 2);
  const std::size_t bar = body.find('|');
  const std::string_view target_part = body.substr(0, bar);
  // A single "]" rules out a target but is allowed in the display text.
  if (target_part.find(']') != std::string_view::npos) return std::nullopt;
  const std::string_view target = parse::trim_unicode_white_space(target_part);
  if (target.empty()) return std::nullopt;
  std::string_view display = target;
  if (bar != std::string_view::npos) {
    const std::string_view part = parse::trim_unicode_white_space(body.substr(bar + 1));
    // An empty display, as in "[[Setup|]]", falls back to the target.
    if (!part.empty()) display = part;
  }
  ast::Link link;
  link.children.push_back(ast::Text{.value = std::string(display)});
  ast::Attrs& attrs = link.attrs.emplace();
  attrs.classes = classes();
  attrs.key_values.emplace(std::string(kHeadingRefKey), std::string(target));
  attrs.order = {ast::AttrSlot::class_(), ast::AttrSlot::key(std::string(kHeadingRefKey))};
  return InlineMatch{std::move(link), close + 2};
}

ast::Document HeadingReference::before_render(ast::Document document,
                                              const BeforeRenderContext& /*context*/) const {
  HeadingTitles titles;
  collect_heading_titles_in(document.children, titles);
  // Every provisional link, wherever an inline list can hold one, once its own children are
  // resolved.
  walk::MutableTreeWalk walk(document, walk::FootnoteBodies::Included);
  while (const walk::MutableWalkEvent* event = walk.next()) {
    if (event->step != walk::Step::Exit) continue;
    ast::Link* link = event->inline_as<ast::Link>();
    if (link && link->attrs && link->attrs->key_values.contains(std::string(kHeadingRefKey))) {
      // This may replace the link with text, so `link` must not be used after the call.
      resolve(titles, *event->inline_node(), *link);
    }
  }
  return document;
}

}  // namespace tovel::extension
