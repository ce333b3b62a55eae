#include "render/tovel/relax.h"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "parse/frontmatter.h"
#include "parse/scan/slots.h"
#include "render/tovel/context.h"
#include "render/tovel/document_pass.h"
#include "render/tovel/escape_window.h"
#include "render/tovel/session.h"
#include "render/tovel/writer.h"

namespace tovel::render_tovel {

namespace {

// Whether a probe may re-render only the blocks around the items it changes.
enum class Windows : bool { No, Yes };

// Re-rendered bytes a stage may spend on its free probes: 16 times the output, but never less
// than the floor and never more than the ceiling. The floor lets the free probes of a small
// document finish their bisection (an ordinary page of a few hundred bytes needs well under
// it); the ceiling keeps a long output's free probes within the stage's byte budget, so that no
// stage costs more than a fixed multiple of the output (a free probe over a long output costs as
// much as a paid one). Without the 16 times in between, a text of a few kilobytes in one
// paragraph, where every probe re-reads the whole text and fails (a relaxed "#" before a word
// always reads as a tag), re-read the ceiling in every stage: a second for a tiny input.
constexpr uint64_t kFreeProbeFloor = uint64_t{1} << 18;
constexpr uint64_t kFreeProbeCeiling = uint64_t{1} << 20;

// Inline parse work (`parse::INLINE_WORK`) a probe's parse may spend per byte of its text before
// the excess is charged as if it were more text: a probe costs the larger of its length and its
// work over this. Ordinary text stays near one unit per byte, so its probes cost their length
// as before; a paragraph of a few hundred nested braced marks costs tens to hundreds of units
// per byte in every parse, and so spends the stage's allowance in a matching share of the
// probes: the stage stops probing sooner, and what it did not probe keeps its escapes.
constexpr uint64_t kInlineWorkPerByte = 2;

// What a reading charges beyond its text's length: the inline work past `kInlineWorkPerByte`
// per byte, at that rate.
uint64_t work_charge(uint64_t work, std::size_t length) {
  const uint64_t allowed = kInlineWorkPerByte * static_cast<uint64_t>(length);
  return work > allowed ? (work - allowed) / kInlineWorkPerByte : 0;
}

struct RelaxProbe {
  const ast::Document& document;
  const ast::Document& reference;
  const ReadFailure& light;
  const escape_window::Layout* layout = nullptr;
  uint64_t half_length = 0;
  uint64_t spent = 0;
  uint64_t stage_start = 0;
  uint64_t byte_budget = 0;
  uint64_t free_bytes = 0;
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

  // The texts read last, with their trees (null where the reader stopped) and what their
  // parse charged. A failed probe puts its change back, so the window the next, smaller probe
  // writes is often the very text the last one read: it is not parsed again, but charged as if
  // it were, so that every budget decision stays the one a fresh parse would make.
  struct Reading {
    std::string text;
    std::shared_ptr<const ast::Document> tree;
    uint64_t charge = 0;
    bool filled = false;
  };
  static constexpr std::size_t kReadings = 4;
  std::array<Reading, kReadings> readings;
  std::size_t next_reading = 0;

  // The comparable tree of `text` (null where the reader stops), charging the spent bytes for
  // the inline work of its parse beyond `kInlineWorkPerByte` per byte (the text's own length is
  // charged by the caller where the search counts it).
  std::shared_ptr<const ast::Document> read(const std::string& text) {
    for (const Reading& reading : readings) {
      if (reading.filled && reading.text == text) {
        spent += reading.charge;
        return reading.tree;
      }
    }
    const uint64_t work_before = parse::INLINE_WORK;
    std::optional<ast::Document> tree = comparable_tree(text);
    const uint64_t charge = work_charge(parse::INLINE_WORK - work_before, text.size());
    spent += charge;
    Reading& slot = readings[next_reading];
    next_reading = (next_reading + 1) % kReadings;
    slot.text = text;
    slot.tree = tree ? std::make_shared<const ast::Document>(std::move(*tree)) : nullptr;
    slot.charge = charge;
    slot.filled = true;
    return slot.tree;
  }

  // Whether a whole-document text is the light text, which is known to read otherwise; when
  // it is, charges what reading it would.
  bool known_to_fail(const std::string& text) {
    if (text != light.text) return false;
    spent += work_charge(light.inline_work, text.size());
    return true;
  }

  bool free_probe_left() const { return free_probes > 0 && spent - stage_start < free_bytes; }
  bool budget_left() const { return spent - stage_start < byte_budget && paid < cap; }
  bool can_charge() const { return free_probe_left() || budget_left(); }

  // Charges one probe; false when the stage can pay for none.
  bool charge() {
    if (free_probe_left()) {
      --free_probes;
      return true;
    }
    if (!budget_left()) return false;
    ++paid;
    return true;
  }
};

bool candidate_holds(RelaxProbe& probe, const std::string& candidate, const std::string& current,
                     const std::optional<std::string>& failed) {
  if (candidate == current) return true;
  if (failed && candidate == *failed) return false;
  if (probe.known_to_fail(candidate)) return false;
  const std::shared_ptr<const ast::Document> tree = probe.read(candidate);
  return tree && *tree == probe.reference;
}

bool reads_back_to(RelaxProbe& probe, const std::string& text, const ast::Document& reference) {
  if (&reference == &probe.reference && probe.known_to_fail(text)) return false;
  const std::shared_ptr<const ast::Document> tree = probe.read(text);
  return tree && *tree == reference;
}

enum class Outcome : uint8_t { Kept, Rejected };

// One probe over `items`: relaxes them and keeps the change only when the text still reads
// back, through the window around them when it is small, else through the whole document.
// `rejected` receives the whole-document text that failed, when there is one.
template <class Item, class Relax, class Restore>
Outcome keeps(RenderSession& session, RelaxProbe& probe, Windows windows,
              std::span<const Item> items, Relax relax, Restore restore, std::string& current,
              const std::optional<std::string>& failed, std::optional<std::string>& rejected) {
  rejected.reset();
  std::optional<escape_window::Window> window;
  std::shared_ptr<const ast::Document> window_reference;
  if (windows == Windows::Yes && probe.layout) {
    window = probe.layout->window_for(std::vector<Item>(items.begin(), items.end()));
    if (window) {
      const std::string before = escape_window::render_pruned(session, *window, probe.document);
      if (before.size() <= probe.half_length) window_reference = probe.read(before);
      if (!window_reference) {
        window.reset();
      } else {
        probe.spent += before.size();
      }
    }
  }
  relax();
  if (window) {
    const std::string after = escape_window::render_pruned(session, *window, probe.document);
    probe.spent += after.size();
    if (reads_back_to(probe, after, *window_reference)) return Outcome::Kept;
    restore();
    return Outcome::Rejected;
  }
  std::string candidate = render_with_escapes(session, probe.document, EscapeMode::All);
  probe.spent += candidate.size();
  if (candidate_holds(probe, candidate, current, failed)) {
    current = std::move(candidate);
    return Outcome::Kept;
  }
  restore();
  rejected = std::move(candidate);
  return Outcome::Rejected;
}

void relax_units(RenderSession& session, RelaxProbe& probe, Windows windows,
                 std::span<const uint64_t> units, std::string& current,
                 const std::optional<std::string>& failed) {
  if (units.empty() || !probe.charge()) return;
  std::optional<std::string> rejected;
  const Outcome outcome = keeps(
      session, probe, windows, units,
      [&] {
        for (uint64_t unit : units) session.escalated_units->erase(unit);
      },
      [&] {
        for (uint64_t unit : units) session.escalated_units->insert(unit);
      },
      current, failed, rejected);
  if (outcome == Outcome::Kept || units.size() == 1) return;
  const std::size_t half = units.size() / 2;
  relax_units(session, probe, windows, units.first(half), current, rejected);
  relax_units(session, probe, windows, units.subspan(half), current, rejected);
}

void relax_occurrences(RenderSession& session, RelaxProbe& probe, Windows windows,
                       std::span<const EscapeOccurrence> items, std::string& current,
                       const std::optional<std::string>& failed) {
  if (items.empty() || !probe.charge()) return;
  std::optional<std::string> rejected;
  const Outcome outcome = keeps(
      session, probe, windows, items,
      [&] {
        for (const EscapeOccurrence& o : items) session.relaxed_occurrences->insert(o);
      },
      [&] {
        for (const EscapeOccurrence& o : items) session.relaxed_occurrences->erase(o);
      },
      current, failed, rejected);
  if (outcome == Outcome::Kept || items.size() == 1) return;
  const std::size_t half = items.size() / 2;
  relax_occurrences(session, probe, windows, items.first(half), current, rejected);
  relax_occurrences(session, probe, windows, items.subspan(half), current, rejected);
}

// A second chance for single escapes that a failing half held back.
void retry_occurrences(RenderSession& session, RelaxProbe& probe, Windows windows,
                       std::span<const EscapeOccurrence> candidates, std::string& current) {
  for (const EscapeOccurrence& occurrence : candidates) {
    if (!probe.can_charge()) return;
    if (session.relaxed_occurrences->contains(occurrence)) continue;
    probe.charge();
    std::optional<std::string> rejected;
    keeps(
        session, probe, windows, std::span<const EscapeOccurrence>(&occurrence, 1),
        [&] { session.relaxed_occurrences->insert(occurrence); },
        [&] { session.relaxed_occurrences->erase(occurrence); }, current, std::nullopt, rejected);
  }
}

std::string narrow_escalation(RenderSession& session, RelaxProbe& probe, uint64_t n,
                              const std::vector<uint64_t>& candidates,
                              const std::string& baseline) {
  session.escalate_first_units(n);
  probe.start_stage(candidates.size());
  std::string windowed = baseline;
  relax_units(session, probe, Windows::Yes, candidates, windowed, std::nullopt);
  std::string whole = render_with_escapes(session, probe.document, EscapeMode::All);
  // The stage's current text always reads back (it starts from the baseline and changes only
  // through kept whole-document probes): a final text equal to it, as when no window was used,
  // needs no parse of its own.
  if (whole == windowed || reads_back_to(probe, whole, probe.reference)) return whole;

  session.escalate_first_units(n);
  probe.start_stage(candidates.size());
  std::string plain = baseline;
  relax_units(session, probe, Windows::No, candidates, plain, std::nullopt);
  return plain;
}

std::string narrow_occurrences(RenderSession& session, RelaxProbe& probe,
                               const std::string& units_result) {
  session.relaxed_occurrences.emplace();
  session.occurrence_log.emplace();
  const std::string logged = render_with_escapes(session, probe.document, EscapeMode::All);
  std::vector<EscapeOccurrence> candidates =
      std::move(*std::exchange(session.occurrence_log, std::nullopt));
  std::string result = units_result;
  if (logged == units_result && !candidates.empty()) {
    // The last escaped character is tried first.
    std::reverse(candidates.begin(), candidates.end());
    probe.start_stage(candidates.size());
    std::string windowed = units_result;
    relax_occurrences(session, probe, Windows::Yes, candidates, windowed, std::nullopt);
    retry_occurrences(session, probe, Windows::Yes, candidates, windowed);
    std::string whole = render_with_escapes(session, probe.document, EscapeMode::All);
    if (whole == windowed || reads_back_to(probe, whole, probe.reference)) {
      result = std::move(whole);
    } else {
      session.relaxed_occurrences.emplace();
      probe.start_stage(candidates.size());
      result = units_result;
      relax_occurrences(session, probe, Windows::No, candidates, result, std::nullopt);
      retry_occurrences(session, probe, Windows::No, candidates, result);
    }
  }
  session.relaxed_occurrences.reset();
  return result;
}

}  // namespace

std::string relax_escapes(RenderSession& session, const ast::Document& document,
                          const std::string& full, const ast::Document& reference,
                          const ReadFailure& light) {
  // Preconditions: the full text is reproducible and some unit was written.
  if (render_with_escapes(session, document, EscapeMode::All) != full ||
      session.unit_counter == 0) {
    return full;
  }
  const uint64_t n = session.unit_counter;
  session.escalate_first_units(n);
  session.consulted_units.emplace();

  // The baseline pass records which block claimed which units, unless a front matter guard
  // pass could make window texts differ from the whole text's.
  std::string baseline;
  std::optional<escape_window::Layout> layout;
  const bool guarded_front_matter = !document.frontmatter && document.frontmatter_values.empty() &&
                                    parse::opens_frontmatter(full);
  if (guarded_front_matter) {
    baseline = render_with_escapes(session, document, EscapeMode::All);
  } else {
    auto [text, recorded] = escape_window::record(session, document);
    baseline = std::move(text);
    layout = std::move(recorded);
  }
  std::optional<UnitSet> consulted = std::exchange(session.consulted_units, std::nullopt);
  if (baseline != full) {
    session.escalated_units.reset();
    return full;
  }
  std::vector<uint64_t> candidates;
  for (uint64_t unit = 1; unit <= n; ++unit) {
    if (consulted && consulted->contains(unit)) candidates.push_back(unit);
  }

  RelaxProbe probe{.document = document, .reference = reference, .light = light};
  probe.layout = layout ? &*layout : nullptr;
  probe.half_length = full.size() / 2;
  probe.byte_budget = 16 * static_cast<uint64_t>(full.size());
  probe.free_bytes = std::clamp(probe.byte_budget, kFreeProbeFloor, kFreeProbeCeiling);

  const std::string units_result = narrow_escalation(session, probe, n, candidates, baseline);
  std::string result = narrow_occurrences(session, probe, units_result);
  session.escalated_units.reset();
  return result;
}

}  // namespace tovel::render_tovel
