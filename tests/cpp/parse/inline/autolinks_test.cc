/*
 * Checks autolinks in angle brackets at two levels: whole inline parses, compared as rendered
 * strings, and the separate predicates and end scanner that judge a target or locate its closing
 * bracket.
 */
#include "parse/inline/autolinks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse_inline_test_support.h"

namespace tovel::parse::autolinks_tests {
namespace {

using testing::parsed;

// The rendered form is auto(destination|shown text). The two differ for an email address, where
// only the destination gains "mailto:". Adjacent attribute blocks merge into one.
TEST(Autolinks, Constructs) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"<a:b>", "auto(a:b|a:b)"},
      {"see <https://x.org/a?b=c#d> now",
       "\"see \" auto(https://x.org/a?b=c#d|https://x.org/a?b=c#d) \" now\""},
      {"<a:b c>", "\"<a:b c>\""},
      {"<:b>", "\"<:b>\""},
      {"<a:>", "\"<a:>\""},
      {"<1a:b>", "\"<1a:b>\""},
      {"<a+b.c-d:e>", "auto(a+b.c-d:e|a+b.c-d:e)"},
      {"<>", "\"<>\""},
      {"<a:b", "\"<a:b\""},
      {"<a<b:c>", "\"<a\" auto(b:c|b:c)"},
      {"<me@x.org>", "auto(mailto:me@x.org|me@x.org)"},
      {"<a:b>{.c}", "auto(a:b|a:b){.c}"},
      {"<a:b>{.c}{#i}", "auto(a:b|a:b){#i .c}"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(Autolinks, UrlCharacters) {
  // The control character's literal is split because "\x01c" would be read as a single longer hex
  // escape.
  for (std::string_view refused : {"a:b|c", "a:b^c", "a:b{c", "a:b\\c", "a:b\"c", "a:b`c",
                                   "a:b\x01"
                                   "c",
                                   "a:\xE2\x80\x8B", "a:\xC2\xA0", "a:\xC2\x85", "a_b:c", "a:b}"}) {
    EXPECT_FALSE(is_url_autolink_target(refused)) << refused;
  }
  for (std::string_view accepted : {"a:\xC3\xA9t\xC3\xA9", "a:[1]@~", "a:b:c", "x.y-z+1:!$&'()*"}) {
    EXPECT_TRUE(is_url_autolink_target(accepted)) << accepted;
  }
}

TEST(Autolinks, EmailAddresses) {
  EXPECT_TRUE(is_email_autolink_target("a.b+c_d-e@x-y.example.org"));
  // The domain needs a dot with text on both sides, and its last label takes no digit, so "x.c0m"
  // fails.
  for (std::string_view refused : {"a@x.c0m", "a@xorg", "a@x.", "a@.org", "@x.org", "a@",
                                   "a@b@x.org", "a b@x.org", "\xC3\xA9@x.org"}) {
    EXPECT_FALSE(is_email_autolink_target(refused)) << refused;
  }
}

TEST(Autolinks, ScannedEnd) {
  // The result is the index of the closing ">", not the position after it: here "<" is at 1 and
  // ">" at 5.
  EXPECT_EQ(scanned_autolink_end("*<a:*>*", 1), 5u);
  EXPECT_EQ(scanned_autolink_end("<a b>", 0), std::nullopt);
  EXPECT_EQ(scanned_autolink_end("<x>", 0), std::nullopt);
  EXPECT_EQ(scanned_autolink_end("<", 0), std::nullopt);
  EXPECT_EQ(scanned_autolink_end("<m@x.io>", 0), 7u);
}

}  // namespace
}  // namespace tovel::parse::autolinks_tests
