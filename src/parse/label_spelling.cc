#include "parse/label_spelling.h"

#include <string>
#include <variant>

#include "model/ast.h"
#include "model/options.h"
#include "parse/driver.h"
#include "parse/scan/brackets.h"

namespace tovel::parse {

namespace {

// A label of ASCII letters, digits, "-", "_" and "." (at most 64 bytes) reads back as written
// from a definition line: none of its bytes opens or ends a construct, and no block or line
// rule of the language tests them. Imports ask about every definition they carry, so these
// labels, the common ones, skip the parse.
bool plainly_spelled(std::string_view label) {
  if (label.empty() || label.size() > 64) return false;
  for (const char c : label) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

bool reference_label_has_definition_spelling(std::string_view label) {
  if (plainly_spelled(label)) return true;
  std::string line = "[";
  line += label;
  line += "]: /carrier-validation\n";
  const ParsedDocument parsed =
      parse_with_steps(line, Options());
  const ast::BlockList& blocks = parsed.document.children;
  if (blocks.size() != 1) return false;
  const auto* definition = std::get_if<ast::LinkReferenceDefinition>(&blocks[0]);
  return definition != nullptr && definition->label == label;
}

bool reference_label_has_source_spelling(std::string_view label) {
  if (label.find("{#") != std::string_view::npos ||
      label.find_first_of("[`") != std::string_view::npos) {
    return false;
  }
  if (!reference_label_has_definition_spelling(label)) return false;
  std::string bracketed = "[";
  bracketed += label;
  bracketed += "]";
  const auto close = reference_label_close(bracketed, bracketed.size(), 0);
  return close && *close == bracketed.size() - 1;
}

}  // namespace tovel::parse
