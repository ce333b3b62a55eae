/*
 * Checks the lookup that turns an attribute name into the reserved carrier name it stands for, or
 * into nothing. Most checks loop over the reserved table itself, so they follow its contents,
 * while the alias count and the first entry are fixed here and must change with the table.
 */
#include "render/html/roundtrip.h"

#include <gtest/gtest.h>

#include <string>

namespace tovel::roundtrip_tests {
namespace {

TEST(Canonical, RecognisesTableNamesInAnyAsciiCase) {
  for (std::string_view name : kReservedCarrierAttributes) {
    EXPECT_EQ(canonical(name), name);
    std::string upper(name);
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    EXPECT_EQ(canonical(upper), name) << upper;
  }
  EXPECT_EQ(canonical("Data-Tovel-Explicit-Id"), "data-tovel-explicit-id");
  EXPECT_EQ(canonical("DATA-CHAR"), "data-char");
  // The answer is the table's own storage.
  EXPECT_EQ(canonical("DATA-MARKER")->data(), kReservedCarrierAttributes[0].data());
}

TEST(Canonical, AliasesOnlyForTovelNames) {
  constexpr std::string_view kPrefix = "data-tovel-";
  int aliases = 0;
  for (std::string_view name : kReservedCarrierAttributes) {
    if (!name.starts_with(kPrefix)) continue;
    std::string alias = "data-djot-" + std::string(name.substr(kPrefix.size()));
    EXPECT_EQ(canonical(alias), name) << alias;
    ++aliases;
  }
  // The count shows that the loop did not pass by skipping every name; it must be raised when a
  // "data-tovel-" name is added.
  EXPECT_EQ(aliases, 19);
  EXPECT_EQ(canonical("data-djot-footnote-label"), "data-tovel-footnote-label");
  EXPECT_EQ(canonical("DATA-DJOT-REF"), "data-tovel-ref");
  EXPECT_EQ(canonical("data-djot-marker"), std::nullopt);
  EXPECT_EQ(canonical("data-djot-char"), std::nullopt);
}

TEST(Canonical, ComparesWholeNames) {
  // The last literal is split because "d" is a hex digit and would otherwise be read as part of
  // the escape before it.
  for (std::string_view name :
       {"", "data-tovel", "data-tovel-", "data-djot-", "data-tovel-refs", "data-tovel-ref-x",
        "data-charx", "x-data-char", "data-char ", "data_char", "data-tovel-inline-footnotes",
        "data-djot-inline-footnotes", "data-djot-data-tovel-ref", "data-tovel-\u0280ef",
        "data-\xC4\xB0" "d"}) {
    EXPECT_EQ(canonical(name), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace tovel::roundtrip_tests
