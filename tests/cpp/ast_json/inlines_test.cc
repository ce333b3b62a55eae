/*
 * Pins down, character by character, the JSON text that json_of returns for single inline AST
 * nodes. Each test builds a list of Case records and hands it to expect_cases, which compares the
 * text and then asks is_json whether it parses. Many blocks reuse one local node, push it, change
 * it and push it again, so a case must hold its own copy of the node as it was when pushed. The
 * expected strings fix the order of members as well as their values, and they show which fields
 * are left out, written when empty, or dropped.
 */
#include "ast_json/inlines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ast_json_test_support.h"

namespace tovel::ast_json::inlines_tests {
namespace {

using testing::id_attrs;
using testing::inlines;
using testing::is_json;
using testing::json_of;
using testing::span;
using testing::span_json;
using testing::text;

// The node is held by value, so a test can go on changing its local after pushing it. The json
// field is the complete expected text, with no spaces between members, since the comparison is on
// strings and not on parsed values.
struct Case {
  std::string name;
  ast::InlineNode node;
  std::string json;
};

// Uses EXPECT and not ASSERT, so one wrong case does not hide those after it, and the name
// streamed into the failure tells which one broke. The is_json check is separate because an
// expected string with a typo could match an equally malformed output.
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string out = json_of(c.node);
    EXPECT_EQ(out, c.json) << c.name;
    EXPECT_TRUE(is_json(out)) << c.name;
  }
}

// A fragment, not a JSON value: one key with its object and no comma on either side, so each case
// adds the commas its position needs. It is the counterpart of id_attrs("x"); change one and the
// other must follow.
const std::string kAttrs = R"("attrs":{"id":"x","order":["#id"]})";
// Unlike kAttrs this is a whole object, the text of the single node in inlines({"t"}), ready to
// stand between the brackets of a list.
const std::string kT = R"({"type":"text","value":"t"})";

TEST(AstJsonInlines, Leaves) {
  std::vector<Case> cases;
  {
    ast::Text t;
    t.value = "a\"b";
    t.pos = span(0, 3);
    // In the raw string the backslash is literal, so the expected output really holds a\"b: the
    // quote inside the value must come out escaped. Position comes last, after the value.
    cases.push_back({"text", t, R"({"type":"text","value":"a\"b","pos":)" + span_json(0, 3) + "}"});
    ast::EscapedText e;
    // The value is the bare character; no backslash is expected in the JSON, as the type word
    // alone tells it from plain text.
    e.value = "*";
    cases.push_back({"escaped text", e, R"({"type":"escaped_text","value":"*"})"});
    ast::CriticComment c;
    // The field is called value in the node but is written under the key "text", so this type
    // cannot share the text node's member name.
    c.value = "note";
    cases.push_back({"critic comment", c, R"({"type":"critic_comment","text":"note"})"});
  }
  {
    ast::SmartPunctuation s;
    // With no glyph set the member is left out altogether, not written as null or as an empty
    // string.
    s.kind = "ellipsis";
    s.value = "...";
    cases.push_back({"smart punctuation without glyph", s,
                     R"({"type":"smart_punctuation","kind":"ellipsis","value":"..."})"});
    s.kind = "left_double_quote";
    s.value = "\"";
    s.glyph = "\u201c";
    cases.push_back({"smart punctuation with glyph", s,
                     "{\"type\":\"smart_punctuation\",\"kind\":\"left_double_quote\","
                     "\"value\":\"\\\"\",\"glyph\":\"\u201c\"}"});
  }
  {
    ast::Code code;
    code.value = "x";
    cases.push_back({"code without wraps", code, R"({"type":"code","value":"x"})"});
    // An engaged optional holding an empty vector differs from an unset one: the case before this
    // expects no "cellWraps" key, this one expects an empty array. The reader keeps the same two
    // states apart.
    code.cell_wraps = std::vector<ast::VerbatimCellWrap>{};
    cases.push_back({"code with an empty wrap list", code,
                     R"({"type":"code","value":"x","cellWraps":[]})"});
    // Absence is judged per entry: plain has no row and no col and yields two members, while
    // placed yields all four in the order offset, line, row, col.
    ast::VerbatimCellWrap plain{.offset = 1, .line = 2, .row = std::nullopt, .col = std::nullopt};
    ast::VerbatimCellWrap placed{.offset = 3, .line = 4, .row = 5, .col = 6};
    code.cell_wraps = std::vector<ast::VerbatimCellWrap>{plain, placed};
    code.attrs = id_attrs("x");
    cases.push_back(
        {"code with wraps", code,
         R"({"type":"code","value":"x","cellWraps":[{"offset":1,"line":2},{"offset":3,"line":4,)"
         R"("row":5,"col":6}],)" +
             kAttrs + "}"});
  }
  {
    // "display" is written even when false, so inline math still states its mode, while the unset
    // optional members leave no trace.
    ast::Math math;
    math.content = "x^2";
    cases.push_back(
        {"math", math, R"({"type":"math","display":false,"content":"x^2"})"});
    math.display = true;
    // These members live behind rare and are reached for writing through mut(). They follow the
    // content in a fixed order, cellWraps, label, number, and attrs come after them.
    math.rare.mut().cell_wraps = std::vector<ast::VerbatimCellWrap>{};
    math.rare.mut().label = "eq";
    math.rare.mut().number = 3;
    math.attrs = id_attrs("x");
    cases.push_back(
        {"display math with every member", math,
         R"({"type":"math","display":true,"content":"x^2","cellWraps":[],"label":"eq",)"
         R"("number":3,)" +
             kAttrs + "}"});
    ast::RawInline raw;
    raw.format = "html";
    raw.content = "<i>";
    raw.rare.mut().generated = true;  // not part of the format
    // The empty list is set next to generated on purpose: one rare member must show up as [] while
    // the other must leave nothing in the output.
    raw.rare.mut().cell_wraps = std::vector<ast::VerbatimCellWrap>{};
    cases.push_back({"raw inline", raw,
                     R"({"type":"raw_inline","format":"html","content":"<i>","cellWraps":[]})"});
  }
  {
    ast::LiteralInline literal;
    literal.content = "{x}";
    cases.push_back({"literal", literal, R"({"type":"literal_inline","content":"{x}"})"});
    ast::Symbol symbol;
    symbol.name = "heart";
    symbol.attrs = id_attrs("x");
    cases.push_back(
        {"symbol", symbol, R"({"type":"symbol","name":"heart",)" + kAttrs + "}"});
    ast::AutoLink link;
    link.href = "https://e.org";
    // The text is written although it equals href; the writer does not drop it as redundant. The
    // reader would otherwise give an empty text, since a missing one is not filled in from href.
    link.text = "https://e.org";
    cases.push_back({"autolink whose text is its href", link,
                     R"({"type":"autolink","href":"https://e.org","text":"https://e.org"})"});
    ast::CrossRef ref;
    ref.target = "intro";
    cases.push_back({"heading reference", ref, R"({"type":"heading_ref","target":"intro"})"});
    // Same node, now with the optional href: it is added after target and the type word stays
    // "heading_ref".
    ref.href = "#intro";
    cases.push_back({"heading reference with href", ref,
                     R"({"type":"heading_ref","target":"intro","href":"#intro"})"});
    // With n unset the object has only its type; the key is left out instead of standing for zero.
    ast::CaptionNumber number;
    cases.push_back({"caption number unset", number, R"({"type":"caption_number"})"});
    number.n = 4;
    cases.push_back({"caption number", number, R"({"type":"caption_number","n":4})"});
    ast::Abbreviation abbr;
    abbr.abbr = "W3C";
    abbr.expansion = "Web";
    cases.push_back(
        {"abbreviation", abbr, R"({"type":"abbreviation","abbr":"W3C","expansion":"Web"})"});
  }
  {
    // Mentions and tags put "attrs" right after "type".
    ast::Mention mention;
    mention.user = "ann";
    mention.attrs = id_attrs("x");
    // Moving attrs to the front does not move the position, which is still the last member.
    mention.pos = span(0, 4);
    cases.push_back({"mention", mention,
                     R"({"type":"mention",)" + kAttrs + R"(,"user":"ann","pos":)" +
                         span_json(0, 4) + "}"});
    ast::Tag tag;
    tag.name = "news";
    cases.push_back({"tag without attrs", tag, R"({"type":"tag","name":"news"})"});
    tag.attrs = id_attrs("x");
    cases.push_back({"tag", tag, R"({"type":"tag",)" + kAttrs + R"(,"name":"news"})"});
  }
  {
    // One Footnote type has two written forms. While inline_ is unset it is a "footnote_ref", and
    // a default one has nothing but that type; the form with content is checked among the
    // containers.
    ast::Footnote note;
    cases.push_back({"bare footnote reference", note, R"({"type":"footnote_ref"})"});
    note.label = "a";
    note.number = 2;
    note.ref_id = "fnref2";  // not part of the format
    note.attrs = id_attrs("x");
    cases.push_back({"footnote reference", note,
                     R"({"type":"footnote_ref","label":"a","number":2,)" + kAttrs + "}"});
    ast::NonBreakingSpace nbsp;
    cases.push_back({"non-breaking space", nbsp, R"({"type":"non_breaking_space"})"});
    ast::SoftBreak soft;
    soft.pos = span(3, 4);
    cases.push_back(
        {"soft break", soft, R"({"type":"soft_break","pos":)" + span_json(3, 4) + "}"});
    cases.push_back({"hard break", ast::HardBreak{}, R"({"type":"hard_break"})"});
    ast::CellWrap wrap;
    wrap.line = 2;
    cases.push_back({"cell wrap", wrap, R"({"type":"cell_wrap","line":2})"});
    // Presence decides, not the value: a row of 0 is set and therefore written, where a test for
    // truth would lose it.
    wrap.row = 0;
    wrap.col = 1;
    cases.push_back({"cell wrap placed", wrap, R"({"type":"cell_wrap","line":2,"row":0,"col":1})"});
    // An inline comment states "block":false explicitly. The reader needs this, because it refuses
    // a comment without the "block" key.
    ast::Comment comment;
    comment.content = "c";
    cases.push_back(
        {"inline comment", comment, R"({"type":"comment","block":false,"content":"c"})"});
  }
  {
    ast::Image image;
    image.src = "i.png";
    // The alternative text sits behind rare but is written straight after src, so storage does not
    // show in the member order.
    image.rare.mut().alt = "i";
    image.pos = span(0, 9);
    cases.push_back({"inline image", image,
                     R"({"type":"image","src":"i.png","alt":"i","pos":)" + span_json(0, 9) + "}"});
  }
  expect_cases(cases);
}

// Nodes that hold child lists. The lists here are written even when empty, unlike optional
// members, and where a node has both, attrs come after the child content.
TEST(AstJsonInlines, Containers) {
  std::vector<Case> cases;
  {
    // The index is the numeric value of the emphasis kind, so the order must follow the enum. The
    // null at 7 skips a kind and keeps small_caps at 8; bold italic, which is not in this list, is
    // written as two nested nodes and has its own test.
    const char* tags[] = {"emphasis",  "strong",    "underline", "strike",   "superscript",
                          "subscript", "highlight", nullptr,     "small_caps"};
    for (int kind = 0; kind < 9; ++kind) {
      if (!tags[kind]) continue;
      ast::Emphasis emphasis;
      emphasis.kind = static_cast<ast::EmphasisKind>(kind);
      emphasis.children = inlines({"t"});
      cases.push_back({tags[kind], emphasis,
                       std::string(R"({"type":")") + tags[kind] + R"(","children":[)" + kT + "]}"});
    }
  }
  {
    ast::Link link;
    link.href = "/u";
    cases.push_back({"link", link, R"({"type":"link","href":"/u","children":[]})"});
    link.children = inlines({"t"});
    // Set together to fix the order after the children: title, ref, rawRef, attrs. The raw_ref
    // field changes to camel case in the JSON.
    link.rare.mut().title = "T";
    link.rare.mut().ref = "r";
    link.rare.mut().raw_ref = "[r]";
    link.rare.mut().heading_reference = true;  // not part of the format
    link.attrs = id_attrs("x");
    cases.push_back({"link with every member", link,
                     R"({"type":"link","href":"/u","children":[)" + kT +
                         R"(],"title":"T","ref":"r","rawRef":"[r]",)" + kAttrs + "}"});
  }
  {
    ast::Span span_node;
    span_node.children = inlines({"t"});
    span_node.generated = true;  // not part of the format
    span_node.attrs = id_attrs("x");
    cases.push_back(
        {"span", span_node, R"({"type":"span","children":[)" + kT + "]," + kAttrs + "}"});
    ast::CriticInsert insert;
    insert.children = inlines({"t"});
    cases.push_back({"insert", insert, R"({"type":"insert","children":[)" + kT + "]}"});
    ast::CriticDelete del;
    cases.push_back({"delete", del, R"({"type":"delete","children":[]})"});
    ast::CriticSubstitute substitution;
    // A substitution has two lists, "old" and "new", and no "children". Giving the new side two
    // nodes and the old side one would expose a swap of the two.
    substitution.old = inlines({"a"});
    substitution.new_ = inlines({"b", "c"});
    substitution.pos = span(0, 9);
    cases.push_back(
        {"substitution", substitution,
         R"({"type":"substitution","old":[{"type":"text","value":"a"}],"new":[{"type":"text",)"
         R"("value":"b"},{"type":"text","value":"c"}],"pos":)" +
             span_json(0, 9) + "}"});
  }
  {
    ast::Ruby ruby;
    cases.push_back({"empty ruby", ruby, R"({"type":"ruby","pairs":[]})"});
    ast::RubyPair first;
    first.base = inlines({"b"});
    first.annotation = inlines({"a"});
    // The second pair gets no annotation, yet "annotation":[] is expected: inside a pair both
    // lists are written, empty or not.
    ast::RubyPair second;
    second.base = inlines({"c"});
    ruby.pairs = {first, second};
    ruby.attrs = id_attrs("x");
    cases.push_back(
        {"ruby", ruby,
         R"({"type":"ruby","pairs":[{"base":[{"type":"text","value":"b"}],)"
         R"("annotation":[{"type":"text","value":"a"}]},)"
         R"({"base":[{"type":"text","value":"c"}],"annotation":[]}],)" +
             kAttrs + "}"});
  }
  {
    ast::InlineExtension extension;
    extension.name = "kbd";
    extension.content = inlines({"t"});
    cases.push_back({"inline extension", extension,
                     R"({"type":"inline_extension","name":"kbd","content":[)" + kT + "]}"});
    ast::Footnote note;
    // Setting inline_ at all is what switches the type word to "inline_footnote"; an empty list is
    // enough. A check for emptiness instead of presence would write this note as a reference.
    note.inline_ = ast::InlineList{};
    cases.push_back({"empty inline note", note, R"({"type":"inline_footnote","inline":[]})"});
    note.inline_ = inlines({"t"});
    note.label = "ignored";  // a note with content is written by its content
    note.number = 1;
    note.attrs = id_attrs("x");
    cases.push_back({"inline note", note,
                     R"({"type":"inline_footnote","inline":[)" + kT + R"(],"number":1,)" +
                         kAttrs + "}"});
  }
  expect_cases(cases);
}

// A bold italic node is one node in the tree but two in the JSON: a strong around an emphasis,
// with "boldItalic":true on the outer one. The reader uses that flag to fold the pair back into
// one node.
TEST(AstJsonInlines, BoldItalicNestsAnEmphasis) {
  std::vector<Case> cases;
  ast::Emphasis node;
  node.kind = ast::EmphasisKind::BoldItalic;
  node.children = inlines({"t"});
  cases.push_back({"without position", node,
                   R"({"type":"strong","children":[{"type":"emphasis","children":[)" + kT +
                       R"(]}],"boldItalic":true})"});
  // Columns 5 to 16, offsets 4 to 15: the inner emphasis drops two characters on each side.
  node.pos = testing::pos(3, 4, 5, 16, 4, 15, "inc.tov");
  const std::string outer_pos =
      R"({"startLine":3,"endLine":4,"startColumn":5,"endColumn":16,"startOffset":4,"endOffset":15,)"
      R"("file":"inc.tov"})";
  cases.push_back(
      {"with position", node,
       R"({"type":"strong","children":[{"type":"emphasis","children":[)" + kT +
           R"(],"pos":{"startLine":3,"endLine":4,"startColumn":7,"endColumn":14,"startOffset":6,)"
           R"("endOffset":13}}],"boldItalic":true,"pos":)" +
           outer_pos + "}"});
  // With attributes the inner position disappears altogether; attrs and the full position are
  // written on the outer strong only.
  node.attrs = id_attrs("x");
  cases.push_back({"with attributes: no inner position", node,
                   R"({"type":"strong","children":[{"type":"emphasis","children":[)" + kT +
                       R"(]}],"boldItalic":true,)" + kAttrs + R"(,"pos":)" + outer_pos + "}"});
  node.attrs.reset();
  // The subtraction stops at zero: end column 1 and end offset 1 both become 0, where plain
  // unsigned arithmetic would wrap to a huge number. The starts still move to 3 and 2, so the
  // inner start may lie past its end.
  node.pos = testing::pos(1, 1, 1, 1, 0, 1);
  node.children.clear();
  cases.push_back(
      {"end column 1", node,
       R"({"type":"strong","children":[{"type":"emphasis","children":[],"pos":{"startLine":1,)"
       R"("endLine":1,"startColumn":3,"endColumn":0,"startOffset":2,"endOffset":0}}],)"
       R"("boldItalic":true,"pos":{"startLine":1,"endLine":1,"startColumn":1,"endColumn":1,)"
       R"("startOffset":0,"endOffset":1}})"});
  // The addition stops at the top: start column 2^64-2 plus two gives 2^64-1, and an offset
  // already there stays. Without that it would wrap round to a small number. The ends are
  // ordinary, 9-2=7.
  node.pos = testing::pos(1, 1, UINT64_MAX - 1, 9, UINT64_MAX, 9);
  cases.push_back(
      {"start near the largest value stays there", node,
       R"({"type":"strong","children":[{"type":"emphasis","children":[],"pos":{"startLine":1,)"
       R"("endLine":1,"startColumn":18446744073709551615,"endColumn":7,)"
       R"("startOffset":18446744073709551615,"endOffset":7}}],"boldItalic":true,)"
       R"("pos":{"startLine":1,"endLine":1,"startColumn":18446744073709551614,"endColumn":9,)"
       R"("startOffset":18446744073709551615,"endOffset":9}})"});
  expect_cases(cases);
}

// A group's "mode" is not stored on the group but worked out from its items: it is written when
// there is at least one item and every item is integral.
TEST(AstJsonInlines, Citations) {
  std::vector<Case> cases;
  auto citation = [](const char* key) {
    ast::Citation c;
    c.key = key;
    return c;
  };
  {
    ast::CitationGroup group;
    // With no items, "every item is integral" would hold trivially; this case requires that an
    // empty group still gets no mode.
    group.raw = "[]";
    cases.push_back(
        {"empty group has no mode", group, R"({"type":"citation_group","items":[],"raw":"[]"})"});
  }
  {
    ast::Citation c = citation("a");
    c.prefix = inlines({"see"});
    c.suffix = inlines({"x"});
    c.rendered = "A (2020)";  // not part of the format
    ast::CitationGroup group;
    group.items = {c};
    group.raw = "[see @a x]";
    group.parenthetical = true;  // not part of the format
    cases.push_back(
        {"prefix and suffix", group,
         R"({"type":"citation_group","items":[{"type":"citation","key":"a",)"
         R"("prefix":[{"type":"text","value":"see"}],"suffix":[{"type":"text","value":"x"}],)"
         R"("suppressAuthor":false}],"raw":"[see @a x]"})"});
  }
  {
    ast::Citation only_value = citation("a");
    only_value.locator_value = "12";
    ast::Citation full = citation("b");
    // Prefix and suffix are set but empty, so they appear as []. The first citation leaves them
    // unset and has no such keys. "suppressAuthor" is written in both cases, false included.
    full.prefix = ast::InlineList{};
    full.locator = inlines({"p. 3"});
    full.locator_label = "page";
    full.locator_value = "3";
    full.suffix = ast::InlineList{};
    full.suppress_author = true;
    full.number = 1;
    full.use_index = 2;
    full.integral = true;
    full.pos = span(5, 9);
    ast::CitationGroup group;
    group.items = {only_value, full};
    group.raw = "r";
    group.pos = span(0, 10);
    cases.push_back(
        {"one integral citation of two", group,
         R"({"type":"citation_group","items":[)"
         R"({"type":"citation","key":"a","locatorValue":"12","suppressAuthor":false},)"
         R"({"type":"citation","key":"b","prefix":[],"locator":[{"type":"text","value":"p. 3"}],)"
         R"("locatorLabel":"page","locatorValue":"3","suffix":[],"suppressAuthor":true,"number":1,)"
         R"("useIndex":2,"mode":"integral","pos":)" +
             span_json(5, 9) + R"(}],"raw":"r","pos":)" + span_json(0, 10) + "}"});
    // Both items are now integral, so the mode appears on each citation and on the group as well.
    // In the case before, one of two was not enough.
    group.items[0].integral = true;
    group.items[1] = citation("c");
    group.items[1].integral = true;
    group.pos.reset();
    cases.push_back(
        {"every citation integral", group,
         R"({"type":"citation_group","items":[)"
         R"({"type":"citation","key":"a","locatorValue":"12","suppressAuthor":false,)"
         R"("mode":"integral"},)"
         R"({"type":"citation","key":"c","suppressAuthor":false,"mode":"integral"}],"raw":"r",)"
         R"("mode":"integral"})"});
  }
  expect_cases(cases);
}

}  // namespace
}  // namespace tovel::ast_json::inlines_tests
