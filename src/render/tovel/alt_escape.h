// Spelling of an image's alternative text between "![" and "]". The text is plain (not
// markup), so the spelling must close at the right bracket, read back byte for byte and keep
// its continuation lines from opening blocks.
//
// Invariants:
// - The first line is never changed by the line guards (they act after a line feed only).
// - Brackets, backslashes and backticks stay unescaped only when the whole text already reads
//   back unchanged as one bracketed run; otherwise all of them are escaped.
#pragma once

#include <string>
#include <string_view>

namespace tovel::render_tovel {

// Whether the image stands in a table cell, where "|" would end the cell.
enum class InTableCell : bool { No, Yes };

std::string escape_image_alt(std::string_view alt, InTableCell in_cell);

}  // namespace tovel::render_tovel
