/*
 * Checks the extension table through its lookups by key. A key must match exactly to give an
 * object, an unknown one gives null, and a repeated lookup gives a new object. The key and the
 * name the object reports can differ: "color-swatch" yields "color", and several fenced-render
 * keys share one name and are told apart by their diagram key.
 */
#include "extension/registry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tovel::extension::registry_tests {
namespace {

// The expected string fixes the order as well as the set of keys, so a new or moved table row has
// to be entered here too. Each key is followed by a space, the last one included.
TEST(Registry, KeysInTableOrder) {
  const auto names = keys();
  const std::string joined = [&] {
    std::string out;
    for (std::string_view key : names) out += std::string(key) + " ";
    return out;
  }();
  EXPECT_EQ(joined,
            "autolink citations code-callouts code-group color-swatch details external-links "
            "fenced-render fenced-render-abc fenced-render-chart fenced-render-d2 "
            "fenced-render-graphviz fenced-render-plantuml fenced-render-vega-lite "
            "fenced-render-wavedrom glossary heading-level-shift heading-numbers "
            "heading-permalinks heading-reference img-fence index list-table math-block "
            "smart-quotes semantic-span spoiler tabs tab-normalize table-of-contents toc "
            "wikilinks ");
  // A set drops duplicates, so the sizes agree only when every key is distinct.
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
}

TEST(Registry, ByKeyMatchesExactly) {
  for (const char* key : {"code_callouts", "Details", "", "tabs ", "toc2"}) {
    EXPECT_EQ(by_key(key), nullptr) << key;
  }
  const auto first = by_key("tabs");
  const auto second = by_key("tabs");
  ASSERT_NE(first, nullptr);
  // Both objects are still held here, so different addresses prove that there are two of them and
  // not one address used again.
  EXPECT_NE(first.get(), second.get());
}

TEST(Registry, EachRowNamesItselfAndItsDiagram) {
  struct Row {
    const char* key;
    const char* name;
    std::optional<std::string_view> diagram;
  };
  const Row rows[] = {
      {"code-callouts", "codeCallouts", std::nullopt},
      {"color-swatch", "color", std::nullopt},
      {"heading-numbers", "headingNumbers", std::nullopt},
      {"fenced-render", "fenced-render", "mermaid"},
      {"fenced-render-graphviz", "fenced-render", "graphviz"},
      {"fenced-render-vega-lite", "fenced-render", "vega-lite"},
      {"toc", "toc", std::nullopt},
      {"table-of-contents", "table-of-contents", std::nullopt},
      {"wikilinks", "wikilinks", std::nullopt},
  };
  for (const Row& row : rows) {
    const auto object = by_key(row.key);
    ASSERT_NE(object, nullptr) << row.key;
    EXPECT_EQ(object->name(), row.name) << row.key;
    EXPECT_EQ(object->diagram_key(), row.diagram) << row.key;
  }
  // Goes over the whole table, including rows the list above leaves out, and compares each row's
  // diagram column with what the built object reports.
  for (const Registered& row : REGISTRY) {
    EXPECT_EQ(by_key(row.key)->diagram_key(), row.diagram) << row.key;
  }
}

}  // namespace
}  // namespace tovel::extension::registry_tests
