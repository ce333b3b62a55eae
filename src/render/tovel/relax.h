// The escape relaxation search: when the light text of a document does not read back and the
// full text does, find a text in between by switching escapes off, whole escape units first
// and then single escaped characters, keeping each change only while the text still reads
// back to the full text's tree.
//
// Invariants:
// - The result is the full text or a text whose parse equals the reference tree: the current
//   text changes only through candidates that were parsed and compared, so a stage's final
//   text that equals its current text is not parsed again.
// - The cost is linear in the output: each stage has 8 × (b + 1) free probes (b the bit length
//   of its item count) while it has re-rendered less than 16 times the output length, held
//   between 256 KiB and 1 MiB, and at most three times as many paid ones while it has
//   re-rendered less than 16 times the output length. A stage so re-renders (and re-reads) at
//   most the larger of 256 KiB and 16 outputs, and one output more.
// - A probe is charged its re-rendered bytes, or half the inline parse work of its read-back
//   when that is more (`parse::INLINE_WORK`): a text whose every parse is dear (hundreds of
//   nested braced marks) spends the same allowances in fewer probes, so a stage's parse work
//   is bounded like its bytes. Ordinary text parses at about one unit per byte and is charged
//   its bytes alone.
// - The session's search fields are absent again when the search returns, on every path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/ast.h"

namespace tovel::render_tovel {

class RenderSession;

// A text already read and known not to read back to the reference (the light text), with the
// inline parse work its reading took: a whole-document candidate equal to it fails without a
// second reading, charged what that reading would charge.
struct ReadFailure {
  std::string_view text;
  uint64_t inline_work = 0;
};

// The lightest text found from `full` (the mode-1 text, which reads back to `reference`).
std::string relax_escapes(RenderSession& session, const ast::Document& document,
                          const std::string& full, const ast::Document& reference,
                          const ReadFailure& light);

}  // namespace tovel::render_tovel
