// Definition-term folding as the prepasses see it. A definition-list term (":: " line) has no
// content column: the block parser folds the lines indented under it into the term as text,
// even when they look like block openers or definitions. The prepasses must not cut a
// definition out of such a line, and their fence tracking must know which code fences open
// inside a term. Where the scanners alone cannot tell whether a line starts a block or
// continues a paragraph above it, a budgeted probe parse decides.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "model/options.h"
#include "parse/prepass/prepass_fence_closers.h"
#include "parse/prepass/prepass_paragraph.h"

namespace tovel::parse {

// Which lines fold into a term, which fences a term or a description hosts; `paragraphs` is
// empty on return.
TermLineOwnership term_folded_lines(std::span<const std::string_view> lines,
                                    const PrepassFenceClosers& closers, const Options& options);

// The probe memory of one folding pass.
struct TermProbeState {
  std::uint64_t budget = 0;
  std::uint64_t restart_line = 0;
  bool restart_valid = true;
  bool opener_seen = false;
  std::uint64_t opener_line = 0;
  bool fence_seen = false;
};

// What a probe reads of its pass.
struct TermProbeInput {
  std::span<const std::string_view> lines;
  std::span<const std::uint64_t> line_starts;  // one more entry than lines
  const Options* options = nullptr;
};

// Whether line `i` starts a new block rather than continuing a paragraph open above it; no
// when the budget does not cover the probe. Without extensions a probe parses from the last
// top-level block start it remembers (while term folding keeps the memory valid) or finds
// behind a blank line, not from the first line; the answers are those of a probe from the top.
bool term_probe(TermProbeState& state, const TermProbeInput& input, std::uint64_t i);

}  // namespace tovel::parse
