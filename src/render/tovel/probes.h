// The importers' spellability probes: small documents written with the whole canonical
// writer, or parsed, to ask whether a label or title can be spelled.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ast.h"

namespace tovel::render_tovel {

// The inlines written as the source of a container label (trailing white space trimmed), or
// none when the writer refuses them.
std::optional<std::string> container_label_source(const ast::InlineList& inlines);

// "::: [label]" reads back as a div carrying exactly this label.
bool container_label_reads_back(std::string_view label);

// The inlines can stand as the quoted title of an admonition: false when the writer refuses
// the title (a double quote, a line break, ...) or the written title does not read back as one.
bool quoted_title_is_spellable(const ast::InlineList& title);

}  // namespace tovel::render_tovel
