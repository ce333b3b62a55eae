// The error of the canonical entries (`to_tovel` with options): a profile refusal during
// preparation, or the canonical writer's own refusal.
#pragma once

#include <string>
#include <variant>

#include "profile/profile.h"
#include "render/tovel/errors.h"

namespace tovel::engine {

struct TovelWriteError {
  std::variant<profile::ProfileViolationError, render_tovel::RenderTovelError> error;

  const profile::ProfileViolationError* as_profile() const {
    return std::get_if<profile::ProfileViolationError>(&error);
  }
  const render_tovel::RenderTovelError* as_render() const {
    return std::get_if<render_tovel::RenderTovelError>(&error);
  }

  // The wrapped error's own text.
  std::string message() const {
    if (const auto* profile = as_profile()) return profile->message();
    return as_render()->message();
  }

  friend bool operator==(const TovelWriteError&, const TovelWriteError&) = default;
};

}  // namespace tovel::engine
