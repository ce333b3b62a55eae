// The canonical Tovel writer's entry: a `Document` as canonical source that reads back to the
// same tree.
//
// The writer does not trust its own output. It writes the document with only the escapes the
// syntax requires and with every escape, parses what it wrote, and returns a text only when
// its parse equals the document (positions, source length and text-run splits aside). When
// the light text fails and the full text holds, the relaxation search looks for the fewest
// escapes that still read back. When no text reads back, the document is refused.
//
// Invariants:
// - Every text returned has been parsed and compared with the document; nothing is returned
//   on the strength of two candidates agreeing with each other.
// - The first refusal recorded by any writer piece during the call becomes the error; the
//   per-thread refusal and depth slots are put back as they were on return.
// - The document is never changed; a copy is made only when text runs must be joined.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "model/ast.h"
#include "render/tovel/errors.h"
#include "render/tovel/session.h"

namespace tovel::render_tovel {

class RenderSession;

// The document as canonical Tovel source, or the writer's refusal.
std::expected<std::string, RenderTovelError> render_tovel(const ast::Document& document);

// The chosen text of one two-mode write, or none when no text the writer can produce reads
// back to the document.
std::optional<std::string> render_tovel_once(RenderSession& session, const ast::Document& document);

// The text parsed as the writer's reader parses it and put in comparable form; none when the
// parse stops the engine.
std::optional<ast::Document> comparable_tree(std::string_view text);

// The text parsed as a user's parse reads it (plain mode, default options) and put in
// comparable form: what a returned text must equal `comparable_target` in.
std::optional<ast::Document> read_back(std::string_view text);

// The document in the form its re-parse is compared with: comparable, and without the length
// of the JSON text it may have been read from (a re-parse never has one).
ast::Document comparable_target(const ast::Document& document);

// A token text that occurs neither in `written` nor among `tokens`.
std::string free_sentinel(std::string_view written,
                          const std::array<TokenText, kTokenCount>& tokens);

}  // namespace tovel::render_tovel
