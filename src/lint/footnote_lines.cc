// Footnote definition lines: a label defined twice, or twice under labels that differ only in
// spaces, is found line by line in the source, because the rendered document keeps only the
// first definition; and a definition that no reference resolves to is reported at its first
// definition line.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "lint/reference_steps.h"
#include "lint/text_units.h"
#include "model/label_key.h"

namespace tovel::lint::reference_rules {

namespace {

// One line of the source and where it starts, in bytes and in code points.
struct SourceLine {
  std::string_view text;
  std::size_t start = 0;
  std::uint64_t start_code_point = 0;
};

// Lines end at CR LF, a lone CR or LF; the text after the last break is a line too.
std::vector<SourceLine> source_lines(std::string_view source) {
  std::vector<SourceLine> lines;
  std::size_t start = 0;
  std::uint64_t code_point = 0;
  for (std::size_t i = 0; i <= source.size(); ++i) {
    const bool end = i == source.size();
    if (!end && source[i] != '\r' && source[i] != '\n') continue;
    lines.push_back({source.substr(start, i - start), start, code_point});
    const std::size_t break_length =
        end ? 0 : (source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n' ? 2 : 1);
    code_point += count_code_points(source.substr(start, i - start)) + break_length;
    i += break_length - (end ? 0 : 1);
    start = i + 1;
  }
  return lines;
}

}  // namespace

std::optional<DefinitionLine> match_definition_line(std::string_view line) {
  // Quote markers: blanks, then ">"; the blanks before the next part belong to it alike.
  std::size_t i = 0;
  for (;;) {
    std::size_t j = i;
    while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) ++j;
    if (j < line.size() && line[j] == '>') {
      i = j + 1;
      continue;
    }
    i = j;
    break;
  }
  // List and description markers, each followed by exactly one space.
  for (;;) {
    if (i + 1 < line.size() &&
        (line[i] == '-' || line[i] == '+' || line[i] == '*' || line[i] == ':') &&
        line[i + 1] == ' ') {
      i += 2;
      continue;
    }
    std::size_t j = i;
    while (j < line.size() && line[j] >= '0' && line[j] <= '9') ++j;
    if (j > i && j + 1 < line.size() && (line[j] == '.' || line[j] == ')') && line[j + 1] == ' ') {
      i = j + 2;
      continue;
    }
    break;
  }
  if (line.substr(i, 2) != "[^") return std::nullopt;
  const std::size_t label_start = i + 2;
  std::size_t label_end = label_start;
  while (label_end < line.size() && line[label_end] != ']' && line[label_end] != '\r' &&
         line[label_end] != '\n') {
    ++label_end;
  }
  if (label_end == label_start || line.substr(label_end, 2) != "]:") return std::nullopt;
  return DefinitionLine{i, label_end + 2, line.substr(label_start, label_end - label_start)};
}

void check_footnote_definitions(std::string_view source, const ast::Document& document,
                                const std::set<std::uint64_t>& ignored_lines,
                                const FootnoteKeys& footnote_keys,
                                std::vector<std::pair<std::size_t, std::size_t>>& inline_spans,
                                const std::set<std::string>& referenced_labels,
                                const LintContext& context, Warnings& warnings) {
  std::map<std::string, std::string> first_label_by_key;
  std::map<std::string, ast::Pos, std::less<>> first_position_by_label;
  if (!footnote_keys.empty()) {
    std::sort(inline_spans.begin(), inline_spans.end());
    std::size_t cursor = 0;  // spans before it end at or before every later line's marker
    const std::vector<SourceLine> lines = source_lines(source);
    for (std::size_t index = 0; index < lines.size(); ++index) {
      const std::uint64_t number = index + 1;
      if (ignored_lines.contains(number)) continue;
      const SourceLine& line = lines[index];
      const std::optional<DefinitionLine> found = match_definition_line(line.text);
      if (!found) continue;
      const std::string key = label_key(found->label);
      if (!footnote_keys.contains(key)) continue;
      // A marker inside an inline node's span is text of that node, not a definition.
      const std::size_t p = line.start + found->marker_start;
      while (cursor < inline_spans.size() && inline_spans[cursor].second <= p) ++cursor;
      if (cursor < inline_spans.size() && inline_spans[cursor].first <= p) continue;
      const std::uint64_t before = count_code_points(line.text.substr(0, found->marker_start));
      const std::uint64_t through = count_code_points(line.text.substr(0, found->end));
      ast::Pos pos;
      pos.start_line = pos.end_line = number;
      pos.start_column = before + 1;
      pos.end_column = through + 1;
      pos.start_offset = line.start_code_point + before;
      pos.end_offset = line.start_code_point + through;
      const std::string label(found->label);
      std::optional<std::string> message;
      std::string_view rule;
      if (first_position_by_label.contains(label)) {
        rule = "duplicate-footnote-definition";
        message =
            "Duplicate footnote definition [^" + label + "] is ignored; the first definition wins.";
      } else if (const auto earlier = first_label_by_key.find(key);
                 earlier != first_label_by_key.end()) {
        rule = "footnote-labels-differ-only-in-whitespace";
        message = "Footnote labels [^" + label + "] and [^" + earlier->second +
                  "] differ only in whitespace; the first definition wins.";
      }
      if (message) {
        warnings.push_back({std::move(*message), rule, pos.start_line, pos.start_column,
                            context.to_byte_offset(pos.start_offset),
                            context.to_byte_offset(pos.end_offset)});
      }
      first_label_by_key.emplace(key, label);
      first_position_by_label.emplace(label, pos);
    }
  }
  for (const auto& [label, blocks] : document.footnotes) {
    if (referenced_labels.contains(label)) continue;
    const ast::Pos* pos = nullptr;
    if (const auto found = first_position_by_label.find(label);
        found != first_position_by_label.end()) {
      pos = &found->second;
    } else if (const auto recorded = document.footnote_positions.find(label);
               recorded != document.footnote_positions.end()) {
      pos = &recorded->second;
    }
    LintWarning warning{"Footnote definition [^" + label +
                            "] is never referenced and is omitted from rendered output.",
                        "unused-footnote-definition",
                        1,
                        1,
                        0,
                        0};
    if (pos != nullptr) {
      warning.line = pos->start_line;
      warning.column = pos->start_column;
      warning.start = context.to_byte_offset(pos->start_offset);
      warning.end = context.to_byte_offset(pos->end_offset);
    }
    warnings.push_back(std::move(warning));
  }
}

}  // namespace tovel::lint::reference_rules
