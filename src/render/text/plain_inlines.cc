#include "render/text/plain_inlines.h"

#include <fmt/format.h>

#include <iterator>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "passes/coalesce.h"
#include "passes/inline_nesting.h"
#include "render/cell_flatten.h"
#include "render/render_depth.h"
#include "render/render_loss.h"
#include "render/text_helpers.h"

namespace tovel::render_plain {
namespace {

using render_text::strip_high_controls;

bool is_plain_quote_kind(std::string_view kind) {
  return kind == "left_double_quote" || kind == "left_single_quote" ||
         kind == "right_double_quote" || kind == "right_single_quote";
}

// The image text: an unresolved reference image is written as its source spelling, any other
// as its alternative text.
std::string_view plain_image_text(const ast::Image& image) {
  if (image.rare->ref && image.src.empty())
    return image.rare->raw_ref ? std::string_view(*image.rare->raw_ref) : "";
  return image.rare->alt;
}

class PlainInlineWriter {
 public:
  PlainInlineWriter(std::string& out, PlainInlineContext& context) : out_(out), ctx_(context) {}

  void write(std::span<const ast::InlineNode> inlines, std::size_t depth) {
    if (depth > render_depth::kCeiling) {
      render_depth::record_reached("plain");
      return;
    }
    for (const ast::InlineNode& node : inlines) {
      std::visit([&](const auto& record) { write_node(record, depth); }, node.as_variant());
    }
  }

 private:
  // The text of a nested run, one inline level deeper.
  std::string nested(std::span<const ast::InlineNode> inlines, std::size_t depth) {
    std::string text;
    PlainInlineWriter(text, ctx_).write(inlines, depth + 1);
    return text;
  }

  void write_stripped(std::string_view text) { out_ += strip_high_controls(text); }

  template <class T>
  void write_node(const T& node, std::size_t depth) {
    if constexpr (std::is_same_v<T, ast::Text> || std::is_same_v<T, ast::EscapedText> ||
                  std::is_same_v<T, ast::Code>) {
      write_stripped(node.value);
    } else if constexpr (std::is_same_v<T, ast::LiteralInline>) {
      write_stripped(node.content);
    } else if constexpr (std::is_same_v<T, ast::SmartPunctuation>) {
      const bool as_typed =
          ctx_.typography == 1 || (ctx_.typography == 2 && is_plain_quote_kind(node.kind));
      write_stripped(as_typed ? std::string_view(node.value) : ast::smart_punctuation_glyph(node));
    } else if constexpr (std::is_same_v<T, ast::Emphasis> || std::is_same_v<T, ast::CriticInsert>) {
      write(node.children, depth + 1);
    } else if constexpr (std::is_same_v<T, ast::InlineExtension>) {
      write(node.content, depth + 1);
    } else if constexpr (std::is_same_v<T, ast::Link>) {
      write_link(node, depth);
    } else if constexpr (std::is_same_v<T, ast::Image>) {
      write_stripped(plain_image_text(node));
    } else if constexpr (std::is_same_v<T, ast::Span>) {
      write_span(node, depth);
    } else if constexpr (std::is_same_v<T, ast::Ruby>) {
      render_loss::record_ruby_flattened(node.pos.get());
      for (const ast::RubyPair& pair : node.pairs) {
        write(pair.base, depth + 1);
        out_ += '(';
        write(pair.annotation, depth + 1);
        out_ += ')';
      }
    } else if constexpr (std::is_same_v<T, ast::Math>) {
      write_stripped(node.content);
      if (node.rare->label && node.rare->number) {
        out_ += ' ';
        write_stripped(*node.rare->label);
        fmt::format_to(std::back_inserter(out_), " {}", *node.rare->number);
      }
    } else if constexpr (std::is_same_v<T, ast::RawInline>) {
      render_loss::record_raw_drop(node.pos.get(), node.format, render_loss::kInline);
    } else if constexpr (std::is_same_v<T, ast::Symbol>) {
      out_ += ':';
      out_ += node.name;
      out_ += ':';
    } else if constexpr (std::is_same_v<T, ast::AutoLink>) {
      write_stripped(node.text);
    } else if constexpr (std::is_same_v<T, ast::CrossRef>) {
      write_crossref(node, depth);
    } else if constexpr (std::is_same_v<T, ast::CaptionNumber>) {
      if (node.n) {
        fmt::format_to(std::back_inserter(out_), "{}", *node.n);
      } else {
        out_ += '#';
      }
    } else if constexpr (std::is_same_v<T, ast::Mention>) {
      out_ += '@';
      write_stripped(node.user);
    } else if constexpr (std::is_same_v<T, ast::Tag>) {
      out_ += '#';
      write_stripped(node.name);
    } else if constexpr (std::is_same_v<T, ast::CitationGroup>) {
      write_stripped(node.raw);
    } else if constexpr (std::is_same_v<T, ast::Abbreviation>) {
      write_abbreviation(node);
    } else if constexpr (std::is_same_v<T, ast::Footnote>) {
      write_footnote(node, depth);
    } else if constexpr (std::is_same_v<T, ast::NonBreakingSpace>) {
      out_ += '\0';
    } else if constexpr (std::is_same_v<T, ast::SoftBreak> || std::is_same_v<T, ast::CellWrap>) {
      out_ += ' ';
    } else if constexpr (std::is_same_v<T, ast::HardBreak>) {
      out_ += '\n';
    } else if constexpr (std::is_same_v<T, ast::CriticDelete>) {
      out_ += '~';
      write(node.children, depth + 1);
      out_ += '~';
    } else if constexpr (std::is_same_v<T, ast::CriticSubstitute>) {
      out_ += '~';
      write(node.old, depth + 1);
      out_ += '~';
      write(node.new_, depth + 1);
    } else if constexpr (std::is_same_v<T, ast::CriticComment>) {
      render_loss::record_editorial_comment_flattened(node.pos.get());
      write_stripped(node.value);
    } else if constexpr (std::is_same_v<T, ast::Comment>) {
      // Comments are never shown.
    } else {
      static_assert(sizeof(T) == 0, "every inline kind has a plain spelling");
    }
  }

  void write_link(const ast::Link& link, std::size_t depth) {
    // A reference that found no definition reads as the author wrote it.
    if (link.rare->ref && link.href.empty()) {
      if (link.rare->raw_ref) write_stripped(*link.rare->raw_ref);
      return;
    }
    bool holds_anchor = false;
    for (const ast::InlineNode& child : link.children) {
      if (passes::holds_nested_anchor(child)) {
        holds_anchor = true;
        break;
      }
    }
    if (!holds_anchor) {
      write(link.children, depth + 1);
      return;
    }
    // Anchors inside a link's text give way to their content, as they do in HTML.
    const ast::InlineList unwrapped = passes::enforce_no_nesting_inline(link.children, true);
    write(unwrapped, depth + 1);
  }

  // Charges the expansion's bytes; true when the budget covered them.
  static bool expansion_covered(std::string_view expansion) {
    return abbr_budget::charge(expansion.size());
  }

  void write_abbreviation(const ast::Abbreviation& node) {
    const std::string abbreviation = strip_high_controls(node.abbr);
    if (ctx_.suppress_automatic_abbreviation || !expansion_covered(node.expansion.view())) {
      out_ += abbreviation;
      return;
    }
    fmt::format_to(std::back_inserter(out_), "{} ({})", abbreviation,
                   strip_high_controls(node.expansion.view()));
  }

  void write_span(const ast::Span& span, std::size_t depth) {
    const std::string* expansion = nullptr;
    if (span.attrs) {
      if (auto found = span.attrs->key_values.find("abbr"); found != span.attrs->key_values.end()) {
        expansion = &found->second;
      }
    }
    if (!expansion) {
      write(span.children, depth + 1);
      return;
    }
    std::string text;
    {
      const bool saved = std::exchange(ctx_.suppress_automatic_abbreviation, true);
      PlainInlineWriter(text, ctx_).write(span.children, depth + 1);
      ctx_.suppress_automatic_abbreviation = saved;
    }
    if (expansion->empty() || !expansion_covered(*expansion)) {
      out_ += text;
      return;
    }
    fmt::format_to(std::back_inserter(out_), "{} ({})", text, strip_high_controls(*expansion));
  }

  void write_crossref(const ast::CrossRef& node, std::size_t depth) {
    const passes::CrossrefIndex* index = ctx_.crossref_index;
    const auto title = index ? index->titles.find(node.target) : passes::TitleMap::const_iterator{};
    if (!index || title == index->titles.end()) {
      fmt::format_to(std::back_inserter(out_), "</#{}>", strip_high_controls(node.target));
      return;
    }
    if (abbr_budget::label_rejected(node.target)) {
      write_stripped(node.target);
      return;
    }
    std::string title_text;
    if (std::shared_ptr<const ast::InlineList> inlines = index->label(node.target)) {
      title_text = nested(*inlines, depth);
    } else {
      title_text = strip_high_controls(title->second);
    }
    if (abbr_budget::try_spend_label(title_text.size(), node.target)) {
      out_ += title_text;
    } else {
      write_stripped(node.target);
    }
  }

  void write_footnote(const ast::Footnote& node, std::size_t depth) {
    if (node.inline_) {
      out_ += '(';
      write(*node.inline_, depth + 1);
      out_ += ')';
      return;
    }
    const std::string label = node.label ? strip_high_controls(*node.label) : std::string();
    const bool defined = ctx_.defined_footnotes && ctx_.defined_footnotes->contains(label);
    out_ += defined ? "[" : "[^";
    out_ += label;
    out_ += ']';
  }

  std::string& out_;
  PlainInlineContext& ctx_;
};

// Keeps the render-loss collector as it was: the detached text is no render, so what its
// writing would record is dropped again.
class LossRecordsKept {
 public:
  LossRecordsKept() : checkpoint_(render_loss::checkpoint()) {}
  ~LossRecordsKept() { std::move(checkpoint_).restore(); }
  LossRecordsKept(const LossRecordsKept&) = delete;
  LossRecordsKept& operator=(const LossRecordsKept&) = delete;

 private:
  render_loss::LossCheckpoint checkpoint_;
};

}  // namespace

std::string render_inlines_stateful(std::span<const ast::InlineNode> inlines, std::size_t depth,
                                    PlainInlineContext& context) {
  std::string out;
  PlainInlineWriter(out, context).write(inlines, depth);
  return out;
}

std::string flatten_cell_blocks(std::span<const ast::BlockNode> blocks,
                                PlainInlineContext& context) {
  const ast::InlineList flat = flatten_cell_block_inlines_with(blocks, HardBreaks::Flatten);
  return render_inlines_stateful(flat, 0, context);
}

DetachedCellText::DetachedCellText(const ast::Document& document, std::uint8_t typography,
                                   bool lowercase_heading_ids, std::uint8_t heading_id_mode)
    : index_(passes::crossref_index_for_document(document, lowercase_heading_ids, heading_id_mode)),
      budget_(abbr_budget::amount_for(document)) {
  for (const auto& [label, body] : document.footnotes) defined_footnotes_.insert(label);
  context_.typography = typography;
  context_.crossref_index = &index_;
  context_.defined_footnotes = &defined_footnotes_;
}

std::string DetachedCellText::flatten_cell_blocks(std::span<const ast::BlockNode> blocks) {
  std::string text;
  {
    // Past the ceiling the deeper content is left out; no caller of a detached text turns
    // that into an error, so the slot is kept as the caller had it.
    render_depth::ReachedScope reached;
    LossRecordsKept losses;
    text = render_plain::flatten_cell_blocks(blocks, context_);
  }
  // U+0000 stands for a non-breaking space only inside the plain-text writer.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\0') {
      out += "\u00A0";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tovel::render_plain
