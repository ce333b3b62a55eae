// The wikilinks extension: double-bracket page references become links.
//
// "[[Page name]]" links to the page's slug, "[[Page#part|label]]" to the slug followed by the
// fragment as written, showing the label. The link carries the configured classes, the page
// name in "data-wikilink" and, on request, target "_blank" with rel "noopener". It is an
// ordinary link, so the URL safety of the HTML writer and the link policy of a profile treat
// it as any authored one.
//
// Invariants:
// - The first "]]" after "[[" closes the link; a "]" in the target part (before any "|")
//   means no link. Nothing is matched when both the page and the fragment are empty.
// - The slug keeps ASCII letters, digits, "/" and "_" of the lower-cased name, turns each
//   run of white space and "-" into one "-", and drops every other character.
// - Linear on a long text: the searches for "]]" and for the first "|" or "]" from one
//   position are remembered for the later positions of the same text (`ScanMemo`).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "extension/scan_memo.h"
#include "model/ast.h"
#include "model/extension.h"

namespace tovel::extension {

struct WikilinksOptions {
  std::string css_class = "wikilink";
  bool new_window = false;
};

// The link target of a page name.
std::string default_slug(std::string_view page);

class Wikilinks final : public TovelExtension {
 public:
  Wikilinks() : Wikilinks(with_options(WikilinksOptions{})) {}
  static Wikilinks with_options(WikilinksOptions options);

  std::string_view name() const override { return "wikilinks"; }
  std::optional<InlineMatch> match_inline(std::string_view text, std::size_t pos,
                                          const MatcherContext& context) const override;

 private:
  Wikilinks(std::string css_class, bool new_window,
            std::function<std::string(std::string_view)> slug)
      : css_class_(std::move(css_class)), new_window_(new_window), slug_(std::move(slug)) {}

  ast::Attrs build_attrs(std::string_view page) const;

  std::string css_class_;
  bool new_window_ = false;
  std::function<std::string(std::string_view)> slug_;
  // The searches for the closing "]]" and for the first "|" or "]" after an opener.
  mutable ScanMemo close_memo_;
  mutable ScanMemo cut_memo_;
};

}  // namespace tovel::extension
