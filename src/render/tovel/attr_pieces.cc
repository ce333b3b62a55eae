#include "render/tovel/attr_pieces.h"

#include "base/chars.h"
#include "base/unicode.h"
#include "parse/scan/attrs.h"
#include "render/tovel/errors.h"
#include "render/tovel/text_escape.h"

namespace tovel::render_tovel {

namespace {

// What `escape_quoted_run` escapes inside a quoted value: the plain set, and the marked set
// that also keeps brackets, braces and backticks from closing an enclosing construct.
constexpr std::string_view kPlainQuoteSet = "\"|";
constexpr std::string_view kMarkedQuoteSet = "\"|{}[]`";

std::string quoted_attr_value(std::string_view value, std::string_view quote_set) {
  // An attribute block stands on one line: the reader takes one with a line break as text.
  if (value.find_first_of("\n\r") != std::string_view::npos)
    record_unspellable("attrs", "an attribute value cannot span a line break");
  std::string out = "\"";
  out += escape_quoted_run(value, quote_set);
  out += '"';
  return out;
}

// An explicit id: first an ASCII letter, digit or "_", then letters, digits, "-" or "_".
bool is_bare_id(std::string_view text) noexcept {
  if (text.empty()) return false;
  const char first = text.front();
  if (!parse::is_ascii_alnum(first) && first != '_') return false;
  for (char c : text.substr(1)) {
    if (!parse::is_name_byte(c)) return false;
  }
  return true;
}

// A language tag the shorthand ":tag" reads back: parts of 1 to 8 ASCII letters or digits
// joined by "-"; the empty value too.
bool is_language_shorthand(std::string_view value) noexcept {
  if (value.empty()) return true;
  std::size_t part = 0;
  for (char c : value) {
    if (c == '-') {
      if (part == 0) return false;
      part = 0;
      continue;
    }
    if (!parse::is_ascii_alnum(c) || ++part > 8) return false;
  }
  return part != 0;
}

// A key the reader takes alone, without "=": an ASCII letter, then letters, digits, "-", "_".
bool is_bare_key(std::string_view key) noexcept {
  if (key.empty() || !parse::is_ascii_letter(key.front())) return false;
  for (char c : key) {
    if (!parse::is_name_byte(c)) return false;
  }
  return true;
}

bool needs_plain_quotes(std::string_view value) noexcept {
  std::size_t i = 0;
  while (i < value.size()) {
    const char c = value[i];
    if (c == '"' || c == '\'' || c == '\\' || c == '{' || c == '|' || c == '}') return true;
    if (unicode::white_space_length_at(value, i) != 0) return true;
    i += parse::utf8_width(c);
  }
  return false;
}

}  // namespace

bool AttrMarkers::holds_reserved(std::string_view text) const noexcept {
  std::size_t k = 0;
  while (k < reserved.size()) {
    const std::size_t width = parse::utf8_width(reserved[k]);
    if (text.find(reserved.substr(k, width)) != std::string_view::npos) return true;
    k += width;
  }
  return false;
}

std::string attr_value_spelling(std::string_view value, const AttrMarkers& markers) {
  if (markers.marked() &&
      (markers.holds_reserved(value) || value.find_first_of("`[]{}") != std::string_view::npos)) {
    return quoted_attr_value(value, kMarkedQuoteSet);
  }
  if (value.empty()) return "\"\"";
  if (needs_plain_quotes(value)) return quoted_attr_value(value, kPlainQuoteSet);
  return std::string(value);
}

void append_id_entry(const ast::Attrs& attrs, const AttrMarkers& markers,
                     std::vector<std::string>& entries) {
  if (!attrs.id) return;
  const std::string& id = *attrs.id;
  if (is_bare_id(id) && !markers.holds_reserved(id)) {
    entries.push_back("#" + id);
    return;
  }
  entries.push_back("id=" + attr_value_spelling(id, markers));
}

void append_class_entries(const ast::Attrs& attrs, const AttrMarkers& markers,
                          std::vector<std::string>& entries) {
  for (const std::string& name : attrs.classes) {
    if (parse::is_css_identifier(name) && !markers.holds_reserved(name)) {
      entries.push_back("." + name);
      continue;
    }
    // A class is always quoted: a bare value would read as a key or end at a space.
    entries.push_back("class=" +
                      quoted_attr_value(name, markers.marked() ? kMarkedQuoteSet : kPlainQuoteSet));
  }
}

void append_key_entry(const ast::Attrs& attrs, std::string_view key, const AttrMarkers& markers,
                      std::vector<std::string>& entries) {
  auto found = attrs.key_values.find(std::string(key));
  if (found == attrs.key_values.end()) return;
  const std::string& value = found->second;
  // The reader takes a key of name characters only; a spelling that drops some loses the key.
  if (escape_attr_key(key) != key) {
    record_unspellable("attrs",
                       "a key outside the attribute name characters has no Tovel source "
                       "spelling");
  }
  if (key == "lang" && is_language_shorthand(value)) {
    entries.push_back(":" + value);
    return;
  }
  if (value.empty() && is_bare_key(key) && !markers.holds_reserved(key)) {
    entries.push_back(escape_attr_key(key));
    return;
  }
  entries.push_back(escape_attr_key(key) + "=" + attr_value_spelling(value, markers));
}

ast::Attrs attrs_with_loose_key(const ast::OptAttrs& attrs) {
  ast::Attrs copy = attrs ? *attrs : ast::Attrs{};
  copy.key_values["loose"] = "";
  std::erase_if(copy.order, [](const ast::AttrSlot& slot) {
    const std::string* name = slot.key_name();
    return name && *name == "loose";
  });
  if (copy.order.empty()) {
    // The remaining keys then follow in key order after the id and the classes.
    copy.order = {ast::AttrSlot::key("loose"), ast::AttrSlot::id(), ast::AttrSlot::class_()};
  } else {
    copy.order.insert(copy.order.begin(), ast::AttrSlot::key("loose"));
  }
  return copy;
}

std::optional<ast::Attrs> without_key(const ast::Attrs& attrs) {
  ast::Attrs copy = attrs;
  copy.key_values.erase("title");
  std::erase_if(copy.order, [](const ast::AttrSlot& slot) {
    const std::string* name = slot.key_name();
    return name && *name == "title";
  });
  if (!copy.id && copy.classes.empty() && copy.key_values.empty()) return std::nullopt;
  return copy;
}

}  // namespace tovel::render_tovel
