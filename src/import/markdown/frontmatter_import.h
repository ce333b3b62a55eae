// Front matter of an imported Markdown file: whether a leading "---" block becomes the
// document's front matter, what the import then parses, how the block's "key: value" lines
// are read, and the notice that tells the user about the conversion.
//
// Two roads lead to front matter. A typed opener ("---" and a format word) is cut off here and
// only the text after its closing line is parsed. An untyped opener ("---" alone) whose first
// content line has the shape of a mapping entry is left in the text for the pull parser, which
// reads it as a metadata block at the very start of the text (and only there). Any other
// leading block stays Markdown.
//
// Invariants:
// - Nothing here fails: a block that does not qualify yields no front matter and no notice.
// - Line ends are normalised (CR LF, then lone CR, to LF) only in the copy this detection
//   reads; without a typed opener the caller parses its own text untouched.
// - The line offset of a typed opener counts the source lines before the parsed body, so line
//   numbers of the body still name lines of the caller's text.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ast.h"

namespace tovel::import::markdown {

// The notice handed back with an imported document that has front matter.
struct FrontmatterNotice {
  std::string message;
  bool typed_opener = false;  // the opener line named the block's format
  friend bool operator==(const FrontmatterNotice&, const FrontmatterNotice&) = default;
};

// A leading block that qualifies as front matter.
struct FrontmatterBlock {
  std::string format;    // the format word of a typed opener, "yaml" for an untyped one
  std::string content;   // the lines between opener and closer, trailing line feeds removed
  std::string body;      // everything after the closing line's line feed (LF line ends)
  bool mapping = false;  // typed, or untyped with a mapping-shaped first content line
  bool typed = false;
};

// What the import parses after the front matter decision.
struct FrontmatterDecision {
  std::optional<FrontmatterBlock> block;
  // The typed opener's body; absent means: parse the caller's text as it is.
  std::optional<std::string> text;
  // Whether the parser reads a metadata block at the start of the text.
  bool metadata_blocks = true;
  // Source lines before the parsed text (non-zero only after a typed block).
  std::size_t line_offset = 0;
};

// The decision for a source (after its NUL characters were replaced).
FrontmatterDecision decide_frontmatter(std::string_view source);

// The "key: value" lines of front matter content as an ordered map: the key and value are
// the text before and after the first ":", each trimmed of Unicode white space; lines without
// ":", with an empty key or a key starting with "#" are skipped; a later key wins.
std::map<std::string, std::string> parse_frontmatter(std::string_view content);

// Zero or one notice for a finished document's front matter; `typed` tells whether the
// import converted a typed opener.
std::vector<FrontmatterNotice> frontmatter_notices(const ast::Document& document, bool typed);

}  // namespace tovel::import::markdown
