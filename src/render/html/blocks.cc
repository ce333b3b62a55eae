// Block kinds, list items and definition lists.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "base/unicode.h"
#include "common/escape.h"
#include "render/html/attrs.h"
#include "render/html/writer.h"
#include "common/plain_flatten.h"
#include "common/render_depth.h"
#include "common/render_loss.h"

namespace tovel::render::html {

namespace {

constexpr const char* kBlockSourceLineKey = "data-source-line";

// Definitions of abbreviations, links and citations and comments write nothing and take no
// place among their siblings in a list of blocks.
bool takes_no_block_place(const ast::BlockNode& block) {
  return std::holds_alternative<ast::AbbreviationDef>(block) ||
         std::holds_alternative<ast::LinkReferenceDefinition>(block) ||
         std::holds_alternative<ast::CitationDefinition>(block) ||
         std::holds_alternative<ast::Comment>(block);
}

// A paragraph whose attributes hold an id, a class or a key other than the source line keeps
// its "<p>" in a tight list; a source line alone does not make a wrapper worth writing.
bool paragraph_keeps_wrapper(const ast::OptAttrs& attrs) {
  if (!attrs) return false;
  if (attrs->id || !attrs->classes.empty()) return true;
  return std::any_of(attrs->key_values.begin(), attrs->key_values.end(),
                     [](const auto& entry) { return entry.first != kBlockSourceLineKey; });
}

// A key named "title" in any ASCII case.
bool is_title_key(std::string_view key) {
  constexpr std::string_view kTitle = "title";
  return key.size() == kTitle.size() &&
         std::equal(key.begin(), key.end(), kTitle.begin(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; });
}

bool order_names_id(const ast::Attrs& attrs) {
  return std::any_of(attrs.order.begin(), attrs.order.end(),
                     [](const ast::AttrSlot& slot) { return slot.is_id(); });
}

std::string char_as_utf8(char32_t c) {
  std::string text;
  unicode::append_utf8(text, c);
  return text;
}

// The words of the item's first paragraph joined by single spaces: the accessible name of a
// task item's box.
std::string task_box_label(const ast::ListItem& item, Typography typography) {
  std::string label;
  if (item.children.empty()) return label;
  const auto* paragraph = std::get_if<ast::Paragraph>(&item.children.front());
  if (paragraph == nullptr) return label;
  const std::string text = common::plain_inlines_typography_at(paragraph->children, typography, 0);
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
  };
  for (std::size_t at = 0; at < text.size();) {
    while (at < text.size() && is_space(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !is_space(text[at])) ++at;
    if (at > start) {
      if (!label.empty()) label += ' ';
      label.append(text, start, at - start);
    }
  }
  return label;
}

std::string_view ordered_list_type_letter(ast::OrderedListType type) {
  switch (type) {
    case ast::OrderedListType::LowerAlpha:
      return "a";
    case ast::OrderedListType::UpperAlpha:
      return "A";
    case ast::OrderedListType::LowerRoman:
      return "i";
    case ast::OrderedListType::UpperRoman:
      return "I";
  }
  return "a";
}

// The one paragraph of a definition, when definitions of abbreviations and links and comments
// aside it holds nothing else.
const ast::Paragraph* sole_definition_paragraph(const ast::BlockList& children) {
  const ast::Paragraph* sole = nullptr;
  for (const ast::BlockNode& child : children) {
    if (std::holds_alternative<ast::AbbreviationDef>(child) ||
        std::holds_alternative<ast::LinkReferenceDefinition>(child) ||
        std::holds_alternative<ast::Comment>(child)) {
      continue;
    }
    const auto* paragraph = std::get_if<ast::Paragraph>(&child);
    if (paragraph == nullptr || sole != nullptr) return nullptr;
    sole = paragraph;
  }
  return sole;
}

}  // namespace

// `render_code_block`: a code block, or a raw HTML block shown as code when raw HTML is off.
void HtmlWriter::write_code_block(std::size_t level, std::string_view content,
                                  const std::string* lang, const std::string* header,
                                  const std::string* label, const ast::OptAttrs& attrs,
                                  bool carriers) {
  indent(level);
  out += "<pre";
  const std::string* authored_title = nullptr;
  if (attrs) {
    for (const auto& [key, value] : attrs->key_values) {
      if (is_title_key(key)) {
        authored_title = &value;
        break;
      }
    }
  }
  if (carriers && label != nullptr) {
    // The title travels as an attribute of its own: the author's "title" key wins over the
    // header, and is then not written a second time.
    const std::string* title = authored_title != nullptr ? authored_title : header;
    if (title != nullptr) write_attr_key_value(out, "title", *title);
    write_carrier(out, "data-tovel-label", *label);
    static constexpr std::string_view kLabelAndTitle[] = {"data-tovel-label", "title"};
    out += render_attrs_without_keys(
        attrs, std::span<const std::string_view>(kLabelAndTitle, title != nullptr ? 2 : 1));
  } else {
    if (header != nullptr && authored_title == nullptr) write_attr_key_value(out, "title", *header);
    write_attrs(out, attrs);
  }
  out += "><code";
  if (lang != nullptr) {
    out += " class=\"language-";
    common::write_escaped_attr(out, *lang);
    out += '"';
  }
  out += '>';
  common::write_escaped_text_nbsp(out, content);
  out += "</code></pre>";
}

// ---- The blocks of a list, each a walk of its own.

void HtmlWriter::write_blocks(std::span<const ast::BlockNode> blocks, std::size_t level) {
  bool first = true;
  for (const ast::BlockNode& block : blocks) {
    if (takes_no_block_place(block)) continue;
    if (!first) out += '\n';
    first = false;
    write_block(block, level);
  }
}

// ---- Headings (outside the section writer).

void HtmlWriter::open(const walk::WalkEvent& event, const ast::Heading& node) {
  const std::string id = next_heading_id(node, state);
  const std::string element = fmt::format("h{}", node.level);
  const bool explicit_id = node.attrs && node.attrs->id && order_names_id(*node.attrs);
  indent(top().level);
  out += '<';
  out += element;
  if (options.carriers) {
    out += explicit_id ? " data-tovel-explicit-id=\"1\"" : " data-tovel-generated-id=\"1\"";
  }
  if (explicit_id) {
    // An authored id is handed out unchanged, so the id stands where the author put it.
    if (options.carriers) {
      static constexpr std::string_view kExplicitKey[] = {"data-tovel-explicit-id"};
      write_attrs_for(out, strip_keys(node.attrs, kExplicitKey), element);
    } else {
      write_attrs_for(out, node.attrs, element);
    }
  } else {
    // The id comes after the other attributes, and the source line after the id.
    std::optional<std::string> source_line;
    if (node.attrs && node.attrs->key_values.contains(kBlockSourceLineKey)) {
      ast::Attrs rest = *node.attrs;
      auto kept = rest.key_values.extract(kBlockSourceLineKey);
      source_line = std::move(kept.mapped());
      std::erase_if(rest.order, [](const ast::AttrSlot& slot) {
        const std::string* name = slot.key_name();
        return name != nullptr && *name == kBlockSourceLineKey;
      });
      out += render_attrs_without_id_for(ast::OptAttrs(std::move(rest)), element);
    } else {
      out += render_attrs_without_id_for(node.attrs, element);
    }
    out += " id=\"";
    common::write_escaped_attr(out, id);
    out += '"';
    if (source_line) {
      out += " data-source-line=\"";
      common::write_escaped_attr(out, *source_line);
      out += '"';
    }
  }
  out += '>';
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::Heading& node) {
  fmt::format_to(std::back_inserter(out), "</h{}>", node.level);
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Heading& owner) {
}

// ---- Paragraphs. In a list item a paragraph follows the item's rules: the first one to
// write follows the opening tag on its line, and in a tight list a paragraph without
// attributes of its own is written as its bare inlines.

void HtmlWriter::open_paragraph(const walk::WalkEvent& event, const ast::Paragraph& node) {
  Frame& paragraph = top();
  if (event.tag == walk::ListTag::Children && frames_.size() >= 3) {
    const Frame& owner = frames_[frames_.size() - 3];
    if ((owner.flags & kItemRole) != 0) {
      Frame& blocks = below_top();
      if (!blocks.wrote) {
        out.resize(blocks.child_mark);  // nothing of the item yet: no line feed either
        paragraph.flags |= kParagraphDirect;
      } else {
        indent(paragraph.level);
      }
      paragraph.child_mark = out.size();
      if ((owner.flags & kItemTight) != 0 && !paragraph_keeps_wrapper(node.attrs)) {
        paragraph.flags |= kParagraphBare;
        return;
      }
      out += "<p";
      write_attrs_for(out, node.attrs, "p");
      out += '>';
      return;
    }
  }
  indent(paragraph.level);
  out += "<p";
  write_attrs_for(out, node.attrs, "p");
  out += '>';
}

void HtmlWriter::close_paragraph() {
  Frame& paragraph = top();
  if ((paragraph.flags & kParagraphBare) != 0) {
    if (out.size() == paragraph.child_mark) {
      // Bare inlines that wrote nothing: the paragraph takes no place in the item.
      out.resize(below_top().child_mark);
      return;
    }
  } else {
    out += "</p>";
  }
  if ((paragraph.flags & kParagraphDirect) != 0) {
    // The line feed before this paragraph was taken back, so a one-byte paragraph would look
    // to the frame like a line feed left alone and be taken back too: the mark moves below
    // the paragraph's first byte.
    below_top().child_mark = paragraph.child_mark - 1;
    Frame& item = frames_[frames_.size() - 3];
    item.flags |= kItemDirectParagraph;
    item.child_mark = out.size();
  }
}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::Paragraph& node) {
  open_paragraph(event, node);
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::Paragraph& node) {
  close_paragraph();
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge,
                           const ast::Paragraph& owner) {}

// ---- Lists and their items.

void HtmlWriter::open(const walk::WalkEvent& event, const ast::List& node) {
  Frame& list = top();
  indent(list.level);
  out += node.ordered ? "<ol" : "<ul";
  if (node.ordered) {
    if (node.ol_type) {
      out += " type=\"";
      out += ordered_list_type_letter(*node.ol_type);
      out += '"';
    }
    if (node.start && *node.start != 1) {
      fmt::format_to(std::back_inserter(out), " start=\"{}\"", *node.start);
    }
    if (node.delim == U')') out += " data-delim=\")\"";
  }
  std::string_view carried[2];
  std::size_t carried_count = 0;
  if (options.carriers) {
    if (node.bullet_char && *node.bullet_char != U'-') {
      write_carrier(out, "data-marker", char_as_utf8(*node.bullet_char));
      carried[carried_count++] = "data-marker";
    }
    const bool wrapped_paragraph =
        node.tight &&
        std::any_of(node.items.begin(), node.items.end(), [](const ast::ListItem& item) {
          return std::any_of(
              item.children.begin(), item.children.end(), [](const ast::BlockNode& child) {
                const auto* paragraph = std::get_if<ast::Paragraph>(&child);
                return paragraph != nullptr && paragraph_keeps_wrapper(paragraph->attrs);
              });
        });
    if (wrapped_paragraph) {
      write_carrier(out, "data-tovel-tight", "1");
      carried[carried_count++] = "data-tovel-tight";
    }
  }
  const bool task_list = !node.ordered && std::any_of(node.items.begin(), node.items.end(),
                                                      [](const ast::ListItem& item) {
                                                        return item.checked.has_value();
                                                      });
  const std::span<const std::string_view> carried_keys(carried, carried_count);
  if (task_list) {
    out += render_attrs_with_base_class(
        carried_count != 0 ? strip_keys(node.attrs, carried_keys) : node.attrs, "task-list");
  } else if (carried_count != 0) {
    write_attrs(out, strip_keys(node.attrs, carried_keys));
  } else {
    write_attrs(out, node.attrs);
  }
  out += ">\n";
  if (node.tight) list.flags |= kTightList;
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::List& node) {
  out += '\n';
  indent(top().level);
  out += node.ordered ? "</ol>" : "</ul>";
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::List& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::ListItem& node) {
  Frame& item = top();
  Frame& list = below_top();
  if (list.count++ != 0) out += '\n';
  indent(item.level);
  out += "<li";
  static constexpr std::string_view kTaskStateKey[] = {"data-task-state"};
  if (node.checked == true) {
    out += " data-task-state=\"x\"";
    out += render_attrs_without_keys(node.attrs, kTaskStateKey);
  } else if (node.task_state) {
    out += " data-task-state=\"";
    common::write_escaped_attr(out, char_as_utf8(*node.task_state));
    out += '"';
    out += render_attrs_without_keys(node.attrs, kTaskStateKey);
  } else {
    write_attrs(out, node.attrs);
  }
  out += '>';
  if (node.checked) {
    out += *node.checked ? "<input type=\"checkbox\" checked disabled"
                         : "<input type=\"checkbox\" disabled";
    const std::string label = task_box_label(node, options.typography);
    if (!label.empty()) {
      out += " aria-label=\"";
      common::write_escaped_attr(out, label);
      out += '"';
    }
    out += "> ";
  }
  item.child_level = item.level + 1;
  item.child_join = BlockJoin::LineFeedEach;
  item.flags = kItemRole | ((list.flags & kTightList) != 0 ? kItemTight : 0);
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::ListItem& node) {
  Frame& item = top();
  // A closing tag on the item's own line unless nothing was written, or only the paragraph
  // that follows the opening tag.
  const bool one_line =
      !item.wrote || ((item.flags & kItemDirectParagraph) != 0 && out.size() == item.child_mark);
  if (!one_line) {
    out += '\n';
    indent(item.level);
  }
  out += "</li>";
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge,
                           const ast::ListItem& owner) {}

// ---- Block quotes.

void HtmlWriter::open_blockquote(const ast::BlockQuote& node) {
  Frame& quote = top();
  indent(quote.level);
  out += "<blockquote";
  write_attrs(out, node.attrs);
  out += '>';
  // A quote of one paragraph is written on one line, its paragraph's attributes as authored
  // (no alignment rewrite); it holds only inlines, so it is written whole here.
  if (node.children.size() == 1) {
    if (const auto* paragraph = std::get_if<ast::Paragraph>(&node.children.front())) {
      out += "<p";
      write_attrs(out, paragraph->attrs);
      out += '>';
      write_inlines(paragraph->children);
      out += "</p></blockquote>";
      top().left_out = true;  // `quote` may have moved with the frames of that walk
      skip_children();
      return;
    }
  }
  out += '\n';
  quote.child_level = quote.level + 1;
  quote.child_join = BlockJoin::DirectUntilText;
}
void HtmlWriter::close_blockquote() {
  out += '\n';
  indent(top().level);
  out += "</blockquote>";
}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::BlockQuote& node) {
  open_blockquote(node);
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::BlockQuote& node) {
  close_blockquote();
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge,
                           const ast::BlockQuote& owner) {}

// ---- Line blocks: a division with the class "line-block", one child block per stanza.

void HtmlWriter::open(const walk::WalkEvent& event, const ast::LineBlock& node) {
  ast::Attrs attrs = node.attrs ? *node.attrs : ast::Attrs{};
  attrs.classes.push_back("line-block");
  // Without a class slot of its own the class is placed by one appended to the order; an
  // order that was empty therefore writes the class before the id.
  if (std::none_of(attrs.order.begin(), attrs.order.end(),
                   [](const ast::AttrSlot& slot) { return slot.is_class(); })) {
    attrs.order.push_back(ast::AttrSlot::class_());
  }
  indent(top().level);
  out += "<div";
  if (options.carriers) out += " data-tovel-line-block";
  write_attrs_for(out, ast::OptAttrs(std::move(attrs)), "div");
  out += '>';
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::LineBlock& node) {
  close_block_container(top().level, "div", top().wrote);
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge,
                           const ast::LineBlock& owner) {}

// ---- Definition lists.

void HtmlWriter::open(const walk::WalkEvent& event, const ast::DefinitionList& node) {
  indent(top().level);
  out += "<dl";
  write_attrs(out, node.attrs);
  out += '>';
  if (node.loose) top().flags |= kLooseDefinitions;
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::DefinitionList& node) {
  out += '\n';
  indent(top().level);
  out += "</dl>";
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge,
                           const ast::DefinitionList& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::DefinitionItem& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::DefinitionItem& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge,
                           const ast::DefinitionItem& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::DefinitionTerm& node) {
  out += '\n';
  indent(top().level);
  out += "<dt";
  write_attrs(out, node.attrs);
  out += '>';
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::DefinitionTerm& node) {
  out += "</dt>";
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge,
                           const ast::DefinitionTerm& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::DefinitionDef& node) {
  Frame& definition = top();
  out += '\n';
  indent(definition.level);
  out += "<dd";
  write_attrs(out, node.attrs);
  out += '>';
  // A definition of one paragraph stays on the line of its tag; only inlines are left to
  // write, so it is written whole here.
  if (const ast::Paragraph* paragraph = sole_definition_paragraph(node.children)) {
    // The definition's frame stands on its item's, which stands on the list's.
    const bool loose = (frames_[frames_.size() - 3].flags & kLooseDefinitions) != 0;
    if (loose) {
      out += "<p";
      write_attrs_for(out, paragraph->attrs, "p");
      out += '>';
    }
    write_inlines(paragraph->children);
    if (loose) out += "</p>";
    out += "</dd>";
    top().left_out = true;  // `definition` may have moved with the frames of that walk
    skip_children();
    return;
  }
  definition.child_level = definition.level + 1;
  definition.child_join = BlockJoin::LineFeedEach;
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::DefinitionDef& node) {
  if (top().wrote) {
    out += '\n';
    indent(top().level);
  }
  out += "</dd>";
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge,
                           const ast::DefinitionDef& owner) {}

// ---- Blocks that write nothing, and block extensions (their fallback block).

void HtmlWriter::open(const walk::WalkEvent& event, const ast::CitationDefinition& node) {
  top().left_out = true;
  skip_children();
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::CitationDefinition& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge,
                           const ast::CitationDefinition& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::BlockExtension& node) {
  // The fallback stands in the extension's place, at its level, with nothing around it.
  top().child_level = top().level;
  top().child_join = BlockJoin::Root;
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::BlockExtension& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge,
                           const ast::BlockExtension& owner) {}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::AbbreviationDef& node) {}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::LinkReferenceDefinition& node) {}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::Comment& node) {}

// ---- Code, raw blocks and breaks.

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::CodeBlock& node) {
  write_code_block(top().child_level, node.content, node.lang.get(), node.header.get(),
                   node.label.get(), node.attrs, options.carriers);
}

void HtmlWriter::write_raw_block(const ast::RawBlock& node, std::size_t level) {
  if (level + state.block_depth_base > common::render_depth::kCeiling) {
    common::render_depth::record_reached("html");
    return;
  }
  if (node.format != "html") {
    common::render_loss::record_raw_drop(node.pos.get(), node.format, common::render_loss::kBlock);
    return;
  }
  if (!options.raw_html && node.origin == ast::RawOrigin::Author) {
    // The author's markup is shown as code: escaped, never passed through. The engine's own
    // markup is its output and passes in every mode.
    write_code_block(level, node.content, &node.format, nullptr, nullptr, node.attrs, false);
    return;
  }
  indent(level);
  std::string_view content = node.content;
  const bool only_line_feeds = content.find_first_not_of('\n') == std::string_view::npos;
  if (!only_line_feeds && content.ends_with('\n')) content.remove_suffix(1);
  out += content;
}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::RawBlock& node) {
  write_raw_block(node, top().child_level);
}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::ThematicBreak& node) {
  indent(top().child_level);
  out += "<hr";
  if (options.carriers && node.marker && *node.marker != U'-') {
    write_carrier(out, "data-char", char_as_utf8(*node.marker));
    static constexpr std::string_view kCharKey[] = {"data-char"};
    out += render_attrs_without_keys(node.attrs, kCharKey);
  } else {
    write_attrs(out, node.attrs);
  }
  out += '>';
}

}  // namespace tovel::render::html
