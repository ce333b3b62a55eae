// libFuzzer target for the HTML structure outline: any bytes as HTML, outlined with and
// without the list-delimiter marker.
//
// Findings (each aborts): an outline whose subtree sizes do not nest (a shape's subtree
// running past its parent's, or a size of 0), an outline that differs from a second outline
// of the same text, or an engine defect. Deeply nested input must not exhaust the stack: the
// walk, the comparison and the release are iterative.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "import/html_outline.h"

namespace {

using tovel::import::Outline;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "outline fuzz: %s\n", what);
  std::abort();
}

void check_nesting(const Outline& outline) {
  std::vector<std::size_t> ends;  // where each open element's subtree ends
  for (std::size_t i = 0; i < outline.size(); ++i) {
    while (!ends.empty() && ends.back() == i) ends.pop_back();
    const std::size_t size = outline[i].size;
    if (size == 0) fail("a shape of size 0");
    if (outline[i].kind != tovel::import::ShapeKind::kElement && size != 1) {
      fail("a text or comment with children");
    }
    if (!ends.empty() && i + size > ends.back()) fail("a subtree runs past its parent's");
    if (i + size > outline.size()) fail("a subtree runs past the outline");
    if (size > 1) ends.push_back(i + size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  for (const std::optional<std::string_view> marker :
       {std::optional<std::string_view>(), std::optional<std::string_view>("m:)")}) {
    const Outline outline = tovel::import::shape(html, marker);
    check_nesting(outline);
    if (!(outline == tovel::import::shape(html, marker))) fail("two outlines of one text differ");
    if (outline.empty()) fail("an empty outline (html, head and body are always there)");
  }
  return 0;
}
