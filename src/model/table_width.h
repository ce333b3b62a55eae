// Table column widths: percentage text <-> fractions of the table width.
//
// Authors write column widths as percentages ("25", "12.5"); the document model keeps each as
// a fraction of the table width in (0, 1]. Converting through binary floating point would read
// "0.07" as 0.0007000000000000001 and print 0.07 as "7.000000000000001", so both directions
// move the decimal point on the digits of the number's text (`shift_decimal`) and read or
// print a float only at the very end, where the decimal text is already exact.
//
// Invariants:
// - Nothing here depends on the locale: floats are read with `std::from_chars` and printed in
//   their shortest round-trip form with `std::to_chars`.
// - `fraction` returns a value in (0, 1] or nothing.
// - For every percentage text of at most 15 significant digits that `fraction` accepts,
//   `percentage(*fraction(text))` is the same number written without redundant zeros.
// - Work and output are linear in the length of the text; the point never moves more than
//   1000 places.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovel::table_width {

// The decimal number of `text` with its decimal point moved by `shift` places (positive: to
// the right). `text` is trimmed of Unicode white space and may start with one "+"; the rest is
// digits with at most one "." and an optional exponent ("e" or "E", then a signed 32-bit
// decimal integer). Leading zeros are dropped ("0" stays for a zero integer part); trailing
// zeros after the point stay. Absent for any other text, a negative number, or a point that
// would land more than 1000 places from the start of the digits.
std::optional<std::string> shift_decimal(std::string_view text, int32_t shift);

// The percentage `text` as a fraction: "25" gives 0.25, "100" gives 1. Absent when the text
// is no number, is not above 0 or is above 100.
std::optional<double> fraction(std::string_view text);

// The fraction as percentage text: 0.25 gives "25", 0.125 gives "12.5". Never fails; a value
// no percentage describes (negative, infinite, not a number) is printed as its product with 100.
std::string percentage(double fraction);

}  // namespace tovel::table_width
