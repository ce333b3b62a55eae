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
// Where the reference implementation used in the tests (html5lib 1.1) parses differently, this
// parser follows the current standard. html5lib follows an older version in these cases:
// - `search` is a special element that closes an open `p`; `main`, `summary`, `figcaption`
//   and `hgroup` are special; `dialog` closes an open `p`.
// - `isindex` is an ordinary element (older parsers expanded it into a form).
// - In `select`, an `hr` start tag inserts an `hr` (older parsers dropped it).
// - In foreign content, the end tags `</br>` and `</p>` leave the SVG or MathML subtree like
//   the start tags that do (older parsers inserted them inside it).
// - A `template` before the body goes into `head`; its contents are a fragment apart from the
//   children, and the marker it pushes hides outer formatting elements from those inside.
// - `xml:base` is no namespaced attribute any more.
// - The adoption agency goes on past three elements between the formatting element and the
//   furthest block, dropping the further ones from the list, instead of giving up there.
// - `rb`, `rtc`, `rp` and `rt` start tags do not reopen formatting elements.
// and it slips in these:
// - Closing an element implicitly inside a table (an `option` before an `option`, a `p` before
//   a block) turns foster parenting off in html5lib; here it stays on.
// - In a table whose current node is a foster-parented element, text goes there at once (with
//   formatting elements reopened), not held back as table text; a doctype also ends table text.
// - The line feed after `pre` or `listing` is dropped only when it is the very next token, and
//   after a `textarea` also when the textarea was foster-parented; a frameset keeps the white
//   space of text that mixes white space with other characters; a `textarea` start tag does
//   not reopen formatting elements.
// - SVG `title`, `desc`, `foreignObject` and the MathML integration points are special: an end
//   tag's search stops at them, and the adoption agency finds no formatting element past them.
// - U+0000 in a CDATA section read at a MathML text integration point is dropped as HTML text
//   is; U+0000 right after "<!--" or "<!---" becomes U+FFFD once.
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
