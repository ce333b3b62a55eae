/*
 * Checks how the text between a directive's braces becomes a target, section, line range and
 * heading shift, or a refusal that names the offending token. Each case goes through the matcher
 * first and its match is then handed to the option parser, the two steps in the order they depend
 * on.
 */
#include "includes/directive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovel::includes {
namespace {

ParsedOptions read(std::string_view text) {
  auto match = passes::match_directive_at(text, 0);
  // Tells a text the matcher refuses from one that only the option parser turns down. Both end as
  // NotADirective, but the first also fails the test here.
  EXPECT_TRUE(match.has_value()) << text;
  if (!match) return NotADirective{};
  return parse_options(std::move(*match));
}

// The section comes last, unlike in Directive itself, so that the many cases without one can leave
// it out.
Directive directive(std::string target,
                    std::optional<std::pair<std::uint64_t, std::uint64_t>> lines,
                    HeadingShift shift = FixedShift{0}, std::optional<std::string> section = {}) {
  return Directive{std::move(target), std::move(section), lines, shift};
}

TEST(IncludeOptions, ParseOptions) {
  struct Case {
    std::string text;
    ParsedOptions expected;
  };
  // Line numbers start at 1, take no leading zero and must not run backwards. 18446744073709551615
  // is the largest 64-bit value and is accepted; one more is refused, not wrapped. Shifts are
  // looser in form, so "+007" reads as 7, but must fit 32 signed bits: -2147483648 passes and
  // 2147483648 does not. A refused option is reported with its full text, "@" included.
  const std::vector<Case> cases = {
      {"{{ a.md }}", directive("a.md", std::nullopt)},
      {"{{ a.md @lines:3-9 }}", directive("a.md", std::pair(3u, 9u))},
      {"{{ a.md @lines:18446744073709551615-18446744073709551615 }}",
       directive("a.md", std::pair(UINT64_MAX, UINT64_MAX))},
      {"{{ a.md @lines:18446744073709551616-1 }}", UnknownOption{"@lines:18446744073709551616-1"}},
      {"{{ a.md @lines:0-3 }}", UnknownOption{"@lines:0-3"}},
      {"{{ a.md @lines:03-4 }}", UnknownOption{"@lines:03-4"}},
      {"{{ a.md @lines:5-3 }}", UnknownOption{"@lines:5-3"}},
      {"{{ a.md @lines:5 }}", UnknownOption{"@lines:5"}},
      {"{{ a.md @lines:5-x }}", UnknownOption{"@lines:5-x"}},
      {"{{ a.md @shift:-1 }}", directive("a.md", std::nullopt, FixedShift{-1})},
      {"{{ a.md @shift:+007 }}", directive("a.md", std::nullopt, FixedShift{7})},
      {"{{ a.md @shift:auto }}", directive("a.md", std::nullopt, AutoShift{})},
      {"{{ a.md @shift:-2147483648 }}", directive("a.md", std::nullopt, FixedShift{INT32_MIN})},
      {"{{ a.md @shift:2147483648 }}", UnknownOption{"@shift:2147483648"}},
      {"{{ a.md @shift: }}", UnknownOption{"@shift:"}},
      {"{{ a.md @size:3 }}", UnknownOption{"@size:3"}},
      {"{{ a.md @9x:3 }}", UnknownOption{"@9x:3"}},
      // Two options written together are two; a later one replaces an earlier one.
      {"{{ a.md @lines:1-2@shift:1 @lines:4-5 }}",
       directive("a.md", std::pair(4u, 5u), FixedShift{1})},
      // Only "@" options exist: anything else makes the text no directive.
      {"{{ a.md key=\"v\" }}", NotADirective{}},
      {"{{ a.md #-x }}", NotADirective{}},
      {"{{ a.md#intro #more }}", SecondSection{"#more"}},
      {"{{ a.md #intro @lines:1-2 }}",
       directive("a.md", std::pair(1u, 2u), FixedShift{0}, "intro")},
      // A quote keeps its spaces and braces inside one token.
      {"{{ a.md @x:'a }}' }}", UnknownOption{"@x:'a }}'"}},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace tovel::includes
