/*
 * Pins the spelling of HTML comment lines that carry a payload and a nesting level, and the
 * reading that recovers both. carrier_line_at writes such a line and carrier_payload_at reads it,
 * and rewrite_terminator provides the escaping that keeps the payload from closing the comment
 * early. The remaining tests cover the markers spelled for code blocks and containers, and the
 * info text taken back out of a code fence marker.
 */
#include "render/carriers/carrier_lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "model/ast.h"

namespace tovel::carriers {
namespace {

// Level 1 is written without a digit, and higher levels follow the colon directly. The space after
// the colon is what separates the two readings of a number: with it, 5 is a payload at level 1.
TEST(CarrierLines, LevelAndEmptyPayloadSpellings) {
  EXPECT_EQ(carrier_line_at("", 1), "<!-- tovel: -->");
  EXPECT_EQ(carrier_line_at("", 3), "<!-- tovel:3 -->");
  EXPECT_EQ(carrier_line_at("x", 2), "<!-- tovel:2 x -->");
  EXPECT_EQ(carrier_line_at("5", 1), "<!-- tovel: 5 -->");
}

TEST(CarrierLines, CommentTerminatorsInThePayloadAreEscapedAndComeBack) {
  struct Case {
    const char* payload;
    const char* written;
  };
  // Escaping puts one more backslash before a > that follows two dashes, even if backslashes
  // already stand between them. That is why a payload which looks escaped already gains a second
  // one and can be told apart when read back. A single dash before >, or two dashes without >,
  // stay as they are.
  const Case cases[] = {
      {"a-->b", "a--\\>b"},     {"a--\\>b", "a--\\\\>b"}, {"--->", "---\\>"},
      {"a--b", "a--b"},         {"a->b", "a->b"},         {"--", "--"},
      {"x-- -->", "x-- --\\>"}, {"é-->ü", "é--\\>ü"},
  };
  for (const Case& c : cases) {
    const std::string written = rewrite_terminator(c.payload, TerminatorRewrite::Escape);
    EXPECT_EQ(written, c.written) << c.payload;
    EXPECT_EQ(written.find("-->"), std::string::npos) << c.payload;
    EXPECT_EQ(rewrite_terminator(written, TerminatorRewrite::Unescape), c.payload) << c.payload;
  }
  EXPECT_EQ(carrier_line_at("a-->b", 1), "<!-- tovel: a--\\>b -->");
}

TEST(CarrierLines, CodeFenceMarkerOnlyForHeaderOrLabel) {
  ast::CodeBlock plain{.content = "x\n"};
  plain.lang = std::string("py");
  EXPECT_FALSE(code_fence_marker(plain).has_value());
  ast::CodeBlock empty_label = plain;
  // A label that is present but empty counts as no label.
  empty_label.label = std::string();
  EXPECT_FALSE(code_fence_marker(empty_label).has_value());

  ast::CodeBlock headed = plain;
  headed.header = std::string("Main");
  ast::Attrs attrs;
  attrs.classes.push_back("kept-out");
  headed.attrs = attrs;
  const auto marker = code_fence_marker(headed);
  ASSERT_TRUE(marker.has_value());
  EXPECT_TRUE(marker->starts_with("<!-- tovel: ```py")) << *marker;
  EXPECT_NE(marker->find("Main"), std::string::npos) << *marker;
  EXPECT_EQ(marker->find("kept-out"), std::string::npos) << *marker;
  // The marker has to fit on one line, although the block's content ends in a line feed.
  EXPECT_EQ(marker->find('\n'), std::string::npos) << *marker;
}

TEST(CarrierLines, ContainerFencesGrowWithDepth) {
  ast::Div div;
  div.children.push_back(ast::Paragraph{});
  const ast::BlockNode top(div);
  // The second argument is the depth, and the fence grows by one colon per level: depth 0 gives
  // three colons, depth 2 gives five.
  const auto outer = spell_carrier_markers(top, 0);
  ASSERT_TRUE(outer.has_value());
  EXPECT_TRUE(outer->opener.starts_with(":::")) << outer->opener;
  // The check above would also accept a longer fence, so this one caps it at three.
  EXPECT_FALSE(outer->opener.starts_with("::::")) << outer->opener;
  EXPECT_EQ(outer->closer, ":::");
  const auto nested = spell_carrier_markers(top, 2);
  ASSERT_TRUE(nested.has_value());
  EXPECT_TRUE(nested->opener.starts_with(":::::")) << nested->opener;
  EXPECT_EQ(nested->closer, ":::::");

  ast::Div hard;
  ast::Attrs attrs;
  // This class is spelled as a backslash after the fence, not as a line before the opener.
  attrs.classes.push_back("hardbreaks");
  hard.attrs = attrs;
  const auto breaks = spell_carrier_markers(ast::BlockNode(hard), 0);
  ASSERT_TRUE(breaks.has_value());
  EXPECT_TRUE(breaks->leading_lines.empty());
  EXPECT_EQ(breaks->opener, "::: \\");
  EXPECT_EQ(breaks->closer, ":::");

  // These two block types have no container spelling, which is reported as an empty optional.
  EXPECT_FALSE(spell_carrier_markers(ast::BlockNode(ast::Section{}), 0).has_value());
  EXPECT_FALSE(spell_carrier_markers(ast::BlockNode(ast::DefinitionList{}), 0).has_value());
}

TEST(CarrierLines, ReadingALineGivesPayloadAndLevel) {
  struct Case {
    const char* line;
    const char* payload;
    std::uint64_t level;
  };
  // A missing level reads as 1, and a leading zero is accepted, so 02 is level 2. Unescaping takes
  // off exactly one backslash.
  const Case cases[] = {
      {"<!-- tovel: -->", "", 1},
      {"<!-- tovel:  -->", "", 1},
      {"<!-- tovel:3 -->", "", 3},
      {"<!-- tovel:02 x -->", "x", 2},
      {"<!-- tovel: 5 -->", "5", 1},
      {"<!-- tovel:2 5 -->", "5", 2},
      {"<!-- tovel: a--\\>b -->", "a-->b", 1},
      {"<!-- tovel: a--\\\\>b -->", "a--\\>b", 1},
      {"<!-- tovel: ---\\> -->", "--->", 1},
  };
  for (const Case& c : cases) {
    const auto read = carrier_payload_at(c.line);
    ASSERT_TRUE(read.has_value()) << c.line;
    EXPECT_EQ(read->payload, c.payload) << c.line;
    EXPECT_EQ(read->level, c.level) << c.line;
  }
  // A written-out level 1 is refused, just as the writer never produces it, and so is level 0. The
  // spaces inside the comment are required, nothing may follow its end, and an unescaped
  // terminator in the payload is refused. The twenty-digit level does not fit in 64 bits.
  for (const char* refused : {"<!-- tovel:1 x -->", "<!-- tovel:0 x -->", "<!-- tovel:x -->",
                              "<!-- tovel:2-->", "<!--tovel: x -->", "<!-- tovel: x -->  ",
                              "<!-- tovel: a --> b -->", "<!-- tovel:", "<!-- tovel: x-->",
                              "<!-- tovel:99999999999999999999 x -->", "<!-- tovel:2 -- >"}) {
    EXPECT_FALSE(carrier_payload_at(refused).has_value()) << refused;
  }
  // Written and read back: the payload and the level survive.
  for (const char* payload : {"", "x", "a-->b", "--\\>", "::: note \"T\""}) {
    // Covers the level that is left out, one digit and two digits.
    for (const std::uint64_t level : {1u, 2u, 17u}) {
      const auto read = carrier_payload_at(carrier_line_at(payload, level));
      ASSERT_TRUE(read.has_value()) << payload;
      EXPECT_EQ(read->payload, payload);
      EXPECT_EQ(read->level, level);
    }
  }
}

TEST(CarrierLines, FenceOpenerInfoAfterFenceAndLanguage) {
  // The result is what follows the fence and the optional language, with its quotes or brackets
  // kept.
  EXPECT_EQ(code_fence_marker_info("```py \"main.py\""), "\"main.py\"");
  EXPECT_EQ(code_fence_marker_info("```py [lab]"), "[lab]");
  EXPECT_EQ(code_fence_marker_info("~~~ \"t\""), "\"t\"");
  // Refused are a fence of two backticks, a marker with no info, a bare word that is neither
  // quoted nor bracketed, and text before the fence.
  for (const char* refused : {"``py \"x\"", "```py", "```py x", "```", "x```py \"m\"", ""}) {
    EXPECT_FALSE(code_fence_marker_info(refused).has_value()) << refused;
  }
}

}  // namespace
}  // namespace tovel::carriers
