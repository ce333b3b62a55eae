// Block elements in block position. Interim mapping: paragraphs and headings keep their inline
// content, roundtrip-only block names are kept raw, every other block element gives the blocks
// of its children; the full element rules replace it.
#include <algorithm>
#include <array>

#include "import/html/importer.h"

namespace tovel::html_import {

namespace {

constexpr std::array<std::string_view, 28> kBlockTags = {
    "p",      "h1",     "h2",      "h3",      "h4",      "h5",         "h6",
    "ul",     "ol",     "dl",      "hr",      "pre",     "div",        "nav",
    "html",   "head",   "body",    "main",    "table",   "aside",      "header",
    "footer", "figure", "details", "section", "article", "blockquote", "tovel-footnote-placement"};

constexpr std::array<std::string_view, 30> kInlineMapped = {
    "a",    "b",    "i",    "q",    "s",     "u",      "em",     "br",     "var",      "kbd",
    "dfn",  "ins",  "del",  "sub",  "sup",   "img",    "abbr",   "time",   "samp",     "cite",
    "math", "span", "mark", "code", "style", "script", "strong", "strike", "template", "noscript"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool Importer::is_block_tag(std::string_view name) const { return among(kBlockTags, name); }

bool Importer::is_media_fallback_tag(std::string_view name) const {
  return name == "video" || name == "audio" || name == "object" || name == "canvas" ||
         name == "picture";
}

bool Importer::is_active_tag(const Node* node) const {
  std::string_view name = local_name(node);
  return node->is_element() &&
         (name == "style" || name == "script" || name == "template" || name == "noscript");
}

bool Importer::is_unmapped_element(const Node* node) const {
  if (roundtrip() || footnote_references.contains(node) || !node->is_element()) return false;
  std::string_view name = local_name(node);
  if (is_block_tag(name) || is_media_fallback_tag(name)) return false;
  return !among(kInlineMapped, name);
}

ImportResult<ast::BlockList> Importer::block(Node* element, const std::string& path,
                                             std::size_t depth) {
  if (auto charged = charge(depth); !charged) return std::unexpected(charged.error());
  const ListMarks since = list_marks();
  ast::OptAttrs attributes = attrs(element, path);
  std::string_view name = local_name(element);
  std::vector<Node*> children(element->children().begin(), element->children().end());
  ast::BlockList out;
  if (name == "p" || (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6')) {
    if (name != "p") ++open_headings;
    auto inlines = inlines_at(children, {}, path, depth + 1);
    if (name != "p") --open_headings;
    if (!inlines) return std::unexpected(inlines.error());
    if (name == "p") {
      ast::Paragraph paragraph;
      paragraph.children = std::move(*inlines);
      paragraph.starts_unindented = true;
      paragraph.attrs = std::move(attributes);
      out.push_back(std::move(paragraph));
    } else {
      ast::Heading heading;
      heading.level = static_cast<std::uint8_t>(name[1] - '0');
      heading.children = std::move(*inlines);
      heading.attrs = std::move(attributes);
      out.push_back(std::move(heading));
    }
    return out;
  }
  if (roundtrip() &&
      (name == "address" || name == "fieldset" || name == "form" || name == "hgroup")) {
    keep_raw(element, path, name, since);
    ast::RawBlock raw;
    raw.format = "html";
    raw.content = html(element);
    out.push_back(std::move(raw));
    return out;
  }
  return blocks_at(children, path, depth);
}

}  // namespace tovel::html_import
