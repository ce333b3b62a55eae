/*
 * Decides in three stages which carrier markers can be put back into the text. Colon fences are
 * paired first, then each payload is tried on its own, and the survivors are checked against the
 * map of Markdown blocks around them. The order matters, because the payload stage reads the fence
 * partners and the placement stage sees the markers that were not dropped. A bad payload costs
 * that marker and its companions, while bad nesting or placement ends the run without a result.
 * Placement also flags consumed Markdown lines and collects formula markers, which are merged into
 * the kept ones at the end.
 */
#include "import/carriers/validation.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <variant>

#include "base/unicode.h"
#include "import/carriers/block_map.h"
#include "import/carriers/text_lines.h"
#include "model/ast.h"
#include "parse/driver.h"
#include "render/carriers/carrier_lines.h"
#include "render/tovel/writer.h"

namespace tovel::import::carriers {
namespace {

constexpr std::string_view kInvalidPayload = "Dropped carrier marker with an invalid payload";
constexpr std::string_view kInvalidOpener = "Dropped carrier marker pair with an invalid opener";

// The number of leading ":" when it is 3 or more, else 0.
std::size_t colon_width(std::string_view payload) {
  std::size_t n = 0;
  while (n < payload.size() && payload[n] == ':') ++n;
  // One or two colons spell definitions (":") and terms (":: x"), so they must not count as
  // fences.
  return n >= 3 ? n : 0;
}

ast::Document probe(std::string_view text) { return parse::parse(text); }

// Attributes need a block to attach to, so a paragraph "x" is put under the payload; the probe
// passes when the first parsed block is that kind of paragraph and has attributes.
bool probe_gives_attributed_paragraph(std::string_view payload) {
  std::string text(payload);
  text += "\nx\n";
  const ast::Document document = probe(text);
  if (document.children.empty()) return false;
  const auto* paragraph = std::get_if<ast::Paragraph>(&document.children.front());
  return paragraph != nullptr && static_cast<bool>(paragraph->attrs);
}

// Tells whether a marker can take an attribute line placed above it. A bare closing fence passes
// the colon test too, so the caller has to rule out closers itself.
bool opens_something(const FoundMarker& marker) {
  const std::string_view p = marker.payload;
  std::size_t colons = 0;
  while (colons < p.size() && p[colons] == ':') ++colons;
  return colons > 2 || p.starts_with(":: ") || tovel::carriers::code_fence_marker_info(p) ||
         list_style(p, false, 0);
}

// The display formula of a captioned paragraph, spelled as one Tovel line. The formula text is
// taken as it stands: it is TeX, in which a character reference is text, never something to
// decode (reading it as HTML would turn "&amp;" into "&").
std::optional<std::string> formula_payload(std::string_view formula) {
  ast::Document document = parse::parse("");
  ast::Math math;
  math.content = std::string(formula);
  math.display = true;
  ast::Paragraph paragraph;
  paragraph.children.push_back(ast::InlineNode(std::move(math)));
  document.children.push_back(ast::BlockNode(std::move(paragraph)));
  auto written = render_tovel::render_tovel(document);
  if (!written) return std::nullopt;
  std::string payload = std::move(*written);
  // Takes white space characters of one byte off the end of the written text; a wider one ends the
  // loop, since it is not one byte long.
  while (!payload.empty() && unicode::white_space_length_at(payload, payload.size() - 1) == 1) {
    payload.pop_back();
  }
  return payload;
}

// Good for a single run, since run() moves markers and results out of the object. The text, lines
// and starts are borrowed and must outlive it.
class Validator {
 public:
  Validator(std::vector<FoundMarker> markers, std::string_view text,
            const std::vector<std::string_view>& lines, const std::vector<std::size_t>& starts)
      : markers_(std::move(markers)), text_(text), lines_(lines), starts_(starts) {}

  std::optional<ValidatedMarkers> run() {
    if (!nesting()) return std::nullopt;
    payload_checks();
    std::vector<FoundMarker> kept;
    for (std::size_t i = 0; i < markers_.size(); ++i) {
      // Indexes shift here: partner_ and invalid_ follow markers_, so neither may be used with an
      // index into the kept list.
      if (!invalid_[i]) kept.push_back(std::move(markers_[i]));
    }
    // Must be sized before the host checks, which both set these flags and read them when looking
    // for a previous block.
    consumed_.assign(lines_.size(), false);
    if (!host_checks(kept)) return std::nullopt;
    for (FoundMarker& formula : formulas_) kept.push_back(std::move(formula));
    // Formula markers were appended last although their lines lie before their captions, so the
    // list has to be put back in line order.
    std::ranges::stable_sort(kept, {}, &FoundMarker::line);
    return ValidatedMarkers{std::move(kept), std::move(losses_), std::move(consumed_)};
  }

 private:
  // Stage 1: the colon fences nest; decides the closers and pairs them with their openers.
  bool nesting() {
    std::vector<std::size_t> widths;
    std::vector<std::size_t> open;
    partner_.assign(markers_.size(), kNone);
    for (std::size_t i = 0; i < markers_.size(); ++i) {
      FoundMarker& marker = markers_[i];
      const std::size_t width = colon_width(marker.payload);
      // A fence closes the innermost open one when it is colons alone and of equal width. An empty
      // payload also has a width equal to its size, 0, but open widths are at least 3, so it
      // closes nothing.
      if (width == marker.payload.size() && !widths.empty() && widths.back() == width) {
        marker.is_closer = true;
        widths.pop_back();
        partner_[i] = open.back();
        partner_[open.back()] = i;
        open.pop_back();
      } else if (width >= 3) {
        // An inner fence must be wider than the one around it: "::: a", ":::: b", "::::", ":::"
        // nests, while "::: b" inside ":::: a" fails the whole set.
        if (!widths.empty() && width <= widths.back()) return false;
        widths.push_back(width);
        open.push_back(i);
      }
    }
    // A fence left open also damages the set; past this point each opener has a partner, which the
    // payload stage relies on.
    return widths.empty();
  }

  // Stage 2: each payload has a carried shape; the failures are dropped with a loss.
  void payload_checks() {
    invalid_.assign(markers_.size(), false);
    for (std::size_t i = 0; i < markers_.size(); ++i) {
      // An earlier drop may have taken this marker along as partner or caption; skipping it keeps
      // that to a single loss.
      if (invalid_[i]) continue;
      if (payload_valid(i)) continue;
      drop(i);
    }
  }

  bool payload_valid(std::size_t i) const {
    const FoundMarker& marker = markers_[i];
    const std::string_view p = marker.payload;
    const std::size_t width = colon_width(p);
    if (p.empty()) return true;
    // Levels from 2 up belong to definition lists, so beyond the empty payload just ":" and ":: "
    // terms may carry one.
    if (marker.level >= 2 && p != ":" && !p.starts_with(":: ")) return false;
    if (width >= 3 && !marker.is_closer) {
      // The opener is tried together with its own closer as an empty container. The pair must
      // parse to exactly one block that is not a paragraph, since a paragraph means the fence was
      // read as plain text.
      const FoundMarker& closer = markers_[partner_[i]];
      std::string text(p);
      text += '\n';
      text += closer.payload;
      text += '\n';
      const ast::Document document = probe(text);
      return document.children.size() == 1 &&
             !std::holds_alternative<ast::Paragraph>(document.children.front());
    }
    if (p.starts_with('{') && p.ends_with('}')) return probe_gives_attributed_paragraph(p);
    if (tovel::carriers::code_fence_marker_info(p)) return true;
    // A list style is refused when the text before the comment ends in a list marker, as with lead
    // "- ".
    if (list_style(p, false, 0)) return !host_opens_list(marker.lead);
    // Openers have returned above, so a width of 3 or more here means a closer, which was already
    // matched by the nesting stage.
    if (width >= 3) return true;
    return p == ":" || p.starts_with("^ ") || p.starts_with(":: ");
  }

  // Invalidates the marker, its fence partner and the container's caption, but records one loss,
  // for marker `i`. Removing half a pair would leave the kept fences unbalanced for the host
  // checks.
  void drop(std::size_t i) {
    const FoundMarker& marker = markers_[i];
    invalid_[i] = true;
    const bool fence = partner_[i] != kNone;
    if (marker.is_closer) invalid_[partner_[i]] = true;
    if (fence) {
      const std::size_t closer = marker.is_closer ? i : partner_[i];
      drop_caption_after(markers_[closer]);
      if (!marker.is_closer) invalid_[closer] = true;
    }
    const std::string_view message = fence && !marker.is_closer ? kInvalidOpener : kInvalidPayload;
    std::string text(message);
    text += ": ";
    text.append(
        lines_[marker.line].substr(std::min(marker.lead.size(), lines_[marker.line].size())));
    losses_.emplace_back(marker.line + 1, std::move(text));
  }

  // The caption marker of a dropped container goes with it, without a loss of its own.
  void drop_caption_after(const FoundMarker& closer) {
    // Steps over lines that hold nothing after the closer's lead, so a caption is found across
    // blank lines, also inside a quote.
    std::size_t line = closer.line + 1;
    while (line < lines_.size() && rest_after_lead(lines_[line], closer.lead).empty()) ++line;
    if (line >= lines_.size()) return;
    // The binary search needs markers_ sorted by line. Several markers may share the line, hence
    // the walk that looks for a caption with the closer's lead.
    auto at = std::ranges::lower_bound(markers_, line, {}, &FoundMarker::line);
    for (; at != markers_.end() && at->line == line; ++at) {
      if (at->lead == closer.lead && at->payload.size() >= 2 && at->payload.starts_with("^ ")) {
        invalid_[static_cast<std::size_t>(at - markers_.begin())] = true;
        return;
      }
    }
  }

  // --- Stage 3.

  std::size_t group_of(Chain chain) const { return chain == kNoParent ? 0 : chain + 1; }

  void index_blocks() {
    // Group 0 holds the blocks without a parent and group p + 1 the children of block p, hence one
    // group more than there are blocks.
    by_parent_.assign(blocks_.size() + 1, {});
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      by_parent_[group_of(blocks_[b].parent)].push_back(b);
    }
    by_end_ = by_parent_;
    for (std::vector<std::size_t>& group : by_end_) {
      // The stable sort keeps map order among equal ends, so the last entry of a tie is the later
      // block, as previous_block needs.
      std::ranges::stable_sort(group, {}, [&](std::size_t b) { return blocks_[b].end; });
    }
    skip_.resize(by_end_.size());
    for (std::size_t g = 0; g < by_end_.size(); ++g) {
      skip_[g].resize(by_end_[g].size());
      // A slot that points to itself is still usable; previous_block redirects it once its block
      // turns out to be consumed.
      for (std::size_t k = 0; k < skip_[g].size(); ++k) skip_[g][k] = k;
    }
  }

  // The block of `chain` with the smallest start at or after `from`, the first in the map on a
  // tie.
  std::optional<std::size_t> first_block_from(Chain chain, std::size_t from) const {
    const std::vector<std::size_t>& group = by_parent_[group_of(chain)];
    const auto at =
        std::ranges::lower_bound(group, from, {}, [&](std::size_t b) { return blocks_[b].start; });
    if (at == group.end()) return std::nullopt;
    return *at;
  }

  bool line_consumed_at(std::size_t b) const {
    return consumed_[line_of(starts_, blocks_[b].start)];
  }

  // The block of `chain` ending at or before `until` whose first line is not consumed, with the
  // largest end (the later one in the map on a tie). Consumed blocks are skipped once for good.
  std::optional<std::size_t> previous_block(Chain chain, std::size_t until) {
    const std::size_t g = group_of(chain);
    const std::vector<std::size_t>& group = by_end_[g];
    const auto after =
        std::ranges::upper_bound(group, until, {}, [&](std::size_t b) { return blocks_[b].end; });
    // k counts the blocks that end at or before `until`, so the best candidate sits at k - 1.
    std::size_t k = static_cast<std::size_t>(after - group.begin());
    std::vector<std::size_t>& skip = skip_[g];
    if (k == 0) return std::nullopt;
    // Entries are addressed by k - 1; a consumed entry points its slot to the one before it.
    std::size_t slot = k - 1;
    while (true) {
      slot = find_slot(skip, slot);
      if (slot == kNone) return std::nullopt;
      if (!line_consumed_at(group[slot])) return group[slot];
      // If slot 2 is consumed it now points to 1, and later searches from 2 begin there; slot 0
      // points to kNone, meaning nothing is left. This holds because consumed flags are never
      // cleared.
      skip[slot] = slot == 0 ? kNone : slot - 1;
    }
  }

  // Follows the links to a usable slot or kNone, then points each slot passed on the way straight
  // at the result, which keeps repeated lookups short.
  static std::size_t find_slot(std::vector<std::size_t>& skip, std::size_t slot) {
    std::size_t root = slot;
    while (root != kNone && skip[root] != root) root = skip[root];
    while (slot != kNone && skip[slot] != slot) {
      const std::size_t next = skip[slot];
      skip[slot] = root;
      slot = next;
    }
    return root;
  }

  bool marker_starts_in(const std::vector<FoundMarker>& kept, std::size_t from,
                        std::size_t until) const {
    // The range is half open: a marker at `from` counts, one at `until` does not.
    if (from >= until) return false;
    const auto at = std::ranges::lower_bound(kept, from, {}, &FoundMarker::start);
    return at != kept.end() && at->start < until;
  }

  void consume(std::size_t first, std::size_t last) {
    for (std::size_t line = first; line <= last && line < consumed_.size(); ++line) {
      consumed_[line] = true;
    }
  }

  std::size_t last_line_of(std::size_t b) const {
    const MarkdownBlock& block = blocks_[b];
    // The end offset is exclusive, so the last byte is looked up; using the end itself could give
    // the following line when the block includes its line feed. An empty block falls back to its
    // start.
    return line_of(starts_, block.end > block.start ? block.end - 1 : block.start);
  }

  // Walks the kept markers in order with the fences and definition lists open at that point. Any
  // marker that does not fit its surroundings fails the whole set, because the payloads were
  // already accepted one by one.
  bool host_checks(const std::vector<FoundMarker>& kept) {
    blocks_ = markdown_blocks(text_);
    index_blocks();
    ContainerIndex containers(blocks_);
    std::vector<Chain> chains;
    chains.reserve(kept.size());
    for (const FoundMarker& marker : kept) chains.push_back(containers.chain_at(marker.start));

    std::vector<std::pair<std::size_t, std::string_view>> stack;  // (width, opener payload)
    // The open definition lists, by Markdown container, number of open carried containers and
    // level. A term adds its key, the empty payload removes it, and one left at the end fails the
    // set.
    std::set<std::tuple<Chain, std::size_t, std::uint64_t>> keys;
    // The open lists by (chain, level) whatever the container depth: the writer counts the
    // levels of nested definition lists on through a carried container inside a definition
    // (the container's lines stand in the same Markdown container), so a nested term finds its
    // enclosing list outside the carried containers around it too.
    std::map<std::pair<Chain, std::uint64_t>, std::size_t> open_levels;
    for (std::size_t k = 0; k < kept.size(); ++k) {
      const FoundMarker& m = kept[k];
      const Chain chain = chains[k];
      const FoundMarker* next = k + 1 < kept.size() ? &kept[k + 1] : nullptr;
      const Chain next_chain = next != nullptr ? chains[k + 1] : kNoParent;
      std::optional<std::size_t> host = first_block_from(chain, m.end);
      // A host must start on the line right below the marker, with no other marker before it or at
      // its start; otherwise the marker counts as having none.
      if (host && (line_of(starts_, blocks_[*host].start) != m.line + 1 ||
                   (next != nullptr && next->start <= blocks_[*host].start))) {
        host.reset();
      }
      const std::string_view p = m.payload;
      if (p.starts_with('{')) {
        if (!host) {
          // Attributes without a host are accepted when the next line holds a marker in the same
          // container that opens something, such as a carried container; the attributes then
          // belong to that.
          const bool opener_follows = next != nullptr && next->line == m.line + 1 &&
                                      next_chain == chain && !next->is_closer &&
                                      opens_something(*next);
          if (!opener_follows) return false;
        }
        if (!probe_gives_attributed_paragraph(p)) return false;
      } else if (p.starts_with(":: ") || p.starts_with("^ ")) {
        if (!host || !blocks_[*host].is_paragraph) return false;
        const MarkdownBlock& block = blocks_[*host];
        // The term or caption stands for the whole paragraph below it, so a marker inside that
        // paragraph would lose its place.
        if (marker_starts_in(kept, block.start, block.end)) return false;
        // Consumed paragraphs are passed over by previous_block, so a later caption cannot take
        // this one for the block it describes.
        consume(line_of(starts_, block.start), last_line_of(*host));
        if (p.starts_with(":: ")) {
          // The term gets a dummy definition below it, because a term alone does not show whether
          // it parses as a definition list.
          std::string text(p);
          text += "\n: x\n";
          const ast::Document document = probe(text);
          if (document.children.empty() ||
              !std::holds_alternative<ast::DefinitionList>(document.children.front())) {
            return false;
          }
          // A nested term needs its parent list open: level 3 requires level 2, either at the same
          // container depth or further out in the same Markdown container.
          if (m.level >= 2 && !keys.contains({chain, stack.size(), m.level - 1}) &&
              !open_levels.contains({chain, m.level - 1})) {
            return false;
          }
          // Further terms of the same list find the key already present, so the list is counted
          // once, matching the single decrement when it ends.
          if (keys.insert({chain, stack.size(), m.level}).second) {
            ++open_levels[{chain, m.level}];
          }
        } else if (!settle_caption(kept, chains, k)) {
          return false;
        }
      } else if (tovel::carriers::code_fence_marker_info(p)) {
        if (m.level != 1 || !host) return false;
        const MarkdownBlock& block = blocks_[*host];
        // The block must begin with a backtick or tilde, which rules out captionable blocks that
        // have no code fence; the bounds test comes first to keep the read inside the text.
        if (!block.captionable || block.is_paragraph || block.start >= text_.size() ||
            (text_[block.start] != '`' && text_[block.start] != '~')) {
          return false;
        }
      } else if (list_style(p, false, 0)) {
        if (m.level != 1 || host_opens_list(m.lead) || !host || !blocks_[*host].is_ordered) {
          return false;
        }
        if (m.line + 1 >= lines_.size()) return false;
        const std::string_view rest = rest_after_lead(lines_[m.line + 1], m.lead);
        // The host line must spell its number right after the lead: "12) x" passes with two
        // digits, while "12" alone fails for lack of a delimiter.
        std::size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        if (digits == 0 || digits >= rest.size() || (rest[digits] != '.' && rest[digits] != ')')) {
          return false;
        }
      } else if (p == ":") {
        // A definition belongs to a term, so its list must already be open at the same depth and
        // level.
        if (!keys.contains({chain, stack.size(), m.level})) return false;
        bool valid = false;
        if (next != nullptr) {
          const std::string_view np = next->payload;
          // An empty definition is allowed: the end of the list, another definition or a new term
          // may stand directly below it.
          if (next->line == m.line + 1 && next_chain == chain &&
              (np.empty() || np == ":" || np.starts_with(":: "))) {
            valid = true;
          } else if (host) {
            valid = true;
          } else {
            // A definition's first block may carry a line of its own: a container, or the
            // attributes, fence opener or list style of that block, which then hosts them.
            valid = next->line == m.line + 1 && !next->is_closer &&
                    (colon_width(np) >= 3 || np.starts_with('{') ||
                     tovel::carriers::code_fence_marker_info(np) || list_style(np, false, 0));
          }
        } else {
          valid = host.has_value();
        }
        if (!valid) return false;
      } else if (p.empty()) {
        // Ends the list of this level; an end without a matching open list fails the set.
        if (keys.erase({chain, stack.size(), m.level}) == 0) return false;
        const auto open = open_levels.find({chain, m.level});
        if (open != open_levels.end() && --open->second == 0) open_levels.erase(open);
      } else if (!m.is_closer) {
        // The stored view points into `kept`, which stays unchanged during the loop. The stack's
        // size is the depth used in the keys.
        stack.emplace_back(colon_width(p), p);
      } else {
        if (stack.empty()) return false;
        const std::string_view opener = stack.back().second;
        stack.pop_back();
        // Only a caption of the container itself asks for a figure: a caption further on, after
        // other blocks, captions one of those.
        if (next != nullptr && next->payload.size() >= 2 && next->payload.starts_with("^ ") &&
            caption_follows_closer(kept, chains, k + 1)) {
          // An opener of colons alone names no kind.
          std::string_view words =
              opener.substr(std::min(opener.find_first_not_of(':'), opener.size()));
          words = words.substr(unicode::white_space_prefix(words));
          std::size_t word_end = 0;
          while (word_end < words.size() && unicode::white_space_length_at(words, word_end) == 0) {
            ++word_end;
          }
          // For "::: figure {#a}" the first word is "figure" and the caption is accepted; a bare
          // ":::" gives an empty word and is refused.
          if (words.substr(0, word_end) != "figure") return false;
        }
      }
    }
    return keys.empty();
  }

  // Whether the caption marker `k` captions the carried container that the marker before it
  // closes: same container chain, and only blank lines between the two.
  bool caption_follows_closer(const std::vector<FoundMarker>& kept,
                              const std::vector<Chain>& chains, std::size_t k) const {
    const FoundMarker& m = kept[k];
    if (k == 0 || !kept[k - 1].is_closer || chains[k - 1] != chains[k]) return false;
    // Blank is judged after the caption's lead, so lines of a quote that hold just ">" do not
    // separate the two.
    for (std::size_t line = kept[k - 1].line + 1; line < m.line; ++line) {
      if (!rest_after_lead(lines_[line], m.lead).empty()) return false;
    }
    return true;
  }

  // A caption marker: what it captions, and a formula marker when that is a display formula.
  bool settle_caption(const std::vector<FoundMarker>& kept, const std::vector<Chain>& chains,
                      std::size_t k) {
    // Without a carried container directly before it, the caption needs a captionable block with
    // nothing but blank lines and no marker in between. The previous block is looked up in both
    // cases, because the formula test at the end uses it.
    const FoundMarker& m = kept[k];
    const Chain chain = chains[k];
    const bool after_container = caption_follows_closer(kept, chains, k);
    const std::optional<std::size_t> previous = previous_block(chain, m.start);
    if (!after_container) {
      if (!previous || !blocks_[*previous].captionable) return false;
      const MarkdownBlock& block = blocks_[*previous];
      if (marker_starts_in(kept, block.end, m.start)) return false;
      if (block.end < m.start) {
        std::string_view gap = text_.substr(block.end, m.start - block.end);
        while (true) {
          const std::size_t lf = gap.find('\n');
          // The gap runs up to the comment, so its last piece is the caption's own lead. With lead
          // "> " the gap "\n>\n> " splits into "", ">" and "> ", each of which leaves nothing.
          if (!is_white_space_only(rest_after_lead(gap.substr(0, lf), m.lead))) return false;
          if (lf == std::string_view::npos) break;
          gap.remove_prefix(lf + 1);
        }
      }
    }
    if (previous && blocks_[*previous].math) return add_formula(*previous);
    return true;
  }

  bool add_formula(std::size_t b) {
    const MarkdownBlock& block = blocks_[b];
    const std::size_t first = line_of(starts_, block.start);
    // The formula's first line stays unconsumed, as the new marker is placed on it; a formula of
    // one line consumes nothing here.
    consume(first + 1, last_line_of(b));
    std::optional<std::string> payload = formula_payload(*block.math);
    // A formula the writer cannot spell fails the caption and, through it, the whole set.
    if (!payload) return false;
    FoundMarker marker;
    // The lead is whatever stands on the first line before the block, such as the "> " of a quote.
    marker.lead = std::string(text_.substr(starts_[first], block.start - starts_[first]));
    marker.payload = std::move(*payload);
    marker.line = first;
    marker.level = 1;
    marker.start = block.start;
    marker.end = block.end;
    formulas_.push_back(std::move(marker));
    return true;
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  std::vector<FoundMarker> markers_;
  std::string_view text_;
  const std::vector<std::string_view>& lines_;
  const std::vector<std::size_t>& starts_;
  // Runs parallel to markers_: the index of the other half of a fence pair, or kNone for a marker
  // that is no fence.
  std::vector<std::size_t> partner_;
  std::vector<bool> invalid_;
  CarrierLosses losses_;
  std::vector<bool> consumed_;
  BlockMap blocks_;
  std::vector<std::vector<std::size_t>> by_parent_;  // per chain, blocks in map order
  std::vector<std::vector<std::size_t>> by_end_;     // per chain, blocks by end
  std::vector<std::vector<std::size_t>> skip_;       // per chain, consumed-entry skips
  // Kept apart during the host checks, since adding to the marker list there would break its start
  // order and its match with the chains.
  std::vector<FoundMarker> formulas_;
};

}  // namespace

std::optional<ValidatedMarkers> validate_markers(std::vector<FoundMarker> markers,
                                                 std::string_view text,
                                                 const std::vector<std::string_view>& lines,
                                                 const std::vector<std::size_t>& line_starts) {
  return Validator(std::move(markers), text, lines, line_starts).run();
}

bool host_opens_list(std::string_view text) {
  // The last word: trailing white space off, then back to the previous white space.
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t length = 0;
    // White space characters take one to three bytes in UTF-8, so each length is tried backwards
    // from the end until one matches exactly.
    for (std::size_t l = 1; l <= 3 && l <= end; ++l) {
      if (unicode::white_space_length_at(text, end - l) == l) {
        length = l;
        break;
      }
    }
    if (length == 0) break;
    end -= length;
  }
  std::size_t begin = end;
  while (begin > 0) {
    std::size_t length = 0;
    for (std::size_t l = 1; l <= 3 && l <= begin; ++l) {
      if (unicode::white_space_length_at(text, begin - l) == l) {
        length = l;
        break;
      }
    }
    if (length != 0) break;
    --begin;
  }
  const std::string_view word = text.substr(begin, end - begin);
  if (word == "*" || word == "+" || word == "-") return true;
  if (word.size() < 2 || (word.back() != '.' && word.back() != ')')) return false;
  // For "> 12. " the last word is "12.", all digits before the dot, so the result is true. A lone
  // "." was refused above by its size, and so was an empty word.
  return std::all_of(word.begin(), word.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace tovel::import::carriers
