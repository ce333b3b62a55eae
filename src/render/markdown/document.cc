/*
 * Writes a document tree as Markdown, running the whole pass a second time when a carrier token
 * turns out to occur in the document's own text. A call goes through the depth check, then the
 * retry logic, then the single pass, which fills a context, writes the blocks, appends the
 * footnote definitions and normalizes the joined text. Escaping counts the tokens it writes, and
 * comparing INSERTED with SEEN decides the retry, so each pass runs under its own
 * TokenCountsScope. The context's collections must be complete before the first block is written.
 * Frontmatter is joined on after normalizing and so is not touched by it.
 */
#include "render/markdown/document.h"

#include <utf8proc.h>
#include <algorithm>
#include <map>
#include <optional>
#include <unordered_set>
#include <string>
#include <vector>

#include "base/sentinel_run.h"
#include "base/slot_guard.h"
#include "base/unicode.h"
#include "model/label_key.h"
#include "passes/crossref.h"
#include "common/budgets.h"
#include "common/document_order.h"
#include "render/markdown/context.h"
#include "render/markdown/escape.h"
#include "render/markdown/heading_ids.h"
#include "render/markdown/marks.h"
#include "render/markdown/normalize.h"
#include "common/referenced_labels.h"
#include "render/markdown/tokens.h"
#include "render/markdown/writer.h"
#include "common/render_loss.h"
#include "common/text_helpers.h"

namespace tovel::render_markdown {

namespace {

using common::strip_high_controls;

// Lets the first line of a note follow its "[^label]: " prefix directly. A body of nothing but
// white space gives an empty view; otherwise the view points into `text`, which must outlive it.
std::string_view trim_note_body(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\n\r");
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t\n\r");
  return text.substr(start, end + 1 - start);
}

// Drops the embedding, override and isolate controls (U+202A to U+202E, U+2066 to U+2069), which
// can make text display in another order than it is stored. Kept code points are copied as their
// original bytes, not encoded anew.
std::string strip_bidi_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unicode::Decoded d = unicode::decode_utf8(text, i);
    const char32_t c = d.code_point;
    if (!((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))) {
      out.append(text.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

// Stored frontmatter text wins over the key and value list. A "yaml" format is left off the
// opening fence, while a format "toml" gives "---toml". The block carries no final line break, and
// an empty string means there is none, which the caller tests for.
std::string frontmatter_block(const ast::Document& document) {
  if (document.frontmatter) {
    const ast::Frontmatter& front = *document.frontmatter;
    const std::string format = front.format == "yaml" ? std::string() : front.format;
    return "---" + format + "\n" + strip_bidi_controls(front.content) + "\n---";
  }
  if (!document.frontmatter_values.empty()) {
    std::string block = "---";
    for (const auto& [key, value] : document.frontmatter_values) {
      block += "\n" + strip_bidi_controls(key) + ": " + strip_bidi_controls(value);
    }
    return block + "\n---";
  }
  return std::string();
}

// The text with every code point upper-cased (one-to-one mappings), so that labels whose keys
// differ only where lower-casing kept two letters apart still fall in one group.
std::string upper_cased(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unicode::Decoded d = unicode::decode_utf8(text, i);
    unicode::append_utf8(
        out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(d.code_point))));
    i += d.length;
  }
  return out;
}

// The top-level definitions Markdown can spell natively: one definition per label (labels
// equal but for case make none of them native), the label holding visible text, short, and
// free of line breaks, brackets and backslashes.
std::map<std::string, const ast::LinkReferenceDefinition*> native_reference_definitions(
    const ast::BlockList& blocks) {
  std::map<std::string, std::vector<const ast::LinkReferenceDefinition*>> groups;
  for (const ast::BlockNode& block : blocks) {
    if (const auto* definition = std::get_if<ast::LinkReferenceDefinition>(&block.as_variant())) {
      // Grouping by the upper-cased key is stricter than by the label key: "ſ" and "s" both become
      // "S" and so share a group.
      groups[upper_cased(label_key(definition->label))].push_back(definition);
    }
  }
  std::map<std::string, const ast::LinkReferenceDefinition*> native;
  for (const auto& [upper, group] : groups) {
    if (group.size() != 1) continue;
    const std::string& label = group.front()->label;
    // The size is in bytes, so 999 passes and 1000 does not. CommonMark allows 999 characters, and
    // since a character takes at least one byte, no label over that limit gets through.
    if (label.size() >= 1000) continue;
    if (label.find_first_of("\n\r[\\]") != std::string::npos) continue;
    if (unicode::trim_white_space(label).empty()) continue;
    // Stored under the plain label key, the one the context's map is documented to use; the
    // upper-cased key serves the grouping alone. The pointers lead into `blocks`, which must
    // outlive the map.
    native.emplace(label_key(label), group.front());
  }
  return native;
}

// A token character also occurred in the document's own text: tokens that occur nowhere in
// it, chosen from what the pass just written saw.
TokenSet retry_tokens(std::string_view first) {
  if (marker_pool_needs_tokens(OCCUPIED)) collect_marker_nonce_cores(first, OCCUPIED_TOKEN_NONCES);
  const SentinelRun<10> run = pick_sentinel_run<10>(OCCUPIED, 0xE004);
  bool occupied = false;
  for (char32_t c : run.chars) occupied = occupied || OCCUPIED.contains(c);
  TokenSet tokens;
  // One occupied character in the run is enough to give up on single characters for the whole set.
  // The tokens then become short strings around the smallest free nonce: with 0 and 1 taken, token
  // 3 reads "§m2:3§".
  if (occupied) {
    std::uint64_t nonce = 0;
    while (OCCUPIED_TOKEN_NONCES.contains(nonce)) ++nonce;
    for (std::size_t i = 0; i < kTokenCount; ++i) {
      tokens[i] = std::make_shared<const std::string>("§m" + std::to_string(nonce) + ":" +
                                                      std::to_string(i) + "§");
    }
  } else {
    for (std::size_t i = 0; i < kTokenCount; ++i) tokens[i] = char_token(run.chars[i]);
  }
  return tokens;
}

std::string render_markdown_inner(const ast::Document& document, MarkdownFlags flags,
                                  std::string_view document_json) {
  // The first pass expects the default tokens, but a rendering nested in another may find a
  // different set installed. The guard then holds the defaults until this call returns.
  std::optional<CarrierGuard> defaults;
  if (!carriers_are_defaults()) defaults.emplace(default_carrier_tokens());
  // Taken before the first pass, so that the losses recorded by a discarded pass can be taken
  // back. Without it, a denied destination would be recorded once for each pass.
  common::render_loss::LossCheckpoint checkpoint = common::render_loss::checkpoint();
  // The token counts and occupied sets of each pass belong to it: an outer rendering finds its
  // own again when this one ends.
  TokenSet tokens;
  {
    const TokenCountsScope counts;
    std::string first = render_markdown_once(document, flags, document_json);
    bool collided = false;
    for (std::size_t i = 0; i < kTokenCount; ++i) {
      // More sightings than insertions mean that the document brought the character itself: with 3
      // inserted and 4 seen, one of them is content and would be resolved as if it were a token.
      if (SEEN[i] > INSERTED[i]) collided = true;
    }
    if (!collided) return first;
    // Has to run inside this block, because it reads the occupied sets of the first pass, and
    // those go away with `counts`.
    tokens = retry_tokens(first);
  }
  const CarrierGuard guard(std::move(tokens));
  const TokenCountsScope counts;
  std::move(checkpoint).restore();
  return render_markdown_once(document, flags, document_json);
}

std::expected<std::string, common::render_depth::RenderDepthError> render_checked(
    const ast::Document& document, MarkdownFlags flags, std::string_view document_json = {}) {
  // Despite its name, `refused` tests true when the tree may be written; it holds the error
  // otherwise.
  if (auto refused = common::render_depth::refuse_if_too_deep(document, "markdown"); !refused) {
    return std::unexpected(refused.error());
  }
  return common::render_depth::render_within_ceiling(
      [&] { return render_markdown_inner(document, flags, document_json); });
}

}  // namespace

std::string render_markdown_once(const ast::Document& document, MarkdownFlags flags,
                                 std::string_view document_json) {
  // Inline carriers are wrapped in a marker that the document's own text never holds, so the
  // end of the pass can find them again. The pass's slots are put back when it ends, so a
  // rendering nested in another leaves the outer one's marker, link depth and mode as they were.
  SlotGuard<std::optional<std::string>> prefix(
      INLINE_CARRIER_PREFIX,
      flags.carriers ? std::optional<std::string>(choose_inline_marker(document_json))
                     : std::nullopt);
  SlotGuard<std::size_t> link_text(IN_LINK_TEXT, 0);
  SlotGuard<Typography> typography(SMART_TYPOGRAPHY, flags.typography);
  common::abbr_budget::AbbrBudgetGuard budget(common::abbr_budget::amount_for(document));

  MarkdownContext context;
  context.crossref_index = passes::crossref_index_for_document(document, flags.heading_ids);

  HeadingIdState ids;
  // Explicit ids are gathered from the body and all footnotes before any heading is walked, so the
  // heading walk also knows the ids that stand later in the document.
  walk_blocks(document.children, 0, ids.explicit_ids);
  for (const auto& [label, body] : document.footnotes) walk_blocks(body, 0, ids.explicit_ids);
  const std::vector<common::FootnoteDef> notes =
      common::footnote_defs_in_source_order(document);
  // Headings are walked in the order they are written below: the body first, then the notes in
  // source order.
  walk_headings(document.children, 0, MakeGfmIds::Yes, ids);
  for (const common::FootnoteDef& note : notes)
    walk_headings(*note.body, 0, MakeGfmIds::Yes, ids);
  context.gfm_heading_ids = std::move(ids.result);
  context.referenced_labels = common::referenced_link_labels(document);
  context.carriers = flags.carriers;
  if (flags.carriers) context.native_definitions = native_reference_definitions(document.children);
  for (const auto& [label, body] : document.footnotes) context.footnote_labels.insert(label);

  std::string text = render_block_sequence(
      common::blocks_with_link_definitions_in_source_order(document.children), context);
  for (const common::FootnoteDef& note : notes) {
    std::unordered_set<const ast::List*> later_lists;
    // Starts at 1 because a list that is the first block of the note is not a later list.
    for (std::size_t i = 1; i < note.body->size(); ++i) {
      if (const auto* list = std::get_if<ast::List>(&(*note.body)[i].as_variant())) {
        later_lists.insert(list);
      }
    }
    std::string body;
    {
      // Sets the field to the value it already has; the point is the restore, which undoes what
      // the note's own lists change. The marker, by contrast, is cleared, so a list in the note
      // does not count as adjacent to one written before it.
      const FieldScope keep_ordered(context.last_list_ordered, context.last_list_ordered);
      const FieldScope keep_marker(context.last_list_marker, std::optional<char>());
      const FieldScope in_footnote(context.in_footnote, true);
      const FieldScope later(context.footnote_later_lists, std::move(later_lists));
      body = render_blocks(*note.body, context, 0);
    }
    const std::string_view trimmed = trim_note_body(body);
    const std::size_t newline = trimmed.find('\n');
    text += "[^" + escape_md_html(common::strip_high_controls(*note.label)) + "]: ";
    // In a one-line note `newline` is npos, and substr then takes the whole body, even an empty
    // one.
    text.append(trimmed.substr(0, newline));
    text += '\n';
    if (newline != std::string_view::npos) {
      render_continuation_lines(text, trimmed.substr(newline + 1), 4);
    }
  }
  std::string normalized = normalize(text);
  // The markers can go only now: while inlines are being written, the flanking code needs them to
  // tell carrier marks from visible text.
  if (INLINE_CARRIER_PREFIX) normalized = unwrap_inline_carriers(normalized);

  const std::string front = frontmatter_block(document);
  if (front.empty()) return normalized;
  // A text of one line break stands for an empty body, so the frontmatter ends with a single line
  // break instead of a blank line and more.
  if (normalized == "\n") return front + "\n";
  return front + "\n\n" + normalized;
}

std::expected<std::string, common::render_depth::RenderDepthError> render_markdown(
    const ast::Document& document) {
  // Default flags leave carriers off, so no JSON text is needed for choosing a marker.
  return render_checked(document, MarkdownFlags{});
}

std::expected<std::string, common::render_depth::RenderDepthError> render_markdown_with_options(
    const ast::Document& document, const Options& options, std::string_view document_json) {
  return render_checked(document,
                        MarkdownFlags{options.typography, options.heading_id_settings(),
                                      options.carriers},
                        document_json);
}

}  // namespace tovel::render_markdown
