/*
 * Checks the translation between a table's row groups (head, bodies, foot) and the attribute keys
 * that describe them. row_groups reads the keys against a row count and gives either a full
 * grouping or nothing, and add_row_groups writes the keys for a grouping. The tables of cases feed
 * both through attrs_of and groups_of, and the writing tests send the written keys back through
 * the reader. That round trip is why a change to either side has to be matched in the other.
 */
#include "model/table_source_metadata.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/ast.h"

namespace tovel::table_source_metadata::table_source_metadata_tests {
namespace {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// Attributes as an author writes them: each key with its slot in the order.
ast::Attrs attrs_of(const KeyValues& pairs) {
  // Both the map and the order list are filled because the tests compare whole attribute sets.
  // Keys must be distinct: a repeated one would overwrite its value yet get a second slot.
  ast::Attrs attrs;
  for (const auto& [key, value] : pairs) {
    attrs.key_values[key] = value;
    attrs.order.push_back(ast::AttrSlot::key(key));
  }
  return attrs;
}

// Shorthand for one body. rows leaves out the header rows, so {1, 2} takes three rows of the
// table.
struct Body {
  uint64_t head_rows;
  uint64_t rows;
  // No value and 0 are different: the first means the key gave nothing for this body, the second
  // that it said zero.
  std::optional<uint64_t> columns = std::nullopt;
};

// Does no checking of sums, so a test can build groups that fit no table. The attribute set of
// each body stays empty.
ast::TableRowGroups groups_of(uint64_t head, std::vector<Body> bodies, uint64_t foot) {
  ast::TableRowGroups groups;
  groups.head_rows = head;
  groups.foot_rows = foot;
  for (const Body& body : bodies) {
    groups.bodies.push_back(ast::TableBodyGroup{body.head_rows, body.rows, body.columns, {}});
  }
  return groups;
}

TEST(RowGroups, ReadsTheFiveKeys) {
  struct Case {
    const char* name;
    KeyValues keys;
    uint64_t rows;
    std::optional<ast::TableRowGroups> expected;
  };
  // Without body-rows, whatever lies between head and foot becomes one body: a head of 1 in 3 rows
  // leaves {0, 2}, and a remainder of zero leaves no body. Attributes with none of the five keys
  // give no groups at all, which is not the same as a head of 0.
  const Case cases[] = {
      {"no keys", {}, 3, std::nullopt},
      {"only other keys", {{"widths", "50,50"}, {"header", ""}}, 3, std::nullopt},
      {"a head", {{"header-rows", "1"}}, 3, groups_of(1, {{0, 2}}, 0)},
      {"a bare head key means one row", {{"header-rows", ""}}, 3, groups_of(1, {{0, 2}}, 0)},
      {"a blank head value means one row", {{"header-rows", " \t"}}, 3, groups_of(1, {{0, 2}}, 0)},
      {"counts are trimmed", {{"header-rows", "\u00A02 "}}, 3, groups_of(2, {{0, 1}}, 0)},
      {"leading zeros", {{"header-rows", "002"}}, 3, groups_of(2, {{0, 1}}, 0)},
      {"a head of every row", {{"header-rows", "3"}}, 3, groups_of(3, {}, 0)},
      {"a zero head", {{"header-rows", "0"}}, 3, groups_of(0, {{0, 3}}, 0)},
      {"a zero head of no rows", {{"header-rows", "0"}}, 0, groups_of(0, {}, 0)},
      {"a foot", {{"footer-rows", "1"}}, 3, groups_of(0, {{0, 2}}, 1)},
      {"a bare foot key", {{"footer-rows", ""}}, 3, groups_of(0, {{0, 2}}, 1)},
      {"head and foot", {{"header-rows", "1"}, {"footer-rows", "2"}}, 3, groups_of(1, {}, 2)},
      {"two bodies", {{"body-rows", "1,2"}}, 3, groups_of(0, {{0, 1}, {0, 2}}, 0)},
      {"a body of no rows", {{"body-rows", "0,3"}}, 3, groups_of(0, {{0, 0}, {0, 3}}, 0)},
      {"body header rows",
       {{"body-rows", "2"}, {"body-header-rows", "1"}},
       3,
       groups_of(0, {{1, 2}}, 0)},
      {"body header columns with an empty item",
       {{"body-rows", "1,1"}, {"body-header-cols", ",1"}},
       2,
       groups_of(0, {{0, 1}, {0, 1, 1}}, 0)},
      {"a blank header columns item is none",
       {{"body-rows", "1,1"}, {"body-header-cols", "2, "}},
       2,
       groups_of(0, {{0, 1, 2}, {0, 1}}, 0)},
      {"a blank header columns value is one empty item",
       {{"body-rows", "2"}, {"body-header-cols", " "}},
       2,
       groups_of(0, {{0, 2}}, 0)},
      {"zero header columns are kept",
       {{"body-rows", "2"}, {"body-header-cols", "0"}},
       2,
       groups_of(0, {{0, 2, 0}}, 0)},
      {"a blank body list when head and foot take every row",
       {{"header-rows", "2"}, {"body-rows", ""}},
       2,
       groups_of(2, {}, 0)},
      {"all five keys",
       {{"header-rows", "1"},
        {"footer-rows", "1"},
        {"body-rows", "1, 2"},
        {"body-header-rows", "0,1"},
        {"body-header-cols", "2,"}},
       6,
       groups_of(1, {{0, 1, 2}, {1, 2}}, 1)},
      {"the largest count", {{"header-rows", "9007199254740991"}}, 9007199254740991,
       groups_of(9007199254740991, {}, 0)},
  };
  // The case with all five keys adds up as 1 for the head, 0 + 1 and 1 + 2 for the bodies and 1
  // for the foot, which is exactly 6. List items pair with bodies by position, so "2," gives the
  // first body two header columns and the second none.
  for (const Case& c : cases) {
    EXPECT_EQ(row_groups(attrs_of(c.keys), c.rows), c.expected) << c.name;
  }
}

TEST(RowGroups, RefusesMalformedOrUncoveredValues) {
  struct Case {
    const char* name;
    KeyValues keys;
    uint64_t rows;
  };
  // One bad value refuses the whole grouping, even beside a good key. The sections must cover the
  // table exactly: "1,1" leaves one of 3 rows over, and 2 body rows with 1 header row need 3 where
  // the table has 2. The 2^53 case has rows to spare, so it is the size of the number itself that
  // is refused. Per-body lists need one item for each body, and only header columns may leave an
  // item empty.
  const Case cases[] = {
      {"a head longer than the table", {{"header-rows", "4"}}, 3},
      {"a bare head of an empty table", {{"header-rows", ""}}, 0},
      {"a negative head", {{"header-rows", "-1"}}, 3},
      {"a decimal head", {{"header-rows", "1.0"}}, 3},
      {"a signed head", {{"header-rows", "+1"}}, 3},
      {"a space inside", {{"header-rows", "1 1"}}, 20},
      {"a word", {{"footer-rows", "one"}}, 3},
      {"a non-ASCII digit", {{"header-rows", "\u0661"}}, 3},
      {"2^53", {{"header-rows", "9007199254740992"}}, std::numeric_limits<uint64_t>::max()},
      {"beyond 64 bits", {{"header-rows", "184467440737095516170"}}, 3},
      {"a foot beyond the head", {{"header-rows", "2"}, {"footer-rows", "2"}}, 3},
      {"a malformed foot beside a good head", {{"header-rows", "1"}, {"footer-rows", "x"}}, 3},
      {"rows left over", {{"body-rows", "1,1"}}, 3},
      {"bodies longer than the table", {{"body-rows", "2,2"}}, 3},
      {"a blank body list leaves rows over", {{"body-rows", ""}}, 1},
      {"an empty body item", {{"body-rows", "1,,2"}}, 3},
      {"a trailing comma", {{"body-rows", "3,"}}, 3},
      {"a malformed body item", {{"body-rows", "1,x"}}, 3},
      {"body header rows need their rows", {{"body-rows", "2"}, {"body-header-rows", "1"}}, 2},
      {"body header rows exceed what is left",
       {{"header-rows", "2"}, {"body-rows", "0"}, {"body-header-rows", "2"}},
       3},
      {"body header rows without body rows", {{"body-header-rows", "1"}}, 3},
      {"body header columns without body rows", {{"body-header-cols", "1"}}, 3},
      {"too few body header rows", {{"body-rows", "1,1"}, {"body-header-rows", "0"}}, 2},
      {"too many body header columns", {{"body-rows", "1,1"}, {"body-header-cols", "1,2,3"}}, 2},
      {"an empty body header rows item", {{"body-rows", "1,1"}, {"body-header-rows", "0,"}}, 2},
      {"a blank body header rows value", {{"body-rows", "1"}, {"body-header-rows", ""}}, 1},
      {"a malformed body header column", {{"body-rows", "1"}, {"body-header-cols", "-1"}}, 1},
      {"a blank body list with per-body keys",
       {{"header-rows", "1"}, {"body-rows", ""}, {"body-header-rows", ""}},
       1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(row_groups(attrs_of(c.keys), c.rows), std::nullopt) << c.name;
  }
}

TEST(AddRowGroups, WritesKeysThatReadBack) {
  struct Case {
    ast::TableRowGroups groups;
    KeyValues written;  // in the order they are added
  };
  // Only keys that are needed get written. A single plain body is implied, but with no head or
  // foot some key must still appear, hence "header-rows" of 0. Several bodies, header rows or
  // columns, an empty body or no body at all need body-rows. In the fifth case the first body has
  // no header columns, so its item is empty and the list reads ",3".
  const Case cases[] = {
      {groups_of(0, {{0, 5}}, 0), {{"header-rows", "0"}}},
      {groups_of(1, {{0, 3}}, 0), {{"header-rows", "1"}}},
      {groups_of(0, {{0, 3}}, 2), {{"footer-rows", "2"}}},
      {groups_of(1, {{0, 1}, {0, 2}}, 1),
       {{"header-rows", "1"}, {"footer-rows", "1"}, {"body-rows", "1,2"}}},
      {groups_of(0, {{1, 2}, {0, 1, 3}}, 0),
       {{"body-rows", "2,1"}, {"body-header-rows", "1,0"}, {"body-header-cols", ",3"}}},
      {groups_of(0, {{0, 4, 0}}, 0), {{"body-rows", "4"}, {"body-header-cols", "0"}}},
      {groups_of(0, {{2, 4}}, 0), {{"body-rows", "4"}, {"body-header-rows", "2"}}},
      {groups_of(0, {{0, 0}}, 0), {{"body-rows", "0"}}},
      {groups_of(2, {}, 0), {{"header-rows", "2"}, {"body-rows", ""}}},
      {groups_of(0, {}, 0), {{"body-rows", ""}}},
  };
  for (const Case& c : cases) {
    ast::Attrs attrs;
    add_row_groups(attrs, c.groups);
    EXPECT_EQ(attrs, attrs_of(c.written)) << c.written.front().first;

    // The reader accepts only exact coverage, so the row count is summed from the groups, with
    // header rows of bodies added to their other rows.
    uint64_t total = c.groups.head_rows + c.groups.foot_rows;
    for (const auto& body : c.groups.bodies) total += body.head_rows + body.body_rows;
    EXPECT_EQ(row_groups(attrs, total), c.groups) << c.written.front().first;

    // Once written, the keys describe the groups: a second call adds nothing.
    const ast::Attrs before = attrs;
    add_row_groups(attrs, c.groups);
    EXPECT_EQ(attrs, before);
  }
}

TEST(AddRowGroups, WritesNothingWhenTheKeysAlreadyDescribeTheGroups) {
  const ast::Attrs zero_head = attrs_of({{"header-rows", "0"}});
  ast::Attrs attrs = zero_head;
  // The head of 0 already reads back as one body of 5 rows, so there is nothing to add.
  add_row_groups(attrs, groups_of(0, {{0, 5}}, 0));
  EXPECT_EQ(attrs, zero_head);

  // Spelled differently from what would be written, but read back the same.
  const ast::Attrs spelled = attrs_of({{"header-rows", ""}, {"body-rows", " 02"}});
  attrs = spelled;
  add_row_groups(attrs, groups_of(1, {{0, 2}}, 0));
  EXPECT_EQ(attrs, spelled);

  // Attribute sets of the sections do not take part in the comparison.
  ast::TableRowGroups with_attrs = groups_of(1, {{0, 2}, {0, 1}}, 0);
  ast::Attrs head;
  head.id = std::string("head");
  with_attrs.head_attrs = head;
  ast::Attrs second;
  second.classes = {"second"};
  // None of the five keys can express an id or a class. Counting these sets as a difference would
  // make groups that carry them look undescribed.
  with_attrs.bodies[1].attrs = second;
  const ast::Attrs described = attrs_of({{"header-rows", "1"}, {"body-rows", "2,1"}});
  attrs = described;
  add_row_groups(attrs, with_attrs);
  EXPECT_EQ(attrs, described);
}

TEST(AddRowGroups, NeverChangesAPresentKey) {
  ast::Attrs attrs = attrs_of({{"header-rows", "5"}});
  attrs.id = std::string("t");
  attrs.classes = {"wide"};
  // attrs_of makes slots for keys only, so the id and class slots are put in by hand, ahead of the
  // key. The order checked below then shows that new keys go at the end.
  attrs.order.insert(attrs.order.begin(), {ast::AttrSlot::id(), ast::AttrSlot::class_()});
  // The groups ask for a head of 1, but the 5 stays and only the missing keys are added. A caller
  // that wants the new count has to remove the old key first.
  add_row_groups(attrs, groups_of(1, {{0, 1}, {0, 2}}, 1));
  EXPECT_EQ(attrs.key_values.at("header-rows"), "5");
  EXPECT_EQ(attrs.key_values.at("footer-rows"), "1");
  EXPECT_EQ(attrs.key_values.at("body-rows"), "1,2");
  const std::vector<ast::AttrSlot> order = {
      ast::AttrSlot::id(), ast::AttrSlot::class_(), ast::AttrSlot::key("header-rows"),
      ast::AttrSlot::key("footer-rows"), ast::AttrSlot::key("body-rows")};
  EXPECT_EQ(attrs.order, order);
}

TEST(AddRowGroups, CountsThatOverflowStillWriteKeys) {
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  ast::Attrs attrs;
  // The sum max + 1 + 1 wraps around to 1, so it cannot serve as a row total, and the keys must
  // come out regardless. This head is also above the largest count the reader accepts, so unlike
  // the cases above it is not read back.
  add_row_groups(attrs, groups_of(max, {{0, 1}}, 1));
  EXPECT_EQ(attrs, attrs_of({{"header-rows", "18446744073709551615"}, {"footer-rows", "1"}}));
}

}  // namespace
}  // namespace tovel::table_source_metadata::table_source_metadata_tests
