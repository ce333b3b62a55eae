/*
 * Rewrites a verse line in one pass that alternates between text, copied character by character,
 * and blank runs, measured in columns first and written afterwards. Byte offset, character index
 * and column advance separately, because a character can take several bytes and a tab several
 * columns.
 */
#include "parse/block/verse_whitespace.h"

#include "base/chars.h"
#include "parse/scan/lines.h"

namespace tovel::parse {

std::string expand_line_block_ws(std::string_view text, VerseColumnMap* map) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t col = 0;
  std::size_t index = 0;  // characters of `text` walked so far
  bool seen_text = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_blank_char(text[i])) {
      while (i < text.size() && !is_blank_char(text[i])) {
        std::size_t width = utf8_width(text[i]);
        // A character cut short by the end of the text is copied as the bytes that remain.
        if (i + width > text.size()) width = text.size() - i;
        out.append(text, i, width);
        if (map != nullptr) map->emplace_back(true, index);
        ++col;
        ++index;
        i += width;
      }
      seen_text = true;
      continue;
    }
    const std::size_t first = index;
    std::size_t width = 0;
    bool tabbed = false;
    while (i < text.size() && is_blank_char(text[i])) {
      if (text[i] == '\t') {
        tabbed = true;
        // `col` stays at the run's start until the run ends, so `width` is added to find the tab
        // stop: in "a\tb" the tab starts at column 1 and yields 3 NULs.
        width += 4 - ((col + width) % 4);
      } else {
        ++width;
      }
      ++index;
      ++i;
    }
    col += width;
    const bool at_end = i == text.size();
    // Width counts columns, so a tab at column 3 also lands here; a leading single blank does not
    // and becomes a NUL.
    if (width == 1 && seen_text) {
      // A single space between words is an ordinary space; one after the last word goes.
      if (!at_end) {
        out.push_back(' ');
        if (map != nullptr) map->emplace_back(!tabbed, first);
      }
      continue;
    }
    out.append(width, '\0');
    if (map != nullptr) {
      for (std::size_t k = 0; k < width; ++k) map->emplace_back(!tabbed, first + k);
    }
  }
  if (map != nullptr) map->emplace_back(true, index);
  return out;
}

}  // namespace tovel::parse
