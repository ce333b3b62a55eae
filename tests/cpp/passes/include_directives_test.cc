#include "passes/include_directives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "model/ast.h"

namespace tovel::passes {
namespace {

ast::InlineNode text(std::string value, ast::OptPos pos = {}) {
  return ast::InlineNode(ast::Text{std::move(value), std::move(pos)});
}
ast::InlineNode escaped(std::string value) {
  return ast::InlineNode(ast::EscapedText{std::move(value), {}});
}
ast::InlineNode mention(std::string user) {
  ast::Mention node;
  node.user = std::move(user);
  return ast::InlineNode(std::move(node));
}
ast::InlineNode tag(std::string name) {
  ast::Tag node;
  node.name = std::move(name);
  return ast::InlineNode(std::move(node));
}

struct MatchCase {
  std::string text;
  std::optional<std::string> target;  // none: no match at offset 0
  std::string options_text = {};
  std::optional<std::string> section = {};
  std::size_t end = 0;  // 0: the whole text
};

TEST(IncludeDirectives, Grammar) {
  const std::vector<MatchCase> cases = {
      {"{{ a.md }}", "a.md"},
      {"{{   a.md   }}", "a.md"},
      {"{{a.md }}", std::nullopt},    // no space after the braces
      {"{{ a.md}}", std::nullopt},    // no space before the braces
      {"{{\ta.md }}", std::nullopt},  // a tab is not a space
      {"{{ }}", std::nullopt},
      {"{{ ", std::nullopt},
      {"{{", std::nullopt},
      // Quoted targets keep inner spaces; a backslash escapes punctuation only.
      {R"({{ "my \"x\" \q.md" }})", R"(my "x" \q.md)"},
      {"{{ \"open }}", std::nullopt},
      {"{{ \xE2\x80\x9C"
       "a \\\" b\xE2\x80\x9D }}",
       "a \\\" b"},
      {"{{ \xE2\x80\x9C"
       "a }}",
       std::nullopt},
      {"{{ \" \" }}", std::nullopt},  // blank target
      // Tabs belong to a bare target.
      {"{{ a\tb }}", "a\tb"},
      // Sections: directly after the target or after spaces; "#-" starts none.
      {"{{ a.md#intro-2 }}", "a.md", "", "intro-2"},
      {"{{ a.md  #intro @lines:1-2 }}", "a.md", " @lines:1-2", "intro"},
      {"{{ a.md #-x }}", "a.md", " #-x"},
      {"{{ a.md#s}}", std::nullopt},
      // Options are kept with their leading spaces, trailing spaces dropped.
      {"{{ a @shift:auto   }}", "a", " @shift:auto"},
      // A closing sequence inside a closed quote does not count...
      {"{{ a @x:'b }} c' }}", "a", " @x:'b }} c'"},
      // ...but one inside a quote that never closes does.
      {"{{ a @x:'b }} c }}", "a", " @x:'b", std::nullopt, 13},
      {"{{ a @x:'b }} c\n }}", "a", " @x:'b", std::nullopt, 13},
      // A directive followed by one more brace ends before it.
      {"{{ a }}}", "a", "", std::nullopt, 7},
  };
  for (const MatchCase& c : cases) {
    const auto match = match_directive_at(c.text, 0);
    if (!c.target) {
      EXPECT_FALSE(match.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(match.has_value()) << c.text;
    EXPECT_EQ(match->target, *c.target) << c.text;
    EXPECT_EQ(match->options_text, c.options_text) << c.text;
    EXPECT_EQ(match->section, c.section) << c.text;
    EXPECT_EQ(match->end, c.end ? c.end : c.text.size()) << c.text;
  }
}

TEST(IncludeDirectives, SplitsARunAroundItsDirectives) {
  const ast::OptPos pos = ast::Pos{.start_line = 1,
                                   .end_line = 1,
                                   .start_column = 1,
                                   .end_column = 20,
                                   .start_offset = 0,
                                   .end_offset = 19};
  const ast::InlineList run = {text("see {{ a.md }} here", pos)};
  const auto pieces = split_run_directives(run);
  ASSERT_TRUE(pieces.has_value());
  const std::vector<RunPiece> expected = {
      RunInlines{{text("see ", pos)}},
      DirectiveText{"{{ a.md }}"},
      RunInlines{{text(" here", pos)}},
  };
  EXPECT_EQ(*pieces, expected);

  // "{{{": the second brace starts nothing; no directive at all gives none.
  EXPECT_FALSE(split_run_directives(ast::InlineList{text("{{{ a }}")}).has_value());
  EXPECT_FALSE(split_run_directives(ast::InlineList{text("a {{ b")}).has_value());
  EXPECT_FALSE(split_run_directives(ast::InlineList{text("no braces")}).has_value());

  // The "{{" of an escaped brace and a brace is passed over: the escape is written whole, so
  // its brace cannot also open a directive; the next directive is still found.
  const auto escaped_brace =
      split_run_directives(ast::InlineList{escaped("{"), text("{ a }} {{ b }}")});
  ASSERT_TRUE(escaped_brace.has_value());
  EXPECT_EQ(*escaped_brace, (std::vector<RunPiece>{RunInlines{{escaped("{"), text("{ a }} ")}},
                                                   DirectiveText{"{{ b }}"}}));
  EXPECT_FALSE(split_run_directives(ast::InlineList{escaped("{"), text("{ a }}")}).has_value());

  // Back to back directives give no empty piece between them.
  const auto twice = split_run_directives(ast::InlineList{text("{{ a }}{{ b }}")});
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(*twice, (std::vector<RunPiece>{DirectiveText{"{{ a }}"}, DirectiveText{"{{ b }}"}}));
}

TEST(IncludeDirectives, NodesOtherThanTextSpeakTheirSourceSpelling) {
  // The option read as a mention and the section read as a tag still belong to the
  // directive; an escaped character counts with its backslash.
  const ast::InlineList run = {text("x {{ a"), escaped("_"),         text("b "),   tag("part"),
                               text(" "),      mention("lines:1-2"), text(" }} y")};
  EXPECT_EQ(run_node_text(run[1]), "\\_");
  EXPECT_EQ(run_node_text(run[3]), "#part");
  EXPECT_EQ(run_node_text(run[5]), "@lines:1-2");
  const auto pieces = split_run_directives(run);
  ASSERT_TRUE(pieces.has_value());
  const std::vector<RunPiece> expected = {
      RunInlines{{text("x ")}},
      DirectiveText{"{{ a\\_b #part @lines:1-2 }}"},
      RunInlines{{text(" y")}},
  };
  EXPECT_EQ(*pieces, expected);

  // A node the cut falls inside, other than a text, is kept whole.
  const RunSlicer slicer(run);
  EXPECT_EQ(slicer.text_length(), 31u);
  EXPECT_EQ(slicer.slice(5, 9), (ast::InlineList{text("a"), escaped("_"), text("b")}));
}

TEST(IncludeDirectives, FailedScansDoNotHideLaterDirectives) {
  // The first "{{" fails: its closing braces lie inside a quote that closes again. The second
  // one reads the same braces outside any quote and matches.
  const auto pieces = split_run_directives(ast::InlineList{text("{{ a '{{ b }}'")});
  ASSERT_TRUE(pieces.has_value());
  const std::vector<RunPiece> expected = {
      RunInlines{{text("{{ a '")}},
      DirectiveText{"{{ b }}"},
      RunInlines{{text("'")}},
  };
  EXPECT_EQ(*pieces, expected);

  // Many openings whose scans each run to the end of the text and fail: the text holds no
  // directive (a quadratic search would make this case crawl).
  std::string many;
  for (int i = 0; i < 5000; ++i) many += "{{ a ' }} ' ";
  for (int i = 0; i < 5000; ++i) many += "{{ \"\\\" ";
  for (int i = 0; i < 5000; ++i) many += "{{ \xE2\x80\x9C ";
  EXPECT_FALSE(split_run_directives(ast::InlineList{text(many)}).has_value());
}

TEST(IncludeDirectives, SharedScansAgreeWithFreshOnes) {
  // Splitting shares what failed scans learnt between the openings of one text; matching at
  // each opening on its own learns nothing. Both must find the same directives.
  const std::vector<std::string> alphabet = {
      "{",           "{", "}", "}", " ", " ", "'", "\"", "\\", "\n", "a", "#", "@", "\xE2\x80\x9C",
      "\xE2\x80\x9D"};
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string value;
    const int length = 4 + static_cast<int>(rng() % 40);
    for (int i = 0; i < length; ++i) value += alphabet[rng() % alphabet.size()];

    std::vector<RunPiece> expected;
    std::size_t previous_end = 0;
    std::size_t p = value.find("{{");
    while (p != std::string::npos) {
      const auto match = match_directive_at(value, p);
      if (!match) {
        p = value.find("{{", p + 2);
        continue;
      }
      if (previous_end < p) {
        expected.push_back(RunInlines{{text(value.substr(previous_end, p - previous_end))}});
      }
      expected.push_back(DirectiveText{value.substr(p, match->end - p)});
      previous_end = match->end;
      p = value.find("{{", match->end);
    }
    if (!expected.empty() && previous_end < value.size()) {
      expected.push_back(RunInlines{{text(value.substr(previous_end))}});
    }

    const auto pieces = split_run_directives(ast::InlineList{text(value)});
    if (expected.empty()) {
      EXPECT_FALSE(pieces.has_value()) << value;
    } else {
      ASSERT_TRUE(pieces.has_value()) << value;
      EXPECT_EQ(*pieces, expected) << value;
    }
  }
}

TEST(IncludeDirectives, OpenersOfTextThatCouldReadAsADirective) {
  struct OpenerCase {
    std::string text;
    std::vector<std::size_t> openers;
  };
  const std::vector<OpenerCase> cases = {
      {"{{ a.tv }}", {0}},
      {"x {{ a.tv @lines:1-2 }} y {{ b }}", {2, 26}},
      {"{{ {{ a }} }}", {0, 3}},
      {"{{ \xE2\x80\x9C"
       "a b\xE2\x80\x9D }}",
       {0}},
      // Matching nothing as they stand, but read as directives once a punctuation character
      // is written escaped: the backslash becomes the target.
      {"{{ #s }}", {0}},
      {"{{ } }}", {0}},
      {"{{ \"a }}", {0}},
      {"{{ @x }}", {0}},
      {"{{ \xC2\xA0#s }}", {0}},
      // No spelling reads these: no space after the braces, no target, a blank one, a curly
      // quote that never closes, none closing after the target, a line break for a target.
      {"{{a }}", {}},
      {"{{ }}", {}},
      {"{{ \xC2\xA0 }}", {}},
      {"{{ \xE2\x80\x9C"
       "a }}",
       {}},
      {"{{ \xE2\x80\x9C \xE2\x80\x9D }}", {}},
      {"{{ a}} b", {}},
      {"{{ \n a }}", {}},
      {"{{{ a }}", {1}},
  };
  for (const OpenerCase& c : cases) EXPECT_EQ(directive_openers(c.text), c.openers) << c.text;
}

TEST(IncludeDirectives, OpenersCoverEverySpellingOfTheText) {
  // The writer may put a backslash before any ASCII punctuation of a text, and always before
  // a backslash. In any such spelling, a directive the expansion would read (one whose "{{"
  // is not itself an escaped brace) must start at an opener of the text.
  const std::vector<std::string> alphabet = {
      "{{ ", " }}", "{", "}", " ", "'", "\"", "\\", "#", "@", "a", ".", "-", "\n",
      "\xE2\x80\x9C", "\xE2\x80\x9D", "\xC2\xA0", "`"};
  const auto punctuation = [](char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
  };
  std::mt19937 rng(11);
  for (int round = 0; round < 4000; ++round) {
    std::string value;
    const int length = 2 + static_cast<int>(rng() % 10);
    for (int i = 0; i < length; ++i) value += alphabet[rng() % alphabet.size()];
    const std::vector<std::size_t> openers = directive_openers(value);
    for (const std::size_t p : openers) ASSERT_TRUE(value.compare(p, 3, "{{ ") == 0) << value;
    for (int spelling = 0; spelling < 8; ++spelling) {
      std::string written;
      std::vector<std::size_t> from;  // the text's offset of each written byte
      std::vector<bool> escaped;      // whether the byte is an escaped character
      for (std::size_t i = 0; i < value.size(); ++i) {
        const bool backslash =
            value[i] == '\\' || (punctuation(value[i]) && spelling != 0 && rng() % 2 == 0);
        if (backslash) {
          written += '\\';
          from.push_back(i);
          escaped.push_back(false);
        }
        written += value[i];
        from.push_back(i);
        escaped.push_back(backslash);
      }
      for (std::size_t q = written.find("{{"); q != std::string::npos;
           q = written.find("{{", q + 1)) {
        if (escaped[q] || !match_directive_at(written, q)) continue;
        EXPECT_TRUE(std::binary_search(openers.begin(), openers.end(), from[q]))
            << value << " written " << written;
      }
    }
  }
}

}  // namespace
}  // namespace tovel::passes
