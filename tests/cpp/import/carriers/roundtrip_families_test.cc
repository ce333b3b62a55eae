// A measuring driver for the carrier round trip, not run by default:
//
//   TOVEL_CARRIER_DOCS=10000 build/dev/tovel_tests --gtest_also_run_disabled_tests \
//       --gtest_filter='CarrierRoundTripFamilies.DISABLED_CountFamilies'
//
// It writes N seeded nested documents as Markdown with carriers on, imports them back and sorts
// every document whose canonical form changed into a family: each known difference is a named
// predicate on (source, imported) that rewrites both sides the way that difference changes
// them, compared as trees against the source's own tree; a fallback (the retry without
// carriers) is sorted by its reason. Documents whose canonical form is already another tree,
// or whose Markdown holds no carrier, are counted apart: those differences are not the
// carriers'. It prints the count of each family and the smallest unexplained documents and
// fallbacks, minimised by deleting lines while they stay so. TOVEL_CARRIER_EXAMPLES caps the
// examples (default 8); TOVEL_CARRIER_DUMP names a file that receives every unexplained
// document in full. DISABLED_ShowOne prints each stage for the source in TOVEL_CARRIER_SOURCE.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ast_json/json_text.h"
#include "ast_json/writer.h"
#include "base/panic.h"
#include "engine/engine.h"
#include "import/carriers/inline_carriers.h"
#include "import/carriers/lifting.h"
#include "import/carriers/nested_documents.h"
#include "import/markdown/driver.h"
#include "import/markdown/import_entry.h"
#include "model/options.h"
#include "parse/driver.h"
#include "render/carriers/carrier_lines.h"
#include "render/tovel/writer.h"

namespace tovel::import::carriers {
namespace {
namespace family_driver {

using markdown::MarkdownImportLossKind;

std::optional<std::string> canonical(std::string_view source) {
  try {
    auto written = render_tovel::render_tovel(parse::parse(source));
    if (!written) return std::nullopt;
    return std::move(*written);
  } catch (const EngineDefect&) {
    return std::nullopt;
  }
}

// What one document did on the round trip.
struct TripOutcome {
  enum class Kind { Same, Different, Fallback, WriterFailed, ImportFailed } kind = Kind::Same;
  std::string family;  // the explaining family, the fallback's reason, or empty: unexplained
  std::string before;  // canonical form of the source
  std::string after;   // canonical form of the imported source
  std::string markdown;
  bool writer_respells = false;  // the canonical form of the source is another tree
};

// A known difference: rewrites a canonical form the way the round trip changes it, so that a
// document it explains compares equal once the rewrite has been applied to both sides. Text
// rewrites act on the canonical source, tree rewrites on every node of its AST JSON (positions
// off), and the two sides are compared as trees.
struct DifferenceFamily {
  const char* name;
  std::string (*text)(std::string_view);
  void (*tree)(ast_json::JsonValue& node, const ast_json::JsonValue* parent);
};

using ast_json::JsonValue;

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  for (std::size_t at = 0;;) {
    const std::size_t hit = text.find(from, at);
    if (hit == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, hit - at));
    out.append(to);
    at = hit + from.size();
  }
}

JsonValue* member(JsonValue& node, std::string_view key) {
  return const_cast<JsonValue*>(node.find(key));
}

void erase_member(JsonValue& node, std::string_view key) {
  if (!node.is_object()) return;
  std::erase_if(node.members, [&](const ast_json::JsonMember& m) { return m.first == key; });
}

bool has_type(const JsonValue* node, std::string_view type) {
  const JsonValue* found = node == nullptr ? nullptr : node->find("type");
  return found != nullptr && found->is_string() && found->text == type;
}

std::size_t indent_of(std::string_view line) {
  return std::min(line.find_first_not_of(' '), line.size());
}

// The markers of the task boxes that the import reads as text: an escaped box right after a
// bullet. Such an item is a plain item, and a plain item and the task items after it are two
// lists, which the canonical writer keeps apart with a list break; with the box back they are
// one task list again, so the break right after an unescaped item goes too.
std::string unescape_task_boxes(std::string_view text) {
  std::string out;
  // The bullet column of the last box put back while that item's lines go on.
  std::size_t pending = std::string::npos;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t lf = std::min(text.find('\n', at), text.size());
    std::string line(text.substr(at, lf - at));
    at = std::min(lf + 1, text.size());
    if (pending != std::string::npos && !line.empty() && indent_of(line) <= pending) {
      pending = std::string::npos;
    }
    for (const char* bullet : {"- ", "* ", "+ "}) {
      for (const char* box : {" ", "x", "X"}) {
        const std::string escaped = std::string(bullet) + "\\[" + box + "\\]";
        const std::string plain = std::string(bullet) + "[" + box + "]";
        if (const std::size_t hit = line.rfind(escaped); hit != std::string::npos) {
          pending = pending == std::string::npos ? hit : std::max(pending, hit);
        }
        line = replace_all(line, escaped, plain);
      }
    }
    out.append(line);
    if (lf < text.size()) out.push_back('\n');
    // Only a break before a task item of the same list, at the bullet's column.
    const std::string_view rest = text.substr(at);
    if (pending != std::string::npos && rest.starts_with("\n\n\n")) {
      const std::string_view next = rest.substr(3);
      if (indent_of(next) == pending && next.size() > pending + 3 &&
          next.substr(pending + 1).starts_with(" [")) {
        at += 3;
      }
      pending = std::string::npos;
    }
  }
  return out;
}

void make_tight(JsonValue& node, const JsonValue*) {
  if (JsonValue* tight = member(node, "tight"); tight != nullptr && tight->is_bool()) {
    tight->boolean = true;
  }
}

void drop_bullet(JsonValue& node, const JsonValue*) { erase_member(node, "bulletChar"); }

void drop_leading_list_style(JsonValue& node, const JsonValue*) {
  if (!has_type(&node, "list_item")) return;
  JsonValue* children = member(node, "children");
  if (children == nullptr || !children->is_array() || children->items.empty()) return;
  erase_member(children->items.front(), "olType");
}

void drop_nested_definition_list_attrs(JsonValue& node, const JsonValue* parent) {
  if (has_type(&node, "definition_list") && has_type(parent, "definition_description")) {
    erase_member(node, "attrs");
  }
}

bool is_ordered_list(const JsonValue& node) {
  const JsonValue* ordered = node.find("ordered");
  return has_type(&node, "list") && ordered != nullptr && ordered->is_bool() && ordered->boolean;
}

// Every ordered list that follows another in a block list below `node` joins it, its items
// appended to the first list's, which keeps its own style, start and looseness.
void merge_ordered_runs(JsonValue& node) {
  if (node.is_array()) {
    for (JsonValue& item : node.items) merge_ordered_runs(item);
    return;
  }
  if (!node.is_object()) return;
  if (JsonValue* children = member(node, "children"); children != nullptr && children->is_array()) {
    std::vector<JsonValue>& blocks = children->items;
    for (std::size_t i = 1; i < blocks.size();) {
      JsonValue* into = member(blocks[i - 1], "items");
      JsonValue* from = member(blocks[i], "items");
      if (!is_ordered_list(blocks[i - 1]) || !is_ordered_list(blocks[i]) || into == nullptr ||
          from == nullptr || !into->is_array() || !from->is_array()) {
        ++i;
        continue;
      }
      for (JsonValue& item : from->items) into->items.push_back(std::move(item));
      blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  for (auto& [key, value] : node.members) merge_ordered_runs(value);
}

// A list-style carrier inside an item is not written on a line of its own: the lift moves it
// into the first item of its list. Between two ordered lists of an item that comment line was
// all that kept them apart, so the second reads back as more items of the first (or as a list
// numbered on from it). Applied inside items only, where the lift does this.
void merge_ordered_lists_in_items(JsonValue& node, const JsonValue*) {
  if (has_type(&node, "list_item")) merge_ordered_runs(node);
}

// The attribute line of a definition list nested in a definition, where the writer drops it:
// without it the list reads back as part of a nested list just before it.
std::string drop_nested_definition_attribute_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t lf = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, lf - at));
    at = lf + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::size_t indent = indent_of(line);
    const std::string_view rest = line.substr(indent);
    bool drop = indent > 0 && rest.starts_with('{') && rest.ends_with('}') &&
                i + 1 < lines.size() && indent_of(lines[i + 1]) == indent &&
                lines[i + 1].substr(indent).starts_with(":: ");
    if (drop) {
      // Nested in a definition: the nearest line above at a smaller indentation opens one.
      drop = false;
      for (std::size_t k = i; k-- > 0;) {
        if (lines[k].find_first_not_of(' ') == std::string_view::npos) continue;
        const std::size_t above = indent_of(lines[k]);
        if (above >= indent) continue;
        drop = lines[k].substr(above).starts_with(": ");
        break;
      }
    }
    if (drop) continue;
    out.append(line);
    if (i + 1 < lines.size()) out.push_back('\n');
  }
  return out;
}

// An empty code span read back as the "<code></code>" the writer spells it with. The closer of
// a carried container is lifted to a bare text line, which continues the paragraph above it;
// an empty code span that ended that paragraph is then followed by text, where no backtick
// pair can spell it, and the import keeps the element as raw HTML.
void empty_code_from_raw_html(JsonValue& node, const JsonValue*) {
  if (!has_type(&node, "raw_inline")) return;
  const JsonValue* format = node.find("format");
  JsonValue* content = member(node, "content");
  if (format == nullptr || !format->is_string() || format->text != "html" ||
      content == nullptr || !content->is_string() || content->text != "<code></code>") {
    return;
  }
  member(node, "type")->text = "code";
  content->text.clear();
  erase_member(node, "format");
  for (ast_json::JsonMember& m : node.members) {
    if (m.first == "content") m.first = "value";
  }
  std::sort(node.members.begin(), node.members.end(),
            [](const ast_json::JsonMember& a, const ast_json::JsonMember& b) {
              return a.first < b.first;
            });
}

const std::vector<DifferenceFamily>& families() {
  static const std::vector<DifferenceFamily> list = {
      {"tight list set off by a blank line reads back loose", nullptr, make_tight},
      {"task list beside a plain list keeps the other bullet", nullptr, drop_bullet},
      {"task box behind a quote or outer item marker reads as text", unescape_task_boxes,
       nullptr},
      {"list first in an item drops its letter or roman style", nullptr,
       drop_leading_list_style},
      {"nested definition list loses its attributes", drop_nested_definition_attribute_lines,
       drop_nested_definition_list_attrs},
      {"ordered list after another in an item reads back as its continuation", nullptr,
       merge_ordered_lists_in_items},
      {"empty code span before a carried container's closer reads back as raw HTML", nullptr,
       empty_code_from_raw_html},
  };
  return list;
}

void rewrite_tree(JsonValue& root, const std::vector<const DifferenceFamily*>& chosen) {
  struct Visit {
    JsonValue* node;
    const JsonValue* parent;
  };
  std::vector<Visit> stack = {{&root, nullptr}};
  while (!stack.empty()) {
    const Visit visit = stack.back();
    stack.pop_back();
    JsonValue& node = *visit.node;
    if (node.is_object()) {
      for (const DifferenceFamily* family : chosen) {
        if (family->tree != nullptr) family->tree(node, visit.parent);
      }
      for (auto& [key, value] : node.members) stack.push_back({&value, &node});
    } else if (node.is_array()) {
      // The elements of an array belong to the object that holds it.
      for (JsonValue& item : node.items) stack.push_back({&item, visit.parent});
    }
  }
}

// The comparable form of a canonical source under the chosen families' rewrites.
std::string comparable(std::string_view source,
                       const std::vector<const DifferenceFamily*>& chosen) {
  std::string text(source);
  for (const DifferenceFamily* family : chosen) {
    if (family->text != nullptr) text = family->text(text);
  }
  auto json = ast_json::try_to_json(parse::parse(text));
  if (!json) return "<no tree>";
  auto value = ast_json::parse_json_text(*json);
  if (!value) return "<no tree>";
  erase_member(*value, "srcByteLength");
  rewrite_tree(*value, chosen);
  std::string out;
  ast_json::write_compact_json(out, *value);
  return out;
}

// The smallest set of families (singles first, then pairs, then all of them) whose rewrites
// make the two canonical forms the same tree; empty when none does.
std::string explaining_family(const std::string& before, const std::string& after) {
  const auto& all = families();
  const auto explains = [&](const std::vector<const DifferenceFamily*>& chosen) {
    return comparable(before, chosen) == comparable(after, chosen);
  };
  if (explains({})) return "the same tree spelled another way";
  for (const DifferenceFamily& family : all) {
    if (explains({&family})) return family.name;
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (std::size_t j = i + 1; j < all.size(); ++j) {
      if (explains({&all[i], &all[j]})) return std::string(all[i].name) + " + " + all[j].name;
    }
  }
  std::vector<const DifferenceFamily*> every;
  for (const DifferenceFamily& family : all) every.push_back(&family);
  if (explains(every)) return "several families at once";
  return "";
}

// Whether a carried definition list is nested in another through a carried container: the
// writer counts its level on from the list outside the container, while the import matches a
// nested level only against lists of the same container depth, so the set reads as damaged.
bool definition_level_crosses_container(std::string_view markdown) {
  std::vector<std::size_t> list_depths;  // per open carried definition list: containers open
  std::size_t containers = 0;
  for (std::size_t at = 0; at < markdown.size();) {
    const std::size_t lf = std::min(markdown.find('\n', at), markdown.size());
    std::string_view line = markdown.substr(at, lf - at);
    at = lf + 1;
    const std::size_t comment = line.find("<!-- tovel:");
    if (comment == std::string_view::npos) continue;
    const auto carried = tovel::carriers::carrier_payload_at(line.substr(comment));
    if (!carried) continue;
    const std::string_view payload = carried->payload;
    const std::size_t colons = std::min(payload.find_first_not_of(':'), payload.size());
    if (colons >= 3) {
      if (colons == payload.size()) {
        if (containers > 0) --containers;
      } else {
        ++containers;
      }
    } else if (payload.starts_with(":: ")) {
      if (carried->level > list_depths.size()) {
        if (carried->level >= 2 && !list_depths.empty() && list_depths.back() != containers) {
          return true;
        }
        list_depths.push_back(containers);
      }
    } else if (payload.empty() && !list_depths.empty()) {
      list_depths.pop_back();
    }
  }
  return false;
}

// Why the import gave the carriers up, read from the steps the import runs.
std::string fallback_reason(std::string_view markdown) {
  const InlineCarriers prepared = InlineCarriers::prepare(markdown);
  const CarrierLift lift = lift_carrier_markers(prepared.source);
  if (!lift.damaged) return "fallback: restoring gave the carriers up";
  if (definition_level_crosses_container(markdown)) {
    return "fallback (damaged): a definition list nested through a carried container counts "
           "its level across the container";
  }
  return "fallback: lifting found the marker set damaged";
}

TripOutcome run(std::string_view source) {
  TripOutcome outcome;
  const std::optional<std::string> before = canonical(source);
  if (!before) {
    outcome.kind = TripOutcome::Kind::WriterFailed;
    return outcome;
  }
  outcome.before = *before;
  Options options;
  options.carriers = true;
  try {
    auto written = engine::try_to_markdown_with_options(source, options);
    if (!written) {
      outcome.kind = TripOutcome::Kind::WriterFailed;
      return outcome;
    }
    outcome.markdown = std::move(*written);
  } catch (const EngineDefect&) {
    outcome.kind = TripOutcome::Kind::WriterFailed;
    return outcome;
  }
  std::optional<markdown::MarkdownImport> imported;
  try {
    auto result = markdown::markdown_to_tovel_with_carriers(outcome.markdown, true);
    if (result) imported = std::move(*result);
  } catch (const EngineDefect&) {
  }
  if (!imported) {
    outcome.kind = TripOutcome::Kind::ImportFailed;
    return outcome;
  }
  const std::optional<std::string> after = canonical(imported->source);
  outcome.after = after.value_or("<unwritable>");
  for (const auto& loss : imported->losses) {
    if (loss.kind == MarkdownImportLossKind::CarrierMarkersDamaged && !loss.line) {
      outcome.kind = TripOutcome::Kind::Fallback;
      outcome.family = fallback_reason(outcome.markdown);
      return outcome;
    }
  }
  if (outcome.after == outcome.before) return outcome;
  outcome.kind = TripOutcome::Kind::Different;
  // The source's own tree is the reference: where the canonical writer already respells the
  // source as another tree, the canonical form would blame the carriers for the writer.
  const std::string source_tree = comparable(source, {});
  outcome.writer_respells = source_tree != comparable(outcome.before, {});
  outcome.family = explaining_family(std::string(source), outcome.after);
  if (outcome.family.empty() && outcome.writer_respells) {
    outcome.family = "the canonical writer already respells the source as another tree";
  }
  if (outcome.family.empty() && outcome.markdown.find("<!-- tovel:") == std::string::npos) {
    outcome.family = "no carrier in the Markdown: a difference of the plain Markdown road";
  }
  return outcome;
}

bool unexplained(const TripOutcome& outcome) {
  return outcome.kind == TripOutcome::Kind::ImportFailed ||
         (outcome.kind == TripOutcome::Kind::Different && outcome.family.empty());
}

// Deletes whole lines while the round trip stays unexplained. Lines only: deleting characters
// soon leaves the generated shapes and finds differences of the plain Markdown road instead.
std::string minimise(std::string source, bool (*kept)(const TripOutcome&) = unexplained) {
  const auto keeps = [&](const std::string& candidate) {
    return !candidate.empty() && kept(run(candidate));
  };
  for (bool shrunk = true; shrunk;) {
    shrunk = false;
    for (std::size_t at = 0; at < source.size();) {
      const std::size_t lf = source.find('\n', at);
      const std::size_t end = lf == std::string::npos ? source.size() : lf + 1;
      std::string candidate = source.substr(0, at) + source.substr(end);
      if (keeps(candidate)) {
        source = std::move(candidate);
        shrunk = true;
      } else {
        at = end;
      }
    }
  }
  return source;
}

unsigned env_number(const char* name, unsigned fallback) {
  const char* value = std::getenv(name);
  return value == nullptr ? fallback : static_cast<unsigned>(std::strtoul(value, nullptr, 10));
}

TEST(CarrierRoundTripFamilies, DISABLED_CountFamilies) {
  const unsigned documents = env_number("TOVEL_CARRIER_DOCS", 10000);
  const unsigned examples = env_number("TOVEL_CARRIER_EXAMPLES", 8);
  const char* dump_path = std::getenv("TOVEL_CARRIER_DUMP");
  std::ofstream dump;
  if (dump_path != nullptr) dump.open(dump_path);
  std::map<std::string, unsigned> counts;
  std::vector<std::string> unexplained_sources;
  std::vector<std::string> fallback_sources;
  unsigned same = 0;
  for (unsigned seed = 0; seed < documents; ++seed) {
    const std::string source = seeded::NestedDocuments(seed).blocks(0);
    const TripOutcome outcome = run(source);
    switch (outcome.kind) {
      case TripOutcome::Kind::Same: ++same; continue;
      case TripOutcome::Kind::WriterFailed: ++counts["writer refused the source"]; continue;
      case TripOutcome::Kind::ImportFailed: ++counts["UNEXPLAINED: import failed"]; break;
      case TripOutcome::Kind::Fallback: ++counts[outcome.family]; break;
      case TripOutcome::Kind::Different:
        if (outcome.writer_respells) {
          ++counts["(note) the canonical form of the source is another tree"];
        }
        if (!outcome.family.empty()) {
          ++counts[outcome.family];
          continue;
        }
        ++counts["UNEXPLAINED"];
        break;
    }
    if (outcome.kind == TripOutcome::Kind::Fallback) {
      fallback_sources.push_back(source);
      continue;
    }
    unexplained_sources.push_back(source);
    if (dump.is_open()) {
      dump << "=== seed " << seed << "\n--- source\n"
           << source << "--- markdown\n"
           << outcome.markdown << "--- before\n"
           << outcome.before << "--- after\n"
           << outcome.after;
    }
  }
  std::printf("documents %u, same %u\n", documents, same);
  for (const auto& [family, count] : counts) std::printf("%8u  %s\n", count, family.c_str());
  // The smallest fallbacks too, minimised while they stay fallbacks.
  std::sort(fallback_sources.begin(), fallback_sources.end(),
            [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  std::vector<std::string> fallbacks_shown;
  for (const std::string& source : fallback_sources) {
    if (fallbacks_shown.size() >= examples) break;
    std::string small = minimise(source, [](const TripOutcome& outcome) {
      return outcome.kind == TripOutcome::Kind::Fallback;
    });
    if (std::find(fallbacks_shown.begin(), fallbacks_shown.end(), small) != fallbacks_shown.end()) {
      continue;
    }
    const TripOutcome outcome = run(small);
    std::printf("--- %s, minimised:\n%s--- markdown:\n%s\n", outcome.family.c_str(), small.c_str(),
                outcome.markdown.c_str());
    fallbacks_shown.push_back(std::move(small));
  }
  std::sort(unexplained_sources.begin(), unexplained_sources.end(),
            [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  std::vector<std::string> shown;
  for (const std::string& source : unexplained_sources) {
    if (shown.size() >= examples) break;
    std::string small = minimise(source);
    if (std::find(shown.begin(), shown.end(), small) != shown.end()) continue;
    const TripOutcome outcome = run(small);
    std::printf("--- unexplained, minimised:\n%s--- markdown:\n%s--- before:\n%s--- after:\n%s\n",
                small.c_str(), outcome.markdown.c_str(), outcome.before.c_str(),
                outcome.after.c_str());
    shown.push_back(std::move(small));
  }
}

// One document through the round trip, each stage printed: TOVEL_CARRIER_SOURCE names a file
// holding the Tovel source.
TEST(CarrierRoundTripFamilies, DISABLED_ShowOne) {
  const char* path = std::getenv("TOVEL_CARRIER_SOURCE");
  if (path == nullptr) GTEST_SKIP() << "TOVEL_CARRIER_SOURCE names no file";
  std::ifstream in(path);
  const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const TripOutcome outcome = run(source);
  const InlineCarriers prepared = InlineCarriers::prepare(outcome.markdown);
  const CarrierLift lift = lift_carrier_markers(prepared.source);
  // The lifted text imported with the lift's token and written: what restoring is handed,
  // before the abbreviation rewrites.
  std::optional<std::string> converted;
  if (auto imported = markdown::markdown_to_ast_with_code_lines(lift.source, nullptr, lift.token)) {
    if (auto written = render_tovel::render_tovel(imported->document)) converted = *written;
  }
  std::printf(
      "--- markdown:\n%s--- lifted%s:\n%s--- converted:\n%s--- before:\n%s"
      "--- after:\n%s--- family: %s\n",
      outcome.markdown.c_str(), lift.damaged ? " (damaged)" : "", lift.source.c_str(),
      converted ? converted->c_str() : "<none>\n", outcome.before.c_str(),
      outcome.after.c_str(), outcome.family.c_str());
}

}  // namespace family_driver
}  // namespace
}  // namespace tovel::import::carriers
