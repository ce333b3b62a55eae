#include "profile/profile_filter.h"

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "model/walk.h"
#include "model/walk_slots.h"
#include "profile/link_policy.h"
#include "profile/text_fallback.h"
#include "render/text/plain_inlines.h"

namespace tovel::profile {
namespace {

// Whether the walk goes on after a step: it stops only at a violation in `Reject` mode.
enum class Flow : std::uint8_t { Go, Stop };

// What a judged node became: kept as it was (its inside filtered), replaced in place, removed,
// or the walk stops.
enum class Verdict : std::uint8_t { Kept, Replaced, Removed, Stop };

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Drops every "style" key (in any letter case: HTML attribute names ignore it) from every
// attribute set of the tree, with its slot in the authored order; a set left with nothing goes.
struct AuthorStyleDropper {
  void position_slot(ast::OptPos& /*pos*/) {}
  void attributes(ast::OptAttrs& attrs, bool /*on_inline*/) {
    if (!attrs) return;
    std::erase_if(attrs->key_values,
                  [](const auto& entry) { return ascii_iequals(entry.first, "style"); });
    std::erase_if(attrs->order, [](const ast::AttrSlot& slot) {
      const std::string* name = slot.key_name();
      return name != nullptr && ascii_iequals(*name, "style");
    });
    if (attrs->empty()) attrs.reset();
  }
};

// Every attribute set, an extension container's title included; that of a container which is
// a block extension's fallback has been left alone so far, and still is.
void drop_author_styles(ast::Document& document) {
  AuthorStyleDropper dropper;
  walk::MutableTreeWalk walk(document, walk::FootnoteBodies::Included, walk::kSlotWalkOptions);
  while (const walk::MutableWalkEvent* event = walk.next()) {
    walk::visit_slots(*event, dropper);
    if (event->step != walk::Step::Enter || event->tag == walk::ListTag::Fallback) continue;
    auto* container = event->block_as<ast::ExtensionContainer>();
    if (container != nullptr && container->title) {
      walk::MutableTreeWalk title(*container->title, walk::kSlotWalkOptions);
      while (const walk::MutableWalkEvent* part = title.next()) walk::visit_slots(*part, dropper);
    }
  }
}

// Rewrites a list in place: `judge` decides each element, removed ones close up (in one pass,
// so the list is compacted once). Stops at the first `Stop`.
template <class List, class Judge>
Flow compact(List& list, Judge&& judge) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Verdict verdict = judge(list[i]);
    if (verdict == Verdict::Stop) return Flow::Stop;
    if (verdict == Verdict::Removed) continue;
    if (kept != i) list[kept] = std::move(list[i]);
    ++kept;
  }
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
  return Flow::Go;
}

class ProfileFilter {
 public:
  ProfileFilter(const Profile& profile, std::optional<std::string_view> base_host,
                Typography typography, render_plain::DetachedCellText* cell_text)
      : profile_(profile), base_host_(base_host), typography_(typography), cell_text_(cell_text) {}

  std::vector<ProfileViolation> violations;
  std::optional<ProfileViolationError> error;

  Flow record(std::string_view node_type, std::string_view rule) {
    violations.push_back({
        .node_type = std::string(node_type),
        .rule = std::string(rule),
        .reason = reason_disallowed(profile_, node_type),
    });
    if (profile_.violation_mode != ViolationMode::Reject) return Flow::Go;
    error = ProfileViolationError{violations};
    return Flow::Stop;
  }

  bool refused(std::string_view type, NodeContext context) const {
    return !is_type_allowed_on(profile_, type, context);
  }

  bool breaks_nesting(std::size_t level) const {
    return profile_.max_nesting != 0 && level > profile_.max_nesting;
  }

  Flow filter_blocks(ast::BlockList& blocks, std::size_t level) {
    return compact(blocks, [&](ast::BlockNode& block) { return judge_block(block, level); });
  }

  Flow filter_inlines(ast::InlineList& inlines, std::size_t level) {
    return compact(inlines, [&](ast::InlineNode& node) { return judge_inline(node, level); });
  }

 private:
  bool strips() const { return profile_.violation_mode == ViolationMode::Strip; }

  Flow filter_optional_inlines(ast::HeapOptional<ast::InlineList>& inlines, std::size_t level) {
    return inlines ? filter_inlines(*inlines, level) : Flow::Go;
  }

  // ---------------------------------------------------------------------------------------
  // Blocks.

  Verdict judge_block(ast::BlockNode& block, std::size_t level) {
    const std::string_view type = canonical_block_type(block);
    if (breaks_nesting(level)) return handle_block_violation(block, type, "max_nesting_exceeded");
    if (refused(type, NodeContext::Block)) {
      return handle_block_violation(block, type, "element_not_allowed");
    }
    if (auto* image = std::get_if<ast::Image>(&block)) {
      if (profile_.link_policy && !is_url_allowed(*profile_.link_policy, image->src, base_host_)) {
        return handle_block_violation(block, "image", "image_not_allowed");
      }
      return Verdict::Kept;
    }
    const Flow flow = std::visit([&](auto& node) { return filter_block_inside(node, level); },
                                 block.as_variant());
    return flow == Flow::Stop ? Verdict::Stop : Verdict::Kept;
  }

  template <class T>
  Flow filter_block_inside(T& node, std::size_t level) {
    if constexpr (std::is_same_v<T, ast::Heading> || std::is_same_v<T, ast::Paragraph> ||
                  std::is_same_v<T, ast::CitationDefinition>) {
      return filter_inlines(node.children, level + 1);
    } else if constexpr (std::is_same_v<T, ast::BlockQuote> || std::is_same_v<T, ast::Div> ||
                         std::is_same_v<T, ast::Section> || std::is_same_v<T, ast::LineBlock> ||
                         std::is_same_v<T, ast::ExtensionContainer>) {
      return filter_blocks(node.children, level + 1);
    } else if constexpr (std::is_same_v<T, ast::Admonition> || std::is_same_v<T, ast::Directive>) {
      if (filter_optional_inlines(node.title, level + 1) == Flow::Stop) return Flow::Stop;
      return filter_blocks(node.children, level + 1);
    } else if constexpr (std::is_same_v<T, ast::List>) {
      return filter_list(node, level);
    } else if constexpr (std::is_same_v<T, ast::Table>) {
      if (filter_table(node, level) == Flow::Stop) return Flow::Stop;
      return filter_optional_inlines(node.caption, level + 1);
    } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
      for (ast::DefinitionItem& item : node.items) {
        for (ast::DefinitionTerm& term : item.terms) {
          if (filter_inlines(term.children, level + 2) == Flow::Stop) return Flow::Stop;
        }
        for (ast::DefinitionDef& definition : item.definitions) {
          if (filter_blocks(definition.children, level + 2) == Flow::Stop) return Flow::Stop;
        }
      }
      return Flow::Go;
    } else if constexpr (std::is_same_v<T, ast::Figure>) {
      if (filter_inlines(node.caption, level + 2) == Flow::Stop) return Flow::Stop;
      return recurse_figure_target(node, level + 2);
    } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
      if (filter_optional_inlines(node.caption, level + 2) == Flow::Stop) return Flow::Stop;
      return filter_blocks(node.children, level + 1);
    } else if constexpr (std::is_same_v<T, ast::BlockExtension>) {
      return recurse_extension_fallback(node, level + 1);
    } else {
      return Flow::Go;
    }
  }

  // Records the refusal of a block and puts in its place what the mode and its kind ask for.
  Verdict handle_block_violation(ast::BlockNode& block, std::string_view type,
                                 std::string_view rule) {
    if (record(type, rule) == Flow::Stop) return Verdict::Stop;
    if (strips()) return Verdict::Removed;
    // Definitions and comments carry nothing a reader would miss in their place, nor does a
    // carrier that its extension fills only when the document is written (a reference list).
    const auto* carrier = std::get_if<ast::ExtensionContainer>(&block.as_variant());
    if (std::holds_alternative<ast::AbbreviationDef>(block) ||
        std::holds_alternative<ast::LinkReferenceDefinition>(block) ||
        std::holds_alternative<ast::CitationDefinition>(block) ||
        std::holds_alternative<ast::Comment>(block) ||
        (carrier != nullptr && carrier->children.empty())) {
      return Verdict::Removed;
    }
    if (auto* raw = std::get_if<ast::RawBlock>(&block);
        raw && raw->origin == ast::RawOrigin::Author) {
      // The author's raw markup is shown as code where code blocks are allowed. The engine's
      // markup is not the author's text: it falls through to the bracketed type name.
      if (!refused("code_block", NodeContext::Block)) {
        ast::CodeBlock code{.content = std::move(raw->content),
                            .lang = std::move(raw->format),
                            .attrs = std::move(raw->attrs),
                            .pos = std::move(raw->pos)};
        block = std::move(code);
        return Verdict::Replaced;
      }
    }
    std::string text = extract_block_text(block, typography_);
    if (text.empty()) {
      if (record(type, "to_text_yielded_nothing") == Flow::Stop) return Verdict::Stop;
      text = "[" + std::string(type) + "]";
    }
    block = ast::Paragraph{.children = text_with_breaks(text)};
    return Verdict::Replaced;
  }

  Flow filter_list(ast::List& list, std::size_t level) {
    const std::size_t item_level = level + 1;
    std::string_view rule;
    if (breaks_nesting(item_level)) {
      rule = "max_nesting_exceeded";
    } else if (!is_type_allowed(profile_, "list_item")) {
      rule = "element_not_allowed";
    } else {
      for (ast::ListItem& item : list.items) {
        if (filter_blocks(item.children, level + 2) == Flow::Stop) return Flow::Stop;
      }
      return Flow::Go;
    }
    return compact(list.items, [&](ast::ListItem& item) {
      if (record("list_item", rule) == Flow::Stop) return Verdict::Stop;
      if (strips()) return Verdict::Removed;
      const std::string text = block_children_join(item.children, typography_);
      if (text.empty()) return Verdict::Removed;
      ast::ListItem fresh;
      fresh.children.push_back(ast::Paragraph{.children = text_with_breaks(text)});
      item = std::move(fresh);
      return Verdict::Replaced;
    });
  }

  Flow filter_table(ast::Table& table, std::size_t level) {
    if (!is_type_allowed(profile_, "table_row")) {
      return compact(table.rows, [&](ast::TableRow& row) {
        if (record("table_row", "element_not_allowed") == Flow::Stop) return Verdict::Stop;
        if (strips()) return Verdict::Removed;
        ast::TableCell cell;
        cell.children.push_back(ast::Text{.value = join_cells(row_text(row, typography_))});
        ast::TableRow fresh;
        fresh.cells.push_back(std::move(cell));
        row = std::move(fresh);
        return Verdict::Replaced;
      });
    }
    if (!is_type_allowed(profile_, "table_cell")) {
      for (ast::TableRow& row : table.rows) {
        const Flow flow = compact(row.cells, [&](ast::TableCell& cell) {
          if (record("table_cell", "element_not_allowed") == Flow::Stop) return Verdict::Stop;
          if (strips()) return Verdict::Removed;
          std::string text = cell.blocks ? cell_blocks_text(*cell.blocks)
                                         : extract_inlines_text(cell.children, typography_);
          cell.children.clear();
          cell.children.push_back(ast::Text{.value = std::move(text)});
          cell.blocks.reset();
          return Verdict::Replaced;
        });
        if (flow == Flow::Stop) return Flow::Stop;
      }
      return Flow::Go;
    }
    for (ast::TableRow& row : table.rows) {
      for (ast::TableCell& cell : row.cells) {
        if (filter_inlines(cell.children, level + 2) == Flow::Stop) return Flow::Stop;
        if (cell.blocks && filter_blocks(*cell.blocks, level + 2) == Flow::Stop) return Flow::Stop;
      }
    }
    return Flow::Go;
  }

  static std::string join_cells(const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) out += " | ";
      out += cells[i];
    }
    return out;
  }

  std::string cell_blocks_text(const ast::BlockList& blocks) {
    // The filter builds the detached text whenever its profile refuses cells in fallback mode.
    return cell_text_ ? cell_text_->flatten_cell_blocks(blocks) : std::string();
  }

  // The target goes through the filter as a block of its own kind; what comes back becomes
  // the target again, as text when it is no longer a kind a figure can show.
  Flow recurse_figure_target(ast::Figure& figure, std::size_t level) {
    // What an extension rendered in the target's place is judged as the construct it shows,
    // as it would be outside a figure; refused, it goes and the target is written instead.
    if (figure.rendered) {
      const std::string_view shown = raw_block_type(figure.rendered->origin);
      if (refused(shown, NodeContext::Block)) {
        if (record(shown, "element_not_allowed") == Flow::Stop) return Flow::Stop;
        figure.rendered.reset();
      }
    }
    ast::BlockList one;
    one.push_back(
        std::visit([](auto& target) { return ast::BlockNode(std::move(target)); }, *figure.target));
    const Flow flow = filter_blocks(one, level);
    if (one.empty()) {
      figure.target = ast::FigureTarget(ast::Paragraph{});
      return flow;
    }
    ast::BlockNode& result = one.front();
    std::optional<ast::FigureTarget> target = std::visit(
        [](auto& node) -> std::optional<ast::FigureTarget> {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, ast::Image> || std::is_same_v<T, ast::BlockQuote> ||
                        std::is_same_v<T, ast::Table> || std::is_same_v<T, ast::CodeBlock> ||
                        std::is_same_v<T, ast::Paragraph>) {
            return ast::FigureTarget(std::move(node));
          } else {
            return std::nullopt;
          }
        },
        result.as_variant());
    if (!target) {
      target = ast::FigureTarget(
          ast::Paragraph{.children = text_with_breaks(extract_block_text(result, typography_))});
    }
    figure.target = std::move(*target);
    return flow;
  }

  Flow recurse_extension_fallback(ast::BlockExtension& extension, std::size_t level) {
    ast::BlockList one;
    one.push_back(std::move(*extension.fallback));
    const Flow flow = filter_blocks(one, level);
    if (one.empty()) {
      extension.fallback = ast::BlockNode(ast::Paragraph{});
    } else {
      extension.fallback = std::move(one.front());
    }
    return flow;
  }

  // ---------------------------------------------------------------------------------------
  // Inlines.

  Verdict judge_inline(ast::InlineNode& node, std::size_t level) {
    if (auto* group = std::get_if<ast::CitationGroup>(&node)) {
      if (refused("citation", NodeContext::Inline)) {
        for (std::size_t i = 0; i < group->items.size(); ++i) {
          if (record("citation", "element_not_allowed") == Flow::Stop) return Verdict::Stop;
        }
        if (strips()) return Verdict::Removed;
        node = ast::Text{.value = std::move(group->raw)};
        return Verdict::Replaced;
      }
    }
    const std::string_view type = canonical_inline_type(node);
    if (breaks_nesting(level)) return refuse_inline(node, type, "max_nesting_exceeded");
    if (refused(type, NodeContext::Inline)) return refuse_inline(node, type, "element_not_allowed");

    if (profile_.link_policy) {
      const LinkPolicy& policy = *profile_.link_policy;
      if (auto* link = std::get_if<ast::Link>(&node)) {
        if (!is_url_allowed(policy, link->href, base_host_)) {
          return refuse_inline(node, type, "link_not_allowed");
        }
        apply_rel_attributes(policy, *link);
      } else if (auto* autolink = std::get_if<ast::AutoLink>(&node)) {
        if (!is_url_allowed(policy, autolink->href, base_host_)) {
          return refuse_inline(node, type, "link_not_allowed");
        }
      } else if (auto* image = std::get_if<ast::Image>(&node)) {
        if (!is_url_allowed(policy, image->src, base_host_)) {
          if (record("image", "image_not_allowed") == Flow::Stop) return Verdict::Stop;
          if (strips()) return Verdict::Removed;
          node = ast::Text{.value = image_text(*image)};
          return Verdict::Replaced;
        }
      }
    }

    const Flow flow =
        std::visit([&](auto& inline_record) { return filter_inline_inside(inline_record, level); },
                   node.as_variant());
    return flow == Flow::Stop ? Verdict::Stop : Verdict::Kept;
  }

  template <class T>
  Flow filter_inline_inside(T& node, std::size_t level) {
    const std::size_t inner = level + 1;
    if constexpr (std::is_same_v<T, ast::Emphasis> || std::is_same_v<T, ast::Span> ||
                  std::is_same_v<T, ast::Link> || std::is_same_v<T, ast::CriticInsert> ||
                  std::is_same_v<T, ast::CriticDelete>) {
      return filter_inlines(node.children, inner);
    } else if constexpr (std::is_same_v<T, ast::CriticSubstitute>) {
      if (filter_inlines(node.old, inner) == Flow::Stop) return Flow::Stop;
      return filter_inlines(node.new_, inner);
    } else if constexpr (std::is_same_v<T, ast::Ruby>) {
      for (ast::RubyPair& pair : node.pairs) {
        if (filter_inlines(pair.base, inner) == Flow::Stop) return Flow::Stop;
        if (filter_inlines(pair.annotation, inner) == Flow::Stop) return Flow::Stop;
      }
      return Flow::Go;
    } else if constexpr (std::is_same_v<T, ast::CitationGroup>) {
      for (ast::Citation& citation : node.items) {
        if (filter_optional_inlines(citation.prefix, inner) == Flow::Stop) return Flow::Stop;
        if (filter_optional_inlines(citation.locator, inner) == Flow::Stop) return Flow::Stop;
        if (filter_optional_inlines(citation.suffix, inner) == Flow::Stop) return Flow::Stop;
      }
      return Flow::Go;
    } else if constexpr (std::is_same_v<T, ast::InlineExtension>) {
      return filter_inlines(node.content, inner);
    } else if constexpr (std::is_same_v<T, ast::Footnote>) {
      return filter_optional_inlines(node.inline_, inner);
    } else {
      return Flow::Go;
    }
  }

  // Records the refusal of an inline and replaces it with its text, or removes it.
  Verdict refuse_inline(ast::InlineNode& node, std::string_view type, std::string_view rule) {
    if (record(type, rule) == Flow::Stop) return Verdict::Stop;
    if (strips()) return Verdict::Removed;
    std::string text = extract_inline_text(node, typography_);
    if (text.empty()) {
      if (record(type, "to_text_yielded_nothing") == Flow::Stop) return Verdict::Stop;
      text = "[" + std::string(type) + "]";
    }
    node = ast::Text{.value = std::move(text)};
    return Verdict::Replaced;
  }

  const Profile& profile_;
  std::optional<std::string_view> base_host_;
  Typography typography_;
  render_plain::DetachedCellText* cell_text_;
};

// Whether the filter may have to write the text of a cell's blocks: only a profile that keeps
// table rows but refuses their cells replaces cells with their text.
bool flattens_cells(const Profile& profile) {
  return profile.violation_mode == ViolationMode::Fallback &&
         is_type_allowed(profile, "table_row") && !is_type_allowed(profile, "table_cell");
}

}  // namespace

std::expected<FilteredDocument, ProfileViolationError> apply_profile_with_typography(
    ast::Document document, const Profile& profile, std::optional<std::string_view> base_host,
    Typography typography, HeadingIdSettings heading_ids) {
  // The cells' text reads the document as it was handed over: its headings and footnote
  // labels, before any of them is rewritten.
  std::unique_ptr<render_plain::DetachedCellText> cell_text;
  if (flattens_cells(profile)) {
    cell_text = std::make_unique<render_plain::DetachedCellText>(document, typography, heading_ids);
  }
  ProfileFilter filter(profile, base_host, typography, cell_text.get());
  const auto stopped = [&] { return std::unexpected(std::move(*filter.error)); };

  if ((document.frontmatter || !document.frontmatter_values.empty()) &&
      filter.refused("frontmatter", NodeContext::Block)) {
    if (filter.record("frontmatter", "element_not_allowed") == Flow::Stop) return stopped();
    document.frontmatter.reset();
    document.frontmatter_values.clear();
  }

  if (filter.filter_blocks(document.children, 0) == Flow::Stop) return stopped();
  for (auto& [label, body] : document.footnotes) {
    ast::BlockList blocks = std::move(body);
    const Flow flow = filter.filter_blocks(blocks, 1);
    body = std::move(blocks);
    if (flow == Flow::Stop) return stopped();
  }
  // The references to the definitions were judged as footnote references in the text.
  if (!document.footnotes.empty() && filter.refused("footnote", NodeContext::Block)) {
    if (filter.record("footnote", "element_not_allowed") == Flow::Stop) return stopped();
    document.footnotes.clear();
    document.footnote_positions.clear();
  }

  if (!profile.author_styles) {
    drop_author_styles(document);
  }

  cleanup_blocks(document.children);
  for (auto& [label, body] : document.footnotes) cleanup_blocks(body);

  return FilteredDocument{std::move(document), std::move(filter.violations)};
}

void apply_rel_attributes(const LinkPolicy& policy, ast::Link& link) {
  if (policy.rel_attributes.empty()) return;
  if (!link.attrs) link.attrs = ast::Attrs{};
  ast::Attrs& attrs = *link.attrs;

  // Every key that names rel in some letter case, in the order a writer writes them: those the
  // authored order names first, then the rest in key order. HTML attribute names ignore case,
  // so each of them would be a rel attribute of its own.
  std::vector<std::string> rel_keys;
  const auto note_key = [&](const std::string& key) {
    if (ascii_iequals(key, "rel") && attrs.key_values.contains(key) &&
        std::find(rel_keys.begin(), rel_keys.end(), key) == rel_keys.end()) {
      rel_keys.push_back(key);
    }
  };
  for (const ast::AttrSlot& slot : attrs.order) {
    if (const std::string* name = slot.key_name()) note_key(*name);
  }
  for (const auto& [key, value] : attrs.key_values) note_key(key);

  std::vector<std::string> values;
  for (const std::string& key : rel_keys) {
    const std::string& value = attrs.key_values.at(key);
    if (value.empty()) continue;
    std::size_t start = 0;
    while (true) {
      const std::size_t space = value.find(' ', start);
      values.push_back(value.substr(start, space - start));
      if (space == std::string::npos) break;
      start = space + 1;
    }
  }
  for (const std::string& wanted : policy.rel_attributes) {
    if (std::find(values.begin(), values.end(), wanted) == values.end()) values.push_back(wanted);
  }
  std::string merged;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) merged += ' ';
    merged += values[i];
  }
  for (const std::string& key : rel_keys) attrs.key_values.erase(key);
  attrs.key_values.insert_or_assign("rel", std::move(merged));

  // The first rel slot of the authored order becomes the one rel slot; without one, rel is
  // appended.
  bool placed = false;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < attrs.order.size(); ++i) {
    const std::string* name = attrs.order[i].key_name();
    if (name && ascii_iequals(*name, "rel")) {
      if (placed) continue;
      attrs.order[i] = ast::AttrSlot::key("rel");
      placed = true;
    }
    if (kept != i) attrs.order[kept] = std::move(attrs.order[i]);
    ++kept;
  }
  attrs.order.resize(kept);
  if (!placed) attrs.order.push_back(ast::AttrSlot::key("rel"));
}

}  // namespace tovel::profile
