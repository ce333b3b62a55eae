#include "import/html/document_passes.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/chars.h"
#include "base/panic.h"
#include "import/inline_runs.h"
#include "model/walk.h"
#include "render/tovel/errors.h"
#include "render/tovel/writer.h"

namespace tovel::html_import {

namespace {

bool is_mark(const ast::Pos& pos) {
  return pos.start_offset != 0 && pos.start_line == 0 && pos.end_line == 0 &&
         pos.start_column == 0 && pos.end_column == 0 && pos.end_offset == 0 && !pos.file;
}

}  // namespace

ast::Pos mark_position(std::size_t mark) {
  ast::Pos pos;
  pos.start_offset = mark;
  return pos;
}

std::size_t mark_number(const ast::OptPos& pos) {
  return pos && is_mark(*pos) ? static_cast<std::size_t>(pos->start_offset) : 0;
}

void take_candidate_marks(ast::BlockList& blocks, std::vector<bool>& flags) {
  walk::MutableTreeWalk tree{std::span<ast::BlockNode>(blocks)};
  while (const walk::MutableWalkEvent* event = tree.next()) {
    if (event->step != walk::Step::Enter) continue;
    // Lone-image paragraphs stand in block lists; headings and tables hold none.
    if (event->block_as<ast::Heading>() != nullptr || event->block_as<ast::Table>() != nullptr) {
      tree.skip_children();
      continue;
    }
    auto* paragraph = event->block_as<ast::Paragraph>();
    if (auto* target = event->record<ast::FigureTarget>()) {
      paragraph = std::get_if<ast::Paragraph>(target);
    }
    if (paragraph == nullptr) continue;
    std::size_t mark = mark_number(paragraph->pos);
    if (mark == 0) continue;
    if (mark <= flags.size()) flags[mark - 1] = true;
    paragraph->pos.reset();
  }
}

namespace {

// The inline list an emphasis or an editorial insert or delete holds, else null.
ast::InlineList* formatting_children(ast::InlineNode& node) {
  if (auto* span = std::get_if<ast::Emphasis>(&node)) return &span->children;
  if (auto* span = std::get_if<ast::CriticInsert>(&node)) return &span->children;
  if (auto* span = std::get_if<ast::CriticDelete>(&node)) return &span->children;
  return nullptr;
}

// Settles the empty code spans of the runs: an empty code span is only spellable where its
// backtick run closes at the end of the block, so one that something other than white space
// follows, or that a forced span or a table row goes on after, is dropped.
struct EmptyCodeSettling {
  Importer& importer;
  std::optional<std::size_t> dropped_code;  // index of the last dropped empty code
  std::vector<std::size_t> emptied;         // one per container emptied by a drop

  enum class Ask : bool { Keep, Drop };

  static bool is_empty_code(const ast::InlineNode& node) {
    const auto* code = std::get_if<ast::Code>(&node);
    return code != nullptr && code->value.empty();
  }

  // The inline list a link, span, inline extension or inline note holds, else null.
  static ast::InlineList* forced_content(ast::InlineNode& node) {
    if (auto* link = std::get_if<ast::Link>(&node)) return &link->children;
    if (auto* span = std::get_if<ast::Span>(&node)) return &span->children;
    if (auto* extension = std::get_if<ast::InlineExtension>(&node)) return &extension->content;
    if (auto* note = std::get_if<ast::Footnote>(&node)) return note->inline_.get();
    return nullptr;
  }

  // The empty-code decision: true when the code stays.
  bool decide(ast::Code& code, Ask ask) {
    std::size_t mark = mark_number(code.pos);
    code.pos.reset();
    if (mark == 0 || mark > importer.empty_codes.size() || !importer.for_source) return true;
    const MarkedElement& entry = importer.empty_codes[mark - 1];
    if (ask == Ask::Drop) {
      dropped_code = mark - 1;
      importer.diag(HtmlImportDiagnosticCode::StructureUnspellable,
                    "Dropped an empty <code>: its backtick run is closed by the end of a block or "
                    "by a forced span, and here the run would read what follows it as code "
                    "instead",
                    MigrationSeverity::kWarning, entry.path, entry.element);
      return false;
    }
    if (code.attrs) {
      code.attrs.reset();
      importer.diag(HtmlImportDiagnosticCode::AttributeDropped,
                    "Dropped the attributes of an empty <code>: an attribute block attaches to a "
                    "closing backtick run, which an empty span has not got",
                    MigrationSeverity::kInfo, entry.path, entry.element);
    }
    return true;
  }

  // Recursion follows the nesting of inline elements, which the import's depth limit bounds.
  void settle(ast::InlineList& run, bool forced, bool open_cell) {
    bool needed = std::any_of(run.begin(), run.end(), [](ast::InlineNode& node) {
      return is_empty_code(node) || formatting_children(node) != nullptr ||
             forced_content(node) != nullptr;
    });
    if (!needed) return;
    // white_after[i]: every node after i is a text of Unicode white space (or empty).
    std::vector<bool> white_after(run.size() + 1, true);
    for (std::size_t i = run.size(); i-- > 0;) {
      const auto* text = std::get_if<ast::Text>(&run[i]);
      white_after[i] = white_after[i + 1] && text != nullptr &&
                       parse::trim_unicode_white_space(text->value).empty();
    }
    ast::InlineList out;
    out.reserve(run.size());
    bool joined = false;
    for (std::size_t i = 0; i < run.size(); ++i) {
      ast::InlineNode& node = run[i];
      if (is_empty_code(node)) {
        bool only_white = white_after[i + 1];
        Ask ask = forced || !only_white || open_cell ? Ask::Drop : Ask::Keep;
        if (!decide(std::get<ast::Code>(node), ask)) {
          joined = true;
          continue;
        }
        import::append_inline_boundary(out, std::move(node), joined);
        joined = false;
        // The code closes at the block's end: the white space after it would reopen the run.
        if (importer.for_source && ask == Ask::Keep) break;
        continue;
      }
      if (ast::InlineList* children = formatting_children(node)) {
        // The span's closer follows its content, so an empty code inside never closes at the
        // block's end: its content is settled as forced.
        bool had = !children->empty();
        settle(*children, true, open_cell);
        if (had && children->empty()) {
          if (dropped_code) emptied.push_back(*dropped_code);
          joined = true;
          continue;
        }
      } else if (ast::InlineList* content = forced_content(node)) {
        settle(*content, true, open_cell);
      }
      import::append_inline_boundary(out, std::move(node), joined);
      joined = false;
    }
    run = std::move(out);
  }

  void blocks(ast::BlockList& list) {
    import::for_each_inline_run(
        list, [&](ast::InlineList& run) { settle(run, false, false); },
        [&](ast::InlineList& run, bool last_in_row) { settle(run, false, !last_in_row); });
  }
};

// The path with its last `count` segments removed: the text before the count-th "/" from the
// end, or before the first "/" when there are fewer.
std::string_view ancestor_path(std::string_view path, std::size_t count) {
  std::size_t end = path.size();
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
    if (slash == std::string_view::npos || end == 0) {
      std::size_t first = path.find('/');
      return path.substr(0, first == std::string_view::npos ? 0 : first);
    }
    end = slash;
  }
  return path.substr(0, end);
}

}  // namespace

void settle_empty_codes(Importer& importer, FootnoteDefinitions& footnotes, ast::BlockList& body) {
  EmptyCodeSettling settling{importer, std::nullopt, {}};
  for (auto& [label, blocks] : footnotes) settling.blocks(blocks);
  settling.blocks(body);
  // One report per removed container, innermost first: the n-th container emptied around one
  // code is that code's n-th ancestor.
  std::unordered_map<std::size_t, std::size_t> earlier;
  for (std::size_t index : settling.emptied) {
    std::size_t count = earlier[index]++;
    const MarkedElement& entry = importer.empty_codes[index];
    importer.diag(HtmlImportDiagnosticCode::StructureUnspellable,
                  "Dropped an inline element that held only a dropped empty <code>: an empty pair "
                  "of its delimiters reads back as text",
                  MigrationSeverity::kWarning, ancestor_path(entry.path, count + 1), entry.element);
  }
}

void unwrap_refused_same_kind_spans(Importer& importer, ast::Document& document) {
  for (std::uint64_t index : import::unwrap_refused_same_kind_spans(document)) {
    if (index >= importer.span_marks.size()) panic("a refused span names no span-mark entry");
    const MarkedElement& entry = importer.span_marks[index];
    importer.diag(HtmlImportDiagnosticCode::StructureUnspellable,
                  "Unwrapped an inline element nested in one of its own kind: a span inside a "
                  "span of the same kind has no Tovel spelling, so its content is written in the "
                  "outer one",
                  MigrationSeverity::kWarning, entry.path, entry.element);
  }
}

namespace {

// Drops the comments for which `drop` gives a reason, noting it in `dropped` (indexed by
// mark - 1), and with them every emphasis or editorial mark the drop leaves empty (an empty
// pair of delimiters reads back as text), counted in `emptied` by the mark of the comment that
// emptied it, innermost first; the marks of the other comments are removed, or kept with
// `Marks::Kept`.
using Dropped = std::optional<render_tovel::CommentRefusal>;
enum class Marks : bool { Removed, Kept };
template <class Drop>
void take_comment_marks(ast::Document& document, Drop drop, std::vector<Dropped>& dropped,
                        std::vector<std::size_t>* emptied = nullptr,
                        Marks marks = Marks::Removed) {
  // The lists the drop emptied, with the mark of the first comment dropped from each.
  std::unordered_map<const ast::InlineList*, std::size_t> emptied_lists;
  walk::MutableTreeWalk tree(document, walk::FootnoteBodies::Included);
  while (const walk::MutableWalkEvent* event = tree.next()) {
    if (event->step != walk::Step::ExitList) continue;
    ast::InlineList* list = event->inline_vector();
    if (list == nullptr || list->empty()) continue;
    std::size_t first_dropped = 0;
    std::erase_if(*list, [&](ast::InlineNode& node) {
      if (!emptied_lists.empty()) {
        if (const ast::InlineList* children = formatting_children(node)) {
          if (const auto found = emptied_lists.find(children); found != emptied_lists.end()) {
            if (first_dropped == 0) first_dropped = found->second;
            if (emptied != nullptr) emptied->push_back(found->second);
            return true;
          }
        }
      }
      auto* comment = std::get_if<ast::Comment>(&node);
      if (comment == nullptr) return false;
      const std::size_t mark = mark_number(comment->pos);
      if (mark == 0 || mark > dropped.size()) return false;
      if (const Dropped reason = drop(mark, *comment)) {
        dropped[mark - 1] = reason;
        if (first_dropped == 0) first_dropped = mark;
        return true;
      }
      if (marks == Marks::Removed) comment->pos.reset();
      return false;
    });
    if (list->empty() && first_dropped != 0) emptied_lists.emplace(list, first_dropped);
  }
}

bool writes(const ast::Document& document) {
  return render_tovel::render_tovel(document,
                                    {.directive_text = render_tovel::DirectiveText::Inert})
      .has_value();
}

}  // namespace

void settle_comment_marks(Importer& importer, ast::Document& document, bool for_source) {
  if (importer.comment_marks.empty()) return;
  using render_tovel::CommentRefusal;
  std::vector<Dropped> dropped(importer.comment_marks.size());
  std::vector<std::size_t> emptied;
  const auto none = [](std::size_t, const ast::Comment&) { return Dropped{}; };
  // The comments that run over lines.
  const auto all = [](std::size_t, const ast::Comment& comment) {
    return comment.content.find_first_of("\r\n") == std::string::npos
               ? Dropped{}
               : Dropped{CommentRefusal::LineEndsComment};
  };
  // Written as the import writes it; every comment refused in the write is named, not only
  // the first refusal.
  if (for_source && !writes(document)) {
    std::unordered_map<std::uint64_t, CommentRefusal> refused;
    for (const auto& record : std::exchange(render_tovel::REFUSED_COMMENTS, {})) {
      refused.emplace(record.start_offset, record.reason);
    }
    take_comment_marks(
        document,
        [&](std::size_t mark, const ast::Comment&) {
          const auto found = refused.find(mark);
          return found == refused.end() ? Dropped{} : Dropped{found->second};
        },
        dropped, &emptied, Marks::Kept);
    // A refusal of the paragraph around a comment (a line of hyphens where no guard keeps a
    // rule line) names no comment: when the document writes without the comments that run
    // over lines (and with its kept HTML cut as `html_to_tovel` cuts it when refused), those
    // are dropped too.
    if (!writes(document)) {
      ast::Document cut = document;
      import::split_raw_html_before_unkept_lines(cut, import::RawLineCuts::BeforeBlockLines);
      if (!writes(cut)) {
        std::vector<Dropped> ignored(dropped.size());
        take_comment_marks(cut, all, ignored);
        if (writes(cut)) take_comment_marks(document, all, dropped, &emptied, Marks::Kept);
      }
    }
  }
  take_comment_marks(document, none, dropped);
  for (std::size_t i = 0; i < dropped.size(); ++i) {
    if (!dropped[i]) continue;
    const MarkedElement& entry = importer.comment_marks[i];
    importer.diag(HtmlImportDiagnosticCode::ElementDropped,
                  *dropped[i] == CommentRefusal::OpenBacktick
                      ? "Dropped an HTML comment: its text holds a backtick run that a Tovel "
                        "mark around it reads as code, which ends the mark early, and the "
                        "comment is not moved out of the run to make it spellable"
                      : "Dropped an HTML comment: a line of its text would open a block or a "
                        "definition where the comment stands, which ends a Tovel inline comment "
                        "early, and the comment is not moved out of the run to make it spellable",
                  MigrationSeverity::kWarning, entry.path, entry.element);
  }
  // One report per removed mark, innermost first: the n-th mark emptied around one comment is
  // that comment's n-th ancestor.
  std::unordered_map<std::size_t, std::size_t> earlier;
  for (std::size_t mark : emptied) {
    const std::size_t count = earlier[mark]++;
    const MarkedElement& entry = importer.comment_marks[mark - 1];
    importer.diag(HtmlImportDiagnosticCode::StructureUnspellable,
                  "Dropped an inline element that held only a dropped HTML comment: an empty "
                  "pair of its delimiters reads back as text",
                  MigrationSeverity::kWarning, ancestor_path(entry.path, count + 1),
                  entry.element);
  }
}

void strip_span_marks(ast::Document& document) {
  walk::MutableTreeWalk tree(document, walk::FootnoteBodies::Included);
  while (const walk::MutableWalkEvent* event = tree.next()) {
    if (event->step != walk::Step::Enter) continue;
    if (auto* span = event->inline_as<ast::Emphasis>()) span->pos.reset();
    if (auto* span = event->inline_as<ast::CriticInsert>()) span->pos.reset();
    if (auto* span = event->inline_as<ast::CriticDelete>()) span->pos.reset();
  }
}

}  // namespace tovel::html_import
