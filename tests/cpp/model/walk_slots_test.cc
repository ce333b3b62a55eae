/*
 * Checks which position and attribute slots a tree walk offers, in what order, and where a short
 * caption falls among a block's lists. The first test parses a source text, walks the document
 * mutably, and for each event sets the recorder's owner before visit_slots calls back into the
 * recorder. The recorded strings are compared as one list, so a missing, extra or moved slot fails
 * the test. The second test builds a table and a figure by hand and compares the tags of their
 * caption lists under two orders.
 */
#include "model/walk_slots.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "model/options.h"
#include "parse/driver.h"

namespace tovel::walk {
namespace {

// The unqualified name of a node or record type ("Heading", "TableCell").
template <class T>
std::string type_name() {
  // "... [with T = tovel::ast::Heading; ..." under GCC and Clang.
  const std::string_view pretty = __PRETTY_FUNCTION__;
  // The + 4 steps over the four characters of "T = ", so begin is at the first character of the
  // type. The name ends at the first ';' or ']' after it, whichever the compiler prints there.
  const std::size_t begin = pretty.find("T = ") + 4;
  std::string_view name = pretty.substr(begin, pretty.find_first_of(";]", begin) - begin);
  // Cuts the namespaces off: "tovel::ast::Heading" gives "Heading". T must be a type inside a
  // namespace, because without a "::" the npos + 2 wraps around to 1 and the first letter is lost.
  return std::string(name.substr(name.rfind("::") + 2));
}

// Each offered slot as the kind of its owner, then "pos", "attrs" or "inline attrs".
struct NamingRecorder {
  // Must be set before visit_slots runs, since the callbacks are handed the slot alone and not the
  // node that holds it.
  std::string owner;
  std::vector<std::string> offered;
  void position_slot(ast::OptPos&) { offered.push_back(owner + " pos"); }
  void attributes(ast::OptAttrs&, bool on_inline) {
    offered.push_back(owner + (on_inline ? " inline attrs" : " attrs"));
  }
};

// Asks for a block first, then an inline node, because those are variants themselves and must be
// visited once more to reach the kind inside. What remains is a record or no node.
std::string owner_name(const MutableWalkEvent& event) {
  if (const ast::BlockNode* block = event.block()) {
    return std::visit([](const auto& node) { return type_name<std::decay_t<decltype(node)>>(); },
                      block->as_variant());
  }
  if (const ast::InlineNode* node = event.inline_node()) {
    return std::visit([](const auto& kind) { return type_name<std::decay_t<decltype(kind)>>(); },
                      node->as_variant());
  }
  return std::visit(
      [](const auto& record) -> std::string {
        using Alternative = std::decay_t<decltype(record)>;
        // An event can carry no node, as for the list a walk starts from; the variant then holds
        // monostate.
        if constexpr (std::is_same_v<Alternative, std::monostate>) {
          return "root";
        } else {
          // Records are held by pointer, so the pointer is taken off first; otherwise the name
          // would keep its star.
          return type_name<std::remove_pointer_t<Alternative>>();
        }
      },
      event.node);
}

ast::Document parsed(const std::string& source) {
  return parse::parse_with_steps(source, Options{})
      .document;
}

// The slot walk offers every position and attribute slot, each with the kind that holds it,
// in the order the position passes have always used: tables with their rows and cells,
// figures with image and quote targets, lists, definitions, notes and marks, and an extension
// container's title left out.
TEST(WalkSlots, OfferEverySlotInThePassesOrder) {
  const std::string source =
      "# Head {#h .c}\n\n"
      "{.row}\n| *a* | [b](/u){k=v} |\n|---|---|\n| ^ | c |\n\n"
      "Caption: table *cap*\n\n"
      "![fig](f.png){.i}\n\nCaption: image figure\n\n"
      "> q {.x}\n\nCaption: quote figure\n\n"
      "- item [^n] and ^[inline note]\n  - nested `code`{.k}\n\n"
      ":: term *t*\n: def [s]{.s}\n\n"
      "[@key, p. 3; -@other] and {+ins+} {~a~>b~}\n\n"
      "::: note Title\nbody\n:::\n\n"
      "[^n]: note body *x*\n";
  ast::Document document = parsed(source);

  NamingRecorder named;
  MutableTreeWalk walk(document, FootnoteBodies::Included, kSlotWalkOptions);
  while (const MutableWalkEvent* event = walk.next()) {
    named.owner = owner_name(*event);
    // Both the Enter and the Exit of a container come through here, yet its slots are expected
    // once.
    visit_slots(*event, named);
  }
  // A node's own slots come before those of its children. Text and CriticSubstitute offer a
  // position but no attributes. The three "Caption:" lines show up as paragraphs with slots of
  // their own, after the table, the image and the quote.
  const std::vector<std::string> expected = {
      "Heading pos", "Heading attrs", "Text pos", "Tag pos", "Tag inline attrs", "Text pos",
      "Table pos", "Table attrs", "TableRow pos", "TableRow attrs", "TableCell pos",
      "TableCell attrs", "Emphasis pos", "Emphasis inline attrs", "Text pos", "TableCell pos",
      "TableCell attrs", "Link pos", "Link inline attrs", "Text pos", "TableRow pos",
      "TableRow attrs", "TableCell pos", "TableCell attrs", "TableCell pos", "TableCell attrs",
      "Text pos", "Paragraph pos", "Paragraph attrs", "Text pos", "Emphasis pos",
      "Emphasis inline attrs", "Text pos", "Image pos", "Image attrs", "Paragraph pos",
      "Paragraph attrs", "Text pos", "BlockQuote pos", "BlockQuote attrs", "Paragraph pos",
      "Paragraph attrs", "Text pos", "Paragraph pos", "Paragraph attrs", "Text pos", "List pos",
      "List attrs", "ListItem pos", "ListItem attrs", "Paragraph pos", "Paragraph attrs",
      "Text pos", "Footnote pos", "Footnote inline attrs", "Text pos", "Footnote pos",
      "Footnote inline attrs", "Text pos", "List pos", "List attrs", "ListItem pos",
      "ListItem attrs", "Paragraph pos", "Paragraph attrs", "Text pos", "Code pos",
      "Code inline attrs", "DefinitionList pos", "DefinitionList attrs", "DefinitionTerm pos",
      "DefinitionTerm attrs", "Text pos", "Emphasis pos", "Emphasis inline attrs", "Text pos",
      "DefinitionDef pos", "DefinitionDef attrs", "Paragraph pos", "Paragraph attrs", "Text pos",
      "Span pos", "Span inline attrs", "Text pos", "Paragraph pos", "Paragraph attrs", "Text pos",
      "Mention pos", "Mention inline attrs", "Text pos", "Mention pos", "Mention inline attrs",
      "Text pos", "CriticInsert pos", "CriticInsert inline attrs", "Text pos", "Text pos",
      "CriticSubstitute pos", "Text pos", "Text pos", "Admonition pos", "Admonition attrs",
      "Paragraph pos", "Paragraph attrs", "Text pos", "Paragraph pos", "Paragraph attrs",
      "Text pos", "Emphasis pos", "Emphasis inline attrs", "Text pos"};
  EXPECT_EQ(named.offered, expected);
}

// A table's and a figure's short caption come before the caption under
// `ShortCaptionOrder::BeforeCaption`, and after it by default.
TEST(WalkSlots, ShortCaptionOrder) {
  ast::Table table;
  table.caption = ast::InlineList{ast::InlineNode(ast::Text{"long", {}})};
  table.short_caption = ast::InlineList{ast::InlineNode(ast::Text{"short", {}})};
  ast::Figure figure;
  figure.caption = ast::InlineList{ast::InlineNode(ast::Text{"long", {}})};
  figure.short_caption = ast::InlineList{ast::InlineNode(ast::Text{"short", {}})};
  figure.target = ast::FigureTarget(ast::Image{});
  const ast::BlockList blocks{ast::BlockNode(table), ast::BlockNode(figure)};
  const auto captions = [&](WalkOptions options) {
    std::vector<ListTag> tags;
    TreeWalk walk(blocks, options);
    while (const WalkEvent* event = walk.next()) {
      // Root is the list the walk starts from, so it is dropped to leave the captions alone.
      if (event->step == Step::EnterList && event->tag != ListTag::Root) tags.push_back(event->tag);
    }
    return tags;
  };
  using enum ListTag;
  EXPECT_EQ(captions({}), (std::vector{Caption, ShortCaption, Caption, ShortCaption}));
  EXPECT_EQ(captions({.short_caption_order = ShortCaptionOrder::BeforeCaption}),
            (std::vector{ShortCaption, Caption, ShortCaption, Caption}));
}

}  // namespace
}  // namespace tovel::walk
