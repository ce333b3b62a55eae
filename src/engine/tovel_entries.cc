#include "engine/tovel_entries.h"

#include <optional>
#include <utility>

#include "parse/driver.h"
#include "parse/frontmatter.h"
#include "parse/normalize.h"
#include "profile/profile.h"
#include "profile/profile_filter.h"
#include "render/tovel/writer.h"

namespace tovel::engine {

namespace {

// The front matter block of a normalised text, verbatim, with "yaml" for a bare opener.
std::optional<std::string> capture_frontmatter(std::string_view text) {
  if (!text.starts_with("---")) return std::nullopt;
  const auto first_end = text.find('\n');
  if (first_end == std::string_view::npos) return std::nullopt;
  const auto word = parse::frontmatter_format_token(text.substr(3, first_end - 3));
  if (!word) return std::nullopt;
  const std::string_view after = text.substr(first_end + 1);
  const auto closer = parse::find_frontmatter_closer(after);
  if (!closer) return std::nullopt;
  std::string block = "---";
  block += word->empty() ? std::string_view("yaml") : *word;
  block += '\n';
  block += after.substr(0, closer->first);
  block += "\n---";
  return block;
}

}  // namespace

std::expected<std::string, TovelWriteError> try_to_tovel_with_options(std::string_view source,
                                                                      const Options& options) {
  if (options.profile) {
    if (auto gate = profile::check_max_length(*options.profile, source); !gate) {
      return std::unexpected(TovelWriteError{std::move(gate.error())});
    }
  }
  const parse::NormalizedSource normalized = parse::normalize_source(source);
  std::optional<std::string> frontmatter = capture_frontmatter(normalized.view());

  // The parser normalises the source itself: handing it the normalised text would drop a
  // second leading U+FEFF, which the reader keeps as text.
  Options parse_options;
  parse_options.positions = true;
  ast::Document document =
      parse::parse_with_steps(source, parse_options, parse::kAsWritten)
          .document;
  if (frontmatter) {
    document.frontmatter = std::nullopt;
    document.frontmatter_values.clear();
  }
  if (options.profile) {
    std::optional<std::string_view> base_host;
    if (options.profile_base_host) base_host = *options.profile_base_host;
    auto filtered = profile::apply_profile_with_typography(std::move(document), *options.profile,
                                                           base_host, options.typography);
    if (!filtered) return std::unexpected(TovelWriteError{std::move(filtered.error())});
    document = std::move(filtered->document);
    if (frontmatter && !profile::is_type_allowed_on(*options.profile, "frontmatter",
                                                    profile::NodeContext::Block)) {
      frontmatter.reset();
    }
  }
  // The document is the reader's own tree: the text must read back to it, not merely to what
  // the fully escaped text reads as.
  // Unless its front matter was taken off or a profile filtered it, the document is the parse
  // of the source, as the read-back check parses.
  std::optional<std::string_view> parsed_from;
  if (!frontmatter && !options.profile) parsed_from = source;
  auto written = render_tovel::render_tovel(
      document, {.read_back = render_tovel::ReadBack::Document, .parsed_from = parsed_from});
  if (!written) return std::unexpected(TovelWriteError{std::move(written.error())});
  std::string body = std::move(*written);
  if (body.empty() || !body.ends_with('\n')) body += '\n';
  if (!frontmatter) return body;
  const bool blank = body.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
  return blank ? *frontmatter + "\n" : *frontmatter + "\n\n" + body;
}

std::string to_tovel(std::string_view source) {
  auto written = try_to_tovel_with_options(source, Options{});
  if (!written) return std::string(source);
  return std::move(*written);
}

}  // namespace tovel::engine
