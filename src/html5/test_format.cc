/*
 * Prints a parsed document as an indented listing, one node after another in document order. The
 * public function walks the tree with its own stack and decides order and depth, while a helper
 * prints the lines of a single node, including an element's sorted attributes, and does not
 * descend. Both share the indentation helper, so depth 0 is the document's direct children and the
 * document itself gets no line.
 */
#include "html5/test_format.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace tovel::html5 {
namespace {

// Depth 0 gives `| ` and depth 2 gives the same followed by four spaces.
void indent(std::string& out, std::size_t depth) {
  out.append("| ");
  out.append(2 * depth, ' ');
}

void write_node(std::string& out, const Node& node, std::size_t depth) {
  indent(out, depth);
  switch (node.kind()) {
    case NodeKind::doctype:
      out.append("<!DOCTYPE ");
      out.append(node.doctype_name());
      // When one identifier is present both are printed, the other as `""`, so the position tells
      // which is which.
      if (!node.public_id().empty() || !node.system_id().empty()) {
        out.append(" \"").append(node.public_id()).append("\" \"");
        out.append(node.system_id()).append("\"");
      }
      out.append(">\n");
      return;
    case NodeKind::text:
      out.append("\"").append(node.data()).append("\"\n");
      return;
    case NodeKind::comment:
      out.append("<!-- ").append(node.data()).append(" -->\n");
      return;
    case NodeKind::element: {
      const Element& e = *node.as_element();
      out.push_back('<');
      if (e.ns() == Namespace::svg)
        out.append("svg ");
      else if (e.ns() == Namespace::mathml)
        out.append("math ");
      out.append(e.local_name()).append(">\n");
      // Sorted by displayed name: the namespace's prefix and a space (none for plain
      // attributes, "xmlns xmlns" too), then the local name.
      struct Shown {
        // The three views borrow from string literals and from the element's attributes, so they
        // hold while the node is unchanged.
        std::string_view prefix;  // with its space
        std::string_view local;
        std::string_view value;
      };
      std::vector<Shown> attributes;
      attributes.reserve(e.attributes().size());
      for (const Attribute& a : e.attributes()) {
        std::string_view prefix;
        switch (a.ns) {
          case AttributeNamespace::none:
            break;
          case AttributeNamespace::xlink:
            prefix = "xlink ";
            break;
          case AttributeNamespace::xml:
            prefix = "xml ";
            break;
          case AttributeNamespace::xmlns:
            prefix = "xmlns ";
            break;
        }
        attributes.push_back({prefix, a.local_name, a.value});
      }
      // Reads prefix and local name as one string without joining them; `i` must be below their
      // combined length.
      auto char_at = [](const Shown& s, std::size_t i) {
        return i < s.prefix.size() ? s.prefix[i] : s.local[i - s.prefix.size()];
      };
      // Compares byte by byte as unsigned values, so UTF-8 bytes from 0x80 up sort after ASCII
      // even where `char` is signed. `xlink href` sorts before `xml lang`, as `l` comes before `m`
      // at index 1... and `i` at index 2 is not reached.
      std::sort(attributes.begin(), attributes.end(), [&](const Shown& x, const Shown& y) {
        const std::size_t nx = x.prefix.size() + x.local.size();
        const std::size_t ny = y.prefix.size() + y.local.size();
        for (std::size_t i = 0; i < nx && i < ny; ++i) {
          const auto cx = static_cast<unsigned char>(char_at(x, i));
          const auto cy = static_cast<unsigned char>(char_at(y, i));
          if (cx != cy) return cx < cy;
        }
        // One name is a prefix of the other, or they are equal; the shorter goes first, and equal
        // names compare as not less, as `std::sort` requires.
        return nx < ny;
      });
      for (const Shown& a : attributes) {
        indent(out, depth + 1);
        out.append(a.prefix).append(a.local).append("=\"").append(a.value).append("\"\n");
      }
      return;
    }
    case NodeKind::processing_instruction:
    case NodeKind::document:
    case NodeKind::fragment:
      out.append("<?>\n");
      return;
  }
}

}  // namespace

std::string test_format(const Document& document) {
  std::string out;
  // Explicit stack of (node, depth), children pushed last first; a template's contents go
  // under a `content` line one level below it.
  struct Entry {
    const Node* node;
    std::size_t depth;
    bool content_line;
  };
  std::vector<Entry> stack;
  // Pushes from the last child to the first, so the first child is popped, and printed with its
  // whole subtree, before its siblings.
  auto push_children = [&stack](const Node* parent, std::size_t depth) {
    for (const Node* c = parent->last_child(); c != nullptr; c = c->previous_sibling())
      stack.push_back({c, depth, false});
  };
  push_children(document.root(), 0);
  while (!stack.empty()) {
    // Taken by value because the pop and the later pushes would leave a reference into the vector
    // dangling.
    const Entry entry = stack.back();
    stack.pop_back();
    // Such an entry holds the contents fragment itself, which is not printed as a node; its
    // children go one level below the `content` line.
    if (entry.content_line) {
      indent(out, entry.depth);
      out.append("content\n");
      push_children(entry.node, entry.depth + 1);
      continue;
    }
    write_node(out, *entry.node, entry.depth);
    const Element* e = entry.node->as_element();
    if (e == nullptr) continue;
    push_children(entry.node, entry.depth + 1);
    // Pushed after the ordinary children and so popped before them: the `content` block directly
    // follows the element's attributes.
    if (e->template_contents() != nullptr)
      stack.push_back({e->template_contents(), entry.depth + 1, true});
  }
  return out;
}

}  // namespace tovel::html5
