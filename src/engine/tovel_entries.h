// The engine's canonical entries: Tovel source in, its canonical spelling out.
//
// `try_to_tovel_with_options` is the formatter: it parses the tree as written with the default
// options (the caller's extensions and flags take no part), keeps a front matter block byte
// for byte, applies the caller's profile when there is one, and writes the document with the
// canonical writer. `to_tovel` is the forgiving road: any refusal gives the source back as it
// was passed in.
//
// Invariants:
// - The front matter block is written back verbatim (a bare "---" opener gains the word
//   "yaml"), never through the writer.
// - Errors are only the profile's refusals and the writer's own; nothing else fails.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "engine/tovel_write_error.h"
#include "model/options.h"

namespace tovel::engine {

std::expected<std::string, TovelWriteError> try_to_tovel_with_options(std::string_view source,
                                                                      const Options& options);

// The canonical source, or a copy of `source` unchanged when the writer refuses.
std::string to_tovel(std::string_view source);

}  // namespace tovel::engine
