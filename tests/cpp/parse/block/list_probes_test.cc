#include "parse/block/list_probes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "ast_json/writer.h"
#include "base/slot_guard.h"
#include "parse/block/colon_body.h"
#include "parse/block/standalone_attrs.h"
#include "parse/driver.h"
#include "parse/scan/slots.h"
#include "parse/scan/lines.h"
#include "parse_entry.h"
#include "test_support.h"

namespace tovel::parse::list_probes_tests {
namespace {

bool pending_on(const std::string& text) {
  LineCursor cursor;
  cursor.lines = CursorLines(split_lines(text));
  cursor.document_level = true;
  return lazy_line_pending(cursor);
}

TEST(ParseListProbes, LazyLinePending) {
  EXPECT_TRUE(pending_on("plain text"));
  EXPECT_TRUE(pending_on("*[HTML]: Hyper Text"));  // no abbreviations at this level
  EXPECT_FALSE(pending_on(" indented"));
  EXPECT_FALSE(pending_on("  "));
  EXPECT_FALSE(pending_on("- item"));
  EXPECT_FALSE(pending_on("%% comment"));
  EXPECT_FALSE(pending_on("~~~\ncode\n~~~"));
  EXPECT_TRUE(pending_on("~~~ no closer"));
  EXPECT_FALSE(pending_on(""));
}

TEST(ParseListProbes, BodyEndsWithOpenParagraph) {
  struct Case {
    std::string body;
    bool open;
  };
  const Case cases[] = {
      {"plain text", true},   {"text\n{.a}", false},    {"# heading", false},
      {"> ", false},          {"- word", true},         {"- ", true},  // no marker: paragraph text
      {"1. # h", false},      {"---", false},           {"~~~\ncode\n~~~", false},
      {"text\n\n---", false}, {"text\nmore\n\n", true}, {"{.a}", false},
      {"%% note", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(body_ends_with_open_paragraph(c.body, Options()), c.open) << c.body;
    // The memo never changes an answer.
    ProbeMemoScope memo;
    EXPECT_EQ(body_ends_with_open_paragraph(c.body, Options()), c.open) << c.body;
    EXPECT_EQ(body_ends_with_open_paragraph(c.body, Options()), c.open) << c.body;
  }
}

TEST(ParseListProbes, FastPathDistrustsBodiesNearTheCap) {
  // Near the cap the trial parse decides; its over-cap paragraph is still a paragraph.
  {
    SlotGuard<std::size_t> depth(NESTING_DEPTH, 198);
    EXPECT_FALSE(body_ends_with_open_paragraph("# a heading", Options()));  // still trusted
  }
  SlotGuard<std::size_t> depth(NESTING_DEPTH, kNestingCap);
  EXPECT_TRUE(body_ends_with_open_paragraph("# read as text over the cap", Options()));
  EXPECT_TRUE(body_ends_with_open_paragraph("- - text", Options()));
}

// What a trial parse of `body` at the current nesting depth says, read as the nested probe
// reads it (with neither flag, as the plain probe does).
bool trial_says(const std::string& body, bool skip_comments, bool deep) {
  SlotGuard<bool> probing(PROBING, true);
  const ast::BlockList blocks = testing::parse_nested_text(body, Options());
  const ast::BlockNode* last = nullptr;
  for (std::size_t k = blocks.size(); k > 0 && last == nullptr; --k) {
    if (!skip_comments || !std::holds_alternative<ast::Comment>(blocks[k - 1])) {
      last = &blocks[k - 1];
    }
  }
  if (last == nullptr) return skip_comments && !blocks.empty();
  return block_ends_with_open_paragraph(last, colon_fences_left_open(body), deep);
}

TEST(ParseListProbes, OneLineAnswersPastTheCapAgreeWithTheTrialParse) {
  // A one-line body of nested quotes and markers that nests past the cap (blank lines may
  // follow it) is answered without a trial parse; the answer must be the one the trial parse gives.
  // Random chains of prefixes that each open one level, then a few tokens that may open something
  // else or nothing (a lone "+" item has no body), at a depth that puts the cap anywhere along the
  // chain, the first token and the tail included.
  const std::vector<std::string> levels = {"> ",     "- ",     "* ",   "1. ",  "2) ",
                                           "a. ",    "i. ",    "I) ",  ". ",   "- [ ] ",
                                           "- [x] ", "-{.a} ", "10. ", "  - ", "- [?] "};
  const std::vector<std::string> tails = {
      "x",   "word ", "* * *", "- - -", "---", "***",     "# ",      "#",       "```",
      "~~~", "::: ",  ":::",   ":: ",   ": ",  "%% ",     "%%%",     "{.a}",    "{",
      "|",   "| a |", "+",     " ",     "\t",  "[^1]: ",  "[a]: /u", "*[A]: b", "$$",
      ">x",  ">",     "> ",    "- ",    "\\",  "Table: ", "{.a} ",   "",
  };
  std::mt19937 random(20261216);
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  int mismatches = 0;
  const int rounds = tovel::testing::scaled_rounds(500);
  for (int round = 0; round < rounds && mismatches < 5; ++round) {
    const std::size_t chain = std::uniform_int_distribution<std::size_t>(0, 30)(random);
    std::string body;
    for (std::size_t k = 0; k < chain; ++k) body += pick(levels);
    const std::size_t tail = std::uniform_int_distribution<std::size_t>(0, 3)(random);
    for (std::size_t k = 0; k < tail; ++k) body += pick(tails);
    // Blank lines after the line leave the answer past the cap as it is.
    const std::vector<std::string> blanks = {"", "", "\n", "\n\n", "\n  \n", "\r\n"};
    body += pick(blanks);
    // An attribute line at the end answers before any parse, at any depth.
    if (body_ends_with_an_attribute_line(body)) continue;
    const std::size_t past = std::uniform_int_distribution<std::size_t>(0, chain)(random);
    SlotGuard<std::size_t> nesting(NESTING_DEPTH, kNestingCap - past);
    ProbeMemoScope memo;
    const bool plain = body_ends_with_open_paragraph(body, Options());
    if (plain != trial_says(body, false, false)) {
      ++mismatches;
      ADD_FAILURE() << "depth " << kNestingCap - past << ", body \"" << body << "\": " << plain;
    }
    // The nested probe reads an attribute block on the last line as the end before parsing.
    const int flags = std::uniform_int_distribution<int>(0, 3)(random);
    const bool skip = (flags & 1) != 0;
    const bool deep = (flags & 2) != 0;
    if (!deep && parse_standalone_attrs(trim_ascii_start(body))) continue;
    const bool nested =
        nested_ends_with_open_paragraph(body, {.skip_comments = skip, .deep = deep}, Options());
    if (nested != trial_says(body, skip, deep)) {
      ++mismatches;
      ADD_FAILURE() << "depth " << kNestingCap - past << ", body \"" << body << "\", skip " << skip
                    << ", deep " << deep << ": " << nested;
    }
  }
}

TEST(ParseListProbes, TrialAnswersReadOnlyTheBodiesTheyNeed) {
  // The trial parse parses only the deferred bodies along the last blocks; its answers must be
  // those of the parse with every body placed. Random bodies of item, quote, container and
  // comment lines at random indentations, with blank and lazy lines between.
  const std::vector<std::string> lines = {
      "- item",   "1. item", "- [ ] task",    "> quote", "> - quoted item",
      "::: note", ":::",     "%% note",       "%%%",     "text",
      "",         "- ```",   "```",           "code",    "- > x",
      "+",        "{.a}",    ": description", ":: term", "- - nested",
      "# h",
  };
  std::mt19937 random(4242);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n)(random);
  };
  int mismatches = 0;
  const int rounds = tovel::testing::scaled_rounds(300);
  for (int round = 0; round < rounds && mismatches < 5; ++round) {
    std::string body;
    const std::size_t count = 1 + pick(10);
    for (std::size_t k = 0; k < count; ++k) {
      if (k > 0) body += '\n';
      body += std::string(2 * pick(4), ' ') + lines[pick(lines.size() - 1)];
    }
    if (body_ends_with_an_attribute_line(body) || body.find('\n') == std::string::npos) continue;
    ProbeMemoScope memo;
    const bool plain = body_ends_with_open_paragraph(body, Options());
    if (plain != trial_says(body, false, false)) {
      ++mismatches;
      ADD_FAILURE() << "body \"" << body << "\": " << plain;
    }
    const int flags = std::uniform_int_distribution<int>(0, 3)(random);
    const bool skip = (flags & 1) != 0;
    const bool deep = (flags & 2) != 0;
    // The nested probe reads an attribute block on the last non-blank line as the end.
    std::string_view last_line;
    for (std::string_view line : split_lines(body)) {
      if (!is_blank_line(line)) last_line = line;
    }
    if (!deep && parse_standalone_attrs(trim_ascii_start(last_line))) continue;
    const bool nested =
        nested_ends_with_open_paragraph(body, {.skip_comments = skip, .deep = deep}, Options());
    if (nested != trial_says(body, skip, deep)) {
      ++mismatches;
      ADD_FAILURE() << "body \"" << body << "\", skip " << skip << ", deep " << deep << ": "
                    << nested;
    }
  }
}

// A document parsed with the trial walks keeping their answers by the body they enter, and
// parsed again with every walk reading its whole chain: the kept answers may change nothing.
void expect_kept_answers_change_nothing(const std::string& text, const Options& options,
                                        int& mismatches) {
  const ast::Document kept = parse_with_options(text, options);
  keep_chain_answers(false);
  const ast::Document walked = parse_with_options(text, options);
  keep_chain_answers(true);
  if (kept == walked) return;
  ++mismatches;
  // Where the two trees part, as their JSON shows it.
  const auto kept_json = ast_json::try_to_json(kept);
  const auto walked_json = ast_json::try_to_json(walked);
  const std::string one = kept_json ? *kept_json : std::string("(too deep)");
  const std::string two = walked_json ? *walked_json : std::string("(too deep)");
  std::size_t at = 0;
  while (at < one.size() && at < two.size() && one[at] == two[at]) ++at;
  const std::size_t from = at > 80 ? at - 80 : 0;
  ADD_FAILURE() << "document \"" << text << "\"\nkept:   ..." << one.substr(from, 200)
                << "\nwalked: ..." << two.substr(from, 200);
}

TEST(ParseListProbes, KeptChainAnswersLeaveLinesOfNestedMarkersAsTheyWere) {
  // Lines of nested markers close below the cap with lazy lines after them: each level asks
  // about the levels below, and every answer after the first comes from the kept ones.
  const std::vector<std::string> units = {"- ", "> - ", "- > ", "1. ", "a) ", "- [ ] "};
  const std::vector<std::string> tails = {"lazy\n", "lazy\nmore\n", "lazy\n\n",
                                          "lazy\nmore\n\nnext\n", "%% note\nlazy\n"};
  struct Line {
    const std::string* unit;
    int depth;
    const std::string* tail;
  };
  std::vector<Line> grid;
  for (const std::string& unit : units) {
    for (int depth : {3, 60, 150, 199}) {
      for (const std::string& tail : tails) grid.push_back({&unit, depth, &tail});
    }
  }
  // The deep lines are slow to parse twice: a fixed random twelve of the 120 by default, every
  // one from TOVEL_TEST_SCALE=10.
  std::shuffle(grid.begin(), grid.end(), std::mt19937(16122025));
  grid.resize(std::min(grid.size(), std::size_t(tovel::testing::scaled_rounds(12))));
  int mismatches = 0;
  for (const Line& line : grid) {
    std::string text;
    for (int k = 0; k < line.depth; ++k) text += *line.unit;
    text += "x\n" + *line.tail;
    Options options;
    options.positions = line.depth == 60;
    expect_kept_answers_change_nothing(text, options, mismatches);
    if (mismatches > 3) return;
  }
}

TEST(ParseListProbes, KeptChainAnswersLeaveRandomListDocumentsAsTheyWere) {
  // Random documents of nested list, quote and container lines with lazy, comment, fence,
  // attribute and description lines between them, at random indentations; now and then a
  // chain of prefixes runs close to the cap. Positions on in a third of the rounds, since a
  // positioned body is parsed with its line map.
  const std::vector<std::string> prefixes = {"- ",     "> ",         "1. ", "a) ",
                                             "- [ ] ", "* ",         "2) ", "- [x] ",
                                             "-{.a} ", "::: note\n", ": ",  ":: t\n"};
  const std::vector<std::string> tails = {"x",     "text", "```", "~~~", ":::",     "%% c",  "%%%",
                                          "{.a}",  "# h",  "+",   "",    "- - -",   ": d",   ":: t",
                                          "| a |", "\\",   ">",   "$$",  "[^1]: n", "::: \\"};
  const std::vector<std::string> lines = {
      "lazy",   "lazy text", " lazy",   "%% c", "",       "",         "```",      "~~~",
      "> lazy", ": d",       ":: term", "{.a}", "+",      "  - y",    "    code", "%%%",
      ":::",    "  lazy",    "- ```",   "# h",  "  %% c", "::: note", "  : d",
  };
  // Tails of one length, so that bodies that differ only in what they end with meet in one
  // document.
  const std::vector<std::string> same_length = {"xyz", "# h", "```", "%%%", ":::", "{.a",
                                                "---", "+  ", ">  ", ": d", "%% ", "- x"};
  std::mt19937 random(16122026);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n)(random);
  };
  int mismatches = 0;
  const int rounds = tovel::testing::scaled_rounds(150);
  for (int round = 0; round < rounds && mismatches < 3; ++round) {
    std::string text;
    const std::size_t count = 1 + pick(12);
    const bool uniform = round % 2 == 1;
    std::string unit = prefixes[pick(prefixes.size() - 1)];
    for (std::size_t k = 0; k < count; ++k) {
      if (pick(2) == 0) {
        text += lines[pick(lines.size() - 1)] + "\n";
        continue;
      }
      text += std::string(2 * pick(3), ' ');
      const std::size_t chain = pick(40) == 0 ? 100 + pick(99) : pick(12);
      for (std::size_t j = 0; j < chain; ++j) {
        text += uniform && pick(4) != 0 ? unit : prefixes[pick(prefixes.size() - 1)];
      }
      text += uniform ? same_length[pick(same_length.size() - 1)] : tails[pick(tails.size() - 1)];
      text += "\n";
    }
    Options options;
    options.positions = round % 3 == 0;
    expect_kept_answers_change_nothing(text, options, mismatches);
  }
}

TEST(ParseListProbes, NestedProbeWithCommentsAndDeepBodies) {
  const Options options;
  EXPECT_TRUE(nested_ends_with_open_paragraph("%% a\n%% b", {.skip_comments = true}, options));
  EXPECT_FALSE(nested_ends_with_open_paragraph("%% a\n%% b", {}, options));
  EXPECT_FALSE(nested_ends_with_open_paragraph("", {.skip_comments = true}, options));
  EXPECT_TRUE(nested_ends_with_open_paragraph("text\n%% a", {.skip_comments = true}, options));
  EXPECT_FALSE(nested_ends_with_open_paragraph("text\n{.a}", {}, options));
  EXPECT_FALSE(nested_ends_with_open_paragraph("# h", {.deep = true}, options));
}

ast::BlockNode paragraph_of(std::vector<ast::InlineNode> inlines) {
  ast::Paragraph paragraph;
  for (ast::InlineNode& node : inlines) paragraph.children.push_back(std::move(node));
  return ast::BlockNode(std::move(paragraph));
}

TEST(ParseListProbes, LastBlockKinds) {
  // A definition list whose last item has no definition: its term is still open.
  ast::DefinitionList terms;
  terms.items.emplace_back();
  const ast::BlockNode open_term(std::move(terms));
  EXPECT_TRUE(block_ends_with_open_paragraph(&open_term, 0, false));

  // A colon container is open only while a fence is left unclosed.
  ast::Div div;
  div.children.push_back(paragraph_of({ast::InlineNode(ast::Text{"x"})}));
  const ast::BlockNode container(std::move(div));
  EXPECT_FALSE(block_ends_with_open_paragraph(&container, 0, false));
  EXPECT_TRUE(block_ends_with_open_paragraph(&container, 1, false));

  // A line block left open: its last stanza's last inline decides.
  ast::LineBlock verse;
  verse.children.push_back(
      paragraph_of({ast::InlineNode(ast::Text{"line"}), ast::InlineNode(ast::HardBreak{})}));
  const ast::BlockNode text_verse(verse);
  EXPECT_TRUE(block_ends_with_open_paragraph(&text_verse, 1, false));
  EXPECT_FALSE(block_ends_with_open_paragraph(&text_verse, 0, false));
  ast::LineBlock commented;
  commented.children.push_back(
      paragraph_of({ast::InlineNode(ast::Text{"line"}), ast::InlineNode(ast::SoftBreak{}),
                    ast::InlineNode(ast::Comment{})}));
  const ast::BlockNode comment_verse(std::move(commented));
  EXPECT_FALSE(block_ends_with_open_paragraph(&comment_verse, 1, false));

  EXPECT_FALSE(block_ends_with_open_paragraph(nullptr, 0, false));
}

}  // namespace
}  // namespace tovel::parse::list_probes_tests
