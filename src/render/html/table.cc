// Tables.
#include "render/html/writer.h"

namespace tovel::render::html {

void HtmlWriter::open(const walk::WalkEvent& event, const ast::Table& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::Table& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Table& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::TableRow& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::TableRow& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::TableRow& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::TableCell& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::TableCell& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::TableCell& owner) {}

}  // namespace tovel::render::html
