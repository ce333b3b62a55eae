// The one normalisation of reference and footnote labels, shared by the parser, the document
// passes and the writers, so that every one of them compares labels the same way.
#pragma once

#include <string>
#include <string_view>

namespace tovel {

// The key under which reference and footnote labels are compared: spaces (U+0020 only) at
// both ends removed and inner runs of spaces collapsed to one. Nothing else changes: no case
// folding, tabs and line breaks kept.
std::string label_key(std::string_view label);

// True when `label_key` would return the label unchanged.
bool is_label_key(std::string_view label) noexcept;

}  // namespace tovel
