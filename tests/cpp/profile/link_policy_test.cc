/*
 * Checks which link destinations a LinkPolicy lets through and how its rel values reach a link.
 * Most tests fill in a policy, list destinations with the expected verdict and hand both to
 * expect_judged, which asks is_url_allowed about each one. The verdict depends on the scheme, the
 * relative flag, the domain lists and, when external links are off, an optional base host. Host
 * extraction is also tested on its own, since the domain rules are no better than the host they
 * are given. The last tests build rel lists with add_rel_attribute and merge them into links with
 * apply_rel_attributes.
 */
#include "profile/link_policy.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/ast.h"
#include "profile/profile_filter.h"

namespace tovel::profile {
namespace {

struct UrlCase {
  std::string destination;
  bool allowed;
};

// Uses EXPECT, so one wrong verdict does not hide the rows after it. The message puts the
// destination in quotes because some are empty or blank.
void expect_judged(const LinkPolicy& policy, const std::vector<UrlCase>& cases,
                   std::optional<std::string_view> base_host = std::nullopt) {
  for (const UrlCase& c : cases) {
    EXPECT_EQ(is_url_allowed(policy, c.destination, base_host), c.allowed)
        << "destination: \"" << c.destination << "\"";
  }
}

// The scheme is compared after letter case is folded and blanks, control characters, U+00A0 and
// U+FEFF are discounted, so "java\tscript:" and "JavaScript:" both count as javascript. An empty
// or blank destination has no scheme and passes.
TEST(LinkPolicy, DefaultPolicyRefusesScriptSchemesHoweverSpelled) {
  expect_judged(LinkPolicy{}, {
                                  {"javascript:alert(1)", false},
                                  {"  javascript:alert(1)", false},
                                  {"\x01\x1Fjavascript:alert(1)", false},
                                  {"JavaScript:alert(1)", false},
                                  {"java script:alert(1)", false},
                                  {"java\tscript:alert(1)", false},
                                  {"java\nscript:alert(1)", false},
                                  {"java\x01script:alert(1)", false},
                                  {"javascript\u00A0:alert(1)", false},
                                  {"\uFEFFjavascript:alert(1)", false},
                                  {"VBScript:msgbox(1)", false},
                                  {"data:text/html,<script>", false},
                                  {"file:///etc/passwd", false},
                                  {"mailto:a@example.com", true},
                                  {"tel:+100", true},
                                  {"https://example.com/", true},
                                  {"//example.com/x", true},
                                  {"page.html", true},
                                  {"#top", true},
                                  {"", true},
                                  {" \t ", true},
                              });
}

// The flag governs destinations that begin with "#", "/", "./" or "../".
TEST(LinkPolicy, RelativeDestinationsFollowAllowRelative) {
  LinkPolicy policy;
  policy.allow_relative = false;
  expect_judged(policy, {
                            {"#top", false},
                            {"/docs", false},
                            {"./a", false},
                            {"../a", false},
                            // No colon: a bare path or a query passes whatever the flag says.
                            {"page.html", true},
                            {"?q=1", true},
                            {"", true},
                            // A backslash is a slash, so this is protocol-relative, not a path.
                            {"/\\example.com", true},
                        });
}

// Once a scheme list is set, a scheme outside it is refused. A destination that starts with "//"
// has no scheme of its own, so it passes when the list holds https and fails when mailto is the
// sole entry. Relative destinations are not held to the list.
TEST(LinkPolicy, SchemeLists) {
  LinkPolicy web_only;
  web_only.allowed_schemes = std::vector<std::string>{"http", "https"};
  expect_judged(web_only, {{"mailto:a@b.c", false},
                           {"tel:1", false},
                           {"HTTPS://a.com", true},
                           {"//a.com", true},
                           {"#x", true}});

  LinkPolicy https_only;
  https_only.allowed_schemes = std::vector<std::string>{"https"};
  expect_judged(https_only, {{"//a.com", true}, {"http://a.com", false}});

  LinkPolicy mail_only;
  mail_only.allowed_schemes = std::vector<std::string>{"mailto"};
  expect_judged(mail_only, {{"//a.com", false}, {"mailto:x@y.z", true}});

  // Entries are compared with the lower-cased scheme as stored.
  LinkPolicy capital;
  capital.allowed_schemes = std::vector<std::string>{"HTTPS"};
  expect_judged(capital, {{"https://a.com", false}});

  // "//" names no host, under any policy.
  expect_judged(LinkPolicy{}, {{"//", false}, {"///", false}});
}

// A denied domain covers its subdomains but matches at a dot: "sub.evil.com" is refused,
// "notevil.com" passes.
TEST(LinkPolicy, HostsAreJudgedAsABrowserResolvesThem) {
  LinkPolicy policy;
  // Entries are written in the form a host is reduced to: lower case, no closing dot, and brackets
  // kept around an IPv6 address.
  policy.denied_domains = {"evil.com", "\u00E9vil.org", "[::1]"};
  expect_judged(policy, {
                            {"http://evil.com", false},
                            {"https://sub.evil.com/x", false},
                            {"http://EVIL.COM./x", false},
                            {"http://evil.com...", false},
                            {"http://user:pw@evil.com:8080/x", false},
                            {"http://good.com@evil.com/", false},
                            {"http://evil.com@good.com/", true},
                            {"http://evil.com%2F@good.com/", true},
                            // A backslash ends the authority, as in a browser.
                            {"http://evil.com\\@good.com/", false},
                            {"http://good.com\\@evil.com/", true},
                            {"http://evil.com#@good.com", false},
                            {"http://evil.com?@good.com", false},
                            {"http://%65vil.com/", false},
                            {"http://evil%2Ecom/", false},
                            {"http://evil\u3002com/", false},
                            {"http://evil\uFF0Ecom/", false},
                            {"http://\u00C9VIL.org/", false},
                            {"http://[::1]:8080/", false},
                            {"HTTP://evil.com", false},
                            {"ht\ttp://evil.com", false},
                            {"http:evil.com/x", false},
                            {"http:///evil.com/x", false},
                            {"http:\\\\evil.com", false},
                            {"//evil.com/x", false},
                            {"\\\\evil.com/x", false},
                            {"/\\evil.com/x", false},
                            {"https://notevil.com/", true},
                            {"https://evil.com.example.net/", true},
                            // Other schemes are not web destinations and carry no host check.
                            {"ftp://evil.com/", true},
                        });
}

// With no host there is nothing to compare, so the verdict turns on whether the policy has a host
// rule. An open policy passes these destinations; a denied list, an allowed list or a ban on
// external links refuses them, even with a base host given.
TEST(LinkPolicy, WebDestinationsWithoutAHost) {
  const std::vector<std::string> hostless = {"http://", "https://user@/", "http://:8080/x",
                                             "https:"};
  LinkPolicy open;
  LinkPolicy denying;
  denying.denied_domains = {"evil.com"};
  LinkPolicy allowing;
  allowing.allowed_domains = std::vector<std::string>{"example.com"};
  LinkPolicy internal;
  internal.allow_external = false;
  for (const std::string& url : hostless) {
    EXPECT_TRUE(is_url_allowed(open, url, std::nullopt)) << url;
    EXPECT_FALSE(is_url_allowed(denying, url, std::nullopt)) << url;
    EXPECT_FALSE(is_url_allowed(allowing, url, std::nullopt)) << url;
    EXPECT_FALSE(is_url_allowed(internal, url, "example.com")) << url;
  }
}

// Domain entries are normalised before matching, so "Example.com." allows example.com and its
// subdomains. The mailto row shows that the allowed list does not bind schemes other than web
// ones.
TEST(LinkPolicy, AllowedDomainsAndTheBaseHost) {
  LinkPolicy allowing;
  allowing.allowed_domains = std::vector<std::string>{"Example.com."};
  expect_judged(allowing, {{"https://example.com", true},
                           {"https://docs.example.com/x", true},
                           {"https://badexample.com", false},
                           {"https://example.com.evil.net", false},
                           {"mailto:a@evil.net", true}});

  LinkPolicy internal;
  internal.allow_external = false;
  expect_judged(internal,
                {{"https://EXAMPLE.com/x", true}, {"https://other.com", false}, {"/path", true}},
                "example.com");
  // Without a base host no web host can count as internal, so example.com itself is refused while
  // the fragment still passes.
  expect_judged(internal, {{"https://example.com", false}, {"#x", true}}, std::nullopt);
  // The base host is only normalised, so one written with a port never matches.
  expect_judged(internal, {{"https://example.com", false}}, "example.com:443");
}

// A missing host is nullopt and not an empty string, which lets callers tell the two apart.
TEST(LinkPolicy, HostExtractionAndNormalisation) {
  struct HostCase {
    std::string text;
    std::optional<std::string> host;
  };
  // In "//user@[::1]:80/x" the user part, port and path go and the brackets stay; colons inside
  // brackets never start a port, even when the closing one is absent. A malformed escape such as
  // "%zz" is kept as typed, and a decoded byte that is not valid UTF-8 becomes U+FFFD. Closing
  // dots are dropped after the other dot characters have been turned into ".".
  const HostCase cases[] = {
      {"//user@[::1]:80/x", "[::1]"},
      {"//[::1", "[::1"},
      {"//:80", std::nullopt},
      {"//user@", std::nullopt},
      {"///a/b", "a"},
      {"//%zz.com", "%zz.com"},
      {"//%C3%89x.com", "\u00E9x.com"},
      {"//%FF.com", "\uFFFD.com"},
      {"//Ex\u3002AMPLE\uFF61com..", "ex.ample.com"},
  };
  for (const HostCase& c : cases) EXPECT_EQ(special_url_host(c.text), c.host) << c.text;
  EXPECT_TRUE(is_same_host("Example.COM.", "example.com"));
  EXPECT_FALSE(is_domain_denied({}, "example.com"));
}

// The builder returns a new policy and leaves its argument alone. Adding "nofollow" again keeps
// the list and its order as they were.
TEST(LinkPolicy, RelValuesAreAddedOnce) {
  const LinkPolicy policy = add_rel_attribute(add_rel_attribute(LinkPolicy{}, "nofollow"), "ugc");
  EXPECT_EQ(add_rel_attribute(policy, "nofollow").rel_attributes,
            (std::vector<std::string>{"nofollow", "ugc"}));
}

// Builds an attribute set with both of its halves filled: the map of values and the list that
// records the order of the keys.
ast::Attrs key_attrs(std::vector<std::pair<std::string, std::string>> keys) {
  ast::Attrs attrs;
  for (auto& [key, value] : keys) {
    // The slot must be made before the next line moves the key into the map.
    attrs.order.push_back(ast::AttrSlot::key(key));
    attrs.key_values.emplace(std::move(key), std::move(value));
  }
  return attrs;
}

TEST(LinkPolicy, RelMergeWritesOneRelAttribute) {
  const LinkPolicy policy = add_rel_attribute(add_rel_attribute(LinkPolicy{}, "nofollow"), "ugc");
  // Both halves of the result are compared, because the merge can rename a key and drop a slot as
  // well as change a value.
  struct RelCase {
    const char* name;
    ast::OptAttrs before;
    std::map<std::string, std::string> key_values;
    std::vector<ast::AttrSlot> order;
  };
  // Existing values come first and the policy's missing ones follow. Keys match in any letter case
  // and end up as one lower-case "rel": "Rel" with "me" and "rel" with "author" join into "me
  // author nofollow ugc" and share a single slot. Other keys stay in front of it.
  const RelCase cases[] = {
      {"no attributes", std::nullopt, {{"rel", "nofollow ugc"}}, {ast::AttrSlot::key("rel")}},
      {"nofollow already there",
       key_attrs({{"rel", "nofollow"}}),
       {{"rel", "nofollow ugc"}},
       {ast::AttrSlot::key("rel")}},
      // Values compare exactly: another spelling is another value.
      {"other letter case of a value",
       key_attrs({{"rel", "NoFollow"}}),
       {{"rel", "NoFollow nofollow ugc"}},
       {ast::AttrSlot::key("rel")}},
      {"empty value",
       key_attrs({{"rel", ""}}),
       {{"rel", "nofollow ugc"}},
       {ast::AttrSlot::key("rel")}},
      // A browser would obey a first REL=follow and ignore a second rel.
      {"key in capitals",
       key_attrs({{"title", "t"}, {"REL", "follow"}}),
       {{"rel", "follow nofollow ugc"}, {"title", "t"}},
       {ast::AttrSlot::key("title"), ast::AttrSlot::key("rel")}},
      {"two spellings of the key",
       key_attrs({{"Rel", "me"}, {"rel", "author"}}),
       {{"rel", "me author nofollow ugc"}},
       {ast::AttrSlot::key("rel")}},
  };
  for (const RelCase& c : cases) {
    ast::Link link{.href = "https://example.com", .attrs = c.before};
    apply_rel_attributes(policy, link);
    // Stops the test when the set is absent, since the next checks dereference it.
    ASSERT_TRUE(link.attrs) << c.name;
    EXPECT_EQ(link.attrs->key_values, c.key_values) << c.name;
    EXPECT_EQ(link.attrs->order, c.order) << c.name;
  }

  // A policy without rel values must not leave an empty attribute set on the link.
  ast::Link untouched{.href = "https://example.com"};
  apply_rel_attributes(LinkPolicy{}, untouched);
  EXPECT_FALSE(untouched.attrs);
}

}  // namespace
}  // namespace tovel::profile
