/*
 * Builders that change one field of an expiring record and move it out, so calls chain.
 */
#include "model/options.h"

#include <utility>

namespace tovel {

Options Options::with_extension(const extension::TovelExtension& extension) && {
  extensions.push_back(&extension);
  // `*this` is an lvalue even here; without the move the record would be copied.
  return std::move(*this);
}

Options Options::with_profile(profile::Profile new_profile) && {
  profile = std::move(new_profile);
  return std::move(*this);
}

Options Options::with_renderers(StaticRenderers new_renderers) && {
  renderers = std::move(new_renderers);
  return std::move(*this);
}

}  // namespace tovel
