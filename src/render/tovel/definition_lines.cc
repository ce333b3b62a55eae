/*
 * Builds the source text of link reference definitions and block comments by appending fields in a
 * fixed order. The definition writer works from the node alone, while the comment writer also
 * needs the session to protect its text.
 */
#include "render/tovel/definition_lines.h"

#include <algorithm>

#include "base/chars.h"
#include "base/unicode.h"
#include "render/tovel/attrs.h"
#include "render/tovel/links.h"
#include "render/tovel/text_escape.h"
#include "render/tovel/verbatim.h"

namespace tovel::render_tovel {

bool link_definition_fields_fit_one_line(const ast::LinkReferenceDefinition& definition) {
  const std::string_view href = definition.href;
  // Steps by whole UTF-8 characters, so white space of several bytes is tested at its first byte.
  for (std::size_t i = 0; i < href.size();) {
    if (unicode::white_space_length_at(href, i) != 0) return false;
    i += parse::utf8_width(href[i]);
  }
  return !definition.title || definition.title->find_first_of("\r\n") == std::string::npos;
}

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

std::string render_block_comment(RenderSession& session, std::string_view text) {
  std::size_t longest = 0, run = 0;
  for (char c : text) {
    run = c == '%' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // A text whose longest run is "%%%%" gets a fence of five; one with no run above two gets three.
  const std::string fence(std::max<std::size_t>(3, longest + 1), '%');
  return fence + "\n" + protect_verbatim(session, text) + "\n" + fence;
}

}  // namespace tovel::render_tovel
