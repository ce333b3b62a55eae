/*
 * Checks how footnotes are numbered across a document and how the links from a note back to its
 * references are written. Most tests parse a short text or build nodes by hand, run
 * collect_footnotes, and compare the numbers and ids it wrote into the nodes with the entries it
 * returned. Because the pass changes the document in place, the tests hold pointers to its
 * footnote nodes and read them afterwards. The last test covers render_backlinks, which turns a
 * list of such ids into HTML.
 */
#include "common/footnotes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "model/ast.h"
#include "model/options.h"
#include "parse/driver.h"
#include "render/html/pass.h"

namespace tovel::common::footnotes_tests {
namespace {

// The footnote nodes of a block list in reading order (paragraphs, links and emphasis only,
// which is all these fixtures hold).
void gather(ast::InlineList& inlines, std::vector<ast::Footnote*>& out) {
  for (ast::InlineNode& node : inlines) {
    // A node holds one kind, so at most one of these tests matches. The content of an inline note
    // is not entered, so a reference nested there would not be listed.
    if (auto* note = std::get_if<ast::Footnote>(&node)) out.push_back(note);
    if (auto* link = std::get_if<ast::Link>(&node)) gather(link->children, out);
    if (auto* emphasis = std::get_if<ast::Emphasis>(&node)) gather(emphasis->children, out);
  }
}

// The pointers lead into the list's own nodes, so the document must outlive them. Adding nodes to
// a list may move its elements, so gather after the last such change.
std::vector<ast::Footnote*> notes_of(ast::BlockList& blocks) {
  std::vector<ast::Footnote*> out;
  for (ast::BlockNode& block : blocks) {
    if (auto* paragraph = std::get_if<ast::Paragraph>(&block)) gather(paragraph->children, out);
  }
  return out;
}

// Parses with the steps the HTML renderer names as its own, and each test then makes the
// collect_footnotes call itself. The plain parse_with_options already writes numbers, as a later
// test shows.
ast::Document parsed(const std::string& text) {
  return parse::parse_with_steps(text, Options{}, render::html::kOwnParseSteps)
      .document;
}

std::vector<std::optional<std::uint64_t>> numbers(const std::vector<ast::Footnote*>& notes) {
  std::vector<std::optional<std::uint64_t>> out;
  for (const ast::Footnote* note : notes) out.push_back(note->number);
  return out;
}

std::vector<std::string> ref_ids(const std::vector<ast::Footnote*>& notes) {
  std::vector<std::string> out;
  // The "-" marks a node without a reference id, which keeps it distinct from an id that is set
  // but empty.
  for (const ast::Footnote* note : notes) out.push_back(note->ref_id ? *note->ref_id : "-");
  return out;
}

using Numbers = std::vector<std::optional<std::uint64_t>>;

TEST(CollectFootnotes, NumbersByFirstReferenceAndCountsRepeats) {
  ast::Document document = parsed("See [^x], [^y] and [^x].\n\n[^x]: X.\n\n[^y]: Y.\n");
  const std::vector<FootnoteEntry> entries = collect_footnotes(document, NoteRefIds::Store);
  const std::vector<ast::Footnote*> notes = notes_of(document.children);
  // x is met first and takes 1, y takes 2, and the second use of x keeps 1. Its id adds the count
  // of the use, giving fnref1-2, and the entry for x lists both ids in reading order.
  EXPECT_EQ(numbers(notes), (Numbers{1, 2, 1}));
  EXPECT_EQ(ref_ids(notes), (std::vector<std::string>{"fnref1", "fnref2", "fnref1-2"}));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].label, "x");
  EXPECT_EQ(entries[0].backrefs, (std::vector<std::string>{"fnref1", "fnref1-2"}));
  EXPECT_EQ(entries[1].backrefs, (std::vector<std::string>{"fnref2"}));
}

TEST(CollectFootnotes, InlineNotesTakeTheNextNumberInReadingOrder) {
  ast::Document document = parsed("A [^x], B ^[inline], C [^y].\n\n[^x]: X.\n\n[^y]: Y.\n");
  const std::vector<FootnoteEntry> entries = collect_footnotes(document, NoteRefIds::Skip);
  const std::vector<ast::Footnote*> notes = notes_of(document.children);
  EXPECT_EQ(numbers(notes), (Numbers{1, 2, 3}));
  // Without reference ids the nodes keep none, but the entries still know them.
  EXPECT_EQ(ref_ids(notes), (std::vector<std::string>{"-", "-", "-"}));
  ASSERT_EQ(entries.size(), 3u);
  // An inline note has no label to look up, so its entry is recognised by inline_ being set
  // instead.
  EXPECT_FALSE(entries[1].label);
  ASSERT_TRUE(entries[1].inline_);
  EXPECT_EQ(entries[1].backrefs, (std::vector<std::string>{"fnref2"}));
}

TEST(CollectFootnotes, NotesReferredToOnlyFromNotesComeLast) {
  ast::Document document =
      parsed("A [^a] and [^b].\n\n[^a]: Inner [^c].\n\n[^b]: B.\n\n[^c]: C.\n");
  // The main text is numbered before any note body is searched, so a and b take 1 and 2. c is met
  // only inside the body of a and takes 3, although that body belongs to the first note.
  const std::vector<FootnoteEntry> entries = collect_footnotes(document, NoteRefIds::Skip);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].label, "a");
  EXPECT_EQ(entries[1].label, "b");
  EXPECT_EQ(entries[2].label, "c");
  // The number is also written into the reference inside the note body, not just into those in the
  // main text.
  EXPECT_EQ(numbers(notes_of(document.footnotes.at("a"))), (Numbers{3}));
}

TEST(CollectFootnotes, ReferencesWithoutANumber) {
  // No definition; a label with a line feed; a note inside an unresolved reference link.
  ast::Document document = parsed("A [^none] and [^x].\n\n[^x]: X.\n");
  ast::Footnote broken;
  broken.label = std::string("x\ny");
  ast::Link unresolved;
  // A link that still carries a ref counts as unresolved, and its children get no number even
  // though x is defined. The link below has only an href, so its children are numbered as usual.
  unresolved.rare.mut().ref = std::string("missing");
  ast::Footnote hidden;
  hidden.label = std::string("x");
  // The preset number must be gone after the pass: a reference left without a number is cleared,
  // so no stale value survives.
  hidden.number = 9;
  unresolved.children.emplace_back(std::move(hidden));
  ast::Link inline_link;
  inline_link.href = "/u";
  ast::Footnote shown;
  shown.label = std::string("x");
  inline_link.children.emplace_back(std::move(shown));
  auto& paragraph = std::get<ast::Paragraph>(document.children.front());
  paragraph.children.emplace_back(std::move(broken));
  paragraph.children.emplace_back(std::move(unresolved));
  paragraph.children.emplace_back(std::move(inline_link));

  const std::vector<FootnoteEntry> entries = collect_footnotes(document, NoteRefIds::Store);
  const std::vector<ast::Footnote*> notes = notes_of(document.children);
  // In order, these are the undefined label, x, the label with a line feed, the note in the
  // unresolved link and the one in the inline link. Skipped references do not count as uses, so
  // the last id is fnref1-2 and not fnref1-3.
  EXPECT_EQ(numbers(notes), (Numbers{std::nullopt, 1, std::nullopt, std::nullopt, 1}));
  EXPECT_EQ(ref_ids(notes), (std::vector<std::string>{"-", "fnref1", "-", "-", "fnref1-2"}));
  ASSERT_EQ(entries.size(), 1u);
}

TEST(CollectFootnotes, AnExplicitIdIsUsedAndStillCounted) {
  ast::Document document = parsed("A [^x] and [^x].\n\n[^x]: X.\n");
  std::vector<ast::Footnote*> notes = notes_of(document.children);
  ASSERT_EQ(notes.size(), 2u);
  notes[0]->attrs.emplace();
  notes[0]->attrs->id = std::string("r");
  const std::vector<FootnoteEntry> entries = collect_footnotes(document, NoteRefIds::Store);
  // The first reference keeps the id r but still counts as use one, so the second becomes fnref1-2
  // rather than fnref1.
  EXPECT_EQ(ref_ids(notes), (std::vector<std::string>{"r", "fnref1-2"}));
  EXPECT_EQ(entries[0].backrefs, (std::vector<std::string>{"r", "fnref1-2"}));
  // The author's id is never moved by the HTML pass; only the generated one may be.
  EXPECT_EQ(entries[0].backref_generated, (std::vector<bool>{false, true}));
}

TEST(CollectFootnotes, CitationPrefixIsSearchedAndSuffixIsNot) {
  ast::Document document = parsed("Text.\n\n[^x]: X.\n\n[^y]: Y.\n");
  ast::Citation citation;
  citation.key = "k";
  ast::InlineList prefix;
  ast::Footnote in_prefix;
  in_prefix.label = std::string("x");
  prefix.emplace_back(std::move(in_prefix));
  citation.prefix = std::move(prefix);
  ast::InlineList suffix;
  ast::Footnote in_suffix;
  in_suffix.label = std::string("y");
  // The preset 7 tells "not visited" from "visited and cleared": it must survive, unlike the 9 in
  // the unresolved link above.
  in_suffix.number = 7;
  suffix.emplace_back(std::move(in_suffix));
  citation.suffix = std::move(suffix);
  ast::CitationGroup group;
  group.items.push_back(std::move(citation));
  std::get<ast::Paragraph>(document.children.front()).children.emplace_back(std::move(group));

  const std::vector<FootnoteEntry> entries = collect_footnotes(document, NoteRefIds::Skip);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].label, "x");
  // The group was moved into the paragraph, so the results have to be read from the node stored in
  // the document.
  auto& stored = std::get<ast::CitationGroup>(
      std::get<ast::Paragraph>(document.children.front()).children.back());
  EXPECT_EQ(std::get<ast::Footnote>(stored.items[0].prefix->front()).number, 1u);
  EXPECT_EQ(std::get<ast::Footnote>(stored.items[0].suffix->front()).number, 7u);
}

// A reference to the note `label`, as a one-node inline list.
ast::InlineList reference_to(const std::string& label) {
  ast::InlineList list;
  list.emplace_back(ast::Footnote{.label = label});
  return list;
}

TEST(CollectFootnotes, OrderAcrossContainersAndThePartsNeverSearched) {
  ast::Document document;
  // Each label gets a definition, if an empty one, so a label absent from the entries was never
  // searched for rather than being undefined.
  for (const char* label : {"cap", "target", "title", "body", "short", "fallback", "cited", "n"}) {
    document.footnotes[label] = ast::BlockList{};
  }
  // A figure's caption is numbered before its target; its short caption is not searched.
  ast::Figure figure;
  figure.caption = reference_to("cap");
  figure.short_caption = reference_to("short");
  figure.target = ast::FigureTarget(ast::Paragraph{.children = reference_to("target")});
  document.children.emplace_back(std::move(figure));
  // An extension container's title comes before its children.
  ast::ExtensionContainer container{.kind = "tovel-tabs", .title = reference_to("title")};
  container.children.emplace_back(ast::Paragraph{.children = reference_to("body")});
  document.children.emplace_back(std::move(container));
  // Neither a block extension's fallback, a citation definition nor an inline note's content
  // is searched.
  ast::BlockExtension extension{.name = "x"};
  extension.fallback = ast::BlockNode(ast::Paragraph{.children = reference_to("fallback")});
  document.children.emplace_back(std::move(extension));
  document.children.emplace_back(
      ast::CitationDefinition{.key = "k", .children = reference_to("cited")});
  // The inline note itself gets an entry, but the reference to n inside it does not.
  document.children.emplace_back(ast::Paragraph{.children = [] {
    ast::InlineList list;
    list.emplace_back(ast::Footnote{.inline_ = reference_to("n")});
    return list;
  }()});

  const std::vector<FootnoteEntry> entries = collect_footnotes(document, NoteRefIds::Skip);
  std::vector<std::string> order;
  for (const FootnoteEntry& entry : entries) order.push_back(entry.label.value_or("(inline)"));
  // Of the eight defined labels, four get an entry; short, fallback, cited and n must be absent.
  // The inline note adds the fifth.
  EXPECT_EQ(order, (std::vector<std::string>{"cap", "target", "title", "body", "(inline)"}));
}

TEST(CollectFootnotes, ThePlainParseWritesNumbers) {
  // The definitions stand in the order x, y but the references in the order y, x, so the numbers
  // 1, 2 can only follow the references.
  ast::Document document =
      parse::parse_with_options("B [^y] then [^x].\n\n[^x]: X.\n\n[^y]: Y.\n", Options{});
  const std::vector<ast::Footnote*> notes = notes_of(document.children);
  EXPECT_EQ(numbers(notes), (Numbers{1, 2}));
  // The plain parse writes numbers only and leaves the reference ids unset.
  EXPECT_EQ(ref_ids(notes), (std::vector<std::string>{"-", "-"}));
}

TEST(RenderBacklinks, OneLinkOrNumberedLinks) {
  Options options;
  EXPECT_EQ(render_backlinks({}, options), "");
  EXPECT_EQ(render_backlinks({"fnref1"}, options),
            R"(<a href="#fnref1" role="doc-backlink" aria-label="Back to reference">↩</a>)");
  // With more than one id, each link gets a running number in its label and in a superscript, and
  // one space joins the links. Ids are escaped as attribute values, so "b&" becomes "b&amp;" in
  // the href.
  EXPECT_EQ(
      render_backlinks({"a", "b&", "c"}, options),
      R"(<a href="#a" role="doc-backlink" aria-label="Back to reference 1">↩<sup>1</sup></a> )"
      R"(<a href="#b&amp;" role="doc-backlink" aria-label="Back to reference 2">↩<sup>2</sup></a> )"
      R"(<a href="#c" role="doc-backlink" aria-label="Back to reference 3">↩<sup>3</sup></a>)");
  // A label from the options replaces the default wording and is escaped too; a raw quote in it
  // would end the aria-label attribute early.
  options.labels.emplace("footnoteBacklink", "Zurück \"");
  EXPECT_EQ(render_backlinks({"x"}, options),
            R"(<a href="#x" role="doc-backlink" aria-label="Zurück &quot;">↩</a>)");
}

}  // namespace
}  // namespace tovel::common::footnotes_tests
