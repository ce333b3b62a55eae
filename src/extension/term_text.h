// Pieces shared by the extensions that read terms and values out of inline extension nodes
// (glossary terms, index marks, colour values) and write carriers of definition lists and
// term lists.
//
// Invariants:
// - `term_text` never fails and inserts no separator; escaped text contributes nothing, so a
//   character the author escaped never reaches a key, a slug or a value.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "model/ast.h"
#include "model/extension.h"
#include "model/option_modes.h"

namespace tovel::extension {

// What a flattener reads beside texts, code, literal runs and the content of emphasis, links,
// spans, critic marks, inline extensions and ruby.
enum class TermTextKind : std::uint8_t {
  // Terms: nothing more.
  Term,
  // Colour values: also symbols (":name:"), mentions ("@user"), tags ("#name", so that a
  // hexadecimal colour the parser read as a tag reads back as written) and line breaks.
  ColourValue,
  // Tab labels: nothing more, and critic marks do not count either.
  TabLabel,
};

// The plain text of `inlines`, smart punctuation spelled as `typography` asks.
std::string term_text(std::span<const ast::InlineNode> inlines, TermTextKind kind,
                      Typography typography = Typography::Glyphs);

// A copy of the attributes (an empty set for none) with `base` inserted before every class.
ast::Attrs with_base_class(const ast::OptAttrs& attrs, std::string_view base);

}  // namespace tovel::extension
