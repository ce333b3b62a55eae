// Time of the AST JSON reader alone (text to document, as `render_ast_json` reads its input
// before it writes), over the JSON files named on the command line. Prints the total of the
// best of three reads of each file, in seconds; bench/tovel_writer_cost.py runs it to tell the
// read apart from the writer in `render_ast_json`.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVEL_BUILD_MODULE=OFF \
//         -DTOVEL_BUILD_BENCH=ON && cmake --build build/bench --target ast_json_read_bench
//   build/bench/ast_json_read_bench FILE.json...
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "ast_json/reader.h"
#include "bench_support.h"

int main(int argc, char** argv) {
  double total = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bool failed = false;
    total += tovel::bench::best_seconds([&] {
      if (!tovel::ast_json::from_json(text)) failed = true;
    });
    if (failed) {
      std::fprintf(stderr, "%s: not a document\n", argv[i]);
      return 1;
    }
  }
  std::printf("%.6f\n", total);
  return 0;
}
