// Caption lines: the content of a `caption` (tables) or `figcaption` (figures) read as the
// inlines of one caption line. `Importer::caption_inlines` is declared in importer.h and
// defined in captions.cc.
//
// Invariants:
// - The caption element is charged to the budgets like any mapped element (depth test first,
//   then the visited-element counter); its children are read one level below it.
// - A caption line carries no attributes: every attribute the mapping keeps is reported as
//   dropped under the element name the caller gives.
// - The inlines are trimmed of layout white space at both edges: the writer spells a caption as
//   one line whose edges the reader trims, so untrimmed edges would not read back.
#pragma once

#include "import/html/importer.h"
