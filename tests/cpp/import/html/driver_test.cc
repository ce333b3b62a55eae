// The HTML importer's driver: the walk's paths, its budgets at their exact bounds, the report's
// cap and order, and what keeping an element as raw HTML withdraws and adds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html5/parser.h"
#include "import/html/importer.h"
#include "test_support.h"

namespace tovel::html_import {
namespace {

using Code = HtmlImportDiagnosticCode;

// Every option but the mode keeps its default, so a test that calls this runs under the default
// depth, node and diagnostic limits.
HtmlImportOptions with_mode(HtmlImportMode mode) {
  HtmlImportOptions options;
  options.mode = mode;
  return options;
}

// Repeats the opening text, then puts the inner text, then repeats the closing text: "<div>",
// "</div>", 2, "x" gives "<div><div>x</div></div>", and zero levels give the inner text alone. An
// opening text of two tags adds two elements per level, so its closing text has to list the end
// tags in reverse order.
std::string nested(std::string_view open, std::string_view close, int levels,
                   std::string_view inner = "") {
  std::string out;
  for (int i = 0; i < levels; ++i) out += open;
  out += inner;
  for (int i = 0; i < levels; ++i) out += close;
  return out;
}

// Gives one entry per record, in report order. A record without a path becomes "-" instead of
// being skipped, so an index here matches the same index in the diagnostics.
std::vector<std::string> paths_of(const HtmlImportReport& report) {
  std::vector<std::string> out;
  for (const auto& record : report.diagnostics) out.push_back(record.path.value_or("-"));
  return out;
}

TEST(HtmlImportDriver, PathsCountTheFlattenedTopLevelAndEachSiblingList) {
  const HtmlImportOptions options;
  // Comments around `html` and the head's title stand in the top-level list before the body's
  // content; an unmapped element's children keep their own indices.
  auto result = import(
      "<!--a--><!DOCTYPE html><html><head><title>t</title></head><body>"
      "<center>x<small>y</small></center></body></html><!--b-->",
      options, true);
  ASSERT_TRUE(result);
  // The first comment takes index 1, which makes the title 2 and the center element 3: the
  // doctype, html, head and body use up no index of their own. Inside the center element the count
  // starts again and includes text, so "x" is 1 and the small element is 2.
  EXPECT_EQ(paths_of(result->report),
            (std::vector<std::string>{"/title[2]", "/center[3]", "/center[3]/small[2]"}));
  EXPECT_EQ(result->report.diagnostics[1].message, "Unwrapped unsupported <center> element");
  // The index passed in counts from zero and the path counts from one, so 2 is written as [3]. A
  // comment node has no tag name and is spelled comment() in the path.
  EXPECT_EQ(child_path("/div[2]", html5::parse("<!--c-->").root()->first_child(), 2),
            "/div[2]/comment()[3]");
}

TEST(HtmlImportDriver, EmptyAndBlankTextsGiveNothing) {
  // The HTML parser builds html, head and body elements even for an empty text. Those implied
  // elements, blank text and a doctype must yield neither a block nor a record.
  for (std::string_view source : {"", " \n\t ", "<!DOCTYPE html>"}) {
    auto result = import(source, HtmlImportOptions{}, true);
    ASSERT_TRUE(result) << source;
    EXPECT_TRUE(result->value.children.empty()) << source;
    EXPECT_TRUE(result->report.diagnostics.empty()) << source;
  }
}

TEST(HtmlImportDriver, BlockElementsCloseThePendingRun) {
  // Inline content is gathered until a block element starts, and the gathered run then becomes a
  // paragraph. The center element is unwrapped in place, so its "d" joins the run that "c" began,
  // and only the p inside it closes that run.
  auto result = import("a<div>b</div>c<center>d<p>e</p></center>", HtmlImportOptions{}, true);
  ASSERT_TRUE(result);
  // "a", the division's paragraph "b", "c d" up to the unwrapped element's paragraph, "e".
  ASSERT_EQ(result->value.children.size(), 4u);
  // Only the number and the kind of the blocks are checked here, not their text.
  for (const auto& block : result->value.children) {
    EXPECT_TRUE(std::holds_alternative<ast::Paragraph>(block));
  }
}

// A top-level element stands at depth 1 and the deepest depth allowed is 128. Text counts as a
// level of its own, so 127 elements around "x" reach exactly 128 and pass, while 128 elements
// around "x" need 129 and fail.
TEST(HtmlImportDriver, DepthBudgetStopsAt129LevelsInEveryMapper) {
  struct Case {
    std::string source;
    HtmlImportMode mode;
    bool imports;
  };
  // The cases come in pairs, one at the bound and one a level past it, so a mapper that forgets to
  // count a level, or counts one twice, fails one of the two. A new mapper needs both cases.
  const std::vector<Case> cases = {
      {nested("<div>", "</div>", 128), HtmlImportMode::kSafe, true},
      {nested("<div>", "</div>", 129), HtmlImportMode::kSafe, false},
      // The text sits one level below the innermost element.
      {nested("<div>", "</div>", 127, "x"), HtmlImportMode::kSafe, true},
      {nested("<div>", "</div>", 128, "x"), HtmlImportMode::kSafe, false},
      // Unwrapped unmapped and media elements count once per level too.
      {nested("<center>", "</center>", 128), HtmlImportMode::kSafe, true},
      {nested("<center>", "</center>", 129), HtmlImportMode::kSemantic, false},
      {nested("<video>", "</video>", 128), HtmlImportMode::kSafe, true},
      {nested("<video>", "</video>", 129), HtmlImportMode::kSafe, false},
      {nested("<span>", "</span>", 127, "x"), HtmlImportMode::kRoundtrip, true},
      {nested("<span>", "</span>", 128, "x"), HtmlImportMode::kRoundtrip, false},
  };
  for (const Case& c : cases) {
    auto result = import(c.source, with_mode(c.mode), true);
    // The sources run to hundreds or thousands of characters, so a failure prints only the first
    // 40.
    EXPECT_EQ(result.has_value(), c.imports) << c.source.substr(0, 40);
    if (!result) {
      EXPECT_EQ(result.error(), HtmlImportError::DepthLimit);
    }
  }
  // A larger maximum depth still stops at 129; a smaller one stops earlier.
  HtmlImportOptions options;
  // The option can only lower the limit: with 1000 asked for, 129 levels are still refused.
  options.max_depth = 1000;
  EXPECT_FALSE(import(nested("<div>", "</div>", 129), options, true));
  // With a limit of 3, three nested divisions pass and the fourth fails, which shows that the
  // bound itself is included.
  options.max_depth = 3;
  EXPECT_TRUE(import(nested("<div>", "</div>", 3), options, true));
  EXPECT_EQ(import(nested("<div>", "</div>", 4), options, true).error(),
            HtmlImportError::DepthLimit);
}

TEST(HtmlImportDriver, NodeBudgetPassesAtItsValueAndFailsOneAbove) {
  // "<div><p>a</p><!--c--></div>" charges the div, the p, the text and the comment.
  const std::string source = "<div><p>a</p><!--c--></div>";
  HtmlImportOptions options;
  options.max_nodes = 4;
  EXPECT_TRUE(import(source, options, true));
  options.max_nodes = 3;
  EXPECT_EQ(import(source, options, true).error(), HtmlImportError::NodeLimit);
  // With no nodes allowed a single text already fails, but a lone doctype still imports because it
  // is never charged.
  options.max_nodes = 0;
  EXPECT_EQ(import("x", options, true).error(), HtmlImportError::NodeLimit);
  EXPECT_TRUE(import("<!DOCTYPE html>", options, true));
  // The depth test comes first.
  options.max_nodes = 0;
  // The division breaks both limits here, so the error returned tells which test ran first.
  options.max_depth = 0;
  EXPECT_EQ(import("<div></div>", options, true).error(), HtmlImportError::DepthLimit);
}

TEST(HtmlImportDriver, ChargeSubtreeCountsEveryDescendantAndTemplateContents) {
  HtmlImportOptions options;
  Importer importer(options, true,
                    html5::parse("<template><p>x</p>y</template><div>a<!--b--><i>c</i></div>"));
  // The parser moves a leading template into the head, so the first child of the body is the
  // division. The template is fetched from the head further down.
  Node* body = importer.dom.root()->last_child()->last_child();
  Node* div = body->first_child();
  // The node handed in is not charged itself, only what lies below it: the caller accounts for the
  // node. The second argument is that node's own depth, so its children are charged one level
  // deeper.
  ASSERT_TRUE(importer.charge_subtree(div, 1));
  EXPECT_EQ(importer.visited, 4u);  // text, comment, i, its text
  Node* head = importer.dom.root()->last_child()->first_child();
  ASSERT_NE(head->first_child(), nullptr);
  ASSERT_TRUE(importer.charge_subtree(head->first_child(), 1));
  // The counter runs on from the 4 of the first call: three nodes inside the template make 7.
  // Template contents hang off the template separately from ordinary children, so a plain walk
  // over the children would miss them.
  EXPECT_EQ(importer.visited, 7u);  // p, its text, y
  // Depth: a child at depth 129 fails even when the node itself passed.
  EXPECT_EQ(importer.charge_subtree(div, 128).error(), HtmlImportError::DepthLimit);
}

TEST(HtmlImportDriver, ReportKeeps999RecordsAndTheTruncationRecord) {
  // Each center element yields one record for being unwrapped, so 1500 of them overrun the default
  // cap of 1000.
  std::string source;
  for (int i = 0; i < 1500; ++i) source += "<center>x</center>";
  auto result = import(source, HtmlImportOptions{}, true);
  ASSERT_TRUE(result);
  const auto& records = result->report.diagnostics;
  ASSERT_EQ(records.size(), 1000u);
  // The last place under the cap is taken by the truncation record, so the real records end at
  // index 998, which belongs to the 999th element.
  EXPECT_EQ(records[998].path, "/center[999]");
  // The truncation record speaks for the whole import and has no path. It is compared in full, so
  // a change to its severity, confidence or fidelity shows up here.
  EXPECT_EQ(records.back(),
            (HtmlImportDiagnostic{"HTML import diagnostics limit reached", std::nullopt,
                                  MigrationSeverity::kError, MigrationConfidence::kFallback,
                                  MigrationFidelity::kDropped, Code::DiagnosticsTruncated}));
  HtmlImportOptions none;
  // A cap of zero leaves no room for the truncation record either, so the report is empty although
  // records were lost.
  none.max_diagnostics = 0;
  EXPECT_TRUE(import(source, none, true)->report.diagnostics.empty());
}

TEST(HtmlImportDriver, CapKeepsRecordingOrderAndTheSuppressedRange) {
  HtmlImportOptions options;
  options.max_diagnostics = 3;
  Importer importer(options, true, html5::parse("<p>a</p><p>b</p><p>c</p><p>d</p>"));
  // Number the body's paragraphs by hand: the walk is not run here.
  std::vector<Node*> ps;
  for (Node* p : importer.dom.root()->last_child()->last_child()->children()) ps.push_back(p);
  // These positions, 10, 20, 30 and 40, are what the report is sorted by and what the suppressed
  // range is stated in. The message numbers count from zero, so "m2" belongs to position 30.
  for (std::size_t i = 0; i < ps.size(); ++i) importer.node_index[ps[i]] = 10 * (i + 1);
  // Recorded last to first: the records that survive are the first three recorded.
  for (std::size_t i = ps.size(); i-- > 0;) {
    // Traced with a cap of 3: "m3", "m2" and "m1" fill the list, then "m0" finds it full. The
    // truncation record takes the place of "m1", and both lost records go into the suppressed
    // range. Which records survive is decided by the order of recording, and sorting comes only
    // when the report is taken.
    importer.diag(Code::ElementDropped, "m" + std::to_string(i), MigrationSeverity::kInfo, "p",
                  ps[i]);
  }
  ASSERT_EQ(importer.diagnostics.size(), 3u);
  EXPECT_EQ(importer.diagnostics[2].code, Code::DiagnosticsTruncated);
  // The dropped report (position 10) and the displaced entry (position 20).
  EXPECT_EQ(importer.suppressed, (std::pair<std::size_t, std::size_t>{10, 20}));
  auto report = importer.take_report();
  EXPECT_EQ(report[0].message, "m2");  // position 30 sorts before position 40
  EXPECT_EQ(report[1].message, "m3");
}

TEST(HtmlImportDriver, ReportsAboutAChildFollowItsParent) {
  auto result = import("<center><small><font>y</font></small><big>z</big></center>",
                       HtmlImportOptions{}, true);
  ASSERT_TRUE(result);
  // The report is in document order with a parent ahead of its children: the font element two
  // levels down comes before the big element, which is a later sibling of its parent. The big
  // element is the second child of the center element, hence [2].
  EXPECT_EQ(paths_of(result->report),
            (std::vector<std::string>{"/center[1]", "/center[1]/small[1]",
                                      "/center[1]/small[1]/font[1]", "/center[1]/big[2]"}));
}

// Blank text and a script do not count as content, so an element holding only those is dropped. A
// comment or an element, even an empty one, does count, and the element is then unwrapped.
TEST(HtmlImportDriver, UnsupportedElementsAreUnwrappedOrDroppedByContent) {
  struct Case {
    const char* source;
    Code code;
    const char* message;
  };
  const Case cases[] = {
      {"<center> </center>", Code::ElementDropped, "Dropped empty <center> element"},
      {"<center> <script>x</script></center>", Code::ElementDropped,
       "Dropped empty <center> element"},
      {"<center><!--note--></center>", Code::ElementUnwrapped,
       "Unwrapped unsupported <center> element"},
      {"<center><i></i></center>", Code::ElementUnwrapped,
       "Unwrapped unsupported <center> element"},
  };
  for (const Case& c : cases) {
    auto result = import(c.source, HtmlImportOptions{}, true);
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->report.diagnostics.empty()) << c.source;
    // The record about the outer element sorts before any about its children, so the first record
    // is the one to check even where the content adds its own.
    const auto& first = result->report.diagnostics.front();
    EXPECT_EQ(first.code, c.code) << c.source;
    EXPECT_EQ(first.message, c.message) << c.source;
    // Dropping is reported as a warning, while unwrapping keeps the content and is reported as
    // information.
    EXPECT_EQ(first.severity, c.code == Code::ElementDropped ? MigrationSeverity::kWarning
                                                             : MigrationSeverity::kInfo);
  }
}

TEST(HtmlImportDriver, UnplaceableAttributesAreSpelledIdClassThenKeys) {
  HtmlImportOptions options;
  Importer importer(options, true, html5::parse("<b>x</b>"));
  ast::Attrs attributes;
  attributes.id = std::string("a");
  attributes.classes = {"x", "y"};
  attributes.key_values = {{"k", "v"}};
  importer.report_unplaceable_attrs(importer.dom.root(), ast::OptAttrs(attributes), "center", "why",
                                    "/center[1]");
  std::vector<std::string> messages;
  for (const auto& entry : importer.diagnostics) messages.push_back(entry.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"Dropped id=\"a\" on <center>: why",
                                                "Dropped class=\"x y\" on <center>: why",
                                                "Dropped k on <center>: why"}));
}

TEST(HtmlImportDriver, RoundtripKeepsFormsWholeWithTheirTemplateContents) {
  auto result = import("<form><p>x</p><template><p>t</p></template></form>",
                       with_mode(HtmlImportMode::kRoundtrip), true);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->value.children.size(), 1u);
  // The pointer refers into the result and is valid only as long as that lives. It is null when
  // the block is of another kind, hence the assertion before its use.
  const auto* raw = std::get_if<ast::RawBlock>(&result->value.children[0]);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->format, "html");
  EXPECT_EQ(raw->content, "<form><p>x</p><template><p>t</p></template></form>");
  // The whole form yields a single record: the paragraphs and the template inside it are not
  // mapped, so they add none.
  ASSERT_EQ(result->report.diagnostics.size(), 1u);
  EXPECT_EQ(result->report.diagnostics[0].message,
            "Preserved unsupported <form> element as raw HTML");
  EXPECT_EQ(result->report.diagnostics[0].path, "/form[1]");
  // Outside roundtrip mode a form is an unmapped element.
  auto safe = import("<form><p>x</p></form>", HtmlImportOptions{}, true);
  EXPECT_EQ(safe->report.diagnostics[0].message, "Unwrapped unsupported <form> element");
}

TEST(HtmlImportDriver, KeptRawHtmlReportsDangerousValuesInsideIt) {
  auto result = import("<form><p><a href=\"javascript:x()\">y</a></p></form>",
                       with_mode(HtmlImportMode::kRoundtrip), true);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->report.diagnostics.size(), 2u);
  // Record 0 is about the kept form itself and record 1 about the link inside it. The href remains
  // in the raw HTML, which is why it is reported as preserved, with error severity, and not as
  // dropped.
  const auto& kept = result->report.diagnostics[1];
  EXPECT_EQ(kept.code, Code::AttributePreserved);
  EXPECT_EQ(kept.severity, MigrationSeverity::kError);
  EXPECT_EQ(kept.message,
            "Preserved href with a denied URL scheme on <a> inside the raw HTML <form> is kept as");
  EXPECT_EQ(kept.path, "/form[1]/p[1]/a[1]");
}

TEST(HtmlImportDriver, KeptRawHtmlReportsActiveElementsAsErrors) {
  auto result =
      import("<form><p>a</p><script>x()</script><template><iframe></iframe></template></form>",
             with_mode(HtmlImportMode::kRoundtrip), true);
  ASSERT_TRUE(result);
  std::vector<std::string> lines;
  for (const auto& record : result->report.diagnostics) {
    // Each record becomes one line of code, path and message, so a single comparison covers count,
    // order and text. The real code of an error record is not checked here, as its severity
    // replaces it in the line.
    lines.push_back(std::string(spelling(record.severity == MigrationSeverity::kError
                                             ? Code::DiagnosticsTruncated
                                             : record.code)) +
                    " " + record.path.value_or("-") + " " + record.message);
  }
  // Errors are shown as "diagnostics-truncated" here only to tell the severity apart.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "raw-preserved /form[1] Preserved unsupported <form> element as raw HTML",
                       "diagnostics-truncated /form[1]/script[2] Preserved active <script> "
                       "element inside the raw HTML <form> is kept as",
                       "diagnostics-truncated /form[1]/template[3]/iframe[1] Preserved active "
                       "<iframe> element inside the raw HTML <form> is kept as"}));
}

// The element turns into a directive, which cannot hold content, so its paragraph follows as a
// block of its own and the unwrapping is reported. With only blank text inside, the directive
// stands alone and there is nothing to report.
TEST(HtmlImportDriver, AnAuthoredFootnotePlacementKeepsItsContentAfterIt) {
  auto result = import("<tovel-footnote-placement><p>x</p></tovel-footnote-placement>",
                       HtmlImportOptions{}, true);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->value.children.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ast::Directive>(result->value.children[0]));
  EXPECT_TRUE(std::holds_alternative<ast::Paragraph>(result->value.children[1]));
  ASSERT_EQ(result->report.diagnostics.size(), 1u);
  EXPECT_EQ(result->report.diagnostics[0].message,
            "Unwrapped unsupported <tovel-footnote-placement> element");
  auto empty =
      import("<tovel-footnote-placement> </tovel-footnote-placement>", HtmlImportOptions{}, true);
  EXPECT_EQ(empty->value.children.size(), 1u);
  EXPECT_TRUE(empty->report.diagnostics.empty());
}

TEST(HtmlImportDriver, KeepRawWithdrawsContentReportsAndAFullCap) {
  HtmlImportOptions options;
  options.max_diagnostics = 3;
  options.mode = HtmlImportMode::kRoundtrip;
  Importer importer(options, true, html5::parse("<div><p>a</p><p>b</p></div><p>c</p>"));
  Node* body = importer.dom.root()->last_child()->last_child();
  Node* div = body->first_child();
  Node* after = body->last_child();
  // The walk is not run, so the positions are set by hand. The division is 1 and its paragraphs
  // are 2 and 3, which is how a record is known to be about its content, and 4 lies outside it.
  importer.node_index = {{div, 1}, {div->first_child(), 2}, {div->last_child(), 3}, {after, 4}};
  // The marks have to be taken before anything about the element is recorded: they tell keep_raw
  // where in the lists to start withdrawing.
  const auto since = importer.list_marks();
  importer.diag(Code::ElementDropped, "on the div", MigrationSeverity::kInfo, "/div[1]", div);
  // With a cap of 3, the division's record and two of these fill the list. The third one overflows
  // it, and the truncation record replaces the last entry.
  for (int i = 0; i < 5; ++i) {
    importer.diag(Code::ElementDropped, "inside", MigrationSeverity::kInfo, "/div[1]/p[1]",
                  div->first_child());
  }
  ASSERT_EQ(importer.diagnostics.back().code, Code::DiagnosticsTruncated);
  // Records about the content no longer apply once the element is kept whole, so they are
  // withdrawn, while the record about the division itself stays. Every suppressed record was about
  // that content too, so the truncation record goes as well and the suppressed range is cleared.
  importer.keep_raw(div, "/div[1]", "div", since);
  EXPECT_FALSE(importer.suppressed);
  std::vector<std::string> messages;
  for (const auto& entry : importer.diagnostics) messages.push_back(entry.message);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "on the div", "Preserved unsupported <div> element as raw HTML"}));
  // Later reports are recorded again.
  importer.diag(Code::ElementDropped, "after", MigrationSeverity::kInfo, "/p[2]", after);
  EXPECT_EQ(importer.diagnostics.back().message, "after");
}

TEST(HtmlImportDriver, RawHtmlOfAVoidElementIsItsStartTag) {
  HtmlImportOptions options;
  Importer importer(options, true, html5::parse("<img alt='a<b \"q\" &amp; >'>"));
  const Node* img = importer.dom.root()->last_child()->last_child()->first_child();
  // The parsed value holds a plain ampersand, which is escaped again on output, as are "<" and the
  // double quotes, because the value is written between double quotes. The ">" is left as it is,
  // and a void element gets no end tag.
  EXPECT_EQ(importer.html(img), "<img alt=\"a&lt;b &quot;q&quot; &amp; >\">");
}

TEST(HtmlImportDriver, TextAndFlatTextReadTheSubtreeButNotTemplateContents) {
  const html5::Document dom =
      html5::parse("<div>a<!--c--><i>b<b>c</b></i><template>t</template></div>");
  const Node* div = dom.root()->last_child()->last_child()->first_child();
  EXPECT_EQ(text(div), "abc");
  EXPECT_EQ(flat_text(div), "abc");
  EXPECT_TRUE(is_blank_or_comment(div->first_child()->next_sibling()));
  EXPECT_FALSE(is_blank_or_comment(div->first_child()));
  // 400 levels lie far beyond the import's depth limit, which does not apply to reading text.
  const html5::Document deep = html5::parse(nested("<i>", "</i>", 400, "z"));
  EXPECT_EQ(flat_text(deep.root()), "z");
}

// Names are matched exactly, including case, and any other name gives no mode instead of falling
// back to a default.
TEST(HtmlImportDriver, ModesByExactName) {
  EXPECT_EQ(html_import_mode_from_name("safe"), HtmlImportMode::kSafe);
  EXPECT_EQ(html_import_mode_from_name("semantic"), HtmlImportMode::kSemantic);
  EXPECT_EQ(html_import_mode_from_name("roundtrip"), HtmlImportMode::kRoundtrip);
  EXPECT_EQ(html_import_mode_from_name("Safe"), std::nullopt);
  EXPECT_EQ(html_import_mode_from_name(""), std::nullopt);
}

TEST(HtmlImportDriver, AdaptersOtherThanWordProcessorsImportAsGeneric) {
  const std::string source = "<center>a</center><p>b</p><div>c</div>";
  auto generic = html_to_tovel(source, HtmlImportOptions{});
  ASSERT_TRUE(generic);
  for (auto adapter : {HtmlImportAdapter::kTiptap, HtmlImportAdapter::kProsemirror,
                       HtmlImportAdapter::kCkeditor, HtmlImportAdapter::kTinymce}) {
    HtmlImportOptions options;
    options.adapter = adapter;
    auto other = html_to_tovel(source, options);
    ASSERT_TRUE(other);
    // Blocks and records must equal those of the default options. Only the adapter field of the
    // result differs, as it repeats the one asked for.
    EXPECT_EQ(other->value, generic->value);
    EXPECT_EQ(other->report.diagnostics, generic->report.diagnostics);
    EXPECT_EQ(other->adapter, adapter);
  }
}

TEST(HtmlImportDriver, DeepestImportFitsASmallStack) {
  for (auto mode : {HtmlImportMode::kSafe, HtmlImportMode::kRoundtrip}) {
    tovel::testing::run_on_small_stack([&] {
      // 128 levels is the deepest nesting an import accepts, so this is the most recursion the
      // division mapping can reach.
      auto result = html_to_tovel(nested("<div>", "</div>", 128, ""), with_mode(mode));
      EXPECT_TRUE(result);
      // Each level adds two elements, so 63 levels make 126 and the text stands at depth 127, just
      // within the limit while block and inline mapping alternate.
      auto wide = html_to_tovel(nested("<div><span>", "</span></div>", 63, "x"), with_mode(mode));
      EXPECT_TRUE(wide);
      // A kept form is not charged: any depth is serialised whole.
      auto form = html_to_tovel("<form>" + nested("<div>", "</div>", 300, "x") + "</form>",
                                with_mode(HtmlImportMode::kRoundtrip));
      EXPECT_TRUE(form);
    });
  }
}

}  // namespace
}  // namespace tovel::html_import
