/*
 * Numbers the footnotes of a document in reading order and renders the links back from each note
 * to its references. The block and inline walks call each other over the tree and share one
 * collector, whose entry list grows as notes are met; a note's number is its position there plus
 * one. Numbers, and ids if asked for, are written into the tree during the walk, so collection has
 * to run before anything reads them. The document's own blocks are walked first, then the bodies
 * of the notes that were reached, which may add further entries.
 */
#include "render/footnotes.h"

#include <fmt/format.h>

#include <type_traits>
#include <utility>
#include <variant>

#include "model/label_key.h"
#include "render/escape.h"

namespace tovel::render {

namespace {

void walk_blocks(ast::BlockList& blocks, FootnoteCollector& collector) {
  for (ast::BlockNode& block : blocks) collect_footnotes_block(block, collector);
}

void walk_inlines(ast::InlineList& inlines, FootnoteCollector& collector) {
  collect_footnotes_inline_scoped(inlines, collector, false);
}

// The walk order fixes the numbers: the caption comes first, then the cells row by row, each
// cell's inline content before its blocks.
void walk_table(ast::Table& table, FootnoteCollector& collector) {
  if (table.caption) walk_inlines(*table.caption, collector);
  for (ast::TableRow& row : table.rows) {
    for (ast::TableCell& cell : row.cells) {
      walk_inlines(cell.children, collector);
      if (cell.blocks) walk_blocks(*cell.blocks, collector);
    }
  }
}

// The id a reference carries: its own id when the author gave one.
const std::string* own_id(const ast::Footnote& note) {
  if (note.attrs && note.attrs->id) return &*note.attrs->id;
  return nullptr;
}

void inline_note(ast::Footnote& note, FootnoteCollector& collector) {
  // Read before the entry is appended, so with two entries collected this note becomes 3 and its
  // generated id "fnref3".
  const std::uint64_t n = collector.entries.size() + 1;
  std::string id = own_id(note) != nullptr ? *own_id(note) : fmt::format("fnref{}", n);
  note.number = n;
  if (collector.store_ids) note.ref_id = id;
  FootnoteEntry entry;
  entry.backrefs.push_back(std::move(id));
  // The entry gets the note's text but no label, so the loop over bodies in collect_footnotes
  // skips it, and notes nested in an inline note are not numbered.
  entry.inline_ = *note.inline_;
  collector.entries.push_back(std::move(entry));
}

void note_reference(ast::Footnote& note, FootnoteCollector& collector) {
  // Cleared first, so that each early return below leaves the reference without a number, even if
  // an earlier pass had given it one.
  note.number.reset();
  if (!note.label) return;
  const std::string_view label = *note.label;
  if (label.find_first_of("\r\n") != std::string_view::npos) return;
  std::string key = label_key(label);
  const auto defined = collector.labels.find(key);
  // A reference without a definition creates no entry and uses up no number.
  if (defined == collector.labels.end()) return;

  std::size_t index = 0;
  if (const auto known = collector.numbers.find(key); known != collector.numbers.end()) {
    index = known->second;
  } else {
    index = collector.entries.size();
    FootnoteEntry entry;
    // The definition's spelling is stored, not the reference's: the body is later looked up by
    // this exact text, while the two may agree only in their keys.
    entry.label = defined->second;
    collector.entries.push_back(std::move(entry));
    collector.numbers.emplace(key, index);
  }
  const std::uint64_t number = index + 1;
  // References with an author's id are counted too. If the first reference to note 2 has its own
  // id, the next generated one is "fnref2-2", not "fnref2". The key can be moved from because
  // nothing below uses it.
  const std::uint64_t count = ++collector.counts[std::move(key)];
  std::string id;
  if (own_id(note) != nullptr) {
    id = *own_id(note);
  } else if (count == 1) {
    id = fmt::format("fnref{}", number);
  } else {
    id = fmt::format("fnref{}-{}", number, count);
  }
  note.number = number;
  if (collector.store_ids) note.ref_id = id;
  // The entry receives the id even when store_ids is off; that switch affects just the ids kept in
  // the tree.
  collector.entries[index].backrefs.push_back(std::move(id));
}

}  // namespace

std::vector<FootnoteEntry> collect_footnotes(ast::Document& document, bool store_ids) {
  FootnoteCollector collector;
  collector.store_ids = store_ids;
  // The body map is in key order, so of two labels with one key the first byte-wise wins.
  for (const auto& [label, body] : document.footnotes) {
    collector.labels.try_emplace(label_key(label), label);
  }
  walk_blocks(document.children, collector);
  // Entries appended while a body is walked are walked in their turn.
  for (std::size_t i = 0; i < collector.entries.size(); ++i) {
    // Entries are reached by index because walking a body can append to the vector and move its
    // elements; a reference or iterator held across the walk would dangle.
    if (!collector.entries[i].label) continue;
    const auto body = document.footnotes.find(*collector.entries[i].label);
    // Each key has one entry, so a body is walked once and notes that refer to each other still
    // end: if note 1 cites note 2 and note 2 cites note 1, the second citation just adds a back
    // reference to entry 1.
    if (body != document.footnotes.end()) walk_blocks(body->second, collector);
  }
  // The list is a member of a local, which a plain return would copy, so the move is spelled out.
  return std::move(collector.entries);
}

void collect_footnotes_block(ast::BlockNode& block, FootnoteCollector& collector) {
  std::visit(
      [&](auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::Heading> || std::is_same_v<T, ast::Paragraph>) {
          walk_inlines(node.children, collector);
        } else if constexpr (std::is_same_v<T, ast::List>) {
          for (ast::ListItem& item : node.items) walk_blocks(item.children, collector);
        } else if constexpr (std::is_same_v<T, ast::BlockQuote> || std::is_same_v<T, ast::Div> ||
                             std::is_same_v<T, ast::Section> || std::is_same_v<T, ast::LineBlock>) {
          walk_blocks(node.children, collector);
        } else if constexpr (std::is_same_v<T, ast::Table>) {
          walk_table(node, collector);
        } else if constexpr (std::is_same_v<T, ast::Admonition> ||
                             std::is_same_v<T, ast::Directive> ||
                             std::is_same_v<T, ast::ExtensionContainer>) {
          if (node.title) walk_inlines(*node.title, collector);
          walk_blocks(node.children, collector);
        } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
          for (ast::DefinitionItem& item : node.items) {
            for (ast::DefinitionTerm& term : item.terms) walk_inlines(term.children, collector);
            for (ast::DefinitionDef& def : item.definitions) walk_blocks(def.children, collector);
          }
        } else if constexpr (std::is_same_v<T, ast::Figure>) {
          // A figure's caption is numbered before its target, while a figure group's caption comes
          // after its children. Swapping either order would renumber the notes. Targets other than
          // quotes, tables and paragraphs are not searched.
          walk_inlines(node.caption, collector);
          ast::FigureTarget& target = *node.target;
          if (auto* quote = std::get_if<ast::BlockQuote>(&target)) {
            walk_blocks(quote->children, collector);
          } else if (auto* table = std::get_if<ast::Table>(&target)) {
            walk_table(*table, collector);
          } else if (auto* paragraph = std::get_if<ast::Paragraph>(&target)) {
            walk_inlines(paragraph->children, collector);
          }
        } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
          walk_blocks(node.children, collector);
          if (node.caption) walk_inlines(*node.caption, collector);
        }
        // Every other kind holds no note that is numbered.
      },
      block.as_variant());
}

void collect_footnotes_inline_scoped(ast::InlineList& inlines, FootnoteCollector& collector,
                                     bool scoped) {
  for (ast::InlineNode& inline_node : inlines) {
    std::visit(
        [&](auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, ast::Emphasis> || std::is_same_v<T, ast::Span> ||
                        std::is_same_v<T, ast::CriticInsert> ||
                        std::is_same_v<T, ast::CriticDelete>) {
            collect_footnotes_inline_scoped(node.children, collector, scoped);
          } else if constexpr (std::is_same_v<T, ast::CriticSubstitute>) {
            // Both sides of a substitution are numbered, the old text first, just as deleted text
            // is numbered along with inserted text.
            collect_footnotes_inline_scoped(node.old, collector, scoped);
            collect_footnotes_inline_scoped(node.new_, collector, scoped);
          } else if constexpr (std::is_same_v<T, ast::Ruby>) {
            for (ast::RubyPair& pair : node.pairs) {
              collect_footnotes_inline_scoped(pair.base, collector, scoped);
              collect_footnotes_inline_scoped(pair.annotation, collector, scoped);
            }
          } else if constexpr (std::is_same_v<T, ast::CitationGroup>) {
            // A citation's suffix is not searched.
            for (ast::Citation& citation : node.items) {
              if (citation.prefix)
                collect_footnotes_inline_scoped(*citation.prefix, collector, scoped);
              if (citation.locator) {
                collect_footnotes_inline_scoped(*citation.locator, collector, scoped);
              }
            }
          } else if constexpr (std::is_same_v<T, ast::InlineExtension>) {
            collect_footnotes_inline_scoped(node.content, collector, scoped);
          } else if constexpr (std::is_same_v<T, ast::Link>) {
            // A reference that did not resolve keeps its label and no destination; notes in
            // its text belong to no reference the reader can follow.
            const bool unresolved = node.ref && node.href.empty();
            // Once set, the flag holds for everything deeper, so a resolved link nested inside an
            // unresolved one does not start numbering again.
            collect_footnotes_inline_scoped(node.children, collector, scoped || unresolved);
          } else if constexpr (std::is_same_v<T, ast::Footnote>) {
            if (scoped) {
              // Values from an earlier pass are cleared, so that a note in such a link cannot show
              // a number or id that has no entry.
              node.number.reset();
              node.ref_id = std::nullopt;
            } else if (node.inline_) {
              inline_note(node, collector);
            } else {
              note_reference(node, collector);
            }
          }
        },
        inline_node.as_variant());
  }
}

std::string render_backlinks(const std::vector<std::string>& backrefs, const Options& options) {
  std::string_view label = "Back to reference";
  if (const auto it = options.labels.find("footnoteBacklink"); it != options.labels.end()) {
    label = it->second;
  }
  // A single reference gets a plain arrow without a numeral, and a note with no references gets no
  // markup at all.
  if (backrefs.size() <= 1) {
    if (backrefs.empty()) return {};
    return fmt::format(R"(<a href="#{}" role="doc-backlink" aria-label="{}">↩</a>)",
                       escape_attr(backrefs.front()), escape_attr(label));
  }
  std::string out;
  for (std::size_t k = 1; k <= backrefs.size(); ++k) {
    if (k > 1) out.push_back(' ');
    // With three references, the second link shows a raised 2 and is announced as "Back to
    // reference 2" under the default label, so that the links can be told apart. Ids and labels
    // can come from the author or the options, hence the escaping.
    out +=
        fmt::format(R"(<a href="#{}" role="doc-backlink" aria-label="{}">↩<sup>{}</sup></a>)",
                    escape_attr(backrefs[k - 1]), escape_attr(fmt::format("{} {}", label, k)), k);
  }
  return out;
}

}  // namespace tovel::render
