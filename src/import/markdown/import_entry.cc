#include "import/markdown/import_entry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "import/carriers/inline_carriers.h"
#include "import/carriers/lifting.h"
#include "import/carriers/restoring.h"
#include "import/inline_runs.h"
#include "import/markdown/code_preservation.h"
#include "import/markdown/deep_marks.h"
#include "import/markdown/deep_text.h"
#include "import/markdown/driver.h"
#include "import/markdown/reference_links.h"
#include "model/options.h"
#include "model/walk.h"
#include "parse/driver.h"
#include "parse/scan/slots.h"
#include "render/tovel/inert_directives.h"
#include "render/tovel/writer.h"

namespace tovel::import::markdown {
namespace {

using carriers::CarrierLift;
using carriers::InlineCarriers;
using carriers::lift_carrier_markers;

using render_tovel::RenderTovelError;
using Result = std::expected<MarkdownImport, RenderTovelError>;

constexpr std::string_view kRetryMessage =
    "A carrier marker set does not record a container: the markers imported as the raw HTML "
    "they are and no container was reconstructed";
constexpr std::string_view kLeadingWhiteSpaceMessage =
    "Dropped whitespace a decoded reference put at the start of a line; Tovel spells no leading "
    "whitespace on a paragraph";
constexpr std::size_t kEmptyCodeBound = 256;
// The Markdown's text is text: nothing it spells may read back as an include directive.
constexpr render_tovel::WriterOptions kImportedText = {
    .directive_text = render_tovel::DirectiveText::Inert};
constexpr std::string_view kAbbrOpen = "`<abbr title=\"";
constexpr std::string_view kAbbrOpenEnd = "\">`{=html}";
constexpr std::string_view kAbbrClose = "`</abbr>`{=html}";

// How an import writes a lone text nested where the reader stops nesting: as it is, as every
// import does first, or escaped, for one that cannot be written or read back so (deep_text.h).
enum class DeepText : std::uint8_t { AsItIs, Escaped };

// The code texts of the inline code that lies where the reader nests it, in the order of
// `markdown_code_values`: a block list the reader enters at its nesting cap becomes one
// paragraph of the lines' text, and an inline run entered there one text, so code held by a
// block at the cap's level or deeper, or by an inline run that reaches it, is left out. With
// `deeper`, whether anything was left out.
std::vector<std::string> nested_code_values(const ast::Document& document, bool* deeper) {
  walk::TreeWalk tree(document, walk::FootnoteBodies::Included,
                      {.figure_order = walk::FigureOrder::CaptionsThenTarget,
                       .container_title_order = walk::ContainerTitleOrder::AfterChildren});
  std::vector<std::string> values;
  while (const walk::WalkEvent* event = tree.next()) {
    const auto* code = event->inline_as<ast::Code>();
    if (code == nullptr) continue;
    // A block's own inline run is entered one level below the block's list.
    if (event->block_level + event->inline_level + 1 >= parse::kNestingCap) {
      if (deeper != nullptr) *deeper = true;
      continue;
    }
    std::string value = code->value;
    for (std::size_t at = value.find('\r'); at != std::string::npos; at = value.find('\r', at)) {
      if (at + 1 < value.size() && value[at + 1] == '\n') {
        value.erase(at, 1);
      } else {
        value[at] = '\n';
      }
    }
    values.push_back(std::move(value));
  }
  std::ranges::reverse(values);
  return values;
}

// What a written text must read back as: the imported document's code texts and, when none of
// its code lies past the reader's nesting cap, the texts of the code the reader nests. The
// reader flattens what it does not nest into paragraph text, which can read as code where the
// document has none (the fence of a deep code block), and the fallbacks change code only.
struct CodeReadback {
  std::vector<std::string> values;
  std::optional<std::vector<std::string>> nested;
};

CodeReadback code_readback_of(const ast::Document& document) {
  CodeReadback readback{document.markdown_code_values(), std::nullopt};
  bool deeper = false;
  std::vector<std::string> nested = nested_code_values(document, &deeper);
  if (!deeper) readback.nested = std::move(nested);
  return readback;
}

// Whether the code of the written text reads back as the document's: every code text alike,
// or, for a document without code past the nesting cap, every code text the reader nests.
bool reads_back(std::string_view text, const CodeReadback& expected) {
  const ast::Document back = parse::parse_with_steps(text, Options{}).document;
  if (back.markdown_code_values() == expected.values) return true;
  return expected.nested && nested_code_values(back, nullptr) == *expected.nested;
}

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_unicode_white_space_line(std::string_view line) {
  // Unicode white space: the ASCII kinds, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
  // U+2029, U+202F, U+205F, U+3000.
  std::size_t i = 0;
  while (i < line.size()) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
      ++i;
      continue;
    }
    const std::string_view rest = line.substr(i);
    if (rest.starts_with("\xC2\x85") || rest.starts_with("\xC2\xA0")) {
      i += 2;
      continue;
    }
    if (rest.size() >= 3) {
      const auto b1 = static_cast<unsigned char>(rest[1]), b2 = static_cast<unsigned char>(rest[2]);
      const bool space = (c == 0xE1 && b1 == 0x9A && b2 == 0x80) ||
                         (c == 0xE2 && b1 == 0x80 &&
                          ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) ||
                         (c == 0xE2 && b1 == 0x81 && b2 == 0x9F) ||
                         (c == 0xE3 && b1 == 0x80 && b2 == 0x80);
      if (space) {
        i += 3;
        continue;
      }
    }
    return false;
  }
  return true;
}

// One replacement of the written text, by byte range.
struct Edit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string replacement;
};

// Where the abbreviation rewrites may apply in a written text, found in its parse: the
// escaped "*" that opens a paragraph line (keyed by the rest of its line), and the raw inline
// triples that spell an `<abbr>` wrapper around a plain label.
struct RewriteSpots {
  std::unordered_map<std::string_view, std::vector<std::size_t>> definition_lines;
  struct Wrapper {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string_view title;
    std::string_view label;
  };
  std::vector<Wrapper> wrappers;
};

RewriteSpots find_spots(std::string_view text) {
  RewriteSpots spots;
  Options options;
  options.positions = true;
  const parse::ParsedDocument parsed =
      parse::parse_with_steps(text, options);
  // Positions count characters; the byte offset of each character start, and of the end.
  std::vector<std::size_t> byte_of;
  byte_of.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) byte_of.push_back(i);
  }
  byte_of.push_back(text.size());
  const auto byte_range =
      [&](const ast::InlineNode& node) -> std::optional<std::pair<std::size_t, std::size_t>> {
    const ast::Pos* pos = node.pos();
    if (pos == nullptr || pos->end_offset >= byte_of.size() ||
        pos->start_offset > pos->end_offset) {
      return std::nullopt;
    }
    return std::pair{byte_of[pos->start_offset], byte_of[pos->end_offset]};
  };
  walk::TreeWalk walk(parsed.document, walk::FootnoteBodies::Included);
  while (const walk::WalkEvent* event = walk.next()) {
    if (event->step != walk::Step::EnterList) continue;
    const std::span<const ast::InlineNode> list = event->inlines();
    if (list.empty()) continue;
    const bool paragraph = event->block_as<ast::Paragraph>() != nullptr;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (paragraph) {
        const auto* escaped = std::get_if<ast::EscapedText>(&list[i]);
        const bool line_start = i == 0 || std::holds_alternative<ast::SoftBreak>(list[i - 1]) ||
                                std::holds_alternative<ast::HardBreak>(list[i - 1]);
        if (escaped != nullptr && escaped->value == "*" && line_start) {
          if (const auto range = byte_range(list[i]);
              range && text.substr(range->first).starts_with("\\*[")) {
            const std::size_t line_end = std::min(text.find('\n', range->first), text.size());
            spots.definition_lines[text.substr(range->first, line_end - range->first)].push_back(
                range->first);
          }
        }
      }
      if (i + 2 >= list.size()) continue;
      const auto* open = std::get_if<ast::RawInline>(&list[i]);
      const auto* label = std::get_if<ast::Text>(&list[i + 1]);
      const auto* close = std::get_if<ast::RawInline>(&list[i + 2]);
      if (open == nullptr || label == nullptr || close == nullptr || open->format != "html" ||
          close->format != "html" || close->content != "</abbr>" ||
          !open->content.starts_with("<abbr title=\"") || !open->content.ends_with("\">") ||
          label->value.empty() || !std::ranges::all_of(label->value, is_ascii_alnum)) {
        continue;
      }
      const auto first = byte_range(list[i]);
      const auto last = byte_range(list[i + 2]);
      if (!first || !last || last->second < first->first) continue;
      const std::string_view title =
          std::string_view(open->content).substr(13, open->content.size() - 15);
      const std::string_view slice = text.substr(first->first, last->second - first->first);
      // The wrapper as the writer spells it, or no spot.
      const std::size_t label_at = kAbbrOpen.size() + title.size() + kAbbrOpenEnd.size();
      if (slice.size() != label_at + label->value.size() + kAbbrClose.size() ||
          !slice.starts_with(kAbbrOpen) || slice.substr(kAbbrOpen.size(), title.size()) != title ||
          slice.substr(kAbbrOpen.size() + title.size(), kAbbrOpenEnd.size()) != kAbbrOpenEnd ||
          slice.substr(label_at, label->value.size()) != label->value ||
          !slice.ends_with(kAbbrClose)) {
        continue;
      }
      spots.wrappers.push_back({first->first, last->second,
                                slice.substr(kAbbrOpen.size(), title.size()),
                                slice.substr(label_at, label->value.size())});
      i += 2;
    }
  }
  return spots;
}

// A Markdown abbreviation definition line: (label, title), or none.
std::optional<std::pair<std::string_view, std::string_view>> definition_line(
    std::string_view line) {
  const std::string_view after = line.substr(2);
  const std::size_t close = after.find("]: ");
  if (close == std::string_view::npos || close == 0) return std::nullopt;
  const std::string_view label = after.substr(0, close);
  if (!std::ranges::all_of(label, is_ascii_alnum)) return std::nullopt;
  std::string_view title = after.substr(close + 3);
  if (title.empty()) return std::nullopt;
  while (!title.empty() && title.front() == ' ') title.remove_prefix(1);
  while (!title.empty() && (title.back() == ' ' || title.back() == '\t')) title.remove_suffix(1);
  return std::pair{label, title};
}

std::string apply_edits(std::string_view text, std::vector<Edit>& edits) {
  std::ranges::sort(edits, {}, &Edit::start);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (const Edit& edit : edits) {
    if (edit.start < at) continue;  // never overlapping by construction; kept safe regardless
    out.append(text.substr(at, edit.start - at));
    out += edit.replacement;
    at = edit.end;
  }
  out.append(text.substr(at));
  return out;
}

// The leading spaces and tabs a decoded reference left at the start of an inline run.
std::vector<std::string> drop_leading_decoded_whitespace(ast::Document& document) {
  std::vector<std::string> messages;
  const auto visit_run = [&](ast::InlineList& run) {
    if (run.empty()) return;
    auto* first = std::get_if<ast::Text>(&run.front());
    if (first == nullptr || first->value.empty() ||
        (first->value.front() != ' ' && first->value.front() != '\t')) {
      return;
    }
    first->value.erase(0, first->value.find_first_not_of(" \t") == std::string::npos
                              ? first->value.size()
                              : first->value.find_first_not_of(" \t"));
    messages.emplace_back(kLeadingWhiteSpaceMessage);
    std::erase_if(run, [](const ast::InlineNode& node) {
      const auto* text = std::get_if<ast::Text>(&node);
      return text != nullptr && text->value.empty();
    });
  };
  for (auto& [label, body] : document.footnotes) for_each_inline_run(body, visit_run);
  for_each_inline_run(document.children, visit_run);
  return messages;
}

std::string budget_shortfall_message(const BudgetShortfall& shortfall) {
  return fmt::format(
      "Kept {} reference links as references: inlining them would repeat their definitions "
      "past the {} bytes that reading the Tovel text may copy from definitions, and that "
      "reading leaves the last {} of them unresolved, as their source text",
      shortfall.kept, shortfall.budget, shortfall.unresolved);
}

Result retry_without_carriers(std::string_view markdown) {
  Result result = markdown_to_tovel_with_carriers(markdown, false);
  if (result) {
    result->losses.push_back(
        {std::nullopt, std::string(kRetryMessage), MarkdownImportLossKind::CarrierMarkersDamaged});
  }
  return result;
}

Result finish_write_back(std::string_view markdown, const CarrierLift& lift,
                         const InlineCarriers& inline_carriers, MarkdownImport converted,
                         const CodeReadback& code,
                         const std::optional<std::string>& unused_definitions) {
  const std::string written = converted.source;
  std::string rewritten = rewrite_abbreviations(markdown, converted.source);
  // The rewrites touch only paragraph text and raw wrappers; should one still change what a
  // code text reads back as, the written text stands as it was.
  if (rewritten != converted.source &&
      (code.values.empty() || reads_back(rewritten, code))) {
    converted.source = std::move(rewritten);
  }
  // Past the size cap (repeated carried leads) the carriers are given up, as for a damaged set.
  const std::optional<std::string> restored =
      carriers::restore_carrier_markers(converted.source, lift, carriers::restore_limit(markdown.size()),
                                        unused_definitions ? &*unused_definitions : nullptr);
  if (!restored) return retry_without_carriers(markdown);
  const std::optional<std::string> styled = carriers::restore_nested_list_styles(*restored, lift);
  if (!styled) return retry_without_carriers(markdown);
  std::optional<carriers::RestoredInlineCarriers> final_text =
      carriers::restore_inline_carriers(inline_carriers, *styled);
  if (!final_text) return retry_without_carriers(markdown);
  for (auto& [line, message] : final_text->losses) {
    converted.losses.push_back(
        {line, std::move(message), MarkdownImportLossKind::CarrierMarkersDamaged});
  }
  converted.source = std::move(final_text->source);
  // Carried lines come back as the Markdown's comments spelled them, and a carried caption is
  // text that may spell an include directive. Such a text is read back and written again as
  // the import writes, which escapes the directive; when that fails, the carriers are given up.
  if (converted.source != written && converted.source.find("{{ ") != std::string::npos) {
    const ast::Document back = parse::parse_with_steps(converted.source, Options{}).document;
    if (render_tovel::inert_directives::document_needs(back)) {
      auto rewritten = render_tovel::render_tovel(back, kImportedText);
      if (!rewritten) return retry_without_carriers(markdown);
      converted.source = std::move(*rewritten);
    }
  }
  return converted;
}

}  // namespace

std::string rewrite_abbreviations(std::string_view markdown, std::string_view converted) {
  // A definition line starts with "*[", so without one in either text nothing applies.
  if (markdown.find("*[") == std::string_view::npos &&
      markdown.find("<abbr") == std::string_view::npos) {
    return std::string(converted);
  }
  RewriteSpots spots = find_spots(converted);
  std::unordered_map<std::string_view, std::size_t> taken;  // per definition line key
  std::map<std::string, std::string> abbreviations;
  std::vector<Edit> edits;
  bool at_definitions = true;
  std::string key;
  std::size_t start = 0;
  while (start <= markdown.size()) {
    const std::size_t lf = markdown.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? markdown.size() : lf;
    std::string_view line = markdown.substr(start, end - start);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() >= 2 && line.starts_with("*[")) {
      if (at_definitions) {
        const auto definition = definition_line(line);
        bool found = false;
        if (definition) {
          // The line as the writer wrote it: an escaped "*", and the title with the braces of
          // any directive spelling escaped, which a definition's literal title does not want.
          key = "\\*[";
          key.append(definition->first);
          key += "]: ";
          key += render_tovel::inert_directives::with_escaped_openers(definition->second);
          const auto spot = spots.definition_lines.find(key);
          if (spot != spots.definition_lines.end()) {
            std::size_t& next = taken[spot->first];
            if (next < spot->second.size()) {
              const std::size_t at = spot->second[next++];
              std::string line = "*[";
              line.append(definition->first);
              line += "]: ";
              line.append(definition->second);
              edits.push_back({at, at + key.size(), std::move(line)});
              abbreviations.emplace(std::string(definition->first),
                                    std::string(definition->second));
              found = true;
            }
          }
        }
        at_definitions = found;
      }
    } else {
      at_definitions = is_unicode_white_space_line(line);
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  for (const RewriteSpots::Wrapper& wrapper : spots.wrappers) {
    const auto defined = abbreviations.find(std::string(wrapper.label));
    if (defined == abbreviations.end()) continue;
    if (wrapper.title == defined->second) {
      edits.push_back({wrapper.start, wrapper.end, std::string(wrapper.label)});
    } else if (wrapper.title.find('"') == std::string_view::npos) {
      std::string element = "`<abbr title=\"";
      element.append(wrapper.title);
      element += "\">";
      element.append(wrapper.label);
      element += "</abbr>`{=html}";
      edits.push_back({wrapper.start, wrapper.end, std::move(element)});
    }
  }
  if (edits.empty()) return std::string(converted);
  return apply_edits(converted, edits);
}

namespace {

Result import_markdown(std::string_view markdown, bool carriers, DeepText deep_text) {
  InlineCarriers inline_carriers;
  CarrierLift lift;
  if (carriers) {
    inline_carriers = InlineCarriers::prepare(markdown);
    lift = lift_carrier_markers(inline_carriers.source);
    if (lift.damaged) return retry_without_carriers(markdown);
  } else {
    inline_carriers.source = std::string(markdown);
    lift = lift_carrier_markers("");
    lift.source = std::string(markdown);
  }

  CodeLines code_lines;
  auto imported = markdown_to_ast_with_code_lines(lift.source, &code_lines, lift.token);
  if (!imported) return std::unexpected(RenderTovelError{imported.error()});
  ast::Document& document = imported->document;
  DefinitionCopies& inline_copies = imported->inline_copies;
  const auto copies_refusal = [] {
    return std::unexpected(RenderTovelError::unspellable({"link", kDefinitionCopiesReason}));
  };
  if (inline_copies.over) return copies_refusal();
  MarkdownImport result;
  result.losses = std::move(imported->losses);
  result.notices = std::move(imported->notices);
  for (const auto& [line, message] : lift.losses) {
    result.losses.push_back({line, message, MarkdownImportLossKind::CarrierMarkerDropped});
  }
  for (std::string& message : unwrap_same_kind_spans_for_writing(document)) {
    result.losses.push_back(
        {std::nullopt, std::move(message), MarkdownImportLossKind::StructureUnspellable});
  }
  // After the same-kind unwraps, which can lift a mark out of the depth the writer refuses.
  // Unwrapping a deep mark can in turn bring a span right inside one of its own kind (an
  // insertion holding a mark that held an insertion), which the writer did not reach before,
  // as it writes nothing of a list it refuses: those are unwrapped once more.
  std::vector<MarkdownImportLoss> deep_marks = unwrap_marks_past_nesting_cap(document);
  if (!deep_marks.empty()) {
    for (MarkdownImportLoss& loss : deep_marks) result.losses.push_back(std::move(loss));
    for (std::string& message : unwrap_same_kind_spans_for_writing(document)) {
      result.losses.push_back(
          {std::nullopt, std::move(message), MarkdownImportLossKind::StructureUnspellable});
    }
  }
  for (std::string& message : drop_leading_decoded_whitespace(document)) {
    result.losses.push_back(
        {std::nullopt, std::move(message), MarkdownImportLossKind::StructureUnspellable});
  }

  split_raw_html_before_unkept_lines(document);
  if (deep_text == DeepText::Escaped) {
    for (MarkdownImportLoss& loss : escape_texts_past_nesting_cap(document)) {
      result.losses.push_back(std::move(loss));
    }
  }

  CodeReadback code = code_readback_of(document);
  if (code.values.size() != code_lines.size()) code_lines.assign(code.values.size(), std::nullopt);

  // Empty code spans that stand side by side each need a fence of a length of their own, so
  // the canonical spelling of many of them grows with the square of their number. Past a
  // bound the import goes straight to the suspect-span fallback, which writes each one alone
  // and keeps as code only those that can be spelled so.
  const bool many_empty =
      static_cast<std::size_t>(std::ranges::count(code.values, std::string())) > kEmptyCodeBound;
  // A kept reference is written with its label as it stands. Should the written text read one
  // as something else (a label's character pairing with one further on in the paragraph),
  // every reference becomes an inline link, which carries its destination and title itself.
  // The reader copies a definition into its references only while its budget lasts, so a
  // long definition used many times reads back with its later references unresolved; inline
  // links would repeat the definition at every use, past that same bound, so the references
  // keep their form and the shortfall is reported instead.
  std::optional<BudgetShortfall> shortfall;
  const auto render_document = [&document, &shortfall,
                                &inline_copies]() -> std::expected<std::string, RenderTovelError> {
    shortfall.reset();
    std::expected<std::string, RenderTovelError> text =
        render_tovel::render_tovel(document, kImportedText);
    if (!text) return text;
    const std::vector<std::pair<std::string_view, std::string_view>> kept =
        resolved_reference_links(document, EmptyReferences::FromDefinitions);
    if (kept.empty()) return text;
    ast::Document back = parse::parse_with_steps(*text, Options{}).document;
    if (resolved_reference_links(back) == kept) return text;
    shortfall = budget_shortfall(document, back);
    if (shortfall) return text;
    drop_all_reference_forms(document, inline_copies);
    // Past the allowance the links were not given their copies: the text is refused below.
    if (inline_copies.over) return text;
    return render_tovel::render_tovel(document, kImportedText);
  };
  std::expected<std::string, RenderTovelError> written =
      many_empty ? std::unexpected(RenderTovelError::unspellable({"code", "too many empty spans"}))
                 : render_document();
  if (inline_copies.over) return copies_refusal();
  if (!written && written.error().as_depth() != nullptr) return std::unexpected(written.error());
  const bool passed = written && (code.values.empty() || reads_back(*written, code));
  if (!passed) {
    // Level 0: only the suspect spans, each probed alone where it can be.
    for (MarkdownImportLoss& loss : preserve_html_code_for_writing(document, 0, code_lines)) {
      result.losses.push_back(std::move(loss));
    }
    code = code_readback_of(document);
    written = render_document();
    if (inline_copies.over) return copies_refusal();
    if (!written && written.error().as_depth() != nullptr) return std::unexpected(written.error());
    if (!written || !reads_back(*written, code)) {
      // Level 1: every code span without attributes.
      for (MarkdownImportLoss& loss : preserve_html_code_for_writing(document, 1, code_lines)) {
        result.losses.push_back(std::move(loss));
      }
      code = code_readback_of(document);
      written = render_document();
      if (inline_copies.over) return copies_refusal();
      if (!written) return std::unexpected(written.error());
      if (!reads_back(*written, code)) {
        return std::unexpected(RenderTovelError::unspellable(
            {"code", "the imported code payload does not survive source readback"}));
      }
    }
  }
  if (shortfall) {
    result.losses.push_back({std::nullopt, budget_shortfall_message(*shortfall),
                             MarkdownImportLossKind::StructureUnspellable});
  }
  result.source = std::move(*written);
  return finish_write_back(markdown, lift, inline_carriers, std::move(result), code,
                           imported->unused_definitions);
}

// Whether a refusal may come of a deep text written as it is: any refusal of a spelling, but
// that of inline copies past the reading budget, which no spelling of text changes.
bool may_be_deep_text(const RenderTovelError& error) {
  const auto* unspellable = std::get_if<render_tovel::SourceUnspellable>(&error.error);
  return unspellable != nullptr &&
         !(unspellable->node_type == "link" && unspellable->reason == kDefinitionCopiesReason);
}

}  // namespace

std::expected<MarkdownImport, RenderTovelError> markdown_to_tovel_with_carriers(
    std::string_view markdown, bool carriers) {
  Result imported = import_markdown(markdown, carriers, DeepText::AsItIs);
  // A text nested past what the reader nests is written as it is, so its backticks and
  // brackets can read as code or brackets of the run around it, and its backticks as a fence:
  // code that no fallback level brings back, or a spelling the writer refuses. The import then
  // runs again from the start with those escaped, so every other choice stays as it was and a
  // document that imports as written is never touched.
  if (!imported && may_be_deep_text(imported.error())) {
    Result escaped = import_markdown(markdown, carriers, DeepText::Escaped);
    // Refused all the same, the refusal stays the one of the text as written.
    if (escaped) return escaped;
  }
  return imported;
}

}  // namespace tovel::import::markdown
