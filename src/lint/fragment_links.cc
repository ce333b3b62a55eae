// Fragment links: a link to "#" and an id points at an element of the page the document
// becomes. Which ids that page holds is the renderer's decision (heading ids after
// de-duplication, footnote, citation and admonition ids, explicit ids), so the links are
// compared with the anchors read back out of the rendered HTML.
#include <algorithm>
#include <map>
#include <string>

#include "base/unicode.h"
#include "lint/reference_steps.h"
#include "model/extension.h"

namespace tovel::lint::reference_rules {

namespace {

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

}  // namespace

std::string_view fragment_target(std::string_view destination) {
  if (destination.starts_with('#')) destination.remove_prefix(1);
  return destination.substr(0, destination.find(":~:"));
}

bool checks_fragment_links(const Options& options) {
  return std::all_of(options.extensions.begin(), options.extensions.end(),
                     [](const extension::TovelExtension* extension) {
                       return extension->name() == "citations" ||
                              extension->name() == "semantic-span";
                     });
}

void compare_fragment_links(const std::vector<FragmentLink>& links, const RenderedAnchors& anchors,
                            bool citations, const LintContext& context, Warnings& warnings) {
  // Lower-cased id to the first id with that form, in byte order.
  std::map<std::string, std::string_view, std::less<>> folded;
  for (const std::string& id : anchors.ids) folded.emplace(unicode::to_lowercase(id), id);
  for (const FragmentLink& link : links) {
    const std::string_view target = fragment_target(link.destination);
    if (target.empty()) continue;
    const std::optional<std::string> decoded = percent_decode(target);
    const std::string_view key = decoded ? std::string_view(*decoded) : target;
    // A link the renderer dropped or changed is no anchor of the page: nothing to check.
    if (!anchors.targets.contains(target) && !anchors.targets.contains(key)) continue;
    if (anchors.ids.contains(target) || anchors.ids.contains(key)) continue;
    if (equals_ignoring_ascii_case(key, "top")) continue;
    if (citations && (key.starts_with("ref-") || key.starts_with("cite-"))) continue;
    const auto found = folded.find(unicode::to_lowercase(key));
    std::string message = "Link to \"" + link.destination + "\" matches no id";
    if (found != folded.end()) {
      message += "; the id \"" + std::string(found->second) +
                 "\" differs only in case, and fragment links are case-sensitive, so the link "
                 "goes nowhere.";
    } else {
      message += " in this document, so the link goes nowhere.";
    }
    report(link.pos, "broken-fragment-link", std::move(message), context, warnings);
  }
}

}  // namespace tovel::lint::reference_rules
