// The canonical writer's small spelling pieces: quoted runs, names, attribute entries and image
// alternative text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/tovel/alt_escape.h"
#include "render/tovel/attr_pieces.h"
#include "render/tovel/text_escape.h"

namespace tovel::render_tovel {
namespace {

TEST(TovelTextEscape, QuotedRunsAndNames) {
  // Both the backslash before the quote and the quote itself get a backslash. In the next case the
  // backslash stands before a letter, where it escapes nothing, and stays single.
  EXPECT_EQ(escape_quoted_run("a\\\"b", "\""), "a\\\\\\\"b");
  EXPECT_EQ(escape_quoted_run("a\\nb", "\""), "a\\nb");
  // A single backslash at the end would escape the closing quote written after it, so it is
  // doubled.
  EXPECT_EQ(escape_quoted_run("end\\", "\""), "end\\\\");
  EXPECT_EQ(escape_quoted_run("x|y{z}", "\"|{}"), "x\\|y\\{z\\}");
  // A multi-byte special character is matched whole.
  EXPECT_EQ(escape_quoted_run("a\u00A7b", "\u00A7"), "a\\\u00A7b");

  // Characters a format name cannot hold are dropped, and when none is left the name becomes text,
  // since an empty name could not be written.
  EXPECT_EQ(escape_format("=html5!"), "html5");
  EXPECT_EQ(escape_format("!!!"), "text");
  EXPECT_EQ(escape_format("x-y_z"), "x-y_z");
  // Leading digits go until a character that may start a key: 1st-key gives st-key. A key with
  // nothing left becomes x.
  EXPECT_EQ(escape_attr_key("1st-key"), "st-key");
  EXPECT_EQ(escape_attr_key("123"), "x");
  EXPECT_EQ(escape_attr_key("_a.b"), "_ab");
  // A leading line feed already parts the content from its delimiter, so no blank is added.
  EXPECT_EQ(pad_delimited("\nx"), "\nx");
  EXPECT_EQ(pad_delimited("x"), " x");
}

// Joins the entries with single blanks in the fixed order id, classes, keys. The order field of
// the attributes is not read here, so these cases check spelling and not sequence.
std::string entries_of(const ast::Attrs& attrs, const AttrMarkers& markers) {
  std::vector<std::string> entries;
  append_id_entry(attrs, markers, entries);
  append_class_entries(attrs, markers, entries);
  for (const auto& [key, value] : attrs.key_values) append_key_entry(attrs, key, markers, entries);
  std::string out;
  for (const std::string& entry : entries) out += (out.empty() ? "" : " ") + entry;
  return out;
}

TEST(TovelAttrPieces, EntrySpellings) {
  const AttrMarkers plain;
  const AttrMarkers reserved{.reserved = ">"};
  const AttrMarkers bracketed{.brackets = BracketQuoting::On};
  struct Case {
    ast::Attrs attrs;
    // Points at one of the marker sets declared above, which must outlive the table.
    const AttrMarkers* markers;
    std::string expected;
  };
  auto with_id = [](std::string id) {
    ast::Attrs a;
    a.id = std::move(id);
    return a;
  };
  auto with_class = [](std::string name) { return ast::Attrs{.classes = {std::move(name)}}; };
  auto with_key = [](std::string key, std::string value) {
    ast::Attrs a;
    a.key_values[std::move(key)] = std::move(value);
    return a;
  };
  // An id or class falls back to the quoted key form when its short form cannot hold it, as with a
  // blank or a reserved character; a reserved character that does not occur changes nothing. The
  // short language form takes en-GB, but not the eleven letters of verylongtag or the empty part
  // in en--GB. An empty value leaves a bare key, except that 1st, shortened to st, keeps its empty
  // quotes. Square brackets are quoted and escaped just when the markers ask for it, a bar even
  // with plain markers.
  const Case cases[] = {
      {with_id("top"), &plain, "#top"},
      {with_id("9a"), &plain, "#9a"},
      {with_id("a b"), &plain, "id=\"a b\""},
      {with_id("a>b"), &reserved, "id=\"a>b\""},
      {with_id("ab"), &reserved, "#ab"},
      {with_class("lead"), &plain, ".lead"},
      {with_class("two words"), &plain, "class=\"two words\""},
      {with_class("x"), &reserved, ".x"},
      {with_class("a\"b"), &plain, "class=\"a\\\"b\""},
      {with_key("k", "v"), &plain, "k=v"},
      {with_key("k", "two words"), &plain, "k=\"two words\""},
      {with_key("k", ""), &plain, "k"},
      {with_key("lang", "en-GB"), &plain, ":en-GB"},
      {with_key("lang", "verylongtag"), &plain, "lang=verylongtag"},
      {with_key("lang", ""), &plain, ":"},
      {with_key("lang", "en--GB"), &plain, "lang=en--GB"},
      {with_key("k", "a[1]"), &bracketed, "k=\"a\\[1\\]\""},
      {with_key("k", "a[1]"), &plain, "k=a[1]"},
      {with_key("k", "a|b"), &plain, "k=\"a\\|b\""},
      {with_key("k", "no\u00A0break"), &plain, "k=\"no\u00A0break\""},
      {with_key("k", "it's"), &plain, "k=\"it's\""},
      {with_key("1st", ""), &plain, "st=\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(entries_of(c.attrs, *c.markers), c.expected) << c.expected;
}

TEST(TovelAttrPieces, LooseKeyAndWithoutTitle) {
  ast::Attrs ordered;
  ordered.id = "x";
  ordered.classes = {"c"};
  ordered.order = {ast::AttrSlot::class_(), ast::AttrSlot::id()};
  const ast::Attrs loose = attrs_with_loose_key(ordered);
  EXPECT_EQ(loose.key_values.at("loose"), "");
  // The new key goes in front and the given order follows unchanged: loose, class, id.
  ASSERT_EQ(loose.order.size(), 3u);
  EXPECT_EQ(*loose.order[0].key_name(), "loose");
  EXPECT_TRUE(loose.order[1].is_class());

  const ast::Attrs fresh = attrs_with_loose_key(std::nullopt);
  // Without attributes to start from, the order still lists id and class after the key, though
  // neither is set.
  EXPECT_EQ(fresh.order,
            (std::vector<ast::AttrSlot>{ast::AttrSlot::key("loose"), ast::AttrSlot::id(),
                                        ast::AttrSlot::class_()}));

  ast::Attrs titled;
  titled.key_values["title"] = "t";
  titled.order = {ast::AttrSlot::key("title")};
  // Taking the title away leaves nothing, so the result is no attributes at all and not an empty
  // set.
  EXPECT_FALSE(without_key(titled).has_value());
  titled.classes = {"c"};
  const std::optional<ast::Attrs> kept = without_key(titled);
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(kept->key_values.empty());
  // The slot must leave the order together with the value, or the order would name a key that no
  // longer exists.
  EXPECT_TRUE(kept->order.empty());
}

TEST(TovelAltEscape, PlainCheckCellsAndContinuationLines) {
  struct Case {
    std::string alt;
    InTableCell cell;
    std::string expected;
  };
  // Balanced brackets stay, while an opener without a partner is escaped. The bar matters in a
  // table cell alone. On continuation lines the first character after the blanks is escaped when
  // it would open a block; the first line is exempt. For numbered items the backslash goes before
  // the period or parenthesis, because one before a digit would be plain text: 1. becomes 1\. and
  // 2) becomes 2\).
  const Case cases[] = {
      {"a [b] c", InTableCell::No, "a [b] c"},
      {"a [b c", InTableCell::No, "a \\[b c"},
      {"a\\*b", InTableCell::No, "a\\\\*b"},
      {"x `y`\n```", InTableCell::No, "x \\`y\\`\n\\`\\`\\`"},
      {"a|b", InTableCell::Yes, "a\\|b"},
      {"a|b", InTableCell::No, "a|b"},
      {"t\n# x", InTableCell::No, "t\n\\# x"},
      {"t\n  > q", InTableCell::No, "t\n  \\> q"},
      {"t\n####### x", InTableCell::No, "t\n####### x"},
      {"t\n- x\n--- \n:: d\n%% c\n{x}", InTableCell::No, "t\n\\- x\n\\--- \n\\:: d\n\\%% c\n\\{x}"},
      {"t\n1. item", InTableCell::No, "t\n1\\. item"},
      {"t\n2) item", InTableCell::No, "t\n2\\) item"},
      {"t\n) x", InTableCell::No, "t\n) x"},
      {"t\n. x", InTableCell::No, "t\n\\. x"},
      {"t\nab. x", InTableCell::No, "t\nab. x"},
      {"# first line stays", InTableCell::No, "# first line stays"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_image_alt(c.alt, c.cell), c.expected) << c.alt;
}

}  // namespace
}  // namespace tovel::render_tovel
