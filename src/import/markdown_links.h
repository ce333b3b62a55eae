// Two single questions the Markdown import and the Markdown assessment both ask of a Markdown
// source: how a bare link's text is spelled as a link destination, and whether the task-list
// reading of the pull parser really applies to a task-list marker it reported.
//
// Both are pure byte-level functions: they never fail and read nothing outside their
// arguments.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovel::import {

// The destination of a bare link's text: a text that is empty or only ASCII white space comes
// back unchanged; otherwise "mailto:" goes in front for an e-mail address, and every byte
// outside ASCII letters, digits and ! # $ % & ' ( ) * + , - . / : ; = ? @ _ ~ is written as
// "%" and two upper-case hexadecimal digits. A "%" already there stays as it is.
std::string markdown_destination(std::string_view text, bool is_email);

// Whether the task-list reading applies to the marker event in [start, end) of `source`: its
// "[" stands on its line after only blanks, a list marker ("-", "*", "+", or digits and "." or
// ")") and at least one blank; a space, "x" or "X" follows the "["; and a space or tab follows
// the range. A marker behind a block quote prefix or a second list marker never reaches.
bool tasklist_extension_reaches(std::string_view source, std::size_t start, std::size_t end);

}  // namespace tovel::import
