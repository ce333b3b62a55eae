/*
 * Keeps the bookkeeping of one include expansion: id reservations that can be undone, dependencies
 * merged by id, warnings under a cap, and a stack of footnote frames. A reservation raises a count
 * and, while a frame is open, is logged; committing the frame leaves its log entries to the
 * enclosing frame, and rolling it back releases them. Releasing also lowers suffix counters, so a
 * probe may still start from one. Closing a reservation or footnote frame when none is open
 * panics.
 */
#include "includes/state.h"

#include <utility>

#include "base/panic.h"
#include "base/unicode.h"

namespace tovel::includes {

namespace {

// Indexed by the numeric value of `IncludeRule`, so the entries must stay in the order of the
// enum.
constexpr std::string_view kRuleIds[kIncludeRuleCount] = {
    "include-unknown-option",  "include-selection-conflict",
    "include-section",         "include-budget",
    "include-cycle",           "include-unresolved",
    "include-call-limit",      "include-depth",
    "include-non-text",        "include-block-in-inline",
    "include-heading-clamp",   "include-id-rename",
    "include-footnote-rename",
};

// The base and number of an id of the form "{base}-{k}" with k a decimal number of at least
// 2 written without leading zeros (what a suffix probe produces), or none.
std::optional<std::pair<std::string, std::uint64_t>> probe_parts(std::string_view id) {
  const std::size_t dash = id.rfind('-');
  if (dash == std::string_view::npos || dash + 1 >= id.size()) return std::nullopt;
  const std::string_view digits = id.substr(dash + 1);
  // Nineteen digits stay below 2^64, so the sum below cannot overflow. "fig-12" gives ("fig", 12);
  // "fig-02" and "fig-1" give none.
  if (digits.size() > 19 || digits.front() == '0') return std::nullopt;
  std::uint64_t k = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    k = k * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (k < 2) return std::nullopt;
  return std::pair(std::string(id.substr(0, dash)), k);
}

}  // namespace

std::string_view rule_id(IncludeRule rule) { return kRuleIds[static_cast<std::size_t>(rule)]; }

std::string normalised_label(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  std::size_t i = 0;
  bool pending_space = false;
  while (i < label.size()) {
    if (const std::size_t space = unicode::white_space_length_at(label, i)) {
      // White space is only remembered, and written before the next word: leading and trailing
      // runs vanish, and "  a \t b " becomes "a b".
      pending_space = !out.empty();
      i += space;
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += label[i];
    ++i;
  }
  return out;
}

void FootnoteFrame::put(std::string label, ast::BlockList body) {
  // Must come before the label is moved from on the next line.
  normalised.insert(normalised_label(label));
  definitions.insert_or_assign(std::move(label), std::move(body));
}

void State::reserve_id(const std::string& id, std::uint64_t owner) {
  // A new entry starts at 0 and is raised below; an existing one keeps its first owner.
  auto [entry, inserted] = reserved_ids.try_emplace(id, Reservation{owner, 0});
  ++entry->second.count;
  if (!reservation_frames.empty()) reservation_log.push_back(id);
}

void State::release_one(const std::string& id) {
  auto entry = reserved_ids.find(id);
  if (entry == reserved_ids.end()) return;
  if (entry->second.count > 1) {
    --entry->second.count;
    return;
  }
  reserved_ids.erase(entry);
  // A freed "{base}-{k}" below the base's counter would be found by a probe from 2: the
  // counter comes down to it.
  if (auto parts = probe_parts(id)) {
    auto counter = suffix_counters.find(parts->first);
    // With a counter of 5, freeing "fig-3" lowers it to 3; freeing "fig-7" leaves it at 5.
    if (counter != suffix_counters.end() && counter->second > parts->second) {
      counter->second = parts->second;
    }
  }
}

void State::commit_reservations() {
  if (reservation_frames.empty()) panic("reservation frames are balanced");
  const std::size_t start = reservation_frames.back();
  reservation_frames.pop_back();
  // The enclosing frame's part of the log now reaches over this one's; at the top nothing
  // rolls back any more.
  if (reservation_frames.empty()) reservation_log.resize(start);
}

void State::rollback_reservations() {
  if (reservation_frames.empty()) panic("reservation frames are balanced");
  const std::size_t start = reservation_frames.back();
  reservation_frames.pop_back();
  // An id reserved twice in the frame is logged twice and so released twice. `release_one` never
  // touches the log, so the loop's bounds hold.
  for (std::size_t i = start; i < reservation_log.size(); ++i) release_one(reservation_log[i]);
  reservation_log.resize(start);
}

void State::note_denied(const std::string& id, bool resolved, std::optional<IncludeDenial> denial) {
  auto [entry, inserted] = dependency_index.try_emplace(id, dependencies.size());
  if (inserted) {
    dependencies.push_back(IncludeDependency{id, resolved, resolved ? std::nullopt : denial});
    return;
  }
  IncludeDependency& record = dependencies[entry->second];
  // A success clears an earlier denial; among repeated denials the first one stays.
  if (resolved) {
    record.resolved = true;
    record.denial.reset();
  } else if (!record.denial) {
    record.denial = denial;
  }
}

void State::warn(IncludeRule rule, std::string message) {
  warn_for(rule, std::move(message), current_file);
}

void State::warn_for(IncludeRule rule, std::string message, std::optional<std::string> file) {
  const std::uint32_t bit = std::uint32_t{1} << static_cast<unsigned>(rule);
  // With a cap of 2 and two cycle warnings recorded, a third is counted, but a first depth warning
  // is still added, so the list can outgrow the cap.
  if (warnings.size() >= max_warnings && (emitted_rules & bit) != 0) {
    ++suppressed_warnings;
    return;
  }
  emitted_rules |= bit;
  warnings.push_back(IncludeWarning{rule, std::move(message), std::move(file)});
}

FootnoteFrame& State::top_footnotes() {
  if (footnote_stack.empty()) panic("footnote stack is never empty during expansion");
  return footnote_stack.back();
}

FootnoteFrame State::pop_footnotes() {
  if (footnote_stack.empty()) panic("footnote stack push/pop are balanced");
  // Moved out before the pop, which destroys the element.
  FootnoteFrame frame = std::move(footnote_stack.back());
  footnote_stack.pop_back();
  return frame;
}

}  // namespace tovel::includes
