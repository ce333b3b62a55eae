/*
 * Finds, strips, unwraps and rebuilds marks in strings that the writers are still working on.
 * `inline_marker_ranges` is the one scanner: the stripping and unwrapping functions copy the text
 * between its ranges, and `restore_inline_change` uses them to translate offsets of the stripped
 * text into offsets of the marked text. All of them read the thread's `INLINE_CARRIER_PREFIX`, so
 * the marker must stay the same from the writing of a mark until it is unwrapped.
 */
#include "render/markdown/marks.h"

#include <algorithm>

#include "base/unicode.h"
#include "render/carriers/carrier_lines.h"

namespace tovel::render_markdown {

// Thread-local, so passes running on different threads each have their own marker.
thread_local std::optional<std::string> INLINE_CARRIER_PREFIX;

std::vector<MarkRange> inline_marker_ranges(std::string_view text) {
  std::vector<MarkRange> ranges;
  if (!INLINE_CARRIER_PREFIX) return ranges;
  const std::string& marker = *INLINE_CARRIER_PREFIX;
  constexpr std::string_view kOpen = "<!--";
  constexpr std::string_view kClose = "-->";
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t start = text.find(marker, from);
    if (start == std::string_view::npos) break;
    const std::size_t body = start + marker.size();
    bool matched = false;
    // The search for "-->" starts after the whole "<!--", so the two cannot share dashes. `substr`
    // is in range here because `body` is at most the text's size.
    if (text.substr(body, kOpen.size()) == kOpen) {
      // The shortest comment that the marker closes.
      std::size_t close = text.find(kClose, body + kOpen.size());
      while (close != std::string_view::npos) {
        const std::size_t after = close + kClose.size();
        if (text.substr(after, marker.size()) == marker) {
          ranges.push_back(MarkRange{start, after + marker.size()});
          from = after + marker.size();
          matched = true;
          break;
        }
        // This "-->" has no marker behind it, so it belongs to the comment's content and the
        // search goes on.
        close = text.find(kClose, close + 1);
      }
    }
    // Moving on by a whole character keeps `from` off the middle of a UTF-8 sequence and makes
    // sure the loop advances.
    if (!matched) {
      // No mark starts here; the next may start inside this marker's characters.
      from = start + unicode::decode_utf8(text, start).length;
    }
  }
  return ranges;
}

std::string visible_inline(std::string_view text) {
  const std::vector<MarkRange> ranges = inline_marker_ranges(text);
  if (ranges.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (const MarkRange& range : ranges) {
    out.append(text.substr(at, range.start - at));
    at = range.end;
  }
  out.append(text.substr(at));
  return out;
}

std::string inline_carrier_line(std::string_view payload) {
  // The conditional yields a temporary string, which the reference keeps alive to the end of the
  // function. With no marker installed the comment comes out unwrapped.
  const std::string& marker = INLINE_CARRIER_PREFIX ? *INLINE_CARRIER_PREFIX : std::string();
  return marker + carriers::carrier_line_at(payload, 1) + marker;
}

std::string unwrap_inline_carriers(std::string_view text) {
  const std::vector<MarkRange> ranges = inline_marker_ranges(text);
  if (ranges.empty()) return std::string(text);
  // Ranges are found only when a marker is installed, so the dereference is valid after the empty
  // check.
  const std::size_t width = INLINE_CARRIER_PREFIX->size();
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (const MarkRange& range : ranges) {
    out.append(text.substr(at, range.start - at));
    // Drops one marker width at each end of the range.
    out.append(text.substr(range.start + width, range.end - range.start - 2 * width));
    at = range.end;
  }
  out.append(text.substr(at));
  return out;
}

namespace {

// Works in whole characters, so the returned byte count never splits one. The length is compared
// too, because the same count is used as an offset into both strings.
std::size_t common_prefix(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size()) {
    const unicode::Decoded x = unicode::decode_utf8(a, i);
    const unicode::Decoded y = unicode::decode_utf8(b, i);
    if (x.code_point != y.code_point || x.length != y.length) break;
    i += x.length;
  }
  return i;
}

// `end` must be greater than 0. Bytes of the form 10xxxxxx are continuation bytes, so the walk
// stops at the character's first byte.
std::size_t char_start_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

// Counts bytes from the end, one whole character at a time; `n` is always a character boundary in
// both strings.
std::size_t common_suffix(std::string_view a, std::string_view b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size()) {
    const std::size_t sa = char_start_before(a, a.size() - n);
    const std::size_t sb = char_start_before(b, b.size() - n);
    if (a.size() - sa != b.size() - sb ||
        a.substr(sa, a.size() - n - sa) != b.substr(sb, b.size() - n - sb)) {
      break;
    }
    n = a.size() - sa;
  }
  return n;
}

}  // namespace

std::string restore_inline_change(std::string_view marked, std::string_view before,
                                  std::string_view after) {
  if (before == after) return std::string(marked);
  const std::size_t prefix = common_prefix(before, after);
  // The suffix is taken from what the prefix left over, so the two cannot overlap. For "a*b"
  // turned into "a\*b" the prefix is 1 and the suffix 2, which leaves a pure insertion of the
  // backslash.
  const std::size_t suffix = common_suffix(before.substr(prefix), after.substr(prefix));
  const std::vector<MarkRange> ranges = inline_marker_ranges(marked);
  // A visible offset x lies after every mark whose visible position is at most x.
  auto mapped = [&](std::size_t x) {
    std::size_t extra = 0;
    std::size_t hidden = 0;
    for (const MarkRange& range : ranges) {
      // `hidden` is the length of the marks already passed, so this is the mark's place in the
      // stripped text. With one 10-byte mark at visible position 3, offset 2 maps to 2 and offset
      // 3 maps to 13.
      const std::size_t visible_at = range.start - hidden;
      if (visible_at > x) break;
      extra += range.end - range.start;
      hidden += range.end - range.start;
    }
    return x + extra;
  };
  const std::size_t h = mapped(prefix);
  // `max` keeps the edited stretch from having a negative length.
  const std::size_t e = std::max(h, mapped(before.size() - suffix));
  std::string out(marked.substr(0, h));
  // The stretch from `h` to `e` is replaced, so its marks are copied out first or their comments
  // would be lost.
  for (const MarkRange& range : ranges) {
    if (range.start >= h && range.end <= e)
      out.append(marked.substr(range.start, range.end - range.start));
  }
  out.append(after.substr(prefix, after.size() - suffix - prefix));
  out.append(marked.substr(e));
  return out;
}

std::string choose_inline_marker(std::string_view document_text) {
  // Ends because a finite text can contain only finitely many of the numbered markers.
  for (std::size_t n = 0;; ++n) {
    std::string marker = "\u00A7tovel-inline-" + std::to_string(n) + "\u00A7";
    if (document_text.find(marker) == std::string_view::npos) return marker;
  }
}

}  // namespace tovel::render_markdown
