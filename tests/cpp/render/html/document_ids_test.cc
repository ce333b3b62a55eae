#include "render/html/document_ids.h"

#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

#include "passes/heading_ids.h"
#include "test_support.h"

namespace tovel::document_ids_tests {
namespace {

using namespace passes;

// A flat stand-in for a document: what the seeding walk meets, in walk order.
struct Node {
  enum Kind { kElement, kHeading, kCitation } kind;
  std::optional<std::string> id;
  bool id_in_order = false;
  std::string text;  // heading text or citation key
  bool use_number = false;
};

Node element(std::optional<std::string> id) {
  return {Node::kElement, std::move(id), false, "", false};
}
Node heading(std::string text) {
  return {Node::kHeading, std::nullopt, false, std::move(text), false};
}
Node heading_with_id(std::string id, bool id_in_order, std::string text) {
  return {Node::kHeading, std::move(id), id_in_order, std::move(text), false};
}
Node citation(std::string key, bool use_number = true) {
  return {Node::kCitation, std::nullopt, false, std::move(key), use_number};
}

// Runs both passes of the walk over `nodes`. The slug stands in for the real one: the text
// itself, lower-cased when asked.
Seeder seed(const std::vector<Node>& nodes, HeadingIdPolicy policy = HeadingIdPolicy::kEveryId,
            bool lowercase = false) {
  Seeder seeder(policy, {.lowercase_heading_ids = lowercase});
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) seeder.start_assigning();
    for (const Node& node : nodes) {
      switch (node.kind) {
        case Node::kElement:
          seeder.reserve(node.id);
          break;
        case Node::kHeading:
          seeder.heading(node.id, node.id_in_order, [&] {
            std::string slug = node.text;
            if (seeder.settings().lowercase_heading_ids) {
              for (char& c : slug) c = static_cast<char>(std::tolower(c));
            }
            return slug;
          });
          break;
        case Node::kCitation:
          seeder.count_citation(node.text, node.use_number);
          break;
      }
    }
  }
  return seeder;
}

DocumentIdRegistry registry_of(const std::vector<Node>& nodes) {
  return seed(nodes).take_registry();
}

using Ids = std::vector<std::string>;

TEST(DocumentIds, WithoutARegistryIdsPassThrough) {
  EXPECT_EQ(unique_id("tab"), "tab");
  EXPECT_EQ(unique_id("tab"), "tab");
  EXPECT_EQ(cite_id("smith", 1), std::nullopt);
  EXPECT_EQ(ref_id("smith"), std::nullopt);
  EXPECT_FALSE(is_explicit_id("tab"));
}

TEST(DocumentIds, UniqueIdCountsOnPastUsedIds) {
  DocumentIdsGuard guard(registry_of({element("tab-2"), element(std::nullopt)}));
  EXPECT_TRUE(is_explicit_id("tab-2"));
  EXPECT_FALSE(is_explicit_id("tab"));
  EXPECT_EQ(unique_id("tab"), "tab");
  EXPECT_EQ(unique_id("tab"), "tab-3");
  EXPECT_EQ(unique_id("tab"), "tab-4");
  EXPECT_EQ(unique_id("tab-3"), "tab-3-2");
  EXPECT_EQ(unique_id("adm-1"), "adm-1");
  EXPECT_EQ(unique_id("adm-1"), "adm-1-2");
  // Handed-out ids are not authored ones.
  EXPECT_FALSE(is_explicit_id("tab-3"));
}

TEST(DocumentIds, AuthoredEmptyIdIsAuthoredButNotUsed) {
  DocumentIdsGuard guard(registry_of({element("")}));
  EXPECT_TRUE(is_explicit_id(""));
  EXPECT_EQ(unique_id(""), "");
  EXPECT_EQ(unique_id(""), "-2");
}

TEST(DocumentIds, GuardsNestAndRestoreOnEveryExit) {
  {
    DocumentIdsGuard outer(registry_of({element("a")}));
    EXPECT_EQ(unique_id("a"), "a-2");
    {
      DocumentIdsGuard inner(registry_of({}));
      EXPECT_EQ(unique_id("a"), "a");
      EXPECT_FALSE(is_explicit_id("a"));
    }
    EXPECT_EQ(unique_id("a"), "a-3");
    EXPECT_THROW(
        {
          DocumentIdsGuard inner(registry_of({}));
          throw std::runtime_error("render failed");
        },
        std::runtime_error);
    EXPECT_EQ(unique_id("a"), "a-4");
    EXPECT_TRUE(is_explicit_id("a"));
  }
  EXPECT_EQ(unique_id("a"), "a");
  EXPECT_FALSE(is_explicit_id("a"));
}

TEST(DocumentIds, RegistryBelongsToItsThread) {
  DocumentIdsGuard guard(registry_of({element("x")}));
  tovel::testing::run_on_small_stack([] {
    EXPECT_EQ(unique_id("x"), "x");
    EXPECT_EQ(unique_id("x"), "x");
    EXPECT_FALSE(is_explicit_id("x"));
  });
  EXPECT_EQ(unique_id("x"), "x-2");
}

TEST(HeadingIds, SlugsAreNumberedPastHeadingsAndAuthoredIds) {
  struct Case {
    std::vector<Node> nodes;
    bool lowercase;
    Ids expected;
  };
  const Case cases[] = {
      {{heading("Intro"), heading("Intro"), heading("Intro")}, false,
       {"Intro", "Intro-2", "Intro-3"}},
      {{heading("Intro"), heading("Intro"), heading("Intro")}, true,
       {"intro", "intro-2", "intro-3"}},
      // An authored id anywhere, also after the heading, pushes the slug on.
      {{heading("Setup"), element("Setup")}, false, {"Setup-2"}},
      {{heading("Setup"), element("Setup-2"), element("Setup")}, false, {"Setup-3"}},
      // a-2 is skipped for the third heading because a heading already holds it.
      {{heading("A-2"), heading("A"), heading("A")}, true, {"a-2", "a", "a-3"}},
      // An explicit id is never changed, even when it repeats another heading's id; being
      // authored, it also pushes on the slug of the heading before it.
      {{heading_with_id("dup", true, "A"), heading_with_id("dup", true, "B")}, false,
       {"dup", "dup"}},
      {{heading("Intro"), heading_with_id("Intro", true, "Other")}, false, {"Intro-2", "Intro"}},
      {{heading_with_id("Intro", true, "Other"), heading("Intro")}, false, {"Intro", "Intro-2"}},
      {{heading_with_id("x", false, "Intro"), heading("x")}, false, {"x", "x-2"}},
  };
  for (const Case& c : cases) {
    Seeder seeder = seed(c.nodes, HeadingIdPolicy::kEveryId, c.lowercase);
    EXPECT_EQ(seeder.heading_ids(), c.expected) << c.expected.front();
  }
}

TEST(HeadingIds, GeneratedIdsAreUsedButNotAuthored) {
  DocumentIdsGuard guard(registry_of({heading("Setup"), heading("Intro"), heading("Intro"),
                                      heading("Intro")}));
  EXPECT_FALSE(is_explicit_id("Setup"));
  EXPECT_EQ(unique_id("Setup"), "Setup-2");
  EXPECT_EQ(unique_id("Intro"), "Intro-4");
}

TEST(HeadingIds, SlottedPolicyRecomputesParserIdsAndFindsRedundantOnes) {
  const std::vector<Node> nodes = {
      heading_with_id("Intro", false, "Intro"),   // generated, and the walk agrees
      heading_with_id("stale", false, "Other"),   // generated, but the text changed since
      heading_with_id("mine", true, "Whatever"),  // written by the author
      heading("Intro"),
  };
  Seeder seeder = seed(nodes, HeadingIdPolicy::kSlottedIdOnly);
  EXPECT_EQ(seeder.heading_ids(), (Ids{"Intro", "Other", "mine", "Intro-2"}));
  EXPECT_EQ(seeder.authored_ids(), IdSet({"mine"}));
  EXPECT_EQ(seeder.redundant_heading_ids(), IdSet({"Intro", "mine"}));

  // Without a heading whose id is missing from its order nothing is redundant.
  Seeder slotted = seed({heading_with_id("mine", true, "x"), heading("y")},
                        HeadingIdPolicy::kSlottedIdOnly);
  EXPECT_TRUE(slotted.redundant_heading_ids().empty());

  // Under the default policy every carried id is the author's.
  Seeder every = seed(nodes);
  EXPECT_EQ(every.heading_ids(), (Ids{"Intro", "stale", "mine", "Intro-2"}));
  EXPECT_EQ(every.authored_ids(), IdSet({"Intro", "mine", "stale"}));
}

TEST(CitationIds, AnchorsThenReferencesInFirstCitationOrder) {
  DocumentIdsGuard guard(registry_of(
      {citation("smith"), citation("smith"), citation("doe"), citation("lee", false)}));
  // Asking for a reference first does not change the order in which ids are minted.
  EXPECT_EQ(ref_id("doe"), "ref-doe");
  EXPECT_EQ(cite_id("smith", 1), "cite-smith-1");
  EXPECT_EQ(cite_id("smith", 2), "cite-smith-2");
  EXPECT_EQ(cite_id("doe", 1), "cite-doe-1");
  EXPECT_EQ(ref_id("smith"), "ref-smith");
  // A key cited without a use number has a reference entry but no anchor.
  EXPECT_EQ(ref_id("lee"), "ref-lee");
  EXPECT_EQ(cite_id("lee", 1), std::nullopt);
  EXPECT_EQ(cite_id("smith", 3), std::nullopt);
  EXPECT_EQ(cite_id("smith", 0), std::nullopt);
  EXPECT_EQ(ref_id("nobody"), std::nullopt);
  // Minting happened once: the ids stay put.
  EXPECT_EQ(cite_id("smith", 1), "cite-smith-1");
  EXPECT_EQ(unique_id("ref-doe"), "ref-doe-2");
}

TEST(CitationIds, AuthoredIdsPushCitationIdsOn) {
  DocumentIdsGuard guard(registry_of(
      {element("ref-doe"), citation("doe"), element("cite-doe-2"), citation("doe")}));
  EXPECT_EQ(cite_id("doe", 1), "cite-doe-1");
  EXPECT_EQ(cite_id("doe", 2), "cite-doe-2-2");
  EXPECT_EQ(ref_id("doe"), "ref-doe-2");
}

TEST(AllocateHeadingId, CountersAndTakenTest) {
  auto never = [](std::string_view) { return false; };
  IdCounters counters;
  EXPECT_EQ(allocate_heading_id("a", HeadingIdOrigin::Generated, counters, never), "a");
  EXPECT_EQ(allocate_heading_id("a", HeadingIdOrigin::Generated, counters, never), "a-2");
  EXPECT_EQ(allocate_heading_id("a", HeadingIdOrigin::Generated, counters, never), "a-3");
  EXPECT_EQ(counters, (IdCounters{{"a", 3}, {"a-2", 1}, {"a-3", 1}}));
  // Explicit ids are kept as they are and recorded once.
  EXPECT_EQ(allocate_heading_id("a", HeadingIdOrigin::Explicit, counters, never), "a");
  EXPECT_EQ(allocate_heading_id("b", HeadingIdOrigin::Explicit, counters, never), "b");
  EXPECT_EQ(allocate_heading_id("b", HeadingIdOrigin::Explicit, counters, never), "b");
  EXPECT_EQ(counters.at("b"), 1u);
  EXPECT_EQ(counters.at("a"), 3u);

  // The taken test is consulted for the base and for every candidate.
  IdSet authored = {"x", "x-2", "x-3"};
  auto taken = [&](std::string_view id) { return authored.contains(id); };
  IdCounters fresh;
  EXPECT_EQ(allocate_heading_id("x", HeadingIdOrigin::Generated, fresh, taken), "x-4");
  EXPECT_EQ(allocate_heading_id("x", HeadingIdOrigin::Generated, fresh, taken), "x-5");
  EXPECT_EQ(fresh.at("x"), 5u);

  // A counter of 0 counts as 1.
  IdCounters zero = {{"z", 0}};
  EXPECT_EQ(allocate_heading_id("z", HeadingIdOrigin::Generated, zero, never), "z-2");

  // The renderer's own taken test.
  DocumentIdsGuard guard(registry_of({element("s")}));
  IdCounters render;
  EXPECT_EQ(allocate_heading_id("s", HeadingIdOrigin::Generated, render, is_explicit_id), "s-2");
}

}  // namespace
}  // namespace tovel::document_ids_tests
