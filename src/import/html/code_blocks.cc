// Code: a `pre` becomes a `CodeBlock` whose language is read from the class names and
// attributes that publishing tools put on the `pre`, its `code` child and the `div` wrappers
// around them; the text of a `pre` or of an inline `code` is collected from its descendants
// with one explicit-stack walk, and everything in between that is not text is reported.
//
// Invariants:
// - Class tokens are the raw DOM "class" value split at layout white space, never the mapped
//   attributes.
// - Every node the text walk meets is charged to the budgets, texts and comments included.
// - The walk keeps text segments apart at block boundaries, so that a code span can tell that
//   it spans blocks; the result joins them without separator.
#include <algorithm>

#include <fmt/format.h>

#include "import/html/block_mapping.h"
#include "import/html/carriers.h"
#include "common/escape.h"

namespace tovel::html_import {
namespace {

bool is_language_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' ||
         c == '+' || c == '-' || c == '.' || c == '/' || c == '_';
}

// The empty text is refused, so a bare "language-" token names no language. "c++" and
// "text/x-java" pass, while "{r}" fails on its braces.
bool is_language(std::string_view value) {
  return !value.empty() && std::all_of(value.begin(), value.end(), is_language_char);
}

// The tokens are views, not copies, so they must not outlive the class text they point into.
std::vector<std::string_view> code_class_tokens(const Node* node) {
  std::vector<std::string_view> tokens;
  auto value = attribute(node, "class");
  if (!value) return tokens;
  std::string_view rest = *value;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && is_layout_space(rest[i])) ++i;
    std::size_t start = i;
    while (i < rest.size() && !is_layout_space(rest[i])) ++i;
    // Trailing white space leaves `i` equal to `start`, and no empty token is stored.
    if (i > start) tokens.push_back(rest.substr(start, i - start));
  }
  return tokens;
}

// The rest of the first token that begins with `prefix` (and not with `unless`, when given)
// and is a valid language.
std::optional<std::string> prefixed_language(const std::vector<std::string_view>& tokens,
                                             std::string_view prefix,
                                             std::string_view unless = {}) {
  for (std::string_view token : tokens) {
    if (!token.starts_with(prefix)) continue;
    // "highlight-" is also the beginning of "highlight-source-js", which would otherwise be read
    // as the language "source-js".
    if (!unless.empty() && token.starts_with(unless)) continue;
    std::string_view rest = token.substr(prefix.size());
    // A token whose rest is not a valid language is passed over, and a later token with the prefix
    // may still supply one.
    if (is_language(rest)) return std::string(rest);
  }
  return std::nullopt;
}

std::string_view trim_layout_space(std::string_view text) {
  while (!text.empty() && is_layout_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_layout_space(text.back())) text.remove_suffix(1);
  return text;
}

// "brush: js; ..." as a syntax highlighter's class value writes it.
std::optional<std::string> brush_language(std::string_view value) {
  std::size_t from = 0;
  while (true) {
    std::size_t at = value.find("brush:", from);
    if (at == std::string_view::npos) return std::nullopt;
    // Set before the `continue` below, so each turn starts searching past the last match and the
    // loop comes to an end.
    from = at + 1;
    // The word must begin the value or follow white space or a semicolon, so "mybrush: js" does
    // not match.
    if (at > 0 && !is_layout_space(value[at - 1]) && value[at - 1] != ';') continue;
    std::size_t i = at + 6;
    while (i < value.size() && is_layout_space(value[i])) ++i;
    std::size_t start = i;
    while (i < value.size() && !is_layout_space(value[i]) && value[i] != ';') ++i;
    // For "brush: js; toolbar: false" the name starts after the blank and stops at the semicolon,
    // giving "js". An empty or invalid name sends the loop on to the next match.
    std::string_view candidate = value.substr(start, i - start);
    if (is_language(candidate)) return std::string(candidate);
  }
}

bool has_token(const std::vector<std::string_view>& tokens, std::string_view token) {
  return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

// The attribute of the designated `code` element marks the language already found.
bool marks_language(std::string_view name, std::string_view value, std::string_view language) {
  if (name == "data-lang") return trim_layout_space(value) == language;
  if (name != "class") return false;
  // Keeps a blank class value from counting as a marker, since the loop below then finds no token
  // to refuse.
  bool any = false;
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && is_layout_space(value[i])) ++i;
    std::size_t start = i;
    while (i < value.size() && !is_layout_space(value[i])) ++i;
    if (i == start) continue;
    std::string_view token = value.substr(start, i - start);
    bool marks = (token.starts_with("language-") && token.substr(9) == language) ||
                 (token.starts_with("lang-") && token.substr(5) == language);
    // One foreign token is enough to refuse: for the language "js", "language-js" marks it, but
    // "language-js wide" does not, so that class is reported as dropped rather than passed over
    // silently.
    if (!marks) return false;
    any = true;
  }
  return any;
}

// Adds to the block tags those elements whose content must not run together unnoticed with the
// text around them, such as list items and table cells.
bool is_code_boundary(std::string_view name) {
  static constexpr std::array<std::string_view, 15> kMore = {
      "figcaption", "caption", "li",     "dt",     "dd",     "td",      "th",      "tr",
      "form",       "menu",    "dialog", "hgroup", "search", "address", "fieldset"};
  return is_block_tag_name(name) || std::find(kMore.begin(), kMore.end(), name) != kMore.end();
}

}  // namespace

ImportResult<ast::BlockList> Importer::code_block(Node* pre, const std::string& path,
                                                  std::size_t depth, ast::OptAttrs attributes) {
  // The first direct `code` child is designated; without one the `pre` stands in for it, and
  // `code_language` then looks at that element once, not twice.
  const Node* designated = pre;
  for (const Node* child : pre->children()) {
    if (local_name(child) == "code") {
      designated = child;
      break;
    }
  }
  // The language has to be known before the text is read, because `code_text` uses it to leave the
  // attribute that names it out of the reports.
  std::optional<std::string> language = code_language(pre, designated);
  auto content = code_text(pre, path, depth, true, designated, language);
  if (!content) return std::unexpected(content.error());
  ast::CodeBlock code;
  code.content = std::move(*content);
  if (language) code.lang = std::move(*language);
  if (auto label = reads_code_label(pre)) code.label = std::move(*label);
  code.attrs = std::move(attributes);
  ast::BlockList out;
  out.push_back(std::move(code));
  return out;
}

// The nearest source wins: the `code` child, then the `pre`, then the wrapper divs. Within one
// element "language-" goes before "lang-", and both before `data-lang`, so a `pre` of class
// "language-js" around a `code` of class "lang-ts" gives "ts".
std::optional<std::string> Importer::code_language(const Node* pre, const Node* designated) {
  std::vector<const Node*> elements;
  if (designated != pre) elements.push_back(designated);
  elements.push_back(pre);
  for (const Node* element : elements) {
    std::vector<std::string_view> tokens = code_class_tokens(element);
    if (auto found = prefixed_language(tokens, "language-")) return found;
    if (auto found = prefixed_language(tokens, "lang-")) return found;
    if (auto value = attribute(element, "data-lang")) {
      std::string_view trimmed = trim_layout_space(*value);
      if (is_language(trimmed)) return std::string(trimmed);
    }
    if (element == pre) {
      if (auto value = attribute(pre, "class")) {
        // Reads the whole class value, not the tokens, because white space may separate "brush:"
        // from its name. Only the `pre` is searched for it.
        if (auto found = brush_language(*value)) return found;
      }
    }
  }
  // Wrapper divs around the `pre`, as site generators and wikis write them.
  const Node* parent = pre->parent();
  if (parent == nullptr || !code_language_wrapper(parent, pre)) return std::nullopt;
  std::vector<std::string_view> tokens = code_class_tokens(parent);
  bool highlight = has_token(tokens, "highlight");
  if (highlight) {
    if (auto found = prefixed_language(tokens, "highlight-source-")) return found;
  }
  if (has_token(tokens, "mw-highlight")) {
    if (auto found = prefixed_language(tokens, "mw-highlight-lang-")) return found;
  }
  // The outer div is consulted only when the inner one has the class "highlight": a div of class
  // "highlight-python" around a div of class "highlight" around the `pre` gives "python".
  if (highlight) {
    const Node* grandparent = parent->parent();
    if (grandparent != nullptr && code_language_wrapper(grandparent, parent)) {
      return prefixed_language(code_class_tokens(grandparent), "highlight-", "highlight-source-");
    }
  }
  return std::nullopt;
}

// The answer for a div is its only element child, or null when it has none, several, or text of
// its own. It is kept in `code_language_memo`, so a div holding many `pre` elements is scanned
// once. The memo requires that the children of a div do not change after the first question about
// it.
bool Importer::code_language_wrapper(const Node* candidate, const Node* child) {
  if (local_name(candidate) != "div") return false;
  auto memo = code_language_memo.find(candidate);
  if (memo == code_language_memo.end()) {
    const Node* only = nullptr;
    bool wrapper = true;
    for (const Node* node : candidate->children()) {
      // Comments and layout white space do not count as content, so an indented or commented
      // wrapper still qualifies.
      if (node->kind() == html5::NodeKind::comment) continue;
      if (node->kind() == html5::NodeKind::text) {
        if (!is_layout_space_only(node->data())) {
          wrapper = false;
          break;
        }
        continue;
      }
      if (node->is_element()) {
        if (only != nullptr) {
          wrapper = false;
          break;
        }
        only = node;
      }
    }
    memo = code_language_memo.emplace(candidate, wrapper ? only : nullptr).first;
  }
  // The memo is independent of `child`, so the comparison is made on each call; the null test
  // covers divs that are no wrappers.
  return memo->second != nullptr && memo->second == child;
}

// Walks the descendants of `element` in document order and returns their text. `block` selects
// between a `pre` and an inline `code`, which differ in line breaks, report severity and the
// boundary check at the end; `designated` and `language` affect reports only, not the text.
ImportResult<std::string> Importer::code_text(Node* element, const std::string& path,
                                              std::size_t depth, bool block, const Node* designated,
                                              const std::optional<std::string>& language) {
  std::string_view walk_name = block ? "pre" : "code";
  std::string_view description = block ? "a code block" : "a code span";
  // A frame is a node with its report path and depth, or (node null) a boundary marker.
  struct Frame {
    Node* node = nullptr;
    NodePath path;
    std::size_t depth = 0;
  };
  std::vector<Frame> stack;
  auto push_children = [&](Node* parent, const std::string& parent_path, std::size_t at) {
    auto shared = std::make_shared<const std::string>(parent_path);
    std::vector<Node*> children(parent->children().begin(), parent->children().end());
    // Pushed in reverse so that the first child is popped first. The index still counts from the
    // front, as the report path needs the position of the node among its siblings.
    for (std::size_t i = children.size(); i-- > 0;) {
      stack.push_back({children[i], NodePath(shared, children[i], i), at});
    }
  };
  // Starts with one segment, so `segments.back()` is valid for text met before the first boundary.
  std::vector<std::string> segments(1);
  push_children(element, path, depth + 1);
  while (!stack.empty()) {
    Frame frame = std::move(stack.back());
    stack.pop_back();
    if (frame.node == nullptr) {
      segments.emplace_back();
      continue;
    }
    if (auto charged = charge(frame.depth); !charged) return std::unexpected(charged.error());
    Node* node = frame.node;
    if (node->kind() == html5::NodeKind::text) {
      segments.back() += node->data();
      continue;
    }
    if (node->kind() == html5::NodeKind::comment) {
      diag(HtmlImportDiagnosticCode::ElementDropped,
           fmt::format("Dropped a comment inside <{}>: {} holds only text", walk_name, description),
           MigrationSeverity::kWarning, frame.path.text(), node);
      continue;
    }
    if (!node->is_element()) continue;
    std::string own = frame.path.text();
    std::string_view name = local_name(node);
    // An active element is reported once and not walked, so its text stays out of the code. Its
    // subtree still goes to `charge_subtree`, or skipped content would escape the budgets.
    if (is_active_tag(node)) {
      diag(HtmlImportDiagnosticCode::ElementDropped,
           fmt::format("Dropped active <{}> element", name), MigrationSeverity::kWarning, own,
           node);
      if (auto charged = charge_subtree(node, frame.depth); !charged) {
        return std::unexpected(charged.error());
      }
      continue;
    }
    const html5::Element* as_element = node->as_element();
    // A `br` in a code span adds no character; it falls through to the report below.
    bool line_break = block && name == "br";
    if (line_break) {
      // A browser shows a line break in preformatted text as a new line, so the code keeps
      // one; the element itself leaves nothing else behind.
      segments.back() += '\n';
    } else if (!((name == "span" && as_element->attributes().empty()) ||
                 (block && name == "code"))) {
      // Unwrapping keeps the content and is only information, while an element with no child nodes
      // vanishes entirely and gives a warning.
      bool has_children = node->first_child() != nullptr;
      diag(has_children ? HtmlImportDiagnosticCode::ElementUnwrapped
                        : HtmlImportDiagnosticCode::ElementDropped,
           fmt::format("{} <{}> inside <{}>", has_children ? "Unwrapped" : "Dropped", name,
                       walk_name),
           has_children ? MigrationSeverity::kInfo : MigrationSeverity::kWarning, own, node);
    }
    for (const html5::Attribute& item : as_element->attributes()) {
      // The walk begins below `element`, so this matches a designated `code` child but not the
      // `pre` itself.
      if (node == designated && language && item.prefix().empty() &&
          marks_language(item.local_name, item.value, *language)) {
        continue;
      }
      std::string attr_name = item.prefix().empty()
                                  ? std::string(item.local_name)
                                  : fmt::format("{}:{}", item.prefix(), item.local_name);
      bool denied_url = ((name == "img" && item.local_name == "src") ||
                         (name == "a" && item.local_name == "href")) &&
                        common::has_denied_url_scheme(item.value);
      // In a code span these attributes are reported as information, whatever their name or URL.
      bool warning = block && (common::is_dangerous_attr_name(attr_name) || denied_url);
      diag(HtmlImportDiagnosticCode::AttributeDropped,
           fmt::format("Dropped {} on <{}> inside <{}>: {} holds only text", attr_name, name,
                       walk_name, description),
           warning ? MigrationSeverity::kWarning : MigrationSeverity::kInfo, own, node);
    }
    if (is_code_boundary(name)) {
      segments.emplace_back();
      // Must be pushed before the children, so that it lies under them on the stack. The text "a",
      // a list item "b" and the text "c" thus end up in three segments.
      stack.push_back({});  // taken after the element's content
    }
    if (node->first_child() != nullptr) push_children(node, own, frame.depth + 1);
  }
  if (!block) {
    // Blank segments do not count, so indentation between blocks raises no report. With "a" and
    // "b" in two divs the report is made and the value returned is still "ab".
    std::size_t holding = std::count_if(segments.begin(), segments.end(), [](const auto& segment) {
      return !is_layout_space_only(segment);
    });
    if (holding > 1) {
      diag(HtmlImportDiagnosticCode::StructureUnspellable,
           "A code span's value cannot hold the block boundary inside <code>",
           MigrationSeverity::kWarning, path, element);
    }
  }
  std::size_t total = 0;
  for (const std::string& segment : segments) total += segment.size();
  std::string out;
  out.reserve(total);
  for (const std::string& segment : segments) out += segment;
  return out;
}

}  // namespace tovel::html_import
