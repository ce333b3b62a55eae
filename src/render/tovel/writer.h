// The canonical Tovel writer's entry: a `Document` as canonical source that reads back to the
// same tree.
//
// The writer does not trust its own output. It writes the document with only the escapes the
// syntax requires (the light text) and with every escape (the full text). Equal texts are
// returned as they are. Otherwise the light text is kept when its parse equals the document
// (positions, source length and text-run splits aside) or the parse of the full text; when
// neither holds, the relaxation search starts from the full text and drops the escapes its
// reader does not need.
//
// What the writer refuses is what it cannot spell: a piece that would lose what the author
// wrote records a refusal where it happens. The whole document is refused when its full text
// stops the reader. Trees the canonical form normalises on purpose (attribute order records,
// fallbacks of block extensions, spellings the reader derives) are written, not refused: the
// importers write through this entry, and an import never fails for a tree the writer can
// spell.
//
// Equal light and full texts, two texts that read back alike and the relaxation search all
// take the full text's reading for the document's. That holds for what the writer pieces can
// spell and fails where one of them spells a construct the reader takes otherwise in both
// modes. The formatter, whose document is the reader's own tree, asks for `ReadBack::Document`:
// the chosen text must then read back to the document itself, as the reader makes it, or the
// document is refused.
//
// Invariants:
// - The first refusal recorded by any writer piece during the call becomes the error; the
//   per-thread refusal and depth slots are put back as they were on return.
// - The document is never changed; a copy is made only when text runs must be joined or, for
//   an import, directive spellings escaped.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "model/ast.h"
#include "render/tovel/errors.h"
#include "render/tovel/session.h"

namespace tovel::render_tovel {

class RenderSession;

// How the writer spells text that reads as an include directive.
enum class DirectiveText : uint8_t {
  // As it stands, where it reads back so: a Tovel document's own directives stay directives.
  Live,
  // With the first brace of every "{{" that could start a directive escaped, wherever the
  // include expansion reads directives: the text reads back the same and expands nothing.
  // The importers write so, for the text of an imported page is text.
  Inert,
};

// What the chosen text must read back to.
enum class ReadBack : uint8_t {
  // The tree the fully escaped text reads back to. A tree built elsewhere (an import, AST
  // JSON) may hold what no source spells; the writer then gives the spelling both escape modes
  // agree on.
  FullText,
  // The document itself: what `comparable_reading` makes of the text equals what it makes of
  // the document, or the document is refused. The formatter writes so.
  Document,
};

// What a `ReadBack::FullText` write checks first. A light text that reads back is kept either
// way; read first, it is kept without the full text's write, so a refusal only that write would
// meet is not met.
enum class FirstCheck : uint8_t {
  // Both escape modes are written first: a document no optional escape touches then costs two
  // writes and no parse (the imports, whose text is mostly words).
  BothTexts,
  // The light text is read back first: a document it reads back to then costs one write, one
  // parse and one comparison (AST JSON, whose trees mostly come from a parse, and whose text
  // mostly has some punctuation an optional escape touches).
  LightReading,
};

struct WriterOptions {
  DirectiveText directive_text = DirectiveText::Live;
  ReadBack read_back = ReadBack::FullText;
  FirstCheck first_check = FirstCheck::BothTexts;
  // With `ReadBack::Document`, the text the document is the unchanged parse of (positions on,
  // as written). A light text equal to it reads back to the document by construction, so it
  // is kept without a parse: formatting a formatted text costs one write.
  std::optional<std::string_view> parsed_from;
};

// The document as canonical Tovel source, or the writer's refusal.
std::expected<std::string, RenderTovelError> render_tovel(const ast::Document& document,
                                                         const WriterOptions& options = {});

// The chosen text of one two-mode write, or none when the full text stops the reader. With
// `ReadBack::Document` a chosen text that reads back otherwise records the refusal.
std::optional<std::string> render_tovel_once(RenderSession& session, const ast::Document& document,
                                             ReadBack read_back,
                                             std::optional<std::string_view> parsed_from = {},
                                             FirstCheck first_check = FirstCheck::BothTexts);

// The text parsed as the writer's reader parses it and put in comparable form; none when the
// parse stops the engine.
std::optional<ast::Document> comparable_tree(std::string_view text);

// The document in the form the parse of its light text is compared with: comparable, and
// without the length of the JSON text it may have been read from (a re-parse never has one,
// and a tree read from AST JSON whose light text reads back to it keeps that text).
ast::Document comparable_target(const ast::Document& document);

// `comparable_target` for a text checked alone (`ReadBack::FullText`), without the heading ids
// the writer leaves out of the text as the heading-id rule gives them again: the read-back
// parse does not name headings. `session` is the write's, its document `document`.
ast::Document comparable_light_target(RenderSession& session, const ast::Document& document);

// The form in which the formatter's document and the reading of its text are compared: the
// lone and captioned images of paragraphs that start flush promoted as the full parse promotes
// them, then comparable as `comparable_target`, with `forget_respellings` applied. A text is
// read as the formatter reads its source, positions included; its form is none when the parse
// stops the engine.
ast::Document comparable_reading(ast::Document document);
std::optional<ast::Document> comparable_reading(std::string_view text);

// A token text that occurs neither among the marks of the written texts nor among `tokens`.
std::string free_sentinel(const WrittenMarks& written,
                          const std::array<TokenText, kTokenCount>& tokens);

}  // namespace tovel::render_tovel
