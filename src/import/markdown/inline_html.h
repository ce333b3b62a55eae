// Reading inline HTML in imported Markdown: the tag reader the builder pairs tags with, the
// void-element and critic-deletion tests, and the plain-text test that decides whether a
// `<code>` element's content can become a code span.
//
// All are pure functions of their arguments; none fails.
#pragma once

#include <string>
#include <string_view>

#include "model/ast.h"

namespace tovel::import::markdown {

// One inline HTML fragment read as a tag.
struct HtmlTag {
  bool is_tag = false;
  std::string_view name;  // a slice of the text
  bool closing = false;   // an end tag
  bool self_closing = false;
  bool bare = false;  // a start tag with nothing between its name and ">"
};

// Reads `<name ...>` or `</name ...>`; anything else (comments, declarations, processing
// instructions, text not in angle brackets) is not a tag.
HtmlTag html_tag(std::string_view text);

// Whether two texts are equal when ASCII letters are compared without regard to case.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Whether the name (compared after ASCII lower-casing) is one of the fourteen void elements.
bool is_void_html_tag(std::string_view name);

// Whether the text is exactly a del start tag whose only attribute is class="critic-delete"
// (names without regard to ASCII case, optional white space around "=").
bool is_critic_delete_open(std::string_view text);

// Appends the code text of one inline node to `code` and answers whether the node is plain:
// text, soft breaks (a line feed), protected spans whose children are all plain, and the empty
// comment "<!---->" (nothing). Anything else is refused; `code` may then hold part of it.
bool append_plain_code(std::string& code, const ast::InlineNode& node);

}  // namespace tovel::import::markdown
