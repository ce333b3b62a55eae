// Citation groups and their items.
#include "render/html/writer.h"

namespace tovel::render::html {

void HtmlWriter::open(const walk::WalkEvent& event, const ast::CitationGroup& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::CitationGroup& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::CitationGroup& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::Citation& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::Citation& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Citation& owner) {}

}  // namespace tovel::render::html
