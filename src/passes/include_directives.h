// Include directives in running text: recognising `{{ path }}` and cutting a run of text-like
// inline nodes at the directives it holds.
//
// A directive is read from the joined text of a *run*, a maximal sequence of `Text`,
// `EscapedText`, `SmartPunctuation`, `Mention` and `Tag` nodes of one inline list, each node
// giving its text as written (`run_node_text`): an option the inline parser read as a mention,
// or a section it read as a tag, still belongs to the directive. The canonical writer cuts its
// runs here so that every directive is written back exactly as the author wrote it; the
// expansion of includes reads directives with the same grammar and slices runs with the same
// `RunSlicer`. For imported text, which must read back as text, `directive_openers` finds
// every place where a spelling of the text could start a directive.
//
// Invariants:
// - Everything here is pure and never fails: text that does not match is simply not a
//   directive.
// - Positions are byte offsets into the joined text; a match starts at a character boundary
//   and `end` is just past its closing "}}".
// - Splitting costs one scan of the joined text when it holds no "{{"; with directives, the
//   search stays linear in the text: a scan that once failed from a position in a given state
//   is not repeated by a later attempt that reaches the same position in the same state.
// - Pieces of a split run are in text order; stretches between directives that are empty give
//   no piece; a `Text` node cut by a directive keeps its own position on each of its parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/ast.h"

namespace tovel::passes {

// Whether the node is one of the kinds a run is made of.
bool is_text_like(const ast::InlineNode& node);

// The node's text as written: a `Text` value; "\" before an `EscapedText` value; a
// `SmartPunctuation` source spelling; "@" before a `Mention` user; "#" before a `Tag` name;
// empty for every other kind.
std::string run_node_text(const ast::InlineNode& node);

// One directive read from a text.
struct DirectiveMatch {
  std::size_t end = 0;                 // just after the closing "}}"
  std::string target;                  // as read; a quoted target after its escapes
  std::string options_text;            // between target (or section) and the closing " }}"
  std::optional<std::string> section;  // the name after "#"
  bool operator==(const DirectiveMatch&) const = default;
};

// Reads one directive starting exactly at byte `position` of `text`, or none.
std::optional<DirectiveMatch> match_directive_at(std::string_view text, std::size_t position);

// The offsets, in increasing order, of every "{{" of the text at which a directive could be
// read once the text is written out. The writer may put a backslash before any ASCII
// punctuation, and the reader keeps that backslash in the directive's text: "{{ #s }}" matches
// nothing as it stands, but written "{{ \#s }}" it reads as a directive whose target is a
// backslash. An offset is given when the "{{" is followed by one or more spaces, then by a
// target some spelling leaves neither empty nor blank (a run between curly quotes that holds
// more than white space; or a bare run, up to a space, a straight quote, "#", "@", "}" or a
// line break, that holds more than white space or ends at one of those punctuation
// characters, which a backslash before it joins to the run), and at or after the end of that
// target by " }}". Every directive read from any spelling of the text starts at one of these
// offsets, so a text written with the first brace at each of them escaped holds none. Linear
// in the length of the text.
std::vector<std::size_t> directive_openers(std::string_view text);

// Reads directives from one text, at any number of positions, in linear time overall. The
// scans for a quoted target and for the closing braces can run to the end of the text and
// fail; a text made of many "{{" would then be scanned once per "{{". What a scan does from a
// position depends only on the text from there and the scan's state, so each failed scan marks
// the (position, state) pairs it went through, and a later scan that reaches a marked pair
// fails at once. Whoever reads several directives from one text reads them with one reader.
// The text must outlive the reader.
class DirectiveReader {
 public:
  explicit DirectiveReader(std::string_view text) : text_(text) {}

  // As `match_directive_at` on the reader's text.
  std::optional<DirectiveMatch> match_at(std::size_t p);

 private:
  std::optional<std::size_t> quoted_target_end(std::size_t open, std::string* target);
  bool scan_quoted_target(std::size_t from, std::string* target, bool mark, std::size_t* close);
  struct Closing {
    std::size_t brace = 0;  // the first "}" of the accepted closing sequence
  };
  std::optional<Closing> find_closing(std::size_t rest);
  std::optional<Closing> scan_closing(std::size_t rest, bool mark);

  bool failed(std::size_t at, std::uint8_t bit) const {
    return !failed_.empty() && (failed_[at] & bit) != 0;
  }
  void mark_failed(std::size_t at, std::uint8_t bit) {
    if (failed_.empty()) failed_.assign(text_.size() + 1, 0);
    failed_[at] |= bit;
  }
  bool closes_at(std::size_t i, std::size_t rest) const {
    return i >= rest + 1 && text_[i] == '}' && i + 1 < text_.size() && text_[i + 1] == '}' &&
           text_[i - 1] == ' ';
  }

  std::string_view text_;
  std::vector<std::uint8_t> failed_;
  std::size_t no_right_curly_from_ = std::string_view::npos;
};

// Cuts a run of inline nodes by byte ranges of its joined text.
class RunSlicer {
 public:
  explicit RunSlicer(std::span<const ast::InlineNode> run);

  // The nodes covering [start, end) of the joined text: a `Text` node the range cuts gives a
  // `Text` holding only its part inside the range (nothing when that part is empty), with the
  // node's own position; every other node that the range touches is copied whole.
  ast::InlineList slice(std::size_t start, std::size_t end) const;

  std::size_t text_length() const { return ends_.empty() ? 0 : ends_.back(); }

  // Whether the offset falls strictly inside a node that a slice keeps whole (any node but a
  // `Text`): a cut there would put the node's text on both sides of it.
  bool splits_whole_node_at(std::size_t offset) const;

 private:
  std::span<const ast::InlineNode> run_;
  std::vector<std::size_t> ends_;  // where each node's text ends in the joined text
};

// A stretch of the run between directives.
struct RunInlines {
  ast::InlineList nodes;
  bool operator==(const RunInlines&) const = default;
};
// The exact source text of one directive, from its "{{" to its "}}".
struct DirectiveText {
  std::string text;
  bool operator==(const DirectiveText&) const = default;
};
using RunPiece = std::variant<RunInlines, DirectiveText>;

// The run cut at the directives of its joined text, or none when it holds no directive. The
// options of a directive are not examined: every match forms a `DirectiveText` piece, except
// one that would begin or end inside a node kept whole (the "{{" of an escaped brace followed
// by a brace): its text cannot be written once as a directive and once as that node, so it is
// passed over like text that does not match.
std::optional<std::vector<RunPiece>> split_run_directives(std::span<const ast::InlineNode> run);

}  // namespace tovel::passes
