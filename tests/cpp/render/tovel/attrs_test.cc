/*
 * Checks how attributes, link destinations and link definitions are written back as markup. Most
 * of the functions are called directly and depend only on their arguments. Inline attributes also
 * work with a TovelContext: the caller sets the delimiters that are open around them, and the
 * rendering counts the attribute blocks that clash in attr_hazards. The expected strings mainly
 * settle when a short form or a bare value is allowed and when quoting or escaping is needed.
 */
#include <gtest/gtest.h>

#include "render/tovel/attrs.h"
#include "render/tovel/context.h"
#include "render/tovel/definition_lines.h"
#include "render/tovel/links.h"

namespace tovel::render_tovel {
namespace {

// Passing {} for the id leaves it unset. An empty order is allowed too: the attributes are then
// written without any authored order to follow.
ast::Attrs make_attrs(std::optional<std::string> id, std::vector<std::string> classes,
                      std::map<std::string, std::string> keys, std::vector<ast::AttrSlot> order) {
  ast::Attrs attrs;
  if (id) attrs.id = *id;
  attrs.classes = std::move(classes);
  attrs.key_values = std::move(keys);
  attrs.order = std::move(order);
  return attrs;
}

TEST(TovelAttrs, BlocksFollowTheAuthoredOrder) {
  using S = ast::AttrSlot;
  struct Case {
    ast::Attrs attrs;
    std::string_view reserved;
    BracketQuoting brackets;
    std::string expected;
  };
  // An id takes the # form unless it contains a space or a character from the reserved string, as
  // "a>b" does when > is reserved. The language short form is kept for en-US but not for
  // en-verylongx, whose second part has nine letters. A pipe is quoted and escaped even with
  // bracket quoting off, while square brackets are left alone until it is on.
  const Case cases[] = {
      {make_attrs("a", {"b", "c d"}, {{"lang", "en"}, {"title", "x y"}},
                  {S::id(), S::class_(), S::key("lang"), S::key("title")}),
       "", BracketQuoting::Off, R"({#a .b class="c d" :en title="x y"})"},
      {make_attrs("1a", {}, {}, {}), "", BracketQuoting::Off, "{#1a}"},
      {make_attrs("a b", {}, {}, {}), "", BracketQuoting::Off, R"({id="a b"})"},
      {make_attrs("a>b", {}, {}, {}), ">", BracketQuoting::Off, R"({id="a>b"})"},
      {make_attrs("ab", {}, {}, {}), ">", BracketQuoting::Off, "{#ab}"},
      {make_attrs({}, {}, {{"hidden", ""}}, {}), "", BracketQuoting::Off, "{hidden}"},
      {make_attrs({}, {}, {{"lang", "en-US"}}, {}), "", BracketQuoting::Off, "{:en-US}"},
      {make_attrs({}, {}, {{"lang", "en-verylongx"}}, {}), "", BracketQuoting::Off,
       "{lang=en-verylongx}"},
      {make_attrs({}, {}, {{"k", "a[b]"}}, {}), "", BracketQuoting::Off, "{k=a[b]}"},
      {make_attrs({}, {}, {{"k", "a[b]"}}, {}), "", BracketQuoting::On, R"({k="a\[b\]"})"},
      {make_attrs({}, {}, {{"k", "a|b"}}, {}), "", BracketQuoting::Off, R"({k="a\|b"})"},
      // A key named twice in the order is written once; a key the order misses comes last.
      {make_attrs({}, {}, {{"a", "1"}, {"b", "2"}, {"z", "3"}},
                  {S::key("z"), S::key("b"), S::key("z")}),
       "", BracketQuoting::Off, "{z=3 b=2 a=1}"},
      // An id with no slot in a non-empty order is not written.
      {make_attrs("x", {}, {{"k", "v"}}, {S::key("k")}), "", BracketQuoting::Off, "{k=v}"},
      {make_attrs({}, {}, {}, {}), "", BracketQuoting::Off, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_attrs_with_markers(&c.attrs, c.reserved, c.brackets), c.expected)
        << c.expected;
  }
  // A null pointer gives the same empty string as attributes with nothing in them.
  EXPECT_EQ(render_attrs_with_markers(nullptr, "", BracketQuoting::Off), "");
}

TEST(TovelAttrs, InlineHazardsCountEnclosingDelimiters) {
  TovelContext context;
  context.open_delimiters = "/";
  ast::OptAttrs title = make_attrs({}, {}, {{"title", "a/b"}}, {});
  // The returned text is ignored because only the counter matters here. The slash in "a/b" matches
  // the open delimiter, while the second block has no slash, so the count stays at 1.
  render_inline_attrs(title, context);
  ast::OptAttrs plain = make_attrs("x", {}, {}, {});
  render_inline_attrs(plain, context);
  EXPECT_EQ(context.attr_hazards['/'], 1u);

  // The value "two words" has no equals sign, so the one that counts is the sign between key and
  // value: the whole written block is examined, not just the values.
  context.open_delimiters = "=";
  ast::OptAttrs quoted = make_attrs({}, {}, {{"k", "two words"}}, {});
  EXPECT_EQ(render_inline_attrs(quoted, context), R"({k="two words"})");
  EXPECT_EQ(context.attr_hazards['='], 1u);
}

TEST(TovelAttrs, IdentifierTests) {
  EXPECT_TRUE(is_attr_identifier("_a-1"));
  EXPECT_FALSE(is_attr_identifier("1a"));
  // Ids and classes may start with a digit where other names may not, which is why the table above
  // expects {#1a}.
  EXPECT_TRUE(is_explicit_id_or_class_identifier("1a"));
  EXPECT_FALSE(is_explicit_id_or_class_identifier("a.b"));
  EXPECT_FALSE(is_explicit_id_or_class_identifier(""));
  // The two bytes of the accented letter become one dash, not two.
  EXPECT_EQ(escape_attr_name_value("a.b\xC3\xA9"), "a-b-");
}

TEST(TovelLinks, Destinations) {
  // Parentheses stay bare only when they pair up in order, so both are escaped in ")(". Other
  // blanks are written as the hexadecimal code point, not as UTF-8 bytes: U+00A0 gives %A0 and
  // U+3000 gives %3000. The literal with \xA0 is split because the following b would otherwise be
  // read as part of the hex escape.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"b", "b"},
      {"a b", "a%20b"},
      {"f(x", "f\\(x"},
      {"f(x)", "f(x)"},
      {")(", "\\)\\("},
      {"a\\(b", "a\\\\\\(b"},
      {"a\tb", "a%09b"},
      {"a\xC2\xA0"
       "b",
       "a%A0b"},
      {"\xE3\x80\x80", "%3000"},
  };
  for (const auto& [destination, expected] : cases) {
    EXPECT_EQ(escape_destination(destination), expected) << destination;
  }
  // The caret is escaped only when the second argument is 0 and something other than a closing
  // bracket follows it.
  EXPECT_EQ(escape_note_reference_label("^x", 0), "\\^x");
  EXPECT_EQ(escape_note_reference_label("^x", 1), "^x");
  EXPECT_EQ(escape_note_reference_label("^]", 0), "^]");
  EXPECT_EQ(escape_note_reference_label("^", 0), "^");
}

TEST(TovelLinks, ReferenceTargets) {
  // The reference may carry more than the definition, such as class b and key z, but a different
  // title or a missing k=v does not match.
  LinkDefinitionTarget definition{"u", "t", make_attrs({}, {"a"}, {{"k", "v"}}, {})};
  EXPECT_TRUE(reference_target_matches(&definition, "u", "t",
                                       make_attrs({}, {"a", "b"}, {{"k", "v"}, {"z", "1"}}, {})));
  EXPECT_FALSE(
      reference_target_matches(&definition, "u", "other", make_attrs({}, {"a"}, {{"k", "v"}}, {})));
  EXPECT_FALSE(reference_target_matches(&definition, "u", "t", make_attrs({}, {"b", "a"}, {}, {})));
  EXPECT_FALSE(reference_target_matches(nullptr, "u", std::nullopt, {}));
}

TEST(TovelDefinitionLines, LinkReferenceDefinitions) {
  // The same object is changed step by step, so the label and later the href carry over into the
  // next expectation.
  ast::LinkReferenceDefinition definition;
  definition.label = "lab";
  definition.href = "f(x";
  EXPECT_EQ(render_link_reference_definition(definition), "[lab]: f\\(x");
  definition.href = "f(x)";
  EXPECT_EQ(render_link_reference_definition(definition), "[lab]: f(x)");
  definition.href = "a b";  // written as stored
  // Quotes inside the title are escaped, and the attributes come after it.
  definition.title = "say \"hi\"";
  definition.attrs = make_attrs({}, {"c"}, {}, {});
  EXPECT_EQ(render_link_reference_definition(definition), "[lab]: a b \"say \\\"hi\\\"\" {.c}");
}

}  // namespace
}  // namespace tovel::render_tovel
