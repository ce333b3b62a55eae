#include "import/markdown/preserve_code.h"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "import/inline_runs.h"
#include "import/markdown/inline_html.h"

namespace tovel::import::markdown {

namespace {

// "\r\n" and then every lone "\r" as `with`.
std::string replace_line_ends(std::string_view text, std::string_view with_crlf,
                              std::string_view with_single) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += with_crlf;
      ++i;
    } else if (text[i] == '\r' || (text[i] == '\n' && with_single != "\n")) {
      out += with_single;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_ascii_case_code(std::string_view name) {
  return name.size() == 4 && (name[0] | 0x20) == 'c' && (name[1] | 0x20) == 'o' &&
         (name[2] | 0x20) == 'd' && (name[3] | 0x20) == 'e';
}

}  // namespace

void freeze_tail(ast::InlineList& out) {
  if (out.empty()) return;
  auto* text = std::get_if<ast::Text>(&out.back());
  if (text == nullptr) return;
  const std::string value = replace_line_ends(text->value, "\n", "\n");
  std::string escaped;
  escaped.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '\n':
        escaped += "<!---->&#10;<!---->";
        break;
      default:
        escaped += c;
    }
  }
  ast::RawInline raw;
  raw.format = "html";
  raw.content = std::move(escaped);
  raw.pos = std::move(text->pos);
  out.back() = std::move(raw);
}

void preserve_code_text_at_depth(ast::InlineList& run, std::size_t depth) {
  // One frame per list being rebuilt: its remaining input and its output so far. A node with
  // nested lists is appended to the output first, then its lists are rebuilt (with the same,
  // shared depth) before the next node of this list is taken.
  struct Open {
    ast::InlineList* target;
    ast::InlineList input;
    std::size_t index = 0;
    ast::InlineList output;
  };
  std::vector<Open> stack;
  // The output of a list holds at most its nodes: sized once, not grown by copies of itself.
  const auto open = [&stack](ast::InlineList* list) {
    stack.push_back(Open{list, std::move(*list), 0, {}});
    stack.back().output.reserve(stack.back().input.size());
  };
  open(&run);
  std::vector<ast::InlineList*> nested;
  while (!stack.empty()) {
    Open& top = stack.back();
    if (top.index == top.input.size()) {
      if (depth > 0) freeze_tail(top.output);
      ast::InlineList* target = top.target;
      ast::InlineList output = std::move(top.output);
      stack.pop_back();
      *target = std::move(output);
      continue;
    }
    ast::InlineNode node = std::move(top.input[top.index++]);
    if (depth > 0 && std::holds_alternative<ast::SoftBreak>(node)) {
      node = ast::Text{.value = "\n"};
    }
    if (auto* text = std::get_if<ast::Text>(&node)) {
      if (depth == 0) text->value = replace_line_ends(text->value, " ", " ");
      if (!top.output.empty()) {
        if (auto* last = std::get_if<ast::Text>(&top.output.back())) {
          last->value += text->value;
          continue;
        }
      }
      top.output.push_back(std::move(node));
      continue;
    }
    if (depth > 0) freeze_tail(top.output);
    if (const auto* raw = std::get_if<ast::RawInline>(&node); raw && raw->format == "html") {
      const HtmlTag tag = html_tag(raw->content);
      if (tag.is_tag && is_ascii_case_code(tag.name)) {
        if (tag.closing) {
          if (depth > 0) --depth;
        } else if (!tag.self_closing) {
          ++depth;
        }
      }
    }
    top.output.push_back(std::move(node));
    nested.clear();
    nested_inline_lists(top.output.back(), nested);
    // `top` may move when frames are pushed; the lists live in heap storage and stay put.
    for (std::size_t i = nested.size(); i-- > 0;) {
      open(nested[i]);
    }
  }
}

}  // namespace tovel::import::markdown
