// Mentions, tags, cross-references, abbreviations and footnote references: the inlines whose
// HTML depends on render-wide state (hooks and templates, the cross-reference index, the
// abbreviation budget, footnote numbers). None of them makes an anchor inside another.
#include <optional>
#include <string>
#include <string_view>

#include "model/options.h"
#include "common/budgets.h"
#include "common/escape.h"
#include "render/html/attrs.h"
#include "render/html/citations_html.h"
#include "render/html/writer.h"

namespace tovel::render::html {
namespace {

// What differs between a mention and a tag.
struct LinkInlineKind {
  LinkHookKind kind;
  const LinkHook* hook;
  const std::optional<std::string>* url_template;
  std::string_view sign;
  std::string_view base_class;
};

void replace_placeholder(std::string& text, std::string_view placeholder, std::string_view value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

// The link of a mention or tag: the hook's answer when a hook is set (the template is then
// not used), else the template with its placeholders filled.
std::optional<std::string> link_inline_url(const Options& options, const LinkInlineKind& kind,
                                           std::string_view name, const ast::OptAttrs& attrs) {
  if (kind.hook != nullptr) {
    LinkHookAnswer answer = (*kind.hook)(LinkHookRequest{.name = name,
                                                         .attrs = attrs.get(),
                                                         .hook_context = options.hook_context,
                                                         .kind = kind.kind});
    if (!answer || !*answer) return std::nullopt;  // a failure's message is dropped
    return std::move(**answer);
  }
  if (!*kind.url_template) return std::nullopt;
  std::string url = **kind.url_template;
  const std::string encoded = percent_encode(name);
  replace_placeholder(url, "{name}", encoded);
  if (kind.kind == LinkHookKind::Mention) replace_placeholder(url, "{user}", encoded);
  return url;
}

void write_link_inline(std::string& out, const Options& options, const RenderState& state,
                       const LinkInlineKind& kind, std::string_view name,
                       const ast::OptAttrs& attrs) {
  // Inside an anchor there is no link of its own.
  std::optional<std::string> url;
  if (state.link_depth == 0) url = link_inline_url(options, kind, name, attrs);
  const StructuralAttrs structural = structural_attrs(kind.base_class, attrs);
  if (url && !url->empty() && !common::has_denied_url_scheme(*url)) {
    out += "<a class=\"";
    common::write_escaped_attr(out, structural.class_value);
    out += "\" href=\"";
    common::write_escaped_attr(out, *url);
    out += '"';
    out += render_attrs_after_class_without_keys(attrs);
    out += '>';
    out += kind.sign;
    common::write_escaped_text(out, name);
    out += "</a>";
    return;
  }
  out += "<span class=\"";
  common::write_escaped_attr(out, structural.class_value);
  out += '"';
  out += structural.rest;
  out += "><strong>";
  out += kind.sign;
  common::write_escaped_text(out, name);
  out += "</strong></span>";
}

// The ids a footnote reference links with: its own, and its note's.
struct FootnoteRefIds {
  std::string_view ref_id;
  std::string note_id;
};

// Every footnote id a reference writes is chosen here, by the render state: the ids footnote
// collection stored (the reference's "fnref{n}" or "fnref{n}-{k}", the note's "fn{n}"), or,
// while an id registry runs, the free forms the pass drew for those taken elsewhere on the
// page. The endnotes section reads the same state, so references and backlinks meet.
FootnoteRefIds footnote_ref_ids(const ast::Footnote& node, const RenderState& state) {
  return {state.footnote_ref_id(node), state.footnote_note_id(*node.number)};
}

}  // namespace

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::Mention& node) {
  const LinkInlineKind kind{LinkHookKind::Mention, options.mention_hook, &options.mention_url, "@",
                            "mention"};
  write_link_inline(out, options, state, kind, node.user, node.attrs);
}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::Tag& node) {
  const LinkInlineKind kind{LinkHookKind::Tag, options.tag_hook, &options.tag_url, "#", "tag"};
  write_link_inline(out, options, state, kind, node.name, node.attrs);
}

// A cross-reference shows its target's title, paid for from the abbreviation budget; a target
// whose title the budget no longer covers shows its id. The title is written in place and
// taken back when the budget refuses it.
void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::CrossRef& node) {
  ++state_dependent_writes_;
  const std::string& target = node.target;
  const passes::CrossrefIndex* index = state.crossref;
  const auto title =
      index != nullptr ? index->titles.find(target) : passes::TitleMap::const_iterator{};
  if (index == nullptr || title == index->titles.end()) {
    out += "&lt;/#";
    common::write_escaped_text(out, target);
    out += "&gt;";
    return;
  }
  const bool anchor = state.link_depth == 0;
  if (anchor) {
    out += "<a href=\"#";
    common::write_escaped_attr(out, target);
    out += '"';
    if (options.carriers) out += " data-tovel-xref";
    out += '>';
  }
  if (common::abbr_budget::label_rejected(target)) {
    common::write_escaped_text(out, target);
  } else {
    const std::size_t mark = out.size();
    write_crossref_title(*index, target, title->second);
    if (!common::abbr_budget::try_spend_label(out.size() - mark, target)) {
      out.resize(mark);
      common::write_escaped_text(out, target);
    }
  }
  if (anchor) out += "</a>";
}

void HtmlWriter::write_crossref_title(const passes::CrossrefIndex& index, const std::string& target,
                                      std::string_view plain_title) {
  std::pair<std::string, std::size_t> key(target, state.inline_depth);
  if (const auto kept = crossref_titles_.find(key); kept != crossref_titles_.end()) {
    out += kept->second;
    return;
  }
  const std::size_t mark = out.size();
  const std::uint64_t dependent_before = state_dependent_writes_;
  if (const std::shared_ptr<const ast::InlineList> inlines = index.label(target)) {
    // The title stands inside this anchor (or the enclosing one).
    const std::uint64_t link_depth = state.link_depth;
    if (link_depth == 0) state.link_depth = 1;
    write_inlines(*inlines);
    state.link_depth = link_depth;
  } else {
    common::write_escaped_text(out, plain_title);
  }
  // A title longer than what is left of the budget is refused now and at every later
  // reference (its cost is recorded), so it is not worth keeping.
  const std::size_t length = out.size() - mark;
  if (state_dependent_writes_ == dependent_before && length <= common::abbr_budget::remaining()) {
    crossref_titles_.emplace(std::move(key), out.substr(mark));
  }
}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::Abbreviation& node) {
  ++state_dependent_writes_;
  if (!state.suppress_abbreviation && common::abbr_budget::charge(node.expansion.size())) {
    out += "<abbr title=\"";
    common::write_escaped_attr(out, node.expansion.view());
    out += "\">";
    common::write_escaped_text(out, node.abbr);
    out += "</abbr>";
    return;
  }
  common::write_escaped_text(out, node.abbr);
}

// A footnote reference, or an inline note in place: its number links to the endnote (the
// note's content is written there, not here).
void HtmlWriter::open(const walk::WalkEvent& event, const ast::Footnote& node) {
  skip_children();
  top().left_out = true;
  if (!node.number || !node.ref_id) {
    // Not numbered: collection found no note for it.
    if (node.label) {
      out += "[^";
      common::write_escaped_text(out, *node.label);
      out += ']';
    }
    return;
  }
  const FootnoteRefIds ids = footnote_ref_ids(node, state);
  const std::string number = std::to_string(*node.number);
  const bool label_carrier = options.carriers && node.label;
  if (state.link_depth == 0) {
    out += "<a id=\"";
    common::write_escaped_attr(out, ids.ref_id);
    out += "\" href=\"#";
    common::write_escaped_attr(out, ids.note_id);
    out += "\" role=\"doc-noteref\"";
    if (label_carrier) write_carrier(out, "data-tovel-footnote-label", *node.label);
    out += render_attrs_without_id_and_keys(node.attrs);
    out += "><sup>";
    out += number;
    out += "</sup></a>";
    return;
  }
  out += "<sup id=\"";
  common::write_escaped_attr(out, ids.ref_id);
  out += '"';
  if (options.carriers) {
    if (label_carrier) write_carrier(out, "data-tovel-footnote-label", *node.label);
    out += render_attrs_without_id_and_keys(node.attrs);
  } else {
    out += render_attrs_without_id_for(node.attrs, "sup");
  }
  out += '>';
  out += number;
  out += "</sup>";
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::Footnote& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge,
                           const ast::Footnote& owner) {}

}  // namespace tovel::render::html
