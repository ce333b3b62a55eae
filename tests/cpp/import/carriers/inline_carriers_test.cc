// Inline carriers: which comments `prepare` replaces, and what `restore` makes of the tokens.
#include "import/carriers/inline_carriers.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "import/markdown/import_entry.h"

namespace tovel::import::carriers {
namespace {

TEST(InlineCarriers, TextsWithoutCarriersPassThrough) {
  const InlineCarriers prepared = InlineCarriers::prepare("a <!-- x --> b\n");
  EXPECT_EQ(prepared.source, "a <!-- x --> b\n");
  EXPECT_TRUE(prepared.token.empty());
  const auto restored = restore_inline_carriers(prepared, "converted\n");
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(restored->source, "converted\n");
  EXPECT_TRUE(restored->losses.empty());
}

TEST(InlineCarriers, WhichCommentsAreReplaced) {
  struct Case {
    const char* markdown;
    std::size_t replaced;
  };
  const Case cases[] = {
      {"[a](b)<!-- tovel: {.note} -->\n", 1},
      {"<!-- tovel: [ -->\n", 1},  // span opener alone: still inline
      {"- <!-- tovel: [ -->x<!-- tovel: ]{.c} -->\n", 2},
      {"<!-- tovel: ::: note -->\n", 0},       // a block carrier, left to lifting
      {"text <!-- tovel: ::: note -->\n", 0},  // ":" payloads are never inline
      {"text <!-- tovel: {.c} -->\n", 1},
      {"| a |\n|---|\n| <!-- tovel: {.c} --> |\n", 0},  // in a table cell
      {"![<!-- tovel: {.c} -->](x.png)\n", 0},          // in image alt text
      {"<div>\n<!-- tovel: {.c} -->\n</div>\n", 0},     // in an ordinary HTML block
      {"x <!-- open <!-- tovel: {.c} --> y\n", 0},      // inside an earlier comment
      {"a <!-- tovel: {.c}\n -->\n", 0},                // not on one line
  };
  for (const Case& c : cases) {
    const InlineCarriers prepared = InlineCarriers::prepare(c.markdown);
    EXPECT_EQ(prepared.carriers.size(), c.replaced) << c.markdown;
    if (c.replaced == 0) EXPECT_EQ(prepared.source, c.markdown);
  }
  const InlineCarriers link = InlineCarriers::prepare("x [a](b)<!-- tovel: {.note} --> y\n");
  EXPECT_EQ(link.source, "x [a](b)TOVELINLINECARRIER0Z y\n");
  ASSERT_EQ(link.carriers.size(), 1u);
  EXPECT_EQ(link.carriers[0].comment, "<!-- tovel: {.note} -->");
  EXPECT_EQ(link.carriers[0].line, 1u);
}

TEST(InlineCarriers, HostPrefixes) {
  for (const char* prefix :
       {"", "  ", "> ", ">", "- ", "1. ", "123456789) ", "> - [x] ", "* [ ]\t", "[^n]: ",
        "> [^a b]:", "- [^1]:  "}) {
    EXPECT_TRUE(is_host_prefix(prefix)) << prefix;
  }
  for (const char* other : {"x", "-", "1234567890. ", "- [x]", "1.x", "[ ] ", "[^]: ", "[^ ]: ",
                            "[^a", "[^a] ", "[^a[b]: ", "[^a\\b]: ", "[^a]:x"}) {
    EXPECT_FALSE(is_host_prefix(other)) << other;
  }
}

// Through the whole import: the construct comes back, or the carrier stays with its loss.
TEST(InlineCarriers, RestoredThroughTheImport) {
  struct Case {
    const char* markdown;
    const char* source;
    const char* loss;  // carrier-markers-damaged loss, or null
  };
  const Case cases[] = {
      {"x [a](b)<!-- tovel: {.note} --> y\n", "x [a](b){.note} y\n", nullptr},
      {"<!-- tovel: [ -->a<!-- tovel: ]{.c} --> b\n", "[a]{.c} b\n", nullptr},
      {"<!-- tovel: [ --><!-- tovel: [ -->a<!-- tovel: ]{.c} --><!-- tovel: ]{.c} -->\n",
       "[a]{.c}\n", nullptr},
      {"text <!-- tovel: {.c} --> more\n", "text `<!-- tovel: {.c} -->`{=html} more\n",
       "Dropped carrier marker with an invalid payload: <!-- tovel: {.c} -->"},
      {"# Head <!-- tovel: [ -->x<!-- tovel: ]{.c} -->\n", "# Head [x]{.c}\n", nullptr},
  };
  for (const Case& c : cases) {
    auto imported = markdown::markdown_to_tovel_with_carriers(c.markdown, true);
    ASSERT_TRUE(imported.has_value()) << c.markdown;
    EXPECT_EQ(imported->source, c.source) << c.markdown;
    std::string losses;
    for (const auto& loss : imported->losses) losses += loss.message;
    EXPECT_EQ(losses, c.loss == nullptr ? "" : c.loss) << c.markdown;
  }
  // A span that never closes, or closes without opening: the import falls back.
  for (const char* broken : {"a<!-- tovel: ]{.c} --> b\n", "<!-- tovel: [ -->a b\n"}) {
    auto imported = markdown::markdown_to_tovel_with_carriers(broken, true);
    ASSERT_TRUE(imported.has_value()) << broken;
    ASSERT_EQ(imported->losses.size(), 1u) << broken;
    EXPECT_FALSE(imported->losses[0].line.has_value());
    EXPECT_EQ(imported->losses[0].kind, markdown::MarkdownImportLossKind::CarrierMarkersDamaged);
  }
}

}  // namespace
}  // namespace tovel::import::carriers
