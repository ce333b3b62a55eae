// HTML the engine wrote imports back to its source: a document rendered with the round-trip
// carriers on, imported and written as canonical source, parses to the same tree.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "import/html/importer.h"
#include "model/options.h"
#include "parse/driver.h"
#include "render/html/pass.h"

namespace tovel::html_import {
namespace {

std::string html_with_carriers(std::string_view source) {
  Options options;
  options.carriers = true;
  ast::Document document =
      parse::parse_with_options_mode_and_index(source, options, parse::ParseMode::kHtml).document;
  auto html = render::html::render_html_owned_with_options(std::move(document), options);
  EXPECT_TRUE(html.has_value()) << source;
  return html.value_or("");
}

// The blocks and constructs the block mapping owns, each in its own document. Tables and
// editor footnotes are left to their own tests.
constexpr std::string_view kCorpus[] = {
    "* a\n* b\n",
    "- a\n\n- b\n\n  c\n",
    "3) x\n4) y\n",
    "c. x\nd. y\n",
    "IX. x\n",
    "- [x] done\n- [ ] todo\n- [-] dropped\n",
    "- a\n  - b\n    - c\n",
    "{#l .k}\n1. x\n",
    ":: term\n: definition\n\n:: t1\n:: t2\n: d1\n: d2\n",
    "::: |\none\ntwo\n:::\n",
    "{.poem}\n::: |\na\n:::\n",
    "::: note\nbody\n:::\n",
    "::: warning \"A title\"\nbody\n:::\n",
    "::: tip \"T\" [lab]\nbody\n:::\n",
    "{.extra}\n::: note \"T\"\nx\n:::\n",
    "::: details \"More\"\nhidden\n:::\n",
    "::: toc\n:::\n",
    "::: [A label]\nx\n:::\n",
    "{#d}\n:::\nx\n:::\n",
    ":::\nplain\n:::\n",
    "::: custom-kind\nx\n:::\n",
    "``` lua\nprint(1)\n```\n",
    "```\nplain\n  indented\n```\n",
    "```[lab]\nx\n```\n",
    "{#c .k}\n```py\nx\n```\n",
    "```\ncode\n```\n^ A caption\n",
    "> quoted\n^ Quote caption\n",
    "![alt](pic.png)\n^ An image caption\n",
    "$$`x^2`\n",
    "Inline $`a+b` math.\n",
    "---\n\n***\n\n___\n",
    "> a\n>\n> - b\n",
};

TEST(HtmlRoundTrip, EngineHtmlImportsBackToItsSource) {
  HtmlImportOptions import_options;
  Options plain;
  for (std::string_view source : kCorpus) {
    std::string html = html_with_carriers(source);
    auto written = html_to_tovel(html, import_options);
    ASSERT_TRUE(written.has_value()) << source << "\n" << html;
    ast::Document expected = parse::parse_with_options(source, plain);
    ast::Document got = parse::parse_with_options(written->value, plain);
    EXPECT_EQ(got.children, expected.children)
        << "source:\n" << source << "html:\n" << html << "\nimported:\n" << written->value;
  }
}

}  // namespace
}  // namespace tovel::html_import
