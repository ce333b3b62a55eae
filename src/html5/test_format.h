// The document tree in the line format of the public html5lib test suite, for the tests that
// compare this parser with a reference implementation.
//
// One line per node, each "| " followed by two spaces per level below the document:
// `<!DOCTYPE name>` (or `<!DOCTYPE name "public" "system">` when either identifier is not
// empty), `<name>` for HTML elements and `<svg name>` / `<math name>` for foreign ones, the
// attributes on their own lines one level deeper as `name="value"` (namespaced ones with
// their namespace's prefix: `xlink href="..."`, `xmlns xmlns="..."`), sorted by that displayed
// name, then `content` for a template's contents, texts as `"text"` and comments as `<!-- text
// -->`. Nothing is escaped. Each line ends with a line feed.
#pragma once

#include <string>

#include "html5/dom.h"

namespace tovel::html5 {

std::string test_format(const Document& document);

}  // namespace tovel::html5
