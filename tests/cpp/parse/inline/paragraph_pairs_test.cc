// The paragraph's braced emphasis pairs against every run's own: with the check installed,
// every emphasis close question of every run is answered by the run's index and from the
// paragraph's tables (for a nested run through its range), and the answers must agree wherever
// the paragraph's tables answer at all.
#include "parse/inline/paragraph_pairs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "parse_entry.h"

namespace tovel::parse::paragraph_pairs_tests {
namespace {

// Installs a check for its lifetime.
class CheckScope {
 public:
  CheckScope() : previous_(PARAGRAPH_PAIRS_CHECK) { PARAGRAPH_PAIRS_CHECK = &check_; }
  ~CheckScope() { PARAGRAPH_PAIRS_CHECK = previous_; }
  CheckScope(const CheckScope&) = delete;
  CheckScope& operator=(const CheckScope&) = delete;
  ParagraphPairsCheck& check() { return check_; }

 private:
  ParagraphPairsCheck check_;
  ParagraphPairsCheck* previous_;
};

std::string describe(const ParagraphPairs::Answer& answer) {
  if (!answer.closer) return "none";
  std::string out = std::to_string(*answer.closer);
  if (answer.raw) out += " raw@" + std::to_string(answer.raw_pos);
  return out;
}

// The text on one line, its line feeds and backslashes escaped.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

// Fails with the first differences the check kept.
void expect_agreement(const ParagraphPairsCheck& check, std::string_view what) {
  EXPECT_EQ(check.whole_differ, 0u) << what;
  EXPECT_EQ(check.nested_differ, 0u) << what;
  for (const ParagraphPairsCheck::Difference& d : check.differences) {
    ADD_FAILURE() << what << ": run [" << d.start << ", " << d.start + d.length << ") opener "
                  << d.opener << " '" << d.marker << "': own " << describe(d.own)
                  << ", paragraph " << describe(d.paragraph) << " (" << d.rule << ")\n  text: "
                  << escaped(d.text);
  }
}

// One line of figures: how the nested runs and their questions were answered.
void report(const ParagraphPairsCheck& check, std::string_view what) {
  static constexpr const char* kReasons[] = {
      "not alike",  "start",       "start inside", "crosses start", "cut backtick",
      "looks past", "crosses end", "pass differs", "bare span",    "cut unit"};
  const auto reasons = [](const auto& counts) {
    std::string out;
    for (std::size_t r = 0; r < counts.size(); ++r) {
      if (counts[r] == 0) continue;
      out += std::string(out.empty() ? "" : ", ") + kReasons[r] + " " + std::to_string(counts[r]);
    }
    return out.empty() ? std::string("none") : out;
  };
  std::printf("[ pairs    ] %.*s\n", static_cast<int>(what.size()), what.data());
  std::printf("[ pairs    ]   nested runs reading the paragraph: %zu (%zu bytes); pairing their "
              "own text: %s (%zu bytes, %zu questions; %zu bytes inside jumps); %zu host spans "
              "unlike, in %zu runs reading the paragraph (%zu bytes), %zu pairing the rest from "
              "the first (%zu bytes)\n",
              check.viewing_runs, check.viewing_bytes, reasons(check.own_runs).c_str(),
              check.own_bytes, check.own_questions, check.inside_bytes, check.unlike_hosts,
              check.unlike_runs, check.unlike_bytes, check.tail_runs, check.tail_bytes);
  std::printf("[ pairs    ]   questions: own tables %zu; borrowed %zu (from a table %zu); "
              "nested %zu: by reach %zu, by the range's pass %zu, refused %s\n",
              check.whole, check.borrowed, check.borrowed_from_table, check.nested,
              check.by_reach, check.by_following, reasons(check.refused).c_str());
}

// A text of about `size` bytes drawn from `pieces`.
std::string random_text(std::mt19937& random, const std::vector<std::string_view>& pieces,
                        std::size_t size) {
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::string out;
  while (out.size() < size) out += pieces[pick(random)];
  return out;
}

// Markup of every kind mixed with words, as the benchmark's random rows draw it.
const std::vector<std::string_view> kMarkup = {
    "word", "a", " ", " ", "b c", "*", "_", "/", "=", "~", "^", "+", "-", ":", "[", "]", "(",
    ")",    "{", "}", "`", "<", ">", "\\", "$", "#", "%", "!", "|", "\"", "'", "@", ",", ".", "&"};

// Braced constructs, brackets, code and blocks nested in each other, with the closers that end
// some of them and the spans that hide some.
const std::vector<std::string_view> kNesting = {
    "{*", "*}", "{/", "/}", "{_", "_}", "{~", "~}", "~>", "{^", "^}", "{,", ",}", "{=", "=}",
    "{+", "+}", "{-", "-}", "[", "]", "](u)", "`", "``", "{.c}", "{#a}", "{#", "#}", "{%",
    "%}", "%%", "\n", "*", "/", "_", "a ", "w", " ", "<http://x>", "\\", "^[", "x*{.c}"};

TEST(ParagraphPairs, RandomTextsAgreeWithEveryRun) {
  struct Mix {
    const char* name;
    const std::vector<std::string_view>* pieces;
    std::size_t texts;
    std::size_t size;
  };
  const Mix mixes[] = {
      {"random markup, short", &kMarkup, 400, 200},
      {"random markup, long", &kMarkup, 40, 4000},
      {"nesting, short", &kNesting, 400, 200},
      {"nesting, long", &kNesting, 40, 4000},
  };
  // TOVEL_PAIR_CHECK_SCALE multiplies the texts of each mix, and TOVEL_PAIR_CHECK_SEED draws
  // others, for longer runs by hand.
  const char* scale_env = std::getenv("TOVEL_PAIR_CHECK_SCALE");
  const char* seed_env = std::getenv("TOVEL_PAIR_CHECK_SEED");
  const std::size_t scale = scale_env != nullptr ? std::strtoul(scale_env, nullptr, 10) : 1;
  std::mt19937 random(seed_env != nullptr ? std::strtoul(seed_env, nullptr, 10) : 20260802);
  std::size_t unlike_runs = 0;
  std::size_t tail_runs = 0;
  for (const Mix& mix : mixes) {
    CheckScope scope;
    for (std::size_t n = 0; n < mix.texts * scale; ++n) {
      const std::string text = random_text(random, *mix.pieces, 1 + random() % mix.size);
      testing::parse_inline_run(text, Options());
    }
    expect_agreement(scope.check(), mix.name);
    report(scope.check(), mix.name);
    EXPECT_GT(scope.check().nested, 0u) << mix.name;
    // Every nested run is a slice of its paragraph: none pairs its own text for its host spans,
    // which only refuse the questions that reach the first span they pair otherwise.
    EXPECT_EQ(scope.check().own_runs[static_cast<std::size_t>(ParagraphPairs::Refusal::NotAlike)],
              0u)
        << mix.name;
    unlike_runs += scope.check().unlike_runs;
    tail_runs += scope.check().tail_runs;
  }
  // Runs whose ends cut a unit the bracket pairing reads whole were read through the paragraph,
  // and some of them paired the rest of their text from there.
  EXPECT_GT(unlike_runs, 0u);
  EXPECT_GT(tail_runs, 0u);
}

TEST(ParagraphPairs, RangesAtTheEdgesOfWhatTheyHold) {
  // Each holds a nested run whose own answer differs from the paragraph's search, or whose
  // search runs to the nested run's end.
  const std::vector<std::string> texts = {
      "{*a {/b `c/} d*} e` f/}",     // a code span that runs across the end
      "{*a [b {/c*} d] e/} f*}",     // a bracket pair across the end
      "[a {/b](u) c/}",              // link text, its closer past the end
      "{*x {/y*} z/}*}",             // a nested opener resolved past the end
      "{*x {.c} {/y/}{.d*} z*}",     // attribute blocks at the end
      "*a {/b* c/}",                 // bare emphasis content
      "{*a %% b {/c*} d/} e*}",      // a line comment running to the end
      "{*a {#x*} y#} {/z/} b*}",     // an editorial comment
      "{~a {/b~>c/} d~}",            // substitution parts
      "{*{/a/}*}",                   // nested at the very start
      "{*a {/b\\*} c/} d*}",         // an escape before a closer
      "{*a ``{/b*} c`` d/} e*}",     // a code span hiding a closer
      "^[a {/b] c/}",                // an inline note
  };
  CheckScope scope;
  for (const std::string& text : texts) testing::parse_inline_run(text, Options());
  expect_agreement(scope.check(), "edge cases");
  report(scope.check(), "edge cases");
}

// With TOVEL_PAIR_CHECK_CORPUS naming a folder (fuzz seeds, or what fuzz/make_corpus.py
// extracts), every file there is parsed as a document with the check on.
TEST(ParagraphPairs, CorpusAgreesWithEveryRun) {
  const char* folder = std::getenv("TOVEL_PAIR_CHECK_CORPUS");
  if (folder == nullptr) GTEST_SKIP() << "TOVEL_PAIR_CHECK_CORPUS is not set";
  CheckScope scope;
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    testing::parse_doc(text);
    Options positioned;
    positioned.positions = true;
    testing::parse_doc(text, positioned);
    ++files;
  }
  expect_agreement(scope.check(), folder);
  report(scope.check(), std::string(folder) + " (" + std::to_string(files) + " files)");
}

}  // namespace
}  // namespace tovel::parse::paragraph_pairs_tests
