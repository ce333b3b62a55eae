/*
 * Reads raw inline HTML fragments and gathers code text from imported inline nodes. Names are
 * compared by folding ASCII letters byte by byte, which the void-element and critic-deletion tests
 * share. The tag reader checks the outer brackets and the name, and does not parse attributes.
 * Nothing here keeps state, and tag names come back as slices, so the caller's text must outlive
 * them.
 */
#include "import/markdown/inline_html.h"

#include <array>
#include <variant>

#include "base/chars.h"
#include "import/markdown/builder.h"

namespace tovel::import::markdown {

namespace {

bool is_name_byte(char c) { return parse::is_ascii_alnum(c) || c == '-' || c == ':' || c == '_'; }

bool is_html_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

char ascii_lower(char c) { return parse::is_ascii_upper(c) ? static_cast<char>(c + 32) : c; }

}  // namespace

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Failure is read from `is_tag` alone: "</>" returns with `closing` already set, but it is no tag
// because no name follows.
HtmlTag html_tag(std::string_view text) {
  HtmlTag tag;
  if (text.empty() || text.front() != '<' || text.back() != '>') return tag;
  std::size_t at = 1;
  if (text.size() > 1 && text[1] == '/') {
    if (text.size() <= 2) return tag;
    tag.closing = true;
    at = 2;
  } else if (text.size() < 2) {
    return tag;
  }
  if (text[at] == '!' || text[at] == '?') return tag;
  std::size_t end = at;
  while (end < text.size() && is_name_byte(text[end])) ++end;
  if (end == at) return tag;
  tag.is_tag = true;
  tag.name = text.substr(at, end - at);
  // White space before ">" is cut first, so "<br / >" counts as self-closing just as "<br/>" does.
  // This looks at the last byte alone, so an unquoted value ending in "/" sets the flag too.
  std::string_view inner = text.substr(0, text.size() - 1);
  while (!inner.empty() && is_html_white_space(inner.back())) inner.remove_suffix(1);
  tag.self_closing = !inner.empty() && inner.back() == '/';
  // "<b>" is bare, while "<b >" and "<br/>" are not, because the byte right after the name must be
  // ">".
  tag.bare = !tag.closing && end < text.size() && text[end] == '>';
  return tag;
}

bool is_void_html_tag(std::string_view name) {
  static constexpr std::array<std::string_view, 14> kVoid = {
      "area",  "base", "br",   "col",   "embed",  "hr",    "img",
      "input", "link", "meta", "param", "source", "track", "wbr"};
  for (const std::string_view candidate : kVoid) {
    if (equals_ignoring_ascii_case(name, candidate)) return true;
  }
  return false;
}

bool is_critic_delete_open(std::string_view text) {
  if (text.size() < 2 || text.front() != '<' || text.back() != '>') return false;
  std::string_view inner = text.substr(1, text.size() - 2);
  while (!inner.empty() && is_html_white_space(inner.back())) inner.remove_suffix(1);
  const auto skip_space = [&] {
    while (!inner.empty() && is_html_white_space(inner.front())) inner.remove_prefix(1);
  };
  const auto take_word = [&](std::string_view word) {
    if (inner.size() < word.size() ||
        !equals_ignoring_ascii_case(inner.substr(0, word.size()), word)) {
      return false;
    }
    inner.remove_prefix(word.size());
    return true;
  };
  if (!take_word("del")) return false;
  skip_space();
  if (!take_word("class")) return false;
  skip_space();
  if (inner.empty() || inner.front() != '=') return false;
  inner.remove_prefix(1);
  skip_space();
  // The quoted value is matched exactly, unlike the names: `<DEL Class = "critic-delete" >`
  // passes, but single quotes, a capital in the value or a further attribute do not.
  return inner == "\"critic-delete\"";
}

bool append_plain_code(std::string& code, const ast::InlineNode& node) {
  // Protected spans nest; their children are taken with an explicit stack.
  std::vector<const ast::InlineNode*> stack{&node};
  while (!stack.empty()) {
    const ast::InlineNode* at = stack.back();
    stack.pop_back();
    if (const auto* text = std::get_if<ast::Text>(at)) {
      code += text->value;
    } else if (std::holds_alternative<ast::SoftBreak>(*at)) {
      code += '\n';
    } else if (is_protected_span(*at)) {
      const auto& children = std::get<ast::Span>(*at).children;
      // Children are pushed last to first so that they pop in document order and the code text
      // keeps its sequence.
      for (std::size_t i = children.size(); i-- > 0;) stack.push_back(&children[i]);
    } else if (const auto* raw = std::get_if<ast::RawInline>(at);
               raw != nullptr && raw->format == "html" && raw->content == "<!---->") {
      // An empty comment is plain and adds nothing.
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace tovel::import::markdown
