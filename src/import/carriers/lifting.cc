#include "import/carriers/lifting.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "commonmark/parser.h"
#include "import/carriers/block_map.h"
#include "import/carriers/text_lines.h"
#include "parse/block/list_marker.h"
#include "render/carriers/carrier_lines.h"

namespace tovel::import::carriers {
namespace {

constexpr std::string_view kOpener = "<!-- tovel:";
constexpr std::size_t kJoinWindow = 64;

CarrierLift not_lifted(std::string_view markdown, bool damaged) {
  CarrierLift lift;
  lift.source = std::string(markdown);
  lift.damaged = damaged;
  return lift;
}

std::string normalise_line_endings(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
    } else {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  return out;
}

std::size_t lead_length(std::string_view line) {
  const std::size_t cut = line.find_first_not_of(" \t>");
  return cut == std::string_view::npos ? line.size() : cut;
}

// How far the markers of the containers that open on a line reach past its lead of blanks
// and ">": list item markers (a bullet, or digits and "." or ")"), a task box and a footnote
// label, each followed by blanks, as the Markdown writer puts them before a carried line on
// the container's first line. Each byte is looked at once.
std::size_t opener_lead_length(std::string_view line) {
  std::size_t at = lead_length(line);
  const auto blanks_after = [&](std::size_t end) {
    if (end >= line.size() || (line[end] != ' ' && line[end] != '\t')) return std::size_t{0};
    while (end < line.size() && (line[end] == ' ' || line[end] == '\t' || line[end] == '>')) ++end;
    return end;
  };
  bool label_seen = false;
  for (;;) {
    std::size_t end = 0;
    if (at < line.size() && (line[at] == '-' || line[at] == '*' || line[at] == '+')) {
      end = blanks_after(at + 1);
    } else if (at < line.size() && line[at] >= '0' && line[at] <= '9') {
      std::size_t digits = at;
      while (digits < line.size() && digits - at < 9 && line[digits] >= '0' && line[digits] <= '9') {
        ++digits;
      }
      if (digits < line.size() && (line[digits] == '.' || line[digits] == ')')) {
        end = blanks_after(digits + 1);
      }
    } else if (line.substr(at).starts_with("[ ]") || line.substr(at).starts_with("[x]") ||
               line.substr(at).starts_with("[X]")) {
      end = blanks_after(at + 3);
    } else if (!label_seen && line.substr(at).starts_with("[^")) {
      // One label per line: its closing bracket is searched once.
      label_seen = true;
      const std::size_t close = line.find(']', at + 2);
      if (close != std::string_view::npos && close > at + 2 && close + 1 < line.size() &&
          line[close + 1] == ':') {
        end = blanks_after(close + 2);
      }
    }
    if (end == 0) return at;
    at = end;
  }
}

// Whether a comment opener (the line's rest after its lead) could read as a carrier line once
// joined with later lines: a space, or a level of 2 or more and a space, after the prefix.
bool opener_joins(std::string_view rest) {
  std::string_view after = rest.substr(kOpener.size());
  if (after.empty()) return false;
  if (after.front() == ' ') return true;
  std::size_t digits = 0;
  while (digits < after.size() && after[digits] >= '0' && after[digits] <= '9') ++digits;
  if (digits == 0 || digits >= after.size() || after[digits] != ' ') return false;
  std::uint64_t level = 0;
  const auto [end, error] = std::from_chars(after.data(), after.data() + digits, level);
  return error == std::errc() && end == after.data() + digits && level >= 2;
}

// The lead with every character but ">" and a tab as a space.
std::string content_column_lead(std::string_view lead) {
  std::string out(lead);
  for (char& c : out) {
    if (c != '>' && c != '\t') c = ' ';
  }
  return out;
}

// A later line of a joined comment without the first line's lead, or else without as much of
// the lead's blanked form (empty for a lead of only blanks and ">") as it begins with: the
// content column of an item, a task item or a footnote lies at or before the end of its
// markers, and a lazy line in a quote keeps only the quote markers.
std::string_view strip_join_lead(std::string_view line, std::string_view lead,
                                 std::string_view blanked) {
  if (line.starts_with(lead)) return line.substr(lead.size());
  std::size_t common = 0;
  while (common < line.size() && common < blanked.size() && line[common] == blanked[common]) {
    ++common;
  }
  return line.substr(common);
}

// The normalised text with each multi-line carrier comment joined into one line, the break
// token standing for its line breaks.
std::string join_comments(std::string_view text, std::string_view break_token) {
  const SplitLines split = split_lines(text);
  const std::vector<std::string_view>& lines = split.lines;
  const std::size_t n = lines.size();
  // Per line, once: whether it is blank or holds "-->", and the next such line.
  std::vector<std::size_t> stop(n + 1, n);
  std::vector<bool> closes(n);
  for (std::size_t j = n; j-- > 0;) {
    closes[j] = lines[j].find("-->") != std::string_view::npos;
    stop[j] = closes[j] || is_white_space_only(lines[j]) ? j : stop[j + 1];
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < n;) {
    if (i > 0) out.push_back('\n');
    const std::string_view lead = lines[i].substr(0, opener_lead_length(lines[i]));
    const std::string_view rest = lines[i].substr(lead.size());
    // The later lines of a comment on a container's first line stand at the container's
    // content column, where the markers that opened it are blanks.
    const std::string blanked =
        lead.size() > lead_length(lines[i]) ? content_column_lead(lead) : std::string();
    std::size_t last = n;
    if (rest.size() >= kOpener.size() && rest.starts_with(kOpener) && !closes[i] && i + 1 < n) {
      const std::size_t t = stop[i + 1];
      if (t < n && t - i <= kJoinWindow && closes[t] && opener_joins(rest)) {
        std::string_view tail = strip_join_lead(lines[t], lead, blanked);
        // The joined line reads as a carrier exactly when its last piece ends in " -->" and
        // holds no other "-->" (the earlier pieces hold none, and the break token keeps
        // pieces apart).
        if (tail.ends_with(" -->") && tail.find("-->") == tail.size() - 3) last = t;
      }
    }
    if (last == n) {
      out.append(lines[i]);
      ++i;
      continue;
    }
    const std::size_t joined_at = out.size();
    out.append(lines[i]);
    for (std::size_t j = i + 1; j <= last; ++j) {
      out.append(break_token);
      out.append(strip_join_lead(lines[j], lead, blanked));
    }
    if (!tovel::carriers::carrier_payload_at(
            std::string_view(out).substr(joined_at + lead.size()))) {
      // Not expected after the test above; the lines stay as they were.
      out.resize(joined_at);
      out.append(lines[i]);
      ++i;
      continue;
    }
    i = last + 1;
  }
  return out;
}

// A footnote definition with an empty first line whose next line holds, indented by four
// spaces, a carrier naming a letter list style: a set the lift cannot place.
bool footnote_style_conflict(const std::vector<std::string_view>& lines) {
  bool in_fence = false;
  char fence_char = 0;
  std::size_t fence_length = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    std::size_t spaces = 0;
    while (spaces < line.size() && line[spaces] == ' ') ++spaces;
    if (spaces >= 4) continue;
    const std::string_view s = line.substr(spaces);
    std::size_t run = 0;
    while (run < s.size() && (s[run] == '`' || s[run] == '~')) ++run;
    const bool fence = run >= 3 && s.find_first_not_of(s.front(), 0) >= run;
    if (in_fence) {
      if (fence && s.front() == fence_char && run >= fence_length &&
          is_white_space_only(s.substr(run))) {
        in_fence = false;
      }
      continue;
    }
    if (fence) {
      in_fence = true;
      fence_char = s.front();
      fence_length = run;
      continue;
    }
    if (!s.starts_with("[^")) continue;
    const std::size_t close = s.find("]:");
    if (close == std::string_view::npos || close < 3 || !is_white_space_only(s.substr(close + 2))) {
      continue;
    }
    if (i + 1 >= lines.size()) continue;
    const std::string_view next = lines[i + 1];
    if (next.size() < 4 || !next.starts_with("    ")) continue;
    const auto carried = tovel::carriers::carrier_payload_at(next.substr(4));
    if (carried && list_style(carried->payload, false, 0)) return true;
  }
  return false;
}

// The carrier comments of the working text, sorted by line.
std::vector<FoundMarker> find_markers(std::string_view text, const SplitLines& split) {
  std::vector<FoundMarker> markers;
  const auto add = [&](std::size_t offset, std::string_view comment) {
    auto carried = tovel::carriers::carrier_payload_at(comment);
    if (!carried) return;
    FoundMarker marker;
    marker.line = line_of(split.starts, offset);
    marker.lead =
        std::string(text.substr(split.starts[marker.line], offset - split.starts[marker.line]));
    marker.payload = std::move(carried->payload);
    marker.level = carried->level;
    marker.start = offset;
    marker.end = offset + comment.size();
    markers.push_back(std::move(marker));
  };
  commonmark::Parser parser(text, commonmark::Option::kTables | commonmark::Option::kFootnotes |
                                      commonmark::Option::kStrikethrough |
                                      commonmark::Option::kTaskLists | commonmark::Option::kMath);
  while (const commonmark::Event* event = parser.next()) {
    if (event->kind == commonmark::EventKind::kHtml) {
      std::size_t from = 0;
      while (from <= event->text.size()) {
        const std::size_t lf = event->text.find('\n', from);
        const std::string_view piece = event->text.substr(
            from, lf == std::string_view::npos ? std::string_view::npos : lf - from);
        if (piece.starts_with(kOpener)) add(event->start + from, piece);
        if (lf == std::string_view::npos) break;
        from = lf + 1;
      }
    } else if (event->kind == commonmark::EventKind::kInlineHtml &&
               event->text.starts_with(kOpener)) {
      const std::size_t line = line_of(split.starts, event->start);
      if (event->start - split.starts[line] + event->text.size() == split.lines[line].size()) {
        add(event->start, event->text);
      }
    }
  }
  std::ranges::stable_sort(markers, {}, &FoundMarker::line);
  return markers;
}

// How many bold lines the Markdown writer put after a colon-fence opener for its label and
// title: one for a final "[...]" and one for a final quoted title before it.
std::size_t fallback_lines(std::string_view payload) {
  std::string_view text = payload.substr(std::min(payload.find_first_not_of(':'), payload.size()));
  std::size_t count = 0;
  if (text.ends_with(']')) {
    const std::size_t open = text.find('[');
    if (open != std::string_view::npos && open + 1 < text.size()) {
      ++count;
      const bool blank_before = open > 0 && (text[open - 1] == ' ' || text[open - 1] == '\t');
      text = text.substr(0, blank_before ? open - 1 : open);
    }
  }
  if (text.size() >= 3 && text.ends_with('"')) {
    const std::size_t open = text.rfind('"', text.size() - 2);
    if (open != std::string_view::npos && open >= 1 &&
        (text[open - 1] == ' ' || text[open - 1] == '\t')) {
      ++count;
    }
  }
  return count;
}

std::size_t colon_run(std::string_view payload) {
  std::size_t n = 0;
  while (n < payload.size() && payload[n] == ':') ++n;
  return n;
}

// An ordered item marker at the start: the length of digits, delimiter and one space or tab.
std::size_t item_marker_length(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits + 1 >= text.size()) return 0;
  if (text[digits] != '.' && text[digits] != ')') return 0;
  if (text[digits + 1] != ' ' && text[digits + 1] != '\t') return 0;
  return digits + 2;
}

// Whether a bare text line with `lead` after `previous` (the line written before it) would
// continue a paragraph of a deeper container lazily: the previous line holds text, is no HTML
// line, and its container content column lies past the lead. A carried container that
// directly follows a nested item or quote (its first block a code fence, say, so the writer
// set no blank line between) would otherwise open inside that item's paragraph, and one that
// ends right after such a paragraph would close inside it, taking the next opener with it.
bool continues_deeper_paragraph(std::string_view previous, std::string_view lead) {
  if (lead_length(lead) != lead.size()) return false;  // an item marker starts a block
  const std::string_view text = previous.substr(lead_length(previous));
  if (text.empty() || text.starts_with("<!--")) return false;
  const std::size_t markers = opener_lead_length(previous);
  std::size_t column = 0;
  for (std::size_t at = 0; at < markers; ++at) {
    // The content column in bytes of the blanked lead; a multi-byte character is one.
    if ((static_cast<unsigned char>(previous[at]) & 0xC0) != 0x80) ++column;
  }
  return column > lead.size();
}

// A list-style carrier that sat inside a list item, waiting for the first item line of its
// list. `lead` is the carrier line's lead. When that lead holds the markers of containers that
// open on the same line ("- > " for a quote that begins an item), the carrier line is the only
// line holding those markers: the list's first line stands at their content column
// (`follow`), and the markers go back in front of it when it is written.
struct PendingStyle {
  std::string lead;
  std::string follow;
  std::size_t k = 0;

  PendingStyle(std::string_view marker_lead, std::size_t index)
      : lead(marker_lead),
        follow(lead_length(marker_lead) < marker_lead.size() ? content_column_lead(marker_lead)
                                                             : std::string(marker_lead)),
        k(index) {}

  // The line after the lead (after its content-column form), and whether either matched.
  std::pair<std::string_view, bool> rest_of(std::string_view line) const {
    if (line.starts_with(lead)) return {line.substr(lead.size()), true};
    if (follow != lead && line.starts_with(follow)) return {line.substr(follow.size()), true};
    return {line, false};
  }
};

// The delimiter of the first ordered item marker at or after `at` on its line ("." or ")"),
// or 0 when the line holds none there.
char ordered_delimiter_at(std::string_view text, std::size_t at) {
  while (at < text.size() && text[at] != '\n' && (text[at] < '0' || text[at] > '9')) ++at;
  const std::size_t marker = item_marker_length(text.substr(at));
  return marker == 0 ? 0 : text[at + marker - 2];
}

// The latest block of each container that starts before a position, for positions asked in
// ascending order: one sweep over the map. Items belong to their list, not to the container
// the map gives them (a list is no container): a list's last item never hides the list.
class PreviousSiblings {
 public:
  explicit PreviousSiblings(const BlockMap& blocks) : blocks_(blocks) {}

  std::size_t before(std::size_t position, Chain chain) {
    for (; next_ < blocks_.size() && blocks_[next_].start < position; ++next_) {
      if (!blocks_[next_].is_item) latest_[blocks_[next_].parent] = next_;
    }
    const auto found = latest_.find(chain);
    return found == latest_.end() ? kNoParent : found->second;
  }

 private:
  const BlockMap& blocks_;
  std::size_t next_ = 0;
  std::unordered_map<Chain, std::size_t> latest_;
};

}  // namespace

CarrierLift lift_carrier_markers(std::string_view markdown) {
  if (markdown.find(kOpener) == std::string_view::npos) return not_lifted(markdown, false);
  const std::string normalised = normalise_line_endings(markdown);
  std::string break_token = unique_token("TOVELMARKERBREAK", normalised);
  const std::string text = join_comments(normalised, break_token);
  const SplitLines split = split_lines(text);
  if (footnote_style_conflict(split.lines)) return not_lifted(markdown, true);
  std::vector<FoundMarker> found = find_markers(text, split);
  if (found.empty()) return not_lifted(markdown, false);
  std::optional<ValidatedMarkers> validated =
      validate_markers(std::move(found), text, split.lines, split.starts);
  if (!validated) return not_lifted(markdown, true);

  CarrierLift lift;
  lift.token = unique_token("TOVELCARRIER", text);
  lift.break_token = std::move(break_token);
  lift.losses = std::move(validated->losses);
  const std::vector<FoundMarker>& kept = validated->kept;

  // Which markers carry the style of a nested list: those inside a list item.
  BlockMap nested_map;
  if (std::ranges::any_of(
          kept, [](const FoundMarker& m) { return list_style(m.payload, false, 0).has_value(); })) {
    nested_map = markdown_blocks(text);
  }
  std::vector<bool> item_in_chain(nested_map.size());
  for (std::size_t b = 0; b < nested_map.size(); ++b) {
    const MarkdownBlock& block = nested_map[b];
    item_in_chain[b] = block.is_item || (block.parent != kNoParent && item_in_chain[block.parent]);
  }
  ContainerIndex nested_index(nested_map);
  PreviousSiblings siblings(nested_map);

  std::string& out = lift.source;
  out.reserve(text.size() + kept.size() * (lift.token.size() + 16));
  bool first_line = true;
  std::size_t last_start = 0;
  const auto write_line = [&](std::string_view a, std::string_view b = {}) {
    if (!first_line) out.push_back('\n');
    first_line = false;
    last_start = out.size();
    out.append(a);
    out.append(b);
  };
  std::size_t next = 0;
  std::string lead;
  std::size_t fallback = 0;
  bool skip_blank = false;
  std::optional<PendingStyle> pending_style;
  for (std::size_t i = 0; i < split.lines.size(); ++i) {
    const std::string_view line = split.lines[i];
    if (validated->consumed[i]) continue;
    if (next < kept.size() && kept[next].line == i) {
      for (; next < kept.size() && kept[next].line == i; ++next) {
        const FoundMarker& m = kept[next];
        const std::string_view last_line =
            first_line ? std::string_view() : std::string_view(out).substr(last_start);
        if (!nested_map.empty() && list_style(m.payload, false, 0)) {
          const Chain chain = nested_index.chain_at(m.start);
          // The carrier line is all that keeps this list apart from an ordered list with the
          // same delimiter just before it in the item: moved into the item line, the two
          // would read as one list, so the line stays as a placeholder of its own.
          const auto merges_with_previous = [&] {
            const std::size_t previous = siblings.before(m.start, chain);
            if (previous == kNoParent || !nested_map[previous].is_ordered) return false;
            if (i + 1 >= split.lines.size() || validated->consumed[i + 1]) return false;
            const std::string_view after =
                PendingStyle(m.lead, 0).rest_of(split.lines[i + 1]).first;
            const std::size_t marker = item_marker_length(after);
            return marker != 0 &&
                   ordered_delimiter_at(text, nested_map[previous].start) == after[marker - 2];
          };
          if (chain != kNoParent && item_in_chain[chain] && !merges_with_previous()) {
            pending_style.emplace(m.lead, lift.nested_styles.size());
            lift.nested_styles.push_back(m.payload);
            continue;
          }
        }
        const std::string number = std::to_string(lift.markers.size());
        const std::size_t colons = colon_run(m.payload);
        // A carried line on the first line of the nested list's first item (its attributes,
        // a container it opens): the style placeholder goes right after the item's number,
        // in the marker's lead.
        std::string styled_lead;
        if (pending_style) {
          const auto [after, matched] = pending_style->rest_of(m.lead);
          const std::size_t item = item_marker_length(after);
          if (item != 0) {
            if (matched) styled_lead = pending_style->lead;
            styled_lead.append(after.substr(0, item));
            styled_lead += lift.token;
            styled_lead += "STYLE";
            styled_lead += std::to_string(pending_style->k);
            styled_lead += "Z ";
            styled_lead.append(after.substr(item));
            pending_style.reset();
          }
        }
        const std::string_view written_lead = styled_lead.empty() ? m.lead : styled_lead;
        if (colons >= 3 && !continues_deeper_paragraph(last_line, m.lead)) {
          write_line(written_lead, lift.token);
          out += number;
          out.push_back('Z');
        } else {
          write_line(written_lead, "<!-- ");
          out += lift.token;
          out += number;
          out.push_back('Z');
          if (m.payload.size() >= 2 && m.payload.starts_with("$$")) out += " math";
          out += " -->";
        }
        if (m.is_closer && i + 1 < split.lines.size()) {
          const std::string_view rest = rest_after_lead(split.lines[i + 1], m.lead);
          if (!is_white_space_only(rest) && !rest.starts_with(kOpener) &&
              !parse::carrier_next_is_list_marker(rest)) {
            write_line(trim_trailing_blanks(m.lead));
          }
        }
        fallback = m.is_closer || colons < 3 ? 0 : fallback_lines(m.payload);
        lead = m.lead;
        skip_blank = false;
        lift.markers.push_back({m.payload, m.is_closer, m.level, std::string(written_lead)});
      }
      continue;
    }
    const std::string_view rest = rest_after_lead(line, lead);
    if (fallback > 0) {
      // The writer puts the label and title lines right after the opener, blank lines between;
      // any other line means they were edited away, and a later bold line is the author's.
      if (rest.size() >= 5 && rest.starts_with("**") && rest.ends_with("**")) {
        --fallback;
        skip_blank = true;
        continue;
      }
      if (!is_white_space_only(rest)) fallback = 0;
    }
    if (rest.empty() && skip_blank) {
      skip_blank = false;
      continue;
    }
    skip_blank = false;
    if (pending_style) {
      const PendingStyle style = std::move(*pending_style);
      pending_style.reset();
      const std::string_view s = style.rest_of(line).first;
      const std::size_t marker = item_marker_length(s);
      if (marker != 0) {
        write_line(style.lead, s.substr(0, marker));
        out += lift.token;
        out += "STYLE";
        out += std::to_string(style.k);
        out += "Z ";
        out.append(s.substr(marker));
        continue;
      }
    }
    write_line(line);
  }
  return lift;
}

}  // namespace tovel::import::carriers
