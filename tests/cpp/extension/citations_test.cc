// Citations beyond what the Python module shows: the fields of parsed groups, definition
// blocks and their attributes and positions, the numbering walk, and the author-year and
// bibliography configurations that no entry point selects.
#include "extension/citations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "model/options.h"
#include "parse/driver.h"
#include "test_support.h"

namespace tovel::extension::citations_tests {
namespace {

// The parse records definitions in the citations object passed in, although it is const, so a
// caller can read defs() afterwards. Positions are switched on because the definition test checks
// the lines of a block. Labels are not assigned yet; that takes before_render.
ast::Document parsed(std::string_view source, const Citations& citations) {
  Options options = Options().with_extension(citations);
  options.positions = true;
  return parse::parse_with_options(source, options);
}

// Runs the parse and then the numbering step on the same citations object, stopping before any
// HTML is written. Tests can thus read labels from the tree and the citation order from the
// object.
ast::Document prepared(std::string_view source, const Citations& citations) {
  const Options options = Options().with_extension(citations);
  return citations.before_render(parse::parse_with_options(source, options),
                                 BeforeRenderContext{options, false, true});
}

// A failed render is recorded and then yields an empty string, so the missing value is never
// dereferenced. ASSERT_TRUE cannot be used here, since it needs a function returning void.
std::string html_of(std::string_view source, const Citations& citations) {
  auto html = engine::try_to_html_with_options(source, Options().with_extension(citations));
  EXPECT_TRUE(html.has_value());
  return html ? *html : std::string();
}

// The source must begin with a paragraph: at() throws for an empty document and std::get throws
// for another kind of block. The reference points into the document, which must outlive it.
const ast::InlineList& first_inlines(const ast::Document& document) {
  return std::get<ast::Paragraph>(document.children.at(0)).children;
}

// Looks at this list alone and does not descend into nested nodes. The pointer refers to an
// element of the list, and null means that no group was found.
const ast::CitationGroup* first_group(const ast::InlineList& inlines) {
  for (const ast::InlineNode& node : inlines) {
    if (const auto* group = std::get_if<ast::CitationGroup>(&node)) return group;
  }
  return nullptr;
}

// Joins text and escaped text and skips other nodes, so a break or the contents of an emphasis
// would be missing from the result.
std::string plain(const ast::InlineList& inlines) {
  std::string out;
  for (const ast::InlineNode& node : inlines) {
    if (const auto* text = std::get_if<ast::Text>(&node)) out += text->value;
    if (const auto* escaped = std::get_if<ast::EscapedText>(&node)) out += escaped->value;
  }
  return out;
}

TEST(CitationLocators, LabelValueAndSuffix) {
  struct Case {
    const char* text;
    ParsedLocator expected;
  };
  const Case cases[] = {
      {"p. 4", {"page", "4", std::nullopt}},
      {"12", {"page", "12", std::nullopt}},
      {"chap. iv, note", {"chapter", "iv", "note"}},
      {"passim", {std::nullopt, std::nullopt, "passim"}},
      {"pp. 5\u20136", {"page", "5", "\u20136"}},
      // Roman-numeral letters belong to the value run, so a word made of them splits.
      {"p. 4 cited", {"page", "4 ci", "ted"}},
      {"p.4", {"page", "4", std::nullopt}},
      {"PAGES 3-5", {"page", "3-5", std::nullopt}},
      {"\u00A7\u00A7 2", {"section", "2", std::nullopt}},
      {"\u00B67", {"paragraph", "7", std::nullopt}},
      {"s.v. word", {"sub verbo", std::nullopt, "word"}},
      {"page", {"page", std::nullopt, std::nullopt}},
      // A term needs an end, a blank, a digit or a section sign after it.
      {"pagex 4", {std::nullopt, std::nullopt, "pagex 4"}},
      {"  ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_locator(c.text), c.expected) << c.text;
}

// One group covers the optional parts of an item: a leading "-" before the key suppresses the
// author, and "+" makes the citation integral.
TEST(CitationGroups, ItemsCarryPrefixKeyLocatorAndFlags) {
  const Citations citations;
  const ast::Document document = parsed("[see @a, pp. 3-5 and passim; -@b] [+@c]", citations);
  const ast::CitationGroup* group = first_group(first_inlines(document));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->raw, "[see @a, pp. 3-5 and passim; -@b]");
  // The parse leaves this unset; the numbering test sees it filled after before_render.
  EXPECT_FALSE(group->parenthetical.has_value());
  ASSERT_EQ(group->items.size(), 2u);
  const ast::Citation& a = group->items[0];
  EXPECT_EQ(a.key, "a");
  EXPECT_EQ(plain(*a.prefix), "see");
  // The locator keeps all the text after the comma. The next three fields are cut from it: "pp."
  // gives the label "page", "3-5" the value, and "and passim" the suffix.
  EXPECT_EQ(plain(*a.locator), "pp. 3-5 and passim");
  EXPECT_EQ(*a.locator_label, "page");
  EXPECT_EQ(*a.locator_value, "3-5");
  EXPECT_EQ(plain(*a.suffix), "and passim");
  EXPECT_FALSE(a.suppress_author);
  const ast::Citation& b = group->items[1];
  EXPECT_EQ(b.key, "b");
  EXPECT_TRUE(b.suppress_author);
  EXPECT_FALSE(b.prefix.has_value());
  EXPECT_FALSE(b.locator.has_value());
  EXPECT_FALSE(b.integral);

  const auto& inlines = first_inlines(document);
  // first_group would return the first bracket again, so the second group is taken from the end of
  // the paragraph.
  const auto* integral = std::get_if<ast::CitationGroup>(&inlines.back());
  ASSERT_NE(integral, nullptr);
  EXPECT_TRUE(integral->items.at(0).integral);
}

// A bracket is a group only if each of its items has a key, so "[x; @a]" and "[@a;]" fail as a
// whole. A link target or an attribute block after the bracket also rules a group out. With two
// keys in one item the last one wins, and "see @a and " becomes prefix text.
TEST(CitationGroups, WhichBracketsAreGroups) {
  struct Case {
    const char* source;
    std::vector<std::string> keys;  // empty: no group
    const char* prefix = nullptr;   // how the prefix's first text starts
  };
  const Case cases[] = {
      {"[@a; @b]", {"a", "b"}},
      {"[see @a and @b]", {"b"}, "see "},
      {"[@a.]", {"a."}},
      {"[@a\u00E9]", {}},
      {"[@a b]", {}},
      {"[x; @a]", {}},
      {"[@a;]", {}},
      {"[\\@a]", {}},
      {"[@a](x)", {}},
      {"[@a]{.c}", {}},
      {"[see \\-@a]", {"a"}, "see "},
      {"[@a, ]", {"a"}},
  };
  const Citations citations;
  for (const Case& c : cases) {
    const ast::Document document = parsed(c.source, citations);
    const ast::CitationGroup* group = first_group(first_inlines(document));
    if (c.keys.empty()) {
      EXPECT_EQ(group, nullptr) << c.source;
      continue;
    }
    ASSERT_NE(group, nullptr) << c.source;
    std::vector<std::string> keys;
    for (const ast::Citation& item : group->items) keys.push_back(item.key);
    EXPECT_EQ(keys, c.keys) << c.source;
    const ast::Citation& last = group->items.back();
    // For "[see \\-@a]" this shows that an escaped hyphen belongs to the prefix and does not
    // suppress the author.
    EXPECT_FALSE(last.suppress_author) << c.source;
    // A comma followed only by a blank, as in "[@a, ]", counts as no locator.
    EXPECT_FALSE(last.locator.has_value()) << c.source;
    if (c.prefix != nullptr) {
      ASSERT_TRUE(last.prefix.has_value()) << c.source;
      // The prefix must hold more than its first text: after "see " comes what stood between it
      // and the last key.
      ASSERT_GE(last.prefix->size(), 2u) << c.source;
      EXPECT_EQ(std::get<ast::Text>(last.prefix->front()).value, c.prefix) << c.source;
    }
  }
}

TEST(CitationGroups, ItemTextsHoldNoGroups) {
  // Each level of nesting would otherwise be parsed twice more (locator and suffix).
  std::string source;
  // Sixty openings and sixty closing brackets nest completely, so the outermost group spans the
  // whole source and its raw text equals it.
  for (int i = 0; i < 60; ++i) source += "[@a, see ";
  source += std::string(60, ']');
  const Citations citations;
  const ast::Document document = parsed(source, citations);
  const ast::CitationGroup* group = first_group(first_inlines(document));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->raw, source);
  for (const ast::InlineList* list : {&*group->items[0].locator, &*group->items[0].suffix}) {
    EXPECT_EQ(first_group(*list), nullptr);
  }
}

// A definition on the paragraph's first line comes out before the paragraph, and one further down
// comes out after it. The three source parts thus become the blocks "j", paragraph and "k".
TEST(CitationDefinitions, AttributesAreCutAtSpacesAndLinesMoveAroundTheParagraph) {
  const Citations citations;
  const ast::Document document =
      parsed("[@j]: First.\nPara one\n[@k]: {author='Ann Lee' year=1999} T\nmore", citations);
  ASSERT_EQ(document.children.size(), 3u);
  const auto& first = std::get<ast::CitationDefinition>(document.children[0]);
  EXPECT_EQ(first.key, "j");
  EXPECT_EQ(plain(first.children), "First.");
  EXPECT_FALSE(first.attrs.has_value());

  const auto& paragraph = std::get<ast::Paragraph>(document.children[1]);
  ASSERT_EQ(paragraph.children.size(), 3u);
  EXPECT_EQ(std::get<ast::Text>(paragraph.children[0]).value, "Para one");
  // Taking out the line of "k" leaves "Para one" and "more" joined by a single break. That break
  // has no position, even though positions are switched on.
  EXPECT_FALSE(std::get<ast::SoftBreak>(paragraph.children[1]).pos.has_value());
  EXPECT_EQ(std::get<ast::Text>(paragraph.children[2]).value, "more");

  const auto& second = std::get<ast::CitationDefinition>(document.children[2]);
  EXPECT_EQ(second.key, "k");
  EXPECT_EQ(plain(second.children), "T");
  ASSERT_TRUE(second.attrs.has_value());
  // Cutting at spaces gives "author='Ann", "Lee'" and "year=1999". The node's map passes over the
  // word without "=" and still picks up the year, unlike the definition record checked below.
  const std::map<std::string, std::string> expected_attrs = {{"author", "Ann"}, {"year", "1999"}};
  EXPECT_EQ(second.attrs->key_values, expected_attrs);
  // The map sorts its keys, so the order of writing is kept separately.
  ASSERT_EQ(second.attrs->order.size(), 2u);
  EXPECT_EQ(*second.attrs->order[0].key_name(), "author");

  const CitationDef& def = citations.defs().at("k");
  EXPECT_EQ(def.author, "Ann");
  EXPECT_FALSE(def.year.has_value());  // "Lee'" has no "=" and ends the search
  // The block spans its source line, from the "[" to the end of "T".
  ASSERT_TRUE(second.pos.has_value());
  EXPECT_EQ(second.pos->start_line, 3u);
  EXPECT_EQ(second.pos->start_column, 1u);
  EXPECT_EQ(second.pos->end_line, 3u);
}

// The lookup walks the words from the left and gives up at the first one without "=", so "year" is
// not found in "a=1 word year=2". Only the outer pair of quotes is removed from a value; the
// double quotes inside the single ones stay.
TEST(CitationDefinitions, AttrValueStopsAtAWordWithoutEquals) {
  EXPECT_EQ(attr_value("author=\"Smith\" year=2020", "year"), "2020");
  EXPECT_EQ(attr_value("author='\"Smith\"'", "author"), "\"Smith\"");
  EXPECT_EQ(attr_value("a=1 word year=2", "year"), std::nullopt);
  EXPECT_EQ(attr_value("", "year"), std::nullopt);
}

// The heading cites "c" first and takes 1, then "b" takes 2 and "a" takes 3, and the repeated "b"
// keeps 2. The labels collected below come from the paragraph alone, so the heading's 1 is not
// among them.
TEST(CitationNumbering, FirstCitationOrderSameKeySameNumberAndNotInNotes) {
  const Citations citations;
  const ast::Document document = prepared(
      "# H [@c]\n\nA [@b; @a] [@b].[^1] [@a; @x]\n\n[^1]: [@a]\n\n"
      "[@a]: A.\n[@b]: B.\n[@c]: C.",
      citations);
  EXPECT_EQ(citations.order(), (std::vector<std::string>{"c", "b", "a"}));
  const auto& paragraph = std::get<ast::Paragraph>(document.children.at(1)).children;
  std::vector<std::string> labels;
  for (const ast::InlineNode& node : paragraph) {
    if (const auto* group = std::get_if<ast::CitationGroup>(&node)) {
      EXPECT_EQ(group->parenthetical, false);
      for (const ast::Citation& item : group->items) {
        labels.push_back(item.rendered ? *item.rendered : "-");
        EXPECT_FALSE(item.use_index.has_value());
      }
    }
  }
  // The group citing the undefined "x" is left unlabelled as a whole.
  EXPECT_EQ(labels, (std::vector<std::string>{"2", "3", "2", "-", "-"}));
  // Footnotes are stored apart from the document's children, and the numbering leaves their
  // citations without a label, even though "a" has a number from the main text.
  const auto& note = std::get<ast::Paragraph>(document.footnotes.at("1").at(0)).children;
  EXPECT_FALSE(first_group(note)->items[0].rendered.has_value());
  // The carrier goes at the end when no marker exists.
  const auto& carrier = std::get<ast::ExtensionContainer>(document.children.back());
  EXPECT_EQ(carrier.kind, kCitationsReferencesCarrier);
}

// The marker inside the quote is not at top level and is passed over. The next one takes the list,
// the one after it stays empty, and nothing is added at the end of the document.
TEST(CitationNumbering, TheListGoesIntoTheFirstTopLevelMarkerOnly) {
  const Citations citations;
  const ast::Document document = prepared(
      "> ::: references\n> :::\n\n::: references\nkept\n:::\n\n::: references\n:::\n\n"
      "x [@k]\n\n[@k]: K",
      citations);
  const auto& marker = std::get<ast::Directive>(document.children.at(1));
  // The list is appended after the marker's own paragraph "kept" and does not replace it.
  ASSERT_EQ(marker.children.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ast::ExtensionContainer>(marker.children[1]));
  EXPECT_TRUE(std::get<ast::Directive>(document.children.at(2)).children.empty());
  EXPECT_FALSE(std::holds_alternative<ast::ExtensionContainer>(document.children.back()));
}

TEST(CitationNumbering, NoListWithoutDefinitionsOrLabelledGroups) {
  const Citations citations;
  EXPECT_EQ(html_of("x [@k]", citations), "<p>x [@k]</p>");
  // A definition for another key does not help: no group gets a label, so no list appears and the
  // bracket is written back as its source text.
  EXPECT_EQ(html_of("x [@k]\n\n[@j]: J", citations), "<p>x [@k]</p>");
  // A paragraph made only of definitions disappears.
  EXPECT_EQ(html_of("[@j]: J\n[@k]: K", citations), "");
}

// "z" shows author and year, while "-@a" shows the year alone. "n" has neither and falls back to
// 3, its place in citation order. The list is sorted by author, not by citation, so Abe precedes
// Zed, and the entry without an author comes last.
TEST(CitationStyles, AuthorYearLabelsAndSortedList) {
  const Citations citations(CitationStyle::AuthorYear, std::nullopt);
  const std::string html = html_of(
      "[@z; -@a; @n]\n\n[@z]: {author=Zed year=2001} Z.\n[@a]: {author=Abe year=1999} A.\n"
      "[@n]: N.",
      citations);
  EXPECT_EQ(html,
            "<p>(<a data-cite-key=\"z\" href=\"#ref-z\">Zed 2001</a>; "
            "<a data-cite-key=\"a\" data-suppress-author=\"true\" href=\"#ref-a\">1999</a>; "
            "<a data-cite-key=\"n\" href=\"#ref-n\">3</a>)</p>\n"
            "<ul class=\"references\">\n"
            "  <li id=\"ref-a\">A.</li>\n"
            "  <li id=\"ref-z\">Z.</li>\n"
            "  <li id=\"ref-n\">N.</li>\n"
            "</ul>");
}

TEST(CitationStyles, BibliographyEntriesCountUsesAndLinkBack) {
  CslEntry book;
  book.id = "doe";
  book.author =
      std::vector<CslName>{{"Doe", "Jane", std::nullopt}, {std::nullopt, std::nullopt, "ACME"}};
  book.title = "A Book";
  // The first number is used as the year and the 3 is not printed, which gives "(-44)".
  book.issued_parts = std::vector<std::vector<std::int64_t>>{{-44, 3}};
  // The document defines "own" itself, and that definition wins over this entry, so "Mine." is
  // listed.
  CslEntry shadowed;
  shadowed.id = "own";
  shadowed.title = "Not used";
  const Citations citations(CitationStyle::Numeric, std::vector<CslEntry>{book, shadowed});
  EXPECT_EQ(csl_to_def(book).text, "Doe, Jane; ACME (-44). A Book.");
  // Only the family name of the first author serves as the author for labels, although the text
  // lists them all.
  EXPECT_EQ(csl_to_def(book).author, "Doe");

  // With a bibliography each citation gets an id that counts the uses of its key, so the second
  // "doe" is cite-doe-2 but still shows number 1. The list entry then carries one back link for
  // each use.
  const std::string html = html_of("[@doe] [@own; @doe]\n\n[@own]: Mine.", citations);
  EXPECT_EQ(
      html,
      "<p>[<a id=\"cite-doe-1\" data-cite-key=\"doe\" href=\"#ref-doe\">1</a>] "
      "[<a id=\"cite-own-1\" data-cite-key=\"own\" href=\"#ref-own\">2</a>, "
      "<a id=\"cite-doe-2\" data-cite-key=\"doe\" href=\"#ref-doe\">1</a>]</p>\n"
      "<ol class=\"references\">\n"
      "  <li id=\"ref-doe\">Doe, Jane; ACME (-44). A Book. "
      "<a href=\"#cite-doe-1\" class=\"ref-backref\">\u21A9</a> "
      "<a href=\"#cite-doe-2\" class=\"ref-backref\">\u21A9</a></li>\n"
      "  <li id=\"ref-own\">Mine. <a href=\"#cite-own-1\" class=\"ref-backref\">\u21A9</a></li>\n"
      "</ol>");
}

// A literal name takes precedence over the family and given names, and a given name alone yields
// nothing. An entry with only an id gives an empty text, without stray punctuation.
TEST(CitationStyles, NamesOfEntries) {
  EXPECT_EQ(format_name({"Doe", std::nullopt, std::nullopt}), "Doe");
  EXPECT_EQ(format_name({"Doe", "J", "Lit"}), "Lit");
  EXPECT_EQ(format_name({std::nullopt, "J", std::nullopt}), "");
  CslEntry untitled;
  untitled.id = "u";
  untitled.issued_literal = "n.d.";
  EXPECT_EQ(csl_to_def(untitled).text, "(n.d.).");
  EXPECT_EQ(csl_to_def(CslEntry{.id = "e"}).text, "");
}

// The citation sits 190 quotes deep, so parsing, numbering and writing must all cope with that
// depth on a small stack.
TEST(CitationNumbering, DeepNestingOnASmallStack) {
  std::string source;
  for (int i = 0; i < 190; ++i) source += "> ";
  source += "x [@k]\n\n[@k]: K";
  const Citations citations;
  std::string html;
  tovel::testing::run_on_small_stack([&] { html = html_of(source, citations); });
  // The list is written only when some group was labelled, so finding the entry proves that the
  // walk reached the innermost citation.
  EXPECT_NE(html.find("<li id=\"ref-k\">K</li>"), std::string::npos);
}

}  // namespace
}  // namespace tovel::extension::citations_tests
