// Verbatim spellings: code spans, math and raw inline content, and the bodies of verbatim
// blocks, written so that they come back byte for byte.
//
// - `code_span_fence` picks the backtick run around a span; `spell_verbatim` writes fence,
//   padding and content, turning the span's table-cell wraps into cell-wrap sentinels that
//   the table writer resolves into continuation lines.
// - `protect_verbatim` hides the blank lines and trailing blanks of a verbatim block body
//   behind session tokens, so that line prefixing and trimming cannot change them;
//   `restore_verbatim` turns those tokens, and the line guards' tokens, back into text once
//   the whole document text is assembled.
//
// Invariants:
// - `VERBATIM_WRAPS` holds a value only inside `with_verbatim_wraps`, and `spell_verbatim`
//   empties it, so a span's wraps apply to exactly one spelled span.
// - Every token `protect_verbatim` inserts is counted in the session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ast.h"
#include "render/tovel/errors.h"

namespace tovel::render_tovel {

class RenderSession;

// The backtick run that opens and closes a code span holding `text`.
std::string code_span_fence(std::string_view text);

// Whether the content gets one space of padding on each side.
enum class VerbatimPadding : bool { No, Yes };

// Fence, optional padding, content and fence, with the wraps held in `VERBATIM_WRAPS` (which
// it empties) written as cell-wrap sentinels in place of the joining spaces they name.
std::string spell_verbatim(std::string_view fence, std::string_view content,
                           VerbatimPadding padded);

// Runs `body` with `VERBATIM_WRAPS` holding a copy of `wraps` under `node_type` when `active`
// (a table cell is being written) and the node has wraps, and nothing otherwise; the previous
// value comes back afterwards on every exit path. The session writes the markers.
template <class Body>
auto with_verbatim_wraps(RenderSession& session, std::string_view node_type,
                         const ast::CellWraps& wraps, bool active, Body&& body) {
  std::optional<VerbatimWraps> value;
  if (active && wraps) value = VerbatimWraps{*wraps, node_type, &session};
  VerbatimWrapsScope scope(std::move(value));
  return body();
}

// The text with every empty line replaced by the blank-line token and every trailing space
// or tab by the space or tab token.
std::string protect_verbatim(RenderSession& session, std::string_view text);

// The two restore line passes over the whole assembled document text: first the marker and
// bracket guards become the indentation that keeps their lines from opening blocks, then
// blank-line tokens, rule guards and protected spaces and tabs turn back into text.
std::string restore_verbatim_guards(const RenderSession& session, std::string_view text);
std::string restore_verbatim_blanks(const RenderSession& session, std::string_view text);

}  // namespace tovel::render_tovel
