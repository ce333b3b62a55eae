/*
 * Merges attribute sets and stores them on syntax-tree nodes. merge_attrs_indexed does the merging
 * for merge_leading_attrs, for the block kinds that already hold attributes of their own and for
 * merge_attrs_into_inline, so id, keys, classes and slot order follow one rule everywhere. The
 * attach functions pick their branch at compile time from the node type inside std::visit, and a
 * type named in no branch leaves the set unused. For lists and tables, some keys are also turned
 * into node fields before the set is stored.
 */
#include "model/attach_attrs.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "model/table_source_metadata.h"
#include "model/table_width.h"

namespace tovel::parse {

namespace {

// Removes every key slot named "loose" and keeps the other slots in their order.
void remove_loose_slots(std::vector<ast::AttrSlot>& order) {
  std::erase_if(order, [](const ast::AttrSlot& slot) {
    const std::string* name = slot.key_name();
    return name != nullptr && *name == "loose";
  });
}

// The pieces of a key's value split at every ","; a missing key gives no piece.
std::vector<std::string_view> pieces(const ast::Attrs& attrs, const std::string& key) {
  // The pieces are views into the string held by `attrs`, so they must not outlive it. Empty
  // pieces are kept because position matters to the caller: "left,,right" gives "left", "" and
  // "right", and an empty value gives one empty piece.
  std::vector<std::string_view> out;
  auto it = attrs.key_values.find(key);
  if (it == attrs.key_values.end()) return out;
  std::string_view value = it->second;
  while (true) {
    const std::size_t comma = value.find(',');
    // Without a comma, `comma` is npos and substr takes the whole rest, so the last piece is
    // stored before the loop ends.
    out.push_back(value.substr(0, comma));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return out;
}

// The match is exact, with no trimming or case folding: " left" or "Left" gives nothing, and the
// column then has no alignment.
std::optional<ast::TableAlign> align_of(std::string_view piece) {
  if (piece == "left") return ast::TableAlign::Left;
  if (piece == "right") return ast::TableAlign::Right;
  if (piece == "center") return ast::TableAlign::Center;
  return std::nullopt;
}

std::optional<ast::TableVerticalAlign> valign_of(std::string_view piece) {
  if (piece == "top") return ast::TableVerticalAlign::Top;
  if (piece == "middle") return ast::TableVerticalAlign::Middle;
  if (piece == "bottom") return ast::TableVerticalAlign::Bottom;
  return std::nullopt;
}

// Lists and definition lists: "loose" marks the list, the rest of the set stays as attributes.
template <class Node>
bool attach_to_list(Node& node, ast::Attrs attrs) {
  // This must come before the emptiness test: a set holding just the bare word is then judged
  // without it. Either branch below replaces whatever attributes the node had.
  const bool loose = consume_loose(attrs);
  if (attrs.empty()) {
    node.attrs.reset();
  } else {
    node.attrs = std::move(attrs);
  }
  return loose;
}

}  // namespace

void merge_attrs_indexed(ast::OptAttrs& target, ast::Attrs source, SlotIndex& index) {
  if (!target) {
    target = std::move(source);
    // An index filled earlier would describe another `order`; dropping it makes the next merge
    // build one from the set just stored.
    index.reset();
    return;
  }
  ast::Attrs& into = *target;
  // The index is built once and afterwards only grows with the slots appended below, so the caller
  // must pass the same index with the same target and not change its `order` in between.
  if (!index) index.emplace(into.order.begin(), into.order.end());
  if (source.id) into.id = std::move(source.id);
  into.classes.insert(into.classes.end(), std::make_move_iterator(source.classes.begin()),
                      std::make_move_iterator(source.classes.end()));
  for (auto& [key, value] : source.key_values) into.key_values[key] = std::move(value);
  for (ast::AttrSlot& slot : source.order) {
    // The insert copies the slot and reports whether it was new, so moving it afterwards is fine.
    // With a target order of k1, k2 and a source order of k2, k3, only k3 is appended; a slot
    // repeated within the source is also added once.
    if (index->insert(slot).second) into.order.push_back(std::move(slot));
  }
}

void merge_leading_attrs(ast::OptAttrs& target, ast::OptAttrs leading) {
  if (!leading) return;
  if (!target) {
    target = std::move(leading);
    return;
  }
  // The roles are swapped: the leading set becomes the target and the old target is merged into it
  // as the later set. Leading id "a" with class "x" and own id "b" with class "y" give id "b" and
  // classes "x y". The old set has to be taken out before the assignment overwrites it.
  std::optional<ast::Attrs> previous = target.take();
  target = std::move(leading);
  SlotIndex index;
  merge_attrs_indexed(target, std::move(*previous), index);
}

bool consume_loose(ast::Attrs& attrs) {
  auto it = attrs.key_values.find("loose");
  // A "loose" key with a non-empty value is an ordinary attribute and stays.
  if (it == attrs.key_values.end() || !it->second.empty()) return false;
  attrs.key_values.erase(it);
  remove_loose_slots(attrs.order);
  return true;
}

std::vector<ast::TableColumn> table_columns_from_attrs(const ast::Attrs& attrs) {
  const std::vector<std::string_view> aligns = pieces(attrs, "aligns");
  const std::vector<std::string_view> valigns = pieces(attrs, "valigns");
  const std::vector<std::string_view> widths = pieces(attrs, "widths");
  // The longest list decides the number of columns, and shorter lists leave the remaining fields
  // unset. "left,right" in aligns with three pieces in widths gives three columns, the third
  // without an alignment. With none of the three keys the result is empty.
  const std::size_t count = std::max({aligns.size(), valigns.size(), widths.size()});
  std::vector<ast::TableColumn> columns(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (i < aligns.size()) columns[i].align = align_of(aligns[i]);
    if (i < valigns.size()) columns[i].valign = valign_of(valigns[i]);
    if (i < widths.size()) columns[i].width = table_width::fraction(widths[i]);
  }
  return columns;
}

void apply_attrs_to_block(ast::BlockNode& block, ast::Attrs attrs) {
  std::visit(
      [&](auto& node) {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, ast::Heading> || std::is_same_v<Node, ast::Paragraph> ||
                      std::is_same_v<Node, ast::CodeBlock> ||
                      std::is_same_v<Node, ast::BlockQuote> || std::is_same_v<Node, ast::Figure> ||
                      std::is_same_v<Node, ast::FigureGroup> ||
                      std::is_same_v<Node, ast::RawBlock> ||
                      std::is_same_v<Node, ast::ExtensionContainer> ||
                      std::is_same_v<Node, ast::ThematicBreak>) {
          node.attrs = std::move(attrs);
        } else if constexpr (std::is_same_v<Node, ast::Admonition> ||
                             std::is_same_v<Node, ast::Directive> ||
                             std::is_same_v<Node, ast::Div> ||
                             std::is_same_v<Node, ast::LineBlock> ||
                             std::is_same_v<Node, ast::Image>) {
          // The node's own set is moved out first, since the next line overwrites it, and is then
          // merged as the later one. So its id and keys win over those from outside, while the
          // outside classes come first.
          ast::OptAttrs own = std::move(node.attrs);
          node.attrs = std::move(attrs);
          SlotIndex index;
          if (own) merge_attrs_indexed(node.attrs, std::move(*own), index);
        } else if constexpr (std::is_same_v<Node, ast::List>) {
          // The flag is only ever changed towards loose; without the bare word the list keeps the
          // value it already had.
          if (attach_to_list(node, std::move(attrs))) node.tight = false;
        } else if constexpr (std::is_same_v<Node, ast::DefinitionList>) {
          if (attach_to_list(node, std::move(attrs))) node.loose = true;
        } else if constexpr (std::is_same_v<Node, ast::Table>) {
          // Both table fields are worked out from the set before it is moved into the node; moving
          // it first would leave them nothing to read.
          node.columns = table_columns_from_attrs(attrs);
          node.row_groups = table_source_metadata::row_groups(attrs, node.rows.size());
          node.attrs = std::move(attrs);
        } else {
          // Sections, definitions of abbreviations, links and citations, comments and block
          // extensions take no attributes from outside.
        }
      },
      block.as_variant());
}

void apply_attrs_to_inline(ast::InlineNode& node, ast::Attrs attrs) {
  std::visit(
      [&](auto& inline_node) {
        using Node = std::decay_t<decltype(inline_node)>;
        // Fewer kinds are named here than in merge_attrs_into_inline: Code or Footnote, for
        // example, keep their attributes unchanged in this function.
        if constexpr (std::is_same_v<Node, ast::Emphasis> || std::is_same_v<Node, ast::Link> ||
                      std::is_same_v<Node, ast::Image> || std::is_same_v<Node, ast::Span> ||
                      std::is_same_v<Node, ast::Math> || std::is_same_v<Node, ast::AutoLink> ||
                      std::is_same_v<Node, ast::InlineExtension>) {
          inline_node.attrs = std::move(attrs);
        }
      },
      node.as_variant());
}

void merge_attrs_into_inline(ast::InlineNode& node, ast::Attrs attrs, SlotIndex& index) {
  std::visit(
      [&](auto& inline_node) {
        using Node = std::decay_t<decltype(inline_node)>;
        if constexpr (std::is_same_v<Node, ast::Emphasis> || std::is_same_v<Node, ast::Code> ||
                      std::is_same_v<Node, ast::Link> || std::is_same_v<Node, ast::Image> ||
                      std::is_same_v<Node, ast::Span> || std::is_same_v<Node, ast::Math> ||
                      std::is_same_v<Node, ast::LiteralInline> ||
                      std::is_same_v<Node, ast::AutoLink> ||
                      std::is_same_v<Node, ast::InlineExtension> ||
                      std::is_same_v<Node, ast::Footnote> ||
                      std::is_same_v<Node, ast::CriticInsert> ||
                      std::is_same_v<Node, ast::CriticDelete>) {
          // `index` must belong to this node's attributes. A caller that turns to another node
          // needs an empty index, or slots of the earlier node would be taken as present and left
          // out of the order.
          merge_attrs_indexed(inline_node.attrs, std::move(attrs), index);
        }
      },
      node.as_variant());
}

}  // namespace tovel::parse
