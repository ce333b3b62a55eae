// The four named profiles: "full", "article", "comment" and "minimal".
//
// Each call builds a new `Profile` value; nothing is cached or shared. Every preset uses the
// `Fallback` violation mode. Only "comment" and "minimal" limit the source length
// (100000 and 10000 bytes) and the nesting depth (4 and 2).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "model/profile.h"

namespace tovel::profile {

// Trusted content: nothing refused, no limits.
Profile full();
// Articles: everything but raw HTML.
Profile article();
// User comments: basic formatting, nofollow links, limited depth and length.
Profile comment();
// Chat and micro-posts: inline formatting, paragraphs and lists.
Profile minimal();

// Replace the allow list of block (inline) type names with a copy of `names`, or remove it
// when none is given.
Profile allow_block(Profile profile, std::optional<std::vector<std::string_view>> names);
Profile allow_inline(Profile profile, std::optional<std::vector<std::string_view>> names);

}  // namespace tovel::profile
