// Imported reference links: which link reference definitions the import keeps, and which
// reference-style links keep their reference form.
//
// The driver records the labels that reference-style links used. After the event pass,
// `collect_used_definitions` turns the definitions those labels reach into definition blocks;
// `normalize_imported_reference_links` keeps a link's reference form only when the Tovel form
// says the same thing (a full or collapsed reference whose plain text, destination and title
// match its definition), turns every other reference-style link into an inline link, and
// removes the definitions no remaining reference uses.
//
// Invariants: nothing fails; no loss records are made. Walks use explicit stacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commonmark/parser.h"
#include "import/markdown/builder.h"
#include "model/ast.h"

namespace tovel::import::markdown {

// The key two labels share exactly when they match: `label_key`, then full Unicode
// upper-casing ("ß" becomes "SS").
std::string reference_key(std::string_view label);

// The definitions the used labels reach, keyed by their byte offset in `base` (so in source
// order); a definition is kept only with a non-empty destination and a label Tovel can spell;
// the first label that reaches a definition spells it.
std::map<std::size_t, ast::LinkReferenceDefinition> collect_used_definitions(
    const std::vector<std::string>& used_labels, const commonmark::ReferenceDefinitions& table,
    std::string_view base);

// Appends the collected definitions to the document's top-level blocks, in offset order.
void append_definitions(ast::Document& document,
                        std::map<std::size_t, ast::LinkReferenceDefinition> definitions);

// Normalises the reference links of the top-level blocks (footnote bodies are not visited,
// except that references there lose their reference form, since their definitions are not
// kept for them) and removes unused definition blocks. A link that left its destination and
// title out (`Builder::elided_definitions`, given as `elided`) is judged by the fields it
// left out; one that stays a reference keeps its empty destination (its definition, which
// stays, holds the same), every other gets them back. Every link that turns inline copies its
// definition's fields, charged to `copies` when given (`Builder::inline_copies`); past its
// allowance nothing more is given back, as the import then refuses the text.
void normalize_imported_reference_links(ast::Document& document,
                                        const ElidedDefinitions* elided = nullptr,
                                        DefinitionCopies* copies = nullptr);

// How a link with a reference label and an empty destination is read: as unresolved (a parsed
// text), or as one that left its definition's fields out (an imported document), which the
// definition block of its label supplies.
enum class EmptyReferences : std::uint8_t { Unresolved, FromDefinitions };

// The reference label and destination of every link of the top-level blocks that keeps a
// reference form and resolves, in document order. The views point into the document.
std::vector<std::pair<std::string_view, std::string_view>> resolved_reference_links(
    ast::Document& document, EmptyReferences empty = EmptyReferences::Unresolved);

// How a read-back of the written text falls short of the kept references when that is all the
// reader's reference budget: every reference is there, in the order the reader resolves them,
// those the budget covered with their destinations and every later one unresolved.
struct BudgetShortfall {
  std::size_t kept = 0;        // reference links the import kept
  std::size_t unresolved = 0;  // of them, left unresolved when the written text is read
  std::size_t budget = 0;      // the reader's budget for the written text, in bytes
};

// The shortfall of `back` (the parse of the text written from `document`, an imported
// document) against the kept references of `document`, when the budget of `back` explains
// every difference and leaves at least one reference unresolved; nothing otherwise.
std::optional<BudgetShortfall> budget_shortfall(const ast::Document& document,
                                                const ast::Document& back);

// Turns every reference link of the document into an inline link (destination, title and
// children kept; a link that left them out takes its definition's, while `copies` covers the
// copy) and removes the definition blocks, which nothing uses then.
void drop_all_reference_forms(ast::Document& document, DefinitionCopies& copies);

}  // namespace tovel::import::markdown
