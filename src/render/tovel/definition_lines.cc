#include "render/tovel/definition_lines.h"

#include <algorithm>

#include "render/tovel/attrs.h"
#include "render/tovel/links.h"
#include "render/tovel/text_escape.h"

namespace tovel::render_tovel {

std::string render_link_reference_definition(const ast::LinkReferenceDefinition& definition) {
  std::string line = "[";
  line += definition.label;
  line += "]: ";
  line += escape_destination_parentheses(definition.href);
  if (definition.title) {
    line += " \"";
    line += escape_quoted_run(*definition.title, "\"");
    line += '"';
  }
  const std::string attrs = render_block_attrs(definition.attrs);
  if (!attrs.empty()) {
    line += ' ';
    line += attrs;
  }
  return line;
}

}  // namespace tovel::render_tovel
