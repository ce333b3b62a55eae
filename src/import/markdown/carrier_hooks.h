// The carrier operations the Markdown import calls around its write-back: preparing inline
// carriers, lifting carrier marker lines before the import, and putting what they carried
// back into the converted source afterwards.
//
// The engine does not read carrier comments yet, so every operation here gives the answer
// it gives for a text without any carrier comment: the prepared and lifted texts are copies
// of the input, the token is empty, nothing is lost, the retry flag stays clear, and the
// restore operations hand the converted source back unchanged. An import with carriers on
// therefore equals the carrier-free import. The signatures are those the import's entry
// calls, so reading carriers changes only this file's implementation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovel::import::markdown {

// Inline carrier comments swapped for tokens in a Markdown text.
struct InlineCarriers {
  std::string prepared;  // the Markdown text the import reads
  std::string token;     // empty when the text carries no inline carrier
  static InlineCarriers prepare(std::string_view markdown);
};

// What `InlineCarriers::restore` gives: the restored source (none when a carrier cannot be
// put back) and (1-based line, message) pairs for carriers it dropped.
struct InlineCarrierRestore {
  std::optional<std::string> source;
  std::vector<std::pair<std::uint64_t, std::string>> losses;
};
InlineCarrierRestore restore_inline_carriers(const InlineCarriers& carriers,
                                             std::string_view converted);

// Carrier marker lines lifted out of a Markdown text.
struct CarrierLift {
  std::string source;  // the lifted Markdown text
  std::string token;   // the placeholder token the import's builder recognises; may be empty
  std::vector<std::pair<std::uint64_t, std::string>> losses;  // (1-based line, message)
  bool retry = false;  // the markers found cannot be validated as a whole
};
CarrierLift lift_carrier_markers(std::string_view markdown);

// The converted source with the carried Tovel lines put back.
std::string restore_carrier_markers(std::string_view converted, const CarrierLift& lift);

// The source with recorded nested-list marker styles re-spelled; none when a recorded style
// cannot be matched.
std::optional<std::string> restore_nested_list_styles(std::string_view converted,
                                                      const CarrierLift& lift);

}  // namespace tovel::import::markdown
