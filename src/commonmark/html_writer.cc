#include "commonmark/html_writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovel::commonmark {
namespace {

// The writer's output string, written through a pointer: a page is thousands of short pieces,
// and each `std::string::append` is a call with its own checks, where here a piece is a
// capacity test and a copy of known length. The string is grown (and zeroed) a slice at a
// time ahead of the writing (its new bytes left as they are: every one is written before the
// string is read), so pages are touched hardly sooner than they are written; its size is set
// to what was written when the output is dropped.
class Output {
 public:
  explicit Output(std::string& s) : s_(s), used_(s.size()) {}
  ~Output() { s_.resize(used_); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  [[gnu::always_inline]] void append(const char* p, std::size_t n) {
    if (n == 0) return;  // `p` may then be null, which memcpy must not see
    if (n > room_) grow(n);
    std::memcpy(s_.data() + used_, p, n);
    used_ += n;
    room_ -= n;
  }
  void append(std::string_view v) { append(v.data(), v.size()); }
  void append(const char* c_string) { append(std::string_view(c_string)); }
  [[gnu::always_inline]] void push_back(char c) {
    if (room_ == 0) grow(1);
    s_[used_++] = c;
    --room_;
  }
  // Room for `n` bytes at the returned pointer, to be written there and then handed to
  // `commit` with the pointer past the last byte written (bytes past it are not kept).
  [[gnu::always_inline]] char* claim(std::size_t n) {
    if (n > room_) grow(n);
    return s_.data() + used_;
  }
  [[gnu::always_inline]] void commit(const char* w) {
    const auto n = static_cast<std::size_t>(w - (s_.data() + used_));
    used_ += n;
    room_ -= n;
  }
  bool empty() const { return used_ == 0; }
  char back() const { return s_[used_ - 1]; }

 private:
  [[gnu::noinline]] void grow(std::size_t n) {
    // A slice of what is reserved; past that the string doubles its capacity itself.
    static constexpr std::size_t kSlice = 64 * 1024;
    std::size_t step = std::min(kSlice, s_.capacity() - s_.size());
    if (room_ + step < n) step = std::max(n, kSlice);
    s_.resize_and_overwrite(s_.size() + step, [](char*, std::size_t size) { return size; });
    room_ = s_.size() - used_;
  }

  std::string& s_;
  std::size_t used_;
  std::size_t room_ = 0;
};

// Appends a literal without measuring it at run time.
template <std::size_t N>
inline void put(Output& out, const char (&literal)[N]) {
  out.append(literal, N - 1);
}

#if defined(__SSE2__)
// The positions of "&", "<" and ">" among the sixteen bytes of `v`, one bit each.
[[gnu::always_inline]] inline unsigned body_special_mask(__m128i v) {
  const __m128i hit =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')),
                                _mm_cmpeq_epi8(v, _mm_set1_epi8('<'))),
                   _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// Writes the reference for `c` ("&", "<" or ">") at `w`; returns the byte after it.
[[gnu::always_inline]] inline char* put_body_reference(char* w, char c) {
  if (c == '&') {
    std::memcpy(w, "&amp;", 5);
    return w + 5;
  }
  std::memcpy(w, c == '<' ? "&lt;" : "&gt;", 4);
  return w + 4;
}

// Text content: "&", "<" and ">" escaped. Sixteen bytes are read, stored and searched at once;
// the store is kept up to the first escape in them, so a run between escapes costs no copy
// call of its own (a page of code examples holds an escape every few dozen bytes, and text
// events are short). The output is claimed a slice of the text at a time, enough for every
// byte to become "&amp;" plus one overhanging store, so that the loop writes through a plain
// pointer. The last bytes (fewer than sixteen) are searched in a padded copy.
void escape_body(Output& out, std::string_view text) {
  static constexpr std::size_t kSlice = 4096;  // a multiple of 16: only the text's end is short
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* const stop = p + std::min<std::size_t>(static_cast<std::size_t>(end - p), kSlice);
    char* w = out.claim(5 * static_cast<std::size_t>(stop - p) + 16);
    while (stop - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
      const unsigned mask = body_special_mask(v);
      if (mask == 0) {
        p += 16;
        w += 16;
        continue;
      }
      const unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
      w = put_body_reference(w + k, p[k]);
      p += k + 1;
    }
    if (p < stop) {
      // Zeros after the copy: never escaped, and never kept (the count below stops short).
      alignas(16) char pad[32] = {};
      const auto left = static_cast<std::size_t>(stop - p);
      // Copied as two pieces that may overlap, of a size known here, rather than by a copy of
      // unknown length.
      if (left >= 8) {
        std::memcpy(pad, p, 8);
        std::memcpy(pad + left - 8, p + left - 8, 8);
      } else if (left >= 4) {
        std::memcpy(pad, p, 4);
        std::memcpy(pad + left - 4, p + left - 4, 4);
      } else {
        pad[0] = p[0];
        pad[left / 2] = p[left / 2];
        pad[left - 1] = p[left - 1];
      }
      const char* q = pad;
      const char* const q_end = pad + left;
      while (q < q_end) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
        const auto n = static_cast<unsigned>(q_end - q);  // at most 15
        const unsigned mask = body_special_mask(v) & ((1u << n) - 1);
        if (mask == 0) {
          w += n;
          break;
        }
        const unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
        w = put_body_reference(w + k, q[k]);
        q += k + 1;
      }
      p = stop;
    }
    out.commit(w);
  }
}
#else
// Text content: "&", "<" and ">" escaped. The bytes between escapes are copied in runs.
void escape_body(Output& out, std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const char* run = p;
  for (; p < end; ++p) {
    const char c = *p;
    if (c != '&' && c != '<' && c != '>') continue;
    out.append(run, static_cast<std::size_t>(p - run));
    if (c == '&') {
      put(out, "&amp;");
    } else if (c == '<') {
      put(out, "&lt;");
    } else {
      put(out, "&gt;");
    }
    run = p + 1;
  }
  out.append(run, static_cast<std::size_t>(end - run));
}
#endif

// Attribute values: quotes escaped as well.
void escape_attribute(Output& out, std::string_view text) {
  static constexpr auto kSpecial = [] {
    std::array<bool, 256> special{};
    special['&'] = special['<'] = special['>'] = special['"'] = special['\''] = true;
    return special;
  }();
  const char* p = text.data();
  const char* const end = p + text.size();
  const char* run = p;
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (!kSpecial[c]) continue;
    out.append(run, static_cast<std::size_t>(p - run));
    switch (c) {
      case '&':
        put(out, "&amp;");
        break;
      case '<':
        put(out, "&lt;");
        break;
      case '>':
        put(out, "&gt;");
        break;
      case '"':
        put(out, "&quot;");
        break;
      default:
        put(out, "&#39;");
        break;
    }
    run = p + 1;
  }
  out.append(run, static_cast<std::size_t>(end - run));
}

// URLs: bytes outside a safe set are percent-encoded; "&" and "'" become references.
void escape_href(Output& out, std::string_view url) {
  static constexpr auto kSafe = [] {
    std::array<bool, 256> safe{};
    for (char c : std::string_view(
             "!#$%()*+,-./"
             "0123456789:;=?@ABCDEFGHIJKLMNOPQRSTUVWXYZ^_abcdefghijklmnopqrstuvwxyz~")) {
      safe[static_cast<unsigned char>(c)] = true;
    }
    return safe;
  }();
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char* p = url.data();
  const char* const end = p + url.size();
  while (p < end) {
    // Safe bytes go out as one run.
    const char* run = p;
    while (p < end && kSafe[static_cast<unsigned char>(*p)]) ++p;
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    const char c = *p++;
    const auto u = static_cast<unsigned char>(c);
    if (c == '&') {
      put(out, "&amp;");
    } else if (c == '\'') {
      put(out, "&#x27;");
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
}

struct HtmlWriter {
  Output& out;
  std::span<const Alignment> alignments;
  bool in_table_head = false;
  std::size_t cell_index = 0;
  std::size_t image_depth = 0;  // >0: writing an image's alt text
  std::size_t nesting = 0;      // starts inside the alt text not yet ended
  std::vector<std::string_view> image_titles;
  std::size_t metadata_depth = 0;
  std::unordered_map<std::string_view, std::size_t> footnote_numbers;

  bool at_line_start() const { return out.empty() || out.back() == '\n'; }
  void fresh_line() {
    if (!at_line_start()) out.push_back('\n');
  }

  std::size_t footnote_number(std::string_view label) {
    auto [it, inserted] = footnote_numbers.try_emplace(label, footnote_numbers.size() + 1);
    return it->second;
  }

  void alt_text(const Event& e);
  void start(const Event& e);
  void end(const Event& e);
  void push(const Event& e);
  // Writes a run of events. A text outside an image's alt text and a metadata block (most
  // events) is escaped here, without the call through `push` and its switch.
  void push_run(std::span<const Event> run) {
    for (const Event& e : run) {
      if (e.kind == EventKind::kText && image_depth == 0 && metadata_depth == 0) {
        escape_body(out, e.text);
      } else {
        push(e);
      }
    }
  }
};

void HtmlWriter::alt_text(const Event& e) {
  switch (e.kind) {
    case EventKind::kStart:
      ++nesting;
      break;
    case EventKind::kEnd:
      if (nesting == 0) {
        // The image's own end.
        out.push_back('"');
        const std::string_view title = image_titles.back();
        image_titles.pop_back();
        if (!title.empty()) {
          put(out, " title=\"");
          escape_attribute(out, title);
          out.push_back('"');
        }
        put(out, " />");
        --image_depth;
      } else {
        --nesting;
      }
      break;
    case EventKind::kText:
    case EventKind::kCode:
    case EventKind::kHtml:
    case EventKind::kInlineHtml:
      escape_attribute(out, e.text);
      break;
    // Math keeps its dollars in an alt text.
    case EventKind::kInlineMath:
      out.push_back('$');
      escape_attribute(out, e.text);
      out.push_back('$');
      break;
    case EventKind::kDisplayMath:
      put(out, "$$");
      escape_attribute(out, e.text);
      put(out, "$$");
      break;
    case EventKind::kSoftBreak:
    case EventKind::kHardBreak:
      out.push_back(' ');
      break;
    // A footnote reference (in a wiki image's text) is its number in brackets, the number
    // taken as a reference outside an alt text would take it.
    case EventKind::kFootnoteReference:
      out.push_back('[');
      out.append(std::to_string(footnote_number(e.text)));
      out.push_back(']');
      break;
    case EventKind::kTaskListMarker:
      out.append(e.checked ? "[x]" : "[ ]");
      break;
    case EventKind::kRule:
      break;
  }
}

void HtmlWriter::start(const Event& e) {
  switch (e.tag) {
    case Tag::kParagraph:
      fresh_line();
      put(out, "<p>");
      break;
    case Tag::kHeading: {
      fresh_line();
      put(out, "<h");
      out.push_back(static_cast<char>('0' + e.level));
      if (e.has_id) {
        put(out, " id=\"");
        escape_attribute(out, e.id);
        out.push_back('"');
      }
      if (!e.classes.empty()) {
        put(out, " class=\"");
        for (std::size_t i = 0; i < e.classes.size(); ++i) {
          if (i > 0) out.push_back(' ');
          escape_attribute(out, e.classes[i]);
        }
        out.push_back('"');
      }
      for (const HeadingAttribute& a : e.attributes) {
        out.push_back(' ');
        escape_attribute(out, a.key);
        put(out, "=\"");
        if (a.value) escape_attribute(out, *a.value);
        out.push_back('"');
      }
      out.push_back('>');
      break;
    }
    case Tag::kBlockQuote:
      fresh_line();
      put(out, "<blockquote>\n");
      break;
    case Tag::kCodeBlock: {
      fresh_line();
      std::string_view lang;
      if (e.code_block_kind == CodeBlockKind::kFenced) {
        lang = e.text;
        const std::size_t space = lang.find(' ');
        if (space != std::string_view::npos) lang = lang.substr(0, space);
      }
      if (lang.empty()) {
        put(out, "<pre><code>");
      } else {
        put(out, "<pre><code class=\"language-");
        escape_attribute(out, lang);
        put(out, "\">");
      }
      break;
    }
    case Tag::kHtmlBlock:
      break;
    case Tag::kList:
      fresh_line();
      if (e.has_number && e.number != 1) {
        put(out, "<ol start=\"");
        out.append(std::to_string(e.number));
        put(out, "\">\n");
      } else if (e.has_number) {
        put(out, "<ol>\n");
      } else {
        put(out, "<ul>\n");
      }
      break;
    case Tag::kItem:
      fresh_line();
      put(out, "<li>");
      break;
    case Tag::kFootnoteDefinition: {
      fresh_line();
      put(out, "<div class=\"footnote-definition\" id=\"");
      escape_attribute(out, e.text);
      put(out, "\"><sup class=\"footnote-definition-label\">");
      out.append(std::to_string(footnote_number(e.text)));
      put(out, "</sup>");
      break;
    }
    case Tag::kTable:
      alignments = e.alignments;
      put(out, "<table>");
      break;
    case Tag::kTableHead:
      in_table_head = true;
      cell_index = 0;
      put(out, "<thead><tr>");
      break;
    case Tag::kTableRow:
      cell_index = 0;
      put(out, "<tr>");
      break;
    case Tag::kTableCell: {
      out.append(in_table_head ? "<th" : "<td");
      const Alignment a =
          cell_index < alignments.size() ? alignments[cell_index] : Alignment::kNone;
      switch (a) {
        case Alignment::kLeft:
          put(out, " style=\"text-align: left\"");
          break;
        case Alignment::kCenter:
          put(out, " style=\"text-align: center\"");
          break;
        case Alignment::kRight:
          put(out, " style=\"text-align: right\"");
          break;
        case Alignment::kNone:
          break;
      }
      out.push_back('>');
      break;
    }
    case Tag::kEmphasis:
      put(out, "<em>");
      break;
    case Tag::kStrong:
      put(out, "<strong>");
      break;
    case Tag::kStrikethrough:
      put(out, "<del>");
      break;
    case Tag::kSuperscript:
      put(out, "<sup>");
      break;
    case Tag::kSubscript:
      put(out, "<sub>");
      break;
    case Tag::kLink:
      put(out, "<a href=\"");
      if (e.link_type == LinkType::kEmail) put(out, "mailto:");
      escape_href(out, e.destination);
      if (!e.title.empty()) {
        put(out, "\" title=\"");
        escape_attribute(out, e.title);
      }
      put(out, "\">");
      break;
    case Tag::kImage:
      put(out, "<img src=\"");
      escape_href(out, e.destination);
      put(out, "\" alt=\"");
      image_titles.push_back(e.title);
      ++image_depth;
      nesting = 0;
      break;
    case Tag::kMetadataBlock:
      ++metadata_depth;
      break;
    case Tag::kDefinitionList:
      fresh_line();
      put(out, "<dl>\n");
      break;
    case Tag::kDefinitionListTitle:
      fresh_line();
      put(out, "<dt>");
      break;
    case Tag::kDefinitionListDefinition:
      fresh_line();
      put(out, "<dd>");
      break;
  }
}

void HtmlWriter::end(const Event& e) {
  switch (e.tag) {
    case Tag::kParagraph:
      put(out, "</p>\n");
      break;
    case Tag::kHeading:
      put(out, "</h");
      out.push_back(static_cast<char>('0' + e.level));
      put(out, ">\n");
      break;
    case Tag::kBlockQuote:
      put(out, "</blockquote>\n");
      break;
    case Tag::kCodeBlock:
      put(out, "</code></pre>\n");
      break;
    case Tag::kHtmlBlock:
      break;
    case Tag::kList:
      out.append(e.has_number ? "</ol>\n" : "</ul>\n");
      break;
    case Tag::kItem:
      put(out, "</li>\n");
      break;
    case Tag::kFootnoteDefinition:
      put(out, "</div>\n");
      break;
    case Tag::kTable:
      put(out, "</tbody></table>\n");
      break;
    case Tag::kTableHead:
      put(out, "</tr></thead><tbody>\n");
      in_table_head = false;
      break;
    case Tag::kTableRow:
      put(out, "</tr>\n");
      break;
    case Tag::kTableCell:
      out.append(in_table_head ? "</th>" : "</td>");
      ++cell_index;
      break;
    case Tag::kEmphasis:
      put(out, "</em>");
      break;
    case Tag::kStrong:
      put(out, "</strong>");
      break;
    case Tag::kStrikethrough:
      put(out, "</del>");
      break;
    case Tag::kSuperscript:
      put(out, "</sup>");
      break;
    case Tag::kSubscript:
      put(out, "</sub>");
      break;
    case Tag::kLink:
      put(out, "</a>");
      break;
    case Tag::kImage:
      break;  // written by the alt text's end
    case Tag::kMetadataBlock:
      if (metadata_depth > 0) --metadata_depth;
      break;
    case Tag::kDefinitionList:
      put(out, "</dl>\n");
      break;
    case Tag::kDefinitionListTitle:
      put(out, "</dt>\n");
      break;
    case Tag::kDefinitionListDefinition:
      put(out, "</dd>\n");
      break;
  }
}

void HtmlWriter::push(const Event& e) {
  if (image_depth > 0) {
    alt_text(e);
    return;
  }
  if (metadata_depth > 0 && !(e.kind == EventKind::kEnd && e.tag == Tag::kMetadataBlock)) {
    if (e.kind == EventKind::kStart && e.tag == Tag::kMetadataBlock) ++metadata_depth;
    return;
  }
  switch (e.kind) {
    case EventKind::kStart:
      start(e);
      break;
    case EventKind::kEnd:
      end(e);
      break;
    case EventKind::kText:
      escape_body(out, e.text);
      break;
    case EventKind::kCode:
      put(out, "<code>");
      escape_body(out, e.text);
      put(out, "</code>");
      break;
    case EventKind::kInlineMath:
      put(out, "<span class=\"math math-inline\">");
      escape_attribute(out, e.text);
      put(out, "</span>");
      break;
    case EventKind::kDisplayMath:
      put(out, "<span class=\"math math-display\">");
      escape_attribute(out, e.text);
      put(out, "</span>");
      break;
    case EventKind::kHtml:
    case EventKind::kInlineHtml:
      out.append(e.text);
      break;
    case EventKind::kFootnoteReference: {
      put(out, "<sup class=\"footnote-reference\"><a href=\"#");
      escape_attribute(out, e.text);
      put(out, "\">");
      out.append(std::to_string(footnote_number(e.text)));
      put(out, "</a></sup>");
      break;
    }
    case EventKind::kSoftBreak:
      out.push_back('\n');
      break;
    case EventKind::kHardBreak:
      put(out, "<br />\n");
      break;
    case EventKind::kRule:
      fresh_line();
      put(out, "<hr />\n");
      break;
    case EventKind::kTaskListMarker:
      out.append(e.checked ? "<input disabled=\"\" type=\"checkbox\" checked=\"\"/>\n"
                           : "<input disabled=\"\" type=\"checkbox\"/>\n");
      break;
  }
}

}  // namespace

void write_html(std::span<const Event> events, std::string& out) {
  Output output(out);
  HtmlWriter writer{output, {}, false, 0, 0, 0, {}, 0, {}};
  writer.push_run(events);
}

std::string markdown_to_html(std::string_view text, Options options) {
  std::string out;
  // HTML is seldom more than half again as long as its source; pages never written to cost
  // nothing, and a reallocation would copy the whole output.
  out.reserve(text.size() + text.size() / 2 + 4096);
  {
    Parser parser(text, options);
    Output output(out);
    HtmlWriter writer{output, {}, false, 0, 0, 0, {}, 0, {}};
    for (auto run = parser.next_run(); !run.empty(); run = parser.next_run()) {
      writer.push_run(run);
    }
  }
  return out;
}

}  // namespace tovel::commonmark
