// Inline carriers: carrier comments the Markdown writer puts inside a line, around a span's
// content ("[" and "]{...}"), after a link, image or autolink ("{...}"), and before the link that
// stands for a cross reference ("</#...>"). Before the Markdown import each one is swapped for a
// plain-text token; after the import and the block carriers' restoring, the tokens are turned
// back into the constructs they stand for.
//
// Invariants:
// - `prepare` never fails and copies the Markdown once; a comment that fails a test stays where
//   it is (a comment alone on its line is a block carrier, left to lifting).
// - The scan is linear: closer and comment searches remember where they failed, and the
//   open-comment state inside an HTML range is carried forward from one match to the next.
// - `restore` is absent only when a span stays open or closes without an opener, or when the
//   canonical writer refuses the restored document; every other carrier that cannot be put back
//   stays as raw HTML with one loss. Nothing raises.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "import/carriers/validation.h"

namespace tovel::import::carriers {

struct InlineCarrier {
  std::string comment;     // the whole comment text as it stood in the Markdown
  std::uint64_t line = 1;  // 1-based Markdown line where it starts
};

struct InlineCarriers {
  std::string source;  // the Markdown with each accepted carrier replaced by "{token}{n}Z"
  std::string token;   // empty when the Markdown holds no "<!-- tovel: "
  std::vector<InlineCarrier> carriers;

  static InlineCarriers prepare(std::string_view markdown);
};

struct RestoredInlineCarriers {
  std::string source;
  CarrierLosses losses;
};

std::optional<RestoredInlineCarriers> restore_inline_carriers(const InlineCarriers& carriers,
                                                              std::string_view converted);

// Whether a text is made only of container prefixes: blanks, blockquote markers, bullet or
// ordered item markers followed by blanks, each optionally with a task box and blanks, and
// footnote definition labels ("[^n]:").
bool is_host_prefix(std::string_view text);

}  // namespace tovel::import::carriers
