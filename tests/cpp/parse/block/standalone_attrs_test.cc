/*
 * Checks how lines made up of attribute blocks alone are recognised, measured, consumed and
 * attached. The first tests call the recognisers on bare lines, where a block may wrap until a
 * line ends with a closing brace. The later ones mainly parse whole documents and look at which
 * block the attributes land on, whether they cut a paragraph short, and what is reported when no
 * block follows. That report goes through a shared slot, which the last test has to fill before it
 * parses.
 */
#include "parse/block/standalone_attrs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse/scan/slots.h"
#include "parse/driver.h"
#include "parse/block/paragraph.h"
#include "parse_test_support.h"
#include "base/slot_guard.h"

namespace tovel::parse::standalone_attrs_tests {
namespace {

using ast::AttrSlot;
using namespace std::string_view_literals;
using testing::paragraph_text;
using testing::parse_doc;
using Lines = std::vector<std::string_view>;
using Strings = std::vector<std::string>;
using Kind = ContentAttrBlock::Kind;

TEST(ParseStandaloneAttrs, OneLineForm) {
  EXPECT_TRUE(parse_standalone_attrs("{.a}"));
  EXPECT_TRUE(parse_standalone_attrs("   {.a}   "));
  const std::optional<ast::Attrs> side_by_side = parse_standalone_attrs("{.a}{#b}{.c}");
  ASSERT_TRUE(side_by_side.has_value());
  EXPECT_EQ(*side_by_side->id, "b");
  EXPECT_EQ(side_by_side->classes, (Strings{"a", "c"}));
  // Each kind of slot is entered once, where it first appears: .a comes before #b, and the later
  // .c only adds to classes.
  EXPECT_EQ(side_by_side->order, (std::vector<AttrSlot>{AttrSlot::class_(), AttrSlot::id()}));
  // A gap between blocks, an empty block, or text on either side refuses the whole line, not just
  // the part at fault.
  for (const char* line : {"{.a} {#b}", "{.a} text", "{}", "{ }", "{#a}x", "x{#a}", ""}) {
    EXPECT_FALSE(parse_standalone_attrs(line)) << line;
  }
}

TEST(ParseStandaloneAttrs, WrappedBlocks) {
  std::optional<std::size_t> len = standalone_attrs_block_len(Lines{"{#a", ".b", "k=v}", "x"});
  // The length counts lines up to the one with the closing brace; the "x" after it is not
  // included.
  EXPECT_EQ(len, 3u);
  struct Case {
    // The views must keep embedded NUL bytes for the lazy marker in the last row. Without its sv
    // suffix that literal would end at its first byte and become an empty line.
    Lines lines;
    std::optional<std::size_t> len;
  };
  const Case cases[] = {
      {{"{#a", "", ".b}"}, std::nullopt},                // a blank line breaks it
      {{"{title='a", "b'}"}, std::nullopt},              // quotes do not span lines
      {{"{#a", "a sentence.", "x}"}, std::nullopt},      // no attribute content
      {{"{#a", "hello there", "x}"}, 3},                 // two bare words are content
      {{"{#a", "text}"}, 2},
      {{"{#a", "==}"}, std::nullopt},                    // closed but does not parse
      {{"{#a", ".b"}, std::nullopt},                     // never closed
      {{"  {.a}"}, std::nullopt},                        // the measure wants column 0
      {{"{.a} x}"}, std::nullopt},                       // ends with "}" but fails: no scan
      {{"{#a", "\0L\0.b}"sv}, 2},                        // a lazy marker is dropped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(standalone_attrs_block_len(c.lines), c.len) << c.lines.front();
  }
  // A line ending with a brace passes whatever comes before it. Its content is judged only when
  // the whole block is parsed, which is why "==}" above closes the block and still fails.
  EXPECT_TRUE(valid_wrapped_attr_continuation("anything}"));
  EXPECT_FALSE(valid_wrapped_attr_continuation("  "));
}

TEST(ParseStandaloneAttrs, CursorForm) {
  LineCursor cursor;
  // The cursor form accepts an indented opening line, which standalone_attrs_block_len refuses.
  // Success moves pos past all three lines; the failed second call, on "after", leaves it at 3.
  cursor.lines = CursorLines({"  {#a", ".b", "k=v}", "after"});
  const std::optional<ast::Attrs> attrs = parse_standalone_attrs_block(cursor);
  ASSERT_TRUE(attrs.has_value());
  EXPECT_EQ(*attrs->id, "a");
  EXPECT_EQ(attrs->classes, Strings{"b"});
  EXPECT_EQ(attrs->key_values.at("k"), "v");
  EXPECT_EQ(cursor.pos, 3u);
  EXPECT_FALSE(parse_standalone_attrs_block(cursor));
  EXPECT_EQ(cursor.pos, 3u);
}

TEST(ParseStandaloneAttrs, BodyEndsWithAnAttributeLine) {
  EXPECT_TRUE(body_ends_with_an_attribute_line("para\n{.a}"));
  // Trailing blank lines are passed over, and the last block may itself be wrapped.
  EXPECT_TRUE(body_ends_with_an_attribute_line("para\n\n{#a\n.b}\n\n\n"));
  EXPECT_FALSE(body_ends_with_an_attribute_line("{.a}\ntext"));
  // A closing brace is not enough when no line opens a block.
  EXPECT_FALSE(body_ends_with_an_attribute_line("para\nx}"));
  EXPECT_FALSE(body_ends_with_an_attribute_line(" \n"));
}

TEST(ParseStandaloneAttrs, ItemContent) {
  // The first argument has its indentation removed already, while the following lines still carry
  // theirs and must reach the content column, here 2. The number in the result is set for
  // kUnclosed only: it counts the opening line plus the continuation lines taken. A blank line
  // right after "{#a" gives 1, and "  .b" gives 2.
  EXPECT_EQ(content_column_attr_block("{.a}", Lines{}, 2), (ContentAttrBlock{Kind::kBlock, 0}));
  EXPECT_EQ(content_column_attr_block("{#a", Lines{""}, 2),
            (ContentAttrBlock{Kind::kUnclosed, 1}));
  EXPECT_EQ(content_column_attr_block("{#a", Lines{"  .b"}, 2),
            (ContentAttrBlock{Kind::kUnclosed, 2}));
  // The brace does close this block, but the content does not parse, so it is no block at all
  // rather than an unclosed one.
  EXPECT_EQ(content_column_attr_block("{#a", Lines{"  ==}"}, 2),
            (ContentAttrBlock{Kind::kNotABlock, 0}));
  EXPECT_EQ(content_column_attr_block("{#a", Lines{"  .b}"}, 2),
            (ContentAttrBlock{Kind::kBlock, 0}));
  EXPECT_EQ(content_column_attr_block("{#a", Lines{" .b}"}, 2),  // less indented: not taken
            (ContentAttrBlock{Kind::kUnclosed, 1}));
  EXPECT_EQ(content_column_attr_block("{#a", Lines{"  a sentence."}, 2),
            (ContentAttrBlock{Kind::kUnclosed, 1}));
  EXPECT_EQ(content_column_attr_block("text", Lines{}, 2),
            (ContentAttrBlock{Kind::kNotABlock, 0}));
}

TEST(ParseStandaloneAttrs, PendingAttributesAttachToTheNextBlock) {
  // Consecutive attribute lines merge into one pending set, and the blank line before "para" does
  // not drop it.
  const ast::BlockList blocks = parse_doc("{#a .x}\n{.y k=1}\n\npara\n\n{.z}\n---");
  ASSERT_EQ(blocks.size(), 2u);
  const ast::Attrs& attrs = *std::get<ast::Paragraph>(blocks[0]).attrs;
  EXPECT_EQ(*attrs.id, "a");
  EXPECT_EQ(attrs.classes, (Strings{"x", "y"}));
  // The .y of the second line joins the class slot entered by .x, so only k adds a slot.
  EXPECT_EQ(attrs.order,
            (std::vector<AttrSlot>{AttrSlot::id(), AttrSlot::class_(), AttrSlot::key("k")}));
  EXPECT_EQ(std::get<ast::ThematicBreak>(blocks[1]).attrs->classes, Strings{"z"});

  // An abbreviation definition leaves them waiting; an indented attribute line is text.
  const ast::BlockList waiting = parse_doc("{.w}\n*[A]: b\npara\n\n  {.i}\nnext");
  // The definition is a block of its own and comes first, so the paragraph that receives .w is at
  // index 1.
  ASSERT_EQ(waiting.size(), 3u);
  EXPECT_EQ(std::get<ast::Paragraph>(waiting[1]).attrs->classes, Strings{"w"});
  EXPECT_EQ(paragraph_text(waiting[2]), "{.i}\nnext");
  EXPECT_FALSE(std::get<ast::Paragraph>(waiting[2]).attrs.has_value());
}

TEST(ParseStandaloneAttrs, FlushAttributeLinesInterruptParagraphs) {
  ast::BlockList blocks = parse_doc("para\n{.a}\nnext");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(paragraph_text(blocks[0]), "para");
  EXPECT_EQ(std::get<ast::Paragraph>(blocks[1]).attrs->classes, Strings{"a"});

  blocks = parse_doc("para\n{#w\n.b}\nnext");  // a wrapped block interrupts too
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(*std::get<ast::Paragraph>(blocks[1]).attrs->id, "w");

  blocks = parse_doc("para\n  {.a}\n{.a} text");  // indented, or followed by text: no
  ASSERT_EQ(blocks.size(), 1u);
  // The indented line joins the paragraph without its two leading spaces.
  EXPECT_EQ(paragraph_text(blocks[0]), "para\n{.a}\n{.a} text");

  // The second argument holds the lines that follow. An opening line interrupts only if they
  // complete the block, and a blank line prevents that.
  EXPECT_TRUE(interrupts_paragraph_with_rest("{#a", Lines{".b}"}));
  EXPECT_FALSE(interrupts_paragraph_with_rest("{#a", Lines{""}));
  EXPECT_FALSE(interrupts_paragraph_with_rest(" {.a}", Lines{}));
  EXPECT_FALSE(line_starts_paragraph("{.a}"));
  EXPECT_TRUE(line_starts_paragraph("{.a} text"));
}

TEST(ParseStandaloneAttrs, UnattachedAttributesAreReported) {
  Options options;
  options.positions = true;
  // The slot must hold a vector, not nullopt, since the checks below dereference it.
  SlotGuard<std::optional<std::vector<ast::Pos>>> collector(UNATTACHED_BLOCK_ATTRS,
                                                            std::vector<ast::Pos>());
  parse_doc("para\n\n{.a}\n{.b}\n", options);
  ASSERT_EQ(UNATTACHED_BLOCK_ATTRS->size(), 1u);
  EXPECT_EQ(UNATTACHED_BLOCK_ATTRS->front().start_line, 3u);  // the first of them

  // Never during a probe, and never without a known position.
  UNATTACHED_BLOCK_ATTRS->clear();
  // The probe keeps positions on and the plain parse leaves them off, so each call tests one
  // condition by itself.
  testing::probe_document("para\n\n{.a}", options);
  parse_doc("para\n\n{.a}", Options());
  EXPECT_TRUE(UNATTACHED_BLOCK_ATTRS->empty());
}

}  // namespace
}  // namespace tovel::parse::standalone_attrs_tests
