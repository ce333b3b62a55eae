// The reference rule family: whether what a document points at exists. Heading ids that
// collide, reference links and images whose label matches no definition, cross-references
// that resolve nowhere, footnote references without a definition, fragment links that match
// no id of the rendered page, and footnote definitions that are repeated, differ from an
// earlier one only in spaces, or are never referenced.
//
// Messages of unresolved references carry a hint when a target differs from what was written
// only in letter case (`CaseTargets`, `differ_only_in_case`).
//
// Invariants:
// - Nothing is written to the document; every record lives for one call.
// - No input makes the family fail: unresolved things become warnings and missing positions
//   give line 1, column 1 and the empty range at 0.
// - Candidates for case hints are looked up by their lower-cased form, never by comparing a
//   reference with every target.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lint/warning.h"
#include "model/ast.h"
#include "model/options.h"

namespace tovel::lint::reference_rules {

// The HTML that the document becomes, as the fragment link check reads it: the source
// prepared and rendered with the given options. Supplied by the engine's entry, which owns
// that road.
using HtmlRender = std::function<std::string(std::string_view source, const Options& options)>;

// One target that differs from a reference only in letter case.
struct CaseMatch {
  enum class Kind { Id, Label, Heading };
  Kind kind = Kind::Id;
  std::string text;
  friend bool operator==(const CaseMatch&, const CaseMatch&) = default;
};

// The targets of a document that references can reach, indexed by lower-cased form.
class CaseTargets {
 public:
  CaseTargets(const ast::Document& document, HeadingIdSettings heading_ids);

  // Labels (and, for a collapsed reference, heading texts) that differ from the link's only
  // in case; empty for a link without a reference label.
  std::vector<CaseMatch> reference(const ast::Link& link) const;
  // Labels that differ from an image's reference label only in case.
  std::vector<CaseMatch> image_reference(std::string_view label) const;
  // Ids that differ from a cross-reference's target only in case.
  std::vector<CaseMatch> crossref(std::string_view target) const;

 private:
  // Lower-cased form to the candidates with that form, each list in byte order.
  using Index = std::map<std::string, std::vector<std::string>, std::less<>>;
  static void add(Index& index, const std::string& candidate);
  static void matches(const Index& index, std::string_view text, CaseMatch::Kind kind,
                      std::vector<CaseMatch>& out);

  Index ids_;
  Index labels_;
  Index headings_;
};

// The case hint of one or more matches, for example 'the label "Foo" differs only in case'.
std::string differ_only_in_case(const std::vector<CaseMatch>& matches);

// Percent escapes decoded; none when a "%" is not followed by two hexadecimal digits or the
// bytes are not UTF-8.
std::optional<std::string> percent_decode(std::string_view text);

// The family's entry. `options` is the caller's record (its extensions, lowercase heading ids
// and heading id mode are read); `render` is asked for HTML only when the document has a
// fragment link and the call names no extension but "citations" and "semantic-span".
void collect(std::string_view source, const ast::Document& document, const Options& options,
             const LintContext& context, const HtmlRender& render, Warnings& warnings);

}  // namespace tovel::lint::reference_rules
