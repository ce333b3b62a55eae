/*
 * Builds the texts shown for refusals: a list's message joins each violation's own message, and an
 * empty list leaves just the prefix.
 */
#include "profile/violation.h"

namespace tovel::profile {

std::string ProfileViolation::message() const {
  std::string out = "'" + node_type + "' is not allowed: " + rule;
  if (reason) out += " (" + *reason + ")";
  return out;
}

std::string ProfileViolationError::message() const {
  std::string out = "Profile violations: ";
  for (std::size_t i = 0; i < violations.size(); ++i) {
    if (i > 0) out += "; ";
    out += violations[i].message();
  }
  return out;
}

}  // namespace tovel::profile
