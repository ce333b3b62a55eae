// Parsing a whole HTML document into a `Document` (dom.h), as a browser does.
//
// `parse` runs the HTML standard's tokenizer and tree construction over any text and always
// succeeds: the result has a document node holding an `html` element with `head` and `body`
// (or `frameset`), whatever the input. It parses a whole document (there is no fragment
// mode), starts in no-quirks mode and lets a doctype (or its absence) set the mode, as the
// standard's initial insertion mode does. A leading byte-order mark is dropped, line breaks
// become line feeds, and bytes that are not UTF-8 read as U+FFFD.
//
// The scripting flag decides how `noscript` reads: with scripting on (the default, as in a
// browser) its content is raw text; with it off, markup.
//
// Limits, in the manner of browsers, so that hostile input costs linear time and memory:
// - Depth: while `kMaxTreeDepth` elements are open, a new node is appended to the parent of
//   the node it would have gone into, so it becomes a sibling there instead of nesting deeper.
//   Every depth a reader of this tree needs (the HTML import's 128 element levels below
//   `body`, the engine's own HTML at its render ceiling) lies well below it. Rebuilding
//   misnested formatting can move an already closed subtree a level deeper now and then, so
//   walkers must not take the limit as a bound for recursion.
// - Scope searches: the tree builder looks at most `kMaxTreeDepth` open elements down from the
//   current one when it asks whether an element is "in scope" or searches for an end tag's
//   element; elements further down count as absent. Below the depth limit this changes
//   nothing.
// - Active formatting elements: at most `kMaxFormattingElements` after the last marker (the
//   standard's "Noah's Ark" rule already keeps three of a kind). Adding one more drops the
//   oldest, which is then no longer reopened after it was implicitly closed nor rebuilt by
//   the adoption agency. This bounds the elements one token can create.
// - Attributes: duplicates are found through a hash set, so a tag with many attributes is
//   linear; cloned formatting elements share their attribute list.
//
// Where the reference implementation used in the tests (html5lib 1.1) follows an older
// version of the standard, this parser follows the current one:
// - `search` is a special element like `section` (it closes an open `p`).
// - `isindex` is an ordinary element (older parsers expanded it into a form).
// - In `select`, an `hr` start tag inserts an `hr` (older parsers dropped it).
// - In foreign content, the end tags `</br>` and `</p>` leave the SVG or MathML subtree like
//   the start tags that do (older parsers inserted them inside it).
// - A `template` before any other content goes into `head` (older parsers put it in `body`).
// - The contents of `template` elements are a fragment apart from the children.
// - Foreign attributes: `xml:base` is not namespaced any more.
// Two deliberate choices: `select` keeps the "in select" insertion modes that browsers used
// until the relaxed select parsing (and that html5lib implements), and declarative shadow
// roots are not attached (`template shadowrootmode` stays a template, as when a page is
// parsed without them allowed).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "html5/dom.h"

namespace tovel::html5 {

inline constexpr std::size_t kMaxTreeDepth = 512;
inline constexpr std::size_t kMaxFormattingElements = 16;

enum class Scripting : bool { disabled, enabled };

// The document tree of `text`.
Document parse(std::string_view text, Scripting scripting = Scripting::enabled);

// The input as the tokenizer reads it: without a leading byte-order mark, with CR LF and lone
// CR turned into LF, and every byte that does not belong to well-formed UTF-8 replaced by
// U+FFFD (one replacement per such byte).
std::string prepare_input(std::string_view text);

}  // namespace tovel::html5
