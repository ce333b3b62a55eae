/*
 * Turns a DOM node back into HTML text. The public function writes the tags of the element it is
 * asked for itself, with local attribute names and a smaller set of escapes, and hands what lies
 * below to a walk that follows the standard's rules. The helpers append to one string passed by
 * reference, so the order of calls is the order of the output: start tag, content, end tag. Two
 * sets of void elements are in play, one for nested elements and a smaller one for the outermost.
 */
#include "html5/serialize.h"

#include <string>
#include <string_view>
#include <vector>

namespace tovel::html5 {
namespace {

// Void in the standard's serialisation: written without content or end tag.
bool is_void(const Element& e) {
  // The tag alone does not decide: a foreign element that carries one of these tags still gets an
  // end tag.
  if (e.ns() != Namespace::html) return false;
  switch (e.tag()) {
    case Tag::area:
    case Tag::base:
    case Tag::basefont:
    case Tag::bgsound:
    case Tag::br:
    case Tag::col:
    case Tag::embed:
    case Tag::frame:
    case Tag::hr:
    case Tag::img:
    case Tag::input:
    case Tag::keygen:
    case Tag::link:
    case Tag::meta:
    case Tag::param:
    case Tag::source:
    case Tag::track:
    case Tag::wbr:
      return true;
    default:
      return false;
  }
}

// Void in the start tag of the node `html` is asked for.
bool is_outer_void(const Element& e) {
  // The four tags excluded here are void when nested but not when outermost. Asked for an empty
  // `frame`, `html` gives `<frame></frame>`, while the same element met inside a `frameset` comes
  // out as `<frame>`.
  return is_void(e) && e.tag() != Tag::basefont && e.tag() != Tag::bgsound &&
         e.tag() != Tag::frame && e.tag() != Tag::keygen;
}

// The text's parent decides, so a text with no parent, or directly under a document or fragment,
// is escaped. The namespace test keeps the text of a foreign `style` or `script` escaped.
bool holds_raw_text(const Node* parent) {
  if (parent == nullptr || !parent->is_element()) return false;
  const Element& e = *parent->as_element();
  if (e.ns() != Namespace::html) return false;
  switch (e.tag()) {
    case Tag::style:
    case Tag::script:
    case Tag::xmp:
    case Tag::iframe:
    case Tag::noembed:
    case Tag::noframes:
    case Tag::plaintext:
    case Tag::noscript:  // scripting is enabled
      return true;
    default:
      return false;
  }
}

// U+00A0 in UTF-8.
constexpr std::string_view kNoBreakSpace = "\xC2\xA0";

// Copies unchanged runs in one append; `start` is the first byte not yet written. For `a<b`, the
// `<` at index 1 writes `a` and `&lt;` and moves `start` to 2, and the last append adds `b`.
void escape(std::string& out, std::string_view text, bool attribute) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view replacement;
    switch (text[i]) {
      case '&':
        replacement = "&amp;";
        break;
      case '<':
        replacement = "&lt;";
        break;
      case '>':
        replacement = "&gt;";
        break;
      case '"':
        if (attribute) replacement = "&quot;";
        break;
      // 0xC2 also leads other characters, such as 0xC2 0xA9, so the next byte decides. As the last
      // byte of the text it does not match, because `substr` then yields one byte. A match skips
      // two bytes, one here and one in the loop header.
      case '\xC2':
        if (text.substr(i, 2) == kNoBreakSpace) {
          out.append(text, start, i - start);
          out.append("&nbsp;");
          start = i + 2;
          ++i;
        }
        continue;
      default:
        continue;
    }
    // Empty for a double quote outside an attribute value; it stays in the current run.
    if (replacement.empty()) continue;
    out.append(text, start, i - start);
    out.append(replacement);
    start = i + 1;
  }
  out.append(text, start, text.size() - start);
}

void write_start_tag(std::string& out, const Element& e) {
  out.push_back('<');
  out.append(e.local_name());
  for (const Attribute& a : e.attributes()) {
    out.push_back(' ');
    const std::string_view prefix = a.prefix();
    if (!prefix.empty()) {
      out.append(prefix);
      out.push_back(':');
    }
    out.append(a.local_name);
    out.append("=\"");
    escape(out, a.value, true);
    out.push_back('"');
  }
  out.push_back('>');
}

void write_end_tag(std::string& out, const Element& e) {
  out.append("</");
  out.append(e.local_name());
  out.push_back('>');
}

// The node whose children stand for an element's content: a `template` element's contents
// fragment (the standard serialises those in place of its children), else the node itself.
const Node& content_holder(const Node& node) {
  const Element* e = node.as_element();
  const Node* contents = e != nullptr ? e->template_contents() : nullptr;
  return contents != nullptr ? *contents : node;
}

// The content of `root`, with an explicit stack (one frame per open element): template
// contents hang off their element rather than its children, so the parent links alone do not
// lead back up.
void write_children(std::string& out, const Node& root) {
  struct Frame {
    const Node* next;      // the next child to write
    const Element* close;  // the element whose end tag follows its last child
  };
  // The root's frame has no element to close, since its end tag is left to the caller.
  std::vector<Frame> stack{{content_holder(root).first_child(), nullptr}};
  while (!stack.empty()) {
    const Node* node = stack.back().next;
    if (node == nullptr) {
      if (stack.back().close != nullptr) write_end_tag(out, *stack.back().close);
      stack.pop_back();
      continue;
    }
    // Must come before the push below: after it, `stack.back()` is the child's frame, and this
    // level would return to the same node again.
    stack.back().next = node->next_sibling();
    switch (node->kind()) {
      case NodeKind::element: {
        const Element& e = *node->as_element();
        write_start_tag(out, e);
        // A void element gets no frame, so children it may have in the tree are not written.
        if (!is_void(e)) {
          const Node* first = content_holder(e).first_child();
          if (first != nullptr)
            stack.push_back({first, &e});
          else
            write_end_tag(out, e);
        }
        break;
      }
      case NodeKind::text:
        if (holds_raw_text(node->parent()))
          out.append(node->data());
        else
          escape(out, node->data(), false);
        break;
      case NodeKind::comment:
        out.append("<!--");
        out.append(node->data());
        out.append("-->");
        break;
      case NodeKind::doctype:
        out.append("<!DOCTYPE ");
        out.append(node->doctype_name());
        out.push_back('>');
        break;
      case NodeKind::document:
      case NodeKind::fragment:
      case NodeKind::processing_instruction:
        break;
    }
  }
}

// One pass gives the same result as replacing `&` first, because the ampersands it adds are not
// read again. A no-break space passes unchanged, unlike in `escape`.
void escape_outer_value(std::string& out, std::string_view value) {
  for (char c : value) {
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '"':
        out.append("&quot;");
        break;
      case '<':
        out.append("&lt;");
        break;
      default:
        out.push_back(c);
    }
  }
}

}  // namespace

std::string html(const Node& node) {
  std::string out;
  const Element* e = node.as_element();
  // A node that is not an element has no tags here, so without children it gives an empty string.
  if (e == nullptr) {
    write_children(out, node);
    return out;
  }
  out.push_back('<');
  out.append(e->local_name());
  for (const Attribute& a : e->attributes()) {
    out.push_back(' ');
    out.append(a.local_name);
    out.append("=\"");
    escape_outer_value(out, a.value);
    out.push_back('"');
  }
  out.push_back('>');
  if (is_outer_void(*e)) return out;
  write_children(out, node);
  write_end_tag(out, *e);
  return out;
}

}  // namespace tovel::html5
