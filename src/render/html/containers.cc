// Named containers, divisions, sections, extension containers and figures.
#include "render/html/writer.h"

namespace tovel::render::html {

void HtmlWriter::open(const walk::WalkEvent& event, const ast::Admonition& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::Admonition& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Admonition& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::Directive& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::Directive& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Directive& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::Div& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::Div& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Div& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::Section& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::Section& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Section& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::ExtensionContainer& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::ExtensionContainer& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::ExtensionContainer& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::Figure& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::Figure& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Figure& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::FigureGroup& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::FigureGroup& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::FigureGroup& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::FigureTarget& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::FigureTarget& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::FigureTarget& owner) {}

}  // namespace tovel::render::html
