/*
 * Turns the text of an AST JSON document into an `ast::Document`, or into the first error met.
 * `from_json` runs the stages in a fixed order: a nesting check on the raw bytes, the parse, two
 * schema walks over the parsed tree, the decoding, and passes that adjust the finished document in
 * place. The nesting check must come first because the parser has no limit of its own. Both walks
 * use `SchemaWalk`, whose records point into the tree, so the tree must not change while one runs.
 * A thread-local size budget, set just before decoding, is drawn on through `charge_size_budget`.
 */
#include "ast_json/reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "ast_json/reader_fields.h"
#include "base/quoted.h"
#include "base/slot_guard.h"
#include "parse/frontmatter.h"
#include "passes/caption_numbers.h"
#include "common/footnotes.h"
#include "model/walk.h"

namespace tovel::ast_json {

using reader::Read;
using reader::refuse;

// ---------------------------------------------------------------------------------------------
// Messages.

std::string field_path(std::string_view prefix, std::string_view name) {
  // An empty prefix adds no dot, so a walk started with the root path "" gives "children" and not
  // ".children". Otherwise "document" and "children" give "document.children".
  if (prefix.empty()) return std::string(name);
  std::string out;
  out.reserve(prefix.size() + 1 + name.size());
  out += prefix;
  out += '.';
  out += name;
  return out;
}

// Scalars are shown by value, but containers only by kind, so a message does not grow with the
// subtree that it complains about.
std::string describe_json(const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::Null:
      return "null";
    case JsonValue::Kind::Bool:
      return value.boolean ? "true" : "false";
    case JsonValue::Kind::Unsigned:
    case JsonValue::Kind::Negative:
    case JsonValue::Kind::Float:
      return number_text(value);
    case JsonValue::Kind::String:
      return quoted_form(value.text);
    case JsonValue::Kind::Array:
      return "an array";
    case JsonValue::Kind::Object:
      return "an object";
  }
  // Reached only if `kind` holds something outside the enumeration, since each enumerator returns
  // above.
  return "null";
}

// ---------------------------------------------------------------------------------------------
// Stage 1: the text to a value.

namespace {

// U+FFFD in UTF-8. It takes three bytes where the NUL took one, so each replacement lengthens the
// text by two.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Brackets outside strings, counted over the raw bytes before anything is parsed. Closers
// never take the depth below 0, so leading closers buy no extra nesting.
bool nests_too_deep(std::string_view text) {
  // The depth is compared after the increment, so a text that nests exactly `kReaderDepthBudget`
  // levels passes and one level more is refused. Brackets are not matched by type here; a
  // mismatched pair is left for the parser to judge.
  uint64_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    // Inside a string only its end matters. A backslash covers exactly one following byte, so in
    // "a\\" the second backslash is used up by the first and the last quote does close the string.
    // Without this, a bracket in a string could be counted, or one after it missed.
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > kReaderDepthBudget) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

void replace_nul_in(std::string& text) {
  // Text without a NUL, the usual case, is left as it is with no allocation.
  if (text.find('\0') == std::string::npos) return;
  std::string out;
  // The result needs two more bytes for each NUL, so the 8 spare bytes cover four of them; with
  // more, the string grows by itself.
  out.reserve(text.size() + 8);
  for (const char c : text) {
    if (c == '\0')
      out += kReplacement;
    else
      out.push_back(c);
  }
  text = std::move(out);
}

// U+0000 from the escape becomes U+FFFD in every string and key. An object whose keys change
// is sorted again, and of keys that became equal the last one stays.
void replace_nul(JsonValue& root) {
  // An explicit work list instead of recursion, so depth costs heap and not native stack. The
  // order of visits does not matter, because each value is changed independently of the others.
  std::vector<JsonValue*> work{&root};
  while (!work.empty()) {
    JsonValue& value = *work.back();
    work.pop_back();
    switch (value.kind) {
      case JsonValue::Kind::String:
        replace_nul_in(value.text);
        break;
      case JsonValue::Kind::Array:
        for (JsonValue& item : value.items) work.push_back(&item);
        break;
      case JsonValue::Kind::Object: {
        // Replacing a NUL can break the key order that objects promise: "a\0" sorts before "ab",
        // but with U+FFFD in its place it sorts after it.
        bool rekeyed = false;
        for (JsonMember& member : value.members) {
          if (member.first.find('\0') == std::string::npos) continue;
          replace_nul_in(member.first);
          rekeyed = true;
        }
        // "Last" means last in the sorted order the members had, not in the source text. Of the
        // keys "a\0" and "a" followed by U+FFFD, the second sorts later, so its value stays even
        // if it was written first.
        if (rekeyed) sort_members(value.members);
        // The pointers are taken after the sort, since sorting moves members and may drop some;
        // pointers taken earlier could refer to the wrong value or to none.
        for (JsonMember& member : value.members) work.push_back(&member.second);
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace

// Stage 1 as a whole. A text that is both too deep and malformed is reported as too deep, because
// the parser never sees it.
std::expected<JsonValue, AstJsonError> parse_value(std::string_view text) {
  if (nests_too_deep(text)) {
    return std::unexpected(AstJsonError("JSON nests deeper than the reader's depth budget",
                                        AstJsonErrorKind::DepthLimit));
  }
  std::expected<JsonValue, JsonParseError> parsed = parse_json_text(text);
  if (!parsed) return std::unexpected(AstJsonError::from_parser_error(std::move(parsed.error())));
  // A cheap test on the raw text decides whether the tree is walked at all. It may hit without
  // need, as for an escaped backslash followed by u0000, and then the walk finds nothing to
  // replace.
  if (text.find("\\u0000") != std::string_view::npos) replace_nul(*parsed);
  // `JsonValue` cannot be copied, so the tree has to be moved out of the local result.
  return std::move(*parsed);
}

// ---------------------------------------------------------------------------------------------
// Stage 2: the schema checks.

namespace {

using KeyList = std::vector<std::string_view>;

// The keys admitted for each node type, looked up by the text of "type". The table is built on
// first use and then shared; its views point at string literals, which live as long as the
// program. A type without a row is not judged at all, and a new node field must be added here too,
// or `from_json` refuses it before decoding starts.
const std::unordered_map<std::string_view, KeyList>& node_key_schema() {
  static const std::unordered_map<std::string_view, KeyList> schema = [] {
    std::unordered_map<std::string_view, KeyList> rows;
    auto add = [&rows](std::initializer_list<std::string_view> types, KeyList keys) {
      // Every listed type gets its own copy of the row. `emplace` keeps an existing entry, so a
      // type listed twice would silently keep its first row.
      for (std::string_view type : types) rows.emplace(type, keys);
    };
    add({"abbreviation", "abbreviation_def"}, {"abbr", "attrs", "expansion", "pos", "type"});
    add({"admonition", "directive"},
        {"attrs", "children", "kind", "label", "pos", "title", "type"});
    add({"autolink"}, {"attrs", "href", "pos", "text", "type"});
    add({"block_extension"}, {"attrs", "fallback", "name", "payload", "pos", "type", "version"});
    add({"block_quote"}, {"attrs", "children", "fenced", "pos", "type"});
    add({"caption_number"}, {"attrs", "n", "pos", "type"});
    add({"cell_wrap"}, {"col", "line", "pos", "row", "type"});
    add({"citation"}, {"key", "locator", "locatorLabel", "locatorValue", "mode", "number", "pos",
                       "prefix", "suffix", "suppressAuthor", "type", "useIndex"});
    add({"citation_definition"}, {"attrs", "children", "key", "pos", "type"});
    add({"citation_group"}, {"attrs", "items", "mode", "pos", "raw", "type"});
    add({"code"}, {"attrs", "cellWraps", "pos", "type", "value"});
    add({"code_block"}, {"attrs", "content", "header", "label", "lang", "pos", "type"});
    add({"comment"}, {"attrs", "block", "content", "delimited", "pos", "type"});
    add({"critic_comment"}, {"attrs", "pos", "text", "type"});
    add({"definition_description", "definition_term", "delete", "emphasis", "highlight", "insert",
         "small_caps", "span", "strike", "subscript", "superscript", "underline"},
        {"attrs", "children", "pos", "type"});
    add({"definition_list"}, {"attrs", "items", "loose", "pos", "type"});
    add({"div", "footnote"}, {"attrs", "children", "label", "pos", "type"});
    add({"document"}, {"children", "srcByteLength", "type"});
    add({"escaped_text", "text"}, {"attrs", "pos", "type", "value"});
    add({"figure"}, {"attrs", "caption", "pos", "shortCaption", "target", "type"});
    add({"figure_group"}, {"attrs", "caption", "children", "pos", "type"});
    add({"footnote_ref"}, {"attrs", "label", "number", "pos", "type"});
    add({"frontmatter"}, {"content", "format", "pos", "type"});
    add({"hard_break", "non_breaking_space", "soft_break"}, {"attrs", "pos", "type"});
    add({"heading", "section"}, {"attrs", "children", "level", "pos", "type"});
    add({"heading_ref"}, {"attrs", "href", "pos", "target", "type"});
    add({"image"}, {"alt", "attrs", "pos", "rawRef", "ref", "src", "title", "type"});
    add({"inline_extension"}, {"attrs", "content", "name", "pos", "type"});
    add({"inline_footnote"}, {"attrs", "inline", "number", "pos", "type"});
    add({"line_block"}, {"attrs", "children", "lines", "pos", "type"});
    add({"link"}, {"attrs", "children", "href", "pos", "rawRef", "ref", "title", "type"});
    add({"link_reference_definition"}, {"attrs", "href", "label", "pos", "title", "type"});
    add({"list"}, {"attrs", "bareMarker", "bulletChar", "delim", "items", "olType", "ordered",
                   "pos", "start", "tight", "type"});
    add({"list_item"}, {"attrs", "checked", "children", "pos", "taskState", "type"});
    add({"literal_inline"}, {"attrs", "content", "pos", "type"});
    add({"math"}, {"attrs", "cellWraps", "content", "display", "label", "number", "pos", "type"});
    add({"mention"}, {"attrs", "pos", "type", "user"});
    add({"paragraph"}, {"attrs", "blockImage", "children", "pos", "type"});
    add({"raw_block"}, {"attrs", "content", "format", "pos", "type"});
    add({"raw_inline"}, {"attrs", "cellWraps", "content", "format", "pos", "type"});
    add({"ruby"}, {"attrs", "pairs", "pos", "type"});
    add({"smart_punctuation"}, {"attrs", "glyph", "kind", "pos", "type", "value"});
    add({"strong"}, {"attrs", "boldItalic", "children", "pos", "type"});
    add({"substitution"}, {"attrs", "new", "old", "pos", "type"});
    add({"symbol", "tag"}, {"attrs", "name", "pos", "type"});
    add({"table"}, {"attrs", "caption", "columns", "pos", "rowGroups", "rows", "separatorWidths",
                    "shortCaption", "type"});
    add({"table_cell"}, {"align", "attrs", "blocks", "children", "colspan", "header", "pos",
                         "rowspan", "span", "type", "valign"});
    add({"table_row"}, {"attrs", "cells", "continuationLines", "pos", "type"});
    add({"thematic_break"}, {"attrs", "marker", "pos", "type"});
    return rows;
  }();
  return schema;
}

// Keys admitted inside an object that a node holds directly under `member`. Such objects are
// judged from their parent node, with the same row whatever the node's type.
struct NestedRow {
  std::string_view member;
  KeyList keys;
};
const std::vector<NestedRow>& nested_key_schema() {
  static const std::vector<NestedRow> rows = {
      {"attrs", {"classes", "id", "keyValues", "order"}},
      {"payload", {"format", "value"}},
      {"pos",
       {"endColumn", "endLine", "endOffset", "file", "startColumn", "startLine", "startOffset"}},
      {"rowGroups", {"bodies", "footAttrs", "footRows", "headAttrs", "headRows"}},
  };
  return rows;
}

// Keys admitted in the object elements of an array that lies one or more steps below a node of
// `type`. `route` must equal `type`, a dot and the steps joined by dots, because messages cut the
// type off its front.
struct ElementRow {
  std::string_view route;
  std::string_view type;                // the route's first word
  std::vector<std::string_view> steps;  // the rest of the route
  KeyList keys;
};
const std::vector<ElementRow>& element_key_schema() {
  static const std::vector<ElementRow> rows = {
      {"ruby.pairs", "ruby", {"pairs"}, {"annotation", "base"}},
      {"table.rowGroups.bodies",
       "table",
       {"rowGroups", "bodies"},
       {"attrs", "bodyRows", "headRows", "rowHeadColumns"}},
  };
  return rows;
}

// Keys of a definition entry in the older form, which has no "type" and is recognised by an array
// under "terms" or "definitions".
const KeyList& legacy_entry_keys() {
  static const KeyList keys = {"definitionLines", "definitionSpans", "definitions", "terms"};
  return keys;
}

// Exact, case-sensitive comparison. A linear search is enough for these lists, the longest of
// which has twelve keys.
bool admits(const KeyList& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The fixed-value table: for an object of `type` that has `key`, the only admitted value.
struct FixedValue {
  std::string_view type;
  std::string_view key;
  bool is_string;  // the string "integral", else the boolean true
};
// Members that may be left out but, when present, admit one value. A paragraph with "blockImage":
// false is refused, while one without the key passes.
constexpr FixedValue kFixedValues[] = {
    {"block_quote", "fenced", false}, {"citation", "mode", true},
    {"citation_group", "mode", true}, {"definition_list", "loose", false},
    {"list", "bareMarker", false},    {"paragraph", "blockImage", false},
    {"strong", "boldItalic", false},
};

// The depth-first walk both checks share: an object before anything inside it, members in key
// order, elements in index order. Paths are rebuilt only for a message, from a trail of
// (parent, step) records, so the walk copies no text.
class SchemaWalk {
 public:
  // Trail record 0 stands for the root itself. The root is pushed before that record exists, so
  // its visit gets its trail id in a separate step.
  SchemaWalk(const JsonValue& root, std::string_view root_path) : root_path_(root_path) {
    stack_.push_back({&root, kNoParent});
    trail_.push_back({kNoParent, nullptr, 0});
    stack_.back().trail = 0;
  }

  // Calls `judge(value, trail id)` for every value in walk order until it returns an error;
  // `descend(object, key)` tells whether the member under `key` of an object is walked.
  template <class Judge, class Descend>
  Read<void> run(Judge judge, Descend descend) {
    while (!stack_.empty()) {
      // Copied rather than referenced, because the pushes below may reallocate the stack.
      const Visit visit = stack_.back();
      stack_.pop_back();
      const JsonValue& value = *visit.value;
      TOVEL_CHECK(judge(value, visit.trail));
      if (value.is_array()) {
        // Pushed from the last to the first, so that the first element is popped next and its
        // whole subtree is finished before the second one starts. This fixes which of several
        // faults is reported.
        for (size_t i = value.items.size(); i-- > 0;)
          push(&value.items[i], visit.trail, nullptr, i);
      } else if (value.is_object()) {
        for (size_t i = value.members.size(); i-- > 0;)
          if (descend(value, value.members[i].first))
            push(&value.members[i].second, visit.trail, &value.members[i].first, 0);
      }
    }
    return {};
  }

  // The path of a visited value.
  std::string path(uint32_t trail) const {
    // Ids are collected from the value up to the root, then read backwards. For the "pos" of the
    // third child the steps are "children", 2 and "pos", which build "children", "children[2]" and
    // "children[2].pos". The loop stops at record 0, whose text is `root_path_`.
    std::vector<uint32_t> chain;
    for (uint32_t at = trail; at != 0; at = trail_[at].parent) chain.push_back(at);
    std::string out(root_path_);
    for (size_t i = chain.size(); i-- > 0;) {
      const Step& step = trail_[chain[i]];
      if (step.key)
        out = field_path(out, *step.key);
      else
        out += fmt::format("[{}]", step.index);
    }
    return out;
  }

 private:
  // Marks the root's record as having no parent. `path` stops at id 0 and so never follows it.
  static constexpr uint32_t kNoParent = std::numeric_limits<uint32_t>::max();
  struct Visit {
    const JsonValue* value;
    uint32_t trail;
  };
  // One link of a path. `key` points at the key inside the tree being walked, which must therefore
  // outlive the walk; `index` counts only when `key` is null.
  struct Step {
    uint32_t parent;
    const std::string* key;  // a member's key, or null for an array element
    size_t index;
  };

  // The record goes in first, so its id is the trail's last index when the visit is stored.
  void push(const JsonValue* value, uint32_t parent, const std::string* key, size_t index) {
    trail_.push_back({parent, key, index});
    stack_.push_back({value, static_cast<uint32_t>(trail_.size() - 1)});
  }

  // A view only: the caller's text must live as long as the walk.
  std::string_view root_path_;
  std::vector<Visit> stack_;
  // Grows by one record for each value pushed and is never cut back, so a value's ancestors can
  // still be named after they have left the stack.
  std::vector<Step> trail_;
};

std::unexpected<AstJsonError> unknown_field(std::string message, std::string path) {
  return std::unexpected(
      AstJsonError(std::move(message), AstJsonErrorKind::UnknownField, std::move(path)));
}

constexpr std::string_view kUnnamed = ", which the schema does not name (PART 12 §11)";

// The unknown-key rules for one object; `path_of()` gives the object's path, built only for a
// message, so that judging a deep tree costs no path texts.
template <class PathOf>
Read<void> judge_object_keys(const JsonValue& object, const PathOf& path_of) {
  // Returns the first fault found: the node's own keys first, then those of its nested objects,
  // then those of array elements. Members are sorted, so among several unknown keys of one object
  // the lowest in byte order is reported.
  const JsonValue* type = object.find("type");
  if (type && type->is_string()) {
    const auto& schema = node_key_schema();
    const auto row = schema.find(type->text);
    // An unknown type has no key list to compare with, so this check lets it pass.
    if (row == schema.end()) return {};
    const std::string& type_word = type->text;
    for (const JsonMember& member : object.members) {
      if (admits(row->second, member.first)) continue;
      const std::string path = path_of();
      return unknown_field(fmt::format("{} at {} carries {}{}", type_word, path,
                                       quoted_form(member.first), kUnnamed),
                           field_path(path, member.first));
    }
    // The node's own keys have already been admitted, so a nested member found here belongs to its
    // type; "payload", for instance, can only be that of a block extension.
    for (const NestedRow& nested : nested_key_schema()) {
      const JsonValue* inner = object.find(nested.member);
      // A member of another kind, such as a null "pos", has no keys to judge and is passed over,
      // not refused here.
      if (!inner || !inner->is_object()) continue;
      for (const JsonMember& member : inner->members) {
        if (admits(nested.keys, member.first)) continue;
        const std::string path = path_of();
        return unknown_field(fmt::format("{} at {}.{} carries {}{}", nested.member, path,
                                         nested.member, quoted_form(member.first), kUnnamed),
                             field_path(field_path(path, nested.member), member.first));
      }
    }
    for (const ElementRow& element : element_key_schema()) {
      if (type_word != element.type) continue;
      const JsonValue* at = &object;
      // Follows the steps down and gives up with null when one is missing or an intermediate value
      // is no object. For a table, "rowGroups" must be an object before "bodies" is looked up in
      // it; the last value is tested for being an array below.
      for (size_t i = 0; at && i < element.steps.size(); ++i) {
        at = at->find(element.steps[i]);
        if (at && i + 1 < element.steps.size() && !at->is_object()) at = nullptr;
      }
      if (!at || !at->is_array() || at->items.empty()) continue;
      // The route without its type: "table.rowGroups.bodies" leaves "rowGroups.bodies". An unknown
      // key "x" in the second body of the table at "children[0]" then has the path
      // "children[0].rowGroups.bodies[1].x".
      const std::string_view rest = element.route.substr(element.type.size() + 1);
      for (size_t index = 0; index < at->items.size(); ++index) {
        const JsonValue& item = at->items[index];
        if (!item.is_object()) continue;
        for (const JsonMember& member : item.members) {
          if (admits(element.keys, member.first)) continue;
          const std::string path = path_of();
          const std::string item_path = fmt::format("{}[{}]", field_path(path, rest), index);
          return unknown_field(fmt::format("{} at {}.{}[{}] carries {}{}", element.route, path,
                                           rest, index, quoted_form(member.first), kUnnamed),
                               field_path(item_path, member.first));
        }
      }
    }
    return {};
  }
  // A "type" that is present but no string does not make a legacy entry, so such an object is not
  // judged.
  if (!type) {
    const JsonValue* terms = object.find("terms");
    const JsonValue* definitions = object.find("definitions");
    // One of the two members must be an array. An untyped object that merely has a key of that
    // name is left alone.
    if ((terms && terms->is_array()) || (definitions && definitions->is_array())) {
      for (const JsonMember& member : object.members) {
        if (admits(legacy_entry_keys(), member.first)) continue;
        const std::string path = path_of();
        return unknown_field(fmt::format("the legacy definition entry at {} carries {}{}", path,
                                         quoted_form(member.first), kUnnamed),
                             field_path(path, member.first));
      }
    }
  }
  return {};
}

}  // namespace

std::expected<void, AstJsonError> refuse_unknown_fields(const JsonValue& value,
                                                        std::string_view path) {
  // `walk` is named before the call because the judge asks it for paths while it runs.
  SchemaWalk walk(value, path);
  return walk.run(
      [&walk](const JsonValue& node, uint32_t trail) -> Read<void> {
        if (!node.is_object() || node.members.empty()) return {};
        // Only objects that a rule could judge need their path.
        const JsonValue* type = node.find("type");
        // These tests repeat conditions of `judge_object_keys` so that most objects are turned
        // away early; a rule added there for other objects must be let through here as well.
        if (type && !type->is_string()) return {};
        if (type && !node_key_schema().contains(type->text)) return {};
        if (!type && !node.find("terms") && !node.find("definitions")) return {};
        return judge_object_keys(node, [&walk, trail] { return walk.path(trail); });
      },
      [](const JsonValue& object, const std::string& key) {
        // A block extension's payload was judged as a whole; what lies inside it is not.
        if (key != "payload") return true;
        // Only the payload of a block extension is skipped. Under an object without that type, a
        // member of this name is walked like any other.
        const JsonValue* type = object.find("type");
        return !(type && type->is_string() && type->text == "block_extension");
      });
}

// Checks `kFixedValues` on every typed object. It looks only at the value of a listed key, so
// unknown keys and types pass here.
std::expected<void, AstJsonError> refuse_const_violations(const JsonValue& value,
                                                          std::string_view path) {
  SchemaWalk walk(value, path);
  // Every member is walked here, a block extension's payload included.
  return walk.run(
      [&walk](const JsonValue& node, uint32_t trail) -> Read<void> {
        if (!node.is_object() || node.members.empty()) return {};
        const JsonValue* type = node.find("type");
        if (!type || !type->is_string()) return {};
        for (const FixedValue& fixed : kFixedValues) {
          if (type->text != fixed.type) continue;
          const JsonValue* found = node.find(fixed.key);
          if (!found) continue;
          // Kind and value are both tested: the string "true" does not stand for the boolean, and
          // "integral" must match exactly.
          const bool ok = fixed.is_string ? (found->is_string() && found->text == "integral")
                                          : (found->is_bool() && found->boolean);
          if (ok) continue;
          return refuse(
              fmt::format("{} at {} gives {} {}, where the schema requires {} (PART 12 §12(d))",
                          type->text, walk.path(trail), quoted_form(fixed.key),
                          describe_json(*found), fixed.is_string ? "\"integral\"" : "true"));
        }
        return {};
      },
      [](const JsonValue&, const std::string&) { return true; });
}

// ---------------------------------------------------------------------------------------------
// The size budget of one call.

namespace reader {
namespace {
// Bytes of output that counts read from the JSON may still ask a writer for; only meaningful
// while `from_json` runs (it installs the budget).
thread_local uint64_t size_budget = std::numeric_limits<uint64_t>::max();
}  // namespace

// Takes `amount` from the budget of the current thread. Comparing before subtracting keeps the
// unsigned value from wrapping below zero, and a refused charge leaves the budget as it was. With
// 10 left, a charge of 12 fails and a later one of 10 still succeeds.
bool charge_size_budget(uint64_t amount) {
  if (amount > size_budget) return false;
  size_budget -= amount;
  return true;
}
}  // namespace reader

// ---------------------------------------------------------------------------------------------
// Stage 4: the post-passes.

namespace {

// Run for its effect on the document; nothing is kept from the call.
void clear_unbacked_footnote_numbers(ast::Document& document) {
  common::collect_footnotes(document, common::NoteRefIds::Skip);
}

void renumber_captions(ast::Document& document) { passes::number_crossref_captions(document); }

void promote_ingested_block_images(ast::Document& document) {
  // The paragraphs of the body, the notes and the blocks of list items, quotes, admonitions,
  // directives, divisions, sections, figure groups and definitions; not those of line blocks,
  // tables, figures, extension containers or block extensions.
  static constexpr walk::WalkFilter kImageLists = walk::WalkFilter{}
                                                      .leave_out_inlines()
                                                      .leave_out<ast::LineBlock>()
                                                      .leave_out<ast::Table>()
                                                      .leave_out<ast::Figure>()
                                                      .leave_out<ast::ExtensionContainer>()
                                                      .leave_out<ast::BlockExtension>();
  // The walk holds the filter by address, which is why the filter is static. Only flags of
  // paragraphs are set during the walk, so the tree's shape stays as the walk knows it.
  walk::MutableTreeWalk walk(document, walk::FootnoteBodies::Included, {.filter = &kImageLists});
  while (const walk::MutableWalkEvent* event = walk.next()) {
    // Only the entering step counts, so that leaving a block does not examine it again.
    if (event->step != walk::Step::Enter) continue;
    auto* paragraph = event->block_as<ast::Paragraph>();
    // A paragraph already marked is skipped with its other flags untouched. The size test must
    // precede `front()` below, which needs a child; an image next to even one more inline stays
    // inline.
    if (paragraph == nullptr || paragraph->block_image || paragraph->children.size() != 1) {
      continue;
    }
    const auto* image = std::get_if<ast::Image>(&paragraph->children.front());
    // A tool's paragraph of one image means a block image, written flush like the importers'
    // paragraphs: the blank that keeps a parsed one a paragraph is not asked for here.
    if (image && !image->src.empty()) {
      paragraph->block_image = true;
      paragraph->starts_unindented = true;
    }
  }
}

// Stage 3 for the root object.
Read<ast::Document> decode_document(const JsonValue& root, uint64_t text_length) {
  using namespace reader;
  // The checks run in a fixed order, so a root with several faults is reported for its kind first,
  // then its type, its length and its children.
  TOVEL_CHECK(expect_object(root, "document root"));
  std::string type;
  TOVEL_READ(type, required_string(root, "document", "type"));
  if (type != "document")
    return refuse(fmt::format("document.type must be \"document\", got {}", quoted_form(type)));
  ast::Document document;
  TOVEL_READ(document.src_byte_length, required_usize(root, "document", "srcByteLength"));
  const std::vector<JsonValue>* children = nullptr;
  TOVEL_READ(children, required_array(root, "document", "children"));
  for (const JsonValue& child : *children) {
    TOVEL_CHECK(expect_object(child, "document.children[]"));
    std::string child_type;
    TOVEL_READ(child_type, required_string(child, "block node", "type"));
    // Frontmatter and footnotes are listed among the children in the JSON but move to fields of
    // their own; only the other blocks enter `document.children`, in their order.
    if (child_type == "frontmatter") {
      // A second frontmatter is an error wherever it stands, while a footnote label may repeat.
      if (document.frontmatter) return refuse("frontmatter appears more than once");
      ast::Frontmatter frontmatter;
      TOVEL_READ(frontmatter.format, required_string(child, "frontmatter", "format"));
      TOVEL_READ(frontmatter.content, required_string(child, "frontmatter", "content"));
      TOVEL_READ(frontmatter.pos, optional_pos(child, "frontmatter"));
      document.frontmatter = std::move(frontmatter);
    } else if (child_type == "footnote") {
      std::string label;
      TOVEL_READ(label, required_string(child, "footnote", "label"));
      const std::vector<JsonValue>* body_values = nullptr;
      TOVEL_READ(body_values, required_array(child, "footnote", "children"));
      ast::BlockList body;
      TOVEL_READ(body, decode_blocks(*body_values));
      ast::OptPos pos;
      TOVEL_READ(pos, optional_pos(child, "footnote"));
      // The position is stored first because the next line moves `label` away.
      if (pos) document.footnote_positions.insert_or_assign(label, std::move(*pos));
      // Of two footnotes with the same label, the later body replaces the earlier one.
      document.footnotes.insert_or_assign(std::move(label), std::move(body));
    } else {
      ast::BlockNode block;
      TOVEL_READ(block, decode_block(child));
      document.children.push_back(std::move(block));
    }
  }
  // Done after the loop, because the frontmatter is accepted at any place among the children.
  if (document.frontmatter) {
    document.frontmatter_values =
        parse::frontmatter_map(document.frontmatter->format, document.frontmatter->content);
  }
  // The length of the JSON text itself, unlike `src_byte_length`, which is the number the JSON
  // states.
  document.json_byte_length = text_length;
  return document;
}

}  // namespace

// The only place where the stages are joined. A failing stage ends the call, so the post-passes
// see a completely decoded document.
std::expected<ast::Document, AstJsonError> from_json(std::string_view text) {
  JsonValue root;
  TOVEL_READ(root, parse_value(text));
  // Unknown keys are looked for in the whole tree before fixed values, so a text with both faults
  // is reported for the key, even if the wrong value stands earlier.
  TOVEL_CHECK(refuse_unknown_fields(root, ""));
  TOVEL_CHECK(refuse_const_violations(root, ""));

  // Counts that writers turn into output of their size may ask, all together, for as much as
  // the engine's output budgets allow a document of this size.
  constexpr uint64_t kBudgetFloor = 1'000'000;
  // Eight times the text size, held at the maximum instead of wrapping round to a small number for
  // a huge text.
  const uint64_t scaled = text.size() > std::numeric_limits<uint64_t>::max() / 8
                              ? std::numeric_limits<uint64_t>::max()
                              : static_cast<uint64_t>(text.size()) * 8;
  // The larger of the two limits holds: a text of 1,000 bytes scales to 8,000 and gets the floor
  // of 1,000,000, while one of 200,000 bytes gets 1,600,000. The guard must be in place before
  // decoding, where the counts are read.
  SlotGuard<uint64_t> budget(reader::size_budget, std::max(kBudgetFloor, scaled));

  ast::Document document;
  TOVEL_READ(document, decode_document(root, text.size()));
  clear_unbacked_footnote_numbers(document);
  renumber_captions(document);
  promote_ingested_block_images(document);
  return document;
}

}  // namespace tovel::ast_json
