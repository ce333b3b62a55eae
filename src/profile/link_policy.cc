#include "profile/link_policy.h"

#include <algorithm>

#include "base/unicode.h"

namespace tovel::profile {
namespace {

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view prefix : prefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

bool holds_entry(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The destination as a browser reads it before parsing: spaces and C0 controls trimmed at
// both ends, tabs and line breaks removed inside, backslashes as slashes.
std::string browser_visible_destination(std::string_view destination) {
  const auto is_trimmed = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!destination.empty() && is_trimmed(destination.front())) destination.remove_prefix(1);
  while (!destination.empty() && is_trimmed(destination.back())) destination.remove_suffix(1);
  std::string out;
  out.reserve(destination.size());
  for (char c : destination) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    out += c == '\\' ? '/' : c;
  }
  return out;
}

// The scheme as it is compared: full lower-casing, then without control characters, Unicode
// white space and U+FEFF, so that "Java Script" or "java\x01script" still names javascript.
std::string comparable_scheme(std::string_view written) {
  const std::string lowered = unicode::to_lowercase(written);
  std::string out;
  out.reserve(lowered.size());
  for (std::size_t at = 0; at < lowered.size();) {
    const unicode::Decoded decoded = unicode::decode_utf8(lowered, at);
    const char32_t c = decoded.code_point;
    const bool dropped =
        c < 0x20 || (c >= 0x7F && c <= 0x9F) || unicode::is_white_space(c) || c == 0xFEFF;
    if (!dropped) out.append(lowered, at, decoded.length);
    at += decoded.length;
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each "%" with two hexadecimal digits becomes its byte, every other "%" stays; the bytes are
// then read as UTF-8, each byte that starts no well-formed sequence as U+FFFD.
std::string percent_decoded_host(std::string_view host) {
  std::string bytes;
  bytes.reserve(host.size());
  for (std::size_t i = 0; i < host.size(); ++i) {
    if (host[i] == '%' && i + 2 < host.size()) {
      const int high = hex_value(host[i + 1]);
      const int low = hex_value(host[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    bytes += host[i];
  }
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const unicode::Decoded decoded = unicode::decode_utf8(bytes, at);
    unicode::append_utf8(out, decoded.code_point);
    at += decoded.length;
  }
  return out;
}

bool domain_list_matches(const std::vector<std::string>& entries, std::string_view host) {
  const std::string normalised = normalize_host(host);
  for (const std::string& entry : entries) {
    const std::string domain = normalize_host(entry);
    if (normalised == domain) return true;
    if (normalised.size() > domain.size() && normalised.ends_with(domain) &&
        normalised[normalised.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// The checks every web destination with a host passes through.
bool host_allowed(const LinkPolicy& policy, std::string_view host,
                  std::optional<std::string_view> base_host) {
  if (is_domain_denied(policy.denied_domains, host)) return false;
  if (policy.allowed_domains && !is_domain_allowed(policy, host)) return false;
  if (!policy.allow_external) {
    if (!base_host) return false;
    if (!is_same_host(host, *base_host)) return false;
  }
  return true;
}

}  // namespace

LinkPolicy add_rel_attribute(LinkPolicy policy, std::string_view value) {
  if (!holds_entry(policy.rel_attributes, value)) policy.rel_attributes.emplace_back(value);
  return policy;
}

bool is_url_allowed(const LinkPolicy& policy, std::string_view destination,
                    std::optional<std::string_view> base_host) {
  const std::string s = browser_visible_destination(destination);
  if (s.empty()) return true;
  if (s.starts_with('#')) return policy.allow_relative;
  if (s.starts_with("//")) {
    // Protocol-relative: the page's own scheme, which is http or https.
    if (policy.allowed_schemes && !holds_entry(*policy.allowed_schemes, "http") &&
        !holds_entry(*policy.allowed_schemes, "https")) {
      return false;
    }
    const std::optional<std::string> host = special_url_host(s);
    if (!host) return false;
    return host_allowed(policy, *host, base_host);
  }
  if (starts_with_any(s, {"/", "./", "../"})) return policy.allow_relative;
  const std::size_t colon = s.find(':');
  // A bare relative path or a query: nothing a browser would leave the site for.
  if (colon == std::string::npos) return true;

  const std::string scheme = comparable_scheme(std::string_view(s).substr(0, colon));
  if (holds_entry(policy.denied_schemes, scheme)) return false;
  if (policy.allowed_schemes && !holds_entry(*policy.allowed_schemes, scheme)) return false;
  if (scheme != "http" && scheme != "https") return true;

  const std::optional<std::string> host = special_url_host(std::string_view(s).substr(colon + 1));
  if (!host) {
    // Nothing to compare a domain list with, so a list refuses it.
    if (!policy.denied_domains.empty() || policy.allowed_domains) return false;
    return policy.allow_external;
  }
  return host_allowed(policy, *host, base_host);
}

bool is_domain_denied(const std::vector<std::string>& denied_domains, std::string_view host) {
  return domain_list_matches(denied_domains, host);
}

bool is_domain_allowed(const LinkPolicy& policy, std::string_view host) {
  if (!policy.allowed_domains) return true;
  return domain_list_matches(*policy.allowed_domains, host);
}

std::optional<std::string> special_url_host(std::string_view after_scheme) {
  std::string_view rest = after_scheme;
  // A browser skips any number of slashes (and backslashes) before a web authority.
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  // User info ends at the last "@": what follows is the host.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    host = close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  std::string normalised = host.find('%') == std::string_view::npos
                               ? normalize_host(host)
                               : normalize_host(percent_decoded_host(host));
  if (normalised.empty()) return std::nullopt;
  return normalised;
}

std::string normalize_host(std::string_view host) {
  std::string dotted;
  dotted.reserve(host.size());
  for (std::size_t at = 0; at < host.size();) {
    const unicode::Decoded decoded = unicode::decode_utf8(host, at);
    const char32_t c = decoded.code_point;
    if (c == 0x3002 || c == 0xFF0E || c == 0xFF61) {
      dotted += '.';
    } else {
      dotted.append(host, at, decoded.length);
    }
    at += decoded.length;
  }
  std::string lowered = unicode::to_lowercase(dotted);
  while (!lowered.empty() && lowered.back() == '.') lowered.pop_back();
  return lowered;
}

bool is_same_host(std::string_view host, std::string_view other) {
  return normalize_host(host) == normalize_host(other);
}

}  // namespace tovel::profile
