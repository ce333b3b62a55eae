// The autolink extension: bare URLs and e-mail addresses in running text become links.
//
// While the inline parser reads a paragraph it offers this extension each position. A URL
// starts with one of the allowed schemes (any ASCII letter case) and "://"; its body runs to
// white space, a bracket of any kind or the end of the text, and loses the trailing
// punctuation ("!", quotes, ",", ".", ":", ";", "?") that no other character follows. An
// e-mail address, linked when "mailto" is among the allowed schemes, is a local part of
// letters, digits and "%+-._", "@", and a domain whose last label is at least two letters.
// The result is an ordinary link, so the writers, the URL safety of the HTML writer and the
// link policy of a profile treat it as any authored link.
//
// Invariants:
// - The matcher never looks before the position it is offered.
// - Linear on a long text: a body is scanned once from its scheme, and a failed address scan
//   is remembered for the rest of its word (`ScanMemo`).
// - A backslash before ASCII punctuation escapes it: an escaped bracket stays in the URL, and
//   the backslash is dropped from the link's target and text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extension/scan_memo.h"
#include "model/ast.h"
#include "model/extension.h"

namespace tovel::extension {

struct AutolinkOptions {
  // Tried in order; "mailto" (exactly) turns on e-mail addresses instead.
  std::vector<std::string> allowed_schemes = {"https", "http", "mailto"};
};

// The e-mail address that starts `text`, or nothing.
std::optional<std::string_view> match_email(std::string_view text);

class Autolink final : public TovelExtension {
 public:
  Autolink() : Autolink(with_options(AutolinkOptions{})) {}
  static Autolink with_options(AutolinkOptions options);

  std::string_view name() const override { return "autolink"; }
  std::optional<InlineMatch> match_inline(std::string_view text, std::size_t pos,
                                          const MatcherContext& context) const override;

  // A link to `target` showing `text`, with no title, attributes or position.
  static ast::Link link_node(std::string target, std::string text);

  const std::vector<std::string>& schemes() const noexcept { return schemes_; }
  bool link_emails() const noexcept { return link_emails_; }

 private:
  Autolink(std::vector<std::string> schemes, bool link_emails)
      : schemes_(std::move(schemes)), link_emails_(link_emails) {}

  std::optional<InlineMatch> match_url(std::string_view text, std::size_t pos) const;
  std::optional<InlineMatch> match_email_at(std::string_view text, std::size_t pos,
                                            const MatcherContext& context) const;

  std::vector<std::string> schemes_;
  bool link_emails_ = false;
  mutable ScanMemo memo_;
};

}  // namespace tovel::extension
