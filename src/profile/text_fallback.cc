/*
 * Turns document nodes into plain text and removes nodes that hold nothing. The text half visits a
 * block by its type, and the helpers for the single kinds call back into that visitor for their
 * children, so a whole subtree flattens into one string; inlines go the same way through an
 * appending visitor. The clean-up half works in place and from the inside out: it first cleans
 * what a node holds, then judges whether the node itself is empty, so an emptied child can take
 * its parent with it. No state is shared between calls; the text half only reads the nodes and
 * hands the typography mode down the recursion.
 */
#include "profile/text_fallback.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <utility>
#include <variant>

namespace tovel::profile {
namespace {

// Declared ahead because the list version and the single-node version call each other.
void append_inline_text(std::string& out, const ast::InlineNode& node, Typography typography);

void append_inlines_text(std::string& out, std::span<const ast::InlineNode> inlines,
                         Typography typography) {
  for (const ast::InlineNode& node : inlines) append_inline_text(out, node, typography);
}

// Appends to the caller's string rather than returning one, so a deeply nested inline adds its
// pieces to a single buffer in document order. Nothing is put between neighbours; the spaces and
// breaks come from the nodes themselves.
void append_inline_text(std::string& out, const ast::InlineNode& inline_node,
                        Typography typography) {
  std::visit(
      [&](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::Text> || std::is_same_v<T, ast::EscapedText> ||
                      std::is_same_v<T, ast::Code>) {
          out += node.value;
        } else if constexpr (std::is_same_v<T, ast::LiteralInline> ||
                             std::is_same_v<T, ast::Math> || std::is_same_v<T, ast::RawInline>) {
          out += node.content;
        } else if constexpr (std::is_same_v<T, ast::SmartPunctuation>) {
          // The mode and the kind of punctuation together decide between the characters the author
          // typed and the typographic glyph, so text made from a refused node follows the same
          // typography setting that was passed in for the document.
          const bool as_typed = keeps_typed_spelling(typography, node.kind);
          out += as_typed ? std::string_view(node.value) : ast::smart_punctuation_glyph(node);
        } else if constexpr (std::is_same_v<T, ast::Emphasis> || std::is_same_v<T, ast::Link> ||
                             std::is_same_v<T, ast::Span> || std::is_same_v<T, ast::CriticInsert> ||
                             std::is_same_v<T, ast::CriticDelete>) {
          append_inlines_text(out, node.children, typography);
        } else if constexpr (std::is_same_v<T, ast::InlineExtension>) {
          append_inlines_text(out, node.content, typography);
        } else if constexpr (std::is_same_v<T, ast::CriticSubstitute>) {
          // Both sides are kept, old before new, with nothing between them: replacing "cat" by
          // "dog" gives "catdog".
          append_inlines_text(out, node.old, typography);
          append_inlines_text(out, node.new_, typography);
        } else if constexpr (std::is_same_v<T, ast::Image>) {
          out += image_text(node);
        } else if constexpr (std::is_same_v<T, ast::Ruby>) {
          // Each annotation follows its own base in parentheses, so the pairs (A, x) and (B, y)
          // give "A(x)B(y)". The parentheses are written even when the annotation has no text.
          for (const ast::RubyPair& pair : node.pairs) {
            append_inlines_text(out, pair.base, typography);
            out += '(';
            append_inlines_text(out, pair.annotation, typography);
            out += ')';
          }
        } else if constexpr (std::is_same_v<T, ast::Symbol>) {
          out += ':';
          out += node.name;
          out += ':';
        } else if constexpr (std::is_same_v<T, ast::AutoLink>) {
          out += node.href;
        } else if constexpr (std::is_same_v<T, ast::CrossRef>) {
          out += node.target;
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
        } else if constexpr (std::is_same_v<T, ast::Footnote>) {
          // A note written in place gives its own words, because they exist nowhere else in the
          // document. A reference gives its marker instead, "[^n]" for the label "n", and does not
          // pull in the body of the note.
          if (node.inline_) {
            append_inlines_text(out, *node.inline_, typography);
          } else {
            out += "[^";
            if (node.label) out += *node.label;
            out += ']';
          }
        } else if constexpr (std::is_same_v<T, ast::NonBreakingSpace>) {
          out += "\u00A0";
        } else if constexpr (std::is_same_v<T, ast::SoftBreak> ||
                             std::is_same_v<T, ast::CellWrap>) {
          // Both stand between two pieces of text on what reads as one line, so without the space
          // the words on either side would run together.
          out += ' ';
        } else if constexpr (std::is_same_v<T, ast::HardBreak>) {
          // Kept as a line feed, which text_with_breaks turns back into a hard break when the text
          // becomes inlines again.
          out += '\n';
        } else if constexpr (std::is_same_v<T, ast::CaptionNumber> ||
                             std::is_same_v<T, ast::CriticComment> ||
                             std::is_same_v<T, ast::Comment>) {
          // Numbers are generated and comments are not for the reader.
        } else {
          // The condition depends on T, so it fails only when this branch is instantiated. A new
          // inline kind added to the variant therefore stops the build until it is given a text
          // here.
          static_assert(sizeof(T) == 0, "every inline kind has a fallback text");
        }
      },
      inline_node.as_variant());
}

// Puts the separator between pieces only, never before the first or after the last. Empty pieces
// count as pieces, so a caller that wants no doubled separators must drop them beforehand, as
// nonempty_block_texts does.
std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += separator;
    out += pieces[i];
  }
  return out;
}

// Blocks without text are left out here, so that joining the result makes no doubled separators:
// the texts "a", "" and "b" come back as two entries.
std::vector<std::string> nonempty_block_texts(std::span<const ast::BlockNode> blocks,
                                              Typography typography) {
  std::vector<std::string> texts;
  for (const ast::BlockNode& block : blocks) {
    std::string text = extract_block_text(block, typography);
    if (!text.empty()) texts.push_back(std::move(text));
  }
  return texts;
}

// Content with a line feed gets a fence on lines of its own, other content single backticks: "x"
// becomes "`x`". The delimiters are there even for empty content, so the text of a code block is
// never empty.
std::string code_text(const ast::CodeBlock& code) {
  if (code.content.find('\n') != std::string::npos) return "```\n" + code.content + "\n```";
  return "`" + code.content + "`";
}

std::string quote_text(const ast::BlockQuote& quote, Typography typography) {
  std::vector<std::string> lines = nonempty_block_texts(quote.children, typography);
  // The mark goes once in front of each child's text. A quote within a quote collects one mark per
  // level, so the paragraph "a" two levels deep gives "> > a".
  for (std::string& line : lines) line.insert(0, "> ");
  return joined(lines, "\n");
}

std::string table_text(const ast::Table& table, Typography typography) {
  std::vector<std::string> lines;
  lines.reserve(table.rows.size());
  // Every row gives a line, even one whose cells are all empty, so the lines match the rows of the
  // table. Empty cells keep their place between the bars: "a", "" and "c" give "a |  | c".
  for (const ast::TableRow& row : table.rows)
    lines.push_back(joined(row_text(row, typography), " | "));
  return joined(lines, "\n");
}

std::string list_text(const ast::List& list, Typography typography) {
  std::vector<std::string> lines;
  // Numbering begins at the list's own start value, or at 1 when it has none.
  std::uint64_t number = list.start.value_or(1);
  for (const ast::ListItem& item : list.items) {
    std::string text = block_children_join(item.children, typography);
    // Skipped before the counter moves, so an item without text uses up no number. A list starting
    // at 3 with the items "a", "" and "b" gives "3. a" and "4. b".
    if (text.empty()) continue;
    lines.push_back(list.ordered ? fmt::format("{}. {}", number++, text) : "- " + text);
  }
  return joined(lines, "\n");
}

// Terms stand on bare lines and each definition below them gets a "- ", which is what tells the
// two apart in the flat text. Terms and definitions without text give no line.
std::string definition_list_text(const ast::DefinitionList& list, Typography typography) {
  std::vector<std::string> lines;
  for (const ast::DefinitionItem& item : list.items) {
    for (const ast::DefinitionTerm& term : item.terms) {
      std::string text = extract_inlines_text(term.children, typography);
      if (!text.empty()) lines.push_back(std::move(text));
    }
    for (const ast::DefinitionDef& definition : item.definitions) {
      std::string text = block_children_join(definition.children, typography);
      if (!text.empty()) lines.push_back("- " + text);
    }
  }
  return joined(lines, "\n");
}

std::string figure_text(const ast::Figure& figure, Typography typography) {
  // The last branch passes the node to code_text, which takes only a code block, so a new kind of
  // figure target would not compile until it gets a branch of its own. The target must be set, as
  // it is dereferenced here.
  std::string target = std::visit(
      [&](const auto& node) -> std::string {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::Image>)
          return image_text(node);
        else if constexpr (std::is_same_v<T, ast::Paragraph>)
          return extract_inlines_text(node.children, typography);
        else if constexpr (std::is_same_v<T, ast::BlockQuote>)
          return quote_text(node, typography);
        else if constexpr (std::is_same_v<T, ast::Table>)
          return table_text(node, typography);
        else
          return code_text(node);
      },
      *figure.target);
  std::string caption = extract_inlines_text(figure.caption, typography);
  // Returned before the joining space is added, so a figure whose target has no text does not
  // begin with a blank.
  if (target.empty()) return caption;
  if (!caption.empty()) {
    target += ' ';
    target += caption;
  }
  return target;
}

std::string raw_text(const ast::RawBlock& raw) {
  // Markup the engine rendered holds none of the author's words.
  if (raw.origin != ast::RawOrigin::Author) return {};
  const std::string& content = raw.content;
  // Drop one final line feed, unless the content is nothing but line feeds.
  const bool only_line_feeds =
      std::all_of(content.begin(), content.end(), [](char c) { return c == '\n'; });
  // Takes off one line feed at most: "a\n" gives "a" and "a\n\n" gives "a\n", while "\n" alone
  // comes back unchanged.
  if (!only_line_feeds && content.ends_with('\n')) return content.substr(0, content.size() - 1);
  return content;
}

// ---------------------------------------------------------------------------------------------
// Clean-up.

bool all_inlines_empty(std::span<const ast::InlineNode> inlines) {
  // An empty list counts as empty too, since all_of is true when there is nothing to test. The
  // test goes down through is_empty_inline, so nested wrappers around nothing are also found.
  return std::all_of(inlines.begin(), inlines.end(),
                     [](const ast::InlineNode& node) { return is_empty_inline(node); });
}

template <class Container>
bool titled_container_empty(const Container& node) {
  // A label alone keeps the container, even with no children. A title that is present but holds
  // only empty inlines counts the same as no title.
  return node.children.empty() && !node.label && (!node.title || all_inlines_empty(*node.title));
}

// Whether the clean-up removes a block whose inside it has already cleaned.
bool is_empty_block(const ast::BlockNode& block) {
  // Mostly looks one level deep, at whether the list of children, items or rows is empty. That is
  // enough only because cleanup_inside has already removed the empty ones, so calling this on an
  // uncleaned block can answer false for a quote that holds nothing but an empty paragraph.
  return std::visit(
      [](const auto& node) -> bool {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::Heading> || std::is_same_v<T, ast::Paragraph>) {
          return all_inlines_empty(node.children);
        } else if constexpr (std::is_same_v<T, ast::CodeBlock> ||
                             std::is_same_v<T, ast::RawBlock> || std::is_same_v<T, ast::Comment>) {
          return node.content.empty();
        } else if constexpr (std::is_same_v<T, ast::BlockQuote> ||
                             std::is_same_v<T, ast::Section> || std::is_same_v<T, ast::LineBlock> ||
                             std::is_same_v<T, ast::ExtensionContainer>) {
          return node.children.empty();
        } else if constexpr (std::is_same_v<T, ast::List> ||
                             std::is_same_v<T, ast::DefinitionList>) {
          return node.items.empty();
        } else if constexpr (std::is_same_v<T, ast::Table>) {
          return node.rows.empty();
        } else if constexpr (std::is_same_v<T, ast::Div>) {
          return node.children.empty() && !node.label;
        } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
          return node.children.empty() && !node.caption;
        } else if constexpr (std::is_same_v<T, ast::Admonition>) {
          return titled_container_empty(node);
        } else if constexpr (std::is_same_v<T, ast::Directive>) {
          // Generated content (a table of contents, an index) is filled in later.
          return titled_container_empty(node) && !ast::is_generated_content_kind(node.kind);
        } else if constexpr (std::is_same_v<T, ast::BlockExtension>) {
          // The extension has no content of its own to test here, so its fallback block decides;
          // the fallback must be set.
          return is_empty_block(*node.fallback);
        } else {
          // Figures, images, thematic breaks and the abbreviation, link reference and citation
          // definitions are never removed. Unlike the text visitors, this one has no compile-time
          // check: a new block kind lands here silently and is kept.
          return false;
        }
      },
      block.as_variant());
}

// Cleans what the block holds but never removes the block itself; cleanup_blocks decides that
// afterwards. The two call each other, one step down the tree at a time.
void cleanup_inside(ast::BlockNode& block) {
  std::visit(
      [](auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::Heading> || std::is_same_v<T, ast::Paragraph>) {
          cleanup_inlines(node.children);
        } else if constexpr (std::is_same_v<T, ast::Figure>) {
          cleanup_inlines(node.caption);
        } else if constexpr (std::is_same_v<T, ast::List>) {
          for (ast::ListItem& item : node.items) cleanup_blocks(item.children);
          // Must follow the cleaning of the items, which is what empties them. Once the last item
          // is gone, is_empty_block sees a list without items and the list goes as well.
          std::erase_if(node.items,
                        [](const ast::ListItem& item) { return item.children.empty(); });
        } else if constexpr (std::is_same_v<T, ast::Table>) {
          // Cells are emptied but neither they nor their rows are erased, so every row keeps its
          // number of cells and the columns stay aligned.
          for (ast::TableRow& row : node.rows) {
            for (ast::TableCell& cell : row.cells) {
              cleanup_inlines(cell.children);
              if (cell.blocks) cleanup_blocks(*cell.blocks);
            }
          }
          if (node.caption) cleanup_inlines(*node.caption);
        } else if constexpr (std::is_same_v<T, ast::Admonition> ||
                             std::is_same_v<T, ast::Directive>) {
          if (node.title) cleanup_inlines(*node.title);
          cleanup_blocks(node.children);
        } else if constexpr (std::is_same_v<T, ast::BlockQuote> || std::is_same_v<T, ast::Div> ||
                             std::is_same_v<T, ast::LineBlock> ||
                             std::is_same_v<T, ast::ExtensionContainer>) {
          cleanup_blocks(node.children);
        } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
          if (node.caption) cleanup_inlines(*node.caption);
          cleanup_blocks(node.children);
        } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
          for (ast::DefinitionItem& item : node.items) {
            for (ast::DefinitionDef& definition : item.definitions) {
              cleanup_blocks(definition.children);
            }
          }
        }
        // Sections and every other kind are left as they are inside.
      },
      block.as_variant());
}

// The inline counterpart of cleanup_inside: it cleans the lists a node holds and leaves the node
// in place for cleanup_inlines to judge. Kinds without inlines of their own are not touched.
void cleanup_inline_inside(ast::InlineNode& inline_node) {
  std::visit(
      [](auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::Emphasis> || std::is_same_v<T, ast::Span> ||
                      std::is_same_v<T, ast::Link> || std::is_same_v<T, ast::CriticInsert> ||
                      std::is_same_v<T, ast::CriticDelete>) {
          cleanup_inlines(node.children);
        } else if constexpr (std::is_same_v<T, ast::CriticSubstitute>) {
          cleanup_inlines(node.old);
          cleanup_inlines(node.new_);
        } else if constexpr (std::is_same_v<T, ast::InlineExtension>) {
          cleanup_inlines(node.content);
        } else if constexpr (std::is_same_v<T, ast::Footnote>) {
          if (node.inline_) cleanup_inlines(*node.inline_);
        } else if constexpr (std::is_same_v<T, ast::Ruby>) {
          for (ast::RubyPair& pair : node.pairs) {
            cleanup_inlines(pair.base);
            cleanup_inlines(pair.annotation);
            // A ruby pair always has a base to annotate.
            if (pair.base.empty()) pair.base.push_back(ast::Text{});
          }
        }
      },
      inline_node.as_variant());
}

}  // namespace

std::string extract_inline_text(const ast::InlineNode& node, Typography typography) {
  std::string out;
  append_inline_text(out, node, typography);
  return out;
}

std::string extract_inlines_text(std::span<const ast::InlineNode> inlines,
                                 Typography typography) {
  std::string out;
  append_inlines_text(out, inlines, typography);
  return out;
}

// An empty result means that the block has nothing to say in text, and the joining helpers leave
// such blocks out. This is also the way back for the helpers above: they call it for each child
// block.
std::string extract_block_text(const ast::BlockNode& block, Typography typography) {
  return std::visit(
      [&](const auto& node) -> std::string {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::Heading>) {
          // Spelled as in the source, so level 2 with the text "Title" gives "## Title". The marks
          // and the space are written even when the heading has no words, so this text is not
          // empty as long as the heading is there.
          return std::string(node.level, '#') + ' ' +
                 extract_inlines_text(node.children, typography);
        } else if constexpr (std::is_same_v<T, ast::Paragraph>) {
          return extract_inlines_text(node.children, typography);
        } else if constexpr (std::is_same_v<T, ast::CodeBlock>) {
          return code_text(node);
        } else if constexpr (std::is_same_v<T, ast::List>) {
          return list_text(node, typography);
        } else if constexpr (std::is_same_v<T, ast::BlockQuote>) {
          return quote_text(node, typography);
        } else if constexpr (std::is_same_v<T, ast::Table>) {
          return table_text(node, typography);
        } else if constexpr (std::is_same_v<T, ast::Admonition> ||
                             std::is_same_v<T, ast::Directive> ||
                             std::is_same_v<T, ast::ExtensionContainer> ||
                             std::is_same_v<T, ast::Div> || std::is_same_v<T, ast::Section> ||
                             std::is_same_v<T, ast::LineBlock>) {
          return block_children_join(node.children, typography);
        } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
          return definition_list_text(node, typography);
        } else if constexpr (std::is_same_v<T, ast::Figure>) {
          return figure_text(node, typography);
        } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
          // The children come first and the caption last, each on its own line. The caption joins
          // the list only if it has text, so no trailing line feed is left.
          std::vector<std::string> parts = nonempty_block_texts(node.children, typography);
          if (node.caption) {
            std::string caption = extract_inlines_text(*node.caption, typography);
            if (!caption.empty()) parts.push_back(std::move(caption));
          }
          return joined(parts, "\n");
        } else if constexpr (std::is_same_v<T, ast::AbbreviationDef>) {
          return node.expansion;
        } else if constexpr (std::is_same_v<T, ast::LinkReferenceDefinition> ||
                             std::is_same_v<T, ast::CitationDefinition> ||
                             std::is_same_v<T, ast::Comment>) {
          // These carry nothing to read at the place where they stand, so they yield the empty
          // string, unlike an abbreviation definition, which gives its expansion.
          return {};
        } else if constexpr (std::is_same_v<T, ast::RawBlock>) {
          return raw_text(node);
        } else if constexpr (std::is_same_v<T, ast::BlockExtension>) {
          return extract_block_text(*node.fallback, typography);
        } else if constexpr (std::is_same_v<T, ast::Image>) {
          return image_text(node);
        } else if constexpr (std::is_same_v<T, ast::ThematicBreak>) {
          return "---";
        } else {
          // As for inlines, a block kind without a branch stops the build here instead of losing
          // its text at run time.
          static_assert(sizeof(T) == 0, "every block kind has a fallback text");
        }
      },
      block.as_variant());
}

// Flattens the blocks onto one run of text with single spaces between them, which lets a list item
// or a definition with several paragraphs follow a single marker: "a" and "b" give "a b". Line
// feeds inside a child's text are kept.
std::string block_children_join(std::span<const ast::BlockNode> blocks, Typography typography) {
  return joined(nonempty_block_texts(blocks, typography), " ");
}

// Keeps an entry for each cell, empty or not, so entry i is the text of cell i. Dropping the empty
// ones would shift later texts into the wrong column.
std::vector<std::string> row_text(const ast::TableRow& row, Typography typography) {
  std::vector<std::string> cells;
  cells.reserve(row.cells.size());
  for (const ast::TableCell& cell : row.cells) {
    cells.push_back(extract_inlines_text(cell.children, typography));
  }
  return cells;
}

// Never empty: the alternative text "cat" gives "[img: cat]", and an image without one still
// leaves "[img]" to show that something stood there.
std::string image_text(const ast::Image& image) {
  if (image.rare->alt.empty()) return "[img]";
  return "[img: " + image.rare->alt + "]";
}

// Splits at line feeds and puts a hard break in place of each one, with no empty text nodes around
// them: "a\n\nb" gives text, break, break, text. A line feed at the end leaves a break as the last
// node. Empty input gives an empty list.
ast::InlineList text_with_breaks(std::string_view text) {
  ast::InlineList out;
  if (text.empty()) return out;
  std::size_t start = 0;
  while (true) {
    const std::size_t line_feed = text.find('\n', start);
    // On the last piece line_feed is npos, and the large count that results is cut to what remains
    // by substr. After a final line feed start equals the size, which substr allows and answers
    // with an empty piece.
    const std::string_view piece = text.substr(start, line_feed - start);
    if (!piece.empty()) out.push_back(ast::Text{.value = std::string(piece)});
    if (line_feed == std::string_view::npos) break;
    out.push_back(ast::HardBreak{});
    start = line_feed + 1;
  }
  return out;
}

// An extension carrier that holds no blocks before the clean-up is a placeholder its
// extension fills when it renders (a reference list, a table of contents): links elsewhere in
// the document point into it, so it stays. One emptied by the clean-up goes like any other.
bool is_render_time_carrier(const ast::BlockNode& block) {
  const auto* carrier = std::get_if<ast::ExtensionContainer>(&block.as_variant());
  return carrier != nullptr && carrier->children.empty();
}

// Compacts the list in one pass: kept is the next free slot and never passes i, so a surviving
// block moves only towards the front and the order holds. With a, an empty block and b, the third
// is moved to slot 1 and the last slot is erased.
void cleanup_blocks(ast::BlockList& blocks) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // Must be asked before the inside is cleaned. Afterwards a carrier that was empty from the
    // start looks the same as one the clean-up has just emptied, and only the first may stay.
    const bool placeholder = is_render_time_carrier(blocks[i]);
    cleanup_inside(blocks[i]);
    if (!placeholder && is_empty_block(blocks[i])) continue;
    // The index check avoids moving a block onto itself while nothing has been dropped yet.
    if (kept != i) blocks[kept] = std::move(blocks[i]);
    ++kept;
  }
  // The slots from kept onwards hold dropped or moved-from blocks, so they have to go before
  // anyone reads the list.
  blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(kept), blocks.end());
}

// Works like cleanup_blocks, without the exception for placeholders. Because the inside goes
// first, removal spreads outwards: an emphasis holding only a link around an empty text loses the
// link and is then dropped itself.
void cleanup_inlines(ast::InlineList& inlines) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < inlines.size(); ++i) {
    cleanup_inline_inside(inlines[i]);
    if (is_empty_inline(inlines[i])) continue;
    if (kept != i) inlines[kept] = std::move(inlines[i]);
    ++kept;
  }
  inlines.erase(inlines.begin() + static_cast<std::ptrdiff_t>(kept), inlines.end());
}

// Looks all the way down by itself, so unlike is_empty_block its answer for wrappers does not
// depend on an earlier clean-up. A substitution is empty only when both of its sides are.
bool is_empty_inline(const ast::InlineNode& inline_node) {
  return std::visit(
      [](const auto& node) -> bool {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::Text> || std::is_same_v<T, ast::EscapedText> ||
                      std::is_same_v<T, ast::Code>) {
          return node.value.empty();
        } else if constexpr (std::is_same_v<T, ast::LiteralInline> ||
                             std::is_same_v<T, ast::Math> || std::is_same_v<T, ast::RawInline>) {
          return node.content.empty();
        } else if constexpr (std::is_same_v<T, ast::Emphasis> || std::is_same_v<T, ast::Span> ||
                             std::is_same_v<T, ast::Link> || std::is_same_v<T, ast::CriticInsert> ||
                             std::is_same_v<T, ast::CriticDelete>) {
          return all_inlines_empty(node.children);
        } else if constexpr (std::is_same_v<T, ast::InlineExtension>) {
          return all_inlines_empty(node.content);
        } else if constexpr (std::is_same_v<T, ast::Footnote>) {
          // A reference stands for its note, whatever the note holds.
          return node.inline_ && all_inlines_empty(*node.inline_);
        } else if constexpr (std::is_same_v<T, ast::CriticSubstitute>) {
          return all_inlines_empty(node.old) && all_inlines_empty(node.new_);
        } else {
          // Kinds such as breaks, images, ruby, symbols and mentions always count as content, so a
          // paragraph that holds only a hard break survives the clean-up.
          return false;
        }
      },
      inline_node.as_variant());
}

}  // namespace tovel::profile
