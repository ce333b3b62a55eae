// The extension registry: the one place where the engine's extension names are bound to code.
//
// `REGISTRY` is a constant table of 32 rows, in the order that `keys` lists them and that the
// error for an unknown name repeats. `by_key` builds a fresh extension object with its
// default options for a name; the Python layer maps "_" to "-" before it asks, so the lookup
// here is exact.
//
// Invariants:
// - Keys are unique, lower-case ASCII letters and digits joined by single hyphens.
// - The table is built at compile time and never changes; any thread may read it.
// - Every object `by_key` returns is new and owned by the caller alone.
// - A row whose extension has no implementation yet builds an inert object: it is accepted by
//   name, answers with the row's name and diagram key, and leaves every document and every
//   output as it would be without it.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/extension.h"

namespace tovel::extension {

struct Registered {
  // The registered name, kebab-case.
  std::string_view key;
  // The snake_case name of the module that implements the row.
  std::string_view module;
  // Builds the extension object with its default options.
  std::unique_ptr<TovelExtension> (*constructor)();
  // The diagram key of the row's renderer: set on the fenced diagram rows only.
  std::optional<std::string_view> diagram;
};

inline constexpr std::size_t kRegisteredCount = 32;

extern const std::array<Registered, kRegisteredCount> REGISTRY;

// A new object for the row whose key equals `key` byte for byte, or null when none does.
std::unique_ptr<TovelExtension> by_key(std::string_view key);

// The keys in table order.
std::array<std::string_view, kRegisteredCount> keys();

}  // namespace tovel::extension
