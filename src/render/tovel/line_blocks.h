// Line blocks (verse): what keeps a verse's layout through block assembly.
//
// A line block keeps its line breaks and the spaces at the start of its lines. Inside it,
// verse spaces (U+0000 in a text, the writer's non-breaking space) become placeholders that
// survive line trimming; an empty line of verbatim content is written as an empty line
// comment so it does not end the block; and a verbatim line that reads as the block's closing
// fence is detected so the span can take a longer fence.
#pragma once

#include <string>
#include <string_view>

#include "render/tovel/context.h"
#include "render/tovel/session.h"

namespace tovel::render_tovel {

// One line of a text written inside a line block, with its U+0000 runs staged: a run at the
// line start or of two or more becomes space placeholders, a single one after other
// characters the non-breaking-space placeholder.
std::string stage_line_block_layout(RenderSession& session, std::string_view line);

// The text cut at line feeds, each line staged, joined again.
std::string resolve_nbsp_placeholder(RenderSession& session, std::string_view text);

// Line breaks normalised to LF; inside a line block every inner empty line becomes a line
// comment: the next of `comments` spelt by `line_comment_text`, or "%%" once they run out.
std::string spell_verse_empty_lines(std::string_view text, bool in_line_block,
                                    const std::vector<std::string_view>& comments = {});

// The number of inner empty lines `spell_verse_empty_lines` spells as comments in a line block.
std::size_t verse_empty_lines(std::string_view text);

// A line comment holding `content`, as it is written on its line.
std::string line_comment_text(std::string_view content);

// Inside a line block: some complete line of the text is the block's closing fence.
bool line_block_closer_in(std::string_view text, const TovelContext& context);

// One output line with the staged space and tab placeholders turned back where the layout
// allows: a run at the end of the line's ">"/blank prefix, at the line's end, or of two or
// more placeholders. A single placeholder inside a line is left for a later pass.
std::string restore_staged_runs(std::string_view line, std::string_view space_token,
                                std::string_view tab_token);

// CR LF and lone CR turned into LF.
std::string normalize_line_breaks(std::string_view text);

}  // namespace tovel::render_tovel
