// The seven engine options that many module functions take as keyword-only arguments.
//
// An absent field (None, or the argument left out) leaves the engine's default in place; a
// given one, even equal to the default, is written into the option field of the same role.
#pragma once

#include <Python.h>

#include <optional>
#include <string_view>

#include "model/options.h"

namespace tovel::py {

struct EngineOptions {
  std::optional<bool> lowercase_heading_ids;
  std::optional<bool> positions;
  std::optional<bool> sections;
  std::optional<bool> source_lines;
  std::optional<std::string_view> mention_url;
  std::optional<std::string_view> tag_url;
  std::optional<std::string_view> profile_base_host;

  // The parameter names, in signature order.
  static constexpr const char* kNames[] = {
      "lowercase_heading_ids", "positions", "sections",          "source_lines",
      "mention_url",           "tag_url",   "profile_base_host",
  };

  friend bool operator==(const EngineOptions&, const EngineOptions&) = default;

  // Converts the seven bound arguments (null when left out), in order; false with the
  // exception set at the first failure.
  bool convert(PyObject* const* values);

  // Writes every given field into the options.
  void apply(Options& options) const;
};

}  // namespace tovel::py
