/*
 * Tests the read-only and the mutable tree walk by the events they give. Trees are built by hand,
 * the walk is drained with next(), and events become short strings, so that order, levels, owners
 * and list sizes compare as text. Further tests cover what the strings cannot show: closings that
 * match their openings, nodes changed or replaced during a walk, calls that throw when misplaced,
 * walks moved or running side by side, and very deep trees on a small stack. The last part checks
 * that direct_inline_lists agrees with the walk.
 */
#include "model/walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/panic.h"
#include "test_support.h"
#include "tree_builders.h"

namespace tovel::walk {
namespace {

using namespace ast;
using testing::blocks;
using testing::emphasis;
using testing::inlines;
using testing::paragraph;
using testing::quote;
using testing::text;

using Events = std::vector<std::string>;

// The table is indexed by the position of the alternative in the block variant, from Heading at 0
// to ThematicBreak at 22. A kind added to or moved within the variant needs the same change here,
// or the names after it shift.
std::string_view block_kind_name(const BlockNode& block) {
  // clang-format off
  static constexpr std::string_view kNames[] = {
      "Heading", "Paragraph", "CodeBlock", "List", "BlockQuote", "Table", "Admonition",
      "Directive", "Div", "Section", "LineBlock", "DefinitionList", "Figure", "FigureGroup",
      "AbbreviationDef", "LinkReferenceDefinition", "CitationDefinition", "RawBlock", "Comment",
      "BlockExtension", "ExtensionContainer", "Image", "ThematicBreak"};
  // clang-format on
  return kNames[block.index()];
}

// Same scheme as for blocks, but with the order of the inline variant, from Text at 0 to Comment
// at 30. Image and Comment are kinds of both variants and have different positions in each: Image
// is 21 among the blocks and 6 here.
std::string_view inline_kind_name(const InlineNode& node) {
  // clang-format off
  static constexpr std::string_view kNames[] = {
      "Text", "EscapedText", "SmartPunctuation", "Emphasis", "Code", "Link", "Image", "Span",
      "Ruby", "Math", "RawInline", "LiteralInline", "Symbol", "AutoLink", "CrossRef",
      "CaptionNumber", "Mention", "Tag", "CitationGroup", "InlineExtension", "Abbreviation",
      "Footnote", "NonBreakingSpace", "SoftBreak", "CellWrap", "HardBreak", "CriticInsert",
      "CriticDelete", "CriticSubstitute", "CriticComment", "Comment"};
  // clang-format on
  return kNames[node.index()];
}

// Uses the enumerator's value as the index, so the enumerators must count up from 0 without gaps,
// in this order. In the cases below the tags from ListItems on are seen on records such as
// "+ListItem ListItems"; those before it name lists.
std::string_view tag_name(ListTag tag) {
  // clang-format off
  static constexpr std::string_view kNames[] = {
      "Root", "Body", "FootnoteBody", "Children", "Title", "Caption", "ShortCaption",
      "CellBlocks", "Fallback", "RubyBase", "RubyAnnotation", "CitationPrefix", "CitationLocator",
      "CitationSuffix", "ExtensionContent", "NoteContent", "CriticOld", "CriticNew", "ListItems",
      "TableRows", "RowCells", "DefinitionItems", "ItemTerms", "ItemDefinitions", "FigureTarget",
      "RubyPairs", "CitationItems"};
  // clang-format on
  return kNames[static_cast<std::size_t>(tag)];
}

// A node's name: a text's value in quotes, the kind of any other node, or the record's type.
std::string node_name(const WalkEvent::NodeRef& node) {
  // Has an overload for each alternative of the node reference, so a new, unrelated record type
  // there stops the build until it gets a name here. The block and inline overloads read through
  // their pointer, which must not be null.
  struct Namer {
    std::string operator()(std::monostate) const { return "-"; }
    std::string operator()(const BlockNode* block) const {
      return std::string(block_kind_name(*block));
    }
    std::string operator()(const InlineNode* node) const {
      // The quotes keep a text apart from a kind: a text whose value is Link gives 'Link', while a
      // link node gives Link.
      if (const auto* text = std::get_if<Text>(node)) return "'" + text->value + "'";
      return std::string(inline_kind_name(*node));
    }
    std::string operator()(const ListItem*) const { return "ListItem"; }
    std::string operator()(const TableRow*) const { return "TableRow"; }
    std::string operator()(const TableCell*) const { return "TableCell"; }
    std::string operator()(const DefinitionItem*) const { return "DefinitionItem"; }
    std::string operator()(const DefinitionTerm*) const { return "DefinitionTerm"; }
    std::string operator()(const DefinitionDef*) const { return "DefinitionDef"; }
    std::string operator()(const FigureTarget*) const { return "FigureTarget"; }
    std::string operator()(const RubyPair*) const { return "RubyPair"; }
    std::string operator()(const Citation*) const { return "Citation"; }
  };
  return std::visit(Namer{}, node);
}

// One line per event:
//   "+Kind tag b.i"    Enter     "-Kind tag b.i"   Exit     "Kind tag b.i"   Leaf
//   "[tag Owner n b.i" EnterList "]tag" ExitList  "!tag n" PastCeiling
// where b.i are the block and inline levels and n the list's size.
std::string describe_walk_event(const WalkEvent& event) {
  const std::string levels =
      std::to_string(event.block_level) + "." + std::to_string(event.inline_level);
  const std::string tag(tag_name(event.tag));
  switch (event.step) {
    case Step::Enter:
      return "+" + node_name(event.node) + " " + tag + " " + levels;
    case Step::Exit:
      return "-" + node_name(event.node) + " " + tag + " " + levels;
    case Step::Leaf:
      return node_name(event.node) + " " + tag + " " + levels;
    case Step::EnterList:
      // The node of a list event is the list's owner, and the levels are those of the list's
      // elements. For "[Children ListItem 1 1.0" the item itself is at 0.0 and its one block at
      // 1.0.
      return "[" + tag + " " + node_name(event.node) + " " + std::to_string(event.list_size()) +
             " " + levels;
    case Step::ExitList:
      // Owner and levels are left out here, so these strings do not compare them for a closing
      // list. That it closes the right list is checked by expect_walk_balanced.
      return "]" + tag;
    case Step::PastCeiling:
      return "!" + tag + " " + std::to_string(event.list_size());
  }
  // Reached when step holds none of the six values above; without this line the function could end
  // without returning a string.
  return "?";
}

// Takes the walk by value, so that a case can hand over a temporary, and runs it until next()
// gives null.
Events walk_events_of(TreeWalk walk) {
  Events out;
  while (const WalkEvent* event = walk.next()) out.push_back(describe_walk_event(*event));
  return out;
}

// Every Enter is closed by the Exit of the same node, every EnterList by the ExitList of the
// same list, and the walk ends balanced.
void expect_walk_balanced(TreeWalk walk) {
  // Nodes and lists have a stack each. Nesting is therefore checked among nodes and among lists,
  // but not between a node and a list.
  std::vector<std::pair<Step, WalkEvent::NodeRef>> open;
  std::vector<const void*> open_lists;
  while (const WalkEvent* event = walk.next()) {
    // The event's list is a variant of spans with different element types, so it is reduced to the
    // address of its first element, which can be stored and compared as one type. An empty list
    // may give a null address, equal to that of another empty list.
    const auto list_data = [&] {
      return std::visit([](const auto& span) -> const void* { return span.data(); }, event->list);
    };
    switch (event->step) {
      case Step::Enter:
        open.emplace_back(Step::Enter, event->node);
        break;
      case Step::Exit:
        // This has to be an ASSERT, which leaves the function: back() and pop_back() on an empty
        // vector are undefined. ASSERT can be used here because the function returns void.
        ASSERT_FALSE(open.empty());
        EXPECT_EQ(open.back().second, event->node);
        open.pop_back();
        break;
      case Step::EnterList:
        open_lists.push_back(list_data());
        break;
      case Step::ExitList:
        ASSERT_FALSE(open_lists.empty());
        EXPECT_EQ(open_lists.back(), list_data());
        open_lists.pop_back();
        break;
      // These two events open nothing, so there is nothing to close for them later.
      case Step::Leaf:
      case Step::PastCeiling:
        break;
    }
  }
  EXPECT_TRUE(open.empty());
  EXPECT_TRUE(open_lists.empty());
}

// Builds one row of two cells with every part filled that the table cases look at. In the default
// order its texts are walked as cap, short, c1, b1, c2. The filter case changes the last cell and
// relies on there being at least one row with a cell.
Table small_table() {
  TableCell both;  // inlines and blocks: both are walked, inlines first
  both.children = inlines(text("c1"));
  both.blocks = blocks(paragraph("b1"));
  TableCell plain;
  plain.children = inlines(text("c2"));
  TableRow row;
  row.cells.push_back(std::move(both));
  row.cells.push_back(std::move(plain));
  Table table;
  table.caption = inlines(text("cap"));
  table.short_caption = inlines(text("short"));
  table.rows.push_back(std::move(row));
  return table;
}

// Wraps the given target in a figure. The captions are named "fig" and "sf", unlike the "cap" and
// "short" of small_table, so that the captions of a table target can be told from those of the
// figure around it.
Figure small_figure(FigureTarget target) {
  Figure figure;
  figure.target = std::move(target);
  figure.caption = inlines(text("fig"));
  figure.short_caption = inlines(text("sf"));
  // Were this block entered, a RawBlock event would turn up in the figure cases and break their
  // expected lists.
  figure.rendered = RawBlock{.format = "html", .content = "<svg/>"};  // never walked
  return figure;
}

// One row of the table-driven test. The run function builds its own tree and walks it before it
// returns; the events are plain strings, so the tree may be a local that ends with the function.
struct WalkCase {
  const char* name;
  std::function<Events()> run;
  Events expected;
};

// The vector is built at the first call and kept for the whole run of the program. It is not
// deleted on purpose of the pointer form, so no destructor runs for it at exit.
const std::vector<WalkCase>& walk_cases() {
  static const auto* cases = new std::vector<WalkCase>{
      {"body then footnote bodies in label order, leaves and empty lists",
       [] {
         // The body "b" is put in before "a", yet the empty body of "a" is expected first, as
         // "[FootnoteBody - 0 0.0", and then that of "b" with its one block. The paragraph without
         // inlines still opens and closes a list of size 0.
         Document document;
         document.children = blocks(paragraph(inlines()), BlockNode(ThematicBreak{}));
         document.footnotes["b"] = blocks(BlockNode(CodeBlock{.content = "x"}));
         document.footnotes["a"] = blocks();
         return walk_events_of(TreeWalk(document, FootnoteBodies::Included));
       },
       {"[Body - 2 0.0", "+Paragraph Body 0.0", "[Children Paragraph 0 0.0", "]Children",
        "-Paragraph Body 0.0", "ThematicBreak Body 0.0", "]Body", "[FootnoteBody - 0 0.0",
        "]FootnoteBody", "[FootnoteBody - 1 0.0", "CodeBlock FootnoteBody 0.0", "]FootnoteBody"}},
      {"footnote bodies left out",
       [] {
         // The document does hold a footnote, so the missing FootnoteBody events come from
         // Excluded and not from an empty map.
         Document document;
         document.children = blocks(BlockNode(ThematicBreak{}));
         document.footnotes["a"] = blocks(paragraph("x"));
         return walk_events_of(TreeWalk(document, FootnoteBodies::Excluded));
       },
       {"[Body - 1 0.0", "ThematicBreak Body 0.0", "]Body"}},
      {"list items, block quote, heading: blocks one level down, inlines from 0",
       [] {
         // The list and its items are at block level 0, the first item's blocks at 1 and the
         // quote's at 2. The heading's inline list keeps 2.0, because an inline list held by a
         // block raises neither level. The second item is empty but still opens and closes a child
         // list.
         List list;
         list.items.push_back(ListItem{.children = blocks(quote(blocks(testing::heading("h"))))});
         list.items.push_back(ListItem{});
         return walk_events_of(TreeWalk(blocks(list)));
       },
       {"[Root - 1 0.0",
        "+List Root 0.0",
        "+ListItem ListItems 0.0",
        "[Children ListItem 1 1.0",
        "+BlockQuote Children 1.0",
        "[Children BlockQuote 1 2.0",
        "+Heading Children 2.0",
        "[Children Heading 1 2.0",
        "'h' Children 2.0",
        "]Children",
        "-Heading Children 2.0",
        "]Children",
        "-BlockQuote Children 1.0",
        "]Children",
        "-ListItem ListItems 0.0",
        "+ListItem ListItems 0.0",
        "[Children ListItem 0 1.0",
        "]Children",
        "-ListItem ListItems 0.0",
        "-List Root 0.0",
        "]Root"}},
      {"table: captions, then rows of cells with inlines then blocks",
       [] { return walk_events_of(TreeWalk(blocks(small_table()))); },
       {"[Root - 1 0.0",
        "+Table Root 0.0",
        "[Caption Table 1 0.0",
        "'cap' Caption 0.0",
        "]Caption",
        "[ShortCaption Table 1 0.0",
        "'short' ShortCaption 0.0",
        "]ShortCaption",
        "+TableRow TableRows 0.0",
        "+TableCell RowCells 0.0",
        "[Children TableCell 1 0.0",
        "'c1' Children 0.0",
        "]Children",
        "[CellBlocks TableCell 1 1.0",
        "+Paragraph CellBlocks 1.0",
        "[Children Paragraph 1 1.0",
        "'b1' Children 1.0",
        "]Children",
        "-Paragraph CellBlocks 1.0",
        "]CellBlocks",
        "-TableCell RowCells 0.0",
        "+TableCell RowCells 0.0",
        "[Children TableCell 1 0.0",
        "'c2' Children 0.0",
        "]Children",
        "-TableCell RowCells 0.0",
        "-TableRow TableRows 0.0",
        "-Table Root 0.0",
        "]Root"}},
      {"admonition, directive and extension container: title then children",
       [] {
         // Titles are inline lists and stay at the container's own 0.0, while the block children
         // are one level down at 1.0. The admonition and the directive show that a child list
         // without blocks is still opened and closed.
         return walk_events_of(TreeWalk(
             blocks(Admonition{.kind = "note", .title = inlines(text("t1")), .children = blocks()},
                    Directive{.kind = "toc"},
                    ExtensionContainer{.kind = "tovel-tabs",
                                       .title = inlines(text("t3")),
                                       .children = blocks(BlockNode(ThematicBreak{}))})));
       },
       {"[Root - 3 0.0",
        "+Admonition Root 0.0",
        "[Title Admonition 1 0.0",
        "'t1' Title 0.0",
        "]Title",
        "[Children Admonition 0 1.0",
        "]Children",
        "-Admonition Root 0.0",
        "+Directive Root 0.0",
        "[Children Directive 0 1.0",
        "]Children",
        "-Directive Root 0.0",
        "+ExtensionContainer Root 0.0",
        "[Title ExtensionContainer 1 0.0",
        "'t3' Title 0.0",
        "]Title",
        "[Children ExtensionContainer 1 1.0",
        "ThematicBreak Children 1.0",
        "]Children",
        "-ExtensionContainer Root 0.0",
        "]Root"}},
      {"extension container with its title after its children",
       [] {
         // Only the place of the title changes: it now follows the children, still at 0.0, while
         // the children stay at 1.0.
         return walk_events_of(
             TreeWalk(blocks(ExtensionContainer{.kind = "tovel-tabs",
                                                .title = inlines(text("t")),
                                                .children = blocks(BlockNode(ThematicBreak{}))}),
                      {.container_title_order = ContainerTitleOrder::AfterChildren}));
       },
       {"[Root - 1 0.0", "+ExtensionContainer Root 0.0", "[Children ExtensionContainer 1 1.0",
        "ThematicBreak Children 1.0", "]Children", "[Title ExtensionContainer 1 0.0",
        "'t' Title 0.0", "]Title", "-ExtensionContainer Root 0.0", "]Root"}},
      {"div, section, line block, figure group, citation definition, block extension",
       [] {
         // The walk is told to start at block level 5, so levels count from there: the div's
         // children are at 6, the section's at 7 and the line block's empty list at 8. The
         // fallback is a single block but is walked as a list of size 1, one level down. A figure
         // group's caption comes after its panels by default, at the level of the group.
         BlockExtension extension{.name = "x"};
         extension.fallback = paragraph("fb");
         return walk_events_of(
             TreeWalk(blocks(Div{.children = blocks(Section{.children = blocks(LineBlock{})})},
                             FigureGroup{.children = blocks(BlockNode(Image{.src = "p"})),
                                         .caption = inlines(text("g"))},
                             CitationDefinition{.key = "k", .children = inlines(text("cd"))},
                             std::move(extension)),
                      {}, {.block = 5}));
       },
       {"[Root - 4 5.0",
        "+Div Root 5.0",
        "[Children Div 1 6.0",
        "+Section Children 6.0",
        "[Children Section 1 7.0",
        "+LineBlock Children 7.0",
        "[Children LineBlock 0 8.0",
        "]Children",
        "-LineBlock Children 7.0",
        "]Children",
        "-Section Children 6.0",
        "]Children",
        "-Div Root 5.0",
        "+FigureGroup Root 5.0",
        "[Children FigureGroup 1 6.0",
        "Image Children 6.0",
        "]Children",
        "[Caption FigureGroup 1 5.0",
        "'g' Caption 5.0",
        "]Caption",
        "-FigureGroup Root 5.0",
        "+CitationDefinition Root 5.0",
        "[Children CitationDefinition 1 5.0",
        "'cd' Children 5.0",
        "]Children",
        "-CitationDefinition Root 5.0",
        "+BlockExtension Root 5.0",
        "[Fallback BlockExtension 1 6.0",
        "+Paragraph Fallback 6.0",
        "[Children Paragraph 1 6.0",
        "'fb' Children 6.0",
        "]Children",
        "-Paragraph Fallback 6.0",
        "]Fallback",
        "-BlockExtension Root 5.0",
        "]Root"}},
      {"definition list: per item its terms, then its definitions",
       [] {
         // Items, terms and definitions are records: they give an Enter and an Exit under their
         // own tags, but the vectors that hold them give no list events. The block level rises
         // just once, from 0 to 1, at the blocks of the definition.
         DefinitionItem item;
         item.terms.push_back(DefinitionTerm{.children = inlines(text("t1"))});
         item.terms.push_back(DefinitionTerm{.children = inlines(text("t2"))});
         item.definitions.push_back(DefinitionDef{.children = blocks(paragraph("d"))});
         DefinitionList list;
         list.items.push_back(std::move(item));
         return walk_events_of(TreeWalk(blocks(std::move(list))));
       },
       {"[Root - 1 0.0",
        "+DefinitionList Root 0.0",
        "+DefinitionItem DefinitionItems 0.0",
        "+DefinitionTerm ItemTerms 0.0",
        "[Children DefinitionTerm 1 0.0",
        "'t1' Children 0.0",
        "]Children",
        "-DefinitionTerm ItemTerms 0.0",
        "+DefinitionTerm ItemTerms 0.0",
        "[Children DefinitionTerm 1 0.0",
        "'t2' Children 0.0",
        "]Children",
        "-DefinitionTerm ItemTerms 0.0",
        "+DefinitionDef ItemDefinitions 0.0",
        "[Children DefinitionDef 1 1.0",
        "+Paragraph Children 1.0",
        "[Children Paragraph 1 1.0",
        "'d' Children 1.0",
        "]Children",
        "-Paragraph Children 1.0",
        "]Children",
        "-DefinitionDef ItemDefinitions 0.0",
        "-DefinitionItem DefinitionItems 0.0",
        "-DefinitionList Root 0.0",
        "]Root"}},
      {"figure: the target (a quote), then its captions; the rendered block never",
       [] {
         // The quote is not announced as a BlockQuote here. The target is a FigureTarget record,
         // and the quote's child list is given with that record as its owner, one block level
         // down.
         return walk_events_of(TreeWalk(blocks(small_figure(BlockQuote{.children = blocks()}))));
       },
       {"[Root - 1 0.0", "+Figure Root 0.0", "+FigureTarget FigureTarget 0.0",
        "[Children FigureTarget 0 1.0", "]Children", "-FigureTarget FigureTarget 0.0",
        "[Caption Figure 1 0.0", "'fig' Caption 0.0", "]Caption", "[ShortCaption Figure 1 0.0",
        "'sf' ShortCaption 0.0", "]ShortCaption", "-Figure Root 0.0", "]Root"}},
      {"figure with its captions first; a table target has the parts of a table",
       [] {
         // The table target gives no Table event; its caption and its row come straight inside the
         // FigureTarget record. The row has no cells, so its Exit follows its Enter at once. With
         // this order the figure's own two captions come before the target.
         Table table;
         table.caption = inlines(text("tc"));
         table.rows.push_back(TableRow{});
         return walk_events_of(TreeWalk(blocks(small_figure(std::move(table))),
                                        {.figure_order = FigureOrder::CaptionsThenTarget}));
       },
       {"[Root - 1 0.0", "+Figure Root 0.0", "[Caption Figure 1 0.0", "'fig' Caption 0.0",
        "]Caption", "[ShortCaption Figure 1 0.0", "'sf' ShortCaption 0.0", "]ShortCaption",
        "+FigureTarget FigureTarget 0.0", "[Caption FigureTarget 1 0.0", "'tc' Caption 0.0",
        "]Caption", "+TableRow TableRows 0.0", "-TableRow TableRows 0.0",
        "-FigureTarget FigureTarget 0.0", "-Figure Root 0.0", "]Root"}},
      {"figure targets without parts: image, code block; a paragraph target's inlines",
       [] {
         // An image and a code block have no lists to walk, so the target's Exit comes right after
         // its Enter.
         Events out = walk_events_of(TreeWalk(
             blocks(small_figure(Image{.src = "i"}), small_figure(CodeBlock{.content = "c"}))));
         Events paragraph_target = walk_events_of(
             TreeWalk(blocks(small_figure(Paragraph{.children = inlines(text("p"))}))));
         // Keeps the first seven events, from the root list to the Exit of the target. The
         // captions after that repeat what the two figures before have shown.
         out.insert(out.end(), paragraph_target.begin(), paragraph_target.begin() + 7);
         return out;
       },
       {"[Root - 2 0.0", "+Figure Root 0.0", "+FigureTarget FigureTarget 0.0",
        "-FigureTarget FigureTarget 0.0", "[Caption Figure 1 0.0", "'fig' Caption 0.0", "]Caption",
        "[ShortCaption Figure 1 0.0", "'sf' ShortCaption 0.0", "]ShortCaption", "-Figure Root 0.0",
        "+Figure Root 0.0", "+FigureTarget FigureTarget 0.0", "-FigureTarget FigureTarget 0.0",
        "[Caption Figure 1 0.0", "'fig' Caption 0.0", "]Caption", "[ShortCaption Figure 1 0.0",
        "'sf' ShortCaption 0.0", "]ShortCaption", "-Figure Root 0.0", "]Root",
        // The paragraph target:
        "[Root - 1 0.0", "+Figure Root 0.0", "+FigureTarget FigureTarget 0.0",
        "[Children FigureTarget 1 0.0", "'p' Children 0.0", "]Children",
        "-FigureTarget FigureTarget 0.0"}},
      {"inline containers: each child list one inline level down",
       [] {
         // A footnote with just a label has no note content and opens no list, while the
         // CriticDelete with an empty list opens one of size 0. The link sits inside the emphasis,
         // so its text is at inline level 2. The old and new texts of the substitution are
         // siblings, both at level 1.
         return walk_events_of(TreeWalk(inlines(
             emphasis(inlines(Link{.href = "#", .children = inlines(text("l"))})),
             Span{.children = inlines(InlineNode(SoftBreak{}))},
             InlineExtension{.name = "x", .content = inlines(text("x"))}, Footnote{.label = "n"},
             Footnote{.inline_ = inlines(text("note"))},
             CriticInsert{.children = inlines(text("i"))}, CriticDelete{.children = inlines()},
             CriticSubstitute{.old = inlines(text("o")), .new_ = inlines(text("n"))})));
       },
       {"[Root - 8 0.0",
        "+Emphasis Root 0.0",
        "[Children Emphasis 1 0.1",
        "+Link Children 0.1",
        "[Children Link 1 0.2",
        "'l' Children 0.2",
        "]Children",
        "-Link Children 0.1",
        "]Children",
        "-Emphasis Root 0.0",
        "+Span Root 0.0",
        "[Children Span 1 0.1",
        "SoftBreak Children 0.1",
        "]Children",
        "-Span Root 0.0",
        "+InlineExtension Root 0.0",
        "[ExtensionContent InlineExtension 1 0.1",
        "'x' ExtensionContent 0.1",
        "]ExtensionContent",
        "-InlineExtension Root 0.0",
        "+Footnote Root 0.0",
        "-Footnote Root 0.0",
        "+Footnote Root 0.0",
        "[NoteContent Footnote 1 0.1",
        "'note' NoteContent 0.1",
        "]NoteContent",
        "-Footnote Root 0.0",
        "+CriticInsert Root 0.0",
        "[Children CriticInsert 1 0.1",
        "'i' Children 0.1",
        "]Children",
        "-CriticInsert Root 0.0",
        "+CriticDelete Root 0.0",
        "[Children CriticDelete 0 0.1",
        "]Children",
        "-CriticDelete Root 0.0",
        "+CriticSubstitute Root 0.0",
        "[CriticOld CriticSubstitute 1 0.1",
        "'o' CriticOld 0.1",
        "]CriticOld",
        "[CriticNew CriticSubstitute 1 0.1",
        "'n' CriticNew 0.1",
        "]CriticNew",
        "-CriticSubstitute Root 0.0",
        "]Root"}},
      {"ruby pairs and citations are records at the node's level; their lists one deeper",
       [] {
         // Starting at 3.7 shows both counters at once. The block level stays 3 throughout, the
         // pairs and citations share inline level 7 with their node, and the lists inside them are
         // at 8.
         Ruby ruby;
         ruby.pairs.push_back(RubyPair{.base = inlines(text("b")), .annotation = inlines()});
         CitationGroup group;
         group.items.push_back(
             Citation{.key = "a", .prefix = inlines(text("p")), .suffix = inlines(text("s"))});
         // A part of a citation that is not set gives no event at all: here the locator alone is
         // walked. A ruby pair differs, since its empty annotation above is still opened, as
         // "[RubyAnnotation RubyPair 0 3.8".
         group.items.push_back(Citation{.key = "b", .locator = inlines(text("l"))});
         return walk_events_of(
             TreeWalk(inlines(std::move(ruby), std::move(group)), {}, {.block = 3, .inline_ = 7}));
       },
       {"[Root - 2 3.7",
        "+Ruby Root 3.7",
        "+RubyPair RubyPairs 3.7",
        "[RubyBase RubyPair 1 3.8",
        "'b' RubyBase 3.8",
        "]RubyBase",
        "[RubyAnnotation RubyPair 0 3.8",
        "]RubyAnnotation",
        "-RubyPair RubyPairs 3.7",
        "-Ruby Root 3.7",
        "+CitationGroup Root 3.7",
        "+Citation CitationItems 3.7",
        "[CitationPrefix Citation 1 3.8",
        "'p' CitationPrefix 3.8",
        "]CitationPrefix",
        "[CitationSuffix Citation 1 3.8",
        "'s' CitationSuffix 3.8",
        "]CitationSuffix",
        "-Citation CitationItems 3.7",
        "+Citation CitationItems 3.7",
        "[CitationLocator Citation 1 3.8",
        "'l' CitationLocator 3.8",
        "]CitationLocator",
        "-Citation CitationItems 3.7",
        "-CitationGroup Root 3.7",
        "]Root"}},
      {"a filter leaves out named parts and whole kinds; a kind left out keeps Enter and Exit",
       [] {
         // Static, because the walk options take the filter's address and it must still exist
         // while the walk runs. With tags given, leave_out drops just those lists of the type;
         // without tags, as for Emphasis, it drops whatever the node holds.
         static constexpr WalkFilter kFilter =
             WalkFilter{}
                 .leave_out<Table>({ListTag::Caption, ListTag::ShortCaption})
                 .leave_out<TableCell>({ListTag::CellBlocks})
                 .leave_out<Emphasis>();
         Table table = small_table();
         // The emphasis replaces the text "c2", so that the second cell holds a node whose kind is
         // left out. Its "e" must be missing from the events, while its Enter and Exit remain.
         table.rows[0].cells.back().children = inlines(emphasis(inlines(text("e"))));
         return walk_events_of(TreeWalk(blocks(std::move(table)), {.filter = &kFilter}));
       },
       {"[Root - 1 0.0", "+Table Root 0.0", "+TableRow TableRows 0.0", "+TableCell RowCells 0.0",
        "[Children TableCell 1 0.0", "'c1' Children 0.0", "]Children", "-TableCell RowCells 0.0",
        "+TableCell RowCells 0.0", "[Children TableCell 1 0.0", "+Emphasis Children 0.0",
        "-Emphasis Children 0.0", "]Children", "-TableCell RowCells 0.0",
        "-TableRow TableRows 0.0", "-Table Root 0.0", "]Root"}},
      {"a walk of blocks alone; a group's caption before its panels",
       [] {
         // Leaving out inlines drops the group's caption and the paragraph's text, but the
         // paragraph itself keeps its Enter and Exit.
         static constexpr WalkFilter kBlocksOnly = WalkFilter{}.leave_out_inlines();
         FigureGroup group;
         group.children = blocks(quote(blocks(paragraph("p"))));
         group.caption = inlines(text("g"));
         Events out = walk_events_of(TreeWalk(blocks(group), {.filter = &kBlocksOnly}));
         // The group is copied into the block list both times, so the same group can be walked
         // again with another order.
         const Events captioned = walk_events_of(
             TreeWalk(blocks(group), {.group_caption_order = GroupCaptionOrder::BeforePanels}));
         // Five events reach from the root list to the end of the caption, which is enough to show
         // that it comes before the panels.
         out.insert(out.end(), captioned.begin(), captioned.begin() + 5);
         return out;
       },
       {"[Root - 1 0.0", "+FigureGroup Root 0.0", "[Children FigureGroup 1 1.0",
        "+BlockQuote Children 1.0", "[Children BlockQuote 1 2.0", "+Paragraph Children 2.0",
        "-Paragraph Children 2.0", "]Children", "-BlockQuote Children 1.0", "]Children",
        "-FigureGroup Root 0.0", "]Root",
        // With the caption first:
        "[Root - 1 0.0", "+FigureGroup Root 0.0", "[Caption FigureGroup 1 0.0",
        "'g' Caption 0.0", "]Caption"}},
  };
  return *cases;
}

TEST(TreeWalk, EventsForEveryContainerKindInOrderWithLevels) {
  // EXPECT lets the remaining cases run after one has failed, and the name tells which one it was.
  for (const WalkCase& c : walk_cases()) EXPECT_EQ(c.run(), c.expected) << c.name;
}

TEST(TreeWalk, EveryLeafKindGivesOneLeafEvent) {
  BlockList leaves = blocks(BlockNode(CodeBlock{}), BlockNode(AbbreviationDef{}),
                            BlockNode(LinkReferenceDefinition{}), BlockNode(RawBlock{}),
                            BlockNode(Comment{}), BlockNode(Image{}), BlockNode(ThematicBreak{}));
  const Events block_events = walk_events_of(TreeWalk(leaves));
  // One event per leaf, plus the EnterList and ExitList of the root: the 7 block leaves give 9
  // events, and the 21 inline leaves below give 23.
  EXPECT_EQ(block_events.size(), leaves.size() + 2);
  InlineList inline_leaves =
      inlines(text("t"), EscapedText{}, SmartPunctuation{}, Code{}, Image{}, Math{}, RawInline{},
              LiteralInline{}, Symbol{}, AutoLink{}, CrossRef{}, CaptionNumber{}, Mention{}, Tag{},
              Abbreviation{}, NonBreakingSpace{}, SoftBreak{}, CellWrap{}, HardBreak{},
              CriticComment{}, Comment{});
  const Events inline_events = walk_events_of(TreeWalk(inline_leaves));
  EXPECT_EQ(inline_events.size(), inline_leaves.size() + 2);
  // Skips the first and last event, which belong to the root list; a '+' in between would mean
  // that a leaf was entered. Writing i + 1 < size() rather than i < size() - 1 avoids the wrap of
  // the unsigned size at 0.
  for (std::size_t i = 1; i + 1 < inline_events.size(); ++i) {
    EXPECT_NE(inline_events[i][0], '+') << inline_events[i];
  }
}

TEST(TreeWalk, SkipChildrenGoesStraightToTheExitAndOnlyAfterAnOpeningEvent) {
  Document document;
  document.children = blocks(quote(blocks(paragraph("inner"))), paragraph("after"));
  TreeWalk walk(document, FootnoteBodies::Excluded);
  Events seen;
  while (const WalkEvent* event = walk.next()) {
    seen.push_back(describe_walk_event(*event));
    // Skip the quote's children (after Enter) and the second paragraph's list (after
    // EnterList).
    if (event->block_as<BlockQuote>() && event->step == Step::Enter) walk.skip_children();
    // The quote's list has the tag Children as well, but it does not get here: the skip at the
    // quote's Enter passes over the whole list.
    if (event->step == Step::EnterList && event->tag == ListTag::Children) walk.skip_children();
  }
  // The two skips look different. After Enter the quote's list is not opened at all and its Exit
  // is next. After EnterList the paragraph's list is still closed by "]Children", with its text
  // left out. Both times the walk then goes on with what follows.
  EXPECT_EQ(seen, (Events{"[Body - 2 0.0", "+BlockQuote Body 0.0", "-BlockQuote Body 0.0",
                          "+Paragraph Body 0.0", "[Children Paragraph 1 0.0", "]Children",
                          "-Paragraph Body 0.0", "]Body"}));

  const InlineList one_text = inlines(text("x"));
  TreeWalk leaf_walk(one_text);
  leaf_walk.next();  // EnterList: skippable
  leaf_walk.next();  // a Leaf: not
  // A leaf has nothing below it to skip, and the call answers this with an EngineDefect instead of
  // doing nothing.
  EXPECT_THROW(leaf_walk.skip_children(), EngineDefect);
}

TEST(TreeWalk, CeilingReportsEachListPastItOnceAndDoesNotDescend) {
  // Inline levels 0, 1, 2 with a ceiling of 1: the list at level 2 is reported, empty or not.
  InlineList deep = inlines(emphasis(inlines(emphasis(inlines(text("x"))), emphasis(inlines()))));
  // Level 1 is still walked, as the ceiling is the deepest level allowed. A list at level 2 gives
  // its EnterList, then PastCeiling with the list's size in place of its nodes, then its ExitList.
  EXPECT_EQ(walk_events_of(TreeWalk(deep, {.ceiling = 1})),
            (Events{"[Root - 1 0.0", "+Emphasis Root 0.0", "[Children Emphasis 2 0.1",
                    "+Emphasis Children 0.1", "[Children Emphasis 1 0.2", "!Children 1",
                    "]Children", "-Emphasis Children 0.1", "+Emphasis Children 0.1",
                    "[Children Emphasis 0 0.2", "!Children 0", "]Children",
                    "-Emphasis Children 0.1", "]Children", "-Emphasis Root 0.0", "]Root"}));

  // Blocks: the ceiling is tested on block levels; an inline list held by a block at the
  // ceiling starts again at inline level 0.
  BlockList nested = blocks(quote(blocks(quote(blocks(paragraph("p"))))));
  // The outer quote's blocks are at level 1 and are walked; the inner quote's are at 2, so the
  // paragraph in them is reported as "!Children 1" and does not appear itself.
  EXPECT_EQ(
      walk_events_of(TreeWalk(nested, {.ceiling = 1})),
      (Events{"[Root - 1 0.0", "+BlockQuote Root 0.0", "[Children BlockQuote 1 1.0",
              "+BlockQuote Children 1.0", "[Children BlockQuote 1 2.0", "!Children 1", "]Children",
              "-BlockQuote Children 1.0", "]Children", "-BlockQuote Root 0.0", "]Root"}));
  // Event 4 is the paragraph's own list, after the root list, the quote, the quote's list and the
  // paragraph. Its levels read 1.0: the block level stands at the ceiling, while the inline level
  // is still 0.
  EXPECT_EQ(walk_events_of(TreeWalk(blocks(quote(blocks(paragraph("p")))), {.ceiling = 1}))[4],
            "[Children Paragraph 1 1.0");

  // A list the walk starts from is tested too.
  EXPECT_EQ(walk_events_of(TreeWalk(inlines(text("x")), {.ceiling = 432}, {.inline_ = 433})),
            (Events{"[Root - 1 0.433", "!Root 1", "]Root"}));
  // The same list one level higher is walked as usual, which fixes the boundary: 432 is within a
  // ceiling of 432, and 433 is past it.
  EXPECT_EQ(walk_events_of(TreeWalk(inlines(text("x")), {.ceiling = 432}, {.inline_ = 432})),
            (Events{"[Root - 1 0.432", "'x' Root 0.432", "]Root"}));

  // Skipping a list past the ceiling leaves out its report as well.
  const InlineList one_text = inlines(text("x"));
  TreeWalk walk(one_text, {.ceiling = 0}, {.inline_ = 1});
  ASSERT_EQ(walk.next()->step, Step::EnterList);
  // Without this call the next event would be PastCeiling, as in the cases above. With it the walk
  // goes from the EnterList straight to the ExitList and then ends.
  walk.skip_children();
  EXPECT_EQ(walk.next()->step, Step::ExitList);
  EXPECT_FALSE(walk.next());
}

TEST(MutableTreeWalk, HandsOutTheTreesOwnNodesForChange) {
  Document document;
  document.children = blocks(paragraph(inlines(Footnote{.label = "a"}, text("t"))));
  document.footnotes["a"] = blocks(paragraph(inlines(Footnote{.label = "b"})));
  std::uint64_t number = 0;
  MutableTreeWalk walk(document, FootnoteBodies::Included);
  while (const MutableWalkEvent* event = walk.next()) {
    // A footnote gives both an Enter and an Exit. Without the test on the step it would be counted
    // twice, and the note in the body would end with number 2 instead of 1.
    if (Footnote* note = event->inline_as<Footnote>(); note && event->step == Step::Enter) {
      note->number = ++number;
    }
    // In this tree the lists tagged Children are the inline lists of the two paragraphs, so
    // inlines() fits them. At EnterList the nodes of the list are still ahead of the walk, and
    // they can be changed in place.
    if (event->step == Step::EnterList && event->tag == ListTag::Children) {
      for (InlineNode& node : event->inlines()) {
        if (Text* text = std::get_if<Text>(&node)) text->value = "changed";
      }
    }
  }
  const auto& body = std::get<Paragraph>(document.children[0]).children;
  EXPECT_EQ(std::get<Footnote>(body[0]).number, 1u);
  EXPECT_EQ(std::get<Text>(body[1]).value, "changed");
  const auto& note = std::get<Paragraph>(document.footnotes["a"][0]).children;
  // The note inside the footnote body gets 2, because the walk comes to the bodies after the
  // document's own blocks.
  EXPECT_EQ(std::get<Footnote>(note[0]).number, 2u);
}

// The rebuilding points: a node replaced at its Leaf, its Exit, or its Enter with skip_children;
// child lists replaced at the owner's Exit, a list grown at its ExitList, and lists changed at
// an Enter and read again. What is put in place is not walked, except after reread_entered.
TEST(MutableTreeWalk, RebuildsTheTreeWhereTheWalkNoLongerReadsIt) {
  Document document;
  InlineExtension mark{.name = "mark", .content = inlines(text("gone"))};
  document.children = blocks(
      paragraph(inlines(text("a"), emphasis(inlines(text("b"), text("c"))), std::move(mark))),
      quote(blocks(paragraph("q"))),
      paragraph(inlines(Span{.children = inlines(text("old"))})));
  document.footnotes["n"] = blocks(paragraph("f"));
  Events seen;
  MutableTreeWalk walk(document, FootnoteBodies::Included);
  while (const MutableWalkEvent* event = walk.next()) {
    // The Exit is excluded because of the mark: by then its slot holds a text, which would be
    // recorded as if the walk had visited it.
    if (const InlineNode* node = event->inline_node(); node && event->step != Step::Exit) {
      if (const auto* text = std::get_if<Text>(node)) seen.push_back(text->value);
    }
    InlineNode* node = event->inline_node();
    switch (event->step) {
      // Inside this branch the name text is the pointer to the node and hides the helper of that
      // name, so the new child is spelled out as ast::Text. The "A" must not appear in seen.
      case Step::Leaf:
        // "a" becomes an emphasis, which the walk does not enter.
        if (Text* text = event->inline_as<Text>(); text && text->value == "a") {
          *node = emphasis(inlines(ast::Text{.value = "A"}));
        }
        break;
      case Step::Enter:
        if (event->inline_as<InlineExtension>()) {
          // The assignment below destroys the extension together with its content, so the walk
          // must not go on into that list; "gone" is absent from seen for this reason. The Exit
          // still comes, and finds the new text in the same slot.
          walk.skip_children();
          *node = ast::Text{.value = "mark"};
        } else if (Span* span = event->inline_as<Span>()) {
          span->children = inlines(text("new"), text("er"));
          // Makes the walk take the span's list as it is now. That is why "new" and "er" are in
          // seen and "old" is not.
          walk.reread_entered();
        }
        break;
      case Step::Exit:
        if (Emphasis* emph = event->inline_as<Emphasis>()) {
          // The emphasis has been walked by now, so "b" and "c" are in seen while "bc" is not. The
          // emphasis put in for "a" got no Exit of its own and so keeps its "A".
          emph->children = inlines(text("bc"));
        } else if (event->inline_as<Text>()) {
          seen.push_back("exit of the replaced mark");
        } else if (event->block_as<BlockQuote>()) {
          *event->block() = paragraph("was a quote");
        }
        break;
      case Step::ExitList:
        // Growing a list at its ExitList moves its nodes; the walk has left it.
        if (InlineList* children = event->inline_vector();
            children && event->block_as<Paragraph>()) {
          // The owner test limits the growth to lists held directly by a paragraph; those of the
          // emphasis and the span keep their size. None of the added "+" texts may show up in
          // seen.
          for (int i = 0; i < 64; ++i) children->push_back(text("+"));
        }
        break;
      default:
        break;
    }
  }
  EXPECT_EQ(seen, (Events{"a", "b", "c", "exit of the replaced mark", "q", "new", "er", "f"}));
  const auto& first = std::get<Paragraph>(document.children[0]).children;
  // The three nodes are the emphasis put in for "a", the original emphasis and the text put in for
  // the mark, followed by the 64 added at the ExitList. ASSERT is needed, since the lines below
  // index into the list.
  ASSERT_EQ(first.size(), 3u + 64u);
  EXPECT_EQ(std::get<Text>(std::get<Emphasis>(first[0]).children[0]).value, "A");
  EXPECT_EQ(std::get<Text>(std::get<Emphasis>(first[1]).children[0]).value, "bc");
  EXPECT_EQ(std::get<Text>(first[2]).value, "mark");
  EXPECT_EQ(std::get<Text>(std::get<Paragraph>(document.children[1]).children[0]).value,
            "was a quote");
  EXPECT_EQ(std::get<Paragraph>(document.footnotes["n"][0]).children.size(), 1u + 64u);

  // reread_entered belongs right after an Enter, as skip_children does.
  InlineList list = inlines(text("x"));
  MutableTreeWalk misuse(list);
  misuse.next();  // EnterList
  // An EnterList is enough for skip_children but not for reread_entered, which asks for the Enter
  // of a node.
  EXPECT_THROW(misuse.reread_entered(), EngineDefect);
}

TEST(TreeWalk, EventsNestForAMixedDocument) {
  Document document;
  // The same table stands once as a block and once as a figure's target, so its rows and captions
  // nest both under a Table and under a FigureTarget.
  document.children = blocks(small_table(), small_figure(small_table()), paragraph("x"));
  document.footnotes["n"] = blocks(quote(blocks(paragraph(inlines(emphasis(inlines()))))));
  expect_walk_balanced(TreeWalk(document, FootnoteBodies::Included));
}

// The mutable walk writes events of its own; they say what the read-only walk's say, also after
// the walk is moved partway (its events then land in the new walk). Walks started while another
// runs, and walks that end out of order, each keep their own frames.
TEST(MutableTreeWalk, GivesTheReadOnlyWalksEventsAlsoWhenMovedOrNested) {
  Document document;
  document.children = blocks(small_table(), small_figure(small_table()),
                             paragraph(inlines(text("a"), emphasis(inlines(text("b"))))));
  document.footnotes["n"] = blocks(quote(blocks(paragraph(inlines(emphasis(inlines()))))));
  const Events expected = walk_events_of(TreeWalk(document, FootnoteBodies::Included));
  // Makes sure that half the events is at least 10, so the move below happens well inside the walk
  // and not at its start.
  ASSERT_GT(expected.size(), 20u);
  const auto describe = [](const MutableWalkEvent& event) {
    WalkEvent read_only{.step = event.step,
                        .tag = event.tag,
                        .block_level = event.block_level,
                        .inline_level = event.inline_level};
    // Copies the event into a read-only one, so that both walks are described by the same
    // function. The pointer to a node gains a const in the assignment, and an empty reference
    // stays empty.
    std::visit([&](auto node) { read_only.node = node; }, event.node);
    std::visit(
        [&](auto list) {
          using Element = typename decltype(list)::element_type;
          // The span of a mutable event has elements without const. Adding it here gives the span
          // type that the read-only event holds.
          read_only.list = std::span<const Element>(list);
        },
        event.list);
    return describe_walk_event(read_only);
  };

  Events seen;
  MutableTreeWalk first(document, FootnoteBodies::Included);
  while (seen.size() < expected.size() / 2) seen.push_back(describe(*first.next()));
  // From here on only the new walk is used. The strings of both halves go into one list, so an
  // event lost or repeated at the move would show in the comparison.
  MutableTreeWalk moved(std::move(first));
  while (const MutableWalkEvent* event = moved.next()) seen.push_back(describe(*event));
  EXPECT_EQ(seen, expected);

  // A walk begun at every event of another, and one left open across it, ended later.
  Events outer;
  // Declared before the outer walk, so what is still in it at the end of the test is destroyed
  // after that walk. The pointers keep the walks at fixed addresses while the vector grows and
  // shrinks.
  std::vector<std::unique_ptr<TreeWalk>> left_open;
  TreeWalk walk(document, FootnoteBodies::Included);
  while (const WalkEvent* event = walk.next()) {
    outer.push_back(describe_walk_event(*event));
    if (const BlockNode* block = event->block(); block && event->step == Step::Enter) {
      // A walk over a span of one block, the one just entered, begun and finished while the outer
      // walk stands at its Enter.
      expect_walk_balanced(TreeWalk(std::span<const BlockNode>(block, 1)));
      left_open.push_back(std::make_unique<TreeWalk>(std::span<const BlockNode>(block, 1)));
      // Two steps open the root list and enter the block, which leaves this walk with work
      // unfinished.
      left_open.back()->next();
      left_open.back()->next();
    }
    // Drops the oldest once there are three, so a walk ends while a newer one and the outer one
    // are still open, not in the reverse order of their start.
    if (left_open.size() > 2) left_open.erase(left_open.begin());
  }
  EXPECT_EQ(outer, expected);
}

// A node's direct inline lists are those a walk enters one inline level below it, in the
// same order, through its records too; nothing of what lies below them.
TEST(DirectInlineLists, TheListsAWalkEntersOneLevelBelowTheNode) {
  std::vector<InlineNode> nodes;
  nodes.push_back(text("leaf"));
  // Two levels of emphasis: the list of the outer one is wanted, while the one holding "deeper" is
  // two levels down and must be left out.
  nodes.push_back(emphasis(inlines(emphasis(inlines(text("deeper"))))));
  CriticSubstitute substitute;
  substitute.old = inlines(text("o"));
  substitute.new_ = inlines(text("n"));
  nodes.push_back(std::move(substitute));
  Ruby ruby;
  ruby.pairs.push_back(RubyPair{.base = inlines(text("b1")), .annotation = inlines(text("a1"))});
  ruby.pairs.push_back(RubyPair{.base = inlines(text("b2"))});
  nodes.push_back(std::move(ruby));
  CitationGroup group;
  Citation partial;
  partial.prefix = inlines(text("p"));
  partial.suffix = inlines(text("s"));
  group.items.push_back(std::move(partial));
  group.items.push_back(Citation{});
  nodes.push_back(std::move(group));
  Footnote note;
  note.inline_ = inlines(text("n"));
  nodes.push_back(std::move(note));
  nodes.push_back(Footnote{});
  InlineExtension extension;
  extension.content = inlines(text("x"));
  nodes.push_back(std::move(extension));

  std::vector<InlineList*> lists;
  for (InlineNode& node : nodes) {
    SCOPED_TRACE(std::string(inline_kind_name(node)));
    std::vector<const void*> walked;
    // The node is walked as a list of one at inline level 0, so the lists it holds directly, or
    // through its records, are opened at level 1. The test on the level below picks exactly those.
    MutableTreeWalk walk(std::span<InlineNode>(&node, 1));
    while (const MutableWalkEvent* event = walk.next()) {
      if (event->step == Step::EnterList && event->inline_level == 1) {
        walked.push_back(event->inline_vector());
      }
    }
    // If the call appended instead of clearing, this null and the lists of the node before would
    // stand in front and fail the comparison.
    lists.push_back(nullptr);  // cleared by the call
    direct_inline_lists(node, lists);
    EXPECT_EQ(std::vector<const void*>(lists.begin(), lists.end()), walked);
  }
  // The substitution's old and new text, the ruby's pairs base first, the citation's present
  // lists only.
  direct_inline_lists(nodes[2], lists);
  // The indexes follow the order of the push_back calls above: 2 is the substitution, 3 the ruby
  // and 4 the citation group. A node added before them shifts these numbers.
  auto& substituted = std::get<CriticSubstitute>(nodes[2]);
  EXPECT_EQ(lists, (std::vector<InlineList*>{&substituted.old, &substituted.new_}));
  direct_inline_lists(nodes[3], lists);
  auto& pairs = std::get<Ruby>(nodes[3]).pairs;
  // The second pair was built without an annotation, yet its address is expected, because the
  // annotation is a plain list that counts even when empty.
  EXPECT_EQ(lists, (std::vector<InlineList*>{&pairs[0].base, &pairs[0].annotation, &pairs[1].base,
                                             &pairs[1].annotation}));
  direct_inline_lists(nodes[4], lists);
  auto& citation = std::get<CitationGroup>(nodes[4]).items[0];
  // The parts of a citation are optional, so the star reaches the list inside. The unset locator
  // and the second, empty citation add nothing.
  EXPECT_EQ(lists, (std::vector<InlineList*>{&*citation.prefix, &*citation.suffix}));
}

// Walks a 100,000-deep tree of blocks and one of inlines on a 512 KiB stack, and checks the
// deepest levels reached.
TEST(TreeWalk, VeryDeepTreesWalkInConstantNativeStack) {
  constexpr std::size_t kDeep = 100'000;
  BlockNode deep_blocks = paragraph("leaf");
  for (std::size_t i = 0; i < kDeep; ++i) {
    // Builds the tree from the inside out, with three wrappers in turn. Each of them puts its
    // blocks one level further down, so after 100,000 rounds the paragraph is at block level
    // 100,000. The tree so far is moved into the new wrapper and not copied.
    if (i % 3 == 0) {
      deep_blocks = quote(blocks(std::move(deep_blocks)));
    } else if (i % 3 == 1) {
      List list;
      list.items.push_back(ListItem{.children = blocks(std::move(deep_blocks))});
      deep_blocks = std::move(list);
    } else {
      BlockExtension extension{.name = "x"};
      extension.fallback = std::move(deep_blocks);
      deep_blocks = std::move(extension);
    }
  }
  InlineList deep_inlines = inlines(text("leaf"));
  for (std::size_t i = 0; i < kDeep; ++i) {
    // Emphasis and ruby take turns, and the last round, with i = 99,999, makes a ruby the
    // outermost node. The final check of this test depends on that.
    if (i % 2 == 0) {
      deep_inlines = inlines(emphasis(std::move(deep_inlines)));
    } else {
      Ruby ruby;
      ruby.pairs.push_back(RubyPair{.base = std::move(deep_inlines)});
      deep_inlines = inlines(std::move(ruby));
    }
  }
  Document document;
  document.children = blocks(std::move(deep_blocks));
  document.footnotes["n"] = blocks(paragraph(std::move(deep_inlines)));
  // The walks run inside this call, while the tree was built before it and is captured by
  // reference.
  testing::run_on_small_stack([&] {
    std::size_t deepest_block = 0;
    std::size_t deepest_inline = 0;
    std::size_t open = 0;
    TreeWalk walk(document, FootnoteBodies::Included);
    while (const WalkEvent* event = walk.next()) {
      deepest_block = std::max(deepest_block, event->block_level);
      deepest_inline = std::max(deepest_inline, event->inline_level);
      // Counts nodes and lists together. The counter is unsigned, so if the walk closed more than
      // it opened, the final value would be huge instead of 0.
      if (event->step == Step::Enter || event->step == Step::EnterList) ++open;
      if (event->step == Step::Exit || event->step == Step::ExitList) --open;
    }
    EXPECT_EQ(deepest_block, kDeep);
    EXPECT_EQ(deepest_inline, kDeep);
    EXPECT_EQ(open, 0u);

    // With the writers' ceiling the walk stops descending at level 433: one list of blocks and
    // one of inlines is reported.
    std::size_t reports = 0;
    TreeWalk bounded(document, FootnoteBodies::Included, {.ceiling = 432});
    while (const WalkEvent* event = bounded.next()) {
      // The limit is 433 and not 432 because a list past the ceiling still gives its opening, its
      // report and its closing at its own level.
      EXPECT_LE(event->block_level, 433u);
      EXPECT_LE(event->inline_level, 433u);
      // The ruby at level 432 also has its empty annotation reported.
      if (event->step == Step::PastCeiling && event->list_size() != 0) ++reports;
    }
    // One is a block list and one a ruby's base, both at level 433. The outermost inline is a ruby
    // at level 0 and the kinds alternate, so the node at the even level 432 is a ruby too.
    EXPECT_EQ(reports, 2u);

    // A rebuilding walk over the same depth: every emphasis unwrapped into a span at its Exit,
    // the inner one first.
    std::size_t rebuilt = 0;
    MutableTreeWalk rebuild(document, FootnoteBodies::Included);
    while (const MutableWalkEvent* event = rebuild.next()) {
      if (event->step != Step::Exit) continue;
      if (Emphasis* emph = event->inline_as<Emphasis>()) {
        // The children must be moved out first: the assignment below destroys the emphasis that
        // emph points to. Being at the Exit, the walk has finished with these children, and any
        // emphasis among them is a span already.
        Span span{.children = std::move(emph->children)};
        *event->inline_node() = std::move(span);
        ++rebuilt;
      }
    }
    // The even values of i made an emphasis, which is 50,000 out of 100,000.
    EXPECT_EQ(rebuilt, kDeep / 2);
    const InlineList& top = std::get<Paragraph>(document.footnotes["n"][0]).children;
    // top[0] is the ruby wrapped last, and the first node of its base was the emphasis from i =
    // 99,998, the last one to be replaced.
    EXPECT_TRUE(std::holds_alternative<Span>(std::get<Ruby>(top[0]).pairs[0].base[0]));
  });
}

}  // namespace
}  // namespace tovel::walk
