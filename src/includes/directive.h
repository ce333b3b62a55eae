// The options of an include directive: what follows the target (and its "#section") before
// the closing braces, read into the record the expansion of one include works from.
//
// Only "@" options exist: "@lines:{first}-{last}" (a line range counted from 1, first <= last,
// both fitting 64 bits) and "@shift:{n}" (a signed 32-bit number) or "@shift:auto". A later
// option of the same name replaces an earlier one. A token that is no option at all makes the
// text no directive; a malformed "@" option, or a second "#section", is an error the callers
// report as a warning.
//
// Invariants: pure, never fails; tokens are split by spaces outside quotes, and "@" outside a
// quote always starts a new token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "passes/include_directives.h"

namespace tovel::includes {

// The heading shift of a directive: a fixed amount, or one that fits the include site.
struct FixedShift {
  std::int32_t value = 0;
  friend bool operator==(const FixedShift&, const FixedShift&) = default;
};
struct AutoShift {
  friend bool operator==(const AutoShift&, const AutoShift&) = default;
};
using HeadingShift = std::variant<FixedShift, AutoShift>;

struct Directive {
  std::string target;
  std::optional<std::string> section;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> lines;  // first, last; from 1
  HeadingShift shift = FixedShift{0};
  friend bool operator==(const Directive&, const Directive&) = default;
};

// The first "@" token that names no known option or carries an invalid value, "@" included.
struct UnknownOption {
  std::string token;
  friend bool operator==(const UnknownOption&, const UnknownOption&) = default;
};
// The options hold a token that is no option: the text is not a directive.
struct NotADirective {
  friend bool operator==(const NotADirective&, const NotADirective&) = default;
};
// A "#" token, "#" included, met while the directive already names a section.
struct SecondSection {
  std::string token;
  friend bool operator==(const SecondSection&, const SecondSection&) = default;
};
using ParsedOptions = std::variant<Directive, UnknownOption, NotADirective, SecondSection>;

ParsedOptions parse_options(passes::DirectiveMatch match);

}  // namespace tovel::includes
