// The code-callouts extension: numbered remarks at the ends of code lines, tied to an
// explanation list under the code.
//
// A code line ending in a marker such as "<1>" gets a numbered badge in HTML; a paragraph right
// after such a code block whose every line starts with "<n>" and a space becomes an ordered
// list whose items carry those numbers. Before rendering, the code block and the list
// paragraph are each wrapped in an extension container ("code-callouts-code",
// "code-callouts-list") holding the original block; the HTML renderer offers the carriers back.
//
// Invariants:
// - Wrapping runs for every target over the top-level blocks and the lists, quotes,
//   divisions, containers, carriers and definitions inside them; footnotes, sections, table
//   cells, figures and block extensions are not entered.
// - A carrier holds exactly one child, the wrapped block, unchanged.
// - Numbers are text: leading zeros stay, and marker numbers are never matched against list
//   numbers.
// - The carriers' HTML carries its own indentation, so the renderer writes none before it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ast.h"
#include "model/extension.h"

namespace tovel::extension {

class CodeCallouts final : public TovelExtension {
 public:
  std::string_view name() const override { return "codeCallouts"; }
  ast::Document before_render(ast::Document document,
                              const BeforeRenderContext& context) const override;
  std::optional<std::string> render_extension_carrier(const ast::ExtensionContainer& carrier,
                                                      const RenderContext& context) const override;
  bool carrier_anchored_at_column_zero(const ast::ExtensionContainer& carrier) const override;
};

// A code line split at its callout marker.
struct CalloutMarker {
  std::string_view code;    // before the "<", trailing spaces and tabs removed
  std::string_view gap;     // the spaces and tabs between the code and the "<"
  std::string_view number;  // the digits, as written
};

// The marker at the end of one code line (trailing spaces and tabs ignored), or nothing. Only
// the last "<" before the final ">" is tried.
std::optional<CalloutMarker> parse_marker(std::string_view line);

// The paragraph's inlines cut into lines at every soft break (the break dropped; hard breaks
// stay inside their line); empty lines are left out.
std::vector<ast::InlineList> split_lines(const ast::InlineList& inlines);

// The digits of a list line that starts with a text "<digits>" and a space, or nothing.
std::optional<std::string> item_number(const ast::InlineList& line);

// The text after the first ">" and the one character that follows it, when the text starts
// with "<" and holds a ">"; otherwise the whole text.
std::string_view strip_item_prefix(std::string_view text);

}  // namespace tovel::extension
