// The engine's text entries hand the option record's typography mode and heading-id settings to
// the writers; the plain entries use the defaults.
#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"

namespace tovel::engine {
namespace {

constexpr std::string_view kSource = "# Intro\n\n</#intro> a--b \"q\"";

TEST(TextEntries, OptionsReachTheWriters) {
  EXPECT_EQ(to_plain_text(kSource), "Intro\n\n</#intro> a\u2013b \u201Cq\u201D\n");

  Options options;
  options.lowercase_heading_ids = true;
  options.typography = Typography::QuotesAsTyped;
  EXPECT_EQ(try_to_plain_text_with_options(kSource, options).value(),
            "Intro\n\nIntro a\u2013b \"q\"\n");
  options.typography = Typography::AsTyped;
  EXPECT_EQ(try_to_ansi_with_options(kSource, options).value(),
            "\x1b[1m\x1b[95mIntro\x1b[0m\n\x1b[95m\u2550\u2550\u2550\u2550\u2550\x1b[0m\n\n"
            "\x1b[4m\x1b[34mIntro\x1b[0m a--b \"q\"\n");
}

}  // namespace
}  // namespace tovel::engine
