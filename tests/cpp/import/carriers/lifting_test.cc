// Carrier lifting and the validation of the markers it finds.
#include "import/carriers/lifting.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tovel::import::carriers {
namespace {

enum class Outcome { NotLifted, Damaged, Lifted };

Outcome outcome_of(const CarrierLift& lift) {
  if (lift.damaged) return Outcome::Damaged;
  return lift.token.empty() ? Outcome::NotLifted : Outcome::Lifted;
}

TEST(CarrierLifting, TextsWithoutCarrierLinesComeBackUnchanged) {
  for (const char* text : {"a\r\nb\r\n", "<!-- tovel:1 x -->\r\n", "<!--tovel: x -->\n", ""}) {
    const CarrierLift lift = lift_carrier_markers(text);
    EXPECT_EQ(outcome_of(lift), Outcome::NotLifted) << text;
    EXPECT_EQ(lift.source, text);
    EXPECT_TRUE(lift.losses.empty());
  }
  // Once something is lifted, every line ending is a line feed.
  const CarrierLift lift = lift_carrier_markers("<!-- tovel: {.c} -->\r\nPara\rx\r\n");
  EXPECT_EQ(outcome_of(lift), Outcome::Lifted);
  EXPECT_EQ(lift.source, "<!-- TOVELCARRIER0Z -->\nPara\nx\n");
}

TEST(CarrierLifting, PlaceholdersAndTokens) {
  // A colon fence is a bare text line, every other marker a comment; the lead is kept; "$$"
  // payloads are marked as math; the tokens grow past what the text holds.
  const CarrierLift quoted =
      lift_carrier_markers("> <!-- tovel: {.c} -->\n> Para\n\nTOVELCARRIERX TOVELMARKERBREAK\n");
  EXPECT_EQ(quoted.token, "TOVELCARRIERXX");
  EXPECT_EQ(quoted.break_token, "TOVELMARKERBREAKX");
  EXPECT_EQ(quoted.source.substr(0, 28), "> <!-- TOVELCARRIERXX0Z -->\n");
  ASSERT_EQ(quoted.markers.size(), 1u);
  EXPECT_EQ(quoted.markers[0].lead, "> ");
  EXPECT_EQ(quoted.markers[0].payload, "{.c}");

  const CarrierLift fence = lift_carrier_markers(
      "$$\nx\n$$\n\n<!-- tovel: ^ F -->\nF\n\n<!-- tovel: ::: note -->\nbody\n<!-- tovel: ::: "
      "-->\nafter\n");
  EXPECT_EQ(outcome_of(fence), Outcome::Lifted);
  EXPECT_EQ(fence.source,
            "<!-- TOVELCARRIER0Z math -->\n\n<!-- TOVELCARRIER1Z -->\n\nTOVELCARRIER2Z\nbody\n"
            "TOVELCARRIER3Z\n\nafter\n");
  ASSERT_EQ(fence.markers.size(), 4u);
  EXPECT_EQ(fence.markers[0].payload, "$$`\nx\n`");
  EXPECT_EQ(fence.markers[1].payload, "^ F");
  EXPECT_TRUE(fence.markers[3].is_closer);
}

TEST(CarrierLifting, CloserIsSeparatedOnlyFromFollowingText) {
  const auto closer_then = [](std::string_view next) {
    return lift_carrier_markers("<!-- tovel: ::: -->\nx\n<!-- tovel: ::: -->\n" + std::string(next))
        .source;
  };
  EXPECT_EQ(closer_then("para\n"), "TOVELCARRIER0Z\nx\nTOVELCARRIER1Z\n\npara\n");
  EXPECT_EQ(closer_then("\npara\n"), "TOVELCARRIER0Z\nx\nTOVELCARRIER1Z\n\npara\n");
  EXPECT_EQ(closer_then("- item\n"), "TOVELCARRIER0Z\nx\nTOVELCARRIER1Z\n- item\n");
}

TEST(CarrierLifting, MultiLineCommentsAreJoined) {
  const CarrierLift lift = lift_carrier_markers(
      "> <!-- tovel: {k=\"a\n> b\n> c\"} -->\n> Para\n\n<!-- tovel: bad -->\n");
  EXPECT_EQ(outcome_of(lift), Outcome::Lifted);
  ASSERT_EQ(lift.markers.size(), 1u);
  EXPECT_EQ(lift.markers[0].payload, "{k=\"aTOVELMARKERBREAKbTOVELMARKERBREAKc\"}");
  // The joined comment counts as one line: the dropped marker is on line 3.
  ASSERT_EQ(lift.losses.size(), 1u);
  EXPECT_EQ(lift.losses[0].first, 4u);
  // Not closed within 64 lines, or a blank line first: not joined, not a marker.
  std::string far = "<!-- tovel: {.a\n";
  for (int i = 0; i < 64; ++i) far += "x\n";
  far += "} -->\nPara\n";
  EXPECT_EQ(outcome_of(lift_carrier_markers(far)), Outcome::NotLifted);
  EXPECT_EQ(outcome_of(lift_carrier_markers("<!-- tovel: {.a\n\n} -->\nPara\n")),
            Outcome::NotLifted);
}

// A comment on a container's first line continues at the container's content column: the item
// marker, task box or footnote label before it is blanks on the later lines.
TEST(CarrierLifting, MultiLineCommentsAfterContainerMarkersAreJoined) {
  struct Case {
    const char* markdown;
    const char* lead;
  };
  const Case cases[] = {
      {"- <!-- tovel: {k=\"a\n  b\"} -->\n  P\n", "- "},
      {"10. <!-- tovel: {k=\"a\n    b\"} -->\n    P\n", "10. "},
      {"- [ ] <!-- tovel: {k=\"a\n  b\"} -->\n  P\n", "- [ ] "},
      {"a[^n]\n\n[^n]: <!-- tovel: {k=\"a\n    b\"} -->\n    P\n", "[^n]: "},
      {"> - <!-- tovel: {k=\"a\n>   b\"} -->\n>   P\n", "> - "},
      {"> - <!-- tovel: {k=\"a\n> b\"} -->\n>   P\n", "> - "},
  };
  for (const Case& c : cases) {
    const CarrierLift lift = lift_carrier_markers(c.markdown);
    ASSERT_EQ(lift.markers.size(), 1u) << c.markdown;
    EXPECT_EQ(lift.markers[0].payload, "{k=\"aTOVELMARKERBREAKb\"}") << c.markdown;
    EXPECT_EQ(lift.markers[0].lead, c.lead) << c.markdown;
  }
  // Text before the comment that opens no container is not a lead: nothing is joined.
  EXPECT_EQ(outcome_of(lift_carrier_markers("x <!-- tovel: {k=\"a\nb\"} -->\nP\n")),
            Outcome::NotLifted);
}

TEST(CarrierLifting, EndOfLineCommentsAreMarkers) {
  const CarrierLift lift = lift_carrier_markers(
      "- <!-- tovel: ::: note -->\n  body\n  <!-- tovel: ::: -->\n\nx <!-- tovel: {.c} --> y\n");
  ASSERT_EQ(lift.markers.size(), 2u);
  EXPECT_EQ(lift.markers[0].lead, "- ");
}

TEST(CarrierLifting, BoldFallbackLinesAreDroppedOnlyRightAfterTheOpener) {
  const CarrierLift kept = lift_carrier_markers(
      "<!-- tovel: ::: note \"Title\" -->\nIntro\n\n**Important**\n\n<!-- tovel: ::: -->\n");
  EXPECT_NE(kept.source.find("**Important**"), std::string::npos);
  const CarrierLift dropped = lift_carrier_markers(
      "<!-- tovel: ::: note \"T\" [L] -->\n\n**T**\n\n**L**\n\nbody\n\n**bold**\n<!-- tovel: ::: "
      "-->\n");
  EXPECT_EQ(dropped.source, "TOVELCARRIER0Z\n\nbody\n\n**bold**\nTOVELCARRIER1Z\n");
}

// A bare text line would continue the nested item's paragraph lazily: the opener right after
// it is a comment; after a blank line, or in the same container, it stays a text line.
TEST(CarrierLifting, OpenerAfterADeeperParagraphIsAComment) {
  const std::string body = "  <!-- tovel: ::: note -->\n  # H\n\n  <!-- tovel: ::: -->\n";
  EXPECT_EQ(lift_carrier_markers("- a\n  - b\n" + body).source,
            "- a\n  - b\n  <!-- TOVELCARRIER0Z -->\n  # H\n\n  TOVELCARRIER1Z\n");
  EXPECT_EQ(lift_carrier_markers("- a\n  > b\n" + body).source,
            "- a\n  > b\n  <!-- TOVELCARRIER0Z -->\n  # H\n\n  TOVELCARRIER1Z\n");
  EXPECT_EQ(lift_carrier_markers("- a\n  - b\n\n" + body).source,
            "- a\n  - b\n\n  TOVELCARRIER0Z\n  # H\n\n  TOVELCARRIER1Z\n");
  EXPECT_EQ(lift_carrier_markers("- a\n" + body).source,
            "- a\n  TOVELCARRIER0Z\n  # H\n\n  TOVELCARRIER1Z\n");
}

TEST(CarrierLifting, NestedListStylesMoveIntoTheItem) {
  const CarrierLift lift =
      lift_carrier_markers("- a\n\n  <!-- tovel: i. ii. -->\n  1. x\n  2. y\n");
  EXPECT_EQ(outcome_of(lift), Outcome::Lifted);
  EXPECT_TRUE(lift.markers.empty());
  ASSERT_EQ(lift.nested_styles.size(), 1u);
  EXPECT_EQ(lift.nested_styles[0], "i. ii.");
  EXPECT_EQ(lift.source, "- a\n\n  1. TOVELCARRIERSTYLE0Z x\n  2. y\n");
  // A quote that begins an item holds the list: the carrier line is the only line with the
  // item's marker, which goes back in front of the list's first line.
  for (const char* item : {"- ", "1. ", "10) "}) {
    const std::string blank(std::string_view(item).size(), ' ');
    const CarrierLift quoted = lift_carrier_markers(std::string(item) + "> <!-- tovel: A) -->\n" +
                                                    blank + "> 1) x\n" + blank + "> 2) y\n");
    EXPECT_EQ(outcome_of(quoted), Outcome::Lifted) << item;
    EXPECT_EQ(quoted.source,
              std::string(item) + "> 1) TOVELCARRIERSTYLE0Z x\n" + blank + "> 2) y\n")
        << item;
  }
}

// Right after an ordered list of the same delimiter the carrier line is what ends that list:
// it keeps a placeholder line of its own. After a bullet list, or a list of the other
// delimiter, it moves into the item as before.
TEST(CarrierLifting, NestedStyleAfterAListOfTheSameDelimiterKeepsItsLine) {
  struct Case {
    const char* markdown;
    const char* source;
    std::size_t nested;
  };
  const Case cases[] = {
      {"- a\n  1. x\n  <!-- tovel: a. -->\n  1. y\n",
       "- a\n  1. x\n  <!-- TOVELCARRIER0Z -->\n  1. y\n", 0},
      {"- a\n  1. x\n\n  <!-- tovel: a. -->\n  1. y\n",
       "- a\n  1. x\n\n  <!-- TOVELCARRIER0Z -->\n  1. y\n", 0},
      {"- a\n  1) x\n  <!-- tovel: a. -->\n  1. y\n",
       "- a\n  1) x\n  1. TOVELCARRIERSTYLE0Z y\n", 1},
      {"- a\n  - x\n  <!-- tovel: a. -->\n  1. y\n",
       "- a\n  - x\n  1. TOVELCARRIERSTYLE0Z y\n", 1},
  };
  for (const Case& c : cases) {
    const CarrierLift lift = lift_carrier_markers(c.markdown);
    EXPECT_EQ(lift.source, c.source) << c.markdown;
    EXPECT_EQ(lift.nested_styles.size(), c.nested) << c.markdown;
    EXPECT_EQ(lift.markers.size(), 1 - c.nested) << c.markdown;
  }
}

TEST(CarrierLifting, FootnoteWithAStyleCarrierIsDamaged) {
  EXPECT_EQ(outcome_of(lift_carrier_markers("[^n]:\n    <!-- tovel: a. -->\n    1. x\n")),
            Outcome::Damaged);
  EXPECT_NE(outcome_of(lift_carrier_markers("```\n[^n]:\n    <!-- tovel: a. -->\n```\n")),
            Outcome::Damaged);
  EXPECT_NE(outcome_of(lift_carrier_markers("    [^n]:\n    <!-- tovel: a. -->\n")),
            Outcome::Damaged);
}

// Validation: (Markdown, outcome, losses as "line: message").
TEST(CarrierValidation, NestingPayloadsAndHosts) {
  struct Case {
    const char* markdown;
    Outcome outcome;
    const char* loss;  // the only loss, or null
  };
  const Case cases[] = {
      // Container nesting.
      {"<!-- tovel: ::: -->\nx\n<!-- tovel: ::: -->\n", Outcome::Lifted, nullptr},
      {"<!-- tovel: :::: -->\n<!-- tovel: ::: -->\nx\n<!-- tovel: ::: -->\n", Outcome::Damaged,
       nullptr},
      {"<!-- tovel: ::: -->\n<!-- tovel: :::: -->\nx\n", Outcome::Damaged, nullptr},
      {"<!-- tovel: ::: note -->\nx\n", Outcome::Damaged, nullptr},
      // Payload checks drop single markers with a loss.
      {"<!-- tovel: ::: *x* -->\ny\n<!-- tovel: ::: -->\n\n<!-- tovel: ^ C -->\nC\n",
       Outcome::Lifted,
       "1: Dropped carrier marker pair with an invalid opener: <!-- tovel: ::: *x* -->"},
      {"<!-- tovel:2 ::: -->\nx\n<!-- tovel: ::: -->\n", Outcome::Lifted,
       "1: Dropped carrier marker pair with an invalid opener: <!-- tovel:2 ::: -->"},
      {"<!-- tovel:2 :: T -->\nT\n<!-- tovel:2 x -->\n", Outcome::Damaged, nullptr},
      {"<!-- tovel: {.x} -->\nPara\n", Outcome::Lifted, nullptr},
      {"<!-- tovel: {.x -->\nPara\n", Outcome::Lifted,
       "1: Dropped carrier marker with an invalid payload: <!-- tovel: {.x -->"},
      {"<!-- tovel: *word* -->\nPara\n", Outcome::Lifted,
       "1: Dropped carrier marker with an invalid payload: <!-- tovel: *word* -->"},
      {"1. <!-- tovel: a. -->\n", Outcome::Lifted,
       "1: Dropped carrier marker with an invalid payload: <!-- tovel: a. -->"},
      // Definition lists.
      {"<!-- tovel: :: T -->\nT\n\n<!-- tovel: : -->\nD\n\n<!-- tovel: -->\n", Outcome::Lifted,
       nullptr},
      {"<!-- tovel: :: T -->\n\n<!-- tovel: : -->\nD\n\n<!-- tovel: -->\n", Outcome::Damaged,
       nullptr},
      {"<!-- tovel: :: T -->\nT\n\n<!-- tovel: : -->\nD\n\n<!-- tovel:2 :: U -->\nU\n\n<!-- "
       "tovel:2 : -->\nE\n\n<!-- tovel:2 -->\n\n<!-- tovel: -->\n",
       Outcome::Lifted, nullptr},
      {"<!-- tovel:2 :: U -->\nU\n\n<!-- tovel:2 : -->\nE\n\n<!-- tovel:2 -->\n", Outcome::Damaged,
       nullptr},
      {"<!-- tovel: :: T -->\nT\n\n<!-- tovel: : -->\nD\n", Outcome::Damaged, nullptr},
      {"<!-- tovel: :: T -->\nT\n<!-- tovel: : -->\n<!-- tovel: : -->\nD\n\n<!-- tovel: -->\n",
       Outcome::Lifted, nullptr},
      // A definition's first block may bring its own attribute, fence or style line, but not
      // just any line.
      {"<!-- tovel: :: T -->\nT\n\n<!-- tovel: : -->\n<!-- tovel: {.c} -->\nD\n\n<!-- tovel: -->\n",
       Outcome::Lifted, nullptr},
      {"<!-- tovel: :: T -->\nT\n\n<!-- tovel: : -->\n<!-- tovel: ```py \"m.py\" -->\n```py\nx\n"
       "```\n\n<!-- tovel: -->\n",
       Outcome::Lifted, nullptr},
      {"<!-- tovel: :: T -->\nT\n\n<!-- tovel: : -->\n<!-- tovel: a. -->\n1. x\n\n<!-- tovel: "
       "-->\n",
       Outcome::Lifted, nullptr},
      {"<!-- tovel: :: T -->\nT\n\n<!-- tovel: : -->\n<!-- tovel: ^ C -->\nC\n\n<!-- tovel: -->\n",
       Outcome::Damaged, nullptr},
      // Captions.
      {"```\nx\n```\n<!-- tovel: ^ C -->\nC\n", Outcome::Lifted, nullptr},
      {"```\nx\n```\n\n<!-- tovel: ^ C -->\nC\n", Outcome::Lifted, nullptr},
      {"```\nx\n```\n\np\n\n<!-- tovel: ^ C -->\nC\n", Outcome::Damaged, nullptr},
      {"> q\n\n<!-- tovel: ^ C -->\nC\n", Outcome::Lifted, nullptr},
      {"p\n\n<!-- tovel: ^ C -->\nC\n", Outcome::Damaged, nullptr},
      {"- a\n\n<!-- tovel: ^ C -->\nC\n", Outcome::Damaged, nullptr},
      {"![x](y.png)\n\n<!-- tovel: ^ C -->\nC\n", Outcome::Lifted, nullptr},
      {"<!-- tovel: ::: figure -->\n![x](y.png)\n<!-- tovel: ::: -->\n<!-- tovel: ^ C -->\nC\n",
       Outcome::Lifted, nullptr},
      {"<!-- tovel: ::: note -->\nx\n<!-- tovel: ::: -->\n<!-- tovel: ^ C -->\nC\n",
       Outcome::Damaged, nullptr},
      {"<!-- tovel: ::: note -->\nx\n<!-- tovel: ::: -->\n```\ny\n```\n<!-- tovel: ^ C -->\nC\n",
       Outcome::Lifted, nullptr},
      // Fence openers and list styles.
      {"<!-- tovel: ```py \"m.py\" -->\n```py\nx\n```\n", Outcome::Lifted, nullptr},
      {"<!-- tovel: ```py \"m.py\" -->\npara\n", Outcome::Damaged, nullptr},
      {"<!-- tovel: ```py \"m.py\" -->\n", Outcome::Damaged, nullptr},
      {"<!-- tovel: a. -->\n1. x\n", Outcome::Lifted, nullptr},
      {"<!-- tovel: a. -->\n- x\n", Outcome::Damaged, nullptr},
      {"<!-- tovel: a. -->\na. x\n", Outcome::Damaged, nullptr},
  };
  for (const Case& c : cases) {
    const CarrierLift lift = lift_carrier_markers(c.markdown);
    EXPECT_EQ(outcome_of(lift), c.outcome) << c.markdown;
    if (c.loss == nullptr) {
      EXPECT_TRUE(lift.losses.empty()) << c.markdown << lift.losses.front().second;
    } else {
      ASSERT_EQ(lift.losses.size(), 1u) << c.markdown;
      EXPECT_EQ(std::to_string(lift.losses[0].first) + ": " + lift.losses[0].second, c.loss);
    }
    if (c.outcome == Outcome::Damaged) EXPECT_EQ(lift.source, c.markdown);
  }
}

TEST(CarrierValidation, CaptionedFormulaKeepsItsTeXText) {
  // The formula's text is TeX: references in it are text, never decoded.
  for (const char* formula : {"a &amp; b", "a &lt; b", "&not", "a < b"}) {
    const std::string markdown =
        std::string("$$\n") + formula + "\n$$\n\n<!-- tovel: ^ Sum -->\nSum\n";
    const CarrierLift lift = lift_carrier_markers(markdown);
    ASSERT_EQ(outcome_of(lift), Outcome::Lifted) << formula;
    ASSERT_EQ(lift.markers.size(), 2u) << formula;
    EXPECT_NE(lift.markers[0].payload.find(formula), std::string::npos)
        << formula << " in " << lift.markers[0].payload;
    // The formula's later lines and the caption paragraph are consumed.
    EXPECT_EQ(lift.source, "<!-- TOVELCARRIER0Z math -->\n\n<!-- TOVELCARRIER1Z -->\n");
  }
}

}  // namespace
}  // namespace tovel::import::carriers
