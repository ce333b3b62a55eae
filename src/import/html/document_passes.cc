#include "import/html/document_passes.h"

#include "base/panic.h"
#include "import/inline_runs.h"
#include "model/walk.h"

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

void settle_empty_codes(Importer&, FootnoteDefinitions& footnotes, ast::BlockList& body) {
  auto clear = [](ast::BlockList& blocks) {
    walk::MutableTreeWalk tree{std::span<ast::BlockNode>(blocks)};
    while (const walk::MutableWalkEvent* event = tree.next()) {
      if (auto* code = event->inline_as<ast::Code>(); code != nullptr && mark_number(code->pos)) {
        code->pos.reset();
      }
    }
  };
  for (auto& [label, blocks] : footnotes) clear(blocks);
  clear(body);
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
