#include "parse/block/list_probes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "base/slot_guard.h"
#include "parse/block/block_entry.h"
#include "parse/block/code_fence.h"
#include "parse/block/colon_body.h"
#include "parse/block/colon_container.h"
#include "parse/block/comments.h"
#include "parse/block/deferred_bodies.h"
#include "parse/block/definition_regions.h"
#include "parse/block/heading.h"
#include "parse/block/list_marker.h"
#include "parse/block/paragraph.h"
#include "parse/block/standalone_attrs.h"
#include "parse/inline/inline.h"
#include "parse/scan/lines.h"
#include "parse/scan/placeholder_lines.h"
#include "parse/scan/slots.h"
#include "parse/scan/text_digest.h"

namespace tovel::parse {

namespace {

// The last block of a list, trailing comments passed over when asked; null when none is left.
const ast::BlockNode* last_of(const ast::BlockList& blocks, bool skip_comments) {
  for (std::size_t k = blocks.size(); k > 0; --k) {
    if (skip_comments && std::holds_alternative<ast::Comment>(blocks[k - 1])) continue;
    return &blocks[k - 1];
  }
  return nullptr;
}

// What a trial answer depends on: the text, the nesting depth it is parsed at, whether it is
// parsed inside a figure group (a group opener reads differently there), whether extensions
// are registered, and the probe's two flags.
struct ProbeKey {
  std::string text;
  std::size_t depth = 0;
  bool in_figure_group = false;
  bool no_extensions = false;
  bool skip_comments = false;
  bool deep = false;
  // 0: `text` is the probed text; else the probe of the re-based copy of a collected body whose
  // text and line marks `text` spells (1: the plain probe, 2: the nested one).
  std::uint8_t collected = 0;
  friend bool operator==(const ProbeKey&, const ProbeKey&) = default;
};

// A key as the memos keep it: digests of its text in place of a copy. Each level of a chain of
// nested items asks about nearly the whole text below it, and keeping every such text would
// hold the text's length times the nesting in memory.
struct KeptProbeKey {
  std::uint64_t digest_a = 0;
  std::uint64_t digest_b = 0;
  std::size_t size = 0;
  ProbeKey rest;  // the key with an empty text
  friend bool operator==(const KeptProbeKey&, const KeptProbeKey&) = default;
};

KeptProbeKey kept_key(ProbeKey key) {
  const TextDigest digest = TextDigest::of(key.text);
  const std::size_t size = key.text.size();
  key.text = std::string();
  return KeptProbeKey{digest.digest_a(), digest.digest_b(), size, std::move(key)};
}

struct KeptProbeKeyHash {
  std::size_t operator()(const KeptProbeKey& key) const noexcept {
    const ProbeKey& rest = key.rest;
    std::size_t h = key.digest_a;
    h ^= rest.depth + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h ^ (static_cast<std::size_t>(rest.no_extensions) |
                static_cast<std::size_t>(rest.skip_comments) << 1 |
                static_cast<std::size_t>(rest.deep) << 2 |
                static_cast<std::size_t>(rest.in_figure_group) << 3 |
                static_cast<std::size_t>(rest.collected) << 4);
  }
};

// The body's first line when every line after it is blank. Past the nesting cap the rest of
// that line is one paragraph, and blank lines after a paragraph leave it the last block, so the
// peel's answer holds for such a body too (below the cap they can change the last block: an
// attribute block or a comment fence followed by a blank line reads otherwise).
std::optional<std::string_view> one_line_of(std::string_view body) {
  const std::size_t end = body.find_first_of("\n\r");
  if (end == std::string_view::npos) return body;
  if (body.find_first_not_of(" \t\n\r", end) != std::string_view::npos) return std::nullopt;
  return body.substr(0, end);
}

// A one-line body with its quote prefixes and list markers peeled off, one nesting level each.
struct OneLinePeel {
  std::string_view text;  // what is left
  std::size_t levels = 0;
  // The answer of the trial parse, when the peel reaches the nesting cap.
  std::optional<bool> past_cap;
};

// The block list of the text left after `levels` peeled levels is entered at NESTING_DEPTH +
// levels, and from the cap on it is one over-cap paragraph: a peel that gets there knows what
// the trial parse would say without reading the rest of the line, which on a line of nested
// markers would cost the line's length at each of its levels. The chain above that paragraph
// holds nothing else, so every reading of the last block agrees. An item whose content is a
// lone "+" or a placeholder line has no body, so the text after a marker reaches the over-cap
// block list only as any other item content.
OneLinePeel peel_one_line(std::string_view body) {
  OneLinePeel peel{body, 0, std::nullopt};
  std::string_view& text = peel.text;
  const std::size_t to_cap = NESTING_DEPTH >= kNestingCap ? 0 : kNestingCap - NESTING_DEPTH;
  bool item_content = false;
  while (true) {
    if (peel.levels == to_cap) {
      if (item_content && (trim_ascii(text) == "+" || placeholder_kind(text) == 0)) {
        peel.past_cap = false;
      } else {
        peel.past_cap = !is_blank_line(strip_lazy_marker(text));
      }
      return peel;
    }
    item_content = false;
    if (text.starts_with("> ")) {
      text.remove_prefix(2);
    } else if (text == ">") {
      text = {};
    } else if (std::optional<ListMarker> marker = detect_list_marker_full(text)) {
      text = marker->content;
      item_content = true;
    } else {
      return peel;
    }
    ++peel.levels;
    if (text.empty()) return peel;
  }
}

// What the chain walk found on entering a deferred body: no block to enter, or the answer the
// walk gave from there.
enum class ChainEntry : std::uint8_t { kEmpty, kOpen, kClosed };

}  // namespace

struct ProbeMemoScope::Memo {
  std::unordered_map<KeptProbeKey, bool, KeptProbeKeyHash> answers;
  // The chain walks' answers by the deferred body entered. Each level of a chain of nested
  // items probes the levels below it on trial, and those trials walk through the same bodies;
  // kept here, every body along the chain is parsed and read once per parse, not once per
  // level above it.
  std::unordered_map<KeptProbeKey, ChainEntry, KeptProbeKeyHash> chain_entries;
  // Bytes of text parsed on trial so far in this parse.
  std::size_t trial_bytes = 0;
  // Trial parses running now, each inside the one before.
  std::size_t active_trials = 0;
};

namespace {
// The trial answers of the current top-level parse. A nested item's probe parses the levels
// below it on trial, and the real parse of those levels asks the same questions again; without
// the memo the work doubles with every level.
thread_local ProbeMemoScope::Memo* TRIAL_MEMO = nullptr;

thread_local bool KEEP_CHAIN_ANSWERS = true;

// Whether `peel_one_line` may reach the cap on this line. Every level it peels takes at least
// two bytes (a quote prefix, or a marker character and the blank or attribute block after it)
// and leaves some text, so a line shorter than that has no answer past the cap, and each level
// of a line of nested markers need not peel all the levels below it to learn so.
bool may_peel_past_cap(std::string_view line) {
  const std::size_t to_cap = NESTING_DEPTH >= kNestingCap ? 0 : kNestingCap - NESTING_DEPTH;
  return to_cap == 0 || line.size() > 2 * to_cap;
}

// A block list of a trial parse with the deferred bodies found in it, not parsed yet.
struct TrialLevel {
  ast::BlockList blocks;
  std::vector<PendingBody> pending;
};

std::optional<std::size_t> last_index(const ast::BlockList& blocks, bool skip_comments) {
  for (std::size_t k = blocks.size(); k > 0; --k) {
    if (skip_comments && std::holds_alternative<ast::Comment>(blocks[k - 1])) continue;
    return k - 1;
  }
  return std::nullopt;
}

bool is_container(const ast::BlockNode& block) { return container_children(block) != nullptr; }

// Appends what parsing a mapped body reads besides the options: its text, its line marks, its
// collector flags and first-line value, and of its line map what can change the blocks. The
// map places nodes and nothing else, apart from what `keyed_column` keeps of each column, so a
// body keeps the same answer wherever in the source it lies and whichever trial collected it.
void append_source_key(std::string& key, const MappedSource& source, const Options& options) {
  auto number = [&](std::optional<std::uint64_t> value) {
    if (value) key += std::to_string(*value);
    key.push_back(',');
  };
  key += std::to_string(source.text.size());
  key.push_back(':');
  key += source.text;
  key.append(source.line_flags.begin(), source.line_flags.end());
  key.push_back('\0');
  for (bool flag : source.body_flags) key.push_back(flag ? '1' : '0');
  number(source.body_value);
  if (options.positions || options.source_lines) {
    key.push_back('o');
    for (std::optional<std::uint64_t> origin : source.line_origins) {
      key.push_back(origin ? '1' : '0');
    }
  }
  if (options.positions) {
    key.push_back('c');
    const bool values = reads_column_values(source.text);
    std::size_t start = 0;
    for (std::optional<std::uint64_t> column : source.line_columns) {
      // The line's text is read only where a column may be read as a value.
      std::string_view line;
      if (values && start < source.text.size()) {
        const std::size_t feed = source.text.find('\n', start);
        const std::size_t end = feed == std::string::npos ? source.text.size() : feed;
        line = std::string_view(source.text).substr(start, end - start);
        start = feed == std::string::npos ? source.text.size() : feed + 1;
      }
      const std::optional<std::uint64_t> keyed = keyed_column(values, line, column);
      if (keyed && *keyed <= 9) {
        key.push_back(static_cast<char>('0' + *keyed));
      } else {
        key.push_back('+');
        number(keyed);
      }
    }
  }
  key.push_back('\0');
}

// What the chain walk's answer from entering a deferred body depends on: the body as the
// worklist would parse it, the cells it is parsed under, and the walk's state at the entry.
// None for bodies the walk does not keep answers for (bodies parsed already, colon bodies).
std::optional<ProbeKey> chain_entry_key(const PendingBody& body, std::size_t open_fences,
                                        bool skip_comments, const Options& options) {
  if (!KEEP_CHAIN_ANSWERS) return std::nullopt;
  ProbeKey key;
  key.no_extensions = options.extensions.empty();
  key.skip_comments = skip_comments;
  key.collected = 3;
  key.text = std::to_string(open_fences);
  if (body.container) return std::nullopt;
  if (const std::optional<QuoteBody>& quote = body.quote) {
    key.depth = quote->nesting_depth;
    key.in_figure_group = quote->in_figure_group;
    key.text += 'q';
    for (const MappedSource& chunk : quote->chunks) append_source_key(key.text, chunk, options);
    return key;
  }
  const ItemBody& item = body.item;
  const auto* source = std::get_if<MappedSource>(&item.body);
  if (source == nullptr) return std::nullopt;
  key.depth = item.nesting_depth;
  key.in_figure_group = item.in_figure_group;
  key.text += 'i';
  key.text.push_back(item.drop_empty_paragraphs ? '1' : '0');
  key.text.push_back(item.attrs ? '1' : '0');
  key.text.push_back(item.description ? '1' : '0');
  append_source_key(key.text, *source, options);
  return key;
}

// `block_ends_with_open_paragraph` from block `index` of the trial level `at`, parsing only the
// deferred bodies that the walk down the last blocks passes through. The answer reads nothing
// else, and parsing every body would parse every level below again in each trial.
//
// From a body it enters on, the walk goes on with nothing but that body, the fence count and
// the comment flag, so its answer is the answer of every body entered on the way; `entered`
// collects their keys, and a body whose answer is known already ends the walk unparsed.
bool chain_walk(std::vector<TrialLevel>& levels, std::size_t at, std::size_t index,
                std::size_t open_fences, bool skip_comments, const Options& options,
                std::vector<KeptProbeKey>& entered_keys) {
  while (true) {
    // The owned bodies are taken from the level before anything is pushed to `levels`.
    TrialLevel& level = levels[at];
    std::vector<std::size_t> owned;
    for (std::size_t k = 0; k < level.pending.size(); ++k) {
      if (level.pending[k].owner == index) owned.push_back(k);
    }
    const ast::BlockNode& block = level.blocks[index];
    if (owned.empty()) return block_ends_with_open_paragraph(&block, open_fences, skip_comments);
    if (std::holds_alternative<ast::Paragraph>(block)) return true;

    // The body parsed into a new level and entered at its last block; no block when it has
    // none, or the walk's answer from there when that is known already.
    struct Entry {
      std::optional<std::size_t> last;
      std::optional<bool> answer;
    };
    auto enter = [&](std::size_t k) -> Entry {
      std::optional<KeptProbeKey> key;
      if (const std::optional<ProbeKey> full =
              chain_entry_key(levels[at].pending[k], open_fences, skip_comments, options)) {
        key = kept_key(*full);
      }
      if (key) {
        if (auto found = TRIAL_MEMO->chain_entries.find(*key);
            found != TRIAL_MEMO->chain_entries.end()) {
          if (found->second == ChainEntry::kEmpty) return {};
          return {std::nullopt, found->second == ChainEntry::kOpen};
        }
      }
      TrialLevel next;
      next.blocks = parse_pending_body(levels[at].pending[k], options, next.pending);
      const std::optional<std::size_t> last = last_index(next.blocks, skip_comments);
      if (key && !last) TRIAL_MEMO->chain_entries.emplace(std::move(*key), ChainEntry::kEmpty);
      if (key && last) entered_keys.push_back(std::move(*key));
      if (last) levels.push_back(std::move(next));
      return {last, std::nullopt};
    };

    bool all_items = true;
    std::size_t containers = 0;
    for (std::size_t k : owned) {
      const PendingBody& body = level.pending[k];
      if (body.container || body.quote) all_items = false;
      if (body.container && body.container->owner == ColonOwner::kContainer) ++containers;
    }
    if (const auto* list = std::get_if<ast::List>(&block); list != nullptr && all_items) {
      if (list->items.empty()) return false;
      const std::size_t slot = list->items.size() - 1;
      // The item's children are its first children and then its bodies, in push order.
      Entry entered;
      for (std::size_t j = owned.size(); j > 0 && !entered.last && !entered.answer; --j) {
        if (levels[at].pending[owned[j - 1]].item.slot == slot) entered = enter(owned[j - 1]);
      }
      if (entered.answer) return *entered.answer;
      if (entered.last) {
        at = levels.size() - 1;
        index = *entered.last;
        continue;
      }
      const ast::BlockList& first = list->items.back().children;
      const std::optional<std::size_t> last = last_index(first, skip_comments);
      return last && block_ends_with_open_paragraph(&first[*last], open_fences, skip_comments);
    }
    // A definition list reads on in its last description, whose children are exactly its
    // body's blocks; it opens no colon fence.
    if (const auto* list = std::get_if<ast::DefinitionList>(&block);
        list != nullptr && all_items && !list->items.empty() &&
        !list->items.back().definitions.empty()) {
      const std::size_t entry = list->items.size() - 1;
      const std::size_t description = list->items.back().definitions.size() - 1;
      std::optional<std::size_t> body;
      for (std::size_t j = owned.size(); j > 0 && !body; --j) {
        const ItemBody& item = level.pending[owned[j - 1]].item;
        if (item.slot == entry && item.description == description) body = owned[j - 1];
      }
      if (body) {
        const Entry entered = enter(*body);
        if (entered.answer) return *entered.answer;
        if (!entered.last) return false;
        at = levels.size() - 1;
        index = *entered.last;
        continue;
      }
    }
    const bool quote = std::holds_alternative<ast::BlockQuote>(block) && owned.size() == 1 &&
                       (level.pending[owned[0]].quote ||
                        (level.pending[owned[0]].container &&
                         level.pending[owned[0]].container->owner == ColonOwner::kQuoteBlock));
    const bool container = is_container(block) && owned.size() == 1 && containers == 1;
    if (quote || container) {
      if (container) {
        if (open_fences == 0) return false;
        --open_fences;
      }
      const Entry entered = enter(owned[0]);
      if (entered.answer) return *entered.answer;
      if (!entered.last) return false;
      at = levels.size() - 1;
      index = *entered.last;
      continue;
    }
    // Any other owner: its bodies are placed as the worklist places them, then read whole.
    resolve_pending_bodies(level.blocks, std::move(level.pending), options);
    level.pending.clear();
    return block_ends_with_open_paragraph(&level.blocks[index], open_fences, skip_comments);
  }
}

bool chain_ends_open(std::vector<TrialLevel>& levels, std::size_t at, std::size_t index,
                     std::size_t open_fences, bool skip_comments, const Options& options) {
  std::vector<KeptProbeKey> entered;
  const bool answer = chain_walk(levels, at, index, open_fences, skip_comments, options, entered);
  for (KeptProbeKey& key : entered) {
    TRIAL_MEMO->chain_entries.emplace(std::move(key),
                                      answer ? ChainEntry::kOpen : ChainEntry::kClosed);
  }
  return answer;
}

// The trial parse of `body` read as the probes read it: the last block of the top level
// (trailing comments passed over with `top_skip`, the probe's `skip_comments`; none gives
// `top_skip` and some block), then `block_ends_with_open_paragraph` with `chain_skip`, the
// probe's `deep`.
bool trial_parse_answer(std::string_view body, OpenParagraphProbe probe, const Options& options) {
  const bool top_skip = probe.skip_comments;
  const bool chain_skip = probe.deep;
  SlotGuard<bool> probing(PROBING, true);
  SlotGuard<bool> paused(definition_regions::PAUSED, true);
  SlotGuard<std::optional<std::uint64_t>> unterminated(UNTERMINATED_SOURCE_LINE, std::nullopt);
  std::vector<TrialLevel> levels(1);
  levels[0].blocks = parse_blocks_with_options_at_level_into_reached_with_start(
                         body, {}, std::nullopt, options, {}, levels[0].pending)
                         .blocks;
  const std::optional<std::size_t> last = last_index(levels[0].blocks, top_skip);
  if (!last) return top_skip && !levels[0].blocks.empty();
  return chain_ends_open(levels, 0, *last, colon_fences_left_open(body), chain_skip, options);
}

}  // namespace

namespace {

// Most trial text one top-level parse may spend. Near the nesting cap the innermost bodies
// become single paragraphs, every level then reads as open text, and each level's comment and
// lazy lines give the levels below a different text in every context, so the distinct trial
// texts can multiply; past this budget a body counts as not ending in open text, which keeps
// further lines out of it instead of parsing on.
constexpr std::size_t kTrialBudgetBytes = std::size_t{2} << 20;

// Most trial parses that may run inside one another. A trial parse meets the nested lists of
// its body, whose own questions may need trial parses of the levels below, one native frame
// chain per level; beyond this many a body counts as not ending in open text, so the stack a
// probe chain uses stays bounded on a small thread stack.
constexpr std::size_t kMaxNestedTrials = 24;

// The trial answer for `body`, from the memo when this parse asked it before.
bool trial_answer(std::string_view body, OpenParagraphProbe probe, const Options& options) {
  // A probe outside any top-level parse keeps its own memo for the trials it starts.
  std::optional<ProbeMemoScope> own;
  if (TRIAL_MEMO == nullptr) own.emplace();
  const KeptProbeKey key =
      kept_key(ProbeKey{std::string(body), NESTING_DEPTH, IN_FIGURE_GROUP,
                        options.extensions.empty(), probe.skip_comments, probe.deep});
  auto found = TRIAL_MEMO->answers.find(key);
  if (found != TRIAL_MEMO->answers.end()) return found->second;
  bool result = false;
  if (TRIAL_MEMO->trial_bytes + body.size() <= kTrialBudgetBytes &&
      TRIAL_MEMO->active_trials < kMaxNestedTrials) {
    TRIAL_MEMO->trial_bytes += body.size();
    SlotGuard<std::size_t> active(TRIAL_MEMO->active_trials, TRIAL_MEMO->active_trials + 1);
    result = trial_parse_answer(body, probe, options);
  }
  TRIAL_MEMO->answers.emplace(key, result);
  return result;
}
}  // namespace

namespace {

// Everything the re-basing of a collected body reads besides the options: its text, its line
// marks and its collector flags.
std::string collected_key(const MappedSource& body) {
  std::string key = body.text;
  key.push_back('\0');
  key.append(body.line_flags.begin(), body.line_flags.end());
  key.push_back('\0');
  for (bool flag : body.body_flags) key.push_back(flag ? '1' : '0');
  if (body.body_value) key += std::to_string(*body.body_value);
  return key;
}

}  // namespace

bool rebased_body_ends_with_open_paragraph(const MappedSource& body, bool nested,
                                           const Options& options) {
  std::optional<ProbeMemoScope> own;
  if (TRIAL_MEMO == nullptr) own.emplace();
  const KeptProbeKey key = kept_key(ProbeKey{collected_key(body), NESTING_DEPTH, IN_FIGURE_GROUP,
                                             options.extensions.empty(), false, false,
                                             static_cast<std::uint8_t>(nested ? 2 : 1)});
  if (auto found = TRIAL_MEMO->answers.find(key); found != TRIAL_MEMO->answers.end()) {
    return found->second;
  }
  const std::string text = rebased_item_body(body, options).text;
  const bool answer = nested ? nested_ends_with_open_paragraph(text, {}, options)
                             : body_ends_with_open_paragraph(text, options);
  TRIAL_MEMO->answers.emplace(key, answer);
  return answer;
}

void keep_chain_answers(bool keep) { KEEP_CHAIN_ANSWERS = keep; }

bool chain_answers_kept() { return KEEP_CHAIN_ANSWERS; }

ProbeMemoScope::ProbeMemoScope() {
  if (TRIAL_MEMO == nullptr) {
    owned_ = new Memo();
    TRIAL_MEMO = owned_;
  }
}

ProbeMemoScope::~ProbeMemoScope() {
  if (owned_ != nullptr) {
    TRIAL_MEMO = nullptr;
    delete owned_;
  }
}

bool lazy_line_pending(LineCursor& cursor) {
  if (cursor.at_end()) return false;
  const std::string_view line = cursor.lines.at(cursor.pos);
  if (is_blank_line(line) || indentation_width(line) > 0 || is_list_marker(line)) return false;
  const bool document_level = cursor.document_level;
  cursor.document_level = false;
  const bool interrupts = interrupts_paragraph(cursor, line);
  cursor.document_level = document_level;
  return !interrupts;
}

bool block_ends_with_open_paragraph(const ast::BlockNode* block, std::size_t open_fences,
                                    bool skip_comments) {
  while (block != nullptr) {
    if (std::holds_alternative<ast::Paragraph>(*block)) return true;
    if (const auto* list = std::get_if<ast::List>(block)) {
      if (list->items.empty()) return false;
      block = last_of(list->items.back().children, skip_comments);
    } else if (const auto* quote = std::get_if<ast::BlockQuote>(block)) {
      block = last_of(quote->children, skip_comments);
    } else if (const auto* definitions = std::get_if<ast::DefinitionList>(block)) {
      if (definitions->items.empty()) return false;
      const ast::DefinitionItem& item = definitions->items.back();
      if (item.definitions.empty()) return true;  // its term is still open
      block = last_of(item.definitions.back().children, skip_comments);
    } else if (const ast::BlockList* children = container_children(*block)) {
      // A colon container is open only while its closing fence has not been seen.
      if (open_fences == 0) return false;
      --open_fences;
      block = last_of(*children, skip_comments);
    } else if (const auto* verse = std::get_if<ast::LineBlock>(block)) {
      if (open_fences == 0 || verse->children.empty()) return false;
      const auto* stanza = std::get_if<ast::Paragraph>(&verse->children.back());
      if (stanza == nullptr) return false;
      for (std::size_t k = stanza->children.size(); k > 0; --k) {
        const ast::InlineNode& node = stanza->children[k - 1];
        if (std::holds_alternative<ast::SoftBreak>(node) ||
            std::holds_alternative<ast::HardBreak>(node)) {
          continue;
        }
        return !std::holds_alternative<ast::Comment>(node);
      }
      return false;
    } else {
      return false;
    }
  }
  return false;
}

bool body_ends_with_open_paragraph(std::string_view body, const Options& options) {
  if (body_ends_with_an_attribute_line(body)) return false;
  if (std::optional<std::string_view> last = last_non_blank_line(body)) {
    if (placeholder_kind(trim_ascii_start(*last)) == 0) return false;
  }
  const std::optional<std::string_view> line = one_line_of(body);
  if (options.extensions.empty() && line) {
    const OneLinePeel peel = peel_one_line(*line);
    if (peel.past_cap) return *peel.past_cap;
    // Below the cap only a body of exactly one line is read without a trial.
    if (line->size() != body.size()) return trial_answer(body, {}, options);
    const std::string_view text = peel.text;
    const std::size_t levels = peel.levels;
    if (NESTING_DEPTH + levels + 1 <= kNestingCap - 1) {
      if (levels > 0 && is_blank_line(text)) return false;
      if (heading_content_starts(text) || detect_thematic_break(text) || detect_fence_open(text) ||
          is_flush_line_comment(text) || detect_comment_fence_line(text) ||
          parse_standalone_attrs(text)) {
        return false;
      }
      if (line_starts_paragraph(text)) return true;
    }
  }
  return trial_answer(body, {}, options);
}

std::optional<std::string_view> last_non_blank_line(std::string_view text) {
  std::size_t end = text.size();
  while (true) {
    const std::size_t lf = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t from = lf == std::string_view::npos ? 0 : lf + 1;
    std::string_view line = text.substr(from, end - from);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!is_blank_line(line)) return line;
    if (lf == std::string_view::npos) return std::nullopt;
    end = lf;
  }
}

bool nested_ends_with_open_paragraph(std::string_view body, OpenParagraphProbe probe,
                                     const Options& options) {
  if (!probe.deep) {
    if (body_ends_with_an_attribute_line(body)) return false;
    if (std::optional<std::string_view> last = last_non_blank_line(body)) {
      const std::string_view text = trim_ascii_start(*last);
      if (placeholder_kind(text) == 0 || parse_standalone_attrs(text)) return false;
    }
  }
  if (std::optional<std::string_view> line = one_line_of(body);
      options.extensions.empty() && line && may_peel_past_cap(*line)) {
    if (std::optional<bool> past_cap = peel_one_line(*line).past_cap) return *past_cap;
  }
  // With neither flag set this reads the last block exactly as the plain probe does, so the
  // two probes may share their memo entries.
  return trial_answer(body, probe, options);
}

ast::InlineList parse_inline_lines_with_anchor(std::string_view text, const Options& options,
                                               std::vector<std::optional<LineAnchor>> anchors) {
  InlineAnchor anchor;
  anchor.lines.reserve(anchors.size());
  for (const std::optional<LineAnchor>& line : anchors) anchor.lines.push_back(line);
  return parse_inline_with_anchor(text, options, anchor);
}

}  // namespace tovel::parse
