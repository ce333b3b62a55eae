// Spans, semantic spans and inline extensions.
#include "render/html/writer.h"

namespace tovel::render::html {

void HtmlWriter::open(const walk::WalkEvent& event, const ast::Span& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::Span& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Span& owner) {}

void HtmlWriter::open(const walk::WalkEvent& event, const ast::InlineExtension& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::InlineExtension& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::InlineExtension& owner) {}

}  // namespace tovel::render::html
