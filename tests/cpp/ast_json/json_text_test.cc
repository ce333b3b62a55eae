/*
 * Checks the JSON text layer on its own: what a syntax fault is called and where it is placed, how
 * numbers and members are stored, and how a value is written back compactly. Faults go through
 * parse_value and are compared as complete messages; the other tests call parse_json_text and
 * inspect the JsonValue or pass it to write_compact_json. Members are held sorted by key, so the
 * written order can differ from the input order.
 */
#include "ast_json/json_text.h"

#include <gtest/gtest.h>

#include <string>

#include "ast_json/reader.h"

namespace tovel::ast_json::json_text_tests {
namespace {

// Returns the fault's message, or "parsed" when the text was accepted, which matches no expected
// message and so fails the caller's comparison. Along the way it checks that a syntax fault
// carries a source and no path, since no tree exists yet to point into.
std::string syntax_message(std::string_view text) {
  auto value = parse_value(text);
  if (value) return "parsed";
  EXPECT_EQ(value.error().kind(), AstJsonErrorKind::Syntax) << text;
  EXPECT_NE(value.error().source(), nullptr);
  EXPECT_FALSE(value.error().path().has_value());
  return value.error().message();
}

TEST(JsonText, EveryFaultHasItsDescriptionLineAndByteColumn) {
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"  \n ", "EOF while parsing a value at line 2 column 2"},
      {"[", "EOF while parsing a list at line 1 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 3"},
      {"[1,", "EOF while parsing a value at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 2"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 5"},
      {"{\"a\":1,", "EOF while parsing an object at line 1 column 8"},
      {"\"ab", "EOF while parsing a string at line 1 column 4"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 6"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 4"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul!", "expected ident at line 1 column 4"},
      {"[?]", "expected value at line 1 column 2"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 3"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 4"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2}", "key must be a string at line 1 column 8"},
      {"\"\\ud800x\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{}\n x", "trailing characters at line 2 column 2"},
      {"[] []", "trailing characters at line 1 column 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(syntax_message(c.text), c.message) << c.text;
}

TEST(JsonText, NumbersKeepTheirForm) {
  // The second number is 2^64-1 and still an integer; the third is one more and turns into a
  // float. Any exponent makes a float too, so 1e2 is not an integer even though it equals 100.
  auto value =
      parse_json_text("[0,18446744073709551615,18446744073709551616,-3,-0,1.5,1e2,2E-400]");
  ASSERT_TRUE(value.has_value());
  const auto& items = value->items;
  using Kind = JsonValue::Kind;
  EXPECT_EQ(items[0].kind, Kind::Unsigned);
  EXPECT_EQ(items[1].kind, Kind::Unsigned);
  EXPECT_EQ(items[1].unsigned_value, UINT64_MAX);
  EXPECT_EQ(items[2].kind, Kind::Float);  // too large for 64 bits
  EXPECT_EQ(items[3].kind, Kind::Negative);
  EXPECT_EQ(items[3].negative_value, -3);
  // Minus zero counts as negative because of its sign, not its value.
  EXPECT_EQ(items[4].kind, Kind::Negative);
  EXPECT_EQ(items[5].kind, Kind::Float);
  EXPECT_EQ(items[6].kind, Kind::Float);
  EXPECT_EQ(items[6].float_value, 100.0);
  // A number too small for a double quietly becomes 0, whereas one too large, such as 1e400, is a
  // syntax fault.
  EXPECT_EQ(items[7].kind, Kind::Float);  // underflows to zero
  EXPECT_EQ(items[7].float_value, 0.0);
}

TEST(JsonText, MembersAreSortedByKeyBytesAndTheLastRepeatWins) {
  auto value = parse_json_text(R"({"b":1,"a":2,"\u00e9":3,"b":4,"B":5})");
  ASSERT_TRUE(value.has_value());
  std::string keys;
  for (const JsonMember& member : value->members) keys += member.first + ",";
  EXPECT_EQ(keys, "B,a,b,\xC3\xA9,");
  EXPECT_EQ(value->find("b")->unsigned_value, 4u);
}

TEST(JsonText, EscapesDecodeToUtf8) {
  auto value = parse_json_text(R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->text, "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(JsonText, CompactWritingSortsMembersAndKeepsNumbersExact) {
  // The float 1e2 comes back as 100, while 2^64-1 is written from its integer form; through a
  // double it would lose its last digits.
  auto value =
      parse_json_text(R"({ "b" : [1, -2, 0.5, 1e2, 18446744073709551615], "a" : "x\u0001" })");
  ASSERT_TRUE(value.has_value());
  std::string out;
  write_compact_json(out, *value);
  EXPECT_EQ(out, R"({"a":"x\u0001","b":[1,-2,0.5,100,18446744073709551615]})");
}

TEST(JsonText, DeepValuesParseAndDieWithoutRecursion) {
  // The parser itself has no nesting limit; destruction and writing use explicit stacks.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // Calls parse_json_text because parse_value refuses text this deep. The value also dies at the
  // end of this test, so a recursive destructor would overflow the stack here.
  auto value = parse_json_text(deep);
  ASSERT_TRUE(value.has_value());
  std::string out;
  write_compact_json(out, *value);
  EXPECT_EQ(out, deep);
}

}  // namespace
}  // namespace tovel::ast_json::json_text_tests
