/*
 * Scans all lines of a prepass run up front and files their closing fence runs in tables, so that
 * asking whether a fence closes further down needs no forward scan. One list per fence character
 * ignores indentation, while a keyed table separates closers by quote flag, character and
 * indentation. Both hold suffix maxima, so the first entry behind a line speaks for all the later
 * ones. The keyed table measures indentation with the container stripping at the end, which the
 * walk also uses on opener lines.
 */
#include "parse/prepass/prepass_fence_closers.h"

#include <algorithm>

#include "parse/block/term_scanners.h"
#include "parse/scan/lines.h"

namespace tovel::parse {
namespace {

// A run of three or more backticks or tildes followed only by blanks: (char, run).
std::optional<std::pair<char, std::uint64_t>> fence_closing_run(std::string_view text) {
  if (text.empty() || (text[0] != '`' && text[0] != '~')) return std::nullopt;
  std::size_t run = 0;
  while (run < text.size() && text[run] == text[0]) ++run;
  if (run < 3 || !is_blank_line(text.substr(run))) return std::nullopt;
  return std::pair{text[0], static_cast<std::uint64_t>(run)};
}

// The closing run of a line by the first rule: blanks, then "> " markers each followed by
// blanks, then the run.
std::optional<std::pair<char, std::uint64_t>> first_rule_closer(std::string_view line) {
  std::string_view text = trim_ascii_start(line);
  while (text.starts_with('>')) {
    if (text.size() == 1 || text[1] != ' ') return std::nullopt;
    text = trim_ascii_start(text.substr(2));
    if (text.empty()) return std::nullopt;
  }
  return fence_closing_run(text);
}

// The line with one quote marker removed after its leading blanks, or the line itself.
std::string_view without_one_quote(std::string_view line) {
  const std::string_view s = trim_ascii_start(line);
  if (s.starts_with('>') && (s.size() == 1 || s[1] == ' ')) {
    return s.substr(std::min<std::size_t>(2, s.size()));
  }
  return line;
}

}  // namespace

bool PrepassFenceClosers::closes_after_at(std::uint64_t i, const PrepassFence& fence,
                                          std::uint64_t indent) const {
  if (by_key.empty()) return false;
  const auto it = by_key.find(Key{fence.quoted, fence.fence, indent});
  if (it == by_key.end()) return false;
  const auto& list = it->second;
  const auto later =
      std::upper_bound(list.begin(), list.end(), i,
                       [](std::uint64_t line, const std::pair<std::uint64_t, std::uint64_t>& e) {
                         return line < e.first;
                       });
  return later != list.end() && later->second >= fence.run;
}

PrepassFenceClosers fence_closer_suffix_maxima(std::span<const std::string_view> lines) {
  PrepassFenceClosers closers;
  const std::size_t n = lines.size();
  closers.backtick.assign(n + 1, 0);
  closers.tilde.assign(n + 1, 0);
  for (std::size_t i = n; i-- > 0;) {
    closers.backtick[i] = closers.backtick[i + 1];
    closers.tilde[i] = closers.tilde[i + 1];
    if (auto run = first_rule_closer(lines[i])) {
      auto& entry = run->first == '`' ? closers.backtick[i] : closers.tilde[i];
      entry = std::max(entry, run->second);
    }
  }
  // Leaving `by_key` empty here changes no answer of prepass_fence_opens, which also demands a
  // long enough run from the per-character lists.
  if (n == 0 || (closers.backtick[0] == 0 && closers.tilde[0] == 0)) return closers;
  for (std::size_t i = 0; i < n; ++i) {
    // The closing run is a piece of the line: a line without three of its characters in a
    // row closes nothing (inline code spans put single backticks on many lines).
    if (lines[i].find("```") == std::string_view::npos &&
        lines[i].find("~~~") == std::string_view::npos) {
      continue;
    }
    // Each line is read under both quote flags. One without a quote marker is read unchanged the
    // second time, so it counts as a closer for a quoted fence too.
    for (const bool quoted : {false, true}) {
      const KeptIndentLine kept =
          container_prefixes_kept_indent(quoted ? without_one_quote(lines[i]) : lines[i]);
      std::size_t lead = 0;
      while (lead < kept.rest.size() && is_blank_char(kept.rest[lead])) ++lead;
      if (auto run = fence_closing_run(kept.rest.substr(lead))) {
        closers.by_key[{quoted, run->first, kept.pad + lead}].emplace_back(i, run->second);
      }
    }
  }
  for (auto& [key, list] : closers.by_key) {
    std::uint64_t longest = 0;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      longest = std::max(longest, it->second);
      it->second = longest;
    }
  }
  return closers;
}

KeptIndentLine container_prefixes_kept_indent(std::string_view line) {
  KeptIndentLine kept{0, line};
  std::string_view& current = kept.rest;
  for (;;) {
    while (current.starts_with('>')) {
      if (current.size() == 1) {
        current = current.substr(1);
        return kept;
      }
      if (current[1] != ' ') break;
      current.remove_prefix(2);
    }
    const auto content = list_marker_test(current);
    if (!content) break;
    // The distance is meaningful because `content` is a piece of `current`. For "> - x", with the
    // item content found at "x", the quote marker adds nothing, the list marker adds 2 to `pad`,
    // and `rest` is "x".
    const std::size_t start = static_cast<std::size_t>(content->data() - current.data());
    // Content equal to the input means no progress, and the loop would run forever.
    if (*content == current) break;
    kept.pad += start;
    current = *content;
  }
  return kept;
}

std::string strip_container_prefixes_keep_indent(std::string_view line) {
  const KeptIndentLine kept = container_prefixes_kept_indent(line);
  std::string out;
  out.reserve(kept.pad + kept.rest.size());
  out.append(kept.pad, ' ');
  out.append(kept.rest);
  return out;
}

}  // namespace tovel::parse
