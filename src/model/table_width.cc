#include "model/table_width.h"

#include "base/unicode.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace tovel::table_width {
namespace {


bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A signed 32-bit decimal integer: optional sign, then one or more digits, nothing else.
std::optional<int32_t> read_exponent(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // Accumulate towards the sign so that the lowest value is reachable too.
  int64_t value = 0;
  for (char c : digits) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(value);
}

// A float in the usual decimal grammar: an optional sign, digits with an optional point and
// an optional exponent, or the words for infinity and not-a-number. Values beyond the range
// of a double are refused (no caller here keeps one).
std::optional<double> read_float(std::string_view text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // `from_chars` takes no "+"; a second sign after it is no number either.
  if (first != last && *first == '+') {
    ++first;
    if (first != last && (*first == '+' || *first == '-')) return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

// Shortest text that reads back as the same double, never in exponent notation.
std::string shortest(double value) {
  if (std::isnan(value)) return "NaN";
  // The longest fixed form of a finite double is a sign, "0.", 323 zeros and 17 digits.
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::optional<std::string> shift_decimal(std::string_view text, int32_t shift) {
  text = unicode::trim_white_space(text);
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);

  std::string_view mantissa = text;
  int32_t exponent = 0;
  if (const std::size_t e = text.find_first_of("eE"); e != std::string_view::npos) {
    mantissa = text.substr(0, e);
    const auto read = read_exponent(text.substr(e + 1));
    if (!read) return std::nullopt;
    exponent = *read;
  }

  const std::size_t point = mantissa.find('.');
  const std::size_t point_byte = point == std::string_view::npos ? mantissa.size() : point;
  std::size_t points = 0;
  for (char c : mantissa) {
    if (c == '.') {
      ++points;
    } else if (!is_ascii_digit(c)) {
      return std::nullopt;
    }
  }
  const std::size_t digit_count = mantissa.size() - points;
  if (points > 1 || digit_count == 0) return std::nullopt;

  // The new point position, in 32-bit arithmetic and in the order written: exponent, then the
  // old position, then the shift.
  if (point_byte > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    return std::nullopt;
  }
  int32_t h = 0;
  if (__builtin_add_overflow(exponent, static_cast<int32_t>(point_byte), &h) ||
      __builtin_add_overflow(h, shift, &h)) {
    return std::nullopt;
  }
  if (h < -1000 || h > 1000) return std::nullopt;

  const std::string_view before = mantissa.substr(0, point_byte);
  const std::string_view after =
      point_byte < mantissa.size() ? mantissa.substr(point_byte + 1) : std::string_view();
  std::string built;
  built.reserve(digit_count + 1003);
  if (h < 1) {
    built.append("0.");
    built.append(static_cast<std::size_t>(-h), '0');
    built.append(before);
    built.append(after);
  } else if (static_cast<std::size_t>(h) < digit_count) {
    // The digits D are `before` followed by `after`; split them after the first h.
    const auto split = static_cast<std::size_t>(h);
    if (split <= before.size()) {
      built.append(before.substr(0, split));
      built.push_back('.');
      built.append(before.substr(split));
      built.append(after);
    } else {
      built.append(before);
      built.append(after.substr(0, split - before.size()));
      built.push_back('.');
      built.append(after.substr(split - before.size()));
    }
  } else {
    built.append(before);
    built.append(after);
    built.append(static_cast<std::size_t>(h) - digit_count, '0');
  }

  const std::size_t first = built.find_first_not_of('0');
  if (first == std::string::npos) return std::string("0");
  if (built[first] == '.') return "0" + built.substr(first);
  built.erase(0, first);
  return built;
}

std::optional<double> fraction(std::string_view text) {
  const std::string_view trimmed = unicode::trim_white_space(text);
  const std::optional<double> value = read_float(trimmed);
  // Not-a-number fails both comparisons and so is refused here as well.
  if (!value || !(*value > 0) || *value > 100) return std::nullopt;

  double result = *value / 100;
  if (const auto shifted = shift_decimal(trimmed, -2)) {
    if (const auto exact = read_float(*shifted)) result = *exact;
  }
  // A percentage below the smallest double times 100 has no fraction above 0; a width of 0
  // would leave the range every reader of the model expects.
  if (!(result > 0)) return std::nullopt;
  return result;
}

std::string percentage(double fraction) {
  const std::string text = shortest(fraction);
  if (auto shifted = shift_decimal(text, 2)) return std::move(*shifted);
  return shortest(fraction * 100);
}

}  // namespace tovel::table_width
