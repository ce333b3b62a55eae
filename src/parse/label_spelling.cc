#include "parse/label_spelling.h"

#include <string>
#include <variant>

#include "model/ast.h"
#include "model/options.h"
#include "parse/driver.h"
#include "parse/scan/brackets.h"

namespace tovel::parse {

bool reference_label_has_definition_spelling(std::string_view label) {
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
