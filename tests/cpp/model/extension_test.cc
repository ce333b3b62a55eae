/*
 * Pins down what an extension can rely on: base class defaults that change nothing, and the
 * helpers for labels, admonition ids, title lines, attribute order, nested inline parsing and
 * closing citation brackets. A test builds a matcher or render context from options and, where
 * state must survive a call, a cell or counter it owns and can inspect afterwards. Rendering and
 * parsing go through installed inline services, which ServicesScope swaps for fakes that record
 * their arguments. Stops are caught as EngineDefect and compared by message, so the wording of a
 * panic is part of what is tested.
 */
#include "model/extension.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "render/html/document_ids.h"
#include "model/inline_services.h"
#include "base/panic.h"
#include "parse/block/definition_regions.h"

namespace tovel::extension::extension_tests {
namespace {

// The message of the defect `work` stops with, or "<no panic>".
std::string panic_message(const std::function<void()>& work) {
  // Just EngineDefect is turned into a message; another exception type leaves this function and
  // surfaces in the test itself.
  try {
    work();
  } catch (const EngineDefect& defect) {
    return defect.message();
  }
  return "<no panic>";
}

// Installs inline services for one test and puts the previous ones back.
class ServicesScope {
 public:
  // Installing returns the services that were in force, and the destructor installs those again,
  // even when a failed ASSERT returns early. Nested scopes therefore unwind in the right order.
  // The object needs a name, since a temporary would put the old services back at once.
  explicit ServicesScope(InlineServices services)
      : previous_(install_inline_services(services)) {}
  ~ServicesScope() { install_inline_services(previous_); }

 private:
  InlineServices previous_;
};

// An empty value still gives a list holding one empty text node, not an empty list, which is how
// an empty title differs from no title below.
ast::InlineList text_inlines(std::string value) {
  ast::Text text;
  text.value = std::move(value);
  ast::InlineList list;
  list.push_back(std::move(text));
  return list;
}

// ---------------------------------------------------------------------------------------------
// The contract's defaults.

class OnlyName : public TovelExtension {
 public:
  // This single override must be enough to make the class concrete, so a new pure virtual method
  // in the base would stop this test from compiling.
  std::string_view name() const override { return "only-name"; }
};

TEST(TovelExtension, AnExtensionWithOnlyANameChangesNothing) {
  const OnlyName extension;
  const Options options;
  BracketPairCell cell;
  const MatcherContext matcher{options, std::nullopt, cell};
  const RenderContext render{options};

  EXPECT_EQ(extension.name(), "only-name");
  EXPECT_TRUE(extension.semantic_span_names().empty());
  EXPECT_FALSE(extension.diagram_key());
  EXPECT_FALSE(extension.match_inline("[@a]", 0, matcher));
  const std::vector<std::string_view> lines = {"::: x", ":::"};
  EXPECT_FALSE(extension.match_block(lines, 0, matcher));

  ast::Document document;
  ast::Paragraph paragraph;
  paragraph.children = text_inlines("a");
  document.children.push_back(std::move(paragraph));
  document.src_byte_length = 1;
  // The copy has to be taken before the hooks run, because after_parse and before_render consume
  // the document by move and hand back the result.
  const ast::Document original = document;
  document = extension.after_parse(std::move(document));
  EXPECT_EQ(document, original);
  document =
      extension.before_render(std::move(document), BeforeRenderContext{options, false, true});
  EXPECT_EQ(document, original);

  ast::InlineExtension node;
  node.name = "x";
  EXPECT_FALSE(extension.render_inline_extension(node, render));
  ast::ExtensionContainer carrier;
  carrier.kind = "tovel-x";
  EXPECT_FALSE(extension.render_extension_carrier(carrier, render));
  EXPECT_FALSE(extension.carrier_anchored_at_column_zero(carrier));
}

// ---------------------------------------------------------------------------------------------
// Labels.

TEST(Labels, BuiltInTexts) {
  // The last three rows show that the lookup is exact: another case, a trailing blank or an empty
  // key gives an empty text instead of a default or a failure.
  const std::pair<std::string_view, std::string_view> table[] = {
      {"tocNav", "Table of contents"},
      {"endnotes", "Footnotes"},
      {"tabsGroup", "Tabs"},
      {"codeGroup", "Code examples"},
      {"indexBackref", "Back to"},
      {"footnoteBacklink", "Back to reference"},
      {"admonitionTip", "Tip"},
      {"admonitionNote", "Note"},
      {"admonitionInfo", "Info"},
      {"admonitionQuote", "Quote"},
      {"admonitionDanger", "Danger"},
      {"admonitionWarning", "Warning"},
      {"admonitionSuccess", "Success"},
      {"admonitionExample", "Example"},
      {"TOCNAV", ""},
      {"tocNav ", ""},
      {"", ""},
  };
  for (const auto& [key, text] : table) EXPECT_EQ(label_default(key), text) << key;
}

TEST(Labels, TheOptionsMapComesFirstByExactKey) {
  Options options;
  EXPECT_EQ(RenderContext{options}.label("tocNav"), "Table of contents");
  options.labels.emplace("tocNav", "Contents");
  options.labels.emplace("custom", "Mine");
  // The map now holds tocNav and custom. A key found there wins, a key found in neither place
  // gives an empty text, and endnotes, which the map lacks, still falls back to the built-in one.
  const RenderContext context{options};
  EXPECT_EQ(context.label("tocNav"), "Contents");
  EXPECT_EQ(context.label("custom"), "Mine");
  EXPECT_EQ(context.label("TOCNAV"), "");
  EXPECT_EQ(context.label("endnotes"), "Footnotes");
}

// ---------------------------------------------------------------------------------------------
// Admonition ids.

TEST(MintAdmonitionId, CountsOnTheRenderersCounter) {
  const Options options;
  std::uint64_t count = 0;
  // The cell works on the test's own count variable, so the test can read the counter and set it
  // from outside. Both must outlive the context, which holds a pointer to the cell.
  RenderStateCell cell(nullptr, count);  // minting reaches only the counter
  const RenderContext context{options, 1, &cell};
  EXPECT_EQ(context.mint_admonition_id(), "adm-1");
  EXPECT_EQ(context.mint_admonition_id(), "adm-2");
  EXPECT_EQ(count, 2u);
  // A mint borrows the state for the length of the call, so nothing may remain borrowed once it
  // has returned.
  EXPECT_FALSE(cell.borrowed());

  // The renderer's own admonitions share the counter.
  count = 41;
  // The counter is raised first and then used, so 41 gives adm-42.
  EXPECT_EQ(context.mint_admonition_id(), "adm-42");
}

TEST(MintAdmonitionId, IsMadeUniqueByTheActiveIdRegistry) {
  const Options options;
  std::uint64_t count = 0;
  RenderStateCell cell(nullptr, count);
  const RenderContext context{options, 0, &cell};
  passes::DocumentIdRegistry registry;
  registry.used_ids.emplace("adm-1", 1);  // an author wrote this id
  // The guard takes over the registry and has to stay in scope while both ids are minted.
  const DocumentIdsGuard guard(std::move(registry));
  // The counter gives adm-1, which is taken, so the registry appends -2. That suffix does not use
  // up a count, and the next id is adm-2.
  EXPECT_EQ(context.mint_admonition_id(), "adm-1-2");
  EXPECT_EQ(context.mint_admonition_id(), "adm-2");
}

TEST(MintAdmonitionId, StopsWithoutStateOrWhileTheStateIsBorrowed) {
  const Options options;
  // Without a state cell there is no counter to take a number from, so minting stops instead of
  // inventing an id.
  const RenderContext inline_context{options};
  EXPECT_EQ(panic_message([&] { inline_context.mint_admonition_id(); }),
            "block extension render state");

  std::uint64_t count = 0;
  RenderStateCell cell(nullptr, count);
  const RenderContext context{options, 0, &cell};
  {
    // The inner block limits the borrow: minting stops while it is held and works again after the
    // brace.
    const RenderStateCell::Borrow held = cell.borrow();
    EXPECT_EQ(panic_message([&] { context.mint_admonition_id(); }),
              "render state already borrowed");
  }
  // The refused mint must not have raised the counter; otherwise the next id would be adm-2.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(context.mint_admonition_id(), "adm-1");
}

// ---------------------------------------------------------------------------------------------
// Carrier title and label lines.

std::uint64_t seen_link_depth = 99;

std::string fake_render_inlines(const ast::InlineList& inlines, const Options&,
                                std::uint64_t link_depth) {
  // The variable starts at 99, a depth no test passes in, so a 0 read later shows that this
  // function ran and was given 0.
  seen_link_depth = link_depth;
  // The i tag here and the b tag in the label fake show which of the two services produced a piece
  // of output.
  std::string out = "<i>";
  // std::get throws for a node that is not text, so this fake fits just the lists made by
  // text_inlines.
  for (const ast::InlineNode& node : inlines) out += std::get<ast::Text>(node).value;
  return out + "</i>";
}

std::string fake_render_label(std::string_view label, const Options&) {
  return "<b>" + std::string(label) + "</b>";
}

ast::ExtensionContainer carrier(std::optional<std::string> title,
                                std::optional<std::string> label) {
  ast::ExtensionContainer container;
  container.kind = "toc-placement";
  // An absent argument leaves the field unset, while an empty string sets it; directive_tokens
  // treats the two differently.
  if (title) container.title = text_inlines(*title);
  if (label) container.label = *label;
  return container;
}

TEST(DirectiveTokens, TitleAndLabelLines) {
  // Both fakes are installed for the whole test, and services not named here keep their default
  // values.
  const ServicesScope services(
      {.render_inlines_at_link_depth = fake_render_inlines,
       .render_container_label = fake_render_label});
  const Options options;
  // The context has depth 7 so that the check for 0 further down proves a title is rendered at
  // depth 0 whatever the context says.
  const RenderContext context{options, 7};
  using Lines = std::vector<std::string>;

  // Each indent level adds two spaces, so level 2 gives four. The title line comes first and
  // carries the id; the label line follows without one.
  EXPECT_EQ(directive_tokens(carrier("Title", "Label"), context, 2, "x"),
            (Lines{"    <p class=\"admonition-title\" id=\"x\"><i>Title</i></p>",
                   "    <p class=\"div-label\"><b>Label</b></p>"}));
  EXPECT_EQ(seen_link_depth, 0u);
  // The id is written into a quoted attribute, so quotes, angle brackets, the apostrophe and the
  // ampersand must come out as entities.
  EXPECT_EQ(directive_tokens(carrier("T", std::nullopt), context, 0, "a\"<b>'&"),
            (Lines{"<p class=\"admonition-title\" id=\"a&quot;&lt;b&gt;&apos;&amp;\">"
                   "<i>T</i></p>"}));
  EXPECT_EQ(directive_tokens(carrier("T", std::nullopt), context, 1, std::nullopt),
            (Lines{"  <p class=\"admonition-title\"><i>T</i></p>"}));
  // Without a title the id has nowhere to go.
  EXPECT_EQ(directive_tokens(carrier(std::nullopt, "L"), context, 1, "x"),
            (Lines{"  <p class=\"div-label\"><b>L</b></p>"}));
  // An empty title or label still makes its line.
  EXPECT_EQ(directive_tokens(carrier("", ""), context, 0, std::nullopt),
            (Lines{"<p class=\"admonition-title\"><i></i></p>",
                   "<p class=\"div-label\"><b></b></p>"}));
  EXPECT_TRUE(directive_tokens(carrier(std::nullopt, std::nullopt), context, 3, "x").empty());
}

TEST(DirectiveTokens, StopsWhenTheRendererIsMissing) {
  const ServicesScope services({});
  const Options options;
  const RenderContext context{options};
  // A renderer is asked for when a line needs it, so a carrier with neither title nor label works
  // with no services installed.
  EXPECT_TRUE(directive_tokens(carrier(std::nullopt, std::nullopt), context, 0, "x").empty());
  EXPECT_EQ(panic_message([&] { directive_tokens(carrier("T", std::nullopt), context, 0, {}); }),
            "no HTML renderer installed: render_inlines_at_link_depth is missing");
  EXPECT_EQ(panic_message([&] { directive_tokens(carrier(std::nullopt, "L"), context, 0, {}); }),
            "no HTML renderer installed: render_container_label is missing");
}

// ---------------------------------------------------------------------------------------------
// Unpadding and attribute order.

TEST(UnpadFirstLine, RemovesOneLeadingPad) {
  struct Case {
    std::string text;
    std::string_view pad;
    std::string_view expected;
  };
  // The pad goes once, from the start of the text, and just when it is there in full: four blanks
  // lose two, a single blank stays, and the second line keeps its indent.
  const Case cases[] = {
      {"  a\n  b", "  ", "a\n  b"},
      {"  a\n  b", "", "  a\n  b"},
      {"    a", "  ", "  a"},
      {" a", "  ", " a"},
      {"a", "  ", "a"},
      {"", "  ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(unpad_first_line(c.text, c.pad), c.expected) << c.text;
}

TEST(RecordAttrOrder, SeedsAppendsAndKeepsPlaces) {
  using Slot = ast::AttrSlot;
  struct Case {
    std::string name;
    ast::Attrs attrs;  // after the caller stored `key`
    std::string key;
    std::vector<Slot> order;
  };
  ast::Attrs with_id;
  with_id.id = std::string("i");
  with_id.key_values = {{"a", "1"}, {"B", "2"}, {"b", "3"}};

  ast::Attrs no_id;
  no_id.key_values = {{"k", "1"}};

  // This order is not empty but lacks a class slot, so no seeding takes place. The class slot is
  // appended before the new key, giving x, class, y.
  ast::Attrs without_class_slot;
  without_class_slot.key_values = {{"x", "1"}, {"y", "2"}};
  without_class_slot.order = {Slot::key("x")};

  ast::Attrs restored;
  restored.key_values = {{"a", "1"}, {"b", "2"}};
  restored.order = {Slot::key("a"), Slot::class_(), Slot::key("b")};

  // An empty order is seeded with the class slot, then the id if there is one, then the other
  // stored keys, and the recorded key goes last.
  const Case cases[] = {
      // "B" equals the stored "b" ignoring case, so the seed leaves it out.
      {"seed", with_id, "b", {Slot::class_(), Slot::id(), Slot::key("a"), Slot::key("b")}},
      {"seed without id", no_id, "k", {Slot::class_(), Slot::key("k")}},
      {"class slot added",
       without_class_slot,
       "y",
       {Slot::key("x"), Slot::class_(), Slot::key("y")}},
      {"same key keeps its place", restored, "a", restored.order},
      {"ASCII case ignored", restored, "B", restored.order},
      {"new key last",
       restored,
       "c",
       {Slot::key("a"), Slot::class_(), Slot::key("b"), Slot::key("c")}},
  };
  for (const Case& c : cases) {
    // The function edits the set in place, so it gets a copy and the case table stays unchanged.
    ast::Attrs attrs = c.attrs;
    record_attr_order(attrs, c.key);
    EXPECT_EQ(attrs.order, c.order) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Nested inline parses.

struct ParseCall {
  std::string text;
  bool paused;
  bool in_caption;
  bool in_note;
  std::uint64_t base;
  // Kept as a pointer so that the test can check that the very same options object was passed on,
  // not an equal one.
  const Options* options;
};
std::vector<ParseCall> parse_calls;

ast::InlineList fake_parse(std::string_view text, const Options& options, bool in_caption,
                           bool in_note, std::uint64_t base) {
  // The pause flag is read during the call, because by the time the test looks it has already been
  // put back. The call is recorded before the panic below.
  parse_calls.push_back(
      {std::string(text), definition_regions::PAUSED, in_caption, in_note, base, &options});
  if (text == "boom") panic("inline parser failed");
  return text_inlines(std::string(text));
}

TEST(ParseInlines, PausesVerseRecordingForTheCallOnly) {
  const ServicesScope services({.parse_inline_context_with_pairs = fake_parse});
  // The record is a global that outlives a test, so it is emptied before calls are counted.
  parse_calls.clear();
  const Options options;
  BracketPairCell cell;
  const MatcherContext context{options, "source", cell};

  // If the flag were already set here, the checks that it is paused during the call and cleared
  // afterwards would prove nothing.
  ASSERT_FALSE(definition_regions::PAUSED);
  EXPECT_EQ(context.parse_inlines("see"), text_inlines("see"));
  EXPECT_FALSE(definition_regions::PAUSED);
  ASSERT_EQ(parse_calls.size(), 1u);
  EXPECT_EQ(parse_calls[0].text, "see");
  EXPECT_TRUE(parse_calls[0].paused);
  EXPECT_FALSE(parse_calls[0].in_caption);
  EXPECT_FALSE(parse_calls[0].in_note);
  EXPECT_EQ(parse_calls[0].base, 0u);
  EXPECT_EQ(parse_calls[0].options, &options);

  // Abandoned by a panic: the flag is still put back.
  EXPECT_EQ(panic_message([&] { context.parse_inlines("boom"); }), "inline parser failed");
  EXPECT_FALSE(definition_regions::PAUSED);

  // A pause already in force stays in force.
  definition_regions::PAUSED = true;
  context.parse_inlines("x");
  EXPECT_TRUE(definition_regions::PAUSED);
  // The flag outlives the test, so the pause set by hand is also lifted by hand.
  definition_regions::PAUSED = false;
}

TEST(ParseInlines, StopsWhenTheParserIsMissing) {
  const ServicesScope services({});
  const Options options;
  BracketPairCell cell;
  const MatcherContext context{options, std::nullopt, cell};
  EXPECT_EQ(panic_message([&] { context.parse_inlines("x"); }),
            "no inline parser installed: parse_inline_context_with_pairs is missing");
  // A call that stops because no parser is installed must not leave the pause behind either.
  EXPECT_FALSE(definition_regions::PAUSED);
}

// ---------------------------------------------------------------------------------------------
// Closing citation brackets.

TEST(CitationCloseBracket, ScansOtherTextsToTheirEnd) {
  const Options options;
  BracketPairCell cell;
  const std::string source = "[@a]";
  const MatcherContext context{options, source, cell};
  struct Case {
    std::string text;
    std::size_t offset;
    std::optional<std::size_t> close;
  };
  // The bracket closes at 4 + 200 = 204, well past 64 bytes. It is still found, because the near
  // limit applies just to the context's own source.
  const std::string far = "[@a " + std::string(200, 'x') + "]";
  // Nesting is counted, so the outer bracket closes at 8 and the inner one at 5. One backslash
  // hides the closing bracket, but two are an escaped backslash and the bracket at 4 counts. An
  // offset that is not on an opening bracket, or lies past the end, gives nothing.
  const Case cases[] = {
      {"[a [b] c]", 0, 8},
      {"[a [b] c]", 3, 5},
      {"]", 0, std::nullopt},
      {"[a\\]", 0, std::nullopt},
      {"[a\\\\]", 0, 4},
      {"[a", 0, std::nullopt},
      {"[a]", 9, std::nullopt},
      {far, 0, 204},
      {source, 0, 3},  // equal text in other storage is another text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(context.citation_close_bracket(c.text, c.offset), c.close) << c.text;
  }
  EXPECT_FALSE(cell.has_value());

  // The block parser's context has no source: every text is scanned.
  const MatcherContext block_context{options, std::nullopt, cell};
  EXPECT_EQ(block_context.citation_close_bracket(far, 0), 204u);
  EXPECT_FALSE(cell.has_value());
}

TEST(CitationCloseBracket, OwnSourceScansNearThenBuildsThePairMapOnce) {
  const Options options;
  BracketPairCell cell;
  // 0: a plain bracket closing nearby; 10: a citation bracket closing 100 bytes on.
  const std::string source = "[a] [b]   [" + std::string(94, 'x') + " @key] tail";
  // Guards the layout the test depends on: the bracket at 10, x from 11 to 104, " @key" from 105
  // to 109, and the close at 110.
  ASSERT_EQ(source[110], ']');
  const MatcherContext context{options, source, cell};

  EXPECT_EQ(context.citation_close_bracket(source, 0), 2u);  // near scan, no map
  EXPECT_FALSE(cell.has_value());
  EXPECT_EQ(context.citation_close_bracket(source, 10), 110u);  // from the map
  ASSERT_TRUE(cell.has_value());
  // Just the pair 10 to 110 is stored; [a] and [b] hold no citation and are left out.
  EXPECT_EQ(cell->size(), 1u);

  // From now on every answer comes from the map: the plain bracket is not a citation one,
  // and an entry placed in the map is answered as it stands, without a rebuild.
  EXPECT_EQ(context.citation_close_bracket(source, 0), std::nullopt);
  (*cell)[4] = 6;
  // Since [b] is not a citation bracket, this 6 can come from nowhere but the entry placed by
  // hand. A rebuild would have dropped it, and the size would be 1 again.
  EXPECT_EQ(context.citation_close_bracket(source, 4), 6u);
  EXPECT_EQ(context.citation_close_bracket(source, 10), 110u);
  EXPECT_EQ(cell->size(), 2u);
}

TEST(CitationCloseBracket, NearScanCoversSixtyFourBytes) {
  const Options options;
  // Closes at offset 63: within the near scan even though more text follows.
  {
    BracketPairCell cell;
    // The ten trailing bytes make the text longer than the 64 bytes scanned, so the answer does
    // not depend on the text ending early.
    const std::string source = "[" + std::string(62, 'x') + "]" + std::string(10, 'y');
    const MatcherContext context{options, source, cell};
    EXPECT_EQ(context.citation_close_bracket(source, 0), 63u);
    EXPECT_FALSE(cell.has_value());
  }
  // Closes at offset 64: only the map can answer, and it holds citation brackets only.
  {
    BracketPairCell cell;
    const std::string source = "[" + std::string(63, 'x') + "]";
    const MatcherContext context{options, source, cell};
    // The bracket does close at 64, one past the window of offsets 0 to 63, but it is a plain one.
    // The map is built, lacks it, and the answer is nothing.
    EXPECT_EQ(context.citation_close_bracket(source, 0), std::nullopt);
    EXPECT_TRUE(cell.has_value());
  }
  {
    BracketPairCell cell;
    // Same length as the case before, but with @ after the bracket, so the map holds the pair and
    // gives 2 + 62 = 64.
    const std::string source = "[@" + std::string(62, 'x') + "]";
    const MatcherContext context{options, source, cell};
    EXPECT_EQ(context.citation_close_bracket(source, 0), 64u);
  }
  // At most 64 bytes left and no close among them: nothing, and no map.
  {
    BracketPairCell cell;
    // The text is 66 bytes long, so exactly 64 remain from offset 2. The near scan has then seen
    // the whole rest, and a map could add nothing.
    const std::string source = "ab[@" + std::string(62, 'x');
    const MatcherContext context{options, source, cell};
    EXPECT_EQ(context.citation_close_bracket(source, 2), std::nullopt);
    EXPECT_EQ(context.citation_close_bracket(source, 500), std::nullopt);
    EXPECT_FALSE(cell.has_value());
  }
}

}  // namespace
}  // namespace tovel::extension::extension_tests
