// What the canonical writer's escape search costs on imported documents, against the writer's
// ordinary cost on the same document: one light write, one read-back parse and one comparison.
//
// The files named on the command line are real pages (".html", ".htm") or real Markdown
// (".md", ".markdown"); they are drawn in an order shuffled by the seed (fresh unless
// `--seed` gives one) until about `--size` bytes of input are taken. Each is imported into a
// tree as `from_html` and `from_markdown` import it, and the tree is written twice: the
// ordinary steps alone, and the whole writer as the import calls it. A document whose light
// text does not read back to its tree needs the search; the table gives, per kind of input,
// the documents taken, those that need the search, and over those the best-of-three times of
// the ordinary steps and of the whole writer, and their ratio.
//
// Built with the other benchmarks (-DTOVEL_BUILD_BENCH=ON, -DTOVEL_BUILD_MODULE=OFF, in
// build/bench), then:
//   build/bench/tovel_search_cost --size 1000000 $(find /usr/share/doc -name '*.html')
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "import/html/importer.h"
#include "import/markdown/driver.h"
#include "model/ast.h"
#include "render/tovel/document_pass.h"
#include "render/tovel/session.h"
#include "render/tovel/writer.h"

namespace {

using namespace tovel;

struct Corpus {
  const char* name;
  std::vector<ast::Document> documents;  // the imported trees whose light text fails
  std::size_t taken = 0;
  std::size_t bytes = 0;
};

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ends_with_any(std::string_view path, std::initializer_list<std::string_view> suffixes) {
  return std::ranges::any_of(suffixes, [&](std::string_view s) { return path.ends_with(s); });
}

std::optional<ast::Document> imported(const std::string& path, const std::string& text) {
  if (ends_with_any(path, {".html", ".htm"})) {
    auto result = html_import::import(text, html_import::HtmlImportOptions{}, true);
    if (!result) return std::nullopt;
    return std::move(result->value);
  }
  auto result = import::markdown::markdown_to_ast_with_code_lines(text, nullptr, {});
  if (!result) return std::nullopt;
  return std::move(result->document);
}

// The writer's ordinary steps; true when the light text reads back to the document.
bool ordinary(const ast::Document& document) {
  render_tovel::RenderSession session;
  session.heading_id_document = &document;
  const std::string light =
      render_tovel::render_with_escapes(session, document, render_tovel::EscapeMode::Required);
  const std::optional<ast::Document> reading = render_tovel::comparable_tree(light);
  return reading && *reading == render_tovel::comparable_light_target(session, document);
}

std::size_t whole(const ast::Document& document) {
  auto written = render_tovel::render_tovel(
      document, {.directive_text = render_tovel::DirectiveText::Inert});
  return written ? written->size() : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seed = std::random_device{}();
  std::size_t size = 1000000;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--size" && i + 1 < argc) {
      size = std::strtoull(argv[++i], nullptr, 10);
    } else {
      paths.emplace_back(arg);
    }
  }
  std::ranges::sort(paths);
  std::mt19937_64 rng(seed);
  std::ranges::shuffle(paths, rng);

  Corpus pages{"real pages"};
  Corpus markdown{"real Markdown"};
  for (const std::string& path : paths) {
    const bool page = ends_with_any(path, {".html", ".htm"});
    if (!page && !ends_with_any(path, {".md", ".markdown"})) continue;
    Corpus& corpus = page ? pages : markdown;
    if (corpus.bytes >= size) continue;
    const std::optional<std::string> text = read_file(path);
    if (!text || text->empty() || text->size() > size / 2) continue;
    std::optional<ast::Document> document = imported(path, *text);
    if (!document) continue;
    ++corpus.taken;
    corpus.bytes += text->size();
    if (!ordinary(*document)) corpus.documents.push_back(std::move(*document));
  }

  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  std::printf("%-14s %6s %5s %7s %12s %12s %6s\n", "corpus", "MB", "docs", "search",
              "ordinary s", "writer s", "ratio");
  for (const Corpus* corpus : {&pages, &markdown}) {
    std::size_t sink = 0;
    const double plain = bench::best_seconds([&] {
      for (const ast::Document& document : corpus->documents) sink += ordinary(document);
    });
    const double writer = bench::best_seconds([&] {
      for (const ast::Document& document : corpus->documents) sink += whole(document);
    });
    std::printf("%-14s %6.2f %5zu %7zu %12.3f %12.3f %6.2f\n", corpus->name,
                static_cast<double>(corpus->bytes) / 1e6, corpus->taken,
                corpus->documents.size(), plain, writer,
                plain > 0 ? writer / plain : 0.0);
    if (sink == 42) std::puts("");
  }
  return 0;
}
