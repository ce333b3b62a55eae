// Autolinks and wiki links: the address and slug scanners, and how options build the objects.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "extension/autolink.h"
#include "extension/heading_reference.h"
#include "extension/wikilinks.h"
#include "model/options.h"
#include "test_support.h"

namespace tovel::extension::inline_links_tests {
namespace {

TEST(AutolinkEmail, AddressAtTheStart) {
  const struct {
    const char* text;
    const char* address;  // nullptr: none
  } cases[] = {
      {"a@b.co.", "a@b.co"},
      {"first.last+tag@mail.example.org rest", "first.last+tag@mail.example.org"},
      {"a@b.co-", "a@b.co"},
      {"a@b.co.uk.", "a@b.co.uk"},
      {"a@localhost", "a@localhost"},
      {"a@b.c1", nullptr},
      {"a@b.c", nullptr},
      {"a@b.1co", nullptr},
      {"@b.co", nullptr},
      {"a@", nullptr},
      {"a@-", nullptr},
      {"abc", nullptr},
      {"a b@c.de", nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<std::string_view> address = match_email(c.text);
    if (c.address == nullptr) {
      EXPECT_FALSE(address.has_value()) << c.text;
    } else {
      EXPECT_EQ(address, c.address) << c.text;
    }
  }
}

TEST(AutolinkOptions, MailtoTurnsOnAddressesAndLeavesTheSchemeList) {
  const Autolink standard;
  EXPECT_EQ(standard.schemes(), (std::vector<std::string>{"https", "http"}));
  EXPECT_TRUE(standard.link_emails());
  const Autolink custom = Autolink::with_options({{"mailto", "ftp", "MAILTO", "ftp", "mailto"}});
  EXPECT_EQ(custom.schemes(), (std::vector<std::string>{"ftp", "MAILTO", "ftp"}));
  EXPECT_TRUE(custom.link_emails());
  EXPECT_FALSE(Autolink::with_options({{"https"}}).link_emails());
}

TEST(WikilinkSlugs, LowerCaseAsciiWithOneHyphenPerRun) {
  const struct {
    const char* page;
    const char* slug;
  } cases[] = {
      {"My Page", "my-page"},
      {"  Spaced  Out  ", "spaced-out"},
      {"Caf\u00E9, d\u00E9j\u00E0 vu!", "caf-dj-vu"},
      {"a - b", "a-b"},
      {"a -!- b", "a-b"},
      {"2024/notes_v2", "2024/notes_v2"},
      {"-edge-", "-edge-"},
      {"\u00C9T\u00C9", "t"},
      {"a\u3000b", "a-b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(default_slug(c.page), c.slug) << c.page;
}

// What one answer of a matcher shows: where it ends, the target and the text (or "-").
std::string answer_of(const std::optional<InlineMatch>& match) {
  if (!match) return "-";
  const auto& link = std::get<ast::Link>(match->node);
  return std::to_string(match->end) + " " + link.href + " " +
         std::get<ast::Text>(link.children.at(0)).value;
}

// Offered every position in order, as the inline parser does, a matcher that remembers its
// scans answers exactly as a fresh matcher asked about that position alone. Positions are
// sometimes skipped, and texts alternate with a second text, as nested runs do.
template <class Matcher>
void expect_memo_matches_fresh_answers(const std::vector<std::string>& pieces, int seed) {
  std::mt19937 random(seed);
  const Options options;
  for (int round = 0; round < tovel::testing::scaled_rounds(300); ++round) {
    std::string texts[2];
    for (std::string& text : texts) {
      const int count = static_cast<int>(random() % 24);
      for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    }
    const Matcher remembering;
    std::size_t next[2] = {0, 0};
    while (next[0] < texts[0].size() || next[1] < texts[1].size()) {
      const int which =
          next[0] < texts[0].size() && (next[1] >= texts[1].size() || random() % 2) ? 0 : 1;
      const std::string& text = texts[which];
      const std::size_t pos = next[which];
      BracketPairCell cell;
      // Each text is its own run, as the parser's runs are.
      const MatcherContext context{options, std::string_view(text), cell,
                                   static_cast<std::uint64_t>(which + 1)};
      const Matcher fresh;
      const std::optional<InlineMatch> got = remembering.match_inline(text, pos, context);
      ASSERT_EQ(answer_of(got), answer_of(fresh.match_inline(text, pos, context)))
          << "text \"" << text << "\" at " << pos;
      // Other inline rules sometimes claim a few characters the matcher is not asked about.
      next[which] = got ? got->end : pos + 1 + (random() % 4 == 0 ? random() % 3 : 0);
    }
  }
}

TEST(InlineLinkScans, RememberedScansGiveTheAnswersOfFreshOnes) {
  expect_memo_matches_fresh_answers<Autolink>(
      {"a", "b.", "@", "x.org", "-", "_", ".", " ", "http://", "mailto:", "@c1", "(", "\\"}, 1);
  expect_memo_matches_fresh_answers<Wikilinks>({"[[", "]]", "]", "[", "a", "#", "|", " ", "x"}, 2);
  expect_memo_matches_fresh_answers<HeadingReference>({"[[", "]]", "]", "[", "a", "|", " "}, 3);
}

}  // namespace
}  // namespace tovel::extension::inline_links_tests
