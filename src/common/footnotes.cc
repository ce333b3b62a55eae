#include "common/footnotes.h"

#include <fmt/format.h>

#include <optional>
#include <span>
#include <utility>

#include "model/label_key.h"
#include "model/walk.h"
#include "common/escape.h"

namespace tovel::common {

namespace {

// The id a reference carries: its own id when the author gave one.
const std::string* own_id(const ast::Footnote& note) {
  if (note.attrs && note.attrs->id) return &*note.attrs->id;
  return nullptr;
}

void inline_note(ast::Footnote& note, FootnoteCollector& collector) {
  const std::uint64_t n = collector.entries.size() + 1;
  std::string id = own_id(note) != nullptr ? *own_id(note) : fmt::format("fnref{}", n);
  note.number = n;
  if (collector.ref_ids == NoteRefIds::Store) note.ref_id = id;
  FootnoteEntry entry;
  entry.backref_generated.push_back(own_id(note) == nullptr);
  entry.backrefs.push_back(std::move(id));
  entry.inline_ = *note.inline_;
  collector.entries.push_back(std::move(entry));
}

void note_reference(ast::Footnote& note, FootnoteCollector& collector) {
  note.number.reset();
  if (!note.label) return;
  const std::string_view label = *note.label;
  if (label.find_first_of("\r\n") != std::string_view::npos) return;
  std::string key = label_key(label);
  const auto defined = collector.labels.find(key);
  if (defined == collector.labels.end()) return;

  std::size_t index = 0;
  if (const auto known = collector.numbers.find(key); known != collector.numbers.end()) {
    index = known->second;
  } else {
    index = collector.entries.size();
    FootnoteEntry entry;
    entry.label = defined->second;
    collector.entries.push_back(std::move(entry));
    collector.numbers.emplace(key, index);
  }
  const std::uint64_t number = index + 1;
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
  if (collector.ref_ids == NoteRefIds::Store) note.ref_id = id;
  collector.entries[index].backref_generated.push_back(own_id(note) == nullptr);
  collector.entries[index].backrefs.push_back(std::move(id));
}

// A reference that did not resolve keeps its label and no destination.
bool is_unresolved_reference(const ast::Link& link) { return link.rare->ref && link.href.empty(); }

// Numbers one note, or clears it inside a scope where notes are not counted.
void number_note(ast::Footnote& note, FootnoteCollector& collector, bool scoped) {
  if (scoped) {
    note.number.reset();
    note.ref_id = std::nullopt;
  } else if (note.inline_) {
    inline_note(note, collector);
  } else {
    note_reference(note, collector);
  }
}

// Numbers the notes met by `tree`, in its order. Inside a reference link that did not
// resolve (and everywhere when the walk starts `scoped`), notes are cleared instead: they
// belong to no reference the reader can follow. Citation definitions, block extensions'
// fallbacks, short captions, citations' suffixes and inline notes' own content hold no note
// that is numbered.
void number_notes(walk::MutableTreeWalk& tree, FootnoteCollector& collector, bool scoped) {
  // Unresolved reference links open around the current node, the scope counted as one.
  std::size_t unresolved_links = scoped ? 1 : 0;
  while (const walk::MutableWalkEvent* event = tree.next()) {
    switch (event->step) {
      case walk::Step::Enter:
        if (event->block_as<ast::CitationDefinition>() || event->block_as<ast::BlockExtension>()) {
          tree.skip_children();
        } else if (const ast::Link* link = event->inline_as<ast::Link>()) {
          if (is_unresolved_reference(*link)) ++unresolved_links;
        } else if (ast::Footnote* note = event->inline_as<ast::Footnote>()) {
          number_note(*note, collector, unresolved_links != 0);
          tree.skip_children();
        }
        break;
      case walk::Step::Exit:
        if (const ast::Link* link = event->inline_as<ast::Link>()) {
          if (is_unresolved_reference(*link)) --unresolved_links;
        }
        break;
      case walk::Step::EnterList:
        if (event->tag == walk::ListTag::ShortCaption ||
            event->tag == walk::ListTag::CitationSuffix) {
          tree.skip_children();
        }
        break;
      case walk::Step::Leaf:
      case walk::Step::ExitList:
      case walk::Step::PastCeiling:
        break;
    }
  }
}

// The order in which notes are numbered: document order, a figure's caption before its target.
constexpr walk::WalkOptions kNoteOrder{.figure_order = walk::FigureOrder::CaptionsThenTarget};

void number_notes_in(ast::BlockList& blocks, FootnoteCollector& collector) {
  walk::MutableTreeWalk tree(blocks, kNoteOrder);
  number_notes(tree, collector, false);
}

}  // namespace

std::vector<FootnoteEntry> collect_footnotes(ast::Document& document, NoteRefIds ref_ids) {
  FootnoteCollector collector;
  collector.ref_ids = ref_ids;
  // The body map is in key order, so of two labels with one key the first byte-wise wins.
  for (const auto& [label, body] : document.footnotes) {
    collector.labels.try_emplace(label_key(label), label);
  }
  number_notes_in(document.children, collector);
  // Entries appended while a body is walked are walked in their turn.
  for (std::size_t i = 0; i < collector.entries.size(); ++i) {
    if (!collector.entries[i].label) continue;
    const auto body = document.footnotes.find(*collector.entries[i].label);
    if (body != document.footnotes.end()) number_notes_in(body->second, collector);
  }
  return std::move(collector.entries);
}

void collect_footnotes_block(ast::BlockNode& block, FootnoteCollector& collector) {
  walk::MutableTreeWalk tree(std::span<ast::BlockNode>(&block, 1), kNoteOrder);
  number_notes(tree, collector, false);
}

void collect_footnotes_inline_scoped(ast::InlineList& inlines, FootnoteCollector& collector,
                                     bool scoped) {
  walk::MutableTreeWalk tree(inlines, kNoteOrder);
  number_notes(tree, collector, scoped);
}

std::string render_backlinks(const std::vector<std::string>& backrefs, const Options& options) {
  std::string_view label = "Back to reference";
  if (const auto it = options.labels.find("footnoteBacklink"); it != options.labels.end()) {
    label = it->second;
  }
  if (backrefs.size() <= 1) {
    if (backrefs.empty()) return {};
    return fmt::format(R"(<a href="#{}" role="doc-backlink" aria-label="{}">↩</a>)",
                       escape_attr(backrefs.front()), escape_attr(label));
  }
  std::string out;
  for (std::size_t k = 1; k <= backrefs.size(); ++k) {
    if (k > 1) out.push_back(' ');
    out +=
        fmt::format(R"(<a href="#{}" role="doc-backlink" aria-label="{}">↩<sup>{}</sup></a>)",
                    escape_attr(backrefs[k - 1]), escape_attr(fmt::format("{} {}", label, k)), k);
  }
  return out;
}

}  // namespace tovel::common
