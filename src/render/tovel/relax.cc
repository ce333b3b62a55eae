#include "render/tovel/relax.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <span>
#include <vector>

#include "render/tovel/context.h"
#include "render/tovel/document_pass.h"
#include "render/tovel/session.h"
#include "render/tovel/writer.h"

namespace tovel::render_tovel {

namespace {

struct Probe {
  const ast::Document& document;
  const ast::Document& reference;
  uint64_t spent = 0;
  uint64_t stage_start = 0;
  uint64_t byte_budget = 0;
  uint64_t paid = 0;
  uint64_t cap = 0;
  uint64_t free_probes = 0;

  void start_stage(std::size_t items) {
    const uint64_t b = std::bit_width(static_cast<uint64_t>(items));
    free_probes = 8 * (b + 1);
    cap = 3 * free_probes;
    paid = 0;
    stage_start = spent;
  }

  // Charges one probe; false when the stage can pay for none.
  bool charge() {
    if (free_probes > 0) {
      --free_probes;
      return true;
    }
    if (spent - stage_start >= byte_budget || paid >= cap) return false;
    ++paid;
    return true;
  }
};

bool candidate_holds(const std::string& candidate, const std::string& current,
                     const std::optional<std::string>& failed, const ast::Document& reference) {
  if (candidate == current) return true;
  if (failed && candidate == *failed) return false;
  std::optional<ast::Document> tree = comparable_tree(candidate);
  return tree && *tree == reference;
}

// A whole-document probe: relaxes the items, keeps the change when the text still reads
// back, else restores them. Gives the rejected text when there is one.
template <class Relax, class Restore>
std::optional<std::string> keeps(RenderSession& session, Probe& probe, Relax relax, Restore restore,
                                 std::string& current, const std::optional<std::string>& failed,
                                 bool& kept) {
  relax();
  std::string candidate = render_with_escapes(session, probe.document, EscapeMode::All);
  probe.spent += candidate.size();
  if (candidate_holds(candidate, current, failed, probe.reference)) {
    current = std::move(candidate);
    kept = true;
    return std::nullopt;
  }
  restore();
  kept = false;
  return candidate;
}

void relax_units(RenderSession& session, Probe& probe, std::span<const uint64_t> units,
                 std::string& current, const std::optional<std::string>& failed) {
  if (units.empty() || !probe.charge()) return;
  bool kept = false;
  std::optional<std::string> rejected = keeps(
      session, probe,
      [&] {
        for (uint64_t unit : units) session.escalated_units->erase(unit);
      },
      [&] {
        for (uint64_t unit : units) session.escalated_units->insert(unit);
      },
      current, failed, kept);
  if (kept || units.size() == 1) return;
  const std::size_t half = units.size() / 2;
  relax_units(session, probe, units.first(half), current, rejected);
  relax_units(session, probe, units.subspan(half), current, rejected);
}

void relax_occurrences(RenderSession& session, Probe& probe,
                       std::span<const EscapeOccurrence> items, std::string& current,
                       const std::optional<std::string>& failed) {
  if (items.empty() || !probe.charge()) return;
  bool kept = false;
  std::optional<std::string> rejected = keeps(
      session, probe,
      [&] {
        for (const EscapeOccurrence& o : items) session.relaxed_occurrences->insert(o);
      },
      [&] {
        for (const EscapeOccurrence& o : items) session.relaxed_occurrences->erase(o);
      },
      current, failed, kept);
  if (kept || items.size() == 1) return;
  const std::size_t half = items.size() / 2;
  relax_occurrences(session, probe, items.first(half), current, rejected);
  relax_occurrences(session, probe, items.subspan(half), current, rejected);
}

}  // namespace

std::string relax_escapes(RenderSession& session, const ast::Document& document,
                          const std::string& full, const ast::Document& reference) {
  // Preconditions: the full text is reproducible and some unit was written.
  if (render_with_escapes(session, document, EscapeMode::All) != full ||
      session.unit_counter == 0) {
    return full;
  }
  const uint64_t n = session.unit_counter;
  session.escalate_first_units(n);
  session.consulted_units.emplace();
  const std::string baseline = render_with_escapes(session, document, EscapeMode::All);
  std::optional<UnitSet> consulted = std::exchange(session.consulted_units, std::nullopt);
  if (baseline != full) {
    session.escalated_units.reset();
    return full;
  }
  std::vector<uint64_t> candidates;
  for (uint64_t unit = 1; unit <= n; ++unit) {
    if (consulted && consulted->contains(unit)) candidates.push_back(unit);
  }

  Probe probe{.document = document, .reference = reference};
  probe.byte_budget = 16 * static_cast<uint64_t>(full.size());

  // Unit stage.
  std::string result = baseline;
  probe.start_stage(candidates.size());
  relax_units(session, probe, candidates, result, std::nullopt);

  // Occurrence stage, on top of the units left escaped.
  session.relaxed_occurrences.emplace();
  session.occurrence_log.emplace();
  const std::string logged = render_with_escapes(session, document, EscapeMode::All);
  std::vector<EscapeOccurrence> occurrences =
      std::move(*std::exchange(session.occurrence_log, std::nullopt));
  if (logged == result && !occurrences.empty()) {
    std::reverse(occurrences.begin(), occurrences.end());
    probe.start_stage(occurrences.size());
    relax_occurrences(session, probe, occurrences, result, std::nullopt);
    // A second chance for single escapes that a failing half held back.
    for (const EscapeOccurrence& occurrence : occurrences) {
      if (session.relaxed_occurrences->contains(occurrence)) continue;
      if (!probe.charge()) break;
      bool kept = false;
      keeps(
          session, probe, [&] { session.relaxed_occurrences->insert(occurrence); },
          [&] { session.relaxed_occurrences->erase(occurrence); }, result, std::nullopt, kept);
    }
  }
  session.relaxed_occurrences.reset();
  session.escalated_units.reset();
  return result;
}

}  // namespace tovel::render_tovel
