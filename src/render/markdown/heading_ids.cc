#include "render/markdown/heading_ids.h"

#include <optional>

#include "base/unicode.h"
#include "passes/slug.h"
#include "render/markdown/flanking.h"
#include "render/markdown/list_table.h"
#include "render/markdown/marks.h"
#include "common/render_depth.h"

namespace tovel::render_markdown {

// Each thread has its own copy, starting at Glyphs. Ids and slugs depend on it through
// smart_punctuation_text, so the mode has to be set on the walking thread before the walk.
thread_local Typography SMART_TYPOGRAPHY = Typography::Glyphs;

namespace {

// Letters, marks, numbers, connector punctuation, space and "-" stay in a slug.
bool slug_keeps(char32_t c) {
  using unicode::Category;
  // Space and "-" belong to separator and dash categories that the switch drops, so they are let
  // through first. Other spaces and dashes, such as U+00A0 or an em dash, are dropped.
  if (c == ' ' || c == '-') return true;
  switch (unicode::general_category(c)) {
    case Category::Lu:
    case Category::Ll:
    case Category::Lt:
    case Category::Lm:
    case Category::Lo:
    case Category::Mn:
    case Category::Mc:
    case Category::Me:
    case Category::Nd:
    case Category::Nl:
    case Category::No:
    // Connector punctuation includes "_", so snake_case survives in a slug.
    case Category::Pc:
      return true;
    default:
      return false;
  }
}

// Declared ahead because append_plain_node calls back into it for nodes with children.
void append_plain(std::string& out, const ast::InlineList& inlines, std::string_view nul,
                  std::string_view hard_break);

void append_plain_node(std::string& out, const ast::InlineNode& node, std::string_view nul,
                       std::string_view hard_break) {
  // A node type without a branch adds nothing and causes no compile error, so a new inline type
  // that carries text needs a branch here to count in ids.
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, ast::Text>) {
          for (char c : n.value) {
            if (c == '\0') {
              out += nul;
            } else {
              out += c;
            }
          }
        } else if constexpr (std::is_same_v<T, ast::EscapedText> ||
                             std::is_same_v<T, ast::LiteralInline>) {
          if constexpr (std::is_same_v<T, ast::EscapedText>) {
            out += n.value;
          } else {
            out += n.content;
          }
        } else if constexpr (std::is_same_v<T, ast::Code>) {
          out += n.value;
        } else if constexpr (std::is_same_v<T, ast::Abbreviation>) {
          out += n.abbr;
        } else if constexpr (std::is_same_v<T, ast::Mention>) {
          out += n.user;
        } else if constexpr (std::is_same_v<T, ast::Tag>) {
          out += n.name;
        } else if constexpr (std::is_same_v<T, ast::SmartPunctuation>) {
          out += smart_punctuation_text(n);
        } else if constexpr (std::is_same_v<T, ast::Emphasis>) {
          append_plain(out, n.children, nul, hard_break);
        } else if constexpr (std::is_same_v<T, ast::InlineExtension>) {
          append_plain(out, n.content, nul, hard_break);
        } else if constexpr (std::is_same_v<T, ast::Link>) {
          // A link whose text the engine generated from its target contributes nothing.
          if (!n.rare->heading_reference) append_plain(out, n.children, nul, hard_break);
        } else if constexpr (std::is_same_v<T, ast::Span>) {
          // Generated spans are not part of the heading's own text; their children would otherwise
          // change the id.
          if (!n.generated) append_plain(out, n.children, nul, hard_break);
        } else if constexpr (std::is_same_v<T, ast::Image>) {
          out += n.rare->alt;
        } else if constexpr (std::is_same_v<T, ast::Ruby>) {
          append_plain(out, n.flattened(), nul, hard_break);
        } else if constexpr (std::is_same_v<T, ast::Math>) {
          out += n.content;
        } else if constexpr (std::is_same_v<T, ast::AutoLink>) {
          out += n.text;
        } else if constexpr (std::is_same_v<T, ast::CaptionNumber>) {
          // A caption without a number adds nothing, not even a placeholder.
          if (n.n) out += std::to_string(*n.n);
        } else if constexpr (std::is_same_v<T, ast::CitationGroup>) {
          out += n.raw;
        } else if constexpr (std::is_same_v<T, ast::NonBreakingSpace>) {
          // The slug later drops this character, so "a", U+00A0, "b" becomes "ab", while a soft
          // break between them gives "a-b".
          out += "\u00A0";
        } else if constexpr (std::is_same_v<T, ast::SoftBreak>) {
          out += ' ';
        } else if constexpr (std::is_same_v<T, ast::HardBreak>) {
          out += hard_break;
        }
      },
      node.as_variant());
}

void append_plain(std::string& out, const ast::InlineList& inlines, std::string_view nul,
                  std::string_view hard_break) {
  for (const ast::InlineNode& node : inlines) append_plain_node(out, node, nul, hard_break);
}

// An explicit id is returned exactly as written, even when an earlier heading has it too. It still
// enters `used`, so that ids generated later are counted against it; an existing count is left
// alone.
std::string next_heading_id(const ast::Heading& heading, HeadingIdState& state) {
  if (heading.attrs && heading.attrs->id) {
    const std::string& id = *heading.attrs->id;
    if (!state.used.contains(id)) state.used.emplace(id, 1);
    return id;
  }
  // A hard break becomes a space here, so words on either side stay apart, unlike in
  // gfm_heading_text.
  const std::string base =
      passes::slugify_parse(plain_inlines_with(heading.children, " ", " "), HeadingIdSettings{});
  // `used` knows only the headings passed so far. The predicate adds the explicit ids of headings
  // further down, which is why the set must be complete before the first call.
  return passes::allocate_heading_id(
      base, passes::HeadingIdOrigin::Generated, state.used,
      [&](std::string_view candidate) { return state.explicit_ids.contains(candidate); });
}

// MakeGfmIds::No is handed down through the recursion, so a heading in a list or quote inside a
// cell gets no slug either.
void walk_table_cells(const ast::Table& table, std::size_t depth, HeadingIdState& state) {
  for (const ast::TableRow& row : table.rows) {
    for (const ast::TableCell& cell : row.cells) {
      if (cell.blocks) walk_headings(*cell.blocks, depth + 1, MakeGfmIds::No, state);
    }
  }
}

}  // namespace

std::string smart_punctuation_text(const ast::SmartPunctuation& node) {
  if (keeps_typed_spelling(SMART_TYPOGRAPHY, node.kind)) return node.value;
  return std::string(ast::smart_punctuation_glyph(node));
}

std::string plain_inlines_with(const ast::InlineList& inlines, std::string_view nul,
                               std::string_view hard_break) {
  std::string out;
  append_plain(out, inlines, nul, hard_break);
  return out;
}

std::string GfmSlugger::slug(std::string_view text) {
  // Normalizing to NFC makes a composed letter and the same letter typed with a combining accent
  // give one slug.
  const std::string lowered = unicode::to_lowercase(unicode::to_nfc(text));
  std::string base;
  base.reserve(lowered.size());
  // Runs of spaces are not collapsed: "C++ & D" loses "+", "+" and "&" and becomes "c--d".
  for (std::size_t i = 0; i < lowered.size();) {
    const unicode::Decoded d = unicode::decode_utf8(lowered, i);
    if (slug_keeps(d.code_point)) {
      if (d.code_point == ' ') {
        base += '-';
      } else {
        base.append(lowered, i, d.length);
      }
    }
    i += d.length;
  }
  // Each slug handed out is itself entered with count 0, so suffixed results cannot be given
  // twice. Headings "a", "a", "a-1" give "a", then "a-1" from the counter of "a", then "a-1-1",
  // because "a-1" is already taken. An empty base works the same way: "", then "-1".
  std::string candidate = base;
  while (counts_.contains(candidate)) {
    const std::uint64_t n = ++counts_[base];
    candidate = base + '-' + std::to_string(n);
  }
  counts_.emplace(candidate, 0);
  return candidate;
}

std::string gfm_heading_text(const ast::InlineList& inlines) {
  // U+0000 becomes U+00A0, which the trimming below does not strip but the slug drops. U+0000
  // followed by " A" therefore keeps its space and slugs to "-a", not "a". A hard break vanishes,
  // joining its neighbours: "A", break, "B" gives "ab".
  const std::string text = plain_inlines_with(inlines, "\u00A0", "");
  const std::string_view blanks = " \t\n\f\r";
  const std::size_t start = text.find_first_not_of(blanks);
  if (start == std::string::npos) return std::string();
  const std::size_t end = text.find_last_not_of(blanks);
  return text.substr(start, end + 1 - start);
}

void walk_blocks(const ast::BlockList& blocks, std::size_t depth, passes::IdSet& ids) {
  // A list at exactly kCeiling is still walked. Only this walk records that the limit was reached;
  // walk_headings stops at the same depth silently.
  if (depth > common::render_depth::kCeiling) {
    common::render_depth::record_reached("markdown");
    return;
  }
  for (const ast::BlockNode& block : blocks) {
    std::visit(
        [&](const auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, ast::Heading>) {
            if (node.attrs && node.attrs->id) ids.insert(*node.attrs->id);
          } else if constexpr (std::is_same_v<T, ast::List>) {
            for (const ast::ListItem& item : node.items) walk_blocks(item.children, depth + 1, ids);
          } else if constexpr (std::is_same_v<T, ast::BlockQuote> || std::is_same_v<T, ast::Div> ||
                               std::is_same_v<T, ast::Section> ||
                               std::is_same_v<T, ast::LineBlock> ||
                               std::is_same_v<T, ast::FigureGroup> ||
                               std::is_same_v<T, ast::Directive> ||
                               std::is_same_v<T, ast::ExtensionContainer>) {
            walk_blocks(node.children, depth + 1, ids);
          } else if constexpr (std::is_same_v<T, ast::Table>) {
            for (const ast::TableRow& row : node.rows) {
              for (const ast::TableCell& cell : row.cells) {
                if (cell.blocks) walk_blocks(*cell.blocks, depth + 1, ids);
              }
            }
          } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
            for (const ast::DefinitionItem& item : node.items) {
              for (const ast::DefinitionDef& def : item.definitions) {
                walk_blocks(def.children, depth + 1, ids);
              }
            }
          } else if constexpr (std::is_same_v<T, ast::Figure>) {
            // The target may be null, and only quotes and tables are searched for headings.
            if (const ast::FigureTarget* target = node.target.get()) {
              if (const auto* quote = std::get_if<ast::BlockQuote>(target)) {
                walk_blocks(quote->children, depth + 1, ids);
              } else if (const auto* table = std::get_if<ast::Table>(target)) {
                for (const ast::TableRow& row : table->rows) {
                  for (const ast::TableCell& cell : row.cells) {
                    if (cell.blocks) walk_blocks(*cell.blocks, depth + 1, ids);
                  }
                }
              }
            }
          } else if constexpr (std::is_same_v<T, ast::Admonition>) {
            // The converted table stands in the admonition's place, so depth stays the same here
            // and its cells add the one level: an admonition in a list at depth 3 has its cells
            // walked at 4, as its children would be.
            if (std::optional<ast::Table> table = list_table_as_table(node)) {
              ast::BlockList converted;
              converted.push_back(std::move(*table));
              walk_blocks(converted, depth, ids);
            } else {
              walk_blocks(node.children, depth + 1, ids);
            }
          }
        },
        block.as_variant());
  }
}

// Containers are entered where they stand, so numbering follows reading order.
void walk_headings(const ast::BlockList& blocks, std::size_t depth, MakeGfmIds gfm,
                   HeadingIdState& state) {
  if (depth > common::render_depth::kCeiling || blocks.empty()) return;
  for (const ast::BlockNode& block : blocks) {
    std::visit(
        [&](const auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, ast::Heading>) {
            std::string id = next_heading_id(node, state);
            if (gfm == MakeGfmIds::Yes) {
              // The slug is taken even when the id is already in the map, so the slugger's
              // counters still advance. With two headings of id "x" and texts "A" and "B", the map
              // keeps "x" to "a", and a later "B" gets "b-1".
              std::string slug = state.slugger.slug(gfm_heading_text(node.children));
              state.result.try_emplace(std::move(id), std::move(slug));
            }
          } else if constexpr (std::is_same_v<T, ast::List>) {
            for (const ast::ListItem& item : node.items) {
              walk_headings(item.children, depth + 1, gfm, state);
            }
          } else if constexpr (std::is_same_v<T, ast::BlockQuote> || std::is_same_v<T, ast::Div> ||
                               std::is_same_v<T, ast::Section> ||
                               std::is_same_v<T, ast::LineBlock> ||
                               std::is_same_v<T, ast::FigureGroup> ||
                               std::is_same_v<T, ast::Directive> ||
                               std::is_same_v<T, ast::ExtensionContainer>) {
            walk_headings(node.children, depth + 1, gfm, state);
          } else if constexpr (std::is_same_v<T, ast::Table>) {
            walk_table_cells(node, depth, state);
          } else if constexpr (std::is_same_v<T, ast::Admonition>) {
            if (std::optional<ast::Table> table = list_table_as_table(node)) {
              ast::BlockList converted;
              converted.push_back(std::move(*table));
              walk_headings(converted, depth, gfm, state);
            } else {
              walk_headings(node.children, depth + 1, gfm, state);
            }
          } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
            for (const ast::DefinitionItem& item : node.items) {
              for (const ast::DefinitionDef& def : item.definitions) {
                walk_headings(def.children, depth + 1, gfm, state);
              }
            }
          } else if constexpr (std::is_same_v<T, ast::Figure>) {
            if (const ast::FigureTarget* target = node.target.get()) {
              if (const auto* quote = std::get_if<ast::BlockQuote>(target)) {
                walk_headings(quote->children, depth + 1, gfm, state);
              } else if (const auto* table = std::get_if<ast::Table>(target)) {
                walk_table_cells(*table, depth, state);
              }
            }
          } else if constexpr (std::is_same_v<T, ast::BlockExtension>) {
            // The fallback is copied into a one-element list because the walk takes lists. The
            // copy may die afterwards, since the state keeps only strings.
            if (const ast::BlockNode* fallback = node.fallback.get()) {
              ast::BlockList one;
              one.push_back(*fallback);
              walk_headings(one, depth + 1, gfm, state);
            }
          }
        },
        block.as_variant());
  }
}

// For example, "  a \n\n b" gives "a b": the middle line has no visible character and adds no
// space. A final newline leaves an empty last line, which is dropped likewise.
std::string flatten_heading_text(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t newline = text.find('\n', start);
    std::string_view line =
        text.substr(start, newline == std::string_view::npos ? newline : newline - start);
    const std::size_t first = line.find_first_not_of(" \t\n\r");
    // A line holding only marks and blanks takes this branch too, so its marks are kept where the
    // plain branch would drop the line.
    if (INLINE_CARRIER_PREFIX && !inline_marker_ranges(line).empty()) {
      // Inline carrier marks stay with the text; only visible padding goes.
      if (!out.empty()) out += ' ';
      out += marked_padding(line, PaddingClass::SpaceTabOrReturn).core;
    } else if (first != std::string_view::npos) {
      const std::size_t last = line.find_last_not_of(" \t\n\r");
      if (!out.empty()) out += ' ';
      out.append(line.substr(first, last + 1 - first));
    }
    if (newline == std::string_view::npos) break;
    start = newline + 1;
  }
  return out;
}

}  // namespace tovel::render_markdown
