#include "import/inline_runs.h"

#include <algorithm>
#include <span>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "render/tovel/errors.h"
#include "render/tovel/line_guards.h"
#include "render/tovel/writer.h"

namespace tovel::import {

namespace {

// One piece of work of the run walk: a block list being walked, one block, or one run.
struct RunWork {
  ast::BlockList* list = nullptr;  // with `index`: the next block of a list
  std::size_t index = 0;
  ast::BlockNode* single = nullptr;  // one block (a block extension's fallback)
  ast::InlineList* run = nullptr;
  ast::Table* table = nullptr;
};

void push_blocks(std::vector<RunWork>& work, ast::BlockList& list) {
  work.push_back(RunWork{.list = &list});
}
void push_run(std::vector<RunWork>& work, ast::InlineList* run) {
  if (run != nullptr) work.push_back(RunWork{.run = run});
}

// Queues the parts of one block; the work stack is last in, first out, so parts are pushed
// in reverse order.
void queue_block(std::vector<RunWork>& work, ast::BlockNode& block) {
  using namespace ast;
  if (auto* n = std::get_if<Heading>(&block)) return push_run(work, &n->children);
  if (auto* n = std::get_if<Paragraph>(&block)) return push_run(work, &n->children);
  if (auto* n = std::get_if<CitationDefinition>(&block)) return push_run(work, &n->children);
  if (auto* n = std::get_if<List>(&block)) {
    for (std::size_t i = n->items.size(); i-- > 0;) push_blocks(work, n->items[i].children);
    return;
  }
  if (auto* n = std::get_if<BlockQuote>(&block)) return push_blocks(work, n->children);
  if (auto* n = std::get_if<Div>(&block)) return push_blocks(work, n->children);
  if (auto* n = std::get_if<Section>(&block)) return push_blocks(work, n->children);
  if (auto* n = std::get_if<LineBlock>(&block)) return push_blocks(work, n->children);
  if (auto* n = std::get_if<Table>(&block)) {
    work.push_back(RunWork{.table = n});
    return;
  }
  if (auto* n = std::get_if<Admonition>(&block)) {
    push_blocks(work, n->children);
    return push_run(work, n->title.get());
  }
  if (auto* n = std::get_if<Directive>(&block)) {
    push_blocks(work, n->children);
    return push_run(work, n->title.get());
  }
  if (auto* n = std::get_if<ExtensionContainer>(&block)) {
    push_blocks(work, n->children);
    return push_run(work, n->title.get());
  }
  if (auto* n = std::get_if<DefinitionList>(&block)) {
    for (std::size_t i = n->items.size(); i-- > 0;) {
      DefinitionItem& item = n->items[i];
      for (std::size_t d = item.definitions.size(); d-- > 0;) {
        push_blocks(work, item.definitions[d].children);
      }
      for (std::size_t t = item.terms.size(); t-- > 0;) push_run(work, &item.terms[t].children);
    }
    return;
  }
  if (auto* n = std::get_if<Figure>(&block)) {
    push_run(work, n->short_caption.get());
    push_run(work, &n->caption);
    if (FigureTarget* target = n->target.get()) {
      if (auto* quote = std::get_if<BlockQuote>(target)) push_blocks(work, quote->children);
      if (auto* table = std::get_if<Table>(target)) work.push_back(RunWork{.table = table});
      if (auto* paragraph = std::get_if<Paragraph>(target)) push_run(work, &paragraph->children);
    }
    return;
  }
  if (auto* n = std::get_if<FigureGroup>(&block)) {
    push_run(work, n->caption.get());
    return push_blocks(work, n->children);
  }
  if (auto* n = std::get_if<BlockExtension>(&block)) {
    if (BlockNode* fallback = n->fallback.get()) work.push_back(RunWork{.single = fallback});
    return;
  }
}

// The formatting-span kind of a node, or none.
std::optional<SpanKind> span_kind(const ast::InlineNode& node) {
  if (const auto* e = std::get_if<ast::Emphasis>(&node)) return static_cast<SpanKind>(e->kind);
  if (std::holds_alternative<ast::CriticInsert>(node)) return kInsertionSpanKind;
  if (std::holds_alternative<ast::CriticDelete>(node)) return kDeletionSpanKind;
  return std::nullopt;
}

ast::InlineList* span_children(ast::InlineNode& node) {
  if (auto* e = std::get_if<ast::Emphasis>(&node)) return &e->children;
  if (auto* e = std::get_if<ast::CriticInsert>(&node)) return &e->children;
  if (auto* e = std::get_if<ast::CriticDelete>(&node)) return &e->children;
  return nullptr;
}

ast::OptPos* span_pos(ast::InlineNode& node) {
  if (auto* e = std::get_if<ast::Emphasis>(&node)) return &e->pos;
  if (auto* e = std::get_if<ast::CriticInsert>(&node)) return &e->pos;
  if (auto* e = std::get_if<ast::CriticDelete>(&node)) return &e->pos;
  return nullptr;
}

// The lists the span-mark operations descend into: the children of formatting spans, spans
// and links, an inline extension's content and an inline note's content.
void marked_lists(ast::InlineNode& node, std::vector<ast::InlineList*>& out) {
  if (ast::InlineList* children = span_children(node)) return out.push_back(children);
  if (auto* n = std::get_if<ast::Span>(&node)) return out.push_back(&n->children);
  if (auto* n = std::get_if<ast::Link>(&node)) return out.push_back(&n->children);
  if (auto* n = std::get_if<ast::InlineExtension>(&node)) return out.push_back(&n->content);
  if (auto* n = std::get_if<ast::Footnote>(&node)) {
    if (n->inline_) out.push_back(n->inline_.get());
  }
}

// Every run of the document: footnote bodies in label order, then the body.
void for_each_document_run(ast::Document& document,
                           const std::function<void(ast::InlineList&)>& run) {
  for (auto& [label, body] : document.footnotes) for_each_inline_run(body, run);
  for_each_inline_run(document.children, run);
}

// A mark position: the mark number in the start offset, every other field 0.
ast::Pos mark_pos(std::uint64_t mark) {
  ast::Pos pos;
  pos.start_offset = mark;
  return pos;
}

}  // namespace

void for_each_inline_run(ast::BlockList& blocks, const std::function<void(ast::InlineList&)>& run,
                         const std::function<void(ast::InlineList&, bool last_in_row)>& cell) {
  std::vector<RunWork> work;
  push_blocks(work, blocks);
  while (!work.empty()) {
    RunWork& top = work.back();
    if (top.list != nullptr) {
      if (top.index == top.list->size()) {
        work.pop_back();
        continue;
      }
      ast::BlockNode& block = (*top.list)[top.index++];
      queue_block(work, block);
      continue;
    }
    const RunWork item = top;
    work.pop_back();
    if (item.single != nullptr) {
      queue_block(work, *item.single);
    } else if (item.run != nullptr) {
      run(*item.run);
    } else if (item.table != nullptr) {
      for_each_inline_run_in_table(*item.table, run, cell);
    }
  }
}

void for_each_inline_run_in_table(
    ast::Table& table, const std::function<void(ast::InlineList&)>& run,
    const std::function<void(ast::InlineList&, bool last_in_row)>& cell) {
  if (table.caption) run(*table.caption);
  if (table.short_caption) run(*table.short_caption);
  for (ast::TableRow& row : table.rows) {
    for (std::size_t c = 0; c < row.cells.size(); ++c) {
      if (cell) {
        cell(row.cells[c].children, c + 1 == row.cells.size());
      } else {
        run(row.cells[c].children);
      }
    }
  }
}

void nested_inline_lists(ast::InlineNode& node, std::vector<ast::InlineList*>& out) {
  using namespace ast;
  switch (node.index()) {
    case 3:
      out.push_back(&std::get<Emphasis>(node).children);
      return;
    case 5:
      out.push_back(&std::get<Link>(node).children);
      return;
    case 7:
      out.push_back(&std::get<Span>(node).children);
      return;
    case 8:
      for (RubyPair& pair : std::get<Ruby>(node).pairs) {
        out.push_back(&pair.base);
        out.push_back(&pair.annotation);
      }
      return;
    case 18:
      for (Citation& citation : std::get<CitationGroup>(node).items) {
        if (citation.prefix) out.push_back(citation.prefix.get());
        if (citation.locator) out.push_back(citation.locator.get());
        if (citation.suffix) out.push_back(citation.suffix.get());
      }
      return;
    case 19:
      out.push_back(&std::get<InlineExtension>(node).content);
      return;
    case 21:
      if (auto& note = std::get<Footnote>(node).inline_) out.push_back(note.get());
      return;
    case 26:
      out.push_back(&std::get<CriticInsert>(node).children);
      return;
    case 27:
      out.push_back(&std::get<CriticDelete>(node).children);
      return;
    case 28:
      out.push_back(&std::get<CriticSubstitute>(node).old);
      out.push_back(&std::get<CriticSubstitute>(node).new_);
      return;
    default:
      return;
  }
}

void for_each_inline_list(ast::InlineList& run,
                          const std::function<void(ast::InlineList&)>& visit) {
  struct Open {
    ast::InlineList* list;
    std::size_t index;
    bool visited;
  };
  std::vector<Open> stack{{&run, 0, false}};
  std::vector<ast::InlineList*> nested;
  while (!stack.empty()) {
    Open& top = stack.back();
    if (!top.visited) {
      top.visited = true;
      visit(*top.list);
    }
    if (top.index == top.list->size()) {
      stack.pop_back();
      continue;
    }
    ast::InlineNode& node = (*top.list)[top.index++];
    nested.clear();
    nested_inline_lists(node, nested);
    for (std::size_t i = nested.size(); i-- > 0;) stack.push_back({nested[i], 0, false});
  }
}

void append_inline_boundary(ast::InlineList& run, ast::InlineNode node, bool joined) {
  if (joined && !run.empty()) {
    auto* last = std::get_if<ast::Text>(&run.back());
    const auto* text = std::get_if<ast::Text>(&node);
    if (last != nullptr && text != nullptr) {
      last->value += text->value;
      return;
    }
  }
  run.push_back(std::move(node));
}

bool holds_same_kind_nesting(const ast::InlineList& run, std::vector<SpanKind> kind_stack) {
  // Each open list remembers how many kinds were on the stack when it was entered; a
  // formatting span's list pushes its kind, which is popped when the list is done.
  struct Open {
    const ast::InlineList* list;
    std::size_t index;
    bool pops;
  };
  std::vector<Open> stack{{&run, 0, false}};
  std::vector<ast::InlineList*> nested;
  while (!stack.empty()) {
    Open& top = stack.back();
    if (top.index == top.list->size()) {
      if (top.pops) kind_stack.pop_back();
      stack.pop_back();
      continue;
    }
    auto& node = const_cast<ast::InlineNode&>((*top.list)[top.index++]);
    if (const std::optional<SpanKind> kind = span_kind(node)) {
      if (std::find(kind_stack.begin(), kind_stack.end(), *kind) != kind_stack.end()) return true;
      kind_stack.push_back(*kind);
      stack.push_back({span_children(node), 0, true});
      continue;
    }
    nested.clear();
    marked_lists(node, nested);
    for (std::size_t i = nested.size(); i-- > 0;) stack.push_back({nested[i], 0, false});
  }
  return false;
}

void stamp_span_marks(ast::InlineList& run, std::uint64_t& counter,
                      std::vector<ast::OptPos>* previous) {
  struct Open {
    ast::InlineList* list;
    std::size_t index;
  };
  std::vector<Open> stack{{&run, 0}};
  std::vector<ast::InlineList*> nested;
  while (!stack.empty()) {
    Open& top = stack.back();
    if (top.index == top.list->size()) {
      stack.pop_back();
      continue;
    }
    ast::InlineNode& node = (*top.list)[top.index++];
    if (ast::OptPos* pos = span_pos(node)) {
      if (previous != nullptr) previous->push_back(std::move(*pos));
      *pos = mark_pos(++counter);
    }
    nested.clear();
    marked_lists(node, nested);
    for (std::size_t i = nested.size(); i-- > 0;) stack.push_back({nested[i], 0});
  }
}

namespace {

// Calls `visit` on the position slot of every marked node of `run` (order unspecified).
template <class Visit>
void for_each_span_pos(ast::InlineList& run, Visit visit) {
  std::vector<ast::InlineList*> lists{&run};
  std::vector<ast::InlineList*> nested;
  while (!lists.empty()) {
    ast::InlineList* list = lists.back();
    lists.pop_back();
    for (ast::InlineNode& node : *list) {
      if (ast::OptPos* pos = span_pos(node)) visit(*pos);
      nested.clear();
      marked_lists(node, nested);
      lists.insert(lists.end(), nested.begin(), nested.end());
    }
  }
}

}  // namespace

void strip_span_marks(ast::InlineList& run) {
  for_each_span_pos(run, [](ast::OptPos& pos) { pos.reset(); });
}

void restore_span_positions(ast::InlineList& run, std::vector<ast::OptPos>& previous) {
  for_each_span_pos(run, [&previous](ast::OptPos& pos) {
    const std::uint64_t mark = pos ? pos->start_offset : 0;
    if (mark != 0 && mark <= previous.size()) {
      pos = std::move(previous[mark - 1]);
    } else {
      pos.reset();
    }
  });
}

void take_span_marks(ast::InlineList& run, const std::unordered_set<std::uint64_t>& refused,
                     std::vector<std::uint64_t>& unwrapped) {
  // Every list in document order, parents before their children; handled in reverse, so each
  // list's nested lists are done before the list itself is rebuilt.
  std::vector<ast::InlineList*> order;
  {
    struct Open {
      ast::InlineList* list;
      std::size_t index;
    };
    std::vector<Open> stack{{&run, 0}};
    order.push_back(&run);
    std::vector<ast::InlineList*> nested;
    while (!stack.empty()) {
      Open& top = stack.back();
      if (top.index == top.list->size()) {
        stack.pop_back();
        continue;
      }
      ast::InlineNode& node = (*top.list)[top.index++];
      nested.clear();
      marked_lists(node, nested);
      for (std::size_t i = nested.size(); i-- > 0;) {
        stack.push_back({nested[i], 0});
      }
      order.insert(order.end(), nested.begin(), nested.end());
    }
  }
  for (std::size_t k = order.size(); k-- > 0;) {
    ast::InlineList& list = *order[k];
    bool refuses = false;
    for (ast::InlineNode& node : list) {
      ast::OptPos* pos = span_pos(node);
      if (pos != nullptr && *pos && refused.contains((*pos)->start_offset)) refuses = true;
    }
    if (!refuses) continue;
    ast::InlineList old = std::move(list);
    list = ast::InlineList();
    bool joined = false;
    for (ast::InlineNode& node : old) {
      ast::OptPos* pos = span_pos(node);
      if (pos != nullptr && *pos && refused.contains((*pos)->start_offset)) {
        unwrapped.push_back((*pos)->start_offset - 1);
        ast::InlineList children = std::move(*span_children(node));
        for (std::size_t c = 0; c < children.size(); ++c) {
          append_inline_boundary(list, std::move(children[c]), c == 0);
        }
        joined = true;
        continue;
      }
      append_inline_boundary(list, std::move(node), joined);
      joined = false;
    }
  }
}

std::vector<std::uint64_t> unwrap_refused_same_kind_spans(ast::Document& document) {
  bool nesting = false;
  for_each_document_run(document, [&](ast::InlineList& run) {
    if (!nesting && holds_same_kind_nesting(run)) nesting = true;
  });
  if (!nesting) return {};
  // Written as the import writes it.
  if (render_tovel::render_tovel(document,
                                 {.directive_text = render_tovel::DirectiveText::Inert})) {
    return {};
  }
  std::vector<std::uint64_t> marks = std::exchange(render_tovel::NESTED_SAME_KIND, {});
  const std::unordered_set<std::uint64_t> refused(marks.begin(), marks.end());
  std::vector<std::uint64_t> unwrapped;
  for_each_document_run(document,
                        [&](ast::InlineList& run) { take_span_marks(run, refused, unwrapped); });
  std::sort(unwrapped.begin(), unwrapped.end());
  return unwrapped;
}

std::vector<std::string> unwrap_same_kind_spans_for_writing(ast::Document& document) {
  std::uint64_t counter = 0;
  std::vector<ast::OptPos> previous;
  for_each_document_run(document,
                        [&](ast::InlineList& run) { stamp_span_marks(run, counter, &previous); });
  const std::vector<std::uint64_t> unwrapped = unwrap_refused_same_kind_spans(document);
  for_each_document_run(document,
                        [&](ast::InlineList& run) { restore_span_positions(run, previous); });
  return std::vector<std::string>(
      unwrapped.size(),
      "Unwrapped an inline element nested in one of its own kind: a span inside a span of the "
      "same kind has no Tovel spelling, so its content is written in the outer one");
}

// Whether the line starting at `at` begins with "%%" after spaces and tabs.
static bool comment_line_at(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  return text.substr(at).starts_with("%%");
}

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The next line break at or after `from` (CR LF, a lone CR or LF, as the reader counts them):
// its offset and length, or npos.
static std::pair<std::size_t, std::size_t> next_line_break(std::string_view text,
                                                           std::size_t from) {
  const std::size_t at = text.find_first_of("\r\n", from);
  if (at == std::string_view::npos) return {at, 0};
  return {at, text.compare(at, 2, "\r\n") == 0 ? 2 : 1};
}

void strip_blanks_around_line_breaks(std::string& content) {
  bool found = false;
  for (auto [at, size] = next_line_break(content, 0); at != std::string::npos && !found;
       std::tie(at, size) = next_line_break(content, at + size)) {
    found = (at > 0 && is_blank(content[at - 1])) ||
            (at + size < content.size() && is_blank(content[at + size]));
  }
  if (!found) return;
  std::string out;
  out.reserve(content.size());
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\r' || content[i] == '\n') {
      while (!out.empty() && is_blank(out.back())) out.pop_back();
      out += content[i];
      if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n')
        out += content[++i];
      while (i + 1 < content.size() && is_blank(content[i + 1])) ++i;
    } else {
      out += content[i];
    }
  }
  content = std::move(out);
}

// Keeps the first line break of each run of them: a blank line would end the paragraph, and
// the raw inline with it.
static void join_blank_lines(std::string& content) {
  if (content.find("\n\n") == std::string::npos && content.find("\r\r") == std::string::npos &&
      content.find("\n\r") == std::string::npos && content.find("\r\n\r") == std::string::npos) {
    return;
  }
  std::string out;
  out.reserve(content.size());
  for (std::size_t i = 0; i < content.size();) {
    const auto [at, size] = next_line_break(content, i);
    if (at == std::string::npos) {
      out.append(content, i, std::string::npos);
      break;
    }
    out.append(content, i, at + size - i);
    i = at + size;
    while (true) {
      const auto [again, length] = next_line_break(content, i);
      if (again != i) break;
      i += length;
    }
  }
  content = std::move(out);
}

// The lines of a raw inline's content, split on first need, so that the lines after any one
// of them are a view.
class RawLines {
 public:
  explicit RawLines(std::string_view content) : content_(content) {}
  // The line starting at `at` (a line start) and the lines after it.
  std::pair<std::string_view, std::span<const std::string_view>> at(std::size_t at) {
    if (starts_.empty()) {
      std::size_t start = 0;
      for (auto [nl, size] = next_line_break(content_, 0);;
           std::tie(nl, size) = next_line_break(content_, nl + size)) {
        const std::size_t end = nl == std::string_view::npos ? content_.size() : nl;
        starts_.push_back(start);
        lines_.push_back(content_.substr(start, end - start));
        if (nl == std::string_view::npos) break;
        start = nl + size;
      }
    }
    const auto index = static_cast<std::size_t>(
        std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin() - 1);
    return {lines_[index], std::span<const std::string_view>(lines_).subspan(index + 1)};
  }

 private:
  std::string_view content_;
  std::vector<std::size_t> starts_;
  std::vector<std::string_view> lines_;
};

// Whether the raw inline must be cut before the line starting at `at`: a line that begins
// with "%%" is a comment line wherever it stands, and inside a footnote body (cut
// `BeforeBlockLines`) a line that the note reads as ending its paragraph does so at any
// indentation, so no spelling keeps either inside the raw inline. Whether the note stands in a
// list item is not known here: a list marker line is cut as if it did. `BeforeEveryLine` cuts
// before every line.
static bool cut_before_line(std::string_view content, std::size_t at, RawLineCuts cuts,
                            RawLines& lines) {
  if (cuts == RawLineCuts::BeforeEveryLine || comment_line_at(content, at)) return true;
  if (cuts == RawLineCuts::Unkept) return false;
  const auto [line, rest] = lines.at(at);
  return render_tovel::verbatim_line_ends_note_paragraph(line, rest, rest.empty(), true);
}

// Inline HTML may run over lines, and some lines cannot stay inside a raw inline (see
// `cut_before_line`). The raw inline is cut before each such line into raw inlines joined by
// soft breaks, which give the same HTML; a piece's first line is never a continuation line.
// Then the blanks around the line breaks left inside a piece go: the block layer strips them
// from a paragraph's lines, so no spelling keeps them, and in HTML they only separate what
// stays separated. (A piece's own leading blanks stay: its opening backtick keeps them.) So do
// the line breaks of a blank line, which would end the paragraph.
void split_raw_html_before_unkept_lines(ast::Document& document, RawLineCuts cuts) {
  const auto strip = [](ast::InlineList& list) {
    for (ast::InlineNode& node : list) {
      auto* raw = std::get_if<ast::RawInline>(&node);
      if (raw != nullptr && raw->format == "html") {
        strip_blanks_around_line_breaks(raw->content);
        join_blank_lines(raw->content);
      }
    }
  };
  const auto split = [&](ast::InlineList& list, RawLineCuts in_list) {
    const auto needs_cut = [in_list](const ast::InlineNode& node) {
      const auto* raw = std::get_if<ast::RawInline>(&node);
      if (raw == nullptr || raw->format != "html") return false;
      const std::string_view content = raw->content;
      RawLines lines(content);
      for (auto [at, size] = next_line_break(content, 0); at != std::string::npos;
           std::tie(at, size) = next_line_break(content, at + size)) {
        if (at != 0 && at + size != content.size() &&
            cut_before_line(content, at + size, in_list, lines)) {
          return true;
        }
      }
      return false;
    };
    if (std::ranges::none_of(list, needs_cut)) return strip(list);
    ast::InlineList rebuilt;
    rebuilt.reserve(list.size() + 2);
    for (ast::InlineNode& node : list) {
      if (!needs_cut(node)) {
        rebuilt.push_back(std::move(node));
        continue;
      }
      const ast::RawInline& raw = std::get<ast::RawInline>(node);
      const std::string_view content = raw.content;
      std::size_t start = 0;
      RawLines lines(content);
      for (auto [at, size] = next_line_break(content, 0); at != std::string_view::npos;
           std::tie(at, size) = next_line_break(content, at + size)) {
        if (at == start || at + size == content.size() ||
            !cut_before_line(content, at + size, in_list, lines)) {
          continue;
        }
        ast::RawInline piece = raw;
        piece.content = std::string(content.substr(start, at - start));
        rebuilt.push_back(std::move(piece));
        rebuilt.push_back(ast::SoftBreak{});
        start = at + size;
      }
      ast::RawInline last = raw;
      last.content = std::string(content.substr(start));
      rebuilt.push_back(std::move(last));
    }
    list = std::move(rebuilt);
    strip(list);
  };
  // A note body cuts before its block lines at least.
  const RawLineCuts in_notes = cuts == RawLineCuts::Unkept ? RawLineCuts::BeforeBlockLines : cuts;
  const auto note_run = [&](ast::InlineList& run) {
    for_each_inline_list(run, [&](ast::InlineList& list) { split(list, in_notes); });
  };
  const auto body_run = [&](ast::InlineList& run) {
    for_each_inline_list(run, [&](ast::InlineList& list) { split(list, cuts); });
  };
  for (auto& [label, body] : document.footnotes) for_each_inline_run(body, note_run);
  for_each_inline_run(document.children, body_run);
}

}  // namespace tovel::import
