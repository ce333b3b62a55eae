/*
 * Checks fenced blocks from the opener line through to the parsed tree: which openers are
 * accepted, what ends a block, how captions attach, and when a fence may cut a paragraph short.
 * Small documents go through the whole parser and the resulting blocks are compared, while the
 * opener and interruption rules are also asked directly. The closer index is held against a plain
 * forward scan over random lines, so the two must change together. Several tests depend on exact
 * line counts in their source strings.
 */
#include "parse/block/code_fence.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/slot_guard.h"
#include "parse/block/fence_closers.h"
#include "parse/block/paragraph.h"
#include "parse/driver.h"
#include "parse_test_support.h"
#include "test_support.h"

namespace tovel::parse::code_fence_tests {
namespace {

using namespace std::string_literals;
using testing::paragraph_text;
using testing::parse_doc;
using testing::text_of;

struct Opener {
  std::string lang;
  std::optional<std::string> header;
  std::optional<std::string> label;
};

// The code block that a fence opener line, a line "x" and a closer give; none when the
// opener is refused.
std::optional<Opener> code_of(const std::string& opener) {
  // The closer repeats the opener's first character, so "```" is closed by "```". For " ~~~" that
  // character is a space and the last line is merely blank, which does no harm because that row
  // expects a refusal.
  const char fence = opener.empty() ? '~' : opener[0];
  const ast::BlockList blocks = parse_doc(opener + "\nx\n" + std::string(3, fence));
  const auto* code = blocks.empty() ? nullptr : std::get_if<ast::CodeBlock>(&blocks[0]);
  if (code == nullptr) return std::nullopt;
  // An absent language and an empty one both become "". Header and label stay optional, so the row
  // with an empty quoted title can tell "" from no title.
  return Opener{code->lang.value_or(""), code->header.to_optional(), code->label.to_optional()};
}

TEST(ParseCodeFence, OpenerGrammar) {
  struct Case {
    std::string line;
    bool opens;
    std::string lang;
    std::optional<std::string> header;
    std::optional<std::string> label;
  };
  // Spacing depends on what follows the fence: a language may have one space before it but not
  // two, while a title may have two. A label may hold balanced brackets and a bracket inside
  // backticks, so "[a [b] `]`]" ends at its last bracket.
  const Case cases[] = {
      {"~~~", true, "", {}, {}},
      {"```", true, "", {}, {}},
      {"~~", false, "", {}, {}},
      {" ~~~", false, "", {}, {}},
      {"~~~sh", true, "sh", {}, {}},
      {"~~~ sh  ", true, "sh", {}, {}},
      {"~~~  sh", false, "", {}, {}},
      {"~~~g++", true, "g++", {}, {}},
      {"~~~c#", true, "c#", {}, {}},
      {"~~~x86/64", true, "x86/64", {}, {}},
      {"~~~tcl.8_6", true, "tcl.8_6", {}, {}},
      {"~~~{.sh}", false, "", {}, {}},
      {"~~~sh{x}", false, "", {}, {}},
      {"~~~\tsh", false, "", {}, {}},
      {"~~~ sh \"main.rs\" [lst-main]", true, "sh", "main.rs", "lst-main"},
      {"~~~\"Title\"", true, "", "Title", {}},
      {"~~~  \"Title\"", true, "", "Title", {}},
      {"~~~ [a [b] `]`]", true, "", {}, "a [b] `]`"},
      {"~~~sh\"T\"", false, "", {}, {}},
      {"~~~sh[l]", false, "", {}, {}},
      {"~~~ \"T\"[l]", false, "", {}, {}},
      {"~~~ \"T", false, "", {}, {}},
      {"~~~ \"", false, "", {}, {}},
      {"~~~ \"\"", true, "", "", {}},
      {"~~~ [l] x", false, "", {}, {}},
      {"~~~ [l", false, "", {}, {}},
  };
  for (const Case& c : cases) {
    // The line detector and the full parse must give the same verdict on each row.
    EXPECT_EQ(detect_fence_open(c.line).has_value(), c.opens) << c.line;
    const std::optional<Opener> code = code_of(c.line);
    ASSERT_EQ(code.has_value(), c.opens) << c.line;
    if (!code) continue;
    EXPECT_EQ(code->lang, c.lang) << c.line;
    EXPECT_EQ(code->header, c.header) << c.line;
    EXPECT_EQ(code->label, c.label) << c.line;
  }
}

TEST(ParseCodeFence, RawFences) {
  for (const char* opener : {"~~~=html", "~~~ =html", "```=html  "}) {
    const ast::BlockList blocks = parse_doc(std::string(opener) + "\n<b>\n" +
                                            std::string(3, opener[0]) + "\n^ Caption");
    ASSERT_EQ(blocks.size(), 2u) << opener;
    const auto& raw = std::get<ast::RawBlock>(blocks[0]);
    EXPECT_EQ(raw.format, "html");
    EXPECT_EQ(raw.content, "<b>\n");
    EXPECT_EQ(paragraph_text(blocks[1]), "^ Caption");  // raw fences take no caption
  }
  // Refused in turn for a space after "=", a missing format, a second word, and a format that
  // starts with a digit.
  for (const char* opener : {"~~~= html", "~~~=", "~~~=html extra", "~~~=1html"}) {
    EXPECT_FALSE(detect_fence_open(opener).has_value()) << opener;
  }
}

TEST(ParseCodeFence, ClosersAndContent) {
  struct Case {
    std::string text;
    std::string content;
    std::size_t blocks;
  };
  // A closer may be longer than the opener and carry trailing blanks, as "~~~~ \t" does. A shorter
  // run, trailing text, the other fence character or indentation each leave the line as content.
  // The last row needs the s suffix because its lazy-line marker contains NUL bytes, which would
  // cut a plain literal short; the marker is absent from the content.
  const Case cases[] = {
      {"~~~\n~~~", "", 1},
      {"~~~\nx\n~~~", "x\n", 1},
      {"~~~\nx\n\n~~~~ \t\nafter", "x\n\n", 2},
      {"~~~\n~~\n~~~ x\n```\n  ~~~\n~~~", "~~\n~~~ x\n```\n  ~~~\n", 1},
      {"~~~\n# Head\n- item", "# Head\n- item\n", 1},  // unclosed: runs to the end
      {"~~~~\n~~~\n~~~~", "~~~\n", 1},
      {"~~~\n\tcode\n\0L\0lazy\n~~~"s, "\tcode\nlazy\n", 1},
  };
  for (const Case& c : cases) {
    const ast::BlockList blocks = parse_doc(c.text);
    ASSERT_EQ(blocks.size(), c.blocks) << c.text;
    EXPECT_EQ(std::get<ast::CodeBlock>(blocks[0]).content, c.content) << c.text;
  }
}

TEST(ParseCodeFence, UnterminatedLastLineKeepsNoLineBreak) {
  SlotGuard<std::optional<std::uint64_t>> unterminated(UNTERMINATED_SOURCE_LINE, 2);
  EXPECT_EQ(std::get<ast::CodeBlock>(parse_doc("~~~\nx")[0]).content, "x");
  EXPECT_EQ(std::get<ast::CodeBlock>(parse_doc("~~~\nx\n~~~")[0]).content, "x");
  // The same text gains its line break once the slot is empty, so the slot decides this, not the
  // missing newline at the end of the input.
  UNTERMINATED_SOURCE_LINE = std::nullopt;
  EXPECT_EQ(std::get<ast::CodeBlock>(parse_doc("~~~\nx")[0]).content, "x\n");
}

TEST(ParseCodeFence, CaptionedFigureAndTitleAttribute) {
  Options options;
  options.positions = true;
  const ast::BlockList blocks =
      parse_doc("~~~rs \"main.rs\"\nfn main() {}\n~~~\n\n^ Listing  \n  one\n\nafter", options);
  ASSERT_EQ(blocks.size(), 2u);
  const auto& figure = std::get<ast::Figure>(blocks[0]);
  // The caption loses the blanks that end its first line but keeps the indentation of its second.
  EXPECT_EQ(text_of(figure.caption), "Listing\n  one");
  EXPECT_EQ(figure.pos->start_line, 1u);
  EXPECT_EQ(figure.pos->end_line, 6u);
  const auto& code = std::get<ast::CodeBlock>(*figure.target);
  EXPECT_EQ(code.pos->end_line, 3u);
  EXPECT_EQ(code.attrs->key_values.at("title"), "main.rs");
  EXPECT_EQ(*code.header, "main.rs");

  // Two blank lines: no caption.
  const ast::BlockList apart = parse_doc("~~~\nx\n~~~\n\n\n^ Listing");
  ASSERT_EQ(apart.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ast::CodeBlock>(apart[0]));
}

TEST(ParseCodeFence, OpenerInterruptsOnlyWithACloserAtItsIndentation) {
  ast::BlockList blocks = parse_doc("para\n~~~\ncode\n~~~");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(paragraph_text(blocks[0]), "para");
  EXPECT_EQ(std::get<ast::CodeBlock>(blocks[1]).content, "code\n");

  // No closer, or only an indented one: the opener is paragraph text.
  blocks = parse_doc("para\n~~~\ncode");
  ASSERT_EQ(blocks.size(), 1u);
  blocks = parse_doc("para\n~~~\ncode\n  ~~~");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(paragraph_text(blocks[0]), "para\n~~~\ncode\n~~~");
}

// The forward scan the closer index stands for, written out plainly.
bool scan_for_closer(const std::vector<std::string_view>& lines, std::size_t i, char fence,
                     std::size_t n) {
  auto indent = [](std::string_view line) {
    std::size_t b = 0;
    while (b < line.size() && (line[b] == ' ' || line[b] == '\t')) ++b;
    return b;
  };
  // Indentation is counted in characters, so a tab weighs the same as one space.
  const std::size_t w = indent(lines[i]);
  for (std::size_t k = i + 1; k < lines.size(); ++k) {
    const std::string_view line = lines[k];
    const std::size_t b = indent(line);
    if (b == line.size()) continue;  // blank lines never stop the scan
    // A less indented line ends the search even if a match follows: from "  x", the lines "x" and
    // "  ~~~" give false.
    if (b < w) return false;
    if (b == w && is_fence_close(line.substr(b), n, fence)) return true;
  }
  return false;
}

TEST(ParseCodeFence, AlignedCloserIndexAgreesWithTheScan) {
  const std::vector<std::string> pool = {"", "  ", "x", " x", "  x", "~~~", " ~~~", "  ~~~",
                                         "~~~~", "  ~~~~ ", "```", "\t~~~", "~~~ y", "\t"};
  // A fixed seed repeats the same line sets on each run, so a failing round can be replayed.
  std::mt19937 random(7);
  for (int round = 0; round < tovel::testing::scaled_rounds(30); ++round) {
    std::vector<std::string> owned(1 + random() % 12);
    for (std::string& line : owned) line = pool[random() % pool.size()];
    // These views point into the strings of owned, which must stay unchanged while the index is in
    // use.
    const std::vector<std::string_view> lines(owned.begin(), owned.end());
    const AlignedCloserIndex index(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      for (char fence : {'~', '`'}) {
        // The longest run in the pool is four, so a length of 5 must find no closer anywhere.
        for (std::size_t n : {3u, 4u, 5u}) {
          EXPECT_EQ(index.closer_within(i, fence, n), scan_for_closer(lines, i, fence, n))
              << "round " << round << " line " << i << " fence " << fence << " run " << n;
        }
      }
    }
  }
}

TEST(ParseCodeFence, ManyOpenersAboveAnIndentedCloserStayLinear) {
  // Every "~~~a" line asks whether it interrupts the paragraph; the only closer is indented,
  // so none does, and no question rescans the lines below it.
  std::string text = "para\n";
  // Rescanning from each opener would visit about 100000 * 100000 / 2, or five billion, lines.
  for (int i = 0; i < 100000; ++i) text += "~~~a\n";
  text += "  ~~~\n";
  const ast::BlockList blocks = parse_doc(text);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ast::Paragraph>(blocks[0]));
}

TEST(ParseCodeFence, SliceFormWantsAFlushCloser) {
  const std::vector<std::string_view> flush = {"x", "~~~~"};
  const std::vector<std::string_view> indented = {"x", " ~~~"};
  EXPECT_TRUE(interrupts_paragraph_with_rest("~~~", flush));
  EXPECT_FALSE(interrupts_paragraph_with_rest("~~~", indented));
  EXPECT_FALSE(interrupts_paragraph_with_rest("~~~", {}));
  // A fence opener does not count as a paragraph start even when no closer is in view.
  EXPECT_FALSE(line_starts_paragraph("```sh"));
}

}  // namespace
}  // namespace tovel::parse::code_fence_tests
