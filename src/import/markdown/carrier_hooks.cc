/*
 * Each operation returns owned strings copied from its input view, so no result depends on the
 * caller's buffer staying alive.
 */
#include "import/markdown/carrier_hooks.h"

namespace tovel::import::markdown {

InlineCarriers InlineCarriers::prepare(std::string_view markdown) {
  return {std::string(markdown), std::string()};
}

InlineCarrierRestore restore_inline_carriers(const InlineCarriers& /*carriers*/,
                                             std::string_view converted) {
  return {std::string(converted), {}};
}

CarrierLift lift_carrier_markers(std::string_view markdown) {
  // Positional initialisation in field order: source, token, losses, retry; reordering the
  // struct's fields would break this.
  return {std::string(markdown), std::string(), {}, false};
}

std::string restore_carrier_markers(std::string_view converted, const CarrierLift& /*lift*/) {
  return std::string(converted);
}

std::optional<std::string> restore_nested_list_styles(std::string_view converted,
                                                      const CarrierLift& /*lift*/) {
  // The optional is engaged even for empty input, because none means a recorded style could not be
  // matched.
  return std::string(converted);
}

}  // namespace tovel::import::markdown
