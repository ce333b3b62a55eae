// Autolinks: a URL or an e-mail address between "<" and ">".
//
// The body is the text after "<" up to the first tab, line feed, carriage return, space, "<"
// or ">"; it is an autolink only when that stop byte is ">" and the body passes the URL test
// or, failing that, the e-mail test. Bare URLs are not recognised here.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tovel::parse {

// A scheme (an ASCII letter, then letters, digits, "+", "-", "."), ":", and one or more
// characters allowed in a URL.
bool is_url_autolink_target(std::string_view s) noexcept;

// A local part and a domain of ASCII letters, digits, "+", "-", "." and "_" around the first
// "@"; the domain's last "." is neither its first nor its last character and only ASCII
// letters follow it.
bool is_email_autolink_target(std::string_view s) noexcept;

// With "<" at `i`: the offset of the ">" closing an autolink there, or none.
std::optional<std::size_t> scanned_autolink_end(std::string_view text, std::size_t i) noexcept;

}  // namespace tovel::parse
