// Inline kinds.
#include "render/html/writer.h"

#include "render/escape.h"
#include "render/html/attrs.h"

namespace tovel::render::html {

namespace {

// The element of each emphasis kind but small caps (a span with its base class).
std::string_view emphasis_element(ast::EmphasisKind kind) {
  switch (kind) {
    case ast::EmphasisKind::Emphasis:
      return "em";
    case ast::EmphasisKind::Strong:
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
  return "span";
}

}  // namespace

void HtmlWriter::open(const walk::WalkEvent& event, const ast::Emphasis& node) {
  out += '<';
  out += emphasis_element(node.kind);
  if (node.kind == ast::EmphasisKind::SmallCaps) {
    out += render_attrs_with_base_class(node.attrs, "smallcaps");
  } else {
    write_attrs(out, node.attrs);
  }
  out += '>';
  if (node.kind == ast::EmphasisKind::BoldItalic) out += "<em>";
}

void HtmlWriter::close(const walk::WalkEvent& event, const ast::Emphasis& node) {
  if (node.kind == ast::EmphasisKind::BoldItalic) out += "</em>";
  out += "</";
  out += emphasis_element(node.kind);
  out += '>';
}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Emphasis& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::Link& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::Link& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Link& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::Ruby& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::Ruby& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Ruby& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::CriticInsert& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::CriticInsert& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::CriticInsert& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::CriticDelete& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::CriticDelete& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::CriticDelete& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::CriticSubstitute& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::CriticSubstitute& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::CriticSubstitute& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::RubyPair& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::RubyPair& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::RubyPair& owner) {}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::Text& node) {
  write_escaped_text_nbsp(out, node.value);
}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::EscapedText& node) {}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::SmartPunctuation& node) {}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::Code& node) {}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::Math& node) {}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::RawInline& node) {}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::LiteralInline& node) {}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::Symbol& node) {}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::AutoLink& node) {}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::CaptionNumber& node) {}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::NonBreakingSpace& node) {}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::SoftBreak& node) { out += '\n'; }

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::CellWrap& node) { out += ' '; }

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::HardBreak& node) {
  out += "<br>\n";
}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::CriticComment& node) {}

}  // namespace tovel::render::html
