/*
 * Keeps one table that installer and readers share.
 */
#include "model/inline_services.h"

#include <utility>

namespace tovel {
namespace {

// Built on first use, so installing works even during static initialisation.
InlineServices& table() {
  static InlineServices services;
  return services;
}

}  // namespace

const InlineServices& inline_services() { return table(); }

InlineServices install_inline_services(InlineServices services) {
  return std::exchange(table(), services);
}

}  // namespace tovel
