#include "html5/test_format.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovel::html5 {
namespace {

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
      std::vector<std::pair<std::string, std::string_view>> attributes;
      for (const Attribute& a : e.attributes()) {
        // Namespaced attributes show their namespace's usual prefix ("xmlns xmlns" too).
        std::string name;
        switch (a.ns) {
          case AttributeNamespace::none:
            break;
          case AttributeNamespace::xlink:
            name = "xlink ";
            break;
          case AttributeNamespace::xml:
            name = "xml ";
            break;
          case AttributeNamespace::xmlns:
            name = "xmlns ";
            break;
        }
        name.append(a.local_name);
        attributes.emplace_back(std::move(name), a.value);
      }
      std::sort(attributes.begin(), attributes.end());
      for (const auto& [name, value] : attributes) {
        indent(out, depth + 1);
        out.append(name).append("=\"").append(value).append("\"\n");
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
  auto push_children = [&stack](const Node* parent, std::size_t depth) {
    for (const Node* c = parent->last_child(); c != nullptr; c = c->previous_sibling())
      stack.push_back({c, depth, false});
  };
  push_children(document.root(), 0);
  while (!stack.empty()) {
    const Entry entry = stack.back();
    stack.pop_back();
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
    if (e->template_contents() != nullptr)
      stack.push_back({e->template_contents(), entry.depth + 1, true});
  }
  return out;
}

}  // namespace tovel::html5
