// The migration result: what both importers hand back, the canonical Tovel source made from a
// foreign document and a report of what the conversion changed or lost.
//
// The report's enumerations are one byte each, numbered as their spellings are listed below;
// the spellings are the external form that the Python layer writes, so they are fixed texts.
//
// Invariants:
// - `schema_version` is always 2; `mode` and `adapter` are set only by the HTML entry.
// - A record's `path` is an HTML report path, or "line:" and a 1-based Markdown source line;
//   it is absent only for records that point nowhere (the truncation record, losses without a
//   line).
// - Records keep the order their producer gave.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel::import {

enum class MigrationSourceFormat : std::uint8_t { kHtml, kMarkdown, kDjot, kBbcode };
enum class MigrationSeverity : std::uint8_t { kInfo, kWarning, kError };
enum class MigrationConfidence : std::uint8_t { kExact, kInferred, kFallback };
enum class MigrationFidelity : std::uint8_t { kPreserved, kNormalized, kDegraded, kDropped };
// How the HTML import treats what it cannot map, and which editor's conventions it reads.
enum class HtmlImportMode : std::uint8_t { kSafe, kSemantic, kRoundtrip };
enum class HtmlImportAdapter : std::uint8_t {
  kGeneric,
  kTiptap,
  kProsemirror,
  kCkeditor,
  kTinymce,
  kWord,
  kGoogleDocs,
};

// "html", "markdown", "djot", "bbcode" (the importers here produce only the first two).
std::string_view spelling(MigrationSourceFormat format);
// "info", "warning", "error".
std::string_view spelling(MigrationSeverity severity);
// "exact", "inferred", "fallback".
std::string_view spelling(MigrationConfidence confidence);
// "preserved", "normalized", "degraded", "dropped".
std::string_view spelling(MigrationFidelity fidelity);
// "safe", "semantic", "roundtrip".
std::string_view spelling(HtmlImportMode mode);
// "generic", "tiptap", "prosemirror", "ckeditor", "tinymce", "word", "google-docs".
std::string_view spelling(HtmlImportAdapter adapter);

// One record of the report: a kebab-case rule id, a one-sentence message, where it points.
struct MigrationDiagnostic {
  std::string code;
  std::string message;
  std::optional<std::string> path;
  MigrationSeverity severity = MigrationSeverity::kInfo;
  MigrationConfidence confidence = MigrationConfidence::kExact;
  MigrationFidelity fidelity = MigrationFidelity::kPreserved;

  friend bool operator==(const MigrationDiagnostic&, const MigrationDiagnostic&) = default;
};

struct MigrationReport {
  std::vector<MigrationDiagnostic> diagnostics;
  std::uint32_t schema_version = 2;
  MigrationSourceFormat source_format = MigrationSourceFormat::kHtml;
  std::optional<HtmlImportMode> mode;
  std::optional<HtmlImportAdapter> adapter;

  friend bool operator==(const MigrationReport&, const MigrationReport&) = default;
};

struct MigrationResult {
  std::string value;  // the canonical Tovel source
  MigrationReport report;

  friend bool operator==(const MigrationResult&, const MigrationResult&) = default;
};

}  // namespace tovel::import
