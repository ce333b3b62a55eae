/*
 * Checks the HTML tree by parsing short documents, editing them through Document and reading the
 * nodes back. Tests reach their nodes by walking from the body, then compare child names and
 * verify the parent and sibling links after an edit. Nodes are handled as plain pointers that stay
 * usable after being detached and after the document is moved. Edits that would break the tree
 * must throw and leave it unchanged.
 */
#include "html5/dom.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/panic.h"
#include "html5/parser.h"
#include "html5/test_format.h"

namespace tovel::html5::dom_tests {
namespace {

// The body element of a parsed document.
Node* body_of(const Document& d) {
  // Taking the last child skips a doctype or comment before the html element, and then the head
  // before the body. It relies on nothing following either element.
  Node* html = d.root()->last_child();
  return html->last_child();
}

// Elements appear by local name and other nodes as "#" plus their data, so a text and a comment
// with equal data look the same here.
std::vector<std::string> child_names(const Node* parent) {
  std::vector<std::string> names;
  for (const Node* c : parent->children()) {
    if (c->is_element())
      names.emplace_back(c->as_element()->local_name());
    else
      names.push_back("#" + std::string(c->data()));
  }
  return names;
}

// Every child's parent link names its parent, and the sibling links run both ways.
void expect_consistent(const Node* parent) {
  const Node* previous = nullptr;
  for (const Node* c : parent->children()) {
    EXPECT_EQ(c->parent(), parent);
    EXPECT_EQ(c->previous_sibling(), previous);
    previous = c;
  }
  // After the loop this is the last node reached by the forward links, or null for an empty
  // parent, so the check also ties last_child to that chain.
  EXPECT_EQ(parent->last_child(), previous);
}

// Replaces the panic hook with one that does nothing while a test provokes defects on purpose. The
// earlier hook is saved and put back, because it is shared with the tests that run later in the
// process.
class SilentPanics : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = set_panic_hook([](const PanicInfo&) {});
  }
  void TearDown() override { set_panic_hook(previous_); }

 private:
  PanicHook previous_;
};

TEST(Dom, ElementsGiveNamesNamespacesAttributesAndTemplateContents) {
  const Document d = parse(
      "<p ID=a class='x y' data-v=\"&amp;\">t</p><svg viewbox=0 xlink:href=u xmlns:xlink=n>"
      "<foreignObject/></svg><template><b>c</b></template>");
  Node* body = body_of(d);
  const Element* p = body->first_child()->as_element();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->local_name(), "p");
  EXPECT_EQ(p->ns(), Namespace::html);
  ASSERT_EQ(p->attributes().size(), 3u);
  EXPECT_EQ(p->attributes()[0].local_name, "id");  // lower-cased, in document order
  EXPECT_EQ(p->attributes()[1].value, "x y");
  EXPECT_EQ(p->attribute("data-v"), "&");
  EXPECT_FALSE(p->attribute("missing").has_value());

  const Element* svg = p->next_sibling()->as_element();
  EXPECT_EQ(svg->ns(), Namespace::svg);
  // The source says viewbox; the parser restores the mixed-case SVG spelling, as it keeps
  // foreignObject below.
  EXPECT_EQ(svg->attributes()[0].local_name, "viewBox");
  // Inside SVG, xlink:href is split into a prefix and a local name, which is why the plain lookup
  // of "href" further down finds it.
  EXPECT_EQ(svg->attributes()[1].prefix(), "xlink");
  EXPECT_EQ(svg->attributes()[1].local_name, "href");
  EXPECT_EQ(svg->attributes()[2].prefix(), "xmlns");
  EXPECT_EQ(svg->attributes()[2].local_name, "xlink");
  EXPECT_EQ(svg->attribute("href"), "u");  // by local name, any namespace
  EXPECT_EQ(svg->first_child()->as_element()->local_name(), "foreignObject");

  // Template contents live apart from the (empty) children.
  const Element* t = svg->next_sibling()->as_element();
  EXPECT_EQ(t->first_child(), nullptr);
  ASSERT_NE(t->template_contents(), nullptr);
  EXPECT_EQ(t->template_contents()->kind(), NodeKind::fragment);
  EXPECT_EQ(child_names(t->template_contents()), std::vector<std::string>{"b"});
  // The contents hang from a fragment of their own, so their parent is that fragment and not the
  // template element.
  EXPECT_EQ(t->template_contents()->first_child()->parent(), t->template_contents());
  EXPECT_EQ(p->template_contents(), nullptr);
}

TEST(Dom, DoctypesCommentsAndTextsCarryTheirData) {
  const Document d = parse("<!DOCTYPE html PUBLIC \"p\" 's'><!--c-->a&lt;b");
  const Node* doctype = d.root()->first_child();
  ASSERT_EQ(doctype->kind(), NodeKind::doctype);
  EXPECT_EQ(doctype->doctype_name(), "html");
  EXPECT_EQ(doctype->public_id(), "p");
  EXPECT_EQ(doctype->system_id(), "s");
  EXPECT_EQ(doctype->next_sibling()->data(), "c");
  // The character reference is decoded and joined with the letters around it into a single text
  // node.
  EXPECT_EQ(body_of(d)->first_child()->data(), "a<b");
  EXPECT_EQ(body_of(d)->data(), "");  // elements have no data
}

TEST(Dom, DetachedNodesStayAliveWithTheirSubtree) {
  Document d = parse("<div><p>a</p><p>b</p><p>c</p></div>");
  Node* div = body_of(d)->first_child();
  Node* second = div->first_child()->next_sibling();
  // Unlinks the middle child only from its parent and siblings; its own subtree stays attached and
  // readable through the same pointer.
  Document::detach(second);
  EXPECT_EQ(second->parent(), nullptr);
  EXPECT_EQ(second->next_sibling(), nullptr);
  EXPECT_EQ(second->first_child()->data(), "b");
  EXPECT_EQ(child_names(div), (std::vector<std::string>{"p", "p"}));
  expect_consistent(div);
  Document::detach(second);  // no parent: nothing happens

  // Re-inserted elsewhere, and detached first and last children.
  d.insert_before(div, second, div->first_child());
  EXPECT_EQ(div->first_child(), second);
  // After the insertion the order is b, a, c. Removing the first and then the last leaves a alone,
  // so first and last child must be the same node.
  Document::detach(div->first_child());
  Document::detach(div->last_child());
  EXPECT_EQ(div->first_child(), div->last_child());
  expect_consistent(div);
}

TEST(Dom, ReplacingChildrenReordersDropsAndAdoptsNodes) {
  Document d = parse("<div><i>1</i><b>2</b><u>3</u></div><span>s</span>");
  Node* div = body_of(d)->first_child();
  Node* i = div->first_child();
  Node* b = i->next_sibling();
  Node* u = b->next_sibling();
  Node* span = div->next_sibling();
  Element* fresh = d.create_element("tovel-footnote-placement");
  EXPECT_EQ(fresh->ns(), Namespace::html);
  EXPECT_TRUE(fresh->attributes().empty());
  Node* text = d.create_text("new");

  // The list mixes children already present, in a new order, with two newly created nodes and one
  // taken from the body. The b element is missing from it and so is dropped.
  d.replace_children(div, std::vector<Node*>{u, fresh, span, text, i});
  EXPECT_EQ(child_names(div),
            (std::vector<std::string>{"u", "tovel-footnote-placement", "span", "#new", "i"}));
  EXPECT_EQ(b->parent(), nullptr);  // not listed: detached
  EXPECT_EQ(span->parent(), div);   // moved from the body
  expect_consistent(div);
  // The body lost the span to the div, so its remaining links have to be closed up as well.
  expect_consistent(body_of(d));
  // A dropped node is still alive and can be inserted again.
  d.append_child(div, b);
  EXPECT_EQ(div->last_child(), b);
}

TEST_F(SilentPanics, EditsThatWouldBreakTheTreeAreDefects) {
  Document d = parse("<div><p>a</p></div>");
  Node* div = body_of(d)->first_child();
  Node* p = div->first_child();
  EXPECT_THROW(d.append_child(p, div), EngineDefect);  // inside itself
  EXPECT_THROW(d.append_child(div, div), EngineDefect);
  EXPECT_THROW(d.append_child(p->first_child(), d.create_text("x")), EngineDefect);  // a text
  EXPECT_THROW(d.append_child(div, d.root()), EngineDefect);
  // The reference node must be a child of the given parent, and the body is not a child of the
  // div.
  EXPECT_THROW(d.insert_before(div, d.create_text("x"), body_of(d)), EngineDefect);
  // The same node listed twice cannot hold two places. The list has to be rejected before the old
  // children are detached, or the comparison below would fail.
  EXPECT_THROW(d.replace_children(div, std::vector<Node*>{p, p}), EngineDefect);
  // The tree is as it was.
  EXPECT_EQ(test_format(d), test_format(parse("<div><p>a</p></div>")));
}

TEST(Dom, MovingADocumentKeepsItsNodes) {
  Document d = parse("<p>short</p>");
  Node* p = body_of(d)->first_child();
  // The pointer taken before the move must still name the same paragraph, so nodes cannot be
  // stored inside the Document object itself.
  Document moved = std::move(d);
  EXPECT_EQ(body_of(moved)->first_child(), p);
  EXPECT_EQ(p->first_child()->data(), "short");
}

}  // namespace
}  // namespace tovel::html5::dom_tests
