#include "render/tovel/context.h"

namespace tovel::render_tovel {

EscapeMode TovelContext::escape_mode_for(RenderSession& session, uint64_t unit) const {
  if (session.consulted_units) session.consulted_units->insert(unit);
  if (session.escalated_units) {
    return session.escalated_units->contains(unit) ? EscapeMode::All : EscapeMode::Required;
  }
  return escape_mode;
}

BracketRole TovelContext::bracket_role(NodeId node, uint64_t ordinal) const {
  BracketRole role;
  if (!bracket_scope.prepared || bracket_scope.abandoned) return role;
  // A text of a flattened copy answers for the text it was copied from.
  if (auto alias = flattened_aliases.find(node); alias != flattened_aliases.end()) {
    node = alias->second;
  }
  const BracketKey key{node, ordinal};
  role.unmatched_closer = bracket_scope.unmatched_closers.contains(key);
  role.unpairable_opener = bracket_scope.unpairable_openers.contains(key);
  role.crossing_closer = bracket_scope.crossing_closers.contains(key);
  role.local_closer = bracket_scope.local_closers.contains(key);
  role.reference_run_opener = bracket_scope.reference_run_openers.contains(key);
  role.comment_opener = bracket_scope.comment_openers.contains(key);
  role.comment_closer = bracket_scope.comment_closers.contains(key);
  if (auto found = bracket_scope.partners.find(key); found != bracket_scope.partners.end()) {
    role.partner = found->second;
  }
  return role;
}

uint64_t* TovelContext::brace_count(char delimiter) {
  const auto at = kBraceDelimiters.find(delimiter);
  return at == std::string_view::npos ? nullptr : &brace_counts[at];
}

}  // namespace tovel::render_tovel
