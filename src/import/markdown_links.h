// Single questions the Markdown import and the Markdown assessment ask of a Markdown source:
// which fence language Tovel keeps, how a bare link's text is spelled as a link destination
// and as a link, whether the task-list reading of the pull parser really applies to a
// task-list marker it reported, and whether an inline link was written with an empty title.
//
// Both are pure byte-level functions: they never fail and read nothing outside their
// arguments.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "model/ast.h"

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

// The language token of a fence info string that Tovel can spell: the first token after
// trimming spaces and tabs, when it is non-empty and made only of ASCII letters, digits and
// "#", "+", "-", ".", "/", "_"; else none.
std::optional<std::string_view> fence_language(std::string_view info);

// A link whose only child is a text holding `text` and whose destination is
// `markdown_destination` of `prefix` followed by `text`; no title, reference or attributes.
ast::InlineNode literal_bare_link(std::string_view text, std::string_view prefix);

// Whether the source of an inline link or image (`link_source`) ends in a destination, a
// blank and an empty title ('""', "''" or "()"), reading through `quote_depth` block quote
// prefixes on its continuation lines.
bool has_empty_inline_title(std::string_view link_source, std::size_t quote_depth);

}  // namespace tovel::import
