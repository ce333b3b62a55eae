// Attributes of mapped elements. Interim: no attribute is mapped, kept or refused; the full
// attribute mapping replaces it.
#include "import/html/importer.h"

namespace tovel::html_import {

ast::OptAttrs Importer::attrs(const Node*, std::string_view) { return {}; }

std::optional<AttributeRefusal> Importer::refusal(const Node*, std::string_view, std::string_view,
                                                  std::string_view,
                                                  const std::vector<std::string>&) {
  return std::nullopt;
}

}  // namespace tovel::html_import
