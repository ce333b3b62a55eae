#include "render/text/link_definitions.h"

#include "model/label_key.h"

namespace tovel::render_text {

// Until the canonical spelling of a definition is available here, every definition counts as
// used, so none is printed.
LabelKeys referenced_link_labels(const ast::Document& /*document*/) { return {}; }

bool definition_is_referenced(const ast::LinkReferenceDefinition& /*definition*/,
                              const LabelKeys& /*referenced*/) {
  return true;
}

std::string unreferenced_definition_line(const ast::LinkReferenceDefinition& /*definition*/) {
  return {};
}

}  // namespace tovel::render_text
