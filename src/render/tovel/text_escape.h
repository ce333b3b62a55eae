// Text escaping of the canonical writer: what the writer takes from a document's text (quoted
// titles and values, raw-block format names, attribute keys, comment bodies) is spelled here
// so that the reader gives the same text back.
//
// Invariants:
// - None of these functions fails or allocates more than a constant factor of its input.
// - `escape_quoted_run` is exact: unescaping its result as a quoted title gives the input.
// - `escape_format` and `escape_attr_key` always return a name the reader accepts; they drop
//   what a name cannot hold, so their result equals the input only when the input was already
//   a valid name (the writer's read-back check refuses a document whose names were cut).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "render/tovel/brackets.h"

namespace tovel::render_tovel {

class RenderSession;
struct TovelContext;
enum class EscapeMode : uint8_t;

// Facts about the place of a text run that the inline writer hands to `escape_text`, as bits
// of `TextRun::guards`.
enum TextGuard : uint32_t {
  // The run stands inside an inline note, where "^[" cannot open another note.
  kInsideInlineNote = 1u << 0,
  // A bracketed construct follows the run, so a trailing "^" would open a note.
  kBracketFollows = 1u << 8,
  // A code or raw span follows, so trailing "$" would open math and a trailing "!" a literal.
  kNextIsVerbatimSpan = 1u << 16,
  // A bracket run follows, so a trailing ":name" would open an inline extension.
  kNextOpensBracketRun = 1u << 24,
  // The run follows a right quote standing after a dash: the reader keeps that quote closing
  // only while the run's first character reaches it bare (a backslash there would open it).
  kAfterDashClosingQuote = 1u << 25,
};

// One text run as the inline writer gives it to `escape_text`.
struct TextRun {
  std::string_view text;
  // The node whose text this is: the key of its brackets in the bracket analysis.
  NodeId node = nullptr;
  // The characters just before and after the run in the output; 0 for none.
  char32_t before = 0;
  char32_t after = 0;
  // The run starts at the beginning of a line.
  bool at_line_start = false;
  // A "^ " at the start of a line would read as a caption line here.
  bool caret_space = false;
  bool in_table_cell = false;
  uint32_t guards = 0;
};

// The run with the backslashes it needs where it stands: in mode 0 only those without which
// the text would read as something else, in mode 1 also every escapable punctuation
// character (`unit`'s mode decides; the relaxation search may leave single escapes out).
// `link_opening` carries, from one run to the next of the same inline sequence, that the run
// ended with an unescaped "]" that could be followed by a link target.
std::string escape_text(RenderSession& session, const TovelContext& context, const TextRun& run,
                        bool& link_opening, EscapeMode mode, uint64_t unit);

// The text with a backslash before every character of `specials` (UTF-8 characters, up to
// seven), and every backslash that could read as an escape (before ASCII punctuation or at
// the end) doubled.
std::string escape_quoted_run(std::string_view text, std::string_view specials);

// How the continuation lines of a quoted title are written: as they stand, or with a backslash
// before a line's first character when that is ASCII punctuation. The block layer and the
// definition prepasses read a paragraph's lines before any link, so a title line that begins
// with "#", ">", ":::", "[", "*[" or the like can open a block or read as a definition there;
// whether it does depends on the rest of the text, so the guard belongs to the full escapes.
enum class TitleLines : bool { AsTheyStand, Guarded };

// Whether a line between two line feeds of `text` holds only spaces and tabs. Written between
// brackets or quotes, whose openers and closers stand on its first and last lines, only such a
// line is blank in the source: it ends the paragraph, whatever is escaped.
bool holds_blank_line(std::string_view text);

// `escape_quoted_run(title, "\"")` with its continuation lines written as `lines` says.
std::string escape_title(std::string_view title, TitleLines lines);

// The format name with everything but ASCII letters, digits, "_" and "-" dropped; "text"
// when nothing is left.
std::string escape_format(std::string_view format);

// The refusal of a raw block or raw inline whose format `escape_format` changes.
inline constexpr std::string_view kFormatReason =
    "a format name outside ASCII letters, digits, \"_\" and \"-\" has no Tovel source spelling";

// The key from its first ASCII letter or "_" on, keeping only ASCII letters, digits, "-" and
// "_"; "x" when nothing is left.
std::string escape_attr_key(std::string_view key);

// A delimited comment body: unchanged when it starts with a line feed, else one space in
// front.
std::string pad_delimited(std::string_view text);

}  // namespace tovel::render_tovel
