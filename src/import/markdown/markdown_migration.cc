/*
 * Runs the Markdown import and turns its outcome into a migration result, the written source plus
 * a report on how far it can be relied on. An import without notices, whose losses are at most
 * ordered tasks, is assessed, and a complete assessment supplies the report. Otherwise the report
 * opens with one summary record, followed by the loss records and then the notice records. A
 * refusal by the import is returned as the error, with no report.
 */
#include "import/markdown/markdown_migration.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/pattern.h"
#include "import/markdown/import_entry.h"
#include "import/markdown_assessment.h"
#include "model/options.h"
#include "parse/driver.h"
#include "render/tovel/errors.h"
#include "render/tovel/inert_directives.h"
#include "render/tovel/line_blocks.h"

namespace tovel::import::markdown {
namespace {

constexpr std::string_view kLiveDirectiveMessage =
    "Kept text that spells an include directive as it stands: at the deepest nesting level a "
    "Tovel paragraph's text is read literally, so no escape keeps the directive inert there, and "
    "an include expansion of the written source reads it";
// Compared for equality with the messages of the import's losses, so a change of wording on one
// side alone would make ordered tasks count as ordinary losses and skip the assessment.
constexpr std::string_view kOrderedTaskMessage =
    "An ordered task item is not spellable as a Tovel task item; the checkbox marker was kept as "
    "text";

// Runs of letters and digits separated by single spaces, the whole text. Possessive repeats
// keep the match linear: no run can give characters back to the next.
const pattern::Pattern& literal_pattern() {
  // "Hello world 2" matches; "Hello, world", a doubled space or a line feed inside the text does
  // not. At least one letter or digit is needed, so empty text is handled by the caller.
  static const pattern::Pattern kLiteral("[\\p{L}\\p{N}]++(?: [\\p{L}\\p{N}]++)*+\\z", true);
  return kLiteral;
}

std::string_view without_trailing_line_feeds(std::string_view text) {
  while (text.ends_with('\n')) text.remove_suffix(1);
  return text;
}

MigrationDiagnostic loss_record(const MarkdownImportLoss& loss) {
  // Indexed by the numeric value of the loss kind, so the order here must follow the enumeration.
  // A value past the end takes the first code.
  static constexpr std::string_view kCodes[] = {
      "structure-unspellable", "raw-span-whitespace-trimmed", "carrier-markers-damaged",
      "carrier-marker-dropped", "raw-code-fallback"};
  const auto kind = static_cast<std::size_t>(loss.kind);
  MigrationDiagnostic record;
  record.code = std::string(kCodes[kind < 5 ? kind : 0]);
  record.message = loss.message;
  // A loss without a line leaves the path unset.
  if (loss.line) record.path = fmt::format("line:{}", *loss.line);
  record.severity = MigrationSeverity::kWarning;
  record.confidence = loss.kind == MarkdownImportLossKind::CarrierMarkersDamaged ||
                              loss.kind == MarkdownImportLossKind::CarrierMarkerDropped
                          ? MigrationConfidence::kFallback
                          : MigrationConfidence::kExact;
  record.fidelity = loss.kind == MarkdownImportLossKind::StructureUnspellable
                        ? MigrationFidelity::kDropped
                        : MigrationFidelity::kDegraded;
  return record;
}

// The path is fixed at the first line, and the confidence is exact only when the notice has a
// typed opener.
MigrationDiagnostic notice_record(const FrontmatterNotice& notice) {
  MigrationDiagnostic record;
  record.code = "frontmatter-synthesized";
  record.message = notice.message;
  record.path = "line:1";
  record.severity = MigrationSeverity::kInfo;
  record.confidence =
      notice.typed_opener ? MigrationConfidence::kExact : MigrationConfidence::kInferred;
  record.fidelity = MigrationFidelity::kNormalized;
  return record;
}

}  // namespace

// Builds a report with a single record: either the whole input is verified as literal text or its
// fidelity is left unverified. Passing `losses` as true rules out verification whatever the text.
// Callers read and amend that record through `front()`, so it must stay first.
MigrationResult assessed(std::string_view source, std::string converted,
                         MigrationSourceFormat format, bool losses) {
  // `text` is a view into this string, which therefore has to live until the comparison below is
  // done.
  const std::string normalised = render_tovel::normalize_line_breaks(source);
  const std::string_view text = without_trailing_line_feeds(normalised);
  bool literal = false;
  if (!losses) {
    if (text.empty()) {
      literal = true;
    } else {
      const pattern::PrefixMatch match = literal_pattern().match_prefix(text);
      // A match the engine could not decide is no verification.
      literal = match && match->has_value();
    }
  }
  MigrationDiagnostic record;
  // Line feeds at the end are ignored on both sides, so "Hello world" and a converted "Hello
  // world\n" agree. Any other difference, such as an added escape, leaves the result unverified.
  if (literal && without_trailing_line_feeds(converted) == text) {
    record = {"literal-text-verified",
              "Verified the complete input as literal text.",
              std::nullopt,
              MigrationSeverity::kInfo,
              MigrationConfidence::kExact,
              MigrationFidelity::kPreserved};
  } else {
    record = {"fidelity-unverified",
              "Markdown construct assessment is incomplete.",
              std::nullopt,
              MigrationSeverity::kWarning,
              MigrationConfidence::kFallback,
              MigrationFidelity::kDropped};
  }
  MigrationResult result;
  // Moved only now, since the comparison above still reads `converted`.
  result.value = std::move(converted);
  result.report.diagnostics.push_back(std::move(record));
  result.report.source_format = format;
  return result;
}

std::expected<MigrationResult, render_tovel::RenderTovelError> try_migrate_markdown(
    std::string_view source) {
  // Taken before the import so that a change in the counter shows that this import met such texts.
  // The written source is parsed again only in that case.
  const uint64_t literal_directives = render_tovel::LITERAL_DIRECTIVE_TEXTS;
  auto imported = markdown_to_tovel_with_carriers(source, true);
  if (!imported) return std::unexpected(imported.error());
  // At the parser's nesting limit a text is read literally, escapes and all, so text there
  // that spells an include directive keeps it live: the text stays as the Markdown has it,
  // and the report says what an include expansion of the written source would read.
  if (render_tovel::LITERAL_DIRECTIVE_TEXTS != literal_directives &&
      render_tovel::inert_directives::document_needs(
          parse::parse_with_steps(imported->source, Options{}).document)) {
    // Added before the losses are examined: its message is not the ordered task one, so it keeps
    // this import off the assessment path and gets a record of its own.
    imported->losses.push_back({std::nullopt, std::string(kLiveDirectiveMessage),
                                MarkdownImportLossKind::StructureUnspellable});
  }
  // Refers to the list inside `imported`, which stays usable after `source` is moved out further
  // down.
  const std::vector<MarkdownImportLoss>& losses = imported->losses;

  // True for an empty list as well, so an import without losses is assessed too.
  const bool only_ordered_tasks = std::ranges::all_of(
      losses, [](const MarkdownImportLoss& loss) { return loss.message == kOrderedTaskMessage; });
  // The assessment renders both texts; its records are used only for an import with no loss
  // but ordered tasks and no notice, so any other import is not assessed at all.
  MarkdownAssessment assessment;
  if (imported->notices.empty() && only_ordered_tasks) {
    assessment = assess(source, imported->source);
  }
  const auto unspellable = static_cast<std::size_t>(std::ranges::count_if(
      assessment.diagnostics,
      [](const MigrationDiagnostic& record) { return record.code == "structure-unspellable"; }));
  // The assessment replaces the loss records, so it must hold at least as many
  // "structure-unspellable" records as there are losses. With two ordered tasks and one such
  // record, the import falls through to the general report below and both losses are listed there.
  if (assessment.complete && imported->notices.empty() && only_ordered_tasks &&
      unspellable >= losses.size()) {
    // The source is copied here because it is still needed if the text is not literal. Passing
    // false for losses is harmless even with ordered tasks, as a checkbox's brackets can never
    // match the literal pattern.
    MigrationResult literal =
        assessed(source, imported->source, MigrationSourceFormat::kMarkdown, false);
    if (literal.report.diagnostics.front().code == "literal-text-verified") {
      literal.report.diagnostics.front().path = "line:1";
      return literal;
    }
    MigrationResult result;
    result.value = std::move(imported->source);
    result.report.diagnostics = std::move(assessment.diagnostics);
    result.report.source_format = MigrationSourceFormat::kMarkdown;
    return result;
  }
  // The source is moved out here, so from this point only the losses and notices of `imported` may
  // be read.
  MigrationResult result = assessed(source, std::move(imported->source),
                                    MigrationSourceFormat::kMarkdown, !losses.empty());
  // Literal text gets here when its assessment was not complete or the import gave notices. An
  // unverified record keeps its path unset.
  if (result.report.diagnostics.front().code == "literal-text-verified") {
    result.report.diagnostics.front().path = "line:1";
  }
  for (const MarkdownImportLoss& loss : losses) {
    result.report.diagnostics.push_back(loss_record(loss));
  }
  for (const FrontmatterNotice& notice : imported->notices) {
    result.report.diagnostics.push_back(notice_record(notice));
  }
  return result;
}

}  // namespace tovel::import::markdown
