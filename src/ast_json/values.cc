/*
 * Appends the JSON pieces shared by the AST encoders straight onto the caller's string. Text goes
 * through `write_string`, which finds the bytes needing an escape in a 256-entry table; the
 * position, attrs and payload writers build on it, and `Writer` places the commas between members.
 * The `_field` functions write nothing, not even the key, when their optional is unset.
 */
#include "ast_json/values.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <unordered_set>

#include "base/unicode.h"

namespace tovel::ast_json {
namespace {

// 0: copy; otherwise the character after the backslash ('u' for the "\u00xx" form).
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

}  // namespace

// Copies unescaped stretches whole: `run` marks the first byte not yet appended. In "a", line
// feed, "b", the line feed flushes "a", adds its escape and moves `run` to "b", which the append
// after the loop writes. Bytes from 0x80 up have table value 0, so UTF-8 sequences pass through
// intact.
void write_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const char* run = text.data();
  const char* const end = text.data() + text.size();
  for (const char* p = run; p != end; ++p) {
    const char escape = kEscapes[static_cast<unsigned char>(*p)];
    if (escape == 0) continue;
    out.append(run, p);
    run = p + 1;
    if (escape == 'u') {
      const unsigned char c = static_cast<unsigned char>(*p);
      const char unicode[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(unicode, 6);
    } else {
      const char pair[2] = {'\\', escape};
      out.append(pair, 2);
    }
  }
  out.append(run, end);
  out.push_back('"');
}

void write_usize(std::string& out, uint64_t value) {
  // The largest uint64_t, 18446744073709551615, has exactly 20 digits, so to_chars cannot run out
  // of room and its error code needs no check.
  char buffer[20];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void write_string_array(std::string& out, const std::vector<std::string>& items) {
  out.push_back('[');
  bool first = true;
  for (const std::string& item : items) {
    if (!first) out.push_back(',');
    first = false;
    write_string(out, item);
  }
  out.push_back(']');
}

void write_char_string(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    // One byte: the string escaping rules apply.
    const char byte = static_cast<char>(c);
    write_string(out, std::string_view(&byte, 1));
    return;
  }
  // Nothing from U+0080 up has an escape, so the bytes go between the quotes directly.
  out.push_back('"');
  unicode::append_utf8(out, c);
  out.push_back('"');
}

void write_pos(std::string& out, const ast::Pos& pos) {
  // A position is written for nearly every node, so its text is put together on the stack and
  // appended once: six keys and six numbers of at most 20 digits each fit the buffer.
  static constexpr std::string_view kKeys[6] = {
      "{\"startLine\":", ",\"endLine\":",     ",\"startColumn\":",
      ",\"endColumn\":", ",\"startOffset\":", ",\"endOffset\":"};
  const std::uint64_t values[6] = {pos.start_line, pos.end_line,     pos.start_column,
                                   pos.end_column, pos.start_offset, pos.end_offset};
  // The longest key text, such as `,"startOffset":`, is 15 characters, within the 16 allowed per
  // key. The six keys take 80 bytes and the digits at most 120, so at most 200 of the 216 are
  // used.
  char buffer[6 * (16 + 20)];
  char* at = buffer;
  for (int k = 0; k < 6; ++k) {
    at = std::copy(kKeys[k].begin(), kKeys[k].end(), at);
    at = std::to_chars(at, buffer + sizeof buffer, values[k]).ptr;
  }
  out.append(buffer, at);
  if (pos.file) {
    out += ",\"file\":";
    write_string(out, pos.file->view());
  }
  out.push_back('}');
}

void write_pos_field(Writer& writer, const ast::OptPos& pos) {
  if (pos) write_pos(writer.key("pos"), *pos);
}

void write_attrs(std::string& out, const ast::Attrs& attrs) {
  out.push_back('{');
  // Starts with `true` because no "type" member comes first: whichever member is present first
  // must not begin with a comma.
  Writer writer(out, true);
  if (attrs.id) writer.string("id", *attrs.id);
  if (!attrs.classes.empty()) write_string_array(writer.key("classes"), attrs.classes);
  if (!attrs.key_values.empty()) {
    using Entry = std::map<std::string, std::string>::value_type;
    // The entries written in the author's order. Attribute blocks are small, so a linear
    // search tells repeats apart; a block with many keys switches to a hash set so untrusted
    // input cannot make this quadratic.
    constexpr size_t kLinearLimit = 16;
    std::vector<const Entry*> written;
    std::unordered_set<const Entry*> written_set;
    // Entries are compared by address, which identifies a key because the map holds each key once
    // and is not changed here. The set is consulted only from 17 written entries on, when the code
    // below has filled it.
    auto was_written = [&](const Entry* entry) {
      if (written.size() <= kLinearLimit) {
        for (const Entry* seen : written)
          if (seen == entry) return true;
        return false;
      }
      return written_set.contains(entry);
    };
    writer.key("keyValues").push_back('{');
    bool first_member = true;
    // Keys are the author's text, so they are escaped like values.
    auto member = [&](const Entry& entry) {
      if (!first_member) out.push_back(',');
      first_member = false;
      write_string(out, entry.first);
      out.push_back(':');
      write_string(out, entry.second);
    };
    // With `order` b, a, b and keys a, b, c, this loop writes b and a and skips the second b; the
    // loop after it adds c. A slot naming a key absent from the map is skipped too.
    for (const ast::AttrSlot& slot : attrs.order) {
      const std::string* name = slot.key_name();
      if (!name) continue;
      const auto found = attrs.key_values.find(*name);
      if (found == attrs.key_values.end()) continue;
      const Entry* entry = &*found;
      if (was_written(entry)) continue;
      written.push_back(entry);
      // The 17th entry puts all 17 into the set at once; later ones are inserted singly, so vector
      // and set agree whenever the set is read.
      if (written.size() == kLinearLimit + 1)
        written_set.insert(written.begin(), written.end());
      else if (written.size() > kLinearLimit + 1)
        written_set.insert(entry);
      member(*entry);
    }
    for (const Entry& entry : attrs.key_values) {
      if (!written.empty() && was_written(&entry)) continue;
      member(entry);
    }
    out.push_back('}');
  }
  // Unlike "keyValues", this lists the slots as they stand, including repeats and names missing
  // from the map.
  if (!attrs.order.empty()) {
    std::string& array = writer.key("order");
    array.push_back('[');
    bool first = true;
    for (const ast::AttrSlot& slot : attrs.order) {
      if (!first) array.push_back(',');
      first = false;
      if (slot.is_id())
        array += "\"#id\"";
      else if (slot.is_class())
        array += "\".class\"";
      else
        write_string(array, *slot.key_name());
    }
    array.push_back(']');
  }
  out.push_back('}');
}

void write_attrs_field(Writer& writer, const ast::OptAttrs& attrs) {
  if (attrs) write_attrs(writer.key("attrs"), *attrs);
}

void write_payload_field(Writer& writer, const ast::HeapOptional<ast::ExtensionPayload>& payload) {
  if (!payload) return;
  std::string& out = writer.key("payload");
  out += "{\"format\":";
  write_string(out, payload->format);
  if (payload->value) {
    out += ",\"value\":";
    out += *payload->value;
  }
  out.push_back('}');
}

}  // namespace tovel::ast_json
