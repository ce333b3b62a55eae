// The Markdown construct assessment: what a Markdown source used, construct by construct, and
// how each kind survives in the Tovel source the Markdown import made of it.
//
// `assess` reads the Markdown once more as CommonMark events (tables, footnotes,
// strikethrough, task lists and metadata blocks read) and makes one record per paragraph,
// heading, list, link, escape and so on, each at its source line. The verdict is complete only
// when every event is of a kind it knows, every line that may hold a link definition is
// covered by an event or a recorded definition, ordered-list delimiters agree, and the Tovel
// source, rendered by the engine's own HTML writer, has the HTML structure outline of the
// Markdown rendered by the CommonMark writer. An incomplete assessment carries no records.
//
// Invariants:
// - Total: every input of well-formed UTF-8 gives a result. A source above 1,000,000 bytes or
//   holding a NUL byte is incomplete at once.
// - Linear in the source: backslash runs are counted once, HTML is looked up in the Tovel
//   source with a linear substring search, at most 128 HTML events are examined, line
//   coverage is one difference array, and the renderings and outlines run only while the
//   verdict is still complete.
// - Lines are those of the source with CR LF and lone CR read as line feeds, counted from 1.
// - Records are ordered by line; records of one line keep the order they were made in:
//   reference definitions, then the walk in event order, then e-mail bare links.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "import/migration.h"

namespace tovel::import {

struct MarkdownAssessment {
  std::vector<MigrationDiagnostic> diagnostics;  // empty when `complete` is false
  bool complete = false;
};

// The assessment of `markdown` against the Tovel source `tovel` imported from it.
MarkdownAssessment assess(std::string_view markdown, std::string_view tovel);

// One record for construct `name` at byte `offset` of a text whose line starts are given:
// code "markdown-{name}" ("raw-preserved" for "raw-html", "structure-unspellable" for
// "ordered-task"), path "line:{n}", a warning when dropped, confidence exact.
MigrationDiagnostic diagnostic(std::string_view name, std::span<const std::size_t> line_starts,
                               std::size_t offset, MigrationFidelity fidelity);

// Whether the first line of `text` (a carriage return before its line feed removed) is, after
// spaces and tabs, 1 to 6 "#" ending the line or followed by a space or tab.
bool is_atx_heading(std::string_view text);

}  // namespace tovel::import
