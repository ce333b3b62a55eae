// The inline writer: one walk of an inline list, one piece per node, and the run writer that
// repairs emphasis delimiter runs between neighbouring pieces before joining them.
#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/panic.h"
#include "base/unicode.h"
#include "model/walk.h"
#include "model/label_key.h"
#include "parse/driver.h"
#include "passes/coalesce.h"
#include "passes/inline_nesting.h"
#include "common/budgets.h"
#include "render/html/attrs.h"
#include "render/markdown/escape.h"
#include "render/markdown/flanking.h"
#include "render/markdown/heading_ids.h"
#include "render/markdown/marks.h"
#include "render/markdown/tokens.h"
#include "render/markdown/writer.h"
#include "common/render_depth.h"
#include "common/render_loss.h"
#include "common/text_helpers.h"
#include "render/tovel/attrs.h"
#include "render/tovel/writer.h"

namespace tovel::render_markdown {

namespace {

using common::strip_high_controls;

std::string stripped(std::string_view text) { return common::strip_high_controls(text); }

std::string nul_to_nbsp(std::string text) {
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

// A value of the unresolved cross-reference shape: "</#", a target without ">", ">".
bool has_crossref_shape(std::string_view value) {
  if (value.size() < 4 || !value.starts_with("</#") || !value.ends_with('>')) return false;
  return value.substr(3, value.size() - 4).find('>') == std::string_view::npos;
}

// "</#" + target + ">": the target shows as text, neither its HTML nor its Markdown live.
std::string crossref_shape(std::string_view target) {
  return "</#" + escape_raw_text(target) + ">";
}

std::string render_text_node(const ast::Text& node) {
  const std::string value = stripped(node.value);
  if (has_crossref_shape(value))
    return crossref_shape(std::string_view(value).substr(3, value.size() - 4));
  return escape_text(nul_to_nbsp(value));
}

std::string render_escaped(const ast::EscapedText& node) {
  const std::string& value = node.value;
  const unicode::Decoded first =
      value.empty() ? unicode::Decoded{} : unicode::decode_utf8(value, 0);
  if (!value.empty() && first.length == value.size()) {
    switch (first.code_point) {
      case '%':
      case ',':
      case '/':
      case ':':
      case '@':
      case '^':
      case '{':
      case '}':
        return value;
      case '#':
        return *positional_sentinel();
      default:
        break;
    }
  }
  return "\\" + value;
}

std::string render_code(const ast::Code& node) {
  const std::string v = nul_to_nbsp(stripped(node.value));
  if (v.empty()) return "<code></code>";
  if (v.find_first_of("\n\t") != std::string::npos) {
    std::string out = "<code>";
    for (char c : v) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '\n') {
        out += "<!---->&#10;<!---->";
      } else if (c == '\t' || c == ' ' || (byte >= 0x21 && byte <= 0x2F) ||
                 (byte >= 0x3A && byte <= 0x40) || (byte >= 0x5B && byte <= 0x60) ||
                 (byte >= 0x7B && byte <= 0x7E)) {
        out += "&#" + std::to_string(byte) + ";";
      } else {
        out += c;
      }
    }
    return out + "</code>";
  }
  std::size_t longest = 0;
  for (std::size_t i = 0; i < v.size();) {
    std::size_t n = 0;
    while (i + n < v.size() && v[i + n] == '`') ++n;
    longest = std::max(longest, n);
    i += n == 0 ? 1 : n;
  }
  const std::string fence(std::max<std::size_t>(1, longest + 1), '`');
  const bool spaced_edges =
      v.front() == ' ' && v.back() == ' ' && v.find_first_not_of(' ') != std::string::npos;
  if (v.front() == '`' || v.back() == '`' || spaced_edges) return fence + " " + v + " " + fence;
  return fence + v + fence;
}

// How an emphasis is written around its children's text: HTML tags (`open` and `close`), or a
// delimiter run (`run`), whose children are written with the run open around them.
struct EmphasisSpelling {
  std::string open;
  std::string_view close;
  std::optional<DelimiterForm> run;
  std::string_view pushed;  // the run as the children's repairs see it
};

EmphasisSpelling emphasis_spelling(const ast::Emphasis& emphasis) {
  std::string_view template_open;
  std::string_view template_close;
  switch (emphasis.kind) {
    case ast::EmphasisKind::Underline:
      template_open = "<u";
      template_close = "</u>";
      break;
    case ast::EmphasisKind::Superscript:
      template_open = "<sup";
      template_close = "</sup>";
      break;
    case ast::EmphasisKind::Subscript:
      template_open = "<sub";
      template_close = "</sub>";
      break;
    case ast::EmphasisKind::Highlight:
      template_open = "<mark";
      template_close = "</mark>";
      break;
    case ast::EmphasisKind::SmallCaps:
      return {"<span" + render::html::render_attrs_with_base_class(emphasis.attrs, "smallcaps") +
                  ">",
              "</span>", std::nullopt, {}};
    default:
      break;
  }
  if (!template_open.empty()) {
    std::string out(template_open);
    out += render::html::render_attrs(emphasis.attrs);
    out += '>';
    return {std::move(out), template_close, std::nullopt, {}};
  }
  const DelimiterForm form = *delimiter_form(emphasis.kind);
  const std::string attrs = render::html::render_attrs(emphasis.attrs);
  if (!attrs.empty()) {
    std::string out(form.open.substr(0, form.open.find('>')));
    out += attrs;
    out += '>';
    if (emphasis.kind == ast::EmphasisKind::BoldItalic) out += "<em>";
    return {std::move(out), form.close, std::nullopt, {}};
  }
  std::string_view pushed = form.marker;
  if (emphasis.kind == ast::EmphasisKind::Strong && emphasis.children.size() == 1) {
    const auto* only = std::get_if<ast::Emphasis>(&emphasis.children[0].as_variant());
    if (only && only->kind == ast::EmphasisKind::Emphasis) pushed = "***";
  }
  return {std::string(), {}, form, pushed};
}

std::optional<std::string> attr_title(const ast::OptAttrs& attrs) {
  if (!attrs) return std::nullopt;
  auto found = attrs->key_values.find("title");
  if (found == attrs->key_values.end()) return std::nullopt;
  return found->second;
}

// With carriers on, a link whose definition Markdown can spell natively keeps its reference
// form; the definition is written too.
std::optional<std::string> native_reference_form(const ast::Link& link, const std::string& text,
                                                 const MarkdownContext& context) {
  const ast::LinkRare& rare = *link.rare;
  if (!context.carriers || (link.attrs && !link.attrs->empty()) || context.single_line_depth != 0 ||
      !rare.ref) {
    return std::nullopt;
  }
  if (link.href.starts_with('#') && context.gfm_heading_ids.contains(link.href.substr(1))) {
    return std::nullopt;
  }
  auto found = context.native_definitions.find(label_key(*rare.ref));
  if (found == context.native_definitions.end()) return std::nullopt;
  const ast::LinkReferenceDefinition& definition = *found->second;
  if (definition.href != link.href) return std::nullopt;
  const bool same_title =
      definition.title ? rare.title && *rare.title == *definition.title : !rare.title;
  if (!same_title) return std::nullopt;
  if (rare.raw_ref && rare.raw_ref->ends_with("[]") && text == definition.label) {
    return "[" + text + "][]";
  }
  return "[" + text + "][" + definition.label + "]";
}

// A link without a destination: its reference as it was written.
std::string unresolved_link(const ast::Link& link) {
  const ast::LinkRare& rare = *link.rare;
  return rare.raw_ref ? escape_text(stripped(*rare.raw_ref)) : std::string();
}

bool holds_nested_anchor(const ast::Link& link) {
  for (const ast::InlineNode& child : link.children) {
    if (passes::holds_nested_anchor(child)) return true;
  }
  return false;
}

// A link around its written text.
std::string link_piece(const ast::Link& link, const std::string& text, MarkdownContext& context) {
  const ast::LinkRare& rare = *link.rare;
  if (std::optional<std::string> reference = native_reference_form(link, text, context)) {
    return std::move(*reference);
  }
  std::string destination;
  bool heading_anchor = false;
  if (link.href.starts_with('#')) {
    if (auto found = context.gfm_heading_ids.find(link.href.substr(1));
        found != context.gfm_heading_ids.end()) {
      destination = "#" + found->second;
      heading_anchor = true;
    }
  }
  if (!heading_anchor) destination = encode_markdown_destination(link.href, link.pos.get(), false);
  std::optional<std::string> title;
  if (rare.title) {
    title = *rare.title;
  } else {
    title = attr_title(link.attrs);
  }
  if (title) {
    return "[" + text + "](" + destination_before_title(std::move(destination)) + " \"" +
           escape_md_title(stripped(*title)) + "\")";
  }
  return "[" + text + "](" + destination + ")";
}

std::string render_autolink(const ast::AutoLink& node) {
  std::string text;
  {
    LinkTextScope scope;
    text = escape_text(stripped(node.text));
  }
  std::string destination = encode_markdown_destination(node.href, node.pos.get(), false);
  if (std::optional<std::string> title = attr_title(node.attrs)) {
    return "[" + text + "](" + destination_before_title(std::move(destination)) + " \"" +
           escape_md_title(stripped(*title)) + "\")";
  }
  return "[" + text + "](" + destination + ")";
}

// What a cross reference needs to be written; `text` is set when it is written without its
// target's title inlines.
struct CrossrefPlan {
  std::optional<std::string> shape;  // an unknown target: written at once
  std::optional<std::string> text;   // the title's text, where no title inlines are written
  std::shared_ptr<const ast::InlineList> title_inlines;
  bool linkable = false;
  std::string anchor;
};

CrossrefPlan plan_crossref(const ast::CrossRef& node, const MarkdownContext& context) {
  const std::string& target = node.target;
  CrossrefPlan plan;
  auto title = context.crossref_index.titles.find(target);
  if (title == context.crossref_index.titles.end()) {
    plan.shape = crossref_shape(target);
    return plan;
  }
  const bool rejected = common::abbr_budget::label_rejected(target);
  if (!rejected) plan.title_inlines = context.crossref_index.label(target);
  auto anchor = context.gfm_heading_ids.find(target);
  plan.linkable = context.link_depth == 0 && anchor != context.gfm_heading_ids.end();
  if (plan.linkable) plan.anchor = anchor->second;
  if (!plan.title_inlines || plan.title_inlines->empty()) {
    plan.title_inlines.reset();
    std::optional<LinkTextScope> scope;
    if (plan.linkable) scope.emplace();
    plan.text = escape_text(rejected ? target : title->second);
  }
  return plan;
}

// The cross reference around the text of its title, with link-text escaping in force where it
// is linkable.
std::string crossref_piece(const ast::CrossRef& node, const CrossrefPlan& plan, std::string text) {
  {
    std::optional<LinkTextScope> scope;
    if (plan.linkable) scope.emplace();
    if (!common::abbr_budget::try_spend_label(resolved_len(text), node.target)) {
      text = escape_text(node.target);
    }
  }
  if (plan.linkable) return "[" + text + "](#" + plan.anchor + ")";
  return text;
}

std::string abbr_title(std::string_view expansion) {
  std::string escaped = escape_md_html(stripped(expansion));
  std::string out;
  for (char c : escaped) {
    if (c == '"') {
      out += "&quot;";
    } else {
      out += c;
    }
  }
  return out;
}

std::string render_abbreviation(const ast::Abbreviation& node, MarkdownContext& context) {
  std::string content = escape_md_html(stripped(node.abbr));
  if (context.in_abbreviation) return content;
  if (!common::abbr_budget::charge(node.expansion.size())) return content;
  return "<abbr title=\"" + abbr_title(node.expansion.view()) + "\">" + content + "</abbr>";
}

// The expansion of a span that spells an abbreviation; none for another span.
std::optional<std::string> span_expansion(const ast::Span& span) {
  if (!span.attrs) return std::nullopt;
  auto found = span.attrs->key_values.find("abbr");
  if (found == span.attrs->key_values.end()) return std::nullopt;
  return found->second;
}

std::string abbreviation_span(const std::string& expansion, std::string children) {
  if (expansion.empty()) return children;
  if (!common::abbr_budget::charge(expansion.size())) return children;
  return "<abbr title=\"" + abbr_title(expansion) + "\">" + children + "</abbr>";
}

// A footnote reference.
std::string footnote_reference(const ast::Footnote& node, const MarkdownContext& context) {
  const std::string label = node.label ? stripped(*node.label) : std::string();
  if (context.footnote_labels.contains(label)) return "[^" + escape_md_html(label) + "]";
  std::string doubled;
  for (char c : escape_md_html(label)) {
    if (c == '\\') doubled += '\\';
    doubled += c;
  }
  return "\\[^" + doubled + "\\]";
}

std::string render_math(const ast::Math& node) {
  const std::string content = escape_raw_text(stripped(node.content));
  std::string out = node.display ? "$$" + content + "$$" : "$" + content + "$";
  const ast::MathRare& rare = *node.rare;
  if (rare.label && rare.number) {
    out += " " + escape_raw_text(stripped(*rare.label)) + " " + std::to_string(*rare.number);
  }
  return out;
}

// Whether a piece holds a character other than space, tab, line feed and carriage return.
bool holds_visible(std::string_view piece) {
  if (INLINE_CARRIER_PREFIX) {
    return visible_inline(piece).find_first_not_of(" \t\n\r") != std::string::npos;
  }
  return piece.find_first_not_of(" \t\n\r") != std::string_view::npos;
}

// The Tovel attribute text an inline carrier holds, "{}" when nothing is written.
std::string carried_inline_attrs(const ast::OptAttrs& attrs) {
  std::string text =
      render_tovel::render_attrs_with_markers(attrs, ">", render_tovel::BracketQuoting::Off);
  return text.empty() ? std::string("{}") : text;
}

// The Tovel source of a cross reference alone, the line feeds at its end dropped; empty when
// the canonical writer refuses it.
std::string crossref_source(const ast::CrossRef& node) {
  ast::Document document =
      parse::parse_with_steps("x", Options()).document;
  if (document.children.empty()) return std::string();
  auto* paragraph = std::get_if<ast::Paragraph>(&document.children.front().as_variant());
  if (!paragraph) return std::string();
  ast::CrossRef copy;
  copy.target = node.target;
  paragraph->children.clear();
  paragraph->children.push_back(ast::InlineNode(std::move(copy)));
  auto written = render_tovel::render_tovel(document);
  if (!written) return std::string();
  std::string source = std::move(*written);
  while (!source.empty() && source.back() == '\n') source.pop_back();
  return source;
}

// What Markdown drops of an inline node, carried beside its piece: the attributes of links,
// images and spans, the source form of a cross reference written as a link.
std::string with_inline_carrier(const ast::InlineNode& node, std::string piece,
                                const MarkdownContext& context) {
  return std::visit(
      [&](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, ast::Link>) {
          if (context.link_depth != 0 || n.href.empty()) return piece;
          const std::string attrs = carried_inline_attrs(n.attrs);
          return attrs == "{}" ? piece : piece + inline_carrier_line(attrs);
        } else if constexpr (std::is_same_v<T, ast::Image>) {
          if (n.src.empty()) return piece;
          const std::string attrs = carried_inline_attrs(n.attrs);
          return attrs == "{}" ? piece : piece + inline_carrier_line(attrs);
        } else if constexpr (std::is_same_v<T, ast::Span>) {
          return inline_carrier_line("[") + piece +
                 inline_carrier_line("]" + carried_inline_attrs(n.attrs));
        } else if constexpr (std::is_same_v<T, ast::CrossRef>) {
          if (context.link_depth != 0 || !piece.starts_with('[')) return piece;
          return inline_carrier_line(crossref_source(n)) + piece;
        } else {
          return piece;
        }
      },
      node.as_variant());
}

std::string_view trim_end_white_space(std::string_view text) {
  const std::string_view trimmed = unicode::trim_white_space(text);
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

std::size_t leading_run(std::string_view text, char c) {
  std::size_t n = 0;
  while (n < text.size() && text[n] == c) ++n;
  return n;
}

// The run of `c` that the list's text starts with, when the first non-empty piece is not
// piece `i` itself.
std::size_t content_opening_run(const std::vector<std::string>& pieces, std::size_t i, char c) {
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (pieces[k].empty()) continue;
    if (k == i) return 0;
    return leading_run(unicode::trim_white_space(pieces[k]), c);
  }
  return 0;
}

// The text between a run's delimiters as the flanking tests read it: without inline carrier
// marks.
std::string visible_core(const std::string& core) {
  return INLINE_CARRIER_PREFIX ? visible_inline(core) : core;
}

// Step 4 of the run writer: emphasis pieces whose runs would pair with an enclosing run.
void repair_nested(const ast::InlineList& inlines, std::vector<std::string>& pieces,
                   MarkdownContext& context, bool recording) {
  const std::vector<std::string_view>& open = context.open_delimiters;
  for (std::size_t i = 0; i < inlines.size(); ++i) {
    const std::optional<DelimiterForm> form = delimiter_form_of(inlines[i]);
    if (!form) continue;
    std::optional<RunPiece> run = split_run(pieces[i], form->marker);
    if (!run) continue;
    const std::string_view marker = form->marker;
    const char c = marker[0];
    if (recording) {
      std::size_t equal = 0;
      bool any_triple = false;
      for (std::string_view e : open) {
        if (e == marker) ++equal;
        if (e == "***") any_triple = true;
      }
      if (open.back() == marker && equal == 1 && !any_triple &&
          (!neighbour_before(pieces, i) || !neighbour_after(pieces, i))) {
        continue;
      }
    }
    const OptChar before =
        run->lead.empty() ? neighbour_before(pieces, i) : last_char_of(run->lead);
    const std::string core = visible_core(run->core);
    const OptChar first = first_char(std::string_view(core).substr(leading_run(core, c)));
    const bool can_close =
        before && !flank_space(flank_character(*before)) && flanks(before, first);
    const std::size_t r = marker.size() + leading_run(core, c);
    bool html = false;
    bool any_triple = false;
    for (std::string_view e : open) any_triple = any_triple || e == "***";
    if (marker == "**" && (open.back() == "**" || any_triple)) {
      html = true;
    } else if (can_close) {
      for (std::size_t k = 0; k < open.size(); ++k) {
        const std::string_view e = open[k];
        if (e[0] != c) continue;
        // The innermost run opens together with the run its content starts with, and the
        // reader pairs by the length of the whole run.
        const std::size_t length =
            k + 1 == open.size() ? e.size() + content_opening_run(pieces, i, c) : e.size();
        if (c == '~' || (length + r) % 3 != 0 || (length % 3 == 0 && r % 3 == 0)) {
          html = true;
          break;
        }
      }
    }
    if (html)
      pieces[i] = spell_nested_html(inlines[i], std::move(*run), form->open, form->close, context);
  }
}

// Step 5: emphasis pieces whose runs would not flank.
void repair_flanking(const ast::InlineList& inlines, std::vector<std::string>& pieces,
                     MarkdownContext& context) {
  for (std::size_t i = 0; i < inlines.size(); ++i) {
    const std::optional<DelimiterForm> form = delimiter_form_of(inlines[i]);
    if (!form) continue;
    std::optional<RunPiece> run = split_run(pieces[i], form->marker);
    if (!run) continue;
    const OptChar before =
        run->lead.empty() ? neighbour_before(pieces, i) : last_char_of(run->lead);
    const OptChar after = run->trail.empty() ? neighbour_after(pieces, i) : first_char(run->trail);
    const std::string core = visible_core(run->core);
    if (flanks(first_char(core), before) && flanks(last_char_of(core), after)) continue;
    pieces[i] = spell_nested_html(inlines[i], std::move(*run), form->open, form->close, context);
  }
}

// Step 6: delimiter runs that two adjacent pieces would merge.
void unmerge_adjacent(const ast::InlineList& inlines, std::vector<std::string>& pieces,
                      MarkdownContext& context) {
  std::optional<std::size_t> previous;
  // Whether the current piece a was left merged with the piece before it.
  bool merged_before = false;
  for (std::size_t b = 0; b < pieces.size(); ++b) {
    if (pieces[b].empty()) continue;
    if (!previous) {
      previous = b;
      continue;
    }
    const std::size_t a = *previous;
    previous = b;
    const char c = pieces[a].back();
    const bool merges = (c == '*' || c == '~') && pieces[b].front() == c;
    const std::size_t ra = merges ? live_run_at_end(pieces[a], c) : 0;
    if (ra == 0) {
      merged_before = false;
      continue;
    }
    std::size_t trailing = 0;
    while (trailing < pieces[a].size() && pieces[a][pieces[a].size() - 1 - trailing] == c)
      ++trailing;
    const OptChar x =
        trailing == pieces[a].size()
            ? neighbour_before(pieces, a)
            : last_char_of(std::string_view(pieces[a]).substr(0, pieces[a].size() - trailing));
    const std::size_t rb = leading_run(pieces[b], c);
    const OptChar y = rb == pieces[b].size() ? neighbour_after(pieces, b)
                                             : first_char(std::string_view(pieces[b]).substr(rb));
    const std::size_t t = ra + rb;
    // The merged run of length t can both open and close, so it pairs with the run that opens
    // piece a and with the run that closes piece b only when the rule of three allows it; the
    // runs at the far ends count as well as those at the junction.
    const std::size_t la = leading_run(unicode::trim_white_space(pieces[a]), c);
    const std::size_t lb = live_run_at_end(trim_end_white_space(pieces[b]), c);
    auto pairs_with = [t](std::size_t run) {
      return (run + t) % 3 != 0 || (run % 3 == 0 && t % 3 == 0);
    };
    // A piece whose runs merge at both of its ends is never left to the reader's pairing.
    if (c == '*' && !merged_before && flanks(x, y) && flanks(y, x) && pairs_with(ra) &&
        pairs_with(rb) && pairs_with(la) && pairs_with(lb)) {
      merged_before = true;
      continue;
    }
    merged_before = false;
    if (!respell(inlines, pieces, b, context)) respell(inlines, pieces, a, context);
  }
}

}  // namespace

namespace {

// The piece of a node of a leaf kind (a cross reference with title inlines aside).
std::string leaf_piece(const ast::InlineNode& node, MarkdownContext& context) {
  return std::visit(
      [&](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        if constexpr (!walk::kLeafInlineKind<T>) {
          panic("a container inline kind is never a leaf");
        } else if constexpr (std::is_same_v<T, ast::Text>) {
          return render_text_node(n);
        } else if constexpr (std::is_same_v<T, ast::EscapedText>) {
          return render_escaped(n);
        } else if constexpr (std::is_same_v<T, ast::SmartPunctuation>) {
          return stripped(smart_punctuation_text(n));
        } else if constexpr (std::is_same_v<T, ast::Code>) {
          return render_code(n);
        } else if constexpr (std::is_same_v<T, ast::Image>) {
          return render_image(n);
        } else if constexpr (std::is_same_v<T, ast::Math>) {
          return render_math(n);
        } else if constexpr (std::is_same_v<T, ast::RawInline>) {
          if (n.format == "html") return escape_raw_text(stripped(n.content));
          common::render_loss::record_raw_drop(n.pos.get(), n.format, common::render_loss::kInline);
          return std::string();
        } else if constexpr (std::is_same_v<T, ast::LiteralInline>) {
          return escape_text(nul_to_nbsp(stripped(n.content)));
        } else if constexpr (std::is_same_v<T, ast::Symbol>) {
          // The name is escaped: ":+_u_:" would otherwise hold emphasis.
          return ":" + escape_text(n.name) + ":";
        } else if constexpr (std::is_same_v<T, ast::AutoLink>) {
          return render_autolink(n);
        } else if constexpr (std::is_same_v<T, ast::CrossRef>) {
          const CrossrefPlan plan = plan_crossref(n, context);
          return plan.shape ? *plan.shape : crossref_piece(n, plan, *plan.text);
        } else if constexpr (std::is_same_v<T, ast::CaptionNumber>) {
          return n.n ? std::to_string(*n.n) : std::string("#");
        } else if constexpr (std::is_same_v<T, ast::Mention>) {
          // The name is escaped: a name such as "_u_" would otherwise read as emphasis.
          return "@" + escape_text(stripped(n.user));
        } else if constexpr (std::is_same_v<T, ast::Tag>) {
          return escape_text("#" + stripped(n.name));
        } else if constexpr (std::is_same_v<T, ast::Abbreviation>) {
          return render_abbreviation(n, context);
        } else if constexpr (std::is_same_v<T, ast::NonBreakingSpace>) {
          return "\u00A0";
        } else if constexpr (std::is_same_v<T, ast::SoftBreak>) {
          return "\n";
        } else if constexpr (std::is_same_v<T, ast::CellWrap>) {
          return " ";
        } else if constexpr (std::is_same_v<T, ast::HardBreak>) {
          return context.single_line_depth > 0 ? "<br>" : "\\\n";
        } else if constexpr (std::is_same_v<T, ast::CriticComment>) {
          return "<span class=\"critic-comment\">" + escape_text(stripped(n.value)) + "</span>";
        } else if constexpr (std::is_same_v<T, ast::Comment>) {
          return std::string();
        } else {
          static_assert(sizeof(T) == 0, "every leaf inline kind has a Markdown spelling");
        }
      },
      node.as_variant());
}

// What is done to a list's pieces once every node of it is written: a hard break at its end
// becomes HTML, emphasis runs are repaired between neighbours, the pieces are joined, and the
// pieces of a recording list are kept for its owner.
std::string finish_list(const ast::InlineList& inlines, std::vector<std::string>& pieces,
                        MarkdownContext& context, Recording recording) {
  // A hard break at the end of the list reads as nothing in Markdown: it becomes HTML.
  for (std::size_t j = pieces.size(); j-- > 0;) {
    if (std::holds_alternative<ast::HardBreak>(inlines[j].as_variant()) && pieces[j] == "\\\n") {
      bool visible_before = false;
      for (std::size_t k = 0; k < j; ++k) {
        if (holds_visible(pieces[k])) {
          visible_before = true;
          break;
        }
      }
      pieces[j] = visible_before ? "<br>" : "<br><!---->";
      break;
    }
    if (holds_visible(pieces[j])) break;
  }

  if (!context.open_delimiters.empty() && !pieces.empty()) {
    repair_nested(inlines, pieces, context, recording.owner != nullptr);
  }
  if (inlines.size() >= 2) {
    repair_flanking(inlines, pieces, context);
    unmerge_adjacent(inlines, pieces, context);
  }

  std::size_t total = 0;
  for (const std::string& piece : pieces) total += piece.size();
  std::string out;
  out.reserve(total);
  for (const std::string& piece : pieces) out += piece;

  if (!inlines.empty() && !context.recorded_pieces.empty()) {
    for (const ast::InlineNode& node : inlines) context.recorded_pieces.erase(&node);
  }
  if (recording.owner) {
    bool has_delimiter_kind = false;
    for (const ast::InlineNode& node : inlines) {
      if (delimiter_form_of(node)) {
        has_delimiter_kind = true;
        break;
      }
    }
    if (has_delimiter_kind) context.recorded_pieces[recording.owner] = std::move(pieces);
  }
  return out;
}

using walk::ListTag;
using walk::Step;
using walk::WalkEvent;

template <class>
inline constexpr bool kUnwrittenInlineKind = false;

// One open list or container node of the inline walk.
struct InlineFrame {
  // Lists: their nodes' pieces, their level, and whether they record for their owner.
  const ast::InlineList* inlines = nullptr;
  std::vector<std::string> pieces;
  std::size_t depth = 0;
  Recording recording;
  bool past_ceiling = false;

  // Container nodes (and a cross reference whose title is written): the text of each child
  // list, in walk order, and what the node changed of the context for them.
  const ast::InlineNode* node = nullptr;
  std::vector<std::string> texts;
  EmphasisSpelling emphasis;
  std::optional<std::string> expansion;  // an abbreviation span's
  std::optional<std::size_t> saved_link_depth;
  std::optional<std::vector<std::string_view>> saved_delimiters;
  std::optional<bool> saved_abbreviation;
  bool link_text = false;  // IN_LINK_TEXT raised
  bool delimiter_open = false;
  std::optional<CrossrefPlan> crossref;  // a cross reference written from its title inlines
};

// The inline writer's state: one walk over an inline list, one switch over its events. A list
// the tree does not hold (a link's text rebuilt without nested links, a cross reference's
// title) is walked by a walk pushed on top of the one that met it; nothing recurses.
class InlineWriter {
 public:
  explicit InlineWriter(MarkdownContext& context) : context_(context) { frames_.reserve(16); }

  std::string write(const ast::InlineList& inlines, std::size_t depth, Recording recording) {
    push_walk(inlines, depth, recording);
    while (const WalkEvent* event = walks_.next()) on_event(*event);
    return std::move(result_);
  }

 private:
  void on_event(const WalkEvent& event) {
    switch (event.step) {
      case Step::EnterList:
        return enter_list(event);
      case Step::ExitList:
        return exit_list(event);
      case Step::Leaf:
        return leaf(event);
      case Step::Enter:
        return enter(event);
      case Step::Exit:
        return exit(event);
      case Step::PastCeiling:
        panic("the Markdown writer's inline walks count their own depth");
    }
  }

  InlineFrame& top() { return frames_.back(); }

  // ---- Lists.

  void enter_list(const WalkEvent& event) {
    InlineFrame frame;
    frame.inlines = event.inline_vector();
    if (!frame.inlines) panic("the Markdown writer walks inline lists held by vectors");
    if (std::holds_alternative<std::monostate>(event.node)) {
      frame.depth = walks_.top().depth;
      frame.recording = walks_.top().recording;
    } else {
      // Every child list lies one level below the list of its owner node, whose frame is on
      // top (records have no frame).
      frame.depth = top().depth + 1;
      if (const ast::InlineNode* owner = event.inline_node()) {
        if (top().emphasis.run && std::holds_alternative<ast::Emphasis>(owner->as_variant())) {
          frame.recording = Recording{owner};
        }
      }
    }
    if (frame.depth > common::render_depth::kCeiling) {
      common::render_depth::record_reached("markdown");
      frame.past_ceiling = true;
      skip_children();
    } else {
      frame.pieces.reserve(frame.inlines->size());
    }
    frames_.push_back(std::move(frame));
  }

  void exit_list(const WalkEvent&) {
    InlineFrame list = std::move(top());
    frames_.pop_back();
    std::string text;
    if (!list.past_ceiling) {
      text = finish_list(*list.inlines, list.pieces, context_, list.recording);
    }
    if (frames_.empty()) {
      result_ = std::move(text);
      return;
    }
    InlineFrame& owner = top();
    owner.texts.push_back(std::move(text));
    // A cross reference has no Exit of its own: its title's walk ends it.
    if (owner.crossref && owner.texts.size() == 1) finish_crossref();
  }

  // ---- Nodes.

  void leaf(const WalkEvent& event) {
    const ast::InlineNode& node = *event.inline_node();
    if (const auto* crossref = std::get_if<ast::CrossRef>(&node.as_variant())) {
      CrossrefPlan plan = plan_crossref(*crossref, context_);
      if (plan.title_inlines) return open_crossref_title(node, std::move(plan));
    }
    add_piece(node, leaf_piece(node, context_));
  }

  // A written piece joins its list, with what Markdown drops of the node carried beside it.
  void add_piece(const ast::InlineNode& node, std::string piece) {
    if (context_.carriers) piece = with_inline_carrier(node, std::move(piece), context_);
    top().pieces.push_back(std::move(piece));
  }

  void enter(const WalkEvent& event) {
    const ast::InlineNode* node = event.inline_node();
    if (!node) return;  // a ruby pair or a citation: its lists belong to its node
    InlineFrame frame;
    frame.node = node;
    frame.depth = top().depth;
    frames_.push_back(std::move(frame));
    std::visit([&](const auto& kind) { open(kind, top()); }, node->as_variant());
  }

  void exit(const WalkEvent& event) {
    if (!event.inline_node()) return;
    InlineFrame frame = std::move(top());
    frames_.pop_back();
    restore(frame);
    std::string piece =
        std::visit([&](const auto& kind) { return close(kind, frame); }, frame.node->as_variant());
    add_piece(*frame.node, std::move(piece));
  }

  // ---- Container kinds: what a node changes for its children, and its piece from their text.

  template <class T>
  void open(const T& node, InlineFrame& frame) {
    if constexpr (walk::kLeafInlineKind<T>) {
      panic("a leaf inline kind is never entered");
    } else if constexpr (std::is_same_v<T, ast::Emphasis>) {
      frame.emphasis = emphasis_spelling(node);
      if (frame.emphasis.run) {
        context_.open_delimiters.push_back(frame.emphasis.pushed);
        frame.delimiter_open = true;
      }
    } else if constexpr (std::is_same_v<T, ast::Link>) {
      if (node.rare->ref && node.href.empty()) return skip_children();
      frame.saved_link_depth = context_.link_depth++;
      ++IN_LINK_TEXT;
      frame.link_text = true;
      // Runs open outside the link do not pair with runs in its text.
      frame.saved_delimiters = std::exchange(context_.open_delimiters, {});
      if (holds_nested_anchor(node)) {
        skip_children();
        push_made_walk(passes::enforce_no_nesting_inline(node.children, true), frame.depth + 1,
                       Recording{});
      }
    } else if constexpr (std::is_same_v<T, ast::Span>) {
      frame.expansion = span_expansion(node);
      if (frame.expansion) {
        frame.saved_abbreviation = std::exchange(context_.in_abbreviation, true);
      }
    } else if constexpr (std::is_same_v<T, ast::Footnote>) {
      if (node.inline_) frame.saved_link_depth = std::exchange(context_.link_depth, 0);
    } else if constexpr (std::is_same_v<T, ast::CitationGroup>) {
      // The group's source shows as text: Markdown inside it must not become live.
      skip_children();
    } else if constexpr (walk::kKindIsOneOf<T, ast::Ruby, ast::InlineExtension,
                                            ast::CriticInsert, ast::CriticDelete,
                                            ast::CriticSubstitute>) {
      // Their children are written as they are.
    } else {
      static_assert(kUnwrittenInlineKind<T>, "every container inline kind has a spelling");
    }
  }

  template <class T>
  std::string close(const T& node, InlineFrame& frame) {
    if constexpr (walk::kLeafInlineKind<T>) {
      panic("a leaf inline kind is never entered");
    } else if constexpr (std::is_same_v<T, ast::Emphasis>) {
      if (!frame.emphasis.run) {
        return frame.emphasis.open + text(frame, 0) + std::string(frame.emphasis.close);
      }
      const DelimiterForm& form = *frame.emphasis.run;
      return pad_nested_outside(text(frame, 0), form.marker, form.open, form.close, *frame.node,
                                context_);
    } else if constexpr (std::is_same_v<T, ast::Link>) {
      if (node.rare->ref && node.href.empty()) return unresolved_link(node);
      return link_piece(node, text(frame, 0), context_);
    } else if constexpr (std::is_same_v<T, ast::Span>) {
      if (!frame.expansion) return text(frame, 0);
      return abbreviation_span(*frame.expansion, text(frame, 0));
    } else if constexpr (std::is_same_v<T, ast::Footnote>) {
      if (node.inline_) return "^[" + text(frame, 0) + "]";
      return footnote_reference(node, context_);
    } else if constexpr (std::is_same_v<T, ast::CitationGroup>) {
      return escape_text(stripped(node.raw));
    } else if constexpr (std::is_same_v<T, ast::Ruby>) {
      std::string out = "<ruby" + render::html::render_attrs(node.attrs) + ">";
      for (std::size_t k = 0; k + 1 < frame.texts.size(); k += 2) {
        out += frame.texts[k];
        out += "<rp>(</rp><rt>";
        out += frame.texts[k + 1];
        out += "</rt><rp>)</rp>";
      }
      return out + "</ruby>";
    } else if constexpr (std::is_same_v<T, ast::InlineExtension>) {
      return text(frame, 0);
    } else if constexpr (std::is_same_v<T, ast::CriticInsert>) {
      return "<ins>" + text(frame, 0) + "</ins>";
    } else if constexpr (std::is_same_v<T, ast::CriticDelete>) {
      return "<del class=\"critic-delete\">" + text(frame, 0) + "</del>";
    } else if constexpr (std::is_same_v<T, ast::CriticSubstitute>) {
      return "<del class=\"critic-delete\">" + text(frame, 0) + "</del><ins>" + text(frame, 1) +
             "</ins>";
    } else {
      static_assert(kUnwrittenInlineKind<T>, "every container inline kind has a spelling");
    }
  }

  // The text of a node's child list `k`; empty where the list is absent.
  static std::string text(InlineFrame& frame, std::size_t k) {
    return k < frame.texts.size() ? std::move(frame.texts[k]) : std::string();
  }

  // Puts back what the node changed of the context.
  void restore(InlineFrame& frame) {
    if (frame.delimiter_open) context_.open_delimiters.pop_back();
    if (frame.saved_delimiters) context_.open_delimiters = std::move(*frame.saved_delimiters);
    if (frame.link_text) --IN_LINK_TEXT;
    if (frame.saved_link_depth) context_.link_depth = *frame.saved_link_depth;
    if (frame.saved_abbreviation) context_.in_abbreviation = *frame.saved_abbreviation;
  }

  // ---- Cross references written from their target's title inlines.

  void open_crossref_title(const ast::InlineNode& node, CrossrefPlan plan) {
    InlineFrame frame;
    frame.node = &node;
    frame.depth = top().depth;
    if (plan.linkable) {
      ++IN_LINK_TEXT;
      frame.link_text = true;
    }
    std::shared_ptr<const ast::InlineList> title = plan.title_inlines;
    frame.crossref = std::move(plan);
    frames_.push_back(std::move(frame));
    const ast::InlineList& inlines = *title;
    walks_.push(inlines, WalkInfo{top().depth + 1, Recording{}}, std::move(title));
  }

  void finish_crossref() {
    InlineFrame frame = std::move(top());
    frames_.pop_back();
    restore(frame);
    const auto& crossref = *std::get_if<ast::CrossRef>(&frame.node->as_variant());
    add_piece(*frame.node, crossref_piece(crossref, *frame.crossref, text(frame, 0)));
  }

  // ---- The walks.

  // What the writer notes of each walk.
  struct WalkInfo {
    std::size_t depth;  // the level of the walk's own list
    Recording recording;
  };

  void push_walk(const ast::InlineList& inlines, std::size_t depth, Recording recording) {
    walks_.push(inlines, WalkInfo{depth, recording});
  }
  // A list made for the walk, kept alive while it runs.
  void push_made_walk(ast::InlineList made, std::size_t depth, Recording recording) {
    auto kept = std::make_shared<const ast::InlineList>(std::move(made));
    const ast::InlineList& inlines = *kept;
    walks_.push(inlines, WalkInfo{depth, recording}, std::move(kept));
  }
  void skip_children() { walks_.skip_children(); }

  MarkdownContext& context_;
  walk::WalkStack<WalkInfo, std::shared_ptr<const ast::InlineList>> walks_;
  std::vector<InlineFrame> frames_;
  std::string result_;
};

}  // namespace

std::string render_recorded_inlines(const ast::InlineList& inlines, MarkdownContext& context,
                                    std::size_t depth, Recording recording) {
  // A list whose nodes all are leaves other than cross references (most paragraphs, cells and
  // titles) has nothing to descend into: its pieces are written in one loop, without a walk.
  const bool flat = depth <= common::render_depth::kCeiling &&
                    std::all_of(inlines.begin(), inlines.end(), [](const ast::InlineNode& node) {
                      return std::visit(
                          [](const auto& kind) {
                            using T = std::decay_t<decltype(kind)>;
                            return walk::kLeafInlineKind<T> && !std::is_same_v<T, ast::CrossRef>;
                          },
                          node.as_variant());
                    });
  if (!flat) return InlineWriter(context).write(inlines, depth, recording);
  std::vector<std::string> pieces;
  pieces.reserve(inlines.size());
  for (const ast::InlineNode& node : inlines) {
    std::string piece = leaf_piece(node, context);
    if (context.carriers) piece = with_inline_carrier(node, std::move(piece), context);
    pieces.push_back(std::move(piece));
  }
  return finish_list(inlines, pieces, context, recording);
}

std::string render_wrapped_inlines(const ast::InlineList& inlines, MarkdownContext& context,
                                   std::string_view marker, std::string_view open,
                                   std::string_view close) {
  // The list itself names this call in the recorded pieces: no node of the document has its
  // address.
  const void* key = &inlines;
  std::string content;
  {
    const DelimiterScope open(context, marker);
    content = render_recorded_inlines(inlines, context, 0, Recording{key});
  }
  std::optional<std::vector<std::string>> pieces;
  if (auto found = context.recorded_pieces.find(key); found != context.recorded_pieces.end()) {
    pieces = std::move(found->second);
    context.recorded_pieces.erase(found);
  }
  std::string text;
  if (INLINE_CARRIER_PREFIX && !inline_marker_ranges(content).empty()) {
    RunPiece parts = marked_padding(content, PaddingClass::WhiteSpace);
    const std::string v = visible_inline(parts.core);
    if (!v.empty() && nested_edge_is_invalid(v, marker, inlines, pieces ? &*pieces : nullptr)) {
      text = parts.lead + std::string(open) + parts.core + std::string(close) + parts.trail;
    } else {
      text = pad_outside(std::move(content), marker, open, close);
    }
  } else if (const Padding parts = inline_padding(content, PaddingClass::WhiteSpace);
             !parts.core.empty() &&
             nested_edge_is_invalid(parts.core, marker, inlines, pieces ? &*pieces : nullptr)) {
    text = std::string(parts.lead) + std::string(open) + std::string(parts.core) +
           std::string(close) + std::string(parts.trail);
  } else {
    text = pad_outside(std::move(content), marker, open, close);
  }
  const std::size_t first = text.find_first_not_of(" \t\n\r");
  if (first == std::string::npos) return std::string();
  const std::size_t last = text.find_last_not_of(" \t\n\r");
  return text.substr(first, last + 1 - first);
}

}  // namespace tovel::render_markdown
