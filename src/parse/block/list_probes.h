// Open-paragraph probes: does the text an item collected end in a paragraph that a lazy
// continuation line would continue?
//
// The probes answer by parsing the collected text on trial (PROBING set) and looking at the
// last block. A one-line fast path answers the common case without parsing, and a depth
// prediction sends bodies nested close to the nesting cap to the trial parse.
//
// Trial results are memoised for the length of one top-level parse, keyed by everything the
// result depends on (the text, the nesting depth, whether extensions are registered), so that
// a chain of nested items that each probe the levels below costs linear time, not time that
// doubles per level.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "model/ast.h"
#include "model/options.h"
#include "parse/block/line_cursor.h"
#include "parse/scan/source_map.h"

namespace tovel::parse {

// Keeps the answers of trial parses for the length of one top-level parse. The outermost
// scope on a thread installs the memo; nested scopes use it.
class [[nodiscard]] ProbeMemoScope {
 public:
  ProbeMemoScope();
  ~ProbeMemoScope();
  ProbeMemoScope(const ProbeMemoScope&) = delete;
  ProbeMemoScope& operator=(const ProbeMemoScope&) = delete;

  struct Memo;

 private:
  Memo* owned_ = nullptr;
};

// Whether the trial parses keep the answer of each deferred body their walk enters (on by
// default). Off, every walk parses its whole chain again, which is what the kept answers must
// agree with.
void keep_chain_answers(bool keep);
// Whether they do now; the description trials' walks follow the same switch.
bool chain_answers_kept();

bool lazy_line_pending(LineCursor& cursor);
// The last line of a text that is not blank, or none (a CR before an LF belongs to the line
// ending).
std::optional<std::string_view> last_non_blank_line(std::string_view text);
bool body_ends_with_open_paragraph(std::string_view body, const Options& options);
// How the nested probe reads the end of a body: `skip_comments` passes over trailing comments
// of the top level; `deep` passes over them in the chain of nested blocks the body ends in
// too, and leaves out the checks of the last line for attribute and placeholder lines.
struct OpenParagraphProbe {
  bool skip_comments = false;
  bool deep = false;
};
bool nested_ends_with_open_paragraph(std::string_view body, OpenParagraphProbe probe,
                                     const Options& options);
// The plain probe (or, with `nested`, the nested probe without flags) over the re-based copy
// of a collected body. The answer is kept by the body as collected, so that the same question
// asked again, by the real parse after a trial parse met it, costs no re-basing.
bool rebased_body_ends_with_open_paragraph(const MappedSource& body, bool nested,
                                           const Options& options);
bool block_ends_with_open_paragraph(const ast::BlockNode* block, std::size_t open_fences,
                                    bool skip_comments);

// An item's paragraph lines inline-parsed with one anchor per line.
ast::InlineList parse_inline_lines_with_anchor(std::string_view text, const Options& options,
                                               std::vector<std::optional<LineAnchor>> anchors);

}  // namespace tovel::parse
