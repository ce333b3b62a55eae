// The passes over one inline run that the HTML importer makes while it builds runs: white
// space of DOM text collapsed as a browser shows it, adjacent texts merged, spaces at the inner
// edges of links and spans moved out, and white space trimmed at a run's edges and at the
// edges of its formatting spans where white space already stands beside them.
//
// Invariants:
// - Pure functions of the run; nodes are moved, never copied needlessly.
// - "ASCII white space" is tab, line feed, form feed, carriage return and space; collapsing
//   uses only space, line feed, form feed and carriage return (a tab stays where it is).
// - A formatting span is an `Emphasis` of any kind, a `CriticInsert` or a `CriticDelete`.
#pragma once

#include <string>
#include <string_view>

#include "html5/dom.h"
#include "model/ast.h"

namespace tovel::html_import {

// Runs of space, line feed, form feed and carriage return become one space; a text of only
// those characters becomes " ".
std::string collapse(std::string_view text);

// Every `Text` directly after a `Text` is merged into it (the run's own nodes only).
ast::InlineList coalesce(ast::InlineList run);

// Leading and trailing spaces and tabs inside links and spans (and, within them, formatting
// spans) move out in front of and behind the node, one space each.
ast::InlineList hoist_nested_edge_space(ast::InlineList run, bool inside_span);

// ASCII white space trimmed at the run's requested edges, and at the inner edges of its
// formatting spans where the run's edge, a hard break or white space stands next to them.
ast::InlineList trim_formatting_edges(ast::InlineList run, bool trim_start, bool trim_end);

// A block element, or one of "figcaption", "caption", "li", "dt", "dd", "td", "th", "tr":
// an element whose content reads as apart from its neighbours when it is flattened into a run.
bool is_flattened_block(const html5::Node* node);

// True for a formatting span.
bool is_formatting_span(const ast::InlineNode& node);

}  // namespace tovel::html_import
