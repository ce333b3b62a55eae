// The engine option record: every choice of one call.
//
// Each entry point starts from the default `Options`, changes what its arguments ask for
// (through the three builders or by assigning fields) and then lends the record read-only to
// the parser, the extension steps, the renderers and the writers for the length of the call.
// The record is plain data; it does no work of its own.
//
// Invariants:
// - Borrowed members (the extension objects, the link hooks and the hook context) are
//   pointers the caller keeps alive at least as long as the record; the record never
//   releases them. Everything else is owned and released with the record.
// - `extensions` is the dispatch order everywhere: block and inline matching, `after_parse`,
//   `before_render` and the render hooks ask the extensions in list order, and the first
//   answer wins. The same extension added twice is asked twice.
// - Once a call has started nothing writes to the record; callbacks and hooks run on the
//   caller's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/option_modes.h"
#include "model/profile.h"

namespace tovel {

namespace ast {
struct Attrs;
}  // namespace ast

namespace extension {
class TovelExtension;
}  // namespace extension

// Which inline asks a link hook for its link.
enum class LinkHookKind : std::uint8_t { Mention = 0, Tag = 1 };

// What a mention or tag hook receives.
struct LinkHookRequest {
  std::string_view name;                 // the mention's user name or the tag's name
  const ast::Attrs* attrs = nullptr;     // the node's attributes, when it has any
  const void* hook_context = nullptr;    // `Options::hook_context`, unchanged
  LinkHookKind kind = LinkHookKind::Mention;
};

// A hook's answer: a link target, no link (an empty optional), or a failure whose message
// the renderer drops. Only a target leads to a link; it still passes the denied-scheme test.
using LinkHookAnswer = std::expected<std::optional<std::string>, std::string>;
using LinkHook = std::function<LinkHookAnswer(const LinkHookRequest&)>;

// Takes a diagram's source (its final line feed removed) and returns the HTML to write.
using DiagramRenderer = std::function<std::string(std::string_view source)>;
// Takes TeX source and the display flag (true for display math and math blocks) and returns
// the HTML to write.
using MathRenderer = std::function<std::string(std::string_view tex, bool display)>;

// Callbacks that render diagrams and math in static mode. Nothing calls them unless
// `Options::static_mode` is on.
struct StaticRenderers {
  // Diagram key (the fence language, such as "mermaid") to its callback.
  std::unordered_map<std::string, DiagramRenderer> diagrams;
  std::optional<MathRenderer> math;
};

// Ordered maps keyed by bytes, searchable by `std::string_view`.
using StringMap = std::map<std::string, std::string, std::less<>>;

struct Options {
  // Borrowed; list order is dispatch order.
  std::vector<const extension::TovelExtension*> extensions;
  // Link template for mentions: "{user}" and "{name}" stand for the percent-encoded name.
  std::optional<std::string> mention_url;
  // Link template for tags: "{name}" stands for the percent-encoded name.
  std::optional<std::string> tag_url;
  // When present, the input length limit and the profile filter apply.
  std::optional<profile::Profile> profile;
  // The host that the profile's link policy treats as the site's own.
  std::optional<std::string> profile_base_host;
  StaticRenderers renderers;
  // Borrowed hooks, asked for a mention's or tag's link before the URL template; when a hook
  // is set its template is never consulted. Null when absent.
  const LinkHook* mention_hook = nullptr;
  const LinkHook* tag_hook = nullptr;
  // Borrowed value handed unchanged to both hooks; null when absent.
  const void* hook_context = nullptr;
  // Symbol name to replacement text.
  StringMap symbols;
  // User-interface label overrides, consulted before the built-in labels.
  StringMap labels;
  // Raw HTML passes through; when false it is written as escaped text.
  bool raw_html = true;
  // Writers emit the round-trip carriers ("data-tovel-" attributes, carrier comments).
  bool carriers = false;
  bool lowercase_heading_ids = false;
  // Blocks record their source line even without `positions`; HTML carries
  // "data-source-line".
  bool source_lines = false;
  // The parser fills node positions.
  bool positions = false;
  // Render mode "static" (true) or "interactive" (false); the only mode in which
  // `renderers` is called.
  bool static_mode = false;
  // Each heading and the content under it is wrapped in a section.
  bool sections = true;
  // How smart punctuation is spelled.
  Typography typography = Typography::Glyphs;
  // How generated heading ids spell characters outside ASCII.
  HeadingIdMode heading_id_mode = HeadingIdMode::Unicode;

  // The two heading id choices, as every slug takes them.
  HeadingIdSettings heading_id_settings() const { return {lowercase_heading_ids, heading_id_mode}; }

  // Appends a borrowed extension at the end of the dispatch order.
  Options with_extension(const extension::TovelExtension& extension) &&;
  // Replaces any profile held.
  Options with_profile(profile::Profile profile) &&;
  // Replaces the callbacks held; the old ones are released.
  Options with_renderers(StaticRenderers renderers) &&;
};

}  // namespace tovel
