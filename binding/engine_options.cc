/*
 * Carries the seven shared options from bound Python arguments to the engine's Options: convert
 * fills the optional fields, and apply later copies those that hold a value.
 */
#include "engine_options.h"

#include <string>

#include "args.h"

namespace tovel::py {

bool EngineOptions::convert(PyObject* const* values) {
  // The && chain stops at the first failure, so one exception is pending and later fields keep
  // their earlier state.
  return convert_optional_bool(kNames[0], values[0], lowercase_heading_ids) &&
         convert_optional_bool(kNames[1], values[1], positions) &&
         convert_optional_bool(kNames[2], values[2], sections) &&
         convert_optional_bool(kNames[3], values[3], source_lines) &&
         convert_optional_str(kNames[4], values[4], mention_url) &&
         convert_optional_str(kNames[5], values[5], tag_url) &&
         convert_optional_str(kNames[6], values[6], profile_base_host);
}

void EngineOptions::apply(Options& options) const {
  if (lowercase_heading_ids) options.lowercase_heading_ids = *lowercase_heading_ids;
  if (positions) options.positions = *positions;
  if (sections) options.sections = *sections;
  if (source_lines) options.source_lines = *source_lines;
  // Copied into an owned string, since the view borrows from a Python str.
  if (mention_url) options.mention_url = std::string(*mention_url);
  if (tag_url) options.tag_url = std::string(*tag_url);
  if (profile_base_host) options.profile_base_host = std::string(*profile_base_host);
}

}  // namespace tovel::py
