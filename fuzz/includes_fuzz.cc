// libFuzzer target for include expansion over files held in memory.
//
// Input: one control byte, then the host document and the files, separated by 0x01 bytes (all
// made well-formed UTF-8 first: a file that is not UTF-8 is refused before it is parsed).
// Every target resolves to one of the files, chosen by a hash of the target (so a host taken
// from the tests, whose targets name no file of the input, still includes something); with no
// file in the input a few built-in ones stand in. A target starting with "!" is not found and
// one starting with "~" lies outside the root, so refusals are reached too.
//
// Control bits: 1 positions on, 2 a maximum depth of 3, 4 a warning cap of 0, 8 a byte budget
// of 4096, 16 a maximum of 8 resolver calls.
//
// Beyond not crashing, the result must hold: the tree renders (the expansion keeps it within
// the writers' ceiling), no placeholder id survives (no id holds U+E000 unless the input
// does), and the warnings stay within the cap plus one per rule id.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "includes/driver.h"
#include "includes/id_renames.h"
#include "includes/resolver.h"
#include "model/options.h"
#include "parse/driver.h"
#include "render/html/pass.h"
#include "well_formed.h"

namespace {

using namespace tovel;

constexpr std::string_view kBuiltIn[] = {
    "Included *text*.",
    "{#x}\n# Title\n\nBody[^n] [to x](#x).\n\n[^n]: Note {{ more.md }}\n",
    "{#p}\n## Part\n\nOne.\n\n### Sub\n\n{{ a.md @shift:auto }}\n",
    "{{ b.md @lines:1-3 }} and {{ c.md#Part }}\n",
    "",
};

class FuzzFiles final : public includes::IncludeResolver {
 public:
  explicit FuzzFiles(std::vector<std::string_view> files) : files_(std::move(files)) {}

  std::expected<includes::ResolvedInclude, includes::IncludeDenial> resolve(
      std::string_view target, const includes::IncludeContext&) const override {
    if (target.starts_with("!")) return std::unexpected(includes::IncludeDenial::NotFound);
    if (target.starts_with("~")) return std::unexpected(includes::IncludeDenial::OutsideRoot);
    std::uint64_t hash = 1469598103934665603u;
    for (const char c : target) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
    return includes::ResolvedInclude{std::string(files_[hash % files_.size()]),
                                     std::string(target)};
  }
  std::optional<std::string> unresolved_id(std::string_view target,
                                           const includes::IncludeContext&) const override {
    if (target.starts_with("~")) return std::nullopt;
    return "/root/" + std::string(target);
  }

 private:
  std::vector<std::string_view> files_;
};

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "include expansion: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const std::string text = tovel_fuzz::well_formed(
      std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  const std::string_view input(text);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = input.find('\x01', start);
    parts.push_back(input.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const std::string_view host = parts.front();
  std::vector<std::string_view> files(parts.begin() + 1, parts.end());
  if (files.empty()) files.assign(std::begin(kBuiltIn), std::end(kBuiltIn));
  const FuzzFiles resolver(files);

  includes::IncludeOptions options;
  options.resolver = &resolver;
  options.source_path = "host.md";
  if (control & 2) options.max_depth = 3;
  if (control & 4) options.max_warnings = 0;
  if (control & 8) options.max_bytes = 4096;
  if (control & 16) options.max_resolver_calls = 8;
  Options parse_options;
  parse_options.positions = (control & 1) != 0;
  includes::ExpansionResult result = includes::expand_includes_with_extensions(
      parse::parse_with_options(host, parse_options), host, options, {});

  const std::size_t cap = options.max_warnings.value_or(100);
  if (result.warnings.size() > cap + includes::kIncludeRuleCount) finding("warnings past the cap");
  if (input.find("\xEE\x80\x80") == std::string_view::npos) {
    bool placeholder = false;
    const auto look = [&](ast::OptAttrs& attrs, const ast::InlineList*) {
      if (attrs && attrs->id && attrs->id->find("\xEE\x80\x80") != std::string::npos) {
        placeholder = true;
      }
    };
    includes::for_each_id_site(result.document.children, look);
    for (auto& [label, body] : result.document.footnotes) includes::for_each_id_site(body, look);
    if (placeholder) finding("a placeholder id survived");
  }
  if (!render::html::render_html_with_options(result.document, Options{})) {
    finding("the expanded tree is deeper than the writers' ceiling");
  }
  return 0;
}
