/*
 * Checks the small writers that append pieces of JSON, such as strings, numbers, attributes,
 * positions and payloads, to a caller's std::string. The tests run one or more writers over an
 * output string and compare the whole text with a literal, so member order, commas and escapes are
 * all fixed by the expectation. Because the writers append, a test starts from a fresh string,
 * clears it, or lets several results run together into one expected text. The field writers go
 * through a Writer bound to the string and continue an object that is already open.
 */
#include "ast_json/values.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "ast_json_test_support.h"

namespace tovel::ast_json::values_tests {
namespace {

using namespace std::string_literals;
using testing::is_json;

TEST(AstJsonStrings, EscapesOnlyQuotesBackslashesAndControls) {
  struct Case {
    std::string text;
    std::string json;
  };
  // Texts holding a NUL need the s suffix: built from a plain literal, std::string would stop at
  // the first zero byte and the case would test a shorter text.
  const Case cases[] = {
      {"", "\"\""},
      {"a\tb", "\"a\\tb\""},
      {"\0"s, "\"\\u0000\""},
      {"\x1f", "\"\\u001f\""},
      {"\x1b[0m", "\"\\u001b[0m\""},
      {"\b\f\n\r", "\"\\b\\f\\n\\r\""},
      {"say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
      // Slash, DEL, U+2028 and U+2029 and other non-ASCII text stay as they are.
      {"a/b\x7f\u2028\u2029\u00e9\U0001F600", "\"a/b\x7f\u2028\u2029\u00e9\U0001F600\""},
      {"x\0y\x01z"s, "\"x\\u0000y\\u0001z\""},
  };
  for (const Case& c : cases) {
    std::string out;
    write_string(out, c.text);
    EXPECT_EQ(out, c.json) << c.text;
    // Parsing the result as well guards against an expected literal that is itself not valid JSON.
    EXPECT_TRUE(is_json(out)) << out;
  }
}

TEST(AstJsonNumbers, DecimalWithoutSignOrPadding) {
  std::string out;
  write_usize(out, 0);
  out += ' ';
  write_usize(out, 42);
  out += ' ';
  // The largest 64-bit value has 20 digits, so this also covers the longest text the function can
  // have to produce.
  write_usize(out, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(out, "0 42 18446744073709551615");
}

TEST(AstJsonStrings, CharacterStringsAndArrays) {
  std::string out;
  write_char_string(out, U'*');
  write_char_string(out, U'"');
  write_char_string(out, U'\u00e9');
  write_char_string(out, U'\U0001F600');
  // A lone surrogate cannot be spelled as a character literal, hence the cast. It comes out as
  // U+FFFD, the last string in the expected text.
  write_char_string(out, static_cast<char32_t>(0xD800));  // no scalar value
  EXPECT_EQ(out, "\"*\"\"\\\"\"\"\u00e9\"\"\U0001F600\"\"\uFFFD\"");

  out.clear();
  // An empty list still writes its brackets. The next call appends right behind it, which gives
  // "[]" followed by the two-element array.
  write_string_array(out, {});
  write_string_array(out, {"a", "b\"c"});
  EXPECT_EQ(out, "[][\"a\",\"b\\\"c\"]");
}

TEST(AstJsonAttrs, MembersInTheirOrder) {
  struct Case {
    const char* name;
    ast::Attrs attrs;
    std::string json;
  };
  std::vector<Case> cases;
  cases.push_back({"nothing set", {}, "{}"});
  {
    ast::Attrs attrs;
    // An id that is set but empty differs from an unset one: it writes "id":"", while the case
    // above writes no member at all.
    attrs.id = "";
    cases.push_back({"empty id", attrs, "{\"id\":\"\"}"});
  }
  {
    ast::Attrs attrs;
    attrs.id = "x";
    attrs.classes = {"note"};
    cases.push_back({"id and class, empty order", attrs, "{\"id\":\"x\",\"classes\":[\"note\"]}"});
  }
  {
    // Keys the author wrote come first in the order written (repeats once), then the rest in
    // key order; "order" repeats every slot.
    ast::Attrs attrs;
    attrs.key_values = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
    attrs.order = {ast::AttrSlot::key("b"), ast::AttrSlot::key("a"), ast::AttrSlot::key("b")};
    cases.push_back({"repeated keys", attrs,
                     "{\"keyValues\":{\"b\":\"2\",\"a\":\"1\",\"c\":\"3\"},"
                     "\"order\":[\"b\",\"a\",\"b\"]}"});
  }
  {
    ast::Attrs attrs;
    attrs.id = "i";
    attrs.classes = {"one", "two"};
    attrs.key_values = {{"k", "v\"q"}, {"z\n", "w"}};
    // "gone" has no value in the map, so it shows up in "order" but not in "keyValues". "k" has a
    // value but no slot, so it follows "z\n" although it sorts before it.
    attrs.order = {ast::AttrSlot::class_(), ast::AttrSlot::key("gone"), ast::AttrSlot::id(),
                   ast::AttrSlot::key("z\n"), ast::AttrSlot::class_()};
    cases.push_back({"all parts, a slot whose key the map lacks", attrs,
                     "{\"id\":\"i\",\"classes\":[\"one\",\"two\"],"
                     "\"keyValues\":{\"z\\n\":\"w\",\"k\":\"v\\\"q\"},"
                     "\"order\":[\".class\",\"gone\",\"#id\",\"z\\n\",\".class\"]}"});
  }
  for (const Case& c : cases) {
    std::string out;
    write_attrs(out, c.attrs);
    EXPECT_EQ(out, c.json) << c.name;
  }
}

TEST(AstJsonAttrs, ManyKeysKeepTheirOrderWithoutRepeats) {
  // Enough keys to leave the small linear search; every key written once.
  ast::Attrs attrs;
  std::string expected_values = "{";
  std::string expected_order = "[";
  // The condition tests i before lowering it, so the body sees 39 down to 0. Keys are therefore
  // listed as k39, k38 and so on, which is not their sorted order.
  for (int i = 40; i-- > 0;) {
    const std::string key = "k" + std::to_string(i);
    attrs.key_values[key] = std::to_string(i);
    attrs.order.push_back(ast::AttrSlot::key(key));
    attrs.order.push_back(ast::AttrSlot::key(key));
    // 39 is the first value the body sees, so only the first member goes without a leading comma.
    if (i != 39) expected_values += ',';
    expected_values += "\"" + key + "\":\"" + std::to_string(i) + "\"";
    if (i != 39) expected_order += ',';
    expected_order += "\"" + key + "\",\"" + key + "\"";
  }
  // This key has no slot in the order list, so it is written after all forty listed ones and is
  // missing from "order".
  attrs.key_values["unlisted"] = "u";
  expected_values += ",\"unlisted\":\"u\"}";
  expected_order += "]";
  std::string out;
  write_attrs(out, attrs);
  EXPECT_EQ(out, "{\"keyValues\":" + expected_values + ",\"order\":" + expected_order + "}");
}

TEST(AstJsonMembers, PositionAndPayload) {
  std::string out;
  // Six different numbers make any swapped pair of fields visible. The arguments run in the order
  // of the JSON members: lines, then columns, then offsets.
  write_pos(out, testing::pos(1, 2, 3, 4, 5, 6));
  EXPECT_EQ(out,
            "{\"startLine\":1,\"endLine\":2,\"startColumn\":3,\"endColumn\":4,"
            "\"startOffset\":5,\"endOffset\":6}");
  out.clear();
  write_pos(out, testing::pos(1, 1, 1, 1, 0, 0, "inc/a \"b\".tov"));
  EXPECT_EQ(out,
            "{\"startLine\":1,\"endLine\":1,\"startColumn\":1,\"endColumn\":1,"
            "\"startOffset\":0,\"endOffset\":0,\"file\":\"inc/a \\\"b\\\".tov\"}");

  // Members after "type" start with a comma; absent members write nothing.
  out = "{\"type\":\"x\"";
  // The writer works on out itself, so the text opened above is continued in place and the closing
  // brace can be appended directly below.
  Writer writer(out);
  write_payload_field(writer, std::nullopt);
  write_attrs_field(writer, std::nullopt);
  write_pos_field(writer, std::nullopt);
  ast::ExtensionPayload payload;
  // With no value set, the payload object holds the format alone; the second write of the same
  // payload adds "value".
  payload.format = "json";
  write_payload_field(writer, payload);
  payload.value = "{\"n\":[1,2]}";  // JSON text, copied as it is
  write_payload_field(writer, payload);
  out += '}';
  EXPECT_EQ(out,
            "{\"type\":\"x\",\"payload\":{\"format\":\"json\"},"
            "\"payload\":{\"format\":\"json\",\"value\":{\"n\":[1,2]}}}");
}

}  // namespace
}  // namespace tovel::ast_json::values_tests
