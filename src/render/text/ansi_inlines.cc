#include "render/text/ansi_inlines.h"

#include <fmt/format.h>

#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/unicode.h"
#include "passes/coalesce.h"
#include "passes/inline_nesting.h"
#include "render/budgets.h"
#include "render/escape.h"
#include "render/render_depth.h"
#include "render/render_loss.h"

namespace tovel::render_ansi {
namespace {

using render_text::strip_terminal_controls;

constexpr std::string_view kEmphasisCode = "\x1b[3m";
constexpr std::string_view kStrongCode = "\x1b[1m";
constexpr std::string_view kUnderlineCode = "\x1b[4m";
constexpr std::string_view kStrikeCode = "\x1b[9m";
constexpr std::string_view kHighlightCode = "\x1b[7m\x1b[33m";
constexpr std::string_view kBoldItalicCode = "\x1b[1m\x1b[3m";
constexpr std::string_view kCodeSpanCode = "\x1b[93m";
constexpr std::string_view kMathCode = "\x1b[95m";
constexpr std::string_view kLinkCode = "\x1b[4m\x1b[34m";
constexpr std::string_view kDimCode = "\x1b[2m";
constexpr std::string_view kFootnoteCode = "\x1b[36m\x1b[1m";
constexpr std::string_view kInsertCode = "\x1b[32m\x1b[4m";
constexpr std::string_view kDeleteCode = "\x1b[9m\x1b[31m";
constexpr std::string_view kImageCode = "\x1b[35m";

bool is_quote_kind(std::string_view kind) {
  return kind == "left_double_quote" || kind == "left_single_quote" ||
         kind == "right_double_quote" || kind == "right_single_quote";
}

// The byte length of the escape sequence at `at` (ESC "[" through the next "m", or to the end
// of the text), or 0 when no sequence starts there.
std::size_t escape_sequence_length(std::string_view text, std::size_t at) {
  if (text[at] != '\x1b' || at + 1 >= text.size() || text[at + 1] != '[') return 0;
  const std::size_t m = text.find('m', at + 2);
  return m == std::string_view::npos ? text.size() - at : m + 1 - at;
}

bool is_wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2329 && c <= 0x232A) ||
         (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xA000 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE10 && c <= 0xFE19) ||
         (c >= 0xFE30 && c <= 0xFE6F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) ||
         (c >= 0x20000 && c <= 0x3FFFD);
}

// The digit and sign forms shared by both maps, then the letters only superscript has.
constexpr std::string_view kSuperscriptDigits[] = {"⁰", "¹", "²", "³", "⁴",
                                                   "⁵", "⁶", "⁷", "⁸", "⁹"};
constexpr std::string_view kSubscriptDigits[] = {"₀", "₁", "₂", "₃", "₄", "₅", "₆", "₇", "₈", "₉"};

std::string_view superscript_of(char c) {
  if (c >= '0' && c <= '9') return kSuperscriptDigits[c - '0'];
  switch (c) {
    case '(':
      return "⁽";
    case ')':
      return "⁾";
    case '+':
      return "⁺";
    case '-':
      return "⁻";
    case '=':
      return "⁼";
    case 'i':
      return "ⁱ";
    case 'n':
      return "ⁿ";
    default:
      return {};
  }
}

std::string_view subscript_of(char c) {
  if (c >= '0' && c <= '9') return kSubscriptDigits[c - '0'];
  switch (c) {
    case '(':
      return "₍";
    case ')':
      return "₎";
    case '+':
      return "₊";
    case '-':
      return "₋";
    case '=':
      return "₌";
    default:
      return {};
  }
}

// The text with each ASCII character outside escape sequences replaced by its form in `map`
// when it has one. Every mapped character is ASCII, so bytes of other characters pass as they
// are; the sequences of styled pieces nested inside are copied whole, so they stay sequences
// a terminal reads.
template <class Map>
std::string map_visible(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (const std::size_t sequence = escape_sequence_length(text, at)) {
      out.append(text.substr(at, sequence));
      at += sequence;
      continue;
    }
    const std::string_view mapped = map(text[at]);
    if (mapped.empty()) {
      out += text[at];
    } else {
      out += mapped;
    }
    ++at;
  }
  return out;
}

class AnsiInlineWriter {
 public:
  explicit AnsiInlineWriter(AnsiContext& context) : ctx_(context) {}

  std::string inlines(std::span<const ast::InlineNode> list, std::size_t depth) {
    if (depth > render_depth::kCeiling) {
      render_depth::record_reached("ansi");
      return {};
    }
    std::string out;
    for (const ast::InlineNode& node : list) {
      std::visit([&](const auto& record) { write_node(out, record, depth); }, node.as_variant());
    }
    return out;
  }

 private:
  std::string children(std::span<const ast::InlineNode> list, std::size_t depth) {
    return inlines(list, depth + 1);
  }

  template <class T>
  void write_node(std::string& out, const T& node, std::size_t depth) {
    if constexpr (std::is_same_v<T, ast::Text> || std::is_same_v<T, ast::EscapedText>) {
      out += strip_terminal_controls(node.value);
    } else if constexpr (std::is_same_v<T, ast::LiteralInline>) {
      out += strip_terminal_controls(node.content);
    } else if constexpr (std::is_same_v<T, ast::SmartPunctuation>) {
      const bool as_typed =
          ctx_.typography == 1 || (ctx_.typography == 2 && is_quote_kind(node.kind));
      out += strip_terminal_controls(as_typed ? std::string_view(node.value)
                                              : ast::smart_punctuation_glyph(node));
    } else if constexpr (std::is_same_v<T, ast::Emphasis>) {
      write_emphasis(out, node, depth);
    } else if constexpr (std::is_same_v<T, ast::Code>) {
      out += style(kCodeSpanCode, strip_terminal_controls(node.value));
    } else if constexpr (std::is_same_v<T, ast::Link>) {
      write_link(out, node, depth);
    } else if constexpr (std::is_same_v<T, ast::Image>) {
      out += render_image(node);
    } else if constexpr (std::is_same_v<T, ast::Span>) {
      write_span(out, node, depth);
    } else if constexpr (std::is_same_v<T, ast::Ruby>) {
      render_loss::record_ruby_flattened(node.pos.get());
      for (const ast::RubyPair& pair : node.pairs) {
        out += children(pair.base, depth);
        out += '(';
        out += children(pair.annotation, depth);
        out += ')';
      }
    } else if constexpr (std::is_same_v<T, ast::Math>) {
      out += style(kMathCode, strip_terminal_controls(node.content));
      if (node.rare->label && node.rare->number) {
        out += ' ';
        out += strip_terminal_controls(*node.rare->label);
        fmt::format_to(std::back_inserter(out), " {}", *node.rare->number);
      }
    } else if constexpr (std::is_same_v<T, ast::RawInline>) {
      render_loss::record_raw_drop(node.pos.get(), node.format, render_loss::kInline);
    } else if constexpr (std::is_same_v<T, ast::Symbol>) {
      // A symbol's name is stripped like every other text of the document: a tree read from
      // elsewhere than the parser may hold anything there.
      out += ':';
      out += strip_terminal_controls(node.name);
      out += ':';
    } else if constexpr (std::is_same_v<T, ast::AutoLink>) {
      out += style(kLinkCode, strip_terminal_controls(node.text));
    } else if constexpr (std::is_same_v<T, ast::CrossRef>) {
      write_crossref(out, node, depth);
    } else if constexpr (std::is_same_v<T, ast::CaptionNumber>) {
      if (node.n) {
        fmt::format_to(std::back_inserter(out), "{}", *node.n);
      } else {
        out += '#';
      }
    } else if constexpr (std::is_same_v<T, ast::Mention>) {
      out += '@';
      out += strip_terminal_controls(node.user);
    } else if constexpr (std::is_same_v<T, ast::Tag>) {
      out += '#';
      out += strip_terminal_controls(node.name);
    } else if constexpr (std::is_same_v<T, ast::CitationGroup>) {
      out += strip_terminal_controls(node.raw);
    } else if constexpr (std::is_same_v<T, ast::InlineExtension>) {
      out += children(node.content, depth);
    } else if constexpr (std::is_same_v<T, ast::Abbreviation>) {
      write_abbreviation(out, node);
    } else if constexpr (std::is_same_v<T, ast::Footnote>) {
      write_footnote(out, node, depth);
    } else if constexpr (std::is_same_v<T, ast::NonBreakingSpace>) {
      out += '\0';
    } else if constexpr (std::is_same_v<T, ast::SoftBreak> || std::is_same_v<T, ast::CellWrap>) {
      out += ' ';
    } else if constexpr (std::is_same_v<T, ast::HardBreak>) {
      out += '\n';
    } else if constexpr (std::is_same_v<T, ast::CriticInsert>) {
      out += style(kInsertCode, children(node.children, depth));
    } else if constexpr (std::is_same_v<T, ast::CriticDelete>) {
      out += style(kDeleteCode, children(node.children, depth));
    } else if constexpr (std::is_same_v<T, ast::CriticSubstitute>) {
      out += style(kDeleteCode, children(node.old, depth));
      out += style(kInsertCode, children(node.new_, depth));
    } else if constexpr (std::is_same_v<T, ast::CriticComment>) {
      render_loss::record_editorial_comment_flattened(node.pos.get());
      out += strip_terminal_controls(node.value);
    } else if constexpr (std::is_same_v<T, ast::Comment>) {
      // Comments are never shown.
    } else {
      static_assert(sizeof(T) == 0, "every inline kind has a terminal spelling");
    }
  }

  void write_emphasis(std::string& out, const ast::Emphasis& node, std::size_t depth) {
    const std::string content = children(node.children, depth);
    switch (node.kind) {
      case ast::EmphasisKind::Emphasis:
        out += style(kEmphasisCode, content);
        return;
      case ast::EmphasisKind::Strong:
        out += style(kStrongCode, content);
        return;
      case ast::EmphasisKind::Underline:
        out += style(kUnderlineCode, content);
        return;
      case ast::EmphasisKind::Strike:
        out += style(kStrikeCode, content);
        return;
      case ast::EmphasisKind::Highlight:
        out += style(kHighlightCode, content);
        return;
      case ast::EmphasisKind::BoldItalic:
        out += style(kBoldItalicCode, content);
        return;
      case ast::EmphasisKind::Superscript:
        out += to_superscript(content);
        return;
      case ast::EmphasisKind::Subscript:
        out += to_subscript(content);
        return;
      case ast::EmphasisKind::SmallCaps:
        out += content;
        return;
    }
  }

  void write_link(std::string& out, const ast::Link& link, std::size_t depth) {
    // A reference that found no definition reads as the author wrote it.
    if (link.rare->ref && link.href.empty()) {
      if (link.rare->raw_ref) out += strip_terminal_controls(*link.rare->raw_ref);
      return;
    }
    bool holds_anchor = false;
    for (const ast::InlineNode& child : link.children) {
      if (passes::holds_nested_anchor(child)) {
        holds_anchor = true;
        break;
      }
    }
    ++ctx_.link_depth;
    std::string text;
    if (holds_anchor) {
      // Anchors inside a link's text give way to their content.
      const ast::InlineList unwrapped = passes::enforce_no_nesting_inline(link.children, true);
      text = children(unwrapped, depth);
    } else {
      text = children(link.children, depth);
    }
    --ctx_.link_depth;
    // Inside another link (through a cross-reference's title) the text stands alone.
    if (ctx_.link_depth > 0) {
      out += text;
      return;
    }
    out += style(kLinkCode, text);
    std::string destination = strip_terminal_controls(link.href);
    // An in-document target, or a text that already says where the link goes, needs no
    // destination after it.
    if (destination.starts_with('#') || strip_ansi(text) == destination) return;
    if (has_denied_url_scheme(destination)) {
      render_loss::record_destination_denied(link.pos.get(), false);
      destination.clear();
    }
    out += style(kDimCode, " (" + destination + ")");
  }

  void write_crossref(std::string& out, const ast::CrossRef& node, std::size_t depth) {
    const passes::CrossrefIndex& index = ctx_.crossref_index;
    const auto plain_title = index.titles.find(node.target);
    if (plain_title == index.titles.end()) {
      out += "</#";
      out += strip_terminal_controls(node.target);
      out += '>';
      return;
    }
    std::string title;
    if (abbr_budget::label_rejected(node.target)) {
      // The title did not fit before: the target stands in for it without paying again.
      title = strip_terminal_controls(node.target);
    } else {
      if (std::shared_ptr<const ast::InlineList> inlines = index.label(node.target)) {
        title = children(*inlines, depth);
      } else {
        title = strip_terminal_controls(plain_title->second);
      }
      if (!abbr_budget::try_spend_label(title.size(), node.target)) {
        title = strip_terminal_controls(node.target);
      }
    }
    out += ctx_.link_depth == 0 ? style(kLinkCode, title) : title;
  }

  void write_abbreviation(std::string& out, const ast::Abbreviation& node) {
    out += strip_terminal_controls(node.abbr);
    if (ctx_.in_abbreviation || !abbr_budget::charge(node.expansion.size())) return;
    out += style(kDimCode, " (" + strip_terminal_controls(node.expansion.view()) + ")");
  }

  void write_span(std::string& out, const ast::Span& span, std::size_t depth) {
    const std::string* expansion = nullptr;
    if (span.attrs) {
      if (auto found = span.attrs->key_values.find("abbr"); found != span.attrs->key_values.end()) {
        expansion = &found->second;
      }
    }
    if (!expansion) {
      out += children(span.children, depth);
      return;
    }
    const bool saved = std::exchange(ctx_.in_abbreviation, true);
    out += children(span.children, depth);
    ctx_.in_abbreviation = saved;
    if (expansion->empty() || !abbr_budget::charge(expansion->size())) return;
    out += style(kDimCode, " (" + strip_terminal_controls(*expansion) + ")");
  }

  void write_footnote(std::string& out, const ast::Footnote& node, std::size_t depth) {
    if (node.inline_) {
      // A note's content is its own run: links around the note do not reach into it.
      const std::size_t saved = std::exchange(ctx_.link_depth, 0);
      const std::string content = children(*node.inline_, depth);
      ctx_.link_depth = saved;
      out += '(';
      out += content;
      out += ')';
      return;
    }
    const std::string label = node.label ? strip_terminal_controls(*node.label) : std::string();
    if (ctx_.footnote_labels.contains(label)) {
      out += style(kFootnoteCode, "[" + label + "]");
    } else {
      out += "[^";
      out += label;
      out += ']';
    }
  }

  AnsiContext& ctx_;
};

}  // namespace

std::string style(std::string_view code, std::string_view text) {
  std::string out;
  out.reserve(code.size() + text.size() + kReset.size());
  out += code;
  out += text;
  out += kReset;
  return out;
}

std::string strip_ansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (const std::size_t sequence = escape_sequence_length(text, at)) {
      at += sequence;
      continue;
    }
    out += text[at++];
  }
  return out;
}

std::size_t width(std::string_view text) {
  const std::string visible = strip_ansi(text);
  std::size_t columns = 0;
  for (std::size_t at = 0; at < visible.size();) {
    const unicode::Decoded decoded = unicode::decode_utf8(visible, at);
    columns += is_wide(decoded.code_point) ? 2 : 1;
    at += decoded.length;
  }
  return columns;
}

std::string to_superscript(std::string_view text) { return map_visible(text, superscript_of); }

std::string to_subscript(std::string_view text) { return map_visible(text, subscript_of); }

std::string render_image(const ast::Image& image) {
  if (image.rare->ref && image.src.empty()) {
    return image.rare->raw_ref ? strip_terminal_controls(*image.rare->raw_ref) : std::string();
  }
  std::string out = style(kImageCode, "[img:");
  if (!image.rare->alt.empty()) {
    out += ' ';
    out += strip_terminal_controls(image.rare->alt);
  }
  out += style(kImageCode, "]");
  return out;
}

std::string render_inlines(AnsiContext& context, std::span<const ast::InlineNode> inlines,
                           std::size_t depth) {
  return AnsiInlineWriter(context).inlines(inlines, depth);
}

}  // namespace tovel::render_ansi
