// Nodes in inline position: texts, comments and elements turned into inline nodes, sibling
// lists into one run, and the loose inline content between blocks into paragraphs.
//
// `Importer::inline_` checks the budgets, then handles texts and comments, and sends elements
// through their first checks (footnote reference sites, active elements) to the general
// mapping, which dispatches on the local name. The inline elements whose own mappings are
// still to come take the default rule for now: unwrapped into their content with a report
// (kept as raw HTML in roundtrip mode).
#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "base/chars.h"
#include "import/html/attributes.h"
#include "import/html/block_mapping.h"
#include "import/html/carriers.h"
#include "import/html/document_passes.h"
#include "import/html/inline_mapping.h"
#include "import/html/run_passes.h"
#include "import/html/verbatim_lines.h"
#include "import/inline_runs.h"
#include "model/label_key.h"
#include "parse/label_spelling.h"
#include "parse/scan/lines.h"
#include "common/escape.h"
#include "render/html/attrs.h"

namespace tovel::html_import {
namespace {

bool holds_line_break(std::string_view text) {
  return text.find_first_of("\n\r") != std::string_view::npos;
}

// A line (after the first) of `fewest` or more colons and blanks around them only: in a line
// block the reader may take it for the closer of the innermost container, whose fence has at
// least one colon more than each line block around it, and no spelling of a raw inline hides it.
bool holds_colon_line(std::string_view text, std::size_t fewest) {
  for (std::size_t at = text.find_first_of("\n\r"); at != std::string_view::npos;
       at = text.find_first_of("\n\r", at + 1)) {
    std::size_t end = text.find_first_of("\n\r", at + 1);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = parse::trim_ascii(text.substr(at + 1, end - at - 1));
    if (line.size() >= fewest && line.find_first_not_of(':') == std::string_view::npos) return true;
  }
  return false;
}

// A line that is empty or holds only spaces and tabs, strictly inside the comment (neither its
// first nor its last line).
bool has_blank_interior_line(std::string_view text) {
  std::size_t start = text.find('\n');
  if (start == std::string_view::npos) return false;
  ++start;
  while (true) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return false;  // the last piece is not interior
    std::string_view line = text.substr(start, end - start);
    if (line.find_first_not_of(" \t") == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool text_is_ascii_white(const ast::InlineNode& node) {
  const auto* text = std::get_if<ast::Text>(&node);
  return text != nullptr && is_layout_space_only(text->value);
}

// Every inline a `Text` of ASCII white space (or none at all).
bool all_ascii_white(const ast::InlineList& run) {
  return std::all_of(run.begin(), run.end(), text_is_ascii_white);
}

// The kinds of element the general mapping tells apart.
enum class InlineRule : std::uint8_t {
  Emphasis,  // the emphasis family, of `Rule::kind`
  Insert,
  Delete,
  Semantic,  // a span whose key, named after the element, holds its value
  Break,
  Link,
  Image,
  Span,
  Default,  // unwrapped with a report; kept raw in roundtrip mode
};

struct Rule {
  InlineRule rule = InlineRule::Default;
  ast::EmphasisKind kind = ast::EmphasisKind::Emphasis;
};

Rule rule_for(std::string_view name) {
  using K = ast::EmphasisKind;
  static const std::unordered_map<std::string_view, Rule> table{
      {"i", {InlineRule::Emphasis, K::Emphasis}},
      {"em", {InlineRule::Emphasis, K::Emphasis}},
      {"b", {InlineRule::Emphasis, K::Strong}},
      {"strong", {InlineRule::Emphasis, K::Strong}},
      {"u", {InlineRule::Emphasis, K::Underline}},
      {"s", {InlineRule::Emphasis, K::Strike}},
      {"strike", {InlineRule::Emphasis, K::Strike}},
      {"sup", {InlineRule::Emphasis, K::Superscript}},
      {"sub", {InlineRule::Emphasis, K::Subscript}},
      {"mark", {InlineRule::Emphasis, K::Highlight}},
      {"ins", {InlineRule::Insert}},
      {"del", {InlineRule::Delete}},
      {"var", {InlineRule::Semantic}},
      {"kbd", {InlineRule::Semantic}},
      {"samp", {InlineRule::Semantic}},
      {"cite", {InlineRule::Semantic}},
      {"dfn", {InlineRule::Semantic}},
      {"abbr", {InlineRule::Semantic}},
      {"time", {InlineRule::Semantic}},
      {"br", {InlineRule::Break}},
      {"a", {InlineRule::Link}},
      {"img", {InlineRule::Image}},
      {"span", {InlineRule::Span}},
  };
  auto found = table.find(name);
  return found == table.end() ? Rule{} : found->second;
}

std::optional<std::string> attribute_text(const Node* node, std::string_view name) {
  auto value = attribute(node, name);
  if (!value) return std::nullopt;
  return std::string(*value);
}

// A `q` reads as its content between quotation marks, double outside and single inside.
[[gnu::noinline]] ImportResult<ast::InlineList> map_quotation(Importer& importer, Node* node,
                                                              const std::string& path,
                                                              std::size_t depth) {
  ast::OptAttrs attributes = importer.attrs(node, path);
  const std::size_t level = importer.quotation_depth++;
  auto children = importer.inlines_at(
      std::vector<Node*>(node->children().begin(), node->children().end()), {}, path, depth + 1);
  --importer.quotation_depth;
  if (!children) return std::unexpected(children.error());
  const bool outer = level % 2 == 0;
  ast::InlineList run;
  run.reserve(children->size() + 2);
  run.push_back(ast::Text{outer ? "\u201C" : "\u2018"});
  for (ast::InlineNode& child : *children) run.push_back(std::move(child));
  run.push_back(ast::Text{outer ? "\u201D" : "\u2019"});
  return unwrapped_content(std::move(attributes), std::move(run));
}

// A line break. A table row and a heading are one line each, so when the document is written
// as source a break there becomes the space a reader sees in its place.
ImportResult<ast::InlineList> map_hard_break(Importer& importer, Node* node,
                                             const std::string& path, ast::OptAttrs attributes) {
  importer.report_unplaceable_attrs(node, std::move(attributes), "br",
                                    "a hard break carries no attributes", path);
  ast::InlineList out;
  bool one_line = false;
  if (importer.open_table_cells > 0) {
    importer.deferred_reports.push_back(
        {node, path,
         "Wrote a <br> in a table cell as a space: a cell is one line, so no Tovel spelling "
         "keeps the break",
         HtmlImportDiagnosticCode::StructureUnspellable});
    one_line = true;
  } else if (importer.open_headings > 0) {
    importer.deferred_reports.push_back(
        {node, path,
         "Wrote a <br> in a heading as a space: a heading is one line, so no Tovel spelling "
         "keeps the break",
         HtmlImportDiagnosticCode::StructureUnspellable});
    one_line = true;
  } else if (importer.open_terms > 0) {
    importer.deferred_reports.push_back(
        {node, path,
         "Wrote a <br> in a definition term as a space: a term is one line, so no Tovel "
         "spelling keeps the break",
         HtmlImportDiagnosticCode::StructureUnspellable});
    one_line = true;
  }
  if (one_line && importer.for_source) {
    out.push_back(ast::Text{" "});
  } else {
    out.push_back(ast::HardBreak{});
  }
  return out;
}

// Drops each line of `content` that is empty or holds only blanks and has a line feed on both
// sides, with the line feed after it; whether any went.
bool without_blank_lines(std::string& content) {
  std::string out;
  bool dropped = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = content.find('\n', start);
    if (end == std::string::npos) {
      out.append(content, start, std::string::npos);
      break;
    }
    const std::string_view line = std::string_view(content).substr(start, end - start);
    if (start != 0 && line.find_first_not_of(" \t") == std::string_view::npos) {
      dropped = true;
    } else {
      out.append(line);
      out += '\n';
    }
    start = end + 1;
  }
  if (dropped) content = std::move(out);
  return dropped;
}

// The value of the attribute `name` of `node`, going into an attribute block, with its line
// breaks as spaces: a block stands on one line. What changes is reported.
std::string joined_lines(Importer& importer, std::string value, std::string_view name,
                         const Node* node, const std::string& path) {
  if (value.find_first_of("\n\r") == std::string::npos) return value;
  std::replace_if(value.begin(), value.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  importer.diag(HtmlImportDiagnosticCode::StructureUnspellable,
                fmt::format("Joined the lines of {} on <{}> with spaces: a Tovel attribute value "
                            "cannot span a line break",
                            name, local_name(node)),
                MigrationSeverity::kWarning, path, node);
  return value;
}

// The title or alt text of an `<a>` or `<img>` without its blank lines: between the quotes or
// brackets of its spelling a blank line would end the paragraph. What goes is reported; the
// words all stay.
std::string without_blank_lines(Importer& importer, std::string text, std::string_view what,
                                const Node* node, const std::string& path) {
  if (without_blank_lines(text)) {
    importer.diag(HtmlImportDiagnosticCode::StructureUnspellable,
                  fmt::format("Removed the blank lines of the {} of <{}>: a Tovel {} cannot hold "
                              "them",
                              what, local_name(node), what),
                  MigrationSeverity::kInfo, path, node);
  }
  return text;
}

ImportResult<ast::InlineList> map_link(Importer& importer, Node* node, const std::string& path,
                                       ast::OptAttrs attributes, ast::InlineList children) {
  ast::InlineList out;
  auto href = attribute(node, "href");
  if (href && (common::has_denied_url_scheme(*href) || common::has_denied_url_scheme(url_destination(*href)))) {
    importer.diag(HtmlImportDiagnosticCode::AttributeDropped,
                  "Dropped href with a denied URL scheme on <a>", MigrationSeverity::kWarning, path,
                  node);
    return unwrapped_content(importer.attrs_with_title(node, std::move(attributes), path),
                             std::move(children));
  }
  std::string destination = href ? url_destination(*href) : std::string();
  if (destination.empty()) {
    importer.diag(HtmlImportDiagnosticCode::ElementUnwrapped, "Unwrapped <a> with no destination",
                  MigrationSeverity::kInfo, path, node);
    return unwrapped_content(importer.attrs_with_title(node, std::move(attributes), path),
                             std::move(children));
  }
  // An autolink is written as its text between angle brackets, so it is one only while that
  // text spells its destination; with any other text the link stays an ordinary one.
  if (reads_autolink(node)) {
    std::string shown = text(node);
    if (shown == destination || "mailto:" + shown == destination) {
      out.push_back(
          ast::AutoLink{std::move(destination), std::move(shown), std::move(attributes), {}});
      return out;
    }
  }
  std::optional<std::string> title = attribute_text(node, "title");
  if (title) title = without_blank_lines(importer, std::move(*title), "title", node, path);
  ast::Link link;
  link.rare.mut().ref = importer.reference_label(node, destination, title, path);
  if (title) link.rare.mut().title = std::move(*title);
  link.href = std::move(destination);
  link.children = std::move(children);
  link.attrs = std::move(attributes);
  out.push_back(std::move(link));
  return out;
}

// A caption number has a spelling only in a caption: elsewhere its "#" reads back as text, or
// as a heading at the start of a paragraph, so outside a `caption` or `figcaption` that is
// mapped as a caption line (one that is no figure's caption is written as its paragraphs) the
// carrier's span is an ordinary one.
bool in_caption(const Importer& importer, const Node* node) {
  if (importer.open_captions == 0) return false;
  for (const Node* up = node->parent(); up != nullptr; up = up->parent()) {
    std::string_view name = local_name(up);
    if (name == "caption" || name == "figcaption") return true;
  }
  return false;
}

// Where a code span stands, for the probe of its lines: a table or figure caption, the nearest
// of the containers around it, is the caption row's lines.
VerbatimPlace verbatim_place(const Node* node, bool in_description, bool in_caption) {
  // A `figcaption` that is no figure's caption is written as the paragraphs it holds.
  for (const Node* up = in_caption ? node->parent() : nullptr; up != nullptr; up = up->parent()) {
    const std::string_view name = local_name(up);
    if (name == "caption") return VerbatimPlace::TableCaption;
    if (name == "figcaption") return VerbatimPlace::FigureCaption;
    // The blocks of a caption are flattened into its line; a cell is a line of its own.
    if (name == "table" || name == "td" || name == "th") break;
  }
  return in_description ? VerbatimPlace::Description : VerbatimPlace::Paragraph;
}

bool has_unicode_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    parse::DecodedChar decoded = parse::decode_char_at(text, i);
    if (parse::is_unicode_white_space(decoded.cp)) return true;
    i += std::max<std::size_t>(decoded.width, 1);
  }
  return false;
}

ImportResult<ast::InlineList> map_image(Importer& importer, Node* node, const std::string& path,
                                        ast::OptAttrs attributes) {
  ast::InlineList out;
  auto src = attribute(node, "src");
  if (src && (common::has_denied_url_scheme(*src) || common::has_denied_url_scheme(url_destination(*src)))) {
    importer.diag(HtmlImportDiagnosticCode::AttributeDropped,
                  "Dropped src with a denied URL scheme on <img>", MigrationSeverity::kWarning,
                  path, node);
    return unwrapped_content(importer.attrs_with_title(node, std::move(attributes), path),
                             image_alt_content(node));
  }
  std::string destination = src ? url_destination(*src) : std::string();
  if (destination.empty()) {
    importer.diag(HtmlImportDiagnosticCode::ElementUnwrapped, "Unwrapped <img> with no source",
                  MigrationSeverity::kInfo, path, node);
    return unwrapped_content(importer.attrs_with_title(node, std::move(attributes), path),
                             image_alt_content(node));
  }
  std::optional<std::string> title = attribute_text(node, "title");
  if (title) title = without_blank_lines(importer, std::move(*title), "title", node, path);
  ast::Image image;
  image.rare.mut().ref = importer.reference_label(node, destination, title, path);
  if (title) image.rare.mut().title = std::move(*title);
  image.rare.mut().alt = without_blank_lines(importer, attribute_text(node, "alt").value_or(""),
                                              "alt text", node, path);
  image.src = std::move(destination);
  image.attrs = std::move(attributes);
  out.push_back(std::move(image));
  return out;
}

// A span the HTML writer wrote for raw content of another format: its content is the raw text.

ImportResult<ast::InlineList> map_raw_format_span(Importer& importer, Node* node,
                                                  const std::string& path, std::string format,
                                                  ast::OptAttrs attributes) {
  ast::InlineList out;
  std::string content;
  bool has_element = false;
  for (const Node* child : node->children()) has_element = has_element || child->is_element();
  if (has_element) {
    for (const Node* child : node->children()) content += importer.html(child);
  } else {
    content = text(node);
  }
  // An empty raw inline has no source spelling and shows nothing: it goes like an empty element.
  if (content.empty()) {
    bool unwrapped = importer.report_unsupported_element(node, "span", path);
    importer.report_unplaceable_attrs(node, std::move(attributes), "span",
                                      unwrapped ? kReasonUnwrapped : kReasonDropped, path);
    return out;
  }
  // The block layer strips the blanks around a line break, and a blank line ends the paragraph
  // and the raw inline with it (a line block reads it as a line comment after the span), so no
  // spelling keeps either. Kept HTML loses them later with no change to what it shows; other
  // formats are opaque, so losing them is reported. The engine reads only "html" as HTML: "HTML"
  // and other spellings are opaque formats like any other.
  if (format != "html") {
    const std::size_t before = content.size();
    import::strip_blanks_around_line_breaks(content);
    if (without_blank_lines(content) || content.size() != before) {
      importer.diag(HtmlImportDiagnosticCode::StructureUnspellable,
                    fmt::format("Removed the blank lines and the blanks around line breaks of raw "
                                "{} content: a Tovel raw inline cannot hold them",
                                format),
                    MigrationSeverity::kWarning, path, node);
    }
  }
  ast::RawInline raw;
  raw.format = std::move(format);
  raw.pos = importer.mark_raw_piece(node, path, "span", RawPiece::Source::CarrierContent);
  // A line that begins with "%%" is a comment line wherever it stands, inside a raw inline too:
  // the content is cut before each such line into raw inlines joined by soft breaks, as kept
  // HTML is, and the cut is reported, since the format is opaque.
  std::size_t start = 0;
  for (std::size_t at = content.find("\n%%"); at != std::string::npos;
       at = content.find("\n%%", at + 1)) {
    ast::RawInline piece = raw;
    piece.content = content.substr(start, at - start);
    out.push_back(std::move(piece));
    out.push_back(ast::SoftBreak{});
    start = at + 1;
  }
  if (start != 0) {
    importer.diag(HtmlImportDiagnosticCode::StructureUnspellable,
                  fmt::format("Cut raw {} content before each line that begins with \"%%\": such "
                              "a line is a comment line wherever it stands",
                              raw.format),
                  MigrationSeverity::kWarning, path, node);
  }
  raw.content = content.substr(start);
  out.push_back(std::move(raw));
  return out;
}

}  // namespace

ast::InlineList unwrapped_content(ast::OptAttrs attributes, ast::InlineList content) {
  if (!attributes) return content;
  ast::InlineList out;
  out.push_back(ast::Span{std::move(content), false, std::move(attributes), {}});
  return out;
}

bool is_braced_pair_tag(std::string_view name) {
  static constexpr std::string_view kNames[] = {"b",   "i",   "s",   "u",    "em",     "ins",
                                                "del", "sub", "sup", "mark", "strong", "strike"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

std::optional<std::size_t> sibling_position(SiblingCache& cache, const Node* parent,
                                            std::span<Node* const> children, const Node* child) {
  auto& positions = cache[parent];
  if (auto found = positions.find(child); found != positions.end() &&
                                          found->second < children.size() &&
                                          children[found->second] == child) {
    return found->second;
  }
  positions.clear();
  for (std::size_t i = 0; i < children.size(); ++i) positions.emplace(children[i], i);
  auto found = positions.find(child);
  if (found == positions.end()) return std::nullopt;
  return found->second;
}

std::string url_destination(std::string_view value) {
  auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!value.empty() && c0_or_space(value.front())) value.remove_prefix(1);
  while (!value.empty() && c0_or_space(value.back())) value.remove_suffix(1);
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size();) {
    char c = value[i];
    if (c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    parse::DecodedChar decoded = parse::decode_char_at(value, i);
    std::size_t width = std::max<std::size_t>(decoded.width, 1);
    if (parse::is_unicode_white_space(decoded.cp)) {
      for (std::size_t k = 0; k < width; ++k) {
        out += fmt::format("%{:02X}", static_cast<unsigned char>(value[i + k]));
      }
    } else {
      out.append(value.substr(i, width));
    }
    i += width;
  }
  return out;
}

namespace {  // The checks before an element's general mapping: a footnote reference site stands for
             // its
// note, active content is never text, a formula's consumed fallback image goes, and math is
// read as a formula. Gives the result when one of them settles the element.
[[gnu::noinline]] std::optional<ImportResult<ast::InlineList>> first_checks(Importer& importer,
                                                                            Node* node,
                                                                            const std::string& own,
                                                                            std::size_t depth) {
  ast::InlineList out;
  if (auto found = importer.footnote_references.find(node);
      found != importer.footnote_references.end()) {
    out.push_back(found->second);
    return out;
  }
  std::string_view name = local_name(node);
  if (importer.is_active_tag(node)) {
    importer.diag(HtmlImportDiagnosticCode::ElementDropped,
                  fmt::format("Dropped active <{}> element", name), MigrationSeverity::kWarning,
                  own, node);
    return out;
  }
  if (importer.consumed_fallback_images.contains(node)) {
    importer.diag(HtmlImportDiagnosticCode::ElementDropped,
                  "Dropped <img>: the fallback image of a formula imported as math",
                  MigrationSeverity::kInfo, own, node);
    return out;
  }
  if (name == "math") {
    auto math = importer.inline_math(node, own, depth);
    if (!math) return std::unexpected(math.error());
    if (*math) return std::move(**math);
    // Without TeX a roundtrip import keeps the formula as raw HTML: the general mapping's
    // default rule.
  }
  return std::nullopt;
}

// Whether the element takes the default rule (before its children are mapped): an element
// the table does not name, or a span of which nothing else is kept.
[[gnu::noinline]] bool takes_default_rule(Importer& importer, const Node* node,
                                          const ast::OptAttrs& attributes) {
  const Rule rule = rule_for(local_name(node));
  if (rule.rule == InlineRule::Default) return true;
  if (rule.rule != InlineRule::Span || attributes) return false;
  HtmlImportMode mode = importer.options.mode;
  return !reads_escaped(node, mode) && !reads_raw_format(node, mode) &&
         !(reads_caption_number(node) && in_caption(importer, node)) && !reads_substitution(node) &&
         !importer.tovel_math(node, attributes) &&
         !(importer.roundtrip() &&
           (carrier(node, "data-tovel-raw") || carrier(node, "data-tovel-escaped")));
}

[[gnu::noinline]] ast::InlineList map_text(const Node* node) {
  ast::InlineList out;
  out.push_back(ast::Text{collapse(node->data())});
  return out;
}

// Whether a line after the text's first begins with "%%" (after blanks): a line comment
// wherever it stands.
bool has_comment_line(std::string_view text) {
  for (std::size_t nl = text.find('\n'); nl != std::string_view::npos;
       nl = text.find('\n', nl + 1)) {
    const std::size_t start = text.find_first_not_of(" \t", nl + 1);
    if (start != std::string_view::npos && text.substr(start).starts_with("%%")) return true;
  }
  return false;
}

// A comment in a run: kept as an inline comment unless its text cannot be spelled there.
[[gnu::noinline]] ast::InlineList map_comment(Importer& importer, Node* node,
                                              const NodePath& path) {
  ast::InlineList out;
  std::string_view content = node->data();
  const bool closer = content.find("%}") != std::string_view::npos;
  const bool blank_line = !closer && has_blank_interior_line(content);
  if (closer || blank_line || has_comment_line(content)) {
    importer.diag(
        HtmlImportDiagnosticCode::ElementDropped,
        fmt::format("Dropped an HTML comment: its text {}, which ends a Tovel inline comment "
                    "early, and the comment is not moved out of the run to make it spellable",
                    closer       ? "holds the comment closer"
                    : blank_line ? "holds a blank line"
                                 : "holds a line beginning with \"%%\""),
        MigrationSeverity::kWarning, path.text(), node);
    return out;
  }
  if (importer.open_table_cells > 0 && holds_line_break(content)) {
    importer.diag(
        HtmlImportDiagnosticCode::ElementDropped,
        "Dropped an HTML comment in a table cell: its text holds a line break, and a table "
        "row is one line",
        MigrationSeverity::kWarning, path.text(), node);
    return out;
  }
  if (importer.open_headings > 0 && holds_line_break(content)) {
    importer.diag(
        HtmlImportDiagnosticCode::ElementDropped,
        "Dropped an HTML comment in a heading: its text holds a line break, and a heading is "
        "one line",
        MigrationSeverity::kWarning, path.text(), node);
    return out;
  }
  if (importer.open_terms > 0 && holds_line_break(content)) {
    importer.diag(
        HtmlImportDiagnosticCode::ElementDropped,
        "Dropped an HTML comment in a definition term: its text holds a line break, and a "
        "term is one line",
        MigrationSeverity::kWarning, path.text(), node);
    return out;
  }
  ast::Comment comment;
  comment.content = std::string(content);
  comment.delimited = true;
  const bool line_break = holds_line_break(content);
  // The block layer strips the blanks around a paragraph's line breaks: no spelling keeps
  // them, and they only lay the comment out.
  if (line_break) import::strip_blanks_around_line_breaks(comment.content);
  // Whether a line of it, or a backtick run a mark around it reads as code, can stay inside
  // the comment depends on where the writer puts it: the mark lets `settle_comment_marks` drop
  // it if the writer refuses it there.
  if (line_break || content.find('`') != std::string_view::npos) {
    importer.comment_marks.push_back({node, path.text()});
    comment.pos = mark_position(importer.comment_marks.size());
  }
  out.push_back(std::move(comment));
  return out;
}

// An element kept whole as raw HTML: its subtree is charged, not mapped.
[[gnu::noinline]] ImportResult<ast::InlineList> keep_whole_raw(Importer& importer, Node* node,
                                                               const std::string& own,
                                                               std::size_t depth,
                                                               const Importer::ListMarks& since) {
  if (auto charged = importer.charge_subtree(node, depth); !charged) {
    return std::unexpected(charged.error());
  }
  importer.keep_raw(node, own, local_name(node), since);
  ast::RawInline raw;
  raw.format = "html";
  raw.content = importer.html(node);
  raw.pos = importer.mark_raw_piece(node, own, local_name(node), RawPiece::Source::KeptElement);
  ast::InlineList out;
  out.push_back(std::move(raw));
  return out;
}

// The element's own node, from its mapped children: kept out of `Importer::inline_` so that the
// frames of the inline recursion stay small.
[[gnu::noinline]] ImportResult<ast::InlineList> finish_element(Importer& importer, Node* node,
                                                               const std::string& own,
                                                               ast::OptAttrs attributes,
                                                               const Importer::ListMarks& since,
                                                               ast::InlineList children) {
  ast::InlineList out;
  std::string_view name = local_name(node);
  const Rule rule = rule_for(name);
  // Carriers of the engine's HTML writer come before the element table.
  if (name == "a" && reads_xref(node)) {
    ast::CrossRef cross;
    cross.target = std::string(attribute(node, "href")->substr(1));
    ast::InlineList content;
    content.push_back(std::move(cross));
    return unwrapped_content(std::move(attributes), std::move(content));
  }
  if (name == "span" && reads_caption_number(node) && in_caption(importer, node)) {
    out.push_back(ast::CaptionNumber{});
    return out;
  }
  if (name == "span" && reads_substitution(node) && children.size() == 2 &&
      std::holds_alternative<ast::CriticDelete>(children[0]) &&
      std::holds_alternative<ast::CriticInsert>(children[1])) {
    ast::CriticSubstitute substitute;
    substitute.old = std::move(std::get<ast::CriticDelete>(children[0]).children);
    substitute.new_ = std::move(std::get<ast::CriticInsert>(children[1]).children);
    out.push_back(std::move(substitute));
    return out;
  }
  if (name == "span") {
    if (auto math = importer.tovel_math(node, attributes)) {
      out.push_back(std::move(*math));
      return out;
    }
  }
  if (is_braced_pair_tag(name) && children.empty()) {
    if (attributes) out.push_back(ast::Span{{}, false, std::move(attributes), {}});
    return out;
  }

  // A formatting span gets a mark naming its element, for the passes after the walk.
  auto marked = [&](auto span) {
    importer.span_marks.push_back({node, own});
    span.pos = mark_position(importer.span_marks.size());
    out.push_back(std::move(span));
    return std::move(out);
  };
  switch (rule.rule) {
    case InlineRule::Emphasis:
      return marked(ast::Emphasis{rule.kind, std::move(children), std::move(attributes), {}});
    case InlineRule::Insert:
      return marked(ast::CriticInsert{std::move(children), std::move(attributes), {}});
    case InlineRule::Delete:
      return marked(ast::CriticDelete{std::move(children), std::move(attributes), {}});
    case InlineRule::Semantic: {
      ast::Attrs set = attributes ? std::move(*attributes) : ast::Attrs();
      auto target = render::html::semantic_value_target(name);
      std::optional<std::string> value;
      if (target) value = attribute_text(node, *target);
      if (value) value = joined_lines(importer, std::move(*value), *target, node, own);
      set.key_values[std::string(name)] = std::move(value).value_or("");
      out.push_back(ast::Span{std::move(children), false, std::move(set), {}});
      return out;
    }
    case InlineRule::Break:
      return map_hard_break(importer, node, own, std::move(attributes));
    case InlineRule::Link:
      return map_link(importer, node, own, std::move(attributes), std::move(children));
    case InlineRule::Image:
      return map_image(importer, node, own, std::move(attributes));
    case InlineRule::Span:
      if (auto escaped = reads_escaped(node, importer.options.mode)) {
        out.push_back(ast::EscapedText{std::move(*escaped), {}});
        return out;
      }
      if (auto format = reads_raw_format(node, importer.options.mode)) {
        return map_raw_format_span(importer, node, own, std::move(*format), std::move(attributes));
      }
      if (attributes) {
        out.push_back(ast::Span{std::move(children), false, std::move(attributes), {}});
        return out;
      }
      if (importer.roundtrip() &&
          (carrier(node, "data-tovel-raw") || carrier(node, "data-tovel-escaped"))) {
        return children;
      }
      break;
    case InlineRule::Default:
      break;
  }

  // The default rule. A kept element in a table cell or a heading must stay on that one line:
  // raw HTML holding a line break has no spelling there, so such an element is unwrapped.
  if (importer.roundtrip()) {
    std::string raw_html = importer.html(node);
    if (!holds_line_break(raw_html)) {
      importer.keep_raw(node, own, name, since);
      ast::RawInline raw;
      raw.format = "html";
      raw.content = std::move(raw_html);
      raw.pos = importer.mark_raw_piece(node, own, name, RawPiece::Source::KeptElement);
      out.push_back(std::move(raw));
      return out;
    }
  }
  bool unwrapped = importer.report_unsupported_element(node, name, own);
  importer.report_unplaceable_attrs(node, std::move(attributes), name,
                                    unwrapped ? kReasonUnwrapped : kReasonDropped, own);
  return children;
}

}  // namespace

ImportResult<ast::InlineList> Importer::inline_(Node* node, const NodePath& path,
                                                std::size_t depth) {
  if (auto charged = charge(depth); !charged) return std::unexpected(charged.error());
  ast::InlineList out;
  switch (node->kind()) {
    case html5::NodeKind::text:
      return map_text(node);
    case html5::NodeKind::comment:
      return map_comment(*this, node, path);
    case html5::NodeKind::element:
      break;
    default:
      return out;
  }

  std::string own = path.text();
  std::string_view name = local_name(node);
  if (auto settled = first_checks(*this, node, own, depth)) return std::move(*settled);
  if (name == "q") return map_quotation(*this, node, own, depth);

  // The general mapping. The mark is noted before the attributes are read, so that keeping the
  // element raw withdraws its attribute reports too.
  ListMarks since = list_marks();
  ast::OptAttrs attributes = attrs(node, own);
  if (name == "code") return code_span(node, own, depth, std::move(attributes));

  if (roundtrip() && !one_line() && takes_default_rule(*this, node, attributes) &&
      !(open_line_blocks > 0 && holds_colon_line(html(node), 2 + open_line_blocks))) {
    return keep_whole_raw(*this, node, own, depth, since);
  }

  auto mapped = inlines_at(std::vector<Node*>(node->children().begin(), node->children().end()), {},
                           own, depth + 1);
  if (!mapped) return std::unexpected(mapped.error());
  return finish_element(*this, node, own, std::move(attributes), since, std::move(*mapped));
}

[[gnu::noinline]] ImportResult<ast::InlineList> Importer::code_span(Node* element,
                                                                    const std::string& path,
                                                                    std::size_t depth,
                                                                    ast::OptAttrs attributes) {
  ast::InlineList out;
  auto read = code_text(element, path, depth, false, nullptr, std::nullopt);
  if (!read) return std::unexpected(read.error());
  std::string value = std::move(*read);
  if (for_source && holds_line_break(value)) {
    if (one_line()) {
      // A table row, a heading and a term are one line: the lines join with spaces.
      diag(HtmlImportDiagnosticCode::StructureUnspellable,
           open_table_cells > 0
               ? "Flattened a line break in <code> inside a table cell: a table row is one line"
           : open_headings > 0
               ? "Flattened a line break in <code> inside a heading: a heading is one line"
               : "Flattened a line break in <code> inside a definition term: a term is one line",
           MigrationSeverity::kWarning, path, element);
      join_line_breaks(value);
    } else {
      const VerbatimPlace place = verbatim_place(element, open_descriptions > 0, open_captions > 0);
      VerbatimLines lines = spellable_verbatim_lines(
          value, VerbatimKind::Code, place, open_list_items > 0 ? InItem::Yes : InItem::No);
      if (lines.joined) {
        diag(HtmlImportDiagnosticCode::StructureUnspellable,
             place == VerbatimPlace::TableCaption || place == VerbatimPlace::FigureCaption
                 ? "Flattened a line break in <code>: its lines have no Tovel spelling inside a "
                   "caption, so they are joined with spaces"
                 : "Flattened a line break in <code>: its lines have no Tovel spelling inside a "
                   "paragraph, so they are joined with spaces",
             MigrationSeverity::kWarning, path, element);
      }
      value = std::move(lines.text);
    }
  }
  ast::Code code;
  code.attrs = std::move(attributes);
  if (value.empty()) {
    empty_codes.push_back({element, path});
    code.pos = mark_position(empty_codes.size());
  }
  code.value = std::move(value);
  out.push_back(std::move(code));
  return out;
}

std::optional<std::string> Importer::reference_label(const Node* element,
                                                     std::string_view destination,
                                                     std::optional<std::string_view> title,
                                                     std::string_view path) {
  auto label = carrier(element, "data-tovel-ref");
  if (!label) return std::nullopt;
  if (local_name(element) == "a") {
    auto href = attribute(element, "href");
    if ((carrier(element, "data-tovel-autolink") && href && !href->empty()) ||
        carries_xref(element)) {
      return std::nullopt;
    }
  }
  if (!parse::reference_label_has_definition_spelling(*label)) {
    diag(HtmlImportDiagnosticCode::AttributeDropped, "Dropped invalid reference carrier",
         MigrationSeverity::kWarning, path, element);
    return std::nullopt;
  }
  if (for_source) {
    bool unfaithful = (open_table_cells > 0 && label->find('|') != std::string_view::npos) ||
                      !parse::reference_label_has_source_spelling(*label) ||
                      std::any_of(destination.begin(), destination.end(),
                                  [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }) ||
                      has_unicode_white_space(destination) ||
                      (title && title->find_first_of("\n\r") != std::string_view::npos);
    if (unfaithful) {
      diag(HtmlImportDiagnosticCode::AttributeDropped,
           "Dropped reference carrier whose fields have no faithful reference source spelling",
           MigrationSeverity::kInfo, path, element);
      return std::nullopt;
    }
  }
  std::string key = label_key(*label);
  if (auto found = reference_labels.find(key); found != reference_labels.end()) {
    const auto* definition =
        std::get_if<ast::LinkReferenceDefinition>(&document_blocks[found->second]);
    if (definition == nullptr) return std::string(*label);
    bool same_title = definition->title ? title && *definition->title == *title : !title;
    if (definition->href == destination && same_title) return definition->label;
    diag(HtmlImportDiagnosticCode::AttributeDropped,
         "Dropped reference carrier conflicting with an earlier destination",
         MigrationSeverity::kInfo, path, element);
    return std::nullopt;
  }
  reference_labels.emplace(std::move(key), document_blocks.size());
  ast::LinkReferenceDefinition definition;
  definition.label = std::string(*label);
  definition.href = std::string(destination);
  if (title) definition.title = std::string(*title);
  document_blocks.push_back(std::move(definition));
  return std::string(*label);
}

ast::OptAttrs Importer::attrs_with_title(const Node* element, ast::OptAttrs attributes,
                                         const std::string& path) {
  std::optional<std::string> title = attribute_text(element, "title");
  if (!title) return attributes;
  ast::Attrs set = attributes ? std::move(*attributes) : ast::Attrs();
  set.key_values["title"] = joined_lines(*this, std::move(*title), "title", element, path);
  bool named = std::any_of(set.order.begin(), set.order.end(), [](const ast::AttrSlot& slot) {
    return slot.is_key() && *slot.key_name() == "title";
  });
  if (!named) set.order.push_back(ast::AttrSlot::key("title"));
  return ast::OptAttrs(std::move(set));
}

ImportResult<ast::InlineList> Importer::inlines_at(std::span<Node* const> nodes,
                                                   std::span<const NodePath> paths,
                                                   std::string_view parent_path,
                                                   std::size_t depth) {
  bool has_block_sibling = std::any_of(nodes.begin(), nodes.end(), [&](const Node* node) {
    return node->is_element() && is_block_tag(local_name(node));
  });
  ast::InlineList run;
  auto parent = std::make_shared<const std::string>(parent_path);
  bool last_contributor_flattened = false;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    NodePath path = i < paths.size() ? paths[i] : NodePath(parent, nodes[i], i);
    bool flattened = is_flattened_block(nodes[i]);
    auto mapped = inline_(nodes[i], path, depth);
    if (!mapped) return std::unexpected(mapped.error());
    // Beside block siblings, white space between them is layout, not content.
    if (has_block_sibling && all_ascii_white(*mapped)) continue;
    // Content of a flattened block reads apart from its neighbours: keep a space between.
    if ((flattened || last_contributor_flattened) && !run.empty() && !mapped->empty()) {
      const ast::InlineNode& last = run.back();
      const ast::InlineNode& first = mapped->front();
      const auto* last_text = std::get_if<ast::Text>(&last);
      const auto* first_text = std::get_if<ast::Text>(&first);
      bool last_blank = last_text != nullptr && !last_text->value.empty() &&
                        (last_text->value.back() == ' ' || last_text->value.back() == '\t');
      bool first_blank = first_text != nullptr && !first_text->value.empty() &&
                         (first_text->value.front() == ' ' || first_text->value.front() == '\t');
      if (!std::holds_alternative<ast::HardBreak>(last) &&
          !std::holds_alternative<ast::HardBreak>(first) && !last_blank && !first_blank) {
        run.push_back(ast::Text{" "});
      }
      const auto* now_last = std::get_if<ast::Text>(&run.back());
      auto* leading = std::get_if<ast::Text>(&mapped->front());
      if (now_last != nullptr && !now_last->value.empty() &&
          (now_last->value.back() == ' ' || now_last->value.back() == '\t') && leading != nullptr) {
        std::size_t keep = leading->value.find_first_not_of(' ');
        leading->value.erase(0, keep == std::string::npos ? leading->value.size() : keep);
        if (leading->value.empty()) mapped->erase(mapped->begin());
      }
    }
    if (!mapped->empty()) last_contributor_flattened = flattened;
    for (ast::InlineNode& inline_node : *mapped) run.push_back(std::move(inline_node));
  }
  run = coalesce(hoist_nested_edge_space(std::move(run), false));
  // A line break already ends the line: white space right after it would start the next one.
  ast::InlineList out;
  out.reserve(run.size());
  bool after_break = false;
  for (ast::InlineNode& node : run) {
    if (auto* text = std::get_if<ast::Text>(&node); text != nullptr && after_break) {
      std::size_t keep = 0;
      while (keep < text->value.size() && is_layout_space(text->value[keep])) ++keep;
      text->value.erase(0, keep);
      if (text->value.empty()) {
        after_break = false;
        continue;
      }
    }
    after_break = std::holds_alternative<ast::HardBreak>(node);
    out.push_back(std::move(node));
  }
  if (roundtrip()) {
    for (ast::InlineNode& node : out) {
      if (auto* text = std::get_if<ast::Text>(&node)) text->value = collapse(text->value);
    }
  }
  return out;
}

ImportStatus Importer::flush_inline_run(ast::BlockList& out, std::vector<Node*>& pending_nodes,
                                        std::vector<NodePath>& pending_paths,
                                        std::string_view parent_path, std::size_t depth) {
  std::vector<Node*> nodes = std::move(pending_nodes);
  std::vector<NodePath> paths = std::move(pending_paths);
  pending_nodes.clear();
  pending_paths.clear();

  // A run of comments (with only white space or active elements beside them) becomes comment
  // blocks rather than a paragraph of inline comments.
  bool any_comment = false;
  bool comment_run = true;
  for (const Node* node : nodes) {
    if (node->kind() == html5::NodeKind::comment) {
      any_comment = true;
    } else if (!dom_text_is_layout_only(node) && !is_active_tag(node)) {
      comment_run = false;
      break;
    }
  }
  if (any_comment && comment_run) {
    std::size_t count = std::min(nodes.size(), paths.size());
    for (std::size_t i = 0; i < count; ++i) {
      if (auto charged = charge(depth + 1); !charged) return std::unexpected(charged.error());
      const Node* node = nodes[i];
      if (is_active_tag(node)) {
        diag(HtmlImportDiagnosticCode::ElementDropped,
             fmt::format("Dropped active <{}> element", local_name(node)),
             MigrationSeverity::kWarning, paths[i].text(), node);
      } else if (node->kind() == html5::NodeKind::comment) {
        ast::Comment comment;
        comment.content = std::string(node->data());
        comment.block = true;
        out.push_back(std::move(comment));
      }
    }
    return {};
  }

  auto run = inlines_at(nodes, paths, parent_path, depth + 1);
  if (!run) return std::unexpected(run.error());
  if (all_ascii_white(*run)) return {};
  ast::InlineList trimmed = trim_formatting_edges(std::move(*run), true, true);
  if (trimmed.size() == 1) {
    if (auto* image = std::get_if<ast::Image>(&trimmed.front())) {
      out.push_back(std::move(*image));
      return {};
    }
  }
  ast::Paragraph paragraph;
  paragraph.children = std::move(trimmed);
  paragraph.starts_unindented = true;
  out.push_back(std::move(paragraph));
  return {};
}

}  // namespace tovel::html_import
