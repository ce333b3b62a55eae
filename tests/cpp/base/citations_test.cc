#include "base/citations.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace tovel::citations::citations_tests {
namespace {

using Pairs = std::map<std::size_t, std::size_t>;

Pairs sorted(const BracketPairs& pairs) { return Pairs(pairs.begin(), pairs.end()); }

TEST(ParseKey, ReadsKeysAndStopsAtTheirEnd) {
  struct Case {
    std::string_view text;
    std::size_t start;
    std::optional<std::string_view> key;  // nothing: no key
  };
  const Case cases[] = {
      {"smith2020, p. 4", 0, "smith2020"},
      {"@a.]", 1, "a."},  // a key may end in "." or ":"
      {"x:y:", 0, "x:y:"},
      {"_#$%&+-./:<>?~z;", 0, "_#$%&+-./:<>?~z"},
      {"9lives", 0, "9lives"},
      {"ab;c", 0, "ab"},
      {"ab c", 0, "ab"},
      {"a\xC3\xA9", 0, "a"},  // a non-ASCII character ends a key
      {"-a", 0, std::nullopt},
      {".a", 0, std::nullopt},
      {"\xC3\xA9", 0, std::nullopt},
      {"ab", 2, std::nullopt},
      {"ab", 7, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<ParsedKey> got = parse_key(c.text, c.start);
    ASSERT_EQ(got.has_value(), c.key.has_value());
    if (got) {
      EXPECT_EQ(got->key, *c.key);
      EXPECT_EQ(got->end, c.start + c.key->size());
    }
  }
}

TEST(BracketPairs, HoldsCitationBracketsOnly) {
  struct Case {
    std::string_view text;
    Pairs pairs;
  };
  const Case cases[] = {
      {"[@a]", {{0, 3}}},
      {"[see @smith2020, p. 4; @doe]", {{0, 27}}},
      {"[see @a and @b]", {{0, 14}}},
      {"[+@a] [-@a]", {{0, 4}, {6, 10}}},
      {"[@a, ]", {{0, 5}}},
      {"[@a \xC2\xA0]", {{0, 6}}},  // Unicode white space after the key
      {"x [@a](y)", {{2, 5}}},        // what follows the "]" is the matcher's concern
      {"[@a b]", {}},
      {"[x; @a]", {}},
      {"[@a;]", {}},
      {"[\\@a]", {}},
      {"[@a\\;@b]", {}},            // an escaped ";" still cuts: "@a\" fails
      {"[@a,\\;@b]", {{0, 8}}},     // ... and "@a,\" passes through its comma
      {"[\\[@a]", {{0, 5}}},        // an escaped "[" opens nothing
      {"[@a \\] b]", {}},           // an escaped "]" closes nothing
      {"]@a] [@b]", {{5, 8}}},      // a "]" with nothing open is ignored
      {"[see [x] @a]", {{0, 11}}},  // nested brackets are content of the outer one
      {"[x [@a] y]", {{3, 6}}},
      {"[@a, [x]]", {{0, 8}}},         // the comma key lies before the inner "["
      {"[@a, [@b; @c]]", {{5, 12}}},   // the inner ";" cuts the outer segment too
      {"[[@a]; @b]", {{1, 4}}},
      {"[@a", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const BracketPairs got = bracket_pairs(c.text);
    EXPECT_EQ(sorted(got), c.pairs);
  }
}

// The citation matcher's own reading of a bracket, done the slow way: find the close by a
// nesting scan, cut the content at every ";", trim each item and look for an unescaped "@"
// whose key ends the item or is followed by ",".
std::size_t trim_start(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    if (s[i] == ' ' || s[i] == '\t' || s[i] == '\n') {
      ++i;
    } else if (s.substr(i, 2) == "\xC2\xA0") {
      i += 2;
    } else {
      break;
    }
  }
  return i;
}

std::string_view trim(std::string_view s) {
  s.remove_prefix(trim_start(s, 0));
  while (!s.empty()) {
    const char last = s.back();
    if (last == ' ' || last == '\t' || last == '\n') {
      s.remove_suffix(1);
    } else if (s.ends_with("\xC2\xA0")) {
      s.remove_suffix(2);
    } else {
      break;
    }
  }
  return s;
}

bool item_has_key(std::string_view item) {
  for (std::size_t j = 0; j < item.size(); ++j) {
    if (item[j] != '@') continue;
    std::size_t backslashes = 0;
    while (backslashes < j && item[j - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 1) continue;
    const auto key = parse_key(item, j + 1);
    if (key && (key->end == item.size() || item[key->end] == ',')) return true;
  }
  return false;
}

Pairs matcher_pairs(std::string_view text) {
  Pairs pairs;
  for (std::size_t p = 0; p < text.size(); ++p) {
    if (text[p] == '\\') {
      ++p;
      continue;
    }
    if (text[p] != '[') continue;
    std::optional<std::size_t> close;
    std::size_t depth = 0;
    for (std::size_t i = p; i < text.size() && !close; ++i) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == '[') {
        ++depth;
      } else if (text[i] == ']') {
        if (--depth == 0) close = i;
      }
    }
    if (!close) continue;
    std::string_view content = text.substr(p + 1, *close - p - 1);
    if (content.find('@') == std::string_view::npos) continue;
    if (content.starts_with('+')) content.remove_prefix(1);
    bool all = true;
    std::size_t from = 0;
    while (all) {
      const std::size_t semicolon = content.find(';', from);
      const std::size_t to = semicolon == std::string_view::npos ? content.size() : semicolon;
      all = item_has_key(trim(content.substr(from, to - from)));
      if (semicolon == std::string_view::npos) break;
      from = semicolon + 1;
    }
    if (all) pairs.emplace(p, *close);
  }
  return pairs;
}

TEST(BracketPairs, AgreesWithTheMatchersReadingOnRandomTexts) {
  const std::vector<std::string_view> pieces = {
      "[", "]", "[", "]", "@", "@a", "b", ";", ",", " ", "\\", "+", "-", ".", "\xC2\xA0", "\t"};
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 24);
  std::size_t accepted = 0;
  const int rounds = tovel::testing::scaled_rounds(4000);
  for (int round = 0; round < rounds; ++round) {
    std::string text;
    for (int k = length(random); k > 0; --k) text += pieces[pick(random)];
    SCOPED_TRACE(text);
    const BracketPairs got = bracket_pairs(text);
    ASSERT_EQ(sorted(got), matcher_pairs(text));
    accepted += got.size();
  }
  EXPECT_GT(accepted, static_cast<std::size_t>(rounds) / 40);  // the texts hold citation brackets
}

}  // namespace
}  // namespace tovel::citations::citations_tests
