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

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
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
//
// A reader may be a window on the reader of an enclosing text (`window`): it then reads the
// tables built once over the outermost text, so nested runs cut out of it (link texts nested
// up to the cap) do not each build tables over their own text. The answers are those of a
// reader of its own text: a walk that leaves the window finds nothing, exactly as a walk that
// reaches the end of its own text.
class LinkTargetReader {
 public:
  explicit LinkTargetReader(std::string_view text) : text_(text) {}
  std::optional<LinkTarget> read(std::size_t d, std::optional<std::size_t> last_paren);
  // Where the target read at `d` ends (just after its ")"), without building its strings.
  std::optional<std::size_t> target_end(std::size_t d, std::optional<std::size_t> last_paren);
  // Where the target read at `d` ends, read only through the tables (built on first need):
  // the same answer as `target_end`, in constant time past the destination's first step.
  std::optional<std::size_t> indexed_target_end(std::size_t d,
                                                std::optional<std::size_t> last_paren);
  // A reader of the text [start, start + length) of this one, sharing its tables.
  LinkTargetReader window(std::size_t start, std::size_t length);

 private:
  // A target measured in place: where its destination ends, whether that destination is
  // balanced, the title's quotes (exclusive), and the end after the ")".
  struct Measured {
    std::size_t destination_end = 0;
    bool balanced = false;
    std::optional<std::pair<std::size_t, std::size_t>> title;
    std::size_t end = 0;
  };
  // The tables of one text, in its own offsets. Per offset: the offset starts a step of the
  // destination walk (not the second byte of an escape pair); the parenthesis depth before it;
  // for a step start, the first unescaped ")" at or after it at that same depth; the first
  // space, tab or line feed at or after it; the White_Space characters before it; the quote
  // closing a title opened by a double or a single quote right before it. Entries are 32-bit
  // (they are a text's whole cost per byte while it is read), so a text of `kMaxIndexed`
  // bytes or more gets no tables and is read the plain way.
  struct Tables {
    static constexpr std::size_t kMaxIndexed = 0x7FFFFFFF;
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    explicit Tables(std::string_view text) : text(text) {}
    void build();
    std::string_view text;
    bool built = false;
    std::vector<bool> step_start;
    std::vector<std::int32_t> depth;
    std::vector<std::uint32_t> close_at;  // kNone where no ")" closes
    std::vector<std::uint32_t> next_blank;
    std::vector<std::uint32_t> white_before;
    std::array<std::vector<std::uint32_t>, 2> next_quote;
  };
  LinkTargetReader(std::string_view text, std::shared_ptr<Tables> tables, std::size_t offset)
      : text_(text), tables_(std::move(tables)), offset_(offset) {}
  // The built tables this reader reads, and the offset of its text in theirs: the shared ones
  // when the destination walk steps alike at the window's start, else tables of its own text;
  // none for a text too long to index.
  const Tables* tables();
  std::optional<Measured> measure(std::size_t d, std::optional<std::size_t> last_paren,
                                  bool indexed_title);
  // The end of the balanced destination at `d` when it is valid, else none; like
  // `scan_balanced_destination` without building the string.
  std::optional<std::size_t> balanced_end(std::size_t d);
  // The offset of the quote closing a title opened at `open`, or none.
  std::optional<std::size_t> title_close(std::size_t open, bool indexed);

  std::string_view text_;
  // Made on first need (most runs never read a balanced destination, nor cut nested runs).
  std::shared_ptr<Tables> tables_;
  std::size_t offset_ = 0;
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
