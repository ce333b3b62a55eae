// The HTML writer's inline kinds where the Python API cannot reach them yet: options (carriers,
// typography, static math, symbols, mention and tag links), extensions, budgets, and node
// shapes the parser does not make (ruby, small caps, citations with their display text).
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "model/extension.h"
#include "parse/driver.h"
#include "render/html/citations_html.h"
#include "render/html/inline_spans.h"
#include "render/html/pass.h"
#include "tree_builders.h"

namespace tovel::render::html {
namespace {

using testing::inlines;
using testing::text;

// The HTML of a source parsed and rendered with the same options.
std::string html_of(std::string_view source, const Options& options = {}) {
  // EXPECT_TRUE records a failed render without stopping, and value_or then supplies an empty
  // string. The caller's comparison fails normally instead of reading a missing value.
  auto html = render_html_owned_with_options(parse::parse_with_options(source, options), options);
  EXPECT_TRUE(html.has_value());
  return html.value_or("");
}

// The HTML of a paragraph of `children`, without an id registry or footnote collection (the
// nodes keep the numbers and ids they were built with).
std::string paragraph_html(ast::InlineList children, const Options& options = {}) {
  ast::Document document;
  document.children.push_back(testing::paragraph(std::move(children)));
  // With no registry, a citation built with use_index 1 is written as "cite-doe-1" and a footnote
  // keeps its given ref_id. Tests can therefore state exact ids for nodes they build by hand.
  return render_html_inner(std::move(document), options,
                           {.ids = IdRegistryUse::kNone, .notes = NoteCollection::kSkip});
}

ast::Attrs key_attrs(std::string key, std::string value) {
  ast::Attrs attrs;
  // The slot is recorded before the next line moves `key` away. Swapping the two lines would put a
  // moved-from name into the order.
  attrs.order.push_back(ast::AttrSlot::key(key));
  attrs.key_values.emplace(std::move(key), std::move(value));
  return attrs;
}

// Carriers are the extra data-tovel attributes and spans that record details of the source which
// ordinary HTML does not show.
Options with_carriers() {
  Options options;
  options.carriers = true;
  return options;
}

TEST(HtmlInlines, CarriersMarkWhatPlainHtmlLoses) {
  const Options carriers = with_carriers();
  // Each source is rendered with carriers on. The pairs cover an escape, a reference link, an
  // autolink, a substitution and raw inlines of two formats.
  const struct {
    std::string_view source;
    std::string_view html;
  } cases[] = {
      {"a\\*b", "<p>a<span data-tovel-escaped>*</span>b</p>"},
      {"[x][r]\n\n[r]: /u", "<p><a href=\"/u\" data-tovel-ref=\"r\">x</a></p>"},
      {"<https://a.b>", "<p><a href=\"https://a.b\" data-tovel-autolink=\"1\">https://a.b</a></p>"},
      {"{~old~>new~}", "<p><span data-tovel-substitution><del>old</del><ins>new</ins></span></p>"},
      {"`<b>`{=html} `x`{=latex}",
       "<p><span data-tovel-raw=\"html\">&lt;b&gt;</span> "
       "<span data-tovel-raw=\"latex\">x</span></p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_of(c.source, carriers), c.html) << c.source;

  // With carriers on, raw HTML is already written escaped inside a marked span, so turning
  // raw_html off does not change the output.
  Options escaped = carriers;
  escaped.raw_html = false;
  EXPECT_EQ(html_of("`<b>`{=html}", escaped),
            "<p><span data-tovel-raw=\"html\">&lt;b&gt;</span></p>");
  // Without carriers the raw inline is escaped too, but nothing around it marks where it came
  // from.
  Options plain;
  plain.raw_html = false;
  EXPECT_EQ(html_of("`<b>`{=html}", plain), "<p>&lt;b&gt;</p>");
}

// A caption number that has not been assigned is written as "#". Once it has a number, the digits
// are written bare, or inside a marked span with carriers.
TEST(HtmlInlines, CaptionNumbers) {
  EXPECT_EQ(paragraph_html(inlines(ast::CaptionNumber{})), "<p>#</p>");
  EXPECT_EQ(paragraph_html(inlines(ast::CaptionNumber{.n = 3})), "<p>3</p>");
  EXPECT_EQ(paragraph_html(inlines(ast::CaptionNumber{.n = 3}), with_carriers()),
            "<p><span data-tovel-caption-number>3</span></p>");
}

TEST(HtmlInlines, TypographyModes) {
  const std::string_view source = "\"q\" 'it' ... a--b";
  // The index is the numeric value of the mode: 0 converts quotes, dashes and dots, 1 leaves all
  // of them as typed, and 2 converts the dots and the dashes but keeps straight quotes. Reordering
  // the Typography enumerators would break this table.
  const std::array<std::string_view, 3> expected = {
      "<p>“q” ‘it’ … a–b</p>",
      "<p>\"q\" 'it' ... a--b</p>",
      "<p>\"q\" 'it' … a–b</p>",
  };
  for (std::uint8_t mode = 0; mode < 3; ++mode) {
    Options options;
    options.typography = static_cast<Typography>(mode);
    // int(mode) is needed for a readable message, because a uint8_t is streamed as a character.
    EXPECT_EQ(html_of(source, options), expected[mode]) << int(mode);
  }
}

TEST(HtmlInlines, MathCallsTheRendererOnlyInStaticMode) {
  Options options;
  // The renderer is set for both renders below. Its "<D>" and "<I>" marks show whether it was
  // called and which kind of math it was told it had.
  options.renderers.math = [](std::string_view tex, bool display) {
    return std::string(display ? "<D>" : "<I>") + std::string(tex);
  };
  const std::string_view source = "$`a<b` $$`c`";
  EXPECT_EQ(html_of(source, options),
            "<p><span class=\"math inline\" role=\"math\">\\(a&lt;b\\)</span> "
            "<span class=\"math display\" role=\"math\">\\[c\\]</span></p>");
  // In static mode the renderer's result is written as HTML without escaping, so "a<b" appears as
  // it is. The first render escaped it to "a&lt;b" between the \( \) delimiters.
  options.static_mode = true;
  EXPECT_EQ(html_of(source, options),
            "<p><span class=\"math inline\" role=\"math\"><I>a<b</span> "
            "<span class=\"math display\" role=\"math\"><D>c</span></p>");
}

TEST(HtmlInlines, MathRoleAndEquationNumber) {
  ast::Math math{
      .content = "x", .display = true, .rare = ast::MathRare{.label = "Eq.", .number = 3}};
  // The authored key replaces the default role="math" although its case differs, and it is written
  // in the author's spelling. A case-sensitive check would give the span two role attributes.
  math.attrs = key_attrs("ROLE", "img");
  EXPECT_EQ(paragraph_html(inlines(std::move(math))),
            "<p><span class=\"math display\" ROLE=\"img\">\\[x\\]</span>"
            " <span class=\"equation-number\">Eq. 3</span></p>");
}

TEST(HtmlInlines, RawFormatIsTrimmedAndExact) {
  // Every node has the same content, so the number of "<b>" in the output tells how many formats
  // were accepted.
  const auto raw = [](std::string format) {
    return ast::InlineNode(ast::RawInline{.format = std::move(format), .content = "<b>"});
  };
  // One "<b>" is expected from three nodes: " html " matches once its spaces are trimmed, while
  // "HTML" and "tex" write nothing. The carrier below keeps the format untrimmed.
  EXPECT_EQ(paragraph_html(inlines(raw(" html "), raw("HTML"), raw("tex"))), "<p><b></p>");
  EXPECT_EQ(paragraph_html(inlines(raw(" html ")), with_carriers()),
            "<p><span data-tovel-raw=\" html \">&lt;b&gt;</span></p>");
}

TEST(HtmlInlines, SymbolsComeOnlyFromTheCallersMap) {
  Options options;
  // The mapped value is HTML and is written unescaped. A name missing from the map stays as its
  // source, ":frown:", and attributes on a symbol add a span around the value.
  options.symbols.emplace("smile", "<img alt=\"☺\">");
  EXPECT_EQ(html_of(":smile: :frown: :smile:{.s}", options),
            "<p><img alt=\"☺\"> :frown: <span class=\"s\"><img alt=\"☺\"></span></p>");
}

TEST(HtmlInlines, RubySmallCapsAndBoldItalic) {
  ast::Ruby ruby;
  ruby.pairs.push_back({.base = inlines(text("漢")), .annotation = inlines(text("kan"))});
  // An empty annotation still gets its rt and rp elements, so every pair has the same shape.
  ruby.pairs.push_back({.base = inlines(text("字")), .annotation = inlines()});
  ast::Emphasis small_caps{.kind = ast::EmphasisKind::SmallCaps, .children = inlines(text("sc"))};
  small_caps.attrs = testing::id_attrs("s");
  // This one node becomes two elements; its attributes go on the outer strong.
  ast::Emphasis bold_italic{.kind = ast::EmphasisKind::BoldItalic, .children = inlines(text("bi"))};
  bold_italic.attrs = testing::id_attrs("b");
  EXPECT_EQ(paragraph_html(inlines(std::move(ruby), std::move(small_caps), std::move(bold_italic))),
            "<p><ruby>漢<rp>(</rp><rt>kan</rt><rp>)</rp>字<rp>(</rp><rt></rt><rp>)</rp></ruby>"
            "<span class=\"smallcaps\" id=\"s\">sc</span>"
            "<strong id=\"b\"><em>bi</em></strong></p>");
}

TEST(HtmlInlines, LinksWithCarriersAndDeniedSchemes) {
  // The denied scheme empties the href, but the link element, its title and its text are still
  // written.
  ast::Link link{.href = "javascript:x",
                 .children = inlines(text("t")),
                 .rare = ast::LinkRare{.title = "T", .ref = "r"}};
  // Both authored keys collide with attributes the writer sets itself. The title from LinkRare
  // wins in both renders, while the authored reference loses only when the carrier is written.
  link.attrs = key_attrs("data-tovel-ref", "authored");
  link.attrs->key_values.emplace("title", "authored");
  EXPECT_EQ(paragraph_html(inlines(link), with_carriers()),
            "<p><a href=\"\" title=\"T\" data-tovel-ref=\"r\">t</a></p>");
  // Without carriers the authored key is written (and a reserved name is not dropped).
  EXPECT_EQ(paragraph_html(inlines(link)),
            "<p><a href=\"\" title=\"T\" data-tovel-ref=\"authored\">t</a></p>");
  // An unresolved reference: its source, not its text.
  ast::Link unresolved{.children = inlines(text("t")),
                       .rare = ast::LinkRare{.ref = "r", .raw_ref = "[t][r]"}};
  EXPECT_EQ(paragraph_html(inlines(std::move(unresolved))), "<p>[t][r]</p>");
}

// ---- Mentions and tags.

TEST(HtmlInlines, MentionAndTagTemplates) {
  // A mention template fills both {user} and {name}. A tag template fills {name} alone, so {user}
  // stays in the tag's address as literal text.
  Options options;
  options.mention_url = "/u/{user}?n={name}";
  options.tag_url = "/t/{name}/{user}";
  EXPECT_EQ(html_of("@ann #x-1", options),
            "<p><a class=\"mention\" href=\"/u/ann?n=ann\">@ann</a> "
            "<a class=\"tag\" href=\"/t/x-1/{user}\">#x-1</a></p>");
  // Inside a link: no link of its own, whatever the template.
  EXPECT_EQ(html_of("[#x](v)", options),
            "<p><a href=\"v\"><span class=\"tag\"><strong>#x</strong></span></a></p>");
  // The name is percent-encoded byte by byte; attributes other than class and href follow.
  ast::Mention mention{.user = "a b/é"};
  // The authored href is dropped because the template supplies one. The class is added after
  // "mention", and "k" is written after the href.
  mention.attrs = key_attrs("href", "h");
  mention.attrs->classes.push_back("c");
  mention.attrs->key_values.emplace("k", "v");
  EXPECT_EQ(paragraph_html(inlines(std::move(mention)), options),
            "<p><a class=\"mention c\" href=\"/u/a%20b%2F%C3%A9?n=a%20b%2F%C3%A9\" k=\"v\">"
            "@a b/é</a></p>");
  // A denied scheme gives the unlinked form.
  options.tag_url = "javascript:{name}";
  // The mark-up matches the tag inside a link above: a span with strong text and no href.
  EXPECT_EQ(html_of("#x", options), "<p><span class=\"tag\"><strong>#x</strong></span></p>");
}

TEST(HtmlInlines, LinkHooksWinOverTemplates) {
  Options options;
  options.mention_url = "/u/{user}";
  // Only the address of this variable matters. The hook checks that the same pointer reaches it in
  // every request.
  int context = 0;
  options.hook_context = &context;
  std::vector<std::string> asked;
  // The hook answers in three ways: an address for "url", an error for "fail" and no address for
  // any other name. The last two both give the unlinked form, and neither falls back to
  // "/u/{user}".
  const LinkHook hook = [&](const LinkHookRequest& request) -> LinkHookAnswer {
    EXPECT_EQ(request.hook_context, &context);
    EXPECT_EQ(request.kind, LinkHookKind::Mention);
    asked.emplace_back(request.name);
    if (request.name == "url") return std::optional<std::string>("/hooked");
    if (request.name == "fail") return std::unexpected(std::string("no"));
    return std::optional<std::string>();
  };
  // The options hold a pointer to the hook, so the hook must stay alive until the render below has
  // finished.
  options.mention_hook = &hook;
  EXPECT_EQ(html_of("@url @none @fail", options),
            "<p><a class=\"mention\" href=\"/hooked\">@url</a> "
            "<span class=\"mention\"><strong>@none</strong></span> "
            "<span class=\"mention\"><strong>@fail</strong></span></p>");
  // Each name is asked for once, in document order, and a failure does not stop the later
  // requests.
  EXPECT_EQ(asked, (std::vector<std::string>{"url", "none", "fail"}));
}

// ---- Semantic spans and inline extensions.

class ListsSemanticNames : public extension::TovelExtension {
 public:
  std::string_view name() const override { return "semantic"; }
  // The span points at the static kNames array, so it stays valid after the call returns.
  std::span<const std::string_view> semantic_span_names() const override { return kNames; }
  // The order here does not decide the nesting. In the combined order below, "var" lands between
  // "time" and "kbd", and "dfn" comes last.
  static constexpr std::string_view kNames[] = {"var", "dfn"};
};

// Renders one extension name and returns nullopt for others, which leaves them to the fallback.
// What it returns replaces the whole element, so the node's content and id do not appear unless it
// writes them itself.
class KbdRenderer : public extension::TovelExtension {
 public:
  std::string_view name() const override { return "kbd-renderer"; }
  std::optional<std::string> render_inline_extension(
      const ast::InlineExtension& node, const extension::RenderContext& context) const override {
    if (node.name != "kbd") return std::nullopt;
    return "<kbd class=\"key\">" + std::string(context.label("key")) + "</kbd>";
  }
};

TEST(HtmlInlines, SemanticNamesFromExtensions) {
  // The default options already know three names. An extension's names are merged into this list,
  // not used in place of it.
  const auto plain_order = semantic_span_order({});
  EXPECT_EQ(std::vector<std::string_view>(plain_order.begin(), plain_order.end()),
            (std::vector<std::string_view>{"abbr", "time", "kbd"}));
  const ListsSemanticNames semantic;
  const Options options = Options().with_extension(semantic);
  const auto order = semantic_span_order(options);
  EXPECT_EQ(std::vector<std::string_view>(order.begin(), order.end()),
            (std::vector<std::string_view>{"abbr", "time", "var", "kbd", "dfn"}));
  // Names later in the order wrap the earlier ones, so dfn ends up outside var. A non-empty value
  // becomes the title and an empty one writes none. "samp" is not a known name here and stays an
  // ordinary attribute on a span.
  EXPECT_EQ(html_of("[x]{var=\"\" dfn=\"term\"} [y]{samp=\"\"}", options),
            "<p><dfn title=\"term\"><var>x</var></dfn> <span samp=\"\">y</span></p>");
}

TEST(HtmlInlines, InlineExtensionFallbacks) {
  // Builds a new node for each render, because the finished node is moved into the paragraph.
  const auto node = [] {
    ast::InlineExtension kbd{.name = "kbd", .content = inlines(text("K"))};
    kbd.attrs = testing::id_attrs("k");
    return ast::InlineNode(std::move(kbd));
  };
  EXPECT_EQ(paragraph_html(inlines(node())), "<p><span class=\"ext-kbd\" id=\"k\">K</span></p>");
  const ListsSemanticNames semantic;
  // This extension renders nothing itself, yet registering it changes the fallback from a classed
  // span to a kbd element with the node's id.
  EXPECT_EQ(paragraph_html(inlines(node()), Options().with_extension(semantic)),
            "<p><kbd id=\"k\">K</kbd></p>");
  const KbdRenderer renderer;
  // The renderer's answer wins over the semantic fallback. The content "K" and the id are gone,
  // and the label it asked for came back empty.
  EXPECT_EQ(
      paragraph_html(inlines(node()), Options().with_extension(semantic).with_extension(renderer)),
      "<p><kbd class=\"key\"></kbd></p>");
}

// ---- Budgets, cross-references and footnote references.

TEST(HtmlInlines, AnExhaustedBudgetWritesShortForms) {
  // A small document's budget is 1,000,000 bytes: one expansion larger than that empties it,
  // and every later abbreviation and cross-reference title is written short.
  ast::Document document;
  document.children.push_back(testing::heading("Title", testing::id_attrs("t")));
  // This reference comes before the large expansion, while budget is left, so it is written with
  // the full title.
  document.children.push_back(testing::paragraph(inlines(ast::CrossRef{.target = "t"})));
  // The expansion of "A" is one byte over the budget. It is not written itself, and it leaves
  // nothing for "B", although "bee" is only three bytes. The last reference then shows its target,
  // "t", in place of "Title".
  document.children.push_back(testing::paragraph(
      inlines(ast::Abbreviation{.abbr = "A", .expansion = std::string(1'000'001, 'x')}, text(" "),
              ast::Abbreviation{.abbr = "B", .expansion = "bee"}, text(" "),
              ast::CrossRef{.target = "t"})));
  const auto html = render_html_owned_with_options(std::move(document), {});
  // ASSERT stops the test here, since the checks below dereference the result.
  ASSERT_TRUE(html.has_value());
  EXPECT_NE(html->find("<p><a href=\"#t\">Title</a></p>"), std::string::npos) << *html;
  EXPECT_NE(html->find("<p>A B <a href=\"#t\">t</a></p>"), std::string::npos) << *html;
}

// An extension that numbers the times it is asked.
class CountingRenderer : public extension::TovelExtension {
 public:
  std::string_view name() const override { return "counting"; }
  std::optional<std::string> render_inline_extension(
      const ast::InlineExtension& node, const extension::RenderContext& context) const override {
    // The answer differs on every call, so a title reused from an earlier reference would show up
    // as a repeated number.
    return "<i>" + std::to_string(++calls_) + "</i>";
  }

 private:
  // Mutable because the render method is const. The count belongs to the extension object, so it
  // would carry on across renders that share one.
  mutable int calls_ = 0;
};

// A title is written again from what an earlier reference wrote only when its text depends on
// its nodes alone: an extension inside it is asked again at every reference.
TEST(HtmlInlines, CrossReferenceTitlesAskTheExtensionsEachTime) {
  const auto document = [] {
    ast::Document built;
    built.children.push_back(testing::heading(
        inlines(text("T "), ast::InlineExtension{.name = "n"}), testing::id_attrs("t")));
    built.children.push_back(testing::paragraph(
        inlines(ast::CrossRef{.target = "t"}, text(" "), ast::CrossRef{.target = "t"})));
    return built;
  };
  const CountingRenderer counting;
  const auto html = render_html_owned_with_options(document(), Options().with_extension(counting));
  ASSERT_TRUE(html.has_value());
  // The heading itself takes number 1, so the two references must show 2 and 3.
  EXPECT_NE(html->find("<p><a href=\"#t\">T <i>2</i></a> <a href=\"#t\">T <i>3</i></a></p>"),
            std::string::npos)
      << *html;
  // Without extensions the fallback span is the same each time.
  const auto plain = render_html_owned_with_options(document(), {});
  ASSERT_TRUE(plain.has_value());
  EXPECT_NE(plain->find("<a href=\"#t\">T <span class=\"ext-n\"></span></a> "
                        "<a href=\"#t\">T <span class=\"ext-n\"></span></a>"),
            std::string::npos)
      << *plain;
}

// A title written once near the top is not reused for a reference so deep that the title's
// own lists pass the inline ceiling: that reference still fails the render.
TEST(HtmlInlines, CrossReferenceTitleAtTheCeiling) {
  // The title holds two nested emphases, so a reference to it needs more inline levels than the
  // reference node alone.
  const auto document_with_depth = [](int depth) {
    ast::Document document;
    document.children.push_back(
        testing::heading(inlines(testing::emphasis(inlines(testing::emphasis(inlines(text("t")))))),
                         testing::id_attrs("t")));
    ast::InlineList deep = inlines(ast::CrossRef{.target = "t"});
    // Each round puts the deep reference inside one more span, so `depth` is the number of spans
    // around it.
    for (int i = 0; i < depth; ++i) deep = inlines(ast::Span{.children = std::move(deep)});
    // The space goes in first and the shallow reference then goes in front of it. The title is
    // therefore written once near the top before the writer reaches the deep reference.
    deep.insert(deep.begin(), text(" "));
    deep.insert(deep.begin(), ast::CrossRef{.target = "t"});
    document.children.push_back(testing::paragraph(std::move(deep)));
    return document;
  };
  EXPECT_TRUE(render_html_owned_with_options(document_with_depth(10), {}).has_value());
  // The failure is reported through the missing value; no shortened title is written instead.
  EXPECT_FALSE(render_html_owned_with_options(document_with_depth(430), {}).has_value());
}

TEST(HtmlInlines, CrossReferenceCarrier) {
  // The reference resolves to the id generated for the heading "A". The carrier is a bare
  // attribute, since the target is already in the href.
  const std::string html = html_of("# A\n\n</#A>", with_carriers());
  EXPECT_NE(html.find("<p><a href=\"#A\" data-tovel-xref>A</a></p>"), std::string::npos) << html;
}

TEST(HtmlInlines, FootnoteReferences) {
  const auto reference = [](std::string ref_id) {
    // The note's own id, "own", never reaches the output, because the reference id takes its
    // place. The class is kept.
    ast::Footnote note{.label = "n", .number = 2, .ref_id = std::move(ref_id)};
    note.attrs = testing::id_attrs("own");
    note.attrs->classes.push_back("c");
    note.attrs->order.push_back(ast::AttrSlot::class_());
    return ast::InlineNode(std::move(note));
  };
  // The href is built from the note's number, so a second reference with the id "fnref2-2" still
  // points to "#fn2".
  EXPECT_EQ(paragraph_html(inlines(reference("fnref2-2"))),
            "<p><a id=\"fnref2-2\" href=\"#fn2\" role=\"doc-noteref\" class=\"c\">"
            "<sup>2</sup></a></p>");
  EXPECT_EQ(paragraph_html(inlines(reference("fnref2")), with_carriers()),
            "<p><a id=\"fnref2\" href=\"#fn2\" role=\"doc-noteref\" "
            "data-tovel-footnote-label=\"n\" class=\"c\"><sup>2</sup></a></p>");
  // Inside a link: a plain superscript.
  ast::Link link{.href = "u", .children = inlines(reference("fnref2"))};
  EXPECT_EQ(paragraph_html(inlines(link)),
            "<p><a href=\"u\"><sup id=\"fnref2\" class=\"c\">2</sup></a></p>");
  EXPECT_EQ(paragraph_html(inlines(link), with_carriers()),
            "<p><a href=\"u\"><sup id=\"fnref2\" data-tovel-footnote-label=\"n\" "
            "class=\"c\">2</sup></a></p>");
  // Not numbered: the label as written, or nothing for an inline note.
  EXPECT_EQ(paragraph_html(inlines(ast::Footnote{.label = "x"},
                                   ast::Footnote{.inline_ = inlines(text("gone"))})),
            "<p>[^x]</p>");
}

// ---- Citations.

ast::Citation citation(std::string key, std::string rendered) {
  // use_index is left unset, so the anchors of these citations have no id unless a test sets it.
  return {.key = std::move(key), .rendered = std::move(rendered)};
}

TEST(HtmlInlines, CitationItems) {
  ast::Citation doe = citation("doe", "Doe 1999");
  // The use number becomes the end of the anchor's id, "cite-doe-1".
  doe.use_index = 1;
  EXPECT_EQ(paragraph_html(inlines(ast::CitationGroup{.items = {doe}})),
            "<p>[<a id=\"cite-doe-1\" data-cite-key=\"doe\" href=\"#ref-doe\">Doe 1999</a>]</p>");

  // The prefix and the locator are written as text around the anchor. The prefix is also repeated
  // as a data attribute, while the locator's label and value appear only in attributes.
  doe.prefix = inlines(text("see"));
  doe.locator = inlines(text("p. 4"));
  doe.locator_label = "page";
  doe.locator_value = "4";
  // The suffix is written only as an attribute, flattened to plain text. Flattening drops code, so
  // "s" followed by the code "c" gives "s".
  doe.suffix = inlines(ast::Emphasis{.children = inlines(text("s"), ast::Code{.value = "c"})});
  // The flag adds an attribute and leaves the display text alone, since that text was settled
  // before rendering.
  doe.suppress_author = true;
  EXPECT_EQ(paragraph_html(inlines(ast::CitationGroup{.items = {doe}})),
            "<p>[see <a id=\"cite-doe-1\" data-cite-key=\"doe\" data-suppress-author=\"true\" "
            "data-cite-prefix=\"see\" data-locator-label=\"page\" data-locator=\"4\" "
            "data-suffix=\"s\" href=\"#ref-doe\">Doe 1999</a>, p. 4]</p>");
}

TEST(HtmlInlines, CitationGroups) {
  ast::Citation a = citation("a", "A");
  ast::Citation b = citation("b", "B");
  ast::Citation integral_a = a;
  integral_a.integral = true;
  ast::Citation integral_b = b;
  integral_b.integral = true;
  // The opening tag expected around integral citations; a string_view cannot be joined with +,
  // hence the std::string conversions below.
  constexpr std::string_view kWrap = "<span class=\"citation\" data-cite-mode=\"integral\">";
  const std::string anchor_a = "<a data-cite-key=\"a\" href=\"#ref-a\">A</a>";
  const std::string anchor_b = "<a data-cite-key=\"b\" href=\"#ref-b\">B</a>";
  // Ordinary items are joined with "; ", and `parenthetical` swaps the square brackets for round
  // ones.
  EXPECT_EQ(paragraph_html(inlines(ast::CitationGroup{.items = {a, b}, .parenthetical = true})),
            "<p>(" + anchor_a + "; " + anchor_b + ")</p>");
  // When every item is integral, one wrapper goes around the whole group, brackets included, and
  // the separator is a comma.
  EXPECT_EQ(paragraph_html(inlines(ast::CitationGroup{.items = {integral_a, integral_b}})),
            "<p>" + std::string(kWrap) + "[" + anchor_a + ", " + anchor_b + "]</span></p>");
  // In a mixed group the wrapper goes inside the brackets, around the integral item alone. The
  // separator before that item is the comma.
  EXPECT_EQ(paragraph_html(inlines(ast::CitationGroup{.items = {a, integral_b}})),
            "<p>[" + anchor_a + ", " + std::string(kWrap) + anchor_b + "</span>]</p>");
  // An item without its display text: the group's source, nothing linked.
  ast::Citation unresolved{.key = "c"};
  EXPECT_EQ(
      paragraph_html(inlines(ast::CitationGroup{.items = {a, unresolved}, .raw = "[@a; @c<]"})),
      "<p>[@a; @c&lt;]</p>");
}

TEST(HtmlInlines, TextHelpers) {
  // The four marks "~-._" stay as they are, while the slash is encoded, and "é" becomes its two
  // UTF-8 bytes.
  EXPECT_EQ(percent_encode("a b/é~-._"), "a%20b%2F%C3%A9~-._");
  ast::Ruby ruby;
  ruby.pairs.push_back({.base = inlines(text("b")), .annotation = inlines(text("a"))});
  const ast::InlineList list =
      inlines(ast::Emphasis{.children = inlines(ast::Code{.value = "x"}, text("y"))},
              ast::SmartPunctuation{.kind = "ellipsis", .value = "..."}, ast::NonBreakingSpace{},
              std::move(ruby), ast::CriticInsert{.children = inlines(text("no"))});
  // Code and inserted text add nothing, the ellipsis becomes "…", and a ruby pair is written as
  // base(annotation). The expected string is split in two because "b" is a hex digit and would
  // otherwise be read as part of the \xA0 escape.
  EXPECT_EQ(flatten_text_at(list, 0),
            "y…\xC2\xA0"
            "b(a)");
}

}  // namespace
}  // namespace tovel::render::html
