// HTML the engine wrote imports back to its source: each source of the writers' fixture
// corpus, rendered with the round-trip carriers on, imported (safe mode, as `from_html` does by
// default) and written as canonical source, parses to the same tree, once both trees are
// brought to what HTML can tell apart, apart from the cases listed below by cause.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ast_json/json_text.h"
#include "ast_json/writer.h"
#include "import/html/importer.h"
#include "model/options.h"
#include "parse/driver.h"
#include "render/html/pass.h"

namespace tovel::html_import {
namespace {

// One corpus case, the unit the helpers below pass along: `fixture_sources` reads it,
// `html_with_carriers` renders its source, the importer writes that HTML back as source, and
// `tree_of` brings both sources to one string form for comparison. The id has the form
// `directory/file::name` and must be spelled the same way in `kExceptions`, which decides whether
// the two strings have to match or have to differ.
struct FixtureCase {
  std::string id;
  std::string source;
};

// The cases without options of every fixture file (the format of tests/fixtures/README.md).
std::vector<FixtureCase> fixture_sources() {
  std::vector<FixtureCase> cases;
  std::vector<std::filesystem::path> files;
  // The iterator throws when the directory cannot be opened, so a wrong fixture path ends the test
  // with an exception instead of an empty corpus.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(TOVEL_FIXTURES_DIR)) {
    if (entry.path().extension() == ".txt") files.push_back(entry.path());
  }
  // Directory iteration has no fixed order. Sorting makes the order of cases the same on each run,
  // which matters because the test compares only the first of several cases that share a source.
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    if (path.parent_path().filename() == "json") continue;  // sources there are JSON
    // Binary mode keeps the bytes as they are on every platform, so a carriage return in a fixture
    // reaches the parser.
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::string name;
    std::string source;
    // Only `Source` collects lines. In the other two states a line that is no marker is skipped,
    // so expected output and notes between cases cannot leak into a source.
    enum { Outside, Source, Expect } state = Outside;
    bool options = false;
    while (std::getline(in, line)) {
      // Markers are tested before the state, so a line inside a source that begins like a marker
      // is taken as the marker and ends or restarts the section.
      if (line.starts_with("~~~~ case: ")) {
        // The marker is 11 characters long, so the rest of the line is the name. Source and
        // options flag are reset here because one file holds many cases and neither may carry over
        // from the case before.
        name = line.substr(11), source.clear(), options = false, state = Source;
      } else if (line.starts_with("~~~~ options: ")) {
        options = true;
      } else if (line == "~~~~ expect") {
        // Each collected line had a line feed added, so the lines "a" and "b" stand here as
        // "a\nb\n" and are stored as "a\nb". The check covers an empty section, where `pop_back`
        // would be undefined.
        if (!source.empty()) source.pop_back();  // the section's last line feed
        // The test renders and parses with its own options, so a case that depends on others is
        // left out here; its name then does not count as part of the corpus either.
        if (!options) {
          // Only the last directory goes into the id, as in `html/tables.txt::row groups with a
          // head and a foot`. Two files with the same name in equally named directories would
          // share their ids.
          cases.push_back({path.parent_path().filename().string() + "/" + path.filename().string() +
                               "::" + name,
                           source});
        }
        state = Expect;
      } else if (line == "~~~~ end") {
        state = Outside;
      } else if (state == Source) {
        // `getline` strips the line feed, so it is put back; this also gives one to a last line
        // that had none in the file.
        source += line + "\n";
      }
    }
  }
  return cases;
}

// Parses with the steps the HTML renderer names as its own and then renders with the same options
// object, so both stages see the carriers switched on. A render that fails yields an empty string,
// which goes on through the import like any other HTML.
std::string html_with_carriers(std::string_view source) {
  Options options;
  options.carriers = true;
  ast::Document document =
      parse::parse_with_steps(source, options, render::html::kOwnParseSteps).document;
  // The renderer takes the document over, so it must not be used after this call.
  auto html = render::html::render_html_owned_with_options(std::move(document), options);
  return html.value_or("");
}

// The tree as AST JSON with what HTML spells as plain characters, or does not write at all,
// brought to one form on both sides:
// - a soft break is a line feed in HTML and white space collapses on import: a space; runs of
//   spaces in text are one space;
// - a non-breaking space node is written as "&nbsp;" and read back as the character U+00A0;
// - escaped text and smart punctuation are written as their characters (the canonical writer
//   escapes again where the reading needs it);
// - comments and front matter are never written; the writer leaves out unused definitions
//   and the import appends the used ones after the body, so definitions are compared through
//   the links and abbreviations that use them.
// - HTML always groups a table's rows (head, bodies, foot), and the import keeps that
//   partition as the table's row groups, which source spells as row-group keys: a table is
//   compared without them.
// Adjacent texts then merge, so each difference above leaves no seam.
std::string* string_member(ast_json::JsonValue& node, std::string_view key) {
  // Returns a pointer into the node itself, so callers can read the text or change it in place. It
  // holds only until the node is moved or its member list changes.
  for (auto& [name, member] : node.members) {
    if (name == key && member.is_string()) return &member.text;
  }
  // This records the failure without stopping the test, so the function still has to return
  // something that callers can dereference; the static string below serves for that.
  ADD_FAILURE() << "no text member " << key;
  static std::string none;
  return &none;
}

// Takes out the partition in both places where it can appear: the `rowGroups` member and the three
// keys among the attributes. For example, attributes holding only `body-rows` in `keyValues` and
// in `order` lose both entries, then both empty containers, then the `attrs` member itself, and
// the table equals one written without attributes.
void without_row_groups(ast_json::JsonValue& table) {
  // Just these three keys are ignored. Others, such as `header-cols`, stay in the tree and still
  // have to survive the round trip.
  auto row_group_key = [](std::string_view key) {
    return key == "header-rows" || key == "footer-rows" || key == "body-rows";
  };
  std::erase_if(table.members, [](const auto& member) { return member.first == "rowGroups"; });
  for (auto& [name, attrs] : table.members) {
    if (name != "attrs" || !attrs.is_object()) continue;
    for (auto& [field, list] : attrs.members) {
      if (field == "keyValues" && list.is_object()) {
        // A key stands twice, as an entry of `keyValues` and as a slot of `order`. Removing it
        // from one alone would leave the two sides different.
        std::erase_if(list.members, [&](const auto& pair) { return row_group_key(pair.first); });
      } else if (field == "order" && list.is_array()) {
        std::erase_if(list.items, [&](const ast_json::JsonValue& slot) {
          return slot.is_string() && row_group_key(slot.text);
        });
      }
    }
    // Containers emptied above have to go as well, or a table that had only row-group keys would
    // differ from one that had no keys. Strings are left alone, even empty ones.
    std::erase_if(attrs.members, [](const auto& member) {
      return (member.second.is_object() && member.second.members.empty()) ||
             (member.second.is_array() && member.second.items.empty());
    });
  }
  // This waits until the loop is over: whether `attrs` is empty is known only then, and erasing
  // from `table.members` inside the loop would invalidate its iterators.
  std::erase_if(table.members, [](const auto& member) {
    return member.first == "attrs" && member.second.is_object() && member.second.members.empty();
  });
}

// Works in place and from the leaves up. Objects pass the call on to their members, arrays are
// rebuilt with text-like nodes merged, and other values stay as they are.
void normalise(ast_json::JsonValue& value) {
  using Kind = ast_json::JsonValue::Kind;
  if (value.is_object()) {
    // Going through all members, whatever their names, reaches child lists in any field, so a new
    // node type with its own list needs no change here.
    for (auto& member : value.members) normalise(member.second);
    const ast_json::JsonValue* type = value.find("type");
    if (type != nullptr && type->is_string() && type->text == "table") without_row_groups(value);
    return;
  }
  if (!value.is_array()) return;
  // The result is a view into the node's own string and ends with it. Anything without a string
  // type gives an empty view, which matches none of the cases below, so such an item is kept
  // unchanged.
  auto type_of = [](const ast_json::JsonValue& node) -> std::string_view {
    const ast_json::JsonValue* type = node.find("type");
    return type != nullptr && type->is_string() ? std::string_view(type->text) : "";
  };
  // The new node has a type and a value and nothing else, so text from a smart quote, from an
  // escape and from plain source all end up with the same members.
  auto text_node = [](std::string text) {
    ast_json::JsonValue node(Kind::Object);
    ast_json::JsonValue type(Kind::String);
    type.text = "text";
    ast_json::JsonValue content(Kind::String);
    content.text = std::move(text);
    node.members.emplace_back("type", std::move(type));
    node.members.emplace_back("value", std::move(content));
    return node;
  };
  std::vector<ast_json::JsonValue> items;
  for (auto& item : value.items) {
    // The recursion comes before the type is read, because `type` is a view into the item and the
    // recursion may erase members of it.
    normalise(item);
    std::string_view type = type_of(item);
    // Skipping the node lets its neighbours meet: "a ", a comment and " b" first merge to "a  b",
    // and the pass over spaces at the end makes that "a b".
    if (type == "comment" || type == "frontmatter" || type == "link_reference_definition" ||
        type == "abbreviation_def") {
      continue;
    }
    // Left unset, this means that the item is no text at all; an empty string would still be text
    // and would merge.
    std::optional<std::string> text;
    if (type == "soft_break") {
      text = " ";
    } else if (type == "non_breaking_space") {
      text = "\u00a0";
    } else if (type == "text" || type == "escaped_text") {
      text = *string_member(item, "value");
    } else if (type == "smart_punctuation") {
      // Quotes name their glyph; the other kinds have one each.
      std::string_view kind = *string_member(item, "kind");
      // The glyph member wins, then the kind, and a kind not named here falls back to the node's
      // own value. If that is absent too, `string_member` records a failure, so an unknown kind
      // does not slip through as empty text.
      text = item.find("glyph") != nullptr ? *string_member(item, "glyph")
             : kind == "en_dash"           ? "\u2013"
             : kind == "em_dash"           ? "\u2014"
             : kind == "ellipsis"          ? "\u2026"
             : kind == "copyright"         ? "\u00a9"
             : kind == "registered"        ? "\u00ae"
             : kind == "trademark"         ? "\u2122"
             : kind == "less_than_or_equal" ? "\u2264"
             : kind == "greater_than_or_equal" ? "\u2265"
             : kind == "not_equal"         ? "\u2260"
                                           : *string_member(item, "value");
    }
    // Three outcomes: a node that is not text moves over unchanged, text after text is appended to
    // the node before it, and other text opens a new node. The merge looks at the last kept item,
    // so a dropped comment does not stand between two texts.
    if (!text) {
      items.push_back(std::move(item));
    } else if (!items.empty() && type_of(items.back()) == "text") {
      *string_member(items.back(), "value") += *text;
    } else {
      items.push_back(text_node(std::move(*text)));
    }
  }
  // Runs of spaces are collapsed only after merging, because a run can cross a seam: "a " followed
  // by a soft break gives two spaces that no single node held.
  for (auto& item : items) {
    if (type_of(item) != "text") continue;
    std::string& text = *string_member(item, "value");
    // `unique` keeps the first space of a run and compares bytes, so only U+0020 is affected; tabs
    // and the two bytes of U+00A0 pass through.
    text.erase(
        std::unique(text.begin(), text.end(), [](char a, char b) { return a == ' ' && b == ' '; }),
        text.end());
  }
  value.items = std::move(items);
}

// Gives one comparable string for a source: parse, write as AST JSON, read that back as a plain
// value, normalise, write compactly. The original and the imported source both take this path with
// default options, so a difference comes from the sources and not from how they were read.
std::string tree_of(std::string_view source) {
  ast::Document document = parse::parse_with_options(source, Options());
  // Two sources of different length can mean the same tree, so the length is set to one value on
  // both sides.
  document.src_byte_length = 0;
  auto tree = ast_json::parse_json_text(ast_json::to_json(document));
  if (!tree) {
    // The recorded failure is what counts here. Two empty results would compare as equal, but the
    // test has failed already.
    ADD_FAILURE() << "the AST JSON of a parse does not read back";
    return {};
  }
  normalise(*tree);
  std::string out;
  ast_json::write_compact_json(out, *tree);
  return out;
}

// What HTML does not carry back after the normalisation above, by cause. A case listed here
// must still differ, so that the list shrinks as the import learns more.
struct ExceptionGroup {
  // Printed when a listed case starts to import back, so it should tell the reader which loss has
  // gone.
  std::string_view cause;
  // Full ids, compared exactly. A long id is split over several literals that the compiler joins,
  // so the blank at the split has to stand in one of the two halves.
  std::vector<std::string_view> cases;
};

// Renaming a fixture case means changing its id here too, since the test checks that each listed
// id is in the corpus. An id belongs in one group only: the lookup stops at the first that holds
// it.
const std::vector<ExceptionGroup> kExceptions = {
    {"the HTML writer writes no unused footnote and no raw block of a format other than html",
     {
         "ansi/blocks.txt::footnotes are listed at the end behind their markers, used or not",
         "html/block_code.txt::a raw block of another format takes no place",
         "html/sections.txt::definitions and raw blocks of other formats take no line in a "
         "section",
     }},
    {"raw HTML is written as it stands and read as the HTML it is; a safe import refuses html raw "
     "carriers",
     {
         "ansi/blocks.txt::raw blocks are shown dim, never passed through",
         "ansi/inlines.txt::raw inlines write nothing",
         "html/inlines.txt::raw inlines pass through only for html",
         "markdown/blocks.txt::raw html blocks show as text and other formats are dropped",
         "markdown/inlines.txt::raw inlines show as text",
         "plain/blocks.txt::raw blocks and comments write nothing",
         "plain/inlines.txt::raw inlines and comments write nothing",
     }},
    {"unresolved link, image, footnote and cross references are written as their source text",
     {
         "ansi/inlines.txt::footnote references and inline notes",
         "ansi/inlines.txt::unresolved references write their source",
         "html/inline_references.txt::a footnote reference without a note writes its source",
         "html/inline_references.txt::cross references to headings that exist and do not",
         "markdown/blocks.txt::footnotes follow the body with continuation lines indented",
         "markdown/escaping.txt::an unresolved reference keeps its shape",
         "markdown/inlines.txt::footnote references and inline notes",
         "markdown/references.txt::an unresolved reference is written as its text",
         "plain/inlines.txt::footnote references and inline notes",
         "tovel/canonical.txt::a backtick in a footnote label keeps a mark around a code span "
         "braced",
         "tovel/canonical.txt::code spans after a label's backtick keep off its length, which "
         "would pair with theirs and hide their brackets",
         "tovel/canonical.txt::a note reference whose label leaves its own bracket open keeps "
         "the mark braced",
         "tovel/canonical.txt::a comment's \"]\" may close a note reference's open bracket "
         "where no mark crosses it",
         "tovel/canonical.txt::a line comment ended by a \"]\" that a label's backtick left "
         "open keeps that \"]\" bare",
         "tovel/canonical.txt::a reference in a line block writes its kept blanks back as spaces",
         "tovel/canonical.txt::code spans after a braced mark keep off the length of its label's "
         "open backtick run",
         "tovel/canonical.txt::a right quote after a dash keeps a bare \"]\" when a reference "
         "label holds a comment opener",
         "tovel/canonical.txt::a reference label that leaves its own bracket open keeps the mark "
         "around it braced",
         "tovel/canonical.txt::code spans inside a braced mark keep off the backtick runs of a "
         "label or link target before them",
         "tovel/canonical.txt::editorial marks keep the backtick runs of their labels off the code "
         "spans inside and after them",
     }},
    {"mentions and tags without a link template are written as classed spans of strong text, "
     "symbols without a map entry and critic comments as text or a classed span",
     {
         "ansi/inlines.txt::editorial marks",
         "ansi/inlines.txt::mentions, tags, symbols and cross references",
         "html/inline_references.txt::mentions and tags without a link template",
         "html/inlines.txt::symbols without a map entry",
         "html/roads.txt::a field notebook: most of the language on one page, notes at the end",
         "markdown/escaping.txt::angle brackets and ampersands",
         "markdown/inlines.txt::critic marks",
         "markdown/inlines.txt::mentions, tags and symbols",
         "plain/inlines.txt::math, symbols and editorial marks",
         "plain/inlines.txt::mentions, tags and cross references",
         "tovel/canonical.txt::a tag or mention whose name would close the open mark keeps the "
         "mark braced",
     }},
    {"a denied destination is written blank, which imports as the link's text or the image's alt",
     {
         "ansi/inlines.txt::links: text equal to the destination, in-document targets, other and "
         "denied destinations",
         "html/block_figures.txt::an image with a denied source",
         "html/inlines.txt::denied link and image schemes are blanked",
         "markdown/inlines.txt::images",
         "markdown/inlines.txt::links, titles and destinations",
         "plain/inlines.txt::links show their text only",
     }},
    {"a link inside link text, and a cross reference there, is written as its text",
     {
         "ansi/inlines.txt::a cross reference inside a link is written without its own style",
         "html/inlines.txt::a link inside link text is unwrapped",
     }},
    {"a code block's header is written as its title attribute, and the import reads no header",
     {
         "ansi/blocks.txt::a code block's header in bold before its language line",
         "html/block_code.txt::a code block with a language and a header",
         "html/block_code.txt::an authored title wins over the header",
         "markdown/blocks.txt::a title holding a backtick takes the tilde fence",
         "markdown/blocks.txt::code info keeps the language and the title",
     }},
    {"a code block drops bidirectional controls",
     {
         "html/block_code.txt::bidirectional controls and no-break spaces in code",
     }},
    {"an abbreviation's use is written as <abbr title>, which imports as an abbreviation span",
     {
         "ansi/blocks.txt::an applied abbreviation definition is not listed, an unused one is "
         "shown dim",
         "ansi/inlines.txt::abbreviations and abbreviation spans",
         "html/inline_references.txt::abbreviations inside an abbreviation span are plain",
         "markdown/blocks.txt::abbreviation definitions and their uses",
         "markdown/inlines.txt::abbreviations",
     }},
    {"an authored key the element's own attribute takes (a link's or image's title, an image's "
     "src), and semantic keys of one span, written as nested elements",
     {
         "html/inline_references.txt::semantic spans nest in a fixed order with the author's "
         "attributes outermost",
         "html/inlines.txt::images with title and attributes, inline and alone",
         "html/inlines.txt::link with title and attributes",
     }},
    {"HTML attribute names are lower case, the import orders an id before the classes, and an "
     "empty attribute set is no attribute",
     {
         "html/block_containers.txt::a line block with attributes",
         "html/block_containers.txt::an authored accessible name in any case takes no title "
         "number",
         "html/inlines.txt::spans",
         "html/tables.txt::an authored scope replaces the generated one",
         "tovel/canonical.txt::a span without attributes keeps its empty block",
     }},
    {"a div with attributes carries no div marker, so its first class names a container on import",
     {
         "html/block_containers.txt::a division and a labelled division",
         "markdown/blocks.txt::a labelled division and a plain one",
     }},
    {"bold italic is written as nested strong and emphasis, and white space at a span's edge "
     "moves out of it",
     {
         "markdown/emphasis.txt::emphasis around strong and strong around emphasis",
         "markdown/inlines.txt::emphasis kinds",
         "tovel/canonical.txt::a mark whose content does not hug its delimiters stays braced",
     }},
    {"tables: head rows are written as <th> and read back as header cells; a safe import keeps "
     "only a cell's text-align; column widths and alignments are written as styles of columns and "
     "cells; a row that a row span covers whole is an empty <tr>, which the table mapping removes",
     {
         "html/tables.txt::a caption and column widths from attributes",
         "html/tables.txt::a header cell spanning rows and columns, after its own attributes and "
         "before its style",
         "html/tables.txt::body groups with their own header rows and row headers",
         "html/tables.txt::cell alignments and styles",
         "html/tables.txt::row groups with a head and a foot",
     }},
    {"a comment writes no HTML, so the blanks on either side of it meet, and HTML collapses them",
     {
         "tovel/canonical.txt::a multi-line delimited comment whose last line the closer's blank "
         "would make a heading takes the closer without it",
     }},
    {"an empty literal writes no HTML, so the mark around it imports without it, or not at all",
     {
         "tovel/canonical.txt::a mark ending in an empty literal keeps its braces",
         "tovel/canonical.txt::an empty literal's run keeps off the length of a later empty code "
         "span",
     }},
    {"a comment writes no HTML, so a mark holding only a comment, or only an empty code span, "
     "imports as nothing",
     {
         "tovel/canonical.txt::an empty code span after a mark keeps off the run length of a line "
         "comment inside it",
         "tovel/canonical.txt::a code span in an editorial mark keeps off the run length of a "
         "comment before it",
     }},
};

// Null means that the case has to import back to the same tree. Otherwise the pointer leads into
// `kExceptions`, which lives as long as the program.
const ExceptionGroup* exception_for(std::string_view id) {
  for (const ExceptionGroup& group : kExceptions) {
    if (std::find(group.cases.begin(), group.cases.end(), id) != group.cases.end()) return &group;
  }
  return nullptr;
}

TEST(HtmlRoundTrip, EngineHtmlImportsBackToItsSource) {
  HtmlImportOptions import_options;
  std::vector<FixtureCase> cases = fixture_sources();
  // Guards against passing without having tested anything, for instance when the fixture format
  // changes and the reader finds no cases.
  ASSERT_GT(cases.size(), 100u);
  std::set<std::string> seen;
  // `std::less<>` lets the set be searched with the `string_view` ids of the exception list
  // without building strings.
  std::set<std::string, std::less<>> ids;
  for (const FixtureCase& item : cases) {
    // The id is noted before duplicates are skipped. A listed case whose source already occurred
    // is not compared, but it still counts as present for the check at the end.
    ids.insert(item.id);
    if (!seen.insert(item.source).second) continue;
    std::string html = html_with_carriers(item.source);
    auto written = html_to_tovel(html, import_options);
    // Stops the whole test, because the lines below read the value. The comparisons further down
    // only record a failure and let the remaining cases run.
    ASSERT_TRUE(written.has_value()) << item.id << "\n" << html;
    const std::string imported = tree_of(written->value);
    const std::string expected = tree_of(item.source);
    if (const ExceptionGroup* group = exception_for(item.id)) {
      // A listed case is held to its difference, so an importer change that makes it match fails
      // here until the entry is removed.
      EXPECT_NE(imported, expected)
          << item.id << " now imports back (" << group->cause << "): take it off the list";
      continue;
    }
    // On failure the HTML and the imported source are both printed, which shows whether the writer
    // or the importer lost something.
    EXPECT_EQ(imported, expected) << item.id << "\nhtml:\n"
                                  << html << "\nimported:\n"
                                  << written->value;
  }
  // Finds entries whose case was renamed, removed or given options; without this they would stay
  // in the list and excuse nothing.
  for (const ExceptionGroup& group : kExceptions) {
    for (std::string_view id : group.cases) {
      EXPECT_TRUE(ids.contains(id)) << "listed, but no longer in the corpus: " << id;
    }
  }
}

}  // namespace
}  // namespace tovel::html_import
