// Autolinks and wiki links: the address and slug scanners, and how options build the objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extension/autolink.h"
#include "extension/wikilinks.h"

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

}  // namespace
}  // namespace tovel::extension::inline_links_tests
