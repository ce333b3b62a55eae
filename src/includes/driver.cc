/*
 * Expands the includes of a parsed document and returns the changed document with the warnings,
 * dependencies and byte count gathered on the way. One State carries the limits, reserved ids,
 * pending renames and a stack of footnote frames through the whole run. The order matters: the
 * host's ids and footnotes are registered first, then the main text is expanded, then the footnote
 * bodies, and pending renames are settled last.
 */
#include "includes/driver.h"

#include <utility>

#include "includes/expand.h"
#include "includes/heading_shift.h"
#include "includes/id_renames.h"

namespace tovel::includes {

namespace {

constexpr std::uint64_t kMinimumBudget = 1048576;

// Eight times the source size, held at the largest 64-bit value where the product would wrap. A
// source of 200000 bytes gets 1600000; up to 131072 bytes the minimum applies.
std::uint64_t default_budget(std::size_t source_bytes) {
  const std::uint64_t bytes = source_bytes;
  const std::uint64_t eight_times = bytes > UINT64_MAX / 8 ? UINT64_MAX : bytes * 8;
  return std::max(eight_times, kMinimumBudget);
}

}  // namespace

ExpansionResult expand_includes_with_extensions(
    ast::Document document, std::string_view source, const IncludeOptions& options,
    std::span<const extension::TovelExtension* const> extensions) {
  if (options.resolver == nullptr || source.find("{{") == std::string_view::npos) {
    return ExpansionResult{std::move(document), {}, {}, 0, 0};
  }
  State state;
  state.options = &options;
  state.extensions = extensions;
  state.max_depth = options.max_depth.value_or(16);
  state.max_bytes = options.max_bytes.value_or(default_budget(source.size()));
  state.max_resolver_calls = options.max_resolver_calls.value_or(1000);
  state.max_warnings = options.max_warnings.value_or(100);
  if (options.source_path) state.chain.push_back(*options.source_path);
  state.current_file = options.source_path;
  state.positions = doc_carries_positions(document.children);

  // The host's ids, authored or generated, are taken before anything is included.
  const auto reserve_host = [&](ast::OptAttrs& attrs, const ast::InlineList*) {
    if (attrs && attrs->id) state.reserve_id(*attrs->id, 0);
  };
  for_each_id_site(document.children, reserve_host);
  for (auto& [label, body] : document.footnotes) for_each_id_site(body, reserve_host);

  FootnoteFrame host;
  // The labels must be collected before the definitions are moved out of the document below.
  for (const auto& [label, body] : document.footnotes) {
    host.normalised.insert(normalised_label(label));
  }
  host.definitions = std::move(document.footnotes);
  document.footnotes.clear();
  state.footnote_stack.push_back(std::move(host));
  expand_blocks(document.children, state).run();

  // The footnote bodies, each taken out while its label stays in the host's frame, which stays
  // on top: what an include in a body brings merges into the host's definitions, renamed on a
  // clash with any of them.
  std::vector<std::string> labels;
  // The labels are copied first because expanding a body can add definitions to the frame being
  // walked. Definitions added during the second loop are not visited by it.
  for (const auto& [label, body] : state.top_footnotes().definitions) labels.push_back(label);
  for (const std::string& label : labels) {
    ast::BlockList body = std::exchange(state.top_footnotes().definitions[label], {});
    // Each body starts at level 0, so the level left by the main text or the previous body doesn't
    // carry over.
    state.heading_level = 0;
    expand_blocks(body, state).run();
    state.top_footnotes().definitions[label] = std::move(body);
  }
  document.footnotes = std::move(state.pop_footnotes().definitions);

  // Runs after the footnotes are back in the document, so the renames are given the bodies as well
  // as the main text.
  if (!state.pending_renames.empty()) finish_renames(document, state);
  return ExpansionResult{std::move(document), std::move(state.warnings),
                         std::move(state.dependencies), state.suppressed_warnings,
                         state.bytes_used};
}

}  // namespace tovel::includes
