// HTML text of DOM nodes, as the importer keeps unmappable elements as raw HTML.
//
// `html` gives a node's HTML: for an element its start tag, the HTML of its children and its
// end tag; for any other node the HTML of its children. The children are written by the HTML
// standard's fragment serialisation, with scripting enabled:
// - text is escaped ("&amp;", "&nbsp;", "&lt;", "&gt;"), except the text of an HTML `style`,
//   `script`, `xmp`, `iframe`, `noembed`, `noframes`, `plaintext` or `noscript` element,
//   which is written as it is;
// - comments as "<!--" text "-->", doctypes as "<!DOCTYPE name>";
// - elements with their local name (camel case kept for SVG), attributes in DOM order with
//   their qualified names ("xlink:href") and values escaped as the current standard does
//   ("&amp;", "&nbsp;", "&quot;", "&lt;", "&gt;"); void HTML elements (area, base, basefont,
//   bgsound, br, col, embed, frame, hr, img, input, keygen, link, meta, param, source, track,
//   wbr) without content or end tag.
// The start tag of the node itself is written in the importer's own, smaller form: each
// attribute as its local name alone, its value escaped "&" first, then the double quote, then
// "<" (">" stays); only area, base, br, col, embed, hr, img, input, link, meta, param,
// source, track and wbr count as void there.
//
// A `template` element's contents stand in for its children, as the standard serialises them,
// so a kept `template` loses nothing. The walk uses an explicit stack; the output grows
// linearly with the subtree.
#pragma once

#include <string>

#include "html5/dom.h"

namespace tovel::html5 {

std::string html(const Node& node);

}  // namespace tovel::html5
