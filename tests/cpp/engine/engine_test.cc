// The engine's HTML entries: the length gate, what `prepare_doc` hands each extension, and the
// option entry's refusals.
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/panic.h"
#include "model/extension.h"
#include "profile/profile.h"

namespace tovel::engine::engine_tests {
namespace {

// Starts from the full profile and changes only the maximum, so a refusal in the length tests
// comes from the length.
Options with_max_length(std::uint64_t maximum) {
  profile::Profile profile = profile::full();
  profile.max_length = maximum;
  return Options{}.with_profile(std::move(profile));
}

TEST(LengthGate, RefusesOnlySourcesLongerThanTheMaximumInBytes) {
  EXPECT_TRUE(check_max_length(std::string(50, 'a'), Options{}).has_value());
  // A maximum of 0 means no limit; it does not refuse every nonempty source.
  EXPECT_TRUE(check_max_length(std::string(50, 'a'), with_max_length(0)).has_value());
  // The limit is inclusive: ten bytes pass a maximum of ten.
  EXPECT_TRUE(check_max_length(std::string(10, 'a'), with_max_length(10)).has_value());
  EXPECT_TRUE(check_max_length("", with_max_length(1)).has_value());

  // Four three-byte characters are twelve bytes.
  const auto refused = check_max_length("\u4e2d\u4e2d\u4e2d\u4e2d", with_max_length(10));
  // Must stop the test on failure, because the lines below read the error and index its first
  // violation.
  ASSERT_FALSE(refused.has_value());
  ASSERT_EQ(refused.error().violations.size(), 1u);
  const profile::ProfileViolation& violation = refused.error().violations[0];
  EXPECT_EQ(violation.node_type, "document");
  EXPECT_EQ(violation.rule, "max_length_exceeded");
  EXPECT_EQ(violation.reason, "Input exceeds the profile's maximum length of 10 bytes (12 given).");
  // The combined message is assembled from the three fields checked above: the node type in
  // quotes, then the rule, then the reason in parentheses.
  EXPECT_EQ(refused.error().message(),
            "Profile violations: 'document' is not allowed: max_length_exceeded (Input exceeds "
            "the profile's maximum length of 10 bytes (12 given).)");
}

// Records what each of its calls saw and marks the document with one more thematic break.
class RecordingExtension final : public extension::TovelExtension {
 public:
  // One logged call. after_parse receives no render context, so its entries hold a fixed false in
  // both flags, and only before_render entries say anything about the mode.
  struct Seen {
    std::string name;
    std::size_t blocks;
    bool static_mode;
    bool html;
  };

  // Keeps a reference to the log, so the log must outlive the extension. Extensions that share one
  // log record their calls in a single sequence, which is how the tests check order.
  RecordingExtension(std::string name, std::vector<Seen>& log)
      : name_(std::move(name)), log_(log) {}
  std::string_view name() const override { return name_; }
  ast::Document after_parse(ast::Document document) const override {
    log_.push_back({name_ + " after_parse", document.children.size(), false, false});
    return document;
  }
  ast::Document before_render(ast::Document document,
                              const extension::BeforeRenderContext& context) const override {
    // Logged before the break is added, so the count is what this extension received, not what it
    // returned.
    log_.push_back({name_, document.children.size(), context.static_mode, context.html});
    document.children.push_back(ast::ThematicBreak{});
    return document;
  }

 private:
  std::string name_;
  // Being a reference, it can be appended to from the const overrides; a vector held by value
  // could not.
  std::vector<Seen>& log_;
};

TEST(PrepareDoc, EachBeforeRenderSeesTheDocumentThePreviousOneReturned) {
  std::vector<RecordingExtension::Seen> log;
  const RecordingExtension first("first", log);
  const RecordingExtension second("second", log);
  const Options options = Options{}.with_extension(first).with_extension(second);

  const auto document = prepare_doc("one\n\ntwo", options, {.static_mode = true, .html = false});
  ASSERT_TRUE(document.has_value());
  // The source parses to two blocks. The first extension sees 2 and returns 3, the second sees 3
  // and returns 4.
  EXPECT_EQ(document->children.size(), 4u);
  // Both after_parse calls come before either before_render call; the phases are not interleaved
  // per extension.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].name, "first after_parse");
  EXPECT_EQ(log[1].name, "second after_parse");
  EXPECT_EQ(log[2].name, "first");
  EXPECT_EQ(log[2].blocks, 2u);
  EXPECT_EQ(log[3].name, "second");
  EXPECT_EQ(log[3].blocks, 3u);
  EXPECT_TRUE(log[3].static_mode);
  EXPECT_FALSE(log[3].html);
}

TEST(PrepareDoc, TheLengthGateStopsBeforeAnythingRuns) {
  std::vector<RecordingExtension::Seen> log;
  const RecordingExtension extension("only", log);
  profile::Profile profile = profile::minimal();
  const Options options = Options{}.with_extension(extension).with_profile(std::move(profile));

  // The minimal profile accepts exactly 10000 bytes, so the refusal of 10001 below tests the
  // boundary itself.
  EXPECT_TRUE(prepare_doc(std::string(10000, 'a'), options, {}).has_value());
  // The accepted call has filled the log, and the check for an empty log at the end would fail
  // without this.
  log.clear();
  const auto refused = prepare_doc(std::string(10001, 'a'), options, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().violations.size(), 1u);
  EXPECT_TRUE(log.empty());
}

TEST(PrepareDoc, TheProfileFilterSeesWhatTheLastExtensionReturned) {
  std::vector<RecordingExtension::Seen> log;
  const RecordingExtension first("first", log);
  const RecordingExtension second("second", log);
  // "comment" refuses thematic breaks, so the two that the extensions add go.
  const Options options =
      Options{}.with_extension(first).with_extension(second).with_profile(profile::comment());

  const auto document = prepare_doc("one", options, {});
  ASSERT_TRUE(document.has_value());
  // Two calls for each extension: the profile does not keep them from running, it only filters the
  // document they leave behind.
  ASSERT_EQ(log.size(), 4u);
  for (const ast::BlockNode& block : document->children) {
    EXPECT_FALSE(std::holds_alternative<ast::ThematicBreak>(block));
  }
  // Control case: without the profile the added break survives as the last block, so its absence
  // above is the filter's work.
  const auto unfiltered = prepare_doc("one", Options{}.with_extension(first), {});
  ASSERT_TRUE(unfiltered.has_value());
  EXPECT_TRUE(std::holds_alternative<ast::ThematicBreak>(unfiltered->children.back()));
}

TEST(ToHtml, TheFastPathWritesWhatTheParseAndRenderWrite) {
  for (const std::string_view source :
       {"", "# Hi\n\n/hello/ *world*", "- a\n  - b\n\n| x |\n|:--|\n| 1 |", "a[^1]\n\n[^1]: n",
        "it's"}) {
    EXPECT_EQ(to_html(source), to_html_by_parse(source)) << source;
  }
  // A fixed expectation besides the comparison, since the loop would also pass if both roads wrote
  // the same wrong HTML.
  EXPECT_EQ(to_html("# Hi\n\n/hello/ *world*"),
            "<section id=\"Hi\">\n  <h1>Hi</h1>\n  <p><em>hello</em> <strong>world</strong></p>\n"
            "</section>");
}

// The safe entry writes what the option road writes with raw HTML off, whichever road it
// takes: the fast path's documents ("# Hi ...") hold no raw HTML, and the others (raw HTML, a
// note) are declined by it.
TEST(ToHtml, TheSafeEntryWritesWhatTheOptionRoadWritesWithRawHtmlOff) {
  // Only raw_html differs from the defaults, so any difference from the plain entry comes from
  // that setting.
  Options safe;
  safe.raw_html = false;
  for (const std::string_view source :
       {"", "# Hi\n\n/hello/ *world*", "a `<b>`{=html} word", "a[^1]\n\n[^1]: n"}) {
    const auto expected = try_to_html_with_options(source, safe);
    ASSERT_TRUE(expected.has_value()) << source;
    EXPECT_EQ(to_html(source, RawHtml::kEscape), *expected) << source;
    // Passing raw HTML through is also what the entry does when no mode is given.
    EXPECT_EQ(to_html(source, RawHtml::kPass), to_html(source)) << source;
  }
  // An empty result means that the fast path declined the source, which the caller then has to
  // send down the other road.
  EXPECT_TRUE(try_direct_html("# Hi").has_value());
  EXPECT_FALSE(try_direct_html("`<b>`{=html}").has_value());
  // The chosen mode must change the output for raw HTML; otherwise the equalities above could hold
  // with the mode ignored.
  EXPECT_NE(to_html("`<b>`{=html}", RawHtml::kEscape), to_html("`<b>`{=html}"));
}

// The plain entry numbers notes only for a source holding "[^" or "^[", and keeps ids unique
// across the page for one holding notes, "[@" or ":::": a note's generated id never repeats a
// heading's (its reference would lead to the heading), as on the option road.
TEST(ToHtml, SwitchesTheIdRegistryAndNoteNumberingBySubstrings) {
  for (const std::string_view source :
       {"# fn1\n\na^[x]", "# fn1\n\na[^n]\n\n[^n]: x", "# fn1\n\na^[x]\n\n:::\ny\n:::",
        "# fn1\n\na[^n] [@k]\n\n[^n]: x"}) {
    const std::string html = to_html(source);
    EXPECT_NE(html.find("<section id=\"fn1\">"), std::string::npos) << source;
    // The heading already holds "fn1", the id that the first note would otherwise get, so the note
    // becomes "fn1-2" and its reference must point to that new id.
    EXPECT_NE(html.find("<li id=\"fn1-2\">"), std::string::npos) << source;
    EXPECT_NE(html.find("href=\"#fn1-2\""), std::string::npos) << source;
  }
  // Without either spelling no note is numbered or placed.
  EXPECT_EQ(to_html("a"), "<p>a</p>");
}

// Wraps the document in more nested block quotes than any writer writes.
class DeepeningExtension final : public extension::TovelExtension {
 public:
  std::string_view name() const override { return "deepening"; }
  ast::Document before_render(ast::Document document,
                              const extension::BeforeRenderContext&) const override {
    // Each pass wraps the whole document in one more quote, giving 440 levels, which is above the
    // render limit of 432 named in the expected message.
    for (int level = 0; level < 440; ++level) {
      ast::BlockQuote quote;
      quote.children = std::move(document.children);
      // Puts the moved-from list into a known empty state, so that the new quote becomes its only
      // child.
      document.children.clear();
      document.children.push_back(std::move(quote));
    }
    return document;
  }
};

TEST(TryToHtmlWithOptions, ATreeBeyondTheCeilingIsADefect) {
  const DeepeningExtension extension;
  // Stays in place if nothing is thrown, so the comparison below then fails with a readable value
  // instead of passing unnoticed.
  std::string message = "<no panic>";
  try {
    (void)try_to_html_with_options("text", Options{}.with_extension(extension));
  } catch (const EngineDefect& defect) {
    message = defect.message();
  }
  EXPECT_EQ(message,
            "the parse cap sits below the render ceiling, so a parsed tree never reaches it: "
            "RenderDepthError { renderer: \"html\", limit: 432 }");
}

TEST(TryToHtmlWithOptions, PreparesForHtmlInTheOptionsMode) {
  std::vector<RecordingExtension::Seen> log;
  const RecordingExtension extension("only", log);
  Options options = Options{}.with_extension(extension);
  // Set on the options themselves: this entry takes no render context from the caller and has to
  // derive it from them.
  options.static_mode = true;

  const auto html = try_to_html_with_options("text", options);
  ASSERT_TRUE(html.has_value());
  // Entry 0 is the after_parse call, whose flags are fixed to false, so the mode has to be read
  // from entry 1.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[1].static_mode);
  EXPECT_TRUE(log[1].html);

  options.profile = profile::comment();
  // The comment profile's limit lies below 100001 bytes, and the option entry must hand the
  // refusal back as an error rather than throw.
  const auto refused = try_to_html_with_options(std::string(100001, 'x'), options);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().violations[0].rule, "max_length_exceeded");
}

}  // namespace
}  // namespace tovel::engine::engine_tests
