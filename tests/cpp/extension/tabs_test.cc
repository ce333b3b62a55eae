// Tabs and code groups beyond what the Python module can reach: the same object over two
// documents, the code group's ARIA shape, the group's accessible name, label text by
// typography mode, and carriers the extensions decline.
#include "extension/tabs.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"
#include "extension/code_group.h"
#include "extension/registry.h"
#include "model/extension.h"
#include "test_support.h"

namespace tovel::extension::tabs_tests {
namespace {

// The trailing newline lets a test append further markup directly, as the numbering test does with
// a second container.
constexpr std::string_view kTwoPanels = "::: tabs\n::: tab [A]\na\n:::\n::: tab [B]\nb\n:::\n:::\n";

// A failed conversion is recorded as a non-fatal failure and becomes an empty string, so the
// caller's own checks still run instead of reading an absent value.
std::string html_of(std::string_view source, const Options& options) {
  auto html = engine::try_to_html_with_options(source, options);
  EXPECT_TRUE(html.has_value());
  return html ? *html : std::string();
}

TEST(Tabs, EachDocumentStartsItsNumberingAgain) {
  const Tabs tabs;
  const Options options = Options().with_extension(tabs);
  // The second container holds one tab without a label. Its group number is 2, while its fallback
  // label counts within the group and so reads "Tab 1".
  const std::string source = std::string(kTwoPanels) + "\n::: tabs\n::: tab\nc\n:::\n:::\n";
  const std::string first = html_of(source, options);
  EXPECT_NE(first.find("name=\"tabset-2\""), std::string::npos);
  EXPECT_NE(first.find(">Tab 1</label>"), std::string::npos);
  // The same Tabs object renders the source a second time. If the group counter lived on in the
  // object, this pass would start at tabset-3 and the strings would differ.
  EXPECT_EQ(html_of(source, options), first);
}

TEST(Tabs, GroupsAtTheParseCapOnASmallStack) {
  // The rewrite follows the block nesting; the parser caps it.
  std::string source;
  for (const char* line : {"::: tabs", "::: tab [A]", "a", ":::", ":::"}) {
    // Each of the five lines repeats the full quote prefix, so the whole tab group stays inside
    // the same 190 nested block quotes.
    for (int i = 0; i < 190; ++i) source += "> ";
    source += std::string(line) + "\n";
  }
  const Tabs tabs;
  const Options options = Options().with_extension(tabs);
  std::string html;
  // The result is stored in a string declared outside the lambda, so only the conversion runs on
  // the small stack and the check happens afterwards on the normal one.
  tovel::testing::run_on_small_stack([&] { html = html_of(source, options); });
  // Finding the label element shows that the group was still rewritten at this depth and not left
  // as plain text.
  EXPECT_NE(html.find("<label for=\"tabset-1-tab-1\" class=\"tabs-label\">A</label>"),
            std::string::npos);
}

TEST(Tabs, AccessibleNameOfTheGroup) {
  // An absent optional leaves that setting alone, whereas an empty string is a value in its own
  // right. The last row depends on the difference.
  struct Case {
    std::optional<std::string> group_label;
    std::optional<std::string> label_override;
    const char* wrapper;
  };
  // The rows fix the precedence: the group_label option wins over the "tabsGroup" entry in the
  // labels, which wins over the built-in "Tabs".
  const Case cases[] = {
      {std::nullopt, std::nullopt, "<div class=\"tabs\" role=\"group\" aria-label=\"Tabs\">\n"},
      {std::nullopt, "Onglets", "<div class=\"tabs\" role=\"group\" aria-label=\"Onglets\">\n"},
      {"Mine", "Onglets", "<div class=\"tabs\" role=\"group\" aria-label=\"Mine\">\n"},
      // An empty name adds no attribute.
      {std::nullopt, "", "<div class=\"tabs\" role=\"group\">\n"},
  };
  for (const Case& c : cases) {
    TabsOptions tabs_options;
    tabs_options.group_label = c.group_label;
    const Tabs tabs(tabs_options);
    Options options = Options().with_extension(tabs);
    // insert_or_assign replaces an entry that already exists under this key, where emplace would
    // keep the old one.
    if (c.label_override) options.labels.insert_or_assign("tabsGroup", *c.label_override);
    EXPECT_TRUE(html_of(kTwoPanels, options).starts_with(c.wrapper)) << c.wrapper;
  }
}

TEST(CodeGroup, AriaShape) {
  CodeGroupOptions group_options;
  group_options.mode = TabsMode::Aria;
  const CodeGroup group(group_options);
  const Options options = Options().with_extension(group);
  // The first fence takes its label from the info string "py"; the second has none and is named by
  // position, "Code 2". Because {selected} precedes the second fence, the first button gets
  // aria-selected "false" and tabindex -1, and its panel is hidden. The buttons are written
  // together before the panels.
  EXPECT_EQ(
      html_of("::: code-group\n```py\na\n```\n\n{selected}\n```\nb\n```\n:::\n", options),
      "<div class=\"code-group\" role=\"tablist\" aria-label=\"Code examples\">\n"
      "<button type=\"button\" role=\"tab\" id=\"codegroup-1-tab-1\" aria-selected=\"false\" "
      "aria-controls=\"codegroup-1-panel-1\" class=\"code-group-label\" "
      "tabindex=\"-1\">py</button>\n"
      "<button type=\"button\" role=\"tab\" id=\"codegroup-1-tab-2\" aria-selected=\"true\" "
      "aria-controls=\"codegroup-1-panel-2\" class=\"code-group-label\">Code 2</button>\n"
      "<div role=\"tabpanel\" id=\"codegroup-1-panel-1\" aria-labelledby=\"codegroup-1-tab-1\" "
      "class=\"code-group-panel\" hidden><pre><code class=\"language-py\">a\n</code></pre>\n"
      "</div>\n"
      "<div role=\"tabpanel\" id=\"codegroup-1-panel-2\" aria-labelledby=\"codegroup-1-tab-2\" "
      "class=\"code-group-panel\"><pre><code>b\n</code></pre>\n</div>\n"
      "</div>");
}

TEST(Tabs, LabelTextFollowsTheTypographyMode) {
  // Builds a punctuation node from its kind and the typed characters. A null glyph leaves the
  // node's glyph field unset.
  const auto quote = [](const char* kind, const char* typed, const char* glyph) {
    ast::SmartPunctuation node;
    node.kind = kind;
    node.value = typed;
    if (glyph != nullptr) node.glyph = std::string(glyph);
    return ast::InlineNode(std::move(node));
  };
  ast::Emphasis emphasis;
  emphasis.children.push_back(ast::Text{"in"});
  ast::InlineList label;
  label.push_back(quote("left_double_quote", "\"", "\u201c"));
  label.push_back(ast::InlineNode(std::move(emphasis)));
  // With no glyph on the node, the ellipsis in the Glyphs result has to come from the kind, while
  // "..." is what AsTyped returns.
  label.push_back(quote("ellipsis", "...", nullptr));
  label.push_back(ast::Code{"c"});
  // The escaped star adds nothing to the three expected strings, unlike the code text and the text
  // inside the emphasis.
  label.push_back(ast::EscapedText{"*"});
  EXPECT_EQ(inline_text(label, Typography::Glyphs), "\u201cin\u2026c");
  EXPECT_EQ(inline_text(label, Typography::AsTyped), "\"in...c");
  // This mode splits the two kinds of punctuation: the quote comes back as typed, but the ellipsis
  // is still a glyph.
  EXPECT_EQ(inline_text(label, Typography::QuotesAsTyped), "\"in\u2026c");
}

TEST(Tabs, DeclinedCarriers) {
  const Tabs tabs;
  const CodeGroup group;
  const Options options;
  const RenderContext context{options, 0, nullptr};
  ast::ExtensionContainer carrier;
  carrier.kind = "tovel-tabs";
  // A paragraph is not a panel, so the carrier has the right kind for Tabs but nothing to show,
  // and the result is nullopt instead of an empty wrapper.
  carrier.children.push_back(ast::Paragraph{});
  EXPECT_EQ(tabs.render_extension_carrier(carrier, context), std::nullopt);
  EXPECT_EQ(group.render_extension_carrier(carrier, context), std::nullopt);
  carrier.kind = "tovel-code-group";
  // The kind now matches the code group, so this refusal is due to the children and not to the
  // kind as in the check before.
  EXPECT_EQ(group.render_extension_carrier(carrier, context), std::nullopt);
  // Without a renderer state the panel is written on a fresh one.
  carrier.kind = "tovel-tabs";
  ast::Admonition panel;
  panel.kind = "tab";
  panel.label = std::string("L");
  panel.children.push_back(ast::Paragraph{});
  // The earlier paragraph is still the first child, so the panel must be found behind a child that
  // is not one, and it is still numbered 1.
  carrier.children.push_back(std::move(panel));
  const auto html = tabs.render_extension_carrier(carrier, context);
  ASSERT_TRUE(html.has_value());
  EXPECT_NE(html->find("<label for=\"tabset-1-tab-1\" class=\"tabs-label\">L</label>"),
            std::string::npos);
}

TEST(Tabs, RegistryRowsBuildTheExtensions) {
  // dynamic_cast of a null pointer gives null, so this fails both for a key that yields nothing
  // and for an extension of another type. The temporary owner lives until the end of the
  // statement.
  EXPECT_NE(dynamic_cast<Tabs*>(by_key("tabs").get()), nullptr);
  EXPECT_NE(dynamic_cast<CodeGroup*>(by_key("code-group").get()), nullptr);
}

}  // namespace
}  // namespace tovel::extension::tabs_tests
