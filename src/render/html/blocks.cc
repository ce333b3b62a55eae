// Block kinds, list items and definition lists.
#include "render/html/writer.h"

#include "render/html/attrs.h"

namespace tovel::render::html {

void HtmlWriter::open(const walk::WalkEvent& event, const ast::Heading& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::Heading& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Heading& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::Paragraph& node) {
  indent(top().level);
  out += "<p";
  write_attrs_for(out, node.attrs, "p");
  out += '>';
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::Paragraph& node) {
  out += "</p>";
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Paragraph& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::List& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::List& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::List& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::BlockQuote& node) {
  indent(top().level);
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
      top().left_out = true;
      skip_children();
      return;
    }
  }
  out += '\n';
  top().child_join = BlockJoin::DirectUntilText;
}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::BlockQuote& node) {
  out += '\n';
  indent(top().level);
  out += "</blockquote>";
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::BlockQuote& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::LineBlock& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::LineBlock& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::LineBlock& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::DefinitionList& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::DefinitionList& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::DefinitionList& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::CitationDefinition& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::CitationDefinition& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::CitationDefinition& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::BlockExtension& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::BlockExtension& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::BlockExtension& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::ListItem& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::ListItem& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::ListItem& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::DefinitionItem& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::DefinitionItem& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::DefinitionItem& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::DefinitionTerm& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::DefinitionTerm& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::DefinitionTerm& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::DefinitionDef& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::DefinitionDef& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::DefinitionDef& owner) {}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::CodeBlock& node) {}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::AbbreviationDef& node) {}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::LinkReferenceDefinition& node) {}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::RawBlock& node) {}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::Comment& node) {}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::ThematicBreak& node) {
  indent(top().child_level);
  out += "<hr";
  if (options.carriers && node.marker && *node.marker != U'-') {
    write_carrier(out, "data-char", std::string(1, static_cast<char>(*node.marker)));
    out += render_attrs_without_keys(node.attrs, {{"data-char"}});
  } else {
    write_attrs(out, node.attrs);
  }
  out += '>';
}

}  // namespace tovel::render::html
