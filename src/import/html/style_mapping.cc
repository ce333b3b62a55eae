// CSS declarations of mapped elements. Interim: no declaration fills an attribute; the full
// style mapping replaces it.
#include "import/html/importer.h"

namespace tovel::html_import {

std::vector<std::string> Importer::style_filled_attribute_names(const Node*, std::string_view) {
  return {};
}

}  // namespace tovel::html_import
