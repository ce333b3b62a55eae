// An include resolver over files held in memory, for the expansion's tests: a target is a
// file name; its id is the name itself. Chosen targets can be refused with a given denial.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "includes/driver.h"
#include "includes/resolver.h"
#include "model/options.h"
#include "parse/driver.h"

namespace tovel::includes::testing {

class MemoryFiles final : public IncludeResolver {
 public:
  MemoryFiles() = default;
  MemoryFiles(std::initializer_list<std::pair<const std::string, std::string>> files)
      : files_(files) {}

  MemoryFiles& add(std::string name, std::string text) {
    files_.insert_or_assign(std::move(name), std::move(text));
    return *this;
  }
  MemoryFiles& refuse(std::string name, IncludeDenial denial,
                      std::optional<std::string> id = std::nullopt) {
    refusals_.insert_or_assign(std::move(name), std::pair(denial, std::move(id)));
    return *this;
  }
  std::size_t calls() const { return calls_; }

  std::expected<ResolvedInclude, IncludeDenial> resolve(std::string_view target,
                                                        const IncludeContext&) const override {
    ++calls_;
    const std::string name(target);
    if (auto refused = refusals_.find(name); refused != refusals_.end()) {
      return std::unexpected(refused->second.first);
    }
    const auto found = files_.find(name);
    if (found == files_.end()) return std::unexpected(IncludeDenial::NotFound);
    return ResolvedInclude{found->second, name};
  }
  std::optional<std::string> unresolved_id(std::string_view target,
                                           const IncludeContext&) const override {
    const auto refused = refusals_.find(std::string(target));
    return refused == refusals_.end() ? std::nullopt : refused->second.second;
  }

 private:
  std::map<std::string, std::string> files_;
  std::map<std::string, std::pair<IncludeDenial, std::optional<std::string>>> refusals_;
  mutable std::size_t calls_ = 0;
};

// Parses the host (with positions when asked) and expands it over the files.
inline ExpansionResult expand(std::string_view host, const IncludeResolver& files,
                              IncludeOptions options = {}, bool positions = false) {
  Options parse_options;
  parse_options.positions = positions;
  options.resolver = &files;
  return expand_includes_with_extensions(parse::parse_with_options(host, parse_options), host,
                                         options, {});
}

}  // namespace tovel::includes::testing
