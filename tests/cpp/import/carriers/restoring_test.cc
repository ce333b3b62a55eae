// Carrier restoring on converted texts and hand-made lifts.
#include "import/carriers/restoring.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace tovel::import::carriers {
namespace {

constexpr std::size_t kLimit = 1000000;

CarrierLift lift_of(std::initializer_list<LiftedMarker> markers, std::string source = "") {
  CarrierLift lift;
  lift.source = std::move(source);
  lift.token = "TOK";
  lift.markers = markers;
  return lift;
}

std::string restored(std::string_view converted, const CarrierLift& lift) {
  const auto out = restore_carrier_markers(converted, lift, kLimit);
  EXPECT_TRUE(out.has_value()) << converted;
  return out.value_or("<none>");
}

TEST(CarrierRestoring, UnusedDefinitionsAreAppended) {
  CarrierLift lift;
  lift.source =
      "[a] x\n\n[a]: /used\n[Foo  Bar]: /u \"T\\\\\\\"q\"\n[e]: <>\n[m]: /m 'multi\nline'\n";
  lift.break_token = "BRK";
  EXPECT_EQ(restored("[a](/used) xBRKy\n", lift),
            "[a](/used) x\ny\n\n[Foo Bar]: /u \"T\\\\\\\"q\"\n");
}

TEST(CarrierRestoring, CarriedLinesTakeTheirLeads) {
  // "%% " before the token goes; each level above 1 adds two spaces. (The final empty piece is
  // a blank line after a carried opener, and goes with the others.)
  EXPECT_EQ(restored("  %% TOK0Z\n", lift_of({{"::: x", false, 2, ""}})), "    ::: x");
  // A closer is indented to its opener's content, not given the item marker again.
  EXPECT_EQ(
      restored("- TOK0Z\n  a\nTOK1Z\n", lift_of({{":::", false, 1, ""}, {":::", true, 1, ""}})),
      "- :::\n  a\n  :::\n");
  EXPECT_EQ(restored("> - TOK0Z\n>   a\n> TOK1Z\n",
                     lift_of({{"::: n", false, 1, ""}, {":::", true, 1, ""}})),
            "> - ::: n\n>   a\n>   :::\n");
  // A token without digits, or with a number past the markers, is text.
  EXPECT_EQ(restored("TOKZ TOK7Z\n", lift_of({{"x", false, 1, ""}})), "TOKZ TOK7Z\n");
}

TEST(CarrierRestoring, BlankLinesAroundCarriedLines) {
  const CarrierLift lift = lift_of({{"::: n", false, 1, ""}, {":::", true, 1, ""}});
  EXPECT_EQ(restored("TOK0Z\n\nbody\n\nTOK1Z\nafter\n", lift), "::: n\nbody\n:::\n\nafter\n");
  // Not before a caption line.
  const CarrierLift captioned =
      lift_of({{"::: figure", false, 1, ""}, {":::", true, 1, ""}, {"^ Cap", false, 1, ""}});
  EXPECT_EQ(restored("TOK0Z\nx\nTOK1Z\n\nTOK2Z\n", captioned), "::: figure\nx\n:::\n^ Cap\n");
}

TEST(CarrierRestoring, EscapedDashesInBareContainers) {
  const CarrierLift bare = lift_of({{":::", false, 1, ""}, {":::", true, 1, ""}});
  EXPECT_EQ(restored("TOK0Z\na\n\\- item\n\n\\- first\nTOK1Z\n", bare),
            ":::\na\n- item\n\n\\- first\n:::\n");
  const CarrierLift named = lift_of({{"::: n", false, 1, ""}, {":::", true, 1, ""}});
  EXPECT_EQ(restored("TOK0Z\na\n\\- item\nTOK1Z\n", named), "::: n\na\n\\- item\n:::\n");
}

TEST(CarrierRestoring, FenceOpenersGiveBackHeaderAndLabel) {
  EXPECT_EQ(restored("TOK0Z\n\n+\n~~~ text\nx\n~~~\n", lift_of({{"~~~ \"h\"", false, 1, ""}})),
            "+\n~~~text \"h\"\nx\n~~~\n");
  // Inside an item the fence block is indented with the carried line and the "+" goes.
  EXPECT_EQ(restored("- a\n  TOK0Z\n+\n```py\nx\n```\n", lift_of({{"```py [l]", false, 1, "  "}})),
            "- a\n  ```py [l]\n  x\n  ```\n");
  // Without a fence below, the carried line stays.
  EXPECT_EQ(restored("TOK0Z\npara\n", lift_of({{"```py [l]", false, 1, ""}})), "```py [l]\npara\n");
}

// A block joined to a tight item with "+" moves under the item's content column, up to the
// next item of another list at the item's margin: that list stays beside the item's list.
TEST(CarrierRestoring, JoinedBlocksEndAtAnotherList) {
  const CarrierLift lift = lift_of({{"{.c}", false, 1, ""}});
  EXPECT_EQ(restored("1. a\n   - b\n   +\n   TOK0Z\n   +\n   Para\n   * c\n", lift),
            "1. a\n   - b\n     {.c}\n     Para\n   * c\n");
  // "+ c" goes on with the paragraph.
  EXPECT_EQ(restored("1. a\n   - b\n   +\n   TOK0Z\n   +\n   Para\n   + c\n", lift),
            "1. a\n   - b\n     {.c}\n     Para\n     + c\n");
}

TEST(CarrierRestoring, ListStylesRespellTheItems) {
  // Continuation lines follow their item's content column as the marker widens or narrows.
  EXPECT_EQ(restored("TOK0Z\n1. a\n2. b\n   more\n3. c\n", lift_of({{"i. ii.", false, 1, ""}})),
            "i. a\nii. b\n    more\niii. c\n");
  EXPECT_EQ(restored("TOK0Z\n10. a\n    more\n", lift_of({{"j.", false, 1, ""}})),
            "j. a\n   more\n");
  EXPECT_EQ(restored("TOK0Z\n1) a\n2) b\n", lift_of({{"a) b)", false, 1, ""}})), "a) a\nb) b\n");
  // A carried style that was all that kept its list apart from an ordered list above: the
  // lists stay apart by three blank lines (also in a quote).
  const CarrierLift two = lift_of({{"A)", false, 1, ""}, {"A)", false, 1, ""}});
  EXPECT_EQ(restored("TOK0Z\n1) a\n\nTOK1Z\n1) b\n", two), "A) a\n\n\n\nA) b\n");
  EXPECT_EQ(restored("> TOK0Z\n> 1) a\n>\n> TOK1Z\n> 1) b\n",
                     lift_of({{"A)", false, 1, "> "}, {"A)", false, 1, "> "}})),
            "> A) a\n>\n>\n>\n> A) b\n");
  // A loose list's attribute line between the carrier and the items stays above the list.
  EXPECT_EQ(restored("TOK0Z\n\n{loose}\n1. a\n\n2. b\n", lift_of({{"i. ii.", false, 1, ""}})),
            "{loose}\ni. a\n\nii. b\n");
  EXPECT_EQ(restored("TOK0Z\n1. a\n3. b\n", lift_of({{"A. B.", false, 1, ""}})), "A. a\n3. b\n");
  // A number the style cannot spell keeps the list decimal and the carrier in place.
  EXPECT_EQ(restored("TOK0Z\n10000. a\n", lift_of({{"i. ii.", false, 1, ""}})),
            "i. ii.\n10000. a\n");
}

TEST(CarrierRestoring, DefinitionListsTakeTheirSpelling) {
  const CarrierLift lift = lift_of(
      {{":: Apple", false, 1, ""}, {":", false, 1, ""}, {":", false, 1, ""}, {"", false, 1, ""}});
  EXPECT_EQ(restored("TOK0Z\n*Apple*\n\nTOK1Z\nA fruit.\nmore\n\nTOK2Z\n\nTOK3Z\n", lift),
            ":: Apple\n*Apple*\n: A fruit.\n  more\n: {empty}\n");
}

// A multi-line raw HTML inline written at the top level guards a line that reads as a block
// marker with one space; indented into a definition, no guard keeps it in the paragraph, so
// the inline is cut before it into inlines joined by a line break (the same HTML).
TEST(CarrierRestoring, RawHtmlLinesInDefinitions) {
  const CarrierLift lift =
      lift_of({{":: T", false, 1, ""}, {":", false, 1, ""}, {"", false, 1, ""}});
  const auto in_definition = [&](std::string_view paragraph) {
    return restored("TOK0Z\n\nTOK1Z\n" + std::string(paragraph) + "\n\nTOK2Z\n", lift);
  };
  const struct {
    const char* converted;
    const char* restored;
  } cases[] = {
      {"a `<!--c\n |a|\nd-->`{=html}", ":: T\n: a `<!--c`{=html}\n  `|a|\n  d-->`{=html}\n"},
      {"\u00e9 `<!--c\n |a|\nd-->`{=html}",
       ":: T\n: \u00e9 `<!--c`{=html}\n  `|a|\n  d-->`{=html}\n"},
      {"a `<!--c\n :: t\n {.a}\nd-->`{=html} e",
       ":: T\n: a `<!--c`{=html}\n  `:: t`{=html}\n  `{.a}\n  d-->`{=html} e\n"},
      // The last line goes on past the inline.
      {"a `<!--c\nx\n # h-->`{=html} e", ":: T\n: a `<!--c\n  x`{=html}\n  `# h-->`{=html} e\n"},
      {"a `<!--c\nx\n ::: n-->`{=html} e", ":: T\n: a `<!--c\n  x\n   ::: n-->`{=html} e\n"},
      // A longer fence stays the fence of both pieces; lines that do not end the paragraph
      // stay in the inline.
      {"a ``<!--`c\n |a|\nd-->``{=html}",
       ":: T\n: a ``<!--`c``{=html}\n  ``|a|\n  d-->``{=html}\n"},
      {"a `<!--c\n: x\n^ y\nd-->`{=html}", ":: T\n: a `<!--c\n  : x\n  ^ y\n  d-->`{=html}\n"},
      // Inside a quote of the definition the quote's marker keeps the guarded line.
      {"> a `<!--c\n>  |a|\n> d-->`{=html}", ":: T\n: > a `<!--c\n  >  |a|\n  > d-->`{=html}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(in_definition(c.converted), c.restored) << c.converted;
  // Outside a definition the guard keeps the line.
  EXPECT_EQ(restored("TOK0Z\n\nTOK1Z\nx\n\nTOK2Z\n\na `<!--c\n |a|\nd-->`{=html}\n", lift),
            ":: T\n: x\n\na `<!--c\n |a|\nd-->`{=html}\n");
  // A piece that would end in a backtick has no fence of its own: the carriers are given up.
  EXPECT_FALSE(restore_carrier_markers("TOK0Z\n\nTOK1Z\na ``<!--c`\n |a|\nd-->``{=html}\n\nTOK2Z\n",
                                       lift, kLimit)
                   .has_value());
}

TEST(CarrierRestoring, NestedStylesAndTheCap) {
  CarrierLift lift;
  lift.token = "TOK";
  EXPECT_EQ(restore_nested_list_styles("a\n", lift), "a\n");
  lift.nested_styles = {"i. ii."};
  EXPECT_EQ(restore_nested_list_styles("- a\n  1. TOKSTYLE0Z x\n  2. y\n", lift),
            "- a\n  i. x\n  ii. y\n");
  EXPECT_FALSE(restore_nested_list_styles("- a\n  1. x\n", lift).has_value());
  // On the marker line of a task item or a footnote; an item's lines move with the numerals.
  EXPECT_EQ(restore_nested_list_styles("- [ ] 1. TOKSTYLE0Z x\n  2. y\n\n     z\n", lift),
            "- [ ] i. x\n  ii. y\n\n      z\n");
  EXPECT_EQ(restore_nested_list_styles("[^n]: 1. TOKSTYLE0Z x\n  2. y\n", lift),
            "[^n]: i. x\n  ii. y\n");
  EXPECT_EQ(restore_nested_list_styles("> 1. - 1. TOKSTYLE0Z x\n>      2. y\n", lift),
            "> 1. - i. x\n>      ii. y\n");
  // Behind an item marker and the marker of a quote that begins the item.
  EXPECT_EQ(restore_nested_list_styles("- > 1. TOKSTYLE0Z x\n  > 2. y\n", lift),
            "- > i. x\n  > ii. y\n");
  // Repeated leads past the cap give nothing.
  const std::string lead(1000, 'x');
  const CarrierLift big = lift_of({{":", false, 1, lead}, {"", false, 1, ""}});
  std::string converted = lead + "TOK0Z\n";
  for (int i = 0; i < 2000; ++i) converted += "line\n";
  converted += "TOK1Z\n";
  EXPECT_FALSE(restore_carrier_markers(converted, big, kLimit).has_value());
  EXPECT_TRUE(restore_carrier_markers(converted, big, 4 * kLimit).has_value());
  EXPECT_EQ(restore_limit(10), kLimit);
  EXPECT_EQ(restore_limit(kLimit), 8 * kLimit);
}

}  // namespace
}  // namespace tovel::import::carriers
