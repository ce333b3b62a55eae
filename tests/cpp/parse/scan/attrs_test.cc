/*
 * Checks the grammar of attribute blocks such as "{#a .b k=v}". Some tests pass the text between
 * the braces straight to the grammar; others read a block at a position in a longer text, where
 * its end must be found first. Both routes yield the id, classes, key values and the order of
 * their slots, or nothing when the block is refused. The strict flag decides whether line breaks
 * outside quotes may separate entries.
 */
#include "parse/scan/attrs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovel::parse::attrs_tests {
namespace {

using ast::AttrSlot;

std::optional<ast::Attrs> parse(std::string_view inside, bool strict = false) {
  return parse_attrs_with(inside, strict);
}

TEST(ParseAttrs, InvalidBlocks) {
  // Refused in both modes. Among the less obvious ones, a no-break space alone is not content, an
  // escaped quote leaves its value open, a tab outside quotes does not separate, and text may not
  // follow a closing quote directly.
  const char* const cases[] = {
      "", " ", "\u00A0", "\u3000 ",
      "#-a", "#a.b", ".", "#", "#a=b",
      ":abcdefghi", ":en--US", ":en-", ":-en", ":e_n",
      "k=", "=v", "1k=v", "k='a'b", "_k", "k='a", "k=\"a\\\"",
      "k=a|b", "k=a\\b", "k=a}b", "a\\b", "'k'=v", "k ='v'", "k='v' 'w'",
      "a\tb", "sent.ence", "-a", "é",
  };
  for (const char* inside : cases) {
    EXPECT_FALSE(parse(inside).has_value()) << "{" << inside << "}";
    EXPECT_FALSE(parse(inside, true).has_value()) << "{" << inside << "} strict";
  }
}

TEST(ParseAttrs, IdsClassesAndSlotOrder) {
  std::optional<ast::Attrs> attrs = parse(".x #y k=1 .z k=2");
  ASSERT_TRUE(attrs.has_value());
  EXPECT_EQ(*attrs->id, "y");
  EXPECT_EQ(attrs->classes, (std::vector<std::string>{"x", "z"}));
  EXPECT_EQ(attrs->key_values.at("k"), "2");
  // A slot is placed where its kind or key first appears. The later ".z" and "k=2" add a class and
  // replace a value, but leave the order as class, id, key.
  EXPECT_EQ(attrs->order,
            (std::vector<AttrSlot>{AttrSlot::class_(), AttrSlot::id(), AttrSlot::key("k")}));

  attrs = parse("#a .x #b");
  EXPECT_EQ(*attrs->id, "b");
  EXPECT_EQ(attrs->order, (std::vector<AttrSlot>{AttrSlot::id(), AttrSlot::class_()}));

  attrs = parse(".a .a");
  EXPECT_EQ(attrs->classes, (std::vector<std::string>{"a", "a"}));
  // Repeated classes are kept as written, yet they share a single slot.
  EXPECT_EQ(attrs->order.size(), 1u);

  EXPECT_EQ(*parse("#1st")->id, "1st");
  // Keys "id" and "class" set the id and add a class; their values are not checked as names.
  attrs = parse("id='not an id' class='a b' class");
  EXPECT_EQ(*attrs->id, "not an id");
  EXPECT_EQ(attrs->classes, (std::vector<std::string>{"a b", ""}));
  EXPECT_TRUE(attrs->key_values.empty());
  EXPECT_EQ(*parse("id")->id, "");
  // A bare word becomes a key with an empty value, except that "id" and "class" go to their own
  // fields as above.
  EXPECT_EQ(parse("hidden")->key_values.at("hidden"), "");
}

TEST(ParseAttrs, LanguageShorthand) {
  EXPECT_EQ(parse(":en-US")->key_values.at("lang"), "en-US");
  EXPECT_EQ(parse(":")->key_values.at("lang"), "");
  // The shorthand writes the same "lang" key as the long form, so the later entry wins and the
  // slot is not repeated.
  const std::optional<ast::Attrs> attrs = parse("lang=de :fr");
  EXPECT_EQ(attrs->key_values.at("lang"), "fr");
  EXPECT_EQ(attrs->order, std::vector<AttrSlot>{AttrSlot::key("lang")});
}

TEST(ParseAttrs, Values) {
  struct Case {
    std::string inside;
    std::string value;  // of key "k"
  };
  // The first "=" ends the key and later ones belong to the value. A key may start with an
  // underscore when it has a value, although the bare word "_k" is refused.
  const Case cases[] = {
      {"k=a=b", "a=b"},
      {R"(k="say \"hi\"")", "say \"hi\""},
      {R"(k='it\'s')", "it's"},
      {R"(k='a\qb')", "a\\qb"},  // only punctuation is unescaped
      {"k='a}b'", "a}b"},
      {"k='tab\there'", "tab\there"},  // a tab inside quotes is content
      {"k=''", ""},
      {"k=a{b", "a{b"},
      {"_k=v k=x", "x"},
  };
  for (const Case& c : cases) {
    const std::optional<ast::Attrs> attrs = parse(c.inside);
    ASSERT_TRUE(attrs.has_value()) << c.inside;
    EXPECT_EQ(attrs->key_values.at("k"), c.value) << c.inside;
  }
}

TEST(ParseAttrs, LineBreaksSeparateOnlyWhenNotStrict) {
  // A carriage return and a line feed both separate here, giving three bare keys; a tab does so in
  // neither mode.
  const std::optional<ast::Attrs> loose = parse("a\rb\nc");
  ASSERT_TRUE(loose.has_value());
  EXPECT_EQ(loose->key_values.size(), 3u);
  EXPECT_FALSE(parse("a\rb", true).has_value());
  EXPECT_TRUE(parse("k='x\ny'", true).has_value());  // inside quotes a line feed is content
  EXPECT_FALSE(parse("a\tb", false).has_value());
}

TEST(ParseAttrs, ReadAttrsAt) {
  const std::string_view text = "x {.a} y";
  auto read = read_attrs_at_with(text, 2, text.rfind('}'), true);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->first.classes, std::vector<std::string>{"a"});
  // The second part of the result is the position just past the closing brace, not a length: the
  // block starts at 2 and takes 4 bytes, which gives 6.
  EXPECT_EQ(read->second, 6u);

  EXPECT_FALSE(read_attrs_at_with("{.a", 0, std::nullopt, true));
  EXPECT_FALSE(read_attrs_at_with("{.a\n}", 0, 4, false));
  EXPECT_FALSE(read_attrs_at_with("{.a} {.b}", 5, 3, true));  // no "}" at or after the block
  EXPECT_FALSE(read_attrs_at_with("x{.a}", 0, 4, true));
  EXPECT_FALSE(read_attrs_at_with("{", 0, 0, true));

  // A "}" inside a quoted value does not end the block; an escaped one neither.
  const std::string_view quoted = "{title='a}b' .c} rest";
  read = read_attrs_at_with(quoted, 0, quoted.rfind('}'), true);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->first.key_values.at("title"), "a}b");
  // The brace inside the quotes is at 9 and the closing one at 15, so reading ends at 16.
  EXPECT_EQ(read->second, 16u);

  // The first "}" ends the block even inside what would be a longer text.
  const std::string_view braces = "{k=a{b} tail}";
  // The position of the last "}" is a limit for the search and not the block's end: here it is 12,
  // while the block already closes at 6.
  read = read_attrs_at_with(braces, 0, braces.rfind('}'), true);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->first.key_values.at("k"), "a{b");
  EXPECT_EQ(read->second, 7u);
}

TEST(ParseAttrs, QuickRefusalsAgreeWithTheGrammar) {
  // Each of these is refused before the full scan; the grammar refuses the inside too.
  const char* const blocks[] = {"{ }", "{k= }", "{k=}", "{#}", "{.-a}", "{a/b}", "{-a}",
                                "{a {b}", "{{a}", "{k", "{a b"};
  for (std::string_view block : blocks) {
    EXPECT_FALSE(read_attrs_at_with(block, 0, block.rfind('}'), false)) << block;
    // Blocks without a closing brace have no inside to hand to the grammar. For them rfind yields
    // npos, which arrives as a very large position and not as an empty optional.
    if (block.back() == '}') {
      EXPECT_FALSE(parse_attrs_with(block.substr(1, block.size() - 2), false)) << block;
    }
  }
  // And blocks that need the full scan still parse.
  const char* const valid[] = {"{k='v'}", "{:en}", "{k=v}", "{#a .b c}", "{ .a }",
                               "{k=\"}\"}"};
  for (std::string_view block : valid) {
    EXPECT_TRUE(read_attrs_at_with(block, 0, block.rfind('}'), false)) << block;
  }
}

TEST(ParseAttrs, OpenQuoteAtEnd) {
  EXPECT_EQ(open_quote_at_end("k='abc"), '\'');
  // The escaped quote does not close the value but the last one does, so nothing is left open. In
  // the next case the single quote is plain content of the double-quoted value.
  EXPECT_EQ(open_quote_at_end(R"(k='a\'b')"), std::nullopt);
  EXPECT_EQ(open_quote_at_end("k=\"a 'b"), '"');
  EXPECT_EQ(open_quote_at_end("k=v\\"), std::nullopt);
}

TEST(ParseAttrs, CssIdentifiers) {
  EXPECT_TRUE(is_css_identifier("a-b_c"));
  EXPECT_TRUE(is_css_identifier("_x"));
  // A leading digit passes, in line with "#1st" being a valid id above, while a leading hyphen and
  // a non-ASCII letter do not.
  EXPECT_TRUE(is_css_identifier("9"));
  EXPECT_FALSE(is_css_identifier(""));
  EXPECT_FALSE(is_css_identifier("-a"));
  EXPECT_FALSE(is_css_identifier("caf\u00E9"));
}

}  // namespace
}  // namespace tovel::parse::attrs_tests
