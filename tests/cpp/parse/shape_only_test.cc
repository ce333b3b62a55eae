// Parses read for their blocks alone skip the paragraphs' inlines: the answers they give must
// be the ones a parse in full gives.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ast_json/writer.h"
#include "model/options.h"
#include "parse/driver.h"
#include "parse/scan/slots.h"
#include "parse_entry.h"
#include "test_support.h"

namespace tovel::parse::shape_only_tests {
namespace {

const std::vector<std::string> kInlinePieces = {
    "a",    "b c",      "{+x+}", "{-y-}",   "[l](u)", "[r]", "[^n]",     "`c`",   "*e*", "_f_",
    "{.a}", "{#c#}",    "%% n",  "{% c %}", "\\",     "<u>", "![i](s)",  "^[n]",  "x  ", "{",
    "}",    "[",        "]",     "`",       "|",      "--",  "'q'",      "\"q\"", ":",   "#t",
    "@m",   "{~a~>b~}", "{+{-",  "-}+}",    "\t",     "%",   "\xc2\xa0", "{=m=}", "::",  "{#"};

TEST(ParseShapeOnly, NoNonEmptyTextParsesToNoInlines) {
  // Shape-only paragraphs hold one text node for any non-empty text: sound only while no such
  // text parses to an empty inline list.
  std::mt19937 random(11);
  const Options options;
  for (int round = 0; round < tovel::testing::scaled_rounds(2000); ++round) {
    std::string text;
    const int count = 1 + static_cast<int>(random() % 6);
    for (int k = 0; k < count; ++k) {
      text += kInlinePieces[random() % kInlinePieces.size()];
      if (random() % 5 == 0) text += random() % 2 ? "\n" : " ";
    }
    ASSERT_FALSE(testing::parse_inline_run(text, options).empty()) << '"' << text << '"';
  }
  EXPECT_TRUE(testing::parse_inline_run("", options).empty());
}

std::string random_document(std::mt19937& random) {
  const std::vector<std::string> prefixes = {"",   "",    "",   " ",   "  ",   "    ", "> ",
                                             "- ", "1. ", ": ", ":: ", "  - ", "> - ", "\t"};
  const std::vector<std::string> lines = {"[^a]: ",
                                          "[^b]: note",
                                          "[r]: /u",
                                          "[s]: <u> \"t\"",
                                          "::: verse |",
                                          ":::: |",
                                          ":::",
                                          "::::",
                                          "",
                                          "",
                                          "%%",
                                          "```",
                                          "---",
                                          "# h",
                                          "{.a}",
                                          "| a | b |",
                                          "+",
                                          "[^a]:"};
  std::string text;
  const int count = 1 + static_cast<int>(random() % 30);
  for (int k = 0; k < count; ++k) {
    if (random() % 3 == 0) {
      text += lines[random() % lines.size()];
    } else {
      text += prefixes[random() % prefixes.size()];
    }
    const int pieces = static_cast<int>(random() % 5);
    for (int p = 0; p < pieces; ++p) {
      text += kInlinePieces[random() % kInlinePieces.size()];
      text += ' ';
    }
    text += '\n';
  }
  return text;
}

TEST(ParseShapeOnly, DefinitionProbesAndVerseRecordingAnswerAsInFull) {
  // Definitions followed by lines that may continue them lazily (each asks two probe parses),
  // and verse openers next to definitions (a recording parse): the documents must come out
  // the same whether those parses read the paragraphs' inlines or not.
  std::mt19937 random(5);
  std::vector<std::string> documents = {
      "[^a]: x {+{-{+{- y\n- lazy -}+}\n- more -}+}\n",
      "[r]: /u\ntext {-a\n> - lazy -}\n",
      "::: verse |\n[^a]: x\n- y\n:::\n",
      "[^a]: `\n- b`\n",
  };
  const int rounds = tovel::testing::scaled_rounds(150);
  for (int round = 0; round < rounds; ++round) documents.push_back(random_document(random));
  int mismatches = 0;
  for (const std::string& text : documents) {
    for (const bool positions : {false, true}) {
      Options options;
      options.positions = positions;
      const ast::Document shaped = parse_with_options(text, options);
      allow_shape_only(false);
      const ast::Document full = parse_with_options(text, options);
      allow_shape_only(true);
      if (shaped == full) continue;
      const auto one = ast_json::try_to_json(shaped);
      const auto two = ast_json::try_to_json(full);
      ADD_FAILURE() << "document \"" << text << "\"\nshape only: " << (one ? *one : "?")
                    << "\nin full:    " << (two ? *two : "?");
      if (++mismatches > 3) return;
    }
  }
}

}  // namespace
}  // namespace tovel::parse::shape_only_tests
