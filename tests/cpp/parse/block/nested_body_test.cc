#include "parse/block/nested_body.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse/scan/slots.h"
#include "parse/block/list_marker.h"
#include "parse/scan/source_map.h"
#include "base/slot_guard.h"

namespace tovel::parse::nested_body_tests {
namespace {

using namespace std::string_literals;

// A list-item body of the given lines, each line at source column `column`, all members.
MappedSource item_body(const std::vector<std::string>& lines, std::uint64_t column = 2) {
  MappedSource body;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    body.push_newline_at(lines[i], i + 1, column);
    body.line_flags.push_back(1);
  }
  if (lines.size() == 1) body.line_origins = {1};
  return body;
}

std::string rebased(MappedSource body, bool definition_body = false) {
  rebase_body_blocks(body, {.definition_body = definition_body}, Options());
  return body.text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t lf = text.find('\n', start);
    out.push_back(text.substr(start, lf - start));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return out;
}

const std::string kLazy = "\0L\0"s;

// Each case is a body (lines joined by "|") and what re-basing makes of it.
struct Case {
  std::vector<std::string> lines;
  std::vector<std::string> want;
  bool definition_body = false;
};

TEST(NestedBody, IndentedConstructsMoveToColumnZero) {
  const Case cases[] = {
      // a fence after a blank line moves left by its opener's indentation
      {{"para", "", "  ~~~", "  code", "  ~~~"}, {"para", "", "~~~", "code", "~~~"}},
      // directly after paragraph text it is paragraph text and stays
      {{"para", "  ~~~", "  code", "  ~~~"}, {"para", "  ~~~", "  code", "  ~~~"}},
      // a closer-shaped line left of the fence's column becomes a lazy line of the code
      {{"para", "", "   ~~~", "  x", " ~~~"}, {"para", "", "~~~", "x", kLazy + "~~~"}},
      // a tab cut whole
      {{"para", "", "    ~~~", "\tfoo", "    ~~~"}, {"para", "", "~~~", "foo", "~~~"}},
      // lines inside a comment fence keep their indentation
      {{"para", "", "  %%%", "    keep", "  %%%"}, {"para", "", "%%%", "    keep", "%%%"}},
      // blockquotes at column 0 are left to their own collection; indented ones move
      {{"para", "", "> q", ">   r"}, {"para", "", "> q", ">   r"}},
      {{"para", "", "  > q", "  > r"}, {"para", "", "> q", "> r"}},
      // other openers: heading, table rows, a colon container with its lines
      {{"para", "", "  # Heading", "", "  | a | b |", "  | c | d |"},
       {"para", "", "# Heading", "", "| a | b |", "| c | d |"}},
      {{"para", "", "  ::: note", "  inside", "  :::"}, {"para", "", "::: note", "inside", ":::"}},
      // a caption right after a construct moves with it
      {{"para", "", "  > q", "  ^ Cap"}, {"para", "", "> q", "^ Cap"}},
  };
  for (const Case& c : cases) {
    MappedSource body = item_body(c.lines);
    rebase_body_blocks(body, {.definition_body = c.definition_body}, Options());
    EXPECT_EQ(lines_of(body.text), c.want) << c.lines.front() << " / " << c.lines.size();
  }
}

TEST(NestedBody, NestedItemsAndTheFirstLineStayPut) {
  const Case cases[] = {
      // an indented first line (a nested item on the marker line) is never re-based, and its
      // content column encloses the lines that follow
      {{"  - nested", "    more", "", "    ~~~", "    x", "    ~~~"},
       {"  - nested", "    more", "", "    ~~~", "    x", "    ~~~"}},
      // a nested item after a blank line keeps its lines at its own content column
      {{"para", "", "- item", "", "  ~~~", "  x", "  ~~~"},
       {"para", "", "- item", "", "  ~~~", "  x", "  ~~~"}},
      // an indented list item opens a nested content column of its own
      {{"para", "", "  - not nested"}, {"para", "", "  - not nested"}},
      // lazy continuation of the first line's paragraph
      {{"para", " more"}, {"para", " more"}},
  };
  for (const Case& c : cases) {
    MappedSource body = item_body(c.lines);
    rebase_body_blocks(body, {.definition_body = c.definition_body}, Options());
    EXPECT_EQ(lines_of(body.text), c.want) << c.lines.front() << " / " << c.lines.size();
  }
}

// A body that follows a blank line its owner took (a continuation chunk): its indented first
// line is read as a line after a blank one, and only that line.
TEST(NestedBody, FirstLineAfterABlankLineTheOwnerTook) {
  const Case cases[] = {
      {{"  # h", "  ~~~", "  x", "  ~~~"}, {"# h", "~~~", "x", "~~~"}},
      {{"  ~~~", "    code", "  ~~~"}, {"~~~", "  code", "~~~"}},
      // the owner's last block ended before the blank line: after an indented line comment
      // a construct may still open
      {{"  %% c", "  # h"}, {"  %% c", "# h"}},
      // later lines keep their own rules: right after a flush fence, no boundary
      {{"~~~", "~~~", "    :::", "::::"}, {"~~~", "~~~", "    :::", "::::"}},
      // text on the first line still holds the fence after it as paragraph text
      {{"  b", "  ~~~", "  x", "  ~~~"}, {"  b", "  ~~~", "  x", "  ~~~"}},
  };
  for (const Case& c : cases) {
    MappedSource body = item_body(c.lines);
    body.body_flags[kAfterBlankBodyFlag] = true;
    rebase_body_blocks(body, {}, Options());
    EXPECT_EQ(lines_of(body.text), c.want) << c.lines.front() << " / " << c.lines.size();
    // Without the flag the first line continues the owner's line and stays.
    MappedSource plain = item_body(c.lines);
    rebase_body_blocks(plain, {}, Options());
    EXPECT_EQ(lines_of(plain.text).front(), c.lines.front());
  }
  // The source column of a re-based first line advances by the columns cut.
  MappedSource body = item_body({"  # h"}, 4);
  body.body_flags[kAfterBlankBodyFlag] = true;
  rebase_body_blocks(body, {}, Options());
  ASSERT_EQ(body.line_columns.size(), 1u);
  EXPECT_EQ(body.line_columns[0], 6u);
}

TEST(NestedBody, SourceColumnsFollowTheCut) {
  MappedSource body = item_body({"para", "", "  ~~~", "  code", "  ~~~"}, 2);
  rebase_body_blocks(body, {}, Options());
  ASSERT_EQ(body.line_columns.size(), 5u);
  EXPECT_EQ(body.line_columns[0], 2u);
  EXPECT_EQ(body.line_columns[2], 4u);
  EXPECT_EQ(body.line_columns[3], 4u);
  EXPECT_EQ(body.line_columns[4], 4u);

  MappedSource tabbed = item_body({"para", "", "    ~~~", "\tfoo", "    ~~~"}, 0);
  rebase_body_blocks(tabbed, {}, Options());
  EXPECT_EQ(tabbed.line_columns[3], 1u);  // the one tab character
}

TEST(NestedBody, UntouchedBodiesAndFinalLineFeeds) {
  // No line begins with a blank: the body stays exactly as it was, map and pending index too.
  MappedSource flat = item_body({"a", "b"});
  flat.body_value = 7;
  const MappedSource before = flat;
  rebase_body_blocks(flat, {}, Options());
  EXPECT_EQ(flat, before);

  MappedSource with_lf = item_body({"para", "", "  ~~~", "  x", "  ~~~", ""});
  with_lf.body_value = 3;
  rebase_body_blocks(with_lf, {}, Options());
  EXPECT_EQ(with_lf.text, "para\n\n~~~\nx\n~~~\n");
  EXPECT_EQ(with_lf.body_value, std::nullopt);

  MappedSource without_lf = item_body({"para", "", "  ~~~"});
  rebase_body_blocks(without_lf, {}, Options());
  EXPECT_EQ(without_lf.text, "para\n\n~~~");
}

TEST(NestedBody, BlockquoteProbeRestoresProbing) {
  for (const bool outer : {false, true}) {
    SlotGuard<bool> probing(PROBING, outer);
    MappedSource body = item_body({"para", "", "> q", "  lazy", "", "  ~~~", "  x", "  ~~~"});
    rebase_body_blocks(body, {}, Options());
    EXPECT_EQ(PROBING, outer);
    EXPECT_EQ(lines_of(body.text),
              (std::vector<std::string>{"para", "", "> q", "  lazy", "", "~~~", "x", "~~~"}));
  }
}

TEST(NestedBody, DeepColonContainerTracksAtMost200Runs) {
  // 250 nested openers: only 199 are tracked beside the outer one, so the 200th closer ends
  // the container and the indented heading after it is outside and re-based. (Inside the
  // container a line that joined lazily, member flag 0, would stay as it is.)
  std::vector<std::string> lines{"para", "", "::: outer"};
  for (int i = 0; i < 250; ++i) lines.push_back("::: inner");
  for (int i = 0; i < 200; ++i) lines.push_back(":::");
  lines.push_back("");
  lines.push_back("  # Heading");
  MappedSource body = item_body(lines);
  body.line_flags.back() = 0;
  rebase_body_blocks(body, {}, Options());
  std::vector<std::string> want = lines;
  want.back() = "# Heading";
  EXPECT_EQ(lines_of(body.text), want);

  lines.insert(lines.end() - 2, ":::");  // one closer more than tracked: still ends there
  MappedSource again = item_body(lines);
  again.line_flags.back() = 0;
  rebase_body_blocks(again, {}, Options());
  EXPECT_EQ(lines_of(again.text).back(), "# Heading");
}

// One case per scan rule, in the order the scan applies them. `flags` replaces the member
// flags when given; `marker_content` marks the first line as the text after a list marker.
struct RuleCase {
  const char* rule;
  std::vector<std::string> lines;
  std::vector<std::string> want;
  bool definition_body = false;
  std::vector<std::uint8_t> flags = {};
  bool marker_content = false;
};

void check_rules(const std::vector<RuleCase>& cases) {
  for (const RuleCase& c : cases) {
    MappedSource body = item_body(c.lines);
    if (!c.flags.empty()) body.line_flags = c.flags;
    body.body_flags[kFirstLineBodyFlag] = c.marker_content;
    rebase_body_blocks(body, {.definition_body = c.definition_body}, Options());
    EXPECT_EQ(lines_of(body.text), c.want) << c.rule;
  }
}

TEST(NestedBody, MainScanRules) {
  check_rules({
      {"description text: a fence with no closer anywhere stays text",
       {"para", "  ```", "  x"},
       {"para", "  ```", "  x"},
       true},
      {"description text: a fence with a closer interrupts it and moves",
       {"para", "  ```", "  x", "  ```"},
       {"para", "```", "x", "```"},
       true},
      {"a fence in a nested item survives an interrupting line (suspended fence)",
       {"- item", "  ```", "x", "  ```"},
       {"- item", "  ```", "x", "  ```"}},
      {"after an indented line block, a fence at another column is passed over",
       {"para", "", "  ::: |", "  verse", "  :::", "    ```", "    code", "    ```"},
       {"para", "", "::: |", "verse", ":::", "    ```", "    code", "    ```"}},
      {"a line that joined lazily stays as it is",
       {"- item", "  text", " lazy"},
       {"- item", "  text", " lazy"},
       false,
       {1, 1, 0}},
      {"a line comment left of a nested item keeps the item open",
       {"- item", "", " %% c", "", "  ~~~", "  x", "  ~~~"},
       {"- item", "", " %% c", "", "  ~~~", "  x", "  ~~~"}},
      {"a description line opens a content column",
       {"para", "", ": desc", "", "    ~~~", "    x", "    ~~~"},
       {"para", "", ": desc", "", "    ~~~", "    x", "    ~~~"},
       true},
      {"an indented footnote definition in a description body is passed over",
       {"para", "", "  [^a]: note", "    more"},
       {"para", "", "  [^a]: note", "    more"},
       true},
      {"an indented item in a description body is re-based as one construct",
       {"para", "", "  - item", "  ```", "  x", "  ```"},
       {"para", "", "- item", "```", "x", "```"},
       true},
  });
}

TEST(NestedBody, IndentedConstructRules) {
  check_rules({
      {"a heading right after description text moves", {"para", "  # H"}, {"para", "# H"}, true},
      {"a footnote definition line is a construct in an item body",
       {"para", "", "  [^a]: x"},
       {"para", "", "[^a]: x"}},
      {"table rows at the opener's indentation belong to the table",
       {"para", "", "  | a |", "  |---|", "   | b |"},
       {"para", "", "| a |", "|---|", "| b |"}},
      {"an indented line block ends at its closer at column 0, which stays",
       {"para", "", "  ::: |", "  a", "      b", ":::", "  after"},
       {"para", "", "::: |", "a", "    b", ":::", "  after"}},
      {"an indented term moves with its descriptions",
       {"para", "", "  :: term", "  : desc", "    more", "", "x"},
       {"para", "", ":: term", ": desc", "  more", "", "x"},
       true},
      {"an attribute line takes the list item after it",
       {"para", "", "  {.x}", "  - item"},
       {"para", "", "{.x}", "- item"},
       true},
      {"without a boundary a construct right after a line comment stays",
       {"para", "", "%% c", "  # H"},
       {"para", "", "%% c", "  # H"},
       false,
       {1, 1, 1, 0}},
  });
}

TEST(NestedBody, ColumnZeroRules) {
  check_rules({
      {"a comment fence at column 0 is passed over to its closer",
       {"para", "", "%%%", "  hidden", "%%%", "", "  # H"},
       {"para", "", "%%%", "  hidden", "%%%", "", "# H"}},
      {"a code fence at column 0 is passed over to its closer",
       {"para", "", "```", "  inside", "```", "", "  # H"},
       {"para", "", "```", "  inside", "```", "", "# H"}},
      {"a line block at column 0, and a fence after it at another column",
       {"::: |", "verse", ":::", "  ```", "  x", "  ```"},
       {"::: |", "verse", ":::", "  ```", "  x", "  ```"}},
      {"a definition list at column 0 is passed over whole",
       {"para", "", ":: term", ": desc", "", "  # H"},
       {"para", "", ":: term", ": desc", "", "  # H"}},
      {"a construct that joined a column-0 container moves",
       {"para", "", "::: note", "text", "", "  # H", ":::"},
       {"para", "", "::: note", "text", "", "# H", ":::"}},
      {"named containers nested in a container on the marker line move",
       {"::: outer", "  ::: inner", "  x", "  :::", ":::"},
       {"::: outer", "::: inner", "x", ":::", ":::"},
       false,
       {},
       true},
      {"the same container off the marker line is left to its own parse",
       {"::: outer", "  ::: inner", "  x", "  :::", ":::"},
       {"::: outer", "  ::: inner", "  x", "  :::", ":::"},
       false,
       {1, 0, 0, 0, 0}},
      // A paragraph that went on inside an item of the container is that item's: the next
      // marker line is a sibling item, whose indented lines stay in it.
      {"a sibling after an item's paragraph keeps its fence after a blank line",
       {"para", "::: note", "- b", "  x", "- c", "", "  ```", "  ```", ":::"},
       {"para", "::: note", "- b", "  x", "- c", "", "  ```", "  ```", ":::"}},
      {"a sibling after an item's paragraph keeps its quote after a blank line",
       {"para", "::: note", "* [ ] b", "      x", "* [ ] c", "", "      > q", ":::"},
       {"para", "::: note", "* [ ] b", "      x", "* [ ] c", "", "      > q", ":::"}},
      {"so does a sibling after an item's text that went on lazily",
       {"para", "::: note", "- b", "lazy", "- c", "", "  ```", "  ```", ":::"},
       {"para", "::: note", "- b", "lazy", "- c", "", "  ```", "  ```", ":::"}},
      {"a marker line after the container's own paragraph is still its text",
       {"para", "::: note", "text", "- c", "", "  ```", "  ```", ":::"},
       {"para", "::: note", "text", "- c", "", "```", "```", ":::"}},
  });
}

TEST(NestedBody, ParagraphLeadKeepsMarkersAndDescriptionsAsText) {
  struct Lead {
    std::vector<std::string> lines;
    std::vector<std::string> without_lead;
    std::vector<std::string> with_lead;
  };
  const Lead cases[] = {
      // a marker line right after paragraph text: a nested item, or more paragraph text
      {{"para", "- x", "", "  # H"}, {"para", "- x", "", "  # H"}, {"para", "- x", "", "# H"}},
      // a description line outside a definition list opens a column only without the lead
      {{"para", "", ": desc", "", "  # H"},
       {"para", "", ": desc", "", "  # H"},
       {"para", "", ": desc", "", "# H"}},
  };
  for (const Lead& c : cases) {
    for (const bool lead : {false, true}) {
      MappedSource body = item_body(c.lines);
      rebase_body_blocks(body, {.definition_body = true, .paragraph_lead = lead}, Options());
      EXPECT_EQ(lines_of(body.text), lead ? c.with_lead : c.without_lead) << c.lines[1] << lead;
    }
  }
}

}  // namespace
}  // namespace tovel::parse::nested_body_tests
