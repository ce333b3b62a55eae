#include "import/markdown/prepasses.h"

namespace tovel::import::markdown {

std::optional<std::string> repair_heading_tabs(std::string_view /*text*/) { return std::nullopt; }

std::optional<std::string> normalize_table_email_autolinks(std::string_view /*text*/) {
  return std::nullopt;
}

std::optional<PreparedUrls> prepare_urls(std::string_view /*text*/,
                                         commonmark::Options /*options*/) {
  return std::nullopt;
}

NativeDestinations prepare_native_destinations(std::string_view text,
                                               commonmark::Options /*options*/) {
  return {std::string(text), {}};
}

std::optional<commonmark::LinkAnswer> PreparedStrikes::reference(
    const commonmark::BrokenLink& link) const {
  const auto found = references.find({link.start, link.end});
  if (found == references.end()) return std::nullopt;
  return commonmark::LinkAnswer{found->second.destination, found->second.title};
}

PreparedStrikes prepare_strikes(std::string_view text, commonmark::Options /*options*/) {
  return {std::string(text), {}, {}};
}

std::optional<std::pair<std::size_t, std::size_t>> literal_underscore(
    std::string_view /*base*/, const commonmark::Event& /*event*/, std::size_t /*start*/,
    std::size_t /*end*/) {
  return std::nullopt;
}

}  // namespace tovel::import::markdown
