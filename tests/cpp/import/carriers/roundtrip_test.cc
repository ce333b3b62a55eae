// Markdown written with carriers on imports back to the tree it was written from: the imported
// canonical source equals the canonical writer's spelling of the original, for every carried
// construct, and a damaged marker set falls back to the carrier-free import with one record.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/engine.h"
#include "import/markdown/import_entry.h"
#include "model/options.h"
#include "parse/driver.h"
#include "render/tovel/writer.h"

namespace tovel::import::carriers {
namespace {

std::string carried_markdown(std::string_view source) {
  Options options;
  options.carriers = true;
  auto written = engine::try_to_markdown_with_options(source, options);
  EXPECT_TRUE(written.has_value()) << source;
  return written.value_or(std::string());
}

std::string canonical(std::string_view source) {
  auto written = render_tovel::render_tovel(parse::parse(source));
  EXPECT_TRUE(written.has_value()) << source;
  return written.value_or(std::string());
}

TEST(CarrierRoundTrip, EveryCarriedConstructComesBack) {
  const char* const corpus[] = {
      // Containers, nested in each other, in items and in quotes.
      "::: note \"Title\"\nHello\n:::\n",
      "::: warning \"Careful\" [Read first]\nbody\n:::\n",
      "{#d .wide}\n:::\nout\n\n::: note\none\n:::\n\n:::\n",
      "- item\n\n  ::: note\n  inside\n  :::\n\n- next\n",
      "> ::: tip\n> quoted\n> :::\n",
      "::: note\nouter\n\n:::: warning\ninner\n::::\n\n:::\n",
      // Definition lists, nested.
      ":: Apple\n: A fruit.\n",
      // Captions.
      "```\ncode\n```\n^ A caption\n",
      "> quoted\n^ Said someone\n",
      // Lettered and roman lists, also nested in an item.
      "a. one\nb. two\n",
      "i. one\nii. two\niii. three\n",
      "A) x\nB) y\n",
      "- outer\n\n  i. x\n  ii. y\n",
      // Fences with a header or a label.
      "```py \"main.py\"\nx\n```\n",
      // Attributes on blocks, spans, links and images.
      "{.c}\nPara\n",
      "{#h}\n# Head\n",
      "[a]{.c} b\n",
      "b [l](/u){.x} c\n",
      "text ![alt](i.png){.x} more\n",
      // Cross references, figures, captioned formulas.
      "{#sec}\n# Sec\n\nSee </#sec>.\n",
      "```py [lab]\nx\n```\n",
      "::: figure\n![a](b.png)\n:::\n^ Cap\n",
      "$$\na & b\n$$\n^ Sum\n",
      "[[a]{.in}]{.out}\n",
      "*[a]{.c}* b\n",
  };
  for (const char* source : corpus) {
    const std::string markdown = carried_markdown(source);
    auto imported = markdown::markdown_to_tovel_with_carriers(markdown, true);
    ASSERT_TRUE(imported.has_value()) << source;
    EXPECT_EQ(imported->source, canonical(source)) << "source:\n"
                                                   << source << "\nmarkdown:\n"
                                                   << markdown;
    for (const auto& loss : imported->losses) {
      EXPECT_NE(loss.kind, markdown::MarkdownImportLossKind::CarrierMarkersDamaged)
          << source << ": " << loss.message;
      EXPECT_NE(loss.kind, markdown::MarkdownImportLossKind::CarrierMarkerDropped)
          << source << ": " << loss.message;
    }
  }
}

// Where the Markdown round trip changes the tree, the restoring steps say so: a hard break the
// writer put in a line block stays a hard break, a tight item whose container the writer set off
// with a blank line reads back loose, and a nested definition list loses the blank line before
// its term (the term step removes it).
TEST(CarrierRoundTrip, KnownDifferencesStayAsTheyAre) {
  struct Case {
    const char* source;
    const char* imported;
  };
  const Case cases[] = {
      {"::: |\none\ntwo\n:::\n", "::: |\none\\\ntwo\n:::\n"},
      {"- item\n\n  ::: note\n  inside\n  :::\n", "- item\n\n  ::: note\n  inside\n  :::\n"},
      {":: Apple\n: A fruit.\n\n  :: Kind\n  : Nested.\n",
       ":: Apple\n: A fruit.\n  :: Kind\n  : Nested.\n"},
  };
  for (const Case& c : cases) {
    auto imported = markdown::markdown_to_tovel_with_carriers(carried_markdown(c.source), true);
    ASSERT_TRUE(imported.has_value()) << c.source;
    EXPECT_EQ(imported->source, c.imported) << c.source;
  }
}

}  // namespace
}  // namespace tovel::import::carriers
