/*
 * Builds attribute block text by collecting one string per entry and joining them with single
 * spaces between braces. The inline form runs the same builder with the context's open delimiters
 * reserved, then tallies in that context which of those delimiters the block puts at risk. The
 * identifier checks and the name escaping at the end stand apart from this path and keep no state.
 */
#include "render/tovel/attrs.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "base/unicode.h"

namespace tovel::render_tovel {

namespace {

// The ranges are fixed ASCII ones, so the result does not depend on the locale and no byte of a
// multi-byte UTF-8 character passes.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The key names already written, found by a linear search while few and a hash set beyond.
class WrittenKeys {
 public:
  bool insert(std::string_view key) {
    if (hashed_.empty() && small_.size() < 8) {
      if (std::find(small_.begin(), small_.end(), key) != small_.end()) return false;
      small_.push_back(key);
      return true;
    }
    // Reached first by the ninth distinct key: the eight in the vector are copied over once, and
    // from then on a non-empty set alone answers both lookups.
    if (hashed_.empty()) hashed_.insert(small_.begin(), small_.end());
    return hashed_.insert(key).second;
  }
  bool contains(std::string_view key) const {
    if (hashed_.empty()) return std::find(small_.begin(), small_.end(), key) != small_.end();
    return hashed_.contains(key);
  }

 private:
  // Views, not copies: the key strings must outlive this object.
  std::vector<std::string_view> small_;
  std::unordered_set<std::string_view> hashed_;
};

}  // namespace

std::string render_attrs_with_markers(const ast::Attrs* attrs, std::string_view reserved,
                                      BracketQuoting brackets) {
  if (!attrs) return {};
  const AttrMarkers markers{reserved, brackets};
  std::vector<std::string> entries;
  // Without an authored order the id comes first, then the classes, then the keys as the map
  // iterates them.
  if (attrs->order.empty()) {
    append_id_entry(*attrs, markers, entries);
    append_class_entries(*attrs, markers, entries);
    for (const auto& [key, value] : attrs->key_values) {
      append_key_entry(*attrs, key, markers, entries);
    }
  } else {
    WrittenKeys written;
    for (const ast::AttrSlot& slot : attrs->order) {
      if (slot.is_id()) {
        append_id_entry(*attrs, markers, entries);
      } else if (slot.is_class()) {
        append_class_entries(*attrs, markers, entries);
      } else if (written.insert(*slot.key_name())) {
        // A slot that is neither id nor class must carry a key name, as it is dereferenced
        // unchecked.
        append_key_entry(*attrs, *slot.key_name(), markers, entries);
      }
    }
    // With an order naming only "b" and values for "a" and "b", "b" is written above and "a" is
    // added here.
    for (const auto& [key, value] : attrs->key_values) {
      if (!written.contains(key)) append_key_entry(*attrs, key, markers, entries);
    }
  }
  if (entries.empty()) return {};
  std::string out = "{";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ' ';
    out += entries[i];
  }
  out += '}';
  return out;
}

std::string render_inline_attrs(const ast::OptAttrs& attrs, TovelContext& context) {
  std::string block = render_attrs_with_markers(
      attrs, context.open_delimiters,
      context.bracketed_depth != 0 ? BracketQuoting::On : BracketQuoting::Off);
  std::string seen;  // one count per delimiter and block
  for (char c : context.open_delimiters) {
    if (seen.find(c) != std::string::npos) continue;
    seen += c;
    // Quoting itself adds an equals sign followed by a quote: the value "a b" under k gives k="a
    // b", a hazard for "=" although no stored text holds one. Hence the search in the finished
    // block.
    bool hazard = c == '=' && block.find("=\"") != std::string::npos;
    if (!hazard && attrs) {
      auto holds = [c](std::string_view text) { return text.find(c) != std::string_view::npos; };
      hazard = (attrs->id && holds(*attrs->id)) ||
               std::any_of(attrs->classes.begin(), attrs->classes.end(), holds) ||
               std::any_of(attrs->key_values.begin(), attrs->key_values.end(),
                           [&](const auto& kv) { return holds(kv.first) || holds(kv.second); });
    }
    if (hazard) ++context.attr_hazards[c];
  }
  return block;
}

bool is_attr_identifier(std::string_view text) {
  // The empty test must come first, since text[0] and begin() + 1 need at least one byte.
  if (text.empty() || !(is_ascii_alpha(text[0]) || text[0] == '_')) return false;
  return std::all_of(text.begin() + 1, text.end(),
                     [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
}

bool is_explicit_id_or_class_identifier(std::string_view text) {
  if (text.empty() || !(is_ascii_alnum(text[0]) || text[0] == '_')) return false;
  return std::all_of(text.begin() + 1, text.end(),
                     [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
}

std::string escape_attr_name_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Stepping by decoded characters gives one "-" per character, not per byte: "é1" becomes "-1".
    const auto decoded = unicode::decode_utf8(text, pos);
    const char c = text[pos];
    out += (decoded.length == 1 && (is_ascii_alnum(c) || c == '_')) ? c : '-';
    pos += decoded.length;
  }
  return out;
}

}  // namespace tovel::render_tovel
