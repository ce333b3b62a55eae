// Front matter: a block at the very start of a source, opened by "---" with an optional
// format word and closed by the first later "---" line, kept verbatim and, for YAML (named or
// unnamed), read as simple "key: value" lines.
//
// Invariants:
// - Nothing here fails: a text that only looks like front matter (no valid format word, no
//   closer) is body text.
// - Offsets are byte offsets of the normalised text; the front matter's position counts
//   characters of that normalised text, not of the text the caller passed in.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "model/ast.h"

namespace tovel::parse {

using FrontmatterMap = std::map<std::string, std::string>;

struct FrontmatterSplit {
  std::optional<ast::Frontmatter> frontmatter;
  FrontmatterMap values;  // empty without front matter or for formats other than YAML
  std::string_view body;  // the text after the closing line (all of it without front matter)
};

// Splits front matter off a normalised text; `with_pos` asks for the block's position.
FrontmatterSplit split_frontmatter(std::string_view text, bool with_pos);

// Whether a source text, once normalised, opens with front matter.
bool opens_frontmatter(std::string_view source);

// The format word of an opening line from the text after its "---": empty for a blank rest,
// absent when the line opens no front matter.
std::optional<std::string_view> frontmatter_format_token(std::string_view rest);

// In the text after the opening line: (end of the content, start of the body), or absent
// without a closing line.
std::optional<std::pair<std::size_t, std::size_t>> find_frontmatter_closer(std::string_view text);

// The key/value map of front matter content; empty unless the format is empty or "yaml" in
// any ASCII case. A later key replaces an earlier one.
FrontmatterMap frontmatter_map(std::string_view format, std::string_view content);

// Whether the content looks like a YAML mapping, judged by its first line that is neither
// blank nor a "#" comment.
bool has_mapping_shape(std::string_view content);

}  // namespace tovel::parse
