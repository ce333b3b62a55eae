/*
 * Maps the enumerations of the migration report and the HTML import to their fixed external texts,
 * one overload per enumeration, with no state between calls. Each switch names its enumerators
 * without a default case, so a compiler that checks switches can point out an enumerator added
 * without a text. The views refer to string literals and stay valid for the whole run.
 */
#include "import/migration.h"

namespace tovel::import {

std::string_view spelling(MigrationSourceFormat format) {
  switch (format) {
    case MigrationSourceFormat::kHtml:
      return "html";
    case MigrationSourceFormat::kMarkdown:
      return "markdown";
    case MigrationSourceFormat::kDjot:
      return "djot";
    case MigrationSourceFormat::kBbcode:
      return "bbcode";
  }
  // Reached only by a value that matches no enumerator, such as one cast from a stray number; each
  // overload here then answers with the text of its first enumerator.
  return "html";
}

std::string_view spelling(MigrationSeverity severity) {
  switch (severity) {
    case MigrationSeverity::kInfo:
      return "info";
    case MigrationSeverity::kWarning:
      return "warning";
    case MigrationSeverity::kError:
      return "error";
  }
  return "info";
}

std::string_view spelling(MigrationConfidence confidence) {
  switch (confidence) {
    case MigrationConfidence::kExact:
      return "exact";
    case MigrationConfidence::kInferred:
      return "inferred";
    case MigrationConfidence::kFallback:
      return "fallback";
  }
  // A stray value reads as the first enumerator, not as kFallback.
  return "exact";
}

std::string_view spelling(MigrationFidelity fidelity) {
  switch (fidelity) {
    case MigrationFidelity::kPreserved:
      return "preserved";
    case MigrationFidelity::kNormalized:
      return "normalized";
    case MigrationFidelity::kDegraded:
      return "degraded";
    case MigrationFidelity::kDropped:
      return "dropped";
  }
  return "preserved";
}

std::string_view spelling(HtmlImportMode mode) {
  switch (mode) {
    case HtmlImportMode::kSafe:
      return "safe";
    case HtmlImportMode::kSemantic:
      return "semantic";
    case HtmlImportMode::kRoundtrip:
      return "roundtrip";
  }
  return "safe";
}

std::string_view spelling(HtmlImportAdapter adapter) {
  switch (adapter) {
    case HtmlImportAdapter::kGeneric:
      return "generic";
    case HtmlImportAdapter::kTiptap:
      return "tiptap";
    case HtmlImportAdapter::kProsemirror:
      return "prosemirror";
    case HtmlImportAdapter::kCkeditor:
      return "ckeditor";
    case HtmlImportAdapter::kTinymce:
      return "tinymce";
    case HtmlImportAdapter::kWord:
      return "word";
    case HtmlImportAdapter::kGoogleDocs:
      // The hyphen means this text can't be had by lowercasing the enumerator's name.
      return "google-docs";
  }
  return "generic";
}

}  // namespace tovel::import
