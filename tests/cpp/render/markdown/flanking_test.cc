/*
 * Emphasis can only be written with delimiters that Markdown will read as such, and these tests
 * cover that decision. pad_outside moves white space out of the content and falls back to HTML
 * tags where the delimiters would fail; the smaller functions judge neighbouring characters and
 * delimiter runs.
 */
#include "render/markdown/flanking.h"

#include <gtest/gtest.h>

#include <string>

#include "render/markdown/tokens.h"

namespace tovel::render_markdown {
namespace {

TEST(MarkdownEmphasisPadding, PaddingOutsideTagsWhenDelimitersWouldNotRead) {
  struct Case {
    const char* content;
    const char* marker;
    const char* written;
  };
  // A single trailing backslash would escape the closing delimiter, so tags are used, while two of
  // them form one escaped backslash and leave it live. Content already in single stars would merge
  // with another single star into a strong run, but with two stars it makes a readable run of
  // three.
  const Case cases[] = {
      {" foo ", "*", " *foo* "},        {"foo\\", "*", "<em>foo\\</em>"},
      {"foo\\\\", "*", "*foo\\\\*"},    {"", "*", ""},
      {"  ", "*", "<em>  </em>"},       {"\n foo\\", "*", "\n <em>foo\\</em>"},
      {"*bar*", "*", "<em>*bar*</em>"}, {"*bar*", "**", "***bar***"},
      {"~a", "~~", "<del>~a</del>"},    {"a\\~", "~~", "~~a\\~~~"},
      {"a~", "~~", "<del>a~</del>"},
  };
  for (const Case& c : cases) {
    const std::string_view marker = c.marker;
    const std::string_view open = marker == "*" ? "<em>" : marker == "**" ? "<strong>" : "<del>";
    const std::string_view close = marker == "*"    ? "</em>"
                                   : marker == "**" ? "</strong>"
                                                    : "</del>";
    EXPECT_EQ(pad_outside(c.content, marker, open, close), c.written) << c.content;
  }
}

TEST(MarkdownEmphasisFlanking, ClassesAndRuns) {
  // The first argument is the character inside the delimiter and the second the one outside.
  // Punctuation inside needs white space or punctuation outside, whereas a letter inside does not.
  EXPECT_TRUE(flanks(std::nullopt, U'a'));
  EXPECT_TRUE(flanks(U'a', std::nullopt));
  EXPECT_TRUE(flanks(U'a', U'b'));
  EXPECT_FALSE(flanks(U'.', U'b'));
  EXPECT_TRUE(flanks(U'.', U' '));
  EXPECT_TRUE(flanks(U'.', U','));
  // A token standing for "_" counts as punctuation; U+0000 as white space.
  const char32_t underscore_token = 0xE004;
  EXPECT_EQ(flank_character(underscore_token), U'_');
  EXPECT_FALSE(flanks(underscore_token, U'b'));
  EXPECT_TRUE(flank_space(U'\0'));
  EXPECT_TRUE(flank_punct(U'$'));
  EXPECT_FALSE(flank_punct(U'a'));

  // Only unescaped characters count: one backslash takes the first star away, and two cancel each
  // other out.
  EXPECT_EQ(live_run_at_end("a**", '*'), 2u);
  EXPECT_EQ(live_run_at_end("a\\**", '*'), 1u);
  EXPECT_EQ(live_run_at_end("a\\\\**", '*'), 2u);
  EXPECT_EQ(live_run_at_end("**", '*'), 2u);
  EXPECT_TRUE(content_grows_the_run("*a", "*"));
  EXPECT_FALSE(content_grows_the_run("*a", "**"));
  EXPECT_FALSE(content_grows_the_run("**a", "*"));

  // Two bare stars have no content between the delimiters, so there is no run to split.
  EXPECT_FALSE(split_run("**", "*"));
  const std::optional<RunPiece> run = split_run(" *a* ", "*");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->lead, " ");
  EXPECT_EQ(run->core, "a");
  EXPECT_EQ(run->trail, " ");
}

}  // namespace
}  // namespace tovel::render_markdown
