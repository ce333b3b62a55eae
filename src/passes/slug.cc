/*
 * Turns heading text into ids, normalises heading labels, and puts ready-made ids onto the
 * headings of a block tree. Text that is not plain ASCII is first composed, stripped of invisible
 * characters and has its typographic signs spelled out; then a slug run joins the remaining pieces
 * with single hyphens, and depending on the mode a transliteration and a second run follow.
 * Stamping is a separate step that computes nothing: it hands out the caller's ids in walk order.
 */
#include "passes/slug.h"

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/chars.h"
#include "base/translit_map.h"
#include "base/unicode.h"
#include "model/walk.h"

namespace tovel::passes {
namespace {

// Characters that would split an id or hide part of it without showing anything.
bool is_invisible(char32_t c) {
  return c == 0x00AD || (c >= 0x200B && c <= 0x200D) || (c >= 0x202A && c <= 0x202E) ||
         c == 0x2060 || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// Typographic characters spelled out before slugging, so that they become separators or
// letters instead of staying in the slug as they are.
std::optional<std::string_view> typographic_replacement(char32_t c) {
  // Every spelling is ASCII, so the slug run that follows decides what remains of it: "Foo" with
  // U+2122 becomes "Foo(tm)" and then "Foo-tm", and "don’t" becomes "don't" and then "don-t".
  switch (c) {
    case 0x00A9:
      return "(c)";
    case 0x00AE:
      return "(r)";
    case 0x00B1:
      return "+-";
    case 0x2013:
    case 0x2014:
      return "-";
    case 0x2018:
    case 0x2019:
      return "'";
    case 0x201C:
    case 0x201D:
      return "\"";
    case 0x2026:
      return "...";
    case 0x2122:
      return "(tm)";
    case 0x2190:
      return "<--";
    case 0x2192:
      return "-->";
    case 0x2194:
      return "<-->";
    case 0x21D0:
      return "<==";
    case 0x21D2:
      return "==>";
    case 0x21D4:
      return "<=>";
    case 0x2260:
      return "!=";
    case 0x2264:
      return "<=";
    case 0x2265:
      return ">=";
    default:
      return std::nullopt;
  }
}

// Copies `text`, replacing each non-ASCII character for which `replace` gives a spelling
// and keeping every other character. ASCII runs are copied whole.
template <class Replace>
std::string replace_non_ascii(std::string_view text, Replace replace) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t run = pos;
    while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
    out.append(text, pos, run - pos);
    pos = run;
    // Text that ends in ASCII stops here; decoding would otherwise start past its end.
    if (pos == text.size()) break;
    const unicode::Decoded d = unicode::decode_utf8(text, pos);
    // An empty spelling differs from none: it removes the character, while an absent one keeps it.
    if (const std::optional<std::string_view> spelled = replace(d.code_point)) {
      out.append(*spelled);
    } else {
      unicode::append_utf8(out, d.code_point);
    }
    pos += d.length;
  }
  return out;
}

// Numeric in the slug's sense: an ASCII digit, or a character of a numeric category.
bool starts_numeric(std::string_view slug) {
  // The slug must not be empty, as `front` has no value then; `slugify_parse` deals with the empty
  // slug first.
  const unsigned char b0 = static_cast<unsigned char>(slug.front());
  if (b0 < 0x80) return b0 >= '0' && b0 <= '9';
  return unicode::is_numeric(unicode::decode_utf8(slug, 0).code_point);
}

}  // namespace

// Copies ASCII letters and digits and turns each stretch of other ASCII, hyphens and underscores
// included, into one "-". For "  A & B! " the leading blanks write nothing, " & " gives one
// hyphen, "! " gives another that is cut at the end, and "A-B" remains. Case is left alone.
std::string slug_run(std::string_view text, NonAscii non_ascii) {
  const bool ascii_only = non_ascii == NonAscii::Drop;
  std::string out;
  out.reserve(text.size());
  bool after_separator = false;
  auto separate = [&] {
    // The test on `out` keeps a slug from starting with a hyphen; the flag keeps two from standing
    // side by side.
    if (!after_separator && !out.empty()) {
      out.push_back('-');
      after_separator = true;
    }
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      if (parse::is_ascii_alnum(b)) {
        out.push_back(static_cast<char>(b));
        after_separator = false;
      } else {
        separate();
      }
      ++pos;
      continue;
    }
    const unicode::Decoded d = unicode::decode_utf8(text, pos);
    if (ascii_only) {
      // Dropping a character still parts its neighbours: "aéb" gives "a-b" here, not "ab".
      separate();
    } else {
      unicode::append_utf8(out, d.code_point);
      after_separator = false;
    }
    pos += d.length;
  }
  // Only a separator writes "-", and separators collapse, so at most one trails.
  if (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

std::string sanitize_id_source(std::string_view text) {
  // Composing first makes a letter followed by a combining accent equal to its single-character
  // form, so both spellings of a heading lead to the same slug.
  const std::string composed = unicode::to_nfc(text);
  std::string out;
  out.reserve(composed.size());
  std::size_t pos = 0;
  while (pos < composed.size()) {
    const unicode::Decoded d = unicode::decode_utf8(composed, pos);
    if (d.length == 1 && d.code_point < 0x80) {
      out.push_back(composed[pos]);
    } else if (!is_invisible(d.code_point)) {
      unicode::append_utf8(out, d.code_point);
    }
    pos += d.length;
  }
  return out;
}

std::string slugify_parse(std::string_view text, HeadingIdSettings settings) {
  const bool lowercase = settings.lowercase_heading_ids;
  std::string slug;
  // ASCII text has nothing to compose, strip, spell out or transliterate, so one slug run gives
  // the same result in every mode.
  if (unicode::is_ascii(text)) {
    slug = slug_run(text, NonAscii::Keep);
    if (lowercase) {
      for (char& c : slug) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
    }
  } else {
    const std::string replaced =
        replace_non_ascii(sanitize_id_source(text), typographic_replacement);
    slug = slug_run(replaced, NonAscii::Keep);
    if (settings.heading_id_mode != HeadingIdMode::Unicode) {
      const std::string spelled = replace_non_ascii(slug, translit);
      // The spellings can bring in new punctuation or blanks, so the slug is run again to restore
      // single hyphens. In `AsciiOnly` mode this run also turns characters that are still not
      // ASCII into separators.
      slug = slug_run(spelled, settings.heading_id_mode == HeadingIdMode::AsciiOnly
                                   ? NonAscii::Drop
                                   : NonAscii::Keep);
    }
    // Lowercasing comes after transliteration so that capitals in the spellings are lowered too.
    if (lowercase) slug = unicode::to_lowercase(slug);
  }
  // The result is never empty and never starts with a numeric character: "!!!" gives "s", and "2
  // Ways" gives "s-2-ways" when lowercasing is on. Equal texts give equal ids; nothing here tells
  // them apart.
  if (slug.empty()) return "s";
  if (starts_numeric(slug)) return "s-" + slug;
  return slug;
}

std::string normalize_heading_label(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Only the space character separates words; tabs and other blanks stay inside a word. An empty
    // piece comes from a leading, doubled or trailing space and is skipped, so "  a   b " becomes
    // "a b". Case is kept.
    const std::size_t space = text.find(' ', pos);
    const std::size_t end = space == std::string_view::npos ? text.size() : space;
    if (end > pos) {
      if (!joined.empty()) joined.push_back(' ');
      joined.append(text, pos, end - pos);
    }
    if (space == std::string_view::npos) break;
    pos = space + 1;
  }
  return unicode::to_nfc(joined);
}

void stamp_heading_ids_in(ast::BlockList& blocks, std::span<std::string>& ids) {
  // Headings in the blocks of list items, quotes, divisions, figure groups, admonitions,
  // directives, definitions and a figure's quote, in document order; not in sections, line
  // blocks, tables, extension containers or block extensions.
  static constexpr walk::WalkFilter kHeadingLists = walk::WalkFilter{}
                                                        .leave_out_inlines()
                                                        .leave_out<ast::Section>()
                                                        .leave_out<ast::LineBlock>()
                                                        .leave_out<ast::Table>()
                                                        .leave_out<ast::TableCell>()
                                                        .leave_out<ast::ExtensionContainer>()
                                                        .leave_out<ast::BlockExtension>();
  walk::MutableTreeWalk walk(blocks, {.filter = &kHeadingLists});
  while (const walk::MutableWalkEvent* event = walk.next()) {
    // Counting at Enter alone makes each heading take one id, and an outer heading comes before
    // later ones.
    if (event->step != walk::Step::Enter) continue;
    auto* heading = event->block_as<ast::Heading>();
    if (heading == nullptr) continue;
    if (ids.empty()) return;
    // An id is used up even when the heading keeps its own, so `ids` must hold one entry per
    // heading visited, in the same order. With a, b, c and a second heading that already has x,
    // the headings end up with a, x, c. The span is the caller's, so a further call goes on where
    // this one stopped.
    std::string id = std::move(ids.front());
    ids = ids.subspan(1);
    if (!heading->attrs) {
      ast::Attrs attrs;
      attrs.id = std::move(id);
      heading->attrs = std::move(attrs);
    } else if (!heading->attrs->id) {
      heading->attrs->id = std::move(id);
    }
  }
}

}  // namespace tovel::passes
