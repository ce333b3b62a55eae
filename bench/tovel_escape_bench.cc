// The canonical writer on text dense with escapable punctuation, where the light text does
// not read back and the relaxation search runs: the time ratio when the document doubles
// should stay near 2 (the search's probes and re-rendered bytes are budgeted per output).
//
//   build/bench/tovel_escape_bench [paragraphs]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model/ast.h"
#include "render/tovel/writer.h"

namespace {

using namespace tovel;

// Paragraphs of plain text that would read as markup if written bare: the light text does
// not read back, so every write runs the relaxation search.
ast::Document document(uint64_t paragraphs) {
  ast::Document doc;
  for (uint64_t n = 0; n < paragraphs; ++n) {
    ast::Paragraph paragraph;
    paragraph.children.push_back(
        ast::Text{.value = "Item " + std::to_string(n) +
                           ": *a* and b. (c) #d -e /f/ _g_ ~h~ +i+ =j= [k](l) {.m} 50%% :n: o!"});
    doc.children.push_back(std::move(paragraph));
  }
  return doc;
}

double time_write(const ast::Document& doc, size_t& bytes) {
  double best = 1e30;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const auto text = render_tovel::render_tovel(doc);
    const auto stop = std::chrono::steady_clock::now();
    bytes = text ? text->size() : 0;
    best = std::min(best, std::chrono::duration<double>(stop - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t paragraphs = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000;
  size_t bytes = 0, doubled_bytes = 0;
  const ast::Document small = document(paragraphs);
  const ast::Document large = document(paragraphs * 2);
  const double seconds = time_write(small, bytes);
  const double doubled = time_write(large, doubled_bytes);
  std::printf("paragraphs %llu: %zu bytes in %.4f s\n", static_cast<unsigned long long>(paragraphs),
              bytes, seconds);
  std::printf("paragraphs %llu: %zu bytes in %.4f s\n",
              static_cast<unsigned long long>(paragraphs * 2), doubled_bytes, doubled);
  std::printf("doubling ratio %.2f\n", doubled / seconds);
  return 0;
}
