/*
 * Walks the document tree once to collect headings, ignored lines and inline nodes, then checks
 * each kind of reference against tables of what exists and appends a warning for each that fails.
 * `collect` drives the steps and holds their shared state in one local `Records`. The order
 * matters: footnote keys, explicit ids and case targets must be complete before the inline pass
 * looks references up in them. That pass in turn fills the spans, fragment links and referenced
 * labels that the last steps read. `CaseTargets` and `differ_only_in_case` supply the hints that
 * go into the messages.
 */
#include "lint/reference_rules.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>

#include "base/unicode.h"
#include "lint/attribute_walk.h"
#include "lint/reference_steps.h"
#include "model/extension.h"
#include "model/label_key.h"
#include "model/walk.h"
#include "parse/inline/links.h"
#include "passes/crossref.h"
#include "passes/slug.h"
#include "common/plain_flatten.h"

namespace tovel::lint::reference_rules {

namespace {

// The words that name a target in a hint; the return after the switch is reached only by a value
// outside the three enumerators.
std::string_view kind_name(CaseMatch::Kind kind) {
  switch (kind) {
    case CaseMatch::Kind::Id:
      return "id";
    case CaseMatch::Kind::Label:
      return "label";
    case CaseMatch::Kind::Heading:
      return "heading";
  }
  return "id";
}

// Every explicit id of the tree with the kind of node that carries it; the first one wins.
class ExplicitIdKinds final : public AttributeVisitor {
 public:
  void visit(std::string_view type_name, const ast::Attrs& attrs, const ast::OptPos&) override {
    // Nodes without an id are passed over, and a repeated id keeps its earlier kind, so the order
    // in which the trees are walked decides which node a message names.
    if (!attrs.id || kinds_.contains(*attrs.id)) return;
    std::string kind(type_name);
    // The kind is printed in the middle of a sentence, so a type name like "a_b" is stored as "a
    // b".
    std::replace(kind.begin(), kind.end(), '_', ' ');
    kinds_.emplace(*attrs.id, std::move(kind));
  }
  // Null when no visited node carries the id. The pointer leads into the map, so it holds only
  // while this object lives.
  const std::string* kind_of(const std::string& id) const {
    const auto found = kinds_.find(id);
    return found == kinds_.end() ? nullptr : &found->second;
  }

 private:
  std::unordered_map<std::string, std::string> kinds_;
};

struct Records {
  // Line numbers as node positions give them; the footnote definition check receives them as lines
  // to leave alone.
  std::set<std::uint64_t> ignored_lines;
  // Pointers into the document, in walk order, so the document must outlive the records.
  std::vector<const ast::Heading*> headings;
  FootnoteKeys footnote_keys;
  // Byte ranges, already converted from the code point offsets that positions hold.
  std::vector<std::pair<std::size_t, std::size_t>> inline_spans;
  std::vector<FragmentLink> fragment_links;
  // Labels as their definitions write them, not as references do, so that they can be compared
  // with the definitions.
  std::set<std::string> referenced_labels;
};

void ignore(const ast::OptPos& pos, std::set<std::uint64_t>& lines) {
  if (!pos) return;
  for (std::uint64_t line = pos->start_line; line <= pos->end_line; ++line) lines.insert(line);
}

// Step 1: the headings, and the lines of code, raw blocks and comments; step 6 walks the
// inlines of the same walk.
void walk_blocks_and_inlines(const ast::Document& document, Records& records,
                             const std::function<void(const ast::InlineNode&)>& on_inline) {
  walk::TreeWalk walk(document, walk::FootnoteBodies::Included);
  while (const walk::WalkEvent* event = walk.next()) {
    // Nodes are taken when they are entered or met as leaves; other events of the walk are dropped
    // so that a container is not recorded a second time.
    if (event->step != walk::Step::Enter && event->step != walk::Step::Leaf) continue;
    if (const ast::BlockNode* block = event->block()) {
      if (const auto* heading = std::get_if<ast::Heading>(block)) {
        records.headings.push_back(heading);
      } else if (std::holds_alternative<ast::CodeBlock>(*block) ||
                 std::holds_alternative<ast::RawBlock>(*block) ||
                 std::holds_alternative<ast::Comment>(*block)) {
        ignore(ast::block_pos(*block), records.ignored_lines);
      } else if (const auto* figure = std::get_if<ast::Figure>(block)) {
        // A figure around a code block gives up all the lines of its own position, not just those
        // of the block.
        if (std::holds_alternative<ast::CodeBlock>(*figure->target)) {
          ignore(figure->pos, records.ignored_lines);
        }
      }
    } else if (const ast::InlineNode* node = event->inline_node()) {
      on_inline(*node);
    }
  }
}

// Step 2: "duplicate-heading-id".
void duplicate_heading_ids(const Records& records, const Options& options,
                           const LintContext& context, Warnings& warnings) {
  // Holds authored ids only. The first heading with such an id passes, and each later one with the
  // same id fails the insert and is reported.
  std::set<std::string, std::less<>> written;
  for (const ast::Heading* heading : records.headings) {
    const ast::OptAttrs& attrs = heading->attrs;
    // An id alone does not prove that the author wrote it, since generated ids sit in the same
    // field. An id slot in the attribute order is what marks it as written.
    const bool authored = attrs && attrs->id &&
                          std::any_of(attrs->order.begin(), attrs->order.end(),
                                      [](const ast::AttrSlot& slot) { return slot.is_id(); });
    std::optional<std::string> colliding;
    if (authored) {
      if (!written.insert(*attrs->id).second) colliding = *attrs->id;
    } else {
      // Rebuilds the id the heading would get on its own. With the slug "setup" and a stored id
      // "setup-2", the two differ and "setup" is reported as the colliding id. The settings must
      // match those that produced the stored ids, or plain headings would appear to collide.
      std::string slug = passes::slugify_parse(
          common::plain_inlines_typography_at(heading->children, Typography::Glyphs, 0),
          options.heading_id_settings());
      // The generated id differs from the slug when the slug was already taken.
      if (attrs && attrs->id && *attrs->id != slug) colliding = std::move(slug);
    }
    if (colliding) {
      report(heading->pos ? &*heading->pos : nullptr, "duplicate-heading-id",
             "Heading id \"" + *colliding + "\" collides with another heading or an explicit id.",
             context, warnings);
    }
  }
}

}  // namespace

void report(const ast::Pos* pos, std::string_view rule, std::string message,
            const LintContext& context, Warnings& warnings) {
  LintWarning warning{std::move(message), rule, 1, 1, 0, 0};
  if (pos != nullptr) {
    warning.line = pos->start_line;
    warning.column = pos->start_column;
    // Positions count code points while warnings carry byte offsets, so both ends go through the
    // context.
    warning.start = context.to_byte_offset(pos->start_offset);
    warning.end = context.to_byte_offset(pos->end_offset);
  }
  warnings.push_back(std::move(warning));
}

// ---------------------------------------------------------------------------------------------
// Case-only matches.

void CaseTargets::add(Index& index, const std::string& candidate) {
  // Spellings that share a lower-cased form share one list: "foo", "Foo" and "FOO" all land under
  // "foo", kept as "FOO", "Foo", "foo". Inserting at the lower bound keeps the byte order and
  // drops duplicates, so hints do not depend on document order.
  std::vector<std::string>& list = index[unicode::to_lowercase(candidate)];
  const auto at = std::lower_bound(list.begin(), list.end(), candidate);
  if (at == list.end() || *at != candidate) list.insert(at, candidate);
}

void CaseTargets::matches(const Index& index, std::string_view text, CaseMatch::Kind kind,
                          std::vector<CaseMatch>& out) {
  // The text is lowered in the same way as the keys in `add`; the two must stay alike or nothing
  // would be found.
  const auto found = index.find(unicode::to_lowercase(text));
  if (found == index.end()) return;
  for (const std::string& candidate : found->second) {
    // An identical spelling is no case difference and is left out: "foo" against the list "FOO",
    // "foo" yields only "FOO".
    if (candidate != text) out.push_back({kind, candidate});
  }
}

// Fills the three indexes from separate sources: ids from the cross-reference index, heading texts
// from an index built with text lookups on, and labels from a walk that also enters footnote
// bodies.
CaseTargets::CaseTargets(const ast::Document& document, HeadingIdSettings heading_ids) {
  const passes::CrossrefIndex ids = passes::crossref_index_for_document(document, heading_ids);
  for (const auto& [id, title] : ids.titles) add(ids_, id);
  const passes::CrossrefIndex headings =
      passes::heading_index(document.children, document.footnotes, heading_ids,
                            {.text_lookups = true, .title_inlines = true});
  for (const std::string& text : headings.heading_texts()) add(headings_, text);
  walk::TreeWalk walk(document, walk::FootnoteBodies::Included);
  while (const walk::WalkEvent* event = walk.next()) {
    if (event->step != walk::Step::Leaf) continue;
    if (const auto* definition = event->block_as<ast::LinkReferenceDefinition>()) {
      // Labels are stored as keys, so every lookup in this index must pass its text through
      // `label_key` first.
      add(labels_, label_key(definition->label));
    }
  }
}

std::vector<CaseMatch> CaseTargets::reference(const ast::Link& link) const {
  std::vector<CaseMatch> out;
  if (!link.rare->ref) return out;
  const std::string& label = *link.rare->ref;
  // Labels are searched before headings, which also fixes their order in the hint.
  matches(labels_, label_key(label), CaseMatch::Kind::Label, out);
  // Only a collapsed reference can reach a heading by its text, so other forms get label hints
  // alone.
  if (parse::is_collapsed_reference(link)) {
    matches(headings_, passes::normalize_heading_label(label), CaseMatch::Kind::Heading, out);
  }
  return out;
}

std::vector<CaseMatch> CaseTargets::image_reference(std::string_view label) const {
  std::vector<CaseMatch> out;
  matches(labels_, label_key(label), CaseMatch::Kind::Label, out);
  return out;
}

std::vector<CaseMatch> CaseTargets::crossref(std::string_view target) const {
  std::vector<CaseMatch> out;
  // The target is looked up as written, since ids are not turned into label keys.
  matches(ids_, target, CaseMatch::Kind::Id, out);
  return out;
}

// The list must not be empty, because its first element is read without a check; `collect` asks
// for a hint only after testing for that.
std::string differ_only_in_case(const std::vector<CaseMatch>& matches) {
  const auto quoted = [](const CaseMatch& match) { return "\"" + match.text + "\""; };
  if (matches.size() == 1) {
    return "the " + std::string(kind_name(matches[0].kind)) + " " + quoted(matches[0]) +
           " differs only in case";
  }
  // Matches of one kind share a plural noun, as in 'the labels "FOO" and "Foo" differ only in
  // case'. Mixed kinds are named one by one, as in 'the label "Foo" and the heading "FOO" differ
  // only in case'.
  const bool one_kind = std::all_of(matches.begin(), matches.end(), [&](const CaseMatch& match) {
    return match.kind == matches[0].kind;
  });
  std::string out;
  if (one_kind) {
    out = "the " + std::string(kind_name(matches[0].kind)) + "s ";
    for (std::size_t i = 0; i < matches.size(); ++i) {
      if (i > 0) out += " and ";
      out += quoted(matches[i]);
    }
  } else {
    for (std::size_t i = 0; i < matches.size(); ++i) {
      if (i > 0) out += " and ";
      out += "the " + std::string(kind_name(matches[i].kind)) + " " + quoted(matches[i]);
    }
  }
  return out + " differ only in case";
}

std::optional<std::string> percent_decode(std::string_view text) {
  // The value of one hexadecimal digit in either case, or -1 for any other character.
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: in "a%41" the "%" is at 1 and 1 + 2 is below the size
    // 4, while "a%4" stops here with no result.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex(text[i + 1]);
    const int low = hex(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%41" gives 4 * 16 + 1 = 65, the letter "A". The index then moves by two, and the loop's own
    // step passes the third character.
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // Tested on the whole result, because one character may be spread over several escapes: "%C3%A9"
  // is valid only once both bytes are there, and "%C3" alone gives none.
  if (!unicode::is_well_formed_utf8(out)) return std::nullopt;
  return out;
}

// ---------------------------------------------------------------------------------------------
// The family.

void collect(std::string_view source, const ast::Document& document, const Options& options,
             const LintContext& context, const HtmlRender& render, Warnings& warnings) {
  Records records;
  // Step 6 needs steps 2 to 5 first; the walk keeps the inlines it meets for it.
  std::vector<const ast::InlineNode*> inlines;
  // The stored addresses point into the document, which stays unchanged during the call.
  walk_blocks_and_inlines(document, records,
                          [&](const ast::InlineNode& node) { inlines.push_back(&node); });
  duplicate_heading_ids(records, options, context, warnings);

  // Step 3: footnote keys; of two labels with one key, the later in byte order stays.
  for (const auto& [label, blocks] : document.footnotes)
    records.footnote_keys[label_key(label)] = label;

  // Step 4: node ids by kind.
  ExplicitIdKinds ids;
  // The body goes before the footnotes, so an id used in both is described by the node in the
  // body.
  walk_blocks(document.children, ids);
  for (const auto& [label, blocks] : document.footnotes) walk_blocks(blocks, ids);

  // Step 5.
  const CaseTargets targets(document, options.heading_id_settings());

  // Step 6: the inline pass.
  for (const ast::InlineNode* node : inlines) {
    const ast::Pos* pos = node->pos();
    // Each inline node with a position adds its range, whatever its type, before the checks by
    // type begin.
    if (pos != nullptr) {
      records.inline_spans.emplace_back(context.to_byte_offset(pos->start_offset),
                                        context.to_byte_offset(pos->end_offset));
    }
    if (const auto* link = std::get_if<ast::Link>(node)) {
      // A reference label together with an empty destination is how an unresolved link shows
      // itself.
      if (link->rare->ref && link->href.empty()) {
        const std::vector<CaseMatch> matches = targets.reference(*link);
        const std::string raw = link->rare->raw_ref ? *link->rare->raw_ref : std::string();
        report(pos, "unresolved-reference-link",
               matches.empty()
                   ? std::string("Reference link has no matching definition or heading.")
                   : "Reference link " + raw + " matches no definition or heading; " +
                         differ_only_in_case(matches) +
                         ", and reference labels are case-sensitive, so it renders as literal "
                         "text.",
               context, warnings);
      } else if (link->href.starts_with('#') && !link->rare->heading_reference) {
        // Gathered here and compared later, since the check needs the rendered page. Links marked
        // as heading references are left out.
        records.fragment_links.push_back({link->href, pos});
      }
    } else if (const auto* image = std::get_if<ast::Image>(node)) {
      if (image->rare->ref && image->src.empty()) {
        const std::vector<CaseMatch> matches = targets.image_reference(*image->rare->ref);
        const std::string raw = image->rare->raw_ref ? *image->rare->raw_ref : std::string();
        report(pos, "unresolved-reference-link",
               matches.empty()
                   ? "Reference image " + raw +
                         " has no matching link definition; it renders as literal text."
                   : "Reference image " + raw + " matches no link definition; " +
                         differ_only_in_case(matches) +
                         ", and reference labels are case-sensitive, so it renders as literal "
                         "text.",
               context, warnings);
      }
    } else if (const auto* crossref = std::get_if<ast::CrossRef>(node)) {
      // A destination is already set, so the cross-reference was resolved.
      if (crossref->href) continue;
      const std::string& target = crossref->target;
      const std::vector<CaseMatch> matches = targets.crossref(target);
      std::string message;
      // An exact id on some other node explains the failure better than a near miss in case, so it
      // is tried before the hint.
      if (const std::string* kind = ids.kind_of(target)) {
        message = "Cross-reference </#" + target + "> names the id \"" + target +
                  "\", which is on a " + *kind +
                  "; a cross-reference reaches only headings and numbered captions, so it "
                  "renders as the literal text \"</#" +
                  target + ">\". Link to it with [text](#" + target + ").";
      } else if (!matches.empty()) {
        message = "Cross-reference </#" + target + "> matches no id; " +
                  differ_only_in_case(matches) +
                  ", and cross-references are case-sensitive, so it renders as the literal "
                  "text \"</#" +
                  target + ">\".";
      } else {
        message = "Cross-reference </#" + target + "> has no matching heading id.";
      }
      report(pos, "broken-crossref", std::move(message), context, warnings);
    } else if (const auto* footnote = std::get_if<ast::Footnote>(node)) {
      // An inline footnote carries its own text and has no definition to look for.
      if (!footnote->label || footnote->inline_) continue;
      const auto found = records.footnote_keys.find(label_key(*footnote->label));
      if (found != records.footnote_keys.end()) {
        // Records the label the key leads to, which may be spelled differently from the reference,
        // so that the right definition counts as used.
        records.referenced_labels.insert(found->second);
      } else {
        report(pos, "unresolved-footnote",
               "Footnote reference [^" + *footnote->label + "] has no matching definition.",
               context, warnings);
      }
    }
  }

  // Step 7: fragment links, only when some exist and no extension can add ids unseen.
  if (!records.fragment_links.empty() && checks_fragment_links(options)) {
    // Only the settings that shape heading ids and the extensions are carried over; the rest keep
    // their defaults. Ids on this page must come out as they would for the caller, or sound links
    // would be reported.
    Options page;
    page.lowercase_heading_ids = options.lowercase_heading_ids;
    page.heading_id_mode = options.heading_id_mode;
    page.extensions = options.extensions;
    const RenderedAnchors anchors = rendered_anchors(render(source, page));
    // The comparison is told about this extension because its ids arise during rendering.
    const bool citations = std::any_of(options.extensions.begin(), options.extensions.end(),
                                       [](const extension::TovelExtension* extension) {
                                         return extension->name() == "citations";
                                       });
    compare_fragment_links(records.fragment_links, anchors, citations, context, warnings);
  }

  // Steps 8 and 9.
  check_footnote_definitions(source, document, records.ignored_lines, records.footnote_keys,
                             records.inline_spans, records.referenced_labels, context, warnings);
}

}  // namespace tovel::lint::reference_rules
