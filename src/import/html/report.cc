// The loss report: recording with its cap, positions, the shared reporters and the final order.
#include <algorithm>
#include <limits>

#include "import/html/importer.h"
#include "common/escape.h"

namespace tovel::html_import {

namespace {

// Collects what the import lost or kept and hands it over in document order. Reports pass through
// `diag`, which derives confidence and fidelity from the code, finds the node's position and
// enforces the cap; the other reporters build messages and call it. `take_report` sorts by
// position and empties the list at the end. Positions also matter before that, since `keep_raw`
// uses them, together with the `suppressed` range, to withdraw reports about an element's content.
// `kLast` marks a node without a position and sorts behind all the others.
constexpr std::size_t kLast = std::numeric_limits<std::size_t>::max();

// Lower-cased ASCII comparison with a lower-case name.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  // The size check comes first because `std::equal` gets no end for `lower` and would read past it
  // for a longer `text`. Only `text` is folded, so a capital letter in `lower` could never match.
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

bool holds_content_character(std::string_view text) { return !is_layout_space_only(text); }

}  // namespace

std::string_view spelling(HtmlImportDiagnosticCode code) {
  switch (code) {
    case HtmlImportDiagnosticCode::ElementDropped:
      return "element-dropped";
    case HtmlImportDiagnosticCode::ElementUnwrapped:
      return "element-unwrapped";
    case HtmlImportDiagnosticCode::AttributeDropped:
      return "attribute-dropped";
    case HtmlImportDiagnosticCode::AttributePreserved:
      return "attribute-preserved";
    case HtmlImportDiagnosticCode::StyleUnmapped:
      return "style-unmapped";
    case HtmlImportDiagnosticCode::TableDegraded:
      return "table-degraded";
    case HtmlImportDiagnosticCode::RawPreserved:
      return "raw-preserved";
    case HtmlImportDiagnosticCode::StructureUnspellable:
      return "structure-unspellable";
    case HtmlImportDiagnosticCode::EncodingAssumed:
      return "encoding-assumed";
    case HtmlImportDiagnosticCode::DiagnosticsTruncated:
      return "diagnostics-truncated";
  }
  // Reached only for a value outside the enumerators, so the function still returns a valid
  // spelling.
  return "element-dropped";
}

// A code not named here counts as exact, so a new code that rests on a guess needs its own case.
MigrationConfidence confidence_of(HtmlImportDiagnosticCode code) {
  switch (code) {
    case HtmlImportDiagnosticCode::EncodingAssumed:
      return MigrationConfidence::kInferred;
    case HtmlImportDiagnosticCode::DiagnosticsTruncated:
      return MigrationConfidence::kFallback;
    default:
      return MigrationConfidence::kExact;
  }
}

// The default is degraded, which covers unwrapped elements, unmapped styles, degraded tables,
// assumed encodings and raw HTML. Note the difference between the two kinds of preservation: a
// kept attribute is rated as preserved, a whole element kept raw as degraded.
MigrationFidelity fidelity_of(HtmlImportDiagnosticCode code) {
  switch (code) {
    case HtmlImportDiagnosticCode::ElementDropped:
    case HtmlImportDiagnosticCode::AttributeDropped:
    case HtmlImportDiagnosticCode::StructureUnspellable:
    case HtmlImportDiagnosticCode::DiagnosticsTruncated:
      return MigrationFidelity::kDropped;
    case HtmlImportDiagnosticCode::AttributePreserved:
      return MigrationFidelity::kPreserved;
    default:
      return MigrationFidelity::kDegraded;
  }
}

// A node missing from the index takes the position of its nearest indexed ancestor, so several
// nodes can share one. A null node, or a climb that ends without a match, gives `kLast`.
std::size_t Importer::position_of(const Node* node) const {
  for (const Node* at = node; at != nullptr;) {
    if (auto found = node_index.find(at); found != node_index.end()) return found->second;
    // Template contents hang in a fragment with no parent, so the climb continues at the
    // `template` element that hosts them. A fragment without a recorded host ends the search.
    if (at->parent() == nullptr && at->kind() == html5::NodeKind::fragment) {
      auto host = template_hosts.find(at);
      at = host != template_hosts.end() ? host->second : nullptr;
    } else {
      at = at->parent();
    }
  }
  return kLast;
}

void Importer::diag(HtmlImportDiagnosticCode code, std::string message, MigrationSeverity severity,
                    std::string_view path, const Node* node) {
  // Computed before the cap is checked, since a suppressed report needs its position too.
  std::size_t position = position_of(node);
  if (diagnostics.size() < options.max_diagnostics) {
    DiagnosticEntry entry;
    entry.message = std::move(message);
    entry.path = std::string(path);
    entry.severity = severity;
    entry.confidence = confidence_of(code);
    entry.fidelity = fidelity_of(code);
    entry.code = code;
    entry.position = position;
    diagnostics.push_back(std::move(entry));
    return;
  }
  // At the cap: the report is dropped, the range of what was dropped widens, and the last
  // entry gives way to the truncation record.
  std::size_t q = !diagnostics.empty() && diagnostics.back().position != kLast
                      ? diagnostics.back().position
                      : position;
  // The last entry is about to be overwritten, so its position joins the range. With a cap of 2
  // and entries at 3 and 8, a report at 5 gives the range 5 to 8. A further report at 12 finds the
  // truncation record at the back, whose `kLast` is ignored, and widens the range to 5 to 12.
  std::size_t low = std::min(position, q);
  std::size_t high = std::max(position, q);
  if (suppressed) {
    low = std::min(low, suppressed->first);
    high = std::max(high, suppressed->second);
  }
  suppressed = std::pair{low, high};
  // With a cap of zero there is no entry to give up: no truncation record appears, and only the
  // range shows that something was dropped.
  if (!diagnostics.empty()) {
    DiagnosticEntry entry;
    entry.message = "HTML import diagnostics limit reached";
    entry.severity = MigrationSeverity::kError;
    entry.confidence = MigrationConfidence::kFallback;
    entry.fidelity = MigrationFidelity::kDropped;
    entry.code = HtmlImportDiagnosticCode::DiagnosticsTruncated;
    // The record stands for no single node, so it has no path and sorts behind the reports that
    // have a position.
    entry.position = kLast;
    diagnostics.back() = std::move(entry);
  }
}

// Looks at direct children only. An element counts even when it is empty itself, unless it is one
// of the four listed, and a comment counts as soon as it holds more than layout space.
bool has_unsupported_content(const Node* node) {
  for (const Node* child : node->children()) {
    switch (child->kind()) {
      case html5::NodeKind::text:
      case html5::NodeKind::comment:
        if (holds_content_character(child->data())) return true;
        break;
      case html5::NodeKind::element: {
        std::string_view child_name = local_name(child);
        if (child_name != "style" && child_name != "script" && child_name != "template" &&
            child_name != "noscript") {
          return true;
        }
        break;
      }
      default:
        break;
    }
  }
  return false;
}

bool Importer::report_unsupported_element(const Node* node, std::string_view name,
                                          std::string_view path) {
  const bool content = has_unsupported_content(node);
  std::string shown(name);
  if (content) {
    diag(HtmlImportDiagnosticCode::ElementUnwrapped,
         "Unwrapped unsupported <" + shown + "> element", MigrationSeverity::kInfo, path, node);
  } else {
    diag(HtmlImportDiagnosticCode::ElementDropped, "Dropped empty <" + shown + "> element",
         MigrationSeverity::kWarning, path, node);
  }
  // The answer is passed on so that the caller can tell an unwrapped element from a dropped one
  // without scanning the children again.
  return content;
}

// Makes one report for the id, one for all classes together and one for each other attribute. An
// id "a", classes "b" and "c" and a key "lang" give three: id="a", class="b c" and lang. Values of
// the other attributes are not shown.
void Importer::report_unplaceable_attrs(const Node* node, ast::OptAttrs attributes,
                                        std::string_view name, std::string_view reason,
                                        std::string_view path) {
  if (!attributes) return;
  std::vector<std::string> spellings;
  if (attributes->id) spellings.push_back("id=\"" + *attributes->id + "\"");
  if (!attributes->classes.empty()) {
    std::string joined;
    for (const std::string& piece : attributes->classes) {
      if (!joined.empty()) joined += ' ';
      joined += piece;
    }
    spellings.push_back("class=\"" + joined + "\"");
  }
  for (const auto& [key, value] : attributes->key_values) spellings.push_back(key);
  for (const std::string& spelled : spellings) {
    diag(HtmlImportDiagnosticCode::AttributeDropped,
         "Dropped " + spelled + " on <" + std::string(name) + ">: " + std::string(reason),
         MigrationSeverity::kInfo, path, node);
  }
}

// Only gathers and reports nothing, because it has two uses: `report_kept_attributes` turns the
// result into reports, and `collect_findings` compares it between a tree and its reparsed form.
// Both must see the same subjects and reasons for that comparison to match.
std::vector<Importer::KeptAttribute> Importer::kept_attributes(const Node* node,
                                                              std::string_view name) {
  std::vector<KeptAttribute> out;
  const html5::Element* element = node->as_element();
  if (element == nullptr) return out;
  std::vector<std::string> filled = style_filled_attribute_names(node, name);
  for (const html5::Attribute& attribute : element->attributes()) {
    // An empty value is left out of the sanitising test, because there an empty result would not
    // mean that something was removed. `style` is exempt from both tests and can be listed only
    // through `refusal`.
    bool dangerous = !equals_ignoring_ascii_case(attribute.local_name, "style") &&
                     (common::has_denied_url_scheme(attribute.value) ||
                      (!attribute.value.empty() &&
                       common::sanitize_attr_value(attribute.local_name, attribute.value).empty()));
    std::optional<AttributeRefusal> refused =
        refusal(node, name, attribute.local_name, attribute.value, filled);
    // An attribute that is neither refused nor dangerous goes unmentioned.
    if (!refused && !dangerous) continue;
    KeptAttribute kept;
    kept.severity = MigrationSeverity::kError;
    if (!refused) {
      kept.subject = std::string(attribute.local_name) + " with a denied URL scheme";
    } else {
      kept.subject = std::move(refused->subject);
      kept.reason = std::move(refused->reason);
      // Error is the starting point, and it is lowered only when both this check and the refusal
      // find no danger. A refusal's own wording is used even where the danger was found here.
      if (!dangerous && !refused->dangerous) kept.severity = MigrationSeverity::kInfo;
    }
    out.push_back(std::move(kept));
  }
  return out;
}

// Without a context the element itself is the one kept raw; with one, it lies inside the kept
// element of that name.
std::string kept_context_phrase(std::optional<std::string_view> context) {
  return context ? "inside the raw HTML <" + std::string(*context) + "> is kept as"
                 : "in the raw HTML this element is kept as";
}

std::string kept_attribute_message(const Importer::KeptAttribute& kept, std::string_view name,
                                   std::optional<std::string_view> context) {
  // The reason follows the phrase with nothing in between, so it has to bring its own punctuation
  // and space. It is empty for a denied scheme that was not also refused.
  return "Preserved " + kept.subject + " on <" + std::string(name) + "> " +
         kept_context_phrase(context) + kept.reason;
}

void Importer::report_kept_attributes(const Node* node, std::string_view path,
                                      std::string_view name,
                                      std::optional<std::string_view> context) {
  for (const KeptAttribute& kept : kept_attributes(node, name)) {
    diag(HtmlImportDiagnosticCode::AttributePreserved, kept_attribute_message(kept, name, context),
         kept.severity, path, node);
  }
}

std::vector<HtmlImportDiagnostic> Importer::take_report() {
  // The sort must be stable: nodes without an index entry share an ancestor's position, and their
  // reports should stay in the order they were recorded.
  std::stable_sort(
      diagnostics.begin(), diagnostics.end(),
      [](const DiagnosticEntry& a, const DiagnosticEntry& b) { return a.position < b.position; });
  std::vector<HtmlImportDiagnostic> out;
  out.reserve(diagnostics.size());
  for (DiagnosticEntry& entry : diagnostics) {
    out.push_back(HtmlImportDiagnostic{std::move(entry.message), std::move(entry.path),
                                       entry.severity, entry.confidence, entry.fidelity,
                                       entry.code});
  }
  // The entries have been moved from, so they are cleared; a second call returns an empty report
  // unless something was recorded in between.
  diagnostics.clear();
  return out;
}

}  // namespace tovel::html_import
