/*
 * Recognises a double-bracket reference at a given position and builds the link node for it. The
 * matcher finds the closing brackets and the first separator, cuts the text between into target,
 * label, page and fragment, then calls the stored slug function for the address and `build_attrs`
 * for the attributes. Both searches go through mutable memos, which a const matcher updates as it
 * is called along a text.
 */
#include "extension/wikilinks.h"

#include <algorithm>
#include <utility>

#include "base/unicode.h"

namespace tovel::extension {
namespace {

// Upper case is absent because the caller lower-cases first. What passes is ASCII, so the caller's
// cast to char loses nothing.
bool keeps_in_slug(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '_';
}

}  // namespace

std::string default_slug(std::string_view page) {
  const std::string lower = unicode::to_lowercase(unicode::trim_white_space(page));
  std::string slug;
  slug.reserve(lower.size());
  // In a run of white space and "-" only the first writes its "-"; dropped characters do not
  // end the run, kept ones do.
  bool in_run = false;
  for (std::size_t i = 0; i < lower.size();) {
    const unicode::Decoded decoded = unicode::decode_utf8(lower, i);
    i += decoded.length;
    const char32_t c = decoded.code_point;
    if (c == '-' || unicode::is_white_space(c)) {
      if (!in_run) slug += '-';
      in_run = true;
    } else if (keeps_in_slug(c)) {
      slug += static_cast<char>(c);
      in_run = false;
    }
  }
  return slug;
}

Wikilinks Wikilinks::with_options(WikilinksOptions options) {
  return Wikilinks(std::move(options.css_class), options.new_window, default_slug);
}

// For "[[Home#top|Start]]" at 0, the cut is 10 and the close 16; the link goes to "home#top",
// shows "Start" and ends at 18.
std::optional<InlineMatch> Wikilinks::match_inline(std::string_view text, std::size_t pos,
                                                   const MatcherContext& context) const {
  if (pos >= text.size() || text.substr(pos, 2) != "[[") return std::nullopt;
  const std::size_t open_end = pos + 2;
  const std::size_t close = close_memo_.first_from(
      context, text, pos, open_end, [&](std::size_t from) { return text.find("]]", from); });
  if (close == std::string_view::npos) return std::nullopt;
  // The first "|" or "]" cuts the inner text: a "]" before any "|" lies in the target part,
  // which then is no target. Since "]]" closes, the cut is at or before the close.
  const std::size_t cut = cut_memo_.first_from(
      context, text, pos, open_end,
      [&](std::size_t from) { return text.find_first_of("|]", from); });
  // The cut is always found, since the close is itself a "]". In "[[a]b]]" the cut is 3 and the
  // close 5, so there is no link.
  if (text[cut] == ']' && cut < close) return std::nullopt;

  std::string_view target_part = text.substr(open_end, cut - open_end);
  std::optional<std::string_view> label;
  // Later bars belong to the label: "[[a|b|c]]" shows "b|c".
  if (cut < close) label = unicode::trim_white_space(text.substr(cut + 1, close - cut - 1));

  const std::string_view target = unicode::trim_white_space(target_part);
  std::string_view page = target;
  std::string fragment;
  if (const std::size_t hash = target.find('#'); hash != std::string_view::npos) {
    page = target.substr(0, hash);
    // The "#" is kept even with nothing after it, so "[[#]]" still counts as having a fragment.
    fragment = "#" + std::string(target.substr(hash + 1));
  }
  if (page.empty() && fragment.empty()) return std::nullopt;

  ast::Link link;
  link.href = slug_(page) + fragment;
  std::string shown = label ? std::string(*label) : !page.empty() ? std::string(page) : fragment;
  link.children.emplace_back(ast::Text{std::move(shown), {}});
  link.attrs = build_attrs(page);
  return InlineMatch{std::move(link), close + 2};
}

ast::Attrs Wikilinks::build_attrs(std::string_view page) const {
  ast::Attrs attrs;
  std::string_view classes = css_class_;
  while (!classes.empty()) {
    const std::size_t space = classes.find(' ');
    const std::string_view piece = classes.substr(0, space);
    if (!piece.empty()) attrs.classes.emplace_back(piece);
    // Without this break, npos + 1 would wrap to 0 and the loop would never advance.
    if (space == std::string_view::npos) break;
    classes.remove_prefix(space + 1);
  }
  if (!attrs.classes.empty()) attrs.order.push_back(ast::AttrSlot::class_());
  attrs.key_values.emplace("data-wikilink", std::string(page));
  attrs.order.push_back(ast::AttrSlot::key("data-wikilink"));
  if (new_window_) {
    // "noopener" keeps the opened page from reaching this one through `window.opener`.
    attrs.key_values.emplace("target", "_blank");
    attrs.order.push_back(ast::AttrSlot::key("target"));
    attrs.key_values.emplace("rel", "noopener");
    attrs.order.push_back(ast::AttrSlot::key("rel"));
  }
  return attrs;
}

}  // namespace tovel::extension
