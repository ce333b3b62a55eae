#include "includes/expand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "includes/driver.h"
#include "includes/fragment.h"
#include "includes/heading_shift.h"
#include "memory_files.h"
#include "render/html/pass.h"
#include "render/text/plain_writer.h"
#include "test_support.h"

namespace tovel::includes {
namespace {

using testing::expand;
using testing::MemoryFiles;

std::string html(const ExpansionResult& result) {
  Options options;
  options.sections = false;
  auto out = render::html::render_html_with_options(result.document, options);
  return out ? *out : "<refused>";
}

std::string plain(const ExpansionResult& result) {
  auto out = render_plain::render_plain_text(result.document);
  return out ? *out : "<refused>";
}

// Each warning as "rule: message @file" (file "-" when none).
std::vector<std::string> warnings(const ExpansionResult& result) {
  std::vector<std::string> out;
  for (const IncludeWarning& warning : result.warnings) {
    out.push_back(std::string(rule_id(warning.rule)) + ": " + warning.message + " @" +
                  warning.file.value_or("-"));
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(IncludeExpansion, NothingHappensWithoutResolverOrBraces) {
  const MemoryFiles files{{"a.md", "A"}};
  const std::string host = "Text {{ a.md }} and {braces}.";
  ExpansionResult untouched =
      expand_includes_with_extensions(parse::parse(host), host, IncludeOptions{}, {});
  EXPECT_EQ(untouched.document, parse::parse(host));
  EXPECT_TRUE(untouched.warnings.empty());
  EXPECT_TRUE(untouched.dependencies.empty());

  ExpansionResult no_braces = expand("Text {x} and { {", files);
  EXPECT_EQ(no_braces.document, parse::parse("Text {x} and { {"));
  EXPECT_EQ(files.calls(), 0u);
}

TEST(IncludeExpansion, BlockAndInlineIncludes) {
  const MemoryFiles files{
      {"one.md", "One *para*.\n"}, {"two.md", "First.\n\nSecond.\n"}, {"empty.md", ""},
      {"word.md", "{.c}\nword "},  {"em.md", "Word *strong*\n"},
  };
  // A paragraph of one directive is replaced by the blocks; a directive in running text by
  // the paragraph's inlines, without its attributes; an empty file leaves nothing.
  ExpansionResult result = expand(
      "{{ two.md }}\n\nSay {{ word.md }} now.\n\n{{ empty.md }}\n\nA {{ empty.md }}B", files);
  EXPECT_EQ(html(result), "<p>First.</p>\n<p>Second.</p>\n<p>Say word now.</p>\n<p>A B</p>");
  EXPECT_TRUE(result.warnings.empty());

  // Block content used inline stays as written, with a warning.
  result = expand("Say {{ two.md }} now.", files);
  EXPECT_EQ(html(result), "<p>Say {{ two.md }} now.</p>");
  EXPECT_EQ(
      warnings(result),
      Lines{"include-block-in-inline: Inline include \"two.md\" resolved to block content. @-"});

  // A directive followed by one more brace is inline: the brace stays.
  result = expand("{{ one.md }}}", files);
  EXPECT_EQ(html(result), "<p>One <strong>para</strong>.}</p>");
}

TEST(IncludeExpansion, InlineIncludeMergesTextAndKeepsTheHostPosition) {
  const MemoryFiles files{{"w.md", "inc *em*"}};
  ExpansionResult result = expand("ab {{ w.md }} cd", files, {}, true);
  const auto& paragraph = std::get<ast::Paragraph>(result.document.children.at(0));
  ASSERT_EQ(paragraph.children.size(), 3u);
  const auto& first = std::get<ast::Text>(paragraph.children[0]);
  EXPECT_EQ(first.value, "ab inc ");
  ASSERT_TRUE(first.pos);
  EXPECT_EQ(first.pos->start_offset, 0u);
  EXPECT_EQ(first.pos->end_offset, 16u);  // the host node's span
  EXPECT_FALSE(first.pos->file);
  EXPECT_EQ(std::get<ast::Text>(paragraph.children[2]).value, " cd");
  const auto& emphasis = std::get<ast::Emphasis>(paragraph.children[1]);
  ASSERT_TRUE(emphasis.pos && emphasis.pos->file);
  EXPECT_EQ(emphasis.pos->file->name(), "w.md");
}

TEST(IncludeExpansion, WhereDirectivesAreRead) {
  const MemoryFiles files{{"a.md", "X"}};
  struct Case {
    std::string host;
    std::string html;
  };
  const std::vector<Case> cases = {
      {"*b {{ a.md }}*", "<p><strong>b X</strong></p>"},
      {"[l {{ a.md }}](u)", "<p><a href=\"u\">l X</a></p>"},
      {"`{{ a.md }}`", "<p><code>{{ a.md }}</code></p>"},
      {"~~~\n{{ a.md }}\n~~~", "<pre><code>{{ a.md }}\n</code></pre>"},
      {"| c {{ a.md }} |\n^ T {{ a.md }}",
       "<table>\n  <caption>T X</caption>\n  <tbody>\n    <tr><td>c X</td></tr>\n  </tbody>\n"
       "</table>"},
      {"::: note \"T {{ a.md }}\"\n{{ a.md }}\n:::",
       "<aside class=\"admonition note\" aria-labelledby=\"adm-1\">\n  <p "
       "class=\"admonition-title\" id=\"adm-1\">T {{ a.md }}</p>\n  <p>X</p>\n</aside>"},
      {":: T {{ a.md }}\n: {{ a.md }}", "<dl>\n  <dt>T {{ a.md }}</dt>\n  <dd>X</dd>\n</dl>"},
      {"::: |\n{{ a.md }}\n:::", "<div class=\"line-block\">\n  <p>{{ a.md }}</p>\n</div>"},
      // Brace-wrapped text that is no directive stays, unscanned and without a warning.
      {"{{a.md}}", "<p>{{a.md}}</p>"},
      {"{{ a.md key=\"v\" }}", "<p>{{ a.md key=\u201Cv\u201D }}</p>"},
  };
  for (const Case& c : cases) {
    ExpansionResult result = expand(c.host, files);
    EXPECT_EQ(html(result), c.html) << c.host;
    EXPECT_TRUE(result.warnings.empty()) << c.host;
  }
}

TEST(IncludeExpansion, HeadingIdsFollowTheirExpandedText) {
  const MemoryFiles files{{"w.md", "Word"}};
  ExpansionResult result = expand("# Say {{ w.md }}\n\n{#mine}\n# Keep {{ w.md }}", files);
  EXPECT_EQ(html(result), "<h1 id=\"Say-Word\">Say Word</h1>\n<h1 id=\"mine\">Keep Word</h1>");
}

TEST(IncludeExpansion, RuleMessages) {
  MemoryFiles files{
      {"a.md", "# A\n\nText.\n"}, {"self.md", "{{ self.md }}"}, {"nul.md", std::string("a\0b", 3)},
      {"six.md", "###### Six"},   {"x.md", "{#x}\nX."},         {"n.md", "R[^n].\n\n[^n]: N.\n"},
  };
  struct Case {
    std::string host;
    IncludeOptions options;
    Lines warnings;
  };
  const std::vector<Case> cases = {
      {"{{ a.md @x:1 }}", {}, {"include-unknown-option: Unknown include option \"@x:1\". @-"}},
      {"{{ a.md#s #t }}",
       {},
       {"include-selection-conflict: Include directive cannot name two sections: \"#t\". @-"}},
      {"{{ a.md#A @lines:1-2 }}",
       {},
       {"include-selection-conflict: Include \"a.md\" cannot use both #section and @lines. @-"}},
      {"{{ a.md#nope }}", {}, {"include-section: Include \"a.md\" has no section \"#nope\". @-"}},
      {"{{ a.md }}",
       {.max_bytes = 3},
       {"include-budget: Include byte budget exceeded by \"a.md\". @-"}},
      {"{{ self.md }}", {}, {"include-cycle: Include cycle detected for \"self.md\". @self.md"}},
      {"{{ gone.md }}", {}, {"include-unresolved: Include \"gone.md\" could not be resolved. @-"}},
      {"{{ a.md }}",
       {.max_resolver_calls = 0},
       {"include-call-limit: Include resolver call limit exceeded for \"a.md\". @-"}},
      {"{{ a.md }}",
       {.max_depth = 0},
       {"include-depth: Include depth limit of 0 exceeded for \"a.md\". @-"}},
      {"{{ nul.md }}", {}, {"include-non-text: Include \"nul.md\" did not resolve to text. @-"}},
      {"{{ six.md @shift:2 }}",
       {},
       {"include-heading-clamp: Included heading level 8 was clamped to 6. @six.md"}},
      {"{#x}\nHost.\n\n{{ x.md }}",
       {},
       {"include-id-rename: Id \"x\" was renamed to \"x-2\". @x.md"}},
      {"H[^n].\n\n[^n]: Host.\n\n{{ n.md }}",
       {},
       {"include-footnote-rename: Footnote label \"n\" was renamed to \"n-2\". @n.md"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(warnings(expand(c.host, files, c.options)), c.warnings) << c.host;
  }
  // A warning raised in the host names the source path when one is given.
  EXPECT_EQ(warnings(expand("{{ gone.md }}", files, {.source_path = "host.md"})),
            Lines{"include-unresolved: Include \"gone.md\" could not be resolved. @host.md"});
}

TEST(IncludeExpansion, LimitsStopLaterIncludes) {
  MemoryFiles files{{"big.md", std::string(100, 'b')}, {"one.md", "1"}};
  ExpansionResult result =
      expand("{{ big.md }}\n\n{{ one.md }}\n\n{{ one.md }}", files, {.max_bytes = 50});
  EXPECT_EQ(warnings(result),
            (Lines{"include-budget: Include byte budget exceeded by \"big.md\". @-",
                   "include-budget: Include byte budget exceeded by \"one.md\". @-",
                   "include-budget: Include byte budget exceeded by \"one.md\". @-"}));
  EXPECT_EQ(files.calls(), 1u);
  EXPECT_EQ(result.bytes_used, 100u);
  // The first refused include is resolved; the later ones were never asked for.
  EXPECT_EQ(result.dependencies, (std::vector<IncludeDependency>{{"big.md", true, std::nullopt},
                                                                 {"one.md", false, std::nullopt}}));

  MemoryFiles counted{{"one.md", "1"}};
  result =
      expand("{{ one.md }}\n\n{{ one.md }}\n\n{{ one.md }}", counted, {.max_resolver_calls = 1});
  EXPECT_EQ(counted.calls(), 1u);
  EXPECT_EQ(html(result), "<p>1</p>\n<p>{{ one.md }}</p>\n<p>{{ one.md }}</p>");
  EXPECT_EQ(result.warnings.size(), 2u);
  EXPECT_EQ(result.warnings[1].rule, IncludeRule::CallLimit);

  // The default budget: eight times the source, at least 1 MiB.
  const std::string large = "{{ big.md }}\n\n" + std::string(200000, 'x');
  files.add("big.md", std::string(8 * large.size(), 'y'));
  EXPECT_TRUE(expand(large, files).warnings.empty());
  files.add("big.md", std::string(8 * large.size() + 1, 'y'));
  EXPECT_EQ(expand(large, files).warnings.size(), 1u);
  files.add("big.md", std::string(1048576 - 13, 'y'));
  EXPECT_TRUE(expand("{{ big.md }}", files).warnings.empty());
}

TEST(IncludeExpansion, DepthLimitCountsIncludeLevels) {
  // f0 includes f1, ..., f16 includes f17.
  MemoryFiles files;
  for (int i = 0; i <= 16; ++i) {
    files.add("f" + std::to_string(i) + ".md",
              "L" + std::to_string(i) + "\n\n{{ f" + std::to_string(i + 1) + ".md }}");
  }
  ExpansionResult result = expand("{{ f0.md }}", files);
  // Sixteen levels of files below the host: f15's directive still expands, f16's does not.
  EXPECT_EQ(warnings(result),
            Lines{"include-depth: Include depth limit of 16 exceeded for \"f16.md\". @f15.md"});
  EXPECT_NE(html(result).find("<p>L15</p>\n<p>{{ f16.md }}</p>"), std::string::npos);
  EXPECT_EQ(result.dependencies.back(), (IncludeDependency{"f16.md", false, std::nullopt}));
}

TEST(IncludeExpansion, WarningCap) {
  MemoryFiles files{{"self.md", "{{ self.md }}"}};
  std::string host;
  for (int i = 0; i < 102; ++i) host += "{{ gone" + std::to_string(i) + ".md }}\n\n";
  host += "{{ self.md }}\n\n{{ self.md }}\n";
  ExpansionResult result = expand(host, files);
  // The 101st warning is the first cycle; the cap counts the rest.
  ASSERT_EQ(result.warnings.size(), 101u);
  EXPECT_EQ(result.warnings[100].rule, IncludeRule::Cycle);
  EXPECT_EQ(result.suppressed_warnings, 3u);

  result = expand("{{ a }}\n\n{{ b }}\n\n{{ self.md }}\n\n{{ c }}", files, {.max_warnings = 0});
  EXPECT_EQ(result.warnings.size(), 2u);
  EXPECT_EQ(result.suppressed_warnings, 2u);
}

TEST(IncludeExpansion, Dependencies) {
  MemoryFiles files{{"a.md", "A"}};
  files.refuse("far.md", IncludeDenial::OutsideRoot, "/elsewhere/far.md")
      .refuse("nr.md", IncludeDenial::NoRoot)
      .refuse("un.md", IncludeDenial::IncludeUnresolved);
  ExpansionResult result = expand(
      "{{ a.md }}\n\n{{ a.md }}\n\n{{ far.md }}\n\n{{ nr.md }}\n\n{{ un.md }}\n\n{{ gone.md }}",
      files);
  EXPECT_EQ(result.dependencies, (std::vector<IncludeDependency>{
                                     {"a.md", true, std::nullopt},
                                     {"/elsewhere/far.md", false, IncludeDenial::OutsideRoot},
                                     {"nr.md", false, IncludeDenial::NoRoot},
                                     {"un.md", false, IncludeDenial::IncludeUnresolved},
                                     {"gone.md", false, IncludeDenial::NotFound},
                                 }));
  // A later success clears the denial; of two denials the first stays.
  State state;
  state.note_denied("x", false, IncludeDenial::NotFound);
  state.note_denied("x", false, IncludeDenial::OutsideRoot);
  EXPECT_EQ(state.dependencies[0].denial, IncludeDenial::NotFound);
  state.note_denied("x", true, std::nullopt);
  state.note_denied("x", false, IncludeDenial::OutsideRoot);
  EXPECT_EQ(state.dependencies[0], (IncludeDependency{"x", true, IncludeDenial::OutsideRoot}));
}

TEST(IncludeExpansion, Selections) {
  const MemoryFiles files{
      {"six.md", "one\n\ntwo\n\nthree\n"},
      {"doc.md",
       "# Intro\n\nI.\n\n{#use}\n## Usage\n\nU.\n\n### Deep\n\nD.\n\n> ## Quoted\n>\n> Q.\n\n## "
       "Next\n\nN.\n\n{#p}\nP.\n"},
  };
  struct Case {
    std::string host;
    std::string html;
  };
  const std::vector<Case> cases = {
      {"{{ six.md @lines:3-5 }}", "<p>two</p>\n<p>three</p>"},
      {"{{ six.md @lines:3-4 }}", "<p>two</p>"},
      {"{{ six.md @lines:5-9 }}", "<p>three</p>"},
      {"{{ six.md @lines:6-9 }}", ""},
      // A section runs to the next heading at or above its level in its own list.
      {"{{ doc.md#use }}",
       "<h2 id=\"use\">Usage</h2>\n<p>U.</p>\n<h3 id=\"Deep\">Deep</h3>\n<p>D.</p>\n<blockquote>\n"
       "  <h2 id=\"Quoted\">Quoted</h2>\n  <p>Q.</p>\n</blockquote>"},
      {"{{ doc.md#Quoted }}", "<h2 id=\"Quoted\">Quoted</h2>\n<p>Q.</p>"},
      {"{{ doc.md#Usage }}", "<p>{{ doc.md#Usage }}</p>"},  // found by its id only
      {"{{ doc.md#p }}", "<p id=\"p\">P.</p>"},
  };
  for (const Case& c : cases) {
    ExpansionResult result = expand(c.host, files);
    EXPECT_EQ(html(result), c.html) << c.host;
  }
  EXPECT_EQ(warnings(expand("{{ doc.md#Usage }}", files)),
            Lines{"include-section: Include \"doc.md\" has no section \"#Usage\". @-"});
}

TEST(IncludeExpansion, LineRangePositionsPointIntoTheWholeFile) {
  std::string file;
  for (int i = 1; i <= 12; ++i) file += "line " + std::to_string(i) + "\n\n";
  const MemoryFiles files{{"f.md", file}};
  ExpansionResult result = expand("{{ f.md @lines:11-12 }}", files, {}, true);
  ASSERT_EQ(result.document.children.size(), 1u);
  const auto& paragraph = std::get<ast::Paragraph>(result.document.children[0]);
  EXPECT_EQ(std::get<ast::Text>(paragraph.children[0]).value, "line 6");
  ASSERT_TRUE(paragraph.pos);
  EXPECT_EQ(paragraph.pos->start_line, 11u);
  // Lines 1 to 10 hold "line 1\n", "\n", ...: 5 lines of 7 code points and 5 empty ones.
  EXPECT_EQ(paragraph.pos->start_offset, 5u * 7 + 5);
  EXPECT_EQ(paragraph.pos->file->name(), "f.md");

  EXPECT_EQ(line_start_offset("a\r\nb", 2), 3u);
  EXPECT_EQ(line_start_offset("a\rb", 2), 2u);
  EXPECT_EQ(line_start_offset("a\nb", 2), 2u);
  EXPECT_EQ(line_start_offset("a\nb", 9), 3u);
  EXPECT_EQ(slice_lines("a\r\nb\r\nc", 2, 3), "b\r\nc");
}

TEST(IncludeExpansion, StampsNameTheIncludedFile) {
  const MemoryFiles files{{"outer.md", "Outer.\n\n{{ inner.md }}\n"}, {"inner.md", "Inner.\n"}};
  ExpansionResult result = expand("Host.\n\n{{ outer.md }}", files, {}, true);
  ASSERT_EQ(result.document.children.size(), 3u);
  EXPECT_FALSE(ast::block_pos(result.document.children[0])->file);
  EXPECT_EQ(ast::block_pos(result.document.children[1])->file->name(), "outer.md");
  EXPECT_EQ(ast::block_pos(result.document.children[2])->file->name(), "inner.md");
  // A host without positions gets none from its includes.
  result = expand("Host.\n\n{{ outer.md }}", files, {}, false);
  EXPECT_FALSE(ast::block_pos(result.document.children[1]));
}

TEST(IncludeExpansion, IdRenamesAndLinksFollowingThem) {
  const MemoryFiles files{
      {"x.md", "{#x}\nX [to x](#x).\n"},
      {"h.md", "# Title\n\n# Title\n"},
      {"twice.md", "[a]{#t} [b]{#t}"},
  };
  ExpansionResult result = expand("{#x}\nHost [to x](#x).\n\n{{ x.md }}", files);
  EXPECT_EQ(html(result),
            "<p id=\"x\">Host <a href=\"#x\">to x</a>.</p>\n<p id=\"x-2\">X <a href=\"#x-2\">to "
            "x</a>.</p>");

  result = expand("{{ x.md }}\n\n{{ x.md }}\n\n{{ x.md }}", files);
  EXPECT_EQ(warnings(result), (Lines{"include-id-rename: Id \"x\" was renamed to \"x-2\". @x.md",
                                     "include-id-rename: Id \"x\" was renamed to \"x-3\". @x.md"}));

  // Generated heading ids take the next free suffix, silently.
  result = expand("# Title\n\n{{ h.md }}", files);
  EXPECT_EQ(html(result),
            "<h1 id=\"Title\">Title</h1>\n<h1 id=\"Title-2\">Title</h1>\n"
            "<h1 id=\"Title-3\">Title</h1>");
  EXPECT_TRUE(result.warnings.empty());

  // An id repeated inside one file stays repeated.
  result = expand("{{ twice.md }}", files);
  EXPECT_TRUE(result.warnings.empty());
  EXPECT_EQ(html(result), "<p><span id=\"t\">a</span> <span id=\"t\">b</span></p>");

  // A reference-style link to a renamed id loses its label and keeps the new destination.
  const MemoryFiles referenced{{"r.md", "{#x}\nR [go][g].\n\n[g]: #x\n"}};
  result = expand("{#x}\nHost.\n\n{{ r.md }}", referenced);
  const auto& paragraph = std::get<ast::Paragraph>(result.document.children[1]);
  const auto& link = std::get<ast::Link>(paragraph.children[1]);
  EXPECT_EQ(link.href, "#x-2");
  EXPECT_FALSE(link.rare->ref);
}

TEST(IncludeExpansion, AnAuthoredIdComesBackWhenNothingElseCarriesIt) {
  // k.md's paragraph carries #x, and the span j.md brings into it collides with it; used as
  // the only paragraph of an inline include, k.md's paragraph loses its attributes, so the
  // span gets #x back and the warning goes.
  const MemoryFiles files{
      {"i.md", "{{ k.md }}"}, {"k.md", "{#x}\nK {{ j.md }}"}, {"j.md", "[J]{#x}"}};
  ExpansionResult result = expand("See {{ i.md }} here.", files);
  EXPECT_EQ(html(result), "<p>See K <span id=\"x\">J</span> here.</p>");
  EXPECT_TRUE(result.warnings.empty());
}

TEST(IncludeExpansion, HeadingShifts) {
  const MemoryFiles files{{"h.md", "# One\n\n## Two\n\n#### Four\n\n###### Six\n"},
                          {"two.md", "## Two\n"}};
  ExpansionResult result = expand("{{ two.md @shift:-3 }}", files);
  EXPECT_EQ(html(result), "<h1 id=\"Two\">Two</h1>");
  EXPECT_EQ(warnings(result),
            Lines{"include-heading-clamp: Included heading level -1 was clamped to 1. @two.md"});

  result = expand("{{ h.md @shift:2 }}", files);
  EXPECT_EQ(html(result),
            "<h3 id=\"One\">One</h3>\n<h4 id=\"Two\">Two</h4>\n<h6 id=\"Four\">Four</h6>\n"
            "<h6 id=\"Six\">Six</h6>");
  EXPECT_EQ(warnings(result),
            Lines{"include-heading-clamp: Included heading level 8 was clamped to 6. @h.md"});

  // Automatic: one level below the nearest heading above the site; a heading inside a
  // container only counts inside it.
  result = expand("## Host\n\n> # Quoted\n\n{{ two.md @shift:auto }}", files);
  EXPECT_NE(html(result).find("<h3 id=\"Two\">Two</h3>"), std::string::npos);
  result = expand("{{ two.md @shift:auto }}", files);
  EXPECT_EQ(html(result), "<h1 id=\"Two\">Two</h1>");
}

TEST(IncludeExpansion, FootnoteMerging) {
  const MemoryFiles files{
      {"n.md", "I[^n].\n\n[^n]: Mine.\n"},
      {"spaced.md", "S[^a  b] [^a b].\n\n[^a  b]: Spaced.\n"},
      {"other.md", "O[^o].\n\n[^o]: Other.\n"},
  };
  ExpansionResult result = expand(
      "H[^n] [^a b].\n\n[^n]: Host.\n\n[^a b]: AB.\n\n{{ n.md }}\n\n{{ n.md }}\n\n{{ spaced.md "
      "}}\n\n"
      "{{ other.md }}",
      files);
  EXPECT_EQ(warnings(result),
            (Lines{"include-footnote-rename: Footnote label \"n\" was renamed to \"n-2\". @n.md",
                   "include-footnote-rename: Footnote label \"n\" was renamed to \"n-3\". @n.md",
                   "include-footnote-rename: Footnote label \"a  b\" was renamed to \"a  b-2\". "
                   "@spaced.md"}));
  EXPECT_EQ(
      plain(result),
      "H[n] [a b].\n\nI[n-2].\n\nI[n-3].\n\nS[a  b-2] [a  b-2].\n\nO[o].\n\n[^a  b-2]: Spaced.\n"
      "[^a b]: AB.\n[^n]: Host.\n[^n-2]: Mine.\n[^n-3]: Mine.\n[^o]: Other.\n");
}

// A definition brought into a footnote body whose label the host already uses is renamed, and
// the reference in the included text follows it.
TEST(IncludeExpansion, NotesInFootnoteBodiesAreRenamedOnAClash) {
  const MemoryFiles files{{"i.md", "I[^n].\n\n[^n]: Mine.\n"}};
  ExpansionResult result = expand("A[^a] B[^n].\n\n[^a]: See {{ i.md }}\n\n[^n]: Host.\n", files);
  EXPECT_EQ(plain(result), "A[a] B[n].\n\n[^a]: See I[n-2].\n[^n]: Host.\n[^n-2]: Mine.\n");
  EXPECT_EQ(warnings(result),
            Lines{"include-footnote-rename: Footnote label \"n\" was renamed to \"n-2\". @i.md"});
}

// Fixed shifts are 32-bit and nest: their sums are computed wide, and the warning names the true
// level.
TEST(IncludeExpansion, ShiftSumsDoNotOverflow) {
  const MemoryFiles files{{"h.md", "# H\n"}, {"p.md", "{{ i.md @shift:auto }}"}, {"i.md", "# I\n"}};
  ExpansionResult result = expand("{{ h.md @shift:2147483647 }}", files);
  EXPECT_EQ(warnings(result), Lines{"include-heading-clamp: Included heading level 2147483648 was "
                                    "clamped to 6. @h.md"});
  result = expand("{{ h.md @shift:-2147483648 }}", files);
  EXPECT_EQ(warnings(result), Lines{"include-heading-clamp: Included heading level -2147483647 was "
                                    "clamped to 1. @h.md"});
  // Inside p.md the nearest heading lies 5 levels below nothing: i.md's heading lands at
  // 1 - 5, is clamped there, and p.md's own shift then moves it to 6.
  result = expand("{{ p.md @shift:5 }}", files);
  EXPECT_EQ(warnings(result),
            Lines{"include-heading-clamp: Included heading level -4 was clamped to 1. @i.md"});
  EXPECT_EQ(html(result), "<h6 id=\"I\">I</h6>");
}

// An escaped brace before a directive's braces is text: the directive is not read across it.
TEST(IncludeExpansion, EscapedBraceStartsNoDirective) {
  const MemoryFiles files{{"a.md", "A"}};
  ExpansionResult result = expand("\\{{ a.md }}", files);
  EXPECT_EQ(html(result), "<p>{{ a.md }}</p>");
  EXPECT_EQ(files.calls(), 0u);
  result = expand("x \\{ {{ a.md }}", files);
  EXPECT_EQ(html(result), "<p>x { A</p>");
}

// An author may write a placeholder-like id; it is neither taken for a placeholder nor renamed.
TEST(IncludeExpansion, AuthoredPlaceholderTextIsNoPlaceholder) {
  const MemoryFiles files{{"x.md", "{#x}\nX.\n"},
                          {"p.md",
                           "[P]{id=\"\xEE\x80\x80"
                           "0\xEE\x80\x80\"}"}};
  const std::string odd =
      "\xEE\x80\x80"
      "0\xEE\x80\x80";
  ExpansionResult result = expand("[O]{id=\"" + odd + "\"} [X]{#x}\n\n{{ x.md }}", files);
  EXPECT_EQ(html(result), "<p><span id=\"" + odd +
                              "\">O</span> <span id=\"x\">X</span></p>\n"
                              "<p id=\"x-2\">X.</p>");
  EXPECT_EQ(warnings(result), Lines{"include-id-rename: Id \"x\" was renamed to \"x-2\". @x.md"});
  // An included copy of that text collides like any other id.
  result = expand("[O]{id=\"" + odd + "\"}\n\n{{ p.md }}", files);
  EXPECT_EQ(html(result),
            "<p><span id=\"" + odd + "\">O</span></p>\n<p><span id=\"" + odd + "-2\">P</span></p>");
}

}  // namespace
}  // namespace tovel::includes

namespace tovel::includes {
namespace {

// The expansion recurses once per block, inline and include level; content that would take
// the tree past the writers' ceiling is refused, so deep files and long chains stay within a
// small stack.
TEST(IncludeExpansionDepth, LongChainsAndDeepFilesFitASmallStack) {
  MemoryFiles chain;
  for (int i = 0; i < 2000; ++i) {
    chain.add("c" + std::to_string(i) + ".md", "{{ c" + std::to_string(i + 1) + ".md }}\n");
  }
  // Two hundred levels of quotes around the directive that includes the next such file.
  const auto deep = [](const std::string& next) {
    std::string text;
    for (int i = 0; i < 199; ++i) text += "> ";
    return text + "{{ " + next + " }}\n";
  };
  MemoryFiles deep_files;
  for (int i = 0; i < 17; ++i) {
    deep_files.add("d" + std::to_string(i) + ".md", deep("d" + std::to_string(i + 1) + ".md"));
  }
  // Links nested 150 deep, each file with the same id: the renames walk the deep tree too.
  MemoryFiles link_files;
  for (int i = 0; i < 17; ++i) {
    std::string text = "[x]{#x} ";
    for (int k = 0; k < 150; ++k) text += "[a ";
    text += "{{ l" + std::to_string(i + 1) + ".md }}";
    for (int k = 0; k < 150; ++k) text += "](u)";
    link_files.add("l" + std::to_string(i) + ".md", text);
  }
  tovel::testing::run_on_small_stack([&] {
    const IncludeOptions raised{.max_depth = 100000,
                                .max_bytes = 1u << 30,
                                .max_resolver_calls = 100000,
                                .max_warnings = 100};
    ExpansionResult result = expand("{{ c0.md }}", chain, raised);
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0].rule, IncludeRule::Depth);
    EXPECT_EQ(result.warnings[0].message.substr(0, 32), "Include depth limit of 432 excee");
    auto html = render::html::render_html_with_options(result.document, Options{});
    EXPECT_TRUE(html.has_value());

    result = expand("[x]{#x} {{ l0.md }}", link_files);
    ASSERT_EQ(result.warnings.size(), 3u);
    EXPECT_EQ(result.warnings[0].message, "Id \"x\" was renamed to \"x-2\".");
    EXPECT_EQ(result.warnings[2].message, "Include depth limit of 432 exceeded for \"l2.md\".");
    html = render::html::render_html_with_options(result.document, Options{});
    EXPECT_TRUE(html.has_value());

    result = expand("{{ d0.md }}", deep_files);
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0].message, "Include depth limit of 432 exceeded for \"d2.md\".");
    EXPECT_EQ(result.warnings[0].file, "d1.md");
    html = render::html::render_html_with_options(result.document, Options{});
    EXPECT_TRUE(html.has_value());
  });
}

}  // namespace
}  // namespace tovel::includes
