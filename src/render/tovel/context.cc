/*
 * Answers what writers ask of the pass: a unit's escape mode, a bracket's role and a delimiter's
 * counter, drawing on the session's sets and the bracket analysis held in the context.
 */
#include "render/tovel/context.h"

namespace tovel::render_tovel {

EscapeMode TovelContext::escape_mode_for(RenderSession& session, uint64_t unit) const {
  if (session.consulted_units) session.consulted_units->insert(unit);
  // A forced set that is present but empty still decides: every unit then gets Required, even if
  // the pass's own mode is All.
  if (session.escalated_units) {
    return session.escalated_units->contains(unit) ? EscapeMode::All : EscapeMode::Required;
  }
  return escape_mode;
}

BracketRole TovelContext::bracket_role(NodeId node, uint64_t ordinal) const {
  BracketRole role;
  // Without a usable analysis the default role is returned.
  if (!bracket_scope.prepared || bracket_scope.abandoned) return role;
  // A text of a flattened copy answers for the text it was copied from.
  if (auto alias = flattened_aliases.find(node); alias != flattened_aliases.end()) {
    node = alias->second;
  }
  const uint32_t slot = bracket_scope.slot(node, ordinal);
  if (slot == BracketScope::kNoSlot) return role;
  const uint16_t classes = bracket_scope.classes[slot];
  role.unmatched_closer = (classes & kUnmatchedCloser) != 0;
  role.unpairable_opener = (classes & kUnpairableOpener) != 0;
  role.crossing_closer = (classes & kCrossingCloser) != 0;
  role.local_closer = (classes & kLocalCloser) != 0;
  role.reference_run_opener = (classes & kReferenceRunOpener) != 0;
  role.comment_opener = (classes & kCommentOpener) != 0;
  role.comment_closer = (classes & kCommentCloser) != 0;
  if (const uint32_t partner = bracket_scope.partners[slot]; partner != BracketScope::kNoSlot) {
    role.partner = bracket_scope.key_of(partner);
  }
  return role;
}

uint64_t* TovelContext::brace_count(char delimiter) {
  // The position in the string is the counter's index: '*' is at 1, giving brace_counts[1].
  const auto at = kBraceDelimiters.find(delimiter);
  return at == std::string_view::npos ? nullptr : &brace_counts[at];
}

}  // namespace tovel::render_tovel
