#include "parse/prepass/link_ref_prepass.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/slot_guard.h"
#include "base/unicode.h"
#include "model/label_key.h"
#include "parse/block/block_entry.h"
#include "parse/block/code_fence.h"
#include "parse/block/definition_lines.h"
#include "parse/block/definition_regions.h"
#include "parse/block/prepass_columns.h"
#include "parse/prepass/footnote_prepass.h"
#include "parse/prepass/prepass_walk.h"
#include "parse/scan/lines.h"
#include "parse/scan/slots.h"

namespace tovel::parse {
namespace {

std::string join_with_lf(std::span<const std::string_view> lines) {
  std::string text;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k > 0) text.push_back('\n');
    text.append(lines[k]);
  }
  return text;
}

}  // namespace

std::uint64_t prepass_work_budget(std::uint64_t length) {
  return saturating_add(saturating_mul(4, length), 4096);
}

std::string joined_source(std::span<const std::string_view> lines) {
  std::size_t total = 0;
  for (auto line : lines) total += line.size() + 1;
  std::string text;
  text.reserve(total);
  for (auto line : lines) {
    text.append(line);
    text.push_back('\n');
  }
  return text;
}

std::string joined_source(std::span<const std::string> lines) {
  std::vector<std::string_view> views(lines.begin(), lines.end());
  return joined_source(std::span<const std::string_view>(views));
}

std::string definition_placeholder_line(std::string_view line, std::string replacement,
                                        std::string_view content) {
  const std::string first = definition_placeholder();
  const bool marked = replacement.ends_with("%%") || replacement.ends_with(first);
  if (!marked) {
    const bool quote_column = definition_at_quote_document_column(replacement, content);
    std::size_t blanks = 0;
    while (blanks < content.size() && is_blank_char(content[blanks])) ++blanks;
    replacement.append(content.substr(0, blanks));
    replacement += "%%";
    unicode::append_utf8(replacement, placeholder_char(quote_column ? 1 : 0));
  }
  const std::size_t want = char_count(line);
  const std::size_t have = char_count(replacement);
  if (have < want) replacement.append(want - have, ' ');
  return replacement;
}

bool lazy_definition_absorbed(std::span<const std::string_view> run, std::string_view line,
                              bool cut_footnotes, const Options& options) {
  const SlotGuard<bool> probing(PROBING, true);
  // Only the open frame of each parse is read: the paragraphs' inlines are not needed.
  const SlotGuard<bool> shape_only(
      SHAPE_ONLY, SHAPE_ONLY || (shape_only_allowed() && options.extensions.empty()));
  const std::string above = join_with_lf(run);
  const OpenFrame a =
      open_frame(probe_blocks_at_document_level_with_start(
                     paragraph_continuation_probe(cut_footnotes, options, above), options)
                     .blocks);
  if (!a.last_is_paragraph) return false;
  std::string with_line = above;
  with_line.push_back('\n');
  with_line.append(line);
  const OpenFrame b = open_frame(
      probe_blocks_at_document_level_with_start(
          paragraph_continuation_probe(cut_footnotes, options, std::move(with_line)), options)
          .blocks);
  return b.last_is_paragraph && b.same_path(a);
}

std::string reduce_frame_probe_links(std::string text, const Options& options) {
  if (options.extensions.empty() && text.find('\r') == std::string::npos &&
      !source_may_contain_link_definition(text)) {
    if (!text.empty() && !text.ends_with('\n')) text.push_back('\n');
    return text;
  }
  return extract_link_defs_with_guard(text, options, nullptr).text;
}

std::string paragraph_continuation_probe(bool cut_footnotes, const Options& options,
                                         std::string text) {
  if (cut_footnotes && text.find("[^") != std::string::npos) {
    text = std::move(extract_footnote_defs(text, 1, {}, options).remaining.text);
  }
  return reduce_frame_probe_links(std::move(text), options);
}

LinkExtraction extract_link_defs_with_guard(std::string_view text, const Options& options,
                                            std::uint64_t* budget) {
  LinkExtraction result;
  if (options.extensions.empty() && !source_may_contain_link_definition(text) &&
      text.find('\r') == std::string_view::npos) {
    // Without a CR the lines joined again are the text itself, ended by a line feed: copied
    // at once, without a list of its lines.
    result.text.reserve(text.size() + 1);
    result.text.assign(text);
    if (!text.empty() && !text.ends_with('\n')) result.text.push_back('\n');
    return result;
  }
  const std::vector<std::string_view> lines = split_lines(text);
  if (lines.empty()) return result;

  PrepassWalk walk(lines, text, options);
  KeptLines out;
  // The definitions in line order, each with its key. They go into the map at the end, sorted
  // by key: one insertion each at the map's end, its nodes laid out in the order every later
  // walk of the map takes, where inserting each as it came would walk the tree per definition
  // and scatter the nodes.
  std::vector<std::pair<std::string, passes::reference_resolution::LinkDef>> found;
  // Every definition line holds "]:", so their count bounds the table: it is allocated once,
  // where doubling would copy every definition found so far again and again.
  std::size_t marks = 0;
  for (std::size_t at = text.find("]:"); at != std::string_view::npos && marks < lines.size();
       at = text.find("]:", at + 2)) {
    ++marks;
  }
  found.reserve(marks);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const PrepassWalk::Line seen = walk.step(i);
    const StrippedContainerLine& stripped = seen.stripped;
    if (seen.kept) {
      out.push(std::string(line));
      continue;
    }
    const std::uint64_t column = walk.candidate_column(stripped);
    const std::string_view candidate = at_content_column(stripped.content, stripped.prefix, column);
    auto parsed = parse_link_def_line_with_value(candidate);
    if (!parsed) {
      out.push(std::string(line));
      continue;
    }
    if (budget != nullptr && !out.empty() && marker_line_may_be_lazy(line)) {
      if (!out.run_empty()) {
        const std::uint64_t cost = saturating_add(saturating_mul(2, out.run_bytes()), line.size());
        if (*budget < cost) {
          out.push(std::string(line));
          continue;
        }
        *budget -= cost;
        if (lazy_definition_absorbed(out.run(), line, false, options)) {
          out.push(std::string(line));
          continue;
        }
      }
    }
    if (walk.ownership().folded.contains(i)) {
      out.push(std::string(line));
      continue;
    }
    passes::reference_resolution::LinkDef definition = std::move(parsed->definition);
    definition.line = i;
    definition.label = std::string(parsed->label);
    found.emplace_back(label_key(parsed->label), std::move(definition));
    out.push(definition_placeholder_line(line, stripped.replacement(), stripped.content));
  }
  // The last definition of a key stands, as it would over the ones before it. Their positions
  // are sorted, not the definitions themselves, which would move every one several times.
  std::vector<std::uint32_t> order(found.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(order.begin(), order.end(), [&found](std::uint32_t a, std::uint32_t b) {
    return found[a].first < found[b].first;
  });
  for (std::size_t k = 0; k < order.size(); ++k) {
    auto& entry = found[order[k]];
    if (k + 1 < order.size() && found[order[k + 1]].first == entry.first) continue;
    result.definitions.emplace_hint(result.definitions.end(), std::move(entry.first),
                                    std::move(entry.second));
  }
  result.text = joined_source(out.lines());
  return result;
}

}  // namespace tovel::parse
