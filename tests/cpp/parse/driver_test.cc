/*
 * Runs whole parses and checks what the driver itself is responsible for: the order of the steps,
 * the optional ones, and the state kept for the length of a parse. An extension with a callback
 * gives the tests a view from inside a running parse, after the built-in passes and before texts
 * are coalesced. That is where per-parse cells can be read, nested parses started and a failure
 * raised. Once the parse returns or throws, those cells must hold what they held before. The last
 * tests read link labels and awkward input back through full parses.
 */
#include "parse/driver.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "model/ast.h"
#include "model/extension.h"
#include "model/options.h"
#include "base/panic.h"
#include "parse/inline/links.h"
#include "parse/label_spelling.h"
#include "passes/reference_resolution.h"

namespace tovel::parse::driver_tests {
namespace {

// An extension whose `after_parse` runs a test's callback on the document.
class Probe : public extension::TovelExtension {
 public:
  // The callback receives the document by reference, and what it changes is returned to the
  // driver. Tests use this to plant nodes for the later steps to work on.
  explicit Probe(std::function<void(ast::Document&)> callback) : callback_(std::move(callback)) {}
  std::string_view name() const override { return "probe"; }
  ast::Document after_parse(ast::Document document) const override {
    callback_(document);
    return document;
  }

 private:
  std::function<void(ast::Document&)> callback_;
};

// The options hold a bare pointer, so the probe has to outlive them and the parse that uses them.
// Pass a named probe, not a temporary.
Options with_probe(const Probe& probe) {
  Options options;
  options.extensions.push_back(&probe);
  return options;
}

// Both steps are checked: a bad index or another block type throws and fails the test instead of
// reading the wrong memory.
template <class T>
const T& block_as(const ast::Document& document, std::size_t index) {
  return std::get<T>(document.children.at(index));
}

TEST(ParseDriver, UnterminatedLastLineAndPlaceholdersHoldForTheParseOnly) {
  struct Case {
    std::string_view source;
    std::optional<std::uint64_t> unterminated;
  };
  // The number is that of the last line when no line break ends it: "a\nb" gives 2 and "a\n" gives
  // none. "\r\n" counts as one break, and a source with just a byte order mark has no line to
  // report.
  const Case cases[] = {{"", std::nullopt},    {"a", 1},      {"a\nb", 2},
                        {"a\n", std::nullopt}, {"a\r\nb", 2}, {"\xEF\xBB\xBF", std::nullopt}};
  for (const Case& c : cases) {
    std::optional<std::uint64_t> seen;
    // The cell has its value during the parse alone, so it has to be copied out from inside.
    const Probe probe([&](ast::Document&) { seen = UNTERMINATED_SOURCE_LINE; });
    parse_with_options(c.source, with_probe(probe));
    EXPECT_EQ(seen, c.unterminated) << c.source;
    EXPECT_FALSE(UNTERMINATED_SOURCE_LINE.has_value());
  }
  std::array<char32_t, 2> pair{};
  const Probe probe([&](ast::Document&) { pair = PLACEHOLDERS; });
  parse_with_options("uses \xEE\x80\x85 itself\n", with_probe(probe));  // U+E005
  EXPECT_NE(pair[0], U'\uE005');
  EXPECT_NE(pair[1], U'\uE005');
  // U+E005 is one half of the default pair. Since this source contains it, the parse must work
  // with other characters, and the default has to be back afterwards.
  EXPECT_EQ(PLACEHOLDERS, (std::array<char32_t, 2>{U'\uE005', U'\uE006'}));
}

TEST(ParseDriver, EmptySourceGivesAnEmptyDocument) {
  const ast::Document document = parse("");
  EXPECT_TRUE(document.children.empty());
  EXPECT_TRUE(document.footnotes.empty());
  EXPECT_EQ(document.src_byte_length, 0u);
  EXPECT_EQ(document.json_byte_length, 0u);
}

// Holds one construct for each thing the steps switch: a heading for ids, a note, a caption number
// and a link definition. The tests reach the heading, paragraph and table as blocks 0, 1 and 2, so
// their order matters.
constexpr std::string_view kModesSource =
    "# Title\n"
    "\n"
    "Text[^n] with [a][d].\n"
    "\n"
    "| a |\n"
    "|---|\n"
    "^ Table #\n"
    "\n"
    "[^n]: Note.\n"
    "\n"
    "[d]: /u\n";

// The whole order, the steps of a reader that skips definitions and keeps only the titles of
// cross references, and the tree as written.
const ParseSteps kStepCases[] = {
    ParseSteps{},
    ParseSteps{.definitions = DefinitionBlocks::kOmit,
               .notes = NoteNumbers::kLeaveToCollector,
               .registry = IdRegistry::kHandBack,
               .index = IndexUse::kCrossrefTitles},
    kAsWritten,
};

TEST(ParseDriver, TheStepsChangeWhatTheyName) {
  for (const ParseSteps& steps : kStepCases) {
    // Puts index and derived passes into one number, so a failure tells which set of steps it came
    // from.
    SCOPED_TRACE(static_cast<int>(steps.index) * 10 + static_cast<int>(steps.derived));
    ParsedDocument parsed = parse_with_steps(kModesSource, Options(), steps);
    const ast::Document& document = parsed.document;
    const bool as_written = steps.derived == DerivedPasses::kAsWritten;
    // Link definition blocks follow the body unless they are omitted.
    const bool definitions =
        std::holds_alternative<ast::LinkReferenceDefinition>(document.children.back());
    EXPECT_EQ(definitions, steps.definitions == DefinitionBlocks::kAppend);
    // The tree as written leaves ids, caption numbers and footnote numbers unset.
    const auto& heading = block_as<ast::Heading>(document, 0);
    EXPECT_EQ(heading.attrs.has_value(), !as_written);
    const auto& table = block_as<ast::Table>(document, 2);
    ASSERT_TRUE(table.caption);
    // "Table #" parses to the text and then the number node, which is why the number is at index
    // 1. The node is there in each mode; its value is what the derived passes fill in.
    const auto* number = std::get_if<ast::CaptionNumber>(&table.caption->at(1));
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->n.has_value(), !as_written);
    // References resolve on every road.
    const auto& paragraph = block_as<ast::Paragraph>(document, 1);
    bool resolved = false;
    for (const ast::InlineNode& node : paragraph.children) {
      if (const auto* link = std::get_if<ast::Link>(&node)) resolved = link->href == "/u";
    }
    EXPECT_TRUE(resolved);
    EXPECT_EQ(parsed.index.titles.count("Title"), 1u);
  }
}

TEST(ParseDriver, AfterParseSeesTheBuiltInPassesBeforeCoalescing) {
  for (const ParseSteps& steps : kStepCases) {
    SCOPED_TRACE(static_cast<int>(steps.index) * 10 + static_cast<int>(steps.derived));
    int calls = 0;
    const Probe probe([&](ast::Document& document) {
      ++calls;
      auto& heading = std::get<ast::Heading>(document.children.at(0));
      // The source gives the heading no attributes, so if they are present here, the built-in
      // passes have already run.
      EXPECT_EQ(heading.attrs.has_value(), steps.derived == DerivedPasses::kAll);
      // Two texts side by side: coalescing, which comes later, joins them when it runs.
      heading.children.push_back(ast::Text{.value = "-more"});
    });
    const ParsedDocument parsed = parse_with_steps("# Title\n", with_probe(probe), steps);
    EXPECT_EQ(calls, 1);
    const auto& heading = block_as<ast::Heading>(parsed.document, 0);
    // The reader that wants just the titles gets the tree uncoalesced, with the planted text still
    // separate. The other two sets join it to the title.
    EXPECT_EQ(heading.children.size(), steps.index == IndexUse::kCrossrefTitles ? 2u : 1u);
  }
}

// A caller whose reader builds its own index gets the tree coalesced, but neither the closing
// index nor cross-reference hrefs nor note numbers, even with an extension (which makes a cross
// reference possible anywhere); the steps beside it still fill and number them.
TEST(ParseDriver, LeavingTheIndexToTheReaderSkipsOnlyTheIndexHrefsAndNumbers) {
  constexpr std::string_view source = "{#t}\n# Title\n\nSee </#t>, a note[^n].\n\n[^n]: Note.\n";
  const Probe probe([](ast::Document& document) {
    std::get<ast::Heading>(document.children.at(0)).children.push_back(ast::Text{.value = "-x"});
  });
  for (const IndexUse index : {IndexUse::kNone, IndexUse::kCrossrefHrefs}) {
    SCOPED_TRACE(static_cast<int>(index));
    const bool left = index == IndexUse::kNone;
    // Note numbers are left to the collector in both rounds, so the difference in the note further
    // down comes from the index setting alone.
    const ParsedDocument parsed = parse_with_steps(
        source, with_probe(probe), {.notes = NoteNumbers::kLeaveToCollector, .index = index});
    // The planted text has been joined in both rounds: leaving out the index does not leave out
    // coalescing.
    EXPECT_EQ(block_as<ast::Heading>(parsed.document, 0).children.size(), 1u);
    EXPECT_EQ(parsed.index.titles.contains("t"), !left);
    const ast::CrossRef* reference = nullptr;
    const ast::Footnote* note = nullptr;
    for (const ast::InlineNode& node : block_as<ast::Paragraph>(parsed.document, 1).children) {
      if (const auto* found = std::get_if<ast::CrossRef>(&node)) reference = found;
      if (const auto* found = std::get_if<ast::Footnote>(&node)) note = found;
    }
    // Both pointers refer into `parsed.document` and stay null if the paragraph lacks the node, so
    // they are checked before use.
    ASSERT_NE(reference, nullptr);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(reference->href.has_value(), !left);
    EXPECT_EQ(note->number, left ? std::nullopt : std::optional<std::uint64_t>(1));
  }
}

// The two sources define the same label with different targets, so definitions leaking from one
// parse into the other would show in an href.
TEST(ParseDriver, ANestedParseLeavesTheOuterParsesStateInPlace) {
  std::optional<std::uint64_t> outer_after_inner;
  bool inner_resolved = false;
  const Probe probe([&](ast::Document& document) {
    const ast::Document inner = parse("[x][d]\n\n[d]: /inner\n");
    const auto& link = std::get<ast::Link>(block_as<ast::Paragraph>(inner, 0).children.at(0));
    inner_resolved = link.href == "/inner";
    outer_after_inner = UNTERMINATED_SOURCE_LINE;
  });
  const ast::Document outer = parse_with_options("[y][d]\n\n[d]: /outer", with_probe(probe));
  EXPECT_TRUE(inner_resolved);
  EXPECT_EQ(outer_after_inner, 3u);
  const auto& link = std::get<ast::Link>(block_as<ast::Paragraph>(outer, 0).children.at(0));
  EXPECT_EQ(link.href, "/outer");
}

TEST(ParseDriver, APanicMidParseRestoresEveryCell) {
  const Probe probe([](ast::Document&) { panic("probe stops the parse"); });
  // Gives the cell a value that this parse would not set itself: its one line is unterminated,
  // which would give 1. Finding 7 afterwards shows that the old value was put back, not merely
  // cleared.
  const SlotGuard<std::optional<std::uint64_t>> before(UNTERMINATED_SOURCE_LINE, 7);
  EXPECT_THROW(parse_with_options("a [x][y]", with_probe(probe)), EngineDefect);
  EXPECT_EQ(UNTERMINATED_SOURCE_LINE, 7u);
  EXPECT_EQ(PLACEHOLDERS, (std::array<char32_t, 2>{U'\uE005', U'\uE006'}));
  // The link definitions of the interrupted parse must not remain active for the next one.
  EXPECT_TRUE(passes::reference_resolution::ACTIVE_LINK_DEFS.empty());
}

TEST(ParseDriver, CollectingUnattachedAttributeBlocks) {
  Options options;
  options.positions = true;
  // The collector is installed while the callback runs, and the call returns the callback's result
  // together with the positions noted meanwhile.
  auto [document, positions] = collecting_unattached_block_attrs(
      [&] { return parse_with_options("text\n\n{.lonely}\n", options); });
  EXPECT_EQ(document.children.size(), 1u);
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0].start_line, 3u);
  EXPECT_FALSE(UNATTACHED_BLOCK_ATTRS.has_value());
  note_unattached_block_attrs(ast::Pos{});  // nothing installed: ignored
  EXPECT_FALSE(UNATTACHED_BLOCK_ATTRS.has_value());
}

TEST(ParseDriver, LinkDefinitionBlocksFollowSourceOrder) {
  Options options;
  options.positions = true;
  const ast::Document document =
      parse_with_options("[z]: /z\n[a]: /a\n\ntext\n\n[m]: /m \"T\"\n", options);
  // One paragraph and three definitions: the two that stood before the text have moved behind it.
  ASSERT_EQ(document.children.size(), 4u);
  std::string labels;
  for (std::size_t i = 1; i < 4; ++i) {
    const auto& definition = block_as<ast::LinkReferenceDefinition>(document, i);
    labels += definition.label;
    ASSERT_TRUE(definition.pos);
    EXPECT_EQ(definition.pos->start_column, 1u);
  }
  // Neither sorting by label nor reversing the order would give "zam", so it shows that source
  // order was kept.
  EXPECT_EQ(labels, "zam");
  const auto& last = block_as<ast::LinkReferenceDefinition>(document, 3);
  EXPECT_EQ(last.pos->start_line, 6u);
  EXPECT_EQ(last.pos->end_column, 12u);
  EXPECT_EQ(last.pos->start_offset, 23u);
  EXPECT_EQ(last.pos->end_offset, 34u);
}

// The spelling predicates of reference labels read labels back through a whole parse.
TEST(ReferenceLabelSpelling, LabelsThatParseBack) {
  struct Case {
    std::string_view label;
    bool definition;
    bool source;
  };
  // The second flag is the stricter one in these cases: "a[b" can be written in a definition but
  // not in a reference. A bare "]" would close the label early, and a leading "^" makes it a
  // footnote label.
  const Case cases[] = {
      {"home", true, true},    {"a b", true, true},     {"a  b", true, true},
      {"a[b", true, false},    {"a{#b", true, false},   {"a`b", true, false},
      {"", false, false},      {" a", true, true},      {"a]b", false, false},
      {"^note", false, false}, {"a\\]b", false, false}, {"\xC3\xA9t\xC3\xA9", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reference_label_has_definition_spelling(c.label), c.definition) << c.label;
    EXPECT_EQ(reference_label_has_source_spelling(c.label), c.source) << c.label;
  }
}

// Plain labels (letters, digits, "-", "_", ".") are answered without a parse: the answer is the
// one a definition line gives, for the labels that look most like other constructs as well.
TEST(ReferenceLabelSpelling, PlainLabelsAnswerAsTheirDefinitionLineParses) {
  const std::string long_label(64, 'a');
  // The views borrow their text, so `long_label` must be a named string that lives as long as the
  // array.
  const std::string_view labels[] = {"x", "X", "1", "10.", "1)", "-", "--", "---", "***", "___",
                                     "...", "a.b", "TOC", "_a_", "x-y_z", long_label};
  for (const std::string_view label : labels) {
    const std::string line = "[" + std::string(label) + "]: /u\n";
    const ParsedDocument parsed = parse_with_steps(line, Options());
    const auto& blocks = parsed.document.children;
    const auto* definition =
        blocks.size() == 1 ? std::get_if<ast::LinkReferenceDefinition>(&blocks[0]) : nullptr;
    // The line must give exactly one block, a definition with the label unchanged. Any other
    // result counts as not reading back, and the predicate has to agree with it.
    const bool reads_back = definition != nullptr && definition->label == label;
    EXPECT_EQ(reference_label_has_definition_spelling(label), reads_back) << label;
  }
}

TEST(ParseDriver, InputsTheFuzzerFoundParseCleanly) {
  // Each ran into undefined behaviour once (under the sanitizers): an empty cell text whose view
  // held no pointer reached a byte search.
  struct Case {
    std::string source;
    bool sections;
  };
  // Keep the bytes exactly as they are: 0xA9 here is a lone UTF-8 continuation byte, and control
  // characters stand among the pipes. The flag goes with the input because sections change what is
  // run on it.
  const std::vector<Case> cases = {
      {std::string("1) |\x04\xa9|^|g|=v\x01}!|{^!~|"), true},
  };
  for (const Case& c : cases) {
    Options options;
    options.sections = c.sections;
    const ast::Document document = parse_with_options(c.source, options);
    // The main check is that the parse comes to its end, above all under the sanitizers; the tree
    // need only have some block in it.
    EXPECT_FALSE(document.children.empty()) << c.source;
  }
}

}  // namespace
}  // namespace tovel::parse::driver_tests
