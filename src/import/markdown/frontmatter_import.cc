/*
 * Decides whether a leading block of a Markdown source is front matter, reads such a block's lines
 * into a map, and words the notice about the conversion. The decision works on a copy with
 * normalised line breaks, in which the block is found by its opening and closing lines. A typed
 * block changes what is parsed next, an untyped one only whether metadata blocks may be read. No
 * state is shared between the calls.
 */
#include "import/markdown/frontmatter_import.h"

#include <fmt/format.h>
#include <algorithm>

#include "base/chars.h"
#include "base/unicode.h"
#include "parse/frontmatter.h"
#include "render/tovel/line_blocks.h"

namespace tovel::import::markdown {
namespace {

// Steps back over at most three continuation bytes, the most a UTF-8 character has. `end` must be
// at least 1, or the subtraction wraps.
std::size_t previous_char_start(std::string_view text, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  return i;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  while (!text.empty()) {
    const unicode::Decoded d = unicode::decode_utf8(text, 0);
    // The zero length check keeps the loop from spinning without removing anything.
    if (!parse::is_unicode_white_space(d.code_point) || d.length == 0) break;
    text.remove_prefix(d.length);
  }
  while (!text.empty()) {
    const std::size_t start = previous_char_start(text, text.size());
    const unicode::Decoded d = unicode::decode_utf8(text, start);
    // The decoded character must end exactly where the text does; stray continuation bytes at the
    // end fail this and stop the trimming.
    if (start + d.length != text.size() || !parse::is_unicode_white_space(d.code_point)) break;
    text.remove_suffix(d.length);
  }
  return text;
}

// The block at the start of the normalised copy, or none.
std::optional<FrontmatterBlock> detect(std::string_view copy) {
  if (!copy.starts_with("---")) return std::nullopt;
  const std::size_t first_lf = copy.find('\n');
  if (first_lf == std::string_view::npos) return std::nullopt;
  // No token rejects the opener, while an empty token is a valid untyped one, so the two cases
  // must stay apart.
  const std::optional<std::string_view> token =
      parse::frontmatter_format_token(copy.substr(3, first_lf - 3));
  if (!token) return std::nullopt;
  const std::size_t content_start = first_lf + 1;
  std::size_t line = content_start;
  while (line < copy.size()) {
    const std::size_t lf = copy.find('\n', line);
    const std::size_t end = lf == std::string_view::npos ? copy.size() : lf;
    std::string_view text = copy.substr(line, end - line);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // Only trailing blanks were removed, so an indented "---" does not close the block. Without a
    // closer the whole text stays Markdown.
    if (text == "---" || text == "...") {
      FrontmatterBlock block;
      block.typed = !token->empty();
      block.format = block.typed ? std::string(*token) : std::string("yaml");
      std::string_view content = copy.substr(content_start, line - content_start);
      while (content.ends_with('\n')) content.remove_suffix(1);
      block.content = std::string(content);
      block.body = lf == std::string_view::npos ? std::string() : std::string(copy.substr(lf + 1));
      // Reads `block.content`, so it must come after the content is set.
      block.mapping = block.typed || parse::has_mapping_shape(block.content);
      return block;
    }
    if (lf == std::string_view::npos) break;
    line = lf + 1;
  }
  return std::nullopt;
}

}  // namespace

FrontmatterDecision decide_frontmatter(std::string_view source) {
  FrontmatterDecision decision;
  // Only a text that starts with "---" can open a block; the copy is made only then.
  if (!source.starts_with("---")) return decision;
  const std::string copy = render_tovel::normalize_line_breaks(source);
  decision.block = detect(copy);
  if (!decision.block) return decision;
  if (decision.block->typed) {
    // The body may itself start with "---"; it must not be read as a second metadata block.
    decision.metadata_blocks = false;
    decision.line_offset = static_cast<std::size_t>(std::ranges::count(copy, '\n') -
                                                    std::ranges::count(decision.block->body, '\n'));
    decision.text = decision.block->body;
  } else if (!decision.block->mapping) {
    // Keeps the parser from taking a block without mapping shape as metadata.
    decision.metadata_blocks = false;
  }
  return decision;
}

std::map<std::string, std::string> parse_frontmatter(std::string_view content) {
  std::map<std::string, std::string> map;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t lf = content.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? content.size() : lf;
    std::string_view line = content.substr(start, end - start);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // Only the first colon splits: "url: a:b" gives the key "url" and the value "a:b".
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view key = trim_unicode_white_space(line.substr(0, colon));
      if (!key.empty() && key.front() != '#') {
        map.insert_or_assign(std::string(key),
                             std::string(trim_unicode_white_space(line.substr(colon + 1))));
      }
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return map;
}

std::vector<FrontmatterNotice> frontmatter_notices(const ast::Document& document, bool typed) {
  std::vector<FrontmatterNotice> notices;
  if (!document.frontmatter) return notices;
  // The format cannot tell the two cases apart, since an untyped block is also "yaml", so the
  // caller passes `typed`.
  if (typed) {
    notices.push_back(
        {fmt::format("Converted the leading `---{}` block into frontmatter; a typed opener names "
                     "the block's format",
                     document.frontmatter->format),
         true});
  } else {
    notices.push_back({fmt::format("Converted the leading `---` block into `{}` frontmatter; its "
                                   "first content line has the shape of a mapping",
                                   document.frontmatter->format),
                       false});
  }
  return notices;
}

}  // namespace tovel::import::markdown
