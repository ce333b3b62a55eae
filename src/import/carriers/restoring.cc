#include "import/carriers/restoring.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "commonmark/parser.h"
#include "import/carriers/block_map.h"
#include "import/carriers/text_lines.h"
#include "model/options.h"
#include "model/walk.h"
#include "parse/block/paragraph.h"
#include "parse/driver.h"
#include "parse/label_spelling.h"
#include "render/carriers/carrier_lines.h"
#include "render/tovel/line_guards.h"
#include "render/tovel/links.h"
#include "common/list_markers.h"

namespace tovel::import::carriers {
namespace {

enum class LineKind : std::uint8_t { CarriedOpen = 0, CarriedClose = 1, Converted = 2 };

struct RestoredLine {
  std::string lead;
  std::string text;
  LineKind kind = LineKind::Converted;
  std::uint64_t level = 0;  // a carried line's level; 0 for a converted line
  // The spaces at the end of a carried line's lead that stand for its level: the rest is where
  // its placeholder stood in the converted text.
  std::size_t level_indent = 0;
  // Two lists one blank line apart read as one: the line begins a list that only its carried
  // style line kept apart from an ordered list above it, and more blank lines must.
  bool list_boundary_before = false;
  std::size_t placed_lead_size() const { return lead.size() - std::min(level_indent, lead.size()); }
  // A later line of a multi-line raw HTML inline that may open a block: the length of the
  // inline's backtick fence, and how many bytes at the line's end are the inline's text from
  // this line on (what follows the guard the writer put before it). 0: no such line.
  std::size_t raw_fence = 0;
  std::size_t raw_tail = 0;
  bool raw_uncuttable = false;  // a piece would begin or end with a backtick
  std::string spelled() const { return lead + text; }
  bool blank() const { return kind == LineKind::Converted && text.empty(); }
  bool carried() const { return kind != LineKind::Converted; }
};

bool is_colon_fence(std::string_view payload) {
  return payload.size() >= 3 && payload.starts_with(":::");
}

bool is_bare_colon_fence(std::string_view payload) {
  return is_colon_fence(payload) && payload.find_first_not_of(':') == std::string_view::npos;
}

std::size_t restored_lead_length(std::string_view line) {
  const std::size_t cut = line.find_first_not_of(" \t>");
  return cut == std::string_view::npos ? line.size() : cut;
}

std::string_view trim_trailing_white(std::string_view text) {
  while (!text.empty()) {
    std::size_t cut = 0;
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
      if (unicode::white_space_length_at(text, text.size() - length) == length) {
        cut = length;
        break;
      }
    }
    if (cut == 0) break;
    text.remove_suffix(cut);
  }
  return text;
}

// The label with its white space runs as single spaces and its ends trimmed: the form the
// parser keys a definition by, with the author's letter case kept.
std::string keyed_label(std::string_view label) {
  std::string out;
  bool space = false;
  for (const char c : label) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

// The definitions the Markdown made and never used, appended as Tovel definitions.
void append_unused_definitions(std::string_view markdown, std::string& text) {
  if (markdown.find("]:") == std::string_view::npos) return;
  // One parse gives both the labels the links and images use and the definitions, which the
  // block phase settled before the first event.
  std::vector<std::string> labels;
  commonmark::Parser parser(markdown, kMarkdownParserOptions);
  while (const commonmark::Event* event = parser.next()) note_linked_label(*event, labels);
  text += unused_definitions_text(parser.reference_definitions(), labels);
}

// Whether a text begins with a task box and a space.
bool is_task_box(std::string_view text) {
  return text.size() >= 4 && text[0] == '[' &&
         (text[1] == ' ' || text[1] == 'x' || text[1] == 'X') && text[2] == ']' && text[3] == ' ';
}

// The length of a footnote definition's "[^label]: " at the start of a lead, or 0.
std::size_t footnote_label_length(std::string_view lead) {
  if (!lead.starts_with("[^")) return 0;
  // The label holds no bracket, so the first bracket after "[^" decides: the search never
  // runs past the next "[", and a lead of many "[^" stays linear.
  const std::size_t close = lead.find_first_of("[]", 2);
  if (close == std::string_view::npos || close == 2 || lead.substr(close, 3) != "]: ") return 0;
  return close + 3;
}

// The lead of a container's first line as the container's later lines spell it: every
// character but ">" and a tab a space.
std::string blanked_lead(std::string_view lead) {
  std::string out;
  out.reserve(lead.size());
  for (std::size_t i = 0; i < lead.size(); ++i) {
    const char c = lead[i];
    // A footnote's later lines are indented by two spaces, however long its label.
    if (const std::size_t label = footnote_label_length(lead.substr(i)); label != 0) {
      out += "  ";
      i += label - 1;
      continue;
    }
    // A task item's later lines stand under its box, at the marker's content column.
    if (i >= 2 && lead[i - 1] == ' ' &&
        (lead[i - 2] == '-' || lead[i - 2] == '*' || lead[i - 2] == '+') &&
        is_task_box(lead.substr(i))) {
      i += 3;
      continue;
    }
    // A multi-byte character is one space: only its first byte writes one.
    if (c == '>' || c == '\t') {
      out.push_back(c);
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      out.push_back(' ');
    }
  }
  return out;
}

// How far the markers of containers opened on the same line reach at the start of a text:
// item markers (a bullet, or digits and "." or ")", then blanks), definition markers (":"
// and blanks), task boxes and footnote labels, each with the quote markers of quotes that
// open after it ("- > "), leaving the last item marker when nothing but blanks follows it
// (that one is the nested list's own).
std::size_t container_markers_length(std::string_view text) {
  std::size_t at = 0;
  for (;;) {
    std::size_t end = 0;
    const std::string_view rest = text.substr(at);
    if (rest.size() >= 2 &&
        (rest[0] == '-' || rest[0] == '*' || rest[0] == '+' || rest[0] == ':') &&
        (rest[1] == ' ' || rest[1] == '\t')) {
      end = at + 2;
    } else if (is_task_box(rest)) {
      end = at + 4;
    } else if (const std::size_t label = footnote_label_length(rest); label != 0) {
      end = at + label;
    } else {
      std::size_t digits = 0;
      while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
      if (digits > 0 && digits + 1 < rest.size() && (rest[digits] == '.' || rest[digits] == ')') &&
          (rest[digits + 1] == ' ' || rest[digits + 1] == '\t') &&
          !is_white_space_only(rest.substr(digits + 1))) {
        end = at + digits + 2;
      }
    }
    if (end == 0) return at;
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t' || text[end] == '>')) {
      ++end;
    }
    at = end;
  }
}

// Whether the line opens containers whose markers reach exactly the margin: its lead and
// container markers cover the margin's width and, blanked, give the margin.
bool opens_at_margin(std::string_view line, std::string_view margin) {
  const std::size_t lead = restored_lead_length(line);
  const std::size_t markers = lead + container_markers_length(line.substr(lead));
  return markers >= margin.size() && blanked_lead(line.substr(0, margin.size())) == margin;
}

class Restorer {
 public:
  Restorer(const CarrierLift& lift, std::size_t limit, const std::string* unused_definitions)
      : lift_(lift), limit_(limit), unused_definitions_(unused_definitions) {}

  std::optional<std::string> run(std::string_view converted) {
    std::string text(converted);
    if (unused_definitions_ != nullptr) {
      text += *unused_definitions_;
    } else {
      append_unused_definitions(lift_.source, text);
    }
    if (lift_.markers.empty()) return finish(std::move(text));
    if (!read_lines(text)) return std::nullopt;
    mark_raw_html_lines(text);
    attach_joined_blocks();
    separate_closer_leads();
    separate_blank_lines();
    restore_container_continuations();
    if (!restore_fence_markers()) return std::nullopt;
    restore_list_styles();
    std::string out;
    if (!write_definition_lists(out)) return std::nullopt;
    return finish(std::move(out));
  }

 private:
  std::optional<std::string> finish(std::string text) const {
    if (!lift_.break_token.empty() && text.find(lift_.break_token) != std::string::npos) {
      std::string out;
      out.reserve(text.size());
      std::size_t from = 0;
      for (std::size_t at = text.find(lift_.break_token); at != std::string::npos;
           at = text.find(lift_.break_token, from)) {
        out.append(text, from, at - from);
        out.push_back('\n');
        from = at + lift_.break_token.size();
      }
      out.append(text, from);
      return out;
    }
    return text;
  }

  bool grow(std::size_t bytes) {
    if (bytes > limit_ - std::min(limit_, size_)) return false;
    size_ += bytes;
    return true;
  }

  // Gives a line a new lead. The later lines of a carried line that spanned several Markdown
  // lines stand in the same container as its first, so they move with it: each begins with the
  // blanked lead it was given when the line was read, which becomes the new one's.
  bool move_lead(RestoredLine& line, std::string lead) {
    if (line.carried() && line.text.find('\n') != std::string::npos) {
      const std::string before = "\n" + blanked_lead(without_style_placeholder(line.lead));
      const std::string after = "\n" + blanked_lead(without_style_placeholder(lead));
      std::string text;
      std::size_t from = 0;
      for (std::size_t at = line.text.find(before); at != std::string::npos;
           at = line.text.find(before, from)) {
        if (after.size() > before.size() && !grow(after.size() - before.size())) return false;
        text.append(line.text, from, at - from);
        text += after;
        from = at + before.size();
      }
      text.append(line.text, from);
      line.text = std::move(text);
    }
    line.lead = std::move(lead);
    return true;
  }

  // Step: one record per line; a placeholder line becomes the carried line of its marker.
  bool read_lines(std::string_view text) {
    const std::string_view token = lift_.token;
    std::size_t from = 0;
    while (true) {
      const std::size_t lf = text.find('\n', from);
      const std::string_view piece =
          text.substr(from, lf == std::string_view::npos ? std::string_view::npos : lf - from);
      RestoredLine line;
      std::size_t t = token.empty() ? std::string_view::npos : piece.find(token);
      // A nested list's style placeholder may stand in the lead of an item's carried first
      // line ("1. {token}STYLE0Z {token}3Z"); the line is the carried line after it.
      while (t != std::string_view::npos && piece.substr(t + token.size()).starts_with("STYLE")) {
        t = piece.find(token, t + token.size());
      }
      std::optional<std::size_t> index;
      if (t != std::string_view::npos) {
        const std::string_view tail = trim_trailing_white(piece.substr(t + token.size()));
        if (tail.size() >= 2 && tail.back() == 'Z') {
          const std::string_view digits = tail.substr(0, tail.size() - 1);
          std::size_t n = 0;
          const auto [end, error] =
              std::from_chars(digits.data(), digits.data() + digits.size(), n);
          if (error == std::errc() && end == digits.data() + digits.size() &&
              std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }) &&
              n < lift_.markers.size()) {
            index = n;
          }
        }
      }
      if (index) {
        const LiftedMarker& marker = lift_.markers[*index];
        line.text = marker.payload;
        line.kind = marker.is_closer ? LineKind::CarriedClose : LineKind::CarriedOpen;
        line.level = marker.level;
        if (!marker.lead.empty() && tovel::carriers::code_fence_marker_info(marker.payload)) {
          line.lead = marker.lead;
        } else {
          std::string_view before = piece.substr(0, t);
          if (before.ends_with("%% ")) before.remove_suffix(3);
          const std::uint64_t extra = marker.level > 1 ? marker.level - 1 : 0;
          if (extra > limit_ / 2 || !grow(extra * 2)) return false;
          line.lead = std::string(before);
          line.lead.append(extra * 2, ' ');
          line.level_indent = static_cast<std::size_t>(extra * 2);
        }
        // A carried line that spanned several Markdown lines continues in the container its
        // first line stands in: its later lines take the lead, blanked past the quote markers
        // (an item's marker stands on the first line only).
        if (!lift_.break_token.empty() &&
            line.text.find(lift_.break_token) != std::string::npos) {
          const std::string feed = "\n" + blanked_lead(without_style_placeholder(line.lead));
          std::string text;
          std::string_view rest = line.text;
          for (std::size_t at = rest.find(lift_.break_token); at != std::string_view::npos;
               at = rest.find(lift_.break_token)) {
            if (!grow(feed.size())) return false;
            text.append(rest.substr(0, at));
            text += feed;
            rest.remove_prefix(at + lift_.break_token.size());
          }
          text.append(rest);
          line.text = std::move(text);
        }
      } else {
        const std::size_t lead = restored_lead_length(piece);
        line.lead = std::string(piece.substr(0, lead));
        line.text = std::string(piece.substr(lead));
      }
      if (!grow(line.lead.size() + line.text.size() + 1)) return false;
      lines_.push_back(std::move(line));
      if (lf == std::string_view::npos) break;
      from = lf + 1;
    }
    return true;
  }

  // The canonical writer keeps a later line of a multi-line raw HTML inline that reads as a
  // block marker in its paragraph with a guard (one space for the line's prefix). A
  // definition's lines are written at the top level and indented here, and in a definition no
  // guard keeps such a line: it would end the definition's paragraph. These lines are marked
  // so that, inside a definition, the inline is cut before them into inlines joined by line
  // breaks, which give the same HTML. Only with a definition carried and a raw inline written.
  void mark_raw_html_lines(std::string_view converted) {
    if (converted.find("{=html}") == std::string_view::npos ||
        std::ranges::none_of(lift_.markers,
                             [](const LiftedMarker& marker) { return marker.payload == ":"; })) {
      return;
    }
    // Converted line numbers (from 1) of the records read from them.
    std::unordered_map<std::uint64_t, std::size_t> record_of;
    for (std::size_t i = 0, number = 1; i < lines_.size(); ++i, ++number) {
      if (!lines_[i].carried()) record_of.emplace(number, i);
    }
    Options options;
    options.positions = true;
    const parse::ParsedDocument parsed = parse::parse_with_steps(converted, options);
    walk::TreeWalk walk(parsed.document, walk::FootnoteBodies::Excluded);
    while (const walk::WalkEvent* event = walk.next()) {
      if (event->step != walk::Step::Leaf) continue;
      const auto* raw = event->inline_as<ast::RawInline>();
      if (raw == nullptr || raw->format != "html" || !raw->pos ||
          raw->content.find('\n') == std::string::npos) {
        continue;
      }
      const auto first = record_of.find(raw->pos->start_line);
      if (first == record_of.end()) continue;
      const std::string_view content = raw->content;
      std::vector<std::string_view> pieces;
      std::vector<std::size_t> starts;
      for (std::size_t at = 0; at <= content.size();) {
        const std::size_t lf = std::min(content.find('\n', at), content.size());
        pieces.push_back(content.substr(at, lf - at));
        starts.push_back(at);
        at = lf + 1;
      }
      // The inline's first line ends with its first piece, right after the opening fence.
      const std::string opener = lines_[first->second].spelled();
      if (pieces.front().empty() || !opener.ends_with(pieces.front())) continue;
      std::size_t fence = 0;
      for (std::size_t at = opener.size() - pieces.front().size(); at > 0 && opener[at - 1] == '`';
           --at) {
        ++fence;
      }
      if (fence == 0) continue;
      for (std::size_t k = 1; k < pieces.size(); ++k) {
        const std::string_view piece = pieces[k];
        const bool last = k + 1 == pieces.size();
        if (piece.empty() || !render_tovel::verbatim_line_may_open_block(piece, last)) continue;
        const auto record = record_of.find(raw->pos->start_line + k);
        if (record == record_of.end()) continue;
        RestoredLine& line = lines_[record->second];
        const std::string spelled = line.spelled();
        // The inline's text from this line on: the piece, and on the last line the closing
        // fence, "{=html}" and what follows the inline.
        const std::string closer = std::string(piece) + std::string(fence, '`') + "{=html}";
        const std::size_t tail_at =
            last ? spelled.find(closer)
                 : (spelled.ends_with(piece) ? spelled.size() - piece.size() : std::string::npos);
        if (tail_at == std::string::npos) continue;
        // Written at a definition's content column, does the line end its paragraph? (The
        // writer's guard also covers lines that only might, in some container.)
        const std::string_view tail = std::string_view(spelled).substr(tail_at);
        const std::span<const std::string_view> rest(pieces.data() + k + 1,
                                                     pieces.size() - k - 1);
        if (!parse::interrupts_paragraph_with_rest(tail, rest)) continue;
        line.raw_fence = fence;
        line.raw_tail = tail.size();
        line.raw_uncuttable =
            piece.front() == '`' || content.substr(0, starts[k] - 1).ends_with('`');
      }
    }
  }

  // Step: a carried closer takes the blanked lead of its opener.
  void separate_closer_leads() {
    std::vector<std::pair<std::string, std::size_t>> stack;
    for (RestoredLine& line : lines_) {
      if (line.kind == LineKind::CarriedOpen && is_colon_fence(line.text)) {
        stack.emplace_back(blanked_lead(without_style_placeholder(line.lead)), line.level_indent);
      } else if (line.kind == LineKind::CarriedClose && !stack.empty()) {
        std::tie(line.lead, line.level_indent) = std::move(stack.back());
        stack.pop_back();
      }
    }
  }

  // Step: blank lines around carried lines are removed where the Markdown needed them and Tovel
  // does not, and one is put back after a closer where Tovel needs it.
  void separate_blank_lines() {
    std::vector<bool> removed(lines_.size(), false);
    for (std::size_t i = 0; i < lines_.size();) {
      if (!lines_[i].blank()) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < lines_.size() && lines_[end].blank()) ++end;
      const RestoredLine* reference = nullptr;
      if (end < lines_.size() &&
          (lines_[end].kind == LineKind::CarriedClose ||
           (lines_[end].kind == LineKind::CarriedOpen && lines_[end].text.starts_with("^ ")))) {
        reference = &lines_[end];
      } else if (i > 0 && lines_[i - 1].kind == LineKind::CarriedOpen &&
                 !lines_[i - 1].text.starts_with("^ ")) {
        reference = &lines_[i - 1];
      }
      if (reference != nullptr) {
        // An opener on a list item's first line leads with the item marker; the blank lines
        // inside the item lead with as many spaces.
        const std::string blanked =
            reference == &lines_[end] ? std::string(reference->lead)
                                      : blanked_lead(without_style_placeholder(reference->lead));
        const std::string_view want = trim_trailing_white(blanked);
        bool all = true;
        for (std::size_t j = i; j < end && all; ++j) {
          all = trim_trailing_white(lines_[j].lead) == want;
        }
        if (all) std::fill(removed.begin() + i, removed.begin() + end, true);
      }
      i = end;
    }
    std::vector<RestoredLine> kept;
    kept.reserve(lines_.size());
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (removed[i]) continue;
      RestoredLine& line = lines_[i];
      // A carried line whose lead holds an item marker opens an item, which needs no blank
      // line after a closer: one spelled with that lead would be an empty item of its own,
      // and one without the marker would make the list loose.
      if (!kept.empty() && kept.back().kind == LineKind::CarriedClose &&
          line.kind != LineKind::CarriedClose && line.lead.size() >= kept.back().lead.size() &&
          !line.text.empty() && !line.text.starts_with("^ ") &&
          !leads_with_item_marker(without_style_placeholder(line.lead))) {
        RestoredLine blank;
        blank.lead = std::string(trim_trailing_white(line.lead));
        size_ += blank.lead.size() + 1;
        kept.push_back(std::move(blank));
      }
      kept.push_back(std::move(line));
    }
    lines_ = std::move(kept);
  }

  // Whether `text` begins an item of the same list as the item marker `marker` (the bullet
  // character, or digits and the same delimiter), followed by a space or tab.
  static bool starts_sibling_item(std::string_view text, std::string_view marker) {
    if (marker.empty()) return false;
    std::size_t at = 0;
    if (marker.back() == '.' || marker.back() == ')') {
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
      if (at == 0 || at >= text.size() || text[at] != marker.back()) return false;
      ++at;
    } else {
      if (!text.starts_with(marker.back())) return false;
      at = 1;
    }
    return at < text.size() && (text[at] == ' ' || text[at] == '\t');
  }

  static bool leads_with_item_marker(std::string_view lead) {
    return lead.find_first_not_of(" \t>") != std::string_view::npos;
  }

  // The item marker at the start of `text` (bullet, or digits and "." or ")"), without the
  // space or tab after it; empty when `text` does not begin an item.
  static std::string_view item_marker_at(std::string_view text) {
    std::size_t at = 0;
    if (!text.empty() && (text[0] == '-' || text[0] == '*' || text[0] == '+')) {
      at = 1;
    } else {
      while (at < text.size() && at < 9 && text[at] >= '0' && text[at] <= '9') ++at;
      if (at == 0 || at >= text.size() || (text[at] != '.' && text[at] != ')')) return {};
      ++at;
    }
    if (at >= text.size() || (text[at] != ' ' && text[at] != '\t')) return {};
    return text.substr(0, at);
  }

  // The item that the "+" line at `plus_at` joins a block to: the index of the nearest line
  // above whose marker stands at the "+" line's margin, and that marker (empty: no such item).
  // Lines above the joined blocks lie at or inside the margin; leaving it means there is none.
  // `known` holds the answers found so far per line: a "+" line of the same margin on the way
  // up has the same item, so a run of joins in one item is scanned once.
  using JoinedItem = std::pair<std::size_t, std::string>;
  JoinedItem joined_item(std::size_t plus_at, std::vector<std::optional<JoinedItem>>& known) const {
    const std::string& margin = lines_[plus_at].lead;
    JoinedItem found{0, std::string()};
    for (std::size_t k = plus_at; k-- > 0 && plus_at - k <= 4096;) {
      if (known[k] && lines_[k].lead == margin && lines_[k].text == "+" &&
          lines_[k].kind == LineKind::Converted) {
        found = *known[k];
        break;
      }
      // A blank line of the item is written without the margin's trailing blanks (">" for
      // the margin "> "): it leaves nothing.
      if (lines_[k].blank() && margin.starts_with(lines_[k].lead)) continue;
      const std::string owner = lines_[k].spelled();
      // The item may also begin on the marker line of the item or quote around it ("- - a"
      // for the margin "  "): the markers before it stand for the margin, and nothing above
      // that line lies inside the margin.
      const bool opens_margin = !owner.starts_with(margin) && opens_at_margin(owner, margin);
      if (!owner.starts_with(margin) && !opens_margin) break;
      const std::string_view marker = item_marker_at(std::string_view(owner).substr(margin.size()));
      if (!marker.empty()) {
        found = {k, std::string(marker)};
        break;
      }
      if (opens_margin) break;
    }
    known[plus_at] = found;
    return found;
  }

  // Step: in a tight item the canonical writer joins a block to the one before with a "+" line
  // and writes it at the item's marker column, because a placeholder paragraph stood beside it.
  // Where a carried line now stands on either side of such a "+", the carried line belongs to
  // the neighbouring block inside the item: the "+" goes and the joined block (to its end, a
  // fenced block to its closing fence) moves under the item's content column.
  void attach_joined_blocks() {
    const auto is_join = [&](std::size_t i) {
      return lines_[i].kind == LineKind::Converted && lines_[i].text == "+";
    };
    // Once one block of an item moves under the item's content column, every block joined to
    // that item at the same margin moves with it: a block left at the margin before a moved
    // one would take the moved block's first line as its own (a quote's paragraph reads the
    // fence after it as a lazy continuation).
    std::vector<std::optional<JoinedItem>> first_items(lines_.size());
    std::vector<std::size_t> owner_of(lines_.size(), std::string::npos);
    std::unordered_set<std::size_t> moving_items;
    for (std::size_t i = 1; i + 1 < lines_.size(); ++i) {
      if (!is_join(i)) continue;
      const auto [owner_at, marker] = joined_item(i, first_items);
      if (marker.empty()) continue;
      owner_of[i] = owner_at;
      if (lines_[i - 1].carried() || lines_[i + 1].carried()) moving_items.insert(owner_at);
    }
    // Moved blocks no longer stand at the margin, so the items are looked up again as they go.
    std::vector<std::optional<JoinedItem>> items(lines_.size());
    std::vector<bool> removed(lines_.size(), false);
    for (std::size_t i = 1; i + 1 < lines_.size(); ++i) {
      const RestoredLine& plus = lines_[i];
      if (!is_join(i) || removed[i - 1]) continue;
      if (!lines_[i - 1].carried() && !lines_[i + 1].carried() &&
          !(owner_of[i] != std::string::npos && moving_items.contains(owner_of[i]))) {
        continue;
      }
      const std::string margin = plus.lead;
      const std::string sibling = joined_item(i, items).second;
      if (sibling.empty()) continue;
      const std::string_view marker = sibling;
      const std::string under = margin + std::string(marker.size() + 1, ' ');
      removed[i] = true;
      // A caption annotates the block above its "+". Where that block stays joined at the margin
      // (no carried line stood beside its own "+"), the caption stays there too, under it.
      const RestoredLine& above = lines_[i - 1];
      if (lines_[i + 1].kind == LineKind::CarriedOpen && lines_[i + 1].text.starts_with("^ ") &&
          !above.carried() && !above.blank() && !above.lead.starts_with(under)) {
        continue;
      }
      std::size_t fence = 0;
      char fence_char = 0;
      bool fence_closed = false;
      // A quote line at the margin after a joined block that is no quote starts a block of the
      // item around: the converted source read it there. The joined block is the first
      // converted line's (a carried line before it annotates it).
      const auto quoted = [&](const RestoredLine& line) {
        return line.lead.starts_with(margin) &&
               std::string_view(line.lead).substr(margin.size()).find('>') !=
                   std::string_view::npos;
      };
      std::size_t block_at = i + 1;
      while (block_at < lines_.size() && lines_[block_at].carried()) ++block_at;
      const bool joined_quote = block_at < lines_.size() && quoted(lines_[block_at]);
      std::string joined_list;  // the item marker of a joined block that is a list
      for (std::size_t k = i + 1; k < lines_.size(); ++k) {
        RestoredLine& line = lines_[k];
        if (!line.lead.starts_with(margin)) {
          if (fence != 0 && line.blank()) continue;
          break;
        }
        if (fence == 0 && k > block_at && !joined_quote && quoted(line)) break;
        if (fence == 0) {
          // A blank line with a quote marker inside the margin is a line of the joined quote
          // (its caption's carried line may follow it), not the end of the joined block.
          const bool quote_line =
              line.blank() &&
              std::string_view(line.lead).substr(margin.size()).find('>') != std::string_view::npos;
          const std::string spelled = line.spelled();
          const std::string_view at_margin = std::string_view(spelled).substr(margin.size());
          if ((line.blank() && !quote_line) || (line.text == "+" && line.lead == margin) ||
              starts_sibling_item(at_margin, sibling)) {
            break;
          }
          // An item of another list at the margin ends a joined block that is no list: that
          // list stands beside the item's list, not in the item. ("+" is no list marker here:
          // a "+ x" line goes on with the paragraph above it.)
          const std::string_view item = line.carried() || at_margin.starts_with('+')
                                            ? std::string_view()
                                            : item_marker_at(at_margin);
          if (k == i + 1) {
            joined_list = std::string(item);
          } else if (!item.empty() &&
                     (joined_list.empty() || !starts_sibling_item(at_margin, joined_list))) {
            break;
          }
          fence = line.carried() ? 0 : fence_run(line.text);
          if (fence != 0) fence_char = line.text.front();
        } else if (line.text.size() >= fence &&
                   line.text.find_first_not_of(fence_char) == std::string::npos) {
          fence = 0;
          // Only the joined block's own fence ends it; a fence inside a joined quote does not.
          fence_closed = line.lead == margin;
        }
        // A fence opener's carried line keeps the lead its Markdown line had.
        if (line.carried() && line.lead != margin &&
            tovel::carriers::code_fence_marker_info(line.text)) {
          continue;
        }
        if (!grow(under.size()) || !move_lead(line, under + line.lead.substr(margin.size()))) {
          return;
        }
        items[k].reset();  // a "+" moved with the block has another margin now
        // A fenced block ends at its closing fence (or its caption): a carried line right after
        // it belongs to the block the writer put there, of the item around this one.
        if (fence_closed && !(k + 1 < lines_.size() && lines_[k + 1].carried() &&
                              lines_[k + 1].text.starts_with("^ "))) {
          break;
        }
      }
    }
    compact(removed);
  }

  // Step: inside a bare container, a "\- " the writer escaped at a paragraph continuation loses
  // its backslash again.
  void restore_container_continuations() {
    std::vector<bool> stack;
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const RestoredLine& line = lines_[i];
      if (line.kind == LineKind::CarriedOpen && is_colon_fence(line.text)) {
        stack.push_back(is_bare_colon_fence(line.text));
      } else if (line.kind == LineKind::CarriedClose) {
        if (!stack.empty()) stack.pop_back();
      } else if (line.text.starts_with("\\- ") && !stack.empty() && stack.back()) {
        candidates.push_back(i + 1);
      }
    }
    if (candidates.empty()) return;
    std::string text;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (i > 0) text.push_back('\n');
      text += lines_[i].lead;
      text += lines_[i].text;
    }
    Options options;
    options.positions = true;
    const parse::ParsedDocument parsed =
        parse::parse_with_steps(text, options);
    std::unordered_set<std::uint64_t> escaped_lines;
    walk::TreeWalk walk(parsed.document, walk::FootnoteBodies::Excluded);
    while (const walk::WalkEvent* event = walk.next()) {
      if (event->step != walk::Step::EnterList || event->block_as<ast::Paragraph>() == nullptr) {
        continue;
      }
      const auto list = event->inlines();
      for (std::size_t i = 1; i < list.size(); ++i) {
        const auto* escaped = std::get_if<ast::EscapedText>(&list[i]);
        if (escaped != nullptr && escaped->value == "-" &&
            std::holds_alternative<ast::SoftBreak>(list[i - 1]) && escaped->pos) {
          escaped_lines.insert(escaped->pos->start_line);
        }
      }
    }
    for (const std::size_t number : candidates) {
      if (escaped_lines.contains(number)) lines_[number - 1].text.erase(0, 1);
    }
  }

  std::size_t next_kept(const std::vector<bool>& removed, std::size_t i) const {
    ++i;
    while (i < lines_.size() && removed[i]) ++i;
    return i;
  }

  static std::size_t fence_run(std::string_view text) {
    if (text.empty() || (text.front() != '`' && text.front() != '~')) return 0;
    const std::size_t run = text.find_first_not_of(text.front());
    const std::size_t length = run == std::string_view::npos ? text.size() : run;
    return length >= 3 ? length : 0;
  }

  // A lead without the style placeholder of a nested list ("{token}STYLE{n}Z "), which takes
  // no column in the converted text.
  std::string without_style_placeholder(std::string_view lead) const {
    const std::string marker = lift_.token + "STYLE";
    const std::size_t at = lift_.token.empty() ? std::string_view::npos : lead.find(marker);
    if (at == std::string_view::npos) return std::string(lead);
    std::size_t end = at + marker.size();
    while (end < lead.size() && lead[end] >= '0' && lead[end] <= '9') ++end;
    if (end >= lead.size() || lead[end] != 'Z') return std::string(lead);
    ++end;
    if (end < lead.size() && lead[end] == ' ') ++end;
    std::string out(lead.substr(0, at));
    out.append(lead.substr(end));
    return out;
  }

  // Step: a carried Tovel fence opener gives its header and label back to the fence below.
  bool restore_fence_markers() {
    std::vector<bool> removed(lines_.size(), false);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].kind != LineKind::CarriedOpen) continue;
      const std::optional<std::string> info =
          tovel::carriers::code_fence_marker_info(lines_[i].text);
      if (!info) continue;
      std::size_t j = next_kept(removed, i);
      std::vector<std::size_t> plus_lines;
      bool found = false;
      for (; j < lines_.size(); j = next_kept(removed, j)) {
        const RestoredLine& line = lines_[j];
        if (line.blank()) continue;
        if (line.text == "+") {
          plus_lines.push_back(j);
          continue;
        }
        if (line.text.empty()) break;
        found = fence_run(line.text) != 0;
        break;
      }
      if (!found) continue;
      RestoredLine& fence = lines_[j];
      const std::size_t run = fence_run(fence.text);
      const std::string_view rest =
          unicode::trim_white_space(std::string_view(fence.text).substr(run));
      std::string rewritten = fence.text.substr(0, run);
      rewritten.append(rest);
      if (!rest.empty()) rewritten.push_back(' ');
      rewritten += *info;
      if (!grow(rewritten.size())) return false;
      fence.text = std::move(rewritten);
      const std::string& lead = lines_[i].lead;
      // A fence carried on a list item's first line: the fence sits under the item marker, which
      // would go with the carried line; the marker moves onto the fence line instead.
      if (leads_with_item_marker(lead) &&
          fence.lead == blanked_lead(without_style_placeholder(lead))) {
        fence.lead = lead;
        for (std::size_t k = i + 1; k < j; ++k) removed[k] = true;
        removed[i] = true;
        continue;
      }
      const bool indent =
          !lead.empty() && lead.find_first_not_of(" \t") == std::string::npos && fence.lead.empty();
      if (indent) {
        const char fence_char = fence.text.front();
        for (std::size_t k = j; k < lines_.size(); ++k) {
          if (removed[k]) continue;
          if (!grow(lead.size())) return false;
          lines_[k].lead.insert(0, lead);
          const std::string_view text = lines_[k].text;
          if (k > j && text.size() >= run &&
              text.find_first_not_of(fence_char) == std::string_view::npos) {
            break;
          }
        }
        if (!plus_lines.empty()) {
          for (const std::size_t k : plus_lines) removed[k] = true;
        } else {
          std::size_t before = i;
          while (before > 0 && removed[before - 1]) --before;
          if (before > 0 && lines_[before - 1].text == "+") lines_[before - 1].text.clear();
        }
      } else if (!plus_lines.empty()) {
        // The carried line stood as a block attached with "+" between two attach lines: with
        // it gone the two would stand together, and the second would read as text, leaving
        // the fence outside the item. The attach line before it now attaches the fence.
        std::size_t before = i;
        while (before > 0 && removed[before - 1]) --before;
        if (before > 0 && lines_[before - 1].text == "+" &&
            std::ranges::all_of(plus_lines, [&](std::size_t k) {
              return lines_[k].lead == lines_[before - 1].lead;
            })) {
          for (const std::size_t k : plus_lines) removed[k] = true;
        }
      }
      removed[i] = true;
    }
    compact(removed);
    return true;
  }

  void compact(const std::vector<bool>& removed) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (removed[i]) continue;
      if (out != i) lines_[out] = std::move(lines_[i]);
      ++out;
    }
    lines_.resize(out);
  }

  // An ordered item marker after `lead` in `spelled`: (number, delimiter, offset past the
  // delimiter), when digits, "." or ")" and a space or tab follow the lead.
  struct ItemMarker {
    std::uint64_t number = 0;
    char delimiter = '.';
    std::size_t after = 0;
  };
  static std::optional<ItemMarker> item_marker(std::string_view rest) {
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0 || digits + 1 >= rest.size()) return std::nullopt;
    if ((rest[digits] != '.' && rest[digits] != ')') ||
        (rest[digits + 1] != ' ' && rest[digits + 1] != '\t')) {
      return std::nullopt;
    }
    ItemMarker marker;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + digits, marker.number);
    if (error != std::errc() || end != rest.data() + digits) return std::nullopt;
    marker.delimiter = rest[digits];
    marker.after = digits + 1;
    return marker;
  }

  // Whether a converted line may be a line of an ordered list at `lead`: an item line (digits,
  // letters or numerals, then "." or ")" and a blank) or a line indented past the lead.
  static bool in_ordered_list_at(const RestoredLine& line, std::string_view lead) {
    if (line.kind != LineKind::Converted) return false;
    const std::string spelled = line.spelled();
    if (!spelled.starts_with(lead) || spelled.size() == lead.size()) return false;
    const std::string_view rest = std::string_view(spelled).substr(lead.size());
    if (rest.front() == ' ' || rest.front() == '\t') return true;
    std::size_t at = 0;
    while (at < rest.size() && ((rest[at] >= '0' && rest[at] <= '9') ||
                                (rest[at] >= 'a' && rest[at] <= 'z') ||
                                (rest[at] >= 'A' && rest[at] <= 'Z'))) {
      ++at;
    }
    return at > 0 && at + 1 < rest.size() && (rest[at] == '.' || rest[at] == ')') &&
           (rest[at + 1] == ' ' || rest[at + 1] == '\t');
  }

  // Step: a carried letter or roman style re-spells the decimal items of the list below it.
  void restore_list_styles() {
    std::vector<bool> removed(lines_.size(), false);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].kind != LineKind::CarriedOpen || removed[i]) continue;
      const std::string_view payload = lines_[i].text;
      if (!list_style(payload, false, 0)) continue;
      std::size_t first = next_kept(removed, i);
      if (first >= lines_.size()) continue;
      const std::string& lead = lines_[i].lead;
      // The list's own attribute line (a loose list's "{loose}", which the import writes for a
      // tight item whose blocks needed a blank line between them) may stand between the carrier
      // and the first item, a blank line after the carried line: the style is the list's all
      // the same, and the line stays above it.
      {
        std::size_t at = first;
        if (lines_[at].blank()) at = next_kept(removed, at);
        if (at < lines_.size() && lines_[at].kind == LineKind::Converted &&
            lines_[at].lead == lead && lines_[at].text.starts_with('{') &&
            trim_trailing_white(lines_[at].text).ends_with('}')) {
          first = next_kept(removed, at);
          if (first >= lines_.size()) continue;
        }
      }
      const std::string spelled = lines_[first].spelled();
      if (!spelled.starts_with(lead)) continue;
      const auto head = item_marker(std::string_view(spelled).substr(lead.size()));
      if (!head) continue;
      const auto style = list_style(payload, true, head->number);
      if (!style) continue;
      // The items first; a number the style cannot spell leaves the list decimal and the
      // carried line in place.
      struct Rewrite {
        std::size_t line;
        std::string lead;
        std::optional<std::string> text;  // none: a carried line keeps its payload
      };
      std::vector<Rewrite> rewrites;
      bool spellable = true;
      std::ptrdiff_t shift = 0;  // the current item's marker width less its decimal width
      std::uint64_t expected = head->number;
      for (std::size_t k = first; k < lines_.size(); k = next_kept(removed, k)) {
        const RestoredLine& line = lines_[k];
        // An item whose first line is a carried line (its attributes, a container it opens)
        // holds its number in that line's lead; the payload after it stays as it is. A carried
        // line inside an item (a container's closing fence) is one of its continuation lines.
        const bool carried_first = line.carried();
        // A carried line belongs where its placeholder stood: without its level's indentation.
        const std::string full =
            carried_first ? line.lead.substr(0, line.placed_lead_size()) : line.spelled();
        // A blank line between items of a loose list is written without the lead's spaces.
        if (line.blank() && lead.starts_with(trim_trailing_white(full))) continue;
        if (!full.starts_with(lead)) break;
        const std::string_view rest = std::string_view(full).substr(lead.size());
        // A carried line at the list's own column stands between blocks, not in an item: the
        // list ended before it (the next list's style carrier, or a term or definition of a
        // list that follows, whose later levels' leads would otherwise pass for the item's
        // continuation lines).
        if (rest.empty() && carried_first) break;
        if (rest.empty()) continue;
        if (rest.front() == ' ' || rest.front() == '\t') {
          // A continuation line of the item: it moves with the item's content column when the
          // letters or numerals are wider or narrower than the decimal number ("ii." for "2.").
          if (shift != 0 && line.lead.size() >= lead.size() && line.lead.starts_with(lead)) {
            std::string moved = line.lead;
            if (shift > 0) {
              moved.insert(lead.size(), static_cast<std::size_t>(shift), ' ');
            } else {
              std::size_t cut = 0;
              while (cut < static_cast<std::size_t>(-shift) && lead.size() + cut < moved.size() &&
                     moved[lead.size() + cut] == ' ') {
                ++cut;
              }
              moved.erase(lead.size(), cut);
            }
            if (!grow(moved.size())) {
              spellable = false;
              break;
            }
            rewrites.push_back({k, std::move(moved), std::nullopt});
          }
          continue;
        }
        const auto marker = item_marker(rest);
        if (!marker || marker->number != expected || marker->delimiter != head->delimiter) break;
        const std::optional<std::string> number = common::ordered_marker(expected, *style);
        if (!number) {
          spellable = false;
          break;
        }
        shift = static_cast<std::ptrdiff_t>(number->size()) -
                static_cast<std::ptrdiff_t>(marker->after - 1);
        std::string respelled = *number;
        respelled.append(rest.substr(marker->after - 1));
        if (carried_first) {
          rewrites.push_back({k, lead + respelled, std::nullopt});
        } else {
          rewrites.push_back({k, lead, std::move(respelled)});
        }
        if (expected != std::numeric_limits<std::uint64_t>::max()) ++expected;
      }
      if (!spellable) continue;
      for (Rewrite& rewrite : rewrites) {
        lines_[rewrite.line].lead = std::move(rewrite.lead);
        if (rewrite.text) lines_[rewrite.line].text = std::move(*rewrite.text);
      }
      std::size_t above = i;
      while (above > 0 && (removed[above - 1] || lines_[above - 1].blank())) --above;
      if (above > 0 && in_ordered_list_at(lines_[above - 1], lead)) {
        lines_[next_kept(removed, i)].list_boundary_before = true;
      }
      removed[i] = true;
    }
    compact(removed);
  }

  // Step: definition lists take their Tovel spelling, and the lines are written out.
  //
  // Each open definition keeps its lead on a stack: a list nested in a definition, directly or
  // inside a quote or item of it, opens its own definitions above the outer one, and every line
  // written inside is spelled by the innermost definition first, then by each enclosing one.
  // A list at level 2 or more is nested in the same Markdown container, where its lead already
  // holds the outer definition's indentation, so the outer definition leaves its lines alone;
  // each entry remembers the next entry down that does spell its lines, which keeps a line's
  // cost to the containers it crosses rather than the depth of the lists.
  class DefinitionLines {
   public:
    explicit DefinitionLines(std::size_t limit) : limit_(limit) {}

    // Takes the next restored line; false once the output passes the limit.
    bool take(const RestoredLine& line) {
      if (line.carried() && line.text == ":") return open_definition(line);
      if (line.carried() && line.text.starts_with(":: ")) return write_term(line);
      if (line.carried() && line.text.empty()) return end_list(line);
      return write_line(line);
    }

    // The lines written, one text.
    void join_into(std::string& out) const {
      out.reserve(total_);
      for (std::size_t i = 0; i < output_.size(); ++i) {
        if (i > 0) out.push_back('\n');
        out += output_[i];
      }
    }

   private:
    struct Definition {
      std::string lead;
      bool started = false;  // no line of the definition has been written yet
      std::size_t outer = 0;  // 1 + the index of the next entry that spells this one's lines
      // The lead of the definition's lines in the converted text: its own lead without the
      // indentation its level gave it, since a nested list's lines stand in the Markdown
      // container of the outer one (a quote's "> ", an item's blanks are theirs).
      std::string own_lines;
    };

    // A ":" line opens a definition (closing those it does not stand in).
    bool open_definition(const RestoredLine& line) {
      while (!open_.empty() && !inside_top(line)) {
        if (!close_top()) return false;
      }
      Definition definition{line.lead, true, open_.size(), line.lead};
      if (line.level > 1 && !open_.empty()) {
        definition.outer = open_.back().outer;
        const std::string_view base = definition.own_lines;
        if (line.level - 1 <= base.size() / 2) {
          const std::size_t indent = 2 * static_cast<std::size_t>(line.level - 1);
          if (base.substr(base.size() - indent).find_first_not_of(' ') == std::string_view::npos) {
            definition.own_lines.resize(base.size() - indent);
          }
        }
      }
      open_.push_back(std::move(definition));
      drop_blank();
      return true;
    }

    // A ":: " line: a term.
    bool write_term(const RestoredLine& line) {
      while (!open_.empty() && !inside_top(line)) {
        if (!close_top()) return false;
      }
      // A deeper term of the same container right after ":" opens a nested list as the
      // definition's first block: it stands on the definition's line, not after an empty
      // definition, and without the indentation its level gave it.
      const bool nested = line.level > 1 && !open_.empty();
      if (nested && open_.back().started && line.spelled().starts_with(open_.back().lead + "  ")) {
        Definition& top = open_.back();
        const std::string spelled = line.spelled();
        std::string first = top.lead + ": " + spelled.substr(top.lead.size() + 2);
        top.started = false;
        return emit_from(top.outer, std::move(first), false);
      }
      // A term that opens a list item keeps the blank line before it: that line belongs to
      // the list around the item (it keeps the item apart from a paragraph, or the list loose).
      // A blank line of another container stays too: a quote's term after a blank line that
      // holds no ">" begins a quote of its own, which that line keeps apart from the one
      // before.
      // And a blank line that ends a list placed deeper than this term (in an item, say)
      // closes that container: without it the term would go on in the item.
      const bool ends_deeper_list = last_blank() && ended_list_line_ + 1 == output_.size() &&
                                    ended_list_placed_ > line.placed_lead_size();
      if (!Restorer::leads_with_item_marker(line.lead) && !ends_deeper_list &&
          (!last_blank() ||
           trim_trailing_blanks(output_.back()) == trim_trailing_blanks(line.lead))) {
        drop_blank();
      }
      // A nested term's lead already holds the indentation of the definition around it.
      return emit_from(nested ? open_.back().outer : open_.size(), line.spelled(), false);
    }

    // An empty carried line: the end of the list whose definitions carry this lead.
    bool end_list(const RestoredLine& line) {
      // Those definitions close, and so does anything deeper left open.
      while (!open_.empty() && open_.back().lead.size() >= line.lead.size() &&
             open_.back().lead.starts_with(line.lead)) {
        if (!close_top()) return false;
      }
      // The line that ends the list stands in the list's own container: inside a quote of an
      // enclosing definition it is that quote's blank line and keeps its ">".
      if (!last_blank() && !emit_from(open_.size(), std::string(trim_trailing_blanks(line.lead)),
                                      blank_in_top(line.lead))) {
        return false;
      }
      if (last_blank()) {
        ended_list_line_ = output_.size() - 1;
        ended_list_placed_ = line.placed_lead_size();
      }
      return true;
    }

    // Any other line: written as it is, spelled by the open definitions.
    bool write_line(const RestoredLine& line) {
      if (line.list_boundary_before) {
        const std::string blank(trim_trailing_white(line.lead));
        for (int k = 0; k < 2; ++k) {
          const bool written = open_.empty()
                                   ? emit_raw(blank)
                                   : emit_from(open_.size(), blank, blank_in_top(line.lead));
          if (!written) return false;
        }
      }
      if (open_.empty()) return emit_raw(line.spelled());
      if (open_.back().started && line.blank()) return true;
      std::string spelled = line.spelled();
      // A raw HTML line that would end the definition's paragraph: the inline is cut before it
      // (the line above closes it, this one opens it again). Inside a quote of the definition
      // the quote's marker keeps the guarded line, and it stays as written.
      if (line.raw_fence != 0 && !output_.empty() && blank_in_top(line.lead)) {
        if (line.raw_uncuttable) return false;
        const std::string fence(line.raw_fence, '`');
        output_.back() += fence + "{=html}";
        total_ += fence.size() + 7;
        std::string prefix = spelled.substr(0, spelled.size() - line.raw_tail);
        if (prefix.ends_with(' ')) prefix.pop_back();  // the guard
        spelled = prefix + fence + spelled.substr(spelled.size() - line.raw_tail);
      }
      return emit_from(open_.size(), std::move(spelled), line.blank() && blank_in_top(line.lead));
    }

    bool emit_raw(std::string line) {
      total_ += line.size() + 1;
      output_.push_back(std::move(line));
      return total_ <= limit_;
    }

    // Spells a line by the definitions from entry `from` (1-based, 0 for none) downwards. The
    // innermost one is told whether the line is blank in its container (a quote's blank line
    // holds ">"); an enclosing definition sees a blank line still blank only while nothing of
    // it reaches past that definition's own lead (a quote inside the definition makes it
    // content).
    bool emit_from(std::size_t from, std::string line, bool blank) {
      bool innermost = true;
      for (std::size_t at = from; at > 0; at = open_[at - 1].outer) {
        Definition& definition = open_[at - 1];
        if (!innermost) blank = blank && definition.lead.starts_with(line);
        innermost = false;
        // A carried line of several lines (a caption, a term) goes on in the definition: its
        // later lines are the definition's continuation lines.
        const std::size_t first_end = std::min(line.find('\n'), line.size());
        std::string_view rest = std::string_view(line).substr(0, first_end);
        if (rest.starts_with(definition.own_lines)) rest.remove_prefix(definition.own_lines.size());
        std::string spelled;
        if (definition.started) {
          blank = false;
          spelled = definition.lead + ": " + std::string(rest);
        } else if (blank || is_white_space_only(line)) {
          blank = true;
          spelled = std::string(trim_trailing_blanks(definition.lead));
        } else {
          spelled = definition.lead + "  " + std::string(rest);
        }
        for (std::size_t feed = first_end; feed < line.size();) {
          const std::size_t end = std::min(line.find('\n', feed + 1), line.size());
          std::string_view later = std::string_view(line).substr(feed + 1, end - feed - 1);
          if (later.starts_with(definition.own_lines)) {
            later.remove_prefix(definition.own_lines.size());
          }
          spelled.push_back('\n');
          if (is_white_space_only(later)) {
            spelled += trim_trailing_blanks(definition.lead);
          } else {
            spelled += definition.lead;
            spelled += "  ";
            spelled += later;
          }
          if (spelled.size() > limit_) return false;
          feed = end;
        }
        definition.started = false;
        line = std::move(spelled);
        if (line.size() > limit_) return false;
      }
      return emit_raw(std::move(line));
    }

    bool last_blank() const { return !output_.empty() && is_white_space_only(output_.back()); }
    void drop_blank() {
      if (last_blank()) {
        total_ -= output_.back().size() + 1;
        output_.pop_back();
      }
    }
    // Closes the innermost definition; one that stayed empty is spelled as such.
    bool close_top() {
      const Definition top = std::move(open_.back());
      open_.pop_back();
      if (top.started) return emit_from(top.outer, top.lead + ": {empty}", false);
      return true;
    }
    // Whether a blank line with this lead is blank in the innermost definition. A blank line
    // of a quote inside the definition holds its ">": it is a line of the quote, and spelled as
    // blank it would cut the quote in two. (A blank line of the quote the definition list
    // stands in is written without the blanks of the definition's lead.)
    bool blank_in_top(std::string_view lead) const {
      if (open_.empty()) return true;
      const std::string& inner = open_.back().own_lines;
      const std::string_view quoted = trim_trailing_blanks(inner);
      const std::string_view own = lead.starts_with(inner)    ? lead.substr(inner.size())
                                   : lead.starts_with(quoted) ? lead.substr(quoted.size())
                                                              : lead;
      return own.find('>') == std::string_view::npos;
    }
    // Whether a carried line with this lead and level stands inside the innermost definition.
    bool inside_top(const RestoredLine& line) const {
      if (open_.empty()) return false;
      const std::string& lead = open_.back().lead;
      return line.lead.size() > lead.size() && line.lead.starts_with(lead);
    }

    std::size_t limit_;
    std::vector<Definition> open_;
    std::vector<std::string> output_;
    std::size_t total_ = 0;
    // The blank line that ended a definition list, and how deep the list was placed (its end
    // marker's lead without its level's indentation).
    std::size_t ended_list_line_ = std::string::npos;
    std::size_t ended_list_placed_ = 0;
  };

  bool write_definition_lists(std::string& out) {
    DefinitionLines lines(limit_);
    for (const RestoredLine& line : lines_) {
      if (!lines.take(line)) return false;
    }
    lines.join_into(out);
    return true;
  }

  const CarrierLift& lift_;
  std::size_t limit_;
  const std::string* unused_definitions_;  // the Markdown's unused definitions, when read already
  std::size_t size_ = 0;
  std::vector<RestoredLine> lines_;
};

}  // namespace

std::size_t restore_limit(std::size_t markdown_bytes) {
  constexpr std::size_t kFloor = 1000000;
  if (markdown_bytes > std::numeric_limits<std::size_t>::max() / 8) {
    return std::numeric_limits<std::size_t>::max();
  }
  return std::max(kFloor, markdown_bytes * 8);
}

void note_linked_label(const commonmark::Event& event, std::vector<std::string>& labels) {
  if (event.kind == commonmark::EventKind::kStart &&
      (event.tag == commonmark::Tag::kLink || event.tag == commonmark::Tag::kImage) &&
      !event.id.empty()) {
    labels.emplace_back(event.id);
  }
}

std::string unused_definitions_text(const commonmark::ReferenceDefinitions& table,
                                    std::span<const std::string> linked_labels) {
  std::unordered_set<std::size_t> used;
  for (const std::string& label : linked_labels) {
    if (const commonmark::ReferenceDefinition* found = table.find(label)) used.insert(found->start);
  }
  std::string text;
  std::vector<const commonmark::ReferenceDefinition*> ordered;
  for (const commonmark::ReferenceDefinition& definition : table.all())
    ordered.push_back(&definition);
  std::ranges::stable_sort(ordered, {}, &commonmark::ReferenceDefinition::start);
  for (const commonmark::ReferenceDefinition* definition : ordered) {
    if (used.contains(definition->start) || definition->destination.empty()) continue;
    if (definition->title && definition->title->find_first_of("\r\n") != std::string_view::npos) {
      continue;
    }
    const std::string label = keyed_label(definition->label);
    if (!parse::reference_label_has_definition_spelling(label)) continue;
    text += "\n[";
    text += label;
    text += "]: ";
    text += render_tovel::escape_destination(definition->destination);
    if (definition->title) {
      text += " \"";
      for (const char c : *definition->title) {
        if (c == '\\' || c == '"') text.push_back('\\');
        text.push_back(c);
      }
      text.push_back('"');
    }
    text.push_back('\n');
  }
  return text;
}

std::optional<std::string> restore_carrier_markers(std::string_view converted,
                                                   const CarrierLift& lift, std::size_t limit,
                                                   const std::string* unused_definitions) {
  return Restorer(lift, limit, unused_definitions).run(converted);
}

std::optional<std::string> restore_nested_list_styles(std::string_view text,
                                                      const CarrierLift& lift) {
  if (lift.nested_styles.empty()) return std::string(text);
  SplitLines split = split_lines(text);
  std::vector<std::string> lines(split.lines.begin(), split.lines.end());
  // Where each style marker first occurs, found in one pass.
  const std::string stem = lift.token + "STYLE";
  std::unordered_map<std::size_t, std::size_t> first_line;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    for (std::size_t at = line.find(stem); at != std::string_view::npos;
         at = line.find(stem, at + 1)) {
      std::size_t digits = at + stem.size();
      std::size_t end = digits;
      while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
      if (end == digits || end >= line.size() || line[end] != 'Z') continue;
      std::size_t n = 0;
      const auto [stop, error] = std::from_chars(line.data() + digits, line.data() + end, n);
      if (error != std::errc() || stop != line.data() + end) continue;
      first_line.try_emplace(n, i);
    }
  }
  for (std::size_t n = 0; n < lift.nested_styles.size(); ++n) {
    const auto found = first_line.find(n);
    if (found == first_line.end()) return std::nullopt;
    const std::string marker = stem + std::to_string(n) + "Z";
    std::string& line = lines[found->second];
    const std::size_t at = line.find(marker);
    if (at == std::string::npos) return std::nullopt;
    const std::size_t lead_size = std::min(restored_lead_length(line), at);
    // The nested list may stand on the marker line of the item, task item or footnote that
    // holds it ("- [ ] 1. "): past those markers its number comes, and its later items stand
    // at their content column.
    const std::size_t item_at =
        lead_size +
        container_markers_length(std::string_view(line).substr(lead_size, at - lead_size));
    const std::string first_lead = line.substr(0, item_at);
    const std::string lead = item_at == lead_size ? first_lead : blanked_lead(first_lead);
    const std::string_view between = std::string_view(line).substr(item_at, at - item_at);
    std::size_t digits = 0;
    while (digits < between.size() && between[digits] >= '0' && between[digits] <= '9') ++digits;
    if (digits == 0 || digits >= between.size() ||
        (between[digits] != '.' && between[digits] != ')') ||
        !is_white_space_only(between.substr(digits + 1))) {
      return std::nullopt;
    }
    std::uint64_t start = 0;
    const auto [end, error] = std::from_chars(between.data(), between.data() + digits, start);
    if (error != std::errc() || end != between.data() + digits) return std::nullopt;
    const char delimiter = between[digits];
    const auto style = list_style(lift.nested_styles[n], true, start);
    if (!style) return std::nullopt;
    std::size_t cut = marker.size();
    if (at + cut < line.size() && line[at + cut] == ' ') ++cut;
    line.erase(at, cut);
    std::uint64_t expected = start;
    std::ptrdiff_t shift = 0;  // the current item's marker width less its decimal width
    for (std::size_t k = found->second; k < lines.size(); ++k) {
      std::string& item = lines[k];
      const std::string& item_lead = k == found->second ? first_lead : lead;
      // A blank line between items of a loose list is written without the lead's spaces.
      if (lead.starts_with(trim_trailing_white(item))) continue;
      if (!item.starts_with(item_lead)) break;
      if (item.size() == item_lead.size()) continue;
      const std::string_view rest = std::string_view(item).substr(item_lead.size());
      if (rest.front() == ' ' || rest.front() == '\t') {
        // A continuation line of the item moves with its content column when the letters or
        // numerals are wider or narrower than the decimal number ("ii." for "2.").
        if (shift > 0) {
          item.insert(lead.size(), static_cast<std::size_t>(shift), ' ');
        } else if (shift < 0) {
          std::size_t cut = 0;
          while (cut < static_cast<std::size_t>(-shift) && lead.size() + cut < item.size() &&
                 item[lead.size() + cut] == ' ') {
            ++cut;
          }
          item.erase(lead.size(), cut);
        }
        continue;
      }
      if (rest.find(lift.token) != std::string_view::npos) break;
      std::size_t d = 0;
      while (d < rest.size() && rest[d] >= '0' && rest[d] <= '9') ++d;
      if (d == 0 || d + 1 >= rest.size() || rest[d] != delimiter ||
          (rest[d + 1] != ' ' && rest[d + 1] != '\t')) {
        break;
      }
      std::uint64_t number = 0;
      const auto [stop, failed] = std::from_chars(rest.data(), rest.data() + d, number);
      if (failed != std::errc() || number != expected) break;
      const std::optional<std::string> spelled = common::ordered_marker(expected, *style);
      if (!spelled) break;  // past what the style spells: the rest stays decimal
      shift = static_cast<std::ptrdiff_t>(spelled->size()) - static_cast<std::ptrdiff_t>(d);
      item = item_lead + *spelled + std::string(rest.substr(d));
      if (expected != std::numeric_limits<std::uint64_t>::max()) ++expected;
    }
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  if (!lift.token.empty() && out.find(lift.token) != std::string::npos) return std::nullopt;
  return out;
}

}  // namespace tovel::import::carriers
