/*
 * Turns HTML into a flat outline in two passes, each with its own explicit stack. `shape` parses
 * the text and hands the DOM to OutlineBuilder: `walk` goes through it bottom up, and
 * finish_element evens out an element's spelling once its children are done, storing the result in
 * a pool of shapes linked by index. `flatten` then moves the shapes into preorder and fills in the
 * subtree sizes; it has to come last because it empties the pool's texts. `describe` rebuilds the
 * nesting from those sizes alone.
 */
#include "import/html_outline.h"

#include <algorithm>
#include <array>

#include "html5/dom.h"
#include "html5/parser.h"

namespace tovel::import {

namespace {

using html5::Node;
using html5::NodeKind;

// A shape while the walk builds it: children are indices into the pool, so no shape owns
// another and the pool goes in one piece.
struct PoolShape {
  ShapeKind kind = ShapeKind::kText;
  std::string text;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<std::uint32_t> children;
};

// Empty text passes too. A no-break space is not in the set, so a text made of one counts as
// content.
bool is_outline_white_space(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

bool is_heading_element_name(std::string_view name) {
  return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

// Elements whose white-space-only text children are layout, not content.
bool prunes_white_space(std::string_view name) {
  // The array size must match the list: a larger one would add empty names at the end. Cells and
  // paragraphs are absent, so white space directly inside them is kept.
  static constexpr std::array<std::string_view, 11> kNames = {
      "ul", "ol", "li", "tr", "html", "head", "body", "table", "thead", "tbody", "blockquote"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

bool has_pair(const PoolShape& shape, std::string_view name, std::string_view value) {
  for (const auto& [n, v] : shape.attributes) {
    if (n == name && v == value) return true;
  }
  return false;
}

bool has_attribute(const PoolShape& shape, std::string_view name) {
  for (const auto& attribute : shape.attributes) {
    if (attribute.first == name) return true;
  }
  return false;
}

// Good for one `walk` followed by one `flatten`. The marker is a view, so its text must outlive
// the builder. Indices into the pool stay valid while it grows, but references into it may not.
class OutlineBuilder {
 public:
  explicit OutlineBuilder(std::optional<std::string_view> marker) : marker_(marker) {}

  // The outline of the document node, as pool indices.
  std::vector<std::uint32_t> walk(const Node* root);

  Outline flatten(const std::vector<std::uint32_t>& top);

 private:
  struct Frame {
    const Node* node;
    const Node* next;  // the next DOM child to visit
    std::vector<std::uint32_t> out;
  };

  std::uint32_t add(ShapeKind kind, std::string_view text) {
    pool_.push_back(PoolShape{kind, std::string(text), {}, {}});
    return static_cast<std::uint32_t>(pool_.size() - 1);
  }

  bool is_element_named(std::uint32_t id, std::string_view name) const {
    return pool_[id].kind == ShapeKind::kElement && pool_[id].text == name;
  }
  bool is_checkbox(std::uint32_t id) const {
    return is_element_named(id, "input") && has_pair(pool_[id], "type", "checkbox");
  }

  // Drops only the indices. The shapes stay in the pool unreferenced and never reach the outline.
  void prune(std::vector<std::uint32_t>& children) const {
    std::erase_if(children, [&](std::uint32_t id) {
      return pool_[id].kind == ShapeKind::kText && is_outline_white_space(pool_[id].text);
    });
  }

  // Builds the shape of a finished element from the outlines of its children and appends what
  // stands for it (the shape, or a dissolved section's children) to `parent_out`.
  void finish_element(const html5::Element& element, std::vector<std::uint32_t> children,
                      std::vector<std::uint32_t>& parent_out);

  std::optional<std::string_view> marker_;
  std::vector<PoolShape> pool_;
};

// A node is finished when its `next` runs out, so children enter the pool before their parent: for
// body(p("a")) the pool holds "a", p and body at 0, 1 and 2. `root` must not be null.
std::vector<std::uint32_t> OutlineBuilder::walk(const Node* root) {
  std::vector<Frame> stack;
  stack.push_back(Frame{root, root->first_child(), {}});
  std::vector<std::uint32_t> top;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (const Node* child = frame.next; child != nullptr) {
      frame.next = child->next_sibling();
      switch (child->kind()) {
        case NodeKind::text:
          frame.out.push_back(add(ShapeKind::kText, child->data()));
          break;
        case NodeKind::comment:
          // The marker comment gets no shape, which is why finish_element has to look for it in
          // the DOM.
          if (!marker_ || child->data() != *marker_) {
            frame.out.push_back(add(ShapeKind::kComment, child->data()));
          }
          break;
        default:
          // `frame` dangles once the stack grows.
          stack.push_back(Frame{child, child->first_child(), {}});
          break;
      }
      continue;
    }
    // Moved out first, since the pop destroys what `frame` refers to. Only after the pop is the
    // top of the stack the parent.
    Frame done = std::move(frame);
    stack.pop_back();
    std::vector<std::uint32_t>& parent_out = stack.empty() ? top : stack.back().out;
    if (const html5::Element* element = done.node->as_element()) {
      finish_element(*element, std::move(done.out), parent_out);
    } else {
      // The document, doctypes and processing instructions stand for their children.
      parent_out.insert(parent_out.end(), done.out.begin(), done.out.end());
    }
  }
  return top;
}

// The children are finished by now, so the names and attributes read from the pool are the
// evened-out ones. That lets a list judge its items, and an item its boxes, without going back to
// the DOM.
void OutlineBuilder::finish_element(const html5::Element& element,
                                    std::vector<std::uint32_t> children,
                                    std::vector<std::uint32_t>& parent_out) {
  std::string_view name = element.local_name();
  if (name == "del") name = "s";

  if (prunes_white_space(name)) prune(children);

  // A section around a heading is the engine's own wrapper: its children stand in its place.
  if (name == "section") {
    // Only direct children count, but an inner section dissolved earlier has already left its
    // heading among them, so nested wrappers dissolve one after another from the inside.
    const bool holds_heading = std::any_of(children.begin(), children.end(), [&](auto id) {
      return pool_[id].kind == ShapeKind::kElement && is_heading_element_name(pool_[id].text);
    });
    if (holds_heading) {
      // Needed here because "section" is not in prunes_white_space: a section without a heading
      // keeps its white space.
      prune(children);
      parent_out.insert(parent_out.end(), children.begin(), children.end());
      return;
    }
  }

  // The line end (and indentation) before a nested list belongs to the writer, not the item.
  if (name == "li" && children.size() >= 2) {
    for (std::size_t i = 0; i + 1 < children.size(); ++i) {
      PoolShape& text = pool_[children[i]];
      if (text.kind != ShapeKind::kText) continue;
      if (!is_element_named(children[i + 1], "ul") && !is_element_named(children[i + 1], "ol")) {
        continue;
      }
      const std::size_t feed = text.text.rfind('\n');
      if (feed == std::string::npos) continue;
      if (text.text.find_first_not_of(" \t", feed + 1) == std::string::npos) {
        text.text.resize(feed + 1);
      }
    }
  }

  std::vector<std::pair<std::string, std::string>> attributes;
  attributes.reserve(element.attributes().size() + 1);
  const bool cell = name == "td" || name == "th";
  for (const html5::Attribute& attribute : element.attributes()) {
    const std::string_view key = attribute.local_name;
    // Each name is dropped only on its own element, so an id on a paragraph still counts as a
    // difference. A cell's align value "right" becomes the style "text-align: right;".
    if (key == "aria-label" && name == "input") continue;
    if (key == "scope" && name == "th") continue;
    if (key == "id" && is_heading_element_name(name)) continue;
    if (key == "align" && cell) {
      attributes.emplace_back("style", "text-align: " + std::string(attribute.value) + ";");
      continue;
    }
    attributes.emplace_back(std::string(key), std::string(attribute.value));
  }

  if (marker_) {
    if (name == "ol") {
      // The delimiter comment sits among the list's own DOM children.
      for (const Node* child : element.children()) {
        if (child->kind() == NodeKind::comment && child->data() == *marker_) {
          attributes.emplace_back("data-delim", ")");
          break;
        }
      }
    } else if (name == "li") {
      const bool has_box =
          std::any_of(children.begin(), children.end(), [&](auto id) { return is_checkbox(id); });
      const bool checked = std::any_of(children.begin(), children.end(), [&](auto id) {
        return is_element_named(id, "input") && has_attribute(pool_[id], "checked");
      });
      if (has_box && checked) attributes.emplace_back("data-task-state", "x");
    } else if (name == "ul") {
      // Without this flag a list with no items would pass as a task list, since no item fails the
      // test.
      bool any_item = false;
      bool every_item_boxed = true;
      for (const std::uint32_t id : children) {
        if (!is_element_named(id, "li")) continue;
        any_item = true;
        const auto& item = pool_[id].children;
        if (std::none_of(item.begin(), item.end(), [&](auto c) { return is_checkbox(c); })) {
          every_item_boxed = false;
          break;
        }
      }
      if (any_item && every_item_boxed) attributes.emplace_back("class", "task-list");
    }
  }
  // Has to follow the last addition, so that neither the source order nor the order of the
  // additions shows in a comparison.
  std::sort(attributes.begin(), attributes.end());

  // `add` may move the pool, so the shape is reached by index afterwards. Its index is above those
  // of its children, so the links cannot form a cycle.
  const std::uint32_t id = add(ShapeKind::kElement, name);
  pool_[id].attributes = std::move(attributes);
  pool_[id].children = std::move(children);
  parent_out.push_back(id);
}

Outline OutlineBuilder::flatten(const std::vector<std::uint32_t>& top) {
  Outline out;
  // An upper bound, since pruned shapes are in the pool but not in `out`.
  out.reserve(pool_.size());
  // `list` can point into a pool shape, so the pool must not grow while this loop runs.
  struct Open {
    const std::vector<std::uint32_t>* list;
    std::size_t next;
    std::size_t index;  // the element's place in `out`, for its size
  };
  std::vector<Open> stack;
  stack.push_back(Open{&top, 0, 0});
  while (!stack.empty()) {
    Open& open = stack.back();
    if (open.next == open.list->size()) {
      // The bottom entry is the top-level list, not an element; writing a size for it would
      // overwrite that of shape 0.
      if (stack.size() > 1) {
        out[open.index].size = static_cast<std::uint32_t>(out.size() - open.index);
      }
      stack.pop_back();
      continue;
    }
    PoolShape& shape = pool_[(*open.list)[open.next++]];
    out.push_back(FlatShape{shape.kind, std::move(shape.text), std::move(shape.attributes), 1});
    if (shape.kind == ShapeKind::kElement && !shape.children.empty()) {
      stack.push_back(Open{&shape.children, 0, out.size() - 1});
    }
  }
  return out;
}

}  // namespace

Outline shape(std::string_view html, std::optional<std::string_view> marker) {
  const html5::Document document = html5::parse(html);
  OutlineBuilder builder(marker);
  const std::vector<std::uint32_t> top = builder.walk(document.root());
  return builder.flatten(top);
}

std::string describe(const Outline& outline) {
  std::string out;
  std::vector<std::size_t> ends;  // where each open element's subtree ends
  for (std::size_t i = 0; i < outline.size(); ++i) {
    const FlatShape& item = outline[i];
    if (!out.empty() && out.back() != '(') out += ' ';
    switch (item.kind) {
      case ShapeKind::kText:
        out += '"' + item.text + '"';
        break;
      case ShapeKind::kComment:
        out += "<!--" + item.text + "-->";
        break;
      case ShapeKind::kElement:
        out += item.text;
        if (!item.attributes.empty()) {
          out += '[';
          for (std::size_t a = 0; a < item.attributes.size(); ++a) {
            if (a > 0) out += ' ';
            out += item.attributes[a].first + "=" + item.attributes[a].second;
          }
          out += ']';
        }
        out += '(';
        ends.push_back(i + item.size);
        break;
    }
    // One shape can close several elements. For body(p("a")) the sizes are 3, 2 and 1: body ends
    // at 0 + 3 and p at 1 + 2, so the text at index 2 closes both.
    while (!ends.empty() && ends.back() == i + 1) {
      out += ')';
      ends.pop_back();
    }
  }
  return out;
}

}  // namespace tovel::import
