// Readers of the carrier attributes that the engine's HTML writer adds so that its HTML
// imports back to the same source: each looks at one element, checks that the carrier is
// present, well formed and consistent with the element's structure, and gives what it
// restores, or nothing. Readers never report: a refused carrier is left to the attribute
// mapping, which drops it with a report.
//
// Invariants:
// - A carrier is present when its attribute exists, whatever its value (the empty text too).
// - `carrier` (importer.h) alone knows the "data-djot-" spelling of a "data-tovel-" name; the
// readers that
//   allow no attribute but their own carrier (substitution, caption number) never accept it.
// - Pure functions of the DOM and, for the raw-format readers, the import mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "import/html/importer.h"

namespace tovel::html_import {

// The reserved carrier name an attribute name stands for, in its canonical spelling: the
// engine's reserved names with ASCII case ignored. Unlike the HTML writer's table this does
// not answer to the "data-djot-" spelling: the importer keeps such an attribute as an
// ordinary key and reads it only through `carrier`.
std::optional<std::string_view> reserved_carrier_name(std::string_view name);

// True when `label_key` of the label is not empty and it holds no "[", "]", "|", line feed or
// carriage return.
bool valid_footnote_carrier_label(std::string_view label);

bool reads_tight(const html5::Node* list);
bool reads_delim(const html5::Node* list);
std::optional<char32_t> reads_bullet_char(const html5::Node* list);
bool reads_ordered_marker(const html5::Node* list);
std::optional<char32_t> reads_break_char(const html5::Node* rule);
bool reads_task_state(const html5::Node* item);
std::optional<std::string> reads_code_label(const html5::Node* pre);
std::optional<std::vector<std::uint64_t>> reads_separator_widths(const html5::Node* table);

bool carries_explicit_id(const html5::Node* node);
bool reads_explicit_id(const html5::Node* node);
bool carries_generated_section(const html5::Node* node);
bool reads_generated_section(const html5::Node* node);
std::optional<std::size_t> reads_id_slot(const html5::Node* section);

bool carries_xref(const html5::Node* link);
bool reads_xref(const html5::Node* link);
bool reads_autolink(const html5::Node* link);

std::optional<std::string> carries_escaped(const html5::Node* span);
std::optional<std::string> carries_raw_format(const html5::Node* span, HtmlImportMode mode);
std::optional<std::string> reads_escaped(const html5::Node* span, HtmlImportMode mode);
std::optional<std::string> reads_raw_format(const html5::Node* span, HtmlImportMode mode);
bool reads_substitution(const html5::Node* span);
bool reads_caption_number(const html5::Node* span);

// The first pair of carriers on the element that cannot both hold, canonical names, first
// name first.
std::optional<std::pair<std::string_view, std::string_view>> contradictory_carriers(
    const html5::Node* node, std::string_view tag, HtmlImportMode mode);

// "h1" to "h6".
bool is_heading_tag(std::string_view name);

}  // namespace tovel::html_import
