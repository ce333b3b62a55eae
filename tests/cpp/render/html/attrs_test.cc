/*
 * Pins the exact text written for HTML attributes: their order, which names are dropped, which
 * values are blanked, and what is escaped. Most tests build a set with attrs_with, render it
 * through one of the writer variants and compare the whole string, including the space that leads
 * each attribute. Later tests cover turning align into a style, reading table columns from
 * attributes, writing carrier attributes and looking up semantic span names. One piece of state is
 * shared: DROPS_RESERVED_NAME, which DropsReservedNameGuard sets for a scope and then puts back.
 */
#include "render/html/attrs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ast.h"
#include "model/extension.h"
#include "model/options.h"

namespace tovel::render::html {
namespace {

using AttrKeyList = std::vector<std::pair<std::string, std::string>>;

// An attribute set. `order` spells the authored order: "#" an `Id` slot, "." a `Class` slot,
// any other text a `Key` slot of that name; empty for a set without an order.
ast::Attrs attrs_with(std::optional<std::string> id, std::vector<std::string> classes,
                      AttrKeyList keys, std::vector<std::string> order = {}) {
  ast::Attrs attrs;
  if (id) attrs.id = std::move(*id);
  attrs.classes = std::move(classes);
  // Keys that differ only in case stay separate entries, which the tests with Title and TITLE or
  // HREF and href rely on.
  for (auto& [key, value] : keys) attrs.key_values.emplace(std::move(key), std::move(value));
  for (std::string& slot : order) {
    // A key actually named "#" or "." cannot be given a slot through this helper.
    if (slot == "#") {
      attrs.order.push_back(ast::AttrSlot::id());
    } else if (slot == ".") {
      attrs.order.push_back(ast::AttrSlot::class_());
    } else {
      attrs.order.push_back(ast::AttrSlot::key(std::move(slot)));
    }
  }
  return attrs;
}

// Taking the optional type lets one helper serve both a plain set and std::nullopt.
std::string attrs_text(const ast::OptAttrs& attrs) { return render_attrs(attrs); }

TEST(WriteAttrs, AuthoredOrderThenWhatItDoesNotName) {
  struct OrderCase {
    const char* name;
    ast::Attrs attrs;
    std::string expected;
  };
  const ast::Attrs full = attrs_with("a", {"x", "y"}, {{"title", "t"}});
  // The writer first follows the order, then completes it with id, class and the remaining keys in
  // byte order. With the order c and class, for example, the output is c, class, then id, a and b.
  // Byte order puts upper case first, so B comes before a-z.
  const OrderCase cases[] = {
      {"key, class, id", attrs_with("a", {"x", "y"}, {{"title", "t"}}, {"title", ".", "#"}),
       R"( title="t" class="x y" id="a")"},
      {"no order: id, class, keys", full, R"( id="a" class="x y" title="t")"},
      {"no order: keys in byte order",
       attrs_with(std::nullopt, {}, {{"b", "2"}, {"B", "1"}, {"a-z", "3"}}),
       R"( B="1" a-z="3" b="2")"},
      {"order names only the id", attrs_with("a", {"x"}, {{"k", "v"}}, {"#"}),
       R"( id="a" class="x" k="v")"},
      {"unnamed keys after id and class, in key order",
       attrs_with("a", {"x"}, {{"b", "2"}, {"a", "1"}, {"c", "3"}}, {"c", "."}),
       R"( c="3" class="x" id="a" a="1" b="2")"},
      // A slot whose key is missing writes nothing, and still counts as named.
      {"slot without its key", attrs_with(std::nullopt, {}, {{"k", "v"}}, {"gone", "k"}),
       R"( k="v")"},
      // A key named twice by the order is written once, at its first slot.
      {"key slot twice", attrs_with(std::nullopt, {}, {{"k", "v"}, {"j", "w"}}, {"k", "j", "k"}),
       R"( k="v" j="w")"},
      {"class slot with no classes", attrs_with("a", {}, {}, {".", "#"}), R"( id="a")"},
      {"empty set", attrs_with(std::nullopt, {}, {}), ""},
  };
  for (const OrderCase& c : cases) EXPECT_EQ(attrs_text(c.attrs), c.expected) << c.name;
  EXPECT_EQ(attrs_text(std::nullopt), "");

  // Appends to what the caller has written.
  std::string out = "<p";
  // write_attrs adds to the string it is given, so the tag start written by the caller must still
  // be there.
  write_attrs(out, full);
  EXPECT_EQ(out, R"(<p id="a" class="x y" title="t")");
}

TEST(WriteAttrs, LongOrdersKeepTheirAnswers) {
  // More named keys than the small duplicate test holds, with repeats and an unnamed key.
  std::vector<std::string> order;
  AttrKeyList keys;
  for (char c = 'a'; c <= 'l'; ++c) {
    keys.emplace_back(std::string(1, c), std::string(1, c));
    // Leaving e out of the order makes it the one unnamed key, so it must come last, after l.
    if (c != 'e') order.emplace_back(1, c);
  }
  // The repeats of a and k must not write those keys again; each stays at its first slot.
  order.emplace_back("a");
  order.emplace_back("k");
  EXPECT_EQ(attrs_text(attrs_with(std::nullopt, {}, keys, order)),
            R"( a="a" b="b" c="c" d="d" f="f" g="g" h="h" i="i" j="j" k="k" l="l" e="e")");
}

TEST(WriteAttrs, ClassesAreCleanedAndDeduplicated) {
  struct ClassCase {
    std::vector<std::string> classes;
    std::string expected;
  };
  // The first occurrence decides a class's place, so y x y x gives y x. When every class is
  // dropped, an empty class attribute is still written, because the list itself was not empty; a
  // set with no classes at all writes none.
  const ClassCase cases[] = {
      {{"x", "x", "y"}, R"( class="x y")"},
      {{"y", "x", "y", "x"}, R"( class="y x")"},
      // A class that reads as a denied URL is blanked, then dropped; an empty class too.
      {{"javascript:alert(1)", "", "ok"}, R"( class="ok")"},
      {{"javascript:x", ""}, R"( class="")"},
      {{"a\"b", "<c>"}, R"( class="a&quot;b &lt;c&gt;")"},
      // Long lists take the other duplicate test; the answer is the same.
      {{"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c3", "c9", "c0", "c8"},
       R"( class="c0 c1 c2 c3 c4 c5 c6 c7 c8 c9")"},
  };
  for (const ClassCase& c : cases) {
    EXPECT_EQ(attrs_text(attrs_with(std::nullopt, c.classes, {})), c.expected) << c.expected;
  }
}

TEST(WriteAttrs, KeyFilterAndValueCleaning) {
  struct KeyCase {
    const char* name;
    AttrKeyList keys;
    std::string expected;
  };
  // A refused name drops the whole attribute, while a refused value keeps the name and blanks the
  // value. The handler check ignores case but needs more than a leading o, so the key o passes. A
  // name may start with an underscore, but not with a digit or a dash, and colons and dots are
  // allowed later in it.
  const KeyCase cases[] = {
      {"event handlers and dangerous names",
       {{"onclick", "x"}, {"ONLOAD", "x"}, {"formaction", "x"}, {"srcdoc", "x"}, {"o", "1"}},
       R"( o="1")"},
      {"invalid names", {{"1x", "v"}, {"-a", "v"}, {"a b", "v"}, {"a\"", "v"}, {"_ok:x.y", "v"}},
       R"( _ok:x.y="v")"},
      {"denied scheme blanks the value", {{"href", "javascript:alert(1)"}, {"title", "t"}},
       R"( href="" title="t")"},
      {"dangerous style blanked", {{"style", "background: url(x)"}}, R"( style="")"},
      {"values are escaped", {{"title", "a\"b&<c>'"}}, R"( title="a&quot;b&amp;&lt;c&gt;&apos;")"},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(attrs_text(attrs_with(std::nullopt, {}, c.keys)), c.expected) << c.name;
  }
  // An id is only escaped, never cleaned.
  EXPECT_EQ(attrs_text(attrs_with("javascript:\"x\"", {}, {})),
            R"( id="javascript:&quot;x&quot;")");
}

TEST(WriteAttrs, ReservedCarrierNamesDropOnlyWhileCarriersAreWritten) {
  const ast::Attrs attrs =
      attrs_with("a", {}, {{"data-tovel-raw", "1"}, {"DATA-DJOT-REF", "r"}, {"data-k", "v"}},
                 {"data-tovel-raw", "#", "DATA-DJOT-REF", "data-k"});
  const std::string all = R"( data-tovel-raw="1" id="a" DATA-DJOT-REF="r" data-k="v")";
  // The test relies on the flag being off at the start, so anything that leaves it on would break
  // the next check.
  EXPECT_FALSE(DROPS_RESERVED_NAME);
  EXPECT_EQ(attrs_text(attrs), all);
  {
    // While the guard lives, reserved names are dropped in any case and their slots write nothing,
    // but data-k stays because only the reserved names match. The two variants below must obey the
    // same flag as the full writer.
    DropsReservedNameGuard drops(true);
    EXPECT_EQ(attrs_text(attrs), R"( id="a" data-k="v")");
    EXPECT_EQ(render_attrs_after_class(attrs), R"( id="a" data-k="v")");
    EXPECT_EQ(render_attrs_with_base_class(attrs, "b"), R"( class="b" id="a" data-k="v")");
    {
      // A nested guard can switch dropping off again for its own scope.
      DropsReservedNameGuard inner(false);
      EXPECT_EQ(attrs_text(attrs), all);
    }
    // The inner guard must put back the value it found, true, rather than simply clear the flag.
    EXPECT_TRUE(DROPS_RESERVED_NAME);
  }
  EXPECT_FALSE(DROPS_RESERVED_NAME);
}

TEST(AttrVariants, BaseClassAndAfterClass) {
  struct BaseCase {
    const char* name;
    ast::OptAttrs attrs;
    std::string with_base;    // render_attrs_with_base_class(attrs, "note")
    std::string after_class;  // render_attrs_after_class(*attrs)
    std::string class_first;  // class_first_attrs("note", attrs)
  };
  // The base comes first among the classes, and repeats of it are removed. The first two variants
  // keep the order's positions, so a class slot in the middle stays there, while class_first_attrs
  // moves the class to the front. Without an order, class comes before id here, the reverse of the
  // full writer.
  const BaseCase cases[] = {
      {"no order", attrs_with("a", {"x"}, {{"data-k", "v"}}),
       R"( class="note x" id="a" data-k="v")", R"( id="a" data-k="v")",
       R"( class="note x" id="a" data-k="v")"},
      {"base among the classes", attrs_with(std::nullopt, {"note", "y", "note"}, {}),
       R"( class="note y")", "", R"( class="note y")"},
      {"class slot in the middle", attrs_with("a", {"x"}, {{"k", "v"}}, {"k", ".", "#"}),
       R"( k="v" class="note x" id="a")", R"( k="v" id="a")",
       R"( class="note x" k="v" id="a")"},
      {"no class slot: class first", attrs_with("a", {"x"}, {{"k", "v"}}, {"k", "#"}),
       R"( class="note x" k="v" id="a")", R"( k="v" id="a")",
       R"( class="note x" k="v" id="a")"},
      {"two class slots: class once", attrs_with(std::nullopt, {"x"}, {}, {".", "."}),
       R"( class="note x")", "", R"( class="note x")"},
      // Only what the order names: no completion step in these variants.
      {"order names only the id", attrs_with("a", {"x"}, {{"k", "v"}}, {"#"}),
       R"( class="note x" id="a")", R"( id="a")", R"( class="note x" id="a")"},
      {"no classes", attrs_with("a", {}, {}), R"( class="note" id="a")", R"( id="a")",
       R"( class="note" id="a")"},
  };
  for (const BaseCase& c : cases) {
    EXPECT_EQ(render_attrs_with_base_class(c.attrs, "note"), c.with_base) << c.name;
    // Dereferencing is fine because every case in the table holds a set; the absent set is tested
    // after the loop.
    EXPECT_EQ(render_attrs_after_class(*c.attrs), c.after_class) << c.name;
    EXPECT_EQ(class_first_attrs("note", c.attrs), c.class_first) << c.name;
  }
  EXPECT_EQ(render_attrs_with_base_class(std::nullopt, "tip"), R"( class="tip")");
  EXPECT_EQ(class_first_attrs("tovel-figure-panel", std::nullopt),
            R"( class="tovel-figure-panel")");
  EXPECT_EQ(class_first_attrs("tovel-figure-panel",
                              attrs_with(std::nullopt, {"tovel-figure-panel"}, {})),
            R"( class="tovel-figure-panel")");
  // The base is escaped but never cleaned.
  EXPECT_EQ(render_attrs_with_base_class(std::nullopt, "a\"b"), R"( class="a&quot;b")");
  // The same text is kept as the base but dropped as a class, since only the classes are cleaned.
  EXPECT_EQ(merge_base_class("javascript:x", {"javascript:x", "y"}), "javascript:x y");

  const StructuralAttrs parts = structural_attrs("fig", attrs_with("i", {"<x>"}, {}));
  // The class value comes back unescaped while the rest is finished attribute text, so a caller
  // that writes the class into HTML has to escape it.
  EXPECT_EQ(parts.class_value, "fig <x>");
  EXPECT_EQ(parts.rest, R"( id="i")");
  const StructuralAttrs absent = structural_attrs("fig", std::nullopt);
  EXPECT_EQ(absent.class_value, "fig");
  EXPECT_EQ(absent.rest, "");
}

TEST(AttrVariants, KeyStrippingIgnoresAsciiCase) {
  // Two keys match title when case is ignored, and each has its own slot, so both entries and both
  // slots have to go.
  const ast::Attrs attrs = attrs_with("a", {"x"}, {{"Title", "t"}, {"TITLE", "u"}, {"k", "v"}},
                                      {"Title", "#", ".", "k", "TITLE"});
  static constexpr std::string_view kTitle[] = {"title"};
  static constexpr std::string_view kOther[] = {"other", "k2"};

  const ast::OptAttrs stripped = strip_keys(attrs, kTitle);
  ASSERT_TRUE(stripped);
  // The slots of the removed keys are gone too, and the others keep their relative order.
  EXPECT_EQ(*stripped, attrs_with("a", {"x"}, {{"k", "v"}}, {"#", ".", "k"}));
  // Nothing listed present: an unchanged copy, slots naming absent keys included.
  const ast::Attrs dangling = attrs_with(std::nullopt, {}, {{"k", "v"}}, {"title", "k"});
  EXPECT_EQ(*strip_keys(dangling, kTitle), dangling);
  EXPECT_EQ(*strip_keys(attrs, kOther), attrs);
  // An absent set stays absent instead of becoming an empty one.
  EXPECT_FALSE(strip_keys(std::nullopt, kTitle));

  EXPECT_EQ(render_attrs_without_keys(attrs, kTitle), R"( id="a" class="x" k="v")");
  EXPECT_EQ(render_attrs_without_keys(attrs, kOther),
            R"( Title="t" id="a" class="x" k="v" TITLE="u")");
  EXPECT_EQ(render_attrs_without_keys(std::nullopt, kTitle), "");

  // The cell writer leaves out only what it wrote itself.
  static constexpr std::string_view kWritten[] = {"rowspan", "style"};
  const ast::Attrs cell = attrs_with(std::nullopt, {}, {{"ROWSPAN", "9"}, {"colspan", "2"},
                                                        {"Style", "color: red"}, {"scope", "row"}});
  // colspan stays because it is not in the written list, although it is just as much a cell
  // attribute as rowspan.
  EXPECT_EQ(render_cell_author_attrs(cell, kWritten), R"( colspan="2" scope="row")");
  EXPECT_EQ(render_cell_author_attrs(std::nullopt, kWritten), "");

  // Links write their own href, in any case.
  const ast::Attrs link = attrs_with("l", {"x"}, {{"HREF", "u"}, {"href", "v"}, {"rel", "r"}},
                                     {"HREF", ".", "#", "rel"});
  // The class is left out as well as both spellings of href, so only the id and rel remain, in
  // their slot order.
  EXPECT_EQ(render_attrs_after_class_without_keys(link), R"( id="l" rel="r")");
  EXPECT_EQ(render_attrs_after_class_without_keys(std::nullopt), "");
}

TEST(AttrVariants, WithoutIdForms) {
  // The footnote label key appears in two spellings. Both must go along with the id, although the
  // call names no keys.
  const ast::Attrs note = attrs_with("fnref1", {"x"},
                                     {{"data-tovel-footnote-label", "n"},
                                      {"DATA-TOVEL-FOOTNOTE-LABEL", "m"},
                                      {"k", "v"}},
                                     {"#", "k", "."});
  EXPECT_EQ(render_attrs_without_id_and_keys(note), R"( k="v" class="x")");
  EXPECT_EQ(render_attrs_without_id_and_keys(std::nullopt), "");

  const ast::Attrs div = attrs_with("d", {"x"}, {{"align", "right"}}, {"#", "align", "."});
  // The id slot vanishes, and the new style takes the place of the align slot. On a section, align
  // is not rewritten and is written as it stands.
  EXPECT_EQ(render_attrs_without_id_for(div, "div"), R"( style="text-align: right;" class="x")");
  EXPECT_EQ(render_attrs_without_id_for(div, "section"), R"( align="right" class="x")");
  EXPECT_EQ(render_attrs_without_id_for(std::nullopt, "div"), "");
}

TEST(RewriteTextAlign, TurnsAlignIntoAStyleDeclaration) {
  struct AlignCase {
    const char* name;
    ast::Attrs attrs;
    std::string element;
    std::string expected;  // render_attrs_for; equal to write_attrs when nothing is rewritten
  };
  // The align value is trimmed and lowercased before it is matched. A style that lacks a closing
  // semicolon gets one before the new declaration is added, and a blank style is replaced. An
  // existing style key keeps its own spelling, so STYLE stays upper case.
  const AlignCase cases[] = {
      {"style without semicolon",
       attrs_with(std::nullopt, {}, {{"ALIGN", "  Center "}, {"style", "color: red"}}), "p",
       R"( style="color: red; text-align: center;")"},
      {"style with semicolon",
       attrs_with(std::nullopt, {}, {{"ALIGN", "  Center "}, {"style", "color: red;"}}), "p",
       R"( style="color: red; text-align: center;")"},
      {"blank style", attrs_with(std::nullopt, {}, {{"align", "left"}, {"STYLE", " "}}), "h1",
       R"( STYLE="text-align: left;")"},
      {"new style takes the align slot",
       attrs_with("a", {}, {{"align", "right"}, {"k", "v"}}, {"k", "align", "#"}), "h6",
       R"( k="v" style="text-align: right;" id="a")"},
      {"existing style keeps its slot, align slot goes",
       attrs_with(std::nullopt, {}, {{"align", "right"}, {"style", "x: y"}}, {"style", "align"}),
       "div", R"( style="x: y; text-align: right;")"},
      {"new style without an order", attrs_with("a", {}, {{"Align", "LEFT"}, {"z", "1"}}), "div",
       R"( id="a" style="text-align: left;" z="1")"},
      // Only the first align key (byte order: upper case first) is considered.
      {"first align key invalid",
       attrs_with(std::nullopt, {}, {{"ALIGN", "justify"}, {"align", "left"}}), "p",
       R"( ALIGN="justify" align="left")"},
      {"other element", attrs_with(std::nullopt, {}, {{"align", "center"}}), "span",
       R"( align="center")"},
      {"h7 is no heading", attrs_with(std::nullopt, {}, {{"align", "center"}}), "h7",
       R"( align="center")"},
      {"element names are exact", attrs_with(std::nullopt, {}, {{"align", "center"}}), "P",
       R"( align="center")"},
  };
  for (const AlignCase& c : cases) {
    EXPECT_EQ(render_attrs_for(c.attrs, c.element), c.expected) << c.name;
    std::string out = "<x";
    // The appending form and the returning form must agree on every case, and the appending one
    // must leave the text before it alone.
    write_attrs_for(out, c.attrs, c.element);
    EXPECT_EQ(out, "<x" + c.expected) << c.name;
  }
  // An empty result means there is nothing to rewrite: no set, an element that does not take part,
  // or no align key.
  EXPECT_FALSE(rewrite_text_align(std::nullopt, "p"));
  EXPECT_FALSE(rewrite_text_align(attrs_with(std::nullopt, {}, {{"align", "center"}}), "span"));
  EXPECT_FALSE(rewrite_text_align(attrs_with(std::nullopt, {}, {{"k", "v"}}), "p"));

  // The caller's set is never changed.
  const ast::OptAttrs original =
      attrs_with(std::nullopt, {}, {{"align", "left"}, {"style", "a: b"}}, {"align", "style"});
  // A separate copy is needed because the last check compares the original with its state before
  // the call.
  const ast::OptAttrs before = original;
  const std::optional<ast::Attrs> rewritten = rewrite_text_align(original, "p");
  ASSERT_TRUE(rewritten);
  // Since style already has a slot, the align slot is removed rather than renamed, and the order
  // ends up with one entry.
  EXPECT_EQ(*rewritten, attrs_with(std::nullopt, {}, {{"style", "a: b; text-align: left;"}},
                                   {"style"}));
  EXPECT_EQ(original, before);
}

TEST(ColumnsFromAttrs, SplitsWithoutTrimming) {
  // The longest list sets the number of columns. Here valigns has three pieces, counting the empty
  // one, against two for aligns and one for widths.
  const auto columns = columns_from_attrs(attrs_with(
      std::nullopt, {}, {{"aligns", "left,center"}, {"valigns", "top,,bottom"}, {"widths", "25"}}));
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0].align, ast::TableAlign::Left);
  EXPECT_EQ(columns[1].align, ast::TableAlign::Center);
  // This column lies past the end of aligns, so it has no value.
  EXPECT_EQ(columns[2].align, std::nullopt);
  EXPECT_EQ(columns[0].valign, ast::TableVerticalAlign::Top);
  // The empty piece between the commas gives no value but still holds its column's place.
  EXPECT_EQ(columns[1].valign, std::nullopt);
  EXPECT_EQ(columns[2].valign, ast::TableVerticalAlign::Bottom);
  EXPECT_TRUE(columns[0].width.has_value());
  EXPECT_FALSE(columns[1].width.has_value());

  // The piece with a leading space matches nothing.
  const auto spaced =
      columns_from_attrs(attrs_with(std::nullopt, {}, {{"aligns", "left, center"}}));
  // The unmatched piece still counts as a column; only its alignment is missing.
  ASSERT_EQ(spaced.size(), 2u);
  EXPECT_EQ(spaced[0].align, ast::TableAlign::Left);
  EXPECT_EQ(spaced[1].align, std::nullopt);
  // Without any of the list keys there are no columns at all.
  EXPECT_TRUE(columns_from_attrs(attrs_with(std::nullopt, {}, {{"k", "v"}})).empty());
}

TEST(Carriers, WriteEscapedValues) {
  std::string out = "<ul";
  // The value is escaped for a quoted attribute, while the bare form below writes a name with no
  // value. Both add their own leading space.
  write_carrier(out, "data-marker", "*\"&");
  write_bare_carrier(out);
  EXPECT_EQ(out, R"(<ul data-marker="*&quot;&amp;" data-tovel-escaped)");
}

// A minimal extension that supplies two more span names for the lookup test below.
class SemanticNamesExtension : public extension::TovelExtension {
 public:
  std::string_view name() const override { return "semantic-names"; }
  std::span<const std::string_view> semantic_span_names() const override { return kNames; }

 private:
  // Static storage keeps the returned span valid even after the extension object is gone.
  static constexpr std::string_view kNames[] = {"dfn", "var"};
};

TEST(SemanticSpans, NamesAndValueTargets) {
  // The value target does not depend on the options: dfn has one here, yet it is not an accepted
  // name below until an extension adds it.
  EXPECT_EQ(semantic_value_target("dfn"), "title");
  EXPECT_EQ(semantic_value_target("abbr"), "title");
  EXPECT_EQ(semantic_value_target("time"), "datetime");
  // The lookup is exact about case, so the upper-case name has no target.
  EXPECT_EQ(semantic_value_target("TIME"), std::nullopt);
  EXPECT_EQ(semantic_value_target("kbd"), std::nullopt);

  Options plain;
  for (std::string_view name : {"kbd", "abbr", "time"}) EXPECT_TRUE(is_semantic_name(name, plain));
  // dfn and var are refused only because no extension is registered yet; the other three are
  // refused for case, for being empty and for being unknown.
  for (std::string_view name : {"dfn", "var", "KBD", "", "span"}) {
    EXPECT_FALSE(is_semantic_name(name, plain)) << name;
  }
  const SemanticNamesExtension extension;
  Options extended;
  // The options hold only a pointer, so the extension is declared first and outlives them.
  extended.extensions.push_back(&extension);
  EXPECT_TRUE(is_semantic_name("dfn", extended));
  EXPECT_TRUE(is_semantic_name("var", extended));
  // Names that come from an extension are matched with exact case too.
  EXPECT_FALSE(is_semantic_name("Var", extended));
}

}  // namespace
}  // namespace tovel::render::html
