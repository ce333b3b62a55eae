// Inline kinds: text, emphasis, code, links and images, ruby, math, raw and literal inlines,
// symbols, autolinks, caption numbers, breaks and editorial marks.
#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "base/chars.h"
#include "base/unicode.h"
#include "passes/coalesce.h"
#include "passes/inline_nesting.h"
#include "common/escape.h"
#include "render/html/attrs.h"
#include "render/html/writer.h"
#include "common/render_loss.h"

namespace tovel::render::html {

namespace {

// The element of each emphasis kind but small caps (a span with its base class).
std::string_view emphasis_element(ast::EmphasisKind kind) {
  // Gives one element name, which open and close both ask for, so the start and end tags of a node
  // agree. Anything more that a kind needs is added by those two methods.
  switch (kind) {
    case ast::EmphasisKind::Emphasis:
      return "em";
    case ast::EmphasisKind::Strong:
    // Bold italic is two elements but only the outer one is named here. The inner em is written by
    // open and close themselves, so a change to this case must be matched in both.
    case ast::EmphasisKind::BoldItalic:
      return "strong";
    case ast::EmphasisKind::Underline:
      return "u";
    case ast::EmphasisKind::Strike:
      return "s";
    case ast::EmphasisKind::Superscript:
      return "sup";
    case ast::EmphasisKind::Subscript:
      return "sub";
    case ast::EmphasisKind::Highlight:
      return "mark";
    case ast::EmphasisKind::SmallCaps:
      return "span";
  }
  // Reached only by a value that is none of the enumerators; it keeps the function returning a
  // valid element name in that case.
  return "span";
}

// The kind of a raw inline's format: only "html" (white space around it ignored) is HTML.
bool is_html_format(std::string_view format) { return unicode::trim_white_space(format) == "html"; }

// Link flags kept in the link's frame.
constexpr std::uint32_t kLinkAnchor = 1;  // an anchor was opened (not an unresolved reference)

}  // namespace

// Writes one image, or the source text of its reference. It is a free function, so the carriers
// setting comes in as a parameter instead of from the writer's options. The rare part of the image
// is read without a test and must be present.
void render_image(std::string& out, const ast::Image& image, bool carriers) {
  // An unresolved reference shows what the author wrote.
  if (image.rare->ref && image.src.empty()) {
    // Needs both a reference and an empty src: a reference whose src was filled in goes on to the
    // element below, and so does an image with an empty src but no reference. Without a raw_ref
    // nothing is written at all.
    common::write_escaped_text_nbsp(out, image.rare->raw_ref ? std::string_view(*image.rare->raw_ref) : "");
    return;
  }
  std::string_view src = image.src;
  if (common::has_denied_url_scheme(src)) {
    // The image is not dropped: the loss is recorded, then the element is written with an empty
    // src, so its alternative text and title survive. The last argument is true for images and
    // false for links and autolinks.
    common::render_loss::record_destination_denied(image.pos.get(), true);
    src = {};
  }
  out += "<img src=\"";
  common::write_escaped_attr(out, src);
  out += "\" alt=\"";
  common::write_escaped_attr(out, image.rare->alt);
  out += '"';
  // Collects the names of attributes written by hand, so that the general attribute writer does
  // not repeat them. Three slots are enough for src, title and the reference carrier; a further
  // hand-written attribute that is added to the list needs a larger array.
  std::array<std::string_view, 3> withheld = {"src"};
  std::size_t withheld_count = 1;
  if (image.rare->title) {
    out += " title=\"";
    common::write_escaped_attr(out, *image.rare->title);
    out += '"';
    // Withheld only when the image has a title of its own, so a title among the general attributes
    // is held back just in that case.
    withheld[withheld_count++] = "title";
  }
  if (carriers && image.rare->ref) {
    write_carrier(out, "data-tovel-ref", *image.rare->ref);
    withheld[withheld_count++] = "data-tovel-ref";
  }
  // Only the filled part of the array is passed. With a title and no carrier the count is 2, so
  // the span covers src and title and leaves out the empty third slot.
  out += render_attrs_without_keys(image.attrs, std::span(withheld.data(), withheld_count));
  out += '>';
}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::Emphasis& node) {
  out += '<';
  out += emphasis_element(node.kind);
  if (node.kind == ast::EmphasisKind::SmallCaps) {
    // Small caps have no element of their own, so the class is what tells this span apart. It is
    // passed to the attribute writer, which must combine it with the node's attributes in one go,
    // as a second class attribute would be invalid HTML.
    out += render_attrs_with_base_class(node.attrs, "smallcaps");
  } else {
    write_attrs(out, node.attrs);
  }
  out += '>';
  if (node.kind == ast::EmphasisKind::BoldItalic) out += "<em>";
}

void HtmlWriter::close(const walk::WalkEvent& event, const ast::Emphasis& node) {
  // Undoes open in reverse: bold italic opened strong and then em, so em has to close first for
  // the two to nest properly.
  if (node.kind == ast::EmphasisKind::BoldItalic) out += "</em>";
  out += "</";
  out += emphasis_element(node.kind);
  out += '>';
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge,
                           const ast::Emphasis& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::Link& node) {
  // An unresolved reference shows what the author wrote, without its text.
  if (node.rare->ref && node.href.empty()) {
    common::write_escaped_text_nbsp(out, node.rare->raw_ref ? std::string_view(*node.rare->raw_ref) : "");
    // The source text above already stands for the whole link, so the children must not be written
    // after it. This path returns before link_depth is raised and before kLinkAnchor is set, so
    // there is no anchor for close to end.
    skip_children();
    top().left_out = true;
    return;
  }
  std::string_view href = node.href;
  if (common::has_denied_url_scheme(href)) {
    // As with images, only the destination is lost: the anchor is still opened with an empty href
    // and the link's text is written as usual.
    common::render_loss::record_destination_denied(node.pos.get(), false);
    href = {};
  }
  out += "<a href=\"";
  common::write_escaped_attr(out, href);
  out += '"';
  std::array<std::string_view, 3> withheld = {"href"};
  std::size_t withheld_count = 1;
  if (node.rare->title) {
    out += " title=\"";
    common::write_escaped_attr(out, *node.rare->title);
    out += '"';
    withheld[withheld_count++] = "title";
  }
  // The carrier keeps the reference on a link that did resolve. Its name joins the withheld list
  // so that an attribute of the same name on the node is not written a second time.
  if (options.carriers && node.rare->ref) {
    write_carrier(out, "data-tovel-ref", *node.rare->ref);
    withheld[withheld_count++] = "data-tovel-ref";
  }
  out += render_attrs_without_keys(node.attrs, std::span(withheld.data(), withheld_count));
  out += '>';
  // Raised before any of the link's content is written and lowered once when the link ends: by
  // close on the normal path, or below when the text is written from the rebuilt copy. An early
  // return added after this point must lower it too.
  ++state.link_depth;
  top().flags = kLinkAnchor;
  // An anchor inside the text would nest: the text is written from a copy rebuilt without
  // one.
  const bool nested =
      std::any_of(node.children.begin(), node.children.end(),
                  [](const ast::InlineNode& child) { return passes::holds_nested_anchor(child); });
  // The usual case: the children are walked in the normal way and close writes the end tag.
  if (!nested) return;
  const ast::InlineList rebuilt = passes::enforce_no_nesting_inline(node.children, true);
  // The copy is local to this call, so its content is written here in full, between the start tag
  // above and the end tag below, while link_depth still counts this link.
  write_inlines(rebuilt);
  --state.link_depth;
  out += "</a>";
  // The original children would otherwise follow the copy and put the text out twice. The
  // kLinkAnchor flag is still set on the frame, so left_out has to mark this link as finished: a
  // second ending would lower link_depth again and add a stray end tag.
  skip_children();
  top().left_out = true;
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::Link& node) {
  // An unresolved reference opened no anchor and did not raise the depth, so without this test its
  // close would unbalance both.
  if ((top().flags & kLinkAnchor) == 0) return;
  --state.link_depth;
  out += "</a>";
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Link& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::Ruby& node) {
  out += "<ruby";
  write_attrs(out, node.attrs);
  out += '>';
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::Ruby& node) { out += "</ruby>"; }
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Ruby& owner) {}

// A pair has no element of its own. Its markup comes from the ends of its two lists, in list_edge
// below.
void HtmlWriter::open(const walk::WalkEvent& event, const ast::RubyPair& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::RubyPair& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge,
                           const ast::RubyPair& owner) {
  // Only the end of a list matters: the base needs no tag before it, and the annotation's rt is
  // opened when the base ends. This relies on the base being walked before the annotation. A base
  // of "A" with annotation "b" reads as A(b) where ruby is not supported, since the rp elements
  // hold the parentheses.
  if (edge != ListEdge::Exit) return;
  if (event.tag == walk::ListTag::RubyBase) {
    out += "<rp>(</rp><rt>";
  } else if (event.tag == walk::ListTag::RubyAnnotation) {
    out += "</rt><rp>)</rp>";
  }
}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::CriticInsert& node) {
  out += "<ins";
  write_attrs(out, node.attrs);
  out += '>';
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::CriticInsert& node) {
  out += "</ins>";
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge,
                           const ast::CriticInsert& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::CriticDelete& node) {
  out += "<del";
  write_attrs(out, node.attrs);
  out += '>';
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::CriticDelete& node) {
  out += "</del>";
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge,
                           const ast::CriticDelete& owner) {}

// A substitution's attributes are not written; with carriers a span marks the pair.
void HtmlWriter::open(const walk::WalkEvent& event, const ast::CriticSubstitute& node) {
  if (options.carriers) out += "<span data-tovel-substitution>";
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::CriticSubstitute& node) {
  if (options.carriers) out += "</span>";
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge,
                           const ast::CriticSubstitute& owner) {
  // Each half gets its element from the edges of its own list, so the old text is wrapped in del
  // and the new text in ins whether or not the carrier span surrounds them.
  if (event.tag == walk::ListTag::CriticOld) {
    out += edge == ListEdge::Enter ? "<del>" : "</del>";
  } else if (event.tag == walk::ListTag::CriticNew) {
    out += edge == ListEdge::Enter ? "<ins>" : "</ins>";
  }
}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::Text& node) {
  common::write_escaped_text_nbsp(out, node.value);
}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::EscapedText& node) {
  // Without carriers the result is the same as for ordinary text; the fact that it was escaped is
  // only kept in the span written below.
  if (!options.carriers) {
    common::write_escaped_text_nbsp(out, node.value);
    return;
  }
  out += "<span";
  write_bare_carrier(out);
  out += '>';
  common::write_escaped_text_nbsp(out, node.value);
  out += "</span>";
}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::SmartPunctuation& node) {
  const std::string_view text = keeps_typed_spelling(options.typography, node.kind)
                                    ? std::string_view(node.value)
                                    : smart_punctuation_glyph(node);
  // Both the typed spelling and the glyph go through the same escaping, so a spelling that
  // contains a markup character is still written as text.
  common::write_escaped_text_nbsp(out, text);
}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::Code& node) {
  out += "<code";
  write_attrs(out, node.attrs);
  out += '>';
  common::write_escaped_text_nbsp(out, node.value);
  out += "</code>";
}

// A block image stands on a line of its own: indentation, then the element.
void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::Image& node) {
  if (event.block() != nullptr) indent(top().child_level);
  render_image(out, node, options.carriers);
}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::Math& node) {
  out += "<span";
  out += render_attrs_with_base_class(node.attrs, node.display ? "math display" : "math inline");
  const bool authored_role =
      node.attrs && std::any_of(node.attrs->key_values.begin(), node.attrs->key_values.end(),
                                [](const auto& entry) {
                                  return parse::ascii_lowered_equals(entry.first, "role");
                                });
  // HTML attribute names ignore case, so an authored "Role" counts as well as "role". Adding the
  // default next to it would give the element the attribute twice. A node without attributes gets
  // the default.
  if (!authored_role) out += " role=\"math\"";
  out += '>';
  if (options.static_mode && options.renderers.math) {
    // The caller's renderer writes trusted HTML.
    ++state_dependent_writes_;
    out += (*options.renderers.math)(node.content, node.display);
  } else {
    // These are the delimiters that MathJax and KaTeX's auto-render extension look for by default.
    // The content is escaped, so a "<" in a formula stays text. This branch also serves static
    // mode when no math renderer was supplied.
    out += node.display ? "\\[" : "\\(";
    common::write_escaped_text(out, node.content);
    out += node.display ? "\\]" : "\\)";
  }
  out += "</span>";
  // Both parts are required; a label or a number alone prints nothing. The label "Eq." with number
  // 3 gives "Eq. 3" in a span after the formula's own, set off by a space.
  if (node.rare->label && node.rare->number) {
    out += " <span class=\"equation-number\">";
    common::write_escaped_text(out, *node.rare->label);
    out += ' ';
    out += std::to_string(*node.rare->number);
    out += "</span>";
  }
}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::RawInline& node) {
  const bool html = is_html_format(node.format);
  // The drop is recorded for each format other than HTML, before the carriers setting is looked
  // at, so it is also reported when the content is kept in a carrier span. The format test ignores
  // surrounding white space but not case: " html " matches and "HTML" does not.
  if (!html) common::render_loss::record_raw_drop(node.pos.get(), node.format, common::render_loss::kInline);
  // With carriers the content of any format is kept as escaped text, with its format on the span.
  // Without them, HTML is written as it stands or escaped, depending on raw_html, and other
  // formats leave nothing in the output.
  if (options.carriers) {
    out += "<span";
    write_carrier(out, "data-tovel-raw", node.format);
    out += '>';
    if (html && options.raw_html) {
      common::write_escaped_text_inner(out, node.content);
    } else {
      common::write_escaped_text(out, node.content);
    }
    out += "</span>";
  } else if (html) {
    if (options.raw_html) {
      out += node.content;
    } else {
      common::write_escaped_text(out, node.content);
    }
  }
}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::LiteralInline& node) {
  if (!node.attrs) {
    common::write_escaped_text_nbsp(out, node.content);
    return;
  }
  out += "<span";
  write_attrs(out, node.attrs);
  out += '>';
  common::write_escaped_text_nbsp(out, node.content);
  out += "</span>";
}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::Symbol& node) {
  // The span is opened before the lookup and closed after it, so the attributes apply both to a
  // symbol that is found and to one that is not.
  if (node.attrs) {
    out += "<span";
    write_attrs(out, node.attrs);
    out += '>';
  }
  if (auto found = options.symbols.find(node.name); found != options.symbols.end()) {
    // The caller's map holds trusted HTML.
    out += found->second;
  } else {
    // An unknown name falls back to its spelling between colons: "foo" without an entry in the map
    // comes out as ":foo:". The name is escaped here, unlike the HTML from the map.
    out += ':';
    common::write_escaped_text(out, node.name);
    out += ':';
  }
  if (node.attrs) out += "</span>";
}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::AutoLink& node) {
  std::string_view href = node.href;
  if (common::has_denied_url_scheme(href)) {
    common::render_loss::record_destination_denied(node.pos.get(), false);
    // Only the target is emptied; the link's text is still written below, so the reader sees the
    // address.
    href = {};
  }
  out += "<a href=\"";
  common::write_escaped_attr(out, href);
  out += '"';
  if (options.carriers) {
    write_carrier(out, "data-tovel-autolink", "1");
    static constexpr std::string_view kAutolinkCarrier[] = {"data-tovel-autolink"};
    // The carrier was just written by hand, so its key is withheld from the node's own attributes
    // to avoid writing it twice.
    out += render_attrs_without_keys(node.attrs, kAutolinkCarrier);
  } else {
    write_attrs(out, node.attrs);
  }
  out += '>';
  common::write_escaped_text(out, node.text);
  out += "</a>";
}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::CaptionNumber& node) {
  // Tests whether there is a number, not its value: a caption without one shows "#" in its place,
  // while a number 0 would be printed as 0.
  if (!node.n) {
    out += '#';
  } else if (options.carriers) {
    out += "<span data-tovel-caption-number>";
    out += std::to_string(*node.n);
    out += "</span>";
  } else {
    out += std::to_string(*node.n);
  }
}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::NonBreakingSpace& node) {
  if (!node.attrs) {
    out += "&nbsp;";
    return;
  }
  out += "<span";
  write_attrs(out, node.attrs);
  out += ">&nbsp;</span>";
}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::SoftBreak& node) { out += '\n'; }

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::CellWrap& node) {
  // A table cell's leading wrap is no space of its text.
  if (event.inline_node() == skipped_cell_wrap_) return;
  // The test above compares node identity, so just that one wrap is dropped. Any other wrap
  // becomes a space, which keeps the words on either side of it apart.
  out += ' ';
}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::HardBreak& node) { out += "<br>\n"; }

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::CriticComment& node) {
  out += "<span class=\"critic-comment\">";
  common::write_escaped_text(out, node.value);
  out += "</span>";
}

}  // namespace tovel::render::html
