// Mentions, tags, cross-references, abbreviations and footnote references.
#include "render/html/writer.h"

namespace tovel::render::html {

void HtmlWriter::open(const walk::WalkEvent& event, const ast::Footnote& node) {}
void HtmlWriter::close(const walk::WalkEvent& event, const ast::Footnote& node) {}
void HtmlWriter::list_edge(const walk::WalkEvent& event, ListEdge edge, const ast::Footnote& owner) {}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::CrossRef& node) {}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::Mention& node) {}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::Tag& node) {}

void HtmlWriter::leaf(const walk::WalkEvent& event, const ast::Abbreviation& node) {}

}  // namespace tovel::render::html
