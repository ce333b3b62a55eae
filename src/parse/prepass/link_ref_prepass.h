// The link reference definition prepass: cuts definition lines out of a text before block
// parsing and collects them by label key. Each cut line leaves a placeholder line of as many
// characters, which the block parser reads in its place.
//
// A definition is found at the margin or at (or beyond) the content column of the innermost
// list item or description, behind block quote markers too, and may follow paragraph text
// directly. Verse blocks, code fences, comment fences and lines folded into a definition term
// keep their definition-looking lines. A definition that is also a list item line may be a
// lazy continuation of the paragraph above it: a probe parse decides, each probe charged to
// the caller's work budget; runs without a budget (inside probes) never probe.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/options.h"
#include "passes/reference_resolution.h"

namespace tovel::parse {

struct LinkExtraction {
  std::string text;  // every kept or replacing line followed by a line feed
  passes::reference_resolution::LinkDefMap definitions;  // by label key
};

LinkExtraction extract_link_defs_with_guard(std::string_view text, const Options& options,
                                            std::uint64_t* budget);

// The text a probe parse should see: its link definitions replaced as the real pass replaces
// them (a line feed added at the end when missing).
std::string reduce_frame_probe_links(std::string text, const Options& options);

// The paragraph continuation probe: footnote definitions cut first when `cut_footnotes` is
// set and the text holds "[^", then the link definitions as above.
std::string paragraph_continuation_probe(bool cut_footnotes, const Options& options,
                                         std::string text);

// Every line followed by one line feed.
std::string joined_source(std::span<const std::string_view> lines);
std::string joined_source(std::span<const std::string> lines);

// 4 times the byte length plus 4096, saturating.
std::uint64_t prepass_work_budget(std::uint64_t length);

// a + b and a * b, stopping at the largest value.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t s = a + b;
  return s < a ? UINT64_MAX : s;
}
inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

// The placeholder line for a definition cut from `line`, whose container prefix gives
// `replacement` and whose text behind the prefix is `content`.
std::string definition_placeholder_line(std::string_view line, std::string replacement,
                                        std::string_view content);

// The kept output lines of a prepass, with the paragraph run (the lines after the last blank
// one) and its byte cost (each line counted with its line feed) kept up to date, so that a
// candidate's probe cost is known without walking the run.
class KeptLines {
 public:
  void push(std::string line) {
    if (is_blank(line)) {
      run_start_ = lines_.size() + 1;
      run_bytes_ = 0;
    } else {
      run_bytes_ = saturating_add(run_bytes_, line.size() + 1);
    }
    lines_.push_back(std::move(line));
  }
  bool empty() const { return lines_.empty(); }
  const std::vector<std::string>& lines() const { return lines_; }
  bool run_empty() const { return run_start_ >= lines_.size(); }
  std::uint64_t run_bytes() const { return run_bytes_; }
  std::vector<std::string_view> run() const {
    return {lines_.begin() + static_cast<std::ptrdiff_t>(run_start_), lines_.end()};
  }

 private:
  static bool is_blank(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
  }
  std::vector<std::string> lines_;
  std::size_t run_start_ = 0;
  std::uint64_t run_bytes_ = 0;
};

// Whether a definition candidate that is a list item line is absorbed as a lazy line by the
// paragraph formed by `run` (nothing is charged here). Sets PROBING for its parses.
bool lazy_definition_absorbed(std::span<const std::string_view> run, std::string_view line,
                              bool cut_footnotes, const Options& options);

}  // namespace tovel::parse
