// The document pass of the canonical writer: one whole document written once, in one escape
// mode, with the state of one session.
//
// The writer's driver runs several passes per call (one per escape mode, more during the
// escape search) and compares what they produce. A pass resets the per-pass session state,
// builds a fresh writing context (link definitions, definitions to put back in place), writes
// the front matter and the top-level entries in reading order, keeps two lists that would
// merge apart with a hard boundary, and finishes the joined text: placeholders turned back,
// lines normalised, at most one empty line anywhere, exactly one line feed at the end.
//
// Invariants:
// - Two passes over the same document with the same session state and forced escape set give
//   the same text.
// - A pass notes the marks of its text twice in `written_marks` and counts the tokens it finds.
// - Refusals of the block and inline writers only fill UNSPELLABLE; the pass always finishes.
#pragma once

#include <string>
#include <string_view>

#include "model/ast.h"
#include "render/tovel/context.h"
#include "render/tovel/session.h"

namespace tovel::render_tovel {

// One pass, with the guard against output that would read back as front matter: when the
// document has no front matter and the text opens some, the pass is written again with
// thematic breaks spelled "*", and that text is used unless it still opens front matter.
std::string render_with_escapes(RenderSession& session, const ast::Document& document,
                                EscapeMode mode);

// One pass without the front-matter guard.
std::string render_with_escapes_once(RenderSession& session, const ast::Document& document,
                                     EscapeMode mode);

// Two empty-line placeholders, each on its own line, before `text`: keeps two lists apart.
std::string hard_list_boundary(RenderSession& session, std::string_view text);

// The finishing steps of a pass over the joined pieces (exposed for tests).
std::string finish_pass_text(RenderSession& session, std::string text);

}  // namespace tovel::render_tovel
