/*
 * Both tests work on a single definition, so a caller gets the label set first, then asks for a
 * line only where the lookup fails.
 */
#include "render/text/link_definitions.h"

#include "model/label_key.h"
#include "common/escape.h"
#include "common/referenced_labels.h"
#include "common/render_loss.h"
#include "render/tovel/definition_lines.h"

namespace tovel::render_text {

LabelKeys referenced_link_labels(const ast::Document& document) {
  return common::referenced_link_labels(document);
}

bool definition_is_referenced(const ast::LinkReferenceDefinition& definition,
                              const LabelKeys& referenced) {
  // The set holds label keys, so looking up the raw label could miss a match.
  return referenced.contains(label_key(definition.label));
}

std::string unreferenced_definition_line(const ast::LinkReferenceDefinition& definition) {
  if (!common::has_denied_url_scheme(definition.href)) {
    return render_tovel::render_link_reference_definition(definition);
  }
  common::render_loss::record_destination_denied(definition.pos.get(), false);
  // Blanking a copy leaves the caller's tree unchanged; the label still prints, only the
  // destination is gone.
  ast::LinkReferenceDefinition blanked = definition;
  blanked.href.clear();
  return render_tovel::render_link_reference_definition(blanked);
}

}  // namespace tovel::render_text
