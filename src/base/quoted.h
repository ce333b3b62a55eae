// The quoted form in which messages show a text that came from outside.
//
// The text is written between double quotes; a double quote and a backslash are preceded by
// a backslash; tab, carriage return, line feed and NUL are written as "\t", "\r", "\n" and
// "\0"; every other control or unprintable character is written as "\u{...}" with its code
// point in lower-case hexadecimal. Unprintable means a format, surrogate, private-use or
// unassigned code point, a line or paragraph separator, or a space other than U+0020, so that
// a message always stays on one line and shows exactly which characters the value held.
#pragma once

#include <string>
#include <string_view>

namespace tovel {

void append_quoted_form(std::string& out, std::string_view text);
std::string quoted_form(std::string_view text);

}  // namespace tovel
