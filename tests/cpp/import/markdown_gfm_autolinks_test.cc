#include "import/markdown_gfm_autolinks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commonmark/parser.h"

namespace tovel::import {
namespace {

namespace cm = commonmark;

const cm::Options kImportOptions = cm::Option::kTables | cm::Option::kFootnotes |
                                   cm::Option::kStrikethrough | cm::Option::kTaskLists;

// The links of a scan as "text|prefix" pieces.
std::vector<std::string> found(std::string_view text, LinkScanKind kind,
                               MarkdownAware aware = MarkdownAware::Yes) {
  std::vector<std::string> out;
  for (const BareLink& link : scan_links(text, kind, aware)) {
    EXPECT_FALSE(link.in_table_cell);
    out.push_back(std::string(text.substr(link.start, link.end - link.start)) + "|" +
                  std::string(link.prefix));
  }
  return out;
}

using Found = std::vector<std::string>;

TEST(GfmAutolinks, UrlScanTable) {
  struct Case {
    const char* text;
    Found links;
  };
  const Case cases[] = {
      // The full stop stays out; "www." gets its scheme.
      {"see www.example.com.", {"www.example.com|http://"}},
      {"HTTPS://Example.com/x", {"HTTPS://Example.com/x|"}},
      {"WWW.example.com", {}},
      {"awww.example.com", {}},
      {"ahttp://example.com", {}},
      // Parentheses: an unbalanced closing one goes, a balanced one stays.
      {"(http://a.com/x)", {"http://a.com/x|"}},
      {"http://a.com/f(x)", {"http://a.com/f(x)|"}},
      {"http://a.com/q&amp;", {"http://a.com/q|"}},
      {"http://a.com/q;", {"http://a.com/q|"}},
      // Underscores in the last two segments refuse the domain, earlier ones do not; past
      // ten dots nothing is refused.
      {"http://a_b.c.com", {"http://a_b.c.com|"}},
      {"http://a.b_c.com", {}},
      {"http://a.b.c_d", {}},
      {"http://a.b.c.d.e.f.g.h.i.j.k.l_m", {"http://a.b.c.d.e.f.g.h.i.j.k.l_m|"}},
      {"www.nodot", {"www.nodot|http://"}},
      // Not in code spans, inline links, raw HTML, comments or angle autolinks, nor after an
      // open "[".
      {"`http://a.com` http://b.com", {"http://b.com|"}},
      {"``http://a.com`` x", {}},
      {"[x](http://a.com) [http://b.com](c)", {}},
      {"<a href=\"http://a.com\"> <!-- http://b.com --> <http://c.com>", {}},
      {"[ http://a.com", {}},
      {"[x] http://a.com", {"http://a.com|"}},
      // Unclosed constructs are ordinary bytes.
      {"<!-- http://a.com", {"http://a.com|"}},
      {"` http://a.com", {"http://a.com|"}},
      {"\\` http://a.com ` x", {"http://a.com|"}},
      {"http://a.com<b", {"http://a.com|"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(found(c.text, LinkScanKind::Urls), c.links) << c.text;
  }
}

TEST(GfmAutolinks, EmailScanTable) {
  struct Case {
    const char* text;
    Found links;
  };
  const Case cases[] = {
      {"write to a.b+c@example.org now", {"a.b+c@example.org|mailto:"}},
      {"mailto:a@example.org", {"mailto:a@example.org|"}},
      {"xmpp:a@example.org/home", {"xmpp:a@example.org/home|"}},
      {"amailto:a@example.org", {"a@example.org|mailto:"}},
      {"a@example", {}},
      {"a@example.org1", {}},
      {"a@example.org.", {"a@example.org|mailto:"}},
      // A second "@": the first address goes, the text after the first "@" is taken instead.
      {"a@b.c@d.ef", {"b.c@d.ef|mailto:"}},
      {"@a.com", {}},
      {"a@b.c x@y.zz", {"a@b.c|mailto:", "x@y.zz|mailto:"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(found(c.text, LinkScanKind::EmailAddresses, MarkdownAware::No), c.links) << c.text;
  }
  // Each kind finds only its own.
  EXPECT_EQ(found("a@b.com http://c.com", LinkScanKind::Urls), Found{"http://c.com|"});
  EXPECT_EQ(found("a@b.com http://c.com", LinkScanKind::EmailAddresses, MarkdownAware::No),
            Found{"a@b.com|mailto:"});
}

TEST(GfmAutolinks, SkipRangesAreJumpedAndCountAsLinks) {
  const std::string text = "[ref] http://a.com [x](y) http://b.com";
  const auto links = scan_links(text, LinkScanKind::Urls, MarkdownAware::Yes, {{0, 5}});
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(text.substr(links[0].start, links[0].end - links[0].start), "http://a.com");
}

TEST(GfmAutolinks, PrepareUrlsKeepsLengthAndSwapsActiveBytes) {
  EXPECT_FALSE(prepare_urls("no links here", kImportOptions));
  EXPECT_FALSE(prepare_urls("```\nhttp://a.com\n```\n", kImportOptions));
  const std::string source = "x http://a.com/_b_*c*~d~\\e y\n";
  const auto prepared = prepare_urls(source, kImportOptions);
  ASSERT_TRUE(prepared);
  EXPECT_TRUE(prepared->placed);
  EXPECT_EQ(prepared->text, "x http://a.com/'b''c''d''e y\n");
  ASSERT_EQ(prepared->links.size(), 1u);
  EXPECT_EQ(prepared->links[0].start, 2u);
  EXPECT_EQ(prepared->links[0].end, 26u);
}

TEST(GfmAutolinks, PrepareUrlsInQuotesAndCells) {
  // A continuation line's ">" before "www." reads as a space.
  const std::string quoted = "> a\n>www.example.com\n";
  const auto q = prepare_urls(quoted, kImportOptions);
  ASSERT_TRUE(q);
  ASSERT_EQ(q->links.size(), 1u);
  EXPECT_EQ(q->links[0].start, 5u);
  // In a cell, "\|" belongs to the URL and becomes apostrophes.
  const std::string table = "| a |\n|---|\n| http://x.com/a\\|b |\n";
  const auto t = prepare_urls(table, kImportOptions);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->links.size(), 1u);
  EXPECT_TRUE(t->links[0].in_table_cell);
  EXPECT_EQ(table.substr(t->links[0].start, t->links[0].end - t->links[0].start),
            "http://x.com/a\\|b");
  EXPECT_NE(t->text.find("http://x.com/a''b"), std::string::npos);
  EXPECT_EQ(t->text.size(), table.size());
}

}  // namespace
}  // namespace tovel::import
