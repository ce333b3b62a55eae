#include "import/html/captions.h"

#include <vector>

#include "import/html/run_passes.h"

namespace tovel::html_import {

ImportResult<ast::InlineList> Importer::caption_inlines(Node* element, std::string_view path,
                                                        std::size_t depth,
                                                        std::string_view element_name) {
  if (auto charged = charge(depth); !charged) return std::unexpected(charged.error());
  report_unplaceable_attrs(element, attrs(element, path), element_name,
                           "a caption line carries no attributes", path);
  std::vector<Node*> children(element->children().begin(), element->children().end());
  ++open_captions;
  auto run = inlines_at(children, {}, path, depth + 1);
  --open_captions;
  if (!run) return std::unexpected(run.error());
  // A caption is written as one line and read back trimmed: `<figcaption>\n Cap\n</figcaption>`
  // must not keep the line feeds at its edges.
  return trim_formatting_edges(std::move(*run), true, true);
}

}  // namespace tovel::html_import
