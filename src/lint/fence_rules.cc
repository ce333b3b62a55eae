// Colon-fenced containers (metadata the parser dropped, a bare fence whose width differs from
// the container around it, a container without a closer) and the declared language version.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/pattern.h"
#include "base/unicode.h"
#include "import/stamp.h"
#include "lint/source_scan.h"
#include "parse/block/colon_fence.h"

namespace tovel::lint::source_rules {

namespace {

const pattern::Pattern& version_line_pattern() {
  static const pattern::Pattern compiled(R"(^[ \t]*tovel-version[ \t]*:[ \t]*(\S+)[ \t]*$)", true);
  return compiled;
}

// The components of a version, each an unsigned 64-bit decimal number with an optional
// leading "+"; none when any component is not one.
std::optional<std::vector<std::uint64_t>> version_components(std::string_view version) {
  std::vector<std::uint64_t> components;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = version.find('.', start);
    std::string_view piece =
        version.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
    components.push_back(value);
    if (dot == std::string_view::npos) return components;
    start = dot + 1;
  }
}

bool is_unsupported(std::string_view version) {
  const auto declared = version_components(version);
  if (!declared) return true;
  // The version this engine targets.
  const auto supported = version_components(import::kTargetLanguageVersion);
  const std::size_t length = std::max(declared->size(), supported->size());
  for (std::size_t k = 0; k < length; ++k) {
    const std::uint64_t a = k < declared->size() ? (*declared)[k] : 0;
    const std::uint64_t b = k < supported->size() ? (*supported)[k] : 0;
    if (a != b) return a > b;
  }
  return false;
}

// The text without its trailing White_Space.
std::string_view trim_end(std::string_view text) {
  const std::string_view trimmed = unicode::trim_white_space(text);
  if (trimmed.empty()) return text.substr(0, 0);
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

// Whether a line passes over when searching for a closer: nothing but container prefixes, or
// a caption line ("^ ").
bool passes_over(std::string_view view) {
  const std::string_view trimmed = unicode::trim_white_space(view);
  return trimmed.empty() || (trimmed.size() >= 2 && trimmed.starts_with("^ "));
}

}  // namespace

void run_colon_fence_rules(SourceScan& scan) {
  std::vector<Fence>& fences = scan.fences;
  std::stable_sort(fences.begin(), fences.end(), [](const Fence& a, const Fence& b) {
    return a.line != b.line ? a.line < b.line : a.end_line > b.end_line;
  });

  // The line each closer search lands on: for every line, the nearest line at or above it
  // that does not pass over (0 when there is none).
  std::vector<std::uint64_t> decider(scan.lines.size() + 1, 0);
  for (std::uint64_t n = 1; n <= scan.lines.size(); ++n) {
    const std::string_view text = scan.line(n).text;
    decider[n] = passes_over(text.substr(scan.view_offset(n))) ? decider[n - 1] : n;
  }

  // Closers, innermost first: a bare fence of the same width at the opener's column.
  std::vector<bool> closed(fences.size(), false);
  std::vector<bool> claimed(scan.lines.size() + 1, false);
  for (std::size_t j = fences.size(); j-- > 0;) {
    const Fence& fence = fences[j];
    const std::uint64_t n = decider[std::min<std::uint64_t>(scan.lines.size(), fence.end_line)];
    if (n <= fence.line || claimed[n]) continue;
    const std::string_view text = scan.line(n).text;
    std::string_view rest = text.substr(scan.view_offset(n));
    rest.remove_prefix(blank_prefix(rest));
    if (text.size() - rest.size() != fence.column) continue;
    const std::string_view run = trim_end(rest);
    if (run.size() != fence.colons || run.find_first_not_of(':') != std::string_view::npos) {
      continue;
    }
    claimed[n] = true;
    closed[j] = true;
  }

  // The enclosing fence of a bare one is the latest earlier fence at its column that began on
  // an earlier line and ends no earlier. Per column, a stack holds the fences of earlier lines
  // that can still be that fence: one that ends before a later one can enclose nothing the
  // later one cannot, so the stack's last lines fall from bottom to top and a binary search
  // finds the answer. Fences join their stack once the scan has moved past their line.
  std::map<std::size_t, std::vector<std::size_t>> open_by_column;
  std::size_t joined = 0;  // fences[0, joined) are on their stacks
  for (std::size_t j = 0; j < fences.size(); ++j) {
    const Fence& fence = fences[j];
    if (!scan.has_line(fence.line)) continue;
    // Metadata the parser dropped.
    std::string_view text = scan.line(fence.line).text;
    std::string_view rest;
    if (fence.line == 1 && text.starts_with("\xEF\xBB\xBF")) {
      std::string_view stripped = text;
      while (stripped.starts_with("\xEF\xBB\xBF")) stripped.remove_prefix(3);
      rest = container_view(stripped);
    } else {
      rest = text.substr(scan.view_offset(fence.line));
    }
    rest.remove_prefix(blank_prefix(rest));
    if (parse::lint_invalid_container_metadata(rest)) {
      scan.emit(fence.line, text.size() - rest.size(), rest.size(), "fence-title-syntax",
                "Invalid container metadata was dropped. Use a straight-double-quoted title or "
                "a bracketed label; the container and its children are preserved.");
    }
    for (; joined < j && fences[joined].line < fence.line; ++joined) {
      std::vector<std::size_t>& stack = open_by_column[fences[joined].column];
      while (!stack.empty() && fences[stack.back()].end_line < fences[joined].end_line) {
        stack.pop_back();
      }
      stack.push_back(joined);
    }
    if (fence.bare && !closed[j]) {
      const std::vector<std::size_t>& stack = open_by_column[fence.column];
      const auto past = std::partition_point(stack.begin(), stack.end(), [&](std::size_t k) {
        return fences[k].end_line >= fence.end_line;
      });
      if (past != stack.begin() && fences[*std::prev(past)].colons != fence.colons) {
        scan.emit(fence.line, fence.column, fence.colons, "colon-fence-length-mismatch",
                  fmt::format("This bare fence has {} colons; the enclosing fence requires {}.",
                              fence.colons, fences[*std::prev(past)].colons));
      }
    }
    if (!closed[j]) {
      scan.emit(fence.line, fence.column,
                std::min(fence.colons, text.size() - std::min(fence.column, text.size())),
                "unclosed-container-fence",
                "This colon-fenced container has no closer. Add a bare fence of the same width.");
    }
  }
}

void run_version_rule(SourceScan& scan, const ast::Document& document) {
  std::optional<std::string_view> version;
  std::size_t offset = 0;
  if (document.frontmatter && document.frontmatter->pos) {
    const ast::Pos& pos = *document.frontmatter->pos;
    const std::uint64_t last = std::min<std::uint64_t>(scan.lines.size(), pos.end_line);
    for (std::uint64_t n = std::max<std::uint64_t>(1, pos.start_line); n <= last; ++n) {
      const Line& line = scan.line(n);
      if (const auto found = version_line_pattern().match_at(line.text)) {
        version = found->text(line.text, 1);
        offset = line.start + found->groups[1]->start;
        break;
      }
    }
  }
  std::optional<import::Stamp> stamp;
  if (!version) {
    stamp = import::read_stamp(scan.source);
    if (!stamp) return;
    version = stamp->version;
    const std::size_t last = scan.source.rfind(stamp->version);
    offset = last == std::string_view::npos ? 0 : last;
  }
  if (!is_unsupported(*version)) return;
  const std::uint64_t number = scan.line_of_offset(offset);
  scan.emit(number, offset - scan.line(number).start, version->size(), "tovel-version-unsupported",
            "The declared Tovel version is newer than or unrecognized by this engine.");
}

}  // namespace tovel::lint::source_rules
