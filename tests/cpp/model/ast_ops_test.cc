// Node operations of the document model: glyphs, generated-content kinds, strong-free titles,
// inline positions, ruby flattening and the code span values of a document.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "model/ast.h"
#include "test_support.h"

namespace tovel::ast::ast_ops_tests {
namespace {

// The position is left empty, so nodes made here equal other unpositioned texts with the same
// value.
InlineNode text(std::string value) { return Text{.value = std::move(value), .pos = {}}; }

// Everything but the line is fixed, so two of these positions differ exactly when their lines do.
Pos line_pos(uint64_t line) {
  return Pos{.start_line = line,
             .end_line = line,
             .start_column = 1,
             .end_column = 2,
             .start_offset = 0,
             .end_offset = 1,
             .file = {}};
}

// The id is also entered in the authored order, because attribute sets with the same id but
// different orders compare unequal.
Attrs id_attrs(std::string id) {
  Attrs attrs;
  attrs.id = std::move(id);
  attrs.order.push_back(AttrSlot::id());
  return attrs;
}

InlineNode emphasis(EmphasisKind kind, InlineList children) {
  Emphasis node;
  node.kind = kind;
  node.children = std::move(children);
  return node;
}

InlineNode code(std::string value) {
  Code node;
  node.value = std::move(value);
  return node;
}

BlockNode paragraph(InlineList children) {
  Paragraph node;
  node.children = std::move(children);
  return node;
}

// The glyph stays unset, so a test that wants a stored glyph has to assign it afterwards.
SmartPunctuation smart(std::string kind, std::string value) {
  SmartPunctuation node;
  node.kind = std::move(kind);
  node.value = std::move(value);
  return node;
}

// ---- smart_punctuation_glyph

TEST(SmartPunctuationGlyph, FixedKindsPrintTheirGlyph) {
  // Each pair is a kind and the glyph expected when the node stores none of its own.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ellipsis", "\u2026"},
      {"em_dash", "\u2014"},
      {"en_dash", "\u2013"},
      {"left_right_arrow", "\u2194"},
      {"rightwards_arrow", "\u2192"},
      {"leftwards_arrow", "\u2190"},
      {"rightwards_double_arrow", "\u21D2"},
      {"leftwards_double_arrow", "\u21D0"},
      {"left_right_double_arrow", "\u21D4"},
      {"less_than_or_equal", "\u2264"},
      {"greater_than_or_equal", "\u2265"},
      {"not_equal", "\u2260"},
      {"plus_minus", "\u00B1"},
      {"copyright", "\u00A9"},
      {"registered", "\u00AE"},
      {"trademark", "\u2122"},
  };
  for (const auto& [kind, glyph] : cases) {
    // The spelling "typed" matches no glyph in the table, so falling back to the node's value
    // would fail for every kind.
    EXPECT_EQ(smart_punctuation_glyph(smart(kind, "typed")), glyph) << kind;
  }
}

// The glyph is looked up in three steps: the one stored on the node, then the fixed one for its
// kind, then the value as typed.
TEST(SmartPunctuationGlyph, StoredGlyphWinsAndOtherKindsPrintTheSourceSpelling) {
  SmartPunctuation quote = smart("left_double_quote", "\"");
  // A quote without a stored glyph has no fixed one to fall back on.
  EXPECT_EQ(smart_punctuation_glyph(quote), "\"");
  // Once set, the stored glyph replaces the typed quote in the output.
  quote.glyph = std::string("\u00AB");
  EXPECT_EQ(smart_punctuation_glyph(quote), "\u00AB");
  // The view borrows the node's own text.
  EXPECT_EQ(smart_punctuation_glyph(quote).data(), quote.glyph->data());

  // This kind has a fixed glyph, U+2026, so storing U+22EF shows that the stored one is preferred
  // even then.
  SmartPunctuation dots = smart("ellipsis", "...");
  dots.glyph = std::string("\u22EF");
  EXPECT_EQ(smart_punctuation_glyph(dots), "\u22EF");

  // Kinds compare bytewise: a near miss is no fixed kind.
  EXPECT_EQ(smart_punctuation_glyph(smart("Ellipsis", "...")), "...");
  // A trailing space is enough to miss the fixed kind, since nothing is trimmed before the
  // comparison.
  EXPECT_EQ(smart_punctuation_glyph(smart("ellipsis ", "...")), "...");
  EXPECT_EQ(smart_punctuation_glyph(smart("", "--")), "--");
  // The exact kind alone selects the dash; the typed "---" plays no part in it.
  EXPECT_EQ(smart_punctuation_glyph(smart("em_dash", "---")), "\u2014");
}

// ---- is_generated_content_kind

TEST(IsGeneratedContentKind, ExactlyTheSixKindsCaseSensitive) {
  for (const char* kind : {"toc", "index", "glossary", "footnotes", "references", "bibliography"})
    EXPECT_TRUE(is_generated_content_kind(kind)) << kind;
  // The near misses vary case, padding and number: "footnotes" is a kind but "footnote" is not,
  // and "index" is but "indexes" is not.
  for (const char* kind : {"", "TOC", "Toc", "toc ", " toc", "note", "footnote", "reference",
                           "bibliographies", "indexes"})
    EXPECT_FALSE(is_generated_content_kind(kind)) << kind;
  // The explicit length keeps the NUL inside the view. A comparison that stopped at the NUL would
  // see plain "toc" and accept it.
  EXPECT_FALSE(is_generated_content_kind(std::string_view("toc\0", 4)));
}

// ---- inline_nodes_without_strong

TEST(InlineNodesWithoutStrong, StrongLevelsAreSplicedAwayWithTheirAttributesAndPositions) {
  // Two children show that splicing keeps their order and does not join neighbouring texts.
  InlineList inner{text("x"), text("y")};
  InlineNode inner_strong = emphasis(EmphasisKind::Strong, inner);
  // The id and the position sit on a node that is removed, and the expected list holds neither, so
  // they must not move to the children.
  std::get<Emphasis>(inner_strong).attrs = id_attrs("s");
  std::get<Emphasis>(inner_strong).pos = line_pos(3);
  // Two strong levels are nested between plain texts: a, strong(strong(x, y)), b becomes a, x, y,
  // b.
  InlineList title{text("a"), emphasis(EmphasisKind::Strong, InlineList{inner_strong}), text("b")};
  EXPECT_EQ(inline_nodes_without_strong(title),
            (InlineList{text("a"), text("x"), text("y"), text("b")}));

  // An empty strong node leaves nothing behind.
  EXPECT_EQ(inline_nodes_without_strong(InlineList{emphasis(EmphasisKind::Strong, {})}),
            InlineList{});
}

// Each container here holds a strong node that must survive, so the result equals the input.
// BoldItalic is a kind of its own and is not reduced to italic.
TEST(InlineNodesWithoutStrong, OtherContainersKeepStrongInside) {
  const InlineNode strong = emphasis(EmphasisKind::Strong, InlineList{text("x")});
  Span span;
  span.children.push_back(strong);
  Ruby ruby;
  ruby.pairs.push_back(RubyPair{.base = InlineList{strong}, .annotation = {}});
  CriticInsert insert;
  insert.children.push_back(strong);
  Citation citation;
  citation.key = "k";
  // The strong node sits in the citation's prefix, a list that hangs off a group item and not off
  // the group itself.
  citation.prefix = InlineList{strong};
  CitationGroup group;
  group.items.push_back(citation);
  const InlineList title{emphasis(EmphasisKind::Emphasis, InlineList{strong}),
                         emphasis(EmphasisKind::BoldItalic, InlineList{strong}),
                         span,
                         ruby,
                         insert,
                         group};
  EXPECT_EQ(inline_nodes_without_strong(title), title);
}

// These containers are rebuilt around their stripped children, so each is given as many other
// fields as possible to show that none gets lost on the way.
TEST(InlineNodesWithoutStrong, LooksThroughLinksExtensionsAndInlineNotes) {
  const InlineNode strong = emphasis(EmphasisKind::Strong, InlineList{text("x")});

  Link link;
  link.href = "/a";
  link.children = InlineList{strong, text("y")};
  // The fields behind rare are reached for writing through mut(), and each gets a value other than
  // its default so that a dropped one breaks the equality.
  link.rare.mut().title = std::string("t");
  link.rare.mut().ref = std::string("r");
  link.rare.mut().raw_ref = std::string("[r]");
  link.rare.mut().heading_reference = true;
  link.rare.mut().resolved_as_heading = true;
  link.attrs = id_attrs("l");
  link.pos = line_pos(1);
  // The expected node is a full copy with only the children replaced, which makes the comparison
  // cover every other field of the link.
  Link link_expected = link;
  link_expected.children = InlineList{text("x"), text("y")};

  InlineExtension extension;
  extension.name = "ext";
  extension.content = InlineList{strong};
  extension.attrs = id_attrs("e");
  extension.pos = line_pos(2);
  InlineExtension extension_expected = extension;
  extension_expected.content = InlineList{text("x")};

  Footnote note;
  note.label = std::string("n");
  note.inline_ = InlineList{text("z"), strong};
  note.number = 4;
  note.ref_id = std::string("fnref4");
  note.attrs = id_attrs("f");
  note.pos = line_pos(3);
  Footnote note_expected = note;
  note_expected.inline_ = InlineList{text("z"), text("x")};

  // This footnote has a label but no inline content, so there is nothing to look through and it
  // must come back unchanged.
  Footnote reference;
  reference.label = std::string("m");

  // A strong node inside a link inside a strong node: both levels go.
  Link nested = link;
  // The outer strong node disappears and leaves the link in its place; the link then loses the
  // strong node among its own children.
  nested.children = InlineList{strong};
  InlineNode outer = emphasis(EmphasisKind::Strong, InlineList{nested});
  Link nested_expected = nested;
  nested_expected.children = InlineList{text("x")};

  EXPECT_EQ(
      inline_nodes_without_strong(InlineList{link, extension, note, reference, outer}),
      (InlineList{link_expected, extension_expected, note_expected, reference, nested_expected}));
}

TEST(InlineNodesWithoutStrong, LeavesItsInputUntouched) {
  const InlineList title{emphasis(EmphasisKind::Strong, InlineList{text("x")})};
  // The copy is taken before the call, so any change made through shared storage would show in the
  // comparison.
  const InlineList before = title;
  (void)inline_nodes_without_strong(title);
  EXPECT_EQ(title, before);
}

// ---- InlineNode::pos

template <size_t... I>
void expect_every_inline_kind_gives_its_position(std::index_sequence<I...>) {
  (
      [] {
        // The node is built by its index in the variant, which default-constructs the kind without
        // naming its type.
        InlineNode node(std::in_place_index<I>);
        EXPECT_EQ(node.pos(), nullptr) << "kind " << I;
        std::get<I>(node).pos = line_pos(I + 1);
        const Pos* pos = node.pos();
        // A failed ASSERT returns from the lambda only, so the remaining kinds are still tested.
        ASSERT_NE(pos, nullptr) << "kind " << I;
        // The addresses are compared because pos() must lead to the position inside the node, not
        // to an equal copy.
        EXPECT_EQ(pos, std::get<I>(node).pos.get()) << "kind " << I;
        EXPECT_EQ(pos->start_line, I + 1) << "kind " << I;
      }(),
      ...);
}

// The index range comes from the variant's size, so a kind added to InlineVariant is tested
// without a change here.
TEST(InlineNodePos, EveryKindGivesItsOwnPositionOrNothing) {
  expect_every_inline_kind_gives_its_position(
      std::make_index_sequence<std::variant_size_v<InlineVariant>>());
}

// ---- Ruby::flattened

TEST(RubyFlattened, EachPairGivesBaseThenAnnotationInParentheses) {
  InlineNode base = text("\u6F22");
  // Only the first base text is positioned, so the comparison shows whether its position survives
  // flattening.
  std::get<Text>(base).pos = line_pos(5);
  Ruby ruby;
  ruby.pairs.push_back(RubyPair{.base = InlineList{base, text("b")}, .annotation = {text("kan")}});
  // An empty annotation still yields both parentheses, so this pair becomes "c", "(", ")".
  ruby.pairs.push_back(RubyPair{.base = InlineList{text("c")}, .annotation = {}});
  // The ruby's own attributes and position have no node to go to in the flat list and do not
  // appear in it.
  ruby.attrs = id_attrs("r");
  ruby.pos = line_pos(9);

  const InlineList flat = ruby.flattened();
  // Parentheses are separate unpositioned texts; base and annotation keep their own positions
  // and nothing is merged.
  EXPECT_EQ(flat, (InlineList{base, text("b"), text("("), text("kan"), text(")"), text("c"),
                              text("("), text(")")}));
  EXPECT_EQ(Ruby{}.flattened(), InlineList{});
}

// ---- Document::markdown_code_values

TEST(MarkdownCodeValues, ComeInStackPopOrderWithLineBreaksAsLineFeeds) {
  // The values come out from the end of the document to its start: the second paragraph's span
  // first, then "b", then "a".
  Document doc;
  doc.children.push_back(paragraph(InlineList{code("a"), text(" and "), code("b")}));
  // CR LF counts as one break and a lone CR as one, so the trailing CR CR LF becomes two line
  // feeds, not three.
  doc.children.push_back(paragraph(InlineList{code("x\r\ny\rz\r\r\n")}));
  // Code blocks are not code spans.
  CodeBlock block;
  block.content = "not a span";
  doc.children.push_back(block);
  EXPECT_EQ(doc.markdown_code_values(), (std::vector<std::string>{"x\ny\nz\n\n", "b", "a"}));
}

TEST(MarkdownCodeValues, ReachNestedSpansAndFootnoteBodiesLastBodyFirst) {
  Document doc;
  // A code span inside a link inside an inline note inside a table cell.
  Link link;
  link.children = InlineList{code("deep")};
  Footnote note;
  note.inline_ = InlineList{link};
  TableCell cell;
  cell.children = InlineList{note};
  TableRow row;
  row.cells.push_back(cell);
  Table table;
  table.rows.push_back(row);
  doc.children.push_back(table);
  // Both footnote bodies come before the main content in the result, and "b" comes before "a".
  doc.footnotes["a"].push_back(paragraph(InlineList{code("in a")}));
  doc.footnotes["b"].push_back(paragraph(InlineList{code("in b")}));
  EXPECT_EQ(doc.markdown_code_values(), (std::vector<std::string>{"in b", "in a", "deep"}));
  EXPECT_EQ(Document{}.markdown_code_values(), std::vector<std::string>{});
}

TEST(MarkdownCodeValues, DeepDocumentIsScannedOnASmallStack) {
  // Building, scanning and destroying the tree all happen inside the lambda, so none of them may
  // use a stack frame for each level.
  tovel::testing::run_on_small_stack([] {
    InlineNode node = code("leaf");
    for (int i = 0; i < 100'000; ++i) {
      Emphasis outer;
      outer.children.push_back(std::move(node));
      // The old node was moved into outer first, so this assignment wraps it in one more level
      // without copying the tree.
      node = std::move(outer);
    }
    Document doc;
    doc.children.push_back(paragraph(InlineList{std::move(node)}));
    EXPECT_EQ(doc.markdown_code_values(), std::vector<std::string>{"leaf"});
  });
}

}  // namespace
}  // namespace tovel::ast::ast_ops_tests
