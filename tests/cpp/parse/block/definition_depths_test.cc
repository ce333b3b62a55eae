// Footnote and link reference definitions written inside containers, read through the whole
// parse: each must leave the body, land in the document's footnotes or resolve the links that
// name it, and leave the container's other content where it was. Inside verse they are text.
#include <gtest/gtest.h>

#include <string>

#include "model/ast.h"
#include "ast_json/encoder.h"
#include "parse/driver.h"

namespace tovel::parse::definition_depths_tests {
namespace {

std::string json_of(const ast::BlockList& blocks) {
  std::string out;
  for (const ast::BlockNode& block : blocks) {
    ast_json::run_encode_tasks(out, block);
    out.push_back('\n');
  }
  return out;
}

bool holds(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

constexpr std::string_view kNoteBody =
    "{\"type\":\"paragraph\",\"children\":[{\"type\":\"text\",\"value\":\"gist\"}]}\n";

TEST(DefinitionDepths, FootnoteDefinitionsLeaveEveryContainer) {
  struct Case {
    const char* text;
    const char* kept;  // what stays in the container, as it appears in the body
  };
  const Case cases[] = {
      {"> [^a]: gist\n> more\n\nsee[^a]\n", "\"value\":\"more\""},
      {"> > [^a]: gist\n> > more\n\nsee[^a]\n", "\"value\":\"more\""},
      {"- item\n\n  [^a]: gist\n\nsee[^a]\n", "\"value\":\"item\""},
      {"- [^a]: gist\n  more\n\nsee[^a]\n", "\"value\":\"more\""},
      {"- a\n  - [^a]: gist\n\nsee[^a]\n", "\"value\":\"a\""},
      {"> - item\n>\n>   [^a]: gist\n\nsee[^a]\n", "\"value\":\"item\""},
      {"::: note\n[^a]: gist\n:::\n\nsee[^a]\n", "\"admonition\""},
      {"::: note\n> [^a]: gist\n:::\n\nsee[^a]\n", "\"block_quote\""},
  };
  for (const Case& c : cases) {
    const ast::Document doc = parse(c.text);
    const std::string body = json_of(doc.children);
    ASSERT_TRUE(doc.footnotes.contains("a")) << c.text;
    EXPECT_EQ(json_of(doc.footnotes.at("a")), kNoteBody) << c.text;
    EXPECT_FALSE(holds(body, "gist")) << c.text << body;
    EXPECT_TRUE(holds(body, c.kept)) << c.text << body;
    EXPECT_TRUE(holds(body, "\"footnote_ref\",\"label\":\"a\"")) << c.text << body;
  }
}

TEST(DefinitionDepths, LinkDefinitionsResolveFromEveryContainer) {
  const char* texts[] = {
      "> [x]: /u\n\n[go][x]\n",
      "> > text\n> >\n> > [x]: /u\n\n[go][x]\n",
      "- item\n\n  [x]: /u\n\n[go][x]\n",
      "- item\n  [x]: /u\n\n[go][x]\n",
      "> - item\n>\n>   [x]: /u\n\n[go][x]\n",
      "::: note\n[x]: /u\n:::\n\n[go][x]\n",
      "::: note\n- [x]: /u\n:::\n\n[go][x]\n",
      // Lifted out of a note body, it still serves the whole document.
      "[^a]: note\n\n  [x]: /u\n\n[go][x] see[^a]\n",
  };
  for (const char* text : texts) {
    const ast::Document doc = parse(text);
    const std::string body = json_of(doc.children);
    EXPECT_TRUE(holds(body, "\"type\":\"link\",\"href\":\"/u\"")) << text << body;
    EXPECT_FALSE(holds(body, "[x]: /u")) << text << body;
  }
}

TEST(DefinitionDepths, DefinitionsInsideVerseStayVerse) {
  const char* texts[] = {
      "::: |\n[^a]: verse\n[x]: /u\n:::\n\n[go][x] see[^a]\n",
      "> ::: |\n> [^a]: verse\n> [x]: /u\n> :::\n\n[go][x] see[^a]\n",
      "- ::: |\n  [^a]: verse\n  [x]: /u\n  :::\n\n[go][x] see[^a]\n",
      "::: >\n::: |\n[^a]: verse\n[x]: /u\n:::\n:::\n\n[go][x] see[^a]\n",
  };
  for (const char* text : texts) {
    const ast::Document doc = parse(text);
    const std::string body = json_of(doc.children);
    EXPECT_TRUE(doc.footnotes.empty()) << text;
    EXPECT_TRUE(holds(body, "\"type\":\"line_block\"")) << text << body;
    EXPECT_TRUE(holds(body, ": verse")) << text << body;
    EXPECT_TRUE(holds(body, "[x]: /u")) << text << body;
    // Nothing defines the reference, so the link has no destination.
    EXPECT_FALSE(holds(body, "\"href\":\"/u\"")) << text << body;
  }
}

TEST(DefinitionDepths, MarkerLineUnderANoteContinuesItsParagraph) {
  // The body reads as the note's paragraph (a marker line does not interrupt it there), so the
  // fence indented under it belongs to the note, not to an item.
  const ast::Document doc = parse("[^a]: text\n  - x\n\n    ```\n    code\n    ```\n\nsee[^a]\n");
  ASSERT_TRUE(doc.footnotes.contains("a"));
  EXPECT_EQ(json_of(doc.footnotes.at("a")),
            "{\"type\":\"paragraph\",\"children\":[{\"type\":\"text\",\"value\":\"text\"},"
            "{\"type\":\"soft_break\"},{\"type\":\"text\",\"value\":\"- x\"}]}\n"
            "{\"type\":\"code_block\",\"content\":\"code\\n\"}\n");
}

}  // namespace
}  // namespace tovel::parse::definition_depths_tests
