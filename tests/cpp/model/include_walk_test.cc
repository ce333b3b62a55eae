/*
 * Checks the order and reach of an AST walk by comparing what a visitor was handed with a literal
 * list of strings. Fixtures put a chosen line number into positions and a chosen id into
 * attributes, `Recorder` turns the visitor calls into strings such as "pos 10" or "attrs t", and
 * the trace helpers run it on a single node. Later tests use visitors that change or count what
 * they are given, then inspect the tree afterwards. The last test builds a deeply nested tree and
 * walks it twice inside a small-stack helper, where the slot count shows that the walk reached the
 * bottom.
 */
#include "model/include_walk.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace tovel::include_walk::include_walk_tests {
namespace {

using namespace ast;
using Trace = std::vector<std::string>;

// ---- fixtures: every node carries a position whose start line names it, and attributes whose
// id names them, so that a trace shows which slot was offered.

Pos at(uint64_t line) {
  return Pos{.start_line = line,
             .end_line = line,
             .start_column = 1,
             .end_column = 1,
             .start_offset = 0,
             .end_offset = 0,
             .file = {}};
}

Attrs named(std::string id) {
  Attrs attrs;
  attrs.id = std::move(id);
  return attrs;
}

InlineNode text(std::string value, uint64_t line) {
  return Text{.value = std::move(value), .pos = at(line)};
}

// The attribute id is derived from the line, so `paragraph(3, {})` traces as "pos 3", "attrs p3",
// "inlines 0". Expected lists throughout the tests rely on this pairing.
BlockNode paragraph(uint64_t line, InlineList children) {
  Paragraph node;
  node.children = std::move(children);
  node.pos = at(line);
  node.attrs = named("p" + std::to_string(line));
  return node;
}

// Records every call in order, then walks on as the defaults do.
struct Recorder : SubtreeVisitor<Recorder> {
  Trace trace;

  // The entry is pushed before delegating, so a list's size precedes whatever its members report.
  // The qualified call runs the default walk that this override hides; without it nothing inside
  // the list would reach the trace.
  void blocks(BlockList& list) {
    trace.push_back("blocks " + std::to_string(list.size()));
    SubtreeVisitor::blocks(list);
  }
  void inlines(InlineList& list) {
    trace.push_back("inlines " + std::to_string(list.size()));
    SubtreeVisitor::inlines(list);
  }
  // Does not delegate, unlike the list overrides: the entry is the source string alone. Slots of
  // the image appear as separate entries before it.
  void image(Image& image) { trace.push_back("image " + image.src); }
  // Three outcomes are told apart: "attrs t" for an id, "attrs -" for attributes without an id,
  // and "attrs absent" for an empty slot. The "(inline)" prefix records the flag, so a block image
  // and an inline image give different traces.
  void attributes(OptAttrs& attrs, bool on_inline) {
    std::string entry = on_inline ? "attrs(inline) " : "attrs ";
    entry += attrs ? attrs->id.value_or("-") : std::string("absent");
    trace.push_back(entry);
  }
  // An empty slot is still logged, as "pos absent". A slot the walk skips leaves no entry at all,
  // and the expected lists depend on that difference.
  void position_slot(OptPos& pos) {
    trace.push_back(pos ? "pos " + std::to_string(pos->start_line) : std::string("pos absent"));
  }
};

// Starts at the node and not at a list holding it, so traces open with the node's own position and
// not with "blocks 1".
Trace trace_block(BlockNode& block) {
  Recorder recorder;
  visit_block_children(block, recorder);
  return recorder.trace;
}

Trace trace_inline(InlineNode& node) {
  Recorder recorder;
  visit_inline_children(node, recorder);
  return recorder.trace;
}

// Spreads ten consecutive line numbers over the table, from `line` for the table to `line + 9` for
// the paragraph in the second cell. `sample_table_contents` repeats these offsets by hand, so the
// two must change together. Callers keep other positions outside the range: `sample_table(10)`
// occupies 10 to 19.
Table sample_table(uint64_t line) {
  Table table;
  table.pos = at(line);
  table.attrs = named("t");
  TableRowGroups groups;
  groups.head_attrs = named("head");
  groups.foot_attrs = named("foot");
  groups.bodies.push_back(TableBodyGroup{
      .head_rows = 0, .body_rows = 1, .row_head_columns = {}, .attrs = named("body1")});
  // A body group without attributes, which must still produce its own "attrs absent" after "attrs
  // body1".
  groups.bodies.push_back(TableBodyGroup{});
  table.row_groups = std::move(groups);
  // The caption has a lower line than the short caption although it is walked later, so the
  // expected trace does not simply count upwards. The list sizes differ too, one against two,
  // which makes a swap visible in the "inlines" entries.
  table.caption = InlineList{text("caption", line + 1)};
  table.short_caption = InlineList{text("short", line + 2), text("er", line + 3)};
  TableRow row;
  row.pos = at(line + 4);
  row.attrs = named("row");
  TableCell inline_cell;
  inline_cell.pos = at(line + 5);
  inline_cell.attrs = named("cell1");
  inline_cell.children = InlineList{text("x", line + 6)};
  TableCell block_cell;
  block_cell.pos = at(line + 7);
  // This cell holds inline children and blocks at once. The expected trace lists both, inlines
  // first: "inlines 1", the text at `line + 8`, then "blocks 1" and the paragraph at `line + 9`.
  block_cell.children = InlineList{text("kept", line + 8)};
  // The block list is optional, so it needs a value before the `push_back` through `->` on the
  // next line.
  block_cell.blocks = BlockList{};
  block_cell.blocks->push_back(paragraph(line + 9, {}));
  row.cells.push_back(std::move(inline_cell));
  row.cells.push_back(std::move(block_cell));
  table.rows.push_back(std::move(row));
  return table;
}

// What the walk of `sample_table(line)` reports below the table's own position and attributes.
Trace sample_table_contents(uint64_t line) {
  // Turns an offset used in `sample_table` into its trace entry: with `line` 10, `pos(4)` is "pos
  // 14", the row.
  auto pos = [line](uint64_t offset) { return "pos " + std::to_string(line + offset); };
  return {"attrs head",   "attrs foot",
          "attrs body1",  "attrs absent",
          "inlines 2",    pos(2),
          pos(3),         "inlines 1",
          pos(1),         pos(4),
          "attrs row",    pos(5),
          "attrs cell1",  "inlines 1",
          pos(6),         pos(7),
          "attrs absent", "inlines 1",
          pos(8),         "blocks 1",
          pos(9),         "attrs p" + std::to_string(line + 9),
          "inlines 0"};
}

// Takes the first list by value so that it can be extended and returned, leaving the caller's own
// list alone. It joins the entries of an enclosing node to the shared table contents.
Trace concat(Trace a, const Trace& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- order of the walk

TEST(VisitBlockChildren, TableOffersRowGroupsShortCaptionCaptionThenRowsAndCells) {
  BlockNode table = sample_table(10);
  EXPECT_EQ(trace_block(table), concat({"pos 10", "attrs t"}, sample_table_contents(10)));

  // Without row groups or captions only the rows are walked.
  Table bare;
  // The row has no cells, so the four expected entries are two pairs: position and attributes of
  // the table, then those of the row.
  bare.rows.push_back(TableRow{});
  BlockNode block = bare;
  EXPECT_EQ(trace_block(block),
            (Trace{"pos absent", "attrs absent", "pos absent", "attrs absent"}));
}

TEST(VisitBlockChildren, FiguresOfferCaptionsThenTheTargetsOwnSlotsAndChildren) {
  Figure with_table;
  with_table.pos = at(1);
  with_table.attrs = named("fig");
  with_table.short_caption = InlineList{text("s", 2)};
  with_table.caption = InlineList{text("c", 3)};
  with_table.target = FigureTarget(sample_table(10));
  with_table.rendered =
      RawBlock{.format = "html", .content = "<svg/>", .attrs = named("raw"), .pos = at(99)};
  BlockNode block = with_table;
  EXPECT_EQ(trace_block(block), concat({"pos 1", "attrs fig", "inlines 1", "pos 2", "inlines 1",
                                        "pos 3", "pos 10", "attrs t"},
                                       sample_table_contents(10)));

  // An image target offers its slots as an inline image's, and is never handed to `image`.
  Image image;
  // The source is set so that a call to `image` would show as "image target.png". The expected
  // trace ends at the attributes instead.
  image.src = "target.png";
  image.pos = at(4);
  image.attrs = named("img");
  Figure with_image;
  with_image.target = FigureTarget(image);
  block = with_image;
  // "inlines 0" is expected although no caption was set: a figure offers an empty caption list,
  // whereas the bare table above offers none. The missing short caption leaves no entry.
  EXPECT_EQ(trace_block(block),
            (Trace{"pos absent", "attrs absent", "inlines 0", "pos 4", "attrs(inline) img"}));

  BlockQuote quote;
  quote.pos = at(5);
  // The target's children do go through `blocks`, hence "blocks 1" before the nested paragraph's
  // entries. The target itself is not announced as a list member.
  quote.children.push_back(paragraph(6, {}));
  Figure with_quote;
  with_quote.target = FigureTarget(std::move(quote));
  block = with_quote;
  EXPECT_EQ(trace_block(block),
            (Trace{"pos absent", "attrs absent", "inlines 0", "pos 5", "attrs absent", "blocks 1",
                   "pos 6", "attrs p6", "inlines 0"}));

  Paragraph target_paragraph;
  target_paragraph.children = InlineList{text("t", 7)};
  Figure with_paragraph;
  with_paragraph.target = FigureTarget(std::move(target_paragraph));
  block = with_paragraph;
  EXPECT_EQ(trace_block(block), (Trace{"pos absent", "attrs absent", "inlines 0", "pos absent",
                                       "attrs absent", "inlines 1", "pos 7"}));

  // A target kind with nothing nested ends the trace after its own position and attributes.
  CodeBlock target_code;
  target_code.pos = at(8);
  Figure with_code;
  with_code.target = FigureTarget(std::move(target_code));
  block = with_code;
  EXPECT_EQ(trace_block(block),
            (Trace{"pos absent", "attrs absent", "inlines 0", "pos 8", "attrs absent"}));
}

// Each scope builds one node and moves it into the table of cases beside its expected trace; the
// loop at the end runs them all. The traces describe the complete walk of a node, so a newly
// offered slot in any of these kinds has to be added here.
TEST(VisitBlockChildren, ContainersOfferTheirNestedRecordsInOrder) {
  struct Case {
    const char* name;
    BlockNode block;
    Trace expected;
  };
  std::vector<Case> cases;

  {
    List list;
    list.pos = at(1);
    ListItem item;
    item.pos = at(2);
    item.attrs = named("item");
    item.children.push_back(paragraph(3, {}));
    list.items.push_back(std::move(item));
    // An item with nothing set still yields three entries, the last being "blocks 0": an empty
    // child list is handed over like a filled one.
    list.items.push_back(ListItem{});
    cases.push_back({"list",
                     std::move(list),
                     {"pos 1", "attrs absent", "pos 2", "attrs item", "blocks 1", "pos 3",
                      "attrs p3", "inlines 0", "pos absent", "attrs absent", "blocks 0"}});
  }
  {
    DefinitionList list;
    DefinitionItem item;
    item.pos = at(99);  // never offered
    DefinitionTerm term;
    term.pos = at(2);
    term.attrs = named("term");
    term.children = InlineList{text("t", 3)};
    DefinitionDef definition;
    definition.pos = at(4);
    definition.attrs = named("def");
    definition.children.push_back(paragraph(5, {}));
    item.terms.push_back(term);
    // The second term separates two possible orders. Both terms come before the definition in the
    // expected trace, and the empty one still reports "inlines 0".
    item.terms.push_back(DefinitionTerm{});
    item.definitions.push_back(std::move(definition));
    list.items.push_back(std::move(item));
    cases.push_back({"definition list",
                     std::move(list),
                     {"pos absent", "attrs absent", "pos 2", "attrs term", "inlines 1", "pos 3",
                      "pos absent", "attrs absent", "inlines 0", "pos 4", "attrs def", "blocks 1",
                      "pos 5", "attrs p5", "inlines 0"}});
  }
  {
    Admonition admonition;
    admonition.kind = "note";
    admonition.title = InlineList{text("title", 2)};
    admonition.children.push_back(paragraph(3, {}));
    cases.push_back({"admonition",
                     std::move(admonition),
                     {"pos absent", "attrs absent", "inlines 1", "pos 2", "blocks 1", "pos 3",
                      "attrs p3", "inlines 0"}});
    // The title is optional, and when it is missing no "inlines" entry appears. The child list is
    // offered regardless, as "blocks 0".
    Directive directive;
    directive.kind = "toc";
    cases.push_back({"directive without title",
                     std::move(directive),
                     {"pos absent", "attrs absent", "blocks 0"}});
  }
  {
    // The children come before the caption here, the reverse of a single figure, where the
    // captions come before the target.
    FigureGroup group;
    group.children.push_back(paragraph(2, {}));
    group.caption = InlineList{text("c", 3)};
    cases.push_back({"figure group",
                     std::move(group),
                     {"pos absent", "attrs absent", "blocks 1", "pos 2", "attrs p2", "inlines 0",
                      "inlines 1", "pos 3"}});
  }
  {
    ExtensionContainer container;
    // The title is set but does not appear in the expected trace, which goes from the attributes
    // straight to the children. An admonition's title, by contrast, is offered.
    container.title = InlineList{text("never", 2)};
    container.children.push_back(paragraph(3, {}));
    cases.push_back({"extension container",
                     std::move(container),
                     {"pos absent", "attrs absent", "blocks 1", "pos 3", "attrs p3", "inlines 0"}});
  }
  {
    // The fallback is walked directly, not handed to `blocks`.
    BlockExtension extension;
    extension.pos = at(1);
    extension.fallback = paragraph(2, InlineList{text("f", 3)});
    cases.push_back({"block extension",
                     std::move(extension),
                     {"pos 1", "attrs absent", "pos 2", "attrs p2", "inlines 1", "pos 3"}});
  }
  {
    CitationDefinition definition;
    definition.key = "k";
    definition.pos = at(1);
    // These children are left out of the walk: the expected trace stops after the attributes, with
    // neither "inlines 1" nor "pos 2".
    definition.children = InlineList{text("never", 2)};
    cases.push_back({"citation definition", std::move(definition), {"pos 1", "attrs absent"}});
  }
  {
    // An image standing as a block is passed to `image`, unlike a figure's image target, and its
    // attributes arrive without the inline flag.
    Image image;
    image.src = "block.png";
    image.attrs = named("img");
    cases.push_back(
        {"block image", std::move(image), {"pos absent", "attrs img", "image block.png"}});
  }
  {
    BlockNode section = Section{.level = 2, .children = {}, .attrs = {}, .pos = at(1)};
    // `std::get` gives a reference into the node, so the quote is added to the section already
    // stored there and not to a copy.
    std::get<Section>(section).children.push_back(BlockQuote{});
    cases.push_back(
        {"section",
         std::move(section),
         {"pos 1", "attrs absent", "blocks 1", "pos absent", "attrs absent", "blocks 0"}});
    cases.push_back({"line block", LineBlock{}, {"pos absent", "attrs absent", "blocks 0"}});
    cases.push_back({"div", Div{}, {"pos absent", "attrs absent", "blocks 0"}});
  }
  // Kinds without attributes offer only their position; leaves nothing more.
  cases.push_back({"abbreviation definition",
                   AbbreviationDef{.abbr = "a", .expansion = "b", .pos = at(1)},
                   {"pos 1"}});
  cases.push_back({"comment",
                   Comment{.content = "c", .block = true, .delimited = false, .pos = at(2)},
                   {"pos 2"}});
  cases.push_back({"thematic break", ThematicBreak{}, {"pos absent", "attrs absent"}});
  cases.push_back({"code block", CodeBlock{}, {"pos absent", "attrs absent"}});
  cases.push_back({"raw block", RawBlock{}, {"pos absent", "attrs absent"}});
  cases.push_back(
      {"link reference definition", LinkReferenceDefinition{}, {"pos absent", "attrs absent"}});

  // The reference is non-const because the walk takes nodes it may change. The name is added to
  // the failure message, since the comparison is the same line for all cases.
  for (Case& c : cases) EXPECT_EQ(trace_block(c.block), c.expected) << c.name;
}

TEST(VisitInlineChildren, EachKindOffersItsNestedListsInOrder) {
  struct Case {
    const char* name;
    InlineNode node;
    Trace expected;
  };
  std::vector<Case> cases;

  {
    Ruby ruby;
    ruby.attrs = named("ruby");
    ruby.pairs.push_back(
        RubyPair{.base = InlineList{text("b", 2)}, .annotation = InlineList{text("a", 3)}});
    cases.push_back(
        {"ruby",
         std::move(ruby),
         {"pos absent", "attrs(inline) ruby", "inlines 1", "pos 2", "inlines 1", "pos 3"}});
  }
  {
    CitationGroup group;
    group.pos = at(1);
    // The three optional lists are expected in the order prefix, locator, suffix. `bare` sets none
    // of them, so it contributes its "pos absent" and nothing more. Neither the group nor its
    // citations produce an attribute entry.
    Citation full;
    full.pos = at(2);
    full.prefix = InlineList{text("p", 3)};
    full.locator = InlineList{text("l", 4)};
    full.suffix = InlineList{text("s", 5)};
    Citation bare;
    group.items.push_back(std::move(full));
    group.items.push_back(std::move(bare));
    cases.push_back({"citation group",
                     std::move(group),
                     {"pos 1", "pos 2", "inlines 1", "pos 3", "inlines 1", "pos 4", "inlines 1",
                      "pos 5", "pos absent"}});
  }
  {
    // The old text precedes the new. No attribute entry is expected here, while the insert and
    // delete kinds further down do have one.
    CriticSubstitute substitute;
    substitute.old = InlineList{text("o", 2)};
    substitute.new_ = InlineList{text("n", 3)};
    cases.push_back({"critic substitute",
                     std::move(substitute),
                     {"pos absent", "inlines 1", "pos 2", "inlines 1", "pos 3"}});
  }
  {
    Footnote note;
    note.inline_ = InlineList{text("n", 2)};
    cases.push_back({"inline note",
                     std::move(note),
                     {"pos absent", "attrs(inline) absent", "inlines 1", "pos 2"}});
    // A footnote that carries a label and no inline content offers no list, so its trace is the
    // inline note's without "inlines 1" and "pos 2".
    Footnote reference;
    reference.label = std::string("r");
    cases.push_back(
        {"footnote reference", std::move(reference), {"pos absent", "attrs(inline) absent"}});
  }
  {
    Image image;
    image.src = "inline.png";
    image.pos = at(1);
    cases.push_back(
        {"inline image", std::move(image), {"pos 1", "attrs(inline) absent", "image inline.png"}});
  }
  {
    Link link;
    link.attrs = named("link");
    link.children = InlineList{text("x", 2)};
    cases.push_back(
        {"link", std::move(link), {"pos absent", "attrs(inline) link", "inlines 1", "pos 2"}});
    InlineExtension extension;
    extension.content = InlineList{text("x", 2)};
    cases.push_back({"inline extension",
                     std::move(extension),
                     {"pos absent", "attrs(inline) absent", "inlines 1", "pos 2"}});
    // Elements of a braced list are const, so the loop variable is a copy, and that copy is what
    // gets moved into the case. The four kinds share one expected trace.
    for (InlineNode container : {InlineNode(Emphasis{}), InlineNode(Span{}),
                                 InlineNode(CriticInsert{}), InlineNode(CriticDelete{})})
      cases.push_back({"plain container",
                       std::move(container),
                       {"pos absent", "attrs(inline) absent", "inlines 0"}});
  }
  // Leaves: attributes only where the kind has them.
  cases.push_back({"text", text("t", 1), {"pos 1"}});
  cases.push_back({"symbol",
                   Symbol{.name = "s", .attrs = named("sym"), .pos = at(1)},
                   {"pos 1", "attrs(inline) sym"}});
  // A raw inline offers its position alone, whereas the raw block in the block cases also offers
  // attributes.
  cases.push_back({"raw inline", RawInline{}, {"pos absent"}});
  cases.push_back({"code", Code{}, {"pos absent", "attrs(inline) absent"}});
  cases.push_back(
      {"non-breaking space", NonBreakingSpace{}, {"pos absent", "attrs(inline) absent"}});
  cases.push_back({"hard break", HardBreak{.pos = at(4)}, {"pos 4"}});

  for (Case& c : cases) EXPECT_EQ(trace_inline(c.node), c.expected) << c.name;
}

// ---- what visitors see and change

// Clears every position it is offered.
struct Strip : SubtreeVisitor<Strip> {
  // The sole override, so lists, images and attributes follow the defaults. That makes the result
  // depend entirely on which slots the walk offers.
  void position_slot(OptPos& pos) { pos.reset(); }
};

TEST(SubtreeVisitor, ClearingEveryPositionSlotReachesNestedRecordsButNotDefinitionItems) {
  Citation citation;
  citation.pos = at(1);
  citation.prefix = InlineList{text("p", 2)};
  CitationGroup group;
  // Puts the citation five levels down: list, item, paragraph, group, citation. Its prefix text is
  // one level deeper still.
  group.items.push_back(citation);

  ListItem item;
  item.pos = at(3);
  item.children.push_back(paragraph(4, InlineList{group}));
  List list;
  list.items.push_back(std::move(item));

  DefinitionItem definition_item;
  definition_item.pos = at(5);
  DefinitionTerm term;
  term.pos = at(6);
  DefinitionDef definition;
  definition.pos = at(7);
  definition_item.terms.push_back(term);
  definition_item.definitions.push_back(definition);
  DefinitionList definitions;
  definitions.items.push_back(std::move(definition_item));

  Image image;
  image.pos = at(8);
  Figure figure;
  figure.pos = at(9);
  figure.target = FigureTarget(image);

  BlockList body;
  // The push order fixes the indexes used in the checks below: 0 list, 1 table, 2 definition list,
  // 3 figure.
  body.push_back(std::move(list));
  body.push_back(sample_table(10));
  body.push_back(std::move(definitions));
  body.push_back(std::move(figure));

  Strip strip;
  // Entering through `blocks` runs the default list walk over all four nodes, so the top-level
  // positions are cleared as well as the nested ones.
  strip.blocks(body);

  const auto& stripped_list = std::get<List>(body[0]);
  EXPECT_FALSE(stripped_list.items[0].pos);
  const auto& stripped_paragraph = std::get<Paragraph>(stripped_list.items[0].children[0]);
  EXPECT_FALSE(stripped_paragraph.pos);
  const auto& stripped_group = std::get<CitationGroup>(stripped_paragraph.children[0]);
  EXPECT_FALSE(stripped_group.items[0].pos);
  EXPECT_FALSE(std::get<Text>((*stripped_group.items[0].prefix)[0]).pos);

  const auto& stripped_table = std::get<Table>(body[1]);
  EXPECT_FALSE(stripped_table.pos);
  EXPECT_FALSE(stripped_table.rows[0].pos);
  for (const TableCell& cell : stripped_table.rows[0].cells) EXPECT_FALSE(cell.pos);
  EXPECT_FALSE(std::get<Paragraph>((*stripped_table.rows[0].cells[1].blocks)[0]).pos);
  EXPECT_FALSE(std::get<Text>((*stripped_table.caption)[0]).pos);

  const auto& stripped_definitions = std::get<DefinitionList>(body[2]);
  // An assertion and not an expectation, because the next line dereferences the position and must
  // not run if it is empty.
  ASSERT_TRUE(stripped_definitions.items[0].pos);  // the walk never offers it
  EXPECT_EQ(stripped_definitions.items[0].pos->start_line, 5u);
  EXPECT_FALSE(stripped_definitions.items[0].terms[0].pos);
  EXPECT_FALSE(stripped_definitions.items[0].definitions[0].pos);

  const auto& stripped_figure = std::get<Figure>(body[3]);
  EXPECT_FALSE(stripped_figure.pos);
  EXPECT_FALSE(std::get<Image>(*stripped_figure.target).pos);
}

// Upper-cases texts, drops soft breaks and walks on below each kept node.
struct Shout : SubtreeVisitor<Shout> {
  // Counts block and inline images together, since both arrive through the same `image` call.
  int images = 0;
  // Replaces the default list walk, so it must start the descent itself. Survivors are collected
  // in a second list and assigned back after the loop; assigning earlier would destroy the nodes
  // being iterated.
  void inlines(InlineList& list) {
    InlineList kept;
    for (InlineNode& node : list) {
      // Skipped before the visit, so a dropped node is neither walked nor offered any slot.
      if (std::holds_alternative<SoftBreak>(node)) continue;
      if (auto* text = std::get_if<Text>(&node))
        for (char& c : text->value) c = static_cast<char>(std::toupper(c));
      // Has to precede the move into `kept`, because `node` is moved-from afterwards. Nested lists
      // come back to this same override, which is how the text inside an emphasis is changed and
      // its soft break removed.
      visit_inline_children(node, *this);
      kept.push_back(std::move(node));
    }
    list = std::move(kept);
  }
  void image(Image& image) {
    ++images;
    image.rare.mut().alt = "seen";
  }
  void attributes(OptAttrs& attrs, bool on_inline) {
    // Fills empty slots only. `emplace` returns the new attributes, so the class can be added in
    // the same expression, and the class name records which value of `on_inline` arrived.
    if (!attrs) attrs.emplace().classes.push_back(on_inline ? "inline" : "block");
  }
};

TEST(SubtreeVisitor, OverridesRewriteListsImagesAndAttributeSlotsInPlace) {
  Image inline_image;
  inline_image.src = "i.png";
  Emphasis emphasis;
  emphasis.children = InlineList{Text{.value = "deep", .pos = {}}, SoftBreak{}};
  Image block_image;
  block_image.src = "b.png";
  BlockList body;
  body.push_back(
      paragraph(1, InlineList{Text{.value = "a", .pos = {}}, SoftBreak{}, emphasis, inline_image}));
  body.push_back(block_image);

  Shout shout;
  shout.blocks(body);

  const auto& para = std::get<Paragraph>(body[0]);
  // Four children went in and the soft break was dropped, leaving text, emphasis and image at 0, 1
  // and 2. The size is asserted first because the lines below index into the list.
  ASSERT_EQ(para.children.size(), 3u);
  EXPECT_EQ(std::get<Text>(para.children[0]).value, "A");
  const auto& shouted = std::get<Emphasis>(para.children[1]);
  ASSERT_EQ(shouted.children.size(), 1u);
  EXPECT_EQ(std::get<Text>(shouted.children[0]).value, "DEEP");
  EXPECT_EQ(shouted.attrs->classes, std::vector<std::string>{"inline"});
  EXPECT_EQ(std::get<Image>(para.children[2]).rare->alt, "seen");
  EXPECT_EQ(std::get<Image>(body[1]).rare->alt, "seen");
  EXPECT_EQ(std::get<Image>(body[1]).attrs->classes, std::vector<std::string>{"block"});
  // The paragraph already had attributes; they are left as they were.
  EXPECT_EQ(para.attrs->id, "p1");
  // One image sits in the paragraph and one directly in the body.
  EXPECT_EQ(shout.images, 2);
}

// Counts inline lists but never descends below them.
struct Shallow : SubtreeVisitor<Shallow> {
  int lists = 0;
  void inlines(InlineList&) { ++lists; }
};

// Counts block lists and never descends below them.
struct TopOnly : SubtreeVisitor<TopOnly> {
  int lists = 0;
  void blocks(BlockList&) { ++lists; }
};

TEST(SubtreeVisitor, AnOverrideTakesOverTheWholeListItIsGiven) {
  BlockQuote quote;
  // The emphasis has an inline list of its own, which would raise the count to 3 if the override
  // let the walk go on below the paragraph.
  quote.children.push_back(paragraph(1, InlineList{Emphasis{}}));
  BlockList body;
  body.push_back(quote);
  body.push_back(paragraph(2, {}));

  Shallow shallow;
  shallow.blocks(body);
  // The default `blocks` still runs, so the paragraph inside the quote is reached too: one list
  // there and one in the second paragraph.
  EXPECT_EQ(shallow.lists, 2);  // each paragraph's list, never the emphasis's

  TopOnly top;
  // Visits the nodes one by one, because `top.blocks(body)` would call the override directly,
  // count the body itself and return without looking at the quote. The paragraph adds nothing, as
  // it has no block list.
  for (BlockNode& block : body) visit_block_children(block, top);
  EXPECT_EQ(top.lists, 1);  // the quote's children, not walked further
}

TEST(InlinePosMut, GivesEveryKindsPositionForChangeInPlace) {
  // An immediately called template lambda whose indexes run over all alternatives of
  // `InlineVariant`, with the fold expression running the inner checks once per index. A kind
  // added to the variant is therefore covered without an edit here, provided it can be
  // default-constructed and has a `pos` member.
  [&]<size_t... I>(std::index_sequence<I...>) {
    (
        [] {
          // Builds the alternative by index with default values, so its position starts out empty
          // and the accessor must give null.
          InlineNode node(std::in_place_index<I>);
          EXPECT_EQ(inline_pos_mut(node), nullptr) << "kind " << I;
          std::get<I>(node).pos = at(1);
          Pos* pos = inline_pos_mut(node);
          // A failed assertion returns from the inner lambda alone, so the remaining kinds are
          // still checked.
          ASSERT_NE(pos, nullptr) << "kind " << I;
          // `at(1)` set the end line to 1, so reading 7 back through the variant proves that the
          // pointer refers to the stored position and not to a copy. The comparison with
          // `node.pos()` checks that both accessors give the same address.
          pos->end_line = 7;
          EXPECT_EQ(std::get<I>(node).pos->end_line, 7u) << "kind " << I;
          EXPECT_EQ(node.pos(), pos) << "kind " << I;
        }(),
        ...);
  }
  (std::make_index_sequence<std::variant_size_v<InlineVariant>>());
}

// ---- depth

struct CountPositions : SubtreeVisitor<CountPositions> {
  // Counts slots whether filled or empty, so it still measures how far the walk got after the
  // positions have been cleared.
  int offered = 0;
  // Counts the slots that still hold a position; zero after a complete strip.
  int present = 0;
  void position_slot(OptPos& pos) {
    ++offered;
    if (pos) ++present;
  }
};

TEST(SubtreeVisitor, WalksTreesAtTheDepthCeilingOnASmallStack) {
  // Should stay a multiple of 6: the slot count at the end uses `kDepth / 6`, and the last level
  // must be the figure case. As a constexpr value it can be used in the lambda without a capture.
  constexpr int kDepth = 432;
  tovel::testing::run_on_small_stack([] {
    // The chain grows from the inside out: each round moves the previous chain into a new link,
    // which then takes its place. The text ends up beneath 432 links.
    InlineNode inline_chain = Text{.value = "leaf", .pos = at(1)};
    for (int i = 0; i < kDepth; ++i) {
      Link link;
      link.pos = at(1);
      link.children.push_back(std::move(inline_chain));
      inline_chain = std::move(link);
    }
    BlockNode block = paragraph(1, {});
    std::get<Paragraph>(block).children.push_back(std::move(inline_chain));
    // Block nesting through every kind that hands a list to `blocks` or walks on directly.
    for (int i = 0; i < kDepth; ++i) {
      // `block` is moved-from once it is in `children`, so each case has to assign it again. The
      // cases differ in how they reach the nested list, which makes the recursion pass through
      // different branches of the walk.
      BlockList children;
      children.push_back(std::move(block));
      switch (i % 6) {
        case 0:
          block = BlockQuote{
              .children = std::move(children), .fenced = false, .attrs = {}, .pos = at(1)};
          break;
        case 1: {
          List list;
          list.pos = at(1);
          list.items.push_back(ListItem{.children = std::move(children),
                                        .checked = {},
                                        .task_state = {},
                                        .attrs = {},
                                        .pos = at(1)});
          block = std::move(list);
          break;
        }
        case 2: {
          // Neither the cell nor the row gets a position, but their slots are still offered and
          // counted, giving three for this level.
          TableCell cell;
          cell.blocks = std::move(children);
          TableRow row;
          row.cells.push_back(std::move(cell));
          Table table;
          table.rows.push_back(std::move(row));
          table.pos = at(1);
          block = std::move(table);
          break;
        }
        case 3: {
          BlockExtension extension;
          // Takes the node out of the list, because a fallback is a single block. This level
          // therefore adds one slot and no `blocks` call.
          extension.fallback = std::move(children[0]);
          extension.pos = at(1);
          block = std::move(extension);
          break;
        }
        case 4: {
          // The item's own position is not offered, so this level counts two slots, not three.
          DefinitionItem item;
          item.definitions.push_back(
              DefinitionDef{.children = std::move(children), .attrs = {}, .pos = at(1)});
          DefinitionList list;
          list.items.push_back(std::move(item));
          list.pos = at(1);
          block = std::move(list);
          break;
        }
        case 5: {
          Figure figure;
          figure.target = FigureTarget(BlockQuote{
              .children = std::move(children), .fenced = false, .attrs = {}, .pos = at(1)});
          block = std::move(figure);
          break;
        }
      }
    }
    BlockList body;
    body.push_back(std::move(block));
    // Both walks and the destruction of the tree happen inside the lambda, so they run under the
    // helper along with the construction.
    Strip strip;
    strip.blocks(body);
    // The last round has `i` 431, and 431 % 6 is 5, so the outermost block is a figure whose
    // target is a quote.
    EXPECT_FALSE(std::get<BlockQuote>(*std::get<Figure>(body[0]).target).pos);
    // Nothing below kept its position, the innermost text included.
    CountPositions count;
    // A second walk with a fresh visitor over the stripped tree. `present` alone could be zero
    // because the walk stopped early; the exact `offered` count rules that out.
    count.blocks(body);
    EXPECT_EQ(count.present, 0);
    // Per six block levels: quote 1, list and item 2, table, row and cell 3, extension 1,
    // definition list and definition 2, figure and target 2; then the paragraph, the links and
    // the text.
    EXPECT_EQ(count.offered, kDepth / 6 * 11 + 1 + kDepth + 1);
  });
}

}  // namespace
}  // namespace tovel::include_walk::include_walk_tests
