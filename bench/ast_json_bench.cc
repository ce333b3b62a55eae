// Throughput of the AST JSON writer on a large constructed document, and the time ratio when
// the document doubles (the writer is linear, so the ratio should stay near 2).
//
//   build/bench/ast_json_bench [units]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model/ast.h"
#include "ast_json/writer.h"

namespace {

using namespace tovel;

ast::Pos pos_at(uint64_t offset) {
  ast::Pos p;
  p.start_line = p.end_line = offset / 80 + 1;
  p.start_column = 1;
  p.end_column = 40;
  p.start_offset = offset;
  p.end_offset = offset + 39;
  return p;
}

ast::InlineNode text(std::string value, uint64_t offset) {
  ast::Text node;
  node.value = std::move(value);
  node.pos = pos_at(offset);
  return node;
}

// One unit: a section with a heading, a paragraph of mixed inlines, a list, a table and a
// code block, roughly what a page of prose turns into.
ast::BlockNode unit(uint64_t n) {
  // Units lie 1000 bytes apart. The highest offset used below is the last table cell's, base + 300
  // + 60 + 20 = base + 380, ending at base + 419, so positions of neighbouring units never
  // overlap. The stride must agree with the one in `document`.
  const uint64_t base = n * 1000;
  ast::Section section;
  section.level = 2;

  ast::Heading heading;
  heading.level = 2;
  heading.children.push_back(text("Section heading number " + std::to_string(n), base));
  ast::Attrs attrs;
  attrs.id = "s" + std::to_string(n);
  attrs.classes = {"wide"};
  attrs.order = {ast::AttrSlot::id(), ast::AttrSlot::class_()};
  heading.attrs = attrs;
  section.children.push_back(std::move(heading));

  ast::Paragraph paragraph;
  paragraph.pos = pos_at(base + 40);
  // The quotes, the backslash and the tab must all be escaped in JSON, so each unit exercises the
  // writer's escaping as well as plain text.
  paragraph.children.push_back(
      text("Plain words with \"quotes\", a back\\slash and a tab\tbefore ", base + 41));
  ast::Emphasis strong;
  strong.kind = ast::EmphasisKind::Strong;
  strong.children.push_back(text("strong words", base + 90));
  paragraph.children.push_back(std::move(strong));
  ast::Link link;
  link.href = "https://example.org/path?q=" + std::to_string(n);
  link.children.push_back(text("a link", base + 120));
  paragraph.children.push_back(std::move(link));
  ast::Code code_span;
  code_span.value = "x = y + 1";
  paragraph.children.push_back(std::move(code_span));
  paragraph.children.push_back(text(" and some more text to end the paragraph.", base + 160));
  section.children.push_back(std::move(paragraph));

  ast::List list;
  list.tight = true;
  for (int i = 0; i < 3; ++i) {
    ast::ListItem item;
    ast::Paragraph p;
    p.children.push_back(text("list item " + std::to_string(i), base + 200 + i * 20));
    item.children.push_back(std::move(p));
    list.items.push_back(std::move(item));
  }
  section.children.push_back(std::move(list));

  ast::Table table;
  for (int r = 0; r < 3; ++r) {
    ast::TableRow row;
    for (int c = 0; c < 3; ++c) {
      ast::TableCell cell;
      cell.header = r == 0;
      cell.children.push_back(text("cell", base + 300 + r * 30 + c * 10));
      row.cells.push_back(std::move(cell));
    }
    table.rows.push_back(std::move(row));
  }
  section.children.push_back(std::move(table));

  ast::CodeBlock code;
  code.lang = "python";
  code.content = "def f(x):\n    return x * 2\n";
  section.children.push_back(std::move(code));
  return section;
}

ast::Document document(uint64_t units) {
  ast::Document doc;
  for (uint64_t n = 0; n < units; ++n) doc.children.push_back(unit(n));
  // Uses the same 1000-byte stride as `unit`, which keeps every node's offset below the stated
  // source length.
  doc.src_byte_length = units * 1000;
  return doc;
}

// Seconds per write (best of several runs) and the output size.
double time_write(const ast::Document& doc, size_t& bytes) {
  // Larger than any real timing, so the first run always replaces it.
  double best = 1e30;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const auto json = ast_json::try_to_json(doc);
    // The clock stops before `json` is destroyed at the end of the iteration, so freeing the
    // output is not counted.
    const auto stop = std::chrono::steady_clock::now();
    if (!json) {
      // A refused document ends the whole program, since a time without output would make the
      // ratio meaningless.
      std::fprintf(stderr, "refused: %s\n", json.error().message().c_str());
      std::exit(1);
    }
    bytes = json->size();
    best = std::min(best, std::chrono::duration<double>(stop - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t units = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000;
  size_t bytes = 0, doubled_bytes = 0;
  // The document is a temporary built before the clock starts and freed at the end of this
  // statement, so the two sizes are never in memory together.
  const double seconds = time_write(document(units), bytes);
  const double doubled = time_write(document(units * 2), doubled_bytes);
  // The rate counts bytes of JSON written, not source bytes, in megabytes of 1e6.
  std::printf("units %llu: %zu bytes in %.4f s, %.1f MB/s\n",
              static_cast<unsigned long long>(units), bytes, seconds, bytes / seconds / 1e6);
  std::printf("units %llu: %zu bytes in %.4f s, %.1f MB/s\n",
              static_cast<unsigned long long>(units * 2), doubled_bytes, doubled,
              doubled_bytes / doubled / 1e6);
  // For example, 0.10 s and then 0.21 s print 2.10. The larger output is slightly more than twice
  // as long, because its unit numbers and offsets have more digits.
  std::printf("doubling ratio %.2f\n", doubled / seconds);
  return 0;
}
