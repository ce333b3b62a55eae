// Citation groups and their items, and the text helpers they and mentions use.
#include "render/html/citations_html.h"

#include <algorithm>
#include <optional>

#include "model/walk.h"
#include "common/escape.h"
#include "render/html/document_ids.h"
#include "render/html/writer.h"
#include "common/render_depth.h"

namespace tovel::render::html {
namespace {

// Writes citation groups as bracketed runs of links into the reference list, driven by the tree
// walk. A group's open leaves flags and an item counter in its frame; each item's open reads them
// through below_top() to choose its separator and decide whether it needs its own span. The anchor
// is written at once, or, for an item with a prefix, after the prefix list has been walked. Its
// attributes take prefix and suffix as flattened plain text. Percent-encoding stands apart from
// that walk.
constexpr std::string_view kIntegralOpen = "<span class=\"citation\" data-cite-mode=\"integral\">";

// Group flags kept in the group's frame (its `count` counts the items written).
constexpr std::uint32_t kGroupIntegral = 1;
// A separate bit, because one group can be integral and parenthetical at once (flags 3).
constexpr std::uint32_t kGroupParenthetical = 2;
// Item flags kept in the item's frame.
constexpr std::uint32_t kItemWrapped = 1;

// Bytes from 0x80 up fail these tests, so a multi-byte UTF-8 character is encoded byte by byte.
bool is_url_unreserved_byte(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

// Only the value is escaped; the name is written as given and must already be a valid attribute
// name.
void write_citation_data_attr(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  common::write_escaped_attr(out, value);
  out += '"';
}

}  // namespace

// Not idempotent, since "%" is itself encoded: a space becomes "%20", and a second pass would make
// it "%2520".
void write_percent_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    // Where char is signed, 0xE9 would be negative and index outside kHex; as unsigned it splits
    // into 0xE and 0x9, giving "%E9".
    const auto byte = static_cast<unsigned char>(c);
    if (is_url_unreserved_byte(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
}

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  write_percent_encoded(out, text);
  return out;
}

std::string flatten_text_at(std::span<const ast::InlineNode> inlines, std::size_t depth) {
  std::string text;
  walk::TreeWalk walk(inlines, {.ceiling = common::render_depth::kCeiling}, {.block = 0, .inline_ = depth});
  while (const walk::WalkEvent* event = walk.next()) {
    switch (event->step) {
      case walk::Step::PastCeiling:
        common::render_depth::record_reached("html");
        break;
      case walk::Step::EnterList:
        // The brackets hug the annotation with no space: base "AB" with annotation "x" flattens to
        // "AB(x)".
        if (event->tag == walk::ListTag::RubyAnnotation) text += '(';
        break;
      case walk::Step::ExitList:
        if (event->tag == walk::ListTag::RubyAnnotation) text += ')';
        break;
      case walk::Step::Leaf:
        if (const auto* node = event->inline_as<ast::Text>()) {
          text += node->value;
        } else if (const auto* punctuation = event->inline_as<ast::SmartPunctuation>()) {
          text += smart_punctuation_glyph(*punctuation);
        } else if (event->inline_as<ast::NonBreakingSpace>() != nullptr) {
          text += "\xC2\xA0";
        }
        break;
      case walk::Step::Enter:
        // Only the content of emphasis, links, spans, inline extensions and ruby counts.
        if (const ast::InlineNode* node = event->inline_node()) {
          if (!std::holds_alternative<ast::Emphasis>(*node) &&
              !std::holds_alternative<ast::Link>(*node) &&
              !std::holds_alternative<ast::Span>(*node) &&
              !std::holds_alternative<ast::InlineExtension>(*node) &&
              !std::holds_alternative<ast::Ruby>(*node)) {
            // Without this the walk would go on to the children's text leaves and add them to the
            // result.
            walk.skip_children();
          }
        }
        break;
      case walk::Step::Exit:
        break;
    }
  }
  return text;
}

// A group whose citations are not all resolved shows its source text; otherwise its items in
// brackets, an integral group (every item integral) wrapped whole.
void HtmlWriter::open(const walk::WalkEvent& event, const ast::CitationGroup& node) {
  // One unresolved item is enough to fall back to the source text, so resolved and unresolved
  // items never mix in a group.
  if (std::any_of(node.items.begin(), node.items.end(),
                  [](const ast::Citation& item) { return !item.rendered; })) {
    common::write_escaped_text(out, node.raw);
    skip_children();
    top().left_out = true;
    return;
  }
  // The emptiness test matters because all_of is true for an empty range; an empty group thus gets
  // no span.
  const bool integral =
      !node.items.empty() && std::all_of(node.items.begin(), node.items.end(),
                                         [](const ast::Citation& item) { return item.integral; });
  const bool parenthetical = node.parenthetical == true;
  top().flags = (integral ? kGroupIntegral : 0) | (parenthetical ? kGroupParenthetical : 0);
  top().count = 0;
  if (integral) out += kIntegralOpen;
  out += parenthetical ? '(' : '[';
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::CitationGroup& node) {
  // The bracket precedes the span's end, mirroring open, where the span starts before the bracket.
  out += (top().flags & kGroupParenthetical) != 0 ? ')' : ']';
  if ((top().flags & kGroupIntegral) != 0) out += "</span>";
}
// Nothing to do at the edges: brackets come from the group's open and close, separators from each
// item's open.
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge,
                           const ast::CitationGroup& owner) {}

// One citation (`render_citation_item`): its prefix and a space, the anchor into the
// reference list, and ", " with its locator. The suffix is carried in an attribute only.
void HtmlWriter::open(const walk::WalkEvent& event, const ast::Citation& node) {
  Frame& group = below_top();
  // The counter is tested before it is raised, so the first item gets no separator.
  if (group.count++ > 0) out += (group.flags & kGroupParenthetical) != 0 ? "; " : ", ";
  top().flags = 0;
  // In a group with one integral and one plain item, the group is not integral, so the integral
  // item gets its own span here.
  if ((group.flags & kGroupIntegral) == 0 && node.integral) {
    out += kIntegralOpen;
    top().flags = kItemWrapped;
  }
  // With a prefix, the anchor must wait for the prefix list's exit in list_edge, or the link would
  // come before the prefix.
  if (!node.prefix) write_citation_anchor(node);
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::Citation& node) {
  // Tests the flag, not node.integral, which is also true for items whose span belongs to the
  // group.
  if ((top().flags & kItemWrapped) != 0) out += "</span>";
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge,
                           const ast::Citation& owner) {
  switch (event.tag) {
    case walk::ListTag::CitationPrefix:
      if (edge == ListEdge::Exit) {
        out += ' ';
        write_citation_anchor(owner);
      }
      break;
    case walk::ListTag::CitationLocator:
      if (edge == ListEdge::Enter) out += ", ";
      break;
    case walk::ListTag::CitationSuffix:
      // Keeps the suffix out of the visible text; write_citation_anchor has its own path to it
      // through node.suffix.
      if (edge == ListEdge::Enter) skip_children();
      break;
    default:
      break;
  }
}

void HtmlWriter::write_citation_anchor(const ast::Citation& node) {
  // The data attributes, the first without its leading space.
  std::string attrs = "data-cite-key=\"";
  common::write_escaped_attr(attrs, node.key);
  attrs += '"';
  if (node.suppress_author) attrs += " data-suppress-author=\"true\"";
  if (node.prefix) {
    // Depth 0 gives the attribute text the full nesting allowance, however deep the citation
    // itself stands.
    const std::string prefix = flatten_text_at(*node.prefix, 0);
    if (!prefix.empty()) write_citation_data_attr(attrs, "data-cite-prefix", prefix);
  }
  if (node.locator_label)
    write_citation_data_attr(attrs, "data-locator-label", *node.locator_label);
  if (node.locator_value) write_citation_data_attr(attrs, "data-locator", *node.locator_value);
  if (node.suffix) {
    const std::string suffix = flatten_text_at(*node.suffix, 0);
    if (!suffix.empty()) write_citation_data_attr(attrs, "data-suffix", suffix);
  }
  const std::optional<std::string> registered_target = ref_id(node.key);
  // For an unregistered key "doe" the target is "ref-doe"; it stays unescaped until it is written
  // into the href.
  const std::string target = registered_target ? *registered_target : "ref-" + node.key;
  out += "<a ";
  if (node.use_index) {
    const std::optional<std::string> registered = cite_id(node.key, *node.use_index);
    out += "id=\"";
    // The fallback for key "doe" with index 2 is "cite-doe-2".
    common::write_escaped_attr(
        out, registered ? *registered : "cite-" + node.key + "-" + std::to_string(*node.use_index));
    out += "\" ";
  }
  // Values in attrs were escaped as they were added; escaping the string again would corrupt its
  // quotes.
  out += attrs;
  out += " href=\"#";
  common::write_escaped_attr(out, target);
  out += "\">";
  if (node.rendered) common::write_escaped_text(out, *node.rendered);
  out += "</a>";
}

}  // namespace tovel::render::html
