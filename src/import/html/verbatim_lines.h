// Verbatim inline text (a code span's value, a formula's TeX) whose lines the canonical writer
// cannot keep: a line starting or ending with white space, a blank line, or a line that would
// read as a block opener all end the inline when the paragraph is read back. HTML shows no
// white space at the edges of such lines (inline code collapses it, TeX ignores it), so those
// edges go first; when the writer still refuses, the lines are joined with one space each, as
// a table cell joins them.
//
// Invariants:
// - A text the writer keeps is returned unchanged (a text without line breaks always is).
// - The probe is one paragraph holding the single inline, written by the canonical writer; in a
//   description, that paragraph stands in a definition's description, whose continuation lines
//   a heading or quote marker opens a block in at any indentation; in a table or figure caption,
//   the inline stands in the caption of a one-cell table or of an image's figure, whose lines
//   are the caption row's.
#pragma once

#include <string>
#include <string_view>

namespace tovel::html_import {

enum class VerbatimKind : unsigned char { Code, InlineMath, DisplayMath };

// Where the inline stands.
enum class VerbatimPlace : unsigned char { Paragraph, Description, TableCaption, FigureCaption };

struct VerbatimLines {
  std::string text;
  bool joined = false;  // the lines were joined: the caller reports the flattening
};

// The line breaks of a verbatim text joined into spaces, a carriage return and line feed pair
// into one, as a table row or heading joins them; whether the text changed.
bool join_line_breaks(std::string& text);

// Whether a caption stands in a list item, where a caption's continuation line that reads as a
// list marker opens an item.
enum class InItem : bool { No, Yes };

VerbatimLines spellable_verbatim_lines(std::string_view text, VerbatimKind kind,
                                       VerbatimPlace place = VerbatimPlace::Paragraph,
                                       InItem in_item = InItem::No);

}  // namespace tovel::html_import
