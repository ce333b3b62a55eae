/*
 * Checks how caption lines, block images and display equations become blocks. Some tests hand
 * lines straight to the helpers, such as detect_block_image and image_is_block; the others run
 * whole documents through parse_doc and inspect the tree. For the tables of documents the tree is
 * first reduced to a caption string or a row of kind letters, so a case is one input and one
 * expected value. The rule behind many cases is that a caption reaches the block above it across
 * at most one blank line, and a figure then wraps that block as its target.
 */
#include "parse/block/captions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "parse_test_support.h"

namespace tovel::parse::captions_tests {
namespace {

using testing::paragraph_text;
using testing::parse_doc;
using testing::text_of;

// The caption of a code block followed by `after`, or "<none>".
std::string caption_after_code(const std::string& after) {
  // The fixed code block comes first, so `after` alone decides whether blocks[0] is the bare code
  // block or a figure around it.
  const ast::BlockList blocks = parse_doc("~~~\nx\n~~~\n" + after);
  const auto* figure = blocks.empty() ? nullptr : std::get_if<ast::Figure>(&blocks[0]);
  return figure == nullptr ? "<none>" : text_of(figure->caption);
}

TEST(ParseCaptions, CaptionLines) {
  struct Case {
    std::string after;
    std::string caption;
  };
  // Lines after the first belong to the caption until a blank line, another caption marker or an
  // interrupting block. Blanks at line ends are dropped but a continuation line keeps its
  // indentation: "second line  " loses two blanks while "   third" keeps three. The marker must
  // stand at column 0 and have text after a blank, so "^text" and "^   " give no caption.
  const Case cases[] = {
      {"^ Listing 1", "Listing 1"},
      {"\n^ Listing 1", "Listing 1"},
      {"\n\n^ Listing 1", "<none>"},
      {"^    spaced  \t", "spaced"},
      {"^ First\nsecond line  \n   third", "First\nsecond line\n   third"},
      {"^ First\n\nnot caption", "First"},
      {"^ First\n^ Second", "First"},
      {"^ First\n# Heading", "First"},
      {"^ First\n~~~\ny\n~~~", "First"},  // a fence with its closer interrupts
      {"^ First\n~~~", "First\n~~~"},     // one without a closer continues the caption
      {"^", "<none>"},
      {"^   ", "<none>"},
      {"^text", "<none>"},
      {" ^ indented", "<none>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(caption_after_code(c.after), c.caption) << c.after;
  }
}

// The second marker ends the first caption without being consumed. With no block left for it to
// caption, it becomes a paragraph that still shows its "^ ".
TEST(ParseCaptions, NextCaptionIsLeftForTheNextBlock) {
  const ast::BlockList blocks = parse_doc("~~~\nx\n~~~\n^ One\n^ Two");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(paragraph_text(blocks[1]), "^ Two");
}

TEST(ParseCaptions, CaptionContent) {
  // The result is the offset of the first character of the text, past the marker and its blanks: 2
  // for "^ x", 4 for "^   x ". A line with nothing but blanks after the marker has no offset at
  // all.
  EXPECT_EQ(caption_content("^ x"), 2u);
  EXPECT_EQ(caption_content("^   x "), 4u);
  EXPECT_FALSE(caption_content("^ \t"));
  EXPECT_FALSE(caption_content("^"));
}

TEST(ParseCaptions, ImageIsBlock) {
  struct Case {
    std::vector<std::string_view> lines;
    bool block;
  };
  // The answer depends on the line after the image: an end of input, a blank line, a caption or an
  // interrupting heading leaves it a block, while plain text pulls it into a paragraph.
  const Case cases[] = {
      {{"![a](b.png)"}, true},
      {{"![a](b.png)", ""}, true},
      {{"![a](b.png)", "^ Caption"}, true},
      {{"![a](b.png)", "# Heading"}, true},
      {{"![a](b.png)", "more text"}, false},
  };
  for (const Case& c : cases) {
    LineCursor cursor;
    cursor.lines = CursorLines(c.lines);
    EXPECT_EQ(image_is_block(cursor), c.block) << c.lines.back();
    // The check only looks ahead. The cursor must still stand on the image line, whatever the
    // answer, so that the caller can parse from there.
    EXPECT_EQ(cursor.pos, 0u);
  }
}

// ---------------------------------------------------------------------------------------------
// Block images.

TEST(ParseCaptions, DetectBlockImage) {
  struct Case {
    std::string_view line;
    std::optional<std::string_view> src;  // none: not a block image
    std::string_view alt = "";
    std::optional<std::string_view> title = std::nullopt;
  };
  // The whole line must be one inline-form image, optionally with one attribute block and trailing
  // blanks. Parentheses in the source must balance: "x(y)z" is taken whole, while "(x(y)" never
  // closes and is refused. Backslash escapes are resolved in the alt text and the title, but
  // brackets in the alt text stay.
  const Case cases[] = {
      {"![a](b.png)", "b.png", "a"},
      {"![a](b.png)  \t", "b.png", "a"},
      {"![](b.png)", "b.png", ""},
      {R"(![a](b.png "The title"))", "b.png", "a", "The title"},
      {R"(![a](b.png 'it\'s'))", "b.png", "a", "it's"},
      {R"(![a\*b [c]](x(y)z))", "x(y)z", "a*b [c]"},
      {"![a](<b>)", "<b>", "a"},
      {"![a](b.png) text", std::nullopt},
      {"![a](b.png)![c](d.png)", std::nullopt},
      {"![a](b.png){.x}{#y}", std::nullopt},  // only one attribute block belongs to the image
      {"![a](b.png){", std::nullopt},
      {"![a](b.png){.x", std::nullopt},
      {" ![a](b.png)", std::nullopt},
      {"\t![a](b.png)", std::nullopt},
      {"text ![a](b.png)", std::nullopt},
      {"![a][ref]", std::nullopt},  // reference images stay inline
      {"![a]", std::nullopt},
      {"![a](b c)", std::nullopt},
      {"![a]( b)", std::nullopt},
      {"![a](b.png", std::nullopt},
      {R"(![a](b "t" ))", std::nullopt},
      {"![a](x(y)", std::nullopt},
      {"!", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<ast::Image> image = detect_block_image(c.line);
    // This has to be an ASSERT: the lines below dereference both the image and c.src, and they may
    // do so only once the two are known to agree.
    ASSERT_EQ(image.has_value(), c.src.has_value()) << c.line;
    if (!image) continue;
    EXPECT_EQ(image->src, *c.src) << c.line;
    // `rare` is dereferenced even for images without a title, so a detected image must have it
    // filled in.
    EXPECT_EQ(image->rare->alt, c.alt) << c.line;
    EXPECT_EQ(image->rare->title.has_value(), c.title.has_value()) << c.line;
    // The EXPECT above does not stop the test on a mismatch, so both sides are tested again before
    // either title is dereferenced.
    if (c.title && image->rare->title) {
      EXPECT_EQ(*image->rare->title, *c.title) << c.line;
    }
    EXPECT_FALSE(image->rare->ref.has_value()) << c.line;
    // The function is given one line's text and no line number, so it leaves the position unset;
    // BlockImagePositions covers the image as parse_doc returns it.
    EXPECT_FALSE(image->pos.has_value()) << c.line;
  }
}

TEST(ParseCaptions, DetectBlockImageAttributes) {
  const std::optional<ast::Image> image = detect_block_image("![a](b.png){#pic .wide k=v}  ");
  ASSERT_TRUE(image);
  ASSERT_TRUE(image->attrs);
  EXPECT_EQ(*image->attrs->id, "pic");
  EXPECT_EQ(image->attrs->classes, std::vector<std::string>{"wide"});
  EXPECT_EQ(image->attrs->key_values.at("k"), "v");
  // One entry for each of #pic, .wide and k=v.
  EXPECT_EQ(image->attrs->order.size(), 3u);
}

// The kinds of the blocks of a document, as letters: I image, F figure of an image, E figure of
// a paragraph, P paragraph, H heading, C code block, ? anything else.
std::string kinds_of(const ast::BlockList& blocks) {
  std::string out;
  for (const ast::BlockNode& block : blocks) {
    if (std::holds_alternative<ast::Image>(block)) {
      out += 'I';
    } else if (const auto* figure = std::get_if<ast::Figure>(&block)) {
      // A figure is classified by the block it wraps, so a captioned image and a captioned
      // equation get different letters. A figure around anything else falls into '?', like an
      // unlisted block.
      out += std::holds_alternative<ast::Image>(*figure->target)       ? 'F'
             : std::holds_alternative<ast::Paragraph>(*figure->target) ? 'E'
                                                                       : '?';
    } else if (std::holds_alternative<ast::Paragraph>(block)) {
      out += 'P';
    } else if (std::holds_alternative<ast::Heading>(block)) {
      out += 'H';
    } else if (std::holds_alternative<ast::CodeBlock>(block)) {
      out += 'C';
    } else {
      out += '?';
    }
  }
  return out;
}

TEST(ParseCaptions, BlockImagesInDocuments) {
  struct Case {
    std::string source;
    std::string kinds;
  };
  // A lone "^" under an image is no caption but ordinary text, so the image goes inline and the
  // result is "P", not "IP". With two blank lines between, image and caption line stay separate
  // blocks, "IP".
  const Case cases[] = {
      {"![a](b.png)", "I"},
      {"![a](b.png)\n", "I"},
      {"![a](b.png)\n\ntext", "IP"},
      {"text\n\n![a](b.png)", "PI"},
      {"![a](b.png)\n# Heading", "IH"},
      {"![a](b.png)\n~~~\nx\n~~~", "IC"},
      {"![a](b.png)\n![c](d.png)\n", "P"},  // an image line continues the paragraph
      {"![a](b.png)\n^ Caption", "F"},
      {"![a](b.png)\n\n^ Caption", "F"},
      {"![a](b.png)\n\n\n^ Caption", "IP"},
      {"![a](b.png)\n^ Caption\n\ntext", "FP"},
      {"![a](b.png)\n^", "P"},
      {"![a](b.png)\nmore text", "P"},
      {"![a](b.png) text", "P"},
      {"  ![a](b.png)", "P"},
      {"![a][ref]", "P"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kinds_of(parse_doc(c.source)), c.kinds) << c.source;
  }
}

TEST(ParseCaptions, ImageFollowedByTextIsAnInlineImage) {
  const ast::BlockList blocks = parse_doc("![a](b.png)\nmore text");
  ASSERT_EQ(blocks.size(), 1u);
  const auto& paragraph = std::get<ast::Paragraph>(blocks[0]);
  ASSERT_FALSE(paragraph.children.empty());
  const auto* image = std::get_if<ast::Image>(&paragraph.children[0]);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->src, "b.png");
}

TEST(ParseCaptions, BlockImageFigure) {
  const ast::BlockList blocks = parse_doc(R"(![A *cat*](cat.png "Cat"){#cat}
^ A sleeping
  cat  )");
  ASSERT_EQ(blocks.size(), 1u);
  const auto& figure = std::get<ast::Figure>(blocks[0]);
  const auto& image = std::get<ast::Image>(*figure.target);
  EXPECT_EQ(image.src, "cat.png");
  EXPECT_EQ(image.rare->alt, "A *cat*");
  EXPECT_EQ(*image.rare->title, "Cat");
  EXPECT_EQ(*image.attrs->id, "cat");
  EXPECT_EQ(text_of(figure.caption), "A sleeping\n  cat");
  // The {#cat} block touches the image, so it belongs to the image and the figure gets no
  // attributes from it.
  EXPECT_FALSE(figure.attrs);
  EXPECT_FALSE(figure.short_caption);
}

// Attribute lines before an image go in front of the image's own; before a captioned image
// they belong to the figure, and the image keeps its own.
TEST(ParseCaptions, AttributeLinesBeforeBlockImages) {
  {
    const ast::BlockList blocks = parse_doc("{#given .a}\n![x](y.png){#own .b}");
    ASSERT_EQ(blocks.size(), 1u);
    const auto& image = std::get<ast::Image>(blocks[0]);
    // Both sources set an id and the image's own, merged last, wins. Classes accumulate instead,
    // in source order.
    EXPECT_EQ(*image.attrs->id, "own");
    EXPECT_EQ(image.attrs->classes, (std::vector<std::string>{"a", "b"}));
  }
  {
    const ast::BlockList blocks = parse_doc("{.wide}\n![x](y.png){#own}\n^ Caption");
    ASSERT_EQ(blocks.size(), 1u);
    const auto& figure = std::get<ast::Figure>(blocks[0]);
    EXPECT_EQ(figure.attrs->classes, std::vector<std::string>{"wide"});
    const auto& image = std::get<ast::Image>(*figure.target);
    EXPECT_EQ(*image.attrs->id, "own");
    EXPECT_TRUE(image.attrs->classes.empty());
  }
}

TEST(ParseCaptions, BlockImageSourceLine) {
  Options options;
  options.source_lines = true;
  const ast::BlockList blocks = parse_doc("text\n\n![x](y.png)", options);
  ASSERT_EQ(blocks.size(), 2u);
  const auto& image = std::get<ast::Image>(blocks[1]);
  EXPECT_EQ(image.attrs->key_values.at("data-source-line"), "3");
}

ast::Pos span(std::uint64_t start_line, std::uint64_t start_column, std::uint64_t end_line,
              std::uint64_t end_column) {
  ast::Pos pos;
  pos.start_line = start_line;
  pos.start_column = start_column;
  pos.end_line = end_line;
  pos.end_column = end_column;
  return pos;
}

// The position of an inline node, whatever its kind.
std::optional<ast::Pos> inline_pos(const ast::InlineNode& node) {
  // The generic lambda is instantiated for each node kind, so a kind without a `pos` member would
  // fail to compile here.
  return std::visit([](const auto& n) -> std::optional<ast::Pos> { return n.pos; }, node);
}

TEST(ParseCaptions, BlockImagePositions) {
  Options options;
  options.positions = true;
  const ast::BlockList blocks =
      parse_doc("intro\n\n![a](b.png)\n\n^ The `cap`  \n  tion\n\nafter", options);
  ASSERT_EQ(blocks.size(), 3u);
  const auto& figure = std::get<ast::Figure>(blocks[1]);
  const auto& image = std::get<ast::Image>(*figure.target);
  ASSERT_TRUE(image.pos);
  EXPECT_EQ(*image.pos, span(3, 1, 3, 12));
  ASSERT_TRUE(figure.pos);
  // The figure runs from the image's start to the end of the caption's last line; "  tion" has six
  // characters, hence column 7.
  EXPECT_EQ(*figure.pos, span(3, 1, 6, 7));

  // The caption's nodes lie where their text lies in the source, across both lines.
  ASSERT_EQ(figure.caption.size(), 4u);
  EXPECT_EQ(std::get<ast::Text>(figure.caption[0]).value, "The ");
  EXPECT_EQ(inline_pos(figure.caption[0]), span(5, 3, 5, 7));
  EXPECT_TRUE(std::holds_alternative<ast::Code>(figure.caption[1]));
  EXPECT_EQ(inline_pos(figure.caption[1]), span(5, 7, 5, 12));
  // The two blanks before the line end are dropped and do not make a hard break.
  EXPECT_TRUE(std::holds_alternative<ast::SoftBreak>(figure.caption[2]));
  EXPECT_EQ(std::get<ast::Text>(figure.caption[3]).value, "  tion");
  EXPECT_EQ(inline_pos(figure.caption[3]), span(6, 1, 6, 7));

  const ast::BlockList plain = parse_doc("![a](b.png)\n^ The `cap`");
  const auto& unpositioned = std::get<ast::Figure>(plain[0]);
  EXPECT_FALSE(unpositioned.pos);
  EXPECT_FALSE(std::get<ast::Image>(*unpositioned.target).pos);
  EXPECT_FALSE(inline_pos(unpositioned.caption[0]));
}

// ---------------------------------------------------------------------------------------------
// Display equations.

TEST(ParseCaptions, DisplayEquations) {
  struct Case {
    std::string source;
    std::string kinds;
  };
  // A bare equation and an ordinary paragraph both read 'P', so these cases tell them apart only
  // by whether a caption attaches, giving 'E'. DisplayEquationNodes checks the uncaptioned form.
  const Case cases[] = {
      {"$$`E=mc^2`", "P"},
      {"$$`x`\n\ntext", "PP"},
      {"$$`x`\n^ Equation 1", "E"},
      {"$$`x`\n\n^ Equation 1", "E"},
      {"$$`x`\n\n\n^ Equation 1", "PP"},
      {"  $$`x`\n^ Equation 1", "E"},
      {"$$`x`{#eq}\n^ Equation 1", "E"},
      {"$$`x`\ntext\n^ Not a caption", "P"},
      {"$$`x` and more\n^ Equation 1", "P"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kinds_of(parse_doc(c.source)), c.kinds) << c.source;
  }
}

TEST(ParseCaptions, DisplayEquationNodes) {
  // The equation paragraph is built by the equation block, not by the paragraph parser,
  // which would mark a flush first line.
  const ast::BlockList blocks = parse_doc("$$`E=mc^2`{#eq}");
  ASSERT_EQ(blocks.size(), 1u);
  const auto& paragraph = std::get<ast::Paragraph>(blocks[0]);
  EXPECT_FALSE(paragraph.starts_unindented);
  EXPECT_FALSE(paragraph.block_image);
  // The {#eq} block goes to the math node inside, so the paragraph around it carries no
  // attributes.
  EXPECT_FALSE(paragraph.attrs);
  ASSERT_EQ(paragraph.children.size(), 1u);
  const auto& math = std::get<ast::Math>(paragraph.children[0]);
  EXPECT_TRUE(math.display);
  EXPECT_EQ(math.content, "E=mc^2");
  EXPECT_EQ(*math.attrs->id, "eq");

  // Text after the math, or inline math, leave an ordinary paragraph.
  for (const std::string_view source : {"$$`x` y", "$`x`", "$$`x`\ntext"}) {
    const ast::BlockList other = parse_doc(source);
    ASSERT_EQ(other.size(), 1u) << source;
    EXPECT_TRUE(std::get<ast::Paragraph>(other[0]).starts_unindented) << source;
  }
}

TEST(ParseCaptions, DisplayEquationFigure) {
  Options options;
  options.positions = true;
  const ast::BlockList blocks = parse_doc("  $$`a+b`\n^ Sum #", options);
  ASSERT_EQ(blocks.size(), 1u);
  const auto& figure = std::get<ast::Figure>(blocks[0]);
  const auto& paragraph = std::get<ast::Paragraph>(*figure.target);
  ASSERT_EQ(paragraph.children.size(), 1u);
  const auto& math = std::get<ast::Math>(paragraph.children[0]);
  EXPECT_TRUE(math.display);
  EXPECT_EQ(math.content, "a+b");
  // The two leading blanks are outside the span: "$$`a+b`" has seven characters from column 3, so
  // it ends at 10. The figure starts at that same column, not at the line's start.
  EXPECT_EQ(math.pos, span(1, 3, 1, 10));
  EXPECT_EQ(paragraph.pos, span(1, 3, 1, 10));
  EXPECT_EQ(figure.pos, span(1, 3, 2, 8));
  ASSERT_FALSE(figure.caption.empty());
  EXPECT_EQ(inline_pos(figure.caption[0]), span(2, 3, 2, 7));
}

TEST(ParseCaptions, MarkerContentIsCaptionedEquation) {
  struct Case {
    std::string_view content;
    std::vector<std::string_view> lines;
    // The column where the content after a list-like marker begins; the caption must be indented
    // exactly that far.
    std::size_t column;
    bool captioned;
  };
  // The lines are those below the marker's line. Indentation is measured in columns, so one tab
  // satisfies column 4, while one or three blanks miss column 2. A single blank line may come
  // before the caption, two may not.
  const Case cases[] = {
      {"$$`x`", {"  ^ Caption"}, 2, true},
      {"$$`x`", {"", "  ^ Caption"}, 2, true},
      {"$$`x`", {"\t^ Caption"}, 4, true},
      {"$$`x`", {"", "", "  ^ Caption"}, 2, false},
      {"$$`x`", {"   ^ Caption"}, 2, false},
      {"$$`x`", {" ^ Caption"}, 2, false},
      {"$$`x`", {"  ^"}, 2, false},
      {"$$`x`", {"  text"}, 2, false},
      {"$$`x`", {""}, 2, false},
      {"$$`x`", {}, 2, false},
      {"$$`x` y", {"  ^ Caption"}, 2, false},
      {"$`x`", {"  ^ Caption"}, 2, false},
      {"$$", {"  ^ Caption"}, 2, false},
  };
  for (const Case& c : cases) {
    LineCursor cursor;
    cursor.lines = CursorLines(c.lines);
    EXPECT_EQ(marker_content_is_captioned_equation(c.content, cursor, c.column, Options()),
              c.captioned)
        << c.content << " / " << (c.lines.empty() ? "<none>" : c.lines.back());
  }
}

}  // namespace
}  // namespace tovel::parse::captions_tests
