// Colon containers: the blocks fenced by a run of colons that hold a body of blocks.
//
// An opener becomes a `Div` (no name), a `FigureGroup` ("figure" with nothing else, outside
// another figure group), a `Directive` (a generated-content kind such as "toc") or an
// `Admonition` (every other name). The opener line carries no attributes; a standalone
// attribute block before it reaches the node through the block loop.
//
// A container's body is not parsed where the opener is read: `open_container` collects it as
// a window of a shared `ColonSource` and returns it beside the childless node, and the body is
// parsed later with `parse_colon_view` under the nesting depth and figure-group flag captured
// at the opener, exactly as if it had been parsed in place. Two paths keep deep nesting cheap:
// past the nesting cap a body becomes flat paragraphs, and a body that starts with a chain of
// openers none of which can ever close (`parse_eof_closed_colon_ladder`) is built in one pass.
//
// Invariants:
// - IN_FIGURE_GROUP, IN_CONTAINER_LABEL and NESTING_DEPTH are put back on every exit of the
//   calls that change them.
// - A container node built here has no children until its body is placed into it.
// - The ladder answers only when no line of the text could close a fence, and then gives the
//   tree that opening the containers one by one gives (without positions, which it is never
//   asked for).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ast.h"
#include "model/options.h"
#include "parse/block/colon_body.h"
#include "parse/block/colon_fence.h"
#include "parse/block/deferred_bodies.h"
#include "parse/block/line_cursor.h"

namespace tovel::parse {

// True while the body of a figure group is parsed: a "figure" container inside it is an
// ordinary admonition.
extern thread_local bool IN_FIGURE_GROUP;

// A container whose body still waits to be parsed.
struct OpenedContainer {
  ast::BlockNode node;  // no children yet
  ColonBody body;
  std::size_t depth = 0;         // NESTING_DEPTH at the opener
  bool in_figure_group = false;  // IN_FIGURE_GROUP under which the body is parsed
};

// Reads the container that opens on the cursor's line (which the caller recognised as an
// opener) with its body and closing fence, and a figure group's caption.
OpenedContainer open_container(LineCursor& cursor, const Options& options);

// The same, with the body (and every body inside it) parsed at once through a worklist of
// its own, and placed into the node.
ast::BlockNode parse_container(LineCursor& cursor, const Options& options);

// Places a parsed body into its container (Div, Admonition, Directive or FigureGroup; any
// other owner drops it). A positioned owner first takes the end of a literal block (code,
// line block, raw block or comment) at the bottom of the body when that block ends after it.
void place_container_body(ast::BlockNode& owner, ast::BlockList body);

// Title anchor: (source line, 0-based column of the title's first character).
using TitleAnchor = std::pair<std::uint64_t, std::uint64_t>;

ast::BlockNode boxed_container_node(ContainerOpen open, ast::BlockList children,
                                    std::optional<ast::Pos> span,
                                    std::optional<TitleAnchor> title_anchor,
                                    const Options& options);

ast::BlockNode boxed_figure_group(ast::BlockList children, std::optional<ast::InlineList> caption,
                                  std::optional<ast::Pos> span);

// The label without a trailing line comment ("%%" and text) that the inline parser reads as
// such; a label that is only such a comment becomes empty.
std::optional<std::string> container_open_label(const std::optional<std::string>& label,
                                                const Options& options);

// The span from the opener's line to the cursor; an unclosed container leaves its trailing
// blank lines out. None with positions off.
std::optional<ast::Pos> container_span(const LineCursor& cursor, std::size_t opener, bool closed,
                                       bool positions);

// The blocks of a body window; bodies deferred inside it are appended to `pending`.
ast::BlockList parse_colon_view(const ColonBody& body, const Options& options,
                                std::vector<PendingBody>& pending);

// One paragraph per run of non-blank lines, inline-parsed without block structure. `lines`
// and `columns` are either empty (no source data) or hold one entry per text.
ast::BlockList flattened_paragraphs(std::span<const std::string_view> texts,
                                    std::span<const std::optional<std::uint64_t>> lines,
                                    std::span<const std::optional<std::uint64_t>> columns,
                                    const Options& options);

// A text that begins with openers none of which can close: the nested containers built in one
// pass. None when the text does not have that shape.
std::optional<ast::BlockList> parse_eof_closed_colon_ladder(std::string_view text,
                                                            const Options& options);

// The inlines of a container label, as the renderers show it.
ast::InlineList parse_container_label_inlines(std::string_view label, const Options& options);

// The children of a colon container (admonition, directive, div or figure group); null for
// any other block.
ast::BlockList* container_children(ast::BlockNode& block);
const ast::BlockList* container_children(const ast::BlockNode& block);

}  // namespace tovel::parse
