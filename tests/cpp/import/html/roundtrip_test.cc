// HTML the engine wrote imports back to its source: each source of the writers' fixture
// corpus, rendered with the round-trip carriers on, imported and written as canonical source,
// parses to the same tree, apart from the constructs listed below that HTML cannot carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ast_json/writer.h"
#include "import/html/importer.h"
#include "model/options.h"
#include "parse/driver.h"
#include "render/html/pass.h"

namespace tovel::html_import {
namespace {

struct FixtureCase {
  std::string id;
  std::string source;
};

// The cases without options of every fixture file (the format of tests/fixtures/README.md).
std::vector<FixtureCase> fixture_sources() {
  std::vector<FixtureCase> cases;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(TOVEL_FIXTURES_DIR)) {
    if (entry.path().extension() == ".txt") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    if (path.parent_path().filename() == "json") continue;  // sources there are JSON
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::string name;
    std::string source;
    enum { Outside, Source, Expect } state = Outside;
    bool options = false;
    while (std::getline(in, line)) {
      if (line.starts_with("~~~~ case: ")) {
        name = line.substr(11), source.clear(), options = false, state = Source;
      } else if (line.starts_with("~~~~ options: ")) {
        options = true;
      } else if (line == "~~~~ expect") {
        if (!source.empty()) source.pop_back();  // the section's last line feed
        if (!options) {
          cases.push_back({path.parent_path().filename().string() + "/" + path.filename().string() +
                               "::" + name,
                           source});
        }
        state = Expect;
      } else if (line == "~~~~ end") {
        state = Outside;
      } else if (state == Source) {
        source += line + "\n";
      }
    }
  }
  return cases;
}

std::string html_with_carriers(std::string_view source) {
  Options options;
  options.carriers = true;
  ast::Document document =
      parse::parse_with_options_mode_and_index(source, options, parse::ParseMode::kHtml).document;
  auto html = render::html::render_html_owned_with_options(std::move(document), options);
  return html.value_or("");
}

std::string tree_of(std::string_view source) {
  ast::Document document = parse::parse_with_options(source, Options());
  document.src_byte_length = 0;
  return ast_json::to_json(document);
}

// What HTML does not carry back, by case: the HTML writer writes no comments, no front matter
// and no unused definitions; tables, their captions and editor footnotes have a mapping of
// their own; and a few constructs render to HTML that reads as another one.
const std::set<std::string, std::less<>> kExceptions = {
    // tables and their captions (the table mapping)
    "ansi/tables.txt::a caption below the grid",
    "ansi/tables.txt::a header row is bold and ruled off",
    "ansi/tables.txt::a short row is completed with empty cells",
    "ansi/tables.txt::a table without header rows has no middle rule",
    "ansi/tables.txt::only the first of two header rows is ruled off",
    "ansi/tables.txt::wide characters count two columns, escape sequences none",
    "html/block_figures.txt::a figure group with a table panel and a caption of its own",
    "html/tables.txt::a caption and column widths from attributes",
    "html/tables.txt::a head cell's alignment wins over its column's, a cell's own over both",
    "html/tables.txt::a header cell spanning rows and columns, after its own attributes and before "
    "its style",
    "html/tables.txt::a header row makes the head and aligns the body below it",
    "html/tables.txt::a row span crossing body groups puts every row in one body",
    "html/tables.txt::a table with only header rows has a head and no body",
    "html/tables.txt::an authored scope replaces the generated one",
    "html/tables.txt::body groups with their own header rows and row headers",
    "html/tables.txt::cell alignments and styles",
    "html/tables.txt::row and column spans",
    "html/tables.txt::row groups with a head and a foot",
    "html/tables.txt::without header rows every row is in one body",
    "markdown/tables.txt::a caption becomes a paragraph",
    "markdown/tables.txt::a short header row is padded",
    "markdown/tables.txt::a table with alignments",
    "markdown/tables.txt::a table without a header row gets an empty one",
    "markdown/tables.txt::pipes in cells",
    "plain/blocks.txt::a table caption follows its rows",
    "plain/blocks.txt::a table is rows of cells joined by bars",
    // footnotes and inline notes (the editor footnote mapping)
    "ansi/blocks.txt::footnotes are listed at the end behind their markers, used or not",
    "ansi/inlines.txt::footnote references and inline notes",
    "html/inline_references.txt::a footnote reference without a note writes its source",
    "html/inline_references.txt::repeated footnote references each get an id, a plain superscript "
    "inside a link",
    "html/roads.txt::a field notebook: most of the language on one page, notes at the end",
    "markdown/blocks.txt::footnotes follow the body with continuation lines indented",
    "markdown/inlines.txt::footnote references and inline notes",
    "plain/inlines.txt::footnote references and inline notes",
    "tovel/canonical.txt::footnote continuations are indented by two spaces",
    // comments, front matter, soft breaks, definitions and raw blocks HTML does not write back
    "ansi/blocks.txt::a used link definition is left out, an unused one is shown dim as its source "
    "line",
    "ansi/blocks.txt::an applied abbreviation definition is not listed, an unused one is shown dim",
    "ansi/blocks.txt::comments write nothing",
    "ansi/blocks.txt::raw blocks are shown dim, never passed through",
    "ansi/inlines.txt::abbreviations and abbreviation spans",
    "ansi/inlines.txt::non-breaking spaces at both ends survive the final trims",
    "ansi/inlines.txt::raw inlines write nothing",
    "html/block_code.txt::a raw block of another format takes no place",
    "html/block_containers.txt::comments inside a container leave no line",
    "html/inline_references.txt::abbreviations inside an abbreviation span are plain",
    "html/inlines.txt::comments write nothing",
    "html/inlines.txt::raw inlines pass through only for html",
    "html/sections.txt::definitions and raw blocks of other formats take no line in a section",
    "markdown/blocks.txt::abbreviation definitions and their uses",
    "markdown/blocks.txt::comments write nothing",
    "markdown/blocks.txt::front matter comes first",
    "markdown/blocks.txt::front matter of another format keeps its word",
    "markdown/blocks.txt::raw html blocks show as text and other formats are dropped",
    "markdown/inlines.txt::abbreviations",
    "markdown/inlines.txt::hard and soft breaks",
    "markdown/inlines.txt::raw inlines show as text",
    "markdown/line_starts.txt::edge blanks of lines go",
    "markdown/lists.txt::a line that would read as an underline inside an item is protected",
    "markdown/lists.txt::adjacent lists change their marker",
    "markdown/lists.txt::nested lists",
    "markdown/references.txt::a denied definition destination is blanked",
    "markdown/references.txt::a used definition is left out, an unused one kept",
    "plain/blocks.txt::a used link definition is left out, an unused one is its source line in its "
    "place",
    "plain/blocks.txt::raw blocks and comments write nothing",
    "plain/inlines.txt::raw inlines and comments write nothing",
    "tovel/canonical.txt::a mark whose content does not hug its delimiters stays braced",
    "tovel/canonical.txt::a span without attributes keeps its empty block",
    "tovel/canonical.txt::hard breaks and non-breaking spaces",
    "tovel/canonical.txt::verse keeps its leading spaces",
    // inline constructs and attribute orders plain HTML does not carry
    "ansi/blocks.txt::a code block's header in bold before its language line",
    "ansi/inlines.txt::a cross reference inside a link is written without its own style",
    "ansi/inlines.txt::editorial marks",
    "ansi/inlines.txt::links: text equal to the destination, in-document targets, other and denied "
    "destinations",
    "ansi/inlines.txt::mentions, tags, symbols and cross references",
    "ansi/inlines.txt::unresolved references write their source",
    "html/block_code.txt::a code block with a language and a header",
    "html/block_code.txt::an authored title wins over the header",
    "html/block_code.txt::bidirectional controls and no-break spaces in code",
    "html/block_containers.txt::a division and a labelled division",
    "html/block_containers.txt::a line block with attributes",
    "html/block_containers.txt::an authored accessible name in any case takes no title number",
    "html/block_figures.txt::an image with a denied source",
    "html/block_lists.txt::task items",
    "html/inline_references.txt::cross references to headings that exist and do not",
    "html/inline_references.txt::mentions and tags without a link template",
    "html/inline_references.txt::semantic spans nest in a fixed order with the author's attributes "
    "outermost",
    "html/inlines.txt::a link inside link text is unwrapped",
    "html/inlines.txt::code escaped text and hard spaces",
    "html/inlines.txt::denied link and image schemes are blanked",
    "html/inlines.txt::images with title and attributes, inline and alone",
    "html/inlines.txt::link with title and attributes",
    "html/inlines.txt::smart punctuation as glyphs",
    "html/inlines.txt::spans",
    "html/inlines.txt::symbols without a map entry",
    "html/roads.txt::a read-me: every shape of the direct-to-HTML fast path",
    "markdown/blocks.txt::a labelled division and a plain one",
    "markdown/blocks.txt::a line block keeps its lines and indentation",
    "markdown/blocks.txt::a title holding a backtick takes the tilde fence",
    "markdown/blocks.txt::code info keeps the language and the title",
    "markdown/emphasis.txt::emphasis around strong and strong around emphasis",
    "markdown/escaping.txt::an unresolved reference keeps its shape",
    "markdown/escaping.txt::angle brackets and ampersands",
    "markdown/escaping.txt::characters that always need a backslash",
    "markdown/escaping.txt::hashes at the start of a line",
    "markdown/inlines.txt::critic marks",
    "markdown/inlines.txt::emphasis kinds",
    "markdown/inlines.txt::images",
    "markdown/inlines.txt::links, titles and destinations",
    "markdown/inlines.txt::mentions, tags and symbols",
    "markdown/inlines.txt::smart punctuation is written as its glyph",
    "markdown/references.txt::an unresolved reference is written as its text",
    "plain/inlines.txt::links show their text only",
    "plain/inlines.txt::math, symbols and editorial marks",
    "plain/inlines.txt::mentions, tags and cross references",
};

TEST(HtmlRoundTrip, EngineHtmlImportsBackToItsSource) {
  HtmlImportOptions import_options;
  std::vector<FixtureCase> cases = fixture_sources();
  ASSERT_GT(cases.size(), 100u);
  std::set<std::string> seen;
  for (const FixtureCase& item : cases) {
    if (!seen.insert(item.source).second || kExceptions.contains(item.id)) continue;
    std::string html = html_with_carriers(item.source);
    auto written = html_to_tovel(html, import_options);
    ASSERT_TRUE(written.has_value()) << item.id << "\n" << html;
    EXPECT_EQ(tree_of(written->value), tree_of(item.source)) << item.id << "\nhtml:\n"
                                                             << html << "\nimported:\n"
                                                             << written->value;
  }
}

}  // namespace
}  // namespace tovel::html_import
