/*
 * Maps each extension key to a function that builds the extension with preset options. The
 * `build_*` functions hide the differing constructor arguments behind one signature without
 * parameters, which is what lets `REGISTRY` hold them side by side. `by_key` finds a row and calls
 * its function, and `keys` lists the keys in table order. The lookups keep no state, and the
 * caller owns the object it gets.
 */
#include "extension/registry.h"

#include <cstddef>
#include <utility>

#include "extension/autolink.h"
#include "extension/citations.h"
#include "extension/code_callouts.h"
#include "extension/code_group.h"
#include "extension/color_swatch.h"
#include "extension/details.h"
#include "extension/external_links.h"
#include "extension/fenced_render.h"
#include "extension/glossary.h"
#include "extension/heading_level_shift.h"
#include "extension/heading_numbers.h"
#include "extension/heading_permalinks.h"
#include "extension/heading_reference.h"
#include "extension/img_fence.h"
#include "extension/index_terms.h"
#include "extension/list_table.h"
#include "extension/math_block.h"
#include "extension/semantic_span.h"
#include "extension/smart_quotes.h"
#include "extension/spoiler.h"
#include "extension/tab_normalize.h"
#include "extension/table_of_contents.h"
#include "extension/tabs.h"
#include "extension/wikilinks.h"

namespace tovel::extension {
namespace {

std::unique_ptr<TovelExtension> build_code_group() { return std::make_unique<CodeGroup>(); }
std::unique_ptr<TovelExtension> build_tabs() { return std::make_unique<Tabs>(); }
std::unique_ptr<TovelExtension> build_code_callouts() { return std::make_unique<CodeCallouts>(); }
// Default construction takes `MathBlockOptions{}`, so the extension built for this key answers to
// the language "math".
std::unique_ptr<TovelExtension> build_math_block() { return std::make_unique<MathBlock>(); }

// The diagram rows: one type, the preset options of each language family.
template <const std::string_view& Language>
std::unique_ptr<TovelExtension> build_fenced_language() {
  // The template argument is a reference to a constant, so each language yields a separate
  // function without parameters that fits a table row. The view is copied into a string for
  // `for_language`.
  return std::make_unique<FencedRender>(FencedRender::for_language(std::string(Language)));
}
// These stand at namespace scope because a reference template argument must name an object with
// static storage duration; a local variable would not compile.
constexpr std::string_view kMermaid = "mermaid";
constexpr std::string_view kAbc = "abc";
constexpr std::string_view kD2 = "d2";
constexpr std::string_view kWavedrom = "wavedrom";
// This preset and the three after it come from factories of their own, not from `for_language`, so
// they cannot share the template above.
std::unique_ptr<TovelExtension> build_fenced_chart() {
  return std::make_unique<FencedRender>(FencedRender::chart());
}
std::unique_ptr<TovelExtension> build_fenced_graphviz() {
  return std::make_unique<FencedRender>(FencedRender::graphviz());
}
std::unique_ptr<TovelExtension> build_fenced_plantuml() {
  return std::make_unique<FencedRender>(FencedRender::plantuml());
}
std::unique_ptr<TovelExtension> build_fenced_vega_lite() {
  return std::make_unique<FencedRender>(FencedRender::vega_lite());
}
std::unique_ptr<TovelExtension> build_details() { return std::make_unique<Details>(); }
std::unique_ptr<TovelExtension> build_spoiler() { return std::make_unique<Spoiler>(); }
std::unique_ptr<TovelExtension> build_autolink() { return std::make_unique<Autolink>(); }
std::unique_ptr<TovelExtension> build_citations() { return std::make_unique<Citations>(); }
std::unique_ptr<TovelExtension> build_smart_quotes() {
  // `by_key` takes no options, so the English preset is the only one reachable through the key;
  // another needs the class to be constructed directly.
  return std::make_unique<SmartQuotes>(SmartQuotes::english());
}
std::unique_ptr<TovelExtension> build_semantic_span() { return std::make_unique<SemanticSpan>(); }
std::unique_ptr<TovelExtension> build_wikilinks() { return std::make_unique<Wikilinks>(); }
std::unique_ptr<TovelExtension> build_tab_normalize() {
  // The two-space argument is fixed here for everyone who builds the extension by key.
  return std::make_unique<TabNormalize>("  ");
}
std::unique_ptr<TovelExtension> build_external_links() {
  return std::make_unique<ExternalLinks>(ExternalLinks::with_options(ExternalLinksOptions{}));
}
std::unique_ptr<TovelExtension> build_heading_level_shift() {
  // The 1 is passed explicitly, so a change to it alters every extension built through this key.
  return std::make_unique<HeadingLevelShift>(HeadingLevelShift::with_options(1));
}
std::unique_ptr<TovelExtension> build_heading_numbers() {
  return std::make_unique<HeadingNumbers>();
}
std::unique_ptr<TovelExtension> build_heading_permalinks() {
  return std::make_unique<HeadingPermalinks>();
}
std::unique_ptr<TovelExtension> build_heading_reference() {
  return std::make_unique<HeadingReference>();
}
std::unique_ptr<TovelExtension> build_table_of_contents() {
  return std::make_unique<TableOfContents>();
}
std::unique_ptr<TovelExtension> build_glossary() { return std::make_unique<Glossary>(); }
std::unique_ptr<TovelExtension> build_index() { return std::make_unique<Index>(); }
std::unique_ptr<TovelExtension> build_color_swatch() { return std::make_unique<ColorSwatch>(); }
std::unique_ptr<TovelExtension> build_toc_placement() { return std::make_unique<TocPlacement>(); }

}  // namespace

// The row count is tied to `kRegisteredCount`: too many rows do not compile, while too few leave
// the last entries initialized from empty braces, so change both together. The rows are not
// strictly sorted ("smart-quotes" precedes "semantic-span"), so a lookup must not assume order.
// Several rows may share the second string, as the eight "fenced_render" rows do, but the key must
// be unique. The last value is set for those eight rows alone and is a separate literal: nothing
// ties "abc" there to `kAbc`, so keep them equal by hand.
const std::array<Registered, kRegisteredCount> REGISTRY = {{
    {"autolink", "autolink", build_autolink, std::nullopt},
    {"citations", "citations", build_citations, std::nullopt},
    {"code-callouts", "code_callouts", build_code_callouts, std::nullopt},
    {"code-group", "code_group", build_code_group, std::nullopt},
    {"color-swatch", "color_swatch", build_color_swatch, std::nullopt},
    {"details", "details", build_details, std::nullopt},
    {"external-links", "external_links", build_external_links, std::nullopt},
    {"fenced-render", "fenced_render", build_fenced_language<kMermaid>, "mermaid"},
    {"fenced-render-abc", "fenced_render", build_fenced_language<kAbc>, "abc"},
    {"fenced-render-chart", "fenced_render", build_fenced_chart, "chart"},
    {"fenced-render-d2", "fenced_render", build_fenced_language<kD2>, "d2"},
    {"fenced-render-graphviz", "fenced_render", build_fenced_graphviz, "graphviz"},
    {"fenced-render-plantuml", "fenced_render", build_fenced_plantuml, "plantuml"},
    {"fenced-render-vega-lite", "fenced_render", build_fenced_vega_lite, "vega-lite"},
    {"fenced-render-wavedrom", "fenced_render", build_fenced_language<kWavedrom>, "wavedrom"},
    {"glossary", "glossary", build_glossary, std::nullopt},
    {"heading-level-shift", "heading_level_shift", build_heading_level_shift, std::nullopt},
    {"heading-numbers", "heading_numbers", build_heading_numbers, std::nullopt},
    {"heading-permalinks", "heading_permalinks", build_heading_permalinks, std::nullopt},
    {"heading-reference", "heading_reference", build_heading_reference, std::nullopt},
    {"img-fence", "img_fence", new_img_fence, std::nullopt},
    {"index", "index_terms", build_index, std::nullopt},
    {"list-table", "list_table", new_list_table, std::nullopt},
    {"math-block", "math_block", build_math_block, std::nullopt},
    {"smart-quotes", "smart_quotes", build_smart_quotes, std::nullopt},
    {"semantic-span", "semantic_span", build_semantic_span, std::nullopt},
    {"spoiler", "spoiler", build_spoiler, std::nullopt},
    {"tabs", "tabs", build_tabs, std::nullopt},
    {"tab-normalize", "tab_normalize", build_tab_normalize, std::nullopt},
    {"table-of-contents", "table_of_contents", build_table_of_contents, std::nullopt},
    {"toc", "table_of_contents", build_toc_placement, std::nullopt},
    {"wikilinks", "wikilinks", build_wikilinks, std::nullopt},
}};

// Scans from the top and compares keys exactly: "code-group" finds a row, "code_group" does not,
// and mermaid answers to "fenced-render", not to "fenced-render-mermaid". The first match wins, so
// a duplicate key would hide the later row. An unknown key gives null, which the caller must check
// before use.
std::unique_ptr<TovelExtension> by_key(std::string_view key) {
  for (const Registered& row : REGISTRY) {
    if (row.key == key) return row.constructor();
  }
  return nullptr;
}

// The array comes back by value, but its views point at text that lives as long as the table, so
// they stay valid after the call. Both arrays have `kRegisteredCount` entries, which keeps the
// shared index in range.
std::array<std::string_view, kRegisteredCount> keys() {
  std::array<std::string_view, kRegisteredCount> out{};
  for (std::size_t i = 0; i < REGISTRY.size(); ++i) out[i] = REGISTRY[i].key;
  return out;
}

}  // namespace tovel::extension
