/*
 * Replaces code blocks in an image language with HTML that shows their SVG source as a picture.
 * `before_render` walks the body and each footnote, and every matching block goes through
 * `render_picture`, which sanitizes the source first and builds all picture output from the
 * sanitized text. The result is an image element with a data URL or, where permitted and
 * requested, the SVG markup itself with the author's attributes merged into its root. When the
 * sanitizer refuses, the block becomes an escaped code listing instead. `render_code_block` gives
 * the same HTML for a single block.
 */
#include "extension/img_fence.h"

#include <array>
#include <utility>

#include "base/chars.h"
#include "common/escape.h"
#include "model/walk.h"
#include "render/html/extension_services.h"

namespace tovel::extension {
namespace img_fence {
namespace {

using parse::ascii_lowered;

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lowered(a[i]) != ascii_lowered(b[i])) return false;
  }
  return true;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

// The white space of the inline form's attribute surgery: ASCII only.
bool is_attr_ws(char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

bool is_attr_name_start(char c) { return parse::is_ascii_letter(c) || c == ':' || c == '_'; }

bool is_attr_name_continue(char c) {
  return parse::is_ascii_alnum(c) || c == '-' || c == '.' || c == ':' || c == '_';
}

// The language is compared with letter case counting, unlike the attribute names in this file.
bool matches(const ast::CodeBlock& block, const ImgFence& fence) {
  if (!block.lang) return false;
  for (const std::string& language : fence.languages) {
    if (*block.lang == language) return true;
  }
  return false;
}

// Works in one pass from left to right and does not search the replacements again. `from` must not
// be empty, or the search would not advance.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t found = text.find(from, start);
    if (found == std::string::npos) break;
    out.append(text, start, found - start);
    out += to;
    start = found + from.size();
  }
  // Every match moves `start` forward, so 0 means nothing was found and the text can stay as it
  // is.
  if (start == 0) return;
  out.append(text, start);
  text = std::move(out);
}

// Names of the author attributes written in an attribute text, lower-cased, in order.
std::vector<std::string> author_attribute_names(std::string_view text) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    // A name counts only after white space and, further down, only when "=" follows: from `
    // width="40" hidden` just "width" is taken.
    if (!is_attr_ws(text[i]) || !is_attr_name_start(text[i + 1])) continue;
    std::size_t end = i + 1;
    while (end < text.size() && is_attr_name_continue(text[end])) ++end;
    std::size_t j = end;
    while (j < text.size() && is_attr_ws(text[j])) ++j;
    if (j < text.size() && text[j] == '=') {
      std::string name(text.substr(i + 1, end - i - 1));
      for (char& c : name) c = ascii_lowered(c);
      names.push_back(std::move(name));
    }
  }
  return names;
}

// The end of the `svg` opening tag (the position of its ">"), skipping quoted runs.
std::optional<std::size_t> svg_tag_end(std::string_view svg) {
  // Starts behind the four characters that open the tag, which the caller has checked. Quoted runs
  // are jumped over whole, so a ">" inside an attribute value does not end the tag.
  std::size_t i = 4;
  while (i < svg.size()) {
    const char c = svg[i];
    if (c == '"' || c == '\'') {
      const std::size_t close = svg.find(c, i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      i = close + 1;
    } else if (c == '>') {
      return i;
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

// Removes the first occurrence of ` name=value` (the name ignoring ASCII case) from the
// picture's own attribute text; an occurrence without "=", with an empty unquoted value or an
// unclosed quote stays.
void remove_own_attribute(std::string& own, std::string_view name) {
  for (std::size_t i = 0; i + name.size() < own.size(); ++i) {
    if (!is_attr_ws(own[i]) ||
        !ascii_iequals(std::string_view(own).substr(i + 1, name.size()), name)) {
      continue;
    }
    std::size_t j = i + 1 + name.size();
    while (j < own.size() && is_attr_ws(own[j])) ++j;
    if (j >= own.size() || own[j] != '=') return;
    ++j;
    while (j < own.size() && is_attr_ws(own[j])) ++j;
    std::size_t end = j;
    if (j < own.size() && (own[j] == '"' || own[j] == '\'')) {
      const std::size_t close = own.find(own[j], j + 1);
      if (close == std::string::npos) return;
      end = close + 1;
    } else {
      while (end < own.size() && !is_attr_ws(own[end]) && own[end] != '>') ++end;
      if (end == j) return;
    }
    // The white space before the name goes too. Removing "width" from ` width="40" height="20"`
    // erases positions 0 to 10 and leaves ` height="20"`, which still begins with its own
    // separator.
    own.erase(i, end - i);
    return;
  }
}

// The inline form: the author's attributes put on the picture's root in place of its own of
// the same names, and the whole sanitized again.
SanitizedSvg inline_form(const ast::CodeBlock& block, const std::string& cleaned,
                         const ImgFence& fence) {
  const std::string author = render_author_attrs(block, {});
  // Without author attributes nothing is added to the text that was already accepted, so a second
  // pass is not needed.
  if (author.empty()) return {cleaned, SvgVerdict::Accepted};
  std::string candidate = cleaned;
  // When no opening tag can be delimited, the candidate stays the cleaned picture and the author's
  // attributes are left out.
  const std::optional<std::size_t> end =
      starts_with_ignoring_case(cleaned, "<svg") ? svg_tag_end(cleaned) : std::nullopt;
  if (end) {
    const bool self_closing = *end > 4 && cleaned[*end - 1] == '/';
    // The text between the tag name and the closing "/" or ">". With ` width="9"/>` after the tag
    // name, `*end` is 15 and the 10 characters from 4 are kept; an author's width of 40 then
    // removes them, so the attribute is not written twice.
    std::string own = cleaned.substr(4, (self_closing ? *end - 1 : *end) - 4);
    for (const std::string& name : author_attribute_names(author)) remove_own_attribute(own, name);
    candidate = "<svg" + author + own + (self_closing ? "/" : "") + ">" + cleaned.substr(*end + 1);
  }
  // The author's attributes were not part of the first pass, so the merged text has to meet the
  // same permissions as the picture.
  return sanitize_svg(candidate, fence.permissions);
}

// The HTML of a matching block and what it shows: the picture, or its source when the
// sanitizer refuses the picture.
struct RenderedPicture {
  std::string html;
  // The default stands for success: the returns that give only `html` rely on it, and the
  // fallbacks set their own origin.
  ast::RawOrigin shows = ast::RawOrigin::EngineImage;
};

RenderedPicture render_picture(const ast::CodeBlock& block, const ImgFence& fence) {
  const SanitizedSvg cleaned = sanitize_svg(block.content, fence.permissions);
  if (cleaned.verdict != SvgVerdict::Accepted) {
    return {source_fallback(block), ast::RawOrigin::EngineCode};
  }
  // Both the permission and the attribute are needed. Only the attribute's presence counts, not
  // its value; without the permission the block takes the image form.
  if (fence.permissions.allow_inline_svg && consumed_value(block, "inline")) {
    SanitizedSvg merged = inline_form(block, cleaned.text, fence);
    if (merged.verdict != SvgVerdict::Accepted) {
      return {source_fallback(block), ast::RawOrigin::EngineCode};
    }
    return {std::move(merged.text)};
  }
  std::string alt;
  // A given alternative text wins even when it is empty; the picture's own title is used only when
  // the attribute is absent.
  if (std::optional<std::string> given = consumed_value(block, "alt")) {
    alt = std::move(*given);
  } else if (std::optional<std::string> title = svg_title(cleaned.text)) {
    alt = std::move(*title);
  }
  // The element's source is written here, so the author's attributes of these names are held back
  // and cannot add a second one.
  static constexpr std::array<std::string_view, 2> kImgOwn = {"src", "srcset"};
  std::string out = "<img src=\"";
  out += tovel::common::escape_attr(svg_data_url(cleaned.text));
  out += "\" alt=\"";
  out += tovel::common::escape_attr(alt);
  out += '"';
  out += render_author_attrs(block, kImgOwn);
  out += '>';
  return {std::move(out)};
}

ast::RawBlock rendered_block(const ast::CodeBlock& block, const ImgFence& fence) {
  RenderedPicture picture = render_picture(block, fence);
  return {.format = "html", .content = std::move(picture.html), .origin = picture.shows};
}

}  // namespace

// Looks the name up without regard to ASCII case and returns the first match in the order of the
// container. An attribute with an empty value still gives a value, which differs from no attribute
// at all.
std::optional<std::string> consumed_value(const ast::CodeBlock& block, std::string_view name) {
  if (!block.attrs) return std::nullopt;
  for (const auto& [key, value] : block.attrs->key_values) {
    if (ascii_iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::string render_author_attrs(const ast::CodeBlock& block,
                                std::span<const std::string_view> further) {
  std::vector<std::string> lowered;
  for (std::string_view name : further) {
    std::string lower(name);
    for (char& c : lower) c = ascii_lowered(c);
    lowered.push_back(std::move(lower));
  }
  // `inline` and `alt` steer the rendering above, so they are kept out of the copied attributes,
  // as is `sandbox`.
  std::vector<std::string_view> excluded = {"inline", "alt", "sandbox"};
  // A separate loop, because `excluded` holds views into `lowered`: adding strings while taking
  // views could move them and leave the views dangling.
  for (const std::string& name : lowered) excluded.push_back(name);
  return render::html::render_attrs_without_keys(block.attrs, excluded);
}

std::string source_fallback(const ast::CodeBlock& block) {
  std::string out = "<pre><code";
  if (block.lang && !block.lang->empty()) {
    out += " class=\"language-";
    out += *block.lang;
    out += '"';
  }
  out += '>';
  out += tovel::common::escape_text(block.content);
  out += "</code></pre>";
  return out;
}

std::optional<std::string> svg_title(std::string_view svg) {
  // Lowering ASCII letters keeps every byte position, so offsets found in this copy are valid in
  // `svg`, from which the title is cut with its letter case intact.
  std::string lower(svg);
  for (char& c : lower) c = ascii_lowered(c);
  const std::size_t open = lower.find("<title");
  if (open == std::string::npos) return std::nullopt;
  const std::size_t open_end = lower.find('>', open);
  if (open_end == std::string::npos) return std::nullopt;
  const std::size_t close = lower.find("</title>", open_end + 1);
  if (close == std::string::npos) return std::nullopt;
  const std::string_view inner = svg.substr(open_end + 1, close - open_end - 1);
  std::string text;
  // Nested tags inside the title are dropped and only the text between them is kept.
  bool in_tag = false;
  for (char c : inner) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      text += c;
    }
  }
  replace_all(text, "&lt;", "<");
  replace_all(text, "&gt;", ">");
  replace_all(text, "&quot;", "\"");
  replace_all(text, "&#39;", "'");
  // Has to come last: "&amp;lt;" stands for the literal text "&lt;", and decoding the ampersand
  // first would turn it into "<".
  replace_all(text, "&amp;", "&");
  const std::string_view trimmed = parse::trim_unicode_white_space(text);
  // A blank title counts as none, so the caller's alternative text stays empty.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string svg_data_url(std::string_view svg) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "data:image/svg+xml,";
  // The upper bound, since one byte becomes at most three characters.
  out.reserve(out.size() + svg.size() * 3);
  for (char c : svg) {
    // Plain `char` may be signed, and a negative value would give a wrong index after the shift.
    // "<" is 0x3C and becomes "%3C"; a character of several UTF-8 bytes is escaped byte by byte.
    const auto byte = static_cast<unsigned char>(c);
    if (parse::is_ascii_alnum(c) || c == '!' || c == '\'' || c == '(' || c == ')' || c == '*' ||
        c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string render_code_block(const ast::CodeBlock& block, const ImgFence& fence) {
  return render_picture(block, fence).html;
}

// The lists an image fence is looked for in: the blocks of list items, quotes, divisions,
// admonitions, directives, definitions, extension containers, figure groups and a figure's
// quote; a figure whose target is the fence gets its rendered block. Sections, line blocks,
// table cells and block extensions are left alone.
constexpr walk::WalkFilter kFenceBlocks = walk::WalkFilter{}
                                              .leave_out_inlines()
                                              .leave_out<ast::Section>()
                                              .leave_out<ast::LineBlock>()
                                              .leave_out<ast::Table>()
                                              .leave_out<ast::TableCell>()
                                              .leave_out<ast::BlockExtension>();

void transform_blocks(ast::BlockList& blocks, const ImgFence& fence) {
  walk::MutableTreeWalk walk(blocks, {.filter = &kFenceBlocks});
  while (const walk::MutableWalkEvent* event = walk.next()) {
    if (event->step == walk::Step::Leaf) {
      // The new block is complete before it is assigned over the node that holds `code`; after
      // that `code` must not be used.
      if (auto* code = event->block_as<ast::CodeBlock>(); code && matches(*code, fence)) {
        *event->block() = rendered_block(*code, fence);
      }
    } else if (event->step == walk::Step::Enter) {
      // A figure keeps its code block as target and gets the picture beside it in `rendered`, so
      // the source stays available in the tree.
      auto* figure = event->block_as<ast::Figure>();
      if (figure == nullptr) continue;
      if (auto* target_code = std::get_if<ast::CodeBlock>(&*figure->target);
          target_code && matches(*target_code, fence)) {
        figure->rendered = rendered_block(*target_code, fence);
      }
    }
  }
}

}  // namespace img_fence

ImgFence::ImgFence() : ImgFence(SvgPermissions{}) {}

ImgFence::ImgFence(SvgPermissions permissions)
    : languages{"img", "image"}, permissions(permissions) {}

ast::Document ImgFence::before_render(ast::Document document,
                                      const BeforeRenderContext& context) const {
  // For other targets the fences stay ordinary code blocks.
  if (!context.html) return document;
  img_fence::transform_blocks(document.children, *this);
  // Footnote bodies are stored outside `document.children`, so the first walk does not reach them.
  for (auto& [label, blocks] : document.footnotes) img_fence::transform_blocks(blocks, *this);
  return document;
}

std::unique_ptr<TovelExtension> new_img_fence() { return std::make_unique<ImgFence>(); }

}  // namespace tovel::extension
