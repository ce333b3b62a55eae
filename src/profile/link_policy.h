// The link policy of a profile: which link and image destinations may stay.
//
// `is_url_allowed` judges a destination the way a browser would resolve it: it strips what a
// browser strips (leading and trailing spaces and C0 controls, tabs and line breaks inside),
// reads backslashes as slashes, lower-cases the scheme, and for web destinations finds the
// host a browser would connect to (after any user info, without the port, a bracketed IPv6
// literal whole, percent-escapes decoded, ideographic dots read as dots, full Unicode
// lower-casing, trailing dots dropped). This is separate from the URL safety every writer
// applies while writing (common/escape.h), which blanks dangerous destinations under every
// profile; the policy refuses whole nodes, and only under a profile that has one.
//
// Invariants:
// - Scheme entries are compared exactly with the lower-cased scheme, so an entry with capital
//   letters never matches; domain entries are normalised like hosts before each comparison.
// - A domain entry matches its own host and every subdomain ("example.com" matches
//   "a.example.com"), never a host that merely ends with the same letters.
// - Everything here is pure: no state, nothing shared.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/profile.h"

namespace tovel::profile {

// The policy with `value` appended to its rel values, unless an equal value is there already.
LinkPolicy add_rel_attribute(LinkPolicy policy, std::string_view value);

// Whether a link or image destination may stay. `base_host` is the host the caller treats as
// the site's own; it matters only when the policy refuses external destinations.
bool is_url_allowed(const LinkPolicy& policy, std::string_view destination,
                    std::optional<std::string_view> base_host);

// Whether some entry of `denied_domains` matches the host (or a domain above it).
bool is_domain_denied(const std::vector<std::string>& denied_domains, std::string_view host);

// Whether the policy's allowed domains admit the host; true when it has no such list.
bool is_domain_allowed(const LinkPolicy& policy, std::string_view host);

// The normalised host of a web destination, given the text after the scheme's colon (or a
// protocol-relative text starting with "//"); none when the authority names no host.
std::optional<std::string> special_url_host(std::string_view after_scheme);

// Ideographic and full-width dots as ".", full Unicode lower-casing, trailing dots removed.
std::string normalize_host(std::string_view host);

// Whether two hosts are the same once normalised. The base host is only normalised, so one
// written with a port or a path never matches.
bool is_same_host(std::string_view host, std::string_view other);

}  // namespace tovel::profile
