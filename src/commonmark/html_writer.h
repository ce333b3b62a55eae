// The HTML writer of the CommonMark parser: any sequence of events (the parser's own, or one a
// caller rewrote) as HTML text.
//
// Spellings the Markdown assessment relies on: a task-list marker is written as
// `<input disabled="" type="checkbox"/>` or `<input disabled="" type="checkbox" checked=""/>`,
// each followed by a line feed; an aligned table cell carries `style="text-align: left"`
// (or center, right). Footnote references and definitions are numbered in the order their
// labels are first met. Text inside an image start and its end is written as the image's alt
// attribute; metadata blocks write nothing.
//
// The writer never fails: an end event without its start, or a sequence that stops early,
// still gives well-formed output for what was seen (unbalanced ends are written as their
// closing tags and nothing else).
#pragma once

#include <span>
#include <string>

#include "commonmark/parser.h"

namespace tovel::commonmark {

// Appends the HTML of the events to `out`.
void write_html(std::span<const Event> events, std::string& out);

// The HTML of a whole text, parsed with the options.
std::string markdown_to_html(std::string_view text, Options options);

}  // namespace tovel::commonmark
