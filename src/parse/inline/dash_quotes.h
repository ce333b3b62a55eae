// The reader's rule for a right quote after a dash, shared with the canonical writer, which
// must not write a backslash where the reader would then open the quote instead.
#pragma once

#include <optional>

namespace tovel::parse::quote_state {

// Whether a quote after `prev` is closing because a dash ("-", en or em dash) stands before it
// and `next` keeps it closing: the end (none), a blank, or one of ! " ' ) , . : ; ? ].
bool closes_after_dash(std::optional<char32_t> prev, std::optional<char32_t> next);

}  // namespace tovel::parse::quote_state
