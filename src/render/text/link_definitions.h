// The link reference definitions the text writers print.
//
// The plain-text and ANSI writers show a definition that no link uses (the reader would
// otherwise lose its destination) as its one-line source, and leave out every definition a
// link uses (its destination is already shown there, or needed no showing). Which labels the
// links use and how a definition is spelled are the Markdown and canonical writers' answers;
// this module only puts them together, so both text writers ask in one way.
//
// Invariants:
// - The destination of a printed definition never carries a denied scheme: it is blanked and
//   the loss recorded, as every writer does with a link's destination.
// - Nothing here keeps state; the label set is built once per render by the caller.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "model/ast.h"
#include "common/referenced_labels.h"

namespace tovel::render_text {

// Label keys (model/label_key.h) of the reference-style links and images of the body and of
// the footnote bodies; empty, without walking, when no top-level block is a definition.
using LabelKeys = common::LabelSet;
LabelKeys referenced_link_labels(const ast::Document& document);

// Whether the writers leave the definition out: a link or image uses its label.
bool definition_is_referenced(const ast::LinkReferenceDefinition& definition,
                              const LabelKeys& referenced);

// The definition's one-line canonical source, its destination blanked (and the loss
// recorded) when its scheme is denied. Not stripped of controls: each writer strips it its
// own way.
std::string unreferenced_definition_line(const ast::LinkReferenceDefinition& definition);

}  // namespace tovel::render_text
