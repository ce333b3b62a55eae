// Profile violations: what a profile refused, and the error that carries the refusals.
//
// A violation names the refused node's type ("document" for the length limit), the rule it
// broke and, when the profile gives one, the reason. The texts are shown to Python callers
// as they stand.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tovel::profile {

struct ProfileViolation {
  std::string node_type;
  std::string rule;
  std::optional<std::string> reason;

  // "'{node type}' is not allowed: {rule}", then " ({reason})" when there is a reason.
  std::string message() const;
};

struct ProfileViolationError {
  std::vector<ProfileViolation> violations;

  // "Profile violations: " and the violations' messages joined by "; ".
  std::string message() const;
};

}  // namespace tovel::profile
