// Reference-style links and images: the per-thread stack on which a parse installs its link
// definitions, and the reports by which the inline parser tells the parse that a reference
// needs resolving.
//
// Invariants:
// - `ACTIVE_LINK_DEFS` is per thread and used as a stack: a parse nested in another parse on
//   the same thread pushes its own entry, and every report goes to the innermost entry.
// - `reference_seen` only ever goes from false to true.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ast.h"

namespace tovel::parse::reference_resolution {

// One link reference definition. Records straight from the line recogniser carry no line and
// no label; the definition prepass fills both in.
struct LinkDef {
  std::optional<std::uint64_t> line;  // 0-based line in the text given to the prepass
  std::string destination;            // never empty; its backslash escapes removed
  std::optional<std::string> label;   // exactly as written between the brackets
  std::optional<std::string> title;   // unquoted and unescaped; empty for ""
  std::optional<ast::Attrs> attrs;
  friend bool operator==(const LinkDef&, const LinkDef&) = default;
};

// One installed definition set.
struct ActiveLinkDefs {
  // Set when the inline parser builds a link or image that carries a reference label.
  bool reference_seen = false;
};

// The installed sets, innermost last.
extern thread_local std::vector<ActiveLinkDefs> ACTIVE_LINK_DEFS;

// Marks the innermost set when the node carries a reference label; no lookup is made, so an
// undefined label counts too. Nothing happens without an installed set.
void resolve_active_link(const ast::Link& link);
void resolve_active_image(const ast::Image& image);

}  // namespace tovel::parse::reference_resolution
