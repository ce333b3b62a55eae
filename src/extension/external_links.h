// The external-links extension: every link to an outside web address gets a `target` and a
// `rel` attribute, for example so that it opens in a new window without handing the opener to
// the new page.
//
// A destination is external when it starts with "http://" or "https://" in any ASCII case;
// relative paths, fragments, protocol-relative addresses and other schemes are left alone.
// The attributes are set on the link's own attribute record, so every writer sees them and
// the HTML writer writes them like authored ones.
//
// Invariants:
// - Setting a key removes every spelling of it in another ASCII case first; an authored key of
//   the exact spelling keeps its place in the authored order and takes the new value.
// - A new key goes last in the authored order; an empty order is first filled in the writer's
//   default order, so the attributes the author wrote keep the places they had.
// - Links are marked in the body and in every footnote body, at any depth where the parser
//   can put a link (captions, titles, line blocks, critic marks, notes, block fallbacks).
#pragma once

#include <string>
#include <string_view>

#include "model/ast.h"
#include "model/extension.h"

namespace tovel::extension {

struct ExternalLinksOptions {
  // The `target` value; the empty text removes `target` instead.
  std::string target = "_blank";
  std::string rel = "noopener noreferrer";
  // Add "nofollow" to `rel` unless one of its words already is.
  bool nofollow = false;
};

class ExternalLinks final : public TovelExtension {
 public:
  static ExternalLinks with_options(const ExternalLinksOptions& options);
  ExternalLinks() : ExternalLinks(with_options(ExternalLinksOptions{})) {}

  std::string_view name() const override { return "external-links"; }
  ast::Document before_render(ast::Document document,
                              const BeforeRenderContext& context) const override;

  const std::string& target() const noexcept { return target_; }
  const std::string& rel() const noexcept { return rel_; }

  // Sets `target` (or removes it) and `rel` on a link's attribute record.
  void mark(ast::OptAttrs& attrs) const;

 private:
  ExternalLinks(std::string target, std::string rel)
      : target_(std::move(target)), rel_(std::move(rel)) {}

  std::string target_;
  std::string rel_;
};

// True when the destination starts with "http://" or "https://", ASCII case ignored.
bool is_external(std::string_view href);

// Stores `value` under `key`, dropping other ASCII-case spellings of the key, and keeps the
// authored order in step (see the invariants above).
void set_attr(ast::Attrs& attrs, std::string_view key, std::string_view value);

// Removes every key equal to `key` ignoring ASCII case, and every order slot naming one.
void remove_attr(ast::Attrs& attrs, std::string_view key);

}  // namespace tovel::extension
