// Links and images: inline and reference links and images, bracketed spans, the grammar of a
// link target (destination and title), and the small predicates that writers and importers
// use to decide how a link can be spelled in source (those that need a whole parse are in
// parse/label_spelling.h).
//
// Invariants:
// - Offsets are byte offsets; no reader looks past the end of its text, and every offset it
//   returns lies on a character boundary.
// - A reader that does not apply returns none; the inline parser then reads the bytes as text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ast.h"
#include "parse/inline/inline_bounds.h"

namespace tovel::parse {

// A link target read from the source.
struct LinkTarget {
  std::string destination;
  std::optional<std::string> title;
  std::size_t end = 0;  // just after the ")"
};

// The target that starts at `d`, just after the "(" of "](". `last_paren` is the offset of the
// text's last ")", or none.
std::optional<LinkTarget> read_link_target(std::string_view text, std::size_t d,
                                           std::optional<std::size_t> last_paren);

// Reads link targets of one text with the answers of `read_link_target`, in time that does
// not grow with the number of targets tried: the balanced destinations of a text such as
// "[](x[](x[](x...)" would otherwise each be read to the end of the text. Built on first use
// of a balanced destination (linear in the text); the text must outlive the reader.
class LinkTargetReader {
 public:
  explicit LinkTargetReader(std::string_view text) : text_(text) {}
  std::optional<LinkTarget> read(std::size_t d, std::optional<std::size_t> last_paren);
  // Where the target read at `d` ends (just after its ")"), without building its strings.
  std::optional<std::size_t> target_end(std::size_t d, std::optional<std::size_t> last_paren);

 private:
  // A target measured in place: where its destination ends, whether that destination is
  // balanced, the title's quotes (exclusive), and the end after the ")".
  struct Measured {
    std::size_t destination_end = 0;
    bool balanced = false;
    std::optional<std::pair<std::size_t, std::size_t>> title;
    std::size_t end = 0;
  };
  std::optional<Measured> measure(std::size_t d, std::optional<std::size_t> last_paren);
  void build();
  // The end of the balanced destination at `d` when it is valid, else none; like
  // `scan_balanced_destination` without building the string.
  std::optional<std::size_t> balanced_end(std::size_t d);
  // The offset of the quote closing a title opened at `open`, or none.
  std::optional<std::size_t> title_close(std::size_t open);

  std::string_view text_;
  bool built_ = false;
  // Per offset: the offset starts a step of the destination walk (not the second byte of an
  // escape pair); the parenthesis depth before it; for a step start, the first unescaped ")"
  // at or after it at that same depth; the first space, tab or line feed at or after it; the
  // White_Space characters before it.
  std::vector<bool> step_start_;
  std::vector<std::int64_t> depth_;
  std::vector<std::size_t> close_at_;
  std::vector<std::size_t> next_blank_;
  std::vector<std::size_t> white_before_;
  std::optional<std::pair<std::size_t, std::optional<std::size_t>>> title_memo_;
};

// The balanced destination at `d`: parentheses nest, a backslash before "(", ")" or "\" keeps
// only that character; the destination and the offset where it ends.
std::optional<std::pair<std::string, std::size_t>> scan_balanced_destination(std::string_view text,
                                                                             std::size_t d);

// The parts of an inline image "![alt](target)" starting at `i`, with an optional attribute
// block after it.
struct ImageParts {
  std::string alt;
  std::string destination;
  std::optional<std::string> title;
  std::optional<ast::Attrs> attrs;
  std::size_t consumed = 0;
};
std::optional<ImageParts> parse_image_at(std::string_view text, std::size_t i,
                                         const InlineBounds& bounds);
// The same, reading the target with `reader` (made over the same text).
std::optional<ImageParts> parse_image_at(std::string_view text, std::size_t i,
                                         const InlineBounds& bounds, LinkTargetReader& reader);

// True when a text starting with "(" reads as a link target (its first 4096 bytes are
// considered).
bool opens_inline_link_target(std::string_view s);

// True when the link's reference spelling ends in an empty bracket pair ("[text][]").
bool is_collapsed_reference(const ast::Link& link);

}  // namespace tovel::parse
