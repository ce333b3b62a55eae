// Fragment links: a link to "#" and an id points at an element of the page the document
// becomes. Which ids that page holds is the renderer's decision (heading ids after
// de-duplication, footnote, citation and admonition ids, explicit ids), so the links are
// compared with the anchors read back out of the rendered HTML.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "html5/parser.h"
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

RenderedAnchors rendered_anchors(std::string_view html) {
  RenderedAnchors anchors;
  const html5::Document document = html5::parse(html);
  // Element children only, on a work list: a page can nest deeper than the native stack
  // allows, and the parser's depth limit is no bound once misnested markup was rebuilt.
  std::vector<const html5::Node*> work{document.root()};
  while (!work.empty()) {
    const html5::Node* node = work.back();
    work.pop_back();
    for (const html5::Node* child : node->children()) {
      if (child->is_element()) work.push_back(child);
    }
    const html5::Element* element = node->as_element();
    if (element == nullptr) continue;
    const bool anchor = element->local_name() == "a";
    for (const html5::Attribute& attribute : element->attributes()) {
      if (attribute.local_name == "id" || (anchor && attribute.local_name == "name")) {
        anchors.ids.emplace(attribute.value);
      } else if (anchor && attribute.local_name == "href" && attribute.value.starts_with('#')) {
        const std::string_view target = fragment_target(attribute.value);
        anchors.targets.emplace(target);
        if (std::optional<std::string> decoded = percent_decode(target)) {
          anchors.targets.emplace(std::move(*decoded));
        }
      }
    }
  }
  return anchors;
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
