// Which link reference definitions the written links already spell out.
//
// Writers that put every link's destination inline (the Markdown writer without carriers, the
// plain-text and ANSI writers) leave out a definition that some reference-style link or image
// of the document uses, and keep one that nothing uses. This module computes the set of label
// keys those writers look up.
//
// Invariants:
// - Keys are `label_key` of the label as the link or image carries it; no case folding.
// - A link with an empty destination, or an image with an empty source, adds nothing: there is
//   no destination for it to spell inline.
// - The body and every footnote body are searched, at any depth.
// - When no top-level block is a link reference definition there is nothing to leave out, and
//   the document is not walked at all.
#pragma once

#include <set>
#include <string>

#include "model/ast.h"

namespace tovel::common {

// Label keys, ordered bytewise.
using LabelSet = std::set<std::string>;

// The label keys that reference-style links and images of the body and of the footnote bodies
// use; empty, without a walk, when no top-level block is a link reference definition. Only
// reads the document. Recurses about two frames per level of nesting, so the tree must be
// within the writers' depth ceiling.
LabelSet referenced_link_labels(const ast::Document& document);

}  // namespace tovel::common
