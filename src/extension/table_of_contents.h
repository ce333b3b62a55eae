// Tables of contents: two extensions that list a document's headings as links to their ids.
//
// - `TableOfContents` ("table-of-contents") builds one list from the top-level headings
//   within a level range and inserts it as a raw HTML block before the first block or after
//   the last.
// - `TocPlacement` ("toc") lets the author place tables of contents with "toc" directives:
//   it records every heading of the document, turns each directive into a "toc-placement"
//   carrier and writes each carrier as a `nav` listing the headings inside the carrier's own
//   level window ("from"/"to", or "depth").
//
// Invariants:
// - Links point at the ids the HTML writer will give the headings (heading_targets.h); every
//   heading walked takes its id, listed or not.
// - Entry titles carry no anchor of their own and nothing the engine generated.
// - The tables of contents written by all carriers of one render together stay within the
//   placement budget (the larger of 1,000,000 bytes and 8 times the document's size); a
//   table that would exceed what is left is written in its empty form, and so is every later
//   one, so many directives over many headings cannot multiply the output.
// - `TocPlacement` keeps the recorded headings and the budget from `before_render` to the end
//   of the render that follows; `TableOfContents` keeps nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ast.h"
#include "model/extension.h"

namespace tovel::extension {

enum class TocListType : std::uint8_t { Ul = 0, Ol = 1 };
enum class TocPosition : std::uint8_t { Top = 0, Bottom = 1 };

struct TableOfContentsOptions {
  std::string css_class = "toc";
  // The summary text of the collapsible form.
  std::string title = "Table of Contents";
  TocListType list_type = TocListType::Ul;
  TocPosition position = TocPosition::Top;
  bool lowercase_ids = false;
  // Write a `details` element instead of a `nav`.
  bool collapsible = false;
  // In the collapsible form, write it open.
  bool open = false;
  std::uint8_t min_level = 1;
  std::uint8_t max_level = 6;
};

// One listed heading.
struct TocEntry {
  ast::InlineList title;  // prepared for a place inside a link
  std::string id;
  std::uint8_t level = 1;
};

class TableOfContents final : public TovelExtension {
 public:
  explicit TableOfContents(TableOfContentsOptions options = {}) : options_(std::move(options)) {}

  std::string_view name() const override { return "table-of-contents"; }
  ast::Document before_render(ast::Document document,
                              const BeforeRenderContext& context) const override;

 private:
  TableOfContentsOptions options_;
};

class TocPlacement final : public TovelExtension {
 public:
  std::string_view name() const override { return "toc"; }
  ast::Document before_render(ast::Document document,
                              const BeforeRenderContext& context) const override;
  std::optional<std::string> render_extension_carrier(const ast::ExtensionContainer& carrier,
                                                      const RenderContext& context) const override;
  bool carrier_anchored_at_column_zero(const ast::ExtensionContainer& carrier) const override;

  // What is left of the placement budget in the current render.
  std::size_t budget() const noexcept { return budget_; }

 private:
  mutable std::vector<TocEntry> entries_;
  // The positions in `entries_` of the headings of each level (1 to 6).
  mutable std::array<std::vector<std::size_t>, 6> by_level_;
  mutable std::size_t budget_ = 0;
};

// The nested list of `entries` (the empty text for none), each title written by
// `render_title`; one inner list per deeper level, whatever the jump.
std::string build_list(std::span<const TocEntry> entries, std::string_view tag,
                       const std::function<std::string(const ast::InlineList&)>& render_title);

// The levels a carrier lists, from its "from" and "to" keys, or else its "depth" key.
struct TocWindow {
  std::uint8_t from = 1;
  std::uint8_t to = 6;
};
TocWindow toc_window(const ast::ExtensionContainer& carrier);

}  // namespace tovel::extension
