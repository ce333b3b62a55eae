// libFuzzer target for the HTML parser: any bytes, parsed with scripting on and off.
//
// Every parse must give a well-formed tree: the document holds an `html` element with a head
// and a body or frameset; every child's parent link names its parent and the sibling links
// agree both ways; template contents hang under a fragment; every element has a name. The
// walk that checks this is iterative and counts nodes, so a cycle shows as an abort instead of
// a hang. Serialising every element and writing the test format must succeed. A broken
// promise, or an engine defect, aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "html5/parser.h"
#include "html5/serialize.h"
#include "html5/test_format.h"

namespace {

using namespace tovel::html5;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "html5 fuzz: %s\n", what);
  std::abort();
}

void check_tree(const Document& d, std::size_t input_size) {
  const Node* root = d.root();
  const Node* html_element = nullptr;
  for (const Node* c : root->children())
    if (c->is_element()) html_element = c;
  if (html_element == nullptr || !html_element->is_html(Tag::html)) fail("no html element");
  // Comments may stand around them, but the first element of html is the head and the last
  // the body or frameset; only `noframes` elements may follow a frameset (after it closed,
  // they go into html).
  const Node* first_element = nullptr;
  const Node* last_element = nullptr;
  for (const Node* c : html_element->children()) {
    if (!c->is_element()) continue;
    if (first_element == nullptr) first_element = c;
    if (c->is_html(Tag::noframes) && last_element != nullptr &&
        last_element->is_html(Tag::frameset))
      continue;
    last_element = c;
  }
  if (first_element == nullptr || !first_element->is_html(Tag::head))
    fail("no head element first in html");
  if (!last_element->is_html(Tag::body) && !last_element->is_html(Tag::frameset))
    fail("no body or frameset last in html");

  // Nodes grow at most linearly with the input: a generous bound catches cycles.
  const std::size_t bound = 64 * (input_size + 16);
  std::size_t seen = 0;
  std::vector<const Node*> stack{root};
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    if (++seen > bound) fail("more nodes than the input can make (a cycle?)");
    const Node* previous = nullptr;
    for (const Node* c : node->children()) {
      if (c->parent() != node) fail("a child's parent link names another node");
      if (c->previous_sibling() != previous) fail("sibling links disagree");
      if (c->kind() == NodeKind::document || c->kind() == NodeKind::fragment)
        fail("a document or fragment below another node");
      previous = c;
      stack.push_back(c);
    }
    if (node->last_child() != previous) fail("the last child link is wrong");
    if (const Element* e = node->as_element()) {
      if (e->local_name().empty()) fail("an element without a name");
      if (const Node* contents = e->template_contents()) {
        if (contents->kind() != NodeKind::fragment || contents->parent() != nullptr)
          fail("template contents are not a detached fragment");
        stack.push_back(contents);
      }
      html(*e);
    }
  }
  if (test_format(d).empty()) fail("an empty test tree");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (Scripting scripting : {Scripting::enabled, Scripting::disabled}) {
    const Document d = parse(text, scripting);
    check_tree(d, size);
  }
  return 0;
}
