// Block elements in block position: `Importer::block` dispatches on the element's local name
// to one rule per kind of element. Lists, definition lists and line blocks (lists.cc),
// containers (containers.cc), figures (figures.cc), code (code_blocks.cc) and display math
// (math.cc) have mappings of their own, and so do tables (tables.cc).
#include "import/html/block_mapping.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "base/chars.h"
#include "base/panic.h"
#include "import/html/attributes.h"
#include "import/html/carriers.h"
#include "import/html/document_passes.h"
#include "import/html/run_passes.h"
#include "parse/driver.h"

namespace tovel::html_import {
namespace {

// These names count as block elements for is_unmapped_element(), yet not each has a rule of its
// own: "nav", "main", "aside", "header", "footer", "section" and "article" fall to
// BlockRule::Default in block_rule_for(). The size is spelled out, so a new name needs the count
// raised too; a count set too high would compile and leave empty entries that match an empty name.
constexpr std::array<std::string_view, 28> kBlockTags = {
    "p",      "h1",     "h2",      "h3",      "h4",      "h5",         "h6",
    "ul",     "ol",     "dl",      "hr",      "pre",     "div",        "nav",
    "html",   "head",   "body",    "main",    "table",   "aside",      "header",
    "footer", "figure", "details", "section", "article", "blockquote", "tovel-footnote-placement"};

// The names the inline mapping maps; every other element outside roundtrip mode is unmapped.
constexpr std::array<std::string_view, 30> kInlineMapped = {
    "a",    "b",    "i",    "q",    "s",     "u",      "em",     "br",     "var",      "kbd",
    "dfn",  "ins",  "del",  "sub",  "sup",   "img",    "abbr",   "time",   "samp",     "cite",
    "math", "span", "mark", "code", "style", "script", "strong", "strike", "template", "noscript"};

template <std::size_t N>
bool among_names(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Copies the child pointers, not the nodes. The list is not filtered by kind, so text children are
// in it as well, and the index of a child is its place among all children.
std::vector<Node*> element_children(const Node* element) {
  return std::vector<Node*>(element->children().begin(), element->children().end());
}

// Every kind of element `block` can be asked to map, by the rule that maps it.
enum class BlockRule : std::uint8_t {
  Paragraph,
  Heading,
  ThematicBreak,
  BlockQuote,
  Div,
  List,
  DefinitionList,
  Code,
  Figure,
  Details,
  Document,  // "html", "head", "body": only their content
  FootnotePlacement,
  Table,
  // Names with no rule of their own; default_rules() decides by class and by roundtrip mode.
  Default,
};

// The comparison is exact, so "P" would get Default. "template" is not known here: block() must
// test for the abbreviation carrier before it asks for a rule.
BlockRule block_rule_for(std::string_view name) {
  if (name == "p") return BlockRule::Paragraph;
  if (is_heading_tag(name)) return BlockRule::Heading;
  if (name == "hr") return BlockRule::ThematicBreak;
  if (name == "blockquote") return BlockRule::BlockQuote;
  if (name == "div") return BlockRule::Div;
  if (name == "ul" || name == "ol") return BlockRule::List;
  if (name == "dl") return BlockRule::DefinitionList;
  if (name == "pre") return BlockRule::Code;
  if (name == "figure") return BlockRule::Figure;
  if (name == "details") return BlockRule::Details;
  if (name == "html" || name == "head" || name == "body") return BlockRule::Document;
  if (name == "tovel-footnote-placement") return BlockRule::FootnotePlacement;
  if (name == "table") return BlockRule::Table;
  return BlockRule::Default;
}

// The state of one `block` call: the element, where it stands, and its attributes read once.
struct BlockCall {
  Node* element;
  std::string_view name;
  // Refers to the caller's string, which must outlive the call.
  const std::string& path;
  std::size_t depth;
  // Most rules move this into the node they build, so whatever a rule still needs from the
  // attributes has to be read before that move.
  ast::OptAttrs attributes;
  // Taken before the element is charged or its attributes are read, so it marks the state the
  // importer had before this element.
  Importer::ListMarks since;
};

}  // namespace

bool is_block_tag_name(std::string_view name) { return among_names(kBlockTags, name); }

bool is_layout_only(const ast::InlineList& run) {
  // An empty run is not white space: heading() reports the two cases with different messages, and
  // paragraph() may drop an empty run without a report.
  if (run.empty()) return false;
  for (const ast::InlineNode& node : run) {
    const auto* text = std::get_if<ast::Text>(&node);
    // Any node other than text, such as an image, counts as content, even when the rest of the run
    // is blank.
    if (text == nullptr || text->value.empty() || !is_layout_space_only(text->value)) return false;
  }
  return true;
}

bool dom_text_is_layout_only(const Node* node) {
  return node->kind() == html5::NodeKind::text && is_layout_space_only(node->data());
}

// Splits the style at each ";" and keeps the value of the last "display" seen. For "display: none;
// color: red; display: block" the value ends as "block", so the element is not hidden.
bool hidden_by_style(const Node* node) {
  if (!node->is_element()) return false;
  std::optional<std::string_view> style;
  for (const html5::Attribute& item : node->as_element()->attributes()) {
    // The name is matched without regard to ASCII case, and the first match ends the search, so a
    // later attribute of the same local name is not read.
    if (parse::ascii_lowered_equals(item.local_name, "style")) {
      style = item.value;
      break;
    }
  }
  if (!style) return false;
  std::optional<std::string> display;
  std::string_view rest = *style;
  while (true) {
    std::size_t end = rest.find(';');
    // Without a further ";" the end is npos, and substr then takes the whole rest as the last
    // declaration.
    std::string_view part = rest.substr(0, end);
    std::size_t colon = part.find(':');
    if (colon != std::string_view::npos &&
        parse::ascii_lowered_equals(parse::trim_unicode_white_space(part.substr(0, colon)),
                                    "display")) {
      std::string value(parse::trim_unicode_white_space(part.substr(colon + 1)));
      for (char& c : value) c = parse::ascii_lowered(c);
      // A priority marker ("! important") does not change what is shown.
      if (value.ends_with("important")) {
        // Nine is the length of "important". From "none !important" this leaves "none !"; the
        // loops below then strip the mark and the space, and the value becomes "none". A value
        // that ends in the word without a "!" before it is kept as it stands.
        std::string_view before(value.data(), value.size() - 9);
        while (!before.empty() && is_layout_space(before.back())) before.remove_suffix(1);
        if (before.ends_with('!')) {
          while (!before.empty() && (before.back() == '!' || is_layout_space(before.back()))) {
            before.remove_suffix(1);
          }
          value = std::string(parse::trim_unicode_white_space(before));
        }
      }
      display = std::move(value);
    }
    if (end == std::string_view::npos) break;
    // The end is a valid index here, so end + 1 is at most the size. After a trailing ";" the rest
    // is empty, and the next pass finds no colon and leaves the loop.
    rest.remove_prefix(end + 1);
  }
  // An optional without a value equals no string, so a style without "display" gives false.
  return display == "none";
}

bool Importer::is_block_tag(std::string_view name) const { return is_block_tag_name(name); }

// These names are in neither name table, so is_unmapped_element() has to ask for them separately
// or it would count them as unmapped.
bool Importer::is_media_fallback_tag(std::string_view name) const {
  return name == "video" || name == "audio" || name == "object" || name == "canvas" ||
         name == "picture";
}

bool Importer::is_active_tag(const Node* node) const {
  std::string_view name = local_name(node);
  return node->is_element() &&
         (name == "style" || name == "script" || name == "template" || name == "noscript");
}

// In roundtrip mode no element is unmapped, and neither is a recorded footnote reference, whatever
// its name. Outside that mode "nav" and "video" give false through the block and media tests,
// "span" through the inline table, and a name such as "font" gives true.
bool Importer::is_unmapped_element(const Node* node) const {
  if (roundtrip() || footnote_references.contains(node) || !node->is_element()) return false;
  std::string_view name = local_name(node);
  if (is_block_tag(name) || is_media_fallback_tag(name)) return false;
  return !among_names(kInlineMapped, name);
}

namespace {

// The rules, as members of one call so that they share the element's state.
struct BlockRules {
  Importer& importer;
  // Not const, because the rules move the attributes out of it; a call serves one rule only.
  BlockCall& call;

  ImportResult<ast::BlockList> child_blocks() {
    // The children stand one level below the element: `blocks_at` takes the parent's depth.
    return importer.blocks_at(element_children(call.element), call.path, call.depth);
  }

  // Unlike child_blocks(), this passes the children's own depth, hence the added one.
  ImportResult<ast::InlineList> child_inlines() {
    return importer.inlines_at(element_children(call.element), {}, call.path, call.depth + 1);
  }

  // The message is a format string with one replacement field for the element name. As a runtime
  // format it is not checked when compiled, so a wrong field would only fail when the report is
  // made.
  void report_dropped(std::string_view message) {
    importer.diag(HtmlImportDiagnosticCode::ElementDropped,
                  fmt::format(fmt::runtime(message), call.name), MigrationSeverity::kWarning,
                  call.path, call.element);
  }

  // Gives one paragraph or an empty list. A lone image also leaves a record in the importer, which
  // the paragraph's position refers to.
  ImportResult<ast::BlockList> paragraph() {
    auto run = child_inlines();
    if (!run) return std::unexpected(run.error());
    // Tested before the trim, since a trimmed run no longer shows whether it held white space or
    // nothing.
    if (is_layout_only(*run)) {
      report_dropped("Dropped whitespace-only <{}> holding no content character");
      return ast::BlockList();
    }
    ast::InlineList trimmed = trim_formatting_edges(std::move(*run), true, true);
    if (trimmed.empty()) {
      // A paragraph with neither content nor attributes loses nothing, so it goes without a
      // report.
      if (call.attributes) report_dropped("Dropped <{}> holding no content");
      return ast::BlockList();
    }
    ast::Paragraph paragraph;
    paragraph.starts_unindented = true;
    // Points into the trimmed list, so it may be used only until that list is moved into the
    // paragraph below.
    const ast::Image* lone =
        trimmed.size() == 1 ? std::get_if<ast::Image>(&trimmed.front()) : nullptr;
    if (lone != nullptr) {
      // The writer spells a paragraph of one image as a block image; the record lets the end
      // of the walk report that, if the paragraph is still in the document then.
      LoneImageParagraph record;
      record.path = call.path;
      record.node = call.element;
      record.carried_attributes = call.attributes.has_value();
      // Collects what both the paragraph and its image set. If both have an id and a key "width",
      // the record lists "id" and "width"; classes are not compared.
      if (call.attributes && lone->attrs) {
        if (call.attributes->id && lone->attrs->id) record.overwritten.emplace_back("id");
        for (const auto& [key, value] : call.attributes->key_values) {
          if (lone->attrs->key_values.contains(key)) record.overwritten.push_back(key);
        }
        // The id was put in first, so the sort moves it to its place among the keys: "id",
        // "class-x", "width" becomes "class-x", "id", "width".
        std::sort(record.overwritten.begin(), record.overwritten.end());
      }
      importer.lone_image_paragraphs.push_back(std::move(record));
      // The record is pushed first, so the size is its number counted from one: the first record
      // gives mark 1. Removing or reordering records would make the marks name the wrong ones.
      paragraph.pos = mark_position(importer.lone_image_paragraphs.size());
    }
    paragraph.children = std::move(trimmed);
    paragraph.attrs = std::move(call.attributes);
    ast::BlockList out;
    out.push_back(std::move(paragraph));
    return out;
  }

  ImportResult<ast::BlockList> heading() {
    // The count is raised only while the content is mapped, so that nested mappings can see they
    // are inside a heading. It is lowered before the error test below, which keeps it balanced
    // when the content fails.
    ++importer.open_headings;
    auto run = child_inlines();
    --importer.open_headings;
    if (!run) return std::unexpected(run.error());
    // Unlike a paragraph, a heading without content is reported even when it has no attributes.
    if (run->empty()) {
      report_dropped("Dropped <{}> holding no content");
      return ast::BlockList();
    }
    if (is_layout_only(*run)) {
      report_dropped("Dropped whitespace-only <{}> holding no content character");
      return ast::BlockList();
    }
    // A heading is one line whose edges the reader trims: white space kept at its edges would
    // not read back, and the writer refuses such a heading. Trim as a paragraph is trimmed.
    ast::InlineList trimmed = trim_formatting_edges(std::move(*run), true, true);
    if (trimmed.empty()) {
      report_dropped("Dropped <{}> holding no content");
      return ast::BlockList();
    }
    ast::OptAttrs attributes = std::move(call.attributes);
    if (attributes && attributes->id) {
      if (reads_generated_section(call.element)) {
        // The parser generates the same id again from the heading's text.
        attributes->id.reset();
        // The order must not keep a slot for an id that is no longer there.
        std::erase_if(attributes->order, [](const ast::AttrSlot& slot) { return slot.is_id(); });
      } else if (importer.for_source || reads_explicit_id(call.element)) {
        attributes->order = slot_order_from_element(call.element, *attributes);
      }
    }
    // The id may have been the only attribute; an empty set is then turned into no attributes at
    // all.
    if (attributes && attributes->empty()) attributes = ast::OptAttrs();
    ast::Heading heading;
    // Relies on is_heading_tag() having chosen this rule, so the second character is the level
    // digit: "h3" gives 3.
    heading.level = static_cast<std::uint8_t>(call.name[1] - '0');
    heading.children = std::move(trimmed);
    heading.attrs = std::move(attributes);
    ast::BlockList out;
    out.push_back(std::move(heading));
    return out;
  }

  ImportResult<ast::BlockList> thematic_break() {
    ast::ThematicBreak rule;
    rule.marker = reads_break_char(call.element);
    rule.attrs = std::move(call.attributes);
    ast::BlockList out;
    out.push_back(std::move(rule));
    return out;
  }

  // A quote without content still gives a BlockQuote, with no children, where an empty paragraph
  // would be dropped.
  ImportResult<ast::BlockList> block_quote() {
    auto blocks = child_blocks();
    if (!blocks) return blocks;
    ast::BlockQuote quote;
    quote.children = std::move(*blocks);
    quote.attrs = std::move(call.attributes);
    ast::BlockList out;
    out.push_back(std::move(quote));
    return out;
  }

  // The readings are tried in a fixed order: line block carrier, formula, container named by
  // class, then plain division. The "data-tovel-div" carrier skips the formula and the container,
  // so a division whose first class looks like a container kind stays a Div.
  ImportResult<ast::BlockList> div() {
    if (carrier(call.element, "data-tovel-line-block")) {
      return importer.carried_line_block(call.element, call.path, call.depth,
                                         std::move(call.attributes));
    }
    // The div carrier keeps the division as one, whatever else it could be read as.
    bool carried = carrier(call.element, "data-tovel-div").has_value();
    if (!carried) {
      if (auto formula = importer.tovel_math(call.element, call.attributes)) {
        // A formula returns before blocks_at() is reached, so the nodes below the div are charged
        // here in one step, starting one level down; block() has already charged the div itself.
        if (auto charged = importer.charge_subtree(call.element, call.depth + 1); !charged) {
          return std::unexpected(charged.error());
        }
        ast::Paragraph paragraph;
        paragraph.children.push_back(std::move(*formula));
        paragraph.starts_unindented = true;
        ast::BlockList out;
        out.push_back(std::move(paragraph));
        return out;
      }
      if (auto kind = container_from("div", call.attributes)) {
        return importer.container(call.element, call.path, call.depth, *kind,
                                  without_structural_class(std::move(call.attributes), *kind));
      }
    }
    Importer::ContainerParts parts;
    // One shared copy of the element's path serves the paths of all its children.
    auto parent = std::make_shared<const std::string>(call.path);
    std::size_t index = 0;
    for (Node* child : call.element->children()) {
      parts.children.push_back(child);
      // Children and paths run in parallel and must keep equal length. The index is fixed before
      // container_label() runs, so a path names the child's place in the div even if the label has
      // been taken out from before it.
      parts.paths.emplace_back(parent, child, index++);
    }
    auto labelled = importer.container_label(std::move(parts), call.depth);
    if (!labelled) return std::unexpected(labelled.error());
    auto blocks = importer.blocks_at(labelled->children, labelled->paths, call.path, call.depth);
    if (!blocks) return blocks;
    // A div with no attributes, carrier or label adds nothing, so its blocks take its place: a
    // bare div around two paragraphs gives just the two paragraphs.
    if (!call.attributes && !carried && !labelled->label) return blocks;  // unwrapped silently
    ast::Div div;
    div.children = std::move(*blocks);
    if (labelled->label) div.label = std::move(*labelled->label);
    div.attrs = std::move(call.attributes);
    ast::BlockList out;
    out.push_back(std::move(div));
    return out;
  }

  ImportResult<ast::BlockList> details() {
    auto admonition =
        importer.details(call.element, call.path, call.depth, std::move(call.attributes));
    if (!admonition) return std::unexpected(admonition.error());
    ast::BlockList out;
    out.push_back(std::move(*admonition));
    return out;
  }

  // Only the place of the element counts: its children are not mapped and its attributes are not
  // carried over.
  ImportResult<ast::BlockList> footnote_placement() {
    ast::Directive placement;
    placement.kind = "footnotes";
    ast::BlockList out;
    out.push_back(std::move(placement));
    return out;
  }

  ImportResult<ast::BlockList> table() {
    auto built = importer.table(call.element, call.path, call.depth, std::move(call.attributes));
    if (!built) return std::unexpected(built.error());
    ast::BlockList out;
    // Source has no spelling for a table without rows; its losses were reported.
    const auto* table = std::get_if<ast::Table>(&*built);
    // The table mapping may also return another kind of block; the pointer is then null and the
    // block is kept.
    if (importer.for_source && table != nullptr && table->rows.empty()) return out;
    out.push_back(std::move(*built));
    return out;
  }

  // Puts the element's blocks in its place. Without a report the element counts as unwrapped; with
  // one, the result of the report picks the reason given for the lost attributes.
  ImportResult<ast::BlockList> unwrap(bool report_element) {
    bool unwrapped = true;
    if (report_element) {
      unwrapped = importer.report_unsupported_element(call.element, call.name, call.path);
    }
    auto blocks = child_blocks();
    if (!blocks) return blocks;
    // Must come before the attributes are moved into the report below, and after the children are
    // mapped, because it works on both.
    restore_hoisted_section_id(importer, call.element, call.name, call.attributes, *blocks,
                               call.path);
    importer.report_unplaceable_attrs(call.element, std::move(call.attributes), call.name,
                                      unwrapped ? kReasonUnwrapped : kReasonDropped, call.path);
    return blocks;
  }

  ImportResult<ast::BlockList> section() {
    // The endnotes section the HTML writer makes is its own structure: its content is kept
    // without calling the section unsupported.
    return unwrap(attribute(call.element, "role") != "doc-endnotes");
  }

  // The element is not mapped any further: its HTML becomes the content of one raw block, and the
  // position of that block carries the importer's mark for the piece.
  ImportResult<ast::BlockList> keep_raw() {
    importer.keep_raw(call.element, call.path, call.name, call.since);
    ast::RawBlock raw;
    raw.format = "html";
    raw.content = importer.html(call.element);
    raw.pos = importer.mark_raw_piece(call.element, call.path, call.name,
                                      RawPiece::Source::KeptElement);
    ast::BlockList out;
    out.push_back(std::move(raw));
    return out;
  }

  ImportResult<ast::BlockList> default_rules() {
    std::string_view name = call.name;
    // "div" has its own rule, so only an "aside" can name a kind here. One with the classes
    // "admonition" and "note" becomes a container of kind "note", and both names are taken through
    // without_structural_class().
    if (auto kind = container_from(name, call.attributes)) {
      ast::OptAttrs attributes = without_structural_class(std::move(call.attributes), "admonition");
      attributes = without_structural_class(std::move(attributes), *kind);
      return importer.container(call.element, call.path, call.depth, *kind, std::move(attributes));
    }
    // In roundtrip mode a name not listed here is kept raw, while outside it the element is
    // unwrapped. "article" takes the section() path only in roundtrip mode, so only there can its
    // role spare it the report.
    if (importer.roundtrip()) {
      if (name == "nav" || name == "main" || name == "aside" || name == "header" ||
          name == "footer") {
        return unwrap(true);
      }
      if (name == "article" || name == "section") return section();
      // "address", "fieldset", "form" and "hgroup": kept whole.
      return keep_raw();
    }
    if (name == "section") return section();
    return unwrap(true);
  }

  // Parses the text of a template carrier and adds its definitions to the importer's document
  // blocks. The result is an empty list in either case, so nothing stands where the template
  // stood. One block of another kind, such as a paragraph, rejects the whole carrier and no
  // definition is taken.
  ImportResult<ast::BlockList> abbreviations() {
    if (auto charged = importer.charge_subtree(call.element, call.depth); !charged) {
      return std::unexpected(charged.error());
    }
    // Only a contents fragment of nothing but text is a carrier text.
    std::string source;
    if (const Node* contents = call.element->as_element()->template_contents()) {
      bool all_text = true;
      for (const Node* child : contents->children()) {
        if (child->kind() != html5::NodeKind::text) all_text = false;
      }
      if (all_text) source = text(contents);
    }
    ast::Document parsed = parse::parse(source);
    // all_of is true for an empty list, so the separate test for children is what rejects a
    // carrier that defines nothing.
    bool valid = !parsed.frontmatter && parsed.frontmatter_values.empty() &&
                 parsed.footnotes.empty() && !parsed.children.empty() &&
                 std::all_of(parsed.children.begin(), parsed.children.end(),
                             [](const ast::BlockNode& block) {
                               return std::holds_alternative<ast::AbbreviationDef>(block);
                             });
    if (valid) {
      for (ast::BlockNode& block : parsed.children) {
        auto& definition = std::get<ast::AbbreviationDef>(block);
        // The position counts within the carrier's own text and would mean nothing in the
        // document.
        definition.pos.reset();
        importer.document_blocks.push_back(std::move(definition));
      }
    } else {
      importer.diag(HtmlImportDiagnosticCode::AttributeDropped,
                    "Dropped invalid abbreviation carrier", MigrationSeverity::kWarning, call.path,
                    call.element);
    }
    return ast::BlockList();
  }
};

}  // namespace

// Takes the list marks, charges the element, reads its attributes once and then hands over to one
// rule. An error from the charge ends the call before any attribute is read.
ImportResult<ast::BlockList> Importer::block(Node* element, const std::string& path,
                                             std::size_t depth) {
  if (!element->is_element()) panic("the block mapping was given a node that is not an element");
  BlockCall call{element, local_name(element), path, depth, {}, list_marks()};
  if (auto charged = charge(depth); !charged) return std::unexpected(charged.error());
  call.attributes = attrs(element, path);
  BlockRules rules{*this, call};
  // Must come before the switch, which knows no "template"; one without the carrier goes on to the
  // default rules.
  if (call.name == "template" && carrier(element, "data-tovel-abbreviations")) {
    return rules.abbreviations();
  }
  switch (block_rule_for(call.name)) {
    case BlockRule::Paragraph:
      return rules.paragraph();
    case BlockRule::Heading:
      return rules.heading();
    case BlockRule::ThematicBreak:
      return rules.thematic_break();
    case BlockRule::BlockQuote: {
      // A quote marks each of its lines, so a description around it no longer decides how a
      // verbatim line inside may start.
      const std::size_t descriptions = std::exchange(open_descriptions, 0);
      auto quote = rules.block_quote();
      // Reached also when the quote failed, since the error travels in the result, so the outer
      // count is put back either way.
      open_descriptions = descriptions;
      return quote;
    }
    case BlockRule::Div:
      return rules.div();
    case BlockRule::List:
      return list(element, path, depth, std::move(call.attributes));
    case BlockRule::DefinitionList:
      return definition_list(element, path, depth, std::move(call.attributes), call.since);
    case BlockRule::Code:
      return code_block(element, path, depth, std::move(call.attributes));
    case BlockRule::Figure:
      return figure(element, path, depth, std::move(call.attributes), call.since);
    case BlockRule::Details:
      return rules.details();
    case BlockRule::Document:
      // Their attributes describe the page, not the content.
      return rules.child_blocks();
    case BlockRule::FootnotePlacement:
      return rules.footnote_placement();
    case BlockRule::Table:
      return rules.table();
    case BlockRule::Default:
      return rules.default_rules();
  }
  // Each case above returns, so no BlockRule value leads here. Without a default label the
  // compiler can warn when a new rule has no case.
  return ast::BlockList();
}

}  // namespace tovel::html_import
